// printMsg is the most-called routine of the mechanics code: format and hand-off cost per message.
#include <benchmark/benchmark.h>

#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace {

int discard(const char* text) {
    benchmark::DoNotOptimize(text);
    return 0;
}

void BM_PrintMsg(benchmark::State& state) {
    setOutputCB(discard);
    int i = 0;
    for (auto _ : state) {
        ++i;
        printMsg("  %4d  %12.6f  %s\n", i, i * 0.5, "C.3");
    }
    setOutputCB(printToStdout);
}
BENCHMARK(BM_PrintMsg);

void BM_FmtRealRing(benchmark::State& state) {
    double x = 1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fmtRealRing(4, x));
        x *= 1.37;
        if (x > 1e30) x = 1e-30;
    }
}
BENCHMARK(BM_FmtRealRing);

}  // namespace

BENCHMARK_MAIN();
