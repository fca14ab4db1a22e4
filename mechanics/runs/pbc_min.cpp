// Periodic-box minimisation: the small minimiser over the cubic box edge, each energy a full relaxation.
#include "mechanics/runs/pbc_min.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/runs/conformer_runs.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"

using zq::molecule::mmPrintLevel;

namespace zq::runs {
using namespace zq::minimisers;
using zq::molecule::firstMmMolecule;

namespace {

// The energy unit of the small minimiser's report: the first molecule record's.
double reportEnergyUnit() {
    double factor = 1.0;
    if (MmMolecule* first = firstMmMolecule())
        zq::molecule::getEnergyUnitLabel(first->flags2, &factor, nullptr, nullptr, nullptr);
    return factor;
}

constexpr int kSelfTestVars = 8;
constexpr double kSelfTestStep = 5e-4;
constexpr double kBoxStep = 0.05;  // Å; finite-difference steps of 0.0025 Å with the step scale below
constexpr double kBoxStepScale = 0.05;
constexpr int kSolventBits = 7;  // low bits of postSolventModel

void setKeys(MmMolecule* mol, const char* format, int level) {
    char keys[64];
    std::snprintf(keys, sizeof keys, format, level);
    setMmKeys(mol, keys);
}

constexpr int kRelaxationUnfinished = -33;  // out of cycles or uncertain

// Relaxes the molecule in a cubic box of edge x[0]; E the relaxed energy. A failed relaxation's status ends
// the search; one that only ran out of cycles is counted and its energy (an upper bound) is used.
void runAt(PbcBoxRun& run, int n, const double* x, double& E) {
    MmMolecule* mol = run.mol;
    if (n != 1) {
        // A failure status, never an exit: the library lends the caller's process.
        printMsg("3-D PBC minimizations not yet implmented\n");
        if (run.status == 0) run.status = 1;
        E = mol->energy;
        return;
    }
    char keys[64];
    // Full precision: a rounded edge would put the finite-difference points off their steps.
    std::snprintf(keys, sizeof keys, "CUBE=%.12g", x[0]);
    setMmKeys(mol, keys);
    const int status = runConformerMechanics(mol, 0, nullptr);
    if (status == kRelaxationUnfinished)
        ++run.unconverged;
    else if (status != 0 && run.status == 0)
        run.status = status;
    E = mol->energy;
    if (run.status == 0 && (run.bestCoords.empty() || E < run.bestEnergy)) {
        run.bestEnergy = E;
        run.bestEdge = x[0];
        run.bestUnfinished = status == kRelaxationUnfinished;
        run.bestCoords.assign(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    }
}

double* geometry(MmMolecule* mol, int slot) {
    return mol->boxCache.boxCoordCache.data() + static_cast<size_t>(slot) * 3 * mol->nAtoms;
}

enum Slot { kAStart = 0, kAEnd = 1, kBStart = 2, kBEnd = 3 };

void loadGeometry(MmMolecule* mol, int slot) {
    const double* g = geometry(mol, slot);
    std::copy(g, g + 3 * mol->nAtoms, mol->coords.begin());
}

void saveGeometry(MmMolecule* mol, int slot) {
    std::copy(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms, geometry(mol, slot));
}

bool sameVector(int n, const double* a, const double* b) {
    for (int i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

void recordBase(PbcBoxRun& run, int n, const double* x, double& E, int kind) {
    MmMolecule* mol = run.mol;
    if (kind == kEvalHessBase) {
        loadGeometry(mol, kAEnd);
        return;
    }
    const bool slotA = kind == kEvalBase;
    mol->boxCache.boxCacheState = slotA ? 0 : -1;
    saveGeometry(mol, slotA ? kAStart : kBStart);
    // The second relaxation starts from the first one's result.
    runAt(run, n, x, E);
    saveGeometry(mol, slotA ? kAEnd : kBEnd);
    std::copy(x, x + n, mol->boxCache.boxEdgeCache.begin() + (slotA ? 0 : n));
    (slotA ? mol->boxCache.boxEnergyA : mol->boxCache.boxEnergyB) = E;
}

void copySlotAToB(MmMolecule* mol, int n) {
    std::copy(geometry(mol, kAStart), geometry(mol, kAEnd + 1), geometry(mol, kBStart));
    std::copy_n(mol->boxCache.boxEdgeCache.begin(), n, mol->boxCache.boxEdgeCache.begin() + n);
    mol->boxCache.boxEnergyB = mol->boxCache.boxEnergyA;
}

void copySlotBToA(MmMolecule* mol, int n) {
    std::copy(geometry(mol, kBStart), geometry(mol, kBEnd + 1), geometry(mol, kAStart));
    std::copy_n(mol->boxCache.boxEdgeCache.begin() + n, n, mol->boxCache.boxEdgeCache.begin());
    mol->boxCache.boxEnergyA = mol->boxCache.boxEnergyB;
}

// One relaxation at the molecule's current box: 0 when it converged or only ran out of cycles (then said,
// naming which relaxation), else its failure status.
int relaxOnce(MmMolecule* mol, const char* which) {
    const int status = runConformerMechanics(mol, 0, nullptr);
    if (status == kRelaxationUnfinished) {
        printMsg(
            " The %s relaxation stopped at its cycle limit; its geometry and energy are used as they stand\n",
            which);
        return 0;
    }
    return status;
}

int runBoxMode(MmMolecule* mol, int mode) {
    const int p = mmPrintLevel(mol);
    const int savedPostSolvent = mol->options.postSolventModel;
    auto restore = [&]() {
        setKeys(mol, "PRINTLEV=%d", p);
        mol->options.postSolventModel =
            (mol->options.postSolventModel & ~kSolventBits) | (savedPostSolvent & kSolventBits);
    };
    setKeys(mol, "POSTSOLVENT=NONE PRINTLEV=%d", p + 2);
    printMsg("\n Initial minimization\n");
    // A liquid box seldom settles within a search's cycle limit: the unfinished geometry is only where the
    // search over the edge starts. A failed set-up would fail at every edge, so it ends the search.
    int status = relaxOnce(mol, "initial");
    if (status != 0) {
        restore();
        return status;
    }
    setKeys(mol, "PRINTLEV=%d", std::max(1, p - 1));
    if (!(mol->flags2 & kMm2PeriodicBox)) {
        printMsg("PBC must be on for PBC minimizer, xyz not implemented\n");
        restore();
        return 1;
    }
    const double startEdge = mol->boxX;
    double x = startEdge;
    // Every trial sets all three edges: a box of unequal edges becomes a cube of the first one.
    if (mol->boxY != startEdge || mol->boxZ != startEdge)
        printMsg(
            " The box minimisation varies a cubic box: the %g x %g x %g A box becomes a cube of edge %g A\n",
            mol->boxX, mol->boxY, mol->boxZ, startEdge);
    const SmallVarBounds bounds{0.25 * x, 5.0 * x, kBoxStep, 1.0 / std::max(1, mol->nAtoms)};
    mol->boxCache.boxCacheState = 1;
    PbcBoxRun run;
    run.mol = mol;
    // A relaxation that runs out of cycles still gives the search its energy: the line search's far trial
    // edges (down to a quarter of the start) crush the liquid and seldom converge, and their energies are
    // rejected anyway. Any other failure ends the search with its status.
    SmallMinLimits limits;
    limits.stopStatus = &run.status;
    limits.energyUnit = reportEnergyUnit();
    const int r = smallMinimize(mode, 1, &x, &bounds, kBoxStepScale, p, pbcBoxEnergy, &run, limits);
    if (run.status != 0) {
        restore();
        return run.status;
    }
    if (run.unconverged > 0)
        printMsg(" %d trial box relaxations ran out of cycles; their energies were used as they stood\n",
                 run.unconverged);
    // The relaxed energy is a rugged function of the edge (each point a relaxation from another start), so
    // the point the minimiser returns may lie above one it evaluated on the way: the box ends at the lowest.
    if (!run.bestCoords.empty()) {
        if (run.bestEdge != x)
            printMsg(
                " The search ended at edge %f; edge %f gave the lowest relaxed energy seen and is kept\n", x,
                run.bestEdge);
        if (run.bestEdge == startEdge)
            printMsg(
                " No trial edge relaxed to a lower energy than the starting edge; the box keeps its size\n");
        x = run.bestEdge;
        std::copy(run.bestCoords.begin(), run.bestCoords.end(), mol->coords.begin());
    }
    printMsg("\n Final Box Size = %f \n", x);
    // A relaxation cut short stands above its relaxed energy: the search compared upper bounds, so the edge is
    // the best of what it saw, not a settled minimum.
    if (run.unconverged > 0)
        printMsg(
            " %d trial relaxations stopped at their cycle limit%s,\n"
            " so their energies were upper bounds: this edge gave the lowest energy seen, not a settled minimum\n"
            " of the relaxed energy, and a lower one may lie at another edge.\n",
            run.unconverged, run.bestUnfinished ? " (this edge's own among them)" : "");
    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    addPropToList(mol->propList.get(), "MM_FINAL_BOX_SIZE:STATIC", 1, 1, PROP_REAL, &x, nullptr);
    char keys[96];
    std::snprintf(keys, sizeof keys, "PRINTLEV=%d CUBE=%.12g", p + 2, x);
    setMmKeys(mol, keys);
    status = relaxOnce(mol, "final");
    restore();
    return status != 0 ? status : r;
}

}  // namespace

void pbcBoxEnergy(int n, const double* x, double* /*s*/, double& E, int kind, void* context) {
    PbcBoxRun& run = *static_cast<PbcBoxRun*>(context);
    MmMolecule* mol = run.mol;
    const bool cached = !mol->boxCache.boxCoordCache.empty();
    if (kind > 0) {
        if (cached && mol->boxCache.boxCacheState == 0) loadGeometry(mol, kAStart);
        if (cached && mol->boxCache.boxCacheState == -1) loadGeometry(mol, kBStart);
        runAt(run, n, x, E);
        if (cached) loadGeometry(mol, kAEnd);
        return;
    }
    if (!cached) {
        mol->boxCache.boxCoordCache.assign(6 * 3 * static_cast<size_t>(mol->nAtoms), 0.0);
        mol->boxCache.boxEdgeCache.assign(3 * static_cast<size_t>(n), 0.0);
        runAt(run, n, x, E);
        recordBase(run, n, x, E, kind);
        return;
    }
    const double* vecA = mol->boxCache.boxEdgeCache.data();
    const double* vecB = vecA + n;
    if (sameVector(n, x, vecA)) {
        loadGeometry(mol, kAEnd);
        E = mol->boxCache.boxEnergyA;
        mol->boxCache.boxCacheState = kind;
        if (kind != kEvalBase) copySlotAToB(mol, n);
        return;
    }
    if (sameVector(n, x, vecB)) {
        loadGeometry(mol, kBEnd);
        if (kind == kEvalBase) {
            copySlotBToA(mol, n);
            mol->boxCache.boxCacheState = 0;
        }
        E = mol->boxCache.boxEnergyB;
        return;
    }
    if (kind == kEvalLineBase) {
        if (mol->boxCache.boxCacheState == 0) {
            loadGeometry(mol, kAEnd);
        } else {
            double dA = 0.0, dB = 0.0;
            for (int i = 0; i < n; ++i) {
                dA += (x[i] - vecA[i]) * (x[i] - vecA[i]);
                dB += (x[i] - vecB[i]) * (x[i] - vecB[i]);
            }
            loadGeometry(mol, dA < dB ? kAEnd : kBEnd);
        }
    }
    runAt(run, n, x, E);
    recordBase(run, n, x, E, kind);
}

void pbcTestObjective(int n, const double* x, double* /*s*/, double& E, int /*kind*/, void* context) {
    if (n != kSelfTestVars) {
        printMsg("Problem with assert Dimension %d!=%d\n", n, kSelfTestVars);
        if (context) *static_cast<int*>(context) = 1;  // the self-test's stop status
        E = 0.0;
        return;
    }
    static constexpr double kCentre[kSelfTestVars] = {-1, 2, 3, 4, 5, 0, 0, 0};
    double d[kSelfTestVars];
    for (int i = 0; i < kSelfTestVars; ++i) d[i] = x[i] - kCentre[i];
    double q = 0.0, s = 0.0, b = 0.0;
    for (int i = 0; i < kSelfTestVars; ++i) {
        for (int j = i; j < kSelfTestVars; ++j) {
            q += (10 * i + j + 11) * d[i] * d[j];
            s += 0.1 * (2.5 * i + 3.5 * j) * d[i] * d[i] * d[j] * d[j];
            for (int k = j; k < kSelfTestVars; ++k) {
                if (k > j) s += 2.0 * (i + j + k) * std::sin(d[i]) * std::sin(d[j]) * std::sin(d[k]);
                b += 0.01 * (4.5 * i + 5.5 * j + 6.5 * k) * d[i] * d[i] * d[j] * d[j] * d[k] * d[k];
            }
        }
    }
    E = q + s + b;
}

int runPbcSelfTest(int mode, int printLevel, double* x) {
    printMsg("\n\n!!! Testing silly function in %d-space, order=%d\n\n", kSelfTestVars, 6);
    SmallVarBounds bounds[kSelfTestVars];
    for (int i = 0; i < kSelfTestVars; ++i) {
        x[i] = 0.01 * (i + 1);
        bounds[i] = {-100.0, 100.0, kSelfTestStep, 1.0};
    }
    int failed = 0;
    SmallMinLimits limits;
    limits.stopStatus = &failed;
    limits.energyUnit = reportEnergyUnit();
    return smallMinimize(mode, kSelfTestVars, x, bounds, kSelfTestStep, printLevel, pbcTestObjective,
                         &failed, limits);
}

int pbcMinWrapper(MmMolecule* mol, int xMode) {
    bool selfTest = xMode >= 10;
    int mode = xMode % 10;
    if (xMode < 0 || xMode >= 20) {
        printMsg("Warning Bad xMode in pbcMinWrapper()\n");
        mode = 0;
    }
    if (selfTest) {
        double x[8];
        return runPbcSelfTest(mode, mmPrintLevel(mol), x);
    }
    return runBoxMode(mol, mode);
}

}  // namespace zq::runs

bool zq::runs::runSelectedPbcMin(MmMolecule* mol, int* result) {
    constexpr int kPbcFirst = 90, kPbcLast = 110;
    if (mol->pbcSelector < kPbcFirst || mol->pbcSelector > kPbcLast) return false;
    const int mode = mol->pbcSelector - kPbcFirst;
    mol->search.searchType = 0;
    mol->pbcSelector = 0;
    *result = pbcMinWrapper(mol, mode);
    return true;
}
