// Stand-in for the solvation kernels until the solvation code lands: zero energy, no gradient.
#include "mechanics/energy/nb_methods.h"
#include "mechanics/forcefield/force_field.h"

namespace zq::energy {

void calcSolvationSasaFG(int, const double*, const double*, int, int, double* energy, double*, double*,
                         MmForceField*) {
    if (energy) *energy = 0.0;
}

void calcSolvationSM50R(int, const double*, double*, int, int, int, double* energy, double*, double*,
                        MmForceField*) {
    if (energy) *energy = 0.0;
}

}  // namespace zq::energy
