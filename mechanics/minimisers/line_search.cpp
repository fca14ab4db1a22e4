// Line search of the PCG minimiser (Moré-Thuente with noise mode, best-point fallback and extrapolation) and
// the context's default moves of free coordinates.
#include <algorithm>
#include <cmath>

#include "mechanics/minimisers/minimiser_pcg.h"
#include "runtime/messages.h"

namespace zq::minimisers {

namespace {

// Lower clamp of a trial step; only the fallback to the starting point goes below it, to 0.
constexpr double kStpMin = 1e-20;
// Relative width at which a bracket counts as collapsed. It is finer than the spacing of doubles,
// so in effect both ends must coincide.
constexpr double kXtol = 1e-17;
constexpr double kBigDrop = 0.8999999761581421;  // 0.9 in single precision
// Largest change the next proposal may make to the first step for the early return at the end of
// the loop.
constexpr double kEarlyStep = 0.10000000149011612;
// Share of the way from stx to sty that a bounded proposal may cover.
constexpr double kBisect = 0.6600000262260437;

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Zero of the slope's secant through (s1, d1) and (s2, d2).
double secant(double s1, double d1, double s2, double d2) {
    // Points (0, -2) and (1, 1) give 1 - 1/3 = 2/3. Equal slopes have no crossing, so the midpoint
    // is returned.
    const double den = d2 - d1;
    return den != 0.0 ? s2 - d2 * (s2 - s1) / den : 0.5 * (s1 + s2);
}

}  // namespace

// Free coordinates: every atom triple moves straight, and the slope is summed triple by triple.
void PcgContext::moveAlongStep(int n, double* x, const double* x0, double alpha, const double* p) {
    // Positions are built from x0 each time, not from the last trial, so trials may come in any
    // order and alpha 0 brings the start back.
    for (int e = 0; 3 * e + 2 < n; ++e)
        for (int k = 0; k < 3; ++k) x[3 * e + k] = x0[3 * e + k] + alpha * p[3 * e + k];
}

// The unnamed arguments receive the start and the current point, which a straight move does not
// need because its direction is p everywhere.
double PcgContext::slopeAlongStep(int n, const double* g, const double* p, const double*, const double*) {
    double sum = 0.0;
    for (int e = 0; 3 * e + 2 < n; ++e) sum += dot(3, g + 3 * e, p + 3 * e);
    return sum;
}

// One Moré-Thuente update. stx is the best step so far and sty the other end of the interval; fp
// and dp belong to the trial stp. The new trial comes from a cubic and a quadratic or secant
// model, chosen by four cases, and then the interval is updated. info names the case.
void cubicStep(double* stx, double* fx, double* dx, double* sty, double* fy, double* dy, double* stp,
               double fp, double dp, int* brackt, double stpmin, double stpmax, int* info) {
    *info = 0;
    // A bracketed trial must lie strictly inside the interval, and the slope at stx must point
    // towards it. Otherwise nothing changes and info stays 0, which makes pcgLineSearch fall back
    // to its best step.
    if ((*brackt && (*stp <= std::min(*stx, *sty) || *stp >= std::max(*stx, *sty))) ||
        *dx * (*stp - *stx) >= 0.0 || stpmax < stpmin)
        return;
    // Negative when the two slopes have opposite signs. dx cannot be 0 here, since the check above
    // has returned in that case.
    const double sgnd = dp * (*dx / std::fabs(*dx));
    bool bound;
    double stpf;
    // Case 1: the trial is higher, so a minimum lies between it and stx. For 2a² - a with stx 0
    // and stp 1 (fx 0, dx -1, fp 1, dp 3), theta is -1 and gamma 2, so r = 2/8 and the next step
    // is 0.25, the true minimum.
    if (fp > *fx) {
        *info = 1;
        bound = true;
        const double theta = 3.0 * (*fx - fp) / (*stp - *stx) + *dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(*dx), std::fabs(dp)});
        // Dividing by the largest magnitude keeps the squares from overflowing, and the max with 0
        // stops rounding from passing a negative number to sqrt. The other cases do the same.
        double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (*dx / s) * (dp / s)));
        if (*stp < *stx) gamma = -gamma;
        const double pp = (gamma - *dx) + theta, qq = ((gamma - *dx) + gamma) + dp;
        const double r = pp / qq;
        const double stpc = *stx + r * (*stp - *stx);
        const double stpq = *stx + ((*dx / ((*fx - fp) / (*stp - *stx) + *dx)) / 2.0) * (*stp - *stx);
        // The cubic step is used when it is nearer to stx; otherwise the midpoint of the two
        // guards against a step that is too long.
        stpf = std::fabs(stpc - *stx) < std::fabs(stpq - *stx) ? stpc : stpc + (stpq - stpc) / 2.0;
        *brackt = 1;
    } else if (sgnd < 0.0) {
        *info = 2;
        // Case 2: lower energy but a slope of opposite sign, so the minimum lies between the
        // points. The candidate farther from the trial is taken.
        bound = false;
        const double theta = 3.0 * (*fx - fp) / (*stp - *stx) + *dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(*dx), std::fabs(dp)});
        double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (*dx / s) * (dp / s)));
        if (*stp > *stx) gamma = -gamma;
        const double pp = (gamma - dp) + theta, qq = ((gamma - dp) + gamma) + *dx;
        const double r = pp / qq;
        const double stpc = *stp + r * (*stx - *stp);
        const double stpq = *stp + (dp / (dp - *dx)) * (*stx - *stp);
        stpf = std::fabs(stpc - *stp) > std::fabs(stpq - *stp) ? stpc : stpq;
        *brackt = 1;
    } else if (std::fabs(dp) < std::fabs(*dx)) {
        *info = 3;
        // Case 3: lower energy, same sign, flatter slope. The cubic may have no minimum beyond the
        // trial.
        bound = true;
        const double theta = 3.0 * (*fx - fp) / (*stp - *stx) + *dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(*dx), std::fabs(dp)});
        double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (*dx / s) * (dp / s)));
        if (*stp > *stx) gamma = -gamma;
        const double pp = (gamma - dp) + theta, qq = (gamma + (*dx - dp)) + gamma;
        const double r = pp / qq;
        double stpc;
        // A negative r puts the cubic's minimum on the far side of the trial from stx; otherwise
        // the step limit on that side stands in for it.
        if (r < 0.0 && gamma != 0.0)
            stpc = *stp + r * (*stx - *stp);
        else
            stpc = *stp > *stx ? stpmax : stpmin;
        const double stpq = *stp + (dp / (dp - *dx)) * (*stx - *stp);
        // Inside a bracket the nearer candidate is the careful choice; without one the farther
        // candidate speeds up the search.
        if (*brackt)
            stpf = std::fabs(*stp - stpc) < std::fabs(*stp - stpq) ? stpc : stpq;
        else
            stpf = std::fabs(*stp - stpc) > std::fabs(*stp - stpq) ? stpc : stpq;
    } else {
        *info = 4;
        // Case 4: lower energy with a slope that is not flattening. A bracket is interpolated
        // between the trial and sty; without one the step runs to its limit.
        bound = false;
        if (*brackt) {
            const double theta = 3.0 * (fp - *fy) / (*sty - *stp) + *dy + dp;
            const double s = std::max({std::fabs(theta), std::fabs(*dy), std::fabs(dp)});
            double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (*dy / s) * (dp / s)));
            if (*stp > *sty) gamma = -gamma;
            const double pp = (gamma - dp) + theta, qq = ((gamma - dp) + gamma) + *dy;
            const double r = pp / qq;
            stpf = *stp + r * (*sty - *stp);
        } else {
            stpf = *stp > *stx ? stpmax : stpmin;
        }
    }
    // The interval is updated after stpf is computed, because the formulas need the old ends. When
    // the slope changed sign, the old stx moves to sty before the trial replaces it.
    if (fp > *fx) {
        *sty = *stp;
        *fy = fp;
        *dy = dp;
    } else {
        if (sgnd < 0.0) {
            *sty = *stx;
            *fy = *fx;
            *dy = *dx;
        }
        *stx = *stp;
        *fx = fp;
        *dx = dp;
    }
    stpf = std::min(stpmax, stpf);
    stpf = std::max(stpmin, stpf);
    *stp = stpf;
    // In cases 1 and 3 the next trial stays within 0.66 of the way to sty, so with ends 0 and 1 it
    // is at most 0.66. The ends used are the updated ones.
    if (*brackt && bound) {
        if (*sty > *stx)
            *stp = std::min(*stx + kBisect * (*sty - *stx), *stp);
        else
            *stp = std::max(*stx + kBisect * (*sty - *stx), *stp);
    }
}

// Runs cubicStep on f - stp * dgtest, which measures energies against the sufficient-decrease
// line. With start energy 0, dgtest -0.2 and a trial at 1 of energy -0.1, the modified value is
// +0.1, so too small a drop counts as a rise. The line is added back at the updated stx and sty.
void modifiedCubicStep(double* stx, double* fx, double* dgx, double* sty, double* fy, double* dgy,
                       double* stp, double f, double dg, double dgtest, int* brackt, double stmin,
                       double stmax, int* infoc) {
    double fm = f - *stp * dgtest, fxm = *fx - *stx * dgtest, fym = *fy - *sty * dgtest;
    double dgm = dg - dgtest, dgxm = *dgx - dgtest, dgym = *dgy - dgtest;
    cubicStep(stx, &fxm, &dgxm, sty, &fym, &dgym, stp, fm, dgm, brackt, stmin, stmax, infoc);
    *fx = fxm + *stx * dgtest;
    *fy = fym + *sty * dgtest;
    *dgx = dgxm + dgtest;
    *dgy = dgym + dgtest;
}

// Searches along p from the point in x, which is saved in x0. On return from the loop, x, g and f
// belong to the last evaluated step, which is also s.stp. Positive info is an accepted step,
// negative a stop or the early return.
void pcgLineSearch(LineSearchArgs& s) {
    const int n = s.n;
    s.nfev = 0;
    // Unusable arguments return with nfev 0 and info unchanged.
    if (n <= 0 || s.stp <= 0.0 || s.ftol < 0.0 || s.gtol < 0.0 || s.stpmax < kStpMin || s.maxfev <= 0) return;
    double* x = s.x;
    double* g = s.g;
    double* p = s.p;
    PcgContext& ctx = *s.context;
    const double tolF = energyResolution(s.mm4 != 0);
    double dginit = dot(n, g, p);
    const double gg0 = dot(n, g, g);
    std::copy(x, x + n, s.x0);
    int repairs = 0;
    // The search needs a downhill p. Otherwise p is mixed with the negative gradient, scaled to
    // p's own length, and if that fails replaced by it.
    if (dginit >= 0.0) {
        if (s.printLevel > 1) printMsg("WARNING: Hessian not accurate (l)");
        const double ratio = std::sqrt(dot(n, p, p)) / std::sqrt(gg0);
        // The new slope is the old one minus |p||g|, which is 0 when p points along g: g = (1, 0)
        // and p = (2, 0) give ratio 2 and p = 0. That case goes on to plain steepest descent.
        for (int i = 0; i < n; ++i) p[i] -= ratio * g[i];
        dginit = dot(n, g, p);
        repairs = 1;
        if (dginit >= 0.0) {
            if (s.printLevel > 1) printMsg(" ...Hessian not accurate in 2 directions");
            for (int i = 0; i < n; ++i) p[i] = -g[i];
            dginit = dot(n, g, p);
            repairs = 2;
            if (dginit >= 0.0) {
                printMsg("WARNING: GRADIENT not accurate");
                // nfev is still 0 here, which tells this 7 from the 7 of a step accepted at the
                // first trial.
                s.info = 7;
                return;
            }
        }
        double t = 0.0;
        for (int i = 0; i + 2 < n; i += 3)
            t = std::max(t, p[i] * p[i] + p[i + 1] * p[i + 1] + p[i + 2] * p[i + 2]);
        // The caller's step belonged to the old direction. The new one moves the farthest-moving
        // triple by 0.25, and the limit by 1.25: a longest triple of 2 gives steps of 0.125 and
        // 0.625.
        s.stp = t > 0.0 ? 0.25 / std::sqrt(t) : 1.0;
        s.stpmax = 5.0 * s.stp;
    }
    const double finit = *s.f;
    const double dgtest = s.ftol * dginit;
    double stx = 0.0, sty = 0.0, fx = finit, fy = finit, dgx = dginit, dgy = dginit;
    int brackt = 0;
    bool stage1 = true;
    // Any non-zero value will do; 0 would look like a step refused by cubicStep.
    int infoc = 1;
    double width = s.stpmax - kStpMin, width1 = 2.0 * width;
    // Energy differences below this count as noise. It grows with the size of the starting energy.
    const double noiseThr = (1.0 + std::fabs(finit)) * tolF;
    const double bigDrop = finit + kBigDrop * dginit;
    // The fallback point begins as the start itself, so stBest 0 means that no better trial has
    // been recorded.
    double stBest = 0.0, fBest = finit, dgBest = dginit, ggBest = gg0;
    // Once set, noise mode lasts for the rest of the search and steers by slopes instead of
    // energies.
    bool noise = false;
    double scale = 0.0;
    double stp = s.stp;
    double stmin = 0.0, stmax = 0.0;
    for (;;) {
        if (brackt) {
            stmin = std::min(stx, sty);
            stmax = std::max(stx, sty);
        } else {
            stmin = stx;
            // Without a bracket the next trial may go four times the last advance beyond the
            // current one: from stx 0 and stp 1 up to 5.
            stmax = stp + 4.0 * (stp - stx);
        }
        stp = std::min(std::max(stp, kStpMin), s.stpmax);
        // When the proposal is unusable or one evaluation is left, that evaluation goes to the
        // best step, so that x, g and f agree with the step returned.
        if ((brackt && (stp <= stmin || stp >= stmax)) || s.nfev >= s.maxfev - 1 || infoc == 0 ||
            (brackt && stmax - stmin <= kXtol * stmax)) {
            if (stBest == 0.0 && s.printLevel > 3)
                printMsg("WARNING: Unable to decrease energy in line search (l)");
            stp = stBest;
        }
        ctx.moveAlongStep(n, x, s.x0, stp, p);
        int out = 0;
        double f = 0.0;
        s.objective->evaluate(n, x, &f, g, nullptr, nullptr, nullptr,
                              s.evalFlag ? kPcgCodeGradient : kPcgCodeGradientNoSelector, &out);
        *s.f = f;
        int info = 0;
        ++s.nfev;
        const double dg = ctx.slopeAlongStep(n, g, p, s.x0, x);
        const double gg = dot(n, g, g);
        const double ftest1 = finit + stp * dgtest;
        if (std::fabs(finit - f) < noiseThr) {
            noise = true;
            // A bracket built from energies that cannot be told apart means nothing, so it is
            // dropped.
            if (s.nfev >= 2) brackt = 0;
        }
        // The tests run in this order so that a later one overrides an earlier one; acceptance,
        // tested last, overrides them all.
        if ((brackt && (stp <= stmin || stp >= stmax)) || infoc == 0) info = 6;
        if (stp == s.stpmax && f <= ftest1 && dg <= dgtest) info = 5;
        if (stp == kStpMin && (f > ftest1 || dg >= dgtest)) info = 4;
        if (s.nfev >= s.maxfev) info = 3;
        if (brackt && stmax - stmin <= kXtol * stmax) info = 2;
        // What rests on the slope alone (the acceptance when the sufficient decrease lies below the
        // resolution; noise mode's acceptance and its best point for the fallback) needs the point no higher
        // than the start beyond the resolution: noise mode stays on once one trial came within it of the
        // start's energy, and a later trial on a hump (slope near zero, gradient smaller) passed however
        // high it lay.
        const bool noHigher = f - finit < noiseThr;
        // With an ftol below the energy resolution the decrease test says nothing, so a slope
        // limit tightened to 0.7 of gtol decides instead.
        if (s.ftol >= tolF) {
            if (f <= ftest1 && std::fabs(dg) <= s.gtol * (-dginit)) info = 1;
        } else if (noHigher && std::fabs(dg) <= 0.7 * s.gtol * (-dginit)) {
            info = 1;
        }
        if (info == 0 && noise && noHigher &&
            ((std::fabs(dg) < std::fabs(dginit) && std::fabs(gg) < std::fabs(gg0)) ||
             std::fabs(dg) <= s.gtol * (-dginit)))
            info = 1;
        // Withdraws an acceptance while the energy still falls steeply: no bracket, slope still
        // downhill, under half the budget used, and a drop of at least 0.9 |dginit|. A longer step
        // is then tried.
        if (info == 1 && dg * dginit > 0.0 && s.nfev < s.maxfev / 2 && !brackt && f <= bigDrop) info = 0;
        if (s.printLevel >= 4) {
            if (s.nfev == 1) {
                const double pn = std::sqrt(dot(n, p, p));
                scale = pn > 0.0 ? static_cast<double>(1.73f) / (n * pn) : 0.0;
                printMsg(" ..ls : %2d %12.4e %12.3e g*s= %9.1e |G|= %9.1e\n", 0, 0.0, 0.0, scale * dginit,
                         std::sqrt(gg0));
            }
            printMsg(" ..ls : %2d %12.4e %12.3e g*s= %9.1e |G|= %9.1e [%d] %s%s\n", s.nfev, f - finit, stp,
                     scale * dg, std::sqrt(gg), info, noise ? "(g)" : "(f)", brackt ? " [] " : "");
        }
        if (info == 1) {
            // The code tells how the step was found: the last cubicStep case, 5 or 6 for cases 3
            // and 4 without a bracket, 7 or 8 for a first trial with the slope's sign changed or
            // not. After the second repair 10 is added, so 7 becomes 17.
            int result = infoc;
            if ((result == 3 || result == 4) && !brackt) result += 2;
            if (s.nfev == 1) result = dginit * dg < 0.0 ? 7 : 8;
            if (repairs == 2) {
                const int base = s.nfev == 1 ? result : infoc;
                s.info = 10 + base;
            } else {
                s.info = result;
            }
            s.stp = stp;
            return;
        }
        if (info >= 2) {
            // A zero step means the search ended at its start, shown by 10 more: running out of
            // evaluations gives -3 after progress and -13 without.
            s.info = stp == 0.0 ? -info - 10 : -info;
            s.stp = stp;
            return;
        }
        // From here on the plain function is used even when a trial misses the sufficient
        // decrease.
        if (f <= ftest1 && dg >= std::min(s.ftol, s.gtol) * dginit) stage1 = false;
        if (!noise) {
            if (f < fBest) {
                stBest = stp;
                fBest = f;
                dgBest = dg;
            }
        } else if (noHigher && (gg < ggBest || (stBest == 0.0 && std::fabs(dg) < std::fabs(dgBest)))) {
            stBest = stp;
            fBest = f;
            dgBest = dg;
            ggBest = gg;
        }
        // The update below overwrites stp, but the early return must report the step at which x, g
        // and f were evaluated.
        const double stpOld = stp;
        if (noise) {
            if (!brackt && dg > 0.0) {
                sty = stp;
                fy = f;
                dgy = dg;
                brackt = 1;
                infoc = 2;
                stp = std::fabs(stp - stx) < 0.01 ? 0.5 * (stx + stp) : secant(stx, dgx, stp, dg);
            } else if (!brackt) {
                // Still downhill but flattening: the last two points are extrapolated to zero
                // slope. Slopes -4 at 0 and -2 at 1 give a next step of 2. A slope that grew
                // steeper halves the step instead.
                if (dg > dgx) {
                    stx = sty;
                    dgx = dgy;
                    sty = stp;
                    dgy = dg;
                    stp = secant(stx, dgx, sty, dgy);
                } else {
                    stp = stp / 2.0;
                }
                infoc = 4;
            } else {
                // Inside a bracket the sign of the slope decides which end the trial replaces, so
                // that the zero of the slope stays between them.
                if (dg > 0.0) {
                    sty = stp;
                    fy = f;
                    dgy = dg;
                } else {
                    stx = stp;
                    fx = f;
                    dgx = dg;
                }
                infoc = 2;
                // Ends this close or slopes this similar make the secant unreliable, so the
                // interval is halved.
                stp = (std::fabs(sty - stx) < 0.01 || std::fabs(dgy - dgx) < 1e-10)
                          ? 0.5 * (stx + sty)
                          : secant(stx, dgx, sty, dgy);
            }
        } else if (stage1 && f <= fx && f > ftest1 && !brackt) {
            modifiedCubicStep(&stx, &fx, &dgx, &sty, &fy, &dgy, &stp, f, dg, dgtest, &brackt, stmin, stmax,
                              &infoc);
        } else {
            cubicStep(&stx, &fx, &dgx, &sty, &fy, &dgy, &stp, f, dg, &brackt, stmin, stmax, &infoc);
        }
        if (brackt) {
            // width1 is the width from two updates back. A bracket that has not shrunk below 0.66
            // of it is bisected, which prevents a long run of tiny reductions.
            if (std::fabs(sty - stx) >= 0.66 * width1) stp = stx + 0.5 * (sty - stx);
            width1 = width;
            width = std::fabs(sty - stx);
        }
        // Early acceptance only of an energy no higher than the start's: a first trial beyond a hump, on a
        // flat stretch, passes the slope and step tests however high it lies.
        if (s.nfev == 1 && f <= finit && std::fabs(dg) <= 2.0 * s.gtol * (-dginit) &&
            std::fabs(stp - stpOld) < kEarlyStep) {
            s.stp = stpOld;
            // A collapsed bracket with a non-zero step returns -2 as well; here nfev is 1.
            s.info = -2;
            return;
        }
    }
}

}  // namespace zq::minimisers
