// The minimiser's side of the records it moves; the one minimiser file that reads their fields.
#include "mechanics/minimisers/pcg_record.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/molecule/archive.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/int_coord_change.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_reports.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/timers.h"

namespace zq::minimisers {

namespace {

constexpr uint32_t kDevNewOrder = 2;  // developer flag NEW_ORDER

// Set once before runs start, read by every minimisation.
std::atomic<double (*)()> gWallClock{nullptr};

}  // namespace

// The clock pointer is loaded once into a local, so a concurrent setPcgWallClock cannot change it
// between the test and the call. Without an installed clock the time comes from getWallTime.
double pcgWallNow() {
    auto fn = gWallClock.load();
    return fn ? fn() : getWallTime();
}

// With no softKill service installed the result is 0, which reads as no stop requested.
int pcgSoftKill() {
    auto fn = zq::molecule::pcgRunServices().softKill;
    return fn ? fn() : 0;
}

void pcgPublish(MmMolecule* mol, const double* x, double e, double gMax, int cycle) {
    auto fn = zq::molecule::pcgRunServices().publish;
    if (fn) fn(mol, x, e, gMax, cycle);
}

PcgSettings pcgSettings(const MmMolecule* mol, const MmForceField& ff) {
    PcgSettings s;
    s.printLevel = ff.nbPrintLevel;
    // The Newton step leaves out the molecule's overall translation and rotation, which cost a free molecule
    // nothing. An external field, frozen atoms or pinned atoms make them cost energy: the step keeps them
    // then (as for a symmetric molecule), where the minimiser would otherwise reach them only by its
    // fall-back steps.
    const bool anchored = (ff.molFlags2 & kMm2ExternalField) != 0 ||
                          (mol && ((mol->flags & kMmFrozenAtoms) != 0 || mol->nPinned > 0));
    // The order sets the precedence: rigid groups win over symmetry and anchoring. A C1 molecule
    // with one pinned atom gets mode 2 through anchored. Without a molecule the mode stays at the
    // default 1 unless the force field has rigid groups, even when an external field is set.
    if (ff.ffFlags2 & kFfRigidGroups)
        s.symMode = 3;
    else if (mol && (std::strncmp(mol->pointGroup, "C1", 2) != 0 || anchored))
        s.symMode = 2;
    s.mm4 = ffFamily(mol ? mol->options.forceFieldCode : 0).mm4();
    s.checkHess = mol ? mol->options.checkHess : 0;
    s.printEvery = mol ? mol->options.printEvery : 0;
    s.trackFrozenEnergy = mol && (mol->flags & kMmTrackNbFrozenE);
    s.unitFlags = ff.molFlags2;
    s.nbMethod = (ff.molFlags2 & kFfNbMethodMask) != 0;
    s.siteAxes = !ff.frozenAxes.empty();
    s.newOrder = testDebugFlag(kDevNewOrder) != 0;
    return s;
}

// The cache hangs on the force-field record, so later runs on the same record find the buffers
// already grown. A failed allocation is turned into null here, and pcgWork stays empty, so a later
// call tries again.
PcgWorkCache* pcgWorkCache(MmForceField* ff) {
    if (!ff->pcgWork) {
        try {
            ff->pcgWork = std::make_shared<PcgWorkCache>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return ff->pcgWork.get();
}

int pcgScratchCoords(const MmForceField* ff) {
    return ff->nCoords;
}

// coordClass holds three integers per coordinate triple, the first being the class. A triple
// counts as soon as its first coordinate lies below n, and a record without reduced coordinates
// gives false at once.
bool hasRigidGroupCoords(const MmForceField* ffp, int n) {
    const MmForceField& ff = *ffp;
    for (size_t e = 0; 3 * e + 2 < ff.coordClass.size() && ff.nReduced > 0 && 3 * e < static_cast<size_t>(n);
         ++e) {
        const int cls = ff.coordClass[3 * e];
        if (cls == 2 || cls == 3) return true;
    }
    return false;
}

// Works in two passes over the class 5 triples. The first records the largest component of them
// all with its position, value and axis bit, which must happen before the second pass zeroes
// components in place. Triples of other classes are left as they are.
void keepSiteAxes(const MmForceField* ffp, int n, double* p) {
    const MmForceField& ff = *ffp;
    int bestAt = -1;
    double bestVal = 0.0, bestSq = 0.0;
    int bestBit = 0, bestTriple = -1;
    const int entries = std::min(n / 3, static_cast<int>(ff.coordClass.size() / 3));
    for (int e = 0; e < entries; ++e) {
        if (ff.coordClass[3 * e] != 5) continue;
        for (int k = 0; k < 3; ++k)
            if (p[3 * e + k] * p[3 * e + k] > bestSq) {
                bestSq = p[3 * e + k] * p[3 * e + k];
                bestAt = 3 * e + k;
                bestVal = p[bestAt];
                bestBit = 1 << k;
                bestTriple = e;
            }
    }
    for (int e = 0; e < entries; ++e) {
        if (ff.coordClass[3 * e] != 5) continue;
        const int at = ff.coordClass[3 * e + 2];
        // The third integer of the triple indexes frozenAxes; a triple whose index falls outside
        // the table keeps its whole step.
        if (at < 0 || static_cast<size_t>(at) >= ff.frozenAxes.size()) continue;
        // Bit k of the mask fixes component k: a mask of 5 (binary 101) zeroes components 0 and 2
        // and leaves component 1.
        for (int k = 0; k < 3; ++k)
            if (ff.frozenAxes[at] & (1 << k)) p[3 * e + k] = 0.0;
    }
    if (bestAt >= 0) {
        const int at = ff.coordClass[3 * bestTriple + 2];
        if (at >= 0 && static_cast<size_t>(at) < ff.frozenAxes.size() && (ff.frozenAxes[at] & bestBit))
            p[bestAt] = bestVal;
    }
}

int pcgRebuiltStoreSize(MmForceField* ff) {
    return zq::energy::sizePcgHessian(ff);
}

void pcgMapHessianBlocks(MmForceField* ff) {
    zq::energy::mapPcgHessianBlocks(ff);
}

void pcgFollowReordering(int n, const int32_t* inIa, const int32_t* inJa, const int32_t* placedAt,
                         const int32_t* ia, const int32_t* ja) {
    zq::energy::followPcgReordering(n, inIa, inJa, placedAt, ia, ja);
}

void pcgIntCoordChange(MmForceField* ff, int n, double* x, double ic[6], bool table) {
    // Expansion needs reduced coordinates and a fullCoords buffer already large enough, since it
    // writes straight into that buffer. The record's full coordinates therefore follow x as a side
    // effect of measuring.
    const bool reduced =
        ff->nReduced > 0 && ff->nAtoms > 0 && ff->fullCoords.size() >= 3 * static_cast<size_t>(ff->nAtoms);
    const double* coords = x;
    if (reduced) {
        zq::energy::copyReducedCoords(n, x, ff->nAtoms, ff->fullCoords.data(), ff);
        coords = ff->fullCoords.data();
    }
    zq::molecule::calcIntCoordChange(coords, &ic[0], &ic[1], table ? &ic[2] : nullptr,
                                     table ? &ic[3] : nullptr, table ? &ic[4] : nullptr,
                                     table ? &ic[5] : nullptr, nullptr, ff);
}

void pcgPrintEnergyComponents(MmForceField* ff) {
    zq::molecule::printEnergyComponents(ff);
}

// The builder flag picks one of two exclusive duties: a flagged molecule is published and gets no
// checkpoint here, while others are archived only when printing is on and a refresh time is set.
void publishOrCheckpoint(MmMolecule& mol, MmForceField* ff, int n, double* x, double E, double gMax,
                         int cycle, int printLevel, ProgressClock& clock) {
    if (mol.flags & kMmForBuilder) {
        const double now = pcgWallNow();
        const double since = now - clock.lastPublish;
        const double interval = mol.options.refreshTime;
        // Publishing is skipped only while the elapsed time lies within a positive interval. With
        // an interval of 2 s, 1.5 s skips and 2.5 s publishes; a negative elapsed time, from a
        // clock set back, publishes too, and an interval of 0 publishes on every call.
        if (!(interval > 0.0 && since >= 0.0 && since <= interval)) {
            const double cpu0 = getCpuTime();
            pcgPublish(&mol, x, E, gMax, cycle);
            const double cpu1 = getCpuTime();
            if (printLevel > 4)
                printMsg("refreshed builder @ %5d (%2d) wall: %5.3f  cpu: %5.3f %5.3f\n", cycle,
                         cycle - clock.lastPublishCycle, since, cpu1 - clock.lastCpu, cpu1 - cpu0);
            clock.lastPublishCycle = cycle;
            clock.lastCpu = cpu1;
            // The clock is read again so that the time spent publishing does not count towards the
            // next interval.
            clock.lastPublish = pcgWallNow();
        }
    } else if (printLevel != 0 && mol.options.refreshTime > 0.0) {
        // The raised value is written back to the molecule's options and so outlasts this call: 30
        // becomes 300, while 60 stays 60.
        if (mol.options.refreshTime < 60.0) mol.options.refreshTime = 300.0;
        const double now = pcgWallNow();
        if (now - clock.lastCheckpoint > mol.options.refreshTime) {
            char path[1024] = "";
            getJobFilePathN("ARCHIVE", path, nullptr, static_cast<int>(sizeof(path)));
            const std::string title = "Temporary Checkpoint, step " + std::to_string(cycle);
            const double* coords = x;
            if (ff->nReduced > 0 && ff->fullCoords.size() >= 3 * static_cast<size_t>(mol.nAtoms)) {
                zq::energy::copyReducedCoords(n, x, ff->nAtoms, ff->fullCoords.data(), ff);
                coords = ff->fullCoords.data();
            }
            // writeArchive replaces the file through a temporary beside it and a rename.
            if (writeArchive(path, mol.nAtoms, mol.atomicNumber.data(), coords, mol.flags, E, 0, nullptr,
                             " .. ", title.c_str(), mol.pointGroup, nullptr, kArchiveCheckpoint) != 0)
                printMsg("Unable to write the checkpoint file\n");
            // The time is reset after a failed write as well, so the next attempt waits a full
            // interval instead of repeating at every cycle.
            clock.lastCheckpoint = pcgWallNow();
        }
    }
}

void setPcgWallClock(double (*wallTime)()) {
    gWallClock.store(wallTime);
}

// calcG takes its code by pointer, so it gets a local copy. It fills the member array energy_, of
// which only the first entry goes back to the minimiser.
void ForceFieldObjective::evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                                   const int32_t* ja, int code, int* outFlags) {
    int flags = code;
    zq::energy::calcG(n, x, energy_, g, a, ia, ja, &flags, outFlags, ff_);
    *energy = energy_[0];
}

void ForceFieldObjective::hessTimes(int n, const double* d, double* hd) {
    zq::energy::calcHD(n, d, hd, ff_);
}

// The two outcomes differ in what they leave behind. When the pattern fits, its values are filled
// at once; when it does not, ia[n] is raised to the whole need. With pcgScalarNeed 1000 and 100
// atoms it becomes at least 1000 + 300 + 1 = 1301, which the caller reads as 1300 entries, the row
// starts being 1-based.
int ForceFieldObjective::dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) {
    // The record keeps the capacity in 32 bits, so a larger one is clamped rather than wrapped. It
    // is set before the dump that follows.
    ff_->pcgScalarCapacity = static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
    const int full = zq::energy::dumpPcgHessianPattern(n, a, ia, ja, ff_);
    // The values of the Hessian blocks of the last evaluation, so that the first step is preconditioned.
    if (!full)
        zq::energy::calcHessianBlocks(ia, ja, a, ff_);
    else  // the entries the whole pattern needs, so that one enlargement suffices
        ia[n] = std::max<int64_t>(ia[n], static_cast<int64_t>(ff_->pcgScalarNeed) + 3LL * ff_->nAtoms + 1);
    return full;
}

// The pattern is built before it is sized, so the size returned belongs to the new pattern;
// pcgRebuiltStoreSize does the sizing alone.
int ForceFieldObjective::rebuildPattern() {
    zq::energy::buildPcgHessianPattern(ff_);
    return zq::energy::sizePcgHessian(ff_);
}

}  // namespace zq::minimisers
