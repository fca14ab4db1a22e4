// The termination watcher: a named semaphore another process posts to end the job politely.
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/exit_reason.h"
#include "runtime/messages.h"
#include "runtime/signal_traps.h"
#include "runtime/trap_internal.h"

namespace zq::runtime {
namespace {

// A held thread may own a lock the exit routine needs (the allocator's, a stream's); past this the job ends
// through the signal-safe path instead of hanging.
enum : int { kExitDeadlineSeconds = 15 };

sem_t* g_termEvent = SEM_FAILED;
char g_eventName[64];
char g_eventFile[96];  // the semaphore's file, removable with unlink() from a handler
pthread_t g_watcher;
pthread_t g_mainThread;
std::atomic<bool> g_watcherRunning{false};
std::atomic<bool> g_holdMain{false};

int holdSignal() { return SIGRTMIN + 4; }

// Keeps the main thread still while the watcher runs the exit routine.
void holdHandler(int) {
    while (g_holdMain.load()) pause();
}

void holdMainThread() {
    if (pthread_equal(g_mainThread, pthread_self())) return;
    g_holdMain.store(true);
    pthread_kill(g_mainThread, holdSignal());
}

void releaseMainThread() {
    if (!g_holdMain.exchange(false)) return;
    pthread_kill(g_mainThread, holdSignal());
}

void handleTrap(int signalNumber) {
    char number[16];
    const char* name = signalName(signalNumber, number);
    printMsg("\n\nTrapped signal '%s' [%d]\n", name, 0);
    char reason[64];
    snprintf(reason, sizeof reason, "Internal error.  %s signal generated", name);
    const CapturedTrace& trace = capturedTrace();
    writeStackTrace(trace.frames, trace.count);
    exitWithReason(kExitTrapped, reason);
    // Exits are disabled here, but the trapped thread cannot go on.
    emergencyExit(kExitTrapped, reason);
}

void* termWatcherThread(void*) {
    // Threads held still may own the output stream's lock; the exit must not wait for it.
    setOutputMayNotBlock(1);
    for (;;) {
        while (sem_wait(g_termEvent) != 0) {
            if (errno != EINTR) return reinterpret_cast<void*>(-1);
        }
        if (int trap = g_pendingTrap.exchange(0)) {
            // The trapped thread already stands still in its handler; the others end with the process.
            setExitDeadline(kExitTrapped, "Internal error.  Exit did not finish", true);
            alarm(kExitDeadlineSeconds);
            handleTrap(trap);
        }
        int term = g_pendingTerm.exchange(0);
        // An exit that is writing the job's final status ends the job as that status says.
        if (exitEndSettling()) continue;
        holdMainThread();
        setExitDeadline(kExitUserTerminated, "User Terminated Program", false);
        alarm(kExitDeadlineSeconds);
        onTermSignal(term ? term : SIGTERM);
        // The exit routine returned (exits disabled): let the job go on.
        alarm(0);
        disarmExitDeadline();
        releaseMainThread();
    }
}

}  // namespace

bool isWatcherThread() {
    return g_watcherRunning.load() && pthread_equal(g_watcher, pthread_self());
}

bool isWatcherRunning() { return g_watcherRunning.load(); }

bool wakeWatcherFromHandler() {
    if (!g_watcherRunning.load() || isWatcherThread()) return false;
    return sem_post(g_termEvent) == 0;
}

}  // namespace zq::runtime

using namespace zq::runtime;

std::string termEventName(long pid) { return "/ZQ" + std::to_string(pid) + "_TERM"; }

int startTermWatcher() {
    if (g_watcherRunning.load()) return 0;
    snprintf(g_eventName, sizeof g_eventName, "/ZQ%d_TERM", static_cast<int>(getpid()));
    snprintf(g_eventFile, sizeof g_eventFile, "/dev/shm/sem.ZQ%d_TERM", static_cast<int>(getpid()));
    // A stale semaphore of a killed process with our pid must never end this job.
    sem_unlink(g_eventName);
    sem_t* event = sem_open(g_eventName, O_CREAT | O_EXCL, 0600, 0);
    if (event == SEM_FAILED) return 1;

    struct sigaction sa {};
    sa.sa_handler = holdHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(holdSignal(), &sa, nullptr);

    g_termEvent = event;
    g_mainThread = pthread_self();
    // The watcher never takes the asynchronous signals itself, so their handlers can always wake it.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (int s : kTermSignals) sigaddset(&blocked, s);
    for (int s : {SIGINT, holdSignal()}) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&g_watcher, &attr, termWatcherThread, nullptr);
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        sem_close(event);
        sem_unlink(g_eventName);
        g_termEvent = SEM_FAILED;
        return 1;
    }
    g_watcherRunning.store(true);
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(removeTermEvent);
    }
    return 0;
}

void* getTermEvent() { return g_termEvent == SEM_FAILED ? nullptr : g_termEvent; }

// Signal-safe: unlink() of the semaphore's file; sem_unlink would do the same.
void removeTermEvent() {
    if (g_eventFile[0]) unlink(g_eventFile);
}
