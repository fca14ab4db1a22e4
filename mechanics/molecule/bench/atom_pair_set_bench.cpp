// Benchmarks of atom-pair sets on 10^5 pairs: inserts in ascending and random order, union and bulk update.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "mechanics/molecule/atom_pair_set.h"

namespace {

using zq::molecule::AtomPairKey;
using zq::molecule::AtomPairSet;

// Times building, merging and updating atom-pair sets over pairs drawn from fixed seeds, so
// repeated runs with one standard library work on the same input. Pair lists are prepared before
// the timing loop. The insert benchmarks build a new set in each iteration, while merge and update
// change their target in place and so start from a fresh copy made with the clock paused. Passing
// the count to DoNotOptimize keeps the result in use.
constexpr int kAtoms = 20000;

// Distinct random pairs in ascending key order.
std::vector<std::pair<int, int>> randomPairs(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> atom(0, kAtoms - 1);
    std::vector<std::pair<int, int>> pairs;
    // Removing duplicates can leave fewer than count pairs, hence the outer loop. For 100000 the
    // inner loop draws up to 112500, and with 199,990,000 possible pairs one pass is nearly always
    // enough. A count above that number would never be reached.
    while (pairs.size() < count) {
        pairs.reserve(count + count / 4);
        while (pairs.size() < count + count / 8) {
            const int i = atom(rng), j = atom(rng);
            if (i != j) pairs.emplace_back(std::min(i, j), std::max(i, j));
        }
        std::sort(pairs.begin(), pairs.end());
        pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    }
    // The surplus is cut from the sorted end, so the order stays ascending and the pairs lost are
    // those with the largest first atoms.
    pairs.resize(count);
    return pairs;
}

AtomPairSet buildSet(const std::vector<std::pair<int, int>>& pairs) {
    AtomPairSet set;
    zq::molecule::initAtomPairSet(set, kAtoms, 16);
    for (const auto& p : pairs) zq::molecule::addAtomPair(set, p.first, p.second);
    return set;
}

void BM_InsertAscending(benchmark::State& state) {
    const auto pairs = randomPairs(state.range(0), 1);
    for (auto _ : state) {
        AtomPairSet set = buildSet(pairs);
        benchmark::DoNotOptimize(set.count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertAscending)->Arg(100000);

void BM_InsertRandomOrder(benchmark::State& state) {
    auto pairs = randomPairs(state.range(0), 2);
    std::shuffle(pairs.begin(), pairs.end(), std::mt19937(3));
    for (auto _ : state) {
        AtomPairSet set = buildSet(pairs);
        benchmark::DoNotOptimize(set.count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertRandomOrder)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Merge(benchmark::State& state) {
    const AtomPairSet a = buildSet(randomPairs(state.range(0), 4));
    const AtomPairSet b = buildSet(randomPairs(state.range(0), 5));
    for (auto _ : state) {
        state.PauseTiming();
        AtomPairSet target = a;
        state.ResumeTiming();
        zq::molecule::mergeAtomPairSets(target, b);
        benchmark::DoNotOptimize(target.count);
    }
    state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_Merge)->Arg(100000);

void BM_Update(benchmark::State& state) {
    const AtomPairSet a = buildSet(randomPairs(state.range(0), 6));
    const AtomPairSet b = buildSet(randomPairs(state.range(0) / 10, 7));
    // count, not the vector's size, bounds the keys taken.
    const std::vector<AtomPairKey> add(b.keys.begin(), b.keys.begin() + b.count);
    std::vector<AtomPairKey> drop;
    // Every tenth key is dropped, so an argument of 100000 gives 10000 removals beside 10000
    // additions.
    for (int k = 0; k < a.count; k += 10) drop.push_back(a.keys[k]);
    for (auto _ : state) {
        state.PauseTiming();
        AtomPairSet target = a;
        state.ResumeTiming();
        zq::molecule::updateAtomPairSet(target, add, drop);
        benchmark::DoNotOptimize(target.count);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Update)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
