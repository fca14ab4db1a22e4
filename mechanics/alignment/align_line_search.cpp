// The line search of the alignment optimiser: Moré and Thuente's method with the alignment's safeguards.
#include "mechanics/alignment/align_line_search.h"

#include <algorithm>
#include <cmath>

namespace zq::alignment {

namespace {

// Finds a step along a direction that lowers an objective enough and flattens its slope.
// alignLineSearch first makes sure that the direction descends, then loops: it evaluates a trial
// step, tests whether to end, and otherwise hands the value and slope to safeguardedStep. That
// routine updates the interval kept in StepInterval and proposes the next trial. When the interval
// or the evaluations run out, the last evaluation is made at the lowest step met, so x, f and g
// belong to the step returned.
constexpr double kXtol = 1e-17;    // relative width below which the interval counts as closed
constexpr double kStpMin = 1e-20;  // step bounds
constexpr double kStpMax = 1e20;
// Reach of an unbracketed search: with stx = 0, a trial of 1 lets the next one go up to 1 + 4 * 1
// = 5.
constexpr double kExtrapolate = 4.0;
// Single-precision values of 0.66 and 0.9, kept as the method has always used them.
constexpr double kShrink = static_cast<double>(0.66f);
constexpr double kContinueSlope = static_cast<double>(0.9f);

}  // namespace

// Builds each trial from the saved start x0 and not from the previous x, so rounding does not pile
// up over the trials.
void axpyStep(int n, double stp, const double* s, const double* x0, double* x) {
    for (int i = 0; i < n; ++i) x[i] = s[i] * stp + x0[i];
}

double dotN(int n, const double* a, const double* b) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

void safeguardedStep(StepInterval& iv, double* stpIo, double fp, double dp, double stpmin, double stpmax,
                     int* info) {
    double& stx = iv.stx;
    double& fx = iv.fx;
    double& dx = iv.dx;
    double& sty = iv.sty;
    double& fy = iv.fy;
    double& dy = iv.dy;
    const double stp = *stpIo;
    *info = 0;
    // These checks also protect the divisions below: past them dx * (stp - stx) is negative, so
    // neither dx nor stp - stx is zero.
    if ((iv.brackt && (stp <= std::min(stx, sty) || stp >= std::max(stx, sty))) || dx * (stp - stx) >= 0.0 ||
        stpmax < stpmin)
        return;
    // dp times the sign of dx: negative when the slopes at stx and stp point opposite ways.
    const double sgnd = dp * (dx / std::fabs(dx));
    double stpf, stpc, stpq;
    bool bound;
    if (fp > fx) {
        // Higher value: the minimum is bracketed.
        *info = 1;
        bound = true;
        const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        // Scaling by the largest magnitude keeps the squares under the root from overflowing.
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
        if (stp < stx) gamma = -gamma;
        const double p = (gamma - dx) + theta;
        const double q = ((gamma - dx) + gamma) + dp;
        stpc = stx + (p / q) * (stp - stx);
        stpq = stx + ((dx / ((fx - fp) / (stp - stx) + dx)) / 2.0) * (stp - stx);
        // Takes the cubic step if it is nearer to stx, else the midpoint of both. With stx = 0, fx
        // = 0, dx = -1 and stp = 1, fp = 1, dp = 3, both formulas give 0.25.
        stpf = std::fabs(stpc - stx) < std::fabs(stpq - stx) ? stpc : stpc + (stpq - stpc) / 2.0;
        iv.brackt = true;
    } else if (sgnd < 0.0) {
        // Lower value, slopes of opposite sign: bracketed.
        *info = 2;
        bound = false;
        const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        double gamma = s * std::sqrt((theta / s) * (theta / s) - (dx / s) * (dp / s));
        if (stp > stx) gamma = -gamma;
        const double p = (gamma - dp) + theta;
        const double q = ((gamma - dp) + gamma) + dx;
        stpc = stp + (p / q) * (stx - stp);
        stpq = stp + (dp / (dp - dx)) * (stx - stp);
        // Takes whichever step lies farther from stp. With stx = 0, fx = 1, dx = -2 and stp = 1.5,
        // fp = 0.25, dp = 1, both give 1.0.
        stpf = std::fabs(stpc - stp) > std::fabs(stpq - stp) ? stpc : stpq;
        iv.brackt = true;
    } else if (std::fabs(dp) < std::fabs(dx)) {
        // Lower value, same sign, the slope's magnitude falls.
        *info = 3;
        bound = true;
        const double theta = 3.0 * (fx - fp) / (stp - stx) + dx + dp;
        const double s = std::max({std::fabs(theta), std::fabs(dx), std::fabs(dp)});
        // The cubic may have no minimum here, which would make the radicand negative; the max
        // turns that into gamma = 0, handled below.
        double gamma = s * std::sqrt(std::max(0.0, (theta / s) * (theta / s) - (dx / s) * (dp / s)));
        if (stp > stx) gamma = -gamma;
        const double p = (gamma - dp) + theta;
        const double q = (gamma + (dx - dp)) + gamma;
        const double r = p / q;
        // A negative r puts the cubic's minimum beyond stp, away from stx. Otherwise the step goes
        // to the limit on that side.
        if (r < 0.0 && gamma != 0.0)
            stpc = stp + r * (stx - stp);
        else if (stp > stx)
            stpc = stpmax;
        else
            stpc = stpmin;
        stpq = stp + (dp / (dp - dx)) * (stx - stp);
        // Inside a bracket the step nearer to stp is the cautious choice; without one the farther
        // step is taken to reach a bracket sooner.
        if (iv.brackt)
            stpf = std::fabs(stp - stpc) < std::fabs(stp - stpq) ? stpc : stpq;
        else
            stpf = std::fabs(stp - stpc) > std::fabs(stp - stpq) ? stpc : stpq;
    } else {
        // Lower value, same sign, the slope's magnitude does not fall.
        *info = 4;
        bound = false;
        // The slope gives no sign of flattening, so stx is of no help: the cubic is fitted between
        // stp and sty, or the step runs to its limit if there is no bracket.
        if (iv.brackt) {
            const double theta = 3.0 * (fp - fy) / (sty - stp) + dy + dp;
            const double s = std::max({std::fabs(theta), std::fabs(dy), std::fabs(dp)});
            double gamma = s * std::sqrt((theta / s) * (theta / s) - (dy / s) * (dp / s));
            if (stp > sty) gamma = -gamma;
            const double p = (gamma - dp) + theta;
            const double q = ((gamma - dp) + gamma) + dy;
            stpc = stp + (p / q) * (sty - stp);
            stpf = stpc;
        } else {
            stpf = stp > stx ? stpmax : stpmin;
        }
    }

    // Keeps the lower of the two values at stx. The old stx becomes sty only if the slopes changed
    // sign, since only then does the minimum lie between them.
    if (fp > fx) {
        sty = stp;
        fy = fp;
        dy = dp;
    } else {
        if (sgnd < 0.0) {
            sty = stx;
            fy = fx;
            dy = dx;
        }
        stx = stp;
        fx = fp;
        dx = dp;
    }
    stpf = std::max(stpmin, std::min(stpmax, stpf));
    double next = stpf;
    // Holds the step to 0.66 of the way from stx to sty, using the interval as just updated: with
    // stx = 0 and sty = 1, a proposal of 0.9 becomes 0.66.
    if (iv.brackt && bound) {
        if (sty > stx)
            next = std::min(stx + kShrink * (sty - stx), next);
        else
            next = std::max(stx + kShrink * (sty - stx), next);
    }
    *stpIo = next;
}

void alignLineSearch(int n, double* x, double* f, double* g, double* s, double* stp, int* info, double* wa,
                     int* nfev, int evalFlag, void* problem, LineObjective objective, AxpyRoutine axpy,
                     DotRoutine dot, const LineSearchSettings& settings, int* published) {
    *nfev = 0;
    *info = 0;
    if (published) *published = 0;
    const double ftol = settings.ftol, gtol = settings.gtol;
    const int maxfev = settings.maxfev;
    // Unusable arguments return with info 0 and nfev 0, and x untouched.
    if (n <= 0 || *stp <= 0.0 || ftol < 0.0 || gtol < 0.0 || maxfev < 1) return;

    // Repair a direction that does not descend, then fall back to -g.
    int repairs = 0;
    double dginit = dot(n, g, s);
    if (dginit >= 0.0) {
        repairs = 1;
        // Subtracts g scaled to the length of s. ss is taken afresh for each i, so elements
        // already changed affect the later ones. With n = 1, g = 2, s = 1 this gives s = 0, which
        // still does not descend, and -g takes over.
        for (int i = 0; i < n; ++i) {
            const double ss = dot(n, s, s), gg = dot(n, g, g);
            if (gg > 0.0) s[i] -= std::sqrt(ss / gg) * g[i];
        }
        dginit = dot(n, g, s);
        if (dginit >= 0.0) {
            repairs = 2;
            for (int i = 0; i < n; ++i) s[i] = -g[i];
            dginit = dot(n, g, s);
            // Reached when g is zero, for example; nothing has been evaluated, so nfev is still 0.
            if (dginit >= 0.0) {
                *info = 7;
                return;
            }
        }
    }

    const int mode = evalFlag ? 1 : 33;
    StepInterval iv;  // this search's own interval
    bool stage1 = true;
    int infoc = 1;
    const double finit = *f;
    const double dgtest = ftol * dginit;
    double width = kStpMax - kStpMin;
    // Starts at twice the full step range, so that the first ordinary bracket is not bisected at
    // once.
    double width1 = width / 0.5;
    for (int i = 0; i < n; ++i) wa[i] = x[i];
    iv.fx = iv.fy = finit;
    iv.dx = iv.dy = dginit;
    // A step of 0 stands for the start itself, which is where the search returns if no trial was
    // lower.
    double stpBest = 0.0, fBest = finit;  // the lowest value met so far

    for (;;) {
        double stmin, stmax;
        if (iv.brackt) {
            stmin = std::min(iv.stx, iv.sty);
            stmax = std::max(iv.stx, iv.sty);
        } else {
            stmin = iv.stx;
            stmax = *stp + kExtrapolate * (*stp - iv.stx);
        }
        *stp = std::min(std::max(*stp, kStpMin), kStpMax);
        // Spends the evaluation on the best step when the trial is unusable or only one evaluation
        // is left. With maxfev 16, the sixteenth is made at stpBest and the search then ends.
        if ((iv.brackt && (*stp <= stmin || *stp >= stmax)) || *nfev >= maxfev - 1 || infoc == 0 ||
            (iv.brackt && stmax - stmin <= kXtol * stmax))
            *stp = stpBest;

        axpy(n, *stp, s, wa, x);
        *f = objective(n, x, g, mode, problem);
        ++*nfev;
        const double dg = dot(n, g, s);
        if (*f < fBest) {
            fBest = *f;
            stpBest = *stp;
        }
        const double ftest1 = finit + *stp * dgtest;

        int code = 0;
        // The tests are not exclusive and the last one that holds wins: a closed interval (2)
        // hides used-up evaluations (3), and convergence (1) hides both.
        if ((iv.brackt && (*stp <= stmin || *stp >= stmax)) || infoc == 0) code = 6;
        if (*stp == kStpMax && *f <= ftest1 && dg <= dgtest) code = 5;
        if (*stp == kStpMin && (*f > ftest1 || dg >= dgtest)) code = 4;
        if (*nfev >= maxfev) code = 3;
        if (iv.brackt && stmax - stmin <= kXtol * stmax) code = 2;
        const bool converged = *f <= ftest1 && std::fabs(dg) <= gtol * (-dginit);
        // With finit = 10 and dginit = -2, a converged point with a value of about 8.2 or less may
        // still be carried on to a longer step.
        if (converged) {
            // Keep going while the step is still plainly too short: descending, unbracketed, cheap so far.
            const bool tooShort =
                dg < 0.0 && *nfev < maxfev / 2 && !iv.brackt && *f <= finit + kContinueSlope * dginit;
            if (!tooShort) code = 1;
        }
        if (code != 0) {
            if (published) *published = code;
            // infoc still names the case that chose this step; without a bracket 3 is reported as
            // 5 and 4 as 6. On a first evaluation no case has been taken yet, so the sign of the
            // slope decides between 8 and 7.
            if (code == 1) {
                if (*nfev == 1)
                    *info = (dg == 0.0 || (dg < 0.0) == (dginit < 0.0)) ? 8 : 7;
                else
                    *info = infoc + ((infoc >= 3 && !iv.brackt) ? 2 : 0);
            } else {
                *info = -code - (*stp == 0.0 ? 10 : 0);
            }
            // Tells the caller that s now holds -g: a success code of 2 comes back as 12. The
            // milder repair is not reported.
            if (repairs == 2) *info += 10;
            return;
        }

        // Once cleared, stage1 stays so, and later steps use the plain function.
        if (stage1 && *f <= ftest1 && dg >= std::min(ftol, gtol) * dginit) stage1 = false;
        // Applies to a trial that is no higher than stx but has not yet dropped enough. m works on
        // shifted values, and the line is added back at the new stx and sty, because the step may
        // have moved both.
        if (stage1 && !iv.brackt && *f <= iv.fx && *f > ftest1) {
            // The modified function: the sufficient-decrease line subtracted.
            StepInterval m = iv;
            m.fx = iv.fx - iv.stx * dgtest;
            m.fy = iv.fy - iv.sty * dgtest;
            m.dx = iv.dx - dgtest;
            m.dy = iv.dy - dgtest;
            safeguardedStep(m, stp, *f - *stp * dgtest, dg - dgtest, stmin, stmax, &infoc);
            iv = m;
            iv.fx = m.fx + m.stx * dgtest;
            iv.fy = m.fy + m.sty * dgtest;
            iv.dx = m.dx + dgtest;
            iv.dy = m.dy + dgtest;
        } else {
            // An infoc of 0 from either call makes the next pass fall back to stpBest and end.
            safeguardedStep(iv, stp, *f, dg, stmin, stmax, &infoc);
        }
        if (iv.brackt) {
            // width1 is the width two passes back. After widths 8 and 7, a new width of 6 is above
            // 0.66 * 8 = 5.28, so the interval is halved instead.
            if (std::fabs(iv.sty - iv.stx) >= kShrink * width1) *stp = iv.stx + 0.5 * (iv.sty - iv.stx);
            width1 = width;
            width = std::fabs(iv.sty - iv.stx);
        }
    }
}

double getMachineParam(int which) {
    // The loop ends at the first eps too small to change 1.0, so doubling gives the last one that
    // did: 2^-52 for IEEE doubles rounded to nearest.
    volatile double eps = 1.0;  // volatile: no extended-precision shortcut
    while (1.0 + eps > 1.0) eps /= 2.0;
    eps *= 2.0;
    double tiny = 1.0;
    for (;;) {
        // Stored as a volatile double so that underflow to zero is seen at double range; tiny
        // keeps the last nonzero value.
        volatile double next = tiny / 16.0;
        if (next == 0.0) break;
        tiny = next;
    }
    // The factor 100 / eps lifts tiny far enough for its reciprocal, case 3, to stay finite.
    const double scaled = tiny * 100.0 / eps;
    switch (which) {
        case 1:
            return eps;
        case 2:
            return scaled;
        case 3:
            return 1.0 / scaled;
        default:
            return 0.0;
    }
}

}  // namespace zq::alignment
