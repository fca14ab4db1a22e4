// Benchmarks of the ring search on 10,000-atom fused-ring polymers (a polyacene with its hydrogens, a
// ribbon). The module's benchmark binary brings its own main.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/rings.h"

namespace {

using zq::molecule::BondConnectionTable;

struct Polymer {
    int nAtoms = 0;
    int nRings = 0;
    std::vector<int32_t> elements;
    std::unique_ptr<BondConnectionTable> table;
};

// Polyacene of nRings hexagons: rails t_i = 2i + 1, b_i = 2i + 2 (1-based) with rungs at even i, then one
// hydrogen on every rail carbon off a rung and on the two end carbons of the top rail.
Polymer polyacene(int nRings) {
    Polymer p;
    p.nRings = nRings;
    const int rail = 2 * nRings + 1;
    const int carbons = 2 * rail;
    std::vector<std::pair<int, int>> bonds;
    for (int i = 0; i < rail; ++i) {
        if (i + 1 < rail) {
            bonds.emplace_back(2 * i + 1, 2 * i + 3);
            bonds.emplace_back(2 * i + 2, 2 * i + 4);
        }
        if (i % 2 == 0) bonds.emplace_back(2 * i + 1, 2 * i + 2);
    }
    int next = carbons;
    for (int i = 0; i < rail; ++i) {
        if (i % 2 == 1) {
            bonds.emplace_back(2 * i + 1, ++next);
            bonds.emplace_back(2 * i + 2, ++next);
        }
    }
    bonds.emplace_back(1, ++next);
    bonds.emplace_back(2 * (rail - 1) + 1, ++next);
    p.nAtoms = next;
    p.elements.assign(p.nAtoms, 1);
    std::fill(p.elements.begin(), p.elements.begin() + carbons, 6);
    p.table =
        zq::molecule::allocIcTable(p.nAtoms, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
    const int value = 1;
    for (const auto& [a, b] : bonds) zq::molecule::addIcBond(p.table.get(), &a, &b, &value);
    return p;
}

// Honeycomb ribbon as a brick wall: rows × columns atoms, bonds along the rows and between rows where
// row + column is even. Its cycles of at most 8 atoms are the hexagons, (rows - 1) × (columns / 2 - 1) of
// them for an even column count.
Polymer ribbon(int rows, int columns) {
    Polymer p;
    p.nAtoms = rows * columns;
    p.nRings = (rows - 1) * (columns / 2 - 1);
    p.elements.assign(p.nAtoms, 6);
    p.table =
        zq::molecule::allocIcTable(p.nAtoms, zq::molecule::kIcMoleculeSlots, zq::molecule::kIcMoleculeGrowth);
    const int value = 1;
    auto atom = [&](int r, int c) { return c * rows + r + 1; };
    for (int c = 0; c < columns; ++c) {
        for (int r = 0; r < rows; ++r) {
            const int a = atom(r, c);
            if (c + 1 < columns) {
                const int b = atom(r, c + 1);
                zq::molecule::addIcBond(p.table.get(), &a, &b, &value);
            }
            if (r + 1 < rows && (r + c) % 2 == 0) {
                const int b = atom(r + 1, c);
                zq::molecule::addIcBond(p.table.get(), &a, &b, &value);
            }
        }
    }
    return p;
}

void runSearch(benchmark::State& state, const Polymer& p, int mode) {
    int nRings = 0, nFragments = 0;
    std::vector<MmRing> rings;
    std::vector<int32_t> fragments, order;
    for (auto _ : state) {
        const int status =
            zq::molecule::searchRings(p.nAtoms, p.table.get(), zq::molecule::kMaxRingSize, &nRings, &rings,
                                      mode, p.elements.data(), &nFragments, &fragments, &order);
        if (status != 0 || nRings != p.nRings) state.SkipWithError("ring search failed");
        benchmark::DoNotOptimize(rings.data());
    }
    state.counters["atoms"] = p.nAtoms;
    state.counters["rings"] = nRings;
}

void BM_RingSearchPolyacene(benchmark::State& state) {
    runSearch(state, polyacene(1666), zq::molecule::kRingsOnly);  // 10,000 atoms
}
void BM_RingSearchPolyaceneWithFragments(benchmark::State& state) {
    runSearch(state, polyacene(1666), zq::molecule::kRingsAndFragments);
}
void BM_RingSearchRibbon(benchmark::State& state) {
    runSearch(state, ribbon(8, 1250), zq::molecule::kRingsOnly);  // 10,000 atoms, four hexagons across
}

BENCHMARK(BM_RingSearchPolyacene)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingSearchPolyaceneWithFragments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingSearchRibbon)->Unit(benchmark::kMillisecond);

}  // namespace
