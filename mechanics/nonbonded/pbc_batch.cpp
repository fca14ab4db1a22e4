// Pair terms of the periodic fragment driver over a batch of atom pairs.
#include "mechanics/nonbonded/pbc_batch.h"

#include <algorithm>
#include <cmath>

#include "mechanics/geometry/vector_clones.h"
#include "mechanics/nonbonded/nb_kernels.h"

namespace zq::nonbonded {

namespace {

constexpr double kCoulombBuffer = 0.05;  // Å

struct Buffered {
    double elec, vdw, factor;
};

// One pair's buffered terms; inlined into the loops below, which the compiler vectorises. The four
// reciprocals come from one division.
inline Buffered bufferedPair(double x2, double qe, double rs, double eps) {
    const double r = std::sqrt(x2) + kPairGuard;
    const double rs2 = rs * rs, rs7 = rs2 * rs2 * rs2 * rs;
    const double r2 = r * r, r6 = r2 * r2 * r2, r7 = r6 * r;
    const double buffered = kCoulombBuffer + r, near = 0.07 * rs + r, den = 0.12 * rs7 + r7;
    const double bn = buffered * near, dr = den * r;
    const double inv = 1.0 / (bn * dr);
    const double ib = near * dr * inv, inear = buffered * dr * inv, iden = bn * r * inv, ir = bn * den * inv;
    const double e = qe * ib;
    const double t = rs * inear, t2 = t * t;
    const double a = t2 * t2 * t2 * t;
    const double bb = 1.12 * rs7 * iden - 2.0;
    const double k = eps * kBuffer147;
    const double da = -7.0 * a * inear;
    const double db = -1.12 * rs7 * 7.0 * r6 * iden * iden;
    return {e, k * a * bb, (-e * ib + k * (da * bb + a * db)) * ir};
}

}  // namespace

// Four lanes where the processor has them, two elsewhere.
ZQ_AVX2_CLONES void bufferedPairTerms(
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

// Eight lanes where the processor has them (about a third less time a pair than four).
ZQ_VECTOR_CLONES PassSums bufferedRowPass(const RowAtom& p, const PartnerLanes& lanes) {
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

namespace zq::nonbonded {

ZQ_VECTOR_CLONES void foldRowCentres(size_t count, const int32_t* partners, int32_t fragments,
                                     const double* centres, const double ci[3], const double edge[3],
                                     RowCentres& out) {
    const int32_t* __restrict k = partners;
    const double* __restrict c = centres;
    double* __restrict dx = out.dx;
    double* __restrict dy = out.dy;
    double* __restrict dz = out.dz;
    double* __restrict sx = out.sx;
    double* __restrict sy = out.sy;
    double* __restrict sz = out.sz;
    double* __restrict s = out.s;
    int32_t* __restrict far = out.far;
    const double cx = ci[0], cy = ci[1], cz = ci[2];
    const double ex = edge[0], ey = edge[1], ez = edge[2];
    const double hx = 0.5 * ex, hy = 0.5 * ey, hz = 0.5 * ez;
    const int32_t top = std::max(fragments - 1, 0);
#pragma omp simd
    for (size_t e = 0; e < count; ++e) {
        const int32_t kk = k[e];
        const int32_t at = 3 * (kk < 0 ? 0 : kk > top ? top : kk);  // fewer than 2^31 / 3 fragments
        const double ux = cx - c[at], uy = cy - c[at + 1], uz = cz - c[at + 2];
        const double shiftX = static_cast<double>((ux > hx) - (ux < -hx)) * ex;
        const double shiftY = static_cast<double>((uy > hy) - (uy < -hy)) * ey;
        const double shiftZ = static_cast<double>((uz > hz) - (uz < -hz)) * ez;
        const double fx = ux - shiftX, fy = uy - shiftY, fz = uz - shiftZ;
        dx[e] = fx;
        dy[e] = fy;
        dz[e] = fz;
        sx[e] = shiftX;
        sy[e] = shiftY;
        sz[e] = shiftZ;
        s[e] = fx * fx + fy * fy + fz * fz;
        far[e] = (std::fabs(fx) > hx) | (std::fabs(fy) > hy) | (std::fabs(fz) > hz);
    }
}

}  // namespace zq::nonbonded
