// Benchmark: non-bonded energy and gradient time against atom count on water boxes (MMFF94 unbuffered, VDW
// 7/9.5 Å, FARELECT 10/12 Å): the pair-list method and the cell method (FARMPM=1). Boxes of 1,500 to 30,000
// atoms; ZQ_FULL_NB_SCALING=1 adds 60,000. The set-up of each size is timed once on its own (setUpTime) and
// kept outside the timing of the evaluations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"

namespace {

// Waters on a cubic lattice at liquid density with random orientations, as tools/make_water_box.py lays
// them out (without its contact check, which only matters for the energies, not their cost).
zq::test::SuiteMolecule latticeWaters(int waters, unsigned seed) {
    // Atoms go in as O, H, H for each water and xyz is one flat run of three values per atom, so
    // water w owns atoms 3w to 3w+2 counted from zero. A fixed seed gives the same box on each
    // call.
    zq::test::SuiteMolecule m;
    m.name = "water" + std::to_string(waters);
    // The small subtraction keeps an exact cube from being rounded up: if cbrt(1000) came out a
    // hair above 10, ceil would give 11. For 500 waters the root is 7.94, so side is 8 and the
    // last 12 of the 512 sites stay empty.
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(waters)) - 1e-9));
    const double spacing = std::cbrt(1.0 / 0.0334), roh = 0.9572, half = 0.5 * 104.52 * M_PI / 180.0;
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    for (int w = 0; w < waters; ++w) {
        // The x index runs fastest. With side 8, water 70 lands at i = 6, j = 0, k = 1.
        const int i = w % side, j = (w / side) % side, k = w / (side * side);
        // Four normal deviates scaled to unit length form a uniformly distributed random
        // quaternion. The full norm must be summed before any component is divided, hence the two
        // loops.
        double q[4], norm = 0.0;
        for (double& v : q) {
            v = normal(rng);
            norm += v * v;
        }
        for (double& v : q) v /= std::sqrt(norm);
        const double x = q[0], y = q[1], z = q[2], s = q[3];
        const double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * s), 2 * (x * z + y * s)},
                                  {2 * (x * y + z * s), 1 - 2 * (x * x + z * z), 2 * (y * z - x * s)},
                                  {2 * (x * z - y * s), 2 * (y * z + x * s), 1 - 2 * (x * x + y * y)}};
        // The oxygen sits at the origin of the local frame and the hydrogens lie either side of
        // the y axis, so the rotation turns each water about its oxygen.
        const double local[3][3] = {{0, 0, 0},
                                    {roh * std::sin(half), roh * std::cos(half), 0},
                                    {-roh * std::sin(half), roh * std::cos(half), 0}};
        const double centre[3] = {spacing * i, spacing * j, spacing * k};
        for (int a = 0; a < 3; ++a) {
            m.element.push_back(a == 0 ? 8 : 1);
            for (int c = 0; c < 3; ++c)
                m.xyz.push_back(centre[c] + rot[c][0] * local[a][0] + rot[c][1] * local[a][1] +
                                rot[c][2] * local[a][2]);
        }
        // Bond ends are numbered from 1: water 0 gets bonds 1-2 and 1-3, water 1 gets 4-5 and 4-6.
        m.bondA.insert(m.bondA.end(), {3 * w + 1, 3 * w + 1});
        m.bondB.insert(m.bondB.end(), {3 * w + 2, 3 * w + 3});
        m.bondOrder.insert(m.bondOrder.end(), {1, 1});
    }
    return m;
}

// One prepared box. x is a separate copy of the coordinates that the evaluations read, and ok
// stays false unless the whole set-up succeeded.
struct System {
    std::shared_ptr<MmMolecule> mol;
    std::vector<double> x;
    bool ok = false;
};

// Each early return leaves ok false, so callers must test it before they touch mol or its force
// field. Both methods get the same seed and hence the same starting geometry.
System setUp(int waters, bool cells) {
    System s;
    int status = 0;
    const std::string keywords = std::string("MMFFUB POSTSOLVENT=NONE") + (cells ? " FARMPM=1" : "");
    s.mol = zq::test::buildSuiteMolecule(latticeWaters(waters, 7), keywords, status);
    if (!s.mol || status != 0 || zq::driver::checkRun(s.mol.get()) != 0) return s;
    MmMolecule& mol = *s.mol;
    // Reordering comes before the coordinates are copied and the force field is set up, so that x
    // and the force field share one atom order.
    zq::molecule::reorderAtoms(&mol, mol.nAtoms);
    const double ranges[11] = {1.2, 8.5, 12.0, 0.001, 7.0, 9.5, 10.0, 12.0, 4.0, 0.5, 0.0};
    std::copy(ranges, ranges + 11, mol.nbRanges);
    s.x.assign(mol.coords.begin(), mol.coords.begin() + 3 * mol.nAtoms);
    // The request only borrows this buffer and s.x, so both have to outlive the set-up call; the
    // gradient itself is dropped afterwards.
    std::vector<double> g(s.x.size(), 0.0);
    zq::driver::FfSetupRequest request;
    request.coords = s.x.data();
    request.gradient = g.data();
    request.maxCycles = 0;
    request.reportControl = 0;
    request.wantGradientNorm = true;
    status = zq::driver::setUpForceField(mol, request).status;
    s.ok = status == 0 && mol.forceField;
    return s;
}

// The library may call this function several times while it settles the iteration count. The
// static cache makes each size and method pay for its set-up once, and a failed set-up is
// remembered as well.
void energyGradient(benchmark::State& state, bool cells) {
    static std::map<std::pair<int, bool>, System> cache;
    const int waters = static_cast<int>(state.range(0));
    auto it = cache.find({waters, cells});
    // The lookup comes first because the arguments of emplace are evaluated even when the key
    // exists, which would repeat the costly set-up.
    if (it == cache.end()) it = cache.emplace(std::make_pair(waters, cells), setUp(waters, cells)).first;
    System& s = it->second;
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    MmForceField* ff = s.mol->forceField.get();
    std::vector<double> e(kFfEnergyTerms), g(s.x.size());
    for (auto _ : state) {
        // Both are passed by address, so they are reset for each evaluation rather than carried
        // over from the last one.
        int flags = 1, status = 0;
        // Timed only: the tests check the evaluation's status.
        (void)zq::energy::calcG(ff->nReduced, s.x.data(), e.data(), g.data(), nullptr, nullptr, nullptr, &flags,
                          &status, ff);
        benchmark::DoNotOptimize(e[0]);
    }
    state.counters["atoms"] = static_cast<double>(3 * waters);
    state.counters["energy"] = e[0];
}

// The arguments count waters, not atoms: 500 stands for 1,500 atoms and 20000 for 60,000.
void sizes(benchmark::internal::Benchmark* b) {
    for (int w : {500, 1000, 3000, 10000}) b->Arg(w);
    if (const char* full = std::getenv("ZQ_FULL_NB_SCALING"); full && full[0] == '1') b->Arg(20000);
}

// The whole set-up with one energy evaluation: the pair-list method sorts all n(n-1)/2 pairs once.
void setUpTime(benchmark::State& state, bool cells) {
    const int waters = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The box is built afresh and also destroyed inside the loop, so the measured time
        // includes its release. Nothing here goes through the cache of energyGradient.
        System s = setUp(waters, cells);
        if (!s.ok) state.SkipWithError("set-up failed");
        benchmark::DoNotOptimize(s.x.data());
    }
    state.counters["atoms"] = static_cast<double>(3 * waters);
}

BENCHMARK_CAPTURE(setUpTime, PairList, false)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(setUpTime, CellMethod, true)->Apply(sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(energyGradient, PairList, false)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(energyGradient, CellMethod, true)->Apply(sizes)->Unit(benchmark::kMillisecond);

}  // namespace
