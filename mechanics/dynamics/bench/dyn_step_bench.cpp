// Benchmark: dynamics steps of periodic water boxes (MMFF94, "PBC USE_MASA_NB", 0.5 fs) from about 100 to
// 5,000 atoms, NVE and NVT, rigid waters and the Nose-Hoover chain, with the share of the energy evaluation.
// One thread; the set-up is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/bench/water_box.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::dynamics::doDynamics;
using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace {

int quiet(const char*) {
    return 0;
}

MmMoleculePtr setUp(int side, const char* ensemble) {
    std::string text = zq::bench::waterBox(side, ensemble);
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(text.data(), text.size(), "r"), fclose);
    int32_t status = 0;
    char title[zq::molecule_io::kTitleBufferSize] = {};
    MmMoleculePtr mol(zq::molecule_io::readMmFile(f.get(), " ", title, 0, &status));
    if (!mol || status != 0 || zq::driver::checkRun(mol.get()) != 0) return nullptr;
    mol->maxCycles = 0;
    std::srand(1);
    if (doDynamics(mol.get()) != 0) return nullptr;
    return mol;
}

void stepBench(benchmark::State& state, const char* ensemble) {
    setOutputCB(quiet);
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    auto mol = setUp(static_cast<int>(state.range(0)), ensemble);
    if (!mol) {
        state.SkipWithError("set-up failed");
        return;
    }
    double stepSeconds = 0.0;
    int steps = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        zq::dynamics::runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ,
                                       mol->options.hEnsemble);
        stepSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++steps;
    }
    // The evaluation alone, as often, on the final structure.
    const int n3 = 3 * mol->nAtoms;
    std::vector<double> g(n3);
    double e[kFfEnergyTerms];
    const auto t0 = std::chrono::steady_clock::now();
    for (int k = 0; k < steps; ++k) {
        int word = 0x11, status = 0;
        // Timed only: the tests check the evaluation's status.
        (void)zq::energy::calcG(n3, mol->coords.data(), e, g.data(), nullptr, nullptr, nullptr, &word, &status,
                          mol->forceField.get());
    }
    const double calcSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["atoms"] = mol->nAtoms;
    state.counters["ms_per_step"] = 1e3 * stepSeconds / std::max(steps, 1);
    state.counters["calcG_share"] = stepSeconds > 0.0 ? calcSeconds / stepSeconds : 0.0;
    setOutputCB(nullptr);
}

void BM_StepNve(benchmark::State& state) {
    stepBench(state, "NVE");
}
void BM_StepNvt(benchmark::State& state) {
    stepBench(state, "NVT");
}
// Rigid waters (SHAKE and RATTLE) and the Nose-Hoover chain.
void BM_StepNveShake(benchmark::State& state) {
    stepBench(state, "NVE SHAKE_ANGLE_BOND");
}
void BM_StepHNvt(benchmark::State& state) {
    stepBench(state, "H_NVT THERMOSTAT=0.1");
}
// The chain with its barostat on rigid waters (the iterated SHAKE of the first half step).
void BM_StepHNptShake(benchmark::State& state) {
    stepBench(state, "H_NPT THERMOSTAT=0.1 BAROSTAT=1 SHAKE_ANGLE_BOND");
}
// 4³ to 12³ waters: 192 to 5,184 atoms.
BENCHMARK(BM_StepNve)->Arg(4)->Arg(5)->Arg(7)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepNvt)->Arg(4)->Arg(5)->Arg(7)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepNveShake)->Arg(4)->Arg(7)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepHNvt)->Arg(4)->Arg(7)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepHNptShake)->Arg(4)->Arg(7)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
