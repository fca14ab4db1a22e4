// Induced dipoles by Jacobi sweeps over the listed pairs, their energy and gradient.
#include "mechanics/nonbonded/nb_polarisation.h"

#include <algorithm>
#include <cmath>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_bond_dipoles.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

namespace {

// Solves for the dipoles that atoms induce in one another, then turns them into an energy and its
// gradient. Pairs come as packed keys in four sets, and each routine that walks them unpacks the
// keys the same way and skips atoms beyond n. The solver alternates between two iterates inside
// the caller's buffer and leaves the result in that buffer's first run. The bond-dipole routine
// reads that run, so it has to be called after the solver.
constexpr int kCouplingSets = 4;  // 1-4, touching, near, mid

struct PairGeom {
    double d[3];
    double r;
};

// The vector points from u to l. kPairGuard is added after the root, so r is not exactly the
// length of d, and the powers of r taken from it carry the same shift.
PairGeom pairGeom(const double* x, int l, int u) {
    PairGeom g;
    for (int a = 0; a < 3; ++a) g.d[a] = x[3 * l + a] - x[3 * u + a];
    g.r = std::sqrt(g.d[0] * g.d[0] + g.d[1] * g.d[1] + g.d[2] * g.d[2]) + kPairGuard;
    return g;
}

// out += s T m with T = (3 d d^T - r^2 I) / r^5.
void addDipoleField(const PairGeom& g, double s, const double* m, double* out) {
    const double r2 = g.r * g.r, r5 = r2 * r2 * g.r;
    const double dm = g.d[0] * m[0] + g.d[1] * m[1] + g.d[2] * m[2];
    // For d = (2, 0, 0) and r = 2, a unit m along x gives (3·2·2 - 4)/32 = 0.25, and one along y
    // gives -4/32 = -0.125.
    for (int a = 0; a < 3; ++a) out[a] += s * (3.0 * g.d[a] * dm - r2 * m[a]) / r5;
}

// One half sweep: to += f alpha T from over every coupling pair.
void sweep(int n, const double* x, const double* alpha, const zq::molecule::AtomPairSet* sets,
           const double* from, double* to) {
    // The sweep adds to what `to` already holds, so the caller puts alpha E0 there first. `from`
    // and `to` must be different arrays, or later pairs would read dipoles already changed in this
    // sweep.
    for (int s = 0; s < kCouplingSets; ++s) {
        const auto& set = sets[s];
        const double f = s == 0 ? kDipoleScale14 : 1.0;
        const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
        for (int32_t k = 0; k < set.count; ++k) {
            // A key is l * base + u: with base 100, key 307 gives l = 3 and u = 7. The base may
            // exceed n, hence the bounds test that follows.
            const int l = static_cast<int>(set.keys[k] / base), u = static_cast<int>(set.keys[k] - l * base);
            if (l >= n || u >= n) continue;
            const PairGeom g = pairGeom(x, l, u);
            // T does not change when d is reversed, so one geometry serves both directions; only
            // the receiving atom's polarisability differs.
            addDipoleField(g, f * alpha[l], from + 3 * u, to + 3 * l);
            addDipoleField(g, f * alpha[u], from + 3 * l, to + 3 * u);
        }
    }
}

// out += s B m for a symmetric tensor stored as xx, xy, xz, yy, yz, zz.
void addSymTimes(const double* b, double s, const double* m, double* out) {
    out[0] += s * (b[0] * m[0] + b[1] * m[1] + b[2] * m[2]);
    out[1] += s * (b[1] * m[0] + b[3] * m[1] + b[4] * m[2]);
    out[2] += s * (b[2] * m[0] + b[4] * m[1] + b[5] * m[2]);
}

}  // namespace

int solveInducedDipoles(int n, const double* coords, const double* atomPolarizability, double* permanentField,
                        const double* permanentFieldGrad, const double* polarPairBlocks,
                        double* inducedDipoles, const zq::molecule::AtomPairSet* classPairSets,
                        double* gradient14, double& polarEnergy, const MmForceField& ff) {
    polarEnergy = 0.0;
    // With no atoms the energy is zero and none of the arrays is touched.
    if (n <= 0) return kDipolesConverged;
    const size_t n3 = 3 * static_cast<size_t>(n);
    double* mu = inducedDipoles;
    double* seed = inducedDipoles + n3;
    double* half = inducedDipoles + 2 * n3;
    double* iter = inducedDipoles + 3 * n3;
    const double* e0 = permanentField;
    for (int i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            seed[3 * i + a] = atomPolarizability[i] * e0[3 * i + a];
            permanentField[n3 + 3 * i + a] = 0.0;
        }

    bool converged = false;
    double change = 0.0;
    for (int rep = 0; rep < kInducedDipoleSweeps; ++rep) {
        std::copy(seed, seed + n3, half);
        // The first pass reads iter before anything here has written it, so the caller must have
        // filled the fourth run with finite starting dipoles.
        sweep(n, coords, atomPolarizability, classPairSets, iter, half);
        change = 0.0;
        for (size_t k = 0; k < n3; ++k) change = std::max(change, std::fabs(half[k] - iter[k]));
        // This copy comes before the test, so on convergence the fourth run is left holding alpha
        // E0, not the solution. Otherwise it is the base on which the second half sweep builds.
        std::copy(seed, seed + n3, iter);
        if (change < kInducedDipoleTolerance) {
            converged = true;
            break;
        }
        sweep(n, coords, atomPolarizability, classPairSets, half, iter);
    }
    // The result is the half iterate on either exit, the one whose change was measured; the second
    // half sweep of the last repetition does not enter it.
    std::copy(half, half + n3, mu);
    if (!converged && mmPrintLevel(&ff) > 0)
        printMsg("WARNING: Induced dipoles not converged after %d iterations (largest change %.3e)\n",
                 kInducedDipoleSweeps, change);

    double sum = 0.0;
    for (size_t k = 0; k < n3; ++k) sum += mu[k] * e0[k];
    // The factor one half accounts for the work of inducing the dipoles: mu = 0.2 along a field of
    // 0.1 gives -0.01 kCoulomb. This short form holds only for self-consistent dipoles.
    polarEnergy = -0.5 * kCoulomb * sum;

    // The dipoles are held fixed here. At self-consistency the energy is stationary in them, so
    // their own change with the coordinates adds nothing to the gradient.
    if (gradient14) {
        for (int i = 0; i < n; ++i)
            addSymTimes(permanentFieldGrad + 6 * i, -kCoulomb, mu + 3 * i, gradient14 + 3 * i);
        size_t block = 0;
        for (int s = 0; s < kCouplingSets; ++s) {
            const auto& set = classPairSets[s];
            const double f = s == 0 ? kDipoleScale14 : 1.0;
            const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
            // block advances in the loop header so that a skipped pair still uses up its twelve
            // numbers; otherwise all later pairs would read the wrong block.
            for (int32_t k = 0; k < set.count; ++k, ++block) {
                const int i = static_cast<int>(set.keys[k] / base),
                          j = static_cast<int>(set.keys[k] - i * base);
                if (i >= n || j >= n) continue;
                const double* mi = mu + 3 * i;
                const double* mj = mu + 3 * j;
                if (polarPairBlocks) {
                    const double* b = polarPairBlocks + 12 * block;
                    // The first six numbers take j's dipole into the gradient of i, the last six
                    // i's dipole into that of j.
                    addSymTimes(b, -kCoulomb, mj, gradient14 + 3 * i);
                    addSymTimes(b + 6, -kCoulomb, mi, gradient14 + 3 * j);
                }
                const PairGeom g = pairGeom(coords, i, j);
                const double r2 = g.r * g.r, r5 = r2 * r2 * g.r;
                const double q = mi[0] * g.d[0] + mi[1] * g.d[1] + mi[2] * g.d[2];
                const double rr = mj[0] * g.d[0] + mj[1] * g.d[1] + mj[2] * g.d[2];
                const double mm = mi[0] * mj[0] + mi[1] * mj[1] + mi[2] * mj[2];
                const double pre = kCoulomb * f * 3.0 / r5;
                for (int a = 0; a < 3; ++a) {
                    // This is the derivative of -kCoulomb f mi·T·mj by the position of i, so it is
                    // a gradient despite its name. Atom j gets the opposite, which keeps the
                    // pair's sum at zero.
                    const double force = pre * (g.d[a] * (5.0 * q * rr / r2 - mm) - mj[a] * q - mi[a] * rr);
                    gradient14[3 * i + a] += force;
                    gradient14[3 * j + a] -= force;
                }
            }
        }
    }
    return converged ? kDipolesConverged : kDipolesNotConverged;
}

void addBondDipoleFieldGradient(int n, const double* coords, const double* inducedDipoles,
                                const double* bondDipoles, const int32_t* dipolePartner,
                                const zq::molecule::AtomPairSet* classPairSets, double* gradient14,
                                const MmForceField& ff) {
    if (n <= 0 || !bondDipoles || !dipolePartner || !gradient14) return;
    const BondDipoles b{bondDipoles, dipolePartner};
    const bool frozenSkip = (ff.molFlags & kMmFrozenAtoms) && ff.atomFree;
    auto add = [&](int a, const double v[3]) {
        for (int k = 0; k < 3; ++k) gradient14[3 * a + k] += v[k];
    };
    // All four sets count in full here: kDipoleScale14 scales only the coupling between induced
    // dipoles.
    for (int s = 0; s < kCouplingSets; ++s) {
        const auto& set = classPairSets[s];
        const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
        for (int32_t k = 0; k < set.count; ++k) {
            const int i = static_cast<int>(set.keys[k] / base), j = static_cast<int>(set.keys[k] - i * base);
            if (i >= n || j >= n) continue;
            // A pair with one free atom stays, and then both its atoms receive gradient.
            if (frozenSkip && ff.atomFree[i] == 0 && ff.atomFree[j] == 0) continue;
            const bool hasI = b.has(i), hasJ = b.has(j);
            if (!hasI && !hasJ) continue;
            const PairGeom g = pairGeom(coords, i, j);
            const double* mi = inducedDipoles + 3 * i;
            const double* mj = inducedDipoles + 3 * j;
            double dd[3] = {0.0, 0.0, 0.0};
            // An induced dipole mu in the field of the bond dipole of atom a (T is even in d).
            auto inFieldOf = [&](const double* mu, int a) {
                dipoleCoupling(g.d, g.r, mu, b.of(a), -kCoulomb, dd);
                double w[3];
                // w becomes the derivative of the coupling by the bond dipole itself, which is
                // then passed on to the atoms that set the dipole's direction.
                dipoleField(g.d, g.r, mu, w);
                for (double& v : w) v *= -kCoulomb;
                addThroughDipoleDirection(b, a, w, add);
            };
            if (hasJ) inFieldOf(mi, j);
            if (hasI) inFieldOf(mj, i);
            const double minus[3] = {-dd[0], -dd[1], -dd[2]};
            // dd is the derivative by d = x_i - x_j, so it goes to i as it stands and to j with
            // its sign changed.
            add(i, dd);
            add(j, minus);
        }
    }
}

}  // namespace zq::nonbonded
