// Non-bonded pair kernels: electrostatic and van der Waals energy, gradient and Hessian blocks of pair sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/atom_pair_set.h"

// Every kernel follows one contract. It writes (never adds) its energy outputs, adds into the gradient
// (3 reals an atom) and the Hessian arrays, and inserts the pairs that crossed a class bound into the move
// sets; clearing all of these is the caller's task. The pair Hessian block of d = x_i - x_j is
//   H_ab = (d_a d_b / r^2) (E'' - E'/r) + delta_ab E'/r;
// with the sparse store H goes to both diagonal blocks and -H to the off-diagonal block of (i, j), otherwise
// H goes to both atoms' entries of a diagonal-block array (six reals an atom: xx, xy, xz, yy, yz, zz).
// A move bound of 0 means no test, a positive bound is a distance (Å), a negative one a multiple of R*.
// Kernels keep no state and take no lock; the record is only read.
namespace zq::nonbonded {

using zq::molecule::AtomPairSet;

using zq::units::kCoulomb;
constexpr double kPairGuard = 1e-16;        // Å, added to every distance before it is inverted
constexpr double kSybylPairGuard = 1e-10;   // Å, the SYBYL van der Waals kernel's guard
constexpr double kBuffer147 = 1.605781476;  // 1.07^7

// Ranges and smoothing coefficients as the kernels read them from the record.
inline double vdwSwitchOn(const MmForceField& ff) {
    return ff.nbRanges[4];
}
inline double vdwCutoff(const MmForceField& ff) {
    return ff.nbRanges[5];
}
inline double elecCutoff(const MmForceField& ff) {
    return ff.nbRanges[6];
}  // start of the smoothing
inline double elecCutoff2(const MmForceField& ff) {
    return ff.nbRanges[7];
}  // electrostatics zero beyond
inline double elecSmoothCubic(const MmForceField& ff) {
    return ff.chargeSmooth[0];
}
inline double elecSmoothQuartic(const MmForceField& ff) {
    return ff.chargeSmooth[1];
}
inline double elecShift(const MmForceField& ff) {
    return ff.chargeSmooth[2];
}

// Energy and its first two radial derivatives of the van der Waals pair term of a force-field code at r,
// without cut-off or tail: buffered 14-7 (MMFF94 and the codes without a kernel of their own), 6-12 plus the
// 18th-power buffer (codes 11, 12, 40, 50 to 55; none when eps is 0) or plain 6-12 (SYBYL).
void vdwPairRadial(int ffCode, double rStar, double eps, double r, double out[3]);

// The van der Waals tail P(t) = a3 t^3 + a4 t^4 + a5 t^5 of a type pair (coeffs: its three vdwTailCoeffs) at
// t = vdwCutoff - r: energy and its first two radial derivatives.
void vdwTailRadial(const double* coeffs, double t, double out[3]);

// Stores of the polarisable codes that the polarisation kernels add to (see nb_polarisation.h):
// permanentField 3 reals an atom, permanentFieldGrad 6 an atom; pairBlocks, when not null, receives twelve
// reals for the k-th pair of the set at pairBlocks + 12 k (-q_i T, then -q_j T; zeros for a skipped pair),
// whatever the Hessian mode, so that the solver always reads current blocks. With bondDipoles (polarCode
// above 9, see nb_bond_dipoles.h) every pair also adds its charge-dipole and dipole-dipole energy to the
// electrostatic sum, with their gradient (no Hessian), and the dipoles' fields to permanentField (not to
// permanentFieldGrad nor the pair blocks: addBondDipoleFieldGradient takes that part of the solver's
// gradient).
struct PolarStores {
    int polarCode = 0;
    const double* bondDipoles = nullptr;    // polDir, null when no atom carries a dipole
    const int32_t* dipolePartner = nullptr;  // polPartner
    double* permanentField = nullptr;
    double* permanentFieldGrad = nullptr;
    double* pairBlocks = nullptr;
};

// One list kernel call: the pair set and what its pairs read, what to compute, the move sets with their
// bounds, and the stores the kernel adds to. A kernel reads only the fields its comment names beside the
// common ones (pairs, coords, the charges and van der Waals tables, wantGradient, wantHessian, sparseHessian,
// the three stores and ff, which must not be null).
struct NbListArgs {
    const AtomPairSet* pairs = nullptr;
    const double* coords = nullptr;          // Å, 3 an atom
    const double* atomCharges = nullptr;     // e, per atom; null: none
    const int32_t* vdwTypeOfAtom = nullptr;  // van der Waals type per atom
    const double* vdwPairR = nullptr;        // Å, R* per type pair
    const double* vdwPairEps = nullptr;      // kcal/mol, eps per type pair
    const double* vdwTailCoeffs = nullptr;   // 3 per type pair; may be null when no pair can lie in the tail
    double elecScale = 1.0;                  // the buffered, 1-4 and scaled kernels'
    double vdwScale = 1.0;                   // the 1-4 and scaled kernels'
    const PolarStores* polar = nullptr;      // the polarisable kernels'
    int wantGradient = 0, wantHessian = 0;
    int sparseHessian = 0;  // Hessian blocks into pcgValues (the sparse store), else into diagBlocks
    int periodic = 0;       // calcNbListVdw's: the wrap image
    // Move tests (not the 1-4 kernels): a pair below lowerBound goes to lowerMoves, above upperBound to
    // upperMoves; the move sets may be null when their bound is 0.
    int reclassify = 0;
    AtomPairSet* lowerMoves = nullptr;
    AtomPairSet* upperMoves = nullptr;
    double lowerBound = 0.0, upperBound = 0.0;
    double* gradient = nullptr;    // kcal/mol/Å, 3 an atom, added to
    double* pcgValues = nullptr;   // the sparse Hessian store, added to
    double* diagBlocks = nullptr;  // 6 an atom, added to
    const MmForceField* ff = nullptr;
    // The set's pairs made once (see NbPairTable), current for pairs, vdwTypeOfAtom and atomCharges; null:
    // the kernel reads the set's keys. Its charge products are taken when made with the kernel's own scale.
    const NbPairTable* table = nullptr;
};

// A record over the force field's own charges and van der Waals tables at coords (no tail): nothing asked, no
// move tests.
NbListArgs forceFieldListArgs(const MmForceField& ff, const double* coords);

// A list kernel's energies (kcal/mol).
struct NbListEnergy {
    double elec = 0.0, vdw = 0.0;
};

// Buffered kernel of MMFF94: buffered Coulomb (smoothed, shifted, scaled by elecScale) and buffered 14-7 with
// its polynomial tail; nearest-image rule in a periodic box. Reads elecScale, the tail and the move tests.
NbListEnergy calcNbListBuffered(const NbListArgs& args);

// Smoothed plain Coulomb and 6-12 with the 18th-power buffer and tail; wrap image, frozen-pair skip. Reads
// the tail and the move tests.
NbListEnergy calcNbList(const NbListArgs& args);

// 1-4 pairs: scaled plain Coulomb and scaled 6-12 with the buffer, no cut-offs, no move tests. Reads
// elecScale and vdwScale.
NbListEnergy calcNbList14(const NbListArgs& args);

// The polarisable forms of calcNbList and calcNbList14, which also read polar (not null).
NbListEnergy calcNbListPolar(const NbListArgs& args);
NbListEnergy calcNbList14Polar(const NbListArgs& args);

// As calcNbListPolar with the electrostatics scaled by elecScale and eps and the tail by vdwScale.
NbListEnergy calcNbListScaledPolar(const NbListArgs& args);

// SYBYL: plain 6-12 with tail, no electrostatics (elec 0); wrap image only when periodic is set. Reads the
// tail, periodic and the move tests, not the charges.
NbListEnergy calcNbListVdw(const NbListArgs& args);

// Far class: every pair (i, l), i < l, of the n atoms that is not in shortRangePairs, not in the class sets
// 0 to 3 (while pairsClassified is set) and not inside one rigid group. Electrostatics only, Hessian into the
// diagonal-block array; pairs with r < farMoveBound go to farMoves when reclassifying. The pairs' marks are
// kept in ff.farMarks while the sets and rigid groups stay as they were.
void calcNbFarBuffered(int n, const double* coords, const double* atomCharges, int wantGradient,
                       int wantHessian, int reclassify, AtomPairSet* farMoves, double farMoveBound,
                       double& energy, double* gradient, double* diagBlocks, MmForceField& ff);
void calcNbFarPlain(int n, const double* coords, const double* atomCharges, int wantGradient, int wantHessian,
                    int reclassify, AtomPairSet* farMoves, double farMoveBound, double& energy,
                    double* gradient, double* diagBlocks, MmForceField& ff);
// The most words of far marks (8 bytes each) a record keeps, by default about 5,800 atoms' worth; a larger
// molecule's marks are made at each pass. Sets it for every thread and returns the previous.
constexpr size_t kFarMarksKeptWords = size_t{1} << 19;
size_t setFarMarksKeptLimit(size_t words);
// No energy: only the far pairs closer than farMoveBound, into farMoves.
void findNbFarMoves(int n, const double* coords, AtomPairSet* farMoves, double farMoveBound,
                    MmForceField& ff);

// Second-order expansion of the far class about a stored reference:
//   E = refEnergy + sum_i (g0_i . D_i + 1/2 D_i^T B_i D_i),  gradient_i = g0_i + B_i D_i  (written),
// D_i = x_i - reference x_i, B_i the stored diagonal blocks. Returns 1 when it extrapolated, 0 when no
// complete reference is held (sizes below 3n, 3n and 6n): the caller then evaluates the far class exactly.
[[nodiscard]] int extrapolateNbFar(int n, const double* coords, double refEnergy, const std::vector<double>& refCoords,
                     const std::vector<double>& refGradient, const std::vector<double>& refDiagBlocks,
                     int wantGradient, double& energy, double* gradient);

}  // namespace zq::nonbonded
