// Monitor spin test: idles until the job's SPIN file holds a result, a timer runs out or SIGTERMs arrive.
#include "mechanics/molecule/monitor_spin.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

#include "mechanics/molecule/call_seams.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/signal_traps.h"
#include "runtime/timers.h"

namespace zq::molecule {

namespace {

constexpr int kTicksPerPass = 600;  // 5 minutes of half-second ticks
constexpr int kTickWait = 50;       // 10 ms units
constexpr int kLineSize = 131;      // the watch file's first line: at most 130 characters
constexpr int kTermLimitReached = 14;

// Hooks are process-wide and replaced whole; atomic so that a setter never races a running spin.
std::atomic<SpinSleepFn> g_sleep{nullptr};

// Reads the watch file; true (and deletes it) when its first line holds two integers.
bool readWatchFile(const std::string& path, int* first) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    char line[kLineSize] = "";
    int a = 0, b = 0;
    // A first line with fewer than two integers leaves the file in place and the output untouched,
    // so a file still being written is read again on the next tick.
    const bool done = std::fgets(line, sizeof line, file) && std::sscanf(line, "%d %d", &a, &b) == 2;
    std::fclose(file);
    // Deleting the file keeps its result from ending the next spin at once.
    if (done) {
        std::remove(path.c_str());
        *first = a;
    }
    return done;
}

}  // namespace

void setSpinSleep(SpinSleepFn sleeper) {
    g_sleep.store(sleeper);
}

int spinAndWatch(double seconds, int termLimit) {
    const double start = getWallTime();
    const std::string path = jobFilePath("SPIN");

    printMsg("\n\n");
    printMsg(" ************************************************\n");
    printMsg(" * Spinning process %d to test monitor.   \n", static_cast<int>(getpid()));
    printMsg(" * \n");
    printMsg(" * Will complete when \n");
    printMsg(" *  + the file '%s'\n", path.c_str());
    printMsg(" *    is written with two integers on the first \n");
    printMsg(" *    line (first integer treated as an error code), or\n");
    if (seconds > 0.0) printMsg(" *  + after %.1f seconds have expired, or\n", seconds);
    if (termLimit > 0) printMsg(" *  + after %d TERM signals are caught, or \n", termLimit);
    printMsg(" *  + after a SIGINT (^C) is sent (immediate exit)\n");
    printMsg(" * ");

    // The loop has no return inside it, so the trap pushed here is popped exactly once at the end.
    const bool trapped = termLimit > 0;
    if (trapped) pushTermTrap();

    int result = 0;
    int signalsSeen = 0;
    bool done = false;
    while (!done) {
        printMsg("\n * ");
        printMsg(".");
        for (int tick = 0; tick < kTicksPerPass && !done; ++tick) {
            // At most one signal is taken per tick, ahead of the file and the timer. With
            // termLimit 2 the first signal raises signalsSeen to 1 and the spin goes on; the
            // second makes it 2 and the spin returns 14 with the watch file unread in that tick.
            if (const int sig = takeCaughtSignal()) {
                printMsg("\n * !!! Signal detected [%d] '%s' (%d)\n *", sig, sig == SIGTERM ? "SIGTERM" : "?",
                         signalsSeen);
                printMsg(" ");
                if (zq::molecule::SoftStopFn hook = zq::molecule::spinSoftStopHook()) hook(0);
                ++signalsSeen;
                if (termLimit > 0 && signalsSeen >= termLimit) {
                    printMsg("!!! TERM limit exceeded returning\n");
                    result = kTermLimitReached;
                    done = true;
                    break;
                }
            }
            int first = 0;
            if (readWatchFile(path, &first)) {
                if (first != 0) {
                    printMsg("\n * !! Spinning Stopped !! Terminating\n");
                    result = first;
                } else {
                    printMsg("\n * !! Spinning Stopped !! \n");
                }
                done = true;
            }
            // The timer leaves result as it is: on its own it returns 0, but if the watch file
            // gave 5 in the same tick, 5 is returned.
            if (seconds > 0.0 && getWallTime() - start > seconds) {
                printMsg("\n * !! Spinning Stopped (timer finished)!! \n");
                done = true;
            }
            // A finished spin skips the last half-second wait.
            if (done) break;
            // The pointer is loaded once, so a setter that stores null between the test and the
            // call cannot turn this into a call through null.
            if (SpinSleepFn sleeper = g_sleep.load())
                sleeper(kTickWait);
            else
                sleepTicks(kTickWait);
            // One dot per ten ticks is one every 5 seconds, so a full pass adds 60 dots to its
            // line.
            if (tick % 10 == 9) printMsg(".");
        }
    }

    printMsg(" ************************************************\n\n\n");
    if (trapped) popTermTrap();
    return result;
}

}  // namespace zq::molecule
