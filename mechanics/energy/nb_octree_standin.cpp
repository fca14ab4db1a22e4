// Stand-in for the oct-tree method until it is built: zero energies, no gradient.
#include "mechanics/energy/nb_methods.h"
#include "mechanics/forcefield/force_field.h"

namespace zq::energy {

void calcNbOctTree(int, int, int, int, const double*, double*, int, int, MmForceField* ff) {
    if (!ff) return;
    for (int k = 6; k <= 16; ++k) ff->energy[k] = 0.0;
}

}  // namespace zq::energy
