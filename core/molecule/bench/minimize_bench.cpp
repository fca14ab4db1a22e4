// A full minimisation of a protein in process through ZQMin beside ZQMech on the same engine input.
// ZQ_BENCH_SDF names a V3000 molfile with hydrogens (tools/bench_minimize_inprocess.sh gives 1CRN's),
// ZQ_ZQMECH the engine; ZQ_INSTALL_PATH the installation holding bin/libZQMin.so and the parameter files.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/base/elements.h"
#include "core/molecule/minlib.h"
#include "core/molecule/molecule.h"

namespace {

const char kKeywords[] = " AVOID_SYMTS ";  // what the Minimize command passes

int elementOf(const std::string& symbol) {
    for (int z = 1; z <= 118; ++z)
        if (const ElementInfo* e = GetElement(z); e && symbol == e->symbol) return z;
    return 0;
}

// Atoms (with CHG= formal charges) and bonds of a V3000 molfile.
std::unique_ptr<CMolecule> readMolfile(const std::string& path) {
    auto m = std::make_unique<CMolecule>();
    std::ifstream in(path);
    std::string line;
    enum { kNone, kAtoms, kBonds } block = kNone;
    while (std::getline(in, line)) {
        if (line.find("BEGIN ATOM") != std::string::npos) block = kAtoms;
        else if (line.find("BEGIN BOND") != std::string::npos) block = kBonds;
        else if (line.find("END ATOM") != std::string::npos || line.find("END BOND") != std::string::npos) block = kNone;
        else if (block != kNone && line.rfind("M  V30 ", 0) == 0) {
            std::istringstream s(line.substr(7));
            int index;
            s >> index;
            if (block == kAtoms) {
                std::string symbol, word;
                Vec3 p;
                s >> symbol >> p[0] >> p[1] >> p[2];
                CCenter* a = m->AddAtom(elementOf(symbol), p);
                while (s >> word)
                    if (word.rfind("CHG=", 0) == 0) a->SetFormalCharge(CFraction(std::atoi(word.c_str() + 4)));
            } else {
                int order, a, b;
                s >> order >> a >> b;
                m->AddBond(m->GetAtom(static_cast<size_t>(a - 1)), m->GetAtom(static_cast<size_t>(b - 1)), order);
            }
        }
    }
    return m;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void InProcess(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto m = readMolfile(env("ZQ_BENCH_SDF"));
        CMsgStack msgs;
        state.ResumeTiming();
        if (!m->PreMinimize(kKeywords, msgs)) {
            state.SkipWithError(msgs.GetSize() ? msgs.GetText(0).c_str() : "refused");
            return;
        }
        minLibrary.DoMinimize();
        m->MinimizeUpdate(msgs);
        state.counters["energy"] = m->GetMinimizedEnergy();
        state.counters["atoms"] = static_cast<double>(m->NumberOfAtoms());
    }
}
BENCHMARK(InProcess)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Engine(benchmark::State& state) {
    auto m = readMolfile(env("ZQ_BENCH_SDF"));
    char folder[] = "/tmp/zq_min_bench_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string dir = folder;
    CMsgStack msgs;
    std::ofstream(dir + "/input") << m->MinimizerInput(MinimizerKeywordLine(kKeywords, m->GetCalculations().GetKeywords()), msgs);
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const std::string zqmech = env("ZQ_ZQMECH"), path = "*PATH*" + dir + "/?NAME?job";
            execl(zqmech.c_str(), zqmech.c_str(), path.c_str(), "-u", "-i", "input", "-o", "output", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("ZQMech failed");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(Engine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
