// Benchmark: the whole MMFF94 set-up of a 5,000-atom molecule (copies of suite molecules on a grid).
#include <benchmark/benchmark.h>

#include <string>

#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

int quiet(const char*) {
    return 0;
}

// Copies of the suite's molecules, 25 Å apart, until the molecule has at least atoms atoms.
zq::test::SuiteMolecule bigMolecule(const std::vector<zq::test::SuiteMolecule>& suite, size_t atoms) {
    zq::test::SuiteMolecule big;
    big.name = "grid";
    for (size_t k = 0; big.element.size() < atoms; ++k) {
        const auto& m = suite[k % suite.size()];
        if (m.charge != 0) continue;  // keep the whole neutral
        const int offset = static_cast<int>(big.element.size());
        const double shift[3] = {25.0 * static_cast<double>(k % 10),
                                 25.0 * static_cast<double>((k / 10) % 10),
                                 25.0 * static_cast<double>(k / 100)};
        for (size_t a = 0; a < m.element.size(); ++a) {
            big.element.push_back(m.element[a]);
            for (int c = 0; c < 3; ++c) big.xyz.push_back(m.xyz[3 * a + static_cast<size_t>(c)] + shift[c]);
        }
        for (size_t b = 0; b < m.bondA.size(); ++b) {
            big.bondA.push_back(m.bondA[b] + offset);
            big.bondB.push_back(m.bondB[b] + offset);
            big.bondOrder.push_back(m.bondOrder[b]);
        }
    }
    return big;
}

void BM_SetUp5000Atoms(benchmark::State& state) {
    setOutputCB(quiet);
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    const auto suite = zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_hypervalent.sdf.gz");
    const auto big = bigMolecule(suite, 5000);
    for (auto _ : state) {
        const auto s = zq::test::setUpSuiteMolecule(big, false);
        if (s.status != 0) state.SkipWithError("set-up failed");
        benchmark::DoNotOptimize(s.ff.get());
    }
    state.counters["atoms"] = static_cast<double>(big.element.size());
}
BENCHMARK(BM_SetUp5000Atoms)->Unit(benchmark::kMillisecond);

}  // namespace
