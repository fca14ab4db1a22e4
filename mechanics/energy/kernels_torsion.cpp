// Four-atom kernels: Fourier torsion with its near-linear switch, MMFF94 Wilson out-of-plane and the
// plane-distance out-of-plane term.
#include <algorithm>
#include <cmath>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/term_geometry.h"
#include "mechanics/energy/term_lanes.h"
#include "mechanics/geometry/vector_clones.h"

namespace zq::energy {

namespace {

constexpr double kMinCentralBond = 0.001;  // Å: shorter central bonds give no torsion
constexpr double kSwitchStart = 0.001;     // squared sine of a bond angle below which the torsion is off
constexpr double kSwitchFull = 0.0075;     // ... and from which it has full weight
constexpr double kSwitchScale = 153.84615384615384;  // 1 / (kSwitchFull - kSwitchStart)
constexpr double kOopNormSqMin = 1e-32;              // plane bonds collinear: the pass counts chi = 0
constexpr double kOopCosSqMin = 1e-08;               // below this 1 - sin^2 chi the slope of chi is capped
constexpr double kOopCappedSlope = 0.0001;
// A plane through (nearly) collinear atoms: sine squared of their angle below this gives no term.
constexpr double kCollinearSinSq = 1e-12;

void zeroOut(double* grad, double* hess) {
    if (grad) std::fill(grad, grad + 12, 0.0);
    if (hess) std::fill(hess, hess + 144, 0.0);
}

// Whether a torsion with squared arm lengths asq, bsq (central), csq and squared cross products m1sq, m2sq
// contributes at all; when it does, the near-linear switch factors of its two bond angles and their slopes.
bool torsionWeights(bool switched, double asq, double bsq, double csq, double m1sq, double m2sq, double& s1,
                    double& ds1, double& s2, double& ds2) {
    const double minSq = kCoincidentLength * kCoincidentLength;
    if ((switched && std::sqrt(bsq) < kMinCentralBond) || asq < minSq || bsq < minSq || csq < minSq)
        return false;
    const double sin1 = m1sq / (asq * bsq);
    const double sin2 = m2sq / (csq * bsq);
    s1 = 1.0, ds1 = 0.0, s2 = 1.0, ds2 = 0.0;
    if (switched) {
        if (sin1 < kSwitchStart || sin2 < kSwitchStart) return false;
        s1 = torsionAngleSwitch(sin1, &ds1);
        s2 = torsionAngleSwitch(sin2, &ds2);
        return true;
    }
    return sin1 >= kCollinearSinSq && sin2 >= kCollinearSinSq;
}

// The Fourier series at cos phi = c1, sin phi = n1: energy, and its first and second derivatives in phi.
template <typename T>
struct FourierValues {
    T e0, de, dde;
};
template <typename T>
FourierValues<T> fourierSeries(const T* v, const T& c1, const T& n1) {
    // Multiple angles by the addition recurrences.
    const T c2 = c1 * c1 - n1 * n1, n2 = 2.0 * n1 * c1;
    const T c3 = c2 * c1 - n2 * n1, n3 = n2 * c1 + c2 * n1;
    const T c4 = c3 * c1 - n3 * n1, n4 = n3 * c1 + c3 * n1;
    return {0.5 * (v[0] * (1.0 + c1) + v[1] * (1.0 - c2) + v[2] * (1.0 + c3) + v[3] * (1.0 + c4)),
            -0.5 * (v[0] * n1 - 2.0 * v[1] * n2 + 3.0 * v[2] * n3 + 4.0 * v[3] * n4),
            -0.5 * (v[0] * c1 - 4.0 * v[1] * c2 + 9.0 * v[2] * c3 + 16.0 * v[3] * c4)};
}

template <int N, bool H>
double fourierTorsion(const double* xi, const double* xj, const double* xk, const double* xl, const double* v,
                      double* grad, double* hess, bool switched) {
    DihedralJets<N, H> d;
    dihedralSetup(xi, xj, xk, xl, d);
    const double asq = d.a.c[0].v * d.a.c[0].v + d.a.c[1].v * d.a.c[1].v + d.a.c[2].v * d.a.c[2].v;
    const double bsq = d.b.c[0].v * d.b.c[0].v + d.b.c[1].v * d.b.c[1].v + d.b.c[2].v * d.b.c[2].v;
    const double csq = d.c.c[0].v * d.c.c[0].v + d.c.c[1].v * d.c.c[1].v + d.c.c[2].v * d.c.c[2].v;
    double s1, ds1, s2, ds2;
    if (!torsionWeights(switched, asq, bsq, csq, d.m1sq, d.m2sq, s1, ds1, s2, ds2)) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const double s = s1 * s2;
    double c1, n1;
    const Jet<N, H> phi = dihedralAngle(d, &c1, &n1);
    const auto [e0, de, dde] = fourierSeries(v, c1, n1);
    if (grad || hess) {
        double vg[9] = {};
        double vh[81] = {};
        // The switch enters the Hessian as a constant; its derivatives go into the gradient only.
        addChain(phi, s * de, s * dde, vg, vh);
        if (s < 1.0 && N > 0) {
            // The switch's own gradient; first derivatives suffice.
            DihedralJets<N, false> f;
            dihedralSetup(xi, xj, xk, xl, f);
            const Jet<N, false> bb = dot(f.b, f.b);
            const Jet<N, false> sin1j = dot(f.m1, f.m1) * reciprocal(dot(f.a, f.a) * bb);
            const Jet<N, false> sin2j = dot(f.m2, f.m2) * reciprocal(dot(f.c, f.c) * bb);
            for (int i = 0; i < N; ++i) vg[i] += e0 * (s2 * ds1 * sin1j.g[i] + s1 * ds2 * sin2j.g[i]);
        }
        vectorsToAtoms<3, 4>(kDihedralMap, vg, H ? vh : nullptr, grad, hess);
    }
    return s * e0;
}

}  // namespace

namespace {

template <typename T>
void projectedCrossOf(const T* w, const T& invSq, const T* x, const T& f, T out[9], const T& f2, T* out2) {
    const T cx[9] = {0.0, -x[2], x[1], x[2], 0.0, -x[0], -x[1], x[0], 0.0};
    T wc[3];  // w^T [x]x
    for (int c = 0; c < 3; ++c) wc[c] = w[0] * cx[c] + w[1] * cx[3 + c] + w[2] * cx[6 + c];
    const T s = f * invSq, s2 = f2 * invSq;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const T m = cx[3 * r + c] - 2.0 * invSq * w[r] * wc[c];
            out[3 * r + c] = s * m;
            if (out2) out2[3 * r + c] = s2 * m;
        }
}

}  // namespace

void projectedCross(const double* w, double invSq, const double* x, double f, double out[9], double f2,
                    double* out2) {
    projectedCrossOf(w, invSq, x, f, out, f2, out2);
}

namespace {

// The dihedral angle over (a, b, c) with its exact gradient g and packed Hessian h (see Jet<9, true>) in
// closed form: with u = a x b, v = c x b, the gradient is (-|b| u/U, (a.b) u/(U |b|) - (c.b) v/(V |b|),
// |b| v/V), U = |u|^2, V = |v|^2, and each block of its Jacobian is a projector times a cross-product
// matrix plus outer products. The angle itself is not formed: the torsion's series takes cos phi and
// sin phi, so no atan2 is spent on it. T is double or Lanes.
template <typename T>
void dihedralAngleClosed(const T* a, const T* b, const T* c, T* cosPhi, T* sinPhi, T g[9], T h[45]) {
    const T u[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const T v[3] = {c[1] * b[2] - c[2] * b[1], c[2] * b[0] - c[0] * b[2], c[0] * b[1] - c[1] * b[0]};
    const T iu = 1.0 / dot3(u, u), iv = 1.0 / dot3(v, v);
    const T rb = sqrtOf(dot3(b, b)), irb = 1.0 / rb;
    const T alpha = dot3(a, b) * irb, beta = dot3(c, b) * irb;
    const T x = dot3(u, v), y = rb * dot3(u, c);
    const T norm = sqrtOf(x * x + y * y);
    *cosPhi = x / norm;
    *sinPhi = y / norm;
    for (int k = 0; k < 3; ++k) {
        g[k] = -rb * iu * u[k];
        g[3 + k] = alpha * iu * u[k] - beta * iv * v[k];
        g[6 + k] = rb * iv * v[k];
    }
    T haa[9], hab[9], hcc[9], hcb[9], pa[9], pc[9];
    projectedCrossOf(u, iu, b, rb, haa, T(0.0), static_cast<T*>(nullptr));
    projectedCrossOf(u, iu, a, -rb, hab, alpha, pa);
    projectedCrossOf(v, iv, b, -rb, hcc, T(0.0), static_cast<T*>(nullptr));
    projectedCrossOf(v, iv, c, rb, hcb, -beta, pc);
    T da[3], db[3];  // d alpha / d b, d beta / d b
    for (int k = 0; k < 3; ++k) {
        da[k] = (a[k] - alpha * irb * b[k]) * irb;
        db[k] = (c[k] - beta * irb * b[k]) * irb;
    }
    T hbb[9];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            hab[3 * r + k] -= iu * u[r] * b[k] * irb;
            hcb[3 * r + k] += iv * v[r] * b[k] * irb;
            hbb[3 * r + k] = iu * u[r] * da[k] + pa[3 * r + k] - iv * v[r] * db[k] + pc[3 * r + k];
        }
    using J = Jet<9, true>;
    for (int r = 0; r < 3; ++r)
        for (int k = r; k < 3; ++k) {
            h[J::hessIndex(r, k)] = 0.5 * (haa[3 * r + k] + haa[3 * k + r]);
            h[J::hessIndex(3 + r, 3 + k)] = 0.5 * (hbb[3 * r + k] + hbb[3 * k + r]);
            h[J::hessIndex(6 + r, 6 + k)] = 0.5 * (hcc[3 * r + k] + hcc[3 * k + r]);
        }
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            h[J::hessIndex(r, 3 + k)] = hab[3 * r + k];
            h[J::hessIndex(r, 6 + k)] = 0.0;
            h[J::hessIndex(3 + r, 6 + k)] = hcb[3 * k + r];
        }
}

// The torsion's bond vectors a = x_i - x_j, b = x_j - x_k, c = x_l - x_k and whether it contributes, with
// its switch factors (see torsionWeights).
bool torsionGeometry(const double* xi, const double* xj, const double* xk, const double* xl, bool switched,
                     double* a, double* b, double* c, double& s1, double& ds1, double& s2, double& ds2) {
    diff3(xi, xj, a);
    diff3(xj, xk, b);
    diff3(xl, xk, c);
    const double asq = dot3(a, a), bsq = dot3(b, b), csq = dot3(c, c);
    const double m1[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double m2[3] = {c[1] * b[2] - c[2] * b[1], c[2] * b[0] - c[0] * b[2], c[0] * b[1] - c[1] * b[0]};
    return torsionWeights(switched, asq, bsq, csq, dot3(m1, m1), dot3(m2, m2), s1, ds1, s2, ds2);
}

// The series over the angle's derivatives, with switch factor s as a constant, added into the
// variable-space vg and vh; returns the series' values.
template <typename T>
FourierValues<T> torsionChain(const T* a, const T* b, const T* c, const T* v, const T& s, T vg[9],
                              T vh[81]) {
    T c1, n1, g[9], h[45];
    dihedralAngleClosed(a, b, c, &c1, &n1, g, h);
    const FourierValues<T> f = fourierSeries(v, c1, n1);
    addChainTo<9>(g, h, s * f.de, s * f.dde, vg, vh);
    return f;
}

// The torsion with its Hessian: plain geometry, the angle's derivatives from dihedralAngleClosed, and
// the switch band's gradient as in fourierTorsion.
// With Upper, only the atom blocks the block store reads are written (see vectorsToAtoms).
template <bool Upper = false>
double fourierTorsionHessian(const double* xi, const double* xj, const double* xk, const double* xl,
                             const double* v, double* grad, double* hess, bool switched) {
    double a[3], b[3], c[3];
    double s1, ds1, s2, ds2;
    if (!torsionGeometry(xi, xj, xk, xl, switched, a, b, c, s1, ds1, s2, ds2)) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const double s = s1 * s2;
    double vg[9] = {};
    double vh[81] = {};
    // The switch enters the Hessian as a constant; its derivatives go into the gradient only.
    const double e0 = torsionChain(a, b, c, v, s, vg, vh).e0;
    if (s < 1.0) {
        DihedralJets<9, false> f;
        dihedralSetup(xi, xj, xk, xl, f);
        const Jet<9, false> bb = dot(f.b, f.b);
        const Jet<9, false> sin1j = dot(f.m1, f.m1) * reciprocal(dot(f.a, f.a) * bb);
        const Jet<9, false> sin2j = dot(f.m2, f.m2) * reciprocal(dot(f.c, f.c) * bb);
        for (int i = 0; i < 9; ++i) vg[i] += e0 * (s2 * ds1 * sin1j.g[i] + s1 * ds2 * sin2j.g[i]);
    }
    vectorsToAtoms<3, 4, Upper>(kDihedralMap, vg, vh, grad, hess);
    return s * e0;
}

// Torsions with their Hessians side by side, kTorsionLanes at a time: those at full weight (s = 1) whose
// arithmetic is the plain form's lane by lane; the others take fourierTorsionHessian one by one.
constexpr int kTorsionLanes = 8;
using TorsionLanes = Lanes<kTorsionLanes>;

struct TorsionBatch {
    int count = 0;
    const int32_t* rec[kTorsionLanes] = {};
    TorsionLanes a[3], b[3], c[3], v[4], s;
    TorsionLanes energy, grad[12], hess[144];  // upper atom blocks of hess only
};

ZQ_VECTOR_CLONES __attribute__((flatten)) void torsionHessianLanes(TorsionBatch& t) {
    TorsionLanes vg[9], vh[81];
    const TorsionLanes e0 = torsionChain(t.a, t.b, t.c, t.v, t.s, vg, vh).e0;
    vectorsToAtoms<3, 4, true>(kDihedralMap, vg, vh, t.grad, t.hess);
    t.energy = t.s * e0;
}

// The plain torsion's geometry: bond vectors, squared lengths, |b|, the cross products m1 = a x b,
// m2 = c x b and the squared sines of the two bond angles. T is double or Lanes.
template <typename T>
struct PlainTorsion {
    T a[3], b[3], c[3], asq, bsq, csq, rb, m1[3], m2[3], m1sq, m2sq, sin1, sin2;
};

template <typename T>
void plainTorsionGeometry(const T* xi, const T* xj, const T* xk, const T* xl, PlainTorsion<T>& p) {
    diff3(xi, xj, p.a);
    diff3(xj, xk, p.b);
    diff3(xl, xk, p.c);
    const T *a = p.a, *b = p.b, *c = p.c;
    p.asq = dot3(a, a), p.bsq = dot3(b, b), p.csq = dot3(c, c);
    p.rb = sqrtOf(p.bsq);
    const T m1[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const T m2[3] = {c[1] * b[2] - c[2] * b[1], c[2] * b[0] - c[0] * b[2], c[0] * b[1] - c[1] * b[0]};
    for (int k = 0; k < 3; ++k) p.m1[k] = m1[k], p.m2[k] = m2[k];
    p.m1sq = dot3(m1, m1), p.m2sq = dot3(m2, m2);
    p.sin1 = p.m1sq / (p.asq * p.bsq), p.sin2 = p.m2sq / (p.csq * p.bsq);
}

// The series and (with grad) its gradient times the switch factor s, from the geometry.
template <typename T>
T plainTorsionSeries(const PlainTorsion<T>& p, const T* v, const T& s, T* grad) {
    const T *a = p.a, *b = p.b, *c = p.c, *m1 = p.m1, *m2 = p.m2;
    const T rb = p.rb, m1sq = p.m1sq, m2sq = p.m2sq;
    const T inv = 1.0 / sqrtOf(m1sq * m2sq);
    const T c1 = dot3(m1, m2) * inv;
    const T n1 = rb * dot3(m1, c) * inv;
    const T c2 = c1 * c1 - n1 * n1, n2 = 2.0 * n1 * c1;
    const T c3 = c2 * c1 - n2 * n1, n3 = n2 * c1 + c2 * n1;
    const T c4 = c3 * c1 - n3 * n1, n4 = n3 * c1 + c3 * n1;
    const T e0 = 0.5 * (v[0] * (1.0 + c1) + v[1] * (1.0 - c2) + v[2] * (1.0 + c3) + v[3] * (1.0 + c4));
    if (grad) {
        const T f = s * -0.5 * (v[0] * n1 - 2.0 * v[1] * n2 + 3.0 * v[2] * n3 + 4.0 * v[3] * n4);
        // d phi / dx of the four atoms.
        const T p1 = rb / m1sq, p2 = rb / m2sq;
        const T q1 = dot3(a, b) / (rb * m1sq), q2 = dot3(c, b) / (rb * m2sq);
        for (int k = 0; k < 3; ++k) {
            grad[k] = -f * p1 * m1[k];
            grad[3 + k] = f * ((p1 + q1) * m1[k] - q2 * m2[k]);
            grad[6 + k] = f * ((q2 - p2) * m2[k] - q1 * m1[k]);
            grad[9 + k] = f * p2 * m2[k];
        }
    }
    return s * e0;
}

// Energy and gradient of the torsion from plain formulas (the hot path of minimisers); the switch band's
// gradient, which needs the derivatives of the bond angles' sines, is left to the jets.
double fourierTorsionPlain(const double* xi, const double* xj, const double* xk, const double* xl,
                           const double* v, double* grad, bool switched) {
    if (grad) std::fill(grad, grad + 12, 0.0);
    PlainTorsion<double> p;
    plainTorsionGeometry(xi, xj, xk, xl, p);
    const double minSq = kCoincidentLength * kCoincidentLength;
    if ((switched && p.rb < kMinCentralBond) || p.asq < minSq || p.bsq < minSq || p.csq < minSq) return 0.0;
    double s = 1.0;
    if (switched) {
        if (p.sin1 < kSwitchStart || p.sin2 < kSwitchStart) return 0.0;
        double ds;
        s = torsionAngleSwitch(p.sin1, &ds) * torsionAngleSwitch(p.sin2, &ds);
        if (grad && s < 1.0) return fourierTorsion<9, false>(xi, xj, xk, xl, v, grad, nullptr, switched);
    } else if (p.sin1 < kCollinearSinSq || p.sin2 < kCollinearSinSq) {
        return 0.0;
    }
    return plainTorsionSeries(p, v, s, grad);
}

// Plain torsions (energy, and gradient with grad) side by side: every term's geometry and series in the
// lanes, as if at full weight; a term that is not (short bonds, a bond angle near linear) is taken by
// fourierTorsionPlain again on its own.
struct PlainTorsionBatch {
    int count = 0;
    const int32_t* rec[kTorsionLanes] = {};
    const double* v[kTorsionLanes] = {};
    TorsionLanes x[4][3], par[4];
    PlainTorsion<TorsionLanes> p;
    TorsionLanes energy, grad[12];
    // Per lane whether its term is at full weight, when its lane results are fourierTorsionPlain's.
    int64_t full[kTorsionLanes] = {};
};

ZQ_VECTOR_CLONES __attribute__((flatten)) void plainTorsionLanes(PlainTorsionBatch& t, bool withGrad) {
    plainTorsionGeometry(t.x[0], t.x[1], t.x[2], t.x[3], t.p);
    const PlainTorsion<TorsionLanes>& p = t.p;
    const double minSq = kCoincidentLength * kCoincidentLength;
    for (int l = 0; l < kTorsionLanes; ++l)
        t.full[l] = (p.rb.x[l] >= kMinCentralBond) & (p.asq.x[l] >= minSq) & (p.bsq.x[l] >= minSq) &
                    (p.csq.x[l] >= minSq) & (p.sin1.x[l] >= kSwitchFull) & (p.sin2.x[l] >= kSwitchFull);
    t.energy = plainTorsionSeries(t.p, t.par, TorsionLanes(1.0), withGrad ? t.grad : nullptr);
}

// 3x3 helpers of wilsonSineClosed, row-major.
void mul33(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}
void crossMatrix(const double* x, double* out) {
    const double m[9] = {0.0, -x[2], x[1], x[2], 0.0, -x[0], -x[1], x[0], 0.0};
    std::copy(m, m + 9, out);
}

// sin chi = n.v / (|n| |v|) over (p, q, v) with its exact gradient and Hessian in closed form: with n = p x
// q, N = |n|^2, V = |v|^2, inv = 1/sqrt(N V) and w = d s/d n = inv v - s n/N, the gradient is (q x w, w x p,
// inv n - s v/V); its Jacobian follows from d n = -[q]x d p + [p]x d q.
Jet<9, true> wilsonSineClosed(const double* p, const double* q, const double* v) {
    const double n[3] = {p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]};
    const double iN = 1.0 / dot3(n, n), iV = 1.0 / dot3(v, v);
    const double inv = std::sqrt(iN * iV);
    const double sv = dot3(n, v) * inv;
    double w[3], gv[3];
    for (int k = 0; k < 3; ++k) {
        w[k] = v[k] * inv - sv * n[k] * iN;
        gv[k] = n[k] * inv - sv * v[k] * iV;
    }
    Jet<9, true> out(sv);
    out.g[0] = q[1] * w[2] - q[2] * w[1];
    out.g[1] = q[2] * w[0] - q[0] * w[2];
    out.g[2] = q[0] * w[1] - q[1] * w[0];
    out.g[3] = w[1] * p[2] - w[2] * p[1];
    out.g[4] = w[2] * p[0] - w[0] * p[2];
    out.g[5] = w[0] * p[1] - w[1] * p[0];
    for (int k = 0; k < 3; ++k) out.g[6 + k] = gv[k];
    // Second derivatives of s over n and v.
    double wnn[9], wnv[9], wvv[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const double id = r == c ? 1.0 : 0.0;
            wnn[3 * r + c] =
                -inv * iN * v[r] * n[c] - iN * n[r] * w[c] - sv * iN * (id - 2.0 * iN * n[r] * n[c]);
            wnv[3 * r + c] = inv * id - inv * iV * v[r] * v[c] - iN * n[r] * gv[c];
            wvv[3 * r + c] =
                -inv * iV * n[r] * v[c] - iV * v[r] * gv[c] - sv * iV * (id - 2.0 * iV * v[r] * v[c]);
        }
    double cq[9], cp[9], cw[9], t[9], hpp[9], hpq[9], hqq[9], hpv[9], hqv[9];
    crossMatrix(q, cq);
    crossMatrix(p, cp);
    crossMatrix(w, cw);
    mul33(cq, wnn, t);  // [q]x Wnn
    double mcq[9];
    for (int k = 0; k < 9; ++k) mcq[k] = -cq[k];
    mul33(t, mcq, hpp);  // d(q x w)/dp = [q]x Wnn (-[q]x)
    mul33(t, cp, hpq);   // d(q x w)/dq = -[w]x + [q]x Wnn [p]x
    for (int k = 0; k < 9; ++k) hpq[k] -= cw[k];
    double u[9];
    mul33(cp, wnn, u);  // [p]x Wnn
    mul33(u, cp, hqq);  // d(w x p)/dq = -[p]x Wnn [p]x
    for (int k = 0; k < 9; ++k) hqq[k] = -hqq[k];
    mul33(cq, wnv, hpv);  // d(q x w)/dv
    mul33(cp, wnv, hqv);  // d(w x p)/dv = -[p]x Wnv
    for (int k = 0; k < 9; ++k) hqv[k] = -hqv[k];
    using J = Jet<9, true>;
    for (int r = 0; r < 3; ++r) {
        for (int c = r; c < 3; ++c) {
            out.h[J::hessIndex(r, c)] = 0.5 * (hpp[3 * r + c] + hpp[3 * c + r]);
            out.h[J::hessIndex(3 + r, 3 + c)] = 0.5 * (hqq[3 * r + c] + hqq[3 * c + r]);
            out.h[J::hessIndex(6 + r, 6 + c)] = 0.5 * (wvv[3 * r + c] + wvv[3 * c + r]);
        }
        for (int c = 0; c < 3; ++c) {
            out.h[J::hessIndex(r, 3 + c)] = hpq[3 * r + c];
            out.h[J::hessIndex(r, 6 + c)] = hpv[3 * r + c];
            out.h[J::hessIndex(3 + r, 6 + c)] = hqv[3 * r + c];
        }
    }
    return out;
}

// One Wilson pass: centre j, plane atoms P and Q, out-of-plane atom V, each an index 0..3 into (i, j, k, l).
// With Upper, only the upper atom blocks of hess are added to (see vectorsToAtoms).
template <int N, bool H, bool Upper = false>
double wilsonPass(const double* const* x, int pIdx, int qIdx, int vIdx, double c, double* grad,
                  double* hess) {
    double pv[3], qv[3], vv[3];
    diff3(x[pIdx], x[1], pv);
    diff3(x[qIdx], x[1], qv);
    diff3(x[vIdx], x[1], vv);
    Jet<N, H> sinChi;
    if constexpr (H) {
        const double nv[3] = {pv[1] * qv[2] - pv[2] * qv[1], pv[2] * qv[0] - pv[0] * qv[2],
                              pv[0] * qv[1] - pv[1] * qv[0]};
        if (dot3(nv, nv) <= kOopNormSqMin || dot3(vv, vv) < kCoincidentLength * kCoincidentLength) return 0.0;
        sinChi = wilsonSineClosed(pv, qv, vv);
    } else if constexpr (N == 9) {
        // The gradient alone: the closed form of wilsonSineClosed in plain numbers.
        const double nv[3] = {pv[1] * qv[2] - pv[2] * qv[1], pv[2] * qv[0] - pv[0] * qv[2],
                              pv[0] * qv[1] - pv[1] * qv[0]};
        const double nsq = dot3(nv, nv), vsq = dot3(vv, vv);
        if (nsq <= kOopNormSqMin || vsq < kCoincidentLength * kCoincidentLength) return 0.0;
        const double inv = 1.0 / std::sqrt(nsq * vsq);
        const double sc = dot3(nv, vv) * inv;
        const double sn = sc / nsq, sv = sc / vsq;
        double w[3];
        for (int k = 0; k < 3; ++k) {
            w[k] = vv[k] * inv - sn * nv[k];
            sinChi.g[6 + k] = nv[k] * inv - sv * vv[k];
        }
        sinChi.v = sc;
        sinChi.g[0] = qv[1] * w[2] - qv[2] * w[1];
        sinChi.g[1] = qv[2] * w[0] - qv[0] * w[2];
        sinChi.g[2] = qv[0] * w[1] - qv[1] * w[0];
        sinChi.g[3] = w[1] * pv[2] - w[2] * pv[1];
        sinChi.g[4] = w[2] * pv[0] - w[0] * pv[2];
        sinChi.g[5] = w[0] * pv[1] - w[1] * pv[0];
    } else {
        const JetVec<N, H> p = variableVec<N, H>(pv, 0);
        const JetVec<N, H> q = variableVec<N, H>(qv, 3);
        const JetVec<N, H> v = variableVec<N, H>(vv, 6);
        const JetVec<N, H> n = cross(p, q);
        const Jet<N, H> nsq = dot(n, n);
        const Jet<N, H> vsq = dot(v, v);
        if (nsq.v <= kOopNormSqMin || vsq.v < kCoincidentLength * kCoincidentLength) return 0.0;
        sinChi = dot(n, v) * invSqrt(nsq * vsq);
    }
    const double sv = std::clamp(sinChi.v, -1.0, 1.0);
    const double chi = std::asin(sv) * kDegPerRadShort;
    if (grad || hess) {
        const double cosSq = 1.0 - sv * sv;
        double slope = kOopCappedSlope;
        double curve = 0.0;
        if (cosSq >= kOopCosSqMin) {
            slope = 1.0 / std::sqrt(cosSq);
            curve = sv * slope * slope * slope;
        }
        const double e1 = 2.0 * c * chi * kDegPerRadShort * slope;
        const double e2 = 2.0 * c * kDegPerRadShort * kDegPerRadShort * slope * slope +
                          2.0 * c * chi * kDegPerRadShort * curve;
        double vg[9] = {};
        double vh[81] = {};
        addChain(sinChi, e1, e2, vg, vh);
        if constexpr (!H) {
            // The arms' gradient straight onto their atoms, the centre taking minus their sum: the sums of
            // vectorsToAtoms with weights of one (no vg is -0, so the zero-weight terms change nothing).
            if (grad) {
                double* gp = grad + 3 * pIdx;
                double* gq = grad + 3 * qIdx;
                double* gv = grad + 3 * vIdx;
                for (int k = 0; k < 3; ++k) {
                    const double centre = ((0.0 - vg[k]) - vg[3 + k]) - vg[6 + k];
                    gp[k] += vg[k];
                    grad[3 + k] += centre;
                    gq[k] += vg[3 + k];
                    gv[k] += vg[6 + k];
                }
            }
            return c * chi * chi;
        }
        int w[3][4] = {};
        const int idx[3] = {pIdx, qIdx, vIdx};
        for (int r = 0; r < 3; ++r) {
            w[r][1] = -1;
            w[r][idx[r]] = 1;
        }
        double g[12];
        double h[144];
        vectorsToAtoms<3, 4, Upper>(w, vg, H ? vh : nullptr, grad ? g : nullptr, H && hess ? h : nullptr);
        if (grad) {
            for (int a = 0; a < 12; ++a) grad[a] += g[a];
        }
        if (H && hess) {
            for (int r = 0; r < 12; ++r)
                for (int c = Upper ? r - r % 3 : 0; c < 12; ++c) hess[12 * r + c] += h[12 * r + c];
        }
    }
    return c * chi * chi;
}

template <int N, bool H, bool Upper = false>
double mmffOop(const double* xi, const double* xj, const double* xk, const double* xl, double koop,
               double* grad, double* hess) {
    zeroOut(grad, hess);
    const double* x[4] = {xi, xj, xk, xl};
    const double c = kMmffBendFactor * koop;
    // Each neighbour in turn out of the plane of the other two.
    return wilsonPass<N, H, Upper>(x, 0, 2, 3, c, grad, hess) +
           wilsonPass<N, H, Upper>(x, 2, 3, 0, c, grad, hess) +
           wilsonPass<N, H, Upper>(x, 3, 0, 2, c, grad, hess);
}

template <int N, bool H>
double planeDistanceOop(const double* xa, const double* xb, const double* xc, const double* xd, double k,
                        double* grad, double* hess) {
    double uv[3], wv[3], vv[3];
    diff3(xc, xa, uv);
    diff3(xd, xa, wv);
    diff3(xb, xa, vv);
    const JetVec<N, H> u = variableVec<N, H>(uv, 0);
    const JetVec<N, H> w = variableVec<N, H>(wv, 3);
    const JetVec<N, H> v = variableVec<N, H>(vv, 6);
    const JetVec<N, H> n = cross(u, w);
    const Jet<N, H> nsq = dot(n, n);
    if (nsq.v <= kCollinearSinSq * dot3(uv, uv) * dot3(wv, wv)) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const Jet<N, H> t = dot(v, n);
    const Jet<N, H> distSq = (t * t) * reciprocal(nsq);
    if (grad || hess) {
        static constexpr int kMap[3][4] = {{-1, 0, 1, 0}, {-1, 0, 0, 1}, {-1, 1, 0, 0}};
        double vg[9] = {};
        double vh[81] = {};
        addChain(distSq, k, 0.0, vg, vh);
        vectorsToAtoms<3, 4>(kMap, vg, H ? vh : nullptr, grad, hess);
    }
    return k * distSq.v;
}

}  // namespace

double torsionAngleSwitch(double sinSq, double* dsdS) {
    *dsdS = 0.0;
    if (sinSq >= kSwitchFull) return 1.0;
    if (sinSq < kSwitchStart) return 0.0;
    const double x = (sinSq - kSwitchStart) * kSwitchScale;
    *dsdS = 30.0 * x * x * (1.0 - x) * (1.0 - x) * kSwitchScale;
    return x * x * x * (10.0 - 15.0 * x + 6.0 * x * x);
}

double fourierTorsionTerm(const double* xi, const double* xj, const double* xk, const double* xl,
                          const double* v, double* grad, double* hess, bool switched) {
    if (hess) return fourierTorsionHessian(xi, xj, xk, xl, v, grad, hess, switched);
    return fourierTorsionPlain(xi, xj, xk, xl, v, grad, switched);
}

double mmffOopTerm(const double* xi, const double* xj, const double* xk, const double* xl, double koop,
                   double* grad, double* hess) {
    if (hess) return mmffOop<9, true>(xi, xj, xk, xl, koop, grad, hess);
    if (grad) return mmffOop<9, false>(xi, xj, xk, xl, koop, grad, nullptr);
    return mmffOop<0, false>(xi, xj, xk, xl, koop, nullptr, nullptr);
}

double planeDistanceOopTerm(const double* xa, const double* xb, const double* xc, const double* xd, double k,
                            double* grad, double* hess) {
    if (hess) return planeDistanceOop<9, true>(xa, xb, xc, xd, k, grad, hess);
    if (grad) return planeDistanceOop<9, false>(xa, xb, xc, xd, k, grad, nullptr);
    return planeDistanceOop<0, false>(xa, xb, xc, xd, k, nullptr, nullptr);
}

void calcFourierTorsion(int count, const double* coords, const int32_t* records, const double* params,
                        double torsionBase, int gradFlag, int hessFlag, double* energy, double* grad,
                        MmForceField* ff) {
    // A term whose four constants are all zero adds nothing to the energy, gradient or Hessian (MMFF94
    // has many): it is passed over rather than evaluated and scattered as zeros.
    double g[12];
    double h[144];
    double* gp = gradFlag ? g : nullptr;
    double* hp = gradFlag && hessFlag ? h : nullptr;
    MmForceField* store = hp ? readyHessianStore(ff) : nullptr;
    double sum = 0.5 * torsionBase;
    // With the Hessian, terms at full weight wait in a batch; each is added, in the list's order, once the
    // batch has run.
    TorsionBatch& batch = threadBatch<TorsionBatch>();
    batch.count = 0;
    auto flush = [&] {
        if (batch.count == 0) return;
        padLanes<3>(batch.a, batch.count);
        padLanes<3>(batch.b, batch.count);
        padLanes<3>(batch.c, batch.count);
        padLanes<4>(batch.v, batch.count);
        padLanes<1>(&batch.s, batch.count);
        torsionHessianLanes(batch);
        for (int l = 0; l < batch.count; ++l) {
            laneTerm<12>(batch.grad, batch.hess, l, g, h);
            sum += batch.energy.x[l];
            scatterTerm(4, batch.rec[l], g, h, grad, store, true);
        }
        batch.count = 0;
    };
    // Without it, every term waits in a batch of plain forms.
    PlainTorsionBatch& plain = threadBatch<PlainTorsionBatch>();
    plain.count = 0;
    auto flushPlain = [&] {
        const int m = plain.count;
        if (m == 0) return;
        padLanes<12>(&plain.x[0][0], m);
        padLanes<4>(plain.par, m);
        plainTorsionLanes(plain, gp != nullptr);
        for (int l = 0; l < m; ++l) {
            const int32_t* rec = plain.rec[l];
            if (!plain.full[l]) {
                sum += fourierTorsionTerm(coords + 3 * rec[0], coords + 3 * rec[1], coords + 3 * rec[2],
                                          coords + 3 * rec[3], plain.v[l], gp, nullptr);
                if (gp) scatterTerm(4, rec, gp, nullptr, grad, nullptr, true);
                continue;
            }
            sum += plain.energy.x[l];
            if (gp) addLaneGradient<4>(rec, plain.grad, l, grad);
        }
        plain.count = 0;
    };
    for (int t = 0; t < count; ++t) {
        const double* v = params + 4 * t;
        if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 0.0) continue;
        const int32_t* rec = records + 8 * t;
        const double* x0 = coords + 3 * rec[0];
        const double* x1 = coords + 3 * rec[1];
        const double* x2 = coords + 3 * rec[2];
        const double* x3 = coords + 3 * rec[3];
        if (!hp) {
            const int l = plain.count++;
            plain.rec[l] = rec;
            plain.v[l] = v;
            const double* xs[4] = {x0, x1, x2, x3};
            for (int a = 0; a < 4; ++a)
                for (int k = 0; k < 3; ++k) plain.x[a][k].x[l] = xs[a][k];
            for (int k = 0; k < 4; ++k) plain.par[k].x[l] = v[k];
            if (plain.count == kTorsionLanes) flushPlain();
            continue;
        }
        double a[3], b[3], c[3];
        double s1, ds1, s2, ds2;
        if (torsionGeometry(x0, x1, x2, x3, true, a, b, c, s1, ds1, s2, ds2) && s1 * s2 >= 1.0) {
            const int l = batch.count++;
            batch.rec[l] = rec;
            for (int k = 0; k < 3; ++k) {
                batch.a[k].x[l] = a[k];
                batch.b[k].x[l] = b[k];
                batch.c[k].x[l] = c[k];
            }
            for (int k = 0; k < 4; ++k) batch.v[k].x[l] = v[k];
            batch.s.x[l] = s1 * s2;
            if (batch.count == kTorsionLanes) flush();
            continue;
        }
        flush();
        // scatterTerm reads only the upper blocks of the term's Hessian.
        sum += fourierTorsionHessian<true>(x0, x1, x2, x3, v, gp, hp, true);
        scatterTerm(4, rec, gp, hp, grad, store, true);
    }
    flush();
    flushPlain();
    *energy = sum;
}

void calcMmffOop(int count, const double* coords, const int32_t* records, const double* params, int gradFlag,
                 int hessFlag, double* energy, double* grad, MmForceField* ff) {
    walkFourAtom(count, coords, records, params, 1, gradFlag, hessFlag, energy, grad, ff, 0.0,
                 [](const double* a, const double* b, const double* c, const double* d, const double* p,
                    double* g, double* h) {
                     // scatterTerm reads only the upper blocks of the term's Hessian.
                     return h ? mmffOop<9, true, true>(a, b, c, d, *p, g, h)
                              : mmffOopTerm(a, b, c, d, *p, g, h);
                 });
}

void calcPlaneDistanceOop(int count, const double* coords, const int32_t* records, const double* params,
                          int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff) {
    walkFourAtom(count, coords, records, params, 1, gradFlag, hessFlag, energy, grad, ff, 0.0,
                 [](const double* a, const double* b, const double* c, const double* d, const double* p,
                    double* g, double* h) { return planeDistanceOopTerm(a, b, c, d, *p, g, h); });
}

}  // namespace zq::energy
