// Benchmark: MMFF94 energy and gradient (bonded and pair-list non-bonded terms) of the molecules of the SD
// files named in ZQ_BENCH_SDF (paths separated by ':'), each file a series of molecules; the 47 suite
// molecules of the first suite file stand in when it is not set. Non-bonded ranges: LONGVDW, no cut-off.
// With ZQ_BENCH_ENERGIES set to a path, it first writes there "file index energy" per molecule set up (index
// from 0 in the file, energy in kcal/mol), so that a peer's energies can be checked before times are compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/energy/tests/nb_suite_setup.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

constexpr double kLongVdw[kFfNbRanges] = {1.2, 15.0, 100.0, 0.001, 50.0, 80.0, 2e32, 4e32, 4.0, 0.5};

int quiet(const char*) {
    return 0;
}

struct Prepared {
    zq::test::SuiteSetup setup;
    std::vector<double> x;
    size_t index = 0;  // in its file
};

std::vector<std::shared_ptr<Prepared>> prepare(const std::vector<zq::test::SuiteMolecule>& molecules) {
    std::vector<std::shared_ptr<Prepared>> out;
    for (size_t k = 0; k < molecules.size(); ++k) {
        const auto& m = molecules[k];
        auto p = std::make_shared<Prepared>();
        p->setup = zq::test::setUpSuiteMolecule(m, false);
        if (p->setup.status != 0) continue;
        p->x = m.xyz;
        p->index = k;
        if (zq::test::setUpNonbonded(*p->setup.ff, p->x.data(), kLongVdw) != 0) continue;
        out.push_back(p);
    }
    return out;
}

// The energy the benchmark's pass computes for each molecule of a set.
bool writeEnergies(FILE* out, const std::string& file, const std::vector<std::shared_ptr<Prepared>>& set) {
    std::vector<double> e(kFfEnergyTerms), g;
    for (const auto& p : set) {
        g.assign(p->x.size(), 0.0);
        int flags = 1, status = 0;
        if (zq::energy::calcG(p->setup.ff->nReduced, p->x.data(), e.data(), g.data(), nullptr, nullptr, nullptr,
                          &flags, &status, p->setup.ff.get()) != zq::energy::kCalcOk) return false;
        if (std::fprintf(out, "%s %zu %.6f\n", file.c_str(), p->index, e[0]) < 0) return false;
    }
    return true;
}

void runSet(benchmark::State& state, const std::vector<std::shared_ptr<Prepared>>& set) {
    std::vector<double> e(kFfEnergyTerms), g;
    size_t atoms = 0;
    for (const auto& p : set) atoms += p->x.size() / 3;
    for (auto _ : state) {
        for (const auto& p : set) {
            g.assign(p->x.size(), 0.0);
            int flags = 1, status = 0;
            // Timed only: the tests check the evaluation's status.
            (void)zq::energy::calcG(p->setup.ff->nReduced, p->x.data(), e.data(), g.data(), nullptr, nullptr,
                              nullptr, &flags, &status, p->setup.ff.get());
            benchmark::DoNotOptimize(e[0]);
        }
    }
    state.counters["molecules"] = static_cast<double>(set.size());
    state.counters["atoms"] = static_cast<double>(atoms);
}

}  // namespace

int main(int argc, char** argv) {
    setOutputCB(quiet);
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    std::vector<std::string> files;
    if (const char* list = std::getenv("ZQ_BENCH_SDF")) {
        std::istringstream in(list);
        for (std::string f; std::getline(in, f, ':');)
            if (!f.empty()) files.push_back(f);
    } else {
        files.push_back(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_hypervalent.sdf.gz");
    }
    std::vector<std::vector<std::shared_ptr<Prepared>>> sets;
    const char* energyPath = std::getenv("ZQ_BENCH_ENERGIES");
    FILE* energies = energyPath ? std::fopen(energyPath, "w") : nullptr;
    if (energyPath && !energies) {
        std::fprintf(stderr, "mmff_energy_bench: cannot write %s\n", energyPath);
        return 1;
    }
    for (const auto& f : files) {
        auto molecules = zq::test::readSuiteSdf(f);
        if (!std::getenv("ZQ_BENCH_SDF") && molecules.size() > 47) molecules.resize(47);
        sets.push_back(prepare(molecules));
        const std::string base = f.substr(f.find_last_of('/') + 1);
        if (energies && !writeEnergies(energies, base, sets.back())) return 1;
        const std::string name = "EnergyGradient/" + base;
        benchmark::RegisterBenchmark(name.c_str(), [&sets, k = sets.size() - 1](benchmark::State& s) {
            runSet(s, sets[k]);
        })->Unit(benchmark::kMillisecond);
    }
    if (energies && std::fclose(energies) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
