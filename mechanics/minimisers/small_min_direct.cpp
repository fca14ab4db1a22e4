// The small minimiser for a caller that provides its own energy, gradient and Hessian.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/minimisers/small_min.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::minimisers {

namespace {

// Minimises a function of a few bounded variables when the caller's provider returns energy,
// gradient and, on request, Hessian. Each iteration builds a direction p from the gradient g and
// the model Hessian H, turns the bounds into a range of multiples of p, and hands both to the line
// search, which moves x, F and g in place. The new point is scored by five tests that feed a
// running counter. Unless that ends the run, H is re-requested or updated from the step and the
// gradient change, so the gradient and point from before the search must be kept until then.
constexpr double kFtol = 1e-10;
constexpr double kNoiseLevel = -4.0;
constexpr double kEarlyExitGradient = 5e-8;

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// With stride n + 1 the same loop walks the diagonal of the row-major Hessian; stride 1 prints a
// plain vector.
void printEntries(const char* label, int n, const double* v, int stride) {
    char buf[32];
    printMsg(" %60s %s", "", label);
    for (int i = 0; i < n; ++i) printMsg("%9s", fmtRealBuf(buf, 1, v[i * stride]));
    printMsg("]\n");
}

}  // namespace

int smallMinimizeDirect(int mode, int n, double* x, const SmallVarBounds* bounds, int printLevel,
                        SmallEvalFn provider, void* context, const SmallMinLimits& limits) {
    auto stopped = [&]() { return limits.stopStatus && *limits.stopStatus != 0; };
    const double factor = limits.energyUnit;
    const size_t nn = static_cast<size_t>(n) * n;
    std::vector<double> H(nn, 0.0), factorCopy(nn), work(nn + 2 * n), g(n), p(n, 0.0), xPrev(n), gPrev(n);
    std::vector<int> pivots(n);
    // Starting from the unit matrix makes the first Newton direction plain -g in the modes that
    // never request a Hessian.
    for (int i = 0; i < n; ++i) H[i * n + i] = 1.0;
    double s = kNoiseLevel;
    int providerInfo = 0;
    double F = 0.0, curvature = 0.0;
    char updateCode = '1';
    if (mode == 1) {
        provider(n, x, F, g.data(), H.data(), p.data(), &s, 3, providerInfo, context);
        updateCode = 'E';
    } else {
        provider(n, x, F, g.data(), &curvature, p.data(), &s, 2, providerInfo, context);
    }
    if (stopped()) return *limits.stopStatus;
    auto scaledNorm = [&]() {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += (g[i] * bounds[i].gradScale) * (g[i] * bounds[i].gradScale);
        return std::sqrt(sum);
    };
    // The scaled norm serves the tests and the report; the raw one normalises the steepest-descent
    // direction, which has to ignore gradScale.
    double gnorm = scaledNorm();
    double graw = std::sqrt(dot(n, g.data(), g.data()));
    const bool oneVar = n == 1;
    const int maxfev = oneVar ? 8 : 7;
    const double gtolBase = oneVar ? 0.005 : 0.75;

    if (printLevel != 0) {
        printMsg("Iteration: F%-3s = %12s %9s %9s [%5s]   <%2s>  (%s)\n", "xxx", "Score", "delx", "gnorm",
                 "tests", "L", "values...");
        printMsg("Start    : F%-3d = %12.8g %9s %9.3g  %5s     %2s   (", 0, F * factor, " ", gnorm, ".....",
                 "--");
        for (int i = 0; i < n; ++i) printMsg("%8.3f ", x[i]);
        printMsg(") %c\n", updateCode);
        if (printLevel >= 2) {
            printEntries("G = [ ", n, g.data(), 1);
            printEntries("Hd= [ ", n, H.data(), n + 1);
        }
    }
    if (gnorm < kEarlyExitGradient) {
        if (printLevel != 0) printMsg("exiting early G=%f << %f\n", gnorm, kEarlyExitGradient);
        return 0;
    }

    int counter = 0, totalEvals = 0;
    for (int it = 0;; ++it) {
        // Checked before any work, so a limit of 0 still costs the starting evaluation and leaves
        // x unchanged.
        if (it >= limits.maxIterations) {
            if (printLevel != 0) printMsg(" Small minimiser: no convergence in %d iterations\n", it);
            return kSmallOutOfIterations;
        }
        char dirCode = ' ';
        bool newton = false;
        // With one variable, negative curvature would send the Newton step uphill, so the solve is
        // skipped.
        if (mode != 4 && (n > 1 || H[0] >= 0.0)) {
            // The solver works on copies, because H is still needed for the curvature below and
            // for the later update.
            std::copy(H.begin(), H.end(), factorCopy.begin());
            std::copy(g.begin(), g.end(), p.begin());
            // This solves H p = g and negates p afterwards. The sign test accepts p only if -p
            // does not climb; a failed solve or an uphill result falls through to steepest
            // descent.
            if (solveSmallDense(n, factorCopy.data(), p.data(), pivots.data()) &&
                -dot(n, g.data(), p.data()) <= 0.0) {
                for (double& v : p) v = -v;
                newton = true;
            }
        }
        if (!newton) {
            for (int i = 0; i < n; ++i) p[i] = graw > 0.0 ? -g[i] / graw : 0.0;
            double q = 0.0;
            // q is the curvature along the unit direction, and graw / q is the length that
            // minimises the quadratic model. With g = (3, 4) and H twice the unit matrix, graw = 5
            // and q = 2, so p becomes (-1.5, -2).
            for (int i = 0; i < n; ++i) q += p[i] * dot(n, H.data() + i * n, p.data());
            const double pl = std::sqrt(dot(n, p.data(), p.data()));
            if (q > 0.0) {
                for (double& v : p) v *= graw / q;
                dirCode = 'G';
            } else if (it == 0) {
                // No earlier move exists to set a length, so p gets 5% of the range of the
                // variable that moves most relative to its step: a range of 10 gives length 0.5.
                int k = 0;
                for (int i = 1; i < n; ++i)
                    if (std::fabs(p[i] / bounds[i].step) > std::fabs(p[k] / bounds[k].step)) k = i;
                for (double& v : p) v *= 0.05 * (bounds[k].hi - bounds[k].lo) / pl;
                dirCode = 'D';
            } else {
                // Without positive curvature the model gives no length, so the last move is
                // stretched by a third.
                double moved = 0.0;
                for (int i = 0; i < n; ++i) moved += (x[i] - xPrev[i]) * (x[i] - xPrev[i]);
                for (double& v : p) v *= 1.33 * std::sqrt(moved) / pl;
                dirCode = 'g';
            }
        }

        // lo and hi are multiples of p, not coordinates. For x = 1 in bounds 0 to 3 and p = -0.5,
        // hi is 2 and lo stays 0.
        double lo = 0.0, hi = 1e51, xtol = 0.0;
        for (int i = 0; i < n; ++i) {
            if (p[i] > 0.0) {
                lo = std::max({lo, (bounds[i].lo - x[i]) / p[i], 0.0});
                hi = std::min(hi, (bounds[i].hi - x[i]) / p[i]);
            } else if (p[i] < 0.0) {
                hi = std::min(hi, (bounds[i].lo - x[i]) / p[i]);
                lo = std::max({lo, (bounds[i].hi - x[i]) / p[i], 0.0});
            }
            xtol = std::max(xtol, std::fabs(p[i]) * bounds[i].step);
        }
        // Step 1 is the full step p; if the bounds exclude it, the search starts mid-range. Early
        // iterations start shorter still, while H is little tested: with hi = 4, the first starts
        // at 0.02 and later ones before iteration n at 0.2.
        double step = 1.0;
        if (hi < 1.0 || lo > 1.0) step = (lo + hi) / 2.0;
        if (it == 0 && step > 0.01 * hi)
            step = 0.005 * hi;
        else if (it > 0 && it < n && step > 0.1 * hi)
            step = 0.05 * hi;
        if (step < lo) step = lo + 0.1 * (hi - lo);

        const double Fold = F;
        // Saved before the search overwrites x and g; xPrev sizes a fallback step, gPrev feeds the
        // Hessian update.
        std::copy(x, x + n, xPrev.begin());
        gPrev = g;
        int info = 0, nfev = 0;
        // Once the tests begin to pass, the slope tolerance is halved, for example from 0.75 to
        // 0.375, for a more exact search.
        const double gtol = counter != 0 ? gtolBase / 2.0 : gtolBase;
        smallLineSearch(n, x, F, g.data(), p.data(), step, lo, hi, xtol, kFtol, gtol, kNoiseLevel, maxfev,
                        info, work.data(), nfev, printLevel < 2 ? 0 : printLevel - 1, context, provider);
        totalEvals += nfev;
        if (stopped()) return *limits.stopStatus;
        const double pl = std::sqrt(dot(n, p.data(), p.data()));
        const double delx = pl * step;
        if (n > 1) {
            // g[0] holds only a slope after the search, so the full gradient is fetched before the
            // norms are taken.
            provider(n, x, F, g.data(), &curvature, p.data(), &s, 2, providerInfo, context);
        } else if (pl > 0.0) {
            // The search leaves its slope per unit length along p; along the one variable that is the
            // gradient up to the sign of p.
            g[0] = p[0] > 0.0 ? g[0] : -g[0];
        }
        gnorm = scaledNorm();
        graw = std::sqrt(dot(n, g.data(), g.data()));

        // The added 1 keeps the tolerances from vanishing near zero; F = -99 gives epsE = 0.05, in
        // the provider's own unit rather than the printed one.
        const double epsE = 0.0005 * (std::fabs(F) + 1.0);
        const double epsX = 0.0005 * (std::sqrt(dot(n, x, x)) + 1.0);
        const int t[5] = {F <= Fold && Fold - F < epsE, delx < 0.005, delx < epsX, gnorm < epsE,
                          gnorm < 0.005};
        const int k = t[0] + t[1] + t[2] + t[3] + t[4];
        // Convergence needs sustained success, since a poor iteration resets the count. For n = 2
        // the threshold is 8: two iterations passing all five tests, or four passing three or
        // four.
        if (k == 5)
            counter += 4;
        else if (k >= 3)
            counter += 2;
        else if (k == 2 && t[0])
            counter += 1;
        else
            counter = 0;
        // Far tighter margins end the run at once, as 10n reaches 2n + 4 for every n from 1 up.
        if (k >= 4 && Fold - F < 0.01 * epsE && delx < 0.05 * epsX && gnorm < 0.05 * epsE &&
            gnorm < 0.00025 && delx < 0.00025)
            counter = 10 * n;
        const bool converged = counter >= 2 * n + 4;

        // The next iteration needs fresh derivatives at the new x; a converged run skips that
        // cost.
        if (!converged) {
            if (mode == 1) {
                provider(n, x, F, g.data(), H.data(), p.data(), &s, 3, providerInfo, context);
                updateCode = 'E';
            } else {
                provider(n, x, F, g.data(), &curvature, p.data(), &s, 2, providerInfo, context);
                std::vector<double> scratch(2 * n);
                int code = 0;
                updateSmallHessian(n, mode, H.data(), p.data(), step, g.data(), gPrev.data(), scratch.data(),
                                   code);
                updateCode = code == 0 ? '-' : code == 2 ? 'B' : code == 3 ? 'P' : '?';
            }
            if (stopped()) return *limits.stopStatus;
        } else {
            updateCode = ' ';
        }

        if (printLevel != 0) {
            printMsg("Iteration: F%-3d = %12.6g %9.3g %9.3g [%c%c%c%c%c]", it + 1, F * factor, delx, gnorm,
                     t[0] ? '1' : ' ', t[1] ? '2' : ' ', t[2] ? '3' : ' ', t[3] ? '4' : ' ',
                     t[4] ? '5' : ' ');
            if (counter == 0)
                printMsg(" %1s", " ");
            else
                printMsg("%2d", counter);
            printMsg(" <%2d>%c (", nfev, dirCode);
            for (int i = 0; i < n; ++i) printMsg("%8.3f ", x[i]);
            printMsg(") %c", updateCode);
            // The total counts evaluations inside the line searches only, not the direct provider
            // calls.
            if (converged) printMsg(" mxs = %d\n", totalEvals);
            printMsg("\n");
            if (printLevel >= 2) {
                printEntries("G = [ ", n, g.data(), 1);
                printEntries("Hd= [ ", n, H.data(), n + 1);
            }
        }
        if (converged) return 0;
    }
}

}  // namespace zq::minimisers
