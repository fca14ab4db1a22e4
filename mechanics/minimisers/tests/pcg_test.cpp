// Tests of the PCG minimiser on synthetic objectives: springs through the energy code, Lennard-Jones
// clusters, quadratics and Rosenbrock behind the minimiser's energy calls.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "mechanics/minimisers/minimiser_pcg.h"
#include "mechanics/minimisers/pcg_record.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace zq::minimisers {
namespace {

constexpr uint32_t kRigidGroups = 0x2000;

// A smooth function with its gradient and dense Hessian, offered through the minimiser's energy calls on a
// fixed upper-triangle pattern.
class DenseObjective : public PcgObjective {
  public:
    using Fn = std::function<double(const double* x, double* g, double* h)>;
    DenseObjective(int n, Fn fn, std::vector<std::pair<int, int>> pattern)
        : n_(n), fn_(std::move(fn)), pattern_(std::move(pattern)), h_(static_cast<size_t>(n) * n, 0.0) {}

    void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                  const int32_t* ja, int code, int* outFlags) override {
        ++evaluations;
        const bool hess = (code & 0xF) >= 2;
        *energy = fn_(x, g, hess ? h_.data() : nullptr);
        if (hess) ++hessians;
        if (outFlags) *outFlags = (code == kPcgCodeRefresh && patternChanges > 0) ? (--patternChanges, 2) : 0;
        if (a && hess) fill(n, a, ia, ja);
    }
    void hessTimes(int n, const double* d, double* hd) override {
        ++products;
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j) s += h_[i * n + j] * d[j];
            hd[i] = s;
        }
    }
    int dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) override {
        ++dumps;
        int64_t pos = 0;
        bool full = false;
        for (int i = 0; i < n; ++i) {
            ia[i] = static_cast<int32_t>(pos) + 1;
            if (pos >= capacity) {
                full = true;
                continue;
            }
            ja[pos++] = i + 1;
            for (const auto& e : pattern_) {
                if (e.first != i) continue;
                if (pos >= capacity) {
                    full = true;
                    break;
                }
                ja[pos++] = e.second + 1;
            }
        }
        ia[n] = static_cast<int32_t>(full ? n + pattern_.size() : pos) + 1;
        if (!full) fill(n, a, ia, ja);
        return full ? 1 : 0;
    }
    int rebuildPattern() override { return static_cast<int>(pattern_.size()) + 8; }

    int evaluations = 0, hessians = 0, dumps = 0, patternChanges = 0, products = 0;

  private:
    void fill(int n, double* a, const int32_t* ia, const int32_t* ja) {
        for (int i = 0; i < n; ++i)
            for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) a[e] = h_[i * n + (ja[e] - 1)];
    }
    int n_;
    Fn fn_;
    std::vector<std::pair<int, int>> pattern_;
    std::vector<double> h_;
};

// Every pair i < j of a dense matrix (small problems).
std::vector<std::pair<int, int>> densePattern(int n) {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) p.emplace_back(i, j);
    return p;
}

double largestAtomGradient(int n, const double* g) {
    double t = 0.0;
    for (int i = 0; i + 2 < n; i += 3)
        t = std::max(t, g[i] * g[i] + g[i + 1] * g[i + 1] + g[i + 2] * g[i + 2]);
    return std::sqrt(t);
}

struct RunResult {
    int status = -99, cycle = 0;
    double energy = 0.0;
    std::vector<double> x, g;
};

RunResult minimise(PcgObjective& obj, MmForceField& ff, std::vector<double> x, int maxCycles, double tolG,
                   int storeSize = 1000, int startCycle = 0, int stepMode = 3, MmMolecule* mol = nullptr) {
    RunResult r;
    r.x = std::move(x);
    const int n = static_cast<int>(r.x.size());
    r.g.assign(n, 0.0);
    r.cycle = startCycle;
    r.energy = -12345.0;
    PcgParams p;
    p.n = n;
    p.x = r.x.data();
    p.energyOut = &r.energy;
    p.g = r.g.data();
    p.status = &r.status;
    p.storeSize = storeSize;
    p.stepMode = stepMode;
    p.cycle = &r.cycle;
    p.tolE = 1e-8;
    p.tolG = tolG;
    p.tolB = 1e-3;
    p.maxCycles = maxCycles;
    p.settings = pcgSettings(mol, ff);
    p.forceField = &ff;
    p.molecule = mol;
    pcgMinimizeWith(p, obj);
    return r;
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
        MmForceField ff;
        const double tolG = 1e-4;
        RunResult r = minimise(obj, ff, c.start, 200, tolG);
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
        MmForceField ff;
        if (nbMethod) ff.molFlags2 |= kFfNbMethodMask & kMm2FarMpm1;
        RunResult r = minimise(obj, ff, start, 200, tolG);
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

// Harmonic springs between atoms of a random rigid framework, through the force-field record's own energy,
// Hessian product and sparse pattern.
TEST(PcgMinimize, SpringNetworksThroughTheEnergyCode) {
    struct Case {
        int atoms;
        unsigned seed;
        double shake;
        bool tinyStore;  // the sparse store starts far too small and is enlarged once
    } cases[] = {{4, 1, 0.2, false}, {12, 2, 0.3, false}, {40, 3, 0.25, false}, {40, 3, 0.25, true}};
    for (const Case& c : cases) {
        std::mt19937 gen(c.seed);
        std::uniform_real_distribution<double> pos(0.0, 4.0), shake(-c.shake, c.shake);
        const int n = c.atoms;
        std::vector<double> ref(3 * n);
        for (double& v : ref) v = pos(gen) * std::cbrt(n / 4.0);
        auto ff = std::make_unique<MmForceField>();
        ff->nAtoms = n;
        ff->nCoords = 3 * n;
        ff->pcgPatternLevel = 5;
        ff->pcgClassLimit = 7;
        ff->molFlags = kMmNoSymmetry;
        // Each atom tied to its six nearest neighbours (and all pairs for tiny frameworks): a rigid network.
        for (int i = 0; i < n; ++i) {
            std::vector<std::pair<double, int>> near;
            for (int j = 0; j < n; ++j) {
                if (j == i) continue;
                double d2 = 0.0;
                for (int k = 0; k < 3; ++k)
                    d2 += (ref[3 * i + k] - ref[3 * j + k]) * (ref[3 * i + k] - ref[3 * j + k]);
                near.emplace_back(d2, j);
            }
            std::sort(near.begin(), near.end());
            for (int k = 0; k < std::min(6, n - 1); ++k) {
                const int a = std::min(i, near[k].second), b = std::max(i, near[k].second);
                bool have = false;
                for (size_t t = 0; t < ff->bondAtoms.size(); t += 2)
                    have = have || (ff->bondAtoms[t] == a && ff->bondAtoms[t + 1] == b);
                if (have) continue;
                ff->bondAtoms.insert(ff->bondAtoms.end(), {a, b});
                ff->bondK.push_back(2.0 + (a + b) % 3);
                ff->bondR0.push_back(std::sqrt(near[k].first));
            }
        }
        ff->nHarmBondTerms = static_cast<int>(ff->bondK.size());
        ff->termGeom.assign(2 * ff->bondK.size(), 0.0);
        for (auto& s : ff->pairSets) zq::molecule::initAtomPairSet(s, n, 4);
        ASSERT_EQ(zq::energy::buildPcgHessianPattern(ff.get()), 0);
        const int store = zq::energy::sizePcgHessian(ff.get());
        std::vector<double> x = ref;
        for (double& v : x) v += shake(gen);

        ForceFieldObjective obj(ff.get());
        const double tolG = 1e-3;
        RunResult r = minimise(obj, *ff, x, 300, tolG, c.tinyStore ? 1 : store);
        EXPECT_EQ(r.status, 0) << n;
        EXPECT_LT(largestAtomGradient(3 * n, r.g.data()), tolG) << n;
        EXPECT_LT(r.energy, 1e-6) << n;
        // The framework comes back up to a rigid motion: every spring at its rest length.
        for (size_t t = 0; t < ff->bondK.size(); ++t) {
            const int a = ff->bondAtoms[2 * t], b = ff->bondAtoms[2 * t + 1];
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k)
                d2 += (r.x[3 * a + k] - r.x[3 * b + k]) * (r.x[3 * a + k] - r.x[3 * b + k]);
            EXPECT_NEAR(std::sqrt(d2), ff->bondR0[t], 1e-4);
        }
    }
}

// Chained Rosenbrock function and its tridiagonal Hessian.
double rosenbrock(int n, const double* x, double* g, double* h) {
    double f = 0.0;
    std::fill(g, g + n, 0.0);
    if (h) std::fill(h, h + static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i + 1 < n; ++i) {
        const double a = x[i + 1] - x[i] * x[i], b = 1.0 - x[i];
        f += 100.0 * a * a + b * b;
        g[i] += -400.0 * a * x[i] - 2.0 * b;
        g[i + 1] += 200.0 * a;
        if (h) {
            h[i * n + i] += 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0;
            h[i * n + i + 1] += -400.0 * x[i];
            h[(i + 1) * n + i] += -400.0 * x[i];
            h[(i + 1) * n + i + 1] += 200.0;
        }
    }
    return f;
}

std::vector<std::pair<int, int>> bandPattern(int n) {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i + 1 < n; ++i) p.emplace_back(i, i + 1);
    return p;
}

TEST(PcgMinimize, QuadraticsAndRosenbrockWithoutRigidMotionRemoval) {
    // Rigid groups present: no rigid-motion removal, as these objectives are not invariant under it.
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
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
        RunResult r = minimise(obj, ff, start, 3000, tolG, 1000, 0, c.stepMode);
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
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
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
        RunResult r = minimise(obj, ff, rStart, 3, 1e-5);
        EXPECT_EQ(r.status, kPcgCycleLimit);
        EXPECT_EQ(r.cycle, 4) << "cycles run up to the limit plus one";
        EXPECT_NE(r.energy, -12345.0);
    }
    // Converged in a cycle whose counter reached the limit: 0 (the counter equal to the limit, and one past).
    {
        auto obj = rosen();
        RunResult free = minimise(obj, ff, rStart, 3000, 1e-5);
        ASSERT_EQ(free.status, 0);
        const int needed = free.cycle;
        ASSERT_GT(needed, 2);
        for (int limit : {needed, needed - 1}) {
            auto again = rosen();
            RunResult r = minimise(again, ff, rStart, limit, 1e-5);
            EXPECT_EQ(r.status, 0) << "limit " << limit;
            EXPECT_EQ(r.cycle, needed);
        }
        auto shortRun = rosen();
        RunResult r = minimise(shortRun, ff, rStart, needed - 2, 1e-5);
        EXPECT_EQ(r.status, kPcgCycleLimit);
    }
    // A counter already past the limit: no cycle, -6, the energy written.
    {
        auto obj = quadraticObjective(n);
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, ff, start, 5, 1e-4, 1000, 9);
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
        RunResult r = minimise(obj, ff, start, 0, 1e-4);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(obj.evaluations, 1);
        EXPECT_EQ(r.cycle, 0);
        EXPECT_GT(r.energy, 0.0);
    }
    // Negative limit: 2n cycles at most.
    {
        auto obj = rosen();
        RunResult r = minimise(obj, ff, rStart, -1, 1e-12);
        EXPECT_LE(r.cycle, 2 * n + 1);
    }
    // A gradient already tiny: no cycle.
    {
        auto obj = quadraticObjective(n);
        std::vector<double> at(n);
        for (int i = 0; i < n; ++i) at[i] = i + 1;
        RunResult r = minimise(obj, ff, at, 50, 1e-4);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.cycle, 0);
        EXPECT_EQ(obj.evaluations, 1);
    }
}

TEST(PcgMinimize, LineSearchFailureRuleFollowsTheGradientTest) {
    // A flat energy with a constant gradient: every line search fails, and the run ends by the failure rule
    // with 0 when the gradient tests pass and -5 when they do not.
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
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
        RunResult r = minimise(obj, ff, std::vector<double>(n, 0.0), 200, 1e-3);
        EXPECT_EQ(r.status, c.status) << c.grad;
        EXPECT_LT(r.cycle, 200);
    }
}

TEST(PcgMinimize, StoreRecoveryStopRequestAndRefusals) {
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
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
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(obj.dumps, 2);
    }
    // A pattern change on a refresh rebuilds the store and carries on.
    {
        auto obj = rosen();
        obj.patternChanges = 1;
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5);
        EXPECT_EQ(r.status, 0);
        EXPECT_GE(obj.dumps, 2);
    }
    // A stop request ends the call before the first line search: x untouched, status 1.
    {
        zq::molecule::PcgRunServices services;
        services.softKill = [] { return 1; };
        zq::molecule::setPcgRunServices(services);
        auto obj = rosen();
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5);
        zq::molecule::setPcgRunServices(zq::molecule::PcgRunServices{});
        EXPECT_EQ(r.status, kPcgStopRequest);
        EXPECT_EQ(r.x, rStart);
        EXPECT_EQ(r.energy, -12345.0) << "the energy is not written";
    }
    // Rigid-group coordinates cannot be moved: the run is refused.
    {
        MmForceField rigid;
        rigid.nReduced = n;
        rigid.coordClass = {0, 0, 0, 2, 1, 0, 3, 2, 0, 0, 3, 0};
        auto obj = rosen();
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, rigid, rStart, 3000, 1e-5);
        EXPECT_EQ(r.status, kPcgSolverError);
        EXPECT_NE(capture.text().find("rigid-group"), std::string::npos);
        EXPECT_EQ(obj.evaluations, 0);
    }
}

// A line search from x (energy *f, gradient g) along p, with the minimiser's default settings.
LineSearchArgs searchArgs(std::vector<double>& x, double* f, std::vector<double>& g, std::vector<double>& p,
                          std::vector<double>& x0, MmForceField& ff, PcgObjective& obj) {
    LineSearchArgs s;
    s.n = static_cast<int>(x.size());
    s.x = x.data();
    s.f = f;
    s.g = g.data();
    s.p = p.data();
    s.x0 = x0.data();
    s.forceField = &ff;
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
        MmForceField ff;
        LineSearchArgs s = searchArgs(x, &f, g, p, x0, ff, obj);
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
        MmForceField ff;
        LineSearchArgs s = searchArgs(x, &f, g, p, x0, ff, obj);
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
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    {
        DenseObjective obj = profileObjective(humpAndWell, 0.6);
        RunResult r = minimise(obj, ff, {0.0, 0.0, 0.0}, 100, 1e-5);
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
        MmForceField printing;
        printing.ffFlags2 = kRigidGroups;
        printing.nbPrintLevel = 1;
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

// A methyl-like fragment as the reduced coordinates list it: the two terminal atoms first (entries 0 and 1,
// atoms 1 and 2, both bound to atom 0), then their parent (entry 2, atom 0). Entry and atom numbers
// differ, as in every real molecule with terminal atoms.
MmForceField boundFragment() {
    MmForceField ff;
    ff.nAtoms = 3;
    ff.nReduced = 9;
    ff.coordClass = {-1, 1, 2, -1, 2, 2, 0, 0, -1};
    ff.atomCoordClass = {1, -4, 2, 2, 0, 0, 2, 0, 1};
    return ff;
}

TEST(PcgMoves, BoundAtomsMoveStraightAndTheSlopeIsTheSlopeOfTheirPath) {
    // Bound atoms used to be moved on arcs about another atom (their link read as an atom number), and the
    // slope the line search saw was not the slope of the path: searches from rough starts failed.
    const MmForceField ff = boundFragment();
    const double x0[9] = {1.0, 0.1, 0.0, -0.4, 0.9, 0.2, 0.0, 0.0, 0.0};
    const double p[9] = {0.3, -0.2, 0.5, 0.1, 0.4, -0.3, 0.05, 0.02, -0.1};
    const double g[9] = {1.5, -2.0, 0.3, 0.7, 0.2, -1.1, -0.4, 0.9, 0.6};
    double gp = 0.0;
    for (int i = 0; i < 9; ++i) gp += g[i] * p[i];
    for (double alpha : {0.01, 0.5, 2.0}) {
        double x[9];
        moveAtomsAlongStep(9, x, x0, alpha, p, &ff);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(x[i], x0[i] + alpha * p[i], 1e-15) << alpha << " " << i;
        EXPECT_NEAR(calgdp(9, g, p, x0, x, &ff), gp, 1e-14) << alpha;
    }
}

TEST(PcgMoves, FollowingBoundAtomRotatesAboutItsOwnParent) {
    // The following moves (NEW_ZMAT) rotate a bound atom whose parent stays put at a fixed distance from
    // that parent (entry 2), not from the other bound atom.
    const MmForceField ff = boundFragment();
    const double x0[9] = {1.5, 0.0, 0.0, -0.5, 1.4, 0.0, 0.0, 0.0, 0.0};
    const double p[9] = {0.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (double alpha : {0.01, 0.3, 1.0, 5.0}) {
        double x[9];
        moveAtomsAlongStepFollow(9, x, x0, alpha, p, &ff);
        EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), 1.5, 1e-12) << alpha;
        EXPECT_LE(std::atan2(x[1], x[0]), 1.4 + 1e-12) << alpha;
        EXPECT_GT(x[1], 0.0);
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
        MmForceField ff;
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
            ff.ffFlags2 = kRigidGroups;
            obj = std::make_unique<DenseObjective>(n, fn, bandPattern(n));
        }
        const int m = static_cast<int>(start.size());
        const double tolG = 1e-5;
        RunResult r = minimise(*obj, ff, start, 3000, tolG, 1000, 0, c.stepMode);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_LT(largestAtomGradient(m, r.g.data()), tolG) << c.name;
        EXPECT_NEAR(r.energy, expected, 1e-6) << c.name;
        if (!c.lennardJones) {
            for (int i = 0; i < n; ++i) EXPECT_NEAR(r.x[i], 1.0, 1e-4) << c.name << " at " << i;
        }
        ASSERT_TRUE(ff.pcgWork) << c.name;
        EXPECT_EQ(ff.pcgWork->krylovCap >= 1, (c.stepMode & 0x20) != 0) << c.name;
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
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        for (int cycles : {1, 2}) {
            DenseObjective cg(q, quad, pattern), basis(q, quad, pattern);
            RunResult a = minimise(cg, ff, std::vector<double>(q, 0.0), cycles, 1e-9, 1000, 0, 0);
            RunResult b = minimise(basis, ff, std::vector<double>(q, 0.0), cycles, 1e-9, 1000, 0, 0x20);
            for (int i = 0; i < q; ++i) EXPECT_NEAR(a.x[i], b.x[i], 1e-9) << cycles << " at " << i;
        }
    }
    // One record, growing problems: the Krylov buffers follow n x m even when m stays the same.
    {
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        for (int size : {30, 33, 36}) {
            DenseObjective obj(
                size, [size](const double* x, double* g, double* h) { return rosenbrock(size, x, g, h); },
                bandPattern(size));
            std::vector<double> start(size);
            for (int i = 0; i < size; ++i) start[i] = i % 2 ? 1.0 : -1.2;
            RunResult r = minimise(obj, ff, start, 3000, 1e-5, 1000, 0, 0x23);
            EXPECT_EQ(r.status, 0) << size;
            EXPECT_LT(largestAtomGradient(size, r.g.data()), 1e-5) << size;
        }
    }
    // The nested solves cost Hessian products beyond those of the outer iteration.
    MmForceField ff;
    ff.ffFlags2 = kRigidGroups;
    DenseObjective once(
        n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
    DenseObjective nested(
        n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
    minimise(once, ff, rStart, 2, 1e-5, 1000, 0, 1);
    minimise(nested, ff, rStart, 2, 1e-5, 1000, 0, 2);
    EXPECT_GT(nested.products, once.products);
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

// Report lines: the start, cycle and final lines, the convergence tests and the initial energy.
TEST(PcgMinimize, ProgressTableAndConvergenceReport) {
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    auto count = [](const std::string& text, const std::string& what) {
        int c = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++c;
        return c;
    };
    struct Case {
        int printLevel, printEvery;
        bool header, tests, initial;
    } cases[] = {{0, 0, false, false, false},
                 {1, 5, true, false, false},
                 {2, 0, true, true, false},
                 {3, 0, true, true, true}};
    for (const Case& c : cases) {
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        ff.nbPrintLevel = c.printLevel;
        ff.printLevel = c.printLevel;
        auto mol = std::make_unique<MmMolecule>();
        mol->options.printEvery = c.printEvery;
        DenseObjective obj(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1000, 0, 3, mol.get());
        const std::string text = capture.text();
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(text.find("Cycle") != std::string::npos, c.header) << c.printLevel;
        EXPECT_EQ(count(text, "Test 1a : "), c.tests ? 1 : 0) << c.printLevel;
        EXPECT_EQ(count(text, "Test 3b : "), c.tests ? 1 : 0) << c.printLevel;
        EXPECT_EQ(text.find("  Initial Energy") != std::string::npos, c.initial) << c.printLevel;
        if (c.initial) {
            EXPECT_NE(text.find("Totals"), std::string::npos);
        }
        if (c.printLevel == 0) {
            EXPECT_TRUE(text.empty()) << text;
            continue;
        }
        // One separator row, followed by the final line.
        EXPECT_EQ(count(text, "\n ==== =========="), 1) << text;
        // Cycle lines: every cycle above level 1, every printEvery-th at level 1.
        const int lines = count(text, "\n");
        // Header, start line, separator and final line; at level 2 also a blank and seven test lines.
        if (c.printLevel == 1) {
            EXPECT_EQ(lines, 4 + r.cycle / 5) << text;
        } else if (c.printLevel == 2) {
            EXPECT_EQ(lines, 4 + r.cycle + 8) << text;
        } else {
            EXPECT_GT(lines, 4 + r.cycle + 8) << text;
        }
    }
}

// A wall clock the tests move by hand.
double gFakeNow = 0.0;
double gFakeStep = 0.0;
double fakeClock() {
    gFakeNow += gFakeStep;
    return gFakeNow;
}

std::vector<std::string> folderEntries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PcgMinimize, TemporaryCheckpointsReplaceTheArchive) {
    zq::test::TempDir dir("zq_pcg_ckpt");
    resetJobSettings();
    resetJobFileState();
    copyField(jobSettings().workDir, (dir.path() + "/").c_str());
    const std::string archive = jobFilePath("ARCHIVE");
    ASSERT_FALSE(archive.empty());
    const int atoms = 4, n = 3 * atoms;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    struct Case {
        double interval, clockStep;
        bool written;
        double storedInterval;
    } cases[] = {
        {61.0, 100.0, true, 61.0},   // a checkpoint after every cycle
        {10.0, 100.0, true, 300.0},  // below a minute: five minutes, one checkpoint every third cycle
        {61.0, 0.0, false, 61.0},    // the clock stands still: none
        {0.0, 100.0, false, 0.0},    // no interval: none
    };
    for (const Case& c : cases) {
        zq::test::writeFile(archive, "previous archive\n");
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        ff.nbPrintLevel = 1;
        auto mol = std::make_unique<MmMolecule>();
        mol->nAtoms = atoms;
        mol->atomicNumber.assign(atoms, 6);
        mol->options.refreshTime = c.interval;
        DenseObjective obj(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
        gFakeNow = 1000.0;
        gFakeStep = c.clockStep;
        setPcgWallClock(fakeClock);
        zq::test::MessageCapture capture;
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1000, 0, 3, mol.get());
        setPcgWallClock(nullptr);
        ASSERT_EQ(r.status, 0);
        const std::string text = zq::test::readFile(archive);
        if (c.written) {
            EXPECT_EQ(text.find("previous archive"), std::string::npos);
            EXPECT_NE(text.find("Temporary Checkpoint, step "), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "previous archive\n");
        }
        EXPECT_EQ(mol->options.refreshTime, c.storedInterval);
        // Written through a temporary beside it: nothing else is left in the folder.
        const std::vector<std::string> left = folderEntries(dir.path());
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(dir / left[0], archive);
    }
    resetJobSettings();
    resetJobFileState();
}

// Published progress of a run whose parent is the builder.
struct Published {
    int calls = 0, lastCycle = -1;
    double lastEnergy = 0.0;
};
Published gPublished;
void recordProgress(MmMolecule*, const double*, double e, double, int cycle) {
    ++gPublished.calls;
    gPublished.lastCycle = cycle;
    gPublished.lastEnergy = e;
}

TEST(PcgMinimize, ProgressPublicationFollowsTheInterval) {
    const int n = 12;
    std::vector<double> rStart(n);
    for (int i = 0; i < n; ++i) rStart[i] = i % 2 ? 1.0 : -1.2;
    struct Case {
        double interval, clockStep;
        bool everyCycle;  // else only at the start and the end
    } cases[] = {{0.0, 0.0, true}, {5.0, 0.0, false}, {5.0, 10.0, true}, {-1.0, 0.0, true}};
    zq::molecule::PcgRunServices services;
    services.publish = recordProgress;
    zq::molecule::setPcgRunServices(services);
    for (const Case& c : cases) {
        MmForceField ff;
        ff.ffFlags2 = kRigidGroups;
        auto mol = std::make_unique<MmMolecule>();
        mol->flags = kMmForBuilder;  // builder parent
        mol->options.refreshTime = c.interval;
        DenseObjective obj(
            n, [](const double* x, double* g, double* h) { return rosenbrock(12, x, g, h); }, bandPattern(n));
        gPublished = Published{};
        gFakeNow = 50.0;
        gFakeStep = c.clockStep;
        setPcgWallClock(fakeClock);
        RunResult r = minimise(obj, ff, rStart, 3000, 1e-5, 1000, 0, 3, mol.get());
        setPcgWallClock(nullptr);
        ASSERT_EQ(r.status, 0);
        ASSERT_GT(r.cycle, 3);
        EXPECT_EQ(gPublished.calls, c.everyCycle ? r.cycle + 2 : 2) << c.interval << " " << c.clockStep;
        EXPECT_EQ(gPublished.lastCycle, r.cycle);
        EXPECT_EQ(gPublished.lastEnergy, r.energy);
    }
    zq::molecule::setPcgRunServices(zq::molecule::PcgRunServices{});
}

}  // namespace
}  // namespace zq::minimisers
