// A number per term of a batch: kernel arithmetic written once over a number type runs on a plain double
// or on L terms side by side, each lane seeing the same operations in the same order (no fusing, no
// reordering), so that a batch gives each term's own results bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

namespace zq::energy {

template <int L>
struct Lanes {
    double x[L];
    Lanes() : x{} {}
    Lanes(double v) {  // every lane v; implicit, as a double constant in the kernels' formulas
        for (int l = 0; l < L; ++l) x[l] = v;
    }
};

#define ZQ_LANES_OP(op)                                                         \
    template <int L>                                                            \
    inline Lanes<L> operator op(const Lanes<L>& a, const Lanes<L>& b) {         \
        Lanes<L> r;                                                             \
        for (int l = 0; l < L; ++l) r.x[l] = a.x[l] op b.x[l];                  \
        return r;                                                               \
    }                                                                           \
    template <int L>                                                            \
    inline Lanes<L> operator op(double a, const Lanes<L>& b) {                  \
        Lanes<L> r;                                                             \
        for (int l = 0; l < L; ++l) r.x[l] = a op b.x[l];                       \
        return r;                                                               \
    }                                                                           \
    template <int L>                                                            \
    inline Lanes<L> operator op(const Lanes<L>& a, double b) {                  \
        Lanes<L> r;                                                             \
        for (int l = 0; l < L; ++l) r.x[l] = a.x[l] op b;                       \
        return r;                                                               \
    }                                                                           \
    template <int L>                                                            \
    inline Lanes<L>& operator op##=(Lanes<L>& a, const Lanes<L>& b) {           \
        for (int l = 0; l < L; ++l) a.x[l] = a.x[l] op b.x[l];                  \
        return a;                                                               \
    }
ZQ_LANES_OP(+)
ZQ_LANES_OP(-)
ZQ_LANES_OP(*)
ZQ_LANES_OP(/)
#undef ZQ_LANES_OP

template <int L>
inline Lanes<L> operator-(const Lanes<L>& a) {
    Lanes<L> r;
    for (int l = 0; l < L; ++l) r.x[l] = -a.x[l];
    return r;
}

// The square root lane by lane through the library's (correctly rounded) call.
inline double sqrtOf(double a) {
    return std::sqrt(a);
}
template <int L>
inline Lanes<L> sqrtOf(const Lanes<L>& a) {
    Lanes<L> r;
    for (int l = 0; l < L; ++l) r.x[l] = std::sqrt(a.x[l]);
    return r;
}

// A thread's batch, made on the heap (zeroed, as a thread_local object would be) when the thread first asks for
// it. A thread_local batch of kilobytes would sit in the static thread storage that every thread of the process,
// the termination watcher too, has zero-filled when it starts.
template <typename Batch>
Batch& threadBatch() {
    thread_local std::unique_ptr<Batch> held;
    if (!held) held.reset(new Batch());
    return *held;
}

// Batch helpers, their sizes constants so that the loops unroll. Lanes m and up of N numbers repeat lane 0
// (idle lanes of a part batch compute a real term, whose results are not used).
template <int N, int L>
inline void padLanes(Lanes<L>* v, int m) {
    for (int k = 0; k < N; ++k)
        for (int l = m; l < L; ++l) v[k].x[l] = v[k].x[0];
}

// Lane l of a batch's term gradient (N values) and of the upper atom blocks of its Hessian (N x N), where
// scatterTerm reads them.
template <int N, int L>
inline void laneTerm(const Lanes<L>* grad, const Lanes<L>* hess, int l, double* g, double* h) {
    for (int k = 0; k < N; ++k) g[k] = grad[k].x[l];
    // Unrolled whole: one load and one store per element.
#pragma GCC unroll 16
    for (int r = 0; r < N; ++r)
#pragma GCC unroll 16
        for (int c = r - r % 3; c < N; ++c) h[N * r + c] = hess[N * r + c].x[l];
}

// Adds lane l's gradient of a term over Count atoms into out, atom by atom as scatterTerm adds it (an atom
// named twice gets both in turn).
template <int Count, int L>
inline void addLaneGradient(const int32_t* atoms, const Lanes<L>* grad, int l, double* out) {
#pragma GCC unroll 4
    for (int e = 0; e < Count; ++e) {
        double* to = out + 3 * atoms[e];
        to[0] += grad[3 * e].x[l];
        to[1] += grad[3 * e + 1].x[l];
        to[2] += grad[3 * e + 2].x[l];
    }
}

}  // namespace zq::energy
