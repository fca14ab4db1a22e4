// Coordinate driving: the walk of an energy profile or surface along the molecule's dynamic constraints,
// one constrained run per point, its table and the selected point.
#include "mechanics/dynamics/coordinate_driving.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/profile_grid.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_reach.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/molecule_io/molecule_folder.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/runs/engine_runs.h"
#include "mechanics/runs/sibling_engine.h"
#include "mechanics/runs/slot_pool.h"
#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

using zq::conformers::findMovingFragment;
using zq::conformers::shiftIntCoord;
using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;
using zq::molecule_io::ChildRun;
using zq::molecule_io::childRunKeywords;
using zq::molecule_io::ChildRunLine;
using zq::molecule_io::clearMoleculeDir;
using zq::molecule_io::engineRefusedKeyword;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::dynamics {

namespace {

// Walks one or more molecular coordinates through a series of target values, runs the molecule
// once per point with them constrained, and tabulates energies and geometries. The walk method is
// settled first, then a temporary constraint is appended per dynamic one, and from there the index
// set alone decides the targets. Points run one after another or through a slot pool, and both
// ways fill the same table by point number. The finished table is analysed as a grid, and the
// selected point either replaces the molecule's geometry and energy or only serves as the zero of
// the stored energies.
enum Walk : int { kSeq = 0, kGrid = 1, kTogether = 2, kXxx = 3, kGroup = 4 };
enum : int { kFfTestMethod = 5 };
// Run status of a minimisation that did not settle. The profile accepts it where other non-zero
// codes end the start optimisation, and its row reads "Not Converged" instead of "Failed".
constexpr int kNotConverged = -33;
constexpr int64_t kMaxProfilePoints = 1000000;
// Counted in doubles, three per atom and point. For 1,000 atoms a point takes 3,000 of them, so
// this bound stops a profile at 83,333 points, long before the limit on points does.
constexpr int64_t kMaxProfileTableReals = 250000000;  // 2 GB of stored geometries

}  // namespace

// Takes a 1-based atom number and falls back in steps: the molecule's own label, the force
// field's, then the bare number, so the answer is never empty.
std::string profileAtomLabel(const MmMolecule* mol, int atom) {
    // The molecule's own labels: the force field holds its copy only once a first run has set it up, and the
    // constraints are listed before that.
    if (atom >= 1 && atom <= mol->nAtoms && mol->labelWidth > 0 &&
        mol->atomLabels.size() >= static_cast<size_t>(atom) * static_cast<size_t>(mol->labelWidth)) {
        // Labels sit in fixed-width slots with no separator, and a label that fills its slot has
        // no terminator, hence the bounded length.
        const char* slot = mol->atomLabels.data() + static_cast<size_t>(atom - 1) * mol->labelWidth;
        std::string s(slot, strnlen(slot, static_cast<size_t>(mol->labelWidth)));
        if (!s.empty() && s[0] != ' ') return s;
    }
    if (mol->forceField) {
        std::string s = atomLabelOf(*mol->forceField, atom - 1);
        if (!s.empty()) return s;
    }
    return std::to_string(atom);
}

namespace {

// Measures the coordinate on the molecule's present geometry. Constraints hold 1-based atom
// numbers while the calculation takes 0-based ones, so an unused atom entry of 0 goes in as -1.
double currentValue(const MmMolecule* mol, const MmConstraint& c) {
    return zq::driver::calcConstraintValue(mol->coords.data(), c.atoms[0] - 1, c.atoms[1] - 1, c.atoms[2] - 1,
                                           c.atoms[3] - 1, c.kind);
}

// The walk's state: per dynamic constraint its index, step size, moving atoms and points.
struct Drive {
    MmMolecule* mol = nullptr;
    int n = 0, method = kSeq, current = 0;
    // Position in the molecule's constraint list of the first temporary constraint. Entry g of the
    // dynamic list pairs with entry firstTemporary + g there, which holds only while the
    // temporaries are appended in the same order and nothing is inserted before them.
    int firstTemporary = 0;
    std::vector<int> index, points, group;
    std::vector<double> step;
    // 0-based atoms that are carried along when coordinate g is changed rigidly. An empty list
    // marks a coordinate closed in a ring, which only the constrained optimisation can bring to
    // its target.
    std::vector<std::vector<int32_t>> moving;
    // Constraints that step together along the first and the second grid axis. Only the grid walk
    // reads them; a plain grid has one entry in each, a grouped one may have several.
    std::vector<int> axisA, axisB;

    MmConstraint& dyn(int g) { return mol->dynConstraints[static_cast<size_t>(g)]; }
    MmConstraint& temporary(int g) { return mol->constraints[static_cast<size_t>(firstTemporary + g)]; }
    // Targets are computed from the index each time rather than accumulated, so rounding does not
    // build up along the walk. With a start of 60, an end of 180 and 12 steps the step is 10, and
    // index 3 gives 90.
    void setTargets() {
        for (int g = 0; g < n; ++g)
            temporary(g).target =
                index[static_cast<size_t>(g)] * step[static_cast<size_t>(g)] + dyn(g).startValue;
    }
    // Moves every movable coordinate rigidly onto its target.
    void moveOntoTargets() {
        if (mol->flags3 & kMm3NoRigidMoves) return;
        for (int g = 0; g < n; ++g) {
            if (moving[static_cast<size_t>(g)].empty()) continue;
            // Measured inside the loop, after the shifts of the earlier coordinates, because
            // moving one fragment can change the value of a coordinate that shares atoms with it.
            const double now = currentValue(mol, dyn(g));
            shiftIntCoord(mol, &dyn(g), temporary(g).target - now, dyn(g).kind,
                          moving[static_cast<size_t>(g)]);
        }
    }
    // Next index set; false (with the reason) for a walk that cannot advance.
    bool advance(std::string& reason);
};

// Goes to a neighbouring index set instead of jumping back to the start of a row, since a point
// normally starts from the geometry of one before it. It does not count points: the caller stops
// after the total, and the call made after the last point may leave the indices at or past their
// end.
bool Drive::advance(std::string& reason) {
    auto at = [&](int g) -> int& { return index[static_cast<size_t>(g)]; };
    switch (method) {
        case kSeq:
            // One coordinate runs to its end and stays there while the next one starts. The next
            // index is raised at once because its zero was already covered: steps of 2 and 3 give
            // (0,0), (1,0), (2,0), (2,1), (2,2), (2,3), which is 1 + 2 + 3 points.
            if (++at(current) > dyn(current).steps) {
                at(current) = dyn(current).steps;
                if (++current < n) ++at(current);
            }
            return true;
        case kGrid: {
            const int a0 = axisA[0], b0 = axisB[0];
            // The parity of the second axis gives the direction of the first, so the walk snakes.
            // With 2 steps on A and 1 on B it visits (0,0), (1,0), (2,0), (2,1), (1,1), (0,1).
            // Testing only the first member of an axis is enough because grouped members have
            // equal step counts.
            if (at(b0) & 1) {
                for (int a : axisA) --at(a);
                if (at(a0) < 0) {
                    for (int a : axisA) at(a) = 0;
                    for (int b : axisB) ++at(b);
                }
            } else {
                for (int a : axisA) ++at(a);
                if (at(a0) > dyn(a0).steps) {
                    for (int a : axisA) --at(a);
                    for (int b : axisB) ++at(b);
                }
            }
            return true;
        }
        case kTogether:
            for (int g = 0; g < n; ++g) ++at(g);
            return true;
        case kXxx:
            // The same snaking walk for any number of coordinates. Coordinate k moves down when
            // the indices after it sum to an odd number and up otherwise; one that is at its end
            // stays there and passes the move to the next. Two coordinates of two points each give
            // (0,0), (1,0), (1,1), (0,1). Exactly one index changes per point.
            for (int k = 0; k < n; ++k) {
                int odd = 0;
                for (int later = k + 1; later < n; ++later) odd += at(later) & 1;
                if (odd & 1) {
                    if (at(k) - 1 >= 0) {
                        --at(k);
                        return true;
                    }
                    at(k) = 0;
                } else {
                    if (at(k) + 1 < points[static_cast<size_t>(k)]) {
                        ++at(k);
                        return true;
                    }
                    at(k) = points[static_cast<size_t>(k)] - 1;
                }
            }
            return true;
        default: {
            char text[64];
            std::snprintf(text, sizeof text, " Dyncon grid method #%d not implemented", method);
            reason = text;
            return false;
        }
    }
}

// unfinished: the run ended 0 (the profile goes on, as it does for any point that ends 0) on a minimisation
// that stopped on its cycle limit; the row says so as it does for a run that ends unconverged.
void printRow(const Drive& d, const MmMolecule* ran, int point, double unitFactor, int status,
              bool unfinished) {
    printMsg(" %3d ) ", point + 1);
    for (int g = 0; g < d.n; ++g) {
        // The targets are read from the molecule that ran the point. With a pool the driving
        // molecule's own targets have usually moved on to later points by the time a result is
        // collected.
        const MmConstraint& c = ran->constraints[static_cast<size_t>(d.firstTemporary + g)];
        const int kind = d.mol->dynConstraints[static_cast<size_t>(g)].kind;
        printMsg(kind == 1 ? " %9.4f " : kind == 2 ? " %8.3f " : " %7.2f ", c.target);
    }
    if (profileEnergyComputed(ran->energy))
        printMsg(" %16.8f ", ran->energy * unitFactor);
    else
        printMsg(" %16s ", "no energy");
    if (status == 0 && !unfinished)
        printMsg("\n");
    else
        printMsg(status == 0 || status == kNotConverged ? " Not Converged\n" : " Failed\n");
}

std::string pointFolder(const std::string& base, int point) {
    char number[16];
    // Four digits are a minimum width: point 7 gives Profile.0007 and point 12345 gives
    // Profile.12345. Callers pass the 1-based number, one more than the index into the table.
    std::snprintf(number, sizeof number, "%04d", point);
    const bool slash = !base.empty() && base.back() == '/';
    return base + (slash ? "Profile." : "/Profile.") + number;
}

// The start optimisation and the small profile about the current geometry of a force-field run.
int setUpFfTest(MmMolecule* mol, int& printLevel, bool& haveReference, std::string& reason) {
    // Only a force-field run in this process gets a reference energy. Without optimisation the
    // molecule's present energy serves as it stands.
    if (mol->search.searchFlag != 0 && mol->options.methodText[0] == '\0') {
        if (mol->flags & kMmOptimise) {
            char keys[40];
            if (printLevel >= 3) {
                std::snprintf(keys, sizeof keys, "PRINTLEV=%d", printLevel + 2);
                setMmKeys(mol, keys);
            }
            setMmKeys(mol, " CONSTRAIN ");
            const int status = runMechanicsChecked(mol);
            if (printLevel >= 3) {
                // The caller's print level is lowered by one as well, so the whole profile after a
                // start optimisation prints less than the job asked for.
                --printLevel;
                std::snprintf(keys, sizeof keys, "PRINTLEV=%d", printLevel);
                setMmKeys(mol, keys);
            }
            setMmKeys(mol, "CONSTRAIN");
            // The reference energy and every point's start come from this run: one that failed (not one that
            // merely did not settle) ends the job rather than set the profile on an energy no run computed.
            if (status != 0 && status != kNotConverged) {
                printMsg("\n The start optimisation of the force-field test failed (%d)\n", status);
                reason = " Failed on the start optimisation";
                return 1;
            }
        }
        haveReference = true;
    }
    for (int g = 0; g < mol->nDynCons; ++g) {
        MmConstraint& c = mol->dynConstraints[static_cast<size_t>(g)];
        int count = 0;
        double half = 0.0;
        switch (c.kind) {
            case 1:
                // An odd number of points puts the present value in the middle. A bond of 1.40
                // with a half range of 0.03 runs from 1.37 to 1.43 in 6 steps of 0.01, and index 3
                // is 1.40 again.
                count = 7, half = mol->genSteps[0];
                break;
            case 2:
                count = 5, half = mol->genSteps[1];
                break;
            case 3:
                count = 5, half = mol->genSteps[2];
                break;
            default:
                reason = "Bad FF parameter type for coordiante driving";
                return 1;
        }
        // A zero step size would put all the points on the same value, so a small default range
        // replaces it.
        if (half == 0.0) half = 0.005;
        const double v = currentValue(mol, c);
        c.startValue = v - half;
        c.endValue = v + half;
        c.steps = count - 1;
    }
    // Overrides the walk that the input asked for. A single constraint is still turned into the
    // sequential walk when the walk is settled.
    mol->search.dynconMethod = kXxx;
    return 0;
}

// Method fix-up: groups and GRID axes. 0, or 1 with the reason.
int settleWalk(MmMolecule* mol, Drive& d, std::string& reason) {
    const int n = d.n;
    d.method = mol->search.dynconMethod;
    d.group.assign(static_cast<size_t>(n), -1);
    // With one coordinate the walks visit the same points, so the simplest stands for them all.
    // This comes before the other tests, which may then take two or more constraints for granted.
    if (n == 1) d.method = kSeq;
    if (d.method == kGrid && n != 2) d.method = kXxx;
    if (d.method == kGrid) {
        d.axisA = {0};
        d.axisB = {1};
        d.group = {0, 1};
    }
    if (d.method == kGroup && n == 2) {
        // Grouping needs three constraints; two would run their first point and then stop on the walk.
        printMsg(" DYNCONMETHOD=GROUP needs three or more constraints: give GRID for a grid of two\n");
        reason = " Dyncon grid method #4 not implemented";
        return 1;
    }
    if (d.method == kGroup && n >= 3) {
        if (!(mol->flags & kMmDoPropArc)) {
            reason = " Only 2-D surfaces can (currently) be generated (c)";
            return 1;
        }
        int groups = 0;
        // Each ungrouped constraint opens a group and collects the later ones with the same step
        // count. Steps of 5, 5 and 3 give the axes {0, 1} and {2}; 5, 5, 5 gives one group and 5,
        // 3, 2 would need three, and both are refused.
        for (int g = 0; g < n; ++g) {
            if (d.group[static_cast<size_t>(g)] >= 0) continue;
            if (groups == 2) {
                reason = " Only 2-D surfaces can (currently) be generated (a)";
                return 1;
            }
            for (int h = g; h < n; ++h)
                if (d.group[static_cast<size_t>(h)] < 0 && d.dyn(h).steps == d.dyn(g).steps) {
                    d.group[static_cast<size_t>(h)] = groups;
                    (groups == 0 ? d.axisA : d.axisB).push_back(h);
                }
            ++groups;
        }
        if (groups < 2) {
            reason = " Only 2-D surfaces can (currently) be generated. (b)";
            return 1;
        }
        // From here a grouped walk is a grid walk. A plain grid keeps this method only for two
        // constraints, so later code recognises grouping by a grid with three or more.
        d.method = kGrid;
    }
    return 0;
}

// Appends the temporary constraints, finds what moves and lists the constraints. Answers the point count,
// or -1 with the reason.
int prepareConstraints(MmMolecule* mol, Drive& d, int printLevel, std::string& reason) {
    const int n = d.n;
    int64_t total = 1;
    double asked = 1.0;  // the points the input asks for, unclamped, for the message
    d.index.assign(static_cast<size_t>(n), 0);
    d.points.assign(static_cast<size_t>(n), 1);
    d.step.assign(static_cast<size_t>(n), 0.0);
    d.moving.assign(static_cast<size_t>(n), {});
    d.firstTemporary = mol->nConstraints;
    for (int g = 0; g < n; ++g) {
        MmConstraint& c = d.dyn(g);
        // Negative step counts become 0, a single point at the start value. The upper clamp, with
        // the size test at the end of each pass, keeps the running product within 64 bits: it
        // enters a pass at no more than a million and is multiplied by at most a million and one.
        const int steps = static_cast<int>(std::clamp<int64_t>(c.steps, 0, kMaxProfilePoints));
        d.points[static_cast<size_t>(g)] = steps + 1;
        if (c.steps >= kMaxProfilePoints) total = kMaxProfilePoints + 1;  // refused below, before any table
        const double stepsAsked = std::max(c.steps, 0);
        switch (d.method) {
            // A sequential walk shares its first point among all coordinates, so each adds its
            // steps and not its points.
            case kSeq:
                total += steps;
                asked += stepsAsked;
                break;
            case kGrid:
            case kXxx:
                total *= steps + 1;
                asked *= stepsAsked + 1.0;
                break;
            case kTogether:
                total = std::max<int64_t>(total, steps + 1);
                asked = std::max(asked, stepsAsked + 1.0);
                if (steps != std::min<int64_t>(d.dyn(0).steps, kMaxProfilePoints)) {
                    printMsg("  dynamic constraints must have same number of steps, %d != %d\n",
                             d.dyn(0).steps, steps);
                    printMsg("  for DYNCONMETHOD=TOGETHER.  Try 'GRID' or 'SEQUENTIAL' or fix\n");
                    printMsg("  dynamic constraints.\n");
                    reason = " Invalid step value for constraints";
                    return -1;
                }
                break;
            default:
                break;
        }
        // Each point keeps its energy and geometry: a grid past these bounds is refused before its table.
        const int64_t tableReals = total * 3 * static_cast<int64_t>(std::max(mol->nAtoms, 1));
        if (total > kMaxProfilePoints || tableReals > kMaxProfileTableReals) {
            printMsg(
                "  The profile asks for %.0f points of %d atoms; at most %lld points and %lld stored "
                "coordinates are allowed: give fewer steps\n",
                asked, mol->nAtoms, static_cast<long long>(kMaxProfilePoints),
                static_cast<long long>(kMaxProfileTableReals));
            reason = " Too many profile points";
            return -1;
        }
        if (setMmCons(mol, c.atoms[0], c.atoms[1], c.atoms[2], c.atoms[3], c.startValue, 0) != 0) {
            reason = "Internal error seting temporary constraint";
            return -1;
        }
        if (mol->constraintCapacity < mol->nConstraints) {
            reason = "Internal error, too many constraints";
            return -1;
        }
        // The new constraint is the last in the list, which is what lets the walk address it later
        // by its offset from the first temporary one.
        mol->constraints[static_cast<size_t>(mol->nConstraints - 1)].target = c.startValue;
        // A walk of no steps stays at its start (a step size of 0/0 would make every target NaN).
        d.step[static_cast<size_t>(g)] = steps > 0 ? (c.endValue - c.startValue) / steps : 0.0;
        std::vector<int32_t>& list = d.moving[static_cast<size_t>(g)];
        findMovingFragment(&c, list, c.kind, mol);
        auto lab = [&](int k) { return profileAtomLabel(mol, c.atoms[k]); };
        switch (c.kind) {
            case 1:
                printMsg(" Bond Constraint : %3s - %3s ", lab(0).c_str(), lab(1).c_str());
                break;
            case 2:
                printMsg(" Angle Constraint: %3s - %3s - %3s ", lab(0).c_str(), lab(1).c_str(),
                         lab(2).c_str());
                break;
            case 3:
                printMsg(" Dihedral Move   : %3s - %3s - %3s - %3s ", lab(0).c_str(), lab(1).c_str(),
                         lab(2).c_str(), lab(3).c_str());
                break;
            default:
                printMsg("\n Internal error constraint type=%d (%d %d %d %d)\n\n", c.kind, c.atoms[0],
                         c.atoms[1], c.atoms[2], c.atoms[3]);
                reason = " Bad constraint type";
                return -1;
        }
        printMsg(" [%2d] %f .. %f ", c.steps, c.startValue, c.endValue);
        if (n >= 3 && d.method == kGrid) printMsg("  <%d>", d.group[static_cast<size_t>(g)] + 1);
        if (printLevel <= 1) {
            printMsg("\n");
        } else if (list.empty()) {
            printMsg(" in Loop\n");
        } else {
            printMsg(" :");
            // The moving list is 0-based and the label lookup 1-based, hence the + 1.
            for (int32_t atom : list) printMsg(" %s", profileAtomLabel(mol, atom + 1).c_str());
            printMsg("\n");
        }
        // Nothing could bring such a coordinate to its target: a ring has no fragment to move
        // rigidly, and without optimisation the constraint does not act on the geometry.
        if (list.empty() && !(mol->flags & kMmOptimise)) {
            printMsg(" Constraint is in a ring and cannot be applied with NOOPT\n");
            reason = " Bad dynamic constraint";
            return -1;
        }
    }
    return static_cast<int>(total);
}

// The keyword line of every point run.
std::string pointKeywords(MmMolecule* mol, const Drive& d, int printLevel) {
    if (mol->options.methodText[0] == '\0') {
        // The points' folders name the force field by the record's label, which this sets (ffName).
        char label[zq::molecule::kFfLabelSize] = "";
        zq::molecule::getFFLabel(mol, label);
    }
    bool symmetric = true;
    for (int g = 0; g < d.n; ++g) {
        if (d.moving[static_cast<size_t>(g)].empty())
            symmetric = true;
        else if (mol->dynConstraints[static_cast<size_t>(g)].kind != 2)
            symmetric = false;
    }
    ChildRunLine line;
    line.purpose = ChildRun::kProfilePoint;
    line.breakSymmetry = d.n > 0 && !symmetric;
    // The runs print two levels below the profile: 3 becomes 1 and 4 becomes 2, while anything
    // under 3 is passed as 0.
    line.printLevel = printLevel >= 3 ? printLevel - 2 : 0;
    return childRunKeywords(mol, line);
}

void warnFarDihedrals(MmMolecule* mol, Drive& d) {
    for (int g = 0; g < d.n; ++g) {
        MmConstraint& c = d.dyn(g);
        if (c.kind != 3) continue;
        const double now = currentValue(mol, c);
        // The difference is folded to the shorter way round. A present value of 170 and a start of
        // -170 differ by 340, which becomes 20 and needs no warning; 60 and 180 differ by 120 and
        // do.
        double diff = std::fabs(now - c.startValue);
        if (diff >= 360.0) diff -= 360.0;
        if (diff >= 180.0) diff = 360.0 - diff;
        if (diff <= 85.5) continue;
        printMsg("\n");
        printMsg("WARNING: First requested dihedral %2.1f very different from current value %2.1f\n",
                 c.startValue, now);
        printMsg("         First step may take a long time or fail.\n");
        printMsg("\n");
        if (!d.moving[static_cast<size_t>(g)].empty() && !(mol->flags3 & kMm3NoRigidMoves))
            shiftIntCoord(mol, &c, c.startValue - now, 3, d.moving[static_cast<size_t>(g)]);
    }
}

// The first point's failure, or any point's folder that could not be written (its place holds a link or a
// file: nothing of the profile may go through it), ends the profile.
void pointFailed(const std::string& folder, int status, std::string& reason) {
    // Tested first because this status can come from any point, while the text below speaks of the
    // first step.
    if (status == kProfileFolderUnwritable) {
        reason = " Unable to write the profile folder " + folder;
        return;
    }
    printMsg("\n Fatal error on first step:\n\n");
    printEngineErrors(folder.c_str(), status);
    reason = " Failed on first step";
}

// Waits for the running points of a profile that ends early, dropping their results.
void drainProfileSlots(MmSlotPool* pool, int total) {
    // A started job belongs to its slot and comes back through the reaped argument, so it has to
    // be deleted here or it would leak. The slot is released only after that, as the argument is
    // read from the pool.
    while (waitMmSlot(pool, total, total) == 1) {
        if (pool->waitState == kSlotWaitReap) delete static_cast<ProfileJob*>(pool->reapedArg);
        releaseMmSlot(pool);
    }
}

// A point whose run left no finite energy or geometry (atoms driven onto each other, say) ends the profile:
// no later point could start from it, and its numbers must reach no table or record. The molecule goes back
// to the last sound geometry.
bool pointBlewUp(MmMolecule* mol, const MmMolecule* point, int number, const std::vector<double>& sound,
                 std::string& reason) {
    const int n3 = 3 * mol->nAtoms;
    // The one-at-a-time walk passes the same molecule as both arguments, so the sound geometry
    // must be a copy taken before the run. Callers make this check before storing the point or
    // printing its row.
    bool finite = std::isfinite(point->energy);
    for (int i = 0; i < n3 && finite; ++i) finite = std::isfinite(point->coords[static_cast<size_t>(i)]);
    if (finite) return false;
    printMsg(
        "ERROR: profile point %d ended without a finite energy or geometry; the profile stops and keeps the "
        "geometry before it\n",
        number);
    std::copy(sound.begin(), sound.end(), mol->coords.begin());
    reason = " Profile point without a finite energy";
    return true;
}

// One flat array of geometries, stride reals per point, placed by point number and not by arrival,
// so pool results may come in any order. With 10 atoms the stride is 30 and point index 4 fills
// entries 120 to 149.
struct Table {
    std::vector<double> energies, coords;
    int stride = 0;
    void store(int point, const MmMolecule* from) {
        energies[static_cast<size_t>(point)] = from->energy;
        std::copy(from->coords.begin(), from->coords.begin() + stride,
                  coords.begin() + static_cast<size_t>(point) * stride);
    }
};

}  // namespace

// Returns 0, kDynRunaway when a point lost its finite energy or geometry, or 1 for other failures,
// with the reason filled in. On success the molecule holds the selected point's geometry, or its
// starting one when no search flag is set.
int driveCoordinates(MmMolecule* mol, std::string& reason) {
    int printLevel = mmPrintLevel(mol);
    double unit = 1.0;
    char unitLabel[zq::molecule::kEnergyUnitLabelSize] = "(kcal/mol)";
    zq::molecule::getEnergyUnitLabel(mol->flags2, &unit, nullptr, nullptr, unitLabel);
    // An empty or non-numeric thread text counts as 0. Without a positive count, or without a slot
    // pool, the points run one by one.
    const int threads = mol->threadText[0] != '\0' ? std::atoi(mol->threadText) : 0;
    MmSlotPool* pool = threads > 0 ? mol->slotPool : nullptr;
    const std::vector<double> start = mol->coords;
    const bool engine = mol->options.methodText[0] != '\0';
    const int searchMethod = mol->search.searchType;

    // A setting that another run's input cannot carry (pins where the job started, typing hints, an
    // alignment's pharmacophore) would make each point through the sibling engine another calculation.
    if (mol->search.searchFlag == 0 && !engine) {
        if (const char* word = engineRefusedKeyword(mol)) {
            printMsg(
                "\n %s holds what the profile's points run by the sibling engine cannot be told: run the "
                "profile in this process (SDYNCON, FFTEST) or without %s\n",
                word, word);
            reason = std::string(" ") + word + " cannot be carried to the sibling engine's profile points";
            return 1;
        }
    }
    bool haveReference = false;
    if (searchMethod == kFfTestMethod && setUpFfTest(mol, printLevel, haveReference, reason) != 0) return 1;
    // Must be read after the force-field set-up, whose start optimisation may have changed the
    // energy, and before the first point overwrites it.
    const double reference = mol->energy;
    // Single-result force-field profiles run in process. (The input reader turns DO_PROPARC on for every
    // job, so DO_PROPARC cannot be what sends a profile to the sibling engine.)
    const bool inProcess = mol->search.searchFlag != 0 && !engine;

    Drive d;
    d.mol = mol;
    d.n = mol->nDynCons;
    if (d.n == 0) {
        reason = " No Dynamic Constraints Found";
        return 1;
    }
    if (settleWalk(mol, d, reason) != 0) return 1;
    // These two settings together leave no means of changing a coordinate: neither a rigid move
    // before the run nor the optimiser during it.
    if (!(mol->flags & kMmOptimise) && (mol->flags3 & kMm3NoRigidMoves)) {
        reason = " 'NORIGIDMOVE' and 'NOOPT' cannot be used together";
        return 1;
    }
    int total = prepareConstraints(mol, d, printLevel, reason);
    if (total < 0) return 1;
    // The range is centred on the present value, so half the steps back lead to its start: with 6
    // steps of 0.01 the shift is -0.03.
    if (searchMethod == kFfTestMethod && !(mol->flags3 & kMm3NoRigidMoves))
        for (int g = 0; g < d.n; ++g)
            if (!d.moving[static_cast<size_t>(g)].empty())
                shiftIntCoord(mol, &d.dyn(g), -(d.dyn(g).steps / 2) * d.step[static_cast<size_t>(g)],
                              d.dyn(g).kind, d.moving[static_cast<size_t>(g)]);
    if (printLevel >= 1) printMsg("\n");
    // The count so far multiplied every constraint, but grouped ones step together and count once
    // per axis. Steps of 5, 5 and 3 gave 6 × 6 × 4 = 144, whereas the walk has 6 × 4 = 24 points.
    if (d.method == kGrid && d.n >= 3)
        total = d.points[static_cast<size_t>(d.axisB[0])] * d.points[static_cast<size_t>(d.axisA[0])];

    const std::string base = jobFilePath("BASE");
    const std::string keys = pointKeywords(mol, d, printLevel);
    if (haveReference) {
        // Width of a table row before its energy: 7 characters for the point number, then 11, 10
        // or 9 for each bond, angle or dihedral as printRow writes them. The padding puts the
        // reference above the energy column; one bond gives 18, that is 5 blanks and 13 characters
        // of text. A changed row format must be followed here.
        int width = 7;
        for (int g = 0; g < d.n; ++g) width += d.dyn(g).kind == 1 ? 11 : d.dyn(g).kind == 2 ? 10 : 9;
        if (width >= 23)
            printMsg("%*s Energies Relative to ", width - 22, "");
        else if (width < 14)
            printMsg(" Relative to ");
        else
            printMsg("%*s Relative to ", width - 13, "");
        printMsg("%17.8f ", reference);
        printMsg("%s \n", unitLabel);
    }

    d.setTargets();
    warnFarDihedrals(mol, d);

    Table table;
    table.stride = 3 * mol->nAtoms;
    table.energies.assign(static_cast<size_t>(total), 0.0);
    table.coords.assign(static_cast<size_t>(total) * table.stride, 0.0);
    if (pool) {
        std::vector<double> next, collected = mol->coords;
        int highest = -1;
        for (int p = 0; p < total; ++p) {
            // Fixes the geometry from which point p starts. Results collected while it waits for a
            // slot do not alter it; those collected after its launch are seen by the next point.
            next = mol->coords;
            while (waitMmSlot(pool, p, total) == 1) {
                const int slot = pool->currentSlot;
                MmMolecule* copy = pool->molecules[slot].get();
                if (checkProfileSlotState(pool->waitState, reason) != 0) {
                    releaseMmSlot(pool);  // no drain: a pool that answers nonsense may never finish
                    return 1;
                }
                if (pool->waitState == kSlotWaitLaunch) {
                    mol->coords = next;
                    d.moveOntoTargets();
                    auto job = std::make_unique<ProfileJob>();
                    job->pool = pool;
                    job->mol = copy;
                    job->slot = slot;
                    job->point = p;
                    job->folder = pointFolder(base, p + 1);
                    job->keywords = keys;
                    job->inProcess = inProcess;
                    job->temporaryFrom = d.firstTemporary;
                    std::copy(mol->coords.begin(), mol->coords.begin() + table.stride, copy->coords.begin());
                    if (!mol->hessian.empty()) copy->hessian = mol->hessian;
                    const int shared = std::min(mol->nConstraints, copy->constraintCapacity);
                    // The copy needs its own targets because the driving molecule's change with
                    // the next advance, while this run may still be going. The row printed for the
                    // point reads them from the copy too.
                    for (int k = 0; k < shared; ++k)
                        copy->constraints[static_cast<size_t>(k)].target =
                            mol->constraints[static_cast<size_t>(k)].target;
                    copy->nConstraints = shared;
                    // A job that started belongs to the slot until it is reaped; one that did not
                    // is freed here by its pointer.
                    if (startMmSlot(pool, slot, job.get(), doThread) == 0) job.release();
                } else {
                    // Takes the job back from the slot. Its point number q may be well behind p,
                    // and several results may be collected before the next launch.
                    std::unique_ptr<ProfileJob> job(static_cast<ProfileJob*>(pool->reapedArg));
                    callThrdOutputCloseCB(slot, 2);
                    const int q = job->point;
                    const int status = pool->results[slot];
                    if (pointBlewUp(mol, copy, q + 1, collected, reason)) {
                        releaseMmSlot(pool);
                        drainProfileSlots(pool, total);
                        return kDynRunaway;
                    }
                    table.store(q, copy);
                    printRow(d, copy, q, unit, status, job->unfinished);
                    std::copy(copy->coords.begin(), copy->coords.begin() + table.stride, mol->coords.begin());
                    // Points can finish out of order. The Hessian is taken only from a point
                    // further along than those already collected, while the geometry comes from
                    // whichever finished last.
                    if (!copy->hessian.empty() && q > highest) mol->hessian = copy->hessian;
                    highest = std::max(highest, q);
                    collected = mol->coords;
                    // Later points may fail and the profile goes on with their rows marked; a
                    // failed first point leaves nothing to continue from. The job pointer outlives
                    // the release of the slot, so its folder name can still be reported after the
                    // drain.
                    if ((status != 0 && q == 0) || status == kProfileFolderUnwritable) {
                        releaseMmSlot(pool);
                        drainProfileSlots(pool, total);
                        pointFailed(job->folder, status, reason);
                        return 1;
                    }
                }
                releaseMmSlot(pool);
            }
            // A walk that cannot advance (GROUP of two) ends the job after its first point.
            if (!d.advance(reason)) {
                drainProfileSlots(pool, total);
                return 1;
            }
            // Skipped after the last point, where the indices may have run past the end; the
            // targets stay those of the last point.
            if (p + 1 < total) d.setTargets();
        }
        // Each launch left its rigidly moved start in the molecule, so the last collected result
        // is put back.
        mol->coords = collected;
    } else {
        for (int p = 0; p < total; ++p) {
            const std::string folder = pointFolder(base, p + 1);
            d.moveOntoTargets();
            // Taken after the rigid move and before the run, which works on the molecule itself
            // and would otherwise leave nothing to go back to.
            const std::vector<double> sound = mol->coords;
            bool unfinished = false;
            const int status =
                runProfileJob(mol, folder.c_str(), keys.c_str(), inProcess, d.firstTemporary, &unfinished);
            if (pointBlewUp(mol, mol, p + 1, sound, reason)) return kDynRunaway;
            table.store(p, mol);
            printRow(d, mol, p, unit, status, unfinished);
            if ((status != 0 && p == 0) || status == kProfileFolderUnwritable) {
                pointFailed(folder, status, reason);
                return 1;
            }
            if (!d.advance(reason)) return 1;
            if (p + 1 < total) d.setTargets();
        }
    }

    // The analysis sees SEQ and TOGETHER profiles as one coordinate of their points, and grouped grids on
    // their two axes: their points are not the cells of the constraints' index grid.
    ProfileGrid grid;
    if (d.method == kSeq || d.method == kTogether || d.method == kGroup) {
        grid.count = 1;
        grid.points = {total};
        grid.spacing = {d.step[0]};
        grid.moving = {d.moving[0]};
    } else if (d.method == kGrid) {
        // The first constraint of each axis stands for its whole group in the analysis.
        grid.count = 2;
        grid.points = {d.points[static_cast<size_t>(d.axisA[0])], d.points[static_cast<size_t>(d.axisB[0])]};
        grid.spacing = {d.step[static_cast<size_t>(d.axisA[0])], d.step[static_cast<size_t>(d.axisB[0])]};
        grid.moving = {d.moving[static_cast<size_t>(d.axisA[0])], d.moving[static_cast<size_t>(d.axisB[0])]};
    } else {
        grid.count = d.n;
        grid.points = d.points;
        grid.spacing = d.step;
        grid.moving = d.moving;
    }
    grid.energies = table.energies;
    grid.geometries = table.coords;
    printMsg("\n");
    std::vector<int> selected(static_cast<size_t>(grid.count), 0);
    if (analyzeProfile(mol, grid, selected.data(), printLevel, reason) != 0) return 1;
    // The table and the folders follow the order of the walk, so the selected cell has to be
    // turned into its place in the snaking path. On a grid of 3 by 2 points cell (0,1) is the
    // sixth point, index 5, and not index 3.
    const int chosen = profileLinearIndex(grid.count, grid.points.data(), selected.data(), true);

    if (mol->search.searchFlag != 0) {
        std::copy(table.coords.begin() + static_cast<size_t>(chosen) * table.stride,
                  table.coords.begin() + static_cast<size_t>(chosen + 1) * table.stride, mol->coords.begin());
        mol->energy = table.energies[static_cast<size_t>(chosen)];
        printMsg("\n\n  Extracting molecule %d\n", chosen + 1);
        const std::string folder = pointFolder(base, chosen + 1);
        const std::string output = makeInputPath(folder.c_str(), "OUT");
        if (FILE* in = openRegularFile(output.c_str())) {  // the point's engine wrote it: never a wait
            printMsg("------------------------------------------\n");
            char line[2048];
            while (readLine(line, sizeof line, in)) printMsg("%s", line);
            std::fclose(in);
        } else if (!inProcess) {
            printMsg("\n  Unable to find output\n");
            printMsg("DEBUG: '%s'\n", output.c_str());
        }
        // The selected point's files become the job's own, and the folders of the other points are
        // emptied. Its own folder is left in place.
        if (!inProcess) {
            // ret_code and the previous archive belong to the point's run, not to the job.
            const char* excluded[] = {"input", "output", "ret_code", "fort.11", "parchive", nullptr};
            copyFolderFiles(folder.c_str(), base.c_str(), excluded);
            for (int p = 0; p < total; ++p)
                if (p != chosen) clearMoleculeDir(pointFolder(base, p + 1).c_str());
        }
    } else {
        mol->coords = start;
    }

    if (mol->flags & kMmDoPropArc) {
        if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
        addPropToList(mol->propList.get(), "PROFILE_COORDS", total, table.stride, PROP_REALS,
                      table.coords.data(), nullptr);
        // A copy is shifted so that the selected point becomes zero, and the table keeps its
        // absolute energies.
        std::vector<double> relative = table.energies;
        const double zero = table.energies[static_cast<size_t>(chosen)];
        for (double& e : relative)
            if (profileEnergyComputed(e)) e -= zero;  // a point without one keeps the mark
        addPropToList(mol->propList.get(), "PROFILE_ENERGIES", total, 1, PROP_REALS, relative.data(),
                      nullptr);
    }
    // They were computed for a geometry that the profile has since replaced.
    mol->dynamics.accelerations.clear();
    return 0;
}

// The loop over the slots knows two states, launch and reap. Anything else is reported with its
// number, so that a job pointer is never read from a slot in an unknown state.
int checkProfileSlotState(int waitState, std::string& reason) {
    if (waitState == kSlotWaitLaunch || waitState == kSlotWaitReap) return 0;
    char text[64];
    std::snprintf(text, sizeof text, "DEBUG: illegal value from DOPAR = %d\n", waitState);
    reason = text;
    return 1;
}

// Turns the outcome into the job's exit: a runaway point keeps its own code, and every other
// failure becomes 1, along with the reason collected on the way.
int runDynconProfile(MmMolecule* mol, MmConfList* /*list*/) {
    std::string reason;
    const int result = driveCoordinates(mol, reason);
    if (result != 0)
        exitWithReason(result == kDynRunaway ? kDynRunaway : 1, reason.c_str());
    return 0;
}

}  // namespace zq::dynamics
