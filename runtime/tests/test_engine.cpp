// A minimal engine on the runtime, started as a child process by the tests; its words pick what it does.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/signal_traps.h"

extern "C" __attribute__((noinline)) void testEngineCrashHere() {
    raise(SIGSEGV);
    printMsg("not reached\n");
}

namespace {

void noSleep(int) {}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    startBackEnd(argc, argv, &words, 200, "testengine");
    printMsg("handed back: %d\n", static_cast<int>(words.size()));
    for (const std::string& w : words) printMsg("word: %s\n", w.c_str());
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "quick") {
            setRetrySleep(noSleep);
        } else if (w == "dump") {
            dumpJobArgsStdout();
        } else if (w == "abortonsignal") {
            setAbortOnSignal();
        } else if (w == "segv") {
            testEngineCrashHere();
        } else if (w == "fail") {
            exitWithReason(3, "Unable to open output file (2)");
        } else if (w == "early") {
            earlyExit("test_engine.cpp", 42, "Bad input: line %d", 7);
        } else if (w == "deferred") {
            pushTermTrap();
            raise(SIGTERM);
            printMsg("caught %d\n", takeCaughtSignal());
            popTermTrap();
        } else if (w == "holdstdout") {
            // Stands still with the output stream locked, as a thread stopped mid-print would.
            flockfile(stdout);
            const char ready[] = "ready\n";
            if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
            for (;;) pause();
        } else if (w == "wait") {
            printMsg("ready\n");
            fflush(stdout);
            for (;;) pause();
        }
    }
    exitWithReason(0, nullptr);
}
