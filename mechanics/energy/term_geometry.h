// Helpers of the bonded kernels: bond-vector jets mapped onto atoms and the chain rule of one coordinate.
#pragma once

#include "mechanics/energy/derivative_jet.h"

namespace zq::energy {

// Derivatives over NV bond vectors (3 * NV variables) to derivatives over NA atoms, each vector being the
// sum of w[v][a] x_a. grad/hess may be null. With Upper, only the blocks (a, b), a <= b, are written (all
// the block store reads); the others are left as they were.
// T is double or Lanes (a batch of terms).
template <int NV, int NA, bool Upper = false, typename T = double>
inline void vectorsToAtoms(const int (&w)[NV][NA], const T* varGrad, const T* varHess, T* grad, T* hess) {
    constexpr int nv = 3 * NV;
    constexpr int na = 3 * NA;
    if (grad) {
        for (int a = 0; a < NA; ++a) {
            for (int c = 0; c < 3; ++c) {
                T s = 0.0;
                for (int v = 0; v < NV; ++v) s += w[v][a] * varGrad[3 * v + c];
                grad[3 * a + c] = s;
            }
        }
    }
    if (hess) {
        // The vectors each atom enters, with their weights: a block sums only over those. The loops unroll
        // whole, so that the map's weights (compile-time tables) fold into the sums.
        int used[NA][NV], weight[NA][NV], count[NA] = {};
#pragma GCC unroll 16
        for (int a = 0; a < NA; ++a)
#pragma GCC unroll 16
            for (int v = 0; v < NV; ++v)
                if (w[v][a] != 0) {
                    used[a][count[a]] = v;
                    weight[a][count[a]++] = w[v][a];
                }
#pragma GCC unroll 16
        for (int a = 0; a < NA; ++a) {
#pragma GCC unroll 16
            for (int b = Upper ? a : 0; b < NA; ++b) {
                T s[9] = {};
#pragma GCC unroll 16
                for (int p = 0; p < count[a]; ++p) {
#pragma GCC unroll 16
                    for (int q = 0; q < count[b]; ++q) {
                        const double f = weight[a][p] * weight[b][q];
                        const T* h = varHess + 3 * used[a][p] * nv + 3 * used[b][q];
                        for (int c = 0; c < 3; ++c)
                            for (int d = 0; d < 3; ++d) s[3 * c + d] += f * h[c * nv + d];
                    }
                }
                for (int c = 0; c < 3; ++c)
                    for (int d = 0; d < 3; ++d) hess[(3 * a + c) * na + 3 * b + d] = s[3 * c + d];
            }
        }
    }
}

// Adds e1 * dq and e2 * dq dq^T + e1 * d2q of one coordinate q, given by its gradient g and packed Hessian
// h (see Jet; null for none), into variable-space arrays. T is double or Lanes.
template <int N, typename T>
inline void addChainTo(const T* g, const T* h, const T& e1, const T& e2, T* varGrad, T* varHess) {
    for (int i = 0; i < N; ++i) varGrad[i] += e1 * g[i];
    if (h && varHess) {
        // Unrolled whole, so that the packed index of each element is a constant.
#pragma GCC unroll 16
        for (int i = 0; i < N; ++i) {
#pragma GCC unroll 16
            for (int j = 0; j < N; ++j) {
                const int k = i <= j ? Jet<N, true>::hessIndex(i, j) : Jet<N, true>::hessIndex(j, i);
                varHess[i * N + j] += e2 * g[i] * g[j] + e1 * h[k];
            }
        }
    }
}

template <int N, bool H>
inline void addChain(const Jet<N, H>& q, double e1, double e2, double* varGrad, double* varHess) {
    addChainTo<N>(q.g, H ? q.h : nullptr, e1, e2, varGrad, varHess);
}

// Adds c * (dq dp^T + dp dq^T), q and p given by their gradients: the mixed second derivative of two
// coordinates. T is double or Lanes.
template <int N, typename T>
inline void addCrossTo(const T* qg, const T* pg, const T& c, T* varHess) {
    for (int i = 0; i < N; ++i) {
        for (int j = 0; j < N; ++j) varHess[i * N + j] += c * (qg[i] * pg[j] + pg[i] * qg[j]);
    }
}

template <int N, bool H>
inline void addCross(const Jet<N, H>& q, const Jet<N, H>& p, double c, double* varHess) {
    if constexpr (H) addCrossTo<N>(q.g, p.g, c, varHess);
}

template <typename T>
inline void diff3(const T* a, const T* b, T* out) {
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

template <typename T>
inline T dot3(const T* a, const T* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Dihedral i-j-k-l over a = x_i - x_j (variables 0-2), b = x_j - x_k (3-5), c = x_l - x_k (6-8);
// phi = 0 when i and l are cis.
constexpr int kDihedralMap[3][4] = {{1, -1, 0, 0}, {0, 1, -1, 0}, {0, 0, -1, 1}};

// N is 9 for derivatives, 0 for energy only.
template <int N, bool H>
struct DihedralJets {
    JetVec<N, H> a, b, c, m1, m2;  // m1 = a x b, m2 = c x b
    double m1sq = 0.0, m2sq = 0.0;
};

template <int N, bool H>
inline void dihedralSetup(const double* xi, const double* xj, const double* xk, const double* xl,
                          DihedralJets<N, H>& d) {
    double v[3];
    diff3(xi, xj, v);
    d.a = variableVec<N, H>(v, 0);
    diff3(xj, xk, v);
    d.b = variableVec<N, H>(v, 3);
    diff3(xl, xk, v);
    d.c = variableVec<N, H>(v, 6);
    d.m1 = cross(d.a, d.b);
    d.m2 = cross(d.c, d.b);
    for (int k = 0; k < 3; ++k) {
        d.m1sq += d.m1.c[k].v * d.m1.c[k].v;
        d.m2sq += d.m2.c[k].v * d.m2.c[k].v;
    }
}

// phi = atan2(|b| m1.c, m1.m2) with its exact derivatives; |m1| |m2| = |(m1.m2, |b| m1.c)|, so cos phi and
// sin phi are the two arguments over their norm. Both |m1| and |m2| must be non-zero.
template <int N, bool H>
inline Jet<N, H> dihedralAngle(const DihedralJets<N, H>& d, double* cosPhi, double* sinPhi) {
    const Jet<N, H> x = dot(d.m1, d.m2);
    const Jet<N, H> y = sqrtJet(dot(d.b, d.b)) * dot(d.m1, d.c);
    const double rho = x.v * x.v + y.v * y.v;
    const double rho2 = rho * rho;
    const double norm = std::sqrt(rho);
    *cosPhi = x.v / norm;
    *sinPhi = y.v / norm;
    return chain2(x, y, std::atan2(y.v, x.v), -y.v / rho, x.v / rho, 2.0 * x.v * y.v / rho2,
                  (y.v * y.v - x.v * x.v) / rho2, -2.0 * x.v * y.v / rho2);
}

}  // namespace zq::energy
