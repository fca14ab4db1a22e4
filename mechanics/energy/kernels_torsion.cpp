// Four-atom kernels: Fourier torsion with its near-linear switch, MMFF94 Wilson out-of-plane and the
// plane-distance out-of-plane term.
#include <algorithm>
#include <cmath>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/term_geometry.h"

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

template <int N, bool H>
double fourierTorsion(const double* xi, const double* xj, const double* xk, const double* xl, const double* v,
                      double* grad, double* hess, bool switched) {
    DihedralJets<N, H> d;
    dihedralSetup(xi, xj, xk, xl, d);
    const double asq = d.a.c[0].v * d.a.c[0].v + d.a.c[1].v * d.a.c[1].v + d.a.c[2].v * d.a.c[2].v;
    const double bsq = d.b.c[0].v * d.b.c[0].v + d.b.c[1].v * d.b.c[1].v + d.b.c[2].v * d.b.c[2].v;
    const double csq = d.c.c[0].v * d.c.c[0].v + d.c.c[1].v * d.c.c[1].v + d.c.c[2].v * d.c.c[2].v;
    const double minSq = kCoincidentLength * kCoincidentLength;
    if ((switched && std::sqrt(bsq) < kMinCentralBond) || asq < minSq || bsq < minSq || csq < minSq) {
        zeroOut(grad, hess);
        return 0.0;
    }
    // Squared sines of the two bond angles and their switching factors.
    const double sin1 = d.m1sq / (asq * bsq);
    const double sin2 = d.m2sq / (csq * bsq);
    double s1 = 1.0, ds1 = 0.0, s2 = 1.0, ds2 = 0.0;
    if (switched) {
        if (sin1 < kSwitchStart || sin2 < kSwitchStart) {
            zeroOut(grad, hess);
            return 0.0;
        }
        s1 = torsionAngleSwitch(sin1, &ds1);
        s2 = torsionAngleSwitch(sin2, &ds2);
    } else if (sin1 < kCollinearSinSq || sin2 < kCollinearSinSq) {
        zeroOut(grad, hess);
        return 0.0;
    }
    const double s = s1 * s2;
    double c1, n1;
    const Jet<N, H> phi = dihedralAngle(d, &c1, &n1);
    // Multiple angles by the addition recurrences.
    const double c2 = c1 * c1 - n1 * n1, n2 = 2.0 * n1 * c1;
    const double c3 = c2 * c1 - n2 * n1, n3 = n2 * c1 + c2 * n1;
    const double c4 = c3 * c1 - n3 * n1, n4 = n3 * c1 + c3 * n1;
    const double e0 = 0.5 * (v[0] * (1.0 + c1) + v[1] * (1.0 - c2) + v[2] * (1.0 + c3) + v[3] * (1.0 + c4));
    if (grad || hess) {
        const double de = -0.5 * (v[0] * n1 - 2.0 * v[1] * n2 + 3.0 * v[2] * n3 + 4.0 * v[3] * n4);
        const double dde = -0.5 * (v[0] * c1 - 4.0 * v[1] * c2 + 9.0 * v[2] * c3 + 16.0 * v[3] * c4);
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

// Energy and gradient of the torsion from plain formulas (the hot path of minimisers); the switch band's
// gradient, which needs the derivatives of the bond angles' sines, is left to the jets.
double fourierTorsionPlain(const double* xi, const double* xj, const double* xk, const double* xl,
                           const double* v, double* grad, bool switched) {
    if (grad) std::fill(grad, grad + 12, 0.0);
    double a[3], b[3], c[3];
    diff3(xi, xj, a);
    diff3(xj, xk, b);
    diff3(xl, xk, c);
    const double asq = dot3(a, a), bsq = dot3(b, b), csq = dot3(c, c);
    const double minSq = kCoincidentLength * kCoincidentLength;
    if ((switched && std::sqrt(bsq) < kMinCentralBond) || asq < minSq || bsq < minSq || csq < minSq)
        return 0.0;
    const double m1[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double m2[3] = {c[1] * b[2] - c[2] * b[1], c[2] * b[0] - c[0] * b[2], c[0] * b[1] - c[1] * b[0]};
    const double m1sq = dot3(m1, m1), m2sq = dot3(m2, m2);
    const double sin1 = m1sq / (asq * bsq), sin2 = m2sq / (csq * bsq);
    double s = 1.0;
    if (switched) {
        if (sin1 < kSwitchStart || sin2 < kSwitchStart) return 0.0;
        double ds;
        s = torsionAngleSwitch(sin1, &ds) * torsionAngleSwitch(sin2, &ds);
        if (grad && s < 1.0) return fourierTorsion<9, false>(xi, xj, xk, xl, v, grad, nullptr, switched);
    } else if (sin1 < kCollinearSinSq || sin2 < kCollinearSinSq) {
        return 0.0;
    }
    const double rb = std::sqrt(bsq);
    const double inv = 1.0 / std::sqrt(m1sq * m2sq);
    const double c1 = dot3(m1, m2) * inv;
    const double n1 = rb * dot3(m1, c) * inv;
    const double c2 = c1 * c1 - n1 * n1, n2 = 2.0 * n1 * c1;
    const double c3 = c2 * c1 - n2 * n1, n3 = n2 * c1 + c2 * n1;
    const double c4 = c3 * c1 - n3 * n1, n4 = n3 * c1 + c3 * n1;
    const double e0 = 0.5 * (v[0] * (1.0 + c1) + v[1] * (1.0 - c2) + v[2] * (1.0 + c3) + v[3] * (1.0 + c4));
    if (grad) {
        const double f = s * -0.5 * (v[0] * n1 - 2.0 * v[1] * n2 + 3.0 * v[2] * n3 + 4.0 * v[3] * n4);
        // d phi / dx of the four atoms.
        const double p1 = rb / m1sq, p2 = rb / m2sq;
        const double q1 = dot3(a, b) / (rb * m1sq), q2 = dot3(c, b) / (rb * m2sq);
        for (int k = 0; k < 3; ++k) {
            grad[k] = -f * p1 * m1[k];
            grad[3 + k] = f * ((p1 + q1) * m1[k] - q2 * m2[k]);
            grad[6 + k] = f * ((q2 - p2) * m2[k] - q1 * m1[k]);
            grad[9 + k] = f * p2 * m2[k];
        }
    }
    return s * e0;
}

// One Wilson pass: centre j, plane atoms P and Q, out-of-plane atom V, each an index 0..3 into (i, j, k, l).
template <int N, bool H>
double wilsonPass(const double* const* x, int pIdx, int qIdx, int vIdx, double c, double* grad,
                  double* hess) {
    double pv[3], qv[3], vv[3];
    diff3(x[pIdx], x[1], pv);
    diff3(x[qIdx], x[1], qv);
    diff3(x[vIdx], x[1], vv);
    const JetVec<N, H> p = variableVec<N, H>(pv, 0);
    const JetVec<N, H> q = variableVec<N, H>(qv, 3);
    const JetVec<N, H> v = variableVec<N, H>(vv, 6);
    const JetVec<N, H> n = cross(p, q);
    const Jet<N, H> nsq = dot(n, n);
    const Jet<N, H> vsq = dot(v, v);
    if (nsq.v <= kOopNormSqMin || vsq.v < kCoincidentLength * kCoincidentLength) return 0.0;
    const Jet<N, H> sinChi = dot(n, v) * invSqrt(nsq * vsq);
    const double sv = std::clamp(sinChi.v, -1.0, 1.0);
    const double chi = std::asin(sv) * kDegPerRad;
    if (grad || hess) {
        const double cosSq = 1.0 - sv * sv;
        double slope = kOopCappedSlope;
        double curve = 0.0;
        if (cosSq >= kOopCosSqMin) {
            slope = 1.0 / std::sqrt(cosSq);
            curve = sv * slope * slope * slope;
        }
        const double e1 = 2.0 * c * chi * kDegPerRad * slope;
        const double e2 =
            2.0 * c * kDegPerRad * kDegPerRad * slope * slope + 2.0 * c * chi * kDegPerRad * curve;
        double vg[9] = {};
        double vh[81] = {};
        addChain(sinChi, e1, e2, vg, vh);
        int w[3][4] = {};
        const int idx[3] = {pIdx, qIdx, vIdx};
        for (int r = 0; r < 3; ++r) {
            w[r][1] = -1;
            w[r][idx[r]] = 1;
        }
        double g[12];
        double h[144];
        vectorsToAtoms<3, 4>(w, vg, H ? vh : nullptr, grad ? g : nullptr, H && hess ? h : nullptr);
        if (grad) {
            for (int a = 0; a < 12; ++a) grad[a] += g[a];
        }
        if (H && hess) {
            for (int a = 0; a < 144; ++a) hess[a] += h[a];
        }
    }
    return c * chi * chi;
}

template <int N, bool H>
double mmffOop(const double* xi, const double* xj, const double* xk, const double* xl, double koop,
               double* grad, double* hess) {
    zeroOut(grad, hess);
    const double* x[4] = {xi, xj, xk, xl};
    const double c = kMmffBendFactor * koop;
    // Each neighbour in turn out of the plane of the other two.
    return wilsonPass<N, H>(x, 0, 2, 3, c, grad, hess) + wilsonPass<N, H>(x, 2, 3, 0, c, grad, hess) +
           wilsonPass<N, H>(x, 3, 0, 2, c, grad, hess);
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
    if (hess) return fourierTorsion<9, true>(xi, xj, xk, xl, v, grad, hess, switched);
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
    walkFourAtom(count, coords, records, params, 4, gradFlag, hessFlag, energy, grad, ff, 0.5 * torsionBase,
                 [](const double* a, const double* b, const double* c, const double* d, const double* p,
                    double* g, double* h) { return fourierTorsionTerm(a, b, c, d, p, g, h); });
}

void calcMmffOop(int count, const double* coords, const int32_t* records, const double* params, int gradFlag,
                 int hessFlag, double* energy, double* grad, MmForceField* ff) {
    walkFourAtom(count, coords, records, params, 1, gradFlag, hessFlag, energy, grad, ff, 0.0,
                 [](const double* a, const double* b, const double* c, const double* d, const double* p,
                    double* g, double* h) { return mmffOopTerm(a, b, c, d, *p, g, h); });
}

void calcPlaneDistanceOop(int count, const double* coords, const int32_t* records, const double* params,
                          int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff) {
    walkFourAtom(count, coords, records, params, 1, gradFlag, hessFlag, energy, grad, ff, 0.0,
                 [](const double* a, const double* b, const double* c, const double* d, const double* p,
                    double* g, double* h) { return planeDistanceOopTerm(a, b, c, d, *p, g, h); });
}

}  // namespace zq::energy
