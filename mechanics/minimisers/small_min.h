// The small-dimension minimisers (Newton steps on a BFGS / Powell-updated Hessian, within bounds) and their
// line search, for objectives of a few variables whose every evaluation is expensive.
#pragma once

#include "mechanics/geometry/dense_solve.h"
#include "mechanics/minimisers/fd_derivs.h"

namespace zq::minimisers {

// One variable's bounds and steps.
struct SmallVarBounds {
    double lo = 0.0;
    double hi = 0.0;
    double step = 0.0;       // finite-difference base step (times stepScale)
    double gradScale = 1.0;  // factor of the gradient component in the reported and tested norm
};

// Results of the five convergence tests (0 or 1).
struct SmallConvTests {
    int t[5] = {};
};

// Safety limits beyond the minimisers' own convergence tests, and the report's energy unit.
struct SmallMinLimits {
    int maxIterations = 200;
    // Read after every evaluation; a non-zero value ends the minimisation with that value (an objective whose
    // evaluation failed sets it through its context).
    const int* stopStatus = nullptr;
    double energyUnit = 1.0;  // factor from kcal/mol to the energy unit the report prints
};

// Result of a minimisation that reached its iteration limit.
constexpr int kSmallOutOfIterations = 2;

// Moré-Thuente search along p from x for the step stp; info gets the result code (see the .cpp).
// x0 is n reals of work. The evaluation's slope (per unit length along p / |p|) is compared per unit step.
void smallLineSearch(int n, double* x, double& F, double* g, double* p, double& stp, double stpmin,
                     double stpmax, double xtol, double ftol, double gtol, double P, int maxfev, int& info,
                     double* x0, int& nfev, int printLevel, void* context, SmallEvalFn evaluate);

// Minimises an energy-only objective of n <= 25 variables by modes 0-9 (0 BFGS/Powell, 1 full FD Hessian,
// 2 BFGS only, 3 Powell only, 4 steepest descent). x holds the point of the lowest energy it held on return
// (the last accepted one unless a noisy objective gave that one more).
// 0 when converged, kSmallOutOfIterations, the stop status, or kFdTooManyVars for n above kFdMaxVars.
int smallMinimize(int mode, int n, double* x, const SmallVarBounds* bounds, double stepScale, int printLevel,
                  SmallObjective objective, void* context, const SmallMinLimits& limits = SmallMinLimits{});

// Caps the step along p by the bounds; holds variables at a bound that p pushes against (atBound 1) or that
// do not move (2). lo/hi the allowed step range, s the resolution step; active when a variable is held.
void limitStepToBounds(int n, double* p, const double* x, const SmallVarBounds* bounds, const double* h,
                       double& step, double& lo, double& hi, double& s, int* atBound, bool& active);

// The five displacement, gradient and energy tests; 1 when converged (counter reaches 6).
int testSmallConvergence(int n, const double* x, const double* xPrev, double Fnew, double Fold,
                         const double* h, double stepScale, const double* g, const double* H,
                         SmallConvTests& tests, int& counter);

// BFGS or Powell-symmetric-Broyden update of the row-major H with step alpha × s; code 0 none, 2 BFGS, 3
// Powell. scratch holds 2n reals.
void updateSmallHessian(int n, int mode, double* H, const double* s, double alpha, const double* g,
                        const double* gPrev, double* scratch, int& code);

// The form for a provider of its own derivatives: request 2 E and g, 3 E, g and H, 11 E and the slope along p
// (per unit length along p / |p|) into g[0]; the provider gets context. 0 when converged,
// kSmallOutOfIterations, or the stop status.
int smallMinimizeDirect(int mode, int n, double* x, const SmallVarBounds* bounds, int printLevel,
                        SmallEvalFn provider, void* context, const SmallMinLimits& limits = SmallMinLimits{});

using zq::geometry::solveSmallDense;

}  // namespace zq::minimisers
