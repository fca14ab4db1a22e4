// Stand-in for the non-bonded methods until the non-bonded code lands: zero energies, no gradient.
#include "mechanics/energy/nb_methods.h"
#include "mechanics/forcefield/force_field.h"

namespace zq::energy {

namespace {

// The components the class-set methods own: 6 to 16.
void zeroNbComponents(MmForceField* ff) {
    // Both class-set methods here pass ff on unchecked, so this test is what lets them accept a
    // null record.
    if (!ff) return;
    // Both ends count, so eleven components are overwritten on each call and no value from an
    // earlier evaluation survives in them.
    for (int k = 6; k <= 16; ++k) ff->energy[k] = 0.0;
}

// Skips a null target, so a caller may ask for just one of the two energies.
void setZero(double* e) {
    if (e) *e = 0.0;
}

}  // namespace

// Touches nothing but the energy components of ff: hessValues keeps whatever the caller had in it.
void calcNbCellMultipole(int, int, int, int, const double*, double*, int, int, MmForceField* ff) {
    zeroNbComponents(ff);
}

void calcNbOctTree(int, int, int, int, const double*, double*, int, int, MmForceField* ff) {
    zeroNbComponents(ff);
}

void calcNbClassPairs(const zq::molecule::AtomPairSet*, const double*, double, const double*, const int32_t*,
                      const double*, const double*, int, int, int, double* energy1, double* energy2, double*,
                      double*, double*, double*, MmForceField*) {
    // Both energies are assigned, not added to, so a running sum kept there would be lost; grad
    // and virial keep their contents.
    setZero(energy1);
    setZero(energy2);
}

void calcNbPeriodic(const double*, const double*, double, const double*, const int32_t*, const double*,
                    const double*, int, const int32_t*, const int32_t*, double* energy1, double* energy2,
                    double*, double*, double*, double*, MmForceField*) {
    setZero(energy1);
    setZero(energy2);
}

void calcNbPeriodicSybyl(const double*, const double*, double, const double*, const int32_t*, const double*,
                         const double*, int, const int32_t*, const int32_t*, double* energy1, double* energy2,
                         double*, MmForceField*) {
    setZero(energy1);
    setZero(energy2);
}

int moveGroupsAmongCells(MmForceField*, const double*) {
    return 0;
}

// Clears the flag even if the caller left it unset, so the lists read as unchanged.
void updateNbClassLists(MmForceField*, const double*, int, int* changed) {
    if (changed) *changed = 0;
}

}  // namespace zq::energy
