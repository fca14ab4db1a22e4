// Benchmark: MMFF94 typing of the 761 molecules of the validation suite.
#include <benchmark/benchmark.h>

#include <string>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::forcefield::loadMmffParams;

namespace {

// Times atom typing alone: messages are dropped, parameters and suite are loaded once, and an
// iteration types the whole suite.
int quietTyping(const char*) {
    return 0;
}

void BM_TypeValidationSuite(benchmark::State& state) {
    setOutputCB(quietTyping);
    setProgramRoot((std::string(ZQ_TEST_DATA) + "/../../../../data").c_str());
    // Loading comes before the loop to keep file reading out of the measurement; without
    // parameters the benchmark ends here with an error.
    if (loadMmffParams(kMmFfFallback, 0, 0) != 0) {
        state.SkipWithError("parameter file not loaded");
        return;
    }
    const auto suite =
        zq::test::readSuiteSdf(std::string(ZQ_TEST_DATA) + "/mmff94_suite/MMFF94_hypervalent.sdf.gz");
    for (auto _ : state) {
        // Handing over the status keeps the compiler from discarding the typing as unused work.
        for (const auto& m : suite) benchmark::DoNotOptimize(zq::test::typeSuiteMolecule(m).status);
    }
    state.counters["molecules"] = static_cast<double>(suite.size());
}
BENCHMARK(BM_TypeValidationSuite)->Unit(benchmark::kMillisecond);

}  // namespace
