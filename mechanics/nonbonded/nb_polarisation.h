// Induced-dipole polarisation of the polarisable force-field codes: iteration, energy and gradient.
#pragma once

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/atom_pair_set.h"

namespace zq::nonbonded {

constexpr int kInducedDipoleSweeps = 20;           // repetitions of the two-half Jacobi sweep
constexpr double kInducedDipoleTolerance = 1e-15;  // e Å, largest change between two half sweeps
constexpr double kDipoleScale14 = 0.833;           // coupling of the dipoles of 1-4 pairs

enum : int { kDipolesConverged = 0, kDipolesNotConverged = 1 };

// Solves mu_i = alpha_i (E0_i + sum_j f T_ij mu_j) over the pairs of classPairSets[0..3] (f = 0.833 for the
// 1-4 set, 1 otherwise) by Jacobi sweeps, stores mu in the first run of inducedDipoles (12n reals: result,
// alpha E0, two iterates; the fourth run seeds the next call), writes
// E_pol = -332.0716 / 2 sum_i mu_i . E0_i to polarEnergy and adds its gradient to gradient14.
// permanentField holds E0 (3n) and a second run of 3n that is cleared here; permanentFieldGrad 6n reals;
// polarPairBlocks 12 reals a pair of the four sets in walk order (null: the charge-field cross terms are
// left out). Returns kDipolesConverged, or kDipolesNotConverged when the sweeps ran out first: the result
// is then the last sweep, and a warning is printed above print level 0.
int solveInducedDipoles(int n, const double* coords, const double* atomPolarizability, double* permanentField,
                        const double* permanentFieldGrad, const double* polarPairBlocks,
                        double* inducedDipoles, const zq::molecule::AtomPairSet* classPairSets,
                        double* gradient14, double& polarEnergy, const MmForceField& ff);

// The part of the polarisation gradient that comes through the bond dipoles' fields in E0 (code 12):
// -332.0716 sum over the pairs of the four sets of the derivative of mu_i^T T p_j + mu_j^T T p_i at fixed
// induced dipoles mu (the first run of inducedDipoles), through the pair vector and the dipoles'
// directions; added to gradient14. Pairs of two frozen atoms are left out, as the kernels leave them out of
// the field. bondDipoles and dipolePartner as in PolarStores.
void addBondDipoleFieldGradient(int n, const double* coords, const double* inducedDipoles,
                                const double* bondDipoles, const int32_t* dipolePartner,
                                const zq::molecule::AtomPairSet* classPairSets, double* gradient14,
                                const MmForceField& ff);

}  // namespace zq::nonbonded
