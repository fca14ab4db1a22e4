// Deferring traps, the fatal trap and the signal-safe last-resort exit.
#include "runtime/signal_traps.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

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

std::vector<char> g_altStack;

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

void writeAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void installHandler(int signalNumber, void (*handler)(int), int extraFlags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | extraFlags;
    sigaction(signalNumber, &sa, nullptr);
}

// SIGTERM: the exit routine is not signal-safe, so the watcher thread runs it.
void termSignalHandler(int signalNumber) {
    g_pendingTerm.store(signalNumber);
    if (wakeWatcherFromHandler()) blockForever();
    emergencyExit(kExitUserTerminated, "User Terminated Program");
}

char g_deadlineReason[kMaxReason + 1] = "Internal error.  Exit did not finish";
std::atomic<int> g_deadlineCode{kExitTrapped};
std::atomic<bool> g_deadlineTrace{false};

void deadlineHandler(int) {
    if (g_deadlineTrace.load()) emergencyTrace(capturedTrace().frames, capturedTrace().count);
    emergencyExit(g_deadlineCode.load(), g_deadlineReason);
}

}  // namespace

void setExitDeadline(int code, const char* reason, bool writeTrace) {
    g_deadlineCode.store(code);
    g_deadlineTrace.store(writeTrace);
    appendText(g_deadlineReason, 0, sizeof g_deadlineReason, reason);
}

[[noreturn]] void blockForever() {
    for (;;) pause();
}

void emergencyTrace(void* const* frames, int count) {
    if (!g_emergencyReady.load() || !g_tracePath[0] || count <= 0) return;
    int fd = open(g_tracePath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const char head[] = " Stack Trace:\n";
    writeAll(fd, head, sizeof head - 1);
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

[[noreturn]] void emergencyExit(int code, const char* reason) {
    removeTermEvent();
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
        int fd = open(g_returnTemp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            writeAll(fd, text, pos);
            close(fd);
            if (rename(g_returnTemp, g_returnPath) != 0) unlink(g_returnTemp);
        }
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
        if (strcmp(g_returnPath, "-") == 0) g_returnPath[0] = '\0';
    }
    snprintf(g_returnTemp, sizeof g_returnTemp, "%s.tmp%d", g_returnPath, static_cast<int>(getpid()));
    getJobFilePathN("TRACE", g_tracePath, nullptr, sizeof g_tracePath);
    if (strcmp(g_tracePath, "-") == 0) g_tracePath[0] = '\0';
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
    if (pass == 0) trace.count = backtrace(trace.frames, kMaxTraceFrames);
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

void setAbortOnSignal() { g_abortOnSignal.store(1); }

void installJobTraps() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The first backtrace() loads the unwinder, which is not safe inside a handler.
    void* warm[2];
    backtrace(warm, 2);
    // An alternate stack lets the trap report a stack overflow on the main thread.
    g_altStack.assign(static_cast<size_t>(SIGSTKSZ) * 4, 0);
    stack_t ss{};
    ss.ss_sp = g_altStack.data();
    ss.ss_size = g_altStack.size();
    sigaltstack(&ss, nullptr);
    installHandler(SIGTERM, termSignalHandler, 0);
    installHandler(SIGALRM, deadlineHandler, 0);
    for (int s : {SIGFPE, SIGSEGV, SIGABRT, SIGINT, SIGILL}) armTrapSignal(s);
}
