// Tests of the background run through the engine's exported entries: polls, soft stops, cancels, refusals.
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
#include "mechanics/driver/tests/run_water.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::driver::cancelMinimizerThread;
using zq::driver::getMmSoftKill;
using zq::driver::init_shared;
using zq::driver::minimizerThread;
using zq::driver::mmCancelRequested;

using zq::driver::fixture::waterMolecule;

namespace {

class RunModesTest : public ::testing::Test {
  protected:
    // The minimiser thread may print; the test reads the text only after joining it.
    zq::test::MessageCapture messages_;
};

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
