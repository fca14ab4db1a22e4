/*
 * Checks the BR_ wrappers, which number atoms from 0, against the fields of the molecule record
 * they fill. One test sets atoms, bonds and constraints by hand and reads the record back; the
 * others build butane and run the selection of rotatable bonds on it. Atoms are set before the
 * bonds and constraints that name them, and the selection comes last.
 */
#include "minlib/builder_wrappers.h"

#include <gtest/gtest.h>

#include <vector>

#include "testsupport/test_support.h"

namespace {

constexpr uint32_t kPartialFlag = kMmFrozenAtoms;  // the molecule flag the PARTIAL keyword sets

// Butane relaxed by RDKit's MMFF94 (mechanics/conformers/tests/data/molecules.txt), atoms from 0.
const int kButaneZ[14] = {6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const double kButaneXyz[14][3] = {
    {-1.554578, -0.376965, 0.378982}, {-0.701384, 0.392684, -0.617455}, {0.748178, -0.089818, -0.677904},
    {1.518776, 0.145241, 0.612101},   {-1.219439, -0.210204, 1.406862}, {-1.524478, -1.451827, 0.174453},
    {-2.596922, -0.048779, 0.313028}, {-0.729285, 1.460796, -0.372332}, {-1.145932, 0.284458, -1.613978},
    {1.258076, 0.441383, -1.490445},  {0.776326, -1.156335, -0.929851}, {1.116806, -0.454068, 1.434239},
    {1.485550, 1.199869, 0.903175},   {2.568306, -0.136433, 0.479123}};
// The middle C-C bond stands at index 1, which the flip test relies on.
const int kButaneBonds[13][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 4}, {0, 5}, {0, 6}, {1, 7},
                                 {1, 8}, {2, 9}, {2, 10}, {3, 11}, {3, 12}, {3, 13}};

// Frees the record when the scope ends, also when a failed ASSERT leaves the test early.
struct BrMolecule {
    MmMolecule* mol;
    explicit BrMolecule(int n) : mol(BR_createMolecule(n, 0)) {}
    ~BrMolecule() { BR_freeMolecule(mol); }
};

// ASSERT needs a void function and returns only from this one, so a failure here does not stop the
// calling test by itself.
void buildButane(MmMolecule* mol, int firstAtomFlag) {
    for (int i = 0; i < 14; ++i)
        ASSERT_EQ(BR_setAtom(mol, i, kButaneZ[i], i == 0 ? firstAtomFlag : 0, nullptr, kButaneXyz[i][0],
                             kButaneXyz[i][1], kButaneXyz[i][2]),
                  0);
    for (const auto& b : kButaneBonds) ASSERT_EQ(BR_setBond(mol, 99, b[0], b[1], 1), 0);
}

TEST(BuilderWrappers, ZeroBasedNumbersMapOntoTheRecord) {
    zq::test::MessageCapture quiet;
    MmMolecule* mol = BR_createMolecule(3, 2);
    ASSERT_NE(mol, nullptr);
    // Each capacity is one more than the number passed, so atom numbers 0 to 3 fit here.
    EXPECT_EQ(mol->maxAtoms, 4);
    EXPECT_EQ(mol->constraintCapacity, 3);
    EXPECT_EQ(BR_setAtom(mol, 0, 8, 0, "O1", 1.0, 2.0, 3.0), 0);
    EXPECT_EQ(mol->nAtoms, 1);
    EXPECT_EQ(mol->atomicNumber[0], 8);
    EXPECT_EQ(mol->coords[0], 1.0);
    EXPECT_EQ(mol->coords[2], 3.0);
    EXPECT_EQ(BR_setAtom(mol, -1, 6, 0, nullptr, 0.0, 0.0, 0.0), 1);
    EXPECT_EQ(BR_setAtom(mol, 1, 1, 0, nullptr, 0.96, 2.0, 3.0), 0);
    // The bond number 7 does not set the position: the first bond lands at index 0.
    EXPECT_EQ(BR_setBond(mol, 7, 0, 1, 1), 0);
    EXPECT_EQ(mol->bonds[0].atomA, 0);
    EXPECT_EQ(mol->bonds[0].atomB, 1);
    // A constraint on atoms that exist is stored; setMmCons's refusal is passed on, not hidden behind 0.
    EXPECT_EQ(BR_setAtom(mol, 2, 6, 0, nullptr, 1.5, 2.5, 3.0), 0);
    EXPECT_EQ(BR_setAtom(mol, 3, 6, 0, nullptr, 2.0, 3.5, 3.0), 0);
    EXPECT_NE(BR_setConstraint(mol, 0, 0, 1, 0, 1, 120.0), 0);  // atoms 1 and 2 named twice
    EXPECT_EQ(mol->nConstraints, 0);
    EXPECT_EQ(BR_setConstraint(mol, 0, 0, 1, 2, 3, 120.0), 0);
    EXPECT_EQ(mol->nConstraints, 1);
    // The wrapper takes no kind; naming four atoms gave kind 3.
    EXPECT_EQ(mol->constraints[0].kind, 3);
    EXPECT_NE(BR_setConstraint(mol, 0, 0, 1, 2, 40, 60.0), 0);
    EXPECT_EQ(mol->nConstraints, 1);
    BR_freeMolecule(mol);
}

TEST(BuilderWrappers, FlipSelectionAndItsMethod) {
    zq::test::MessageCapture quiet;
    BrMolecule m(14);
    buildButane(m.mol, 0);
    // Filled with -1 so that the checks below can tell written entries from untouched ones.
    std::vector<int> bondFlags(13, -1), atomFlags(14, -1);
    // Without a method output only the flip search runs.
    EXPECT_EQ(BR_selectBR(m.mol, bondFlags.data(), atomFlags.data(), nullptr), 1);
    for (int k = 0; k < 13; ++k) EXPECT_EQ(bondFlags[k] != 0, k == 1) << k;  // only the middle C-C bond
    EXPECT_EQ(atomFlags, std::vector<int>(14, 0));
    int method = -1;
    EXPECT_EQ(BR_selectBR(m.mol, bondFlags.data(), atomFlags.data(), &method), 1);
    EXPECT_EQ(method, 2);
    EXPECT_EQ(m.mol->search.nRotBonds, 1);
    EXPECT_EQ(BR_selectBR2(m.mol, bondFlags.data(), atomFlags.data(), &method, 3), 1);
    EXPECT_EQ(m.mol->search.confSelectionRule, 3);
    // The bond flags are a required output: without them the result is 0, not the count of 1.
    EXPECT_EQ(BR_selectBR(m.mol, nullptr, atomFlags.data(), &method), 0);
}

// PARTIAL is applied when some atom was set with flag 1 (stored as 0), not when all were set with 0.
TEST(BuilderWrappers, PartialSearchWhenAnAtomIsHeld) {
    zq::test::MessageCapture quiet;
    // The two runs differ only in the first atom's flag, so the partial bit must come from it.
    for (int flag : {0, 1}) {
        BrMolecule m(14);
        buildButane(m.mol, flag);
        std::vector<int> bondFlags(13), atomFlags(14);
        ASSERT_EQ(BR_selectBR(m.mol, bondFlags.data(), atomFlags.data(), nullptr), 1);
        EXPECT_EQ((m.mol->flags & kPartialFlag) != 0, flag == 1) << flag;
    }
}

}  // namespace
