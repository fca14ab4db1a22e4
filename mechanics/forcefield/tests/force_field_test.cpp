// Tests of the force-field record's release, its work arrays and the metal test.
#include "mechanics/forcefield/force_field.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(IsMetalElement, NonMetalsAreExactlyTheListedRanges) {
    // Every element up to 2, 5-10, 14-18, 33-36, 52-54, 85 and 86 is not a metal; all else is.
    const std::set<int> nonMetals = {1,  2,  5,  6,  7,  8,  9,  10, 14, 15, 16,
                                     17, 18, 33, 34, 35, 36, 52, 53, 54, 85, 86};
    for (int z = -3; z <= 130; ++z) {
        const int expected = (z <= 2 || nonMetals.count(z)) ? 0 : 1;
        EXPECT_EQ(isMetalElement(z), expected) << "atomic number " << z;
    }
}

TEST(ForceFieldRecord, ReleaseEmptiesArraysAndKeepsOwner) {
    MmForceField ff;
    MmMolecule* owner = reinterpret_cast<MmMolecule*>(&ff);  // only compared, never used
    ff.molecule = owner;
    ff.atomCount = 3;
    ff.icBufferIndex = 2;
    ff.partialCharges.assign(3, 0.0);
    ff.stretchAtoms = {0, 1, 1, 2};
    ASSERT_EQ(zq::molecule::initAtomPairSet(ff.pairSets[0], 3, 4), 1);
    zq::molecule::addAtomPair(ff.pairSets[0], 0, 2);

    EXPECT_EQ(setForceFieldPartialCharge(&ff, 1, -0.25), 0);
    EXPECT_EQ(ff.partialCharges[1], -0.25);
    EXPECT_EQ(setForceFieldPartialCharge(&ff, 3, 1.0), 1);
    EXPECT_EQ(setForceFieldPartialCharge(&ff, -1, 1.0), 1);

    EXPECT_EQ(resizeForceFieldConsWork(&ff, 11), 0);
    EXPECT_EQ(ff.consWorkInts.size(), 11u);
    EXPECT_EQ(ff.consWorkPairs.size(), 22u);

    freeForceFieldRecord(&ff);
    EXPECT_EQ(ff.icBufferIndex, -1);
    EXPECT_EQ(ff.molecule, owner);
    EXPECT_TRUE(ff.partialCharges.empty());
    EXPECT_TRUE(ff.stretchAtoms.empty());
    EXPECT_TRUE(ff.consWorkInts.empty());
    EXPECT_EQ(ff.pairSets[0].count, 0);
    EXPECT_TRUE(ff.pairSets[0].keys.empty());
    EXPECT_EQ(setForceFieldPartialCharge(&ff, 0, 1.0), 1);  // no charges held any more
    freeForceFieldRecord(nullptr);
}

}  // namespace
