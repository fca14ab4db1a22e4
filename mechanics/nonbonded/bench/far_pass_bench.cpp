// Benchmark: the far class of the pair driver (calcNbFarBuffered, energy and gradient) on water-like boxes of
// 5,000 to 50,000 atoms at liquid density: every pair closer than 12 Å is held by a class set, as the pair
// lists' classification leaves them, and the water's own pairs are excluded. Reports ns per far pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_point_cells.h"
#include "mechanics/nonbonded/nb_smoothing.h"

namespace {

using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;

struct FarBox {
    MmMolecule mol;
    MmForceField ff;
    std::vector<double> x, q, g;
    double farPairs = 0.0;
};

// Waters at random places and orientations (no overlap check: only the cost is measured).
void setUp(FarBox& b, int waters) {
    const int n = 3 * waters;
    const double edge = std::cbrt(waters / 0.0334);  // Å
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> at(0.0, edge), turn(-1.0, 1.0);
    for (int w = 0; w < waters; ++w) {
        const double o[3] = {at(rng), at(rng), at(rng)};
        for (int a = 0; a < 3; ++a) {
            for (int c = 0; c < 3; ++c) b.x.push_back(o[c] + (a == 0 ? 0.0 : 0.96 * turn(rng) / std::sqrt(3.0)));
            b.q.push_back(a == 0 ? -0.86 : 0.43);
        }
    }
    b.ff.molecule = &b.mol;
    b.ff.nAtoms = n;
    const double ranges[10] = {1.2, 8.5, 12.0, 0.001, 7.0, 9.5, 2e16, 2e16, 4.0, 0.5};
    std::copy(ranges, ranges + 10, b.ff.nbRanges);
    zq::nonbonded::setBufferedChargeSmoothing(b.ff.nbRanges[6], b.ff.nbRanges[7], b.ff);
    initAtomPairSet(b.ff.shortRangePairs, n, 3 * waters);
    for (int w = 0; w < waters; ++w) {
        addAtomPair(b.ff.shortRangePairs, 3 * w, 3 * w + 1);
        addAtomPair(b.ff.shortRangePairs, 3 * w, 3 * w + 2);
        addAtomPair(b.ff.shortRangePairs, 3 * w + 1, 3 * w + 2);
    }
    for (auto& s : b.ff.pairSets) initAtomPairSet(s, n, 16);
    // The pairs within 12 Å go to the mid set, found through cells, in key order.
    zq::nonbonded::PointCells cells;
    const double none[3] = {0.0, 0.0, 0.0};
    cells.build(b.x.data(), n, none, 12.0);
    std::vector<int> row;
    int64_t held = 3 * waters;
    for (int i = 0; i < n; ++i) {
        row.clear();
        cells.forCandidates(i, [&](int k, const double* xk) {
            const double* xi = &b.x[3 * static_cast<size_t>(i)];
            const double d2 = (xi[0] - xk[0]) * (xi[0] - xk[0]) + (xi[1] - xk[1]) * (xi[1] - xk[1]) +
                              (xi[2] - xk[2]) * (xi[2] - xk[2]);
            if (k > i && d2 < 144.0 && !zq::molecule::hasAtomPair(b.ff.shortRangePairs, i, k)) row.push_back(k);
        });
        std::sort(row.begin(), row.end());
        for (int k : row) addAtomPair(b.ff.pairSets[3], i, k);
        held += static_cast<int64_t>(row.size());
    }
    b.ff.pairsClassified = 1;
    b.farPairs = 0.5 * n * (n - 1.0) - static_cast<double>(held);
    b.g.assign(3 * static_cast<size_t>(n), 0.0);
}

void farPass(benchmark::State& state) {
    static std::map<int, FarBox> boxes;
    const int waters = static_cast<int>(state.range(0));
    FarBox& b = boxes[waters];
    if (b.x.empty()) setUp(b, waters);
    double e = 0.0;
    for (auto _ : state) {
        zq::nonbonded::calcNbFarBuffered(b.ff.nAtoms, b.x.data(), b.q.data(), 1, 0, 0, nullptr, 0.0, e,
                                         b.g.data(), nullptr, b.ff);
        benchmark::DoNotOptimize(e);
    }
    state.counters["atoms"] = b.ff.nAtoms;
    state.counters["ns_per_pair"] = benchmark::Counter(b.farPairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                                                               benchmark::Counter::kInvert);
}

BENCHMARK(farPass)->Arg(1667)->Arg(6667)->Arg(16667)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
