// Tests of the bond lookup, branch equivalence, chirality signs and pyramidal centres.
#include "mechanics/conformers/centres.h"

#include <gtest/gtest.h>

#include "mechanics/conformers/branches.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "testsupport/test_support.h"

using zq::molecule::findBondIndex;
using zq::molecule::kNoSuchBond;

namespace {

using zq::test::buildMolecule;
using zq::test::loadMolecule;

// Four carbons in a row, bonds 1-2, 2-3, 3-4 and a second record for 3-2.
MmMoleculePtr chainWithDuplicate() {
    return buildMolecule({6, 6, 6, 6}, {0, 0, 0, 1.5, 0, 0, 3, 0, 0, 4.5, 0, 0},
                         {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}, {3, 2, 2}});
}

TEST(BondLookup, FirstRecordInEitherOrder) {
    MmMoleculePtr mol = chainWithDuplicate();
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

    // Through the bond list, newest record first: atom 1 reaches atom 2 by the duplicate.
    EXPECT_EQ(findBondOf(mol.get(), 1, 2), 3);
    EXPECT_EQ(findBondOf(mol.get(), 0, 2), -1);
    EXPECT_EQ(findBondOf(mol.get(), 9, 2), -1);
    // Atom 2 seen from bond 2-3 (index 2): its other neighbour is atom 1 by either record, both excluded only
    // when they are the given bond's own duplicates.
    EXPECT_EQ(heaviestOtherNeighbour(mol.get(), 2, 2), 1);
    EXPECT_EQ(heaviestOtherNeighbour(mol.get(), 1, 2), 3);  // both records 1-2 and 2-1 left out
    EXPECT_EQ(heaviestOtherNeighbour(mol.get(), 0, 0), -1);
    mol->atomBondLists.clear();
    zq::test::MessageCapture capture;
    EXPECT_EQ(findBondOf(mol.get(), 1, 2), -1);
    EXPECT_EQ(capture.text(), "DEBUG: atomBondList not allocated\n");
}

TEST(BranchEquivalence, DistinctBranchCounts) {
    MmMoleculePtr butane = loadMolecule("butane");         // H4-6 on C0
    MmMoleculePtr cumene = loadMolecule("cumene");         // C1 (H12) carries C0 and C2, ring atom 3
    MmMoleculePtr halo = loadMolecule("chfclbr");          // F0 C1 Cl2 Br3 H4
    MmMoleculePtr ester = loadMolecule("methyl_acetate");  // C0 C1(=O2) O3 C4
    struct Case {
        const MmMolecule* mol;
        std::vector<int32_t> branches;
        int centre, distinct;
        std::vector<int32_t> order;  // branch atoms on return
    };
    const std::vector<Case> kCases = {
        {butane.get(), {4, 5, 6}, 0, 1, {4, 5, 6}},      // a methyl seen from its parent
        {butane.get(), {4, 5}, -1, 1, {4, 5}},           // no centre: weight 1, nothing marked
        {cumene.get(), {0, 12, 2}, 1, 2, {0, 2, 12}},    // isopropyl: H, CH3, CH3
        {halo.get(), {4, 0, 2, 3}, 1, 4, {3, 2, 0, 4}},  // bromine first
        {ester.get(), {3, 2}, 1, 2, {2, 3}},             // the carbonyl oxygen starts with four copies
        {butane.get(), {4}, 0, 1, {4}},
    };
    for (const Case& c : kCases) {
        std::vector<int32_t> atoms = c.branches;
        EXPECT_EQ(countDistinctBranches(c.mol, atoms.data(), static_cast<int>(atoms.size()), c.centre),
                  c.distinct);
        EXPECT_EQ(atoms, c.order);
    }
}

TEST(BranchEquivalence, SignaturesGrowPastSixteenEntriesPerAtom) {
    // Quadruple bonds make long layers: a fixed 16 entries per atom would overflow here.
    MmMoleculePtr mol = buildMolecule({6, 6, 6, 6, 6}, {0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0},
                                      {{1, 2, 4}, {1, 3, 4}, {1, 4, 4}, {1, 5, 4}, {2, 3, 4}, {4, 5, 4}});
    int32_t atoms[2] = {1, 3};
    EXPECT_EQ(countDistinctBranches(mol.get(), atoms, 2, -1), 1);
    mol->atomBondLists.clear();
    zq::test::MessageCapture capture;
    EXPECT_EQ(countDistinctBranches(mol.get(), atoms, 2, -1), -10);
    EXPECT_EQ(capture.text(), "bondlink structure must be created\n");
}

TEST(ChiralSigns, ModesAndMirrorImages) {
    MmMoleculePtr halo = loadMolecule("chfclbr");
    const int sign = getChiralSign(halo.get(), 1, 2);
    EXPECT_TRUE(sign == 1 || sign == 2);
    EXPECT_EQ(getChiralSign(halo.get(), 1, 4), sign);
    for (size_t k = 0; k < halo->coords.size(); k += 3) halo->coords[k] = -halo->coords[k];
    EXPECT_EQ(getChiralSign(halo.get(), 1, 2), 3 - sign);

    MmMoleculePtr butane = loadMolecule("butane");
    EXPECT_NE(getChiralSign(butane.get(), 0, 4), 0);  // a methyl carbon has a sign in mode 4 ...
    EXPECT_EQ(getChiralSign(butane.get(), 0, 2), 0);  // ... but no four distinct branches
    EXPECT_EQ(getChiralSign(butane.get(), 4, 4), 0);  // a hydrogen
    EXPECT_EQ(calcChiralSigns(butane.get(), 4), 1);
    ASSERT_EQ(butane->search.chiralSigns.size(), 14u);
    EXPECT_NE(butane->search.chiralSigns[1], 0);
    butane->atomBondLists.clear();
    EXPECT_EQ(getChiralSign(butane.get(), 0, 4), -10);
    const double c[3] = {0, 0, 0}, b1[3] = {1, 0, 0}, b2[3] = {0, 1, 0}, b3[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    EXPECT_EQ(tripleProductSign(c, b3, b1, b2, up), 1);
    EXPECT_EQ(tripleProductSign(c, b3, b2, b1, up), -1);
    EXPECT_EQ(tripleProductSign(c, b3, b1, b1, up), 0);
}

TEST(PyramidalCentres, ByMode) {
    MmMoleculePtr secondary = loadMolecule("secondary_amine");  // CCNCCC: N2 carries a hydrogen
    MmMoleculePtr tertiary = loadMolecule("tertiary_amine");    // CCCN(C)CC: N3 with C2, C4, C5
    MmMoleculePtr bridge = loadMolecule("indolizidine");        // N3 in a 6- and a 5-membered ring
    MmMoleculePtr benzene = loadMolecule("benzene");
    MmConstraint record;
    int count = -1;
    std::vector<int32_t> list;
    EXPECT_EQ(findPyramidalCenter(secondary.get(), 2, &record, &count, &list, 0), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(findPyramidalCenter(benzene.get(), 0, &record, &count, &list, 0), 0);   // planar
    EXPECT_EQ(findPyramidalCenter(tertiary.get(), 0, &record, &count, &list, 0), 0);  // four neighbours

    // The methyl (C4, 4 atoms) is the smallest side and moves; it is the record's last atom.
    ASSERT_EQ(findPyramidalCenters(tertiary.get(), 3, &record, &count, &list, 0), 1);
    EXPECT_EQ(record.kind, 8);
    EXPECT_EQ(record.atoms[2], 4);
    EXPECT_EQ(record.atoms[3], 5);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(list.size(), 4u);
    ASSERT_EQ(findPyramidalCenter(tertiary.get(), 3, &record, &count, &list, 2), 1);
    EXPECT_EQ(list, std::vector<int32_t>({3}));  // mode 2 moves the centre alone

    EXPECT_EQ(findPyramidalCenter(bridge.get(), 3, &record, &count, &list, 0), 0);  // small fused centre
    ASSERT_EQ(findPyramidalCenter(bridge.get(), 3, &record, &count, &list, 1), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list, std::vector<int32_t>({3}));

    EXPECT_EQ(buildPyramidBiasList(tertiary.get()), 0);
    ASSERT_EQ(tertiary->search.nPyramidBias, 1);
    EXPECT_EQ(tertiary->search.pyramidBias[0].atoms[2], 4);
    tertiary->atomBondLists.clear();
    EXPECT_EQ(buildPyramidBiasList(tertiary.get()), -10);
    EXPECT_EQ(tertiary->search.nPyramidBias, 0);
}

TEST(SearchProgress, PadsTheCountsToTenCharacters) {
    MmMoleculePtr mol = loadMolecule("butane");
    mol->search.maxIterations = 200;
    struct Case {
        int examined, tried, kept;
        const char* text;
    };
    const Case kCases[] = {
        {50, 20, 5, "  25.0% completed. 5 of 20 conformers accepted      \n"},
        {200, 12345, 678, " 100.0% completed. 678 of 12345 conformers accepted  \n"},
        {1, 1234567, 123456, "   0.5% completed. 123456 of 1234567 conformers accepted\n"},
    };
    for (const Case& c : kCases) {
        zq::test::MessageCapture capture;
        printSearchProgress(mol.get(), c.examined, c.tried, c.kept);
        EXPECT_EQ(capture.text(), c.text);
    }
}

}  // namespace
