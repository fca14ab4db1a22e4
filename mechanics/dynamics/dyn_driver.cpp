// The dynamics run: arrays, set-up, the step loop with its table, checkpoints, publication and soft stop,
// and the DYN_* records.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/nose_hoover.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"
#include "runtime/timers.h"

using zq::molecule::mmPrintLevel;

namespace zq::dynamics {

namespace {

constexpr int kFrameReals = 7;  // position, charge, dipole
constexpr uint32_t kInteractive = kMmForBuilder;
// Integrator codes of the constraint routines and the run statuses they become.
constexpr int kShakeNotConverged = -99, kShakeDeviates = -97, kRattleNotConverged = -98;
constexpr int kElecCutoffRange = 6;     // nbRanges: below 2e16 a finite cut-off
constexpr int kTouchingGroupPairs = 6;  // pairSets: the cell method's touching group pairs

// CPU time of the last energy-component report; one run per thread.
thread_local double t_reportClock = 0.0;

int checkpointSlots(const MmMolecule* mol) {
    if (mol->run.maxCheckpoints > 0) return mol->run.maxCheckpoints;
    // A store made without a slot count still has its slots.
    const size_t perSlot = (static_cast<size_t>(mol->nAtoms) + 1) * kFrameReals;
    return perSlot > 0 ? static_cast<int>(mol->run.checkpointData.size() / perSlot) : 0;
}

void writeCheckpoint(MmMolecule* mol, int slot) {
    const int n = mol->nAtoms;
    const size_t base = static_cast<size_t>(slot) * static_cast<size_t>(n) * kFrameReals;
    // The atomic dipoles a force field computes are the polarisation model's induced dipoles, as of the last
    // evaluation that solved them; only a record with that model has the store.
    const MmForceField* ff = mol->forceField.get();
    const double* dipoles =
        ff && ff->inducedDipoles.size() >= 3 * static_cast<size_t>(n) ? ff->inducedDipoles.data() : nullptr;
    for (int a = 0; a < n; ++a) {
        const int caller = mol->atomMapInverse.empty() ? a : mol->atomMapInverse[static_cast<size_t>(a)];
        if (caller < 0 || caller >= n) continue;
        const size_t at = base + static_cast<size_t>(caller) * kFrameReals;
        if (at + kFrameReals > mol->run.checkpointData.size()) continue;
        double* f = &mol->run.checkpointData[at];
        for (int d = 0; d < 3; ++d) f[d] = mol->coords[3 * static_cast<size_t>(a) + d];
        f[3] = static_cast<size_t>(a) < mol->dynamics.atomCharges.size() ? mol->dynamics.atomCharges[a] : 0.0;
        for (int d = 0; d < 3; ++d) f[4 + d] = dipoles ? dipoles[3 * static_cast<size_t>(a) + d] : 0.0;
    }
}

// Level-0 term-word bits whose slot refreshes leave the per-atom shares of pair class 1, and of classes 2
// and 3, in the force field's per-atom energy table.
constexpr int32_t kKeepsClass1Shares = zq::nonbonded::kCellRefreshSlot2;
constexpr int32_t kKeepsClass23Shares = zq::nonbonded::kCellRefreshSlot3 | zq::nonbonded::kCellRefreshSlot4;

// Copies `count` columns of the force field's per-atom energy table, from column `first`, to `to` on.
void copyEnergyColumns(const MmForceField& ff, int first, int count, double* to, size_t n) {
    for (int c = 0; c < count; ++c) {
        const double* column = zq::nonbonded::atomEnergyColumn(ff, first + c);
        if (column) std::copy(column, column + n, to + static_cast<size_t>(c) * n);
    }
}

// Frozen/non-frozen interaction energy: only with a cut-off grid and a recipe. 0 or 1. Pair class 0 is the
// cell method's touching group pairs, class 1 the near-list entries that are not touching, classes 2 and 3
// the near and far cells. Classes 1 to 3 are the per-atom shares the recipe's level-0 word keeps, as of the
// last step that refreshed them (class 1 is computed here when it keeps none). Each atom of a pair carries
// half of its energy, so twice the frozen atoms' shares is the frozen/moving interaction.
int frozenInteractionEnergy(MmMolecule* mol, std::vector<double>& table, double* record) {
    const MmForceField* ff = mol->forceField.get();
    const bool grid = ff && (ff->molFlags2 & kFfNbMethodMask) != 0 && ff->nbRanges[kElecCutoffRange] < 2e16;
    if (!grid || mol->dynamics.multiStepRecipe == 0) {
        printMsg("ERROR: partial frozen-nonfrozen energy not implemented\n");
        printMsg("Must use Grid with cuttofs & multistep recipie with approx. hess\n");
        return kDynRefused;
    }
    const size_t n = static_cast<size_t>(mol->nAtoms);
    double eq[4] = {}, er[4] = {};
    if (table.size() >= 8 * n) {
        std::fill(table.begin(), table.end(), 0.0);
        const int32_t word = mol->dynamics.multiStepWord[0];
        zq::nonbonded::CellKernelOut out;
        zq::nonbonded::calcNbPartialEnergy(ff->pairSets[kTouchingGroupPairs], mol->coords.data(), 0, nullptr,
                                           table.data(), out, *ff);
        if (word & kKeepsClass1Shares)
            copyEnergyColumns(*ff, 4, 2, table.data() + 2 * n, n);
        else
            zq::nonbonded::calcNbPartialEnergy2(1, mol->coords.data(), 0, nullptr, table.data() + 2 * n, out,
                                                *ff);
        if ((word & kKeepsClass23Shares) == kKeepsClass23Shares)
            copyEnergyColumns(*ff, 6, 4, table.data() + 4 * n, n);
        else
            printMsg("DEBUG: ERROR: Must use recipie which save temporary atomic energies!\n");
        for (size_t a = 0; a < n && a < mol->atomMobility.size(); ++a) {
            if (mol->atomMobility[a] != 0) continue;
            for (size_t k = 0; k < 4; ++k) {
                eq[k] += 2.0 * table[2 * k * n + a];
                er[k] += 2.0 * table[(2 * k + 1) * n + a];
            }
        }
    }
    const double vdw = er[0] + er[1] + er[2] + er[3];
    const double total = eq[0] + eq[1] + eq[2] + eq[3] + vdw;
    if (record) {
        record[1] = total;
        record[2] = vdw;
    }
    if (mmPrintLevel(mol->forceField.get()) > 0) {
        printMsg("Frozen <--> Non-Frozen (non-bonded) interaction energy:\n");
        printMsg("  Eq: ");
        for (double e : eq) printMsg(" %12.8f ", e);
        printMsg("\n  Er: ");
        for (double e : er) printMsg(" %12.8f ", e);
        printMsg("\n Total %12.8f\n", total);
    }
    return 0;
}

// The last step whose energy, coordinates and temperature were sound: a run that leaves them stops there,
// so that a blown-up run never hands NaN or flying atoms on as its result.
class SoundStep {
public:
    // False when the step just taken is not sound; `temperature` then tells how hot it ran.
    bool check(const MmMolecule* mol, double* temperature) const {
        const size_t n3 = 3 * static_cast<size_t>(mol->nAtoms);
        *temperature = kineticTemperature(mol, mol->dynamics.velocities.data());
        if (!(*temperature <= kRunawayTemperature)) return false;
        if (!mol->forceField || !std::isfinite(mol->forceField->energy[kETotal])) return false;
        // A barostat can blow the box up or crush it while the scaled atoms still read finite numbers.
        for (double edge : {mol->boxX, mol->boxY, mol->boxZ})
            if (!(std::isfinite(edge) && edge >= 0.0 && edge <= kLargestBoxEdge)) return false;
        for (size_t i = 0; i < n3; ++i)
            if (!std::isfinite(mol->coords[i]) || !std::isfinite(mol->dynamics.velocities[i])) return false;
        return true;
    }
    void keep(const MmMolecule* mol) {
        const size_t n3 = 3 * static_cast<size_t>(mol->nAtoms);
        coords_.assign(mol->coords.begin(), mol->coords.begin() + static_cast<std::ptrdiff_t>(n3));
        velocities_.assign(mol->dynamics.velocities.begin(),
                           mol->dynamics.velocities.begin() + static_cast<std::ptrdiff_t>(n3));
        box_[0] = mol->boxX, box_[1] = mol->boxY, box_[2] = mol->boxZ;
    }
    // Puts the kept step back and evaluates it, so that the record's energy is the geometry's own.
    void restore(MmMolecule* mol) const {
        std::copy(coords_.begin(), coords_.end(), mol->coords.begin());
        std::copy(velocities_.begin(), velocities_.end(), mol->dynamics.velocities.begin());
        mol->boxX = box_[0], mol->boxY = box_[1], mol->boxZ = box_[2];
        MmForceField* ff = mol->forceField.get();
        if (!ff) return;
        int word = kWordGradient, calcStatus = 0;
        double energy[kFfEnergyTerms] = {};
        // A step of this run already evaluated this record and method (the start ended the run on failure).
        (void)zq::energy::calcG(static_cast<int>(coords_.size()), mol->coords.data(), energy,
                                mol->dynamics.accelerations.data(), nullptr, nullptr, nullptr, &word,
                                &calcStatus, ff);
    }

private:
    std::vector<double> coords_, velocities_;
    double box_[3] = {};
};

}  // namespace

void publishStepProgress(MmMolecule* mol) {
    int step = mol->stepCounter;
    zq::driver::publishMmProgress(mol->coords.data(), &mol->energy, &mol->dynamics.kineticEnergyPerMolecule, &step,
                      mol->forceField.get());
}

void stepLabel(int step, char* mark, int* shown) {
    int s = step >= 0 ? step + 1 : step;
    *mark = ' ';
    if (s > 999) {
        s %= 1000;
        *mark = '+';
    } else if (s < 0) {
        s = -s;
        *mark = '-';
    }
    *shown = s;
}

void printDynamicsStep(MmMolecule* mol, bool header, int step, const double* coords, const double* velocities,
                       const double* masses, double baseEnergy, double* lastTotal, double* lastCpu) {
    double cpu = 0.0;
    if (lastCpu) {
        const double now = getCpuTime();
        cpu = now - *lastCpu;
        *lastCpu = now;
    }
    char mark = ' ';
    int shown = 0;
    stepLabel(step, &mark, &shown);
    if (header) {
        printMsg(" ****: %4s %12.4s %-13s %-12s %-9s %-9s %-9s %-9s %-9s %-9s %-10s", "#", "Time    ", "  Etot",
                 "  Epot", "   T", "T(trans)", " T(rot)", "T(g-tran)", "T(g-rot)", "T(vib)", " P(?)");
        if (mmPrintLevel(mol) > 2) printMsg(" %-s7 %-s7 %s", "Tsys(Tr)", "Tsys(rot)", "Counters");
        printMsg("\n");
    }
    KineticBreakdown kin;
    TemperatureBreakdown t;
    double variance[kKineticParts] = {};
    EnergyBreakdown energy;
    // Mode 0 only reads the velocities; a copy a step cost page faults at protein-in-water sizes.
    decomposeKineticEnergy(mol, 0, coords, const_cast<double*>(velocities), masses, &kin, &t, variance, &energy,
                           nullptr, nullptr, nullptr);
    const double epot = energy.e[0] - baseEnergy;
    const double total = kin.e[kPartAll] + epot;
    const double shownTotal = (step > 0 && lastTotal) ? 0.5 * (*lastTotal + total) : total;
    if (lastTotal) *lastTotal = total;
    printMsg(" Step> %c%3d %12.4f %13s %12s %9s %9s %9s %9s %9s %9s %10s ", mark, shown,
             mol->dynamics.simTime, fmtRealRing(4, shownTotal), fmtRealRing(3, epot),
             fmtRealRing(1, t.t[kPartAll]), fmtRealRing(1, t.t[kPartTrans]), fmtRealRing(1, t.t[kPartRot]),
             fmtRealRing(1, t.t[kPartGroupTrans]), fmtRealRing(1, t.t[kPartGroupRot]),
             fmtRealRing(1, t.t[kPartInternal]), fmtRealRing(4, 0.0));
    if (mmPrintLevel(mol) > 2) {
        printMsg(" %.1e %.1e ", t.t[kPartSysTrans], t.t[kPartSysRot]);
        if (step >= 0) {
            printMsg(" <%4d:", mol->dynamics.multiStepCounter[0]);
            for (int k = 1; k <= mol->dynamics.multiStepLevels && k < 7; ++k)
                printMsg("%d", mol->dynamics.multiStepCounter[k]);
            printMsg(">");
        }
    }
    printMsg("\n");
    if (mmPrintLevel(mol) > 2) {
        auto sd = [&](int p) { return fmtRealRing(1, std::sqrt(std::max(variance[p], 0.0))); };
        printMsg(" StdDev%c%3s %12.4s %13s %12s %9s %9s %9s %9s %9s %9s %10s ", ':', " ", " ", " ", " ",
                 sd(kPartAll), sd(kPartTrans), sd(kPartRot), sd(kPartGroupTrans), sd(kPartGroupRot),
                 sd(kPartInternal), fmtRealRing(4, 0.0));
        if (lastCpu) printMsg("  %7.3f", cpu);
        printMsg(" \n");
    }
}

int barostatRefused(const MmMolecule* mol) {
    const uint32_t boundary = mol->flags2 & kBoundaryMask;
    if (boundary != kPeriodicBox && boundary != kSoftWall) {
        printMsg("ERROR: the Nose-Hoover barostat (H_NPH, H_NPT) needs a box: give CUBE= or BOX_XYZ=\n");
        return kDynRefused;
    }
    // The cell method's periodic pairs keep no virial: only the list drivers give the box its pressure.
    if (boundary == kPeriodicBox && !(mol->flags2 & kListMode)) {
        printMsg("ERROR: the Nose-Hoover barostat (H_NPH, H_NPT) in a periodic box needs USE_MASA_NB\n");
        return kDynRefused;
    }
    return 0;
}

int runDynamicsSteps(MmMolecule* mol, double temperature, double pressure, double fieldStrength, double* boxX,
                     double* boxY, double* boxZ, int hooverMode) {
    if (t_reportClock == 0.0) t_reportClock = getCpuTime();
    std::strcpy(mol->pointGroup, "");
    const bool first = mol->stepCounter == -1;
    mol->options.initialTemperature = temperature;
    mol->options.pressure = pressure;
    mol->options.fieldStrength = fieldStrength;
    int r = 0;
    const double edges[3] = {mol->boxX, mol->boxY, mol->boxZ};
    // The keywords H_NVE to H_NPT store 1 to 4; the extended system reads 0 (neither) to 3 (both).
    if (hooverMode >= 1 && hooverMode <= 4) {
        if (hooverMode >= 3 && barostatRefused(mol) != 0) return kDynRefused;
        r = runNoseHooverStep(mol, first, hooverMode - 1);
    } else {
        r = mol->options.ensembleKind == kPositionVerlet ? runPositionVerletStep(mol, first)
                                                        : runMultiStepRecipe(mol, first);
    }
    if (boxX && boxY && boxZ) {
        *boxX = mol->boxX;
        *boxY = mol->boxY;
        *boxZ = mol->boxZ;
    }
    // A box that shrank below twice the cut-off would lose pairs without a word: the run ends here.
    if (r == kBoxBelowCutoffCode) return kDynRefused;
    if ((edges[0] != mol->boxX || edges[1] != mol->boxY || edges[2] != mol->boxZ) && checkPeriodicCutoff(mol) != 0)
        return kDynRefused;
    int result = 0;
    if (r == kShakeNotConverged) result = kDynShakeFailed;
    if (r == kShakeDeviates) result = kDynShakeDeviates;
    if (r == kRattleNotConverged) result = kDynRattleFailed;
    mol->run.cycleCount = mol->stepCounter;
    const int every = mol->options.printEvery;
    if (mmPrintLevel(mol) > 2 && every != 0 && (mol->stepCounter + 1) % every == 0) {
        zq::molecule::printEnergyComponents(mol->forceField.get());
        const double now = getCpuTime();
        printMsg("  Elapsed Time: %6.3f s   %6.5f s/step\n\n", now - t_reportClock, (now - t_reportClock) / every);
        t_reportClock = now;
    }
    return result;
}

int doDynamics(MmMolecule* mol) {
    if (!mol) return kDynRefused;
    mol->run.nCheckpoints = 0;
    if ((mol->options.hEnsemble == 3 || mol->options.hEnsemble == 4) && barostatRefused(mol) != 0)
        return kDynRefused;
    const int n = mol->nAtoms;
    const size_t n3 = 3 * static_cast<size_t>(n);
    const bool trackFrozen =
        (mol->flags & kTrackFrozenEnergy) == kTrackFrozenEnergy && !mol->run.checkpointExtra.empty();
    // Per-atom energy shares of the frozen/non-frozen measurement: Eq and Er columns of pair classes 0 to 3.
    std::vector<double> frozenTable;
    if (trackFrozen) {
        try {
            frozenTable.assign(8 * static_cast<size_t>(n), 0.0);
        } catch (const std::bad_alloc&) {
            callOutputCB("Unable to allocate memory for Dyanmics Run.\n");
            return kDynNoMemory;
        }
    }

    if (mol->dynamics.simTime > 0.0 && mol->dynamics.velocities.size() >= n3 &&
        mol->dynamics.accelerations.size() >= n3 &&
        mol->dynamics.inverseMasses.size() >= static_cast<size_t>(n) && mol->forceField) {
        const int refreshed = zq::driver::refreshNbSetup(mol->coords.data(), mol, mol->forceField.get());
        if (refreshed != 0) return refreshed;
    } else {
        std::vector<double> scratchMasses;
        try {
            mol->dynamics.velocities.assign(n3, 0.0);
            mol->dynamics.accelerations.assign(n3, 0.0);
            mol->dynamics.inverseMasses.assign(static_cast<size_t>(n), 0.0);
            scratchMasses.assign(static_cast<size_t>(n) + 1, 0.0);
        } catch (const std::bad_alloc&) {
            callOutputCB("Unable to allocate memory for Dyanmics Run.\n");
            return kDynNoMemory;
        }
        const bool given = mol->atomExtra.size() >= n3 && !(mol->flags & kNewVelocities);
        if (given)
            std::copy(mol->atomExtra.begin(), mol->atomExtra.begin() + static_cast<std::ptrdiff_t>(n3),
                      mol->dynamics.velocities.begin());
        mol->dynamics.simTime = 0.0;
        mol->dynamics.multiStepLevels = -1;  // the recipe is set up on the first step
        printMsg("DEBUG: before setup_dynFF\n");
        const double box[3] = {mol->boxX, mol->boxY, mol->boxZ};
        const int status = setupDynamics(
            mol, mol->dynamics.velocities.data(), mol->dynamics.accelerations.data(), scratchMasses.data(),
            mol->dynamics.inverseMasses.data(), mol->options.initialTemperature, mol->options.fieldStrength,
            nullptr, box, given, 0, "mechanics/dynamics/dyn_driver.cpp", __LINE__);
        printMsg("DEBUG: after setup_dynFF %p %p\n", static_cast<void*>(scratchMasses.data()),
                 static_cast<void*>(mol->dynamics.inverseMasses.data()));
        if (status != 0) return status;
    }

    const int table = mmPrintLevel(mol->forceField.get());
    double wall = getWallTime(), cpu = getCpuTime();
    if (mmPrintLevel(mol) > 2) printMsg(" Dynamics setup time %7.3f\n", cpu);
    mol->dynamics.lastCheckpointStep = 0;
    int slot = 0;
    double lastTotal = 0.0, lastCpu = cpu, initialEnergy = 0.0;
    bool tableRan = false;
    double pubWall = wall, pubCpu = cpu;
    int pubStep = 0;
    const int slots = checkpointSlots(mol);
    int status = 0;
    SoundStep sound;
    try {
        sound.keep(mol);
    } catch (const std::bad_alloc&) {
        callOutputCB("Unable to allocate memory for Dyanmics Run.\n");
        return kDynNoMemory;
    }
    if (mol->stepCounter < mol->maxCycles) {
        for (;;) {
            const int r = runDynamicsSteps(mol, mol->options.initialTemperature, mol->options.pressure,
                                           mol->options.fieldStrength, &mol->boxX, &mol->boxY, &mol->boxZ,
                                           mol->options.hEnsemble);
            double temperature = 0.0;
            if (!sound.check(mol, &temperature)) {
                const double energy = mol->forceField ? mol->forceField->energy[kETotal] : 0.0;
                sound.restore(mol);
                if (r != 0) {  // a failed constraint step says so itself
                    printMsg("Warning: Dynamics step failed (%d)\n", r);
                    status = std::abs(r);
                    break;
                }
                printMsg("ERROR: dynamics blew up at step %d (temperature %g K, limit %g K; energy %g kcal/mol); "
                         "the run stops and keeps the geometry of the step before. A shorter TIME_STEP=, a larger "
                         "box or a sounder start may help.\n",
                         mol->stepCounter + 1, temperature, kRunawayTemperature, energy);
                status = kDynRunaway;
                break;
            }
            sound.keep(mol);
            if (table > 0) {
                const bool header = mol->stepCounter == 0 || (mol->stepCounter + 1) % 1000 == 0;
                printDynamicsStep(mol, header, mol->stepCounter, mol->coords.data(),
                                  mol->dynamics.velocities.data(), mol->atomMasses.data(),
                                  mol->dynamics.basePotentialEnergy, &lastTotal, &lastCpu);
                tableRan = true;
                if (mol->stepCounter == 0) initialEnergy = lastTotal;
            }
            bool checkpoint = false;
            if (mol->run.checkpointEvery > 0 && slots > 0 &&
                mol->stepCounter >= mol->dynamics.lastCheckpointStep + mol->run.checkpointEvery) {
                if (slot >= slots) slot = 0;
                writeCheckpoint(mol, slot);
                if (trackFrozen) {
                    double* record = static_cast<size_t>(slot + 1) * 10 <= mol->run.checkpointExtra.size()
                                         ? &mol->run.checkpointExtra[static_cast<size_t>(slot) * 10]
                                         : nullptr;
                    if (frozenInteractionEnergy(mol, frozenTable, record) != 0) return kDynRefused;
                }
                ++slot;
                if (mol->run.nCheckpoints < slots) ++mol->run.nCheckpoints;
                mol->dynamics.lastCheckpointStep = mol->stepCounter;
                checkpoint = true;
            }
            const double nowWall = getWallTime();
            const bool interactive = (mol->flags & kInteractive) != 0;
            const double since = nowWall - pubWall;
            if (checkpoint || (interactive && (mol->options.refreshTime <= 0.0 || since > mol->options.refreshTime ||
                                               since < 0.0))) {
                const double before = getCpuTime();
                publishStepProgress(mol);
                const double after = getCpuTime();
                if (mmPrintLevel(mol) > 3)
                    printMsg("DEBUG: refreshed builder @ %5d (%2d) wall: %5.3f  cpu: %5.3f %5.3f\n",
                             mol->stepCounter + 1, mol->stepCounter - pubStep, since, before - pubCpu, after - before);
                pubWall = nowWall;
                pubCpu = after;
                pubStep = mol->stepCounter;
            }
            if (r != 0) {
                printMsg("Warning: Dynamics step failed (%d)\n", r);
                status = std::abs(r);
                break;
            }
            if (zq::driver::getMmSoftKill() != 0) {
                printMsg(" Job terminatide early\n");
                status = kDynStopped;
                break;
            }
            if (mol->stepCounter >= mol->maxCycles) break;
        }
    }
    const double finalEnergy = tableRan ? lastTotal : 0.0;
    if (table > 1) {
        printMsg(" Sum: %2s   Final Energy  %13s \n", "", fmtRealRing(4, finalEnergy));
        printMsg(" Sum: %2s Initial Energy  %13s \n", "", fmtRealRing(4, initialEnergy));
    }
    if (mol->propList) {
        addPropToList(mol->propList.get(), "DYN_BASE_POT_E", 1, 1, PROP_REAL,
                      &mol->dynamics.basePotentialEnergy, nullptr);
        addPropToList(mol->propList.get(), "DYN_INIT_ENERGY", 1, 1, PROP_REAL, &initialEnergy, nullptr);
        double fin = finalEnergy;
        addPropToList(mol->propList.get(), "DYN_FINAL_ENERGY", 1, 1, PROP_REAL, &fin, nullptr);
    }
    if (mol->flags & kPrintCoordsAtEnd) zq::molecule::printAtomTable(mol->forceField.get(), mol->coords.data());
    if (mol->flags & kInteractive) publishStepProgress(mol);
    return status;
}

}  // namespace zq::dynamics
