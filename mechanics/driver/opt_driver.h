// The optimisation driver's own services: centring, equivalent terminal atoms, the pass loop and the
// constraint terms, values and report.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/geometry/sym_ops.h"
#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

namespace zq::driver {

// Result codes of the optimisation driver beyond the system's.
enum OptStatus : int {
    kOptOk = 0,
    kOptRefused = 1,
    kOptOutOfCycles = 2,
    kOptNoMemory = 12,
    kOptEnergyTooHigh = 13,
    kOptUncertain = 20,
};

// The property record of a job whose optimisation ended 0 on a last pass that stopped on its cycle limit (the
// pass loop passes such a pass over once its constraints are met): a profile point run by the sibling engine
// is then marked as not converged, as the same point run in process is.
inline constexpr const char kUnsettledRunProperty[] = "OPT_UNSETTLED";

// runStatus bits of an optimisation.
enum OptRunBits : uint32_t {
    kRunSoftStopped = 0x8000,
    kRunFailed = 0x10000,
    kRunSucceeded = 0x20000,
    kRunSymmetryBroken = 0x8000000,
    kRunSymmetryOff = 0x10000000,
    kRunClearedAtEntry = 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x800000 | 0x8000000 | 0x10000000,
};

// How a run ends through the driver's tail: which statuses still get the final solvation.
// Normal: the pass loop ended normally and the post-loop steps follow; Return: no tail at all.
enum class TailEntry { Normal, Full, No2, Solvation, Skip, Return };

// State of one driver call that the pass loop reads and changes.
struct OptRun {
    MmMolecule* mol = nullptr;
    int cyclesPerPass = 0;         // cycles added per secondary minimisation and budget of each pass
    std::vector<double> gradient;  // 3n, kcal/mol/Å
    uint32_t runStatus = 0;
    double finalGradient = 0.0;  // largest atom gradient of the last pass, kcal/mol/Å
    int lo = 0, hi = 3;          // method letters 'a' + value
    int tries = 0;               // constraint-improvement minimisations done
    int problemSym = 0, symChanges = 0;
    int prevOrder = 0, prevSymCount = -2;
    char prevLabel[kMmPointGroupSize] = "";
    int highTolSymCheck = 1;
    bool restore = false;     // the step plan changed the tolerances
    double savedTol[3] = {};  // tolB, tolE, tolG at loop entry
    double savedRanges[3] = {};
    int pcgMtype = 0, pcgHessLevel = 0;
};

// Translates count points so that their centroid is at the origin; adds each removed centroid to offset.
void centerMmCoords(int count, double* coords, double* offset);
// Terminal atoms equivalent to a terminal atom (0-based) on the same centre: list gets up to four 0-based
// atoms, count their number (0 when the centre does not qualify).
void findEquivalentTerminalAtoms(const MmMolecule* mol, int atom, int* list, int* count);

// The mirrors among operations 1 .. nOps - 1 (diagonal 1, 1, -1 in some order): best the one that leaves the
// most atoms in place, second another (0 when none).
void pickMirrors(int nAtoms, int nOps, const zq::geometry::SymmetryOpList& ops,
                 const zq::geometry::EquivalenceMap& map, int& best, int& second);

// The pass loop (the passes' own class in opt_passes.cpp). Returns the status and sets how the driver's tail
// is entered.
[[nodiscard]] int runOptimisationPasses(OptRun& run, TailEntry& tail);

// One set-up and minimisation of the molecule with nCons constraints in force: maxCycles the cycle limit,
// budget the cycles granted past it, stepFlags the plan step (0x10 on the last). Writes the energy, the
// largest atom gradient and the cycle count.
[[nodiscard]] int setupAndMinimise(OptRun& run, int nCons, int maxCycles, int stepFlags, int budget, double* grad);

// Constraint values (degrees for angles, Å for distances); atoms 0-based.
double calcConstraintValue(const double* coords, int a, int b, int c, int d, int kind);
// The constraint report; strengthens unmet constraints for the next minimisation. Returns the number of
// constraints of an unknown kind.
int printMmConstraints(MmMolecule* mol, const MmForceField* ff, int mode, int limit, int step, int tries,
                       int nCons, int nCons0, int* unmet, int* moved);
// Turns the constraints and pinned atoms into force-field terms. 0, or 12.
[[nodiscard]] int applyMmConstraints(MmForceField* ff, const int32_t* nCons, MmConstraint* constraints, int32_t* termIndex,
                       double* savedValues, const uint32_t* flags, const int32_t* atomFlags);

// Number of temporary constraints at the end of the constraint list: the thaw count of THAW=.
inline int tempConstraintCount(const MmMolecule* mol) {
    return mol ? mol->consFixedCount : 0;
}

}  // namespace zq::driver
