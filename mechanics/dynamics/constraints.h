// SHAKE and RATTLE distance constraints over the record's constrained pairs (or, without a pair list, the
// force field's bonds). Each solver returns 0 or a negative code and the constraint virial.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::dynamics {

constexpr int kShakeFailedCode = -99;    // SHAKE did not converge
constexpr int kRattleFailedCode = -98;   // RATTLE did not converge
constexpr int kShakeTurnedCode = -97;    // a constrained bond turned too far in one step

// SHAKE on the positions x after the drift, measured along the pairs of the reference positions ref (the step's
// start), with the matching velocity correction. Frozen atoms stay; periodic pairs use the minimum image.
// virial: Σ d²·γ / (dt²/2).
int shakePositions(const MmMolecule* mol, double* x, double* v, const double* ref, const double* inverseMasses,
                   double dt, double tolerance, double* virial);
// RATTLE on the velocities: removes the relative velocity along each constraint. virial: Σ d²·γ / (dt/2).
// After 151 sweeps without convergence the velocities are taken as they stand (0, with a message) unless 100
// times the tolerance exceeds 0.1 (kRattleFailedCode).
int rattleVelocities(const MmMolecule* mol, const double* x, double* v, const double* inverseMasses, double dt,
                     double tolerance, double* virial);
// SHAKE on positions alone for the position-Verlet step, along the reference positions' pairs; -97 when a
// bond has turned too far between the two.
int shakeVerletPositions(const MmMolecule* mol, double* positions, const double* reference,
                         const double* inverseMasses, double dt, double tolerance, double* virial);

// The first limit bonds of the force field's bond list: atom pairs and reference lengths (Å).
void forceFieldBonds(const MmMolecule* mol, int limit, std::vector<int32_t>* pairs, std::vector<double>* lengths);

// The record's relative SHAKE tolerance (1e-8 when unset).
double shakeToleranceOf(const MmMolecule* mol);

}  // namespace zq::dynamics
