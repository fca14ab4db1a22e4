// Non-bonded pair driver: the 1-4, touching, near, mid and far classes evaluated by pair lists.
#pragma once

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/force_field_code.h"

namespace zq::nonbonded {

// Energy components of the record written by the driver: (electrostatic, van der Waals) of class c at
// kEnergyClassFirst + 2c and + 2c + 1, c = 0 the 1-4 pairs, 1 touching, 2 near, 3 mid, 4 far (its van der
// Waals entry is always 0); the induced-dipole energy at kEnergyPolar.
enum : int { kEnergyClassFirst = kENb1, kEnergyPolar = kENbPolar };

// Gradient buffers (gradParts): the 1-4 pairs and polarisation add into buffer 1; class c (1 to 3) writes
// buffer c + 1, the far class buffer 5.
enum : int { kGradClass14 = 1, kGradFar = 5 };

// Bits of the energy driver's flags word read here.
enum : int {
    kNbExtrapolateFar = 0x20,    // far class from the stored reference (evaluated exactly when none is held)
    kNbStoreFarRef = 0x40,       // keep the far class of this evaluation as the reference
    kNbNoOutsideHessian = 0x80,  // no Hessian for the classes outside the sparse store
    kNbSkip14 = 0x10000,         // the 1-4 class keeps its earlier energies
};

using NbFamily = zq::molecule::FfNbKernel;

// Kernel family of a force-field code (ffFamily).
NbFamily nbKernelFamily(int ffCode);
// code - 50 for 51-55, 11 for 12, else 0; non-zero runs the induced-dipole solver.
int nbPolarCode(int ffCode);

// Evaluates the classes through their kernels; classCount (at most 4 counts) tells how many list classes
// run, the 1-4 class included; the far class runs when it exceeds 3. With reclassify the pairs that crossed
// a class bound (widened by the buffer fraction) are added to reclassedPairs, and the contact and
// hydrogen-bond pair lists of the molecule are refreshed when it tracks them. For force-field code 12 the
// bond dipoles are taken from the coordinates first (polDir); their charge-dipole and dipole-dipole
// energies are part of the classes' electrostatic entries and their fields part of the induced dipoles'.
// Returns kNbPairsOk, or kNbPairsNoMemory when a gradient or polarisation store could not be had (the
// energies are then incomplete).
enum : int { kNbPairsOk = 0, kNbPairsNoMemory = 12 };
[[nodiscard]] int calcNbPairs(int n, int reclassify, int wantGradient, int wantHessian, const double* coords,
                              double* pcgValues, int calcFlags, int classCount, MmForceField* ff);

}  // namespace zq::nonbonded
