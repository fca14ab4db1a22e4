// Benchmarks: the 761 MMFF94 suite molecules displaced as in the driver's suite test, each minimised through
// the library entry ("OPT MMFF94 LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL") in one process; and
// the drug set under MMFF94s the same way.
// The displaced geometries live in the SD file named by ZQ_OPT_BENCH_SDF, written there on first use when
// missing, so that a peer program can minimise the very same structures; without the variable the
// benchmark displaces in memory. Only the calculation calls are timed, not the building of the records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_services.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

const std::string kSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";
constexpr const char* kKeywords = "OPT MMFF94 LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL";

int quiet(const char*) {
    return 0;
}

int echo(const char* text) {
    std::fputs(text, stdout);
    return 0;
}

// The suite with every coordinate moved by up to 0.1 Å, the same series as the driver's suite test.
std::vector<zq::test::SuiteMolecule> displacedSuite() {
    auto suite = zq::test::readSuiteSdf(kSuite + "MMFF94_hypervalent.sdf.gz");
    std::mt19937 gen(20261214);
    std::uniform_real_distribution<double> shake(-0.1, 0.1);
    for (auto& m : suite)
        for (double& v : m.xyz) v += shake(gen);
    return suite;
}

// The suite's SD text with the atom lines' coordinates replaced by the displaced ones; false when the
// records and molecules do not line up.
bool writeDisplacedSdf(const std::string& path) {
    const auto suite = displacedSuite();
    std::istringstream in(zq::test::readGz(kSuite + "MMFF94_hypervalent.sdf.gz"));
    std::ostringstream out;
    size_t index = 0, lineNo = 0, atoms = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 0 && (index >= suite.size() || line.rfind(suite[index].name, 0) != 0)) return false;
        if (lineNo == 3) atoms = static_cast<size_t>(std::atoi(line.substr(0, 3).c_str()));
        if (lineNo >= 4 && lineNo < 4 + atoms && line.size() >= 30) {
            const double* x = &suite[index].xyz[3 * (lineNo - 4)];
            char head[64];
            std::snprintf(head, sizeof head, "%10.4f%10.4f%10.4f", x[0], x[1], x[2]);
            line.replace(0, 30, head);
        }
        out << line << "\n";
        ++lineNo;
        if (line == "$$$$") {
            if (atoms != suite[index].element.size()) return false;
            ++index;
            lineNo = 0;
        }
    }
    if (index != suite.size()) return false;
    std::ofstream file(path);
    file << out.str();
    return static_cast<bool>(file);
}

std::map<std::string, double> referenceEnergies() {
    std::map<std::string, double> out;
    std::ifstream in(kSuite + "MMFF94.energies");
    bool body = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("-----", 0) == 0) {
            body = true;
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        double value = 0.0;
        if (body && fields >> name >> value) out[name] = value;
    }
    return out;
}

// Minimises every molecule of the set through the library entry, timing only the calculation calls.
// ZQ_OPT_BENCH_ONLY names one molecule, ZQ_OPT_BENCH_KEYWORDS adds keywords (a print level, say) and the
// engine's messages are then shown. ZQ_OPT_BENCH_ENERGIES names a file that receives each run's name,
// result, final energy, cycles, largest gradient and gradient and Hessian evaluations, so that two builds or a peer can be compared start by
// start.
void minimiseSet(benchmark::State& state, const std::vector<zq::test::SuiteMolecule>& suite,
                 const char* baseKeywords, const std::map<std::string, double>& want) {
    const char* only = std::getenv("ZQ_OPT_BENCH_ONLY");
    const char* extra = std::getenv("ZQ_OPT_BENCH_KEYWORDS");
    const std::string keywords = std::string(baseKeywords) + (extra ? std::string(" ") + extra : "");
    const OutputCB previous = setOutputCB(only ? echo : quiet);
    int matched = 0, failed = 0;
    size_t atoms = 0;
    double tolg = 0.0;  // the largest atom gradient the runs aim at, kcal/mol/Å
    const char* energiesPath = std::getenv("ZQ_OPT_BENCH_ENERGIES");
    std::ostringstream energies;
    for (auto _ : state) {
        double seconds = 0.0;
        energies.str("");
        matched = failed = 0;
        atoms = 0;
        for (const auto& m : suite) {
            if (only && m.name != only) continue;
            int status = 0;
            auto mol = zq::test::buildSuiteMolecule(m, keywords.c_str(), status);
            if (!mol || status != 0) {
                ++failed;
                continue;
            }
            const auto start = std::chrono::steady_clock::now();
            status = doMmCalculation(mol.get());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            atoms += m.element.size();
            tolg = mol->options.gradientTolerance;
            if (energiesPath) {
                const MmForceField* ff = mol->forceField.get();
                char row[200];
                std::snprintf(row, sizeof row, "%s %d %.17g %d %.6g %d %d\n", m.name.c_str(), status,
                              mol->energy, mol->cycleCount, mol->sharedGradient, ff ? ff->nGradCalls : -1,
                              ff ? ff->nHessCalls : -1);
                energies << row;
            }
            const auto ref = want.find(m.name);
            if (status != 0)
                ++failed;
            else if (ref != want.end() && std::fabs(mol->energy - ref->second) <= 1e-3)
                ++matched;
        }
        state.SetIterationTime(seconds);
    }
    if (energiesPath) std::ofstream(energiesPath) << energies.str();
    state.counters["molecules"] = static_cast<double>(suite.size());
    state.counters["atoms"] = static_cast<double>(atoms);
    state.counters["matched"] = matched;
    state.counters["failed"] = failed;
    state.counters["tolg"] = tolg;
    setOutputCB(previous);
}

void DisplacedSuiteMinimisation(benchmark::State& state) {
    freeMmffStatics();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    std::vector<zq::test::SuiteMolecule> suite;
    if (const char* sdf = std::getenv("ZQ_OPT_BENCH_SDF")) {
        std::ifstream probe(sdf);
        if (!probe && !writeDisplacedSdf(sdf)) {
            state.SkipWithError("cannot write the displaced SD file");
            return;
        }
        suite = zq::test::readSuiteSdf(sdf);  // gzread reads plain files as they are
    } else {
        suite = displacedSuite();
    }
    minimiseSet(state, suite, kKeywords, referenceEnergies());
    freeMmffStatics();
    setProgramRoot("");
}
BENCHMARK(DisplacedSuiteMinimisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The drug set (drug-like molecules as unminimised embedder conformers) under MMFF94s with a budget of 500
// cycles; ZQ_DRUG_SET names another SD file.
void DrugSetMinimisation(benchmark::State& state) {
    freeMmffStatics();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    const char* path = std::getenv("ZQ_DRUG_SET");
    const auto suite = zq::test::readSuiteSdf(path ? path : ZQ_DRUG_SET_SDF);
    if (suite.empty()) {
        state.SkipWithError("cannot read the drug set");
        return;
    }
    minimiseSet(state, suite, "OPT MMFF94S LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL", {});
    freeMmffStatics();
    setProgramRoot("");
}
BENCHMARK(DrugSetMinimisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
