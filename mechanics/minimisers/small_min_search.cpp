// Line search of the small minimisers: Moré-Thuente with direction repair, late wide extrapolation, a noise
// mode steered by secant steps, early acceptance and a return to the lowest energy seen.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "mechanics/minimisers/minimiser_pcg.h"
#include "mechanics/minimisers/small_min.h"
#include "runtime/messages.h"

namespace zq::minimisers {

namespace {

constexpr double kNineTenths = 0.8999999761581421;  // 0.9 as the single-precision constant
constexpr double kTenth = 0.10000000149011612;      // 0.1 likewise
constexpr double kTraceScale = 1.7300000190734863;  // 1.73 likewise

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// One trace line of the search, trailing blanks trimmed.
void traceLine(int count, double df, double stp, double slope, const int* code, bool noise, bool brackt) {
    char line[160];
    int len = std::snprintf(line, sizeof line, " ..ls : %2d %12.4e %12.3e g*s= %9.1e", count, df, stp, slope);
    if (code) {
        len += std::snprintf(line + len, sizeof line - len, " [%d]%s%s", *code, noise ? " (g)" : " (f)",
                             brackt ? " [] " : "");
    }
    while (len > 0 && line[len - 1] == ' ') line[--len] = '\0';
    printMsg("%s\n", line);
}

// Zero of the straight line through (s1, d1) and (s2, d2).
double lineZero(double s1, double d1, double s2, double d2) {
    return s1 - d1 * (s2 - s1) / (d2 - d1);
}

}  // namespace

// info: -99 bad input; 7 before any evaluation: no descent direction; 1-6 success (last step code, 3 and 4 as
// 5 and 6 without a bracket); 7, 8 success at the first evaluation; +10 when p was replaced by -g; -2 early
// acceptance or a collapsed bracket; -S failure status S (6 no progress, 5 at stpmax, 4 at stpmin, 3 out of
// evaluations), -S - 10 when stp is at stpmin.
void smallLineSearch(int n, double* x, double& F, double* g, double* p, double& stp, double stpmin,
                     double stpmax, double xtol, double ftol, double gtol, double P, int maxfev, int& info,
                     double* x0, int& nfev, int printLevel, void* context, SmallEvalFn evaluate) {
    nfev = 0;
    if (n < 1 || stp <= 0.0 || ftol < 0.0 || gtol < 0.0 || xtol < 0.0 || stpmin < 0.0 || stpmax < stpmin ||
        maxfev < 1) {
        info = -99;
        return;
    }
    double dginit = dot(n, g, p);
    std::copy(x, x + n, x0);
    int repairs = 0;
    if (dginit >= 0.0) {
        if (printLevel > 1) printMsg("WARNING: Hessian not accurate (l)\n");
        const double gg = dot(n, g, g);
        const double scale = gg > 0.0 ? std::sqrt(dot(n, p, p) / gg) : 0.0;
        for (int i = 0; i < n; ++i)
            if (p[i] != 0.0) p[i] -= g[i] * scale;
        dginit = dot(n, g, p);
        if (dginit < 0.0) {
            repairs = 1;
        } else {
            if (printLevel > 1) printMsg(" ...Hessian not accurate in 2 directions\n");
            for (int i = 0; i < n; ++i)
                if (p[i] != 0.0) p[i] = -g[i];
            dginit = dot(n, g, p);
            if (dginit >= 0.0) {
                printMsg("WARNING: GRADIENT not accurate\n");
                info = 7;
                return;
            }
            repairs = 2;
        }
    }
    // The evaluation's slope is per unit length along p / |p|; the tests here are per unit step along p.
    const double pLen = std::sqrt(dot(n, p, p));
    const double finit = F;
    const double dgtest = ftol * dginit;
    const double ftest09 = finit + kNineTenths * dginit;
    double fx = finit, fy = finit, fbest = finit;
    double dgx = dginit, dgy = dginit, dgbest = dginit;
    double stx = 0.0, sty = 0.0, stpbest = 0.0;
    int ibest = 0;  // evaluation number of the best point; 0 none
    double width = stpmax - stpmin, width1 = 2.0 * width;
    int brackt = 0, infoc = 1;
    bool stage1 = true, noise = false;
    const double gsScale = kTraceScale / (n * pLen);
    double f = finit, dg = dginit;
    int reported = 0, status = 0;

    for (;;) {
        double stmin = stx, stmax;
        if (!brackt) {
            const int half = maxfev / 2;
            if (nfev < half) {
                stmax = stp + 4.0 * (stp - stx);
            } else {
                stmax = stp + (maxfev - half + 2) * 4.0 * (stp - stx);
                if (stmax >= 0.75 * stpmax) stmax = stp + 4.0 * (stp - stx);
            }
        } else {
            stmin = std::min(stx, sty);
            stmax = std::max(stx, sty);
        }
        stp = std::clamp(stp, stpmin, stpmax);

        for (int i = 0; i < n; ++i) x[i] = x0[i] + stp * p[i];
        double curvature = 0.0;
        int evalInfo = 0;
        evaluate(n, x, f, g, &curvature, p, &P, 11, evalInfo, context);
        dg = g[0] * pLen;
        ++nfev;
        const double ftest1 = finit + stp * dgtest;

        if (std::fabs(finit - f) < (std::fabs(finit) + 1.0) * P) {
            noise = true;
            if (nfev > 1) brackt = 0;
        }
        if (!noise) {
            if (f < fbest) fbest = f, dgbest = dg, stpbest = stp, ibest = nfev;
        } else if (stpbest == 0.0 && std::fabs(dg) < std::fabs(dgbest)) {
            fbest = f, dgbest = dg, stpbest = stp, ibest = nfev;
        }

        status = 0;
        if ((brackt && (stp <= stmin || stp >= stmax)) || infoc == 0) status = 6;
        if (stp >= stpmax && f <= ftest1 && dg <= dgtest) status = 5;
        if (stp <= stpmin && (f > ftest1 || dg >= dgtest)) status = 4;
        if (nfev >= maxfev) status = 3;

        auto accept = [&]() {
            return (dg * dginit <= 0.0 || nfev >= maxfev / 2 || brackt || f > ftest09) ? 1 : 0;
        };
        auto strict = [&]() { return std::fabs(dg) <= gtol * std::fabs(dginit) ? accept() : status; };
        auto loose = [&]() { return std::fabs(dg) > 0.7 * gtol * std::fabs(dginit) ? status : accept(); };
        const bool narrow = brackt && stmax - stmin <= (stmax + 1.0) * xtol;
        if (!narrow) {
            if (ftol < P)
                reported = loose();
            else
                reported = f > ftest1 ? status : strict();
        } else if (f > ftest1) {
            reported = P <= ftol ? status : loose();
        } else {
            status = 2;
            reported = P <= ftol ? strict() : loose();
        }

        if (printLevel > 0) {
            if (nfev == 1) traceLine(0, 0.0, 0.0, dginit * gsScale, nullptr, false, false);
            traceLine(nfev, f - finit, stp, dg * gsScale, &reported, noise, brackt != 0);
        }
        if (reported != 0) break;

        if (stage1 && f <= ftest1 && dg >= std::min(ftol, gtol) * dginit) stage1 = false;

        const double stpOld = stp;
        if (!noise) {
            if (stage1 && f <= fx && f > ftest1 && !brackt) {
                modifiedCubicStep(&stx, &fx, &dgx, &sty, &fy, &dgy, &stp, f, dg, dgtest, &brackt, stmin,
                                  stmax, &infoc);
            } else {
                cubicStep(&stx, &fx, &dgx, &sty, &fy, &dgy, &stp, f, dg, &brackt, stmin, stmax, &infoc);
            }
        } else if (!brackt) {
            if (dg > 0.0) {
                sty = stp, fy = f, dgy = dg;
                brackt = 1;
                infoc = 2;
                stp = std::fabs(stp - stx) < 0.01 ? (stx + stp) / 2.0 : lineZero(stx, dgx, stp, dg);
            } else if (dg > dgx) {
                const double oldSty = sty, oldDgy = dgy;
                stx = sty, dgx = dgy;
                sty = stp, dgy = dg;
                infoc = 4;
                stp = lineZero(oldSty, oldDgy, stpOld, dg);
            } else {
                stp = stp / 2.0;
                infoc = 4;
            }
        } else {
            infoc = 2;
            if (dg > 0.0)
                sty = stp, fy = f, dgy = dg;
            else
                stx = stp, fx = f, dgx = dg;
            stp = (std::fabs(sty - stx) < 0.01 || std::fabs(dgy - dgx) < 1e-10)
                      ? (stx + sty) / 2.0
                      : lineZero(stx, dgx, sty, dgy);
        }
        if (brackt) {
            if (std::fabs(sty - stx) >= 0.66 * width1) stp = stx + 0.5 * (sty - stx);
            width1 = width;
            width = std::fabs(sty - stx);
        }
        // Early acceptance only of a lower energy: a flat far point (the relaxed energy of a box several
        // times too large no longer changes with its edge) passes the slope test however high it lies.
        if (nfev == 1 && f <= ftest1 && std::fabs(dg) <= 2.0 * gtol * std::fabs(dginit) &&
            std::fabs(stp - stpOld) < kTenth) {
            stp = stpOld;
            F = f;
            info = -2;
            return;
        }
    }

    if (reported == 1) {
        int r = infoc;
        if (!brackt && (r == 3 || r == 4)) r += 2;
        if (nfev == 1) r = dginit * dg < 0.0 ? 7 : 8;
        if (repairs == 2) r += 10;
        info = r;
    } else {
        info = stp > stpmin ? -reported : -reported - 10;
    }
    F = f;
    if (ibest != nfev) {
        if (printLevel > 0) printMsg(" ..ls :  low energy not last, resetting \n");
        stp = stpbest;
        for (int i = 0; i < n; ++i) x[i] = x0[i] + stpbest * p[i];
        F = fbest;
    }
}

}  // namespace zq::minimisers
