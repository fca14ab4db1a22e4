// The whole energy of a force-field record at given coordinates, through calcG, for gradient checks.
#pragma once

#include <cmath>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"

namespace zq::test {

// Energy (kcal/mol) at x; with grad, its gradient (kcal/mol/Å) there too.
inline double calcGEnergy(MmForceField* ff, std::vector<double> x, std::vector<double>* grad) {
    double e[kFfEnergyTerms] = {};
    int flags = grad ? 1 : 0, status = 0;
    if (grad) grad->assign(x.size(), 0.0);
    // An evaluation that could not be completed has no energy: NaN fails every comparison.
    if (zq::energy::calcG(0, x.data(), e, grad ? grad->data() : nullptr, nullptr, nullptr, nullptr, &flags,
                      &status, ff) != zq::energy::kCalcOk) return std::nan("");
    return e[0];
}

}  // namespace zq::test
