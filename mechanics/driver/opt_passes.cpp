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
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_constraints_release.h"
#include "mechanics/pharmacophore/mm_pharm_match.h"
#include "runtime/messages.h"

using zq::conformers::checkConformerChange;
using zq::forcefield::kFfResultSymmetryBroken;
using zq::molecule::ffFamily;
using zq::molecule::FfTyping;
using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;
using zq::pharmacophore::kNoPharmMatchReason;
using zq::pharmacophore::kPharmTemplateRefused;
using zq::pharmacophore::matchMmPharmacophore;

namespace zq::driver {

namespace {

constexpr int kThaw = kMmOptThaw;
constexpr int kNoHugeHess = kMmOptNoHugeHess;
constexpr int kThawNonHs = kMmOptThawNonHs;
constexpr int kMaxTries = 7;  // constraint-improvement minimisations before giving up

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
            if (mmPrintLevel(mol) != 0) {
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
enum class PassNext { Go, Return, EndLoop };

// The pass loop of one driver call: the run, how the driver's tail is entered, and what the numbered steps
// carry from one pass to the next.
class OptPasses {
  public:
    OptPasses(OptRun& run, TailEntry& tail) : run_(run), tail_(tail), mol_(run.mol) {}
    // The loop; returns the status and sets the tail.
    int loop();

  private:
    bool enterLoop(int* status);
    SymOutcome symmetry();
    SymOutcome detectSymmetry(bool planPending);
    bool checkPcgMethod();
    void printModeLine() const;
    int runPass();
    void printSolvationEnergy() const;
    bool stopRequested(int s, int* status);
    PassNext handlePassStatus(int& s);
    int matchBetweenThawSteps();
    void countPass();
    PassNext advanceStepPlan(bool* check);
    int checkConstraints();
    bool loopEnds() const;

    OptRun& run_;
    TailEntry& tail_;
    MmMolecule* const mol_;
    int n_ = 0;
    int level_ = 0;  // output level at loop entry
    int mode_ = 0;   // the optimisation procedure; 0 plain
    int nSteps_ = 1;
    int nCons_ = 0;   // constraints in force
    int nCons0_ = 0;  // constraints at loop entry
    int step_ = 0, passCount_ = 0, retried_ = 0;
    int status_ = 0;
    PlanRow row_{};
};

// Loop entry: the plan's tolerances kept, a thaw's first pharmacophore match and the plan's first row. False,
// with *status and the tail set, when the run ends here.
bool OptPasses::enterLoop(int* status) {
    MmMolecule* mol = mol_;
    n_ = mol->nAtoms;
    level_ = mmPrintLevel(mol);
    std::fill(mol->atomEnergy.begin(), mol->atomEnergy.end(), 0.0);
    mode_ = mol->maxCycles > 0 ? static_cast<int>(mol->flags & kMmOptProcedureMask) : 0;
    if (ffFamily(mol->options.forceFieldCode).typing == FfTyping::kMm4External) mode_ = 0;
    nSteps_ = mode_ != 0 ? 4 : 1;
    run_.savedTol[0] = mol->options.baseTolerance;
    run_.savedTol[1] = mol->options.energyTolerance;
    run_.savedTol[2] = mol->options.gradientTolerance;
    std::copy(mol->nbRanges, mol->nbRanges + 3, run_.savedRanges);
    nCons_ = mol->nConstraints;
    nCons0_ = nCons_;
    if (mode_ == kThaw && nCons_ > 0) mol->flags |= kMmApplyConstraints;
    if (mode_ == kThaw && (mol->flags & kMmApplyConstraints) && (mol->flags2 & kMm2AlignPharm)) {
        double score = 0.0;
        const double scale = mol->options.scaleSteps[0];
        const int r = matchMmPharmacophore(mol, scale, &score, 0, mmPrintLevel(mol) - 1, 0);
        if (r <= 0) {
            if (mmPrintLevel(mol) != 0) printMsg("  !!pharmacacaphore matching error [step 0] (%f)\n", scale);
            if (r == 0) mol->exitReason = kNoPharmMatchReason;
            tail_ = TailEntry::Return;
            *status = r == kPharmTemplateRefused ? kOptRefused : r < 0 ? 1000 - r : kOptOutOfCycles;
            return false;
        }
    }
    if (mode_ != 0 && planRow(mode_, 0, mol, row_)) {
        applyRow(run_, row_);
        run_.restore = true;
    }
    decodePcgMethod(run_);
    return true;
}

// 1. Symmetry: none, or the point group found before the pass.
SymOutcome OptPasses::symmetry() {
    MmMolecule* mol = mol_;
    if ((mol->flags & kMmNoSymmetry) || run_.tries > 0) {
        std::strcpy(mol->pointGroup, "C1 ");
        mol->pointGroupOrder = mol->symmetryCount = 1;
        if ((mol->flags & kMmOptimise) && !(mol->flags & kMmFrozenAtoms) && mol->nPinned == 0)
            centerMmCoords(n_, mol->coords.data(), mol->centreOffset);
        return SymOutcome::Go;
    }
    return detectSymmetry(step_ < nSteps_ && passCount_ < 2);
}

// Symmetry detection before a pass.
SymOutcome OptPasses::detectSymmetry(bool planPending) {
    MmMolecule* mol = mol_;
    const int level = mmPrintLevel(mol);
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
        run_.runStatus |= kRunSymmetryOff;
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
    if (passCount_ == 0) {
        if (level >= 2) printMsg("\n Initial molecular symmetry is %s\n", shown.text);
    } else {
        if (level >= 2) printMsg("\n New molecular symmetry is %s\n", shown.text);
        bool same = g.order == run_.prevOrder && g.nOps == run_.prevSymCount &&
                    std::strncmp(g.label, run_.prevLabel, 3) == 0;
        if (run_.runStatus & kRunSymmetryBroken) {
            if (level != 0) printMsg("\n\n  Secondary minimization to remove symmetry\n");
            std::strcpy(mol->pointGroup, "C1 ");
            mol->maxCycles += run_.cyclesPerPass;
            mol->pointGroupOrder = mol->symmetryCount = 1;
            run_.runStatus &= ~static_cast<uint32_t>(kRunSymmetryBroken);
            --passCount_;
            firstCase = true;
        } else if (run_.prevSymCount > 2 && same && run_.problemSym == 1) {
            run_.runStatus |= kRunSymmetryBroken;
            if (!keepMirror(mol, g)) {
                status_ = kOptOutOfCycles;
                tail_ = TailEntry::Solvation;
                return SymOutcome::EndStatus;
            }
            mol->pointGroupOrder = 1;
            mol->symmetryCount = 2;
            std::strcpy(mol->pointGroup, "Cs ");
            same = false;
            mirrorKept = true;
        } else {
            run_.problemSym = 0;
        }
        if (!firstCase) {
            // Unchanged symmetry ends the symmetry cycle; a step plan still pending keeps the passes going.
            if (same && !planPending) return SymOutcome::EndLoop;
            if (!same) {
                if (level != 0)
                    printMsg(run_.problemSym == 1
                                 ? "\n\n  Secondary minimization to loosen problem symmetry\n"
                                 : "\n\n  Secondary minimization to improve symmetry\n");
                mol->maxCycles += run_.cyclesPerPass;
            }
        }
    }
    if (dofStatus != 0 && std::strncmp(mol->pointGroup, "C1", 2) != 0 && mol->symmetryCount > 1) {
        printMsg("WARNING: Symmetry problems determining unique atoms\n");
        run_.runStatus |= kRunSymmetryOff;
        status_ = dofStatus;
        tail_ = TailEntry::Full;
        return SymOutcome::EndStatus;
    }
    run_.prevOrder = mol->pointGroupOrder;
    run_.prevSymCount = mol->symmetryCount;
    std::memcpy(run_.prevLabel, mol->pointGroup, 4);

    // The mirror just kept stands: the tight search would find the group it loosens again.
    if (!mirrorKept && std::strncmp(mol->pointGroup, "C1", 2) != 0 && mol->symmetryCount > 1 &&
        run_.highTolSymCheck) {
        GroupResult h;
        const int s = searchGroup(mol, 1e-5, (mol->flags & (kMmOptimise | kMmSecond)) != 0, h);
        const bool differs = h.order != run_.prevOrder || h.nOps != run_.prevSymCount ||
                             std::strncmp(h.label, run_.prevLabel, 3) != 0;
        if (differs && level >= 2) {
            zq::geometry::PointGroupLabel was(run_.prevLabel), now(h.label);
            if (h.nOps > run_.prevSymCount) {
                printMsg(" Increasing symmetry. from %s,%d to %s,%d\n", was.text, run_.prevOrder, now.text,
                         h.order);
            } else {
                printMsg(" High Tolerance Symmetry Changed. from %s,%d to %s,%d\n", was.text, run_.prevOrder,
                         now.text, h.order);
                ++run_.symChanges;
            }
        }
        if (s != 0) {
            printMsg(" Error finding DOF <%d>", s);
            status_ = s;
            tail_ = TailEntry::Full;
            return SymOutcome::EndStatus;
        }
        std::memcpy(mol->pointGroup, h.label, 4);
        mol->pointGroupOrder = run_.prevOrder = h.order;
        mol->symmetryCount = run_.prevSymCount = h.nOps;
        std::memcpy(run_.prevLabel, h.label, 4);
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

// 2. PCG method; false (the tail set) when its levels are refused.
bool OptPasses::checkPcgMethod() {
    decodePcgMethod(run_);
    if (run_.pcgMtype < run_.pcgHessLevel) {
        printMsg(" Bad value for PCGMETHOD: %d < %d\n", run_.pcgMtype, run_.pcgHessLevel);
        tail_ = TailEntry::Skip;
        return false;
    }
    return true;
}

// 3. Mode line.
void OptPasses::printModeLine() const {
    const MmMolecule* mol = mol_;
    if (nSteps_ > 1 && mmPrintLevel(mol) >= 2) {
        if (mmPrintLevel(mol) >= 3) {
            printMsg(" Optimization Mode %d) tolg: %7.5f tolb: %7.5f (%7.1f x) <%d/%d> [%c..%c]\n", step_ + 1,
                     mol->options.gradientTolerance, mol->options.baseTolerance,
                     run_.savedTol[1] != 0.0 ? mol->options.energyTolerance / run_.savedTol[1] : 0.0,
                     run_.pcgMtype, run_.pcgHessLevel, 'a' + run_.lo, 'a' + run_.hi);
        } else {
            printMsg(" Optimization Mode %d) tolg: %7.5f <%d/%d> [%c..%c]\n", step_ + 1,
                     mol->options.gradientTolerance, run_.pcgMtype, run_.pcgHessLevel, 'a' + run_.lo,
                     'a' + run_.hi);
        }
    }
}

// 4.-6. The pass: its plan step, its cycle budget and one set-up and minimisation; the pass's status.
int OptPasses::runPass() {
    MmMolecule* mol = mol_;
    const int stepFlags = step_ | (step_ + 1 == nSteps_ ? 0x10 : 0);
    int budget = run_.cyclesPerPass;
    if (mol->run.cycleCount >= mol->maxCycles && run_.cyclesPerPass == 0)
        budget = mode_ == kThaw ? static_cast<int>(mol->run.cycleCount * 0.5) + 5 : mol->run.cycleCount + 10;
    return setupAndMinimise(run_, nCons_, mol->maxCycles, stepFlags, budget, run_.gradient.data());
}

// 7. Solvation energy after every pass.
void OptPasses::printSolvationEnergy() const {
    const MmMolecule* mol = mol_;
    if (level_ != 0 && (mol->flags & kMmOnlyPropIn) && (mol->flags2 & kMm2SolventMask) && mol->forceField) {
        printMsg("\n");
        printMsg((mol->flags2 & kMm2SolventMask) == 2 ? " SM50R Solvation energy %10.5f\n"
                                                      : " Solvation energy %10.5f\n",
                 mol->forceField->energy[kESolvation]);
        printMsg("\n");
    }
}

// 9. Stop requests: true, with *status and the tail set, when the run ends on one (s the pass's status).
bool OptPasses::stopRequested(int s, int* status) {
    if (mmCancelRequested(mol_)) {
        tail_ = TailEntry::Skip;
        *status = kMmRunCancelled;
        return true;
    }
    if (getMmSoftKill() != 0) {
        tail_ = TailEntry::Full;
        *status = s;
        return true;
    }
    return false;
}

// 10. Status handling: a failed pass (status s) ends the run (PassNext::Return, with the tail set) or goes on
// with s cleared.
PassNext OptPasses::handlePassStatus(int& s) {
    MmMolecule* mol = mol_;
    retried_ = 0;
    // Only a pass that ran out of cycles (or stopped within the energy's resolution) is tried again or
    // passed over. A refused set-up, missing parameters or memory fail the same way at every try, and a
    // constraint check on the untouched start would then end the run as a success with an energy no pass
    // computed. (This also ends the secondary minimisation of a broken symmetry on such a status.)
    if (s != kOptOutOfCycles && s != kOptUncertain) {
        tail_ = TailEntry::No2;
        return PassNext::Return;
    }
    if (nCons_ != 0) {
        if (mode_ == kThaw) {
            if (step_ >= 3 && (nCons_ <= 2 || run_.tries >= 5)) {
                tail_ = TailEntry::Full;
                return PassNext::Return;
            }
            s = kOptOk;
        } else if (mode_ != 0) {
            tail_ = TailEntry::Full;
            return PassNext::Return;
        } else if (run_.tries >= 8) {
            tail_ = TailEntry::Full;
            return PassNext::Return;
        } else {
            s = kOptOk;
        }
    } else if (mode_ == kThaw) {
        if (step_ >= nSteps_ - 1) {
            tail_ = TailEntry::Full;
            return PassNext::Return;
        }
        if (level_ != 0) printMsg(" OUT of cycles in thaw step %d. Trying again.\n", step_ + 1);
        s = kOptOk;
        retried_ = 1;
    } else if (s != kOptOutOfCycles) {
        tail_ = TailEntry::No2;
        return PassNext::Return;
    } else if (!(mol->flags & kMmSecond) || mol->symmetryCount < 2) {
        tail_ = TailEntry::Solvation;
        return PassNext::Return;
    } else {
        printMsg("  problems with symmetric atoms ??? \n");
        if (run_.problemSym == 0 && passCount_ == 0) {
            ++run_.symChanges;
            run_.problemSym = 1;
            s = kOptOk;
        } else if (passCount_ <= 0) {
            tail_ = TailEntry::Full;
            return PassNext::Return;
        } else {
            ++run_.symChanges;
            s = kOptOk;
        }
    }
    return PassNext::Go;
}

// 11. The pharmacophore match between thaw steps, at the radius scale of the step; the run's status when it
// ends the run, else 0.
int OptPasses::matchBetweenThawSteps() {
    MmMolecule* mol = mol_;
    const double scale = mol->options.scaleSteps[std::min(step_, 3) + 1];
    const int r = matchMmPharmacophore(mol, scale, nullptr, 0, mmPrintLevel(mol) - 1, 0);
    if (r < 0) {
        if (mmPrintLevel(mol) != 0)
            printMsg("  !!pharmacacaphore matching error [step %d] %f (%d)\n", step_ + 1, scale, r);
        tail_ = TailEntry::Skip;
        return 1;
    }
    if (r == 0) {
        printMsg("  !!no pharmacacaphore match exiting early [step %d] %f\n", step_ + 1, scale);
        mol->exitReason = kNoPharmMatchReason;
        tail_ = TailEntry::Solvation;
        return kOptOutOfCycles;
    }
    if (mol->options.alignSettings[2] == 3 && step_ >= 2) {
        const int changed = checkConformerChange(mol, 2);
        if (changed != 0) {
            if (mmPrintLevel(mol) != 0) printMsg("  !!Bond breaking detected (%d)\n", changed);
            tail_ = TailEntry::Solvation;
            return kOptOutOfCycles;
        }
    }
    return 0;
}

// 12. Symmetry pass counter.
void OptPasses::countPass() {
    MmMolecule* mol = mol_;
    passCount_ += 2;
    if ((mol->flags & kMmSecond) && !(mol->flags & kMmNoSymmetry)) {
        passCount_ -= 1;
        if (run_.symChanges == 1 && passCount_ == 2) {
            run_.symChanges = 2;
            mol->flags |= kMmNoSymmetry;
            printMsg(" ..Turning symmetry constraints off");
            passCount_ -= 1;
        }
    }
}

// 13. Advance the step plan; *check when the constraints are to be checked after it.
PassNext OptPasses::advanceStepPlan(bool* check) {
    MmMolecule* mol = mol_;
    const int old = step_;
    if (mode_ != 0) {
        const bool last = old >= nSteps_ - 2 || (old == 1 && nSteps_ <= 3);
        if (old >= 2 && old < nSteps_ - 2) {
            if (mode_ == kThaw)
                printMsg("WARNING: Unsupported minimization mode %x for THAW\n", mode_);
            else
                printMsg("WARNING: Unsupported minimization mode %x (for step)\n", mode_);
            // Constraints were still being improved: the run has not met them.
            status_ = kOptOutOfCycles;
            tail_ = TailEntry::Full;
            return PassNext::Return;
        }
        if (mode_ == kThaw && last) {
            int fs = status_;
            runFinalSolvation(mol, &fs);
            // The pass's evaluation failed (a refused set-up, memory): the run ends, as after a failed pass.
            if (fs != status_) {
                status_ = fs;
                tail_ = TailEntry::No2;
                return PassNext::Return;
            }
            if (mol->options.initialEnergy != 0.0 && mol->energy > mol->options.initialEnergy) {
                if (level_ != 0)
                    printMsg(
                        "\n\n   Energy of partially minimized structure too high\n   Terminating "
                        "early\n");
                status_ = kOptEnergyTooHigh;
                return PassNext::EndLoop;
            }
            if (planRow(mode_, 3, mol, row_)) applyRow(run_, row_);
            if ((mol->flags & kMmSecond) && !(mol->flags & kMmNoSymmetry)) {
                if (mmPrintLevel(mol) > 0) printMsg("  Reset minimization searching for symmetry\n");
                passCount_ = 0;
            }
        } else if (mode_ == kThaw && old == 1) {
            if (level_ != 0) printMsg("\n\n  Removing (thawing) temporary constraints.\n");
            if (planRow(mode_, 2, mol, row_)) applyRow(run_, row_);
            const int temp = tempConstraintCount(mol);
            if (mol->forceField) {
                const bool some = temp != 0 && temp < nCons_;
                const int released = zq::nonbonded::releaseConstraintTerms(
                    mol->forceField.get(), &nCons_, mol->constraints.data(),
                    mol->forceField->consTermIndex.data(), mol->forceField->consSaved.data(),
                    mol->coords.data(), some ? temp : 0);
                // Pairs that could not be sorted back leave the energy without them: the run ends.
                if (released != 0) {
                    status_ = released;
                    tail_ = TailEntry::No2;
                    return PassNext::Return;
                }
                if (some) {
                    nCons_ -= temp;
                } else {
                    mol->flags &= ~static_cast<uint32_t>(kMmApplyConstraints);
                    nCons_ = 0;
                }
            }
            mol->nConstraints = nCons_;
            mol->run.cycleCount = 1;
        } else if (mode_ == kThaw && old == 0) {
            if (level_ != 0) printMsg("\n\n  Relaxing (thawing) temporary constraints.\n");
            if (planRow(mode_, 1, mol, row_)) applyRow(run_, row_);
        } else if (mode_ == kThawNonHs) {
            if ((mol->flags & kMmFrozenAtoms)) {
                printMsg("Turning off frozen centers\n");
                mol->flags &= ~static_cast<uint32_t>(kMmFrozenAtoms);
            }
        } else {
            const int column = last ? 3 : old + 1;
            if (planRow(mode_, column, mol, row_)) applyRow(run_, row_);
        }
    }
    step_ = old + 1;
    if (step_ < nSteps_) {
        passCount_ = 1;
        if (mode_ == kThaw) *check = true;
    } else {
        *check = true;
    }
    return PassNext::Go;
}

// 14. Constraint check: unmet constraints start another minimisation; the run's status when it ends the run,
// else 0.
int OptPasses::checkConstraints() {
    MmMolecule* mol = mol_;
    int unmet = 0, moved = 0;
    printMmConstraints(mol, mol->forceField.get(), mode_, kMaxTries, step_, run_.tries, nCons_, nCons0_,
                       &unmet, &moved);
    if (mode_ == kThaw && step_ <= 2) {
        // a thaw judges its constraints only after the release
    } else if (unmet > 0) {
        if (run_.tries >= kMaxTries) {
            if (level_ != 0) printMsg(" Unable to improve constrains.\n  Running out of cycles\n");
            tail_ = TailEntry::Solvation;
            return kOptOutOfCycles;
        }
        ++run_.tries;
        printMsg("\n Minimization #%d to improve %d constraints.\n\n", run_.tries, unmet);
        ++nSteps_;
        passCount_ = 1;
    } else if (moved > 0 && retried_ == 1) {
        printMsg(" A thawed torsion has moved too much\n");
        tail_ = TailEntry::Solvation;
        return kOptOutOfCycles;
    }
    return 0;
}

// 15. End of the loop.
bool OptPasses::loopEnds() const {
    return status_ == kOptOutOfCycles || status_ == kOptEnergyTooHigh || status_ == kMmRunCancelled ||
           passCount_ >= 2;
}

int OptPasses::loop() {
    int ended = 0;
    if (!enterLoop(&ended)) return ended;
    MmMolecule* mol = mol_;
    for (;;) {
        // 1. Symmetry.
        const SymOutcome o = symmetry();
        if (o == SymOutcome::EndStatus) return status_;
        if (o == SymOutcome::EndLoop) break;
        // 2. PCG method.
        if (!checkPcgMethod()) return kOptRefused;
        // 3. Mode line.
        printModeLine();
        // 4.-6. The pass.
        int s = runPass();
        // A pass passed over below leaves the status 0; the caller may still want to know it did not settle.
        mol->lastPassUnfinished = s == kOptOutOfCycles || s == kOptUncertain;
        // 7. Solvation energy after every pass.
        printSolvationEnergy();
        // 8. The caller's gradient buffer: the published exchange carries it.
        // 9. Stop requests.
        if (stopRequested(s, &ended)) return ended;
        // 10. Status handling.
        if (s != kOptOk && handlePassStatus(s) == PassNext::Return) return s;
        status_ = s;
        // 11. The pharmacophore match between thaw steps, at the radius scale of the step.
        if (mode_ == kThaw && mol->options.alignSettings[2] > 0 && (mol->flags2 & kMm2AlignPharm)) {
            const int r = matchBetweenThawSteps();
            if (r != 0) return r;
        }
        // 12. Symmetry pass counter.
        countPass();
        // 13. Advance the step plan.
        bool check = false;
        if (passCount_ >= 2 && step_ < nSteps_) {
            const PassNext next = advanceStepPlan(&check);
            if (next == PassNext::Return) return status_;
            if (next == PassNext::EndLoop) break;
        }
        // 14. Constraint check.
        if (check && (mol->flags & kMmOptimise) && (nCons0_ > 0 || mol->nPinned > 0)) {
            const int r = checkConstraints();
            if (r != 0) return r;
        }
        // 15. End of the loop.
        if (loopEnds()) break;
    }
    tail_ = TailEntry::Normal;
    return status_;
}

}  // namespace

void centerMmCoords(int count, double* coords, double* offset) {
    if (count <= 0) return;
    for (int pass = 0; pass < 2; ++pass) {
        double s[3] = {0.0, 0.0, 0.0};
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) s[k] += coords[3 * i + k];
        if (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] <= 1e-30) return;
        for (int k = 0; k < 3; ++k) {
            s[k] /= count;
            offset[k] += s[k];
        }
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k) coords[3 * i + k] -= s[k];
    }
}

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

int setupAndMinimise(OptRun& run, int nCons, int maxCycles, int stepFlags, int budget, double* grad) {
    MmMolecule* mol = run.mol;
    mol->pcgMtype = run.pcgMtype;
    mol->pcgHessLevel = run.pcgHessLevel;
    FfSetupRequest request;
    request.coords = mol->coords.data();
    request.gradient = grad;
    request.nConstraints = nCons;
    request.maxCycles = maxCycles;
    request.reportControl = stepFlags;
    request.extraCycles = budget;
    request.cycleCount = &mol->run.cycleCount;
    request.wantGradientNorm = true;
    const FfSetupResult result = setUpForceField(*mol, request);
    mol->energy = result.energy.value_or(0.0);
    run.finalGradient = result.gradientNorm.value_or(0.0);
    if (result.resultFlags & kFfResultSymmetryBroken) run.runStatus |= kRunSymmetryBroken;
    return result.status;
}

int runOptimisationPasses(OptRun& run, TailEntry& tail) {
    return OptPasses(run, tail).loop();
}

}  // namespace zq::driver
