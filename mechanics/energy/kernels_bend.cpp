// Angle kernels: MMFF94 bend with stretch-bend and its linear form, harmonic bend, cosine-expansion bend.
#include <algorithm>
#include <cmath>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/term_geometry.h"
#include "mechanics/energy/term_lanes.h"
#include "mechanics/geometry/vector_clones.h"

namespace zq::energy {

namespace {

constexpr int kAngleMap[2][3] = {{1, -1, 0}, {0, -1, 1}};  // e1 = x_i - x_j, e2 = x_k - x_j
constexpr double kLinearSinSq = 1e-8;                      // below this squared sine dtheta/dcos is capped
constexpr double kCappedU = -10000.0;
constexpr int kGroupWidth = 32;  // ints per ligand point: own atom, member count, members
constexpr int kMaxMembers = 30;

// The arms e1 (variables 0-2) and e2 (3-5) of an angle, their lengths and the cosine between them.
template <int N, bool H>
struct AngleJets {
    Jet<N, H> r1, r2, cosT;
};

// The arm lengths r1, r2 and the cosine c of an angle with their gradients and packed Hessians over its
// arms e1 (variables 0-2) and e2 (3-5), as Jet<6, true> holds them. T is double or Lanes.
template <typename T>
struct AngleTerms {
    T r1, r2, c;
    T r1g[6], r2g[6], cg[6];
    T r1h[21], r2h[21], ch[21];
};

// The closed form of AngleTerms (the jets' values, far cheaper).
template <typename T>
void angleTermsOf(const T* e1, const T* e2, AngleTerms<T>& out) {
    using J = Jet<6, true>;
    const T r1 = sqrtOf(dot3(e1, e1)), r2 = sqrtOf(dot3(e2, e2));
    const T i1 = 1.0 / r1, i2 = 1.0 / r2, i12 = 1.0 / (r1 * r2);
    const T c = dot3(e1, e2) * i12;
    out.r1 = r1;
    out.r2 = r2;
    out.c = c;
    for (int k = 0; k < 6; ++k) out.r1g[k] = out.r2g[k] = 0.0;
    for (int k = 0; k < 21; ++k) out.r1h[k] = out.r2h[k] = out.ch[k] = 0.0;
    T g1[3], g2[3];
    for (int k = 0; k < 3; ++k) {
        out.r1g[k] = e1[k] * i1;
        out.r2g[3 + k] = e2[k] * i2;
        g1[k] = e2[k] * i12 - c * e1[k] * i1 * i1;
        g2[k] = e1[k] * i12 - c * e2[k] * i2 * i2;
        out.cg[k] = g1[k];
        out.cg[3 + k] = g2[k];
    }
    const T i1sq = i1 * i1, i2sq = i2 * i2;
    for (int a = 0; a < 3; ++a) {
        for (int b = a; b < 3; ++b) {
            const double id = a == b ? 1.0 : 0.0;
            out.r1h[J::hessIndex(a, b)] = (id - e1[a] * e1[b] * i1sq) * i1;
            out.r2h[J::hessIndex(3 + a, 3 + b)] = (id - e2[a] * e2[b] * i2sq) * i2;
            // d g1 / d e1 and d g2 / d e2
            out.ch[J::hessIndex(a, b)] = -(e2[a] * e1[b] + e1[a] * e2[b]) * i12 * i1sq +
                                         3.0 * c * e1[a] * e1[b] * i1sq * i1sq - c * id * i1sq;
            out.ch[J::hessIndex(3 + a, 3 + b)] = -(e1[a] * e2[b] + e2[a] * e1[b]) * i12 * i2sq +
                                                 3.0 * c * e2[a] * e2[b] * i2sq * i2sq - c * id * i2sq;
        }
        // d g1 / d e2, full block
        for (int b = 0; b < 3; ++b) {
            const double id = a == b ? 1.0 : 0.0;
            out.ch[J::hessIndex(a, 3 + b)] = id * i12 - e2[a] * e2[b] * i12 * i2sq -
                                             e1[a] * e1[b] * i12 * i1sq + c * e1[a] * e2[b] * i1sq * i2sq;
        }
    }
}

void angleHessians(const double* e1, const double* e2, AngleJets<6, true>& out) {
    AngleTerms<double> t;
    angleTermsOf(e1, e2, t);
    out.r1 = Jet<6, true>(t.r1);
    out.r2 = Jet<6, true>(t.r2);
    out.cosT = Jet<6, true>(t.c);
    std::copy(t.r1g, t.r1g + 6, out.r1.g);
    std::copy(t.r2g, t.r2g + 6, out.r2.g);
    std::copy(t.cg, t.cg + 6, out.cosT.g);
    std::copy(t.r1h, t.r1h + 21, out.r1.h);
    std::copy(t.r2h, t.r2h + 21, out.r2.h);
    std::copy(t.ch, t.ch + 21, out.cosT.h);
}

template <int N, bool H>
bool angleJets(const double* xi, const double* xj, const double* xk, AngleJets<N, H>& out) {
    double d1[3];
    double d2[3];
    diff3(xi, xj, d1);
    diff3(xk, xj, d2);
    if (dot3(d1, d1) < kCoincidentLength * kCoincidentLength ||
        dot3(d2, d2) < kCoincidentLength * kCoincidentLength) {
        return false;
    }
    if constexpr (H && N == 6) {
        angleHessians(d1, d2, out);
        return true;
    }
    const JetVec<N, H> e1 = variableVec<N, H>(d1, 0);
    const JetVec<N, H> e2 = variableVec<N, H>(d2, 3);
    out.r1 = sqrtJet(dot(e1, e1));
    out.r2 = sqrtJet(dot(e2, e2));
    out.cosT = dot(e1, e2) * reciprocal(out.r1 * out.r2);
    return true;
}

// theta and its first and second derivatives over cos theta, with the near-linear cap: where the squared
// sine is below 1e-8 the first derivative is held at -10000 (0 at exactly linear) and the second is 0.
struct ThetaOfCos {
    double theta, u, u2;
};

ThetaOfCos thetaOfCos(double c) {
    c = std::clamp(c, -1.0, 1.0);
    const double s2 = 1.0 - c * c;
    ThetaOfCos t{std::acos(c), 0.0, 0.0};
    if (s2 >= kLinearSinSq) {
        t.u = -1.0 / std::sqrt(s2);
        t.u2 = c * t.u * t.u * t.u;
    } else if (s2 > 0.0) {
        t.u = kCappedU;
    }
    return t;
}

// Gradient over i, j, k (arms d1 = x_i - x_j, d2 = x_k - x_j of lengths r1, r2, cosine c) of an energy
// with dE/dcos = ec and dE/dr1 = er1, dE/dr2 = er2: the plain first-derivative path, without jets. T is
// double or Lanes.
template <typename T>
void angleGradientOf(const T* d1, const T* d2, const T& r1, const T& r2, const T& c, const T& ec, const T& er1,
                     const T& er2, T* grad) {
    const T inv1 = 1.0 / r1;
    const T inv2 = 1.0 / r2;
    for (int k = 0; k < 3; ++k) {
        const T gi = ec * (d2[k] * inv1 * inv2 - c * d1[k] * inv1 * inv1) + er1 * d1[k] * inv1;
        const T gk = ec * (d1[k] * inv1 * inv2 - c * d2[k] * inv2 * inv2) + er2 * d2[k] * inv2;
        grad[k] = gi;
        grad[6 + k] = gk;
        grad[3 + k] = -gi - gk;
    }
}

template <int N, bool H>
void angleGradient(const double* xi, const double* xj, const double* xk, const AngleJets<N, H>& a, double ec,
                   double er1, double er2, double* grad) {
    double d1[3], d2[3];
    diff3(xi, xj, d1);
    diff3(xk, xj, d2);
    angleGradientOf(d1, d2, a.r1.v, a.r2.v, a.cosT.v, ec, er1, er2, grad);
}

void zeroOut(double* grad, double* hess) {
    if (grad) std::fill(grad, grad + 9, 0.0);
    if (hess) std::fill(hess, hess + 81, 0.0);
}

template <int N, bool H>
void finish(const double* varGrad, const double* varHess, double* grad, double* hess) {
    vectorsToAtoms<2, 3>(kAngleMap, varGrad, H ? varHess : nullptr, grad, hess);
}

// The MMFF94 bend and stretch-bend of one angle from its cosine and arm lengths: the energies and the
// factors of its chain rule.
struct MmffBendFactors {
    double theta, u, u2;  // see ThetaOfCos
    double eBend, stretchBend, eT, eTT, eR1, eR2, xR1, xR2;
};

MmffBendFactors mmffBendFactors(double c, double r1, double r2, const double* params, double r0ij,
                                double r0kj) {
    const ThetaOfCos t = thetaOfCos(c);
    const double dtheta = (t.theta - params[0]) * kDegPerRadShort;
    const double cb = std::max(params[1] * kMmffBendFactor, 0.0);
    const double fIJ = kStretchBendFactor * params[2];
    const double fKJ = kStretchBendFactor * params[3];
    const double sb = (r1 - r0ij) * fIJ + (r2 - r0kj) * fKJ;
    MmffBendFactors f;
    f.theta = t.theta, f.u = t.u, f.u2 = t.u2;
    f.eBend = cb * dtheta * dtheta * (1.0 + (-0.006981317007977318) * dtheta);
    f.stretchBend = sb * dtheta;
    f.eT = kDegPerRadShort * (cb * dtheta * (2.0 + (-0.020943951023931956) * dtheta) + sb);
    f.eTT = cb * (2.0 + (-0.04188790204786391) * dtheta) * kDegPerRadShort * kDegPerRadShort;
    f.eR1 = dtheta * fIJ, f.eR2 = dtheta * fKJ;
    f.xR1 = kDegPerRadShort * fIJ, f.xR2 = kDegPerRadShort * fKJ;
    return f;
}

// The bend's derivatives over its arms: theta = acos(c) through u = dtheta/dc and u2, its chain with eT,
// eTT, the arm lengths' with eR1, eR2 and the cross terms xR1, xR2. T is double or Lanes.
template <typename T>
void mmffBendChain(const AngleTerms<T>& a, const T& u, const T& u2, const T& eT, const T& eTT, const T& eR1,
                   const T& eR2, const T& xR1, const T& xR2, T vg[6], T vh[36]) {
    T tg[6], th[21];  // theta's gradient and packed Hessian (as chain gives them)
    for (int i = 0; i < 6; ++i) tg[i] = u * a.cg[i];
    int k = 0;
    for (int i = 0; i < 6; ++i) {
        for (int j = i; j < 6; ++j, ++k) th[k] = u * a.ch[k] + u2 * a.cg[i] * a.cg[j];
    }
    addChainTo<6>(tg, th, eT, eTT, vg, vh);
    addChainTo<6>(a.r1g, a.r1h, eR1, T(0.0), vg, vh);
    addChainTo<6>(a.r2g, a.r2h, eR2, T(0.0), vg, vh);
    addCrossTo<6>(tg, a.r1g, xR1, vh);
    addCrossTo<6>(tg, a.r2g, xR2, vh);
}

// The MMFF94 bend with its Hessian; with Upper only the atom blocks the block store reads are written.
template <bool Upper = false>
double mmffBendHessian(const double* xi, const double* xj, const double* xk, const double* params,
                       double r0ij, double r0kj, double* stretchBend, double* grad, double* hess) {
    double d1[3], d2[3];
    diff3(xi, xj, d1);
    diff3(xk, xj, d2);
    *stretchBend = 0.0;
    if (dot3(d1, d1) < kCoincidentLength * kCoincidentLength ||
        dot3(d2, d2) < kCoincidentLength * kCoincidentLength) {
        zeroOut(grad, hess);
        return 0.0;
    }
    AngleTerms<double> a;
    angleTermsOf(d1, d2, a);
    const MmffBendFactors f = mmffBendFactors(a.c, a.r1, a.r2, params, r0ij, r0kj);
    *stretchBend = f.stretchBend;
    double vg[6] = {};
    double vh[36] = {};
    mmffBendChain(a, f.u, f.u2, f.eT, f.eTT, f.eR1, f.eR2, f.xR1, f.xR2, vg, vh);
    vectorsToAtoms<2, 3, Upper>(kAngleMap, vg, vh, grad, hess);
    return f.eBend;
}

// MMFF94 bends with their Hessians side by side, kBendLanes at a time, each lane's arithmetic that of
// mmffBendHessian; the angle itself (acos) and the energies are taken lane by lane in between.
constexpr int kBendLanes = 8;
using BendLanes = Lanes<kBendLanes>;

struct BendBatch {
    int count = 0;
    const int32_t* rec[kBendLanes] = {};
    const double* params[kBendLanes] = {};
    double r0ij[kBendLanes] = {}, r0kj[kBendLanes] = {};
    BendLanes d1[3], d2[3];
    AngleTerms<BendLanes> a;
    BendLanes u, u2, eT, eTT, eR1, eR2, xR1, xR2;
    double eBend[kBendLanes] = {}, stretchBend[kBendLanes] = {};
    BendLanes grad[9], hess[81];  // upper atom blocks of hess only
};

ZQ_VECTOR_CLONES __attribute__((flatten)) void bendAnglesLanes(BendBatch& t) {
    angleTermsOf(t.d1, t.d2, t.a);
}

ZQ_VECTOR_CLONES __attribute__((flatten)) void bendHessianLanes(BendBatch& t) {
    BendLanes vg[6], vh[36];
    mmffBendChain(t.a, t.u, t.u2, t.eT, t.eTT, t.eR1, t.eR2, t.xR1, t.xR2, vg, vh);
    vectorsToAtoms<2, 3, true>(kAngleMap, vg, vh, t.grad, t.hess);
}

// The MMFF94 bend and stretch-bend with (grad) the gradient, without the Hessian.
double mmffBendPlain(const double* xi, const double* xj, const double* xk, const double* params, double r0ij,
                     double r0kj, double* stretchBend, double* grad) {
    AngleJets<0, false> a;
    *stretchBend = 0.0;
    if (!angleJets(xi, xj, xk, a)) {
        zeroOut(grad, nullptr);
        return 0.0;
    }
    const MmffBendFactors f = mmffBendFactors(a.cosT.v, a.r1.v, a.r2.v, params, r0ij, r0kj);
    *stretchBend = f.stretchBend;
    if (grad) angleGradient(xi, xj, xk, a, f.eT * f.u, f.eR1, f.eR2, grad);
    return f.eBend;
}

// Plain MMFF94 bends side by side: the arms, lengths and cosine in the lanes (as angleJets gives them
// without derivatives), each angle's acos and energies lane by lane, then the gradients in the lanes. A
// bend with a coincident pair of atoms is taken by mmffBendPlain on its own.
struct PlainBendBatch {
    int count = 0;
    const int32_t* rec[kBendLanes] = {};
    const double* params[kBendLanes] = {};
    double r0ij[kBendLanes] = {}, r0kj[kBendLanes] = {};
    BendLanes x[3][3], d1[3], d2[3], d1sq, d2sq, r1, r2, c, ec, er1, er2, grad[9];
    // Each lane's parameters {theta0, ka, kbaIJK, kbaKJI}, reference lengths and angle (acos, lane by lane).
    BendLanes par[4], r0[2], theta;
    BendLanes eBend, stretchBend;
};

ZQ_VECTOR_CLONES __attribute__((flatten)) void plainBendAnglesLanes(PlainBendBatch& t) {
    diff3(t.x[0], t.x[1], t.d1);
    diff3(t.x[2], t.x[1], t.d2);
    t.d1sq = dot3(t.d1, t.d1), t.d2sq = dot3(t.d2, t.d2);
    t.r1 = sqrtOf(t.d1sq);
    t.r2 = sqrtOf(t.d2sq);
    t.c = dot3(t.d1, t.d2) * (1.0 / (t.r1 * t.r2));
}

// mmffBendFactors of every lane side by side, from its angle: the energies and the gradient's factors.
ZQ_VECTOR_CLONES void plainBendFactorsLanes(PlainBendBatch& t) {
    for (int l = 0; l < kBendLanes; ++l) {
        const double c0 = t.c.x[l];
        const double c = c0 < -1.0 ? -1.0 : (1.0 < c0 ? 1.0 : c0);  // std::clamp
        const double s2 = 1.0 - c * c;
        // thetaOfCos's slope; the root of a lane that does not take it is of 1.
        const double root = -1.0 / std::sqrt(s2 >= kLinearSinSq ? s2 : 1.0);
        const double u = s2 >= kLinearSinSq ? root : (s2 > 0.0 ? kCappedU : 0.0);
        const double dtheta = (t.theta.x[l] - t.par[0].x[l]) * kDegPerRadShort;
        const double cbRaw = t.par[1].x[l] * kMmffBendFactor;
        const double cb = cbRaw < 0.0 ? 0.0 : cbRaw;  // std::max(cbRaw, 0.0)
        const double fIJ = kStretchBendFactor * t.par[2].x[l];
        const double fKJ = kStretchBendFactor * t.par[3].x[l];
        const double sb = (t.r1.x[l] - t.r0[0].x[l]) * fIJ + (t.r2.x[l] - t.r0[1].x[l]) * fKJ;
        t.eBend.x[l] = cb * dtheta * dtheta * (1.0 + (-0.006981317007977318) * dtheta);
        t.stretchBend.x[l] = sb * dtheta;
        const double eT = kDegPerRadShort * (cb * dtheta * (2.0 + (-0.020943951023931956) * dtheta) + sb);
        t.ec.x[l] = eT * u;
        t.er1.x[l] = dtheta * fIJ;
        t.er2.x[l] = dtheta * fKJ;
    }
}

ZQ_VECTOR_CLONES __attribute__((flatten)) void plainBendGradientLanes(PlainBendBatch& t) {
    angleGradientOf(t.d1, t.d2, t.r1, t.r2, t.c, t.ec, t.er1, t.er2, t.grad);
}

template <int N, bool H>
double linearBend(const double* xi, const double* xj, const double* xk, double ka, double* grad,
                  double* hess) {
    AngleJets<N, H> a;
    if (!angleJets(xi, xj, xk, a)) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const double kf = kMdynToKcal * ka;
    if constexpr (N == 0) {
        if (grad) angleGradient(xi, xj, xk, a, kf, 0.0, 0.0, grad);
    } else if (grad || hess) {
        double vg[6] = {};
        double vh[36] = {};
        addChain(a.cosT, kf, 0.0, vg, vh);
        finish<N, H>(vg, vh, grad, hess);
    }
    return kf * (1.0 + a.cosT.v);
}

template <int N, bool H>
double harmonicBend(const double* xi, const double* xj, const double* xk, const double* params, double* grad,
                    double* hess) {
    AngleJets<N, H> a;
    const double c = params[1] * kHarmBendFactor;
    if (c <= 0.0 || !angleJets(xi, xj, xk, a)) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const ThetaOfCos t = thetaOfCos(a.cosT.v);
    const double dtheta = (t.theta - params[0]) * kDegPerRadShort;
    if constexpr (N == 0) {
        if (grad) angleGradient(xi, xj, xk, a, 2.0 * c * dtheta * kDegPerRadShort * t.u, 0.0, 0.0, grad);
    } else if (grad || hess) {
        const Jet<N, H> theta = chain(a.cosT, t.theta, t.u, t.u2);
        double vg[6] = {};
        double vh[36] = {};
        addChain(theta, 2.0 * c * dtheta * kDegPerRadShort, 2.0 * c * kDegPerRadShort * kDegPerRadShort, vg,
                 vh);
        finish<N, H>(vg, vh, grad, hess);
    }
    return c * dtheta * dtheta;
}

template <int N, bool H>
double cosineBend(const double* xi, const double* xj, const double* xk, const double* params, double* grad,
                  double* hess) {
    AngleJets<N, H> a;
    const double kf = kMdynToKcal * params[0];
    if (kf <= 0.0 || !angleJets(xi, xj, xk, a)) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const double c0 = params[1];
    const double c1 = params[2];
    const double c2 = params[3];
    const double c4 = params[4];
    const double c = a.cosT.v;
    const double cos2 = 2.0 * c * c - 1.0;
    // Penalties that keep the angle away from 0 when only the fourfold coefficient is set.
    const double p5 = (c4 > 0.0 && c >= 0.0) ? 5.0 * c4 : 0.0;
    const double p25 = (c4 > 0.0 && c >= 0.3) ? 25.0 * c4 : 0.0;
    const double w = c - 0.3;
    double e = kf * (c1 * c + c0 + c2 * cos2 - c4 * cos2 * cos2 + p5 * c * c * c);
    if (p25 > 0.0) e += kf * p25 * w * w * w * w;
    if (grad || hess) {
        const double e1 =
            kf * (c1 + 4.0 * c2 * c - 8.0 * c4 * c * cos2 + 3.0 * p5 * c * c + 4.0 * p25 * w * w * w);
        const double e2 =
            kf * (4.0 * c2 - 8.0 * c4 * (cos2 + 4.0 * c * c) + 6.0 * p5 * c + 12.0 * p25 * w * w);
        if constexpr (N == 0) {
            angleGradient(xi, xj, xk, a, e1, 0.0, 0.0, grad);
            return e;
        }
        double vg[6] = {};
        double vh[36] = {};
        addChain(a.cosT, e1, e2, vg, vh);
        finish<N, H>(vg, vh, grad, hess);
    }
    return e;
}

// Position of an angle end: the atom, or the centroid of ligand point -atom-1. False for a point without
// members.
bool endPosition(int atom, const double* coords, const int32_t* centroidGroups, double* pos) {
    if (atom >= 0) {
        for (int c = 0; c < 3; ++c) pos[c] = coords[3 * atom + c];
        return true;
    }
    const int32_t* group = centroidGroups + kGroupWidth * (-atom - 1);
    const int n = std::min<int>(group[1], kMaxMembers);
    if (n < 1) return false;
    pos[0] = pos[1] = pos[2] = 0.0;
    for (int m = 0; m < n; ++m) {
        for (int c = 0; c < 3; ++c) pos[c] += coords[3 * group[2 + m] + c];
    }
    for (int c = 0; c < 3; ++c) pos[c] /= n;
    return true;
}

// Appends the atoms that carry one end: the atom itself, or the members of a ligand point with 1/n each.
int appendEnd(int atom, int point, const int32_t* centroidGroups, int count, int32_t* atoms, int* points,
              double* weights) {
    if (atom >= 0) {
        atoms[count] = atom;
        points[count] = point;
        weights[count] = 1.0;
        return count + 1;
    }
    const int32_t* group = centroidGroups + kGroupWidth * (-atom - 1);
    const int n = std::min<int>(group[1], kMaxMembers);
    for (int m = 0; m < n; ++m, ++count) {
        atoms[count] = group[2 + m];
        points[count] = point;
        weights[count] = 1.0 / n;
    }
    return count;
}

}  // namespace

double mmffBendTerm(const double* xi, const double* xj, const double* xk, const double* params, double r0ij,
                    double r0kj, double* stretchBend, double* grad, double* hess) {
    if (hess) return mmffBendHessian(xi, xj, xk, params, r0ij, r0kj, stretchBend, grad, hess);
    return mmffBendPlain(xi, xj, xk, params, r0ij, r0kj, stretchBend, grad);
}

double mmffLinearBendTerm(const double* xi, const double* xj, const double* xk, double ka, double* grad,
                          double* hess) {
    if (hess) return linearBend<6, true>(xi, xj, xk, ka, grad, hess);
    return linearBend<0, false>(xi, xj, xk, ka, grad, nullptr);
}

double harmonicBendTerm(const double* xi, const double* xj, const double* xk, const double* params,
                        double* grad, double* hess) {
    if (hess) return harmonicBend<6, true>(xi, xj, xk, params, grad, hess);
    return harmonicBend<0, false>(xi, xj, xk, params, grad, nullptr);
}

double cosineBendTerm(const double* xi, const double* xj, const double* xk, const double* params,
                      double* grad, double* hess) {
    if (hess) return cosineBend<6, true>(xi, xj, xk, params, grad, hess);
    return cosineBend<0, false>(xi, xj, xk, params, grad, nullptr);
}

void calcMmffBend(int bendCount, int linearCount, int slotCount, const double* coords,
                  const int32_t* angleAtoms, const double* angleParams, const double* bondR0, int gradFlag,
                  int hessFlag, double* bendEnergy, double* stretchBendEnergy, double* grad,
                  MmForceField* ff) {
    double eBend = 0.0;
    double eSb = 0.0;
    double g[9];
    double h[81];
    double* gp = gradFlag ? g : nullptr;
    double* hp = gradFlag && hessFlag ? h : nullptr;
    MmForceField* store = hp ? readyHessianStore(ff) : nullptr;
    // With the Hessian, bends wait in a batch; each is added, in the list's order, once the batch has run.
    BendBatch& batch = threadBatch<BendBatch>();
    batch.count = 0;
    auto flush = [&] {
        const int m = batch.count;
        if (m == 0) return;
        padLanes<3>(batch.d1, m);
        padLanes<3>(batch.d2, m);
        bendAnglesLanes(batch);
        for (int l = 0; l < kBendLanes; ++l) {
            const int from = l < m ? l : 0;
            const MmffBendFactors f = mmffBendFactors(batch.a.c.x[l], batch.a.r1.x[l], batch.a.r2.x[l],
                                                      batch.params[from], batch.r0ij[from], batch.r0kj[from]);
            batch.u.x[l] = f.u, batch.u2.x[l] = f.u2, batch.eT.x[l] = f.eT, batch.eTT.x[l] = f.eTT;
            batch.eR1.x[l] = f.eR1, batch.eR2.x[l] = f.eR2, batch.xR1.x[l] = f.xR1, batch.xR2.x[l] = f.xR2;
            batch.eBend[l] = f.eBend, batch.stretchBend[l] = f.stretchBend;
        }
        bendHessianLanes(batch);
        for (int l = 0; l < m; ++l) {
            laneTerm<9>(batch.grad, batch.hess, l, g, h);
            eBend += batch.eBend[l];
            eSb += batch.stretchBend[l];
            scatterTerm(3, batch.rec[l] + 2, g, h, grad, store, true);
        }
        batch.count = 0;
    };
    // Without it, every bend waits in a batch of plain forms.
    PlainBendBatch& plain = threadBatch<PlainBendBatch>();
    plain.count = 0;
    auto flushPlain = [&] {
        const int m = plain.count;
        if (m == 0) return;
        padLanes<9>(&plain.x[0][0], m);
        padLanes<4>(plain.par, m);
        padLanes<2>(plain.r0, m);
        plainBendAnglesLanes(plain);
        const double minSq = kCoincidentLength * kCoincidentLength;
        bool coincident[kBendLanes];
        for (int l = 0; l < kBendLanes; ++l) {
            coincident[l] = !(plain.d1sq.x[l] >= minSq && plain.d2sq.x[l] >= minSq);
            plain.theta.x[l] = coincident[l] ? 0.0 : std::acos(std::clamp(plain.c.x[l], -1.0, 1.0));
        }
        plainBendFactorsLanes(plain);
        for (int l = 0; l < kBendLanes; ++l) {
            if (coincident[l]) {  // a lane the gradient passes over: any finite numbers
                plain.r1.x[l] = plain.r2.x[l] = 1.0, plain.c.x[l] = 0.0;
                plain.ec.x[l] = plain.er1.x[l] = plain.er2.x[l] = 0.0;
            }
        }
        if (gp) plainBendGradientLanes(plain);
        for (int l = 0; l < m; ++l) {
            const int32_t* rec = plain.rec[l];
            if (coincident[l]) {
                double sb = 0.0;
                eBend += mmffBendPlain(coords + 3 * rec[2], coords + 3 * rec[3], coords + 3 * rec[4],
                                       plain.params[l], plain.r0ij[l], plain.r0kj[l], &sb, gp);
                eSb += sb;
                if (gp) scatterTerm(3, rec + 2, gp, nullptr, grad, nullptr, true);
                continue;
            }
            eBend += plain.eBend.x[l];
            eSb += plain.stretchBend.x[l];
            if (gp) addLaneGradient<3>(rec + 2, plain.grad, l, grad);
        }
        plain.count = 0;
    };
    for (int t = 0; t < bendCount; ++t) {
        const int32_t* rec = angleAtoms + 5 * t;
        if (!hp) {
            const int l = plain.count++;
            plain.rec[l] = rec;
            plain.params[l] = angleParams + 4 * t;
            plain.r0ij[l] = bondR0[rec[0]];
            plain.r0kj[l] = bondR0[rec[1]];
            for (int k = 0; k < 4; ++k) plain.par[k].x[l] = angleParams[4 * t + k];
            plain.r0[0].x[l] = plain.r0ij[l];
            plain.r0[1].x[l] = plain.r0kj[l];
            for (int a = 0; a < 3; ++a)
                for (int k = 0; k < 3; ++k) plain.x[a][k].x[l] = coords[3 * rec[2 + a] + k];
            if (plain.count == kBendLanes) flushPlain();
            continue;
        }
        double d1[3], d2[3];
        diff3(coords + 3 * rec[2], coords + 3 * rec[3], d1);
        diff3(coords + 3 * rec[4], coords + 3 * rec[3], d2);
        if (dot3(d1, d1) >= kCoincidentLength * kCoincidentLength &&
            dot3(d2, d2) >= kCoincidentLength * kCoincidentLength) {
            const int l = batch.count++;
            batch.rec[l] = rec;
            batch.params[l] = angleParams + 4 * t;
            batch.r0ij[l] = bondR0[rec[0]];
            batch.r0kj[l] = bondR0[rec[1]];
            for (int k = 0; k < 3; ++k) batch.d1[k].x[l] = d1[k], batch.d2[k].x[l] = d2[k];
            if (batch.count == kBendLanes) flush();
            continue;
        }
        flush();
        double sb = 0.0;
        eBend += mmffBendTerm(coords + 3 * rec[2], coords + 3 * rec[3], coords + 3 * rec[4],
                              angleParams + 4 * t, bondR0[rec[0]], bondR0[rec[1]], &sb, gp, hp);
        eSb += sb;
        scatterTerm(3, rec + 2, gp, hp, grad, store, true);
    }
    flush();
    flushPlain();
    for (int t = slotCount - 1; t >= slotCount - linearCount && t >= 0; --t) {
        const int32_t* rec = angleAtoms + 5 * t;
        eBend += mmffLinearBendTerm(coords + 3 * rec[2], coords + 3 * rec[3], coords + 3 * rec[4],
                                    angleParams[4 * t + 1], gp, hp);
        if (gp) scatterTerm(3, rec + 2, gp, hp, grad, store, true);
    }
    *bendEnergy = eBend;
    *stretchBendEnergy = eSb;
}

void calcHarmonicBend(int count, const double* coords, const int32_t* records, const double* params,
                      int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff) {
    double sum = 0.0;
    double g[9];
    double h[81];
    double* gp = gradFlag ? g : nullptr;
    double* hp = gradFlag && hessFlag ? h : nullptr;
    for (int t = 0; t < count; ++t) {
        const int32_t* rec = records + 5 * t;
        sum += harmonicBendTerm(coords + 3 * rec[2], coords + 3 * rec[3], coords + 3 * rec[4], params + 2 * t,
                                gp, hp);
        if (gp) scatterTerm(3, rec + 2, gp, hp, grad, hp ? ff : nullptr);
    }
    *energy = sum;
}

void calcCosineBend(int count, const double* coords, const int32_t* records, const double* params,
                    const int32_t* centroidGroups, int gradFlag, int hessFlag, double* energy, double* grad,
                    MmForceField* ff) {
    constexpr int kMaxEntries = 2 * kMaxMembers + 1;  // two ligand points' members and the centre
    double sum = 0.0;
    double g[9];
    double h[81];
    double* gp = gradFlag ? g : nullptr;
    double* hp = gradFlag && hessFlag ? h : nullptr;
    for (int t = 0; t < count; ++t) {
        const int32_t* rec = records + 5 * t;
        double pi[3];
        double pk[3];
        if (!endPosition(rec[2], coords, centroidGroups, pi) ||
            !endPosition(rec[4], coords, centroidGroups, pk)) {
            continue;
        }
        sum += cosineBendTerm(pi, coords + 3 * rec[3], pk, params + 5 * t, gp, hp);
        if (!gp) continue;
        int32_t atoms[kMaxEntries];
        int points[kMaxEntries];
        double weights[kMaxEntries];
        int n = appendEnd(rec[2], 0, centroidGroups, 0, atoms, points, weights);
        n = appendEnd(rec[3], 1, centroidGroups, n, atoms, points, weights);
        n = appendEnd(rec[4], 2, centroidGroups, n, atoms, points, weights);
        scatterExpanded(n, atoms, points, weights, 3, gp, hp, grad, hp ? ff : nullptr);
    }
    *energy = sum;
}

}  // namespace zq::energy
