// Tests of the run modes, the coordinate lock, the soft stop, the progress exchange and the background run.
#include "mechanics/driver/run_modes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::driver::cancelMinimizerThread;
using zq::driver::currentRunMode;
using zq::driver::exchangeMmEnergy;
using zq::driver::finished_shared;
using zq::driver::getMmSoftKill;
using zq::driver::init_shared;
using zq::driver::minimizerThread;
using zq::driver::mmCancelRequested;
using zq::driver::publishMmProgress;
using zq::driver::returnSixteen;
using zq::driver::sharedMemoryStub;
using zq::driver::wait_to_write;

namespace {

std::string& g_output = zq::test::capturedOutput();

MmMoleculePtr waterMolecule(const char* keywords = "") {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 0, keywords, &status));
    EXPECT_EQ(status, 0);
    const double xyz[3][3] = {{0.0, 0.0, 0.0}, {0.96, 0.0, 0.0}, {-0.24, 0.93, 0.0}};
    const int z[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) EXPECT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
    mol->flags &= ~kMmPrintLevelMask;
    return mol;
}

class RunModesTest : public ::testing::Test {
  protected:
    // The minimiser thread may print; the test reads the text only after joining it.
    zq::test::MessageCapture messages_;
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
        {1, 16, "WARNING: can't do Shared-Memory\n"},
        {3, 16, "WARNING: unknown shared-memory method 3 (init_shared)\n"},
        {-1, 16, "WARNING: unknown shared-memory method -1 (init_shared)\n"},
        {9, 16, "WARNING: unknown shared-memory method 9 (init_shared)\n"},
    };
    MmMolecule mol;
    for (const Case& c : kCases) {
        g_output.clear();
        init_shared(0, &mol);
        EXPECT_EQ(init_shared(c.mode, &mol), c.expected) << c.mode;
        EXPECT_EQ(mol.run.mode, c.mode);  // stored even when refused
        EXPECT_EQ(currentRunMode(), c.expected == 0 ? c.mode : 0) << c.mode;
        EXPECT_EQ(g_output, c.message);
    }
    mol.run.mode = 0;
    EXPECT_EQ(init_shared(0, nullptr), 16);
    void* untouched = &mol;
    EXPECT_EQ(sharedMemoryStub(&mol, &untouched), 0);
    EXPECT_EQ(untouched, &mol);
    EXPECT_EQ(returnSixteen(), 16);
}

TEST_F(RunModesTest, ModeEndAndReleaseKnowTheirModes) {
    struct Case {
        int mode, finished;
        const char* finishedMessage;
        bool unknown;
    };
    const Case kCases[] = {
        {0, 0, "", false},
        {1, 0, "", false},
        {4, 0, "", false},
        {5, 0, "", false},
        {6, 0, "", false},
        {8, 0, "", false},
        {2, 0, "WARNING: termination of minimzation thread failed\n", false},  // no thread to join
        {7, 16, "WARNING: unknown shared-memory method 7 (finished_shared)\n", true},
        {3, 16, "WARNING: unknown shared-memory method 3 (finished_shared)\n", true},
    };
    MmMolecule mol;
    for (const Case& c : kCases) {
        mol.run.mode = c.mode;
        g_output.clear();
        EXPECT_EQ(finished_shared(&mol), c.finished) << c.mode;
        EXPECT_EQ(g_output, c.finishedMessage);
        g_output.clear();
        destroy_shared(&mol);
        grab_sm(&mol);
        release_sm(&mol);
        EXPECT_EQ(g_output, c.unknown ? "WARNING: unknown shared-memory method (destroy_shared)\n"
                                        "WARNING: unknown shared-memory method (wait_to_write)\n"
                                        "WARNING: unknown shared-memory method (release_sm)\n"
                                      : "")
            << c.mode;
    }
    // Mode 2 takes and gives back the record's coordinate lock.
    mol.run.mode = 2;
    grab_sm(&mol);
    EXPECT_FALSE(mol.run.shareMutex.try_lock());
    release_sm(&mol);
    ASSERT_TRUE(mol.run.shareMutex.try_lock());
    mol.run.shareMutex.unlock();
    mol.run.mode = 0;
}

TEST_F(RunModesTest, ExchangeCopiesResultsIntoTheCallersFrame) {
    MmMoleculePtr mol = waterMolecule();
    mol->run.sharedCoords.assign(3 * 4, 0.0);
    mol->run.callerBuffer1.assign(9, -1.0);
    double coords[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double energy = -3.5, gradient = 0.25;
    const int step = 7;
    struct Case {
        int mode;
        bool reorder, unrotate, coordsPublished;
    };
    const Case kCases[] = {
        {0, false, false, false},  // mode 0 publishes no coordinates
        {6, false, false, true},
        {8, true, false, true},
        {6, false, true, true},
    };
    for (const Case& c : kCases) {
        std::fill(mol->run.sharedCoords.begin(), mol->run.sharedCoords.end(), 0.0);
        mol->run.mode = c.mode;
        mol->atomMapInverse = c.reorder ? std::vector<int32_t>{2, 0, 1} : std::vector<int32_t>{};
        mol->flags =
            c.unrotate ? (mol->flags | kMmUnrotate) : (mol->flags & ~static_cast<uint32_t>(kMmUnrotate));
        // The minimiser's frame turned a quarter about z, (x, y, z) -> (y, -x, z), after centring away 10 along
        // x: back in the caller's frame (x, y, z) -> (10 - y, x, z).
        const double turn[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
        std::copy(turn, turn + 9, mol->orientation);
        mol->centreOffset[0] = 10;
        exchangeMmEnergy(coords, &energy, &gradient, &step, mol.get(), nullptr);
        EXPECT_EQ(mol->run.sharedEnergy, energy);
        EXPECT_EQ(mol->run.sharedGradient, gradient);
        EXPECT_EQ(mol->run.sharedStatus, step);
        EXPECT_EQ(mol->run.cycleCount, step);
        if (!c.coordsPublished) {
            EXPECT_EQ(mol->run.sharedCoords[0], 0.0);
        } else if (c.reorder) {
            EXPECT_EQ(mol->run.sharedCoords[6], 1.0);  // working atom 0 is the caller's atom 2
            EXPECT_EQ(mol->run.sharedCoords[0], 4.0);
            EXPECT_EQ(mol->run.sharedCoords[3], 7.0);
        } else if (c.unrotate) {
            EXPECT_EQ(mol->run.sharedCoords[0], 8.0);
            EXPECT_EQ(mol->run.sharedCoords[1], 1.0);
            EXPECT_EQ(mol->run.sharedCoords[2], 3.0);
        } else {
            EXPECT_EQ(mol->run.sharedCoords[8], 9.0);
        }
    }
    // No velocities: the velocity buffer is left alone.
    EXPECT_EQ(mol->run.callerBuffer1[0], -1.0);
    mol->run.mode = 0;
    // Without a record or its molecule the progress goes nowhere.
    publishMmProgress(coords, &energy, &gradient, &step, nullptr);
    EXPECT_EQ(g_output, "");
}

TEST_F(RunModesTest, SoftStopStoresItsValue) {
    MM_set_soft_kill(5);
    EXPECT_EQ(getMmSoftKill(), 5);
    MM_set_soft_kill(0);
    EXPECT_EQ(getMmSoftKill(), 0);
    // 15 installs the handler: a SIGTERM then only stores 15, and the process goes on.
    MM_set_soft_kill(15);
    MM_set_soft_kill(0);
    std::raise(SIGTERM);
    EXPECT_EQ(getMmSoftKill(), 15);
    MM_set_soft_kill(0);
    std::signal(SIGTERM, SIG_DFL);
}

// The acceptance runs need the shipped MMFF94 parameters.
class BackgroundRunTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        ShippedMmffTest::SetUp();
        capturing() = true;
    }
    void TearDown() override {
        MM_set_soft_kill(0);
        MM_SetMinimizeCB(nullptr);
    }
};

std::atomic<int> g_callbackCalls{0};
// What the progress callback does at its first call: 1 soft stop, 2 cancel the run of g_stopTarget.
std::atomic<int> g_stopAction{0};
std::atomic<MmMolecule*> g_stopTarget{nullptr};
int countProgress(double*, double*, double*, int*) {
    if (++g_callbackCalls == 1) {
        if (g_stopAction == 1) MM_set_soft_kill(1);
        if (g_stopAction == 2) interruptMmMinimizer(g_stopTarget.load());
    }
    return 0;
}

// A water far from its minimum: the run needs many cycles.
MmMoleculePtr stretchedWater() {
    MmMoleculePtr mol = waterMolecule("OPT MMFF94 POSTSOLVENT=NONE NOSYMTRY");
    mol->coords[3] = 1.6;
    mol->coords[7] = 1.5;
    return mol;
}

TEST_F(BackgroundRunTest, CallerPollsSoftStopsAndCancels) {
    struct Case {
        int action;  // 0 run to the end, 1 soft stop, 2 cancel
        int result, threadStatus;
    };
    const Case kCases[] = {{0, 0, 3}, {1, 0, 3}, {2, kMmRunCancelled, 4}};
    for (const Case& c : kCases) {
        MmMoleculePtr mol = stretchedWater();
        ASSERT_EQ(checkMmSanity(mol.get()), 0);
        mol->maxCycles = 1 << 30;
        g_callbackCalls = 0;
        g_stopAction = c.action;
        g_stopTarget = mol.get();
        MM_SetMinimizeCB(countProgress);
        int* step = nullptr;
        int* threadStatus = nullptr;
        double* energy = nullptr;
        double* gradient = nullptr;
        double* coords = nullptr;
        ASSERT_EQ(startMmMinimize(mol.get(), 2, &step, &threadStatus, &energy, &gradient, &coords, nullptr,
                                  nullptr),
                  0);
        ASSERT_NE(coords, nullptr);
        // The caller reads the published values under the lock while the run goes on.
        grab_sm(mol.get());
        EXPECT_TRUE(std::isfinite(*energy));
        release_sm(mol.get());
        EXPECT_EQ(finishMmMinimize(mol.get()), c.result) << c.action;
        EXPECT_EQ(*threadStatus, c.threadStatus) << c.action;
        ASSERT_TRUE(mol->run.shareMutex.try_lock());
        mol->run.shareMutex.unlock();
        if (c.action == 1) {
            EXPECT_NE(mol->runStatus & 0x8000u, 0u);  // stopped on request, request cleared
        }
        EXPECT_EQ(getMmSoftKill(), 0);
        if (c.action != 2) {
            EXPECT_EQ(*energy, mol->energy);
            EXPECT_GE(g_callbackCalls.load(), 2);
            // The published coordinates are the minimiser's, not the start.
            EXPECT_NE(coords[3], 1.6);
        }
        if (c.action == 0) {
            EXPECT_LT(mol->energy, 0.5);
        }
        MM_SetMinimizeCB(nullptr);
        g_stopAction = 0;
    }
}

// A progress callback that holds the background run at its first report until the test lets it go or the
// run is cancelled, so that the test acts while the run is certainly in the middle of its work.
std::atomic<bool> g_heldAtReport{false};
std::atomic<bool> g_letGo{false};
int holdAtFirstReport(double*, double*, double*, int*) {
    if (g_heldAtReport.exchange(true)) return 0;
    const MmMolecule* mol = g_stopTarget.load();
    while (!g_letGo.load() && !mmCancelRequested(mol)) std::this_thread::yield();
    return 0;
}

MmMoleculePtr startHeldRun() {
    MmMoleculePtr mol = stretchedWater();
    EXPECT_EQ(checkMmSanity(mol.get()), 0);
    mol->maxCycles = 1 << 30;
    g_heldAtReport = false;
    g_letGo = false;
    g_stopTarget = mol.get();
    MM_SetMinimizeCB(holdAtFirstReport);
    EXPECT_EQ(startMmMinimize(mol.get(), 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    while (!g_heldAtReport.load()) std::this_thread::yield();
    return mol;
}

// Freeing a molecule whose run is going stops and joins the run before any of the record goes.
TEST_F(BackgroundRunTest, FreeStopsTheRunBeforeReleasingTheRecord) {
    MmMoleculePtr mol = startHeldRun();
    mol.reset();  // returns only once the run has ended; ASan and TSan see no access to freed data
    EXPECT_TRUE(g_heldAtReport.load());
}

// A second start while a run is attached is refused with 16 in every run mode and leaves the run's
// published buffers, its mode and its result as they were.
TEST_F(BackgroundRunTest, SecondStartWhileARunIsAttachedIsRefused) {
    MmMoleculePtr mol = startHeldRun();
    const double* shared = mol->run.sharedCoords.data();
    const size_t sharedSize = mol->run.sharedCoords.size();
    const double* buffer = mol->run.callerBuffer1.data();
    for (int mode : {2, 0, 6, 7, 8}) {
        double* coords = nullptr;
        EXPECT_EQ(
            startMmMinimize(mol.get(), mode, nullptr, nullptr, nullptr, nullptr, &coords, nullptr, nullptr),
            kMmRunModeRefused)
            << mode;
        EXPECT_EQ(coords, nullptr) << mode;
    }
    EXPECT_EQ(init_shared(0, mol.get()), 16);
    EXPECT_EQ(mol->run.mode, 2);
    EXPECT_EQ(mol->run.sharedCoords.data(), shared);
    EXPECT_EQ(mol->run.sharedCoords.size(), sharedSize);
    EXPECT_EQ(mol->run.callerBuffer1.data(), buffer);
    g_letGo = true;
    EXPECT_EQ(finishMmMinimize(mol.get()), 0);
    EXPECT_EQ(mol->run.threadStatus, 3);
    EXPECT_LT(mol->energy, 0.5);
    // Once finished, the molecule takes a new run.
    MM_SetMinimizeCB(nullptr);
    EXPECT_EQ(startMmMinimize(mol.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
}

TEST_F(BackgroundRunTest, OutOfCyclesIsNotTurnedIntoSuccess) {
    MmMoleculePtr mol = stretchedWater();
    mol->options.optCycles = 3;
    EXPECT_EQ(startMmMinimize(mol.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              2);
    EXPECT_LE(mol->run.cycleCount, 4);
    // Enough cycles: the run converges and leaves the energy in the record.
    MmMoleculePtr again = stretchedWater();
    EXPECT_EQ(startMmMinimize(again.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_TRUE(std::isfinite(again->energy));
    EXPECT_NE(again->forceField, nullptr);
}

TEST_F(RunModesTest, ThreadBodyReportsCancellation) {
    MmMoleculePtr mol = waterMolecule();
    mol->run.cancelRequested = 1;
    minimizerThread(mol.get());
    EXPECT_EQ(mol->run.threadStatus, 4);
    EXPECT_EQ(mol->run.threadResult, kMmRunCancelled);

    mol->run.cancelRequested = 0;
    mol->run.mode = 2;
    EXPECT_EQ(interruptMmMinimizer(mol.get()), 0);
    EXPECT_TRUE(mmCancelRequested(mol.get()));
    EXPECT_EQ(cancelMinimizerThread(nullptr), 1);
    mol->run.mode = 0;
}

}  // namespace
