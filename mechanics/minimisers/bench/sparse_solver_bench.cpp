// Cost and fill-in of the sparse solver on Hessian patterns of 1,000 to 20,000 atoms, beside SuiteSparse's
// AMD ordering when that library is present.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "mechanics/minimisers/sparse_solver.h"

#ifdef ZQ_HAVE_AMD
#include <amd.h>
#endif

namespace {

using zq::minimisers::SparseWorkspace;

// Scalar upper-triangle pattern (1-based) of a molecule-like system: a branched chain packed at liquid
// density, with its 1-2, 1-3 and 1-4 pairs and (with near > 0) every atom pair closer than near Å, each
// atom pair a full 3 x 3 block.
struct Pattern {
    // Number of scalar unknowns, three per atom.
    int n = 0;
    // Row r (0-based) occupies entries ia[r]-1 to ia[r+1]-2 of ja and a, and ia has n + 1
    // elements. The first entry of a row is its diagonal, which makePattern relies on when it
    // fills the diagonal in last.
    std::vector<int32_t> ia, ja;
    std::vector<double> a;
};

// Works in four passes: positions and bonds, then for each atom the set of partners with a higher
// index, then the rows, and last the diagonal, which needs the finished rows.
Pattern makePattern(int atoms, double near, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> pos(3 * atoms);
    std::vector<std::vector<int>> bonded(atoms);
    // A random walk of 1.5 Å steps with branches, folded into a cube of 0.1 atoms per Å^3.
    const double box = std::cbrt(atoms / 0.1);
    for (int i = 0; i < atoms; ++i) {
        int parent = i - 1;
        // About one atom in four hangs on i-2 or i-3 instead of its predecessor. The test i > 2
        // keeps the parent index from going negative: atom 3 can reach back to atom 0.
        if (i > 2 && gen() % 4 == 0) parent = i - 2 - static_cast<int>(gen() % 2);
        if (parent >= 0) {
            bonded[i].push_back(parent);
            bonded[parent].push_back(i);
        }
        double d[3], l2 = 0.0;
        // Drawing again until the point lies inside the unit ball favours no corner of the cube,
        // and the lower limit keeps the division by the length away from zero.
        do {
            for (double& v : d) v = unit(gen);
            l2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        } while (l2 < 0.1 || l2 > 1.0);
        for (int k = 0; k < 3; ++k) {
            const double base = parent >= 0 ? pos[3 * parent + k] : 0.5 * box;
            double v = base + 1.5 * d[k] / std::sqrt(l2);
            // The inner fmod can be negative, so box is added and the remainder taken again,
            // giving a value in [0, box). With box 10, a coordinate of -0.5 becomes 9.5.
            v = std::fmod(std::fmod(v, box) + box, box);
            pos[3 * i + k] = v;
        }
    }
    std::vector<std::set<int>> partners(atoms);
    for (int i = 0; i < atoms; ++i) {
        // Graph distance up to 3.
        std::set<int> frontier = {i}, seen = {i};
        // Breadth-first search: seen.insert reports true for a new atom alone, so rings do not
        // lead back, and three rounds collect the 1-2, 1-3 and 1-4 partners.
        for (int depth = 0; depth < 3; ++depth) {
            std::set<int> next;
            for (int v : frontier)
                for (int w : bonded[v])
                    if (seen.insert(w).second) next.insert(w);
            frontier = next;
        }
        for (int j : seen)
            if (j > i) partners[i].insert(j);
    }
    if (near > 0.0) {
        // Cell list over the cube.
        const int cells = std::max(1, static_cast<int>(box / near));
        // Rounding the cell count down makes a cell at least near wide, so the 27 cells around an
        // atom hold its close partners. For 1000 atoms and near 3.5 the box is 21.5, which gives 6
        // cells of about 3.59. A box smaller than near becomes a single cell.
        const double width = box / cells;
        std::vector<std::vector<int>> grid(static_cast<size_t>(cells) * cells * cells);
        auto cellOf = [&](int i, int k) {
            // The min catches a coordinate just below box whose quotient rounds up to cells, which
            // would index past the grid.
            return std::min(cells - 1, static_cast<int>(pos[3 * i + k] / width));
        };
        for (int i = 0; i < atoms; ++i)
            grid[(cellOf(i, 0) * cells + cellOf(i, 1)) * cells + cellOf(i, 2)].push_back(i);
        for (int i = 0; i < atoms; ++i)
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dz = -1; dz <= 1; ++dz) {
                        const int cx = cellOf(i, 0) + dx, cy = cellOf(i, 1) + dy, cz = cellOf(i, 2) + dz;
                        // The neighbour search does not wrap around the cube, although the
                        // positions did: atoms close only through opposite faces are not paired
                        // here.
                        if (cx < 0 || cy < 0 || cz < 0 || cx >= cells || cy >= cells || cz >= cells) continue;
                        for (int j : grid[(cx * cells + cy) * cells + cz]) {
                            // A pair is taken from its lower atom, which keeps the pattern upper
                            // triangular. The set absorbs pairs that the bond search has already
                            // found.
                            if (j <= i) continue;
                            double r2 = 0.0;
                            for (int k = 0; k < 3; ++k)
                                r2 += (pos[3 * i + k] - pos[3 * j + k]) * (pos[3 * i + k] - pos[3 * j + k]);
                            if (r2 < near * near) partners[i].insert(j);
                        }
                    }
    }
    Pattern p;
    p.n = 3 * atoms;
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    p.ia.push_back(1);
    for (int i = 0; i < atoms; ++i)
        for (int axis = 0; axis < 3; ++axis) {
            // Starting at c = axis keeps the upper half of the atom's own block, so its three rows
            // begin with 3, 2 and 1 entries, the diagonal first. Partners come out of the set in
            // ascending order, all above i, so the columns of a row ascend too.
            for (int c = axis; c < 3; ++c) {
                p.ja.push_back(3 * i + c + 1);
                // The diagonal gets a placeholder until the row sums are known.
                p.a.push_back(c == axis ? 0.0 : val(gen));
            }
            for (int j : partners[i])
                for (int c = 0; c < 3; ++c) {
                    p.ja.push_back(3 * j + c + 1);
                    p.a.push_back(val(gen));
                }
            p.ia.push_back(static_cast<int32_t>(p.ja.size()) + 1);
        }
    // Diagonal: the absolute row sums (both triangles) plus one, so that no pivot needs changing.
    std::vector<double> rowSum(p.n, 1.0);
    for (int r = 0; r < p.n; ++r)
        for (int32_t e = p.ia[r] - 1; e < p.ia[r + 1] - 1; ++e) {
            const int c = p.ja[e] - 1;
            if (c == r) continue;
            // One stored entry stands for two matrix elements, so its size counts towards both its
            // row and its column. The diagonal then exceeds the sum of the other magnitudes in its
            // row by 1, which makes the matrix positive definite.
            rowSum[r] += std::fabs(p.a[e]);
            rowSum[c] += std::fabs(p.a[e]);
        }
    for (int r = 0; r < p.n; ++r) p.a[p.ia[r] - 1] = rowSum[r];
    return p;
}

#ifdef ZQ_HAVE_AMD
// AMD's nnz(L) (off-diagonal) for the same pattern, from the full symmetric structure.
double amdFill(const Pattern& p) {
    const int n = p.n;
    // Mirrors the stored triangle into full 0-based columns; the diagonal goes in once.
    std::vector<std::vector<int>> cols(n);
    for (int r = 0; r < n; ++r)
        for (int32_t e = p.ia[r] - 1; e < p.ia[r + 1] - 1; ++e) {
            const int c = p.ja[e] - 1;
            cols[r].push_back(c);
            if (c != r) cols[c].push_back(r);
        }
    std::vector<int> ap(n + 1, 0), ai;
    for (int c = 0; c < n; ++c) {
        // AMD reports unsorted columns as AMD_OK_BUT_JUMBLED, which the test on amd_order's result
        // would count as a failure.
        std::sort(cols[c].begin(), cols[c].end());
        ai.insert(ai.end(), cols[c].begin(), cols[c].end());
        ap[c + 1] = static_cast<int>(ai.size());
    }
    std::vector<int> perm(n);
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    // A negative count marks a failed ordering in the fillAMD counter.
    if (amd_order(n, ap.data(), ai.data(), perm.data(), control, info) != AMD_OK) return -1.0;
    return info[AMD_LNZ];
}
#endif

// The untouched system and the first workspace size to try. factorise copies base, so one Prepared
// serves all iterations of a benchmark.
struct Prepared {
    Pattern base;
    int nsp = 0;
};

Prepared prepare(int atoms, double near) {
    Prepared s;
    // The seed depends on the size alone, so the bonded and near-pair runs of one size start from
    // the same chain and positions.
    s.base = makePattern(atoms, near, 1234u + atoms);
    // ia is 1-based, so its last element is the entry count plus one.
    const int entries = s.base.ia[s.base.n] - 1;
    s.nsp = 4 * entries + 3 * s.base.n + 10;
    return s;
}

// Ordering, symbolic and numeric factorisation with the workspace grown as the minimiser does it.
void factorise(const Pattern& base, int nsp0, Pattern& work, std::vector<int32_t>& p,
               std::vector<int32_t>& ip, SparseWorkspace& ws, int* fill, int* esp) {
    const int n = base.n;
    int extra = 0;
    // Each attempt starts again from a fresh copy of base and the identity permutation, so nothing
    // of an ordering made with too little space carries over. At most four sizes are tried.
    for (int attempt = 0; attempt < 4; ++attempt) {
        work = base;
        for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
        // Grows by extra * (n + 2) in total over the first size.
        const int nsp = nsp0 + extra * (n + 1) + extra;
        int flag = 0;
        zq::minimisers::orderSparseSystem(n, work.ia.data(), work.ja.data(), work.a.data(), p.data(), ip.data(),
                                      nsp, ws, zq::minimisers::kOrderReorderDiagFirst, &flag);
        if (flag != 0) return;
        zq::minimisers::solveSymmetricSystem(n, p.data(), ip.data(), work.ia.data(), work.ja.data(),
                                         work.a.data(), nullptr, nullptr, nsp, ws, esp,
                                         zq::minimisers::kSolveSymbolic, &flag);
        // A symbolic flag of 12n + k asks for another attempt with extra raised by k + 1. With n =
        // 3000, flag 36007 gives k = 7 and adds 8 * 3002 = 24016 to nsp. Any other non-zero flag
        // ends the call with fill as the caller set it.
        if (flag / n == 12) {
            extra += flag % n + 1;
            continue;
        }
        if (flag != 0) return;
        zq::minimisers::solveSymmetricSystem(n, p.data(), ip.data(), work.ia.data(), work.ja.data(),
                                         work.a.data(), nullptr, nullptr, nsp, ws, esp,
                                         zq::minimisers::kSolveNumeric, &flag);
        *fill = (nsp - ws.uStart) - *esp;
        return;
    }
}

void runFactorisation(benchmark::State& state, double near) {
    const int atoms = static_cast<int>(state.range(0));
    const Prepared s = prepare(atoms, near);
    const int n = s.base.n;
    Pattern work;
    std::vector<int32_t> p(n), ip(n);
    SparseWorkspace ws;
    int fill = 0, esp = 0;
    for (auto _ : state) {
        // The time includes copying the pattern and any retries, since each iteration starts from
        // s.nsp again, while ws is kept between iterations.
        factorise(s.base, s.nsp, work, p, ip, ws, &fill, &esp);
        benchmark::DoNotOptimize(fill);
    }
    state.counters["n"] = n;
    // Off-diagonal entries of the stored triangle, so that it compares with the fill counters,
    // which leave out the diagonal as well.
    state.counters["nnzA"] = s.base.ia[n] - 1 - n;
    state.counters["fillU"] = fill;
#ifdef ZQ_HAVE_AMD
    state.counters["fillAMD"] = amdFill(s.base);
#endif
}

void BM_FactoriseBonded(benchmark::State& state) {
    runFactorisation(state, 0.0);
}
void BM_FactoriseWithNearPairs(benchmark::State& state) {
    runFactorisation(state, 3.5);
}

// Numeric factorisation and one solve on a fixed ordering: the cost of every Newton step.
void runNumericAndSolve(benchmark::State& state, double near) {
    const int atoms = static_cast<int>(state.range(0));
    const Prepared s = prepare(atoms, near);
    const int n = s.base.n;
    Pattern work;
    std::vector<int32_t> p(n), ip(n);
    SparseWorkspace ws;
    int fill = 0, esp = 0;
    // Ordering and symbolic factorisation happen once, outside the timed loop, which then uses
    // work, p, ip and ws as they were left here.
    factorise(s.base, s.nsp, work, p, ip, ws, &fill, &esp);
    std::vector<double> b(n, 1.0), z(n);
    // Read back from the workspace because factorise may have needed more than s.nsp.
    const int nsp = ws.nsp;
    for (auto _ : state) {
        int flag = 0;
        zq::minimisers::solveSymmetricSystem(n, p.data(), ip.data(), work.ia.data(), work.ja.data(),
                                         work.a.data(), b.data(), z.data(), nsp, ws, &esp,
                                         zq::minimisers::kSolveNumericSolve, &flag);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["fillU"] = fill;
}

void BM_NumericAndSolveBonded(benchmark::State& state) {
    runNumericAndSolve(state, 0.0);
}
void BM_NumericAndSolveWithNearPairs(benchmark::State& state) {
    runNumericAndSolve(state, 3.5);
}

// The arguments are atoms; the systems have three times as many unknowns, 3,000 to 60,000.
BENCHMARK(BM_FactoriseBonded)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FactoriseWithNearPairs)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericAndSolveBonded)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumericAndSolveWithNearPairs)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
