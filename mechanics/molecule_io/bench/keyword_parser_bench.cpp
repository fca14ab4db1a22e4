// Speed of the keyword parser on a 200-word keyword line of run, output and force-field words.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "runtime/messages.h"


using zq::molecule_io::parseMmKeywords;
namespace {

// Swallows each message and reports 0, so output cost stays out of the timing.
int dropOutput(const char*) {
    return 0;
}

// 200 words taken by keywords throughout the tables, late ones included.
std::string keywordLine() {
    static const char* const kWords[] = {
        "OPT",           "FREEZE=3-7",    "PRINTLEV=2", "DEFUNITS=KJ", "TOLE=0.0001",
        "NOSYMTRY",      "OPTCYCLE=500",  "MMFF94",     "CUT_OFF=12",  "TRACK_3CHIRAL",
        "PRINT_CHARGES", "PRINT_CLEAR",   "FREQ",       "NO_PROPARC",  "KEEPVERBOSE",
        "GUESS=HUCKEL",  "NOBADKEYWORDS", "SOMEWORD",   "TSOPT=0.4",   "CPUCNT=4",
    };
    std::string line;
    // 20 words times 10 rounds gives 200; the count passed to SetItemsProcessed must change with
    // either number.
    for (int i = 0; i < 10; ++i)
        for (const char* w : kWords) {
            // The blank after each word also parts the last word of one round from the first of
            // the next.
            line += w;
            line += ' ';
        }
    return line;
}

void BM_Parse200Words(benchmark::State& state) {
    setOutputCB(dropOutput);
    // Built once before the loop, so joining the words is not timed.
    const std::string line = keywordLine();
    for (auto _ : state) {
        // A fresh molecule each pass keeps one parse's settings out of the next; its setup is
        // timed too.
        MmMolecule mol;
        initMmDefaults(&mol);
        int32_t cycles = 0;
        const int status = parseMmKeywords(line.c_str(), &mol, &cycles, nullptr, nullptr, nullptr);
        if (status != 0) state.SkipWithError("the keyword line did not parse");
        benchmark::DoNotOptimize(mol.flags);
    }
    state.SetItemsProcessed(state.iterations() * 200);
    // The callback outlives this function, so printing is set back to stdout.
    setOutputCB(printToStdout);
}
BENCHMARK(BM_Parse200Words)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
