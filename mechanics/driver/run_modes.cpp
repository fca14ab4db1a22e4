// Entering, ending and releasing a run mode, the background minimiser thread and the calculation dispatcher.
#include "mechanics/driver/run_modes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

namespace {

// Set by the thread that enters a run mode; read from any thread.
std::atomic<int> g_currentRunMode{0};

constexpr int kModeRefused = 16;

enum ThreadStatus : int { kThreadIdle = 0, kThreadRunning = 1, kThreadDone = 3, kThreadCancelled = 4 };

int startMinimizerThread(MmMolecule* mol) {
    // A thread still attached from an earlier run cannot be replaced without waiting for it.
    if (mol->minThread.joinable()) return EBUSY;
    try {
        mol->minThread = std::thread(minimizerThread, mol);
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

}  // namespace

int sharedMemoryStub() {
    return 0;
}

int currentRunMode() {
    return g_currentRunMode.load();
}

int init_shared(int runMode, MmMolecule* mol) {
    if (!mol) return kModeRefused;
    mol->runMode = runMode;
    switch (runMode) {
        case 0:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            break;
        case 2: {
            // A thread still attached keeps its published results: refuse before touching them.
            if (mol->minThread.joinable()) {
                printMsg("Warning Error createing threads in minimizer (err=%d)", EBUSY);
                return kModeRefused;
            }
            // The coordinate lock is the record's own mutex, which cannot fail to exist.
            {
                std::lock_guard<std::mutex> lock(mol->shareMutex);
                mol->sharedStatus = -1;
                mol->threadStatus = kThreadIdle;
            }
            mol->cancelRequested = 0;
            const int err = startMinimizerThread(mol);
            if (err != 0) {
                printMsg("Warning Error createing threads in minimizer (err=%d)", err);
                return kModeRefused;
            }
            break;
        }
        case 1:
            sharedMemoryStub();
            printMsg("WARNING: can't do Shared-Memory");
            return kModeRefused;
        default:
            printMsg("WARNING: unknown shared-memory method %d (init_shared)", runMode);
            return kModeRefused;
    }
    g_currentRunMode = runMode;
    return 0;
}

int finished_shared(MmMolecule* mol) {
    if (!mol) return kModeRefused;
    switch (mol->runMode) {
        case 2: {
            bool joined = false;
            if (mol->minThread.joinable()) {
                try {
                    mol->minThread.join();
                    joined = true;
                } catch (const std::system_error&) {
                    joined = false;
                }
            }
            if (!joined) printMsg("WARNING: termination of minimzation thread failed");
            return 0;
        }
        case 0:
        case 1:
        case 4:
        case 5:
        case 6:
        case 8:
            return 0;
        default:
            printMsg("WARNING: unknown shared-memory method %d (finished_shared)", mol->runMode);
            return kModeRefused;
    }
}

void destroy_shared(MmMolecule* mol) {
    if (!mol) return;
    switch (mol->runMode) {
        case 0:
        case 1:
        case 2:  // the coordinate lock lives and dies with the record
        case 4:
        case 5:
        case 6:
        case 8:
            return;
        default:
            printMsg("WARNING: unknown shared-memory method (destroy_shared)");
    }
}

int cancelMinimizerThread(MmMolecule* mol) {
    if (!mol) return 1;
    // The thread stops at its next poll; there is no way to end a thread from outside cleanly.
    mol->cancelRequested = 1;
    return 0;
}

void minimizerThread(MmMolecule* mol) {
    if (!mol) return;
    {
        std::lock_guard<std::mutex> lock(mol->shareMutex);
        mol->threadStatus = kThreadRunning;
    }
    const bool cancelledBefore = mol->cancelRequested.load() != 0;
    const int status = cancelledBefore ? kMmRunCancelled : doMmCalculation(mol);
    std::lock_guard<std::mutex> lock(mol->shareMutex);
    mol->sharedStatus = status;
    mol->threadStatus = mol->cancelRequested.load() != 0 ? kThreadCancelled : kThreadDone;
}

int doMmCalculation(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    const int sane = checkMmSanity(mol);
    if (sane != 0) return sane;
    // No calculation engine exists yet: the run ends at once, leaving the geometry as it is, and the caller
    // sees the current coordinates and energy as the result.
    std::lock_guard<std::mutex> lock(mol->shareMutex);
    const size_t n = std::min(mol->sharedCoords.size(), mol->coords.size());
    std::copy(mol->coords.begin(), mol->coords.begin() + static_cast<std::ptrdiff_t>(n),
              mol->sharedCoords.begin());
    mol->sharedEnergy = mol->energy;
    return 0;
}
