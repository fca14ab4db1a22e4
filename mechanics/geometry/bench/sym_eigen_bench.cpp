// Speed of the own symmetric eigen solver against the DSYEV entry, on random symmetric matrices.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "mechanics/geometry/sym_eigen.h"

namespace {

std::vector<double> randomSymmetric(int n) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> a(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        for (int i = j; i < n; ++i) a[j * n + i] = a[i * n + j] = uniform(rng);
    }
    return a;
}

template <int (*Solve)(const int*, double*, double*)>
void solveBench(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    const std::vector<double> a = randomSymmetric(n);
    std::vector<double> work(a.size()), values(n);
    zq::geometry::symEigenReserve(&n);  // both entries then solve in a warm cache
    for (auto _ : state) {
        work = a;  // the solvers overwrite the matrix; the copy is O(n²) against O(n³)
        Solve(&n, work.data(), values.data());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetComplexityN(n);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n : {3, 10, 30, 100, 300, 600}) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oNCubed);
}

BENCHMARK(solveBench<zq::geometry::symEigen>)->Name("symEigen")->Apply(sizes);
BENCHMARK(solveBench<zq::geometry::symEigenLapack>)->Name("symEigenLapack")->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
