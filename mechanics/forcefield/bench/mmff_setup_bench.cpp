// Benchmark: the whole MMFF94 set-up of a 5,000-atom molecule (copies of suite molecules on a grid).
#include <benchmark/benchmark.h>

#include <string>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

// Times the complete set-up of one large molecule: messages go to a callback that drops them, the
// grid molecule is built once, and the loop repeats the set-up on it.
int quiet(const char*) {
    return 0;
}

void BM_SetUp5000Atoms(benchmark::State& state) {
    setOutputCB(quiet);
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    // Reading and tiling happen before the loop, so they are not part of the measured time.
    const auto suite = zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_hypervalent.sdf.gz");
    const auto big = zq::test::gridOfSuiteMolecules(suite, 5000);
    for (auto _ : state) {
        const auto s = zq::test::setUpSuiteMolecule(big, false);
        if (s.status != 0) state.SkipWithError("set-up failed");
        benchmark::DoNotOptimize(s.ff.get());
    }
    // Reports the atom count actually built, which the time has to be read against.
    state.counters["atoms"] = static_cast<double>(big.element.size());
}
BENCHMARK(BM_SetUp5000Atoms)->Unit(benchmark::kMillisecond);

}  // namespace
