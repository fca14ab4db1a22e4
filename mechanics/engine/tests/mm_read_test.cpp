// Tests of the exported read entry and fold conversion: the flips a CONFORMER section asks for, set up once
// the read is over as the section would have set them up when it was read.
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_setup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/tests/atom_record.h"

namespace {

using zq::test::atomRecord;

using MolPtr = MmMoleculePtr;

MolPtr readText(const std::string& text) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (!f) return nullptr;
    std::fputs(text.c_str(), f);
    std::rewind(f);
    int32_t status = -1;
    MolPtr mol(loadFFfromFile(f, nullptr, nullptr, 0, &status));
    std::fclose(f);
    EXPECT_EQ(status, 0) << text;
    return mol;
}

std::vector<int32_t> foldCounts(const MmMolecule* mol) {
    std::vector<int32_t> out;
    for (int b = 0; b < mol->bondCount; ++b) out.push_back(mol->bonds[static_cast<size_t>(b)].foldCount);
    return out;
}

const char kButaneInput[] = "PRINTLEV=1\nButane\n0 1\nC 0 0 0\nC 1.5 0 0\nC 2 1.4 0\nC 3.5 1.4 0\nEND\n";

// A section finds the bonds read before it only; the fold of a bond read after it is lost, and the last
// section's folds are the ones set up. Worked out from the section order by hand.
TEST(MmRead, ConformerFoldsFollowTheSectionOrder) {
    const std::string bonds12 = "BONDS\n1 2 1\n2 3 1\nEND\n", bond34 = "BONDS\n3 4 1\nEND\n";
    struct Case {
        const char* name;
        std::string sections;
        std::vector<int32_t> rotBonds, folds;
    };
    const Case kCases[] = {
        {"after the bonds", bonds12 + bond34 + "CONFORMER\n2 3 3\n3 4 2\nEND\n", {1, 2}, {0, 3, 2}},
        {"before the bonds", "CONFORMER\n2 3 3\nEND\n" + bonds12 + bond34, {}, {0, 0, 0}},
        {"between the bonds", bonds12 + "CONFORMER\n2 3 3\n3 4 2\nEND\n" + bond34, {1}, {0, 3, 0}},
        {"NOCONFORMER", bonds12 + bond34 + "NOCONFORMER\n", {}, {0, 0, 0}},
        {"two sections", bonds12 + bond34 + "CONFORMER\n2 3 3\nEND\nCONFORMER\n1 2 2\nEND\n", {0}, {2, 0, 0}},
    };
    for (const Case& c : kCases) {
        MolPtr mol = readText(kButaneInput + c.sections);
        ASSERT_TRUE(mol) << c.name;
        EXPECT_NE(mol->flags3 & kMm3FoldsConverted, 0u) << c.name;
        EXPECT_EQ(mol->search.rotBonds, c.rotBonds) << c.name;
        EXPECT_EQ(mol->search.nRotBonds, static_cast<int>(c.rotBonds.size())) << c.name;
        EXPECT_EQ(foldCounts(mol.get()), c.folds) << c.name;
        EXPECT_TRUE(mol->readFolds.empty()) << c.name;  // used up
    }

    MolPtr plain = readText(kButaneInput + bonds12 + bond34);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->flags3 & kMm3FoldsConverted, 0u);
    EXPECT_FALSE(plain->search.confRingsBuilt);  // no section: nothing set up
}

// A ring flip needs the ring list, which is built from the bonds there were at the first section: the ring
// closed after the section is no ring of the list.
TEST(MmRead, RingFlipUsesTheRingsAtTheSection) {
    const std::string ring =
        "PRINTLEV=1\nCyclohexane\n0 1\nC 1.5 0 0\nC 0.75 1.3 0\nC -0.75 1.3 0\nC -1.5 0 0\nC -0.75 -1.3 0\n"
        "C 0.75 -1.3 0\nEND\nBONDS\n1 2 1\n2 3 1\n3 4 1\n4 5 1\n5 6 1\nEND\n";
    const std::string closing = "BONDS\n6 1 1\nEND\n", flip = "CONFORMER\n1 3\nEND\n";

    MolPtr closed = readText(ring + closing + flip);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->search.nConfRings, 6);  // one record starting at each ring atom
    EXPECT_EQ(closed->search.flipAtoms, (std::vector<int32_t>{0}));
    EXPECT_EQ(closed->search.nRingFlips, 1);
    ASSERT_EQ(closed->search.confRings[0].atoms[0], 0);
    EXPECT_EQ(closed->search.confRings[0].flipFold, 3);
    EXPECT_EQ(closed->search.confRings[0].partner, -1);

    MolPtr open = readText(ring + flip + closing);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->bondCount, 6);
    EXPECT_TRUE(open->search.confRingsBuilt);
    EXPECT_EQ(open->search.nConfRings, 0);
    EXPECT_EQ(open->search.nRingFlips, 0);
}

TEST(MmSetupCentres, FoldsAreConvertedOnce) {
    MolPtr mol = atomRecord({6, 6, 6}, 3);
    ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(convertMmFolds(mol.get()), 0);  // nothing set: no bit
    EXPECT_EQ(mol->flags3 & kMm3FoldsConverted, 0u);
    EXPECT_EQ(setMmBondFold(mol.get(), 0, 3), 1);
    EXPECT_EQ(setMmBondFold(mol.get(), 31, 3), 1);
    EXPECT_EQ(setMmAtomFold(mol.get(), 4, 3), 1);
    EXPECT_EQ(setMmAtomFold(mol.get(), 0, 3), 1);
    ASSERT_EQ(setMmBondFold(mol.get(), 1, 3), 0);
    ASSERT_EQ(setMmAtomFold(mol.get(), 3, 100), 0);
    EXPECT_EQ(mol->bondFolds.size(), 30u);
    EXPECT_EQ(mol->atomFolds.size(), 3u);
    EXPECT_EQ(mol->foldScratch.size(), 33u);
    EXPECT_EQ(mol->bondFolds[0], 3);
    EXPECT_EQ(mol->atomFolds[2], 100);
    EXPECT_EQ(convertMmFolds(mol.get()), 0);
    EXPECT_NE(mol->flags3 & kMm3FoldsConverted, 0u);
    EXPECT_TRUE(mol->bondFolds.empty());
    EXPECT_TRUE(mol->atomFolds.empty());
    EXPECT_TRUE(mol->foldScratch.empty());
}

}  // namespace
