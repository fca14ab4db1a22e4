// The benchmark program of the conformer module.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
