// State shared by the signal traps, the termination watcher and the stack trace (not a public interface).
#pragma once

#include <pthread.h>

#include <atomic>
#include <csignal>

namespace zq::runtime {

enum : int { kMaxTraceFrames = 64 };

// Requests to stop the job politely; SIGPIPE and SIGXFSZ only make the write that raised them fail.
constexpr int kTermSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1};

// Frames captured in a fatal-signal handler, formatted later outside it.
struct CapturedTrace {
    void* frames[kMaxTraceFrames];
    int count = 0;
};
CapturedTrace& capturedTrace();
// backtrace()'s frames (the caller's return address first) through the unwinder linked into the program, so
// a start loads no unwinder library as glibc's backtrace() does on its first call. Signal-safe once warm.
int captureFrames(void** frames, int limit);

// A signal the watcher thread is to act on: a trapped fatal signal or a termination request.
extern std::atomic<int> g_pendingTrap;
extern std::atomic<int> g_pendingTerm;

// Wakes the watcher from a handler; false when no watcher runs or the caller is the watcher.
bool wakeWatcherFromHandler();
bool isWatcherThread();
bool isWatcherRunning();

// What the deadline alarm ends the job with when the watcher's exit routine hangs; only an armed
// deadline's alarm ends the job (a stray SIGALRM does nothing).
void setExitDeadline(int code, const char* reason, bool writeTrace);
void disarmExitDeadline();

// Once an exit has begun writing the final RETURN text, the job's end is settled: termination
// requests no longer change it. exitEndSettling() is true from then on (signal-safe).
bool exitEndSettling();
// The code that RETURN file and exit status share once settled; -1 before.
int settledExitCode();

// Signal-safe: the RETURN text through the temporary and a rename; when no new file can be made (a full
// disk), rewritten in place in the space of the file start-up left. False when neither way worked.
bool writeReturnText(const char* path, const char* temp, const char* text, size_t length);

// Signal-safe last resort: writes the RETURN file with the code and reason and ends the process.
[[noreturn]] void emergencyExit(int code, const char* reason);
// Signal-safe: appends the captured frames to the TRACE file with backtrace_symbols_fd.
void emergencyTrace(void* const* frames, int count);

// Appends a formatted trace of the given frames to the TRACE file.
void writeStackTrace(void* const* frames, int count);

// Blocks the calling thread for good, inside a handler.
[[noreturn]] void blockForever();

}  // namespace zq::runtime
