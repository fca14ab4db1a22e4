// Bond dipoles of force-field code 12 at the current coordinates.
#include "mechanics/nonbonded/nb_bond_dipoles.h"

#include <algorithm>
#include <cmath>

namespace zq::nonbonded {

int storeBondDipoles(int n, const double* coords, MmForceField& ff) {
    if (n <= 0 || !coords) return 0;
    const size_t atoms = static_cast<size_t>(n);
    if (ff.polDir.size() < kBondDipoleStride * atoms || ff.polPartner.size() < kDipolePartnerStride * atoms ||
        ff.polScale.size() < kDipolePartnerStride * atoms)
        return 0;
    int count = 0;
    for (size_t a = 0; a < atoms; ++a) {
        double* dir = &ff.polDir[kBondDipoleStride * a];
        // Only the first 7 of the 15 reals are reset; entries 7 to 14 keep what they hold. The
        // reset comes before the checks so that an atom skipped below is left with a zero spread,
        // which BondDipoles::has reads as no dipole.
        std::fill(dir, dir + kBondDipoleSpread + 1, 0.0);
        const int p = ff.polPartner[kDipolePartnerStride * a];
        const double s = ff.polScale[kDipolePartnerStride * a];
        if (p < 0 || p >= n || static_cast<size_t>(p) == a || s == 0.0 || !std::isfinite(s)) continue;
        double u[3], length2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            u[k] = coords[3 * a + k] - coords[3 * static_cast<size_t>(p) + k];
            length2 += u[k] * u[k];
        }
        // Coincident atoms give no direction: no dipole then.
        if (!(length2 > 0.0) || !std::isfinite(length2)) continue;
        const double length = std::sqrt(length2);
        for (int k = 0; k < 3; ++k) {
            u[k] /= length;
            dir[k] = s * u[k];
            dir[kBondDipoleUnit + k] = u[k];
        }
        // The factor of dp/dx that addThroughDipoleDirection applies: s = 0.6 and L = 1.5 give
        // 0.4. As s is nonzero here, the entry also marks the atom as carrying a dipole.
        dir[kBondDipoleSpread] = s / length;
        ++count;
    }
    return count;
}

}  // namespace zq::nonbonded
