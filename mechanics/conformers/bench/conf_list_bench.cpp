// Cost of admitting a conformer to lists of 100 and 1,000 kept entries, and of the clustering's pair array
// over 3,000 entries.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/pruning.h"
#include "mechanics/conformers/tests/conf_fixtures.h"

using zq::conformers::addConformer;
using zq::conformers::freeConfList;
using zq::conformers::kPruneCluster;
using zq::conformers::MmConfList;
using zq::conformers::newConfList;
using zq::conformers::pruneConformers;

namespace {

using zq::conformers::test::chainMolecule;
using zq::conformers::test::setChain;

// A list of n kept chain conformers, energies spread evenly over the window.
MmConfList* filledList(MmMolecule* mol, int n, std::mt19937& rng) {
    std::uniform_real_distribution<double> dihedral(-180.0, 180.0);
    MmConfList* list = newConfList();
    for (int i = 0; i < n; ++i) {
        setChain(mol, dihedral(rng), -10.0 + 10.0 * i / n);
        storeConformer(mol, list, nullptr);
    }
    updateConfListStats(list);
    return list;
}

void BM_AddConformer(benchmark::State& state) {
    MmMoleculePtr mol = chainMolecule(180.0);
    mol->search.energyWindow = 10.0;
    mol->search.maxConformers = 100000;
    mol->flags |= kMmForBuilder;
    std::mt19937 rng(5);
    MmConfList* list = filledList(mol.get(), static_cast<int>(state.range(0)), rng);
    std::uniform_real_distribution<double> dihedral(-180.0, 180.0), energy(-10.0, 0.0);
    for (auto _ : state) {
        setChain(mol.get(), dihedral(rng), energy(rng));
        const int r = addConformer(mol.get(), list, nullptr);
        benchmark::DoNotOptimize(r);
        // Keep the length: a stored candidate is deleted again, and its slot is reused next time.
        if (r > 0)
            for (int i = 0; i < list->count; ++i)
                if (list->confEnergies[static_cast<size_t>(i)] == mol->energy)
                    list->confEnergies[static_cast<size_t>(i)] = 0.0;
    }
    freeConfList(list);
}
BENCHMARK(BM_AddConformer)->Arg(100)->Arg(1000);

void BM_ClusterPairs(benchmark::State& state) {
    MmMoleculePtr mol = chainMolecule(180.0);
    mol->search.pruneMethod = 10;
    mol->search.pruneTolerance = 1e-6;  // radians: nearly nothing is merged, every pair is measured
    std::mt19937 rng(9);
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        MmConfList* list = filledList(mol.get(), n, rng);
        state.ResumeTiming();
        benchmark::DoNotOptimize(pruneConformers(mol.get(), list, kPruneCluster));
        state.PauseTiming();
        freeConfList(list);
        state.ResumeTiming();
    }
    const double pairs = 0.5 * n * (n - 1.0);
    state.counters["pair_MB"] = pairs * 16.0 / 1048576.0;  // 16-byte pair records
}
BENCHMARK(BM_ClusterPairs)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace
