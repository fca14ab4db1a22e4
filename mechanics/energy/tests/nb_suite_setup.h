// The non-bonded part of an MMFF94 set-up done by hand (until the force-field set-up driver exists), shared
// by the suite test and the energy benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"

namespace zq::test {

// Excluded pairs (1-2, 1-3 and 1-4 by the shortest bond path) and the 1-4 set, from the bond terms.
inline void buildTopologySets(MmForceField& ff) {
    const int n = ff.nAtoms;
    std::vector<std::vector<int>> bonded(static_cast<size_t>(n));
    for (int b = 0; b < ff.nBondTerms; ++b) {
        const int i = ff.bondAtoms[2 * b], j = ff.bondAtoms[2 * b + 1];
        bonded[i].push_back(j);
        bonded[j].push_back(i);
    }
    zq::molecule::initAtomPairSet(ff.shortRangePairs, n, 16);
    zq::molecule::initAtomPairSet(ff.pairSets[zq::nonbonded::kClass14], n, 16);
    for (int i = 0; i < n; ++i) {
        std::vector<int> depth(static_cast<size_t>(n), -1);
        std::vector<int> front = {i};
        depth[i] = 0;
        for (int d = 1; d <= 3; ++d) {
            std::vector<int> next;
            for (int a : front)
                for (int b : bonded[a])
                    if (depth[b] < 0) {
                        depth[b] = d;
                        next.push_back(b);
                    }
            front.swap(next);
        }
        for (int j = i + 1; j < n; ++j) {
            if (depth[j] > 0) zq::molecule::addAtomPair(ff.shortRangePairs, i, j);
            if (depth[j] == 3) zq::molecule::addAtomPair(ff.pairSets[zq::nonbonded::kClass14], i, j);
        }
    }
}

// The non-bonded part of the set-up: pair sets, ranges, smoothing, tails and the class sort.
inline int setUpNonbonded(MmForceField& ff, const double* x, const double ranges[kFfNbRanges]) {
    buildTopologySets(ff);
    std::copy(ranges, ranges + kFfNbRanges, ff.nbRanges);
    zq::nonbonded::setBufferedChargeSmoothing(ranges[zq::nonbonded::kElecCutoff],
                                              ranges[zq::nonbonded::kElecCutoff2], ff);
    zq::nonbonded::buildVdwPairTable(ff.nVdwClasses, ff.vdwRTable.data(), ff.vdwEpsTable.data(),
                                     ff.vdwPairTable.data(), ranges[zq::nonbonded::kVdwSwitchOn],
                                     ranges[zq::nonbonded::kVdwCutoff], ff);
    ff.pairsClassified = 0;
    return zq::nonbonded::buildNbGrid(&ff, x);
}

inline double totalEnergy(MmForceField& ff, std::vector<double> x) {
    std::vector<double> e(kFfEnergyTerms, 0.0), g(x.size(), 0.0);
    int flags = 1, status = 0;
    // An evaluation that could not be completed has no energy: NaN fails every comparison.
    if (zq::energy::calcG(ff.nReduced, x.data(), e.data(), g.data(), nullptr, nullptr, nullptr, &flags, &status,
                      &ff) != zq::energy::kCalcOk) return std::nan("");
    return e[0];
}

}  // namespace zq::test
