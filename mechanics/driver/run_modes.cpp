// Entering, ending and releasing a run mode, and the background minimiser thread.
#include "mechanics/driver/run_modes.h"

#include <atomic>
#include <cerrno>
#include <system_error>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"
#include "runtime/out_of_memory.h"

using zq::molecule::knownQuietMode;

namespace zq::driver {

namespace {

// Process-wide: set by the thread that enters a run mode, read from any thread.
std::atomic<int> g_lastRunMode{0};

// Returns 0 or an errno-style code. Assigning to a std::thread that is still joinable ends the
// process through std::terminate, so the attached case has to be refused before the assignment.
int startMinimizerThread(MmMolecule* mol) {
    // A thread still attached from an earlier run cannot be replaced without waiting for it.
    if (mol->run.thread.joinable()) return EBUSY;
    try {
        mol->run.thread = std::thread(minimizerThread, mol);
    } catch (const std::system_error& e) {
        // An error code of 0 would read as a successful start, so it is replaced by EAGAIN.
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

}  // namespace

int currentRunMode() {
    return g_lastRunMode.load();
}

void checkTerminateMode() {
    const int mode = g_lastRunMode.load();
    if (mode != kRunInThread && mode != kRunSharedMemory && mode != kRunBackground && mode != kRunInThread8)
        printMsg("WARNING: Do not know how to correctly terminate from mode %d !\n", mode);
}

int returnSixteen() {
    return kMmRunModeRefused;
}

int init_shared(int runMode, MmMolecule* mol) {
    if (!mol) return kMmRunModeRefused;
    RunContext& run = mol->run;
    // A thread still attached reads the run mode and keeps its published results: refuse before touching
    // either.
    if (run.thread.joinable()) {
        printMsg("Warning Error createing threads in minimizer (err=%d)\n", EBUSY);
        return kMmRunModeRefused;
    }
    // Set before the thread starts, because the progress exchange reads run.mode to decide whether
    // it must take the lock.
    run.mode = runMode;
    switch (runMode) {
        case kRunInThread:
        case kRunPublish4:
        case kRunPublish5:
        case kRunSharedCoords:
        case kRunSetupOnly:
        case kRunInThread8:
            break;
        case kRunBackground: {
            {
                // A reader polling from an earlier run may hold the lock, so the reset waits for
                // it. Done before the start, it cannot overwrite what the new thread publishes.
                std::lock_guard<std::mutex> lock(run.shareMutex);
                run.sharedStatus = -1;
                run.threadStatus = kThreadIdle;
                run.threadResult = 0;
            }
            // A request left from an earlier run would end the new one at its first check;
            // clearing it after the start could lose a fresh request.
            run.cancelRequested = 0;
            const int err = startMinimizerThread(mol);
            if (err != 0) {
                printMsg("Warning Error createing threads in minimizer (err=%d)\n", err);
                return kMmRunModeRefused;
            }
            break;
        }
        case kRunSharedMemory:
            sharedMemoryStub(mol, nullptr);
            printMsg("WARNING: can't do Shared-Memory\n");
            return kMmRunModeRefused;
        default:
            printMsg("WARNING: unknown shared-memory method %d (init_shared)\n", runMode);
            return kMmRunModeRefused;
    }
    // Only accepted modes get here, so a refusal leaves the previous value in place.
    g_lastRunMode = runMode;
    return 0;
}

// Waits for the background run to end but does not ask it to stop; call cancelMinimizerThread
// first for an early end. A failed join only warns and still gives 0.
int finished_shared(MmMolecule* mol) {
    if (!mol) return kMmRunModeRefused;
    RunContext& run = mol->run;
    if (run.mode == kRunBackground) {
        bool joined = false;
        if (run.thread.joinable()) {
            // join throws when, for instance, the thread tries to join itself.
            try {
                run.thread.join();
                joined = true;
            } catch (const std::system_error&) {
                joined = false;
            }
        }
        if (!joined) printMsg("WARNING: termination of minimzation thread failed\n");
        return 0;
    }
    if (knownQuietMode(run.mode)) return 0;
    printMsg("WARNING: unknown shared-memory method %d (finished_shared)\n", run.mode);
    return kMmRunModeRefused;
}

// Only raises the flag and returns at once; the run ends when it next polls.
int cancelMinimizerThread(MmMolecule* mol) {
    if (!mol) return 1;
    mol->run.cancelRequested = 1;
    return 0;
}

void minimizerThread(MmMolecule* mol) {
    if (!mol) return;
    RunContext& run = mol->run;
    {
        std::lock_guard<std::mutex> lock(run.shareMutex);
        run.threadStatus = kThreadRunning;
    }
    bool exhausted = false;
    // A cancel that arrives before the thread gets going skips the optimisation altogether.
    const int status = mmCancelRequested(mol)
                           ? kMmRunCancelled
                           : statusOnExhaustion(
                                 kMmOutOfMemory, [mol] { return optimizeMmMolecule(mol); }, &exhausted);
    if (exhausted) printMsg("Unable to allocate memory for the minimization\n");
    // Result and final status change under one lock, so a reader holding it never sees a finished
    // status with an old result.
    std::lock_guard<std::mutex> lock(run.shareMutex);
    run.threadResult = status;
    run.threadStatus = status == kMmRunCancelled ? kThreadCancelled : kThreadDone;
}

}  // namespace zq::driver
