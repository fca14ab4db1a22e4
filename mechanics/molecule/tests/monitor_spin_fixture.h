// The monitor spin's test fixture: a job folder with the watch file, and a fake sleeper in place of the wait.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/monitor_spin.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace zq::test::spin {

using zq::molecule::setSpinSleep;

// What the fake sleeper does on each tick, instead of waiting.
inline int g_ticks = 0;
inline std::string g_watchPath;
inline const char* g_rewriteWith = nullptr;  // written into the watch file on the first tick
inline bool g_raiseTerm = false;
inline bool g_fileWasLeft = false;

inline void writeWatchFile(const char* text) {
    FILE* f = std::fopen(g_watchPath.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
}

inline void fakeSleep(int) {
    ++g_ticks;
    if (g_ticks == 1) g_fileWasLeft = fileExists(g_watchPath.c_str()) != 0;
    if (g_rewriteWith && g_ticks == 1) writeWatchFile(g_rewriteWith);
    if (g_raiseTerm) std::raise(SIGTERM);
}

inline int g_previousTermCalls = 0;
inline void previousTermHandler(int) {
    ++g_previousTermCalls;
}

inline int g_softStops = 0;
inline void softStop(int signalNumber) {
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

}  // namespace zq::test::spin
