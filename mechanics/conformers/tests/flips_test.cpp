// Tests of the bond lookup and the rotatable-bond set-up from fold values.
#include "mechanics/conformers/flips.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

namespace {

std::string g_output;
int captureOutput(const char* text) {
    g_output += text;
    return 0;
}

struct MoleculeDeleter {
    void operator()(MmMolecule* mol) const { freeMmMolecule(mol); }
};
using MoleculePtr = std::unique_ptr<MmMolecule, MoleculeDeleter>;

// Four carbons in a row, bonds 1-2, 2-3, 3-4 and a second record for 3-2.
MoleculePtr butane() {
    int status = -1;
    MoleculePtr mol(createMmMolecule(4, 0, "", &status));
    EXPECT_EQ(status, 0);
    for (int a = 1; a <= 4; ++a) {
        const double xyz[3] = {1.5 * a, 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), a, 6, nullptr, nullptr, xyz, 0), 0);
    }
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 2, 3, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 3, 4, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 3, 2, 2), 0);
    return mol;
}

TEST(FindBondIndex, FirstRecordInEitherOrder) {
    MoleculePtr mol = butane();
    struct Case {
        int a, b, expected;
    };
    const Case kCases[] = {
        {0, 1, 0},           {1, 0, 0},
        {1, 2, 1},           {2, 1, 1},  // the later duplicate record is never found
        {3, 2, 2},           {0, 3, kNoSuchBond},
        {0, 0, kNoSuchBond}, {-1, 0, kNoSuchBond},
        {4, 5, kNoSuchBond},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(findBondIndex(mol.get(), c.a, c.b), c.expected) << c.a << "-" << c.b;
    EXPECT_EQ(findBondIndex(nullptr, 0, 1), kNoSuchBond);
}

TEST(SetupFlips, RebuildsRotatableBondsFromValues) {
    MoleculePtr mol = butane();
    g_output.clear();
    setOutputCB(captureOutput);
    mol->bonds[0].movingSide = {1, 2};

    const int32_t first[4] = {0, 3, 0, 0};
    EXPECT_EQ(setupFlips(mol.get(), first, nullptr), 0);
    EXPECT_EQ(mol->nRotBonds, 1);
    EXPECT_EQ(mol->rotBonds, std::vector<int32_t>({1}));
    EXPECT_EQ(mol->bonds[1].foldCount, 3);
    EXPECT_TRUE(mol->bonds[0].movingSide.empty());
    EXPECT_EQ(g_output, "");  // print level 0

    mol->flags = (mol->flags & ~kMmPrintLevelMask) | 2;
    const int32_t second[4] = {2, 0, 0, 6};
    EXPECT_EQ(setupFlips(mol.get(), second, nullptr), 0);
    EXPECT_EQ(mol->rotBonds, std::vector<int32_t>({0, 3}));
    EXPECT_EQ(mol->bonds[1].foldCount, 0);
    EXPECT_EQ(mol->bonds[3].foldCount, 6);
    EXPECT_EQ(g_output, "  Flipping 2 conformer bonds\n");
    setOutputCB(printToStdout);

    mol->confRings.resize(2);
    mol->nConfRings = 2;
    freeMmRingList(mol.get());
    EXPECT_EQ(mol->nConfRings, 0);
    EXPECT_TRUE(mol->confRings.empty());
    freeMmRingList(nullptr);
}

}  // namespace
