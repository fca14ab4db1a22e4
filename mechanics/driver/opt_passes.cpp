// The optimisation passes: step plans of the macro modes, symmetry before every pass, retries, constraint
// improvement and the thaw of temporary constraints.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/driver/final_solvation.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/point_group.h"
#include "mechanics/geometry/symmetrize.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/nonbonded/nb_constraints_release.h"
#include "mechanics/pharmacophore/mm_pharm_match.h"
#include "runtime/messages.h"

namespace zq::driver {

namespace {

constexpr int kThaw = kMmOptThaw;
constexpr int kNoHugeHess = kMmOptNoHugeHess;
constexpr int kThawNonHs = kMmOptThawNonHs;
constexpr int kMaxTries = 7;  // constraint-improvement minimisations before giving up

int outputLevel(const MmMolecule* mol) {
    return static_cast<int>(mol->flags & kMmPrintLevelMask);
}

struct PlanRow {
    double fb, fe, fg;
    int mtype, hess, lo, hi;
};

// Rows: loop entry, before pass 2, before pass 3, last passes.
bool planRow(int mode, int column, const MmMolecule* mol, PlanRow& row) {
    switch (mode) {
        case kThaw: {
            const PlanRow rows[4] = {
                {500, 1e4, 1e4, 6, 3, 0, 2},
                {50, 1e3, 1e3, 7, 3, 0, 2},
                {3, 20, 20, 7, mol->nAtoms <= 2 * mol->options.maxSymAtoms ? 6 : 5, 1, 3},
                {1, 1, 1, 7, 6, 2, 3}};
            row = rows[column];
            return true;
        }
        case kNoHugeHess: {
            const PlanRow rows[4] = {{500, 1e4, 1e4, 6, 3, 0, 2},
                                     {8, 500, 500, 7, 3, 0, 2},
                                     {3, 20, 20, 7, 3, 1, 3},
                                     {1, 1, 1, 7, 3, 2, 3}};
            row = rows[column];
            return true;
        }
        case kThawNonHs:
            if (column != 0) return false;  // unchanged after the first
            row = {500, 1e4, 1e4, 6, 3, 0, 2};
            return true;
        default: {
            const PlanRow rows[4] = {{500, 1e4, 1e4, 6, 3, 0, 2},
                                     {8, 500, 500, 7, 3, 0, 2},
                                     {3, 20, 20, 6, 4, 1, 3},
                                     {1, 1, 1, 6, 5, 2, 3}};
            row = rows[column];
            return true;
        }
    }
}

void applyRow(OptRun& run, const PlanRow& r) {
    MmMolecule* mol = run.mol;
    mol->options.baseTolerance = run.savedTol[0] * r.fb;
    mol->options.energyTolerance = run.savedTol[1] * r.fe;
    mol->options.gradientTolerance = run.savedTol[2] * r.fg;
    run.pcgMtype = r.mtype;
    run.pcgHessLevel = r.hess;
    run.lo = r.lo;
    run.hi = r.hi;
}

void decodePcgMethod(OptRun& run) {
    const int v = run.mol->options.pcgMethod;
    if (v >= 100 && v <= 199) {
        run.pcgMtype = (v % 100) / 10;
        run.pcgHessLevel = v % 10;
    }
}

// The molecule's orientation takes the rotation r (standard = r · input) on top of the ones before; both
// are stored column after column.
void composeOrientation(MmMolecule* mol, const double* r) {
    double out[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0.0;
            for (int k = 0; k < 3; ++k) v += r[3 * k + i] * mol->orientation[3 * j + k];
            out[3 * j + i] = v;
        }
    std::copy(out, out + 9, mol->orientation);
}

// One point-group search with its clean-up; the result is written into the molecule's symmetry fields and,
// when clean, into its coordinates. Returns the NumDOF status.
struct GroupResult {
    char label[kMmPointGroupSize] = "C1 ";
    int order = 1, nOps = 1;
    zq::geometry::EquivalenceMap map;
    zq::geometry::SymmetryOpList ops{};
    int nUnique = 0;
    std::vector<int> unique;  // 1-based
};

// The group's operations, atom images and unique atoms where the set-up's symmetric coordinates read them.
void storeGroup(MmMolecule* mol, const GroupResult& g) {
    const int n = mol->nAtoms;
    constexpr int kWidth = 48;
    mol->symmetryOps.assign(9 * static_cast<size_t>(std::max(g.nOps, 1)), 0.0);
    for (int k = 0; k < g.nOps; ++k)
        std::copy(g.ops[static_cast<size_t>(k)].begin(), g.ops[static_cast<size_t>(k)].end(),
                  mol->symmetryOps.begin() + 9 * k);
    mol->equivalenceMap.assign(static_cast<size_t>(n) * kWidth, 0);
    for (int a = 0; a < n; ++a)
        for (int k = 0; k < g.nOps && k < kWidth; ++k)
            mol->equivalenceMap[static_cast<size_t>(a) * kWidth + k] =
                g.nOps > 1 ? g.map.image(a, k) : (k == 0 ? a + 1 : 0);
    if (g.nOps > 1 && g.nUnique > 0) {
        mol->uniqueAtoms.assign(g.unique.begin(), g.unique.begin() + g.nUnique);
        mol->uniqueAtomCount = g.nUnique;
    } else {
        mol->uniqueAtoms.resize(static_cast<size_t>(n));
        for (int a = 0; a < n; ++a) mol->uniqueAtoms[static_cast<size_t>(a)] = a + 1;
        mol->uniqueAtomCount = n;
    }
}

int searchGroup(MmMolecule* mol, double tolerance, bool clean, GroupResult& g) {
    const int n = mol->nAtoms;
    zq::geometry::PointGroupLabel label;
    std::vector<double> out(3 * static_cast<size_t>(n));
    double orient[9] = {};
    int order = 0, nOps = 0;
    zq::geometry::findPointGroup(n, mol->atomicNumber.data(), mol->coords.data(), label, order, out.data(),
                                 orient, nOps, g.map, g.ops, tolerance, true, 1);
    std::snprintf(g.label, sizeof g.label, "%.3s", label.text);
    g.order = order;
    g.nOps = nOps;
    int nUnique = 0, dof = 0;
    std::vector<int> unique(static_cast<size_t>(n), 0);
    if (std::strncmp(g.label, "C1", 2) == 0 || nOps <= 1) return 0;
    // The molecule works in the group's standard orientation, where the symmetric coordinates of the set-up
    // find their elements on the axes.
    const int dofStatus = zq::geometry::NumDOF(n, nOps, label, order, dof, nUnique, unique.data(), g.map);
    if (dofStatus != 0) return dofStatus;
    zq::geometry::cleanSymmCoords(n, nUnique, unique.data(), nOps, g.map, g.ops, out.data(), tolerance);
    g.nUnique = nUnique;
    g.unique = unique;
    if (clean) {
        std::copy(out.begin(), out.end(), mol->coords.begin());
        composeOrientation(mol, orient);
    }
    return 0;
}

// A symmetry whose passes run out of cycles is loosened to one of its mirrors: identity and the mirror that
// leaves the most atoms in place (slot 1; a second mirror waits in slot 2). False when the group has none.
bool keepMirror(MmMolecule* mol, GroupResult& g) {
    const int n = mol->nAtoms;
    int best = 0, second = 0;
    pickMirrors(n, g.nOps, g.ops, g.map, best, second);
    if (best == 0) return false;
    GroupResult m;
    std::strcpy(m.label, "Cs ");
    m.order = 1;
    m.nOps = 2;
    m.map.resize(n);
    const int slots[3] = {0, best, second};
    for (int s = 0; s < 3; ++s) {
        if (s == 2 && second == 0) break;
        m.ops[static_cast<size_t>(s)] = g.ops[static_cast<size_t>(slots[s])];
        for (int a = 0; a < n; ++a) m.map.setImage(a, s, g.map.image(a, slots[s]));
    }
    int nUnique = 0, dof = 0;
    std::vector<int> unique(static_cast<size_t>(n), 0);
    zq::geometry::PointGroupLabel label(m.label);
    if (zq::geometry::NumDOF(n, 2, label, 1, dof, nUnique, unique.data(), m.map) != 0) return false;
    m.nUnique = nUnique;
    m.unique = unique;
    g = std::move(m);
    return true;
}

bool atomsTooClose(MmMolecule* mol) {
    const int n = mol->nAtoms;
    const double* x = mol->coords.data();
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k) d2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
            if (d2 >= 0.01) continue;
            if (outputLevel(mol) != 0) {
                printMsg(" Atoms too close together\n");
                for (int a : {i, j})
                    printMsg(" > %3d %4.4s [%2d] %f %f %f\n", a + 1,
                             mol->labelWidth > 0 ? mmAtomLabel(mol, a) : "",
                             mol->atomicNumber[static_cast<size_t>(a)], x[3 * a], x[3 * a + 1], x[3 * a + 2]);
            }
            return true;
        }
    return false;
}

enum class SymOutcome { Go, EndLoop, EndStatus };

// Symmetry detection before a pass.
SymOutcome detectSymmetry(OptRun& run, int& passCount, int& status, TailEntry& tail, bool planPending) {
    MmMolecule* mol = run.mol;
    const int level = outputLevel(mol);
    const double tolSym = mol->options.symmetryTolerance;
    mol->pointGroupOrder = 0;
    centerMmCoords(mol->nAtoms, mol->coords.data(), mol->centreOffset);
    GroupResult g;
    int dofStatus = 0;
    if (atomsTooClose(mol)) {
        g.label[0] = '\0';
    } else {
        dofStatus = searchGroup(mol, tolSym, (mol->flags & (kMmOptimise | kMmSecond)) != 0, g);
    }
    if (g.label[0] == '\0') {
        if (level != 0) printMsg(" Problems determining symmetry, turning symmetry off\n");
        run.runStatus |= kRunSymmetryOff;
        mol->flags |= kMmNoSymmetry;
        std::strcpy(g.label, "C1 ");
        g.order = 1;
        g.nOps = 1;
    }
    std::memcpy(mol->pointGroup, g.label, 4);
    mol->pointGroupOrder = g.order;
    mol->symmetryCount = g.nOps;
    zq::geometry::PointGroupLabel shown(g.label);
    zq::geometry::normPointGroup(shown, g.order);

    bool firstCase = false, mirrorKept = false;
    if (passCount == 0) {
        if (level >= 2) printMsg("\n Initial molecular symmetry is %s\n", shown.text);
    } else {
        if (level >= 2) printMsg("\n New molecular symmetry is %s\n", shown.text);
        bool same = g.order == run.prevOrder && g.nOps == run.prevSymCount &&
                    std::strncmp(g.label, run.prevLabel, 3) == 0;
        if (run.runStatus & kRunSymmetryBroken) {
            if (level != 0) printMsg("\n\n  Secondary minimization to remove symmetry\n");
            std::strcpy(mol->pointGroup, "C1 ");
            mol->maxCycles += run.cyclesPerPass;
            mol->pointGroupOrder = mol->symmetryCount = 1;
            run.runStatus &= ~static_cast<uint32_t>(kRunSymmetryBroken);
            --passCount;
            firstCase = true;
        } else if (run.prevSymCount > 2 && same && run.problemSym == 1) {
            run.runStatus |= kRunSymmetryBroken;
            if (!keepMirror(mol, g)) {
                status = kOptOutOfCycles;
                tail = TailEntry::Solvation;
                return SymOutcome::EndStatus;
            }
            mol->pointGroupOrder = 1;
            mol->symmetryCount = 2;
            std::strcpy(mol->pointGroup, "Cs ");
            same = false;
            mirrorKept = true;
        } else {
            run.problemSym = 0;
        }
        if (!firstCase) {
            // Unchanged symmetry ends the symmetry cycle; a step plan still pending keeps the passes going.
            if (same && !planPending) return SymOutcome::EndLoop;
            if (!same) {
                if (level != 0)
                    printMsg(run.problemSym == 1 ? "\n\n  Secondary minimization to loosen problem symmetry\n"
                                                 : "\n\n  Secondary minimization to improve symmetry\n");
                mol->maxCycles += run.cyclesPerPass;
            }
        }
    }
    if (dofStatus != 0 && std::strncmp(mol->pointGroup, "C1", 2) != 0 && mol->symmetryCount > 1) {
        printMsg("WARNING: Symmetry problems determining unique atoms\n");
        run.runStatus |= kRunSymmetryOff;
        status = dofStatus;
        tail = TailEntry::Full;
        return SymOutcome::EndStatus;
    }
    run.prevOrder = mol->pointGroupOrder;
    run.prevSymCount = mol->symmetryCount;
    std::memcpy(run.prevLabel, mol->pointGroup, 4);

    // The mirror just kept stands: the tight search would find the group it loosens again.
    if (!mirrorKept && std::strncmp(mol->pointGroup, "C1", 2) != 0 && mol->symmetryCount > 1 &&
        run.highTolSymCheck) {
        GroupResult h;
        const int s = searchGroup(mol, 1e-5, (mol->flags & (kMmOptimise | kMmSecond)) != 0, h);
        const bool differs = h.order != run.prevOrder || h.nOps != run.prevSymCount ||
                             std::strncmp(h.label, run.prevLabel, 3) != 0;
        if (differs && level >= 2) {
            zq::geometry::PointGroupLabel was(run.prevLabel), now(h.label);
            if (h.nOps > run.prevSymCount) {
                printMsg(" Increasing symmetry. from %s,%d to %s,%d\n", was.text, run.prevOrder, now.text,
                         h.order);
            } else {
                printMsg(" High Tolerance Symmetry Changed. from %s,%d to %s,%d\n", was.text, run.prevOrder,
                         now.text, h.order);
                ++run.symChanges;
            }
        }
        if (s != 0) {
            printMsg(" Error finding DOF <%d>", s);
            status = s;
            tail = TailEntry::Full;
            return SymOutcome::EndStatus;
        }
        std::memcpy(mol->pointGroup, h.label, 4);
        mol->pointGroupOrder = run.prevOrder = h.order;
        mol->symmetryCount = run.prevSymCount = h.nOps;
        std::memcpy(run.prevLabel, h.label, 4);
        g = std::move(h);
    }
    const bool cleaned = (mol->flags & (kMmOptimise | kMmSecond)) != 0;
    if (!cleaned) {
        // Coordinates that were not made symmetric are evaluated as they are: the group only labels them.
        storeGroup(mol, GroupResult());
        mol->symmetryCount = 1;
    } else if (mol->symmetryCount == g.nOps && std::strncmp(mol->pointGroup, g.label, 3) == 0) {
        storeGroup(mol, g);
    } else {
        std::strcpy(mol->pointGroup, "C1 ");  // a group the operations do not describe is not used
        mol->pointGroupOrder = mol->symmetryCount = 1;
    }
    return SymOutcome::Go;
}

// What the passes carry from one to the next, shared with the sections below.
struct PassState {
    OptRun& run;
    TailEntry& tail;
    const int level;
    const int mode;
    int& nSteps;
    int& nCons;
    const int nCons0;
    int& step;
    int& passCount;
    int& retried;
    int& status;
    PlanRow& row;
};

enum class PassNext { Go, Return, EndLoop };

// 10. Status handling: a failed pass (status s) ends the run (PassNext::Return, with the tail set) or goes on
// with s cleared.
PassNext handlePassStatus(PassState& ps, int& s) {
    OptRun& run = ps.run;
    TailEntry& tail = ps.tail;
    MmMolecule* mol = ps.run.mol;
    const int level = ps.level;
    const int mode = ps.mode;
    int& nSteps = ps.nSteps;
    int& nCons = ps.nCons;
    int& step = ps.step;
    int& passCount = ps.passCount;
    int& retried = ps.retried;
    retried = 0;
    if ((mol->flags & kMmSecond) && (run.runStatus & kRunSymmetryBroken) && s != kOptOutOfCycles &&
        s != kOptUncertain) {
        tail = TailEntry::No2;
        return PassNext::Return;
    }
    if (nCons != 0) {
        if (mode == kThaw) {
            if (step >= 3 && (nCons <= 2 || run.tries >= 5)) {
                tail = TailEntry::Full;
                return PassNext::Return;
            }
            s = kOptOk;
        } else if (mode != 0) {
            tail = TailEntry::Full;
            return PassNext::Return;
        } else if (run.tries >= 8) {
            tail = TailEntry::Full;
            return PassNext::Return;
        } else {
            s = kOptOk;
        }
    } else if (mode == kThaw) {
        if (step >= nSteps - 1) {
            tail = TailEntry::Full;
            return PassNext::Return;
        }
        if (level != 0) printMsg(" OUT of cycles in thaw step %d. Trying again.\n", step + 1);
        s = kOptOk;
        retried = 1;
    } else if (s != kOptOutOfCycles) {
        tail = TailEntry::No2;
        return PassNext::Return;
    } else if (!(mol->flags & kMmSecond) || mol->symmetryCount < 2) {
        tail = TailEntry::Solvation;
        return PassNext::Return;
    } else {
        printMsg("  problems with symmetric atoms ??? \n");
        if (run.problemSym == 0 && passCount == 0) {
            ++run.symChanges;
            run.problemSym = 1;
            s = kOptOk;
        } else if (passCount <= 0) {
            tail = TailEntry::Full;
            return PassNext::Return;
        } else {
            ++run.symChanges;
            s = kOptOk;
        }
    }
    return PassNext::Go;
}

// 11. The pharmacophore match between thaw steps, at the radius scale of the step; the run's status when it
// ends the run, else 0.
int matchBetweenThawSteps(PassState& ps) {
    TailEntry& tail = ps.tail;
    MmMolecule* mol = ps.run.mol;
    int& step = ps.step;
    const double scale = mol->options.scaleSteps[std::min(step, 3) + 1];
    const int r = matchMmPharmacophore(mol, scale, nullptr, 0, mol->printLevel - 1, 0);
    if (r < 0) {
        if (mol->printLevel != 0)
            printMsg("  !!pharmacacaphore matching error [step %d] %f (%d)\n", step + 1, scale, r);
        tail = TailEntry::Skip;
        return 1;
    }
    if (r == 0) {
        printMsg("  !!no pharmacacaphore match exiting early [step %d] %f\n", step + 1, scale);
        mol->exitReason = kNoPharmMatchReason;
        tail = TailEntry::Solvation;
        return kOptOutOfCycles;
    }
    if (mol->options.alignSettings[2] == 3 && step >= 2) {
        const int changed = checkConformerChange(mol, 2);
        if (changed != 0) {
            if (mol->printLevel != 0) printMsg("  !!Bond breaking detected (%d)\n", changed);
            tail = TailEntry::Solvation;
            return kOptOutOfCycles;
        }
    }
    return 0;
}

// 13. Advance the step plan; *check when the constraints are to be checked after it.
PassNext advanceStepPlan(PassState& ps, bool* check) {
    OptRun& run = ps.run;
    TailEntry& tail = ps.tail;
    MmMolecule* mol = ps.run.mol;
    const int level = ps.level;
    const int mode = ps.mode;
    int& nSteps = ps.nSteps;
    int& nCons = ps.nCons;
    int& step = ps.step;
    int& passCount = ps.passCount;
    int& status = ps.status;
    PlanRow& row = ps.row;
    const int old = step;
    if (mode != 0) {
        const bool last = old >= nSteps - 2 || (old == 1 && nSteps <= 3);
        if (old >= 2 && old < nSteps - 2) {
            if (mode == kThaw)
                printMsg("WARNING: Unsupported minimization mode %x for THAW\n", mode);
            else
                printMsg("WARNING: Unsupported minimization mode %x (for step)\n", mode);
            // Constraints were still being improved: the run has not met them.
            status = kOptOutOfCycles;
            tail = TailEntry::Full;
            return PassNext::Return;
        }
        if (mode == kThaw && last) {
            int fs = status;
            runFinalSolvation(mol, &fs);
            if (mol->options.initialEnergy != 0.0 && mol->energy > mol->options.initialEnergy) {
                if (level != 0)
                    printMsg(
                        "\n\n   Energy of partially minimized structure too high\n   Terminating "
                        "early\n");
                status = kOptEnergyTooHigh;
                return PassNext::EndLoop;
            }
            if (planRow(mode, 3, mol, row)) applyRow(run, row);
            if ((mol->flags & kMmSecond) && !(mol->flags & kMmNoSymmetry)) {
                if (mol->printLevel > 0) printMsg("  Reset minimization searching for symmetry\n");
                passCount = 0;
            }
        } else if (mode == kThaw && old == 1) {
            if (level != 0) printMsg("\n\n  Removing (thawing) temporary constraints.\n");
            if (planRow(mode, 2, mol, row)) applyRow(run, row);
            const int temp = tempConstraintCount(mol);
            if (mol->forceField) {
                if (temp != 0 && temp < nCons) {
                    zq::nonbonded::releaseConstraintTerms(
                        mol->forceField.get(), &nCons, mol->constraints.data(),
                        mol->forceField->consTermIndex.data(), mol->forceField->consSaved.data(),
                        mol->coords.data(), temp);
                    nCons -= temp;
                } else {
                    zq::nonbonded::releaseConstraintTerms(
                        mol->forceField.get(), &nCons, mol->constraints.data(),
                        mol->forceField->consTermIndex.data(), mol->forceField->consSaved.data(),
                        mol->coords.data(), 0);
                    mol->flags &= ~static_cast<uint32_t>(kMmApplyConstraints);
                    nCons = 0;
                }
            }
            mol->nConstraints = nCons;
            mol->run.cycleCount = 1;
        } else if (mode == kThaw && old == 0) {
            if (level != 0) printMsg("\n\n  Relaxing (thawing) temporary constraints.\n");
            if (planRow(mode, 1, mol, row)) applyRow(run, row);
        } else if (mode == kThawNonHs) {
            if ((mol->flags & kMmFrozenAtoms)) {
                printMsg("Turning off frozen centers\n");
                mol->flags &= ~static_cast<uint32_t>(kMmFrozenAtoms);
            }
        } else {
            const int column = last ? 3 : old + 1;
            if (planRow(mode, column, mol, row)) applyRow(run, row);
        }
    }
    step = old + 1;
    if (step < nSteps) {
        passCount = 1;
        if (mode == kThaw) *check = true;
    } else {
        *check = true;
    }
    return PassNext::Go;
}

// 14. Constraint check: unmet constraints start another minimisation; the run's status when it ends the run,
// else 0.
int checkConstraints(PassState& ps) {
    OptRun& run = ps.run;
    TailEntry& tail = ps.tail;
    MmMolecule* mol = ps.run.mol;
    const int level = ps.level;
    const int mode = ps.mode;
    int& nSteps = ps.nSteps;
    int& nCons = ps.nCons;
    const int nCons0 = ps.nCons0;
    int& step = ps.step;
    int& passCount = ps.passCount;
    int& retried = ps.retried;
    int unmet = 0, moved = 0;
    printMmConstraints(mol, mol->forceField.get(), mode, kMaxTries, step, run.tries, nCons, nCons0, &unmet,
                       &moved);
    if (mode == kThaw && step <= 2) {
        // a thaw judges its constraints only after the release
    } else if (unmet > 0) {
        if (run.tries >= kMaxTries) {
            if (level != 0) printMsg(" Unable to improve constrains.\n  Running out of cycles\n");
            tail = TailEntry::Solvation;
            return kOptOutOfCycles;
        }
        ++run.tries;
        printMsg("\n Minimization #%d to improve %d constraints.\n\n", run.tries, unmet);
        ++nSteps;
        passCount = 1;
    } else if (moved > 0 && retried == 1) {
        printMsg(" A thawed torsion has moved too much\n");
        tail = TailEntry::Solvation;
        return kOptOutOfCycles;
    }
    return 0;
}

}  // namespace

void pickMirrors(int nAtoms, int nOps, const zq::geometry::SymmetryOpList& ops,
                 const zq::geometry::EquivalenceMap& map, int& best, int& second) {
    best = second = 0;
    int bestFixed = -1;
    for (int k = 1; k < nOps; ++k) {
        const auto& op = ops[static_cast<size_t>(k)];
        int ones = 0, minus = 0;
        for (int d = 0; d < 3; ++d) {
            if (op[static_cast<size_t>(4 * d)] == 1.0) ++ones;
            if (op[static_cast<size_t>(4 * d)] == -1.0) ++minus;
        }
        if (ones != 2 || minus != 1) continue;
        printMsg("Found a mirror #%d! in super-group\n", k);
        int fixed = 0;
        for (int a = 0; a < nAtoms; ++a) fixed += map.image(a, k) == a + 1;
        if (fixed > bestFixed) {
            second = best;
            best = k;
            bestFixed = fixed;
        } else if (second == 0) {
            second = k;
        }
    }
}

int setupAndMinimise(OptRun& run, int& nCons, int cycleLimit, int stepFlags, int budget, double* grad) {
    MmMolecule* mol = run.mol;
    mol->pcgMtype = run.pcgMtype;
    mol->pcgHessLevel = run.pcgHessLevel;
    int limit = cycleLimit, report = stepFlags, extra = budget, charge = 0, status = 0, resultFlags = 0;
    double energy = 0.0, gradientNorm = 0.0;
    setupMmForceField(mol, mol->coords.data(), grad, &nCons, &limit, nullptr, nullptr, &report, nullptr,
                      &extra, &mol->run.cycleCount, &energy, &gradientNorm, &charge, &status, &resultFlags);
    mol->energy = energy;
    run.finalGradient = gradientNorm;
    if (resultFlags & kFfResultSymmetryBroken) run.runStatus |= kRunSymmetryBroken;
    return status;
}

int runOptimisationPasses(OptRun& run, TailEntry& tail) {
    MmMolecule* mol = run.mol;
    const int n = mol->nAtoms;
    const int level = outputLevel(mol);
    int status = 0;

    std::fill(mol->atomEnergy.begin(), mol->atomEnergy.end(), 0.0);
    int mode = mol->maxCycles > 0 ? static_cast<int>(mol->flags & kMmOptProcedureMask) : 0;
    if (ffFamily(mol->options.forceFieldCode).typing == FfTyping::kMm4External) mode = 0;
    int nSteps = mode != 0 ? 4 : 1;
    run.savedTol[0] = mol->options.baseTolerance;
    run.savedTol[1] = mol->options.energyTolerance;
    run.savedTol[2] = mol->options.gradientTolerance;
    std::copy(mol->nbRanges, mol->nbRanges + 3, run.savedRanges);
    int nCons = mol->nConstraints;
    const int nCons0 = nCons;
    if (mode == kThaw && nCons > 0) mol->flags |= kMmApplyConstraints;
    if (mode == kThaw && (mol->flags & kMmApplyConstraints) && (mol->flags2 & kMm2AlignPharm)) {
        double score = 0.0;
        const double scale = mol->options.scaleSteps[0];
        const int r = matchMmPharmacophore(mol, scale, &score, 0, mol->printLevel - 1, 0);
        if (r <= 0) {
            if (mol->printLevel != 0) printMsg("  !!pharmacacaphore matching error [step 0] (%f)\n", scale);
            if (r == 0) mol->exitReason = kNoPharmMatchReason;
            tail = TailEntry::Return;
            if (r == kPharmTemplateRefused) return kOptRefused;
            return r < 0 ? 1000 - r : 2;
        }
    }
    PlanRow row{};
    if (mode != 0 && planRow(mode, 0, mol, row)) {
        applyRow(run, row);
        run.restore = true;
    }
    decodePcgMethod(run);
    int step = 0, passCount = 0, retried = 0;
    status = 0;
    PassState ps{run, tail, level, mode, nSteps, nCons, nCons0, step, passCount, retried, status, row};

    for (;;) {
        // 1. Symmetry.
        if ((mol->flags & kMmNoSymmetry) || run.tries > 0) {
            std::strcpy(mol->pointGroup, "C1 ");
            mol->pointGroupOrder = mol->symmetryCount = 1;
            if ((mol->flags & kMmOptimise) && !(mol->flags & kMmFrozenAtoms) && mol->nPinned == 0)
                centerMmCoords(n, mol->coords.data(), mol->centreOffset);
        } else {
            const SymOutcome o = detectSymmetry(run, passCount, status, tail, step < nSteps && passCount < 2);
            if (o == SymOutcome::EndStatus) return status;
            if (o == SymOutcome::EndLoop) break;
        }
        // 2. PCG method.
        decodePcgMethod(run);
        if (run.pcgMtype < run.pcgHessLevel) {
            printMsg(" Bad value for PCGMETHOD: %d < %d\n", run.pcgMtype, run.pcgHessLevel);
            tail = TailEntry::Skip;
            return kOptRefused;
        }
        // 3. Mode line.
        if (nSteps > 1 && mol->printLevel >= 2) {
            if (mol->printLevel >= 3) {
                printMsg(" Optimization Mode %d) tolg: %7.5f tolb: %7.5f (%7.1f x) <%d/%d> [%c..%c]\n",
                         step + 1, mol->options.gradientTolerance, mol->options.baseTolerance,
                         run.savedTol[1] != 0.0 ? mol->options.energyTolerance / run.savedTol[1] : 0.0,
                         run.pcgMtype, run.pcgHessLevel, 'a' + run.lo, 'a' + run.hi);
            } else {
                printMsg(" Optimization Mode %d) tolg: %7.5f <%d/%d> [%c..%c]\n", step + 1,
                         mol->options.gradientTolerance, run.pcgMtype, run.pcgHessLevel, 'a' + run.lo,
                         'a' + run.hi);
            }
        }
        // 4.-6. The pass.
        const int stepFlags = step | (step + 1 == nSteps ? 0x10 : 0);
        int budget = run.cyclesPerPass;
        if (mol->run.cycleCount >= mol->maxCycles && run.cyclesPerPass == 0)
            budget =
                mode == kThaw ? static_cast<int>(mol->run.cycleCount * 0.5) + 5 : mol->run.cycleCount + 10;
        int s = setupAndMinimise(run, nCons, mol->maxCycles, stepFlags, budget, run.gradient.data());
        // 7. Solvation energy after every pass.
        if (level != 0 && (mol->flags & kMmOnlyPropIn) && (mol->flags2 & kMm2SolventMask) &&
            mol->forceField) {
            printMsg("\n");
            printMsg((mol->flags2 & kMm2SolventMask) == 2 ? " SM50R Solvation energy %10.5f\n"
                                                          : " Solvation energy %10.5f\n",
                     mol->forceField->energy[kESolvation]);
            printMsg("\n");
        }
        // 8. The caller's gradient buffer: the published exchange carries it.
        // 9. Stop requests.
        if (mmCancelRequested(mol)) {
            tail = TailEntry::Skip;
            return kMmRunCancelled;
        }
        if (getMmSoftKill() != 0) {
            tail = TailEntry::Full;
            return s;
        }
        // 10. Status handling.
        if (s != kOptOk && handlePassStatus(ps, s) == PassNext::Return) return s;
        status = s;
        // 11. The pharmacophore match between thaw steps, at the radius scale of the step.
        if (mode == kThaw && mol->options.alignSettings[2] > 0 && (mol->flags2 & kMm2AlignPharm)) {
            const int r = matchBetweenThawSteps(ps);
            if (r != 0) return r;
        }
        // 12. Symmetry pass counter.
        passCount += 2;
        if ((mol->flags & kMmSecond) && !(mol->flags & kMmNoSymmetry)) {
            passCount -= 1;
            if (run.symChanges == 1 && passCount == 2) {
                run.symChanges = 2;
                mol->flags |= kMmNoSymmetry;
                printMsg(" ..Turning symmetry constraints off");
                passCount -= 1;
            }
        }
        // 13. Advance the step plan.
        bool check = false;
        if (passCount >= 2 && step < nSteps) {
            const PassNext next = advanceStepPlan(ps, &check);
            if (next == PassNext::Return) return status;
            if (next == PassNext::EndLoop) break;
        }
        // 14. Constraint check.
        if (check && (mol->flags & kMmOptimise) && (nCons0 > 0 || mol->nPinned > 0)) {
            const int r = checkConstraints(ps);
            if (r != 0) return r;
        }
        // 15. End of the loop.
        if (status == kOptOutOfCycles || status == kOptEnergyTooHigh || status == kMmRunCancelled ||
            passCount >= 2)
            break;
    }
    tail = TailEntry::Normal;
    return status;
}

}  // namespace zq::driver
