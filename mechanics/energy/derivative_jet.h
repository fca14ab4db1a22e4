// Truncated Taylor numbers (value, gradient, optional Hessian) over a few geometric variables.
#pragma once

// The bonded kernels write each internal coordinate (cos of an angle, a dihedral's cos and sin, a plane
// distance) once as arithmetic on these and get its exact first and second derivatives over the term's
// bond vectors; the energy's own guarded chain rule is then applied by hand. Everything lives on the stack.

#include <cmath>

namespace zq::energy {

template <int N, bool kHess>
struct Jet {
    static constexpr int kSize = N;
    double v = 0.0;
    static constexpr int kPacked = N * (N + 1) / 2;
    double g[N > 0 ? N : 1] = {};  // N = 0: a plain value, for energy-only evaluations
    // Upper triangle of the symmetric Hessian, row after row: (i, j), i <= j, at hessIndex(i, j).
    double h[kHess && N > 0 ? kPacked : 1] = {};

    static constexpr int hessIndex(int i, int j) { return i * N - i * (i - 1) / 2 + (j - i); }

    Jet() = default;
    explicit Jet(double value) : v(value) {}
    // The independent variable number `index` at the given value.
    static Jet variable(double value, int index) {
        Jet j(value);
        if constexpr (N > 0) j.g[index] = 1.0;
        return j;
    }
};

template <int N, bool H>
inline Jet<N, H> operator+(const Jet<N, H>& a, const Jet<N, H>& b) {
    Jet<N, H> r(a.v + b.v);
    for (int i = 0; i < N; ++i) r.g[i] = a.g[i] + b.g[i];
    if constexpr (H) {
        for (int i = 0; i < Jet<N, H>::kPacked; ++i) r.h[i] = a.h[i] + b.h[i];
    }
    return r;
}

template <int N, bool H>
inline Jet<N, H> operator-(const Jet<N, H>& a, const Jet<N, H>& b) {
    Jet<N, H> r(a.v - b.v);
    for (int i = 0; i < N; ++i) r.g[i] = a.g[i] - b.g[i];
    if constexpr (H) {
        for (int i = 0; i < Jet<N, H>::kPacked; ++i) r.h[i] = a.h[i] - b.h[i];
    }
    return r;
}

template <int N, bool H>
inline Jet<N, H> operator*(double s, const Jet<N, H>& a) {
    Jet<N, H> r(s * a.v);
    for (int i = 0; i < N; ++i) r.g[i] = s * a.g[i];
    if constexpr (H) {
        for (int i = 0; i < Jet<N, H>::kPacked; ++i) r.h[i] = s * a.h[i];
    }
    return r;
}

template <int N, bool H>
inline Jet<N, H> operator*(const Jet<N, H>& a, const Jet<N, H>& b) {
    Jet<N, H> r(a.v * b.v);
    for (int i = 0; i < N; ++i) r.g[i] = a.v * b.g[i] + b.v * a.g[i];
    if constexpr (H) {
        int k = 0;
        for (int i = 0; i < N; ++i) {
            for (int j = i; j < N; ++j, ++k) {
                r.h[k] = a.v * b.h[k] + b.v * a.h[k] + a.g[i] * b.g[j] + b.g[i] * a.g[j];
            }
        }
    }
    return r;
}

// f(a) from f(a.v), f'(a.v) and f''(a.v).
template <int N, bool H>
inline Jet<N, H> chain(const Jet<N, H>& a, double f0, double f1, double f2) {
    Jet<N, H> r(f0);
    for (int i = 0; i < N; ++i) r.g[i] = f1 * a.g[i];
    if constexpr (H) {
        int k = 0;
        for (int i = 0; i < N; ++i) {
            for (int j = i; j < N; ++j, ++k) r.h[k] = f1 * a.h[k] + f2 * a.g[i] * a.g[j];
        }
    }
    return r;
}

// f(x, y) from its value and first and second partial derivatives at (x.v, y.v).
template <int N, bool H>
inline Jet<N, H> chain2(const Jet<N, H>& x, const Jet<N, H>& y, double f0, double fx, double fy, double fxx,
                        double fxy, double fyy) {
    Jet<N, H> r(f0);
    for (int i = 0; i < N; ++i) r.g[i] = fx * x.g[i] + fy * y.g[i];
    if constexpr (H) {
        int k = 0;
        for (int i = 0; i < N; ++i) {
            for (int j = i; j < N; ++j, ++k) {
                r.h[k] = fx * x.h[k] + fy * y.h[k] + fxx * x.g[i] * x.g[j] +
                         fxy * (x.g[i] * y.g[j] + y.g[i] * x.g[j]) + fyy * y.g[i] * y.g[j];
            }
        }
    }
    return r;
}

// 1/sqrt(a); a must be positive.
template <int N, bool H>
inline Jet<N, H> invSqrt(const Jet<N, H>& a) {
    const double r = 1.0 / std::sqrt(a.v);
    const double r3 = r * r * r;
    return chain(a, r, -0.5 * r3, 0.75 * r3 * r * r);
}

template <int N, bool H>
inline Jet<N, H> sqrtJet(const Jet<N, H>& a) {
    const double s = std::sqrt(a.v);
    return chain(a, s, 0.5 / s, -0.25 / (s * a.v));
}

template <int N, bool H>
inline Jet<N, H> reciprocal(const Jet<N, H>& a) {
    const double r = 1.0 / a.v;
    return chain(a, r, -r * r, 2.0 * r * r * r);
}

// A 3-vector of jets.
template <int N, bool H>
struct JetVec {
    Jet<N, H> c[3];
};

// The vector whose components are the variables first, first + 1, first + 2 at the values of p.
template <int N, bool H>
inline JetVec<N, H> variableVec(const double* p, int first) {
    JetVec<N, H> v;
    for (int a = 0; a < 3; ++a) v.c[a] = Jet<N, H>::variable(p[a], first + a);
    return v;
}

template <int N, bool H>
inline Jet<N, H> dot(const JetVec<N, H>& a, const JetVec<N, H>& b) {
    return a.c[0] * b.c[0] + a.c[1] * b.c[1] + a.c[2] * b.c[2];
}

template <int N, bool H>
inline JetVec<N, H> cross(const JetVec<N, H>& a, const JetVec<N, H>& b) {
    JetVec<N, H> r;
    r.c[0] = a.c[1] * b.c[2] - a.c[2] * b.c[1];
    r.c[1] = a.c[2] * b.c[0] - a.c[0] * b.c[2];
    r.c[2] = a.c[0] * b.c[1] - a.c[1] * b.c[0];
    return r;
}

// |v| as a jet when its value (and inverse) are already known, as from the bond-length cache.
template <int N, bool H>
inline Jet<N, H> lengthFromCache(const JetVec<N, H>& v, double length, double invLength) {
    const Jet<N, H> sq = dot(v, v);
    const double r3 = invLength * invLength * invLength;
    return chain(sq, length, 0.5 * invLength, -0.25 * r3);
}

}  // namespace zq::energy
