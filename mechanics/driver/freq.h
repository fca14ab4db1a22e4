// Second derivatives after the optimisation passes: the dense Hessian, its mode reshaping and listing.
#pragma once

#include <functional>

#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

namespace zq::driver {

// How the optimisation driver goes on after a frequency step.
enum FreqEnding : int {
    kFreqContinue = 0,   // go on with the final pharmacophore step and the tail
    kFreqTailFull = 1,   // end with the status through the whole tail
    kFreqTailSkip = 2,   // end with the status through the tail, without the final solvation
    kFreqReturnNow = 3,  // return the status at once, no tail
    // The molecule was pushed off a symmetric transition state: enter the pass loop again.
    kFreqRestartPasses = 4
};

// State the driver keeps for one call of the optimisation.
struct FreqState {
    int symTsCount = 0;       // symmetric transition states met so far
    int highTolSymCheck = 0;  // set to 1 by the numerical path; the caller copies it into its pass state
    // Sets the force field up and evaluates once (cycle limit 0, step 0, budget 1), as a pass does; the
    // numerical path runs it without symmetry and constraints first. Unset: the record is taken as it is.
    std::function<int()> evaluateOnce;
};

// Dense Hessian of the molecule into mol->hessian (3n x 3n, row-major, kcal/mol/Å²), numerically
// (flags 0x1000000) or analytically from the sparse store (0x2000000, 0x3000000 with a full rebuild).
// grad: the driver's gradient buffer (3n reals). Returns the status; *ending says how the driver ends.
// Nothing is done (0, continue) without a frequency mode or for the MM4 force-field codes.
[[nodiscard]] int calcMmHessian(MmMolecule* mol, double* grad, FreqState* state, int* ending);

// NO_NEG_HESS / AVOID_SYMTS reshaping of mol->hessian (when it exists and flags2 has 0x1000000): negative
// and low modes get small positive curvatures; a symmetric transition state (OPT and SECOND with
// symmetry) pushes the coordinates along the first mode twice at most and asks for a restart.
[[nodiscard]] int reshapeMmHessian(MmMolecule* mol, FreqState* state, int* ending);

// Listing of mol->hessian at print level 4 and above.
void printMmHessian(const MmMolecule* mol);

// Step 12 of the optimisation as a whole: calcMmHessian when a frequency mode is set, then the reshaping
// and the listing whenever mol->hessian exists. Returns the status and sets *ending.
[[nodiscard]] int runMmFrequencies(MmMolecule* mol, double* grad, FreqState* state, int* ending);

// The sparse Hessian of the record as a dense symmetric matrix (3 nAtoms square, row-major): every atom's
// full diagonal block and every stored pair block.
void assembleDenseHessian(const MmForceField& ff, int nAtoms, double* hessian);

// The new curvature of one eigenvalue in the reshaping: lambda as it was (k its index, previous the
// eigenvalue before it), with the running counts of negative and low modes updated.
double reshapeEigenvalue(double lambda, int k, double previous, int* neg, int* low);

}  // namespace zq::driver
