// alignCoords calls per second for 4 to 32 point pairs, plain (method 1) and smooth multi-start (method 3).
// The pairs come from the file named by ZQ_ALIGN_BENCH_PAIRS (tools/bench_alignment_vs_rdkit.py writes it,
// so RDKit times the same pairs), or from a fixed seed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "mechanics/alignment/align_coords.h"
#include "mechanics/alignment/align_score.h"

namespace {

struct PairSet {
    std::vector<std::vector<double>> reference, moving;
};

// Format: lines "n x1 y1 z1 ... (reference) x1 y1 z1 ... (moving)".
std::map<int, PairSet> readPairs(const char* path) {
    std::map<int, PairSet> sets;
    std::ifstream in(path);
    int n = 0;
    while (in >> n) {
        std::vector<double> a(3 * static_cast<size_t>(n)), b(a.size());
        for (double& v : a) in >> v;
        for (double& v : b) in >> v;
        sets[n].reference.push_back(a);
        sets[n].moving.push_back(b);
    }
    return sets;
}

// Noisy rigid copies: 0.3 Å of noise on a random motion of a random cloud.
PairSet seededPairs(int n) {
    std::mt19937 rng(static_cast<unsigned>(n));
    std::uniform_real_distribution<double> u(-5.0, 5.0), angle(-3.0, 3.0);
    std::normal_distribution<double> noise(0.0, 0.3);
    PairSet set;
    for (int k = 0; k < 64; ++k) {
        std::vector<double> a(3 * static_cast<size_t>(n)), b(a.size());
        for (double& v : a) v = u(rng);
        double r[9];
        zq::alignment::rotationXYZ(angle(rng), angle(rng) / 2.0, angle(rng), r);
        const double t[3] = {u(rng), u(rng), u(rng)};
        for (int j = 0; j < n; ++j)
            for (int row = 0; row < 3; ++row)
                b[3 * j + row] = r[3 * row] * a[3 * j] + r[3 * row + 1] * a[3 * j + 1] +
                                 r[3 * row + 2] * a[3 * j + 2] + t[row] + noise(rng);
        set.reference.push_back(a);
        set.moving.push_back(b);
    }
    return set;
}

const PairSet& pairsFor(int n) {
    static const std::map<int, PairSet> fromFile = [] {
        const char* path = std::getenv("ZQ_ALIGN_BENCH_PAIRS");
        return path ? readPairs(path) : std::map<int, PairSet>{};
    }();
    static std::map<int, PairSet> seeded;
    const auto it = fromFile.find(n);
    if (it != fromFile.end()) return it->second;
    auto& set = seeded[n];
    if (set.reference.empty()) set = seededPairs(n);
    return set;
}

void BM_AlignCoords(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0)), method = static_cast<int>(state.range(1));
    const PairSet& set = pairsFor(n);
    const std::vector<double> radius(static_cast<size_t>(n), 1.0);
    std::vector<double> moving(3 * static_cast<size_t>(n)), save(moving.size()), work(moving.size());
    std::vector<uint8_t> status(static_cast<size_t>(n));
    double score = 0.0, transform[16];
    int inRange = 0;
    size_t k = 0;
    for (auto _ : state) {
        moving = set.moving[k];
        zq::alignment::alignCoords(n, method, 0, 1, set.reference[k].data(), moving.data(), radius.data(),
                                   nullptr, nullptr, save.data(), work.data(), status.data(), &score, nullptr,
                                   transform, &inRange, 0);
        benchmark::DoNotOptimize(transform);
        k = (k + 1) % set.reference.size();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AlignCoords)->ArgsProduct({{4, 8, 16, 32}, {1, 3}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
