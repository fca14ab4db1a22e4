// Symmetry-adapted coordinates: degrees of freedom by point-group label, atom roles, and the packed vector's
// expansion back to the symmetric molecule.
#include "mechanics/driver/sym_coords.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace {

using zq::test::capturedOutput;

using zq::driver::setupSymmCoords;

// A molecule and its record, filled as the force-field set-up leaves the fields these coordinates read.
struct SymCoordsFixture {
    MmMoleculePtr mol;
    MmForceField ff;
};

std::unique_ptr<SymCoordsFixture> makeFixture(const std::vector<int>& elements,
                                              const std::vector<double>& xyz,
                                              const std::vector<std::pair<int, int>>& bonds) {
    auto f = std::make_unique<SymCoordsFixture>();
    const int n = static_cast<int>(elements.size());
    int status = 0;
    f->mol.reset(createMmMolecule(n + 2, 0, "", &status));
    for (int a = 0; a < n; ++a) setMmAtom(f->mol.get(), a + 1, elements[a], nullptr, nullptr, &xyz[3 * a], 0);
    for (const auto& [a, b] : bonds) setMmBond(f->mol.get(), a, b, 1);
    MmMolecule* mol = f->mol.get();
    mol->flags &= ~static_cast<uint32_t>(kMmNoSymmetry);
    MmForceField& ff = f->ff;
    ff.molecule = mol;
    ff.nAtoms = n;
    ff.nCoords = 3 * n;
    ff.element = mol->atomicNumber.data();
    ff.icTable = mol->ic.get();
    ff.atomLabel = mol->atomLabels.data();
    ff.labelStride = mol->labelWidth;
    ff.molFlags = mol->flags;
    for (const auto& [a, b] : bonds) {
        ff.bondAtoms.push_back(std::min(a, b) - 1);
        ff.bondAtoms.push_back(std::max(a, b) - 1);
    }
    ff.nHarmBondTerms = static_cast<int>(bonds.size());
    return f;
}

// Point-group data as the symmetry search leaves them: diagonal operations (column-major), the 1-based
// image of every atom under every operation, the unique atoms.
void setSymmetry(MmMolecule& mol, const char* label, int order, const std::vector<std::array<double, 3>>& ops,
                 const std::vector<std::vector<int>>& images, const std::vector<int>& unique) {
    std::memset(mol.pointGroup, 0, sizeof mol.pointGroup);
    std::strncpy(mol.pointGroup, label, sizeof mol.pointGroup - 1);
    mol.pointGroupOrder = order;
    mol.symmetryCount = static_cast<int>(ops.size());
    mol.symmetryOps.assign(9 * ops.size(), 0.0);
    for (size_t k = 0; k < ops.size(); ++k)
        for (int d = 0; d < 3; ++d) mol.symmetryOps[9 * k + 4 * d] = ops[k][d];
    mol.equivalenceMap.assign(48 * images.size(), 0);
    for (size_t a = 0; a < images.size(); ++a)
        for (size_t k = 0; k < images[a].size(); ++k) mol.equivalenceMap[48 * a + k] = images[a][k];
    mol.uniqueAtoms = unique;
    mol.uniqueAtomCount = static_cast<int>(unique.size());
}

// Expands the packed vector and compares with the symmetric input.
void expectRoundTrip(MmForceField& ff, std::vector<double> packed, const std::vector<double>& xyz) {
    std::vector<double> full(xyz.size(), -99.0);
    zq::energy::copyReducedCoords(ff.nReduced, packed.data(), ff.nAtoms, full.data(), &ff);
    for (size_t c = 0; c < xyz.size(); ++c) EXPECT_NEAR(full[c], xyz[c], 1e-12) << c;
}

TEST(SymCoords, DegreesOfFreedomByLabel) {
    zq::test::MessageCapture capture;
    // Water in the yz plane, C2 along z; operations E, C2z, mirror y -> -y, mirror x -> -x.
    const std::vector<double> water = {0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692};
    const std::vector<std::array<double, 3>> c2v = {{1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}};
    const std::vector<std::vector<int>> waterImages = {{1, 1, 1, 1}, {2, 3, 3, 2}, {3, 2, 2, 3}};
    // Linear HCN along z with the four operations of its finite subgroup.
    const std::vector<double> hcn = {0, 0, -1.066, 0, 0, 0, 0, 0, 1.153};
    const std::vector<std::vector<int>> axial = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
    // CO2 along z with the eight operations of D2h.
    const std::vector<double> co2 = {0, 0, 0, 0, 0, 1.16, 0, 0, -1.16};
    const std::vector<std::array<double, 3>> d2h = {{1, 1, 1},    {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1},
                                                    {-1, -1, -1}, {1, 1, -1},  {1, -1, 1},  {-1, 1, 1}};
    const std::vector<std::vector<int>> co2Images = {
        {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 3, 3, 3, 3, 2, 2}, {3, 3, 2, 2, 2, 2, 3, 3}};

    struct Case {
        const char* name;
        std::vector<int> elements;
        std::vector<double> xyz;
        std::vector<std::pair<int, int>> bonds;
        const char* label;  // null: no symmetry
        int order;
        std::vector<std::array<double, 3>> ops;
        std::vector<std::vector<int>> images;
        std::vector<int> unique;
        int dof;
    };
    const Case cases[] = {
        // Oxygen on the axis (1 degree), hydrogen in a plane (2), less 1 rigid-body motion.
        {"water CNV", {8, 1, 1}, water, {{1, 2}, {1, 3}}, "CNV", 2, c2v, waterImages, {1, 2}, 2},
        {"HCN CIV", {1, 6, 7}, hcn, {{1, 2}, {2, 3}}, "CIV", 2, c2v, axial, {1, 2, 3}, 3},
        // A normalised label falls to the row of its lower-case characters: every atom general, less 2.
        {"HCN Civ", {1, 6, 7}, hcn, {{1, 2}, {2, 3}}, "Civ", 2, c2v, axial, {1, 2, 3}, 7},
        // The search's upper-case "DIH" is read by its third character: carbon a point, oxygen on the axis.
        {"CO2 DIH", {6, 8, 8}, co2, {{1, 2}, {1, 3}}, "DIH", 2, d2h, co2Images, {1, 2}, 1},
        {"CO2 Dih", {6, 8, 8}, co2, {{1, 2}, {1, 3}}, "Dih", 2, d2h, co2Images, {1, 2}, 3},
        {"two atoms", {9, 1}, {0, 0, 0, 0, 0, 0.92}, {{1, 2}}, nullptr, 0, {}, {}, {}, 6},
        {"one atom", {10}, {0, 0, 0}, {}, nullptr, 0, {}, {}, {}, 3},
        {"methanol-like C1",
         {6, 8, 1},
         {0, 0, 0, 1.4, 0, 0, 1.7, 0.9, 0},
         {{1, 2}, {2, 3}},
         "C1 ",
         0,
         {},
         {},
         {},
         3},
    };
    for (const Case& c : cases) {
        auto f = makeFixture(c.elements, c.xyz, c.bonds);
        if (c.label) setSymmetry(*f->mol, c.label, c.order, c.ops, c.images, c.unique);
        const std::string labelBefore = f->mol->pointGroup;
        for (int run = 0; run < 2; ++run) {
            std::vector<double> x = c.xyz;
            int dof = -1;
            ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0) << c.name;
            EXPECT_EQ(dof, c.dof) << c.name << " run " << run;
            EXPECT_EQ(std::string(f->mol->pointGroup), labelBefore) << c.name;
            expectRoundTrip(f->ff, x, c.xyz);
        }
    }
}

// Atom roles and entries: terminal reduction, the pair rule, NO_TERM_ZMAT, frozen atoms and placed dummies.
TEST(SymCoords, RolesAndEntries) {
    zq::test::MessageCapture capture;
    // Two atoms: the lower-numbered one is terminal, the other free.
    {
        auto f = makeFixture({9, 1}, {0, 0, 0, 0, 0, 0.92}, {{1, 2}});
        std::vector<double> x = {0, 0, 0, 0, 0, 0.92};
        int dof = 0;
        ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0);
        const std::vector<int32_t> wantMap = {2, 1, 0, 1, -4, 1};
        EXPECT_EQ(std::vector<int32_t>(f->ff.atomCoordClass.begin(), f->ff.atomCoordClass.begin() + 6),
                  wantMap);
        const std::vector<int32_t> wantEntries = {-2, 0, 1, 0, 1, -1};
        EXPECT_EQ(std::vector<int32_t>(f->ff.coordClass.begin(), f->ff.coordClass.begin() + 6), wantEntries);
        EXPECT_EQ(f->ff.nReduced, 6);
        // With NO_TERM_ZMAT both are free.
        f->ff.molFlags |= kMmNoTermZmat;
        ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0);
        EXPECT_EQ(f->ff.atomCoordClass[0], 1);
        EXPECT_EQ(f->ff.atomCoordClass[3], 1);
    }
    // A frozen atom, a rigid-group atom carrying a terminal hydrogen, a free atom; the hydrogen links to the
    // rigid atom's entry instead of being left unset.
    {
        auto f =
            makeFixture({6, 6, 1, 8}, {0, 0, 0, 1.5, 0, 0, 2.5, 0, 0, -1.4, 0, 0}, {{1, 2}, {2, 3}, {1, 4}});
        std::vector<int32_t> mobility = {0, 3, 1, 1};
        f->ff.atomFree = mobility.data();
        f->ff.molFlags |= kMmFrozenAtoms;
        std::vector<double> x = {0, 0, 0, 1.5, 0, 0, 2.5, 0, 0, -1.4, 0, 0};
        const std::vector<double> original = x;
        int dof = 0;
        capturedOutput().clear();
        ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0);
        const int32_t* m = f->ff.atomCoordClass.data();
        EXPECT_EQ(m[0], 0);
        EXPECT_EQ(m[3], 3);
        EXPECT_EQ(m[4], 2);
        EXPECT_EQ(m[6], 2);
        EXPECT_EQ(m[9], 2);  // the oxygen's one bond goes to the frozen atom
        const int32_t* e = f->ff.coordClass.data();
        // Terminal hydrogen (and oxygen) first, then the free entries, then frozen (9) and rigid (3) atoms.
        int hydrogenEntry = m[8], rigidEntry = m[5];
        EXPECT_EQ(e[3 * hydrogenEntry], -2);
        EXPECT_EQ(e[3 * hydrogenEntry + 2], rigidEntry);
        EXPECT_EQ(e[3 * rigidEntry], 3);
        EXPECT_EQ(e[3 * m[2]], 9);
        EXPECT_NE(capturedOutput().find("DEBUG: groups not yet fully implemented (no na)\n"),
                  std::string::npos);
        EXPECT_NE(capturedOutput().find("DEBUG: ..terminal atoms may be attached to these\n"),
                  std::string::npos);
        EXPECT_EQ(capturedOutput().find("ERROR: Can't find atom"), std::string::npos);
        // The derived frozen atom's slot is filled by the gather too.
        EXPECT_DOUBLE_EQ(x[3 * m[2]], original[0]);
    }
    // A dummy atom placed at the centroid of its members (force constant 0) becomes a derived entry.
    {
        auto f = makeFixture({6, 6, 0}, {0, 0, 0, 1.5, 0, 0, 0.75, 0, 0}, {{1, 2}});
        f->ff.nCentroidGroups = 1;
        f->ff.centroidK = {0.0};
        f->ff.centroidGroups.assign(kFfCentroidWidth, 0);
        f->ff.centroidGroups[0] = 2;
        f->ff.centroidGroups[1] = 2;
        f->ff.centroidGroups[2] = 0;
        f->ff.centroidGroups[3] = 1;
        std::vector<double> x = {0, 0, 0, 1.5, 0, 0, 0.75, 0, 0};
        int dof = 0;
        ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0);
        EXPECT_EQ(f->ff.atomCoordClass[6], 8);
        const int entry = f->ff.atomCoordClass[8];
        EXPECT_EQ(f->ff.coordClass[3 * entry], 8);
        EXPECT_EQ(f->ff.coordClass[3 * entry + 2], -1);
        EXPECT_EQ(f->ff.nReduced, 6);
    }
}

// Unique hydrogens go last (one in the first place stays), and a first position with no earlier atoms
// takes the last of the heavy atoms.
TEST(SymCoords, UniqueAtomOrder) {
    zq::test::MessageCapture capture;
    // Two hydrogens and a C-N-O chain, all unique under the identity and one mirror.
    const std::vector<double> xyz = {1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 5, 0, 0};
    auto f = makeFixture({1, 6, 1, 7, 8}, xyz, {{2, 4}, {4, 5}});
    std::vector<std::vector<int>> images = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    setSymmetry(*f->mol, "CS ", 1, {{1, 1, 1}, {1, 1, -1}}, images, {1, 2, 3, 4, 5});
    std::vector<double> x = xyz;
    int dof = 0;
    ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0);
    // Hydrogen 3 goes last ([1, 2, 4, 5, 3], four before it); the first place then takes the last of those
    // four, and each later place the first atom bonded to one already placed.
    EXPECT_EQ(f->mol->uniqueAtoms, (std::vector<int32_t>{5, 4, 2, 1, 3}));
}

}  // namespace

namespace {

// The verbose printout of a symmetric molecule: the count line, the operations and one line per entry.
TEST(SymCoords, Printout) {
    zq::test::MessageCapture capture;
    const std::vector<double> water = {0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692};
    auto f = makeFixture({8, 1, 1}, water, {{1, 2}, {1, 3}});
    setSymmetry(*f->mol, "CNV", 2, {{1, 1, 1}, {-1, -1, 1}, {1, -1, 1}, {-1, 1, 1}},
                {{1, 1, 1, 1}, {2, 3, 3, 2}, {3, 2, 2, 3}}, {1, 2});
    setMmPrintLevel(f->mol.get(), 5);
    std::vector<double> x = water;
    int dof = 0;
    capturedOutput().clear();
    ASSERT_EQ(setupSymmCoords(&f->ff, x.data(), &dof), 0);
    const std::string want =
        "Real DOFs 3 - 1 \n"
        "   1 )  1.00000  0.00000  0.00000 1\n"
        "        0.00000  1.00000  0.00000\n"
        "        0.00000  0.00000  1.00000\n"
        "   2 ) -1.00000  0.00000  0.00000 Cz2\n"
        "        0.00000 -1.00000  0.00000\n"
        "        0.00000  0.00000  1.00000\n"
        "   3 )  1.00000  0.00000  0.00000 My\n"
        "        0.00000 -1.00000  0.00000\n"
        "        0.00000  0.00000  1.00000\n"
        "   4 ) -1.00000  0.00000  0.00000 Mx\n"
        "        0.00000  1.00000  0.00000\n"
        "        0.00000  0.00000  1.00000\n"
        "      (    crdMap   )                        1 Cz2  My  Mx\n"
        "   1: (  5    O1   1)  x=0 y=0     C  -->    .   .   .   . < 1.00> \n"
        "   2: (  5    H2   2)  x=0         s  -->    .  H3   .   . < 2.00> \n";
    EXPECT_EQ(capturedOutput(), want);
}

}  // namespace
