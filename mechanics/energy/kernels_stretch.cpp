// Bond stretch kernels: MMFF94 cubic-quartic and harmonic forms, which also fill the bond-length cache.
#include <cmath>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/term_geometry.h"

namespace zq::energy {

namespace {

// Gradient and Hessian of a function of the distance |xi - xj| with first and second derivatives e1, e2.
void distanceDerivatives(const double* d, double r, double e1, double e2, double* grad, double* hess) {
    if (r < kCoincidentLength) {
        // No direction: no force.
        if (grad) {
            for (int a = 0; a < 6; ++a) grad[a] = 0.0;
        }
        if (hess) {
            for (int a = 0; a < 36; ++a) hess[a] = 0.0;
        }
        return;
    }
    const double inv = 1.0 / r;
    if (grad) {
        for (int c = 0; c < 3; ++c) {
            grad[c] = e1 * inv * d[c];
            grad[3 + c] = -grad[c];
        }
    }
    if (hess) {
        const double radial = (e2 - e1 * inv) * inv * inv;
        for (int r1 = 0; r1 < 3; ++r1) {
            for (int c = 0; c < 3; ++c) {
                const double h = radial * d[r1] * d[c] + (r1 == c ? e1 * inv : 0.0);
                hess[r1 * 6 + c] = h;
                hess[(r1 + 3) * 6 + c + 3] = h;
                hess[r1 * 6 + c + 3] = -h;
                hess[(r1 + 3) * 6 + c] = -h;
            }
        }
    }
}

// The stretches from the bond vector d = xi - xj and its length r (both taken once per bond).
double mmffStretchOf(const double* d, double r, double r0, double k, double* grad, double* hess) {
    const double dr = r - r0;
    const double e = kHalfMdynToKcal * k * dr * dr * ((2.333333333333 * dr - 2.0) * dr + 1.0);
    if (grad || hess) {
        const double e1 = kMdynToKcal * k * dr * ((4.666666666666 * dr - 3.0) * dr + 1.0);
        // Derivative of e1 as written, so that the Hessian matches the gradient exactly.
        const double e2 = kMdynToKcal * k * ((14.0 * dr - 6.0) * dr + 1.0);
        distanceDerivatives(d, r, e1, e2, grad, hess);
    }
    return e;
}

double harmonicStretchOf(const double* d, double r, double r0, double k, double* grad, double* hess) {
    double e1 = 0.0;
    double e2 = 0.0;
    double e = 0.0;
    const double ref = std::fabs(r0);
    if (r0 >= 0.0 || r > ref) {
        const double dr = r - ref;
        e = kHalfMdynToKcal * k * dr * dr;
        e1 = kMdynToKcal * k * dr;
        e2 = kMdynToKcal * k;
    }
    if (grad || hess) distanceDerivatives(d, r, e1, e2, grad, hess);
    return e;
}

// The two forms as types of their own, so that the walker's calls inline.
constexpr auto kMmffStretch = [](const double* d, double r, double r0, double k, double* grad, double* hess) {
    return mmffStretchOf(d, r, r0, k, grad, hess);
};
constexpr auto kHarmonicStretch = [](const double* d, double r, double r0, double k, double* grad,
                                     double* hess) { return harmonicStretchOf(d, r, r0, k, grad, hess); };

// A stretch of atoms xi, xj through Of (kMmffStretch or kHarmonicStretch).
template <typename Of>
double stretchTerm(Of of, const double* xi, const double* xj, double r0, double k, double* grad, double* hess) {
    double d[3];
    diff3(xi, xj, d);
    return of(d, std::sqrt(dot3(d, d)), r0, k, grad, hess);
}

// The bond length cache gets each bond's length and its reciprocal; the term takes the same vector and
// length.
template <typename Of>
void walkStretch(Of of, int count, const double* coords, const int32_t* bondAtoms, const double* bondR0,
                 const double* bondK, int gradFlag, int hessFlag, double* termGeom, double* energy,
                 double* grad, MmForceField* ff) {
    double sum = 0.0;
    double g[6];
    double h[36];
    MmForceField* store = gradFlag && hessFlag ? readyHessianStore(ff) : nullptr;
    for (int b = 0; b < count; ++b) {
        const int32_t* atoms = bondAtoms + 2 * b;
        double d[3];
        diff3(coords + 3 * atoms[0], coords + 3 * atoms[1], d);
        const double r = std::sqrt(dot3(d, d));
        termGeom[2 * b] = r;
        termGeom[2 * b + 1] = r < kCoincidentLength ? 0.0 : 1.0 / r;
        if (bondK[b] <= 0.0) continue;
        sum += of(d, r, bondR0[b], bondK[b], gradFlag ? g : nullptr, gradFlag && hessFlag ? h : nullptr);
        if (gradFlag && hessFlag)
            scatterTerm(2, atoms, g, h, grad, store, true);
        else if (gradFlag)
            addTermGradient<2>(atoms, g, grad);
    }
    *energy = sum;
}

}  // namespace

double mmffStretchTerm(const double* xi, const double* xj, double r0, double k, double* grad, double* hess) {
    return stretchTerm(kMmffStretch, xi, xj, r0, k, grad, hess);
}

double harmonicStretchTerm(const double* xi, const double* xj, double r0, double k, double* grad,
                           double* hess) {
    return stretchTerm(kHarmonicStretch, xi, xj, r0, k, grad, hess);
}

void calcMmffStretch(int count, const double* coords, const int32_t* bondAtoms, const double* bondR0,
                     const double* bondK, int gradFlag, int hessFlag, double* termGeom, double* energy,
                     double* grad, MmForceField* ff) {
    walkStretch(kMmffStretch, count, coords, bondAtoms, bondR0, bondK, gradFlag, hessFlag, termGeom,
                energy, grad, ff);
}

void calcHarmonicStretch(int count, const double* coords, const int32_t* bondAtoms, const double* bondR0,
                         const double* bondK, int gradFlag, int hessFlag, double* termGeom, double* energy,
                         double* grad, MmForceField* ff) {
    walkStretch(kHarmonicStretch, count, coords, bondAtoms, bondR0, bondK, gradFlag, hessFlag, termGeom,
                energy, grad, ff);
}

}  // namespace zq::energy
