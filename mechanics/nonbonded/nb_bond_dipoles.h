// Bond dipoles of the polarisable MMFF94 variant (force-field code 12): per-atom point dipoles along a bond,
// their charge-dipole and dipole-dipole terms and the chain rule through the dipoles' directions.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"

namespace zq::nonbonded {

// polDir, 15 reals an atom: the dipole p = s u (e Å), the unit vector u from the partner atom to the atom,
// and s / L (e), L the bond length. All zero for an atom without a dipole. polPartner and polScale hold 4
// values an atom: the partner atom (-1 none) and the strength s (e Å) first.
enum : int {
    kBondDipoleStride = 15,
    kBondDipoleUnit = 3,
    kBondDipoleSpread = 6,
    kDipolePartnerStride = 4,
};

// Refreshes polDir from the coordinates. Returns the number of atoms that carry a dipole; 0 when the record
// holds no bond dipoles (its stores are missing or short).
int storeBondDipoles(int n, const double* coords, MmForceField& ff);

// The stores the pair terms read: polDir and polPartner of the record.
struct BondDipoles {
    const double* dir = nullptr;
    const int32_t* partner = nullptr;

    const double* of(int a) const { return dir + kBondDipoleStride * static_cast<size_t>(a); }
    bool has(int a) const { return of(a)[kBondDipoleSpread] != 0.0; }
    int partnerOf(int a) const { return partner[kDipolePartnerStride * static_cast<size_t>(a)]; }
};

// out = T m with T = (3 d d^T - r^2 I) / r^5: the field at one end of d of a dipole m at the other end.
inline void dipoleField(const double d[3], double r, const double m[3], double out[3]) {
    const double r2 = r * r, r5 = r2 * r2 * r;
    const double dm = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
    for (int k = 0; k < 3; ++k) out[k] = (3.0 * dm * d[k] - r2 * m[k]) / r5;
}

// phi = a^T T b = 3 (a.d)(b.d) / r^5 - (a.b) / r^3; adds s dphi/dd to dd.
inline double dipoleCoupling(const double d[3], double r, const double a[3], const double b[3], double s,
                             double dd[3]) {
    const double r2 = r * r, r3 = r2 * r, r5 = r3 * r2;
    const double ad = a[0] * d[0] + a[1] * d[1] + a[2] * d[2];
    const double bd = b[0] * d[0] + b[1] * d[1] + b[2] * d[2];
    const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double radial = (3.0 * ab - 15.0 * ad * bd / r2) / r5;
    for (int k = 0; k < 3; ++k) dd[k] += s * (3.0 * (bd * a[k] + ad * b[k]) / r5 + radial * d[k]);
    return 3.0 * ad * bd / r5 - ab / r3;
}

// The gradient that a derivative w = dE/dp of atom a's dipole puts on a and its partner: dp/dx_a =
// (s / L)(I - u u^T), and the opposite on the partner. add(atom, v) adds v to an atom's gradient.
template <typename Add>
inline void addThroughDipoleDirection(const BondDipoles& b, int a, const double w[3], Add&& add) {
    const double* dir = b.of(a);
    const double* u = dir + kBondDipoleUnit;
    const double k = dir[kBondDipoleSpread];
    const double uw = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    const double v[3] = {k * (w[0] - uw * u[0]), k * (w[1] - uw * u[1]), k * (w[2] - uw * u[2])};
    const double minus[3] = {-v[0], -v[1], -v[2]};
    add(a, v);
    add(b.partnerOf(a), minus);
}

// Charge-dipole and dipole-dipole energy of the pair (i, j), d = x_i - x_j, scale the Coulomb factor times
// the class's electrostatic scale:
//   E = scale (q_i p_j.d / r^3 - q_j p_i.d / r^3 - p_i^T T p_j).
// With add, its gradient (through d and through both dipoles' directions) goes to add(atom, v).
template <typename Add>
inline double bondDipolePairEnergy(const BondDipoles& b, int i, int j, double qi, double qj,
                                   const double d[3], double r, double scale, bool gradient, Add&& add) {
    const bool hasI = b.has(i), hasJ = b.has(j);
    const double zero[3] = {0.0, 0.0, 0.0};
    const double* pi = hasI ? b.of(i) : zero;
    const double* pj = hasJ ? b.of(j) : zero;
    const double r3 = r * r * r;
    double dd[3] = {0.0, 0.0, 0.0};
    // The potential of a dipole p at d is p.d / r^3, its gradient by d -T p.
    double tpi[3], tpj[3];
    dipoleField(d, r, pi, tpi);
    dipoleField(d, r, pj, tpj);
    const double psiJ = (pj[0] * d[0] + pj[1] * d[1] + pj[2] * d[2]) / r3;
    const double psiI = (pi[0] * d[0] + pi[1] * d[1] + pi[2] * d[2]) / r3;
    const double phi = dipoleCoupling(d, r, pi, pj, -scale, dd);
    const double energy = scale * (qi * psiJ - qj * psiI - phi);
    if (!gradient) return energy;
    for (int k = 0; k < 3; ++k) dd[k] += scale * (qj * tpi[k] - qi * tpj[k]);
    const double minus[3] = {-dd[0], -dd[1], -dd[2]};
    add(i, dd);
    add(j, minus);
    if (hasI) {
        const double w[3] = {scale * (-qj * d[0] / r3 - tpj[0]), scale * (-qj * d[1] / r3 - tpj[1]),
                             scale * (-qj * d[2] / r3 - tpj[2])};
        addThroughDipoleDirection(b, i, w, add);
    }
    if (hasJ) {
        const double w[3] = {scale * (qi * d[0] / r3 - tpi[0]), scale * (qi * d[1] / r3 - tpi[1]),
                             scale * (qi * d[2] / r3 - tpi[2])};
        addThroughDipoleDirection(b, j, w, add);
    }
    return energy;
}

}  // namespace zq::nonbonded
