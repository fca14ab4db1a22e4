// A number per term of a batch: kernel arithmetic written once over a number type runs on a plain double
// or on L terms side by side, each lane seeing the same operations in the same order (no fusing, no
// reordering), so that a batch gives each term's own results bit for bit.
#pragma once

#include <cmath>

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

}  // namespace zq::energy
