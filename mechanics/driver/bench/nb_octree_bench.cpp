// Benchmark: energy and gradient of water boxes against atom count for the pair lists, the oct-tree with the
// direct far field (FARMPM=1) and with the multipole far field (FARMPM=3), all MMFFUB without an
// electrostatic cut-off. The argument is the waters per box edge (k³ waters, 3k³ atoms).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/driver/tests/nb_octree_water.h"

namespace {

// Set-ups are kept between the repetitions of one size and method.
std::shared_ptr<MmMolecule> preparedBox(int k, const std::string& keywords) {
    static std::map<std::pair<int, std::string>, std::shared_ptr<MmMolecule>> cache;
    auto& slot = cache[{k, keywords}];
    if (!slot) slot = zq::test::setUpSinglePoint(zq::test::octreeWaterBox(k), keywords);
    return slot;
}

void runBox(benchmark::State& state, const std::string& keywords) {
    const int k = static_cast<int>(state.range(0));
    auto mol = preparedBox(k, keywords);
    if (!mol) {
        state.SkipWithError("set-up failed");
        return;
    }
    MmForceField& ff = *mol->forceField;
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms), g(x.size());
    std::vector<double> e(kFfEnergyTerms);
    for (auto _ : state) {
        int flags = 1, status = 0;
        // Timed only: the tests check the evaluation's status.
        (void)zq::energy::calcG(ff.nReduced, x.data(), e.data(), g.data(), nullptr, nullptr, nullptr, &flags,
                          &status, &ff);
        benchmark::DoNotOptimize(e[0]);
    }
    state.counters["atoms"] = static_cast<double>(mol->nAtoms);
    // Far-field work of the oct-tree: translations (multipole) or atom pairs (direct) per evaluation.
    if (ff.molFlags2 & kFfNbMethodMask)
        state.counters["far"] = static_cast<double>(ff.nbCounts[3]);
}

void pairLists(benchmark::State& state) {
    runBox(state, "MMFFUB POSTSOLVENT=NONE");
}
void octTreeDirect(benchmark::State& state) {
    runBox(state, "MMFFUB POSTSOLVENT=NONE FARMPM=1");
}
void octTreeMultipole(benchmark::State& state) {
    runBox(state, "MMFFUB POSTSOLVENT=NONE FARMPM=3");
}

// 648 to 24,000 atoms; the multipole far field also at 52,728 atoms (k = 26).
void boxSizes(benchmark::internal::Benchmark* b) {
    for (int k : {6, 8, 10, 13, 16, 20}) b->Arg(k);
    b->Unit(benchmark::kMillisecond);
}
BENCHMARK(pairLists)->Apply(boxSizes);
BENCHMARK(octTreeDirect)->Apply(boxSizes);
BENCHMARK(octTreeMultipole)->Apply(boxSizes)->Arg(26);

}  // namespace
