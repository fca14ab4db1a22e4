// Speed of the bonded walkers (stretch, bend with stretch-bend, torsion, out-of-plane) over a 5,000-atom
// molecule held in a force-field record: energy, energy + gradient, and energy + gradient + Hessian.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/molecule/force_field.h"

namespace {

using namespace zq::energy;

// A saturated hydrocarbon chain C(n)H(2n+2)-like: a zigzag carbon backbone with two hydrogens per
// carbon, every MMFF94 term family filled as a typing would.
struct ChainMolecule {
    MmForceField ff;
    std::vector<double> coords;

    // Builds the geometry and then the term lists, bonds first because angles, torsions and
    // out-of-plane terms refer to bonds by index. The atom count is rounded down to a multiple of
    // three: 5000 gives 1666 carbons and 4998 atoms. The fixed seed makes each run measure the
    // same molecule.
    explicit ChainMolecule(int atoms) {
        const int carbons = atoms / 3;
        const int n = 3 * carbons;
        std::mt19937_64 rng(1);
        std::uniform_real_distribution<double> jitter(-0.05, 0.05);
        coords.resize(3 * n);
        std::vector<std::vector<int>> neighbours(n);
        // Runs parallel to neighbours, with four slots per atom, which is enough for a carbon with
        // two carbons and two hydrogens.
        std::vector<int32_t> bondOf(static_cast<size_t>(n) * 4,
                                    -1);  // per atom, bond terms of its neighbours
        auto addBond = [&](int a, int b) {
            const int t = static_cast<int>(ff.bondK.size());
            ff.bondAtoms.push_back(std::min(a, b));
            ff.bondAtoms.push_back(std::max(a, b));
            ff.bondK.push_back(a < carbons && b < carbons ? 4.258 : 4.766);
            ff.bondR0.push_back(a < carbons && b < carbons ? 1.508 : 1.093);
            // The slot is the neighbour count before the push below, so both index writes must
            // come before the two push_back calls.
            bondOf[4 * a + neighbours[a].size()] = t;
            bondOf[4 * b + neighbours[b].size()] = t;
            neighbours[a].push_back(b);
            neighbours[b].push_back(a);
        };
        // Finds the bond index by searching the few neighbours of a, and gives -1 for atoms that
        // are not bonded.
        auto bondBetween = [&](int a, int b) {
            for (size_t s = 0; s < neighbours[a].size(); ++s) {
                if (neighbours[a][s] == b) return bondOf[4 * a + s];
            }
            return -1;
        };
        for (int c = 0; c < carbons; ++c) {
            // Successive carbons lie √(1.26² + 0.89²), about 1.54, apart before the jitter. The
            // side sign points the hydrogens away from the neighbouring carbons.
            const double x = 1.26 * c, y = (c % 2) ? 0.89 : 0.0;
            const double side = (c % 2) ? 1.0 : -1.0;
            const double pos[3][3] = {{x, y, 0.0}, {x, y + 0.6 * side, 0.9}, {x, y + 0.6 * side, -0.9}};
            // Carbons take the first indices and hydrogens follow in pairs, so with 1666 carbons,
            // carbon 2 owns atoms 1670 and 1671.
            const int ids[3] = {c, carbons + 2 * c, carbons + 2 * c + 1};
            for (int p = 0; p < 3; ++p) {
                for (int k = 0; k < 3; ++k) coords[3 * ids[p] + k] = pos[p][k] + jitter(rng);
            }
        }
        // This order fixes the neighbour list of an inner carbon as previous carbon, next carbon,
        // then its two hydrogens, which the out-of-plane terms rely on.
        for (int c = 0; c < carbons; ++c) {
            if (c + 1 < carbons) addBond(c, c + 1);
            addBond(c, carbons + 2 * c);
            addBond(c, carbons + 2 * c + 1);
        }
        ff.nAtoms = n;
        ff.nCoords = 3 * n;
        ff.nBondTerms = static_cast<int32_t>(ff.bondK.size());
        ff.termGeom.assign(2 * ff.bondK.size(), 0.0);
        // Angles at every carbon.
        for (int j = 0; j < carbons; ++j) {
            const auto& nb = neighbours[j];
            // Each unordered pair of neighbours gives one angle: six at an inner carbon and three
            // at an end one, 9990 for 1666 carbons. An entry holds the two bond indices, then the
            // three atoms with the centre in the middle.
            for (size_t a = 0; a < nb.size(); ++a) {
                for (size_t b = a + 1; b < nb.size(); ++b) {
                    const int i = nb[a], k = nb[b];
                    ff.angleAtoms.insert(ff.angleAtoms.end(),
                                         {bondBetween(i, j), bondBetween(k, j), i, j, k});
                    ff.angleParams.insert(ff.angleParams.end(), {1.9373, 0.636, 0.227, 0.070});
                }
            }
        }
        ff.nAngleTerms = ff.nAngleSlots = static_cast<int32_t>(ff.angleParams.size() / 4);
        // Torsions about every C-C bond.
        for (int j = 0; j + 1 < carbons; ++j) {
            const int k = j + 1;
            // An inner bond gives 3 × 3 = 9 torsions and a bond at either end of the chain 2 × 3 =
            // 6, which makes 14979 for 1666 carbons.
            for (int i : neighbours[j]) {
                if (i == k) continue;
                for (int l : neighbours[k]) {
                    if (l == j) continue;
                    ff.torsionAtoms.insert(ff.torsionAtoms.end(), {i, j, k, l, bondBetween(i, j),
                                                                   bondBetween(j, k), bondBetween(k, l), 0});
                    ff.torsionV.insert(ff.torsionV.end(), {0.103, 0.681, 0.332, 0.0});
                }
            }
        }
        ff.nTorsionTerms = static_cast<int32_t>(ff.torsionV.size() / 4);
        // Out-of-plane terms at every tenth carbon (as at trigonal centres).
        for (int j = 1; j + 1 < carbons; j += 10) {
            const auto& nb = neighbours[j];
            ff.oopAtoms.insert(ff.oopAtoms.end(), {nb[0], j, nb[1], nb[2], bondBetween(nb[0], j),
                                                   bondBetween(nb[1], j), bondBetween(nb[2], j), 0});
            ff.oopParams.push_back(0.05);
        }
        ff.nOopTerms = static_cast<int32_t>(ff.oopParams.size());
        ff.pcgPatternLevel = 6;
    }

    // Runs the four walkers over the same coordinates and returns the summed energy. The bend
    // walker fills two slots, one of them for stretch-bend, hence five addends from four calls.
    // The caller clears grad beforehand.
    double evaluate(int gradFlag, int hessFlag, double* grad) {
        double e[6];
        calcMmffStretch(ff.nBondTerms, coords.data(), ff.bondAtoms.data(), ff.bondR0.data(), ff.bondK.data(),
                        gradFlag, hessFlag, ff.termGeom.data(), &e[0], grad, &ff);
        calcMmffBend(ff.nAngleTerms, 0, ff.nAngleSlots, coords.data(), ff.angleAtoms.data(),
                     ff.angleParams.data(), ff.bondR0.data(), gradFlag, hessFlag, &e[1], &e[2], grad, &ff);
        calcMmffOop(ff.nOopTerms, coords.data(), ff.oopAtoms.data(), ff.oopParams.data(), gradFlag, hessFlag,
                    &e[3], grad, &ff);
        calcFourierTorsion(ff.nTorsionTerms, coords.data(), ff.torsionAtoms.data(), ff.torsionV.data(),
                           ff.torsionBase, gradFlag, hessFlag, &e[4], grad, &ff);
        return e[0] + e[1] + e[2] + e[3] + e[4];
    }
};

void bondedBench(benchmark::State& state, int gradFlag, int hessFlag) {
    ChainMolecule mol(static_cast<int>(state.range(0)));
    // The Hessian pattern is built once, outside the timed loop, and a failure marks the benchmark
    // as skipped.
    if (hessFlag && buildPcgHessianPattern(&mol.ff) != 0) {
        state.SkipWithError("no Hessian store");
        return;
    }
    std::vector<double> grad(mol.coords.size());
    for (auto _ : state) {
        // Clearing the gradient is part of the measured time in all three variants, including the
        // one that asks for energy only. Clearing the Hessian values is timed only where they are
        // used.
        std::fill(grad.begin(), grad.end(), 0.0);
        if (hessFlag) std::fill(mol.ff.pcgValues.begin(), mol.ff.pcgValues.end(), 0.0);
        benchmark::DoNotOptimize(mol.evaluate(gradFlag, hessFlag, grad.data()));
        // Makes the compiler treat the gradient and Hessian writes as observed, so they cannot be
        // dropped as dead stores.
        benchmark::ClobberMemory();
    }
    // Reports the real size after rounding, 4998 atoms for an argument of 5000.
    state.counters["atoms"] = mol.ff.nAtoms;
    state.counters["terms"] =
        mol.ff.nBondTerms + mol.ff.nAngleTerms + mol.ff.nTorsionTerms + mol.ff.nOopTerms;
}

// The two numbers after the name are gradFlag and hessFlag, and Arg supplies the requested atom
// count read through state.range(0).
BENCHMARK_CAPTURE(bondedBench, energy, 0, 0)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bondedBench, energyGradient, 1, 0)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(bondedBench, energyGradientHessian, 1, 1)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
