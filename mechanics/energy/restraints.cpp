// Restraints: ligand points held at their centroids, pinned atoms, dihedral and plane restraints.
#include <algorithm>
#include <cmath>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/term_geometry.h"

namespace zq::energy {

namespace {

// A group record is 32 integers wide: the restrained atom, the member count, then room for 30
// members.
constexpr int kMaxMembers = 30;
constexpr int kGroupWidth = 32;
constexpr double kPinInnerFraction = 0.95;  // no force inside this fraction of the pinning radius
constexpr double kFormTolerance = 1.0001;   // the cos phi0 slot above this carries the plane-restraint offset
// i, j, k or j, k, l (nearly) collinear: sine squared of their angle below this leaves phi undefined.
constexpr double kCollinearSinSq = 1e-12;

// Energy k (1 - cos(phi - phi0)) of one dihedral, or its plane variant when the cosine slot
// carries an offset. N is the number of derivative variables (9 for three bond vectors, 0 for
// energy alone) and H adds second derivatives.
template <int N, bool H>
double dihedralRestraint(const double* xi, const double* xj, const double* xk, const double* xl,
                         const double* params, double* grad, double* hess) {
    // Cleared before anything else, because the early returns below must leave zero derivatives
    // and not old buffer contents.
    if (grad) std::fill(grad, grad + 12, 0.0);
    if (hess) std::fill(hess, hess + 144, 0.0);
    DihedralJets<N, H> d;
    dihedralSetup(xi, xj, xk, xl, d);
    double av[3], bv[3], cv[3];
    diff3(xi, xj, av);
    diff3(xj, xk, bv);
    diff3(xl, xk, cv);
    const double bsq = dot3(bv, bv);
    // The lengths are multiplied out instead of divided by, so coincident atoms cause no division
    // by zero.
    if (d.m1sq <= kCollinearSinSq * dot3(av, av) * bsq || d.m2sq <= kCollinearSinSq * dot3(cv, cv) * bsq) {
        return 0.0;
    }
    double cphi, sphi;
    const Jet<N, H> phi = dihedralAngle(d, &cphi, &sphi);
    // Slot 1 holds cos phi0, possibly offset, slot 2 sin phi0 and slot 3 the force constant; slot
    // 0 is not read here.
    const double p1 = params[1];
    double s0 = params[2];
    const double k = params[3];
    double c0 = p1;
    if (p1 > kFormTolerance) {
        // An offset of 2 marks a plane angle without sign, 4 one with sign: 2.5 and 4.5 both
        // decode to cos phi0 = 0.5.
        const bool unsignedPlane = p1 - 2.0 < kFormTolerance;
        const double c = unsignedPlane ? p1 - 2.0 : p1 - 4.0;
        // Moves the target to the side phi is on, so phi = -30 costs the same as +30.
        if (unsignedPlane && sphi < 0.0) s0 = -std::fabs(s0);
        // Planes have no direction: fold onto the nearer of phi0 and its opposite.
        c0 = cphi >= 0.0 ? c : -c;
        const bool sameSign = (sphi > 0.0 && s0 > 0.0) || (sphi < 0.0 && s0 < 0.0);
        const double ac = std::fabs(cphi);
        // Flat region: planes further from parallel than phi0 cost nothing. With c = 0.5 (60
        // degrees), phi = 80 gives 0.17 < 0.5 and returns 0, while phi = 30 gives 0.87 and costs
        // 0.134 k. In the signed form this holds only on the side of phi0.
        if ((unsignedPlane || sameSign) && ac > 0.0 && ac < c) return 0.0;
    }
    if (grad || hess) {
        double vg[9] = {};
        double vh[81] = {};
        // E = k (1 - cos(phi - phi0)) with the folded phi0.
        addChain(phi, k * (sphi * c0 - cphi * s0), k * (cphi * c0 + sphi * s0), vg, vh);
        vectorsToAtoms<3, 4>(kDihedralMap, vg, H ? vh : nullptr, grad, hess);
    }
    return k * (1.0 - cphi * c0 - sphi * s0);
}

}  // namespace

// Flat-bottomed pin: zero up to 95 % of the radius, then quadratic for 1 Å, then linear so that
// the force stays bounded. grad and hess are overwritten, not added to.
double pinnedAtomTerm(const double* x, const double* pin, double radius, double k, double* grad,
                      double* hess) {
    if (grad) std::fill(grad, grad + 3, 0.0);
    if (hess) std::fill(hess, hess + 9, 0.0);
    double d[3];
    diff3(x, pin, d);
    const double r = std::sqrt(dot3(d, d));
    const double rb = kPinInnerFraction * radius;
    // The length test also protects the division by r below when the radius is 0 and the atom sits
    // on its pin.
    if (r <= rb || k <= 0.0 || r < kCoincidentLength) return 0.0;
    const double s = r - rb;
    double e, e1, e2;
    if (s <= 1.0) {
        e = kHalfMdynToKcal * k * s * s;
        e1 = kMdynToKcal * k * s;
        e2 = kMdynToKcal * k;
    } else {
        // Energy and slope join the quadratic at s = 1; only the curvature jumps. At s = 2 the
        // factor is 3, where the quadratic would give 4.
        e = kHalfMdynToKcal * k * (2.0 * s - 1.0);
        e1 = kMdynToKcal * k;
        e2 = 0.0;
    }
    const double inv = 1.0 / r;
    if (grad) {
        for (int c = 0; c < 3; ++c) grad[c] = e1 * inv * d[c];
    }
    if (hess) {
        // Curvature is e2 along d and e1 / r across it, so the linear part still has a transverse
        // Hessian.
        const double radial = (e2 - e1 * inv) * inv * inv;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) hess[3 * a + b] = radial * d[a] * d[b] + (a == b ? e1 * inv : 0.0);
        }
    }
    return e;
}

// The Hessian case is tested first because its instantiation also fills the gradient; the
// energy-only one carries no derivatives.
double dihedralRestraintTerm(const double* xi, const double* xj, const double* xk, const double* xl,
                             const double* params, double* grad, double* hess) {
    if (hess) return dihedralRestraint<9, true>(xi, xj, xk, xl, params, grad, hess);
    if (grad) return dihedralRestraint<9, false>(xi, xj, xk, xl, params, grad, nullptr);
    return dihedralRestraint<0, false>(xi, xj, xk, xl, params, nullptr, nullptr);
}

// Overwrites *energy but adds to grad and the Hessian store; second derivatives need gradFlag as
// well as hessFlag.
void calcLigandPointRestraint(int count, const double* coords, const double* centroidK,
                              const int32_t* centroidGroups, int gradFlag, int hessFlag, double* energy,
                              double* grad, MmForceField* ff) {
    double sum = 0.0;
    for (int g = 0; g < count; ++g) {
        const int32_t* group = centroidGroups + kGroupWidth * g;
        // The cap keeps member reads inside the record.
        const int n = std::min<int>(group[1], kMaxMembers);
        const double kg = kHalfMdynToKcal * centroidK[g];
        // Also skips empty groups, and the negated comparison rejects a NaN constant.
        if (n < 1 || !(kg > 0.0)) continue;
        const int p = group[0];
        const int32_t* members = group + 2;
        double d[3] = {};
        for (int m = 0; m < n; ++m) {
            for (int c = 0; c < 3; ++c) d[c] += coords[3 * members[m] + c];
        }
        // d turns from the member sum into the vector from centroid to atom p.
        for (int c = 0; c < 3; ++c) d[c] = coords[3 * p + c] - d[c] / n;
        sum += 0.5 * kg * dot3(d, d);
        if (!gradFlag) continue;
        for (int c = 0; c < 3; ++c) {
            grad[3 * p + c] += kg * d[c];
            // Each member takes 1/n of the opposite force, so the group exerts no net force.
            for (int m = 0; m < n; ++m) grad[3 * members[m] + c] -= kg / n * d[c];
        }
        if (!hessFlag || !ff) continue;
        // The Cartesian components do not couple: only xx, yy and zz of each block.
        const double self[6] = {kg, 0.0, 0.0, kg, 0.0, kg};
        // Chain rule through the mean: -1/n per member. For n = 4, members get kg/16 and cross
        // blocks -kg/4, so every row sums to zero, as translation requires.
        const double km = kg / (n * n);
        const double memberDiag[6] = {km, 0.0, 0.0, km, 0.0, km};
        const double memberPair[9] = {km, 0.0, 0.0, 0.0, km, 0.0, 0.0, 0.0, km};
        const double kc = -kg / n;
        const double cross[9] = {kc, 0.0, 0.0, 0.0, kc, 0.0, 0.0, 0.0, kc};
        addHessianDiagonal(*ff, p, self);
        for (int m = 0; m < n; ++m) {
            addHessianDiagonal(*ff, members[m], memberDiag);
            addHessianBlock(*ff, p, members[m], cross);
            for (int m2 = m + 1; m2 < n; ++m2) addHessianBlock(*ff, members[m], members[m2], memberPair);
        }
    }
    *energy = sum;
}

// Each pin entry is 8 doubles wide: position in 0 to 2, radius in 3, force constant in 4.
void calcPinnedAtomRestraint(int count, const int32_t* pinnedAtom, const double* pinTable,
                             const double* coords, int gradFlag, int hessFlag, double* energy, double* grad,
                             MmForceField* ff) {
    double sum = 0.0;
    double g[3];
    double h[9];
    for (int e = 0; e < count; ++e) {
        const double* pin = pinTable + 8 * e;
        const int32_t atom = pinnedAtom[e];
        sum += pinnedAtomTerm(coords + 3 * atom, pin, pin[3], pin[4], gradFlag ? g : nullptr,
                              gradFlag && hessFlag ? h : nullptr);
        // A pin without force still scatters, harmlessly, since pinnedAtomTerm zeroed g and h.
        if (gradFlag) scatterTerm(1, &atom, g, hessFlag ? h : nullptr, grad, hessFlag ? ff : nullptr);
    }
    *energy = sum;
}

void calcDihedralRestraint(int count, const double* coords, const int32_t* records, const double* params,
                           int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff) {
    walkFourAtom(count, coords, records, params, 4, gradFlag, hessFlag, energy, grad, ff, 0.0,
                 dihedralRestraintTerm);
}

}  // namespace zq::energy
