// Finite-difference derivatives shared by every gradient and Hessian test.
#include "testsupport/finite_difference.h"

#include <algorithm>
#include <cmath>

namespace zq::test {

// Differentiates functions numerically, one coordinate at a time, and measures how far two vectors
// lie apart. numericGradient takes the energy at four displaced points, numericHessian does the
// same with whole gradients, and maxScaledDiff gives the one number to hold against a tolerance.
// Both derivative functions displace a copy of x and put each coordinate back before the next, so
// rounding does not pile up.
std::vector<double> numericGradient(const EnergyFn& energy, const std::vector<double>& x, double h) {
    std::vector<double> g(x.size());
    std::vector<double> y = x;
    for (size_t i = 0; i < x.size(); ++i) {
        double f[4];
        const double steps[4] = {-2.0 * h, -h, h, 2.0 * h};
        for (int s = 0; s < 4; ++s) {
            y[i] = x[i] + steps[s];
            f[s] = energy(y);
        }
        y[i] = x[i];
        // For f = x the sum is -2h + 8h + 8h - 2h = 12h, which gives the slope 1.
        g[i] = (f[0] - 8.0 * f[1] + 8.0 * f[2] - f[3]) / (12.0 * h);
    }
    return g;
}

std::vector<double> numericHessian(const GradientFn& gradient, const std::vector<double>& x, double h) {
    const size_t n = x.size();
    std::vector<double> hess(n * n);
    std::vector<double> y = x;
    std::vector<double> g[4];
    for (auto& gs : g) gs.assign(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const double steps[4] = {-2.0 * h, -h, h, 2.0 * h};
        for (int s = 0; s < 4; ++s) {
            y[i] = x[i] + steps[s];
            // Cleared before each call, so a gradient function that adds into g also starts from
            // zero.
            std::fill(g[s].begin(), g[s].end(), 0.0);
            gradient(y, g[s]);
        }
        y[i] = x[i];
        for (size_t j = 0; j < n; ++j) {
            hess[i * n + j] = (g[0][j] - 8.0 * g[1][j] + 8.0 * g[2][j] - g[3][j]) / (12.0 * h);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            // Both entries estimate the same mixed derivative from different displacements: 2.0
            // and 2.2 both become 2.1.
            const double mean = 0.5 * (hess[i * n + j] + hess[j * n + i]);
            hess[i * n + j] = hess[j * n + i] = mean;
        }
    }
    return hess;
}

double maxScaledDiff(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        worst = std::max(worst, std::fabs(a[i] - b[i]) / (1.0 + std::fabs(b[i])));
    }
    // Vectors of unequal length fail against any finite bound, however well their common entries
    // agree.
    if (a.size() != b.size()) worst = HUGE_VAL;
    return worst;
}

}  // namespace zq::test
