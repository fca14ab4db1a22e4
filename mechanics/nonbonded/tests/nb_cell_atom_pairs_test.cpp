// Tests of the atom-level cell kernel: the pairs it meets and skips, its energies against a direct sum, and
// its gradient and diagonal Hessian blocks against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "testsupport/finite_difference.h"

namespace {

using namespace zq::nonbonded;
using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;

// Five atoms in two cells, listed out of order: cell 0 holds 0 -> 2 -> 4, cell 1 holds 1 -> 3. The pairs 0-1
// and 1-2 are skipped (met from either side, the partner once above and once below the home atom). Van der
// Waals: buffered 14-7 to 4 Å, the tail to 5 Å; 0-2 and 1-3 lie in the 14-7 region, 0-3, 0-4 and 1-4 in
// the tail, 2-3, 2-4 and 3-4 beyond it.
struct CellAtoms {
    MmForceField ff;
    MmCellGrid grid;
    AtomPairSet skip;
    std::vector<double> x = {0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 3.5, 0.0, 4.5, 0.5, 0.0, 0.5, 0.0, 4.2};
    std::vector<double> q = {0.4, -0.3, 0.25, -0.2, 0.1};
    std::vector<int32_t> types = {0, 1, 0, 1, 0};
    std::vector<double> pairR = {3.0, 3.4, 0.0, 3.8}, pairEps = {0.1, 0.07, 0.0, 0.05};
    std::vector<double> tail = std::vector<double>(12, 0.0);
    const int32_t heads[2] = {0, 1};

    CellAtoms() {
        ff.nAtoms = 5;
        ff.nVdwClasses = 2;
        ff.nbRanges[kVdwSwitchOn] = 4.0;
        ff.nbRanges[kVdwCutoff] = 5.0;
        buildVdwPairTable(2, pairR.data(), pairEps.data(), tail.data(), 4.0, 5.0, ff);
        grid.nx = 2, grid.ny = 1, grid.nz = 1, grid.cellsPerLayer = 2;
        grid.firstAtom = {0, 1};
        grid.nextAtom = {2, 3, 4, -1, -1};
        initAtomPairSet(skip, 5, 4);
        addAtomPair(skip, 0, 1);
        addAtomPair(skip, 1, 2);
    }
    // Both cells as home cells, each with both cells as neighbours.
    int run(const std::vector<double>& at, double& elec, double& vdw, double* g = nullptr,
            double* blocks = nullptr) {
        int count = 0;
        for (int head : heads)
            count += calcNbCellAtomPairs(grid, head, heads, 2, skip, at.data(), q.data(), types.data(),
                                         pairR.data(), pairEps.data(), tail.data(), g != nullptr,
                                         blocks != nullptr, elec, vdw, g, blocks, ff);
        return count;
    }
    double total(const std::vector<double>& at) {
        double elec = 0.0, vdw = 0.0;
        run(at, elec, vdw);
        return elec + vdw;
    }
};

// Every pair i < j but the skipped ones: plain Coulomb, buffered 14-7 or the tail polynomial.
void directSum(const CellAtoms& c, double& elec, double& vdw) {
    elec = vdw = 0.0;
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j) {
            if ((i == 0 && j == 1) || (i == 1 && j == 2)) continue;
            double r2 = 0.0;
            for (int k = 0; k < 3; ++k) r2 += std::pow(c.x[3 * i + k] - c.x[3 * j + k], 2);
            const double r = std::sqrt(r2);
            elec += 332.0716 * c.q[i] * c.q[j] / r;
            const int p = std::max(c.types[i], c.types[j]) + 2 * std::min(c.types[i], c.types[j]);
            const double rs = c.pairR[p], eps = c.pairEps[p], rs7 = std::pow(rs, 7);
            if (r <= 4.0) {
                vdw += 1.605781476 * eps * rs7 * std::pow(r + 0.07 * rs, -7) *
                       (1.12 * rs7 / (std::pow(r, 7) + 0.12 * rs7) - 2.0);
            } else if (r < 5.0) {
                const double t = 5.0 - r;
                const double* a = &c.tail[3 * p];
                vdw += a[0] * t * t * t + a[1] * std::pow(t, 4) + a[2] * std::pow(t, 5);
            }
        }
}

TEST(NbCellAtomPairs, HalvesOfEveryPairAddUpToTheDirectSum) {
    CellAtoms c;
    double elec = 0.0, vdw = 0.0, refElec = 0.0, refVdw = 0.0;
    // Each of the eight pairs is met once from each of its atoms.
    EXPECT_EQ(c.run(c.x, elec, vdw), 16);
    directSum(c, refElec, refVdw);
    EXPECT_NEAR(elec, refElec, 1e-10);
    EXPECT_NEAR(vdw, refVdw, 1e-10);
    EXPECT_NE(c.tail[3], 0.0);  // the tail pairs carry energy

    // A negative home head, or no neighbour cell, adds nothing to the accumulators.
    double e1 = 7.0, e2 = 8.0;
    EXPECT_EQ(calcNbCellAtomPairs(c.grid, -1, c.heads, 2, c.skip, c.x.data(), c.q.data(), c.types.data(),
                                  c.pairR.data(), c.pairEps.data(), c.tail.data(), 0, 0, e1, e2, nullptr,
                                  nullptr, c.ff),
              0);
    EXPECT_EQ(calcNbCellAtomPairs(c.grid, 0, c.heads, 0, c.skip, c.x.data(), c.q.data(), c.types.data(),
                                  c.pairR.data(), c.pairEps.data(), c.tail.data(), 0, 0, e1, e2, nullptr,
                                  nullptr, c.ff),
              0);
    EXPECT_EQ(e1, 7.0);
    EXPECT_EQ(e2, 8.0);
}

// The gradient of each atom and its diagonal Hessian block come from its own home-cell walk.
TEST(NbCellAtomPairs, GradientAndDiagonalBlocksMatchFiniteDifferences) {
    CellAtoms c;
    std::vector<double> g(15, 0.0), blocks(30, 0.0);
    double elec = 0.0, vdw = 0.0;
    c.run(c.x, elec, vdw, g.data(), blocks.data());
    const auto numeric =
        zq::test::numericGradient([&](const std::vector<double>& p) { return c.total(p); }, c.x);
    EXPECT_LT(zq::test::maxScaledDiff(g, numeric), 1e-6);

    const auto hessian = zq::test::numericHessian(
        [&](const std::vector<double>& p, std::vector<double>& out) {
            out.assign(15, 0.0);
            double e = 0.0, v = 0.0;
            CellAtoms probe;
            probe.run(p, e, v, out.data());
        },
        c.x);
    std::vector<double> expected(30, 0.0);
    const int rows[6] = {0, 0, 0, 1, 1, 2}, cols[6] = {0, 1, 2, 1, 2, 2};
    for (int a = 0; a < 5; ++a)
        for (int k = 0; k < 6; ++k) expected[6 * a + k] = hessian[(3 * a + rows[k]) * 15 + 3 * a + cols[k]];
    EXPECT_LT(zq::test::maxScaledDiff(blocks, expected), 1e-5);
}

}  // namespace
