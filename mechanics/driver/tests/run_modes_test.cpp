// Tests of the run-mode entry, end and release, and of the background minimiser thread.
#include "mechanics/driver/run_modes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

namespace {

// The minimiser thread may print; the test reads the text only after joining it.
std::mutex g_outputMutex;
std::string g_output;
int captureOutput(const char* text) {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    g_output += text;
    return 0;
}

struct MoleculeDeleter {
    void operator()(MmMolecule* mol) const { freeMmMolecule(mol); }
};
using MoleculePtr = std::unique_ptr<MmMolecule, MoleculeDeleter>;

MoleculePtr waterMolecule() {
    int status = -1;
    MoleculePtr mol(createMmMolecule(3, 0, "", &status));
    EXPECT_EQ(status, 0);
    const double xyz[3][3] = {{0.0, 0.0, 0.0}, {0.96, 0.0, 0.0}, {-0.24, 0.93, 0.0}};
    const int z[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) EXPECT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
    return mol;
}

class RunModesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_output.clear();
        setOutputCB(captureOutput);
    }
    void TearDown() override { setOutputCB(printToStdout); }
};

TEST_F(RunModesTest, ModeEntryAcceptsAndRefuses) {
    struct Case {
        int mode, expected;
        const char* message;
    };
    const Case kCases[] = {
        {0, 0, ""},
        {7, 0, ""},
        {4, 0, ""},
        {5, 0, ""},
        {6, 0, ""},
        {8, 0, ""},
        {1, 16, "WARNING: can't do Shared-Memory"},
        {3, 16, "WARNING: unknown shared-memory method 3 (init_shared)"},
        {-1, 16, "WARNING: unknown shared-memory method -1 (init_shared)"},
        {9, 16, "WARNING: unknown shared-memory method 9 (init_shared)"},
    };
    MmMolecule mol;
    for (const Case& c : kCases) {
        g_output.clear();
        init_shared(0, &mol);
        EXPECT_EQ(init_shared(c.mode, &mol), c.expected) << c.mode;
        EXPECT_EQ(mol.runMode, c.mode);  // stored even when refused
        EXPECT_EQ(currentRunMode(), c.expected == 0 ? c.mode : 0) << c.mode;
        EXPECT_EQ(g_output, c.message);
    }
    mol.runMode = 0;
    EXPECT_EQ(init_shared(0, nullptr), 16);
    EXPECT_EQ(sharedMemoryStub(), 0);
}

TEST_F(RunModesTest, ModeEndAndReleaseKnowTheirModes) {
    struct Case {
        int mode, finished;
        const char* finishedMessage;
        const char* destroyMessage;
    };
    const char* kUnknownDestroy = "WARNING: unknown shared-memory method (destroy_shared)";
    const Case kCases[] = {
        {0, 0, "", ""},
        {1, 0, "", ""},
        {4, 0, "", ""},
        {5, 0, "", ""},
        {6, 0, "", ""},
        {8, 0, "", ""},
        {2, 0, "WARNING: termination of minimzation thread failed", ""},  // no thread to join
        {7, 16, "WARNING: unknown shared-memory method 7 (finished_shared)", kUnknownDestroy},
        {3, 16, "WARNING: unknown shared-memory method 3 (finished_shared)", kUnknownDestroy},
    };
    MmMolecule mol;
    for (const Case& c : kCases) {
        mol.runMode = c.mode;
        g_output.clear();
        EXPECT_EQ(finished_shared(&mol), c.finished) << c.mode;
        EXPECT_EQ(g_output, c.finishedMessage);
        g_output.clear();
        destroy_shared(&mol);
        EXPECT_EQ(g_output, c.destroyMessage) << c.mode;
    }
    mol.runMode = 0;
}

TEST_F(RunModesTest, BackgroundModeRunsTheCalculationInItsOwnThread) {
    MoleculePtr mol = waterMolecule();
    int* statusWord = nullptr;
    int* threadStatus = nullptr;
    double* coords = nullptr;
    ASSERT_EQ(startMmMinimize(mol.get(), 2, &statusWord, &threadStatus, nullptr, nullptr, &coords, nullptr,
                              nullptr),
              0);
    EXPECT_EQ(currentRunMode(), 2);

    // A second start while the thread is still attached is refused, not a replaced thread.
    EXPECT_EQ(init_shared(2, mol.get()), 16);
    EXPECT_EQ(g_output, "Warning Error createing threads in minimizer (err=" + std::to_string(EBUSY) + ")");

    EXPECT_EQ(finishMmMinimize(mol.get()), 0);
    EXPECT_EQ(*threadStatus, 3);
    EXPECT_EQ(*statusWord, 0);
    ASSERT_NE(coords, nullptr);
    EXPECT_EQ(coords[3], 0.96);
    EXPECT_EQ(coords[7], 0.93);
}

TEST_F(RunModesTest, ThreadBodyReportsCancellationAndFailedChecks) {
    MoleculePtr mol = waterMolecule();
    mol->cancelRequested = 1;
    minimizerThread(mol.get());
    EXPECT_EQ(mol->threadStatus, 4);
    EXPECT_EQ(mol->sharedStatus, kMmRunCancelled);

    // A record without atoms fails its check; the thread still ends as done with that status.
    MmMolecule empty;
    minimizerThread(&empty);
    EXPECT_EQ(empty.threadStatus, 3);
    EXPECT_EQ(empty.sharedStatus, 1);
    EXPECT_EQ(g_output, "No atoms found.  natoms = 0 of 0");

    mol->cancelRequested = 0;
    mol->runMode = 2;
    EXPECT_EQ(interruptMmMinimizer(mol.get()), 0);
    EXPECT_EQ(mol->cancelRequested.load(), 1);
    EXPECT_EQ(cancelMinimizerThread(nullptr), 1);
    mol->runMode = 0;
}

}  // namespace
