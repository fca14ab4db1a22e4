// Deferring traps, the fatal trap and the signal-safe last-resort exit.
#include "runtime/signal_traps.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "runtime/exit_reason.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/trap_internal.h"

namespace zq::runtime {

std::atomic<int> g_pendingTrap{0};
std::atomic<int> g_pendingTerm{0};

CapturedTrace& capturedTrace() {
    static CapturedTrace trace;
    return trace;
}

namespace {

enum : int { kTrapSlots = 16 };

struct TrapSlot {
    std::atomic<int> signalNumber{0};
    std::atomic<int> caught{0};
    struct sigaction previous {};
};
TrapSlot g_slots[kTrapSlots];
std::atomic<int> g_lastCaught{0};

std::atomic<int> g_trapPass{0};
std::atomic<int> g_abortOnSignal{0};

// Paths for the signal-safe exit, prepared outside any handler.
char g_returnPath[kJobPathSize];
char g_returnTemp[kJobPathSize + 32];
char g_tracePath[kJobPathSize];
char g_returnHead[600];  // " %3d %s" part of line 1: identifier and program name
std::atomic<bool> g_emergencyReady{false};

size_t appendText(char* dst, size_t pos, size_t cap, const char* text) {
    while (*text && pos + 1 < cap) dst[pos++] = *text++;
    dst[pos] = '\0';
    return pos;
}

// Signal-safe right-aligned decimal.
size_t appendInt(char* dst, size_t pos, size_t cap, long value, int width) {
    char digits[24];
    int n = 0;
    bool negative = value < 0;
    unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (negative) digits[n++] = '-';
    for (int pad = width - n; pad > 0 && pos + 1 < cap; --pad) dst[pos++] = ' ';
    while (n > 0 && pos + 1 < cap) dst[pos++] = digits[--n];
    dst[pos] = '\0';
    return pos;
}

bool writeAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        text += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

void installHandler(int signalNumber, void (*handler)(int), int extraFlags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | extraFlags;
    sigaction(signalNumber, &sa, nullptr);
}

// SIGTERM and the other requests to stop: the exit routine is not signal-safe, so the watcher thread
// runs it. A request that comes once the job's end is settled changes nothing.
void termSignalHandler(int signalNumber) {
    if (exitEndSettling()) return;
    g_pendingTerm.store(signalNumber);
    if (wakeWatcherFromHandler()) blockForever();
    emergencyExit(kExitUserTerminated, "User Terminated Program");
}

// SIGPIPE and SIGXFSZ: the write that raised them fails (EPIPE, EFBIG) and its caller reports it;
// a handler rather than SIG_IGN, so programs the job starts get the default back.
void writeFailureSignal(int) {}

char g_deadlineReason[kMaxReason + 1] = "Internal error.  Exit did not finish";
std::atomic<int> g_deadlineCode{kExitTrapped};
std::atomic<bool> g_deadlineTrace{false};
std::atomic<bool> g_deadlineArmed{false};

void deadlineHandler(int) {
    if (!g_deadlineArmed.load()) return;
    if (g_deadlineTrace.load()) emergencyTrace(capturedTrace().frames, capturedTrace().count);
    emergencyExit(g_deadlineCode.load(), g_deadlineReason);
}

}  // namespace

void setExitDeadline(int code, const char* reason, bool writeTrace) {
    g_deadlineCode.store(code);
    g_deadlineTrace.store(writeTrace);
    appendText(g_deadlineReason, 0, sizeof g_deadlineReason, reason);
    g_deadlineArmed.store(true);
}

void disarmExitDeadline() {
    g_deadlineArmed.store(false);
}

bool writeReturnText(const char* path, const char* temp, const char* text, size_t length) {
    unlink(temp);  // a leftover of an earlier process with our pid; never written through
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        const bool written = writeAll(fd, text, length);
        if (close(fd) == 0 && written && rename(temp, path) == 0) return true;
        unlink(temp);
    }
    const int firstError = errno;
    // No room for a new file: the provisional file's own space still takes the few lines.
    fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // No file to fall back on: the first failure (a read-only file system, say) is the one to tell.
        if (errno == ENOENT) errno = firstError;
        return false;
    }
    bool written = writeAll(fd, text, length) && ftruncate(fd, static_cast<off_t>(length)) == 0;
    written = close(fd) == 0 && written;
    return written;
}

[[noreturn]] void blockForever() {
    for (;;) pause();
}

void emergencyTrace(void* const* frames, int count) {
    if (!g_emergencyReady.load() || !g_tracePath[0] || count <= 0) return;
    int fd = open(g_tracePath, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char head[] = " Stack Trace:\n";
    writeAll(fd, head, sizeof head - 1);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

[[noreturn]] void emergencyExit(int code, const char* reason) {
    removeTermEvent();
    // The RETURN file already tells how the job ended: the exit status tells the same.
    const int settled = settledExitCode();
    if (settled >= 0) {
        syscall(SYS_exit_group, exitStatusForCode(settled));
        _exit(exitStatusForCode(settled));
    }
    if (g_emergencyReady.load() && g_returnPath[0]) {
        char text[kMaxReason + 700];
        size_t pos = appendText(text, 0, sizeof text, " ");
        pos = appendInt(text, pos, sizeof text, code, 4);
        pos = appendText(text, pos, sizeof text, " 0 ");
        pos = appendText(text, pos, sizeof text, g_returnHead);
        pos = appendText(text, pos, sizeof text, "\n");
        size_t start = pos;
        pos = appendText(text, pos, sizeof text, reason);
        if (pos - start > kMaxReason) pos = start + kMaxReason;
        pos = appendText(text, pos, sizeof text, "\n");
        writeReturnText(g_returnPath, g_returnTemp, text, pos);
    }
    // The raw system call: the library's _exit may run instrumentation that takes locks.
    syscall(SYS_exit_group, exitStatusForCode(code));
    _exit(exitStatusForCode(code));
}

}  // namespace zq::runtime

using namespace zq::runtime;

void refreshEmergencyPaths() {
    g_emergencyReady.store(false);
    const JobSettings& s = jobSettings();
    g_returnPath[0] = '\0';
    // Only an engine that owns a RETURN file (positive identifier) rewrites it.
    if (s.programId > 0) {
        getJobFilePathN("RETURN", g_returnPath, nullptr, sizeof g_returnPath);
        if (!isJobFilePath(g_returnPath)) g_returnPath[0] = '\0';
    }
    snprintf(g_returnTemp, sizeof g_returnTemp, "%s.tmp%d", g_returnPath, static_cast<int>(getpid()));
    getJobFilePathN("TRACE", g_tracePath, nullptr, sizeof g_tracePath);
    if (!isJobFilePath(g_tracePath)) g_tracePath[0] = '\0';
    char id[16];
    snprintf(id, sizeof id, "%3d", s.programId);
    size_t pos = appendText(g_returnHead, 0, sizeof g_returnHead, id);
    pos = appendText(g_returnHead, pos, sizeof g_returnHead, " ");
    appendText(g_returnHead, pos, sizeof g_returnHead, s.execName);
    g_emergencyReady.store(true);
}

const char* signalName(int signalNumber, char* buffer16) {
    switch (signalNumber) {
        case SIGINT: return "INTC";
        case SIGILL: return "ILL";
        case SIGFPE: return "FPERR";
        case SIGSEGV: return "SEGERR";
        case SIGTERM: return "TERM";
        case SIGABRT: return "ABORT";
        default: snprintf(buffer16, 16, "%d", signalNumber); return buffer16;
    }
}

SignalHandlerFn pushSignalHandler(int signalNumber) {
    for (TrapSlot& slot : g_slots) {
        int held = slot.signalNumber.load();
        if (held != 0 && held != signalNumber) continue;
        slot.signalNumber.store(signalNumber);
        slot.caught.store(0);
        struct sigaction sa {};
        sa.sa_handler = catchSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(signalNumber, &sa, held == 0 ? &slot.previous : nullptr);
        return slot.previous.sa_handler;
    }
    return SIG_ERR;
}

int popSignalHandler(int signalNumber) {
    if (signalNumber == 0) return -1;
    for (TrapSlot& slot : g_slots) {
        if (slot.signalNumber.load() != signalNumber) continue;
        int caught = slot.caught.exchange(0);
        struct sigaction previous = slot.previous;
        slot.signalNumber.store(0);
        SignalHandlerFn handler = previous.sa_handler;
        if (handler != SIG_ERR && handler != SIG_DFL) {
            sigaction(signalNumber, &previous, nullptr);
            if (caught > 0 && handler != SIG_IGN) handler(signalNumber);
        } else {
            installHandler(signalNumber, SIG_DFL, 0);
            if (caught > 0) raise(signalNumber);
        }
        return caught;
    }
    return -2;
}

SignalHandlerFn pushTermTrap() { return pushSignalHandler(SIGTERM); }

int popTermTrap() { return popSignalHandler(SIGTERM); }

void catchSignal(int signalNumber) {
    installHandler(signalNumber, catchSignal, 0);
    for (TrapSlot& slot : g_slots) {
        if (slot.signalNumber.load() == signalNumber) {
            slot.caught.fetch_add(1);
            break;
        }
    }
    g_lastCaught.store(signalNumber);
}

int takeCaughtSignal() { return g_lastCaught.exchange(0); }

int trapNoop() { return 0; }

void armTrapSignal(int signalNumber) { installHandler(signalNumber, onTrapSignal, SA_ONSTACK); }

// The fatal trap runs only signal-safe code: it captures the frames and hands the rest to the watcher.
void onTrapSignal(int signalNumber) {
    int pass = g_trapPass.fetch_add(1);
    CapturedTrace& trace = capturedTrace();
    if (pass == 0) trace.count = captureFrames(trace.frames, kMaxTraceFrames);
    if (g_abortOnSignal.load()) {
        if (pass == 0) emergencyTrace(trace.frames, trace.count);
        removeTermEvent();
        installHandler(SIGABRT, SIG_DFL, 0);
        abort();
    }
    if (!isWatcherThread()) {
        if (pass == 0) {
            g_pendingTrap.store(signalNumber);
            if (wakeWatcherFromHandler()) blockForever();
        } else if (isWatcherRunning()) {
            blockForever();  // the first trap is being handled; the process ends there
        }
    }
    char reason[64] = "Internal error.  ";
    char number[16];
    appendText(reason, strlen(reason), sizeof reason, signalName(signalNumber, number));
    appendText(reason, strlen(reason), sizeof reason, " signal generated");
    if (pass == 0) emergencyTrace(trace.frames, trace.count);
    emergencyExit(kExitTrapped, reason);
}

namespace {

struct FrameWalk {
    void** frames;
    int limit;
    int count;
    int skip;
};

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* arg) {
    auto* walk = static_cast<FrameWalk*>(arg);
    if (walk->skip > 0) {
        --walk->skip;
        return _URC_NO_REASON;
    }
    if (walk->count >= walk->limit) return _URC_END_OF_STACK;
    walk->frames[walk->count++] = reinterpret_cast<void*>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

}  // namespace

__attribute__((noinline)) int zq::runtime::captureFrames(void** frames, int limit) {
    FrameWalk walk{frames, limit, 0, 1};  // the first frame is this function's own
    _Unwind_Backtrace(collectFrame, &walk);
    // As backtrace(): a last frame of address 0 (the outermost) is not a frame.
    if (walk.count > 1 && frames[walk.count - 1] == nullptr) --walk.count;
    return walk.count;
}

void setAbortOnSignal() { g_abortOnSignal.store(1); }

void installJobTraps() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The unwinder's first walk sets up its caches, which is not safe inside a handler.
    void* warm[2];
    captureFrames(warm, 2);
    // An alternate stack lets the trap report a stack overflow on the main thread. Mapped rather than
    // allocated and filled, so that its pages cost nothing until a handler runs on it; never unmapped, as a
    // signal may come while the program's statics are being destroyed.
    const size_t altSize = static_cast<size_t>(SIGSTKSZ) * 4;
    void* altStack =
        mmap(nullptr, altSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (altStack != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = altStack;
        ss.ss_size = altSize;
        sigaltstack(&ss, nullptr);
    }
    for (int s : kTermSignals) installHandler(s, termSignalHandler, 0);
    installHandler(SIGPIPE, writeFailureSignal, 0);
    installHandler(SIGXFSZ, writeFailureSignal, 0);
    installHandler(SIGALRM, deadlineHandler, 0);
    for (int s : {SIGFPE, SIGSEGV, SIGABRT, SIGINT, SIGILL}) armTrapSignal(s);
}
