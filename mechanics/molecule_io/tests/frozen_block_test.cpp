// The frozen block that FREEZE= asks for: moved behind the other atoms at the first bond, undone for the
// caller's order, kept by a re-sort.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/molecule_io/tests/atom_record.h"
#include "testsupport/test_support.h"

namespace zq::molecule_io {
namespace {

using zq::molecule::getIcBondValue;
using zq::molecule::mmAtomLabel;
using zq::molecule::reorderFF;
using zq::test::atomRecord;
using zq::test::MessageCapture;

using MolPtr = MmMoleculePtr;

int tableValue(const MmMolecule* mol, int a, int b) {  // 1-based
    return zq::molecule::findIcBond(mol->ic.get(), &a, &b);
}

class AtomOrderTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

struct Bond {
    int a, b;  // 1-based
};

// A record with the atoms (x = atom number) and single bonds given.
MolPtr molecule(const std::vector<int>& elements, const std::vector<Bond>& bonds, const char* keywords = "") {
    int status = -1;
    const int n = static_cast<int>(elements.size());
    MolPtr mol(createMmMolecule(n, 0, keywords, &status));
    EXPECT_NE(mol, nullptr);
    for (int a = 1; a <= n; ++a) {
        const double xyz[3] = {1.0 * a, 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), a, elements[a - 1], nullptr, nullptr, xyz, 0), 0);
    }
    for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b.a, b.b, 1), 0);
    return mol;
}

TEST(MmSetupBonds, FrozenBlockMovesToTheEndAtTheFirstBond) {
    MessageCapture capture;
    MolPtr mol = atomRecord({6, 7, 8, 9, 17}, 5, "PRINTLEV=1 FREEZE=2-3");
    EXPECT_EQ(mol->options.firstFrozenAtom, 2);
    EXPECT_EQ(mol->options.lastFrozenAtom, 3);
    ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_NE(capture.text().find("DEBUG: calling remapFrozenAts from setMMbond"), std::string::npos);
    // Internal order 1, 4, 5, 2, 3.
    const std::vector<int> order = {6, 9, 17, 7, 8};
    const std::vector<int> mobility = {1, 1, 1, 0, 0};
    const std::vector<double> x = {1.0, 4.0, 5.0, 2.0, 3.0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(mol->atomicNumber[k], order[k]) << k;
        EXPECT_EQ(mol->atomMobility[k], mobility[k]) << k;
        EXPECT_DOUBLE_EQ(mol->coords[3 * k], x[k]) << k;
    }
    const std::vector<int> map = {0, 3, 4, 1, 2};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(mol->atomMap[k], map[k]);
        EXPECT_EQ(mol->atomMapInverse[map[k]], k);
    }
    // Caller bond 1-2 is internal 1-4; the next bond follows the map and the move is not repeated.
    EXPECT_EQ(tableValue(mol.get(), 1, 4), 1);
    ASSERT_EQ(setMmBond(mol.get(), 2, 3, 2), 0);
    EXPECT_EQ(tableValue(mol.get(), 4, 5), 2);
    EXPECT_EQ(mol->atomicNumber[3], 7);
    // modMmAtom goes through the map too.
    const double xyz[3] = {-1.0, -1.0, -1.0};
    ASSERT_EQ(modMmAtom(mol.get(), 2, 0, xyz, nullptr), 0);
    EXPECT_DOUBLE_EQ(mol->coords[3 * 3], -1.0);
}

// The caller's order through the maps: a moved frozen block comes back, atoms no caller number made (points)
// follow in the record's order, and the arrays gathered in that order scatter back unchanged.
TEST(MmSetupBonds, InputOrderUndoesTheFrozenBlockMove) {
    struct Case {
        const char* keywords;
        int atoms;  // set with setMmAtom; a sixth atom is a point no caller number made
        std::vector<int> order;
    };
    const Case kCases[] = {
        {"", 5, {0, 1, 2, 3, 4}},            // no maps: the record's order
        {"FREEZE=2-3", 5, {0, 3, 4, 1, 2}},  // internal 1, 4, 5, 2, 3
        {"FREEZE=2,3", 5, {0, 3, 4, 1, 2}},  // "a,b" is the range, as "a-b"
        {"FREEZE=3,4", 5, {0, 1, 3, 4, 2}},  // internal 1, 2, 5, 3, 4
        {"FREEZE=1", 5, {4, 0, 1, 2, 3}},   {"FREEZE=2-3", 6, {0, 3, 4, 1, 2, 5}},  // the point stays behind
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MolPtr mol = atomRecord({6, 7, 8, 9, 17}, 6, c.keywords);
        ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
        if (c.atoms == 6) {
            const double xyz[3] = {0.0, 0.0, 0.0};
            ASSERT_EQ(setMmAtom(mol.get(), 6, 0, "Du", nullptr, xyz, 0), 0);
            if (!mol->atomMapInverse.empty()) mol->atomMapInverse[5] = -1;
        }
        const std::vector<int> order = zq::molecule::atomsInInputOrder(*mol, c.atoms);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(zq::molecule::isIdentityOrder(order), c.keywords[0] == '\0');
        // The elements gathered in the caller's order are the caller's.
        std::vector<int32_t> z(static_cast<size_t>(c.atoms)), back(z.size());
        zq::molecule::gatherAtoms(order, mol->atomicNumber.data(), z.data(), 1);
        EXPECT_EQ(std::vector<int32_t>(z.begin(), z.begin() + 5), (std::vector<int32_t>{6, 7, 8, 9, 17}));
        zq::molecule::scatterAtoms(order, z.data(), back.data(), 1);
        EXPECT_EQ(back, std::vector<int32_t>(mol->atomicNumber.begin(), mol->atomicNumber.begin() + c.atoms));
    }
}

TEST(MmSetupBonds, RemapFrozenAtsOnCallerArrays) {
    MolPtr mol = atomRecord({6, 7, 8, 9, 17}, 5, "FREEZE=2-3");
    double xyz[15] = {};
    int z[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(remapFrozenAts(mol.get(), 5, 0, xyz, z), 1);  // no maps yet
    ASSERT_EQ(setMmBond(mol.get(), 1, 5, 1), 0);
    for (int k = 0; k < 5; ++k) xyz[3 * k] = k + 1;
    // With FREEZE=1-1 the caller's first atom goes to the end of its arrays.
    mol->options.firstFrozenAtom = mol->options.lastFrozenAtom = 1;
    ASSERT_EQ(remapFrozenAts(mol.get(), 5, 0, xyz, z), 0);
    const int expected[5] = {2, 3, 4, 5, 1};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(z[k], expected[k]);
        EXPECT_DOUBLE_EQ(xyz[3 * k], expected[k]);
    }
}

TEST_F(AtomOrderTest, FrozenBlockTakesTheEnd) {
    // FREEZE=2-3 on five atoms: the order becomes 1, 4, 5, 2, 3 at the first bond and stays so when
    // the atoms are renumbered again.
    MolPtr mol = molecule({6, 7, 8, 9, 17}, {}, "FREEZE=2-3");
    std::strcpy(mmAtomLabel(mol.get(), 1), "N2x");
    mol->atomHints[1] = -1040;
    ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(mol->atomicNumber, (std::vector<int32_t>{6, 9, 17, 7, 8}));
    EXPECT_STREQ(mmAtomLabel(mol.get(), 3), "N2x");  // label and hint moved with the nitrogen
    EXPECT_EQ(mol->atomHints[3], -1040);
    EXPECT_EQ(std::vector<int32_t>(mol->atomMobility.begin(), mol->atomMobility.begin() + 5),
              (std::vector<int32_t>{1, 1, 1, 0, 0}));
    const int32_t identity[5] = {0, 1, 2, 3, 4};
    ASSERT_EQ(reorderFF(mol.get(), identity), 0);
    EXPECT_EQ(mol->atomicNumber, (std::vector<int32_t>{6, 9, 17, 7, 8}));
    EXPECT_EQ(getIcBondValue(mol->ic.get(), 0, 3), 1);
}

}  // namespace
}  // namespace zq::molecule_io
