// Tests of the exported run entries: the sanity check and run modes, and runs refused after a refused set-up.
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_setup.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"
#include "mechanics/molecule_io/tests/atom_record.h"

namespace {

using zq::test::atomRecord;

using zq::test::MessageCapture;

using MolPtr = MmMoleculePtr;

// One record of oxygen and carbon passes through the whole sequence: a refused start must leave it
// usable, because the mode 7 start further down uses the same molecule.
TEST(MmSetupRun, SanityAndRunModes) {
    MessageCapture capture;
    // A capacity of three with no atom set, which is where the "0 of 3" in the message comes from.
    MolPtr empty = atomRecord({}, 3);
    EXPECT_EQ(checkMmSanity(empty.get()), 1);
    EXPECT_NE(capture.text().find("No atoms found.  natoms = 0 of 3"), std::string::npos);
    // The count is pushed past the capacity by hand, since setMmAtom refuses an atom beyond it and
    // could not produce this state.
    empty->nAtoms = 4;
    EXPECT_EQ(checkMmSanity(empty.get()), 1);
    EXPECT_NE(capture.text().find("Too many atoms 4 > 3.  Badly formed input."), std::string::npos);
    EXPECT_EQ(checkMmSanity(nullptr), 1);

    MolPtr mol = atomRecord({6, 8}, 2);
    // The value 0x1 is a marker that is compared and never dereferenced. Starting from null would
    // not show the difference between an untouched pointer and one that was set to null.
    int* status = reinterpret_cast<int*>(0x1);
    double* energy = reinterpret_cast<double*>(0x1);
    const int kRefused[] = {5, 4, 9, -2, 1};
    for (int mode : kRefused) {
        EXPECT_EQ(startMmMinimize2(mol.get(), mode, &status, nullptr, &energy, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  -1)
            << mode;
        EXPECT_EQ(status, reinterpret_cast<int*>(0x1));  // nothing filled
    }
    EXPECT_NE(capture.text().find("WARNING: can't do Shared-Memory"), std::string::npos);
    // A null molecule gives 1, distinct from the -1 of a refused mode.
    EXPECT_EQ(startMmMinimize(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(startMmMinimize2(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);

    // Mode 7 sets up without running. The pointers handed out lead into the record itself, so they
    // are good only as long as the molecule lives.
    double* transform = nullptr;
    double* buffer1 = nullptr;
    EXPECT_EQ(startMmMinimize2(mol.get(), 7, &status, nullptr, &energy, nullptr, nullptr, &transform, nullptr,
                               &buffer1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(status, &mol->run.sharedStatus);
    EXPECT_EQ(energy, &mol->run.sharedEnergy);
    EXPECT_EQ(transform, mol->alignTransform);
    EXPECT_EQ(buffer1, mol->run.callerBuffer1.data());
    // Two atoms with three values each make 6.
    EXPECT_EQ(mol->run.callerBuffer1.size(), 6u);
    EXPECT_EQ(finishMmMinimize(nullptr), 1);
    EXPECT_EQ(interruptMmMinimizer(nullptr), 1);
    // The mode is written by hand, so no thread stands behind it. With mode 0 there is nothing to
    // wait for or stop, and both calls answer 0.
    mol->run.mode = 0;
    EXPECT_EQ(finishMmMinimize(mol.get()), 0);
    EXPECT_EQ(interruptMmMinimizer(mol.get()), 0);
    // For a mode they do not handle the two calls differ: finishing answers -1, interrupting
    // answers 3.
    mol->run.mode = 3;
    EXPECT_EQ(finishMmMinimize(mol.get()), -1);
    EXPECT_EQ(interruptMmMinimizer(mol.get()), 3);
}

// A refused atom or bond leaves a record that is not what its caller built (an element 200 minimised to
// -111,798 kcal/mol, a refused NaN atom left a hole): each refusal returns its code with a message, changes
// nothing else, and stays in the record: checkMmSanity reports it on every call and no run starts.
TEST(MmSetupRun, RefusedAtomsAndBondsKeepRunsFromStarting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        int atom, element;  // atom 0: a bond case
        double x;
        int i, j, kind;
        int code;
        const char* message;
    };
    // Code 999 is kept for bonds whose atoms are unset or out of range; the other refusals give 1.
    // The record built below has three atoms and room for five, so atom 4 is the next free place
    // and atom 6 lies beyond the capacity.
    const Case kCases[] = {
        {"element 200", 4, 200, 1.0, 0, 0, 0, 1, "bad element 200 for atom 4 (0 to 118)"},
        {"element -3", 2, -3, 1.0, 0, 0, 0, 1, "bad element -3 for atom 2 (0 to 118)"},
        {"NaN coordinate", 4, 6, nan, 0, 0, 0, 1, "bad coordinates for atom 4"},
        {"infinite coordinate", 1, 6, -inf, 0, 0, 0, 1, "bad coordinates for atom 1"},
        {"atom 0", 0, 6, 1.0, 0, 0, 0, 1, "bad atom id 0"},
        {"atom beyond the capacity", 6, 6, 1.0, 0, 0, 0, 1, "Atom count exceeded 6 >= 5 (3)"},
        {"self-bond", -1, 0, 0.0, 2, 2, 1, 1, "bond of atom 2 to itself"},
        {"bond kind 9", -1, 0, 0.0, 1, 2, 9, 1, "unknown bond kind 9 between atoms 1 and 2"},
        {"bond kind -3", -1, 0, 0.0, 2, 1, -3, 1, "unknown bond kind -3 between atoms 1 and 2"},
        {"bond to an atom never set", -1, 0, 0.0, 1, 4, 1, 999, "bond to atom 4, which was never set (3 atoms)"},
        {"bond beyond the capacity", -1, 0, 0.0, 1, 7, 1, 999, "bond atoms 1 and 7 out of range (1 to 5)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        MessageCapture capture;
        // The double bond and the clean sanity check fix the state that must survive the refusal.
        MolPtr mol = atomRecord({6, 8, 1}, 5);
        ASSERT_EQ(setMmBond(mol.get(), 1, 2, 2), 0);
        ASSERT_EQ(checkMmSanity(mol.get()), 0);
        const double xyz[3] = {c.x, 0.0, 0.0};
        // The sign of atom picks the call: rows with -1 go to setMmBond, while 0 goes to setMmAtom
        // as a bad id of its own.
        const int code = c.atom >= 0 ? setMmAtom(mol.get(), c.atom, c.element, nullptr, nullptr, xyz, 0)
                                     : setMmBond(mol.get(), c.i, c.j, c.kind);
        EXPECT_EQ(code, c.code);
        EXPECT_NE(capture.text().find(c.message), std::string::npos) << capture.text();
        EXPECT_EQ(mol->nAtoms, 3);
        EXPECT_EQ(mol->bondCount, 1);
        // Atom ids start at 1 and the array at 0, so this is atom 2, the target of the element -3
        // case, still an oxygen.
        EXPECT_EQ(mol->atomicNumber[1], 8);
        // Asked twice because reading the refusal must not clear it.
        for (int pass = 0; pass < 2; ++pass) EXPECT_EQ(checkMmSanity(mol.get()), c.code);
        int* status = nullptr;
        EXPECT_EQ(startMmMinimize2(mol.get(), 7, &status, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.code);
        EXPECT_EQ(status, nullptr);  // no run, nothing handed out
        EXPECT_EQ(startMmMinimize(mol.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  c.code);
        // The refused start repeats the message of the original refusal, so the cause is still
        // visible at the run.
        EXPECT_NE(capture.text().find(std::string("No run on a molecule whose set-up was refused: ") + c.message),
                  std::string::npos);
        // A record initialised again is a new molecule.
        int initStatus = -1;
        initMmMolecule(mol.get(), 2, 0, "PRINTLEV=1", &initStatus);
        ASSERT_EQ(initStatus, 0);
        const double good[3] = {0.0, 0.0, 0.0};
        ASSERT_EQ(setMmAtom(mol.get(), 1, 6, nullptr, nullptr, good, 0), 0);
        EXPECT_EQ(mol->setupRefusal, 0);
    }
    // The kinds this engine gives a meaning are taken, dummy atoms (element 0) too.
    MolPtr mol = atomRecord({6, 6, 0, 1, 118}, 5);
    const int kKinds[] = {-100, -1, 0, 1, 2, 3, 4, 5, 6};
    // Each call names the same pair of atoms, so setting a bond again with another kind is
    // accepted as well.
    for (int kind : kKinds) EXPECT_EQ(setMmBond(mol.get(), 1, 2, kind), 0) << kind;
    EXPECT_EQ(mol->setupRefusal, 0);
}

}  // namespace
