// The point-group search: labels of standard molecules, the peer labels, fall-backs, frames, the approximate
// search and searches running in several threads.
#include "mechanics/geometry/tests/test_molecules.h"
#include "mechanics/geometry/point_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mechanics/geometry/sym_elements.h"
#include "mechanics/geometry/symmetrize.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"
#include "testsupport/test_support.h"

namespace zq::geometry {
namespace {

// Symmetrised coordinates are rebuilt from their representatives: every operation maps them onto their
// images to rounding error, far below this.
constexpr double kExact = 1e-12;
constexpr double kStrictTolerance = 1e-4;  // the strict pass of findMolSymmetry

using zq::geometry::test::Molecule;

Molecule readXyz(const std::string& name) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    Molecule m;
    int n = 0;
    std::string line;
    std::getline(in, line);
    std::istringstream(line) >> n;
    std::getline(in, line);  // title
    for (int i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream fields(line);
        std::string symbol;
        double x = 0, y = 0, z = 0;
        fields >> symbol >> x >> y >> z;
        m.add(atomSymbolToNum(symbol.c_str()), x, y, z);
    }
    EXPECT_EQ(m.size(), n) << name;
    return m;
}

// Everything the optimisation driver keeps from one search: findPointGroup, then finishPointGroup.
struct Search {
    PointGroupLabel label;
    int order = 0;
    int nOps = 0;
    EquivalenceMap map;
    SymmetryOpList ops{};
    std::vector<double> coords;
    double orient[9] = {};
    int nUnique = 0;
    int dof = 0;
    std::vector<int> unique;
};

Search searchAndFinish(const Molecule& m, double tolerance = kStrictTolerance,
                       const PointGroupLabel& start = PointGroupLabel()) {
    Search s;
    s.label = start;
    s.coords.resize(m.coords.size());
    s.unique.resize(m.size());
    findPointGroup(m.size(), m.classes.data(), m.coords.data(), s.label, s.order, s.coords.data(), s.orient,
                   s.nOps, s.map, s.ops, tolerance, true, 1);
    finishPointGroup(m.size(), s.coords.data(), s.orient, s.nOps, s.ops, s.label, s.order, s.nUnique, s.dof,
                     tolerance, s.map, s.unique.data());
    return s;
}

std::string trimmed(const char* text) {
    std::string t = text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

std::string printed(PointGroupLabel label, int order) {
    normPointGroup(label, order);
    return trimmed(label.text);
}

// Largest distance between an atom's image under an operation (Oᵀ·x) and the atom the map names; infinite
// when the map names no atom.
double symmetryError(int nAtoms, const double* coords, int nOps, const EquivalenceMap& map,
                     const SymmetryOpList& ops) {
    double worst = 0.0;
    for (int k = 0; k < nOps; ++k) {
        for (int i = 0; i < nAtoms; ++i) {
            const int j = map.image(i, k);
            if (j < 1 || j > nAtoms) return HUGE_VAL;
            const double* p = coords + 3 * i;
            const double* q = coords + 3 * (j - 1);
            for (int r = 0; r < 3; ++r) {
                const double image =
                    ops[k][3 * r] * p[0] + ops[k][3 * r + 1] * p[1] + ops[k][3 * r + 2] * p[2];
                worst = std::max(worst, std::fabs(image - q[r]));
            }
        }
    }
    return worst;
}

using CapturedOutput = zq::test::MessageCapture;

// Two rings of n atoms about z, eclipsed (Dnh) or staggered (Dnd).
Molecule ringPair(int n, bool staggered) {
    Molecule m;
    for (int layer = 0; layer < 2; ++layer) {
        const double turn = (layer == 1 && staggered) ? M_PI / n : 0.0;
        for (int k = 0; k < n; ++k) {
            const double phi = 2 * M_PI * k / n + turn;
            m.add(6, 2.0 * std::cos(phi), 2.0 * std::sin(phi), layer == 0 ? 0.7 : -0.7);
        }
    }
    return m;
}

// The chiral octahedral cluster: atoms on the three axes and the orbit of a general point under the 24
// rotations of O (the signed permutation matrices of determinant +1).
Molecule octahedralCluster() {
    Molecule m;
    for (int axis = 0; axis < 3; ++axis) {
        for (double s : {1.7, -1.7}) {
            double p[3] = {0, 0, 0};
            p[axis] = s;
            m.add(8, p[0], p[1], p[2]);
        }
    }
    const double point[3] = {1.0, 0.3, 0.55};
    const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (int p = 0; p < 6; ++p) {
        const int parity = p < 3 ? 1 : -1;
        for (int signs = 0; signs < 8; ++signs) {
            const int s[3] = {signs & 1 ? -1 : 1, signs & 2 ? -1 : 1, signs & 4 ? -1 : 1};
            if (s[0] * s[1] * s[2] * parity != 1) continue;
            m.add(6, s[0] * point[perms[p][0]], s[1] * point[perms[p][1]], s[2] * point[perms[p][2]]);
        }
    }
    return m;
}

using zq::geometry::test::pyritohedralCluster;

// The molecule turned by 0.7 rad about (1, 2, 3) and shifted.
Molecule turnedAndShifted(Molecule m) {
    const double n = std::sqrt(14.0);
    const double axis[3] = {1 / n, 2 / n, 3 / n};
    double r[9];
    axisAngleRotMat(r, 0.7, axis);
    for (int i = 0; i < m.size(); ++i) {
        double* p = m.coords.data() + 3 * i;
        const double q[3] = {p[0], p[1], p[2]};
        for (int k = 0; k < 3; ++k)
            p[k] = r[k] * q[0] + r[3 + k] * q[1] + r[6 + k] * q[2] + (k == 0 ? 1.5 : -2.0);
    }
    return m;
}

// Benzene with the para hydrogens 1 and 4 pulled out along their bonds by stretch: strictly D2h.
Molecule stretchedBenzene(double stretch) {
    Molecule m = readXyz("benzene.xyz");
    for (int h : {6, 9}) {
        double* p = m.coords.data() + 3 * h;
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (int k = 0; k < 3; ++k) p[k] *= (r + stretch) / r;
    }
    return m;
}

TEST(PointGroup, StandardMoleculesGetTheirGroups) {
    struct Case {
        const char* file;
        const char* label;  // as the search writes it
        int order;
        const char* printed;
        int nOps;
        int dof;
        int nUnique;
    };
    const Case cases[] = {
        {"water.xyz", "CNV", 2, "C2v", 4, 2, 2},
        {"ammonia.xyz", "CNV", 3, "C3v", 6, 2, 2},
        {"methane.xyz", "TD ", 3, "Td", 24, 1, 2},
        {"ethane_staggered.xyz", "DND", 3, "D3d", 12, 3, 2},
        {"ethane_eclipsed.xyz", "DNH", 3, "D3h", 12, 3, 2},
        {"benzene.xyz", "DNH", 6, "D6h", 24, 2, 2},
        {"sf6.xyz", "OH ", 4, "Oh", 48, 1, 2},
        {"co2.xyz", "DIH", 1, "Dih", 5, 1, 2},
        {"hcn.xyz", "CIV", 1, "Civ", 5, 2, 3},
        {"bromochlorofluoromethane.xyz", "C1 ", 1, "C1", 1, 9, 5},
        {"ethylene.xyz", "DNH", 2, "D2h", 8, 3, 2},
        {"allene.xyz", "DND", 2, "D2d", 8, 3, 3},
        {"dichloroethylene_trans.xyz", "CNH", 2, "C2h", 4, 5, 3},
        {"hydrogen_peroxide.xyz", "CN ", 2, "C2", 2, 4, 2},
        {"hypochlorous_acid.xyz", "CS ", 1, "Cs", 2, 3, 3},
        {"dichlorodifluoroethane_meso.xyz", "CI ", 1, "Ci", 2, 9, 4},
        {"ethane_twisted.xyz", "DN ", 3, "D3", 6, 4, 2},
        {"trifluoroethane_twisted.xyz", "CN ", 3, "C3", 3, 6, 4},
        {"ferrocene_eclipsed.xyz", "DNH", 5, "D5h", 20, 4, 3},
        {"ferrocene_staggered.xyz", "DND", 5, "D5d", 20, 4, 3},
    };
    for (const Case& c : cases) {
        for (bool moved : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (moved ? " turned and shifted" : ""));
            // The group does not depend on where the molecule lies or how it is turned.
            const Molecule m = moved ? turnedAndShifted(readXyz(c.file)) : readXyz(c.file);
            const Search s = searchAndFinish(m);
            EXPECT_STREQ(s.label.text, c.label);
            EXPECT_EQ(s.order, c.order);
            EXPECT_EQ(printed(s.label, s.order), c.printed);
            EXPECT_EQ(s.nOps, c.nOps);
            EXPECT_EQ(s.dof, c.dof);
            EXPECT_EQ(s.nUnique, c.nUnique);
            // Back in the input frame, every operation maps the symmetrised molecule onto itself.
            EXPECT_LT(symmetryError(m.size(), s.coords.data(), s.nOps, s.map, s.ops), kExact);

            // The plain-caller entry reports the same strict group.
            char strictLabel[4];
            char approxLabel[4];
            int strictOps = 0, strictUnique = 0, strictDof = 0, approxOps = 0, approxUnique = 0,
                approxDof = 0;
            double average = 0.0, maximum = 0.0;
            std::vector<double> approx(m.coords.size());
            findMolSymmetry(m.size(), m.classes.data(), m.coords.data(), strictLabel, &strictOps,
                            &strictUnique, &strictDof, approx.data(), approxLabel, &approxOps, &approxUnique,
                            &approxDof, &average, &maximum);
            EXPECT_EQ(trimmed(strictLabel), c.printed);
            EXPECT_EQ(strictOps, c.nOps);
            EXPECT_EQ(strictUnique, c.nUnique);
            EXPECT_EQ(strictDof, c.dof);
        }
    }
}

TEST(PointGroup, LabelsAgreeWithOpenBabelWhereItIsRight) {
    // Open Babel 3.1.1 loses elements of the cubic and icosahedral groups and reports the group of one main
    // axis with its mirrors; our icosahedral result is the five-fold subgroup S10 (see the Ih fall-back).
    struct Disagreement {
        const char* file;
        const char* openBabel;
        const char* ours;
    };
    const Disagreement known[] = {
        {"methane.xyz", "C3v", "Td"},
        {"sf6.xyz", "C4v", "Oh"},
        {"dodecaborate.xyz", "C5v", "S10"},
    };
    const std::map<std::string, std::string> peerNames = {{"Cinfv", "Civ"}, {"Dinfh", "Dih"}};

    std::ifstream in(std::string(ZQ_TEST_DATA) + "/openbabel_point_groups.txt");
    ASSERT_TRUE(in.good());
    std::set<std::string> listed;
    std::string line;
    CapturedOutput quiet;  // the icosahedral fall-back prints its message
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string file, peer;
        fields >> file >> peer;
        SCOPED_TRACE(file);
        listed.insert(file);
        const Search s = searchAndFinish(readXyz(file));
        const std::string ours = printed(s.label, s.order);
        const auto renamed = peerNames.find(peer);
        const std::string expected = renamed == peerNames.end() ? peer : renamed->second;
        const Disagreement* d = nullptr;
        for (const Disagreement& k : known) d = file == k.file ? &k : d;
        if (d == nullptr) {
            EXPECT_EQ(ours, expected);
        } else {
            EXPECT_EQ(peer, d->openBabel);
            EXPECT_EQ(ours, d->ours);
        }
    }
    // Every molecule of the folder has its peer label: rerun tools/peer_point_groups.sh after adding one.
    for (const auto& entry : std::filesystem::directory_iterator(ZQ_TEST_DATA)) {
        if (entry.path().extension() == ".xyz") {
            EXPECT_EQ(listed.count(entry.path().filename().string()), 1u) << entry.path();
        }
    }
}

TEST(PointGroup, TrivialInputs) {
    Molecule one;
    one.add(6, 1.0, 2.0, 3.0);
    Search s = searchAndFinish(one);
    EXPECT_STREQ(s.label.text, "C1 ");
    EXPECT_EQ(s.order, 1);
    EXPECT_EQ(s.nOps, 1);
    EXPECT_EQ(s.dof, 0);
    EXPECT_EQ(s.coords, std::vector<double>({0.0, 0.0, 0.0}));

    char strictLabel[4], approxLabel[4] = {'x', 'x', 'x', 'x'};
    int strictOps = -1, strictUnique = -1, strictDof = -1, approxOps = -1, approxUnique = -1, approxDof = -1;
    double average = -1, maximum = -1;
    double approx[3];
    EXPECT_EQ(findMolSymmetry(1, one.classes.data(), one.coords.data(), strictLabel, &strictOps,
                              &strictUnique, &strictDof, approx, approxLabel, &approxOps, &approxUnique,
                              &approxDof, &average, &maximum),
              0);
    EXPECT_STREQ(strictLabel, "C1 ");
    EXPECT_EQ(approxLabel[3], '\0');
    EXPECT_EQ(strictOps, 1);
    EXPECT_EQ(strictUnique, 1);
    EXPECT_EQ(strictDof, 0);

    struct PairCase {
        int class1, class2;
        const char* label;
    };
    for (const PairCase& c : {PairCase{8, 8, "DIH"}, PairCase{6, 8, "CIV"}}) {
        Molecule pair;
        pair.add(c.class1, 0.3, 0.4, 0.5);
        pair.add(c.class2, 1.1, -0.2, 0.9);
        s = searchAndFinish(pair);
        EXPECT_STREQ(s.label.text, c.label);
        EXPECT_EQ(s.order, 1);
        EXPECT_EQ(s.nOps, 5);
        EXPECT_EQ(s.dof, 1);
    }

    // Both switches off: "C1 " without any search, the coordinates copied as they are.
    const Molecule water = readXyz("water.xyz");
    std::vector<double> out(water.coords.size());
    PointGroupLabel label("DNH");
    int order = 7, nOps = 0;
    double orient[9];
    EquivalenceMap map;
    SymmetryOpList ops;
    findPointGroup(water.size(), water.classes.data(), water.coords.data(), label, order, out.data(), orient,
                   nOps, map, ops, kStrictTolerance, false, 0);
    EXPECT_STREQ(label.text, "C1 ");
    EXPECT_EQ(order, 1);
    EXPECT_EQ(nOps, 1);
    EXPECT_EQ(out, water.coords);
    EXPECT_EQ(std::vector<double>(orient, orient + 9), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 1}));

    // Degenerate input ends in some label, never a crash: coincident atoms, a non-finite coordinate.
    Molecule coincident;
    for (int i = 0; i < 4; ++i) coincident.add(6, 0.5, 0.5, 0.5);
    Molecule broken = water;
    broken.coords[0] = std::nan("");
    broken.coords[4] = HUGE_VAL;
    for (const Molecule* bad : {&coincident, &broken}) {
        s = searchAndFinish(*bad);
        EXPECT_GE(s.nOps, 1);
        EXPECT_LE(s.nOps, kMaxSymOps);
    }

    // A molecule without symmetry is centred and left in its orientation.
    const Molecule chiral = readXyz("bromochlorofluoromethane.xyz");
    s = searchAndFinish(chiral);
    EXPECT_EQ(std::vector<double>(s.orient, s.orient + 9), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 1}));
    double centre[3] = {0, 0, 0};
    for (int i = 0; i < chiral.size(); ++i) {
        for (int k = 0; k < 3; ++k) centre[k] += chiral.coords[3 * i + k] / chiral.size();
    }
    for (int i = 0; i < 3 * chiral.size(); ++i)
        EXPECT_NEAR(s.coords[i], chiral.coords[i] - centre[i % 3], 1e-12);
}

TEST(PointGroup, StaysInInputFrameWhenTheOrientationIsAnOperation) {
    // Turning a molecule in its standard orientation by one of its own rotations gives an input whose
    // standard orientation differs from it by that operation: the search answers in the input frame.
    for (const char* file : {"ammonia.xyz", "ethane_staggered.xyz", "benzene.xyz"}) {
        SCOPED_TRACE(file);
        const Molecule m = readXyz(file);
        PointGroupLabel label;
        int order = 0;
        int nOps = 0;
        double orient[9];
        EquivalenceMap map;
        SymmetryOpList ops;
        Molecule standard = m;
        findPointGroup(m.size(), m.classes.data(), m.coords.data(), label, order, standard.coords.data(),
                       orient, nOps, map, ops, kStrictTolerance, true, 1);
        // Operation 1 is the first turn about the main axis; it carries p to Oᵀ·p.
        Molecule turned = standard;
        const SymmetryOp& turn = ops[1];
        for (int i = 0; i < m.size(); ++i) {
            const double* p = standard.coords.data() + 3 * i;
            for (int r = 0; r < 3; ++r) {
                turned.coords[3 * i + r] =
                    turn[3 * r] * p[0] + turn[3 * r + 1] * p[1] + turn[3 * r + 2] * p[2];
            }
        }
        std::vector<double> out(m.coords.size());
        findPointGroup(m.size(), m.classes.data(), turned.coords.data(), label, order, out.data(), orient,
                       nOps, map, ops, kStrictTolerance, true, 1);
        EXPECT_EQ(std::vector<double>(orient, orient + 9), std::vector<double>({1, 0, 0, 0, 1, 0, 0, 0, 1}));
        EXPECT_EQ(out, turned.coords);
        EXPECT_LT(symmetryError(m.size(), out.data(), nOps, map, ops), 1e-6);
    }
}

TEST(PointGroup, IcosahedralMoleculeFallsBackToS10) {
    CapturedOutput output;
    const Molecule m = readXyz("dodecaborate.xyz");
    const Search s = searchAndFinish(m);
    EXPECT_STREQ(s.label.text, "S2N");
    EXPECT_EQ(s.order, 5);
    EXPECT_EQ(printed(s.label, s.order), "S10");
    EXPECT_EQ(s.nOps, 10);
    EXPECT_EQ(s.dof, 7);
    EXPECT_LT(symmetryError(m.size(), s.coords.data(), s.nOps, s.map, s.ops), kExact);
    // The fixed-length printer drops the trailing blanks of each piece.
    EXPECT_EQ(output.text(), "  Problems findingIH\n  ...Defaulting toS2N\n");
}

TEST(PointGroup, DihedralGroupsBeyondFortyEightOperationsFallBack) {
    struct Case {
        int n;
        bool staggered;
        const char* label;
        int nOps;
        const char* message;
    };
    const Case cases[] = {
        {12, false, "DNH", 48, ""},
        {12, true, "DND", 48, ""},
        {14, false, "CNV", 28, "  Problems findingDNH\n  ...Defaulting toCNV\n"},
        {14, true, "DN ", 28, "  Problems findingDND\n  ...Defaulting toDN\n"},
        {20, false, "CNV", 40, "  Problems findingDNH\n  ...Defaulting toCNV\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        CapturedOutput output;
        const Molecule m = ringPair(c.n, c.staggered);
        const Search s = searchAndFinish(m);
        EXPECT_STREQ(s.label.text, c.label);
        EXPECT_EQ(s.order, c.n);
        EXPECT_EQ(s.nOps, c.nOps);
        EXPECT_LT(symmetryError(m.size(), s.coords.data(), s.nOps, s.map, s.ops), kExact);
        EXPECT_EQ(output.text(), c.message);
    }
}

TEST(PointGroup, ChiralOctahedralClusterLosesTheMirrorProducts) {
    CapturedOutput output;
    const Molecule m = octahedralCluster();
    const Search s = searchAndFinish(m);
    EXPECT_STREQ(s.label.text, "O  ");
    EXPECT_EQ(s.order, 4);
    EXPECT_EQ(s.nOps, 24);
    EXPECT_LT(symmetryError(m.size(), s.coords.data(), s.nOps, s.map, s.ops), kExact);
    EXPECT_EQ(output.text(),
              " System has approximate symmetry Group:O \n"
              " Problems determining equivalent atoms.  Removing 9 operations. \n");
}

TEST(PointGroup, PyritohedralClusters) {
    // Without atoms on the three-fold axes the search finds only two-fold axes; its refinement reaches
    // "TH " when the caller passes that label in.
    const Molecule pyrite = pyritohedralCluster();
    Search s = searchAndFinish(pyrite, kStrictTolerance, PointGroupLabel("TH "));
    EXPECT_STREQ(s.label.text, "TH ");
    EXPECT_EQ(s.order, 2);
    EXPECT_EQ(s.nOps, 24);
    EXPECT_EQ(s.dof, 3);
    EXPECT_LT(symmetryError(pyrite.size(), s.coords.data(), s.nOps, s.map, s.ops), kExact);
    // From the plain default the two-fold frame reads as an accidental spherical top: "C1 ".
    EXPECT_STREQ(searchAndFinish(pyrite).label.text, "C1 ");

    // With a cube of atoms on the three-fold axes the search stops at order 3, which becomes S6.
    Molecule cubed = pyrite;
    for (int s1 : {1, -1}) {
        for (int s2 : {1, -1}) {
            for (int s3 : {1, -1}) cubed.add(1, 1.3 * s1, 1.3 * s2, 1.3 * s3);
        }
    }
    std::swap(cubed.classes.front(), cubed.classes.back());  // a cube atom first: its direction is the axis
    std::swap_ranges(cubed.coords.begin(), cubed.coords.begin() + 3, cubed.coords.end() - 3);
    CapturedOutput output;
    s = searchAndFinish(cubed);
    EXPECT_STREQ(s.label.text, "S2N");
    EXPECT_EQ(s.order, 3);
    EXPECT_EQ(printed(s.label, s.order), "S6");
    EXPECT_EQ(s.nOps, 6);
    EXPECT_EQ(output.text(), "  Problems findingTH\n  ...Defaulting toS2N\n");
}

TEST(PointGroup, FourFoldImproperAxis) {
    // Two S4 orbits of general points around a centre (one orbit alone would be a D2d disphenoid).
    Molecule m;
    m.add(14, 0, 0, 0);
    for (const auto& [cls, p] :
         {std::pair<int, std::array<double, 3>>{6, {1.0, 0.3, 0.5}}, {8, {0.7, -0.2, 1.1}}}) {
        m.add(cls, p[0], p[1], p[2]);
        m.add(cls, p[1], -p[0], -p[2]);
        m.add(cls, -p[0], -p[1], p[2]);
        m.add(cls, -p[1], p[0], -p[2]);
    }
    const Search s = searchAndFinish(m);
    EXPECT_STREQ(s.label.text, "S2N");
    EXPECT_EQ(s.order, 2);
    EXPECT_EQ(printed(s.label, s.order), "S4");
    EXPECT_EQ(s.nOps, 4);
    EXPECT_EQ(s.dof, 5);
    EXPECT_LT(symmetryError(m.size(), s.coords.data(), s.nOps, s.map, s.ops), kExact);
}

TEST(PointGroup, DistortedBenzeneIsApproximatelyD6h) {
    const Molecule m = stretchedBenzene(0.01);
    char strictLabel[4], approxLabel[4];
    int strictOps = 0, strictUnique = 0, strictDof = 0, approxOps = 0, approxUnique = 0, approxDof = 0;
    double average = 0.0, maximum = 0.0;
    std::vector<double> approx(m.coords.size());
    ASSERT_EQ(findMolSymmetry(m.size(), m.classes.data(), m.coords.data(), strictLabel, &strictOps,
                              &strictUnique, &strictDof, approx.data(), approxLabel, &approxOps,
                              &approxUnique, &approxDof, &average, &maximum),
              1);
    EXPECT_STREQ(strictLabel, "D2h");
    EXPECT_EQ(strictOps, 8);
    EXPECT_EQ(strictUnique, 4);
    EXPECT_STREQ(approxLabel, "D6h");
    EXPECT_EQ(approxOps, 24);
    EXPECT_EQ(approxUnique, 2);
    EXPECT_EQ(approxDof, 2);
    // Only the two stretched hydrogens move between the strict and the approximate geometry.
    EXPECT_NEAR(maximum, 0.01, 1e-6);
    EXPECT_NEAR(average, 2 * 0.01 / 12, 1e-6);

    // The approximate coordinates are exactly D6h: a search at a hair's tolerance finds all 24 operations,
    // and each maps the coordinates onto themselves.
    Molecule symmetric = m;
    symmetric.coords = approx;
    const Search s = searchAndFinish(symmetric, 1e-11);
    EXPECT_STREQ(s.label.text, "DNH");
    EXPECT_EQ(s.order, 6);
    EXPECT_EQ(s.nOps, 24);
    EXPECT_LT(symmetryError(m.size(), approx.data(), s.nOps, s.map, s.ops), kExact);
}

TEST(PointGroup, ConcurrentSearchesKeepTheirOwnTolerance) {
    // The same slightly stretched benzene is D2h at the strict tolerance and D6h at a wide one. Searches
    // running side by side must each keep their own working tolerance.
    const Molecule m = stretchedBenzene(0.01);
    struct Expect {
        double tolerance;
        int order;
        int nOps;
    };
    const Expect expects[] = {{kStrictTolerance, 2, 8}, {0.05, 6, 24}};
    constexpr int kRounds = 40;
    std::vector<int> wrong(2, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::vector<double> out(m.coords.size());
            for (int round = 0; round < kRounds; ++round) {
                PointGroupLabel label;
                int order = 0, nOps = 0;
                double orient[9];
                EquivalenceMap map;
                SymmetryOpList ops;
                findPointGroupQuiet(m.size(), m.classes.data(), m.coords.data(), label, order, out.data(),
                                    orient, nOps, map, ops, expects[t].tolerance, true, 1);
                if (!(label == "DNH") || order != expects[t].order || nOps != expects[t].nOps) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

}  // namespace
}  // namespace zq::geometry
