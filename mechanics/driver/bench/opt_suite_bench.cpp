// Benchmarks: the 761 MMFF94 suite molecules displaced as in the driver's suite test, each minimised through
// the library entry ("OPT MMFF94 LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL") in one process; and
// the drug set under MMFF94s the same way.
// The displaced geometries live in the SD file named by ZQ_OPT_BENCH_SDF, written there on first use when
// missing, so that a peer program can minimise the very same structures; without the variable the
// benchmark displaces in memory. Only the calculation calls are timed, not the building of the records.
#include <benchmark/benchmark.h>

#include <algorithm>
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

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

using zq::forcefield::freeMmffStatics;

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

// An SD text with its atom lines' coordinates replaced by the molecules' (one per record, in order),
// written to path; false when the records and molecules do not line up or the file cannot be written.
bool writeSdWithCoordinates(const std::string& text, const std::vector<zq::test::SuiteMolecule>& mols,
                            const std::string& path) {
    std::istringstream in(text);
    std::ostringstream out;
    size_t index = 0, lineNo = 0, atoms = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineNo == 0 && (index >= mols.size() || line.rfind(mols[index].name, 0) != 0)) return false;
        if (lineNo == 3) atoms = static_cast<size_t>(std::atoi(line.substr(0, 3).c_str()));
        if (lineNo >= 4 && lineNo < 4 + atoms && line.size() >= 30) {
            const double* x = &mols[index].xyz[3 * (lineNo - 4)];
            char head[64];
            std::snprintf(head, sizeof head, "%10.4f%10.4f%10.4f", x[0], x[1], x[2]);
            line.replace(0, 30, head);
        }
        out << line << "\n";
        ++lineNo;
        if (line == "$$$$") {
            if (atoms != mols[index].element.size()) return false;
            ++index;
            lineNo = 0;
        }
    }
    if (index != mols.size()) return false;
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

// The lowest eigenvalue of the molecule's dense Hessian (a FREQ run leaves it) besides the six of smallest
// magnitude, the rigid-body motions, kcal/mol/Å²; 0 without a Hessian.
double lowestInternalEigenvalue(const MmMolecule& mol) {
    const int n3 = 3 * mol.nAtoms;
    if (n3 <= 6 || mol.hessian.size() < static_cast<size_t>(n3) * n3) return 0.0;
    std::vector<double> h(mol.hessian.begin(), mol.hessian.begin() + static_cast<std::ptrdiff_t>(n3) * n3);
    std::vector<double> values(static_cast<size_t>(n3));
    if (zq::geometry::symEigen(&n3, h.data(), values.data()) != zq::geometry::kSymEigenOk) return 0.0;
    std::sort(values.begin(), values.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    return *std::min_element(values.begin() + 6, values.end());
}

// Minimises every molecule of the set through the library entry, timing only the calculation calls.
// ZQ_OPT_BENCH_ONLY names one molecule, ZQ_OPT_BENCH_KEYWORDS adds keywords (a print level, say) and the
// engine's messages are then shown. ZQ_OPT_BENCH_ENERGIES names a file that receives each run's name,
// result, final energy, cycles, largest gradient, gradient and Hessian evaluations and, after a FREQ run, the
// lowest internal Hessian eigenvalue, so that two builds or a peer can be compared start by
// start. ZQ_OPT_BENCH_FINAL_SDF names an SD file that receives the final geometries (with sourceSdf, the SD
// file of the set, as the pattern).
void minimiseSet(benchmark::State& state, const std::vector<zq::test::SuiteMolecule>& suite,
                 const char* baseKeywords, const std::map<std::string, double>& want,
                 const std::string& sourceSdf) {
    const char* only = std::getenv("ZQ_OPT_BENCH_ONLY");
    const char* extra = std::getenv("ZQ_OPT_BENCH_KEYWORDS");
    const std::string keywords = std::string(baseKeywords) + (extra ? std::string(" ") + extra : "");
    const OutputCB previous = setOutputCB(only ? echo : quiet);
    int matched = 0, failed = 0;
    size_t atoms = 0;
    double tolg = 0.0;  // the largest atom gradient the runs aim at, kcal/mol/Å
    const char* energiesPath = std::getenv("ZQ_OPT_BENCH_ENERGIES");
    const char* finalPath = std::getenv("ZQ_OPT_BENCH_FINAL_SDF");
    std::vector<zq::test::SuiteMolecule> finals = suite;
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
            status = zq::driver::runCalculation(mol.get(), &zq::driver::startedRunKind);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            atoms += m.element.size();
            tolg = mol->options.gradientTolerance;
            if (finalPath) {
                auto& xyz = finals[static_cast<size_t>(&m - suite.data())].xyz;
                std::copy(mol->coords.begin(), mol->coords.begin() + static_cast<std::ptrdiff_t>(xyz.size()),
                          xyz.begin());
            }
            if (energiesPath) {
                const MmForceField* ff = mol->forceField.get();
                char row[240];
                std::snprintf(row, sizeof row, "%s %d %.17g %d %.6g %d %d %.6g\n", m.name.c_str(), status,
                              mol->energy, mol->run.cycleCount, mol->run.sharedGradient,
                              ff ? ff->nGradCalls : -1, ff ? ff->nHessCalls : -1,
                              lowestInternalEigenvalue(*mol));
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
    if (finalPath && !writeSdWithCoordinates(zq::test::readGz(sourceSdf), finals, finalPath))
        state.SkipWithError("cannot write the final geometries");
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
        if (!probe && !writeSdWithCoordinates(zq::test::readGz(kSuite + "MMFF94_hypervalent.sdf.gz"),
                                              displacedSuite(), sdf)) {
            state.SkipWithError("cannot write the displaced SD file");
            return;
        }
        suite = zq::test::readSuiteSdf(sdf);  // gzread reads plain files as they are
    } else {
        suite = displacedSuite();
    }
    const char* sdf = std::getenv("ZQ_OPT_BENCH_SDF");
    minimiseSet(state, suite, kKeywords, referenceEnergies(),
                sdf ? sdf : kSuite + "MMFF94_hypervalent.sdf.gz");
    freeMmffStatics();
    setProgramRoot("");
}
BENCHMARK(DisplacedSuiteMinimisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The drug set (drug-like molecules as unminimised embedder conformers) under MMFF94s with a budget of 500
// cycles; ZQ_DRUG_SET names another SD file.
void DrugSetMinimisation(benchmark::State& state) {
    freeMmffStatics();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    const char* env = std::getenv("ZQ_DRUG_SET");
    const std::string path = env ? env : ZQ_DRUG_SET_SDF;
    const auto suite = zq::test::readSuiteSdf(path);
    if (suite.empty()) {
        state.SkipWithError("cannot read the drug set");
        return;
    }
    minimiseSet(state, suite, "OPT MMFF94S LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL", {}, path);
    freeMmffStatics();
    setProgramRoot("");
}
BENCHMARK(DrugSetMinimisation)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
