// Pair terms of the periodic fragment driver over a batch of atom pairs.
#include "mechanics/nonbonded/pbc_batch.h"

#include <algorithm>
#include <cmath>

#include "mechanics/geometry/vector_clones.h"
#include "mechanics/nonbonded/nb_kernels.h"

namespace zq::nonbonded {

namespace {

// pairTerms in pbc_drivers.cpp has its own constant of this value for pairs taken one by one; the
// two must stay equal or the energy would depend on the walk chosen.
constexpr double kCoulombBuffer = 0.05;  // Å

// Energies before the fragment switch, and dE/dr / r of their sum, which turns a difference vector
// into a gradient without another division.
struct Buffered {
    double elec, vdw, factor;
};

// One pair's buffered terms; inlined into the loops below, which the compiler vectorises. The four
// reciprocals come from one division.
inline Buffered bufferedPair(double x2, double qe, double rs, double eps) {
    // The guard keeps r above zero for coinciding atoms, so the division below stays finite.
    const double r = std::sqrt(x2) + kPairGuard;
    const double rs2 = rs * rs, rs7 = rs2 * rs2 * rs2 * rs;
    const double r2 = r * r, r6 = r2 * r2 * r2, r7 = r6 * r;
    const double buffered = kCoulombBuffer + r, near = 0.07 * rs + r, den = 0.12 * rs7 + r7;
    const double bn = buffered * near, dr = den * r;
    // inv is the reciprocal of buffered * near * den * r; multiplying it by three of these factors
    // leaves the reciprocal of the fourth, for example near * den * r * inv = 1 / buffered.
    const double inv = 1.0 / (bn * dr);
    const double ib = near * dr * inv, inear = buffered * dr * inv, iden = bn * r * inv, ir = bn * den * inv;
    const double e = qe * ib;
    const double t = rs * inear, t2 = t * t;
    const double a = t2 * t2 * t2 * t;
    // At r = R* this is 1.12 / 1.12 - 2 = -1 and k * a is eps, so the van der Waals energy there
    // is -eps.
    const double bb = 1.12 * rs7 * iden - 2.0;
    const double k = eps * kBuffer147;
    const double da = -7.0 * a * inear;
    const double db = -1.12 * rs7 * 7.0 * r6 * iden * iden;
    // The Coulomb slope is -qe / buffered^2, hence -e * ib. With qe 4 and r 1.95, e is 2, the
    // slope is -1 and the factor is -1 / 1.95.
    return {e, k * a * bb, (-e * ib + k * (da * bb + a * db)) * ir};
}

}  // namespace

// Four lanes where the processor has them, two elsewhere.
ZQ_AVX2_CLONES void bufferedPairTerms(
    size_t count, const double* __restrict x2, const double* __restrict qe, const double* __restrict rStar,
    const double* __restrict eps, double* __restrict elec, double* __restrict vdw,
    double* __restrict factor) {
    // Entry j depends on input j alone. The arrays are declared __restrict, so the outputs must
    // not overlap the inputs or each other.
    for (size_t j = 0; j < count; ++j) {
        const Buffered b = bufferedPair(x2[j], qe[j], rStar[j], eps[j]);
        elec[j] = b.elec;
        vdw[j] = b.vdw;
        factor[j] = b.factor;
    }
}

namespace {

// One row atom against one lane: its gradient share w d, its switched energies, its unswitched energy and
// w x² of the virial.
struct LaneShare {
    double sx, sy, sz, elec, vdw, energy, virial;
};

[[gnu::always_inline]] inline LaneShare laneShare(double px, double py, double pz, double qp, double rs,
                                                  double eps, double xj, double yj, double zj, double cj,
                                                  double gj) {
    // Row atom minus lane: the share is added to the row atom and subtracted from the lane.
    const double dx = px - xj, dy = py - yj, dz = pz - zj;
    const double x2 = dx * dx + dy * dy + dz * dz;
    const Buffered b = bufferedPair(x2, qp * cj, rs, eps);
    const double w = b.factor * gj;
    // The combined energy stays unswitched because the caller multiplies it by the slope of the
    // switch; a lane with gj = 0 still adds nothing to the row sums or the virial.
    return {w * dx, w * dy, w * dz, b.elec * gj, b.vdw * gj, b.elec + b.vdw, w * x2};
}

// H row atoms against every lane: each lane's position, charge, class and switch are read once and its
// gradient and energy written once. The row atoms sit in scalars of their own, which the vectoriser needs.
template <int H, bool Add, bool Direct>
[[gnu::always_inline]] inline TileSums tilePass(const RowTile& t, const PartnerLanes& lanes) {
    const size_t count = lanes.count;
    const double* __restrict x = lanes.x;
    const double* __restrict y = lanes.y;
    const double* __restrict z = lanes.z;
    const double* __restrict charge = lanes.charge;
    const int32_t* __restrict type = lanes.type;
    const double* __restrict g = lanes.g;
    double* __restrict gx = lanes.gx;
    double* __restrict gy = lanes.gy;
    double* __restrict gz = lanes.gz;
    double* __restrict energy = lanes.energy;
    // Class rows of the tile atoms (indexed by the lane's class) or the lanes' own parameters (by lane).
    const double* const* rs = Direct ? lanes.rStar : t.rStar;
    const double* const* es = Direct ? lanes.eps : t.eps;
    const double* __restrict r0 = rs[0];
    // A tile with fewer atoms has null pointers in its unused slots, so those rows fall back to
    // row 0; the constexpr branches below keep them from being read.
    const double* __restrict r1 = H > 1 ? rs[1] : rs[0];
    const double* __restrict r2 = H > 2 ? rs[2] : rs[0];
    const double* __restrict q0 = es[0];
    const double* __restrict q1 = H > 1 ? es[1] : es[0];
    const double* __restrict q2 = H > 2 ? es[2] : es[0];
    const double p0x = t.x[0], p0y = t.y[0], p0z = t.z[0], c0 = t.qe[0];
    const double p1x = t.x[1], p1y = t.y[1], p1z = t.z[1], c1 = t.qe[1];
    const double p2x = t.x[2], p2y = t.y[2], p2z = t.z[2], c2 = t.qe[2];
    double s0x = 0.0, s0y = 0.0, s0z = 0.0, s1x = 0.0, s1y = 0.0, s1z = 0.0, s2x = 0.0, s2y = 0.0, s2z = 0.0;
    double e0 = 0.0, e1 = 0.0, e2 = 0.0, v0 = 0.0, v1 = 0.0, v2 = 0.0, vir = 0.0;
#pragma omp simd reduction(+ : s0x, s0y, s0z, s1x, s1y, s1z, s2x, s2y, s2z, e0, e1, e2, v0, v1, v2, vir)
    for (size_t j = 0; j < count; ++j) {
        const double xj = x[j], yj = y[j], zj = z[j], cj = charge[j], gj = g[j];
        // Without Direct the lane's class indexes the row directly, with no range check: with 5
        // classes, a tile atom of class 2 points at cell 10 and a lane of class 3 reads cell 13.
        // With Direct the type array may be left unfilled.
        const size_t tj = Direct ? j : static_cast<size_t>(type[j]);
        const LaneShare a = laneShare(p0x, p0y, p0z, c0, r0[tj], q0[tj], xj, yj, zj, cj, gj);
        double fx = a.sx, fy = a.sy, fz = a.sz, ej = a.energy;
        s0x += a.sx;
        s0y += a.sy;
        s0z += a.sz;
        e0 += a.elec;
        v0 += a.vdw;
        vir += a.virial;
        if constexpr (H > 1) {
            const LaneShare b = laneShare(p1x, p1y, p1z, c1, r1[tj], q1[tj], xj, yj, zj, cj, gj);
            fx += b.sx;
            fy += b.sy;
            fz += b.sz;
            ej += b.energy;
            s1x += b.sx;
            s1y += b.sy;
            s1z += b.sz;
            e1 += b.elec;
            v1 += b.vdw;
            vir += b.virial;
        }
        if constexpr (H > 2) {
            const LaneShare c = laneShare(p2x, p2y, p2z, c2, r2[tj], q2[tj], xj, yj, zj, cj, gj);
            fx += c.sx;
            fy += c.sy;
            fz += c.sz;
            ej += c.energy;
            s2x += c.sx;
            s2y += c.sy;
            s2z += c.sz;
            e2 += c.elec;
            v2 += c.vdw;
            vir += c.virial;
        }
        // The first tile of a row overwrites the lane results, so nobody has to clear them, and
        // later tiles add to them. A row of 7 atoms runs as tiles of 3, 3 and 1: one write, then
        // two adds.
        if constexpr (Add) {
            gx[j] -= fx;
            gy[j] -= fy;
            gz[j] -= fz;
            energy[j] += ej;
        } else {
            gx[j] = -fx;
            gy[j] = -fy;
            gz[j] = -fz;
            energy[j] = ej;
        }
    }
    TileSums s;
    const double sums[3][3] = {{s0x, s0y, s0z}, {s1x, s1y, s1z}, {s2x, s2y, s2z}};
    const double elec[3] = {e0, e1, e2}, vdw[3] = {v0, v1, v2};
    // Slots from H upward keep the zeros of TileSums.
    for (int h = 0; h < H; ++h) {
        for (int c = 0; c < 3; ++c) s.grad[h][c] = sums[h][c];
        s.elec[h] = elec[h];
        s.vdw[h] = vdw[h];
    }
    s.virial = vir;
    return s;
}

}  // namespace

// Eight lanes where the processor has them.
ZQ_VECTOR_CLONES TileSums bufferedTilePass(const RowTile& t, const PartnerLanes& lanes, bool add) {
    // Count, add and pairParameters are settled here, once per pass, by choosing one of twelve
    // instantiations, so the loop over the lanes carries no test for them.
    if (lanes.pairParameters) switch (t.count) {
            case 1:
                return add ? tilePass<1, true, true>(t, lanes) : tilePass<1, false, true>(t, lanes);
            case 2:
                return add ? tilePass<2, true, true>(t, lanes) : tilePass<2, false, true>(t, lanes);
            case 3:
                return add ? tilePass<3, true, true>(t, lanes) : tilePass<3, false, true>(t, lanes);
            default:
                // Any other count returns zero sums and leaves the lane arrays as they were, even
                // when add is false.
                return TileSums{};
        }
    switch (t.count) {
        case 1:
            return add ? tilePass<1, true, false>(t, lanes) : tilePass<1, false, false>(t, lanes);
        case 2:
            return add ? tilePass<2, true, false>(t, lanes) : tilePass<2, false, false>(t, lanes);
        case 3:
            return add ? tilePass<3, true, false>(t, lanes) : tilePass<3, false, false>(t, lanes);
        default:
            return TileSums{};
    }
}

}  // namespace zq::nonbonded

namespace zq::nonbonded {

// Handles one row without branches, taking at most one edge off each axis. Each output array needs
// room for count entries and must not overlap the others. Entries with far set hold an unfinished
// fold, so their s must not be compared with the cut-off until they are folded again.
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
        // Clamping only keeps the read inside the centres: with 4 fragments, partner 9 reads
        // fragment 3. The result for such an entry is meaningless, and the callers drop it by
        // testing the partner index themselves.
        const int32_t at = 3 * (kk < 0 ? 0 : kk > top ? top : kk);  // fewer than 2^31 / 3 fragments
        const double ux = cx - c[at], uy = cy - c[at + 1], uz = cz - c[at + 2];
        // The two comparisons give 1, 0 or -1 edges; a difference of exactly half an edge stays
        // put. With edge 30, 20 becomes -10 with shift 30, while 50 becomes 20, still beyond 15,
        // and is marked far.
        const double shiftX = static_cast<double>((ux > hx) - (ux < -hx)) * ex;
        const double shiftY = static_cast<double>((uy > hy) - (uy < -hy)) * ey;
        const double shiftZ = static_cast<double>((uz > hz) - (uz < -hz)) * ez;
        const double fx = ux - shiftX, fy = uy - shiftY, fz = uz - shiftZ;
        dx[e] = fx;
        dy[e] = fy;
        dz[e] = fz;
        // Adding the shift to the partner's coordinates puts it in the image that the row sees.
        sx[e] = shiftX;
        sy[e] = shiftY;
        sz[e] = shiftZ;
        s[e] = fx * fx + fy * fy + fz * fz;
        // On an axis with edge 0 the half edge is 0 too, so any nonzero difference sets far. The
        // bitwise | evaluates all three tests and avoids short-circuit branches in the vector
        // loop.
        far[e] = (std::fabs(fx) > hx) | (std::fabs(fy) > hy) | (std::fabs(fz) > hz);
    }
}

}  // namespace zq::nonbonded
