// The benchmark program of the force-field module.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
