// Pair terms of the periodic fragment driver over a batch of atom pairs.
#include "mechanics/nonbonded/pbc_batch.h"

#include <cmath>

#include "mechanics/nonbonded/nb_kernels.h"

namespace zq::nonbonded {

namespace {

constexpr double kCoulombBuffer = 0.05;  // Å

struct Buffered {
    double elec, vdw, factor;
};

// One pair's buffered terms; inlined into the loops below, which the compiler vectorises.
inline Buffered bufferedPair(double x2, double qe, double rs, double eps) {
    const double r = std::sqrt(x2) + kPairGuard;
    const double ib = 1.0 / (kCoulombBuffer + r);
    const double e = qe * ib;
    const double rs2 = rs * rs, rs7 = rs2 * rs2 * rs2 * rs;
    const double r2 = r * r, r6 = r2 * r2 * r2, r7 = r6 * r;
    const double inear = 1.0 / (0.07 * rs + r);
    const double t = rs * inear, t2 = t * t;
    const double a = t2 * t2 * t2 * t;
    const double iden = 1.0 / (0.12 * rs7 + r7);
    const double bb = 1.12 * rs7 * iden - 2.0;
    const double k = eps * kBuffer147;
    const double da = -7.0 * a * inear;
    const double db = -1.12 * rs7 * 7.0 * r6 * iden * iden;
    return {e, k * a * bb, (-e * ib + k * (da * bb + a * db)) / r};
}

}  // namespace

// Four lanes where the processor has them, two elsewhere.
__attribute__((target_clones("avx2", "default"))) void bufferedPairTerms(
    size_t count, const double* __restrict x2, const double* __restrict qe, const double* __restrict rStar,
    const double* __restrict eps, double* __restrict elec, double* __restrict vdw,
    double* __restrict factor) {
    for (size_t j = 0; j < count; ++j) {
        const Buffered b = bufferedPair(x2[j], qe[j], rStar[j], eps[j]);
        elec[j] = b.elec;
        vdw[j] = b.vdw;
        factor[j] = b.factor;
    }
}

__attribute__((target_clones("avx2", "default"))) PassSums bufferedRowPass(const RowAtom& p,
                                                                           const PartnerLanes& lanes) {
    const size_t count = lanes.count;
    const double* __restrict x = lanes.x;
    const double* __restrict y = lanes.y;
    const double* __restrict z = lanes.z;
    const double* __restrict charge = lanes.charge;
    const int32_t* __restrict type = lanes.type;
    const double* __restrict g = lanes.g;
    const double* __restrict rowR = p.rStar;
    const double* __restrict rowEps = p.eps;
    double* __restrict gx = lanes.gx;
    double* __restrict gy = lanes.gy;
    double* __restrict gz = lanes.gz;
    double* __restrict energy = lanes.energy;
    const double px = p.x, py = p.y, pz = p.z, qp = p.qe;
    double sx = 0.0, sy = 0.0, sz = 0.0, elec = 0.0, vdw = 0.0, vir = 0.0;
#pragma omp simd reduction(+ : sx, sy, sz, elec, vdw, vir)
    for (size_t j = 0; j < count; ++j) {
        const double dx = px - x[j], dy = py - y[j], dz = pz - z[j];
        const double x2 = dx * dx + dy * dy + dz * dz;
        const Buffered b = bufferedPair(x2, qp * charge[j], rowR[type[j]], rowEps[type[j]]);
        const double w = b.factor * g[j];
        sx += w * dx;
        sy += w * dy;
        sz += w * dz;
        gx[j] -= w * dx;
        gy[j] -= w * dy;
        gz[j] -= w * dz;
        energy[j] += b.elec + b.vdw;
        elec += b.elec * g[j];
        vdw += b.vdw * g[j];
        vir += w * x2;
    }
    PassSums s;
    s.grad[0] = sx;
    s.grad[1] = sy;
    s.grad[2] = sz;
    s.elec = elec;
    s.vdw = vdw;
    s.virial = vir;
    return s;
}

}  // namespace zq::nonbonded
