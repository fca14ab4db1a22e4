// Speed of the CPK volume and area on molecules of 100 to 3,000 atoms: copies of a drug-sized molecule
// (a FreeSASA reference file of the tests) on a cubic grid 12 Å apart, so neighbouring copies touch.
// tools/bench_cpk_vs_freesasa.py runs each size in its own process for the peak memory, with FreeSASA on
// the same atoms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/properties/cpk_volume.h"
#include "runtime/vdw_radii.h"

namespace {

struct Tiled {
    std::vector<double> xyz, radii;
    std::vector<int> z;
};

// Atoms of the molecule file ("element x y z radius area" lines) in copies at (i, j, k) * 12 Å, i fastest,
// until count atoms; each atom's radius goes into its own table slot (atomic number = its index, from 1).
Tiled tile(int count) {
    std::ifstream in(ZQ_CPK_BENCH_MOLECULE);
    std::vector<double> mol, r;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string el;
        double x, y, zc, rad;
        w >> el >> x >> y >> zc >> rad;
        mol.insert(mol.end(), {x, y, zc});
        r.push_back(rad);
    }
    Tiled t;
    const int per = static_cast<int>(r.size());
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count) / per)));
    for (int a = 0; a < count; ++a) {
        const int copy = a / per, atom = a % per;
        const int i = copy % side, j = (copy / side) % side, k = copy / (side * side);
        t.xyz.insert(t.xyz.end(), {mol[3 * atom] + 12.0 * i, mol[3 * atom + 1] + 12.0 * j, mol[3 * atom + 2] + 12.0 * k});
        t.z.push_back(atom < kVdwRadiusCount - 1 ? atom + 1 : 1);
    }
    t.radii.assign(kVdwRadiusCount, 0.0);
    for (int atom = 0; atom < per && atom < kVdwRadiusCount - 1; ++atom) t.radii[atom + 1] = r[atom];
    return t;
}

void BM_CpkVolumeArea(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Tiled t = tile(n);
    std::vector<double> areas(static_cast<size_t>(n));
    double volume = 0, area = 0;
    for (auto _ : state) {
        GetCPKVolumeAreaExp(&n, t.xyz.data(), t.z.data(), t.radii.data(), &volume, &area, areas.data());
        benchmark::DoNotOptimize(volume);
    }
    state.counters["area"] = area;
    state.counters["volume"] = volume;
}
BENCHMARK(BM_CpkVolumeArea)->Arg(100)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
