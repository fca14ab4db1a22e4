// Tests of the force-field record: creation, complete release, fixed-width labels and the metal test.
#include "mechanics/molecule/force_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

using zq::molecule::atomLabelOf;
using zq::molecule::createForceFieldRecord;
using zq::molecule::deleteForceFieldRecord;
using zq::molecule::freeForceFieldRecord;
using zq::molecule::freePcgHessianWrap;
using zq::molecule::isMetalElement;
using zq::molecule::resizeForceFieldConsWork;
using zq::molecule::setForceFieldPartialCharge;
using zq::molecule::setTypeLabel;
using zq::molecule::typeLabelOf;

namespace {

using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;

TEST(IsMetalElement, NonMetalsAreExactlyTheListedRanges) {
    // Every element up to 2, 5-10, 14-18, 33-36, 52-54, 85 and 86 is not a metal; all else is.
    const std::set<int> nonMetals = {1,  2,  5,  6,  7,  8,  9,  10, 14, 15, 16,
                                     17, 18, 33, 34, 35, 36, 52, 53, 54, 85, 86};
    for (int z = -3; z <= 130; ++z) {
        // The z <= 2 test also covers zero and the negative numbers, which the set does not list,
        // so -3 to 0 must give 0. Numbers beyond the known elements, such as 130, must give 1.
        const int expected = (z <= 2 || nonMetals.count(z)) ? 0 : 1;
        EXPECT_EQ(isMetalElement(z), expected) << "atomic number " << z;
    }
}

// Fills a record the way a set-up would: term lists, pair sets (all twenty-one plus the pattern), rings,
// the Hessian store and the work arrays.
void fillRecord(MmForceField& ff, int n) {
    ff.nAtoms = n;
    ff.nCoords = 3 * n;
    ff.atomType.assign(n, 1);
    // One bond fewer than atoms, as in an open chain. The bond arrays below follow from it: for n
    // = 4 there are 3 terms, so 6 atom indices, 3 constants and 6 geometry values.
    ff.nHarmBondTerms = n - 1;
    ff.bondAtoms.assign(2 * (n - 1), 0);
    ff.bondK.assign(n - 1, 5.0);
    ff.termGeom.assign(2 * (n - 1), 0.0);
    ff.torsionAtoms.assign(8, 0);
    ff.atomCharge.assign(n, 0.1);
    for (auto& g : ff.gradParts) g.assign(3 * n, 0.0);
    for (auto& g : ff.geomValues) g.assign(16, 0.0);
    ff.geomStep = 1;
    // A failing ASSERT leaves only this helper, not the test that called it, which would go on
    // with a partly filled record.
    for (auto& s : ff.pairSets) ASSERT_EQ(initAtomPairSet(s, n, 4), 1);
    for (auto& s : ff.reclassedPairs) ASSERT_EQ(initAtomPairSet(s, n, 4), 1);
    for (auto* s : {&ff.pairs14Dropped, &ff.pairs15xDropped, &ff.pairs14Extra, &ff.pairsShortExtra,
                    &ff.shortRangePairs, &ff.pairs15x, &ff.ignoredGroupPairs, &ff.pcgPairs}) {
        ASSERT_EQ(initAtomPairSet(*s, n, 4), 1);
        // One pair, first atom with last, gives each of these sets a count of 1. The Hessian store
        // test relies on that count for pcgPairs.
        addAtomPair(*s, 0, n - 1);
    }
    ff.nRings = 1;
    // The ring names atoms 0 to 2, so n has to be at least 3; the callers pass 4 to 11.
    ff.rings.push_back(MmRing{3, {0, 1, 2}});
    ff.atomRings.assign(kFfRingsPerAtom * n, -1);
    ff.pcgPairCount = 1;
    ff.pcgRowStart.assign(n + 1, 0);
    ff.pcgValues.assign(9 + 6 * n + 11, 0.0);
    ff.hdWork.assign(3 * n, 0.0);
    ff.hessGroupOffset.assign(2, -1);
    ff.cellGrid.firstAtom.assign(8, -1);
    ff.cellGrid.nextAtom.assign(n, -1);
    // Every byte is filled, so no label in this record has a terminator.
    ff.typeLabel.assign(kFfTypeLabelWidth * n, 'C');
}

TEST(ForceFieldRecord, CreatedZeroed) {
    int marker = 0;
    MmMolecule* owner = reinterpret_cast<MmMolecule*>(&marker);  // only compared, never used
    std::unique_ptr<MmForceField> ff(createForceFieldRecord(owner));
    ASSERT_TRUE(ff);
    EXPECT_EQ(ff->molecule, owner);
    const int counts[] = {
        ff->nAtoms,          ff->nBondTerms,      ff->nHarmBondTerms,    ff->nConsBondTerms,
        ff->nAngleSlots,     ff->nAngleTerms,     ff->nTorsionTerms,     ff->nOopTerms,
        ff->nHarmAngleTerms, ff->nAngleB,         ff->nConsTorsionTerms, ff->nRings,
        ff->nReduced,        ff->pcgPairCapacity, ff->pcgScalarCapacity, ff->nCentroidGroups};
    for (int c : counts) EXPECT_EQ(c, 0);
    for (double e : ff->energy) EXPECT_EQ(e, 0.0);
    for (const auto& s : ff->pairSets) EXPECT_EQ(s.count, 0);
    EXPECT_TRUE(ff->bondAtoms.empty());
    EXPECT_TRUE(ff->pcgValues.empty());
    // The pair count starts at -1 rather than 0, so an unbuilt pattern can be told from one that
    // was built and holds no pairs.
    EXPECT_EQ(ff->pcgPairCount, -1);  // no pattern yet
    // With -1 no geometry has been stored; the first calcIntCoordChange call moves it to 0, and
    // later calls switch between 1 and 0.
    EXPECT_EQ(ff->geomStep, -1);
    EXPECT_EQ(ff->icTable, nullptr);
}

TEST(ForceFieldRecord, ReleaseIsCompleteAndRepeatable) {
    int marker = 0;
    MmMolecule* owner = reinterpret_cast<MmMolecule*>(&marker);
    // Many cycles: LeakSanitizer reports anything a release leaves behind.
    for (int cycle = 0; cycle < 200; ++cycle) {
        MmForceField* ff = createForceFieldRecord(owner);
        ASSERT_NE(ff, nullptr);
        // The size runs from 5 to 11 atoms, so releases meet arrays of changing length: cycle 6
        // fills 11 atoms, cycle 8 fills 6.
        if (cycle % 2 == 0) fillRecord(*ff, 5 + cycle % 7);  // odd cycles: created, never filled
        freeForceFieldRecord(ff);
        // Releasing empties the contents but keeps the record itself and its link to the owner,
        // which is why ff can still be read here.
        EXPECT_EQ(ff->molecule, owner);
        EXPECT_EQ(ff->geomStep, -1);
        EXPECT_EQ(ff->nRings, 0);
        EXPECT_TRUE(ff->rings.empty());
        EXPECT_TRUE(ff->pcgValues.empty());
        EXPECT_TRUE(ff->pcgPairs.keys.empty());
        EXPECT_EQ(ff->pairSets[0].count, 0);
        EXPECT_TRUE(ff->typeLabel.empty());
        freeForceFieldRecord(ff);  // a second release finds nothing to free
        EXPECT_EQ(ff->molecule, owner);
        // Only this call ends the record itself; ff must not be read after it.
        deleteForceFieldRecord(ff);
    }
    // Both calls have to accept null. There is no value to compare, so a crash is the only way
    // this can fail.
    freeForceFieldRecord(nullptr);
    deleteForceFieldRecord(nullptr);
}

TEST(ForceFieldRecord, HessianStoreReleaseLeavesTermLists) {
    MmForceField ff;
    fillRecord(ff, 4);
    freePcgHessianWrap(&ff);
    EXPECT_TRUE(ff.pcgRowStart.empty());
    EXPECT_TRUE(ff.pcgValues.empty());
    EXPECT_TRUE(ff.hdWork.empty());
    EXPECT_TRUE(ff.hessGroupOffset.empty());
    // Four atoms were filled in as three bonds, and their constants must survive the release of
    // the Hessian store.
    EXPECT_EQ(ff.bondK.size(), 3u);
    EXPECT_EQ(ff.pcgPairs.count, 1);  // the pattern itself is the pattern builder's
}

TEST(ForceFieldRecord, ChargeAndConstraintWork) {
    MmForceField ff;
    // Only the charge array is sized here and nAtoms is not set, yet index 1 has to be accepted.
    // Valid indices are 0 to 2, so 3 and -1 are refused with 1, as is a null record.
    ff.atomCharge.assign(3, 0.0);
    EXPECT_EQ(setForceFieldPartialCharge(&ff, 1, -0.25), 0);
    EXPECT_EQ(ff.atomCharge[1], -0.25);
    EXPECT_EQ(setForceFieldPartialCharge(&ff, 3, 1.0), 1);
    EXPECT_EQ(setForceFieldPartialCharge(&ff, -1, 1.0), 1);
    EXPECT_EQ(setForceFieldPartialCharge(nullptr, 0, 1.0), 1);
    EXPECT_EQ(resizeForceFieldConsWork(&ff, 11), 0);
    EXPECT_EQ(ff.consTermIndex.size(), 11u);
    // Two saved values go with each term index, so 11 terms need 22. A negative size is refused
    // with 1.
    EXPECT_EQ(ff.consSaved.size(), 22u);
    EXPECT_EQ(resizeForceFieldConsWork(&ff, -1), 1);
}

TEST(ForceFieldRecord, LabelsAreFixedWidth) {
    MmForceField ff;
    ff.nAtoms = 3;
    // Exactly 8 characters per atom and no terminator after the last: reading must stop at the width.
    ff.typeLabel.assign(kFfTypeLabelWidth * 3, '\0');
    struct Case {
        const char* text;
        const char* expected;
    };
    // A label shorter than the slot, one of ten characters that must be cut to eight, and an empty
    // one.
    const Case kCases[] = {{"C.ar", "C.ar"}, {"ABCDEFGHIJ", "ABCDEFGH"}, {"", ""}};
    for (int i = 0; i < 3; ++i) setTypeLabel(ff, i, kCases[i].text);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(typeLabelOf(ff, i), kCases[i].expected) << i;
    // Slot 1 starts at byte 1 * 8. The raw bytes are compared with memcmp because a full slot has
    // no terminator to stop a string comparison.
    EXPECT_EQ(std::memcmp(ff.typeLabel.data() + 8, "ABCDEFGH", 8), 0);
    EXPECT_EQ(ff.typeLabel[16], '\0');  // the next slot untouched by the long text
    // Slot 2 covers bytes 16 to 23, the end of the 24-byte array, so a read that runs past the
    // width would leave the buffer.
    setTypeLabel(ff, 2, "12345678");    // the last slot full: no terminator anywhere after it
    EXPECT_EQ(typeLabelOf(ff, 2), "12345678");
    // Indices outside the three atoms give an empty string instead of reading beyond the array.
    EXPECT_EQ(typeLabelOf(ff, 3), "");
    EXPECT_EQ(typeLabelOf(ff, -1), "");

    const char labels[] = {'C', '1', 'O', '2', '3', '4'};  // width 2, unterminated
    ff.atomLabel = labels;
    ff.labelStride = 2;
    EXPECT_EQ(atomLabelOf(ff, 0), "C1");
    // With a stride of 2, atom 2 starts at byte 4 and takes the last two characters. Atom 3 would
    // start at byte 6, past the end, and has to give an empty string.
    EXPECT_EQ(atomLabelOf(ff, 2), "34");
    EXPECT_EQ(atomLabelOf(ff, 3), "");
}

}  // namespace
