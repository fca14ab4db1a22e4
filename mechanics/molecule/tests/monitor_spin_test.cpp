// The monitor spin: ends by the watch file, the timer or caught SIGTERMs (the SPIN_AND_WATCH keyword is
// tested with the keywords, in molecule_io).
#include "mechanics/molecule/monitor_spin.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/tests/monitor_spin_fixture.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::molecule::spinAndWatch;
using zq::test::capturedOutput;

using namespace zq::test::spin;

// With timer and TERM limit both 0, only the watch file can end the spin. Each case resets the
// globals shared with the fixture first, since the ticks and the rewrite text would otherwise
// carry over.
TEST_F(MonitorSpin, WatchFileEndsTheSpin) {
    struct Case {
        const char* content;
        const char* rewrite;  // written on the first tick when the first content does not end it
        int result;
        const char* closing;
        bool leftAtFirstTick;
    };
    // The first number becomes the result: "0 5" returns 0, "3 0" returns 3 and adds
    // "Terminating". A lone "7" ends nothing, so the file is still there at the first tick, where
    // "0 0" replaces it.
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
        // One blank, 48 stars and three line ends make the 52 characters, so the banner must be
        // the very last output.
        EXPECT_EQ(capturedOutput().substr(capturedOutput().size() - 52),
                  " ************************************************\n\n\n");
    }
}

TEST_F(MonitorSpin, TimerEndsTheSpin) {
    // The limit prints as 0.0 after rounding but is still above zero, so the timer counts as set.
    EXPECT_EQ(spinAndWatch(1e-9, 0), 0);
    EXPECT_NE(capturedOutput().find(" *  + after 0.0 seconds have expired, or\n"), std::string::npos);
    EXPECT_NE(capturedOutput().find("\n * !! Spinning Stopped (timer finished)!! \n"), std::string::npos);
}

TEST_F(MonitorSpin, TermLimitEndsTheSpinAndDeliversTheSignal) {
    // The test's own SIGTERM handler must be installed before the spin starts, because the spin
    // has to hand the signal on to it; the process's former handler is put back at the end.
    struct sigaction previous {};
    struct sigaction mine {};
    mine.sa_handler = previousTermHandler;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGTERM, &mine, &previous);
    g_previousTermCalls = 0;
    g_softStops = 0;
    g_raiseTerm = true;
    zq::molecule::setSpinSoftStopHook(softStop);

    // A limit of 1 means the first caught signal already ends the spin. The result is 14, not the
    // signal number 15 seen in the message.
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

}  // namespace
