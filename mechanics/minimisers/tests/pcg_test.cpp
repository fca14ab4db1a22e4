// Tests of the PCG minimiser on plain functions behind its objective and a context of free coordinates:
// Lennard-Jones clusters, quadratics and Rosenbrock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mechanics/minimisers/minimiser_pcg.h"
#include "mechanics/minimisers/tests/pcg_test_objectives.h"
#include "testsupport/test_support.h"

namespace zq::minimisers {
namespace {

using pcgtest::bandPattern;
using pcgtest::DenseObjective;
using pcgtest::densePattern;
using pcgtest::largestAtomGradient;
using pcgtest::PlainContext;
using pcgtest::rosenbrock;
using pcgtest::RunResult;

// The step's mode that keeps rigid motions (that of rigid groups): these objectives are not invariant
// under their removal.
constexpr int kRigidMotionKept = 3;

// A run over free coordinates: its settings, and its context kept across runs as a record keeps its buffers.
struct FreeRun {
    PcgSettings settings;
    PlainContext context;
};

RunResult minimise(PcgObjective& obj, FreeRun& run, std::vector<double> x, int maxCycles, double tolG,
                   int storeSize = 1000, int startCycle = 0, int stepMode = 3) {
    return pcgtest::runPcg(obj, run.context, run.settings, std::move(x), maxCycles, tolG, storeSize,
                           startCycle, stepMode);
}

// Lennard-Jones cluster, epsilon = sigma = 1.
double lennardJones(int n, const double* x, double* g, double* h) {
    const int atoms = n / 3;
    double e = 0.0;
    std::fill(g, g + n, 0.0);
    if (h) std::fill(h, h + static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < atoms; ++i)
        for (int j = i + 1; j < atoms; ++j) {
            double d[3];
            for (int k = 0; k < 3; ++k) d[k] = x[3 * i + k] - x[3 * j + k];
            const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const double s6 = 1.0 / (r2 * r2 * r2), s12 = s6 * s6;
            e += 4.0 * (s12 - s6);
            const double f1 = (-48.0 * s12 + 24.0 * s6) / r2;  // (dE/dr)/r
            for (int k = 0; k < 3; ++k) {
                g[3 * i + k] += f1 * d[k];
                g[3 * j + k] -= f1 * d[k];
            }
            if (!h) continue;
            const double f2 = (672.0 * s12 - 192.0 * s6) / (r2 * r2);  // d/dr((dE/dr)/r)/r
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    const double v = f2 * d[a] * d[b] + (a == b ? f1 : 0.0);
                    h[(3 * i + a) * n + 3 * i + b] += v;
                    h[(3 * j + a) * n + 3 * j + b] += v;
                    h[(3 * i + a) * n + 3 * j + b] -= v;
                    h[(3 * j + a) * n + 3 * i + b] -= v;
                }
        }
    return e;
}

std::vector<double> icosahedron13(double r) {
    const double t = (1.0 + std::sqrt(5.0)) / 2.0, s = r / std::sqrt(1.0 + t * t);
    std::vector<double> x = {0, 0, 0};
    const double v[12][3] = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                             {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    for (const auto& p : v)
        for (double c : p) x.push_back(c * s);
    return x;
}

TEST(PcgNewtonStep, ConjugateGradientsKeepTheSeparateLoopsSums) {
    // The unpreconditioned step's update and its residual products share one pass, as do the new direction
    // and its length: every sum must still be that of the separate loops, bit for bit, as the minimiser's
    // cycles depend on it. A random positive definite quadratic, steps cut at one, three and many products.
    const int n = 12;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<double> m(n * n), A(n * n, 0.0), b(n);
    for (double& v : m) v = val(gen);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            for (int k = 0; k < n; ++k) A[i * n + j] += m[k * n + i] * m[k * n + j];
            if (i == j) A[i * n + j] += 0.5;
        }
    for (double& v : b) v = val(gen);
    DenseObjective obj(
        n,
        [&](const double* x, double* g, double* h) {
            double e = 0.0;
            for (int i = 0; i < n; ++i) {
                double ax = 0.0;
                for (int j = 0; j < n; ++j) ax += A[i * n + j] * x[j];
                g[i] = ax - b[i];
                e += 0.5 * x[i] * ax - b[i] * x[i];
            }
            if (h) std::copy(A.begin(), A.end(), h);
            return e;
        },
        densePattern(n));
    std::vector<double> x(n), g(n);
    for (double& v : x) v = val(gen);
    double energy = 0.0;
    obj.evaluate(n, x.data(), &energy, g.data(), nullptr, nullptr, nullptr, kPcgCodeFirst, nullptr);
    auto dot = [&](const std::vector<double>& u, const std::vector<double>& v) {
        double t = 0.0;
        for (int i = 0; i < n; ++i) t += u[i] * v[i];
        return t;
    };
    for (const int cap : {1, 3, 40}) {
        SCOPED_TRACE(cap);
        PcgWorkCache cache;
        std::vector<double> p(n), r(n), d(n), hd(n), z(n), w4(4 * n);
        int negCurv = 0;
        NewtonStepArgs s;
        s.n = n;
        s.m = cap;
        s.stepMode = 0;
        s.x = x.data();
        s.g = g.data();
        s.p = p.data();
        s.r = r.data();
        s.d = d.data();
        s.hd = hd.data();
        s.z = z.data();
        s.w4 = w4.data();
        s.negCurv = &negCurv;
        s.truncTest = 0;
        s.symMode = 3;  // no rigid-motion removal
        s.eta = 1e-9;
        s.objective = &obj;
        s.cache = &cache;
        computeNewtonStep(s);

        std::vector<double> pp(n, 0.0), rr(n), dd(n), hh(n);
        for (int i = 0; i < n; ++i) rr[i] = -g[i];
        const double gNorm = std::sqrt(dot(g, g));
        dd = rr;
        double dLen = dot(dd, dd), rz = dot(rr, rr), resNorm = gNorm, q = 0.0;
        int its = 0, code = 3;
        for (;;) {
            obj.hessTimes(n, dd.data(), hh.data());
            const double h = dot(dd, hh);
            ASSERT_GT(h, 1e-6 * dLen);
            ++its;
            const double alpha = rz / h;
            for (int i = 0; i < n; ++i) pp[i] += alpha * dd[i];
            for (int i = 0; i < n; ++i) rr[i] -= alpha * hh[i];
            resNorm = std::sqrt(dot(rr, rr));
            q = 0.5 * (dot(rr, pp) + dot(g, pp));
            if (resNorm < 1e-9 * gNorm) {
                code = 0;
                break;
            }
            if (its >= cap) break;
            const double rzNew = dot(rr, rr);
            const double beta = rzNew / rz;
            for (int i = 0; i < n; ++i) dd[i] = rr[i] + beta * dd[i];
            dLen = dot(dd, dd);
            rz = rzNew;
        }
        EXPECT_EQ(s.its, its);
        EXPECT_EQ(s.code, code);
        EXPECT_EQ(p, pp);
        EXPECT_EQ(s.q, q);
        EXPECT_EQ(s.relRes, resNorm / gNorm);
        EXPECT_EQ(s.pSq, dot(pp, pp));
    }
}

TEST(PcgMinimize, LennardJonesClustersReachTheirMinima) {
    const double r0 = std::pow(2.0, 1.0 / 6.0);
    struct Case {
        const char* name;
        std::vector<double> start;
        double minimum;
    } cases[] = {
        {"dimer", {0, 0, 0, 1.4, 0.1, 0}, -1.0},
        {"trimer", {0, 0, 0, 1.2, 0, 0, 0.5, 1.0, 0.1}, -3.0},
        {"tetrahedron", {0, 0, 0, r0, 0, 0, 0.5 * r0, 0.9 * r0, 0, 0.5 * r0, 0.3 * r0, 0.8 * r0}, -6.0},
        {"icosahedral 13", icosahedron13(1.09), -44.326801},
    };
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> shake(-0.04, 0.04);
    for (auto& c : cases) {
        if (c.start.size() > 12)
            for (double& v : c.start) v += shake(gen);
        const int n = static_cast<int>(c.start.size());
        DenseObjective obj(
            n, [n](const double* x, double* g, double* h) { return lennardJones(n, x, g, h); },
            densePattern(n));
        FreeRun run;
        const double tolG = 1e-4;
        RunResult r = minimise(obj, run, c.start, 200, tolG);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_LT(largestAtomGradient(n, r.g.data()), tolG) << c.name;
        EXPECT_NEAR(r.energy, c.minimum, 1e-5) << c.name;
        EXPECT_LE(r.cycle, 200) << c.name;
    }
}

// Whole Newton steps keep their Hessian: fewer Hessian evaluations than cycles, the same minimum, and the
// energy and gradient handed back are those of the final coordinates (no refill repeats them). With a
// non-bonded method selected, whose stores gradient calls update, every cycle takes a fresh Hessian.
TEST(PcgMinimize, WholeNewtonStepsKeepTheirHessian) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> shake(-0.06, 0.06);
    std::vector<double> start = icosahedron13(1.09);
    for (double& v : start) v += shake(gen);
    const int n = static_cast<int>(start.size());
    const auto fn = [n](const double* x, double* g, double* h) { return lennardJones(n, x, g, h); };
    const double tolG = 1e-4;
    for (const bool nbMethod : {false, true}) {
        const char* what = nbMethod ? "with a non-bonded method" : "all pairs";
        DenseObjective obj(n, fn, densePattern(n));
        FreeRun run;
        run.settings.nbMethod = nbMethod;
        RunResult r = minimise(obj, run, start, 200, tolG);
        ASSERT_EQ(r.status, 0) << what;
        EXPECT_NEAR(r.energy, -44.326801, 1e-5) << what;
        std::vector<double> g(n);
        EXPECT_EQ(fn(r.x.data(), g.data(), nullptr), r.energy) << what;
        for (int i = 0; i < n; ++i) EXPECT_EQ(g[i], r.g[i]) << what << " at " << i;
        if (nbMethod)  // the first evaluation, then a refill after every cycle but the last
            EXPECT_EQ(obj.hessians, r.cycle) << what;
        else
            EXPECT_LT(obj.hessians, r.cycle) << what;
    }
}

TEST(PcgMinimize, QuadraticsAndRosenbrockWithoutRigidMotionRemoval) {
    // Rigid motions kept: these objectives are not invariant under their removal.
    FreeRun run;
    run.settings.symMode = kRigidMotionKept;
    struct Case {
        const char* name;
        int n;
        bool quadratic;
        unsigned seed;
        int stepMode;
    } cases[] = {{"quadratic 9", 9, true, 1, 3},
                 {"quadratic 60", 60, true, 2, 3},
                 {"quadratic 60 without preconditioner", 60, true, 2, 0},
                 {"rosenbrock 6", 6, false, 0, 3},
                 {"rosenbrock 12", 12, false, 0, 3},
                 {"rosenbrock 12 with difference products", 12, false, 0, 0x13},
                 {"rosenbrock 30", 30, false, 0, 3}};
    for (const Case& c : cases) {
        const int n = c.n;
        std::vector<double> h0(static_cast<size_t>(n) * n, 0.0), b(n), start(n);
        std::vector<std::pair<int, int>> pattern;
        std::vector<double> expected(n, 1.0);
        DenseObjective::Fn fn;
        if (c.quadratic) {
            // Sparse SPD matrix (banded with a few long links), f = 1/2 x'Hx - b'x.
            std::mt19937 gen(c.seed);
            std::uniform_real_distribution<double> val(-1.0, 1.0);
            for (int i = 0; i < n; ++i) {
                for (int j : {i + 1, i + 3, (i * 7 + 5) % n}) {
                    if (j <= i || j >= n) continue;
                    const double v = val(gen);
                    h0[i * n + j] = h0[j * n + i] = v;
                    pattern.emplace_back(i, j);
                }
                b[i] = val(gen) * 3.0;
                start[i] = val(gen);
            }
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int j = 0; j < n; ++j)
                    if (j != i) s += std::fabs(h0[i * n + j]);
                h0[i * n + i] = 0.2 + 0.6 * s + (i % 4);
            }
            std::vector<double> dense = h0;
            expected = b;
            // Gaussian elimination for the expected minimiser.
            for (int k = 0; k < n; ++k)
                for (int i = k + 1; i < n; ++i) {
                    const double f = dense[i * n + k] / dense[k * n + k];
                    for (int j = k; j < n; ++j) dense[i * n + j] -= f * dense[k * n + j];
                    expected[i] -= f * expected[k];
                }
            for (int k = n - 1; k >= 0; --k) {
                for (int j = k + 1; j < n; ++j) expected[k] -= dense[k * n + j] * expected[j];
                expected[k] /= dense[k * n + k];
            }
            fn = [n, h0, b](const double* x, double* g, double* h) {
                double f = 0.0;
                for (int i = 0; i < n; ++i) {
                    double s = 0.0;
                    for (int j = 0; j < n; ++j) s += h0[i * n + j] * x[j];
                    g[i] = s - b[i];
                    f += 0.5 * s * x[i] - b[i] * x[i];
                }
                if (h) std::copy(h0.begin(), h0.end(), h);
                return f;
            };
        } else {
            for (int i = 0; i < n; ++i) start[i] = i % 2 ? 1.0 : -1.2;
            pattern = bandPattern(n);
            fn = [n](const double* x, double* g, double* h) { return rosenbrock(n, x, g, h); };
        }
        DenseObjective obj(n, fn, pattern);
        const double tolG = 1e-5;
        RunResult r = minimise(obj, run, start, 3000, tolG, 1000, 0, c.stepMode);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_LT(largestAtomGradient(n, r.g.data()), tolG) << c.name;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], expected[i], 1e-4) << c.name << " at " << i;
    }
}

// The quadratic behind the status tests: minimiser at (1, 2, 3, ...).
DenseObjective quadraticObjective(int n, double scale = 1.0) {
    return DenseObjective(n,
                          [n, scale](const double* x, double* g, double* h) {
                              double f = 0.0;
                              for (int i = 0; i < n; ++i) {
                                  const double w = scale * (1.0 + i % 3);
                                  const double d = x[i] - (i + 1);
                                  f += 0.5 * w * d * d;
                                  g[i] = w * d;
                                  if (h)
                                      for (int j = 0; j < n; ++j) h[i * n + j] = i == j ? w : 0.0;
                              }
                              return f;
                          },
                          {});
}

TEST(PcgMinimize, CycleLimitAndEndStatuses) {
    FreeRun run;
    run.settings.symMode = kRigidMotionKept;
    const int n = 12;
    const std::vector<double> start(n, 0.0);
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto rosen = [&] {
        return DenseObjective(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
    };
    // Unconverged at the limit: -6.
    {
        auto obj = rosen();
        RunResult r = minimise(obj, run, rStart, 3, 1e-5);
        EXPECT_EQ(r.status, kPcgCycleLimit);
        EXPECT_EQ(r.cycle, 4) << "cycles run up to the limit plus one";
        EXPECT_NE(r.energy, -12345.0);
    }
    // Converged in a cycle whose counter reached the limit: 0 (the counter equal to the limit, and one past).
    {
        auto obj = rosen();
        RunResult free = minimise(obj, run, rStart, 3000, 1e-5);
        ASSERT_EQ(free.status, 0);
        const int needed = free.cycle;
        ASSERT_GT(needed, 2);
        for (int limit : {needed, needed - 1}) {
            auto again = rosen();
            RunResult r = minimise(again, run, rStart, limit, 1e-5);
            EXPECT_EQ(r.status, 0) << "limit " << limit;
            EXPECT_EQ(r.cycle, needed);
        }
        auto shortRun = rosen();
        RunResult r = minimise(shortRun, run, rStart, needed - 2, 1e-5);
        EXPECT_EQ(r.status, kPcgCycleLimit);
    }
    // A counter already past the limit: no cycle, -6, the energy written.
    {
        auto obj = quadraticObjective(n);
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, run, start, 5, 1e-4, 1000, 9);
        EXPECT_EQ(r.status, kPcgCycleLimit);
        EXPECT_EQ(r.cycle, 9);
        EXPECT_EQ(r.x, start);
        EXPECT_NEAR(r.energy,
                    0.5 * (1 * 1 + 2 * 4 + 3 * 9 + 1 * 16 + 2 * 25 + 3 * 36 + 1 * 49 + 2 * 64 + 3 * 81 +
                           1 * 100 + 2 * 121 + 3 * 144),
                    1e-9);
    }
    // Limit 0 without a derivative check: one evaluation, energy written, status 0.
    {
        auto obj = quadraticObjective(n);
        RunResult r = minimise(obj, run, start, 0, 1e-4);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(obj.evaluations, 1);
        EXPECT_EQ(r.cycle, 0);
        EXPECT_GT(r.energy, 0.0);
    }
    // Negative limit: 2n cycles at most.
    {
        auto obj = rosen();
        RunResult r = minimise(obj, run, rStart, -1, 1e-12);
        EXPECT_LE(r.cycle, 2 * n + 1);
    }
    // A gradient already tiny: no cycle.
    {
        auto obj = quadraticObjective(n);
        std::vector<double> at(n);
        for (int i = 0; i < n; ++i) at[i] = i + 1;
        RunResult r = minimise(obj, run, at, 50, 1e-4);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cycle, 0);
        EXPECT_EQ(obj.evaluations, 1);
    }
}

TEST(PcgMinimize, LineSearchFailureRuleFollowsTheGradientTest) {
    // A flat energy with a constant gradient: every line search fails, and the run ends by the failure rule
    // with 0 when the gradient tests pass and -5 when they do not.
    FreeRun run;
    run.settings.symMode = kRigidMotionKept;
    const int n = 6;
    struct Case {
        double grad;
        int status;
    } cases[] = {{1e-4, 0}, {0.5, kPcgLineSearchFailures}};
    for (const Case& c : cases) {
        DenseObjective obj(n,
                           [c](const double*, double* g, double* h) {
                               for (int i = 0; i < n; ++i) g[i] = c.grad;
                               if (h)
                                   for (int i = 0; i < n * n; ++i) h[i] = (i % (n + 1)) == 0 ? 1.0 : 0.0;
                               return 5.0;
                           },
                           {});
        RunResult r = minimise(obj, run, std::vector<double>(n, 0.0), 200, 1e-3);
        EXPECT_EQ(r.status, c.status) << c.grad;
        EXPECT_LT(r.cycle, 200);
    }
}

TEST(PcgMinimize, StoreRecoveryAndPatternChange) {
    FreeRun run;
    run.settings.symMode = kRigidMotionKept;
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto rosen = [&] {
        return DenseObjective(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); },
            densePattern(n));
    };
    // A sparse store far too small at first: enlarged and the run converges.
    {
        auto obj = rosen();
        RunResult r = minimise(obj, run, rStart, 3000, 1e-5, 1);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(obj.dumps, 2);
    }
    // A pattern change on a refresh rebuilds the store and carries on.
    {
        auto obj = rosen();
        obj.patternChanges = 1;
        RunResult r = minimise(obj, run, rStart, 3000, 1e-5);
        EXPECT_EQ(r.status, 0);
        EXPECT_GE(obj.dumps, 2);
    }
}

// A line search from x (energy *f, gradient g) along p, with the minimiser's default settings.
LineSearchArgs searchArgs(std::vector<double>& x, double* f, std::vector<double>& g, std::vector<double>& p,
                          std::vector<double>& x0, PcgContext& context, PcgObjective& obj) {
    LineSearchArgs s;
    s.n = static_cast<int>(x.size());
    s.x = x.data();
    s.f = f;
    s.g = g.data();
    s.p = p.data();
    s.x0 = x0.data();
    s.context = &context;
    s.objective = &obj;
    return s;
}

TEST(PcgLineSearch, RepairsAscentDirectionsAndExtrapolates) {
    // f = 1/2 |x|^2 in 3 variables.
    DenseObjective obj(3,
                       [](const double* x, double* g, double* h) {
                           for (int i = 0; i < 3; ++i) g[i] = x[i];
                           if (h)
                               for (int i = 0; i < 9; ++i) h[i] = i % 4 == 0 ? 1.0 : 0.0;
                           return 0.5 * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
                       },
                       {});
    struct Case {
        double p[3];
        double stp;
        double decrease;  // f at the end below this fraction of f at the start
        int minInfo, maxInfo;
    } cases[] = {
        {{-1.0, -2.0, -0.5}, 1.0, 0.01, 1, 8},     // exact Newton step
        {{1.0, 2.0, 0.5}, 1.0, 0.3, -5, -5},       // ascent along g: replaced by -g, new largest step reached
        {{-0.01, -0.02, -0.005}, 1.0, 0.1, 1, 8},  // too short: extrapolated
    };
    for (const Case& c : cases) {
        std::vector<double> x = {1.0, 2.0, 0.5}, g = x, p(c.p, c.p + 3), x0(3);
        double f = 0.5 * (1.0 + 4.0 + 0.25);
        PlainContext context;
        LineSearchArgs s = searchArgs(x, &f, g, p, x0, context, obj);
        s.stp = c.stp;
        s.stpmax = 1000.0;
        pcgLineSearch(s);
        EXPECT_GE(s.info, c.minInfo);
        EXPECT_LE(s.info, c.maxInfo);
        EXPECT_LT(f, 0.5 * (1.0 + 4.0 + 0.25) * c.decrease) << "a real decrease";
        if (c.minInfo == -5) {
            // After the repair the direction is -g, the first step moves the largest atom by 0.25 and the
            // largest step is five times that.
            EXPECT_DOUBLE_EQ(p[0], -1.0);
            EXPECT_NEAR(s.stpmax, 1.25 / std::sqrt(1.0 + 4.0 + 0.25), 1e-12);
        }
        EXPECT_LE(s.nfev, 8);
    }
}

// One atom whose energy follows its x coordinate alone through a profile phi(u), u = x / length; y and z sit
// in a unit well. Rigid-motion removal is off (a single atom has no internal motion).
DenseObjective profileObjective(std::function<double(double, double*, double*)> phi, double length) {
    return DenseObjective(3,
                          [phi, length](const double* x, double* g, double* h) {
                              double d1 = 0.0, d2 = 0.0;
                              const double f = phi(x[0] / length, &d1, &d2);
                              g[0] = d1 / length;
                              g[1] = x[1];
                              g[2] = x[2];
                              if (h) {
                                  std::fill(h, h + 9, 0.0);
                                  h[0] = d2 / (length * length);
                                  h[4] = h[8] = 1.0;
                              }
                              return f + 0.5 * (x[1] * x[1] + x[2] * x[2]);
                          },
                          {});
}

// (a) phi = 1 - cos 4 pi v - sin(2 pi v) / 2 with v = -u: slope -pi at the start, a flat top of 1.5 at
// v = 0.25, a dip of -0.031 near v = 0.02.
double capFlatTop(double u, double* d1, double* d2) {
    const double pi = std::acos(-1.0), v = -u;
    *d1 = -(4.0 * pi * std::sin(4.0 * pi * v) - pi * std::cos(2.0 * pi * v));
    *d2 = 16.0 * pi * pi * std::cos(4.0 * pi * v) + 2.0 * pi * pi * std::sin(2.0 * pi * v);
    return 1.0 - std::cos(4.0 * pi * v) - 0.5 * std::sin(2.0 * pi * v);
}

// (b) The sextic with phi(0) = 0, phi'(0) = -1, phi''(0) = 1 (Newton step u = 1), phi(1) = 0 with
// phi'(1) = 2, and a hump of 0.5 with zero slope at u = 1/3 (the secant zero through (0, -1) and (1, 2));
// its well lies at u = 0.75045, -1.768991.
double humpAndWell(double u, double* d1, double* d2) {
    static const double c[7] = {0.0, -1.0, 0.5, 1029.0 / 8, -502.0, 4953.0 / 8, -981.0 / 4};
    double f = 0.0;
    *d1 = *d2 = 0.0;
    for (int i = 6; i >= 0; --i) {
        *d2 = *d2 * u + 2.0 * *d1;
        *d1 = *d1 * u + f;
        f = f * u + c[i];
    }
    return f;
}

// The searches' trials that lie above the start. (a) The minimiser hands over an ascent direction: the
// search turns it into -g and tries 0.25 Å, which lands beyond a hump on its flat top, 1.5 above the start;
// the slope there is zero and the next step close, so the search used to stop there (-2). (b) The full step
// lands exactly at the start's energy, which puts the search in noise mode; the secant on the slope then
// proposes the top of the hump between (slope zero, 0.5 above the start), which noise mode used to accept.
// Now neither is taken: the search goes on and ends no higher than its start.
TEST(PcgLineSearch, NeverEndsAboveItsStart) {
    struct Case {
        const char* name;
        std::function<double(double, double*, double*)> phi;
        double length;
        bool ascent;  // hand over g itself, else the Newton step along x
    } cases[] = {{"ascent direction, flat top beyond a hump", capFlatTop, 1.0, true},
                 {"full step at the start's energy, hump between", humpAndWell, 0.6, false}};
    for (const Case& c : cases) {
        DenseObjective obj = profileObjective(c.phi, c.length);
        std::vector<double> x(3, 0.0), g(3), x0(3);
        double f = 0.0;
        obj.evaluate(3, x.data(), &f, g.data(), nullptr, nullptr, nullptr, kPcgCodeGradient, nullptr);
        const double finit = f;
        double d1 = 0.0, d2 = 0.0;
        c.phi(0.0, &d1, &d2);
        std::vector<double> p = {c.ascent ? g[0] : -c.length * d1 / d2, 0.0, 0.0};
        PlainContext context;
        LineSearchArgs s = searchArgs(x, &f, g, p, x0, context, obj);
        pcgLineSearch(s);
        EXPECT_NE(s.info, -2) << c.name;
        EXPECT_LT(f, finit) << c.name << " (info " << s.info << ")";
    }
}

// Through the minimiser. The hump of (b) above: the run used to take the hump's top (zero gradient, 0.5 above
// the start) and report convergence there; it now reaches the well. And a run whose every cycle rises by
// less than the energy's resolution while the rises add up beyond it: the run hands back the lowest point it
// held, with the energy and gradient there.
TEST(PcgMinimize, NeverEndsAboveAPointItHeld) {
    FreeRun run;
    run.settings.symMode = kRigidMotionKept;
    {
        DenseObjective obj = profileObjective(humpAndWell, 0.6);
        RunResult r = minimise(obj, run, {0.0, 0.0, 0.0}, 100, 1e-5);
        EXPECT_EQ(r.status, 0);
        EXPECT_NEAR(r.energy, -1.768991, 1e-6);
        EXPECT_NEAR(r.x[0], 0.6 * 0.75045, 1e-5);
    }
    {
        // The gradient is that of a well at x = 0.001, the Hessian ten times too stiff (each step a tenth of
        // the way there), and the energy grows by 3e-5 over that way: at most 3e-6 a cycle, below its
        // resolution at 1000 (5e-6), so every cycle's search takes its first trial in noise mode.
        constexpr double kWell = 1e-3, kRise = 3e-5;
        DenseObjective obj(3,
                           [](const double* x, double* g, double* h) {
                               g[0] = x[0] - kWell;
                               g[1] = x[1];
                               g[2] = x[2];
                               if (h) {
                                   std::fill(h, h + 9, 0.0);
                                   h[0] = 10.0;
                                   h[4] = h[8] = 1.0;
                               }
                               return 1000.0 + kRise * x[0] / kWell + 0.5 * (x[1] * x[1] + x[2] * x[2]);
                           },
                           {});
        FreeRun printing;
        printing.settings.symMode = kRigidMotionKept;
        printing.settings.printLevel = 1;
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, printing, {0.0, 0.0, 0.0}, 500, 1e-6);
        EXPECT_EQ(r.status, 0);
        EXPECT_GT(r.cycle, 20) << "the run crept along";
        EXPECT_EQ(r.x[0], 0.0);
        EXPECT_EQ(r.energy, 1000.0);
        EXPECT_EQ(r.g[0], -kWell);
        EXPECT_NE(capture.text().find("the last point lies above the lowest one held"), std::string::npos)
            << capture.text();
    }
}

// The Krylov-basis step and the nested-solve preconditioner on the objectives of the tests above.
TEST(PcgMinimize, KrylovStepAndNestedPreconditionerConverge) {
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    struct Case {
        const char* name;
        int stepMode;
        bool lennardJones;  // else Rosenbrock, rigid-motion removal off
    } cases[] = {
        {"krylov, unpreconditioned", 0x20, false},
        {"krylov, every residual", 0x21, false},
        {"krylov, nested solves", 0x22, false},
        {"krylov, alternate residuals", 0x23, false},
        {"nested solves", 2, false},
        {"krylov, difference products", 0x33, false},
        {"krylov, LJ 13", 0x23, true},
        {"nested solves, LJ 13", 2, true},
    };
    for (const Case& c : cases) {
        FreeRun run;
        std::vector<double> start = rStart;
        double expected = 0.0;
        auto fn = [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); };
        std::unique_ptr<DenseObjective> obj;
        if (c.lennardJones) {
            start = icosahedron13(1.09);
            std::mt19937 gen(11);
            std::uniform_real_distribution<double> shake(-0.04, 0.04);
            for (double& v : start) v += shake(gen);
            const int m = static_cast<int>(start.size());
            obj = std::make_unique<DenseObjective>(
                m, [m](const double* x, double* g, double* h) { return lennardJones(m, x, g, h); },
                densePattern(m));
            expected = -44.326801;
        } else {
            run.settings.symMode = kRigidMotionKept;
            obj = std::make_unique<DenseObjective>(n, fn, bandPattern(n));
        }
        const int m = static_cast<int>(start.size());
        const double tolG = 1e-5;
        RunResult r = minimise(*obj, run, start, 3000, tolG, 1000, 0, c.stepMode);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_LT(largestAtomGradient(m, r.g.data()), tolG) << c.name;
        EXPECT_NEAR(r.energy, expected, 1e-6) << c.name;
        if (!c.lennardJones) {
            for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], 1.0, 1e-4) << c.name << " at " << i;
        }
        ASSERT_TRUE(run.context.cache) << c.name;
        EXPECT_EQ(run.context.cache->krylovCap >= 1, (c.stepMode & 0x20) != 0) << c.name;
    }
    // Without a preconditioner the Krylov-basis step of a positive definite model is the conjugate-gradient
    // step: the first cycles of both runs agree.
    {
        const int q = 15;
        std::vector<double> h0(q * q, 0.0), rhs(q);
        for (int i = 0; i < q; ++i) {
            h0[i * q + i] = 4.0 + i % 3;
            if (i + 1 < q) h0[i * q + i + 1] = h0[(i + 1) * q + i] = -1.0;
            if (i + 5 < q) h0[i * q + i + 5] = h0[(i + 5) * q + i] = 0.5;
            rhs[i] = std::sin(1.0 + i);
        }
        auto quad = [q, h0, rhs](const double* x, double* g, double* h) {
            double f = 0.0;
            for (int i = 0; i < q; ++i) {
                double s = 0.0;
                for (int j = 0; j < q; ++j) s += h0[i * q + j] * x[j];
                g[i] = s - rhs[i];
                f += 0.5 * s * x[i] - rhs[i] * x[i];
            }
            if (h) std::copy(h0.begin(), h0.end(), h);
            return f;
        };
        std::vector<std::pair<int, int>> pattern;
        for (int i = 0; i < q; ++i)
            for (int j = i + 1; j < q; ++j)
                if (h0[i * q + j] != 0.0) pattern.emplace_back(i, j);
        FreeRun run;
        run.settings.symMode = kRigidMotionKept;
        for (int cycles : {1, 2}) {
            DenseObjective cg(q, quad, pattern), basis(q, quad, pattern);
            RunResult a = minimise(cg, run, std::vector<double>(q, 0.0), cycles, 1e-9, 1000, 0, 0);
            RunResult b = minimise(basis, run, std::vector<double>(q, 0.0), cycles, 1e-9, 1000, 0, 0x20);
            for (int i = 0; i < q; ++i) EXPECT_NEAR(a.x[i], b.x[i], 1e-9) << cycles << " at " << i;
        }
    }
    // One record, growing problems: the Krylov buffers follow n x m even when m stays the same.
    {
        FreeRun run;
        run.settings.symMode = kRigidMotionKept;
        for (int size : {30, 33, 36}) {
            DenseObjective obj(
                size, [size](const double* x, double* g, double* h) { return rosenbrock(size, x, g, h); },
                bandPattern(size));
            std::vector<double> start(size);
            for (int i = 0; i < size; ++i) start[i] = i % 2 ? 1.0 : -1.2;
            RunResult r = minimise(obj, run, start, 3000, 1e-5, 1000, 0, 0x23);
            EXPECT_EQ(r.status, 0) << size;
            EXPECT_LT(largestAtomGradient(size, r.g.data()), 1e-5) << size;
        }
    }
    // The nested solves cost Hessian products beyond those of the outer iteration.
    FreeRun run;
    run.settings.symMode = kRigidMotionKept;
    DenseObjective once(
        n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
    DenseObjective nested(
        n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
    minimise(once, run, rStart, 2, 1e-5, 1000, 0, 1);
    minimise(nested, run, rStart, 2, 1e-5, 1000, 0, 2);
    EXPECT_GT(nested.products, once.products);
}

// A context of free coordinates that records what the minimiser asks of it.
class RecordingContext : public PlainContext {
  public:
    void moveAlongStep(int n, double* x, const double* x0, double alpha, const double* p) override {
        ++moves;
        PlainContext::moveAlongStep(n, x, x0, alpha, p);
    }
    double slopeAlongStep(int n, const double* g, const double* p, const double* x0,
                          const double* x) override {
        ++slopes;
        return PlainContext::slopeAlongStep(n, g, p, x0, x);
    }
    void measureChange(int, double*, double*, bool) override { ++changes; }
    bool stopRequested() override { return ++stopChecks == stopAt; }
    void publish(const double*, double energy, double, int cycle) override {
        published.emplace_back(cycle, energy);
    }
    void startCycles(int) override { ++starts; }
    void cycleDone(int, double*, double, double, int cycle, int) override { doneCycles.push_back(cycle); }
    void reportLine(PcgTableLine kind, int, const PcgCycleReport& line) override {
        lines.push_back({kind, line});
    }
    void reportTests(int, const double values[7], const double limits[7]) override {
        ++testReports;
        gradientTestPassed = values[3] < limits[3];
    }

    int stopAt = -1;  // the stop check that asks for a stop (from 1)
    int moves = 0, slopes = 0, changes = 0, stopChecks = 0, starts = 0, testReports = 0;
    bool gradientTestPassed = false;
    std::vector<std::pair<int, double>> published;  // cycle, energy
    std::vector<int> doneCycles;
    std::vector<std::pair<PcgTableLine, PcgCycleReport>> lines;
};

// The minimiser over a plain function (chained Rosenbrock, minimum 0 at every x = 1) with no record behind
// it: it reaches the minimum, takes every trial point through the context's moves and slope, and asks the
// context once a cycle (not once an evaluation) for its stop check, progress and table line.
TEST(PcgContext, PlainFunctionReachesItsMinimumThroughTheContext) {
    const int n = 12;
    std::vector<double> start(n);
    for (int i = 0; i < n; ++i) start[i] = i % 2 ? 1.0 : -1.2;
    std::vector<double> g0(n);
    const double startEnergy = rosenbrock(n, start.data(), g0.data(), nullptr);
    struct Case {
        const char* name;
        int printLevel;
        int stopAt;
    } cases[] = {{"table", 2, -1}, {"quiet", 0, -1}, {"stopped in its third cycle", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DenseObjective obj(
            n, [n](const double* x, double* g, double* h) { return rosenbrock(n, x, g, h); }, bandPattern(n));
        RecordingContext context;
        context.stopAt = c.stopAt;
        PcgSettings settings;
        settings.symMode = kRigidMotionKept;
        settings.printLevel = c.printLevel;
        const double tolG = 1e-5;
        const RunResult r = pcgtest::runPcg(obj, context, settings, start, 3000, tolG);
        const bool stopped = c.stopAt > 0;
        ASSERT_EQ(r.status, stopped ? kPcgStopRequest : kPcgConverged);
        EXPECT_EQ(context.starts, 1);
        EXPECT_EQ(context.moves, obj.evaluations - obj.hessians) << "one move per line-search trial";
        EXPECT_EQ(context.slopes, context.moves);
        EXPECT_EQ(context.stopChecks, r.cycle);
        EXPECT_EQ(context.changes, stopped ? r.cycle : r.cycle + 1);
        std::vector<int> cycles;
        for (int k = 1; k <= (stopped ? r.cycle - 1 : r.cycle); ++k) cycles.push_back(k);
        EXPECT_EQ(context.doneCycles, cycles);
        if (stopped) {
            EXPECT_EQ(r.cycle, c.stopAt);
            EXPECT_EQ(r.energy, -12345.0) << "the energy is not written";
            ASSERT_EQ(context.published.size(), 1u);
        } else {
            EXPECT_LT(largestAtomGradient(n, r.g.data()), tolG);
            for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], 1.0, 1e-4) << i;
            EXPECT_NEAR(r.energy, 0.0, 1e-9);
            ASSERT_EQ(context.published.size(), 2u);
            EXPECT_EQ(context.published[1], std::make_pair(r.cycle, r.energy));
        }
        EXPECT_EQ(context.published[0], std::make_pair(0, startEnergy));
        if (c.printLevel == 0) {
            EXPECT_TRUE(context.lines.empty());
            EXPECT_EQ(context.testReports, 0);
            continue;
        }
        // The start line, a line for every cycle run to its end, then (when the run ended) the end line.
        const size_t cycleLines = stopped ? r.cycle - 1 : r.cycle;
        ASSERT_EQ(context.lines.size(), 1 + cycleLines + (stopped ? 0 : 1));
        EXPECT_EQ(context.lines.front().first, PcgTableLine::Start);
        EXPECT_EQ(context.lines.front().second.energy, startEnergy);
        for (size_t k = 1; k <= cycleLines; ++k) {
            EXPECT_EQ(context.lines[k].first, PcgTableLine::Cycle);
            EXPECT_EQ(context.lines[k].second.cycle, static_cast<int>(k));
        }
        if (stopped) continue;
        const PcgCycleReport& end = context.lines.back().second;
        EXPECT_EQ(context.lines.back().first, PcgTableLine::End);
        EXPECT_EQ(end.cycle, r.cycle);
        EXPECT_EQ(end.energy, r.energy);
        EXPECT_EQ(end.newtonCode, r.status);
        EXPECT_EQ(context.testReports, 1);
        EXPECT_TRUE(context.gradientTestPassed);
    }
}

TEST(PcgProjectedSystem, SolvesPackedSymmetricSystems) {
    struct Case {
        int k;
        std::vector<double> dense;  // row by row
        int failure;                // 0: solvable
    } cases[] = {
        {1, {4.0}, 0},
        {2, {2.0, 1.0, 1.0, -3.0}, 0},
        {2, {1.0, 2.0, 2.0, 4.0}, 1},
        {4, {4, 1, 0, 2, 1, -3, 1, 0, 0, 1, 0.5, 1, 2, 0, 1, 6}, 0},  // indefinite
        {3, {1, 2, 3, 2, 4, 6, 3, 6, 9}, 2},                          // rank one
    };
    for (const Case& c : cases) {
        const int k = c.k;
        std::vector<double> packed, rhs(k), y(k, 0.0), work(k * k), trueY(k);
        std::vector<int32_t> pivots(k);
        for (int j = 0; j < k; ++j)
            for (int i = 0; i <= j; ++i) packed.push_back(c.dense[i * k + j]);
        for (int i = 0; i < k; ++i) trueY[i] = 1.0 + i;
        for (int i = 0; i < k; ++i) {
            rhs[i] = 0.0;
            for (int j = 0; j < k; ++j) rhs[i] += c.dense[i * k + j] * trueY[j];
        }
        const int f =
            solveProjectedSystem(k, packed.data(), y.data(), rhs.data(), work.data(), pivots.data());
        if (c.failure) {
            EXPECT_NE(f, 0) << k;
            continue;
        }
        EXPECT_EQ(f, 0) << k;
        for (int i = 0; i < k; ++i) EXPECT_NEAR(y[i], trueY[i], 1e-12) << k << " at " << i;
    }
}

}  // namespace
}  // namespace zq::minimisers
