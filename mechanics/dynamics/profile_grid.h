// The energy-profile grid: point numbers of index sets, the extremum search with its report and reference
// point, and the five-point difference kernel of the force-field fit.
#pragma once

#include <cmath>
#include <vector>

#include "mechanics/conformers/conf_list.h"

namespace zq::dynamics {

// The point number of an index set: sum of w_k i_k with w_0 = 1, w_(k+1) = w_k * points[k]. Reflected
// (the walk order of grid profiles): for every constraint but the last, the index counts from the far
// end when an odd number of the later indices are odd.
int profileLinearIndex(int count, const int* points, const int* indices, bool reflected);

// False for a point whose run computed no energy (the drivers' mark kNoEnergy): such a point is printed as
// "no energy" and is neither an extremum nor anyone's neighbour.
inline bool profileEnergyComputed(double energy) {
    return std::fabs(energy) < zq::conformers::kNoEnergy;
}

struct ProfileExtrema {
    int interiorMinima = 0;
    int interiorMaxima = 0;
    double lowest = 0, highest = 0;          // the global minimum (any minimum) and the highest maximum
    std::vector<int> lowestAt, highestAt;    // their indices
};

// Local extrema of a grid of `count` coordinates whose energies lie in reflected point order. A point is
// a minimum when every neighbour is strictly higher and a maximum when none is higher (points without an
// energy left out). With print, each
// interior extremum and the summary are printed with energies times unitFactor. The reference point (the
// global minimum when an interior minimum exists, else the highest point) goes into `reference`.
// false, with nothing printed, when the energies do not fill the grid.
bool findProfileExtrema(int count, const int* points, const std::vector<double>& energies, bool print,
                        double unitFactor, ProfileExtrema* found, int* reference);

// Five-point finite differences along `coordinate` about `centre`: the five energies, the natural
// derivatives [R0, E', E'', E''', E''''], the force-field values [R0, E'/c, kb, cs, a] and five digit
// estimates. 0, or 1 with nothing written when the stencil would leave the grid.
int fitProfileDerivatives(const double* energies, int count, const int* points, const int* centre,
                          int coordinate, double r0, double delta, double unitConstant, double scale,
                          double* five, double* natural, double* fitted, double* digits);

}  // namespace zq::dynamics
