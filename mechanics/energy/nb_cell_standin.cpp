// Stand-in for the cell-and-multipole method until it is built: zero energies, no gradient.
#include "mechanics/energy/nb_methods.h"
#include "mechanics/forcefield/force_field.h"

namespace zq::energy {

void calcNbCellMultipole(int, int, int, int, const double*, double*, int, int, MmForceField* ff) {
    if (!ff) return;
    for (int k = 6; k <= 16; ++k) ff->energy[k] = 0.0;
}

int moveGroupsAmongCells(MmForceField*, const double*) {
    return 0;
}

void updateNbClassLists(MmForceField*, const double*, int, int* changed) {
    if (changed) *changed = 0;
}

}  // namespace zq::energy
