// Coefficients read by the non-bonded kernels: electrostatic smoothing and the van der Waals tail
// polynomials.
#pragma once

#include "mechanics/molecule/force_field.h"

namespace zq::nonbonded {

// Smoothed, shifted Coulomb between rOn and rOff: with A = r - rOn the pair term is
// J (1/(r + delta) + d A^3 (1 + e A) - B), zero with its first two derivatives at rOff; d, e and B go to
// chargeSmooth[0..2]. The buffered form has delta = 0.05 and smooths unless rOn is above 1e32; the plain form
// has delta = 0 and smooths unless rOn is at least 1e32. Without smoothing only B is set, to 0.
void setBufferedChargeSmoothing(double rOn, double rOff, MmForceField& ff);
void setChargeSmoothing(double rOn, double rOff, MmForceField& ff);

// Van der Waals tail of every type pair i <= j (entry 3 (i nTypes + j) of tail): the coefficients a3, a4, a5
// of P(t) = a3 t^3 + a4 t^4 + a5 t^5, t = rCut - r, that meets the force field's own pair term with its
// first two derivatives at rSwitch and vanishes with them at rCut. The pair term is chosen by the record's
// force-field code; warnings go out at the record's nbPrintLevel.
void buildVdwPairTable(int nTypes, const double* pairR, const double* pairEps, double* tail, double rSwitch,
                       double rCut, const MmForceField& ff);

// Solves one tail from values = (E, E', E'') at rSwitch into out = (a3, a4, a5); (0, 0, 0) when the system is
// singular or a3 is negligible. 1 when the polynomial or its derivative has an extremum inside the switching
// interval (advisory warnings above print levels 2 and 3), else 0.
int checkVdwSwitching(const double values[3], double out[3], int printLevel, double rSwitch, double rCut);

}  // namespace zq::nonbonded
