// The monitor spin: ends by the watch file, the timer or caught SIGTERMs; the SPIN_AND_WATCH keyword.
#include "mechanics/molecule/monitor_spin.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::capturedOutput;

// What the fake sleeper does on each tick, instead of waiting.
int g_ticks = 0;
std::string g_watchPath;
const char* g_rewriteWith = nullptr;  // written into the watch file on the first tick
bool g_raiseTerm = false;
bool g_fileWasLeft = false;

void writeWatchFile(const char* text) {
    FILE* f = std::fopen(g_watchPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

void fakeSleep(int) {
    ++g_ticks;
    if (g_ticks == 1) g_fileWasLeft = fileExists(g_watchPath.c_str()) != 0;
    if (g_rewriteWith && g_ticks == 1) writeWatchFile(g_rewriteWith);
    if (g_raiseTerm) std::raise(SIGTERM);
}

int g_previousTermCalls = 0;
void previousTermHandler(int) {
    ++g_previousTermCalls;
}

int g_softStops = 0;
void softStop(int signalNumber) {
    EXPECT_EQ(signalNumber, 0);
    ++g_softStops;
}

class MonitorSpin : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        copyField(jobSettings().workDir, (dir_.path() + "/").c_str());
        g_watchPath = jobFilePath("SPIN");
        g_ticks = 0;
        g_rewriteWith = nullptr;
        g_raiseTerm = false;
        g_fileWasLeft = false;
        setSpinSleep(fakeSleep);
    }
    void TearDown() override {
        setSpinSleep(nullptr);
        zq::molecule::setSpinSoftStopHook(nullptr);
        std::remove(g_watchPath.c_str());
        resetJobSettings();
    }
    zq::test::TempDir dir_{"zq_spin"};
    zq::test::MessageCapture messages_;
};

TEST_F(MonitorSpin, WatchFileEndsTheSpin) {
    struct Case {
        const char* content;
        const char* rewrite;  // written on the first tick when the first content does not end it
        int result;
        const char* closing;
        bool leftAtFirstTick;
    };
    const Case kCases[] = {
        {"0 5\n", nullptr, 0, "\n * !! Spinning Stopped !! \n", false},
        {"3 0\n", nullptr, 3, "\n * !! Spinning Stopped !! Terminating\n", false},
        {"7\n", "0 0\n", 0, "\n * !! Spinning Stopped !! \n", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.content);
        capturedOutput().clear();
        g_ticks = 0;
        g_rewriteWith = c.rewrite;
        writeWatchFile(c.content);
        EXPECT_EQ(spinAndWatch(0.0, 0), c.result);
        EXPECT_FALSE(fileExists(g_watchPath.c_str()));
        EXPECT_EQ(g_fileWasLeft, c.leftAtFirstTick);
        EXPECT_NE(capturedOutput().find(c.closing), std::string::npos) << capturedOutput();
        EXPECT_NE(capturedOutput().find(" *  + the file '" + g_watchPath + "'\n"), std::string::npos);
        EXPECT_EQ(capturedOutput().find("TERM signals are caught"), std::string::npos);
        EXPECT_EQ(capturedOutput().substr(capturedOutput().size() - 52),
                  " ************************************************\n\n\n");
    }
}

TEST_F(MonitorSpin, TimerEndsTheSpin) {
    EXPECT_EQ(spinAndWatch(1e-9, 0), 0);
    EXPECT_NE(capturedOutput().find(" *  + after 0.0 seconds have expired, or\n"), std::string::npos);
    EXPECT_NE(capturedOutput().find("\n * !! Spinning Stopped (timer finished)!! \n"), std::string::npos);
}

TEST_F(MonitorSpin, TermLimitEndsTheSpinAndDeliversTheSignal) {
    struct sigaction previous {};
    struct sigaction mine {};
    mine.sa_handler = previousTermHandler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGTERM, &mine, &previous);
    g_previousTermCalls = 0;
    g_softStops = 0;
    g_raiseTerm = true;
    zq::molecule::setSpinSoftStopHook(softStop);

    EXPECT_EQ(spinAndWatch(0.0, 1), 14);
    EXPECT_NE(capturedOutput().find(" *  + after 1 TERM signals are caught, or \n"), std::string::npos);
    EXPECT_NE(capturedOutput().find(
                  "\n * !!! Signal detected [15] 'SIGTERM' (0)\n * !!! TERM limit exceeded returning\n"),
              std::string::npos)
        << capturedOutput();
    EXPECT_EQ(g_softStops, 1);
    EXPECT_EQ(g_previousTermCalls, 1);  // the caught SIGTERM reaches the handler that was there before
    sigaction(SIGTERM, &previous, nullptr);
}

TEST_F(MonitorSpin, KeywordStartsTheSpin) {
    struct Case {
        const char* text;
        const char* content;
        int status;
        bool optimise;
    };
    const Case kCases[] = {
        {"SPIN_AND_WATCH OPT", "0 1\n", 0, true},
        {"SPIN_AND_WATCH=-1 OPT", "2 1\n", 4, true},  // the result fails the string at its end
        {"SPIN_AND_WATCH=abc OPT", nullptr, 4, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        if (c.content) writeWatchFile(c.content);
        MmMolecule mol;
        initMmDefaults(&mol);
        int32_t cycles = 0;
        EXPECT_EQ(parseMmKeywords(c.text, &mol, &cycles, nullptr, nullptr, nullptr), c.status);
        EXPECT_EQ((mol.flags & kMmOptimise) != 0, c.optimise);
    }
}

}  // namespace
