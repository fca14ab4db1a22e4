// Degrees of freedom that keep the symmetry, exactly symmetric coordinates and the printed group symbols.
#include "mechanics/geometry/tests/test_molecules.h"
#include "mechanics/geometry/symmetrize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mechanics/geometry/sym_elements.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::geometry {
namespace {

constexpr double kTolSymmetrize = 1e-4;  // the strict search tolerance
// The operations come from a shortened pi (cos(pi/2) is about 1.6e-15), so images agree to rounding only.
constexpr double kExactSymmetrize = 1e-12;

using zq::geometry::test::Molecule;

struct Built {
    int nOps = 0;
    EquivalenceMap map;
    SymmetryOpList ops{};
};

// Operations and map of a label for a molecule already in its standard orientation.
Built build(const char* label, int order, Molecule& m) {
    Built b;
    double orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    buildSymmetryOps(label, order, m.size(), m.classes.data(), m.coords.data(), orient, b.nOps, b.map, b.ops,
                     kTolSymmetrize);
    return b;
}

using CapturedOutput = zq::test::MessageCapture;

double worstImageError(const Molecule& m, const Built& b) {
    double worst = 0.0;
    for (int k = 0; k < b.nOps; ++k) {
        for (int i = 0; i < m.size(); ++i) {
            const double* p = m.coords.data() + 3 * i;
            const double* q = m.coords.data() + 3 * (b.map.image(i, k) - 1);
            for (int r = 0; r < 3; ++r) {
                const double image =
                    b.ops[k][3 * r] * p[0] + b.ops[k][3 * r + 1] * p[1] + b.ops[k][3 * r + 2] * p[2];
                worst = std::fmax(worst, std::fabs(image - q[r]));
            }
        }
    }
    return worst;
}

Molecule water() {
    Molecule m;
    m.add(8, 0, 0, 0.0656);
    m.add(1, 0, 0.7572, -0.5205);
    m.add(1, 0, -0.7572, -0.5205);
    return m;
}

// A centre atom, an orbit of the DN group on the x axis (one atom per two-fold axis when n is odd, a pair
// when n is 2) and an orbit of general points.
Molecule dihedralCluster(int n) {
    Molecule m;
    m.add(26, 0, 0, 0);
    for (int k = 0; k < (n == 2 ? 2 : n); ++k) {
        const double phi = n == 2 ? M_PI * k : 2 * M_PI * k / n;
        m.add(7, 1.5 * std::cos(phi), 1.5 * std::sin(phi), 0);
    }
    for (int k = 0; k < n; ++k) {
        const double phi = 2 * M_PI * k / n + 0.3;
        m.add(6, 2 * std::cos(phi), 2 * std::sin(phi), 0.8);
        m.add(6, 2 * std::cos(-phi), 2 * std::sin(-phi), -0.8);  // the two-fold image about x
    }
    return m;
}

TEST(NumDof, CountsPerGroup) {
    Molecule atom;
    atom.add(6, 0, 0, 0);
    Molecule chiral;
    chiral.add(6, 0, 0, 0);
    chiral.add(1, 0.63, 0.63, 0.63);
    chiral.add(9, -0.78, -0.78, 0.78);
    chiral.add(17, -1.02, 1.02, -1.02);
    chiral.add(35, 1.12, -1.12, -1.12);
    Molecule hcn;
    hcn.add(1, 0, 0, -1.064);
    hcn.add(6, 0, 0, 0);
    hcn.add(7, 0, 0, 1.156);
    Molecule co2;
    co2.add(6, 0, 0, 0);
    co2.add(8, 0, 0, 1.162);
    co2.add(8, 0, 0, -1.162);
    Molecule acetylene;
    for (double z : {-1.665, -0.6015, 0.6015, 1.665}) acetylene.add(std::fabs(z) > 1 ? 1 : 6, 0, 0, z);
    Molecule sf6;
    sf6.add(16, 0, 0, 0);
    for (int axis = 0; axis < 3; ++axis) {
        for (double s : {1.561, -1.561}) {
            double p[3] = {0, 0, 0};
            p[axis] = s;
            sf6.add(9, p[0], p[1], p[2]);
        }
    }
    Molecule pyrite;  // centre atom (site order 24 of Th) and a pyritohedron
    pyrite.add(26, 0, 0, 0);
    for (double a : {1.0, -1.0}) {
        for (double b : {2.0, -2.0}) {
            pyrite.add(6, 0, a, b);
            pyrite.add(6, a, b, 0);
            pyrite.add(6, b, 0, a);
        }
    }

    struct Case {
        const char* name;
        Molecule m;
        const char* label;
        int order;
        int dof;
        int nUnique;
    };
    Case cases[] = {
        {"one atom", atom, "C1 ", 1, 0, 1},
        {"no symmetry: 3N - 6", chiral, "C1 ", 1, 9, 5},
        {"linear without centre: N - 1", hcn, "CIV", 1, 2, 3},
        {"linear with centre: N/2", co2, "DIH", 1, 1, 2},
        {"linear with centre, four atoms", acetylene, "DIH", 1, 2, 2},
        {"water: oxygen 1, hydrogens 2, less 1", water(), "CNV", 2, 2, 2},
        {"Oh: the centre atom adds nothing", sf6, "OH ", 4, 1, 2},
        {"Th: the centre atom adds 1", pyrite, "TH ", 2, 3, 2},
        {"D2: an atom on a two-fold axis adds 1", dihedralCluster(2), "DN ", 2, 4, 3},
        {"D3: an atom on a two-fold axis adds 0", dihedralCluster(3), "DN ", 3, 3, 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Built b = build(c.label, c.order, c.m);
        int dof = -99;
        int nUnique = -1;
        std::vector<int> unique(c.m.size(), 0);
        EXPECT_EQ(NumDOF(c.m.size(), b.nOps, c.label, c.order, dof, nUnique, unique.data(), b.map),
                  kNumDofOk);
        EXPECT_EQ(dof, c.dof);
        EXPECT_EQ(nUnique, c.nUnique);
        EXPECT_EQ(unique[0], 1);  // the lowest atom represents its orbit
    }
}

TEST(NumDof, Errors) {
    EquivalenceMap map(2);
    for (int k = 0; k < 2; ++k) {
        map.setImage(0, k, 1);
        map.setImage(1, k, 2);
    }
    int dof = 42;
    int nUnique = 0;
    int unique[2];
    {
        CapturedOutput output;
        EXPECT_EQ(NumDOF(2, 2, "KH ", 1, dof, nUnique, unique, map), kNumDofUnknownLabel);
        EXPECT_EQ(output.text(), "This Point Group symmetry not yet codedKH\n");
        EXPECT_EQ(dof, 42);
    }
    // An atom whose row names no atom at all cannot be placed in an orbit.
    map.setImage(1, 0, 0);
    map.setImage(1, 1, 0);
    {
        CapturedOutput output;
        EXPECT_EQ(NumDOF(2, 2, "CS ", 1, dof, nUnique, unique, map), kNumDofBadOrbit);
        EXPECT_EQ(output.text(), "***ERROR***  Inexplicable error in NumDOF\n");
        EXPECT_EQ(dof, 42);
    }
}

TEST(CleanSymmCoords, MakesNearlySymmetricCoordinatesExact) {
    Molecule m = water();
    Built b = build("CNV", 2, m);
    // Noise well inside the tolerance: the map still sees the symmetry.
    const double noise[9] = {2e-6, -1e-6, 3e-6, 1e-6, 2e-6, -2e-6, -3e-6, 1e-6, 4e-6};
    for (int k = 0; k < 9; ++k) m.coords[k] += noise[k];
    int dof = 0, nUnique = 0;
    std::vector<int> unique(m.size());
    NumDOF(m.size(), b.nOps, "CNV", 2, dof, nUnique, unique.data(), b.map);
    cleanSymmCoords(m.size(), nUnique, unique.data(), b.nOps, b.map, b.ops, m.coords.data(), kTolSymmetrize);
    EXPECT_EQ(m.coords[0], 0.0);  // components below tolerance/2 become exactly 0
    EXPECT_EQ(m.coords[1], 0.0);
    EXPECT_EQ(m.coords[3], 0.0);
    EXPECT_LT(worstImageError(m, b), kExactSymmetrize);
    EXPECT_NEAR(m.coords[4], 0.7572, 1e-5);

    // Ammonia: the hydrogen lying in the xz mirror (more zero components) becomes the representative.
    Molecule nh3;
    nh3.add(7, 0, 0, 0.1);
    const double r = 0.94;
    for (int k : {1, 2, 0}) nh3.add(1, r * std::cos(2 * M_PI * k / 3), r * std::sin(2 * M_PI * k / 3), -0.28);
    const Molecule ideal = nh3;
    b = build("CNV", 3, nh3);
    ASSERT_EQ(b.nOps, 6);
    unique.assign(nh3.size(), 0);
    NumDOF(nh3.size(), b.nOps, "CNV", 3, dof, nUnique, unique.data(), b.map);
    EXPECT_EQ(unique[1], 2);
    cleanSymmCoords(nh3.size(), nUnique, unique.data(), b.nOps, b.map, b.ops, nh3.coords.data(), kTolSymmetrize);
    EXPECT_EQ(unique[1], 4);
    EXPECT_LT(worstImageError(nh3, b), kExactSymmetrize);

    // With a tolerance too tight to zero anything, each representative is still put exactly on its site (the
    // nitrogen on the axis, the hydrogen in its mirror), so the rebuilt molecule is exactly symmetric.
    nh3 = ideal;
    for (size_t k = 0; k < nh3.coords.size(); ++k) nh3.coords[k] += 1e-6 * std::sin(3.0 * k + 1.0);
    unique.assign(nh3.size(), 0);
    NumDOF(nh3.size(), b.nOps, "CNV", 3, dof, nUnique, unique.data(), b.map);
    cleanSymmCoords(nh3.size(), nUnique, unique.data(), b.nOps, b.map, b.ops, nh3.coords.data(), 1e-12);
    EXPECT_LT(worstImageError(nh3, b), kExactSymmetrize);
    EXPECT_NEAR(nh3.coords[0], 0.0, kExactSymmetrize);
}

TEST(CleanSymmCoords, ExpandAndFinish) {
    Molecule m = water();
    const Built b = build("CNV", 2, m);
    // The rebuild alone: the second hydrogen comes back as the image of the first.
    const int unique[2] = {1, 2};
    m.coords[6] = 5.0;
    expandUniqueAtoms(m.size(), 2, unique, b.nOps, b.map, b.ops, m.coords.data());
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(m.coords[k], water().coords[k], kExactSymmetrize);

    // finishPointGroup hands operations and coordinates back in the frame of the orientation matrix: a
    // half turn about x here, so the input had the oxygen below.
    const double orient[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    SymmetryOpList ops = b.ops;
    int nUnique = 0, dof = 0;
    std::vector<int> list(m.size());
    finishPointGroup(m.size(), m.coords.data(), orient, b.nOps, ops, "CNV", 2, nUnique, dof, kTolSymmetrize, b.map,
                     list.data());
    EXPECT_EQ(dof, 2);
    EXPECT_DOUBLE_EQ(m.coords[2], -0.0656);
    Built back = b;
    back.ops = ops;
    EXPECT_LT(worstImageError(m, back), kExactSymmetrize);
}

TEST(NormPointGroup, PrintedSymbols) {
    struct Case {
        const char* label;
        int order;
        const char* symbol;
    };
    const Case cases[] = {
        {"CN ", 2, "C2 "}, {"CNV", 3, "C3v"},  {"CNH", 2, "C2h"}, {"DND", 3, "D3d"},  {"DNH", 6, "D6h"},
        {"S2N", 2, "S4 "}, {"S2N", 3, "S6 "},  {"S2N", 5, "S10"}, {"CS ", 1, "Cs "},  {"CI ", 1, "Ci "},
        {"TD ", 3, "Td "}, {"OH ", 4, "Oh "},  {"CIV", 1, "Civ"}, {"DIH", 1, "Dih"},  {"TH ", 2, "TH "},
        {"IH ", 5, "IH "}, {"O  ", 4, "O  "},  {"C1 ", 1, "C1 "}, {"CNV", 12, "C12"}, {"CNV", 10, "C10"},
        {"KH ", 1, "Kh "}, {"DN ", 14, "D14"},
    };
    for (const Case& c : cases) {
        PointGroupLabel label(c.label);
        normPointGroup(label, c.order);
        EXPECT_STREQ(label.text, c.symbol) << c.label << " " << c.order;
    }
    PointGroupLabel label("CNV");
    normPointGroupIfOk(label, 3, 1);
    EXPECT_STREQ(label.text, "CNV");
    normPointGroupIfOk(label, 3, 3);
    EXPECT_STREQ(label.text, "C3v");
}

}  // namespace
}  // namespace zq::geometry
