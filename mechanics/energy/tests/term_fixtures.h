// Geometry generators and derivative checks shared by the kernel, restraint and wall tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "mechanics/molecule/force_field.h"
#include "testsupport/finite_difference.h"

namespace zq::energy::test {

// Bound of the derivative checks: |analytic - numeric| <= kDerivTol (1 + |numeric|) per component. The
// five-point differences at 1e-4 Å leave errors near 1e-9 of the value scale, far below it.
constexpr double kDerivTol = 1e-6;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

// A pure term kernel over the flat coordinates of its atoms: energy, and gradient/Hessian when not null.
using TermFn = std::function<double(const double* x, double* grad, double* hess)>;

// How Hessian differences are judged: per component against 1 + |H_ij|, or (within a fraction of a
// degree of a linear angle, where rounding in the gradient, amplified by 1/sin(theta), sets a noise floor
// for differences of it) against 1 + the largest |H_ij| of the term.
enum class HessScale { kComponent, kLargest };

// Analytic gradient and Hessian of fn at x agree with differences of the energy and of the gradient. Near a
// linear angle the geometry curves on the scale r sin(theta), where a step that suits rounding leaves
// truncation error: the difference is taken at h, h/4 and h/16 and the closest counts (a wrong
// derivative is wrong at every step).
inline void expectDerivativesMatch(const TermFn& fn, const std::vector<double>& x, bool checkHessian,
                                   const char* what, HessScale scale = HessScale::kComponent,
                                   double h = zq::test::kFdStep) {
    const size_t n = x.size();
    std::vector<double> g(n), hess(n * n);
    fn(x.data(), g.data(), hess.data());
    const double steps[3] = {h, h / 4, h / 16};
    double gradErr = HUGE_VAL;
    double hessErr = HUGE_VAL;
    for (double step : steps) {
        const std::vector<double> numG = zq::test::numericGradient(
            [&](const std::vector<double>& y) { return fn(y.data(), nullptr, nullptr); }, x, step);
        gradErr = std::min(gradErr, zq::test::maxScaledDiff(g, numG));
        if (checkHessian) {
            const std::vector<double> numH =
                zq::test::numericHessian([&](const std::vector<double>& y,
                                             std::vector<double>& gy) { fn(y.data(), gy.data(), nullptr); },
                                         x, step);
            double err = zq::test::maxScaledDiff(hess, numH);
            if (scale == HessScale::kLargest) {
                double largest = 0.0, diff = 0.0;
                for (size_t i = 0; i < hess.size(); ++i) {
                    largest = std::max(largest, std::fabs(numH[i]));
                    diff = std::max(diff, std::fabs(hess[i] - numH[i]));
                }
                err = diff / (1.0 + largest);
            }
            hessErr = std::min(hessErr, err);
        }
        if (gradErr <= kDerivTol && (!checkHessian || hessErr <= kDerivTol)) break;
    }
    EXPECT_LE(gradErr, kDerivTol) << what << ": gradient";
    if (checkHessian) {
        EXPECT_LE(hessErr, kDerivTol) << what << ": Hessian";
    }
    // The gradient-only path (plain formulas) must agree with the Hessian path (jets) to rounding, which
    // near-linear angles amplify by 1/sin(theta).
    std::vector<double> g2(n);
    fn(x.data(), g2.data(), nullptr);
    EXPECT_LE(zq::test::maxScaledDiff(g2, g), 1e-9) << what << ": gradient without Hessian";
}

inline bool allFinite(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(v[i])) return false;
    }
    return true;
}

// Random geometry helpers.
class GeometryMaker {
  public:
    explicit GeometryMaker(unsigned seed) : rng_(seed) {}

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }

    void unitVector(double* u) {
        double n2 = 0.0;
        do {
            for (int c = 0; c < 3; ++c) u[c] = uniform(-1.0, 1.0);
            n2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
        } while (n2 < 0.01 || n2 > 1.0);
        const double n = std::sqrt(n2);
        for (int c = 0; c < 3; ++c) u[c] /= n;
    }

    // Appends a point at distance r from `from`, making the angle theta (rad) at `from` with `ref`, with a
    // random (or given) rotation about the from-ref axis.
    static void place(const double* ref, const double* from, double r, double theta, double rot,
                      std::vector<double>& out) {
        double e[3], p[3], q[3];
        for (int c = 0; c < 3; ++c) e[c] = ref[c] - from[c];
        const double el = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
        for (double& v : e) v /= el;
        // Any vector not along e, made perpendicular.
        double t[3] = {1.0, 0.0, 0.0};
        if (std::fabs(e[0]) > 0.9) {
            t[0] = 0.0;
            t[1] = 1.0;
        }
        const double d = t[0] * e[0] + t[1] * e[1] + t[2] * e[2];
        for (int c = 0; c < 3; ++c) p[c] = t[c] - d * e[c];
        const double pl = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (double& v : p) v /= pl;
        q[0] = e[1] * p[2] - e[2] * p[1];
        q[1] = e[2] * p[0] - e[0] * p[2];
        q[2] = e[0] * p[1] - e[1] * p[0];
        for (int c = 0; c < 3; ++c) {
            out.push_back(from[c] + r * (std::cos(theta) * e[c] +
                                         std::sin(theta) * (std::cos(rot) * p[c] + std::sin(rot) * q[c])));
        }
    }

    // Angle i-j-k (9 values) with the given angle and random arms of 0.9-1.9 Å, randomly oriented.
    std::vector<double> angle(double theta) {
        std::vector<double> x;
        double j[3] = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        double u[3];
        unitVector(u);
        const double r1 = uniform(0.9, 1.9);
        for (int c = 0; c < 3; ++c) x.push_back(j[c] + r1 * u[c]);
        x.insert(x.end(), j, j + 3);
        place(x.data(), j, uniform(0.9, 1.9), theta, uniform(0.0, 2.0 * kPi), x);
        return x;
    }

    // Dihedral i-j-k-l (12 values): bond angles theta1 (i-j-k) and theta2 (j-k-l), dihedral phi.
    std::vector<double> dihedral(double theta1, double theta2, double phi) {
        std::vector<double> x(12);
        const double rij = uniform(0.9, 1.9), rjk = uniform(1.0, 1.9), rkl = uniform(0.9, 1.9);
        // Frame: j at the origin, k on +x; i in the xy plane; l rotated by phi about the j-k axis.
        const double j[3] = {0, 0, 0}, k[3] = {rjk, 0, 0};
        const double i[3] = {rij * std::cos(theta1), rij * std::sin(theta1), 0.0};
        const double l[3] = {rjk - rkl * std::cos(theta2), rkl * std::sin(theta2) * std::cos(phi),
                             rkl * std::sin(theta2) * std::sin(phi)};
        const double* pts[4] = {i, j, k, l};
        // A random rotation and shift so that no axis is special.
        double a[3], b[3], c3[3];
        unitVector(a);
        unitVector(b);
        c3[0] = a[1] * b[2] - a[2] * b[1];
        c3[1] = a[2] * b[0] - a[0] * b[2];
        c3[2] = a[0] * b[1] - a[1] * b[0];
        const double cl = std::sqrt(c3[0] * c3[0] + c3[1] * c3[1] + c3[2] * c3[2]);
        for (double& v : c3) v /= cl;
        b[0] = c3[1] * a[2] - c3[2] * a[1];
        b[1] = c3[2] * a[0] - c3[0] * a[2];
        b[2] = c3[0] * a[1] - c3[1] * a[0];
        const double shift[3] = {uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)};
        for (int p = 0; p < 4; ++p) {
            for (int c = 0; c < 3; ++c) {
                x[3 * p + c] = shift[c] + pts[p][0] * a[c] + pts[p][1] * b[c] + pts[p][2] * c3[c];
            }
        }
        return x;
    }

    std::vector<double> randomPoints(int n, double spread) {
        std::vector<double> x(3 * n);
        for (double& v : x) v = uniform(-spread, spread);
        return x;
    }

  private:
    std::mt19937_64 rng_;
};

// Dense Hessian (3n x 3n) read back from the record's block store.
inline std::vector<double> denseFromStore(const MmForceField& ff) {
    const int n = ff.nAtoms;
    std::vector<double> h(9 * n * n, 0.0);
    auto at = [&](int r, int c) -> double& { return h[static_cast<size_t>(r) * 3 * n + c]; };
    for (int i = 0; i < n; ++i) {
        double d[6];
        fullHessianDiagonal(ff, i, d);
        const int idx[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) at(3 * i + r, 3 * i + c) = d[idx[r][c]];
        }
        for (int j = i + 1; j < n; ++j) {
            double b[9];
            if (!patternHessianBlock(ff, i, j, b)) continue;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    at(3 * i + r, 3 * j + c) = b[3 * r + c];
                    at(3 * j + c, 3 * i + r) = b[3 * r + c];
                }
            }
        }
    }
    return h;
}

inline void clearStore(MmForceField& ff) {
    std::fill(ff.pcgValues.begin(), ff.pcgValues.end(), 0.0);
}

}  // namespace zq::energy::test
