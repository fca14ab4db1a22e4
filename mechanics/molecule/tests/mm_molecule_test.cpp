// Tests of the molecule record: its option defaults and its release.
#include "mechanics/molecule/mm_molecule.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/tests/plain_record.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

// Being weak, this symbol has a null address when the program is linked without the leak checker,
// so the test below must look at the address before calling it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using zq::test::MessageCapture;

using MolPtr = MmMoleculePtr;

TEST(MmMolecule, OptionDefaults) {
    MmOptions o;
    // Filling the struct with a nonzero pattern first makes a field that initMmOptions forgets
    // show up. In zeroed memory, defaults of 0 such as energyTolerance and forceFieldCode would
    // pass without being set.
    std::memset(&o, 0x5a, sizeof(o));
    initMmOptions(&o);
    initMmOptions(nullptr);
    EXPECT_DOUBLE_EQ(o.baseTolerance, 0.0005);
    EXPECT_DOUBLE_EQ(o.energyTolerance, 0.0);
    EXPECT_DOUBLE_EQ(o.symmetryTolerance, 0.008);
    EXPECT_EQ(o.optCycles, 25);
    EXPECT_EQ(o.pcgPatternLevel, 7);
    EXPECT_EQ(o.pcgClassLimit, 6);
    EXPECT_EQ(o.maxSymAtoms, 175);
    EXPECT_DOUBLE_EQ(o.farElectRange, 2e32);
    EXPECT_DOUBLE_EQ(o.scale14Elec, -1.0);
    EXPECT_DOUBLE_EQ(o.refreshTime, 0.25);
    EXPECT_EQ(o.hEnsemble, -1);
    EXPECT_EQ(o.shakeMode, 1);
    EXPECT_DOUBLE_EQ(o.tempCouplingTime, 5.0);
    EXPECT_DOUBLE_EQ(o.minScore, 0.7);
    EXPECT_EQ(o.forceFieldCode, 0);
    EXPECT_STREQ(o.methodText, "");
}

// Every part a record can own, filled, then released: the leak check sees nothing left.
TEST(MmMolecule, FreeingReleasesEverythingTheRecordOwns) {
    MessageCapture capture;
    for (int round = 0; round < 50; ++round) {
        // release() takes the record out of its smart pointer, so the freeMmMolecule call at the
        // end of the round is its only release.
        MmMolecule* mol = zq::test::plainRecord(8, 2).release();
        ASSERT_NE(mol, nullptr);
        const double xyz[3] = {1.0, 2.0, 3.0};
        for (int a = 1; a <= 8; ++a) ASSERT_EQ(setMmAtom(mol, a, 6, nullptr, "CR", xyz, 0), 0);
        for (int a = 1; a < 8; ++a) ASSERT_EQ(setMmBond(mol, a, a + 1, 1), 0);
        // Atoms 1 and 2 were already bonded in the loop above; a second call for the same pair
        // must still return 0.
        ASSERT_EQ(setMmBond(mol, 1, 2, 6), 0);
        for (int k = 0; k < 12; ++k) ASSERT_EQ(setMmCons(mol, 1, 2, 0, 0, 1.5, 0), 0);
        ASSERT_EQ(setMmDynCons(mol, 1, 2, 3, 4, 60.0, 0, 0.0, 180.0, 10), 0);
        const int list[2] = {1, 2};
        ASSERT_EQ(setMmCfd(mol, 0, 5, xyz, 1.0, 1.0, 1, -10, 0, 2, list, 0), 0);
        ASSERT_EQ(setMmStructureTemplateCenter(mol, xyz, 0.0, 0.0), 0);
        ASSERT_EQ(setMmBondFold(mol, 1, 3), 0);
        ASSERT_EQ(setMmAtomFold(mol, 2, 100), 0);
        mol->pinnedAtoms.assign(4, 1);
        mol->pinnedData.assign(32, 0.5);
        mol->movedCons.assign(3, MmConstraint{});
        mol->passOnKeywords = " OPT";
        mol->title = "cubane";
        MmPropList* first = new MmPropList;
        addPropToList(first, "A", 1, 1, PROP_REAL, xyz, nullptr);
        // On success the record takes over the list. After the third call below has replaced it,
        // first is a dangling pointer and must not be used again; the replacement list goes with
        // the record.
        ASSERT_EQ(setMMpropDict(mol, first), 0);
        ASSERT_EQ(setMMpropDict(mol, first), 0);           // the same list again is kept, not released
        ASSERT_EQ(setMMpropDict(mol, new MmPropList), 0);  // the first one goes
        freeMmMolecule(mol);
    }
    // This runs once, after all fifty rounds, and a result of 0 means no leak was found. The
    // recoverable form reports leaks without ending the process, so the failure appears as an
    // ordinary test result.
    if (__lsan_do_recoverable_leak_check) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
    }
}

TEST(MmMolecule, PropListOfTheProcessIsNeverTaken) {
    MolPtr mol = zq::test::plainRecord(2);
    // The record releases the list it holds, so taking the process-wide one would destroy an
    // object that others still use. The call must return 1 and leave propList null.
    EXPECT_EQ(setMMpropDict(mol.get(), &globalPropList()), 1);
    EXPECT_EQ(mol->propList, nullptr);
    EXPECT_EQ(setMMpropDict(nullptr, nullptr), 1);
}

}  // namespace
