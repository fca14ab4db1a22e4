// Periodic fragment drivers of the neighbour-list mode: minimum image, switch, ramp and pair records.
#pragma once

#include <cstdint>

struct MmForceField;

// calcNbClassPairs, calcNbPeriodic and calcNbPeriodicSybyl, the drivers the energy routine calls, are
// declared with the other non-bonded methods in nb_methods.h.
namespace zq::nonbonded {

// Smooth step from 0 (a <= 0) to 1 (a >= b): u^5 (126 - 420 u + 540 u^2 - 315 u^3 + 70 u^4), u = a / b.
double rampFactor(double a, double b);

// Folds a difference d into [-edge/2, edge/2] by whole edges (strict tests: exactly half an edge stays)
// and returns the number of edges taken off (negative when added); nothing happens for edge <= 0 or a d
// that is not finite.
double foldFully(double& d, double edge);

// The atom-list twin of calcNbPeriodic: walks the atom list of updateNbList, folds each pair once per
// periodic axis, no fragment switch, at most one contact a call, hydrogen-bond roles by the codes 2
// (acceptor) and 1 (donor), and rebuilds the atom list. Nothing in the engine calls it. 0, or the list's
// status when it could not be rebuilt.
[[nodiscard]] int calcNbPeriodicAtoms(const double* coords, double scale, const double* charges,
                                      const int32_t* vdwClass, const double* rTable, const double* epsTable,
                                      int gradFlag, const int32_t* rowStart, const int32_t* partners,
                                      double* elecOut, double* vdwOut, double* grad, double* atomEnergy,
                                      double* displacement, double* virial, MmForceField* ff);

}  // namespace zq::nonbonded
