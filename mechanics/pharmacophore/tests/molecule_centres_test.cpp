// Tests of a molecule's alignment centres: which centres its atoms, rings and groups give, their places
// and their listing.
#include "mechanics/pharmacophore/molecule_centres.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/cfd_types.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"

using zq::molecule::appendCfdCentre;
using zq::molecule::createCfdTable;

namespace {

using Bond = std::array<int, 3>;  // 1-based atoms and the bond kind

// Atoms take the numbers 1 to z.size() in the order of z, and bonds refer to those numbers. xyz is
// flat, three values per atom. Left empty, it puts the atoms on a line, which is enough for tests
// that do not look at places. A failed creation returns the null pointer, so callers assert on it;
// a refused atom or bond is only reported and building goes on.
MmMoleculePtr buildMolecule(const std::vector<int>& z, const std::vector<Bond>& bonds,
                            const std::vector<double>& xyz = {}) {
    // Starts at a value other than 0, so a creation that never sets it fails the check too.
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(z.size()) + 2, 0, "PRINTLEV=0", &status));
    EXPECT_EQ(status, 0);
    if (!mol) return mol;
    for (size_t k = 0; k < z.size(); ++k) {
        const double line[3] = {static_cast<double>(k + 1), 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), static_cast<int>(k + 1), z[k], nullptr, nullptr,
                            xyz.empty() ? line : &xyz[3 * k], 0),
                  0);
    }
    for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b[0], b[1], b[2]), 0);
    return mol;
}

// Carbons on a hexagon of 1.39 Å, hydrogens 1.08 Å further out.
MmMoleculePtr benzene() {
    std::vector<double> xyz;
    // The inner hexagon is pushed first, so atoms 1 to 6 are the carbons and 7 to 12 the
    // hydrogens, matching the element list below. 2.47 is 1.39 + 1.08. The cosines and sines
    // around a hexagon sum to zero, so the ring's mean is exactly the offset (0.25, -0.5, 1.0)
    // that the Places test expects.
    for (double r : {1.39, 2.47})
        for (int k = 0; k < 6; ++k) {
            xyz.push_back(r * std::cos(k * M_PI / 3) + 0.25);
            xyz.push_back(r * std::sin(k * M_PI / 3) - 0.5);
            xyz.push_back(1.0);
        }
    std::vector<Bond> bonds;
    for (int k = 1; k <= 6; ++k) {
        // k % 6 + 1 closes the ring: atom 6 is bonded to atom 1. Hydrogen k + 6 lies at the same
        // angle as carbon k.
        bonds.push_back({k, k % 6 + 1, 5});
        bonds.push_back({k, k + 6, 1});
    }
    return buildMolecule({6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, bonds, xyz);
}

// One table row flattened for comparison, so that a case can write its expected centres as plain
// brace lists. mode and distance come from the row's atom list, not from the centre itself.
struct Centre {
    int32_t type;
    double radius;
    std::vector<int> atoms;  // 0-based
    int mode;
    double distance;
};

// centres and centreAtoms run in parallel, one entry each per centre. The group number is not
// copied, so tests have to check it on the table.
std::vector<Centre> centresOf(const CfdCentreTable& t) {
    std::vector<Centre> out;
    for (int c = 0; c < t.nCentres; ++c) {
        const CfdAtomList& l = t.centreAtoms[static_cast<size_t>(c)];
        out.push_back({t.centres[static_cast<size_t>(c)].type, t.centres[static_cast<size_t>(c)].radius,
                       std::vector<int>(l.atoms, l.atoms + l.atomCount), l.listWord, l.listValue});
    }
    return out;
}

// Doubles are compared exactly, so an expected radius must be the very constant the table holds,
// not a rounded one.
bool operator==(const Centre& a, const Centre& b) {
    return a.type == b.type && a.radius == b.radius && a.atoms == b.atoms && a.mode == b.mode &&
           a.distance == b.distance;
}

// Lets a failed vector comparison print readable centres.
std::ostream& operator<<(std::ostream& os, const Centre& c) {
    os << "{" << c.type << " r" << c.radius << " [";
    for (int a : c.atoms) os << a << " ";
    return os << "] mode " << c.mode << " d" << c.distance << "}";
}

// The expected lists fix the order of the centres and of the atoms within each, not just their
// presence. Bonds in the builders are 1-based while expected atoms are 0-based: methanol's oxygen
// is atom 2 in its bonds and {1} in its centre.
TEST(MoleculeCentres, CentresOfSmallMolecules) {
    // The value does not fit a signed 32-bit literal, so it is written unsigned and cast; the
    // constant is negative.
    constexpr int32_t kPosHbCenter = static_cast<int32_t>(0x80040011u);
    struct Case {
        const char* what;
        MmMoleculePtr (*build)();
        int vocabulary;
        std::vector<Centre> centres;
    };
    const Case kCases[] = {
        {"methanol: the oxygen, and the carbon as a terminal atom",
         [] {
             return buildMolecule({6, 8, 1, 1, 1, 1},
                                  {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}});
         },
         0,
         {{8, 0.0, {1}, 0, 0.0}, {6, 0.0, {0}, 0, 0.0}}},
        {"methanol in features",
         [] {
             return buildMolecule({6, 8, 1, 1, 1, 1},
                                  {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}});
         },
         1,
         {{kCfdHbCenter, 0.0, {1}, 0, 0.0}, {kCfdHphobe, 0.0, {0}, 0, 0.0}}},
        {"benzene: one ring of six", benzene, 0, {{kCfdRingGroup, 2.5, {0, 1, 2, 3, 4, 5}, 0, 0.0}}},
        {"benzene in features", benzene, 1, {{kCfdHphobeRing, 2.5, {0, 1, 2, 3, 4, 5}, 0, 0.0}}},
        {"methylamine with a direction point",
         [] {
             // The direction point lists the nitrogen first and then its carbon neighbour, and
             // follows the centre it belongs to.
             return buildMolecule({7, 6, 1, 1}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}});
         },
         2,
         {{kPosHbCenter, 0.0, {0}, 0, 0.0},
          {kCfdDirectionPoint, 2.0, {0, 1}, 4, 2.0},
          {kCfdHphobe, 0.0, {1}, 0, 0.0}}},
        {"dimethyl ether: an acceptor without hydrogen",
         [] {
             // Methanol's oxygen, which carries a hydrogen, gives kCfdHbCenter in the same
             // vocabulary; this one gives kCfdHbaCenter.
             return buildMolecule({6, 8, 6}, {{1, 2, 1}, {2, 3, 1}});
         },
         1,
         {{kCfdHbaCenter, 0.0, {1}, 0, 0.0}, {kCfdHphobe, 0.0, {0}, 0, 0.0}, {kCfdHphobe, 0.0, {2}, 0, 0.0}}},
        {"butane: two terminal groups",
         [] {
             // Each terminal group lists the inner atom before the chain end, hence {1, 0} but {2,
             // 3}.
             return buildMolecule({6, 6, 6, 6}, {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}});
         },
         0,
         {{kCfdTerminalGroup, 2.2, {1, 0}, 0, 0.0}, {kCfdTerminalGroup, 2.2, {2, 3}, 0, 0.0}}},
        {"hexane: terminal groups and an internal pair",
         [] {
             // The ends take atoms 0, 1, 4 and 5; the pair left in the middle is listed after both
             // of them.
             return buildMolecule({6, 6, 6, 6, 6, 6},
                                  {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {4, 5, 1}, {5, 6, 1}});
         },
         0,
         {{kCfdTerminalGroup, 2.2, {1, 0}, 0, 0.0},
          {kCfdTerminalGroup, 2.2, {4, 5}, 0, 0.0},
          {kCfdInternalGroup, 2.5, {2, 3}, 0, 0.0}}},
    };
    for (const Case& c : kCases) {
        MmMoleculePtr mol = c.build();
        ASSERT_TRUE(mol) << c.what;
        std::unique_ptr<CfdCentreTable> table;
        EXPECT_EQ(makeAlignCenters(mol.get(), &table, 0, c.vocabulary), 0);
        ASSERT_TRUE(table) << c.what;
        EXPECT_EQ(centresOf(*table), c.centres) << c.what;
        // Groups rise by one from centre to centre, except that a direction point shares the group
        // of the centre before it: methylamine's three centres are in groups 1, 1 and 2.
        for (int k = 1; k < table->nCentres; ++k) {
            const bool direction = table->centres[static_cast<size_t>(k)].type == kCfdDirectionPoint;
            EXPECT_EQ(table->centres[static_cast<size_t>(k)].group,
                      table->centres[static_cast<size_t>(k - 1)].group + (direction ? 0 : 1))
                << c.what;
        }
    }
}

TEST(MoleculeCentres, Places) {
    MmMoleculePtr mol = benzene();
    ASSERT_TRUE(mol);
    std::unique_ptr<CfdCentreTable> table;
    // Benzene gives a single centre over the six carbons, so index 0 below is the ring.
    makeAlignCenters(mol.get(), &table, 0, 1);
    EXPECT_EQ(placeCfdCentres(mol.get(), table.get(), nullptr), 0);
    EXPECT_NEAR(table->centres[0].x, 0.25, 1e-12);
    EXPECT_NEAR(table->centres[0].y, -0.5, 1e-12);
    EXPECT_NEAR(table->centres[0].z, 1.0, 1e-12);

    // A direction point 2 Å from its first atom, away from the others; given coordinates are used.
    const double xyz[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // A table filled by hand, so each row can reach a different branch of the placing. Atom
    // numbers are 1-based here, and xyz holds only three atoms, so no row may name a higher one.
    auto t = createCfdTable();
    const int atoms[3] = {1, 2, 3};
    const double site[3] = {9, 9, 9};
    appendCfdCentre(t.get(), kCfdDirectionPoint, site, 2.0, 0, 0, -1, kCfdDirection, 3, atoms, 2.0);
    // One atom gives no direction to point away from. This row and the next, with its unknown
    // mode, each produce one message; the last row, without atoms, stays silent.
    appendCfdCentre(t.get(), kCfdDirectionPoint, site, 2.0, 0, 0, -1, kCfdDirection, 1, atoms, 2.0);
    appendCfdCentre(t.get(), 6, site, 2.0, 0, 0, -1, 7, 1, atoms, 0.0);
    appendCfdCentre(t.get(), 6, site, 2.0, 0, 0, -1, -1, 0, nullptr, 0.0);
    zq::test::MessageCapture out;
    EXPECT_EQ(placeCfdCentres(mol.get(), t.get(), xyz), 1);
    EXPECT_EQ(out.text(), "DEBUG: not enough centers\nDEBUG: unknown mode (7) in generate Cfd xyz\n");
    // The other two atoms average to (0.5, 0.5, 0). The opposite unit vector from the first atom
    // at the origin is (-0.707, -0.707, 0), and 2 Å along it gives -1.414 in x and y.
    EXPECT_NEAR(t->centres[0].x, -std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(t->centres[0].y, -std::sqrt(2.0), 1e-12);
    for (size_t c = 1; c < 4; ++c) EXPECT_EQ(t->centres[c].x, 9.0) << c;  // left where they were
}

TEST(MoleculeCentres, Listing) {
    MmMoleculePtr mol = buildMolecule({7, 6, 1, 1}, {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}});
    ASSERT_TRUE(mol);
    zq::test::MessageCapture out;
    std::unique_ptr<CfdCentreTable> table;
    // The third argument turns the listing on. The text shows 1-based atom numbers, and a distance
    // after the mode only for the direction point.
    makeAlignCenters(mol.get(), &table, 1, 2);
    EXPECT_EQ(out.text(),
              "\n Alignment Centers used:\n\n"
              " 1 :  POS_HB_center       1   0.000  0.000  0 {   N1  } 0\n"
              " 2 :   510                1   2.000  0.000  0 {   N1    C2  } 4 2.00\n"
              " 3 :  HPHOBE              2   0.000  0.000  0 {   C2  } 0\n"
              "\n");
    EXPECT_EQ(makeAlignCenters(mol.get(), nullptr, 0, 0), 0);  // made and discarded
}

}  // namespace
