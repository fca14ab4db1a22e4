// The Newton-type optimiser of one alignment start: Newton steps while the Hessian allows, alternating line
// searches over translation and rotation otherwise.
#include "mechanics/alignment/align_optimizer.h"

#include <algorithm>
#include <cmath>

#include "mechanics/alignment/align_line_search.h"
#include "mechanics/alignment/align_options.h"
#include "mechanics/geometry/dense_solve.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/geometry/units.h"
#include "runtime/messages.h"

namespace zq::alignment {

namespace {

// Minimises the alignment score over six numbers, three angles in x[0..2] and three translations
// in x[3..5], starting from zero. Each iteration tries a Newton direction from a fresh score,
// gradient and Hessian. If the linear solve fails or its direction would climb, or if the last
// such search took more than four evaluations, six line searches over separate parameter blocks
// replace it. The searches reach the score through a callback, and x, f and g pass from one step
// to the next, so they must always describe the same point. A least-squares run that ends on a
// saddle is moved off it and iterated again.
constexpr int kMaxIterations = 100;
constexpr double kEarlyGradient = 5e-8;  // gradient norm that needs no optimisation
constexpr double kTol = 5e-4;            // relative test scale
constexpr double kAbsTol = 0.005;        // absolute gradient and step tests
constexpr int kNewtonRun = 4;            // Newton steps before one steepest-descent step
using zq::units::kPi;

// What the line search's objective needs: the problem and the last out-of-range count.
struct Evaluation {
    const AlignProblem* problem;
    double outOfRange = 0.0;
};

// Adapts alignScore to the callback the line search takes. The Hessian buffer is scratch, written
// only if mode asks for second derivatives. The out-of-range count travels through the context
// because the return value carries the objective alone.
double evaluate(int n, const double* x, double* g, int mode, void* context) {
    auto* e = static_cast<Evaluation*>(context);
    double value[2], hessian[36];
    alignScore(n, x, value, g, hessian, mode, *e->problem);
    e->outOfRange = value[1];
    return value[0];
}

constexpr int kMaxEscapes = 3;             // saddles left in one run
constexpr double kSaddleCurvature = 1e-6;  // relative: a Hessian eigenvalue this far below 0 marks a saddle
const double kEscapeSteps[] = {1.0, 2.0, 0.5};  // along the unit direction of negative curvature

// At a saddle of the objective (a clearly negative Hessian eigenvalue) moves x to the lowest point met along
// the direction of negative curvature; false (x untouched) when x is no saddle or nothing lower was found.
bool leaveSaddle(const AlignProblem& problem, double* x, double* f, double* g, int printLevel) {
    double value[2], h[36], eigen[6];
    alignScore(6, x, value, g, h, kEvalHessian, problem);
    const int order = 6;
    geometry::symEigen(&order, h, eigen);
    // The limit grows with the largest eigenvalue: at 200 the lowest one must be under -0.0002,
    // while for magnitudes below 1 the limit stays at -1e-6. The negated comparison also treats a
    // NaN eigenvalue as no saddle.
    if (!(eigen[0] < -kSaddleCurvature * std::max(1.0, std::fabs(eigen[5])))) return false;
    double best[6], bestValue = value[0];
    bool found = false;
    for (double length : kEscapeSteps)
        for (double sign : {1.0, -1.0}) {
            double trial[6];
            // After symEigen the first six entries of h are read as the unit eigenvector of
            // eigen[0]. Its sign is arbitrary, so both directions are tried, and the lowest of the
            // six trials wins rather than the first improvement.
            for (int k = 0; k < 6; ++k) trial[k] = x[k] + sign * length * h[k];
            double v[2];
            alignScore(6, trial, v, nullptr, nullptr, kEvalValue, problem);
            if (v[0] < bestValue) {
                bestValue = v[0];
                std::copy(trial, trial + 6, best);
                found = true;
            }
        }
    if (!found) return false;
    if (printLevel) printMsg("saddle left: %.8g -> %.8g\n", value[0], bestValue);
    std::copy(best, best + 6, x);
    // The trials computed values only, so g still belongs to the old point and must be renewed
    // before the caller goes on from the new x.
    alignScore(6, x, value, g, h, kEvalGradient, problem);
    *f = value[0];
    return true;
}

double norm(const double* v, int n) {
    return std::sqrt(dotN(n, v, v));
}

// Prints one character per point, a blank for each when there is no status array, so the width
// depends on n alone.
void printMarks(const AlignProblem& p, const char* inRange) {
    for (int j = 0; j < p.n; ++j) printMsg("%s", p.status && p.status[j] == 0 ? inRange : " ");
}

}  // namespace

// Entries 0 to 5 of fit are only read here, for the closing printout, so the caller must have set
// them when printLevel is nonzero.
void runAlignOptimizer(const AlignProblem& problem, double* fit, int printLevel) {
    double x[6] = {0, 0, 0, 0, 0, 0}, g[6], h[36], value[2], wa[6], dir[6];
    AlignOptions options;
    int iopt[kIntegerOptions], error = 0;
    double ropt[kRealOptions];
    setAlignOptions(6, iopt, ropt, &error, &options);
    Evaluation eval{&problem};

    alignScore(6, x, value, g, h, kEvalHessian, problem);
    double f = value[0];
    eval.outOfRange = value[1];
    if (printLevel) {
        printMsg("Start    : F%-3d = %12.8g (%8.3g) %30s [", 0, f, value[1], " ");
        printMarks(problem, "*");
        printMsg("]\n");
    }
    double gnorm = norm(g, 6);
    // Since |f| + 1 is at least 1, the absolute limit of 5e-8 is the one that decides. No step has
    // been taken yet, hence the zero step length.
    if (gnorm < (std::fabs(f) + 1.0) * kEarlyGradient && gnorm < kEarlyGradient) {
        if (printLevel) printMsg("exiting early %f %f\n", norm(x, 6), gnorm);
        fit[12] = f;
        fit[13] = gnorm;
        fit[14] = 0.0;
        return;
    }

    double xnorm = 0.0, step = 0.0;
    // The counters below start afresh after each escape. With three escapes allowed there are at
    // most four runs of up to 100 iterations, and the fourth ends without a saddle check.
    for (int escapes = 0;; ++escapes) {
        int newton = 0, slow = 0, converged = 0, stuck = 0, requiredMiss = 0;
        double stp = 1.0, previous = 0.0;
        for (int it = 0; it < kMaxIterations; ++it) {
            // A full turn changes neither the rotation nor its derivatives, so f and g from the
            // previous iteration stay valid. An angle of 3.5 becomes about -2.783.
            for (int k = 0; k < 3; ++k) {
                if (x[k] > kPi) x[k] -= 2.0 * kPi;
                if (x[k] < -kPi) x[k] += 2.0 * kPi;
            }
            char code = 'M';
            int nfev = 0, info = 0;
            bool newtonStep = false;
            // slow is nonzero only right after a search that took more than 4 evaluations. It
            // skips this block once, and the alternating branch sets it back to 0. previous is not
            // renewed in that case, so dF then spans the preceding iteration as well.
            if (slow == 0) {
                alignScore(6, x, value, g, h, 3, problem);
                f = value[0];
                eval.outOfRange = value[1];
                previous = f;
                double d[6];
                int pivots[6];
                for (int k = 0; k < 6; ++k) d[k] = g[k];
                const bool solved = geometry::solveSmallDense(6, h, d, pivots);
                // d now holds the solution of H d = g. If g·d is negative, the Hessian is not
                // positive definite and -d would climb, so the alternating searches take over,
                // starting from the g just computed.
                if (solved && dotN(6, g, d) >= 0.0) {
                    newtonStep = true;
                    if (newton < kNewtonRun) {
                        for (int k = 0; k < 6; ++k) dir[k] = -d[k];
                        stp = 1.0;
                        ++newton;
                        code = ' ';
                    } else {
                        // After four Newton steps in a row one step follows the plain gradient and
                        // the count restarts. stp is not reset here, so the search begins with the
                        // length the preceding one ended on.
                        for (int k = 0; k < 6; ++k) dir[k] = -g[k];
                        newton = 0;
                        code = 'G';
                    }
                    alignLineSearch(6, x, &f, g, dir, &stp, &info, wa, &nfev, 1, &eval, evaluate, axpyStep,
                                    dotN, options.lineSearch);
                    xnorm = norm(x, 6);
                    step = norm(dir, 6) * stp;
                    gnorm = norm(g, 6);
                    slow = nfev <= 4 ? 0 : slow + 1;
                }
            }
            if (!newtonStep) {
                // Alternating searches: translation, translation, rotation, translation, one angle, rotation.
                double x0[6];
                for (int k = 0; k < 6; ++k) x0[k] = x[k];
                stp = 1.0;
                for (int pass = 0; pass < 6; ++pass) {
                    // Each direction is rebuilt from the g that the preceding search left, with
                    // zeros holding the other parameters fixed.
                    for (int k = 0; k < 6; ++k) dir[k] = 0.0;
                    if (pass == 0 || pass == 1 || pass == 3) {
                        for (int k = 3; k < 6; ++k) dir[k] = -g[k];
                    } else if (pass == 2 || pass == 5) {
                        for (int k = 0; k < 3; ++k) dir[k] = -g[k];
                    } else {
                        // Picks the angle with the largest squared slope. For squares 4, 9 and 9
                        // it takes the third, because >= lets the later of two equals win.
                        int best = 0;
                        for (int k = 1; k < 3; ++k)
                            if (g[k] * g[k] >= g[best] * g[best]) best = k;
                        dir[best] = -g[best];
                    }
                    // A search that found no decrease ends at step 0, which would make every later search
                    // do nothing: the next one starts from 1 instead.
                    if (stp <= 0.0) stp = 1.0;
                    int passEvals = 0;
                    alignLineSearch(6, x, &f, g, dir, &stp, &info, wa, &passEvals, 1, &eval, evaluate,
                                    axpyStep, dotN, options.lineSearch);
                    nfev += passEvals;
                }
                // The step is the net displacement over all six searches, since dir and stp
                // describe just the last of them.
                double moved[6];
                for (int k = 0; k < 6; ++k) moved[k] = x[k] - x0[k];
                xnorm = norm(x, 6);
                gnorm = norm(g, 6);
                step = norm(moved, 6);
                slow = 0;
                newton = 0;
            }

            // Convergence tests.
            const double X = (f + 1.0) * kTol, dF = previous - f;
            const bool t[5] = {dF < X && dF >= 0.0, step < (xnorm + 1.0) * kTol, gnorm < X, gnorm < kAbsTol,
                               step < kAbsTol};
            const int passed = t[0] + t[1] + t[2] + t[3] + t[4];
            // The run stops once the count reaches 3. Two successive iterations with four passes
            // give 4, and one with four plus one with three, the score test among them, gives 3.
            // Anything weaker resets the count. The value 9 stops at once, when all five hold
            // within a hundredth of X for the score and a twentieth of the other limits.
            if (passed >= 4) {
                converged += 2;
                if (passed == 5 && dF < 0.01 * X && step < 0.05 * (xnorm + 1.0) * kTol && gnorm < 0.05 * X &&
                    gnorm < 0.05 * kAbsTol && step < 0.05 * kAbsTol)
                    converged = 9;
            } else if (passed == 3 && t[0]) {
                converged += 1;
            } else {
                converged = 0;
            }

            // A required point the alternating steps cannot bring in ends the run after a while.
            if (it > 10 && code == 'M' && gnorm < 1.0) {
                ++stuck;
                bool miss = false;
                if (problem.required)
                    for (int j = 0; j < problem.n; ++j)
                        if (problem.required[j] == 1 && problem.status && problem.status[j] != 0) miss = true;
                requiredMiss = miss ? requiredMiss + 1 : 0;
            } else {
                stuck = 0;
                requiredMiss = 0;
            }

            if (printLevel > 0) {
                if (it == 0)
                    printMsg("Iteration: F%-3s = %12s (%3s) %9s %9s [%5s]   <%2s>  [%s]\n", "xxx", "Score",
                             "S2", "delx", "gnorm", "tests", "L", "matches...");
                printMsg("Iteration: F%-3d = %12.7g (%3g) %9.3g %9.3g [%c%c%c%c%c]", it + 1, f,
                         eval.outOfRange, step, gnorm, t[0] ? '1' : ' ', t[1] ? '2' : ' ', t[2] ? '3' : ' ',
                         t[3] ? '4' : ' ', t[4] ? '5' : ' ');
                if (converged > 0)
                    printMsg(" %d", converged);
                else
                    printMsg(" %s", requiredMiss == 1   ? "."
                                    : requiredMiss == 2 ? "x"
                                    : requiredMiss >= 3 ? "X"
                                                        : " ");
                printMsg(" <%2d>%c [", nfev, code);
                printMarks(problem, "*");
                printMsg("]");
                printMsg(" {%8.3f %8.3f %8.3f,  %9.4f %9.4f %9.4f}\n", x[0] * kAlignDegrees,
                         x[1] * kAlignDegrees, x[2] * kAlignDegrees, x[3], x[4], x[5]);
            }
            if (converged >= 3 || (stuck != 0 && requiredMiss >= 4)) break;
        }
        // The stop tests cannot tell a saddle from a minimum; a least-squares fit stopped at one goes on from
        // a point below it.
        if (problem.form >= 2 || escapes == kMaxEscapes || !leaveSaddle(problem, x, &f, g, printLevel)) break;
    }

    // A saddle check that finds nothing lower leaves x and f alone, so the record describes the
    // point where the iterations ended.
    for (int k = 0; k < 6; ++k) fit[6 + k] = x[k];
    fit[12] = f;
    fit[13] = gnorm;
    fit[14] = step;
    if (printLevel) {
        printMarks(problem, "*");
        printMsg("\n-------- %d\n", problem.n);
        printMsg("Tran. #1 : %11.7g %11.7g %11.7g\n", fit[0], fit[1], fit[2]);
        printMsg("Rot.  #1 : %11.7g %11.7g %11.7g\n", fit[3] * kAlignDegrees, fit[4] * kAlignDegrees,
                 fit[5] * kAlignDegrees);
        printMsg("Rot.  #2 : %11.7g %11.7g %11.7g\n", fit[6] * kAlignDegrees, fit[7] * kAlignDegrees,
                 fit[8] * kAlignDegrees);
        printMsg("Tran. #2 : %11.7g %11.7g %11.7g\n", fit[9], fit[10], fit[11]);
        printMsg("Score(RMS) %11.7g\n", fit[12]);
    }
}

// Without a status array the braces enclose n blanks.
void printStartLine(int i, int j, int k, int n, const uint8_t* status, const double* fit) {
    printMsg("       ... %2d %2d %2d {", i, j, k);
    for (int p = 0; p < n; ++p) printMsg("%s", status && status[p] == 0 ? "x" : " ");
    printMsg("}   %13.5f\n", fit[12]);
}

}  // namespace zq::alignment
