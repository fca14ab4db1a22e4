// Small-dimension minimiser of energy-only objectives: finite-difference gradients, Newton steps on a BFGS or
// Powell-updated Hessian, bounds, and five displacement, gradient and energy tests.
#include "mechanics/minimisers/small_min.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::minimisers {

namespace {

constexpr double kFtol = 1e-10;
constexpr double kNoiseLevel = -4.0;  // negative: the line search never enters its noise mode
constexpr int kMaxLineEvals = 7;
constexpr double kEarlyExitGradient = 1e-11;
constexpr int kMaxNewtonRun = 4;  // Newton steps in a row before one steepest-descent step
constexpr double kCurvatureFloor = 1e-9 * 1e-9;
constexpr double kNegligibleMove = 1e-3;  // relative to the largest move in finite-difference steps

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

double norm(int n, const double* a) {
    return std::sqrt(dot(n, a, a));
}

void printVector(const char* label, int n, const double* v) {
    char buf[32];
    printMsg("%64s%s", "", label);
    for (int i = 0; i < n; ++i) printMsg("%9s", fmtRealBuf(buf, 1, v[i]));
    printMsg(" ]\n");
}

void printFullH(const char* opening, int n, const double* H) {
    char buf[32];
    printMsg("%s", opening);
    for (int r = 0; r < n; ++r) {
        if (r > 0) printMsg("          | ");
        for (int c = 0; c < n; ++c) printMsg(" %9s ", fmtRealBuf(buf, 1, H[r * n + c]));
        printMsg(" ]\n");
    }
    printMsg("\n");
}

void printDiagnostics(int n, const double* g, const double* H) {
    std::vector<double> d(n);
    for (int i = 0; i < n; ++i) d[i] = H[i * n + i];
    printVector("G = [", n, g);
    printVector("Hd= [", n, d.data());
}

}  // namespace

void limitStepToBounds(int n, double* p, const double* x, const SmallVarBounds* bounds, const double* h,
                       double& step, double& lo, double& hi, double& s, int* atBound, bool& active) {
    lo = 0.0;
    hi = 1e51;
    s = 0.0;
    int count = 0;
    for (int j = 0; j < n; ++j) {
        const SmallVarBounds& b = bounds[j];
        if (p[j] == 0.0) {
            atBound[j] = 2;
            continue;
        }
        atBound[j] = 0;
        if (p[j] > 0.0) {
            if (x[j] + 0.1 * h[j] < b.hi) {
                lo = std::max(lo, (b.lo - x[j]) / p[j]);
                hi = std::min(hi, (b.hi - x[j]) / p[j]);
            } else {
                p[j] = 0.0, atBound[j] = 1, ++count;
            }
        } else {
            if (x[j] - 0.1 * h[j] > b.lo) {
                hi = std::min(hi, (b.lo - x[j]) / p[j]);
                lo = std::max(lo, (b.hi - x[j]) / p[j]);
            } else {
                p[j] = 0.0, atBound[j] = 1, ++count;
            }
        }
        if (p[j] != 0.0 && p[j] * p[j] > 1e-10 * b.step) {
            const double t = b.step / std::fabs(p[j]) / 3.0;
            s = s == 0.0 ? t : std::max(s, t);
        }
    }
    if (lo == 0.0) {
        // The step at which every moving variable moves by at least its finite-difference step. Components
        // negligible beside the largest move are left out: one of them would ask for a huge smallest step.
        double largest = 0.0;
        for (int j = 0; j < n; ++j) largest = std::max(largest, std::fabs(p[j]) / h[j]);
        for (int j = 0; j < n; ++j)
            if (p[j] != 0.0 && std::fabs(p[j]) / h[j] >= kNegligibleMove * largest)
                lo = std::max(lo, h[j] / std::fabs(p[j]));
        // Near a bound the room left may be below that step; the search still needs lo < hi.
        lo = std::min(lo, 0.5 * hi);
    }
    if (step > hi) step = hi - 0.01 * (lo + hi);
    if (step < lo) step = lo + 0.01 * (hi + lo);
    active = count > 0;
}

int testSmallConvergence(int n, const double* x, const double* xPrev, double Fnew, double Fold,
                         const double* h, double stepScale, const double* g, const double* H,
                         SmallConvTests& tests, int& counter) {
    const double c = 0.6 / stepScale;
    const double* x1 = xPrev;
    const double* x2 = xPrev + n;
    bool allL = true, allF = true, posH = true, gradOk = true;
    double sumL = 0.0, sumF = 0.0, sumG = 0.0, pred = 0.0;
    for (int i = 0; i < n; ++i) {
        const double tol = h[i] * c;
        const double l = std::fabs(x[i] - x1[i]) / tol;
        const double f = std::max(std::fabs(x[i] - x2[i]), std::fabs(x[i] - x1[i])) / tol;
        allL = allL && l < 1.0;
        allF = allF && f <= 1.0;
        sumL += l * l;
        sumF += f * f;
        const double hii = H[i * n + i];
        if (hii > 0.0) {
            const double q = std::fabs(g[i] / hii) / tol;
            gradOk = gradOk && q <= 1.0;
            sumG += q * q;
            pred += 0.5 * hii * tol * tol;
        } else {
            posH = false;
        }
    }
    tests.t[0] = allL;
    tests.t[1] = allL && allF && sumL < 0.5 && sumF < 0.5;
    tests.t[2] = posH;
    tests.t[3] = posH && gradOk && sumG < 1.0;
    tests.t[4] = Fnew <= Fold && Fold - Fnew <= 2.0 * pred;
    int k = 0;
    for (int t : tests.t) k += t;
    if (k == 5)
        counter += 6;
    else if (k >= 3 && tests.t[0] && tests.t[2])
        counter += 2;
    else
        counter = 0;
    return counter >= 6 ? 1 : 0;
}

void updateSmallHessian(int n, int mode, double* H, const double* s, double alpha, const double* g,
                        const double* gPrev, double* scratch, int& code) {
    code = 0;
    if (mode == 4) mode = 0;
    if (mode != 0 && mode != 2 && mode != 3) {
        printMsg(" ERROR: Must be powel or bfgs");
        return;
    }
    double* Hs = scratch;
    double* y = scratch + n;
    for (int i = 0; i < n; ++i) Hs[i] = dot(n, H + i * n, s);
    const double ss = dot(n, s, s);
    if (ss < 1e-20) return;
    double ymax2 = 0.0;
    for (int i = 0; i < n; ++i) {
        y[i] = (g[i] - gPrev[i]) / alpha;
        ymax2 = std::max(ymax2, y[i] * y[i]);
    }
    const double sy = dot(n, s, y);
    bool bfgs;
    if (mode == 2) {
        if (sy <= 0.0 || sy * sy < ymax2 * kCurvatureFloor) return;
        bfgs = sy * sy > ymax2 * kCurvatureFloor;
    } else if (mode == 0) {
        bfgs = sy > 0.0 && sy * sy > ymax2 * kCurvatureFloor;
    } else {
        bfgs = false;
    }
    if (bfgs) {
        const double sHs = dot(n, Hs, s);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j) H[i * n + j] += y[i] * y[j] / sy - Hs[i] * Hs[j] / sHs;
        code = 2;
    } else {
        // r = y - Hs overwrites Hs.
        for (int i = 0; i < n; ++i) Hs[i] = y[i] - Hs[i];
        const double* r = Hs;
        const double rs = dot(n, r, s);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= i; ++j)
                H[i * n + j] += (r[i] * s[j] + s[i] * r[j]) / ss - rs * s[i] * s[j] / (ss * ss);
        code = 3;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) H[j * n + i] = H[i * n + j];
}

namespace {

// One small minimisation: the arguments, the current point's energy, gradient and Hessian model, and the
// buffers its steps share.
struct SmallRun {
    SmallRun(int mode, int n, double* x, const SmallVarBounds* bounds, double stepScale, int printLevel,
             SmallObjective objective, void* context, double energyUnit)
        : mode(mode),
          n(n),
          x(x),
          bounds(bounds),
          stepScale(stepScale),
          printLevel(printLevel),
          objective(objective),
          context(context),
          factor(energyUnit),
          nn(static_cast<size_t>(n) * n),
          H(nn, 0.0),
          factorCopy(nn + n),
          work(nn + 2 * n),
          g(n),
          p(n, 1.0),
          rhs(n),
          xPrev(2 * n),
          gPrev(n),
          h(n),
          scratch(2 * n),
          pivots(n),
          atBound(n, 0),
          search{context, nullptr, objective} {
        for (int i = 0; i < n; ++i) {
            h[i] = bounds[i].step * stepScale;
            xPrev[i] = xPrev[n + i] = x[i];
            H[i * n + i] = 1.0;
        }
        search.h = h.data();
    }
    SmallRun(const SmallRun&) = delete;
    SmallRun& operator=(const SmallRun&) = delete;

    const int mode, n;
    double* const x;
    const SmallVarBounds* const bounds;
    const double stepScale;
    const int printLevel;
    const SmallObjective objective;
    void* const context;
    const double factor;  // the energy unit of the report
    const size_t nn;
    // xPrev: the last two points, the latest first.
    std::vector<double> H, factorCopy, work, g, p, rhs, xPrev, gPrev, h, scratch;
    std::vector<int> pivots, atBound;
    double s = kNoiseLevel;  // handed through to every objective call
    FdSearchContext search;
    bool threePoint = false;
    char updateCode = 'D';
    double E = 0.0, F = 0.0, gnorm = 0.0, graw = 0.0;
    int newtonRun = 0, counter = 0, totalEvals = 0;

    // Norm of the gradient scaled per variable; freeOnly leaves out the variables held at a bound.
    double scaledNorm(bool freeOnly) const {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            if (!freeOnly || atBound[i] == 0)
                sum += (g[i] * bounds[i].gradScale) * (g[i] * bounds[i].gradScale);
        return std::sqrt(sum);
    }
};

// Energy and gradient at the start (mode 1: with the full Hessian). The forward-difference gradient is
// checked against the slope along it; a mismatch turns on central differences, and the gradient is scaled
// to the measured slope.
void startingDerivatives(SmallRun& r) {
    const int n = r.n;
    if (r.mode == 1) {
        calcEGHfromE(n, r.x, r.E, r.g.data(), r.H.data(), r.p.data(), r.h.data(), &r.s, 6, r.objective,
                     r.context);
        r.updateCode = 'E';
        return;
    }
    calcEGHfromE(n, r.x, r.E, r.g.data(), nullptr, r.p.data(), r.h.data(), &r.s, 3, r.objective, r.context);
    const double gl = norm(n, r.g.data());
    for (int i = 0; i < n; ++i) r.p[i] = -r.g[i] / (gl + 1e-20);
    const double pg = dot(n, r.p.data(), r.g.data());
    double slope = 0.0, cv = 0.0;
    // A vanishing gradient gives no direction to probe; the early exit takes it.
    if (pg != 0.0) {
        double probeE = 0.0;
        calcEGHfromE(n, r.x, probeE, &slope, &cv, r.p.data(), r.h.data(), &r.s, 1, r.objective, r.context);
    }
    if (cv * cv > 1e-16) {
        double psum = 0.0;
        for (int i = 0; i < n; ++i) psum += r.p[i];
        if (psum < 0.0) cv = -cv;
        for (int i = 0; i < n; ++i) r.H[i * n + i] = cv > 0.0 ? cv : 0.5;
    }
    const double ratio = pg != 0.0 ? slope / pg : 1.0;
    if (ratio < 0.0 || ratio > 1.1 || ratio < 0.9) {
        printMsg("Bad gradients detected, turning on 3-FD method\n");
        if (r.printLevel > 1) printMsg("   (LineG %f != %f (P*G)\n", slope, pg);
        r.threePoint = true;
    }
    for (int i = 0; i < n; ++i) r.g[i] *= ratio;
}

void printStart(const SmallRun& r) {
    char buf[32];
    printMsg("Iteration: F%-3s = %12s %9s %9s [%5s]    <%2s>  (%s)\n", "xxx", "Score", "delx", "gnorm",
             "tests", "L", "values...");
    printMsg("Start    : F%-3d = %12s %9s %9.3g  %5s      %2s   (", 0, fmtRealBuf(buf, 4, r.F * r.factor),
             " ", r.gnorm, ".....", "--");
    for (int i = 0; i < r.n; ++i) printMsg("%8.3f ", r.x[i]);
    printMsg(") %c\n", r.updateCode);
    if (r.printLevel >= 2) printDiagnostics(r.n, r.g.data(), r.H.data());
    if (r.printLevel >= 3) printFullH(" Full H = [ ", r.n, r.H.data());
}

// The search direction into p: the Newton step on the model when it descends (at most kMaxNewtonRun in a
// row), else -g scaled by the model's curvature along it ('G'), by a twentieth of the range of the variable
// that moves most in its own steps ('D', the first iteration), or by the last move ('g'). The direction's
// code, blank for a Newton step.
char chooseDirection(SmallRun& r, int it) {
    const int n = r.n;
    std::vector<double>& p = r.p;
    if (r.mode != 4 && (n > 1 || r.H[0] >= 0.0)) {
        std::copy(r.H.begin(), r.H.end(), r.factorCopy.begin());
        std::copy(r.g.begin(), r.g.end(), p.begin());
        const bool solved = solveSmallDense(n, r.factorCopy.data(), p.data(), r.pivots.data());
        if (solved && -dot(n, r.g.data(), p.data()) <= 0.0 && r.newtonRun < kMaxNewtonRun) {
            for (double& v : p) v = -v;
            ++r.newtonRun;
            return ' ';
        }
    }
    r.newtonRun = 0;
    for (int i = 0; i < n; ++i) p[i] = r.graw > 0.0 ? -r.g[i] / r.graw : 0.0;
    double q = 0.0;
    for (int i = 0; i < n; ++i) q += p[i] * dot(n, r.H.data() + i * n, p.data());
    if (q > 0.0) {
        for (double& v : p) v *= r.graw / q;
        return 'G';
    }
    if (it == 0) {
        int k = 0;
        for (int i = 1; i < n; ++i)
            if (std::fabs(p[i] / r.bounds[i].step) > std::fabs(p[k] / r.bounds[k].step)) k = i;
        const double scale = 0.05 * (r.bounds[k].hi - r.bounds[k].lo) / norm(n, p.data());
        for (double& v : p) v *= scale;
        return 'D';
    }
    double moved = 0.0;
    for (int i = 0; i < n; ++i) moved += (r.x[i] - r.xPrev[i]) * (r.x[i] - r.xPrev[i]);
    const double scale = 1.33 * std::sqrt(moved) / norm(n, p.data());
    for (double& v : p) v *= scale;
    return 'g';
}

// The step range along p within the bounds. With variables held at a bound the direction is, on four
// iterations of five, the Newton step of the free variables alone ('N' when that system is singular and -g
// stands in), limited again.
struct StepRange {
    double step = 1.0, lo = 0.0, hi = 0.0, res = 0.0;
};

StepRange limitStep(SmallRun& r, int it, char* dirCode) {
    const int n = r.n;
    StepRange sr;
    bool active = false;
    limitStepToBounds(n, r.p.data(), r.x, r.bounds, r.h.data(), sr.step, sr.lo, sr.hi, sr.res,
                      r.atBound.data(), active);
    if (active && it % 5 != 0) {
        std::vector<int> freeVars;
        for (int i = 0; i < n; ++i)
            if (r.atBound[i] == 0) freeVars.push_back(i);
        const int m = static_cast<int>(freeVars.size());
        for (int a = 0; a < m; ++a) {
            r.rhs[a] = r.g[freeVars[a]];
            for (int b = 0; b < m; ++b) r.factorCopy[a * m + b] = r.H[freeVars[a] * n + freeVars[b]];
        }
        const bool solved = solveSmallDense(m, r.factorCopy.data(), r.rhs.data(), r.pivots.data());
        std::fill(r.p.begin(), r.p.end(), 0.0);
        for (int a = 0; a < m; ++a)
            r.p[freeVars[a]] = solved ? -r.rhs[a] : r.graw > 0.0 ? -r.g[freeVars[a]] / r.graw : 0.0;
        if (!solved) *dirCode = 'N';
        limitStepToBounds(n, r.p.data(), r.x, r.bounds, r.h.data(), sr.step, sr.lo, sr.hi, sr.res,
                          r.atBound.data(), active);
    }
    if (sr.step < sr.lo) sr.step = sr.lo + 0.1 * (sr.hi - sr.lo);
    return sr;
}

// Energy and gradient at the new point, and the Hessian model: evaluated afresh in mode 1, else updated by
// the step.
void derivativesAfterStep(SmallRun& r) {
    const int n = r.n;
    calcEGHfromE(n, r.x, r.E, r.g.data(), nullptr, r.p.data(), r.h.data(), &r.s, r.threePoint ? 4 : 3,
                 r.objective, r.context);
    r.F = r.E;
    r.gnorm = r.scaledNorm(true);
    r.graw = norm(n, r.g.data());
    if (r.mode == 1) {
        calcEGHfromE(n, r.x, r.E, r.g.data(), r.H.data(), r.p.data(), r.h.data(), &r.s, 6, r.objective,
                     r.context);
        r.F = r.E;
        r.updateCode = 'E';
        return;
    }
    std::vector<double> sv(n);
    for (int i = 0; i < n; ++i) sv[i] = r.x[i] - r.xPrev[i];
    int code = 0;
    updateSmallHessian(n, r.mode, r.H.data(), sv.data(), 1.0, r.g.data(), r.gPrev.data(), r.scratch.data(),
                       code);
    r.updateCode = code == 0 ? '-' : code == 2 ? 'B' : code == 3 ? 'P' : '?';
}

void printIteration(const SmallRun& r, int it, double delx, const SmallConvTests& tests, char dirCode,
                    int nfev, int info, bool converged) {
    const int n = r.n;
    char buf[32];
    printMsg("Iteration: F%-3d = %12s %9.3g %9.3g [%c%c%c%c%c]", it + 1, fmtRealBuf(buf, 4, r.F * r.factor),
             delx, r.gnorm, tests.t[0] ? '1' : ' ', tests.t[1] ? '2' : ' ', tests.t[2] ? '3' : ' ',
             tests.t[3] ? '4' : ' ', tests.t[4] ? '5' : ' ');
    if (r.counter == 0)
        printMsg(" %1s", " ");
    else
        printMsg("%2d", r.counter);
    printMsg(" %c<%2d>", dirCode, nfev);
    if (info == 1 || info == 2 || info == 7 || info == 8)
        printMsg("  ");
    else
        printMsg("%2d", info);
    printMsg("(");
    for (int i = 0; i < n; ++i) printMsg("%8.3f%s", r.x[i], r.atBound[i] != 0 ? "*" : " ");
    printMsg(") %c", r.updateCode);
    if (converged) printMsg(" mxs = %d", r.totalEvals);
    printMsg("\n");
    if (r.printLevel >= 2) {
        printDiagnostics(n, r.g.data(), r.H.data());
        printVector("P = [", n, r.p.data());
    }
    if (converged && r.printLevel >= 3) printFullH(" Full H ~=[ ", n, r.H.data());
}

}  // namespace

int smallMinimize(int mode, int n, double* x, const SmallVarBounds* bounds, double stepScale, int printLevel,
                  SmallObjective objective, void* context, const SmallMinLimits& limits) {
    if (n > kFdMaxVars) {
        printMsg("Too many dimensions in calcEGHfromE\n");
        return kFdTooManyVars;
    }
    auto stopped = [&]() { return limits.stopStatus && *limits.stopStatus != 0; };
    SmallRun r(mode, n, x, bounds, stepScale, printLevel, objective, context, limits.energyUnit);
    startingDerivatives(r);
    if (stopped()) return *limits.stopStatus;
    r.F = r.E;
    r.gnorm = r.scaledNorm(false);
    r.graw = norm(n, r.g.data());
    if (printLevel != 0) printStart(r);
    if (r.gnorm < kEarlyExitGradient) {
        if (printLevel != 0) printMsg("exiting early G=%g << %g\n", r.gnorm, kEarlyExitGradient);
        return 0;
    }

    // The lowest point held so far: a noisy objective (each box energy a relaxation) can give a later point
    // a higher energy, and the result is never worse than a point already had.
    std::vector<double> bestX(x, x + n);
    double bestF = r.F;
    auto endAtBest = [&](int result) {
        if (r.F > bestF) {
            if (printLevel != 0)
                printMsg(
                    " Small minimiser: the last point lies above the lowest one held; that one is kept\n");
            std::copy(bestX.begin(), bestX.end(), x);
        }
        return result;
    };

    for (int it = 0;; ++it) {
        if (it >= limits.maxIterations) {
            if (printLevel != 0) printMsg(" Small minimiser: no convergence in %d iterations\n", it);
            return endAtBest(kSmallOutOfIterations);
        }
        char dirCode = chooseDirection(r, it);
        StepRange sr = limitStep(r, it, &dirCode);

        const double Fold = r.F;
        std::copy(r.xPrev.begin(), r.xPrev.begin() + n, r.xPrev.begin() + n);
        std::copy(x, x + n, r.xPrev.begin());
        r.gPrev = r.g;
        int info = 0, nfev = 0;
        smallLineSearch(n, x, r.F, r.g.data(), r.p.data(), sr.step, sr.lo, sr.hi, sr.res, kFtol,
                        r.counter == 0 ? 0.75 : 0.375, kNoiseLevel, kMaxLineEvals, info, r.work.data(), nfev,
                        printLevel < 2 ? 0 : printLevel - 1, &r.search, evalForLineSearch);
        r.totalEvals += nfev;
        if (stopped()) return *limits.stopStatus;
        for (int i = 0; i < n; ++i) x[i] = std::clamp(x[i], bounds[i].lo, bounds[i].hi);
        const double delx = norm(n, r.p.data()) * sr.step;

        derivativesAfterStep(r);
        if (stopped()) return *limits.stopStatus;
        if (r.F < bestF) {
            bestF = r.F;
            std::copy(x, x + n, bestX.begin());
        }
        SmallConvTests tests;
        const int converged = testSmallConvergence(n, x, r.xPrev.data(), r.F, Fold, r.h.data(), stepScale,
                                                   r.g.data(), r.H.data(), tests, r.counter);
        if (printLevel != 0) printIteration(r, it, delx, tests, dirCode, nfev, info, converged != 0);
        if (converged) return endAtBest(0);
    }
}

}  // namespace zq::minimisers
