// Stand-in for the periodic neighbour-list drivers until they are built: zero energies, no gradient.
#include "mechanics/energy/nb_methods.h"
#include "mechanics/forcefield/force_field.h"

namespace zq::energy {

namespace {

// The null test lets the three drivers below forward their energy pointers without checking them.
void setZero(double* e) {
    if (e) *e = 0.0;
}

}  // namespace

void calcNbClassPairs(const zq::molecule::AtomPairSet*, const double*, double, const double*, const int32_t*,
                      const double*, const double*, int, int, int, double* energy1, double* energy2, double*,
                      double*, double*, double*, MmForceField*) {
    // The targets are overwritten, so a caller that accumulates must add them up itself; grad,
    // hessValues, midDiag and virial are left as they came in.
    setZero(energy1);
    setZero(energy2);
}

void calcNbPeriodic(const double*, const double*, double, const double*, const int32_t*, const double*,
                    const double*, int, const int32_t*, const int32_t*, double* energy1, double* energy2,
                    double*, double*, double*, double*, MmForceField*) {
    // Besides the two energies no output is written, so atomEnergy, molField and virial still hold
    // the caller's values on return.
    setZero(energy1);
    setZero(energy2);
}

void calcNbPeriodicSybyl(const double*, const double*, double, const double*, const int32_t*, const double*,
                         const double*, int, const int32_t*, const int32_t*, double* energy1, double* energy2,
                         double*, MmForceField*) {
    // Same contract as calcNbPeriodic: null energy pointers are skipped and grad is not cleared.
    setZero(energy1);
    setZero(energy2);
}

}  // namespace zq::energy
