// Tests of the small-dimension minimisers: finite-difference derivatives, the line search, the Hessian
// updates, the bounds and convergence tests, and known minima of standard few-variable functions.
#include "mechanics/minimisers/small_min.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mechanics/minimisers/fd_derivs.h"
#include "testsupport/test_support.h"

namespace zq::minimisers {
namespace {

using Fn = std::function<double(const double*)>;

// Objective context: the function and a log of the kinds it was called with.
struct Probe {
    Fn f;
    std::vector<int> kinds;
    std::vector<std::vector<double>> points;
};

void probeObjective(int n, const double* x, double* /*s*/, double& E, int kind, void* context) {
    auto* p = static_cast<Probe*>(context);
    p->kinds.push_back(kind);
    p->points.emplace_back(x, x + n);
    E = p->f(x);
}

// A quadratic with a known gradient and Hessian: 0.5 xᵀAx + bᵀx, A symmetric positive definite.
const double kA[9] = {4.0, 1.0, 0.5, 1.0, 3.0, -0.4, 0.5, -0.4, 2.0};
const double kB[3] = {-1.0, 0.5, 2.0};
double quadratic(const double* x) {
    double e = 0.0;
    for (int i = 0; i < 3; ++i) {
        e += kB[i] * x[i];
        for (int j = 0; j < 3; ++j) e += 0.5 * x[i] * kA[i * 3 + j] * x[j];
    }
    return e;
}

TEST(FdDerivs, RequestsGiveEnergyGradientSlopeAndHessianWithTheirKinds) {
    const double x[3] = {0.3, -0.2, 0.7};
    const double h[3] = {1e-3, 2e-3, 1e-3};
    double exactG[3];
    for (int i = 0; i < 3; ++i) {
        exactG[i] = kB[i];
        for (int j = 0; j < 3; ++j) exactG[i] += kA[i * 3 + j] * x[j];
    }
    // Forward differences of a quadratic are off by h·A_ii/2; central ones are exact up to rounding.
    constexpr double kRound = 1e-8;
    struct Case {
        int request;
        std::vector<int> kinds;  // kinds in the order the objective sees them
        double gradTol;          // negative: the gradient is not computed
    };
    const Case cases[] = {
        {0, {0}, -1.0},
        {10, {-1}, -1.0},
        {3, {0, 2, 2, 2}, 0.5 * 4.0 * 2e-3 + kRound},
        {4, {0, 2, 2, 2, 2, 2, 2}, kRound},
        {24, {-2, 2, 2, 2, 2, 2, 2}, kRound},
    };
    for (const Case& c : cases) {
        Probe probe{quadratic, {}, {}};
        double E = 0.0, G[3] = {9, 9, 9}, dir[3] = {1, 1, 1};
        double s = -4.0;
        calcEGHfromE(3, x, E, G, nullptr, dir, h, &s, c.request, probeObjective, &probe);
        EXPECT_DOUBLE_EQ(E, quadratic(x)) << c.request;
        EXPECT_EQ(probe.kinds, c.kinds) << c.request;
        for (int i = 0; i < 3; ++i) {
            if (c.gradTol < 0.0)
                EXPECT_EQ(G[i], 9.0) << c.request;
            else
                EXPECT_NEAR(G[i], exactG[i], c.gradTol) << c.request << " component " << i;
        }
    }

    // Request 2 differences only where the mask is non-zero and leaves the other entries alone.
    {
        Probe probe{quadratic, {}, {}};
        double E = 0.0, G[3] = {9, 9, 9}, mask[3] = {0, 1, 0}, s = 0.0;
        calcEGHfromE(3, x, E, G, nullptr, mask, h, &s, 2, probeObjective, &probe);
        EXPECT_EQ(probe.kinds, (std::vector<int>{0, 2}));
        EXPECT_EQ(G[0], 9.0);
        EXPECT_EQ(G[2], 9.0);
        EXPECT_NEAR(G[1], exactG[1], 0.5 * 3.0 * 2e-3 + kRound);
    }

    // Request 4 with H: the diagonal second derivatives as a vector.
    {
        Probe probe{quadratic, {}, {}};
        double E = 0.0, G[3], H[3], dir[3] = {1, 1, 1}, s = 0.0;
        calcEGHfromE(3, x, E, G, H, dir, h, &s, 4, probeObjective, &probe);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(H[i], kA[i * 3 + i], 1e-4);
    }

    // Request 6: the full Hessian of a quadratic, exactly symmetric; 4n² + 4n + 1 energies.
    {
        Probe probe{quadratic, {}, {}};
        double E = 0.0, G[3], H[9], dir[3] = {1, 1, 1}, s = 0.0;
        calcEGHfromE(3, x, E, G, H, dir, h, &s, 6, probeObjective, &probe);
        EXPECT_EQ(probe.kinds.size(), 4u * 9 + 4 * 3 + 1);
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) {
                EXPECT_NEAR(H[k * 3 + l], kA[k * 3 + l], 1e-4) << k << "," << l;
                EXPECT_EQ(H[k * 3 + l], H[l * 3 + k]);
            }
    }

    // Request 11 along (1, 0, 0) with h = 0.1 moves x0 by exactly 0.1 each way; slope per unit length.
    {
        Probe probe{quadratic, {}, {}};
        const double wide[3] = {0.1, 0.1, 0.1};
        double E = 0.0, G[3] = {}, curv = 0.0, dir[3] = {2.0, 0.0, 0.0}, s = 0.0;
        calcEGHfromE(3, x, E, G, &curv, dir, wide, &s, 11, probeObjective, &probe);
        ASSERT_EQ(probe.points.size(), 3u);
        EXPECT_EQ(probe.kinds, (std::vector<int>{-1, 1, 1}));
        EXPECT_DOUBLE_EQ(probe.points[1][0], x[0] + 0.1);
        EXPECT_DOUBLE_EQ(probe.points[2][0], x[0] - 0.1);
        EXPECT_NEAR(G[0], exactG[0], 1e-10);
        EXPECT_NEAR(curv, kA[0], 1e-8);
    }
}

TEST(SmallHessianUpdate, BfgsAndPowellMeetTheSecantConditionOrRefuse) {
    const int n = 2;
    const double s[2] = {0.3, -0.1};
    const double gPrev[2] = {1.0, 2.0};
    struct Case {
        int mode;
        double g[2];
        int code;
    };
    // y = g - gPrev: (0.6, -0.1) has s·y > 0; (-0.6, 0.1) has s·y < 0.
    const Case cases[] = {
        {0, {1.6, 1.9}, 2}, {4, {1.6, 1.9}, 2}, {2, {1.6, 1.9}, 2}, {3, {1.6, 1.9}, 3},
        {0, {0.4, 2.1}, 3}, {2, {0.4, 2.1}, 0}, {5, {1.6, 1.9}, 0}, {9, {1.6, 1.9}, 0},
    };
    for (const Case& c : cases) {
        double H[4] = {2.0, 0.3, 0.3, 1.0}, scratch[4];
        const double H0[4] = {2.0, 0.3, 0.3, 1.0};
        int code = -1;
        updateSmallHessian(n, c.mode, H, s, 1.0, c.g, gPrev, scratch, code);
        EXPECT_EQ(code, c.code) << c.mode;
        EXPECT_EQ(H[1], H[2]) << c.mode;
        for (int i = 0; i < 2; ++i) {
            const double y = c.g[i] - gPrev[i];
            const double Hs = H[i * 2] * s[0] + H[i * 2 + 1] * s[1];
            if (code != 0)
                EXPECT_NEAR(Hs, y, 1e-12) << c.mode;
            else
                EXPECT_EQ(H[i * 2 + i], H0[i * 2 + i]) << c.mode;
        }
    }
}

TEST(SmallBounds, HeldVariablesAndStepLimits) {
    const SmallVarBounds b[2] = {{0.0, 1.0, 0.01, 1.0}, {-1.0, 1.0, 0.01, 1.0}};
    const double h[2] = {0.01, 0.01};
    struct Case {
        double x[2], p[2], step;
        int atBound[2];
        bool active;
        double stepOut;
    };
    const Case cases[] = {
        // Inside: the step stays within [lo, hi] = [0.1, 2] (the finite-difference step, the upper bound).
        {{0.5, 0.0}, {0.25, 0.1}, 1.0, {0, 0}, false, 1.0},
        // Variable 0 within 0.1 h of its upper bound, pushed outwards: held; the other limits the step.
        {{0.9995, 0.0}, {0.5, 0.5}, 4.0, {1, 0}, true, 2.0 - 0.01 * (0.02 + 2.0)},
        // A zero component is marked 2.
        {{0.5, 0.0}, {0.0, -0.5}, 1.0, {2, 0}, false, 1.0},
        // A step beyond hi is pulled back inside.
        {{0.5, 0.0}, {1.0, 0.0}, 3.0, {0, 2}, false, 0.5 - 0.01 * (0.01 + 0.5)},
    };
    for (const Case& c : cases) {
        double p[2] = {c.p[0], c.p[1]}, step = c.step, lo, hi, s;
        int atBound[2];
        bool active = false;
        limitStepToBounds(2, p, c.x, b, h, step, lo, hi, s, atBound, active);
        EXPECT_EQ(atBound[0], c.atBound[0]);
        EXPECT_EQ(atBound[1], c.atBound[1]);
        EXPECT_EQ(active, c.active);
        EXPECT_NEAR(step, c.stepOut, 1e-12);
        if (c.atBound[0] == 1) {
            EXPECT_EQ(p[0], 0.0);
        }
    }
}

TEST(SmallConvergence, CounterRules) {
    const int n = 1;
    const double h[1] = {0.01}, H[1] = {2.0};
    // tol = 0.6 × step = 0.6 × h / stepScale with stepScale 1: 0.006.
    struct Case {
        double x, x1, x2, Fnew, Fold, g;
        int counterIn, counterOut, converged;
    };
    const Case cases[] = {
        {1.0, 1.001, 1.001, 0.0, 1e-6, 1e-4, 0, 6, 1},  // all five
        {1.0, 1.001, 1.005, 0.0, 1e-6, 1e-4, 0, 2, 0},  // T2 fails (Σf² ≥ 0.5)
        {1.0, 1.001, 1.005, 0.0, 1e-6, 1e-4, 4, 6, 1},  // third such iteration
        {1.0, 1.1, 1.1, 0.0, 1.0, 1.0, 4, 0, 0},        // far away: reset
        {1.0, 1.001, 1.001, 1e-6, 0.0, 1e-4, 0, 2, 0},  // energy rose: T5 fails
    };
    for (const Case& c : cases) {
        const double x[1] = {c.x}, xPrev[2] = {c.x1, c.x2}, g[1] = {c.g};
        SmallConvTests tests;
        int counter = c.counterIn;
        EXPECT_EQ(testSmallConvergence(n, x, xPrev, c.Fnew, c.Fold, h, 1.0, g, H, tests, counter),
                  c.converged);
        EXPECT_EQ(counter, c.counterOut);
    }
}

// Line-search evaluation of an analytic function: slope per unit length along p / |p|.
struct Analytic {
    Fn f;
    std::function<void(const double*, double*)> grad;
    int n;
};
void analyticEval(int n, double* x, double& E, double* g, double* /*H*/, double* p, double* /*s*/,
                  int request, int& /*info*/, void* context) {
    auto* a = static_cast<Analytic*>(context);
    std::vector<double> gr(n);
    a->grad(x, gr.data());
    E = a->f(x);
    if (request == 11) {
        double pl = 0.0, d = 0.0;
        for (int i = 0; i < n; ++i) pl += p[i] * p[i], d += gr[i] * p[i];
        g[0] = d / std::sqrt(pl);
    } else {
        for (int i = 0; i < n; ++i) g[i] = gr[i];
    }
}

TEST(SmallLineSearch, RepairsAcceptanceAndFailures) {
    // f = (x0 - 1)² + 4 (x1 + 0.5)², from the origin.
    Analytic a{[](const double* x) { return (x[0] - 1) * (x[0] - 1) + 4 * (x[1] + 0.5) * (x[1] + 0.5); },
               [](const double* x, double* g) {
                   g[0] = 2 * (x[0] - 1);
                   g[1] = 8 * (x[1] + 0.5);
               },
               2};
    struct Case {
        const char* name;
        double p[2];
        double stp;
        int info;  // expected result code; 0 means any success (1 to 18)
        bool moved;
    };
    // g at the origin is (-2, 4); the exact minimiser along -g/|g| is reached with the scale of p.
    const Case cases[] = {
        // The exact minimiser along p = (2, -4) is at stp = 20 / 136: a first step of 0.147 is accepted at
        // once.
        {"exact first step", {2.0, -4.0}, 20.0 / 136.0, 0, true},
        // An ascent direction is bent towards -g first.
        {"repaired", {-1.0, 4.0}, 0.1, 0, true},
        // A direction that meets only zero gradient components cannot be repaired.
        {"unrepairable", {0.0, 0.0}, 0.1, 7, false},
        // A far too long first step: no lower energy among the evaluations would return x0; this one finds
        // one.
        {"long step", {2.0, -4.0}, 5.0, 0, true},
    };
    for (const Case& c : cases) {
        double x[2] = {0.0, 0.0}, g[2], p[2] = {c.p[0], c.p[1]}, x0[2];
        a.grad(x, g);
        double F = a.f(x), stp = c.stp;
        int info = 0, nfev = 0;
        if (std::string(c.name) == "unrepairable") g[0] = g[1] = 0.0;
        smallLineSearch(2, x, F, g, p, stp, 0.0, 100.0, 1e-6, 1e-4, 0.5, -4.0, 7, info, x0, nfev, 0, &a,
                        analyticEval);
        if (c.info != 0)
            EXPECT_EQ(info, c.info) << c.name;
        else
            EXPECT_TRUE(info >= 1 && info <= 18) << c.name << " info " << info;
        EXPECT_LE(nfev, 7) << c.name;
        if (!c.moved) {
            EXPECT_EQ(nfev, 0) << c.name;
            continue;
        }
        EXPECT_LT(F, 2.0) << c.name;
        EXPECT_DOUBLE_EQ(F, a.f(x)) << c.name;
    }

    // Invalid input evaluates nothing.
    double x[2] = {}, g[2] = {-2, 4}, p[2] = {2, -4}, x0[2], F = 2.0, stp = -1.0;
    int info = 0, nfev = 5;
    smallLineSearch(2, x, F, g, p, stp, 0.0, 1.0, 1e-6, 1e-4, 0.5, -4.0, 7, info, x0, nfev, 0, &a,
                    analyticEval);
    EXPECT_EQ(info, -99);
    EXPECT_EQ(nfev, 0);
}

// Standard test functions with known minima (Moré, Garbow and Hillstrom 1981), some with bounds.
double rosenbrockSmallMin(const double* x) {
    return 100.0 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1.0 - x[0]) * (1.0 - x[0]);
}
double beale(const double* x) {
    const double a = 1.5 - x[0] * (1 - x[1]), b = 2.25 - x[0] * (1 - x[1] * x[1]),
                 c = 2.625 - x[0] * (1 - x[1] * x[1] * x[1]);
    return a * a + b * b + c * c;
}
double helicalValley(const double* x) {
    const double theta = std::atan(x[1] / x[0]) / (2.0 * M_PI) + (x[0] < 0.0 ? 0.5 : 0.0);
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1]);
    return 100.0 * ((x[2] - 10.0 * theta) * (x[2] - 10.0 * theta) + (r - 1.0) * (r - 1.0)) + x[2] * x[2];
}
// Its free minimum: x0 = 0.6 x1 / 2.6, x1 = 2 / (4.6 - 0.36 / 2.6), x_i = i / 2 for the others.
constexpr double kQx1 = 2.0 / (4.6 - 0.36 / 2.6), kQx0 = 0.6 * kQx1 / 2.6;
double shiftedQuadratic(const double* x) {
    double e = 0.0;
    for (int i = 0; i < 5; ++i) e += (i + 1) * (x[i] - 0.5 * i) * (x[i] - 0.5 * i);
    return e + 0.3 * (x[0] - x[1]) * (x[0] - x[1]);
}

TEST(SmallMinimize, ReachesKnownMinimaWithAndWithoutBounds) {
    struct Case {
        const char* name;
        Fn f;
        std::vector<double> start, lo, hi, expected;
        int mode;
        double tol;  // on each variable
    };
    // The minimiser stops when its moves fall below 0.6 of the variable's step (here 1e-3) and its Newton
    // estimate of the distance to the minimum is below that too; a few tolerances of slack.
    constexpr double kTol = 5e-3;
    const std::vector<double> open2 = {-10, -10}, wide2 = {10, 10};
    const Case cases[] = {
        {"rosenbrock", rosenbrockSmallMin, {-1.2, 1.0}, open2, wide2, {1.0, 1.0}, 0, kTol},
        {"rosenbrock bfgs only", rosenbrockSmallMin, {-1.2, 1.0}, open2, wide2, {1.0, 1.0}, 2, kTol},
        {"rosenbrock fd hessian", rosenbrockSmallMin, {-1.2, 1.0}, open2, wide2, {1.0, 1.0}, 1, kTol},
        {"beale", beale, {1.0, 1.0}, {-4.5, -4.5}, {4.5, 4.5}, {3.0, 0.5}, 0, kTol},
        {"helical valley", helicalValley, {-1, 0, 0}, {-10, -10, -10}, {10, 10, 10}, {1, 0, 0}, 0, kTol},
        {"quadratic powell only",
         shiftedQuadratic,
         {3, 3, 3, 3, 3},
         std::vector<double>(5, -10.0),
         std::vector<double>(5, 10.0),
         {kQx0, kQx1, 1.0, 1.5, 2.0},
         3,
         kTol},
        // Bounded: the minimum of Rosenbrock with x0 ≤ 0.5 is on that bound at x1 = 0.25.
        {"rosenbrock x0<=0.5", rosenbrockSmallMin, {-1.2, 1.0}, open2, {0.5, 10}, {0.5, 0.25}, 0, kTol},
        // Bounded below away from the free minimum: x2 ≥ 1.6, x3 ≥ 2.0 hold there, the others stay free.
        {"quadratic bounded",
         shiftedQuadratic,
         {3, 3, 3, 3, 3},
         {-10, -10, 1.6, 2.0, -10},
         std::vector<double>(5, 10.0),
         {kQx0, kQx1, 1.6, 2.0, 2.0},
         0,
         kTol},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.start.size());
        std::vector<SmallVarBounds> b(n);
        for (int i = 0; i < n; ++i) b[i] = {c.lo[i], c.hi[i], 1e-3, 1.0};
        std::vector<double> x = c.start;
        Probe probe{c.f, {}, {}};
        zq::test::MessageCapture capture;
        const int r = smallMinimize(c.mode, n, x.data(), b.data(), 1e-2, 1, probeObjective, &probe);
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_NE(capture.text().find(" mxs = "), std::string::npos) << c.name;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(x[i], c.expected[i], c.tol) << c.name << " variable " << i;
            EXPECT_GE(x[i], c.lo[i]) << c.name;
            EXPECT_LE(x[i], c.hi[i]) << c.name;
        }
    }
}

// One variable with the box minimiser's settings (bounds 0.25 and 5 times the start, step 0.05 scaled by
// 0.05, gradient norm per atom), in every update mode: a Lennard-Jones-like energy of the edge L (minimum at
// L = 8), and a narrow well at L = 6 beside a higher plateau, as the relaxed energy of a liquid box flattens
// once the box is far too large. Started on the well's concave shoulder the first step runs onto the
// plateau, whose zero slope once passed for an acceptable step there.
TEST(SmallMinimize, OneVariableWithTheBoxSettings) {
    struct Case {
        const char* name;
        Fn f;
        double start, minimum;
    };
    const Fn lennardJones = [](const double* x) {
        const double r6 = std::pow(8.0 / x[0], 6);
        return 50.0 * (r6 * r6 - 2.0 * r6);
    };
    const Fn wellBesidePlateau = [](const double* x) {
        const double u = (x[0] - 6.0) / 0.5;
        return std::min(0.0, 0.01 - 240.0 * std::exp(-u * u));  // exactly flat beyond 1.6 Å from the well
    };
    const Case cases[] = {{"lennard-jones below", lennardJones, 7.4, 8.0},
                          {"lennard-jones above", lennardJones, 9.5, 8.0},
                          {"well beside a plateau", wellBesidePlateau, 6.2, 6.0}};
    // Moves below 0.6 × 0.05 Å count as converged.
    constexpr double kEdgeTol = 0.03;
    for (const Case& c : cases) {
        for (int mode : {0, 1, 2, 3, 4}) {
            const SmallVarBounds b[1] = {{0.25 * c.start, 5.0 * c.start, 0.05, 1.0 / 48}};
            double x[1] = {c.start};
            Probe probe{c.f, {}, {}};
            EXPECT_EQ(smallMinimize(mode, 1, x, b, 0.05, 0, probeObjective, &probe), 0)
                << c.name << " " << mode;
            EXPECT_NEAR(x[0], c.minimum, kEdgeTol) << c.name << " " << mode;
            const double start[1] = {c.start};
            EXPECT_LE(c.f(x), c.f(start)) << c.name << " " << mode;
        }
    }
}

// An objective whose every evaluation lies a little higher than the last (a noisy energy, as a relaxation
// that depends on where it starts): the minimiser returns the lowest point it held, here its start.
TEST(SmallMinimize, EndsAtTheLowestPointItHeld) {
    const SmallVarBounds b[1] = {{-10, 10, 1e-3, 1.0}};
    struct Drift {
        int calls = 0;
    } drift;
    auto objective = [](int, const double* x, double*, double& E, int, void* ctx) {
        E = 0.01 * (x[0] - 1.0) * (x[0] - 1.0) + 0.5 * static_cast<Drift*>(ctx)->calls++;
    };
    double x[1] = {0.0};
    zq::test::MessageCapture capture;
    smallMinimize(0, 1, x, b, 1e-2, 1, objective, &drift);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_NE(capture.text().find("the last point lies above the lowest one held"), std::string::npos)
        << capture.text();
}

TEST(SmallMinimize, EarlyExitIterationLimitAndStopStatus) {
    // At the minimum of a quadratic the start gradient vanishes: the run ends before its first iteration.
    {
        const SmallVarBounds b[3] = {{-5, 5, 1e-3, 1.0}, {-5, 5, 1e-3, 1.0}, {-5, 5, 1e-3, 1.0}};
        Probe probe{[](const double* x) { return x[0] * x[0] + x[1] * x[1] + x[2] * x[2]; }, {}, {}};
        double x[3] = {0.0, 0.0, 0.0};
        zq::test::MessageCapture capture;
        EXPECT_EQ(smallMinimize(0, 3, x, b, 1e-2, 1, probeObjective, &probe), 0);
        EXPECT_NE(capture.text().find("exiting early G="), std::string::npos);
        EXPECT_EQ(capture.text().find("Iteration: F1"), std::string::npos);
    }
    // An iteration limit ends a run that cannot converge in it.
    {
        const SmallVarBounds b[2] = {{-10, 10, 1e-3, 1.0}, {-10, 10, 1e-3, 1.0}};
        Probe probe{rosenbrockSmallMin, {}, {}};
        double x[2] = {-1.2, 1.0};
        SmallMinLimits limits;
        limits.maxIterations = 2;
        EXPECT_EQ(smallMinimize(0, 2, x, b, 1e-2, 0, probeObjective, &probe, limits), kSmallOutOfIterations);
    }
    // A stop status set by the objective ends the run with that status.
    {
        const SmallVarBounds b[1] = {{-10, 10, 1e-3, 1.0}};
        int status = 0;
        struct Stopper {
            int* status;
            int calls = 0;
        } stopper{&status};
        auto objective = [](int, const double* x, double*, double& E, int, void* ctx) {
            auto* s = static_cast<Stopper*>(ctx);
            if (++s->calls == 5) *s->status = -33;
            E = (x[0] - 3) * (x[0] - 3);
        };
        double x[1] = {0.0};
        SmallMinLimits limits;
        limits.stopStatus = &status;
        EXPECT_EQ(smallMinimize(0, 1, x, b, 1e-2, 0, objective, &stopper, limits), -33);
    }
}

TEST(SmallMinimizeDirect, AnalyticProviderReachesKnownMinima) {
    struct Case {
        const char* name;
        Analytic a;
        std::vector<double> start, expected;
        int mode;
    };
    Analytic rosen{rosenbrockSmallMin,
                   [](const double* x, double* g) {
                       g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
                       g[1] = 200 * (x[1] - x[0] * x[0]);
                   },
                   2};
    Analytic oneD{[](const double* x) { return std::cosh(x[0] - 2.0) + 0.5 * (x[0] - 2.0) * (x[0] - 2.0); },
                  [](const double* x, double* g) { g[0] = std::sinh(x[0] - 2.0) + (x[0] - 2.0); }, 1};
    const Case cases[] = {
        {"rosenbrock", rosen, {-1.2, 1.0}, {1.0, 1.0}, 0},
        {"one variable", oneD, {0.5}, {2.0}, 0},
    };
    for (const Case& c : cases) {
        const int n = c.a.n;
        std::vector<SmallVarBounds> b(n, SmallVarBounds{-10, 10, 1e-3, 1.0});
        std::vector<double> x = c.start;
        Analytic a = c.a;
        auto provider = [](int n, double* x, double& E, double* g, double* H, double* p, double* s,
                           int request, int& info,
                           void* context) { analyticEval(n, x, E, g, H, p, s, request, info, context); };
        EXPECT_EQ(smallMinimizeDirect(c.mode, n, x.data(), b.data(), 0, provider, &a), 0) << c.name;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], c.expected[i], 2e-3) << c.name;
    }
}

// The reports print energies in the unit their caller gives (the box minimisation gives the molecule's
// DEFUNITS), in both forms: Rosenbrock's 24.2 at (-1.2, 1) starts the report as 24.2 or 101.2528 (kJ/mol).
TEST(SmallMinimize, ReportsInTheCallersEnergyUnit) {
    const std::string key = "Start    : F0   = ";
    auto startEnergy = [&](const std::string& text) {
        const size_t at = text.find(key);
        return at == std::string::npos ? std::nan("") : std::strtod(text.c_str() + at + key.size(), nullptr);
    };
    struct Case {
        bool direct;
        double unit, printed;
    } cases[] = {{false, 1.0, 24.2}, {false, 4.184, 101.2528}, {true, 1.0, 24.2}, {true, 4.184, 101.2528}};
    for (const Case& c : cases) {
        SmallMinLimits limits;
        limits.energyUnit = c.unit;
        std::vector<double> x = {-1.2, 1.0};
        std::vector<SmallVarBounds> b(2, SmallVarBounds{-10, 10, 1e-3, 1.0});
        zq::test::MessageCapture capture;
        if (c.direct) {
            Analytic a{rosenbrockSmallMin,
                       [](const double* x, double* g) {
                           g[0] = -400 * x[0] * (x[1] - x[0] * x[0]) - 2 * (1 - x[0]);
                           g[1] = 200 * (x[1] - x[0] * x[0]);
                       },
                       2};
            EXPECT_EQ(smallMinimizeDirect(0, 2, x.data(), b.data(), 1, analyticEval, &a, limits), 0);
        } else {
            Probe probe{rosenbrockSmallMin, {}, {}};
            EXPECT_EQ(smallMinimize(0, 2, x.data(), b.data(), 1e-2, 1, probeObjective, &probe, limits), 0);
        }
        EXPECT_NEAR(startEnergy(capture.text()), c.printed, 1e-4) << c.direct << " " << c.unit << "\n"
                                                                  << capture.text();
    }
}

}  // namespace
}  // namespace zq::minimisers

namespace zq::minimisers {
namespace {

// A provider from analytic derivatives that counts its requests and the evaluations of each line search
// (requests 11 between two other requests).
struct Counted {
    std::function<double(const double*)> f;
    std::function<void(const double*, double*)> grad;
    std::function<void(const double*, double*)> hessian;  // n x n, row-major
    int n = 0;
    int requests[16] = {};
    int inSearch = 0;
    std::vector<int> searches;  // evaluations of each line search

    void close() {
        if (inSearch > 0) searches.push_back(inSearch);
        inSearch = 0;
    }
    static void provide(int n, double* x, double& E, double* g, double* H, double* p, double*, int request,
                        int&, void* context) {
        auto* c = static_cast<Counted*>(context);
        ++c->requests[request & 15];
        std::vector<double> gr(static_cast<size_t>(n));
        c->grad(x, gr.data());
        E = c->f(x);
        if (request == 11) {
            ++c->inSearch;
            double pl = 0.0, d = 0.0;
            for (int i = 0; i < n; ++i) pl += p[i] * p[i], d += gr[static_cast<size_t>(i)] * p[i];
            g[0] = d / std::sqrt(pl);
            return;
        }
        c->close();
        for (int i = 0; i < n; ++i) g[i] = gr[static_cast<size_t>(i)];
        if (request == 3) c->hessian(x, H);
    }
};

// Mode 1 asks the provider for the Hessian (request 3): on an ill-conditioned quadratic the first Newton
// step lands on the minimum, where the identity start of mode 0 needs several updates and never asks.
TEST(SmallMinimizeDirect, ModeOneTakesTheProvidersHessian) {
    auto quadratic = [] {
        Counted c;
        c.n = 2;
        c.f = [](const double* x) { return 0.5 * (1000 * (x[0] - 1) * (x[0] - 1) + (x[1] + 2) * (x[1] + 2)); };
        c.grad = [](const double* x, double* g) {
            g[0] = 1000 * (x[0] - 1);
            g[1] = x[1] + 2;
        };
        c.hessian = [](const double*, double* H) {
            H[0] = 1000;
            H[1] = H[2] = 0;
            H[3] = 1;
        };
        return c;
    };
    const SmallVarBounds b[2] = {{-1e3, 1e3, 1e-3, 1.0}, {-1e3, 1e3, 1e-3, 1.0}};
    int iterations[2] = {};
    for (const int mode : {1, 0}) {
        Counted c = quadratic();
        double x[2] = {0.3, 0.5};
        zq::test::MessageCapture capture;
        EXPECT_EQ(smallMinimizeDirect(mode, 2, x, b, 1, Counted::provide, &c), 0) << mode;
        const std::string text = capture.text();
        EXPECT_NEAR(x[0], 1.0, 1e-4) << mode;
        EXPECT_NEAR(x[1], -2.0, 1e-3) << mode;
        for (size_t at = 0; (at = text.find("Iteration: F", at)) != std::string::npos; ++at) ++iterations[mode];
        --iterations[mode];  // the header line
        if (mode == 1) {
            EXPECT_GE(c.requests[3], 1);
            EXPECT_NE(text.find(") E\n"), std::string::npos) << text;  // the start line's update code
        } else {
            EXPECT_EQ(c.requests[3], 0);
        }
    }
    EXPECT_LE(iterations[1], 3);
    EXPECT_LT(iterations[1], iterations[0]);
}

// The run ends before its first iteration when the start gradient's scaled norm is below 5e-8, and only
// then; the norm uses gradScale.
TEST(SmallMinimizeDirect, EarlyExitBelowFiveTimesTenToTheMinusEight) {
    struct Case {
        double gradient, gradScale;
        bool exits;
    } const cases[] = {{4e-8, 1.0, true}, {6e-8, 1.0, false}, {1e-7, 0.25, true}};
    for (const Case& k : cases) {
        Counted c;
        c.n = 1;
        c.f = [](const double* x) { return 0.5 * (x[0] - 1) * (x[0] - 1); };
        c.grad = [](const double* x, double* g) { g[0] = x[0] - 1; };
        c.hessian = [](const double*, double* H) { H[0] = 1; };
        const SmallVarBounds b[1] = {{-10, 10, 1e-3, k.gradScale}};
        double x[1] = {1.0 - k.gradient};
        zq::test::MessageCapture capture;
        EXPECT_EQ(smallMinimizeDirect(0, 1, x, b, 1, Counted::provide, &c), 0);
        const std::string text = capture.text();
        EXPECT_EQ(text.find("exiting early G=") != std::string::npos, k.exits) << k.gradient << "\n" << text;
        EXPECT_EQ(text.find("Iteration: F1 ") == std::string::npos, k.exits) << k.gradient << "\n" << text;
        if (k.exits) {
            EXPECT_EQ(x[0], 1.0 - k.gradient);  // not moved
        }
    }
}

// The line search of one variable may take 8 evaluations, of more variables at most 7: |x - 0.3|^1.5 has
// no curvature at its minimum, so the one-variable searches there run to their budget.
TEST(SmallMinimizeDirect, LineSearchBudgetOfOneVariable) {
    auto cusp = [](double v, double at) { return std::pow(std::fabs(v - at), 1.5); };
    auto slope = [](double v, double at) { return 1.5 * std::sqrt(std::fabs(v - at)) * (v > at ? 1.0 : -1.0); };
    for (const int n : {1, 2}) {
        Counted c;
        c.n = n;
        c.f = [&](const double* x) { return cusp(x[0], 0.3) + (n > 1 ? cusp(x[1], -0.2) : 0.0); };
        c.grad = [&](const double* x, double* g) {
            g[0] = slope(x[0], 0.3);
            if (n > 1) g[1] = slope(x[1], -0.2);
        };
        c.hessian = [](const double*, double*) {};
        const std::vector<SmallVarBounds> b(static_cast<size_t>(n), SmallVarBounds{-10, 10, 1e-3, 1.0});
        std::vector<double> x = {4.0, 3.0};
        x.resize(static_cast<size_t>(n));
        EXPECT_EQ(smallMinimizeDirect(0, n, x.data(), b.data(), 0, Counted::provide, &c), 0) << n;
        c.close();
        ASSERT_FALSE(c.searches.empty());
        const int most = *std::max_element(c.searches.begin(), c.searches.end());
        if (n == 1) {
            EXPECT_EQ(most, 8);
        } else {
            EXPECT_LE(most, 7);
        }
        EXPECT_NEAR(x[0], 0.3, 1e-3) << n;
    }
}

}  // namespace
}  // namespace zq::minimisers
