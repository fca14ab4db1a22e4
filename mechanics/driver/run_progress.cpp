// The progress exchange of a run: the published results and their lock, the progress callback, the soft stop
// and the PCG minimiser's run services.
#include "mechanics/driver/run_progress.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/monitor_spin.h"
#include "runtime/messages.h"

using zq::molecule::knownQuietMode;
using zq::molecule::spinAndWatch;

namespace zq::driver {
namespace {

// Process-wide progress callback, set before runs start.
std::atomic<MmMinimizeCallback> g_progressCallback{nullptr};
// Process-wide soft stop; a signal handler writes it, so it must stay lock-free.
std::atomic<int> g_softKill{0};
static_assert(std::atomic<int>::is_always_lock_free, "the soft stop is written by a signal handler");

constexpr double kSpinSeconds = 30.0;

bool publishesCoords(int mode) {
    return mode == kRunBackground || mode == kRunPublish4 || mode == kRunPublish5 ||
           mode == kRunSharedCoords || mode == kRunInThread8;
}

// Stores 15 and nothing else: all a signal handler may safely do here.
extern "C" void softKillSignalHandler(int signalNumber) {
    g_softKill.store(signalNumber);
}

}  // namespace
}  // namespace zq::driver

using zq::driver::g_progressCallback;
using zq::driver::g_softKill;
using zq::driver::softKillSignalHandler;

extern "C" {

void MM_SetMinimizeCB(MmMinimizeCallback callback) {
    g_progressCallback.store(callback);
}

void MM_set_soft_kill(int signalNumber) {
    g_softKill.store(signalNumber);
    if (signalNumber == SIGTERM) {
        struct sigaction action {};
        action.sa_handler = softKillSignalHandler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGTERM, &action, nullptr);
    }
}

void grab_sm(MmMolecule* mol) {
    zq::driver::wait_to_write(mol);
}

void release_sm(MmMolecule* mol) {
    if (!mol) return;
    RunContext& run = mol->run;
    if (run.mode == kRunBackground) {
        run.shareMutex.unlock();
    } else if (!knownQuietMode(run.mode)) {
        printMsg("WARNING: unknown shared-memory method (release_sm)\n");
    }
}

}  // extern "C"

namespace zq::driver {

int getMmSoftKill() {
    return g_softKill.load();
}

namespace {

// The minimiser stops on a soft stop of 1; a cancelled background run asks it to stop the same way.
thread_local const MmMolecule* t_runMolecule = nullptr;

int pcgSoftKill() {
    if (mmCancelRequested(t_runMolecule)) return 1;
    return g_softKill.load();
}

void pcgPublish(MmMolecule* mol, const double* x, double energy, double gMax, int cycle) {
    if (!mol || !mol->forceField) return;
    publishMmProgress(const_cast<double*>(x), &energy, &gMax, &cycle, mol->forceField.get());
}

}  // namespace

void installPcgRunServices() {
    zq::molecule::PcgRunServices services;
    services.softKill = pcgSoftKill;
    services.publish = pcgPublish;
    zq::molecule::setPcgRunServices(services);
}

void noteMmRunMolecule(const MmMolecule* mol) {
    t_runMolecule = mol;
}

bool mmCancelRequested(const MmMolecule* mol) {
    return mol && mol->run.cancelRequested.load() != 0;
}

void wait_to_write(MmMolecule* mol) {
    if (!mol) return;
    RunContext& run = mol->run;
    if (run.mode == kRunBackground) {
        // Cancellation is cooperative: a cancelled run ends between two exchanges, never inside one, so
        // the lock cannot be left held.
        run.shareMutex.lock();
    } else if (!knownQuietMode(run.mode)) {
        printMsg("WARNING: unknown shared-memory method (wait_to_write)\n");
    }
}

void releaseSharedLock(MmMolecule* mol) {
    release_sm(mol);
}

int sharedMemoryStub(MmMolecule* /*mol*/, void** /*out*/) {
    return 0;
}

namespace {

// The published geometry: the caller's atoms in the caller's order and frame. A force field on reduced
// coordinates hands over its reduced list (terminal atoms first, whatever array holds it); it is expanded in
// the record's order first (the force field's full copy holds the atoms it leaves alone), then each record
// atom goes to its input position and, with UNROTATE, the centring and turns of the run are undone.
void publishPoints(const double* coords, MmMolecule* mol, MmForceField* ff, double* dest) {
    const int n = std::max(mol->nAtoms, 0);
    const size_t n3 = 3 * static_cast<size_t>(n);
    const double* points = coords;
    if (ff && ff->nReduced > 0 && ff->fullCoords.size() >= n3) {
        // Kept per thread: the exchange runs at every step and must not allocate after the first.
        thread_local std::vector<double> expanded;
        expanded.assign(ff->fullCoords.begin(), ff->fullCoords.begin() + static_cast<std::ptrdiff_t>(n3));
        zq::energy::copyReducedCoords(ff->nReduced, const_cast<double*>(coords), n, expanded.data(), ff);
        points = expanded.data();
    }
    if (!mol->atomMapInverse.empty()) {
        for (int i = 0; i < n && static_cast<size_t>(i) < mol->atomMapInverse.size(); ++i) {
            const int to = mol->atomMapInverse[static_cast<size_t>(i)];
            if (to < 0 || to >= n) continue;
            std::copy(points + 3 * i, points + 3 * i + 3, dest + 3 * to);
        }
    } else {
        std::copy(points, points + n3, dest);
    }
    if (mol->flags & kMmUnrotate) {
        // orientation turns the caller's frame into the run's (standard = orientation . input, stored column
        // after column), so read row by row it is the turn back.
        const double* m = mol->orientation;
        const double* t = mol->centreOffset;
        for (int i = 0; i < n; ++i) {
            double* p = dest + 3 * i;
            const double x = p[0], y = p[1], z = p[2];
            for (int r = 0; r < 3; ++r) p[r] = m[3 * r] * x + m[3 * r + 1] * y + m[3 * r + 2] * z + t[r];
        }
    }
}

}  // namespace

void copySharedResults(double* coords, const double* energy, const double* gradientNorm, const int* step,
                       MmMolecule* mol, MmForceField* ff) {
    if (!mol) return;
    RunContext& run = mol->run;
    const int n = std::max(mol->nAtoms, 0);
    const size_t n3 = 3 * static_cast<size_t>(n);
    double* dest =
        publishesCoords(run.mode) && run.sharedCoords.size() >= n3 ? run.sharedCoords.data() : nullptr;
    if (energy) run.sharedEnergy = *energy;
    if (gradientNorm) run.sharedGradient = *gradientNorm;
    if (step) {
        run.sharedStatus = *step;
        run.cycleCount = *step;
    }
    if (ff && (mol->flags2 & kMm2SolventMask)) mol->extraResult = ff->energy[kESolvation];

    if (dest && coords) publishPoints(coords, mol, ff, dest);
    if (!run.callerBuffer1.empty() && mol->atomExtra.size() >= n3 && run.callerBuffer1.size() >= n3)
        std::copy(mol->atomExtra.begin(), mol->atomExtra.begin() + static_cast<std::ptrdiff_t>(n3),
                  run.callerBuffer1.begin());
}

void exchangeMmEnergy(double* coords, const double* energy, const double* gradientNorm, const int* step,
                      MmMolecule* mol, MmForceField* ff) {
    wait_to_write(mol);
    copySharedResults(coords, energy, gradientNorm, step, mol, ff);
    releaseSharedLock(mol);
    if (step && *step == kMmSpinStep) spinAndWatch(kSpinSeconds, 1);
}

void publishMmState(double* coords, const double* energy, const double* gradientNorm, const int* step,
                    MmMolecule* mol, MmForceField* ff) {
    exchangeMmEnergy(coords, energy, gradientNorm, step, mol, ff);
}

void publishMmProgress(double* coords, const double* energy, const double* gradientNorm, const int* step,
                       MmForceField* ff) {
    if (!ff || !ff->molecule) return;
    MmMolecule* mol = ff->molecule;
    exchangeMmEnergy(coords, energy, gradientNorm, step, mol, ff);
    const MmMinimizeCallback callback = g_progressCallback.load();
    if (callback) {
        // The callback gets the published copies; in mode 2 another thread may read them under the lock.
        RunContext& run = mol->run;
        double e = run.sharedEnergy, g = run.sharedGradient;
        int s = run.sharedStatus;
        double* shared =
            publishesCoords(run.mode) && !run.sharedCoords.empty() ? run.sharedCoords.data() : nullptr;
        callback(shared, &e, &g, &s);
    }
}

}  // namespace zq::driver
