// Deferring traps, signal names and the linker-map lookup of stack traces.
#include "runtime/signal_traps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Counts the calls of the handler that was installed before the trap. raise() returns only after
// the handler has run in this thread, so a test can read the count straight after it.
int g_previousCalls = 0;
void previousHandler(int) {
    ++g_previousCalls;
}

// Between push and pop a signal is only counted. Pop returns that count, puts the previous handler
// back and calls it once, however many signals came in: two here, one call.
TEST(DeferringTraps, CountsAndDeliversLate) {
    signal(SIGUSR1, previousHandler);
    g_previousCalls = 0;
    EXPECT_EQ(pushSignalHandler(SIGUSR1), previousHandler);
    raise(SIGUSR1);
    raise(SIGUSR1);
    EXPECT_EQ(g_previousCalls, 0);
    EXPECT_EQ(popSignalHandler(SIGUSR1), 2);
    EXPECT_EQ(g_previousCalls, 1);  // delivered once, late
    EXPECT_EQ(takeCaughtSignal(), SIGUSR1);
    // Taking the caught signal also clears it, so the second call finds 0.
    EXPECT_EQ(takeCaughtSignal(), 0);
    raise(SIGUSR1);  // the previous handler is back
    EXPECT_EQ(g_previousCalls, 2);
    signal(SIGUSR1, SIG_DFL);
}

// Pop tells its failures apart: -1 for 0, which is no signal number, and -2 for a real signal that
// has no push to undo.
TEST(DeferringTraps, PopWithoutPush) {
    EXPECT_EQ(popSignalHandler(0), -1);
    EXPECT_EQ(popSignalHandler(SIGUSR2), -2);
    EXPECT_EQ(trapNoop(), 0);
}

// SIG_IGN is a marker, not a function, so pop must not call it as a handler.
TEST(DeferringTraps, IgnoredPreviousIsNotCalled) {
    signal(SIGUSR2, SIG_IGN);
    pushSignalHandler(SIGUSR2);
    raise(SIGUSR2);
    EXPECT_EQ(popSignalHandler(SIGUSR2), 1);
    // Also proves the restore: the default action of SIGUSR2 would end the test process here.
    raise(SIGUSR2);  // still ignored
    takeCaughtSignal();
    signal(SIGUSR2, SIG_DFL);
}

// SIGHUP shows the fallback: a signal without a name here comes back as its number in decimal.
TEST(SignalNames, FollowTheSignal) {
    char buf[16];
    const std::pair<int, const char*> cases[] = {{SIGINT, "INTC"},    {SIGILL, "ILL"},   {SIGFPE, "FPERR"},
                                                 {SIGSEGV, "SEGERR"}, {SIGTERM, "TERM"}, {SIGABRT, "ABORT"},
                                                 {SIGHUP, "1"}};
    for (const auto& c : cases) EXPECT_STREQ(signalName(c.first, buf), c.second);
}

// Exactly eight hexadecimal digits count: six, nine or a "g" among eight are refused.
TEST(StackTrace, Hex8) {
    EXPECT_EQ(isHex8("0040a1f0"), 1);
    EXPECT_EQ(isHex8("40a1f0"), 0);
    EXPECT_EQ(isHex8("0040a1fg"), 0);
    EXPECT_EQ(isHex8("0040a1f00"), 0);
}

// 0x401180 lies between 0x401100 and 0x402000, so the symbol at 0x401100 is taken with offset
// 0x80. An address below the first symbol and an unreadable map both give an empty name.
TEST(StackTrace, MapFileLookupTakesGreatestAddressNotAbove) {
    // An array and not a pointer to a literal, because mkstemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/zq_map_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // map before the lookups read it.
    std::ofstream(tmpl) << " 0001:00000000 _main 00401000 f main.obj\n"
                           " 0001:00000100 ?calc@@YAHXZ 00401100 f calc.obj\n"
                           " 0001:00000200 _later 00402000 f later.obj\n";
    uint64_t offset = 0;
    EXPECT_EQ(mapFileLookup(0x00401180, tmpl, &offset), "?calc@@YAHXZ");
    EXPECT_EQ(offset, 0x80u);
    EXPECT_EQ(mapFileLookup(0x00401000, tmpl, &offset), "_main");
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(mapFileLookup(0x10, tmpl, &offset), "");
    EXPECT_EQ(mapFileLookup(0x10, "/nonexistent/map", &offset), "");
    unlink(tmpl);
}

}  // namespace
