// Speed of calcG over a 5,000-atom MMFF94 molecule (copies of suite molecules) without and with the
// implicit-solvent terms: SASA_FG, SM50RCHEAP, and SM50R with exact areas and a few Born radii.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/solvation.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

using namespace zq::energy;

int quiet(const char*) {
    return 0;
}

constexpr double kCellWidth = 7.0;  // Å, above the largest SASA_FG reach of the table below

// A made-up solvation table by element (no parameter file ships one): R, p, sigma, sigmaH, RbarH, w,
// rhoC, Dgb, q, alpha.
void fillSolvationTable(MmForceField& ff, int chargedAtoms) {
    ff.solvAtomParams.assign(static_cast<size_t>(kSolvSlots) * ff.nAtoms, 0.0);
    int charged = 0;
    for (int a = 0; a < ff.nAtoms; ++a) {
        double* v = &ff.solvAtomParams[static_cast<size_t>(kSolvSlots) * a];
        const int el = ff.element[a];
        const double r = el == 1 ? 1.1 : el == 6 ? 1.7 : el == 7 ? 1.55 : el == 8 ? 1.52 : 1.8;
        v[kSolvRadius] = r;
        v[kSolvAreaFactor] = el == 1 ? 1.0 : 0.9;
        v[kSolvSigma] = el == 6 ? 0.006 : el == 1 ? 0.004 : -0.002;
        if (el == 7 || el == 8) {
            v[kSolvSigmaH] = -0.05;
            v[kSolvRbarH] = 1.55;
        }
        v[kSolvHalogenWeight] = 1.0;
        if (el == 8 && charged < chargedAtoms) {
            v[kSolvCharge] = charged % 2 ? 0.5 : -0.5;
            ++charged;
        }
    }
}

// Atoms in cells of kCellWidth, each cell's chain in atom order.
void binAtoms(MmCellGrid& g, const std::vector<double>& x, int n) {
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int a = 0; a < n; ++a) {
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], x[3 * a + c]);
            hi[c] = std::max(hi[c], x[3 * a + c]);
        }
    }
    int count[3];
    for (int c = 0; c < 3; ++c) {
        g.origin[c] = lo[c];
        g.invWidth[c] = 1.0 / kCellWidth;
        count[c] = static_cast<int>((hi[c] - lo[c]) / kCellWidth) + 1;
    }
    g.nx = count[0];
    g.ny = count[1];
    g.nz = count[2];
    g.cellsPerLayer = g.nx * g.ny;
    g.firstAtom.assign(static_cast<size_t>(g.cellsPerLayer) * g.nz, -1);
    g.nextAtom.assign(static_cast<size_t>(n), -1);
    for (int a = n - 1; a >= 0; --a) {
        int cell[3];
        for (int c = 0; c < 3; ++c)
            cell[c] = std::min(static_cast<int>((x[3 * a + c] - lo[c]) / kCellWidth), count[c] - 1);
        const int number = cell[2] * g.cellsPerLayer + cell[1] * g.nx + cell[0];
        g.nextAtom[a] = g.firstAtom[number];
        g.firstAtom[number] = a;
    }
}

// One set-up shared by every benchmark: the MMFF94 set-up of 5,000 atoms takes seconds.
zq::test::SuiteSetup& molecule() {
    static zq::test::SuiteSetup setup = [] {
        setOutputCB(quiet);
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
        const auto suite =
            zq::test::readSuiteSdf(std::string(ZQ_MMFF_SUITE_DIR) + "/MMFF94_hypervalent.sdf.gz");
        auto s = zq::test::setUpSuiteMolecule(zq::test::gridOfSuiteMolecules(suite, 5000), false);
        if (s.status == 0) binAtoms(s.ff->cellGrid, s.mol->coords, s.ff->nAtoms);
        return s;
    }();
    return setup;
}

// calcG with energy and gradient under the solvent method (0 none), with `charged` atoms in the
// polarisation term.
void calcGBench(benchmark::State& state, int method, int charged) {
    auto& s = molecule();
    if (s.status != 0 || !s.ff) {
        state.SkipWithError("set-up failed");
        return;
    }
    MmForceField& ff = *s.ff;
    fillSolvationTable(ff, charged);
    ff.molFlags2 = (ff.molFlags2 & ~7u) | static_cast<uint32_t>(method);
    std::vector<double> x = s.mol->coords, grad(x.size());
    double energy[kFfEnergyTerms];
    for (auto _ : state) {
        int flags = 1, status = 0;
        // Timed only: the tests check the evaluation's status.
        (void)calcG(0, x.data(), energy, grad.data(), nullptr, nullptr, nullptr, &flags, &status, &ff);
        benchmark::DoNotOptimize(energy[kETotal]);
        benchmark::ClobberMemory();
    }
    state.counters["atoms"] = ff.nAtoms;
    state.counters["Esolv"] = energy[kESolvation];
    ff.molFlags2 &= ~7u;
}

BENCHMARK_CAPTURE(calcGBench, noSolvent, 0, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calcGBench, sasaFg, 1, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calcGBench, sm50rCheap, 3, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calcGBench, sm50rExactAreas, 2, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(calcGBench, sm50rTwoCharged, 2, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
