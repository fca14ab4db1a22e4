// The PCG minimiser's records side: settings read from the records, the force-field record's energy code as
// its objective, and the context that keeps its buffers, measures, reports and publishes through the records.
#include "mechanics/driver/pcg_record.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/dev_flags.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/int_coord_change.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/archive.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/timers.h"

using zq::molecule::mmPrintLevel;

namespace zq::driver {

using zq::minimisers::PcgCycleReport;
using zq::minimisers::PcgSettings;
using zq::minimisers::PcgTableLine;
using zq::minimisers::PcgWorkCache;
using zq::molecule::ffFamily;
using zq::molecule::testDebugFlag;
using zq::molecule_io::kArchiveCheckpoint;
using zq::molecule_io::writeArchive;

namespace {

constexpr uint32_t kDevNewOrder = 2;  // developer flag NEW_ORDER

// Set once before runs start, read by every minimisation.
std::atomic<double (*)()> gWallClock{nullptr};

double pcgWallNow() {
    auto fn = gWallClock.load();
    return fn ? fn() : getWallTime();
}

void pcgPublish(MmMolecule* mol, const double* x, double e, double gMax, int cycle) {
    auto fn = zq::molecule::pcgRunServices().publish;
    if (fn) fn(mol, x, e, gMax, cycle);
}

// The table's line as the job output's cycle table prints it.
zq::molecule::MinimizerCycleLine tableLine(const PcgCycleReport& c) {
    zq::molecule::MinimizerCycleLine line;
    line.cycle = c.cycle;
    line.energy = c.energy;
    line.maxGradient = c.maxGradient;
    line.meanGradient = c.meanGradient;
    line.maxStep = c.maxMove;
    line.meanStep = c.meanMove;
    line.maxAngle = c.maxAngle;
    line.meanAngle = c.meanAngle;
    line.maxTorsion = c.maxTorsion;
    line.angleExtra = c.meanTorsion;
    line.maxAbsStep = c.stepLength;
    line.cgRestarts = c.newtonIts;
    line.cgSecond = c.nestedIts;
    line.cgInner = c.newtonCode;
    line.residualNorm = c.residual;
    line.lineFraction = c.stepFraction;
    line.lineCount = c.lineEvals;
    line.lineCount2 = c.lineInfo;
    for (int t = 0; t < 5; ++t) line.tests[t] = c.tests[t];
    line.extraCount = c.score;
    return line;
}

}  // namespace

PcgSettings pcgSettings(const MmMolecule* mol, const MmForceField& ff) {
    PcgSettings s;
    // The run's own level: at 1 (the default) the table's start, every PRINT=-th cycle, its end and the
    // stop messages; from 2 every cycle and the convergence tests.
    s.printLevel = mmPrintLevel(&ff);
    // The Newton step leaves out the molecule's overall translation and rotation, which cost a free molecule
    // nothing. An external field, frozen atoms or pinned atoms make them cost energy: the step keeps them
    // then (as for a symmetric molecule), where the minimiser would otherwise reach them only by its
    // fall-back steps.
    const bool anchored = (ff.molFlags2 & kMm2ExternalField) != 0 ||
                          (mol && ((mol->flags & kMmFrozenAtoms) != 0 || mol->nPinned > 0));
    if (ff.ffFlags2 & kFfRigidGroups)
        s.symMode = 3;
    else if (mol && (std::strncmp(mol->pointGroup, "C1", 2) != 0 || anchored))
        s.symMode = 2;
    s.mm4 = ffFamily(mol ? mol->options.forceFieldCode : 0).mm4();
    s.checkHess = mol ? mol->options.checkHess : 0;
    s.printEvery = mol ? mol->options.printEvery : 0;
    s.trackFrozenEnergy = mol && (mol->flags & kMmTrackNbFrozenE);
    s.nbMethod = (ff.molFlags2 & kFfNbMethodMask) != 0;
    s.siteAxes = !ff.frozenAxes.empty();
    s.newOrder = testDebugFlag(kDevNewOrder) != 0;
    return s;
}

void ForceFieldObjective::evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                                   const int32_t* ja, int code, int* outFlags) {
    // After a failure the run is ending: no further evaluation, and its refusal is said once.
    if (failure_ == zq::energy::kCalcOk) {
        int flags = code;
        failure_ = zq::energy::calcG(n, x, energy_, g, a, ia, ja, &flags, outFlags, ff_);
    }
    *energy = energy_[0];
}

void ForceFieldObjective::hessTimes(int n, const double* d, double* hd) {
    zq::energy::calcHD(n, d, hd, ff_);
}

int ForceFieldObjective::dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) {
    ff_->pcgScalarCapacity = static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
    const int full = zq::energy::dumpPcgHessianPattern(n, a, ia, ja, ff_);
    // The values of the Hessian blocks of the last evaluation, so that the first step is preconditioned.
    if (!full)
        zq::energy::calcHessianBlocks(ia, ja, a, ff_);
    else  // the entries the whole pattern needs, so that one enlargement suffices
        ia[n] = std::max<int64_t>(ia[n], static_cast<int64_t>(ff_->pcgScalarNeed) + 3LL * ff_->nAtoms + 1);
    return full;
}

int ForceFieldObjective::rebuildPattern() {
    // A pattern that could not be built ends the run at its next cycle (failure()).
    const int built = zq::energy::buildPcgHessianPattern(ff_);
    if (built != 0 && failure_ == zq::energy::kCalcOk) failure_ = built;
    return zq::energy::sizePcgHessian(ff_);
}

int ForceFieldObjective::patternStoreSize(int) {
    return zq::energy::sizePcgHessian(ff_);
}

void ForceFieldObjective::followReordering(int n, const int32_t* inIa, const int32_t* inJa,
                                           const int32_t* placedAt, const int32_t* ia, const int32_t* ja) {
    zq::energy::followPcgReordering(n, inIa, inJa, placedAt, ia, ja);
}

void ForceFieldObjective::remapBlocks() {
    zq::energy::mapPcgHessianBlocks(ff_);
}

RecordPcgContext::RecordPcgContext(MmMolecule* mol, MmForceField* ff)
    : mol_(mol), ff_(ff), unitFlags_(ff->molFlags2) {}

PcgWorkCache* RecordPcgContext::workCache() {
    if (!ff_->pcgWork) {
        try {
            ff_->pcgWork = std::make_shared<PcgWorkCache>();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return ff_->pcgWork.get();
}

int RecordPcgContext::scratchCoords() {
    return ff_->nCoords;
}

void RecordPcgContext::measureChange(int n, double* x, double ic[6], bool table) {
    MmForceField* ff = ff_;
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

bool RecordPcgContext::stopRequested() {
    auto fn = zq::molecule::pcgRunServices().softKill;
    return (fn ? fn() : 0) == 1;
}

void RecordPcgContext::publish(const double* x, double energy, double gMax, int cycle) {
    pcgPublish(mol_, x, energy, gMax, cycle);
}

void RecordPcgContext::startCycles(int cycle) {
    clock_.lastPublish = pcgWallNow();
    clock_.lastCheckpoint = clock_.lastPublish;
    clock_.lastCpu = getCpuTime();
    clock_.lastPublishCycle = cycle;
}

namespace {

// Whether a checkpoint may stand in for the job's archive: the job writes one (neither ONLYPROPIN nor
// NO_ARCHIVE), and the run is the job's own, not a pool worker's copy, whose threads would write one file.
bool checkpointsArchive(const MmMolecule& mol) {
    return (mol.flags & (kMmOnlyPropIn | kMmNoPreviousArchive)) == 0 && mol.slotIndex == 0;
}

// The checkpoint in the caller's atom order, as the job's archive is written.
void writeCheckpoint(MmMolecule& mol, const double* coords, double E, int cycle) {
    char path[1024] = "";
    getJobFilePathN("ARCHIVE", path, nullptr, static_cast<int>(sizeof(path)));
    const std::string title = "Temporary Checkpoint, step " + std::to_string(cycle);
    const int n = mol.nAtoms;
    const std::vector<int> order = zq::molecule::atomsInInputOrder(mol, n);
    std::vector<int32_t> z;
    std::vector<double> xyz;
    const int32_t* elements = mol.atomicNumber.data();
    if (!zq::molecule::isIdentityOrder(order)) {
        try {
            z.resize(static_cast<size_t>(n));
            xyz.resize(3 * static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            printMsg("Unable to write the checkpoint file\n");
            return;
        }
        zq::molecule::gatherAtoms(order, mol.atomicNumber.data(), z.data(), 1);
        zq::molecule::gatherAtoms(order, coords, xyz.data(), 3);
        elements = z.data();
        coords = xyz.data();
    }
    // writeArchive replaces the file through a temporary beside it and a rename.
    if (writeArchive(path, n, elements, coords, mol.flags, E, 0, nullptr, " .. ", title.c_str(),
                     mol.pointGroup, nullptr, kArchiveCheckpoint) != 0)
        printMsg("Unable to write the checkpoint file\n");
}

}  // namespace

// The builder's view refreshed at its refresh time, or else a checkpoint archive written every refresh time
// (at least a minute, else five) of a run whose own print level is not 0.
void RecordPcgContext::cycleDone(int n, double* x, double E, double gMax, int cycle, int printLevel) {
    if (!mol_) return;
    MmMolecule& mol = *mol_;
    MmForceField* ff = ff_;
    ProgressClock& clock = clock_;
    if (mol.flags & kMmForBuilder) {
        const double now = pcgWallNow();
        const double since = now - clock.lastPublish;
        const double interval = mol.options.refreshTime;
        if (!(interval > 0.0 && since >= 0.0 && since <= interval)) {
            const double cpu0 = getCpuTime();
            pcgPublish(&mol, x, E, gMax, cycle);
            const double cpu1 = getCpuTime();
            if (printLevel > 4)
                printMsg("refreshed builder @ %5d (%2d) wall: %5.3f  cpu: %5.3f %5.3f\n", cycle,
                         cycle - clock.lastPublishCycle, since, cpu1 - clock.lastCpu, cpu1 - cpu0);
            clock.lastPublishCycle = cycle;
            clock.lastCpu = cpu1;
            clock.lastPublish = pcgWallNow();
        }
    } else if (mmPrintLevel(ff) != 0 && mol.options.refreshTime > 0.0 && checkpointsArchive(mol)) {
        if (mol.options.refreshTime < 60.0) mol.options.refreshTime = 300.0;
        const double now = pcgWallNow();
        if (now - clock.lastCheckpoint > mol.options.refreshTime) {
            const double* coords = x;
            if (ff->nReduced > 0 && ff->fullCoords.size() >= 3 * static_cast<size_t>(mol.nAtoms)) {
                zq::energy::copyReducedCoords(n, x, ff->nAtoms, ff->fullCoords.data(), ff);
                coords = ff->fullCoords.data();
            }
            writeCheckpoint(mol, coords, E, cycle);
            clock.lastCheckpoint = pcgWallNow();
        }
    }
}

void RecordPcgContext::reportLine(PcgTableLine kind, int printLevel, const PcgCycleReport& line) {
    using namespace zq::molecule;
    if (kind == PcgTableLine::Start) {
        printMinimizerCycle(kCycleHeader, printLevel, tableLine(line), unitFlags_);
    } else if (kind == PcgTableLine::End) {
        printMinimizerCycle(kCycleSeparator, printLevel, tableLine(line), unitFlags_);
    } else {
        MinimizerCycleLine cycleLine = tableLine(line);
        cycleLine.stepKind = 1;
        printMinimizerCycle(kCycleLine, printLevel, cycleLine, unitFlags_);
    }
}

void RecordPcgContext::reportTests(int printLevel, const double values[7], const double limits[7]) {
    zq::molecule::printConvergenceTests(printLevel, values, limits, unitFlags_);
}

void RecordPcgContext::reportEnergy() {
    zq::molecule::printEnergyComponents(ff_);
}

void setPcgWallClock(double (*wallTime)()) {
    gWallClock.store(wallTime);
}

}  // namespace zq::driver
