// Finite-difference derivatives of energy-only objectives, for the small minimisers.
#include "mechanics/minimisers/fd_derivs.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "runtime/messages.h"

namespace zq::minimisers {

namespace {

// Request 11 has tens digit 1 and gives kEvalLineBase; request 24 has 2 and gives kEvalHessBase.
int baseKind(int request) {
    switch ((request / 10) % 10) {
        case 1:
            return kEvalLineBase;
        case 2:
            return kEvalHessBase;
        default:
            return kEvalBase;
    }
}

}  // namespace

int calcEGHfromE(int n, const double* x, double& E, double* G, double* H, const double* dir, const double* h,
                 double* s, int request, SmallObjective objective, void* context) {
    // The displaced points live in fixed arrays of kFdMaxVars, so a larger n must be turned away
    // before anything is copied.
    if (n > kFdMaxVars) {
        printMsg("Too many dimensions in calcEGHfromE\n");
        E = 0.0;
        return kFdTooManyVars;
    }
    const int units = request % 10;
    double e0 = 0.0;
    // The base point is evaluated before the displaced ones, and the differences below all refer
    // to its energy.
    objective(n, x, s, e0, baseKind(request), context);
    E = e0;
    if (units == 0) return kFdOk;

    std::array<double, kFdMaxVars> xd{};
    std::copy(x, x + n, xd.begin());
    double slope = 0.0;
    if (units == 1 || units == 5 || units == 9) {
        double len = 0.0;
        for (int i = 0; i < n; ++i) len += dir[i] * dir[i];
        len = std::sqrt(len);
        // The longest move along the unit direction that moves no variable by more than its step.
        double m = 0.0;
        // Marks that m holds no candidate yet. At least one component of dir must be non-zero, as
        // m and len are divisors below.
        bool first = true;
        for (int i = 0; i < n; ++i) {
            if (dir[i] == 0.0) continue;
            // With dir (3, 4) and steps of 0.01, len is 5 and the candidates are 0.0167 and
            // 0.0125. The smaller wins, and the variables move by 0.0075 and 0.01.
            const double t = h[i] * len / std::fabs(dir[i]);
            if (first || t < m) m = t;
            first = false;
        }
        double ep = 0.0, em = 0.0;
        for (int i = 0; i < n; ++i) xd[i] = x[i] + m * dir[i] / len;
        objective(n, xd.data(), s, ep, kEvalAlongDir, context);
        for (int i = 0; i < n; ++i) xd[i] = x[i] - m * dir[i] / len;
        objective(n, xd.data(), s, em, kEvalAlongDir, context);
        // Forward and backward slopes: their mean is the central slope, their difference over m
        // the curvature.
        const double v = (ep - e0) / m, t = (e0 - em) / m;
        slope = (v + t) / 2.0;
        G[0] = slope;
        if (H) H[0] = (v - t) / m;
        if (units == 1) return kFdOk;
        // xd must equal x again, because the loop below displaces one variable at a time and
        // restores just that one.
        std::copy(x, x + n, xd.begin());
    }

    for (int j = 0; j < n; ++j) {
        // G[j] keeps its old value for a variable the direction does not move.
        if (units == 2 && dir[j] == 0.0) continue;
        double ep = 0.0, em = 0.0;
        xd[j] = x[j] + h[j];
        objective(n, xd.data(), s, ep, kEvalAlongVar, context);
        if (units == 2 || units == 3) {
            G[j] = (ep - e0) / h[j];
        } else {
            xd[j] = x[j] - h[j];
            objective(n, xd.data(), s, em, kEvalAlongVar, context);
            // For E = x² at x = 1 with h = 0.1, a is 2.1 and b is 1.9, giving gradient 2 and
            // second derivative 2.
            const double a = (ep - e0) / h[j], b = (e0 - em) / h[j];
            G[j] = (a + b) / 2.0;
            // Requests 5 to 8 then overwrite these first n slots with the full matrix.
            if (H) H[j] = (a - b) / h[j];
        }
        xd[j] = x[j];
    }
    if (units <= 4) return kFdOk;
    if (units == 9) {
        // The gradient loop has overwritten G[0], so the slope is put back.
        G[0] = slope;
        return kFdOk;
    }

    std::array<double, kFdMaxVars> gp{}, gm{};
    for (int k = 0; k < n; ++k) {
        double ek = 0.0;
        xd[k] = x[k] + h[k];
        // Request 24 is a central gradient with a Hessian base point. It returns before reaching
        // this loop, so the recursion is one level deep; the two calls per column cost 2(2n + 1)
        // energies.
        calcEGHfromE(n, xd.data(), ek, gp.data(), nullptr, dir, h, s, 24, objective, context);
        xd[k] = x[k] - h[k];
        calcEGHfromE(n, xd.data(), ek, gm.data(), nullptr, dir, h, s, 24, objective, context);
        xd[k] = x[k];
        for (int l = 0; l < n; ++l) H[k * n + l] = ((gp[l] - G[l]) / h[k] + (G[l] - gm[l]) / h[k]) / 2.0;
    }
    // Columns k and l estimate the same mixed derivative with different errors, so both places get
    // the mean.
    for (int k = 0; k < n; ++k)
        for (int l = k + 1; l < n; ++l) H[k * n + l] = H[l * n + k] = (H[k * n + l] + H[l * n + k]) / 2.0;
    return kFdOk;
}

// Unpacks the FdSearchContext and leaves info as it was.
void evalForLineSearch(int n, double* x, double& E, double* G, double* H, double* dir, double* s, int request,
                       int& /*info*/, void* searchContext) {
    const auto* c = static_cast<const FdSearchContext*>(searchContext);
    calcEGHfromE(n, x, E, G, H, dir, c->h, s, request, c->objective, c->context);
}

}  // namespace zq::minimisers
