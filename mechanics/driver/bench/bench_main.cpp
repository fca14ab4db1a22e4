// The benchmark program of the driver module.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
