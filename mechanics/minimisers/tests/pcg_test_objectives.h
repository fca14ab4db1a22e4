// Objectives and a context of free coordinates for the PCG minimiser's tests, shared with the driver's tests
// of the records side.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "mechanics/minimisers/minimiser_pcg.h"

namespace zq::minimisers::pcgtest {

// A smooth function with its gradient and dense Hessian, offered through the minimiser's energy calls on a
// fixed upper-triangle pattern.
class DenseObjective : public PcgObjective {
  public:
    using Fn = std::function<double(const double* x, double* g, double* h)>;
    // Each method indexes h_ with the n it is called with, so that n must equal the one given
    // here. h_ starts at zero, so products asked for before the first Hessian evaluation are zero.
    DenseObjective(int n, Fn fn, std::vector<std::pair<int, int>> pattern)
        : n_(n), fn_(std::move(fn)), pattern_(std::move(pattern)), h_(static_cast<size_t>(n) * n, 0.0) {}

    void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                  const int32_t* ja, int code, int* outFlags) override {
        ++evaluations;
        // Only the low four bits of code choose the derivative level. Below 2, fn_ gets a null h
        // and h_ keeps the Hessian of an earlier point, which hessTimes and dumpPattern then go on
        // using.
        const bool hess = (code & 0xF) >= 2;
        *energy = fn_(x, g, hess ? h_.data() : nullptr);
        if (hess) ++hessians;
        // Reports flag 2 on as many refresh calls as patternChanges holds, counting it down: set
        // to 2, the first two refreshes return 2 and later ones 0. The whole code is compared
        // here, not just its low bits.
        if (outFlags) *outFlags = (code == kPcgCodeRefresh && patternChanges > 0) ? (--patternChanges, 2) : 0;
        if (a && hess) fill(n, a, ia, ja);
    }
    void hessTimes(int n, const double* d, double* hd) override {
        ++products;
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            // Sums over full rows, so fn_ must have written both triangles of h_ even though the
            // pattern lists only the upper one.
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
            // The diagonal opens each row, followed by the row's pairs in pattern_ order; indices
            // are stored 1-based.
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
        // On overflow ia[n] still tells the entries needed, plus one. With n = 2, one pair and
        // capacity 2, row 0 takes both places, row 1 finds none, ia[2] becomes 4 and the result is
        // 1, with a left unfilled.
        ia[n] = static_cast<int32_t>(full ? n + pattern_.size() : pos) + 1;
        if (!full) fill(n, a, ia, ja);
        return full ? 1 : 0;
    }
    int rebuildPattern() override { return static_cast<int>(pattern_.size()) + 8; }

    int evaluations = 0, hessians = 0, dumps = 0, patternChanges = 0, products = 0;

  private:
    void fill(int n, double* a, const int32_t* ia, const int32_t* ja) {
        // The row limits and columns are 1-based, hence the three subtractions of one.
        for (int i = 0; i < n; ++i)
            for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) a[e] = h_[i * n + (ja[e] - 1)];
    }
    int n_;
    Fn fn_;
    std::vector<std::pair<int, int>> pattern_;
    std::vector<double> h_;
};

// Every pair i < j of a dense matrix (small problems).
inline std::vector<std::pair<int, int>> densePattern(int n) {
    // For n = 3 this gives (0,1), (0,2), (1,2). The diagonal is left out because dumpPattern adds
    // it itself.
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) p.emplace_back(i, j);
    return p;
}

inline double largestAtomGradient(int n, const double* g) {
    double t = 0.0;
    // Compares squared norms of consecutive triples and takes one root at the end: (3, 4, 0, 1, 0,
    // 0) gives 5. Components left over after the last full triple are ignored.
    for (int i = 0; i + 2 < n; i += 3)
        t = std::max(t, g[i] * g[i] + g[i + 1] * g[i + 1] + g[i + 2] * g[i + 2]);
    return std::sqrt(t);
}

// Chained Rosenbrock function and its tridiagonal Hessian.
inline double rosenbrock(int n, const double* x, double* g, double* h) {
    double f = 0.0;
    std::fill(g, g + n, 0.0);
    if (h) std::fill(h, h + static_cast<size_t>(n) * n, 0.0);
    // Inner variables occur in two neighbouring terms, so derivatives are accumulated onto the
    // zeroed arrays. At (-1.2, 1), a = -0.44 and b = 2.2, giving f = 19.36 + 4.84 = 24.2 and g =
    // (-215.6, -88).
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

inline std::vector<std::pair<int, int>> bandPattern(int n) {
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i + 1 < n; ++i) p.emplace_back(i, i + 1);
    return p;
}

// The context of a run over free coordinates: the defaults, with its buffers made on first use and kept
// between runs.
class PlainContext : public PcgContext {
  public:
    PcgWorkCache* workCache() override {
        if (!cache) cache = std::make_unique<PcgWorkCache>();
        return cache.get();
    }
    std::unique_ptr<PcgWorkCache> cache;
};

// A status still at -99 after a run means the minimiser never wrote one.
struct RunResult {
    int status = -99, cycle = 0;
    double energy = 0.0;
    std::vector<double> x, g;
};

// One minimisation from x with the tests' tolerances; the energy is left at -12345 when not written.
inline RunResult runPcg(PcgObjective& obj, PcgContext& context, const PcgSettings& settings,
                        std::vector<double> x, int maxCycles, double tolG, int storeSize = 1000,
                        int startCycle = 0, int stepMode = 3) {
    RunResult r;
    r.x = std::move(x);
    const int n = static_cast<int>(r.x.size());
    // Both vectors have their final size before p takes their data pointers; resizing them later
    // could leave those pointers dangling.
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
    p.settings = settings;
    pcgMinimize(p, obj, context);
    return r;
}

}  // namespace zq::minimisers::pcgtest
