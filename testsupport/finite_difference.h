// Finite-difference derivatives shared by every gradient and Hessian test.
#pragma once

#include <functional>
#include <vector>

namespace zq::test {

using EnergyFn = std::function<double(const std::vector<double>& x)>;
// Writes the analytic gradient of x into g (sized like x).
using GradientFn = std::function<void(const std::vector<double>& x, std::vector<double>& g)>;

// Default step, Å: small enough for the fourth-order stencil's truncation error, large enough that rounding
// stays far below the tolerances the tests use.
constexpr double kFdStep = 1e-4;

// Gradient by central differences (the five-point stencil, error O(h^4)).
std::vector<double> numericGradient(const EnergyFn& energy, const std::vector<double>& x, double h = kFdStep);

// Hessian (row-major, n x n) by central differences of the analytic gradient, symmetrised.
std::vector<double> numericHessian(const GradientFn& gradient, const std::vector<double>& x,
                                   double h = kFdStep);

// Largest of |a_i - b_i| / (1 + |b_i|): the relative-plus-absolute measure the derivative tests bound.
double maxScaledDiff(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace zq::test
