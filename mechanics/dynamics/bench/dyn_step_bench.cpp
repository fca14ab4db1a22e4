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

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule/input_reader.h"
#include "mechanics/molecule/mm_services.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

int quiet(const char*) {
    return 0;
}

// Waters on a cubic lattice at liquid density with random orientations, as tools/make_water_box.py lays them
// (without its contact test), centred in their periodic cube.
std::string waterBox(int side, const char* ensemble) {
    const double spacing = std::cbrt(1.0 / 0.0334), edge = side * spacing;
    const double r = 0.9572, half = 0.5 * 104.52 * M_PI / 180.0;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::ostringstream out;
    out << "DYNAMICS MMFF94 " << ensemble << " TIME_STEP=0.5 PBC USE_MASA_NB CUBE=" << edge
        << " DEFUNITS=KCAL POSTSOLVENT=NONE PRINTLEV=0";
    // The default 9.5 A cut-off within half the edge; the small boxes take the largest that fits.
    if (0.5 * edge < 9.5) out << " CUT_OFF=" << std::floor(50.0 * edge) / 100.0;
    out << "\nwater box\n\n";
    int n = 0;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k) {
                const double c[3] = {(i + 0.5) * spacing - 0.5 * edge, (j + 0.5) * spacing - 0.5 * edge,
                                     (k + 0.5) * spacing - 0.5 * edge};
                const double phi = 2 * M_PI * u(rng), ct = 2 * u(rng) - 1, st = std::sqrt(1 - ct * ct);
                const double axis[3] = {st * std::cos(phi), st * std::sin(phi), ct};
                const double perp[3] = {-axis[1], axis[0], 0.0};
                const double pn = std::hypot(perp[0], perp[1]) + 1e-12;
                out << "O " << c[0] << " " << c[1] << " " << c[2] << "\n";
                for (int s : {1, -1}) {
                    double h[3];
                    for (int d = 0; d < 3; ++d)
                        h[d] = c[d] + r * (std::cos(half) * axis[d] + s * std::sin(half) * perp[d] / pn);
                    out << "H " << h[0] << " " << h[1] << " " << h[2] << "\n";
                }
                ++n;
            }
    out << "END\nBONDS\n";
    for (int w = 0; w < n; ++w) out << 3 * w + 1 << " " << 3 * w + 2 << " 1\n" << 3 * w + 1 << " " << 3 * w + 3 << " 1\n";
    out << "END\n";
    return out.str();
}

MmMoleculePtr setUp(int side, const char* ensemble) {
    std::string text = waterBox(side, ensemble);
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(text.data(), text.size(), "r"), fclose);
    int32_t status = 0;
    char title[zq::molecule::kTitleBufferSize] = {};
    MmMoleculePtr mol(loadFFfromFile(f.get(), " ", title, 0, &status));
    if (!mol || status != 0 || checkMmSanity(mol.get()) != 0) return nullptr;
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
        zq::energy::calcG(n3, mol->coords.data(), e, g.data(), nullptr, nullptr, nullptr, &word, &status,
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
