// getCfdMatches (mode 4) for templates of 4 to 8 centres against 20 to 60 candidates, and the cached call of
// a second conformer (the position refresh and the matching, no set-up). Candidates are a random cloud of
// six feature types; the template is a noisy, moved copy of some of them, so real matches exist.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "mechanics/pharmacophore/cfd_matching.h"

namespace {

const int32_t kTypes[] = {static_cast<int32_t>(0x80000001u), static_cast<int32_t>(0x80000010u),
                          static_cast<int32_t>(0x80000100u), static_cast<int32_t>(0x80010000u),
                          static_cast<int32_t>(0x80040000u), static_cast<int32_t>(0x80080000u)};

struct Problem {
    std::vector<CfdCentre> templ, candidates, conformer;
};

Problem makeProblem(int nTemplate, int nCandidates) {
    std::mt19937 rng(static_cast<unsigned>(97 * nTemplate + nCandidates));
    std::uniform_real_distribution<double> u(-6.0, 6.0), noise(-0.2, 0.2);
    Problem p;
    for (int c = 0; c < nCandidates; ++c)
        p.candidates.push_back(CfdCentre{kTypes[c % 6], c, u(rng), u(rng), u(rng), 0.0, 1.0, 0});
    const double a = 0.9, ca = std::cos(a), sa = std::sin(a);
    for (int k = 0; k < nTemplate; ++k) {
        const CfdCentre& c = p.candidates[static_cast<size_t>(k)];  // one of each type first
        p.templ.push_back(CfdCentre{c.type, k, ca * c.x - sa * c.y + 1.0 + noise(rng),
                                    sa * c.x + ca * c.y - 2.0 + noise(rng), c.z + 0.5 + noise(rng), 1.0, 1.0,
                                    0});
    }
    p.conformer = p.candidates;
    for (CfdCentre& c : p.conformer) c.x += noise(rng);
    return p;
}

void BM_MatchNewRecord(benchmark::State& state) {
    const Problem p = makeProblem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    int count = 0;
    for (auto _ : state) {
        PharmRecord* r = getPharm(static_cast<int>(p.templ.size()), p.templ.data(), 0, nullptr);
        getCfdMatches(r, static_cast<int>(p.candidates.size()), p.candidates.data(), 4, 0, 0, &count,
                      nullptr);
        releasePharm(r);
    }
    state.counters["kept"] = count;
}

void BM_MatchCachedConformer(benchmark::State& state) {
    const Problem p = makeProblem(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    PharmRecord* r = getPharm(static_cast<int>(p.templ.size()), p.templ.data(), 0, nullptr);
    int count = 0;
    getCfdMatches(r, static_cast<int>(p.candidates.size()), p.candidates.data(), 4, 0, 0, &count, nullptr);
    for (auto _ : state)
        getCfdMatches(r, static_cast<int>(p.conformer.size()), p.conformer.data(), 4, 0, 0, &count, nullptr);
    state.counters["kept"] = count;
    releasePharm(r);
}

// The fits dominate and their number grows with the product of the sets' permutations: 6 centres against 60
// candidates or 8 against 40 take minutes, so the largest sizes stay out of the default list.
void sizes(benchmark::internal::Benchmark* b) {
    for (const auto& [t, c] : {std::pair{4, 20}, {4, 40}, {4, 60}, {6, 20}, {6, 40}, {8, 20}}) b->Args({t, c});
}

BENCHMARK(BM_MatchNewRecord)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchCachedConformer)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
