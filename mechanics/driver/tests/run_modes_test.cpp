// Tests of the run modes, the coordinate lock, the soft stop and the progress exchange.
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
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::driver::currentRunMode;
using zq::driver::exchangeMmEnergy;
using zq::driver::finished_shared;
using zq::driver::fixture::waterMolecule;
using zq::driver::getMmSoftKill;
using zq::driver::init_shared;
using zq::driver::publishMmProgress;
using zq::driver::returnSixteen;
using zq::driver::sharedMemoryStub;
using zq::driver::wait_to_write;
using zq::molecule::destroy_shared;
using zq::molecule::mmPrintLevel;
using zq::molecule::setMmPrintLevel;

namespace {

std::string& g_output = zq::test::capturedOutput();

class RunModesTest : public ::testing::Test {
  protected:
    // The minimiser thread may print; the test reads the text only after joining it.
    zq::test::MessageCapture messages_;
};

// The molecule's print level, set between runs, is the level each run's force-field record prints at: a
// kept record takes it again at every set-up.
TEST_F(RunModesTest, EachRunsRecordTakesTheMoleculesPrintLevel) {
    MmMoleculePtr mol = waterMolecule("OPT MMFF94 POSTSOLVENT=NONE");
    for (const int level : {0, 3, 1, 7, 0}) {
        SCOPED_TRACE(level);
        setMmPrintLevel(mol.get(), level);
        ASSERT_EQ(zq::driver::startRun(mol.get(), 0), 0) << g_output;
        ASSERT_TRUE(mol->forceField);
        EXPECT_EQ(mmPrintLevel(mol.get()), level);
        EXPECT_EQ(mmPrintLevel(mol->forceField.get()), level);
    }
}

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
        EXPECT_EQ(init_shared(0, &mol), 0);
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
        // The minimiser's frame turned a quarter about z, (x, y, z) -> (y, -x, z), after centring away 10
        // along x: back in the caller's frame (x, y, z) -> (10 - y, x, z).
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
}  // namespace
