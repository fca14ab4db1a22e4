

// Cell method: relative-cell lists, group-pair kernels, the cell driver against a direct group-pair sum, the
// Taylor extrapolation and the partial energies, on water boxes set up with MMFF94 unbuffered (code 11).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::driver::setupMmForceField;

namespace {

using namespace zq::nonbonded;

const std::string kCellData = std::string(ZQ_TEST_DATA) + "/cell/";

// Agreement of two sums of the same terms taken in another order.
constexpr double kSumTolerance = 1e-9;  // relative
// Central differences with step 1e-5 Å on energies of a few hundred kcal/mol.
constexpr double kFdStep = 1e-5, kFdTolerance = 2e-5;  // kcal/mol/Å

struct Ranges {
    double vdwOn, vdwOff, elecOn, elecOff, width;
};

// A molecule of the MMFF94 unbuffered force field with a cell method (FARMPM=1), set up as a single point.
struct CellSystem {
    std::shared_ptr<MmMolecule> mol;
    MmForceField* ff = nullptr;
    std::vector<double> x;
};

// Groups of a molecule: "first last" (0-based, inclusive) a line; empty when the file cannot be read.
std::vector<std::pair<int, int>> readGroups(const std::string& path) {
    std::vector<std::pair<int, int>> out;
    std::ifstream in(path);
    for (int a, b; in >> a >> b;) out.emplace_back(a, b);
    return out;
}

CellSystem setUpCells(const zq::test::SuiteMolecule& m, const Ranges& r, double periodicEdge = 0.0,
                      const std::vector<std::pair<int, int>>& groups = {},
                      const char* keywords = "MMFFUB FARMPM=1 POSTSOLVENT=NONE") {
    CellSystem s;
    int status = 0;
    s.mol = zq::test::buildSuiteMolecule(m, keywords, status);
    if (!s.mol || status != 0 || zq::driver::checkRun(s.mol.get()) != 0) return s;
    MmMolecule& mol = *s.mol;
    zq::molecule::reorderAtoms(&mol, mol.nAtoms);  // groups: the connected pieces (the waters)
    if (!groups.empty()) {
        mol.periodic.nGroups = static_cast<int32_t>(groups.size());
        mol.periodic.groupFirstAtom.clear();
        mol.periodic.groupLastAtom.clear();
        for (const auto& [first, last] : groups) {
            mol.periodic.groupFirstAtom.push_back(first);
            mol.periodic.groupLastAtom.push_back(last);
        }
        mol.periodic.groupCentres.assign(3 * groups.size() + 3, 0.0);
    }
    const double ranges[11] = {1.2,      8.5,       12.0,    0.001, r.vdwOn, r.vdwOff,
                               r.elecOn, r.elecOff, r.width, 0.5,   0.0};
    std::copy(ranges, ranges + 11, mol.nbRanges);
    if (periodicEdge > 0.0) {
        mol.flags2 = (mol.flags2 & ~static_cast<uint32_t>(kMm2BoxMask)) | kMm2PeriodicBox;
        mol.boxX = mol.boxY = mol.boxZ = periodicEdge;
    }
    s.x.assign(mol.coords.begin(), mol.coords.begin() + 3 * mol.nAtoms);
    std::vector<double> g(s.x.size(), 0.0);
    int nCons = 0, limit = 0, report = 0, extra = 0, cycles = 0, charge = 0, flags = 0;
    double energy = 0.0, norm = 0.0;
    setupMmForceField(&mol, s.x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr, &extra,
                      &cycles, &energy, &norm, &charge, &status, &flags);
    if (status == 0) s.ff = mol.forceField.get();
    return s;
}

zq::test::SuiteMolecule waterBox(const char* file) {
    auto all = zq::test::readSuiteSdf(kCellData + file);
    return all.empty() ? zq::test::SuiteMolecule{} : all.front();
}

// Non-bonded energy and gradient of the cell driver with every class exact.
double cellEnergy(MmForceField& ff, const std::vector<double>& x, std::vector<double>* grad) {
    const int n = ff.nAtoms;
    for (int b = 1; b <= 5; ++b) std::fill(ff.gradParts[b].begin(), ff.gradParts[b].end(), 0.0);
    EXPECT_EQ(calcNbCellClasses(n, ff.gradParts[1].data(), 0, x.data(), nullptr, 0, 5, &ff), 0);
    double e = 0.0;
    for (int k = 6; k <= 15; ++k) e += ff.energy[k];
    if (grad) {
        grad->assign(3 * static_cast<size_t>(n), 0.0);
        for (int b = 1; b <= 5; ++b)
            for (size_t k = 0; k < grad->size(); ++k) (*grad)[k] += ff.gradParts[b][k];
    }
    return e;
}

// The same energy without cells or lists: 1-4 and 1-5x pairs by the pair kernels, then every pair of groups
// (not of one fragment's excluded pairs) with the centre switch, the monopole shift and the van der Waals
// regions, the nearest image taken by the centres.
double directEnergy(const MmForceField& ff, const std::vector<double>& x) {
    const MmMolecule& mol = *ff.molecule;
    std::vector<double> g(x.size(), 0.0);
    const size_t t = static_cast<size_t>(ff.nVdwClasses);
    NbListArgs a = forceFieldListArgs(ff, x.data());
    a.gradient = g.data();
    a.pairs = &ff.pairSets[kClass14];
    a.elecScale = mol.elec14Scale;
    a.vdwScale = mol.vdw14Scale;
    const NbListEnergy pairs14 = calcNbList14(a);
    a.pairs = &ff.pairs15x;
    a.elecScale = a.vdwScale = 1.0;
    a.vdwTailCoeffs = ff.vdwPairTable.data();
    const NbListEnergy pairs15 = calcNbList(a);
    const double e14 = pairs14.elec, v14 = pairs14.vdw, e15 = pairs15.elec, v15 = pairs15.vdw;
    const NbCellState& cs = *ff.cellState;
    const double on = ff.nbRanges[kElecCutoff], off = ff.nbRanges[kElecCutoff2];
    const double vOn = ff.nbRanges[kVdwSwitchOn], vOff = ff.nbRanges[kVdwCutoff];
    const bool periodic = (ff.molFlags2 & kMm2BoxMask) == kMm2PeriodicBox;
    const double edge[3] = {mol.boxX, mol.boxY, mol.boxZ};
    std::vector<double> centre(3 * static_cast<size_t>(cs.nGroups), 0.0);
    for (int gi = 0; gi < cs.nGroups; ++gi) {
        const int m = cs.groupLast[gi] - cs.groupFirst[gi] + 1;
        for (int a = cs.groupFirst[gi]; a <= cs.groupLast[gi]; ++a)
            for (int k = 0; k < 3; ++k) centre[3 * gi + k] += x[3 * a + k] / m;
    }
    double sum = 0.0;
    for (int gi = 0; gi < cs.nGroups; ++gi) {
        for (int hi = gi + 1; hi < cs.nGroups; ++hi) {
            if (cs.groupMolecule[gi] == cs.groupMolecule[hi] &&
                zq::molecule::hasAtomPair(ff.ignoredGroupPairs, gi, hi))
                continue;
            double D[3], s[3] = {0, 0, 0};
            for (int k = 0; k < 3; ++k) {
                D[k] = centre[3 * gi + k] - centre[3 * hi + k];
                if (periodic && D[k] > 0.5 * edge[k]) s[k] = -edge[k];
                if (periodic && D[k] < -0.5 * edge[k]) s[k] = edge[k];
                D[k] += s[k];
            }
            // Touching group pairs (the cell method's own mark) are never switched nor cut and take the
            // full 6-12 form for every atom pair.
            const bool touching = zq::molecule::hasAtomPair(ff.pairSets[6], gi, hi);
            const double R = std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
            if (R > off && !touching) continue;
            double sw = 1.0;
            if (R > on && !touching) {
                const double tt = 2.0 * (R - 0.5 * (on + off)) / (off - on);
                sw = 0.5 + (-15 * tt + 10 * tt * tt * tt - 3 * std::pow(tt, 5)) / 16.0;
            }
            const double ng = cs.groupLast[gi] - cs.groupFirst[gi] + 1,
                         nh = cs.groupLast[hi] - cs.groupFirst[hi] + 1;
            const double shift = kCoulomb * cs.groupCharge[gi] * cs.groupCharge[hi] / off / (ng * nh);
            for (int a = cs.groupFirst[gi]; a <= cs.groupLast[gi]; ++a) {
                for (int b = cs.groupFirst[hi]; b <= cs.groupLast[hi]; ++b) {
                    double r2 = 0.0;
                    for (int k = 0; k < 3; ++k) r2 += std::pow(x[3 * a + k] - x[3 * b + k] + s[k], 2);
                    const double r = std::sqrt(r2) + kPairGuard;
                    sum += sw * (kCoulomb * ff.atomCharge[a] * ff.atomCharge[b] / r - shift);
                    const int ta = ff.vdwClass[a], tb = ff.vdwClass[b];
                    const size_t p = std::max(ta, tb) + t * std::min(ta, tb);
                    const double eps = ff.vdwEpsTable[p], rs = ff.vdwRTable[p];
                    if (eps == 0.0 || (r >= vOff && !touching)) continue;
                    if (r <= vOn || touching) {
                        const double rho = std::pow(rs / r, 6);
                        sum += eps * rho * (rho - 2.0) + eps / 30.0 * rho * rho * rho;
                    } else {
                        const double* a = &ff.vdwPairTable[3 * p];  // a3, a4, a5 of the tail
                        const double F = vOff - r;
                        sum += F * F * F * (a[0] + F * (a[1] + F * a[2]));
                    }
                }
            }
        }
    }
    return e14 + v14 + e15 + v15 + sum;
}

class NbCellTest : public ShippedMmffTest {};

// The relative-cell classes of two range sets: counts, the leading class-a offsets, the half space (no
// offset with its negative) and no offset of the 27-cell block.
TEST(NbCellLists, RelativeCellClasses) {
    struct Case {
        double a, b, c;
        int countA, countB, countC;
    } cases[] = {{9.5, 10.0, 12.0, 112, 12, 18}, {7.0, 9.0, 9.0, 49, 63, 0}};
    for (const Case& k : cases) {
        const int capacity = 4096;
        std::vector<int32_t> la(3 * capacity), lb(3 * capacity), lc(3 * capacity);
        int na = 0, nb = 0, nc = 0;
        buildRelativeCellLists(4.0, k.a, k.b, k.c, capacity, &na, la.data(), &nb, lb.data(), &nc, lc.data(),
                               0);
        EXPECT_EQ(na, k.countA);
        EXPECT_EQ(nb, k.countB);
        EXPECT_EQ(nc, k.countC);
        std::set<std::tuple<int, int, int>> seen;
        for (auto [list, count] : {std::pair{&la, na}, std::pair{&lb, nb}, std::pair{&lc, nc}}) {
            for (int o = 0; o < count; ++o) {
                const int x = (*list)[3 * o], y = (*list)[3 * o + 1], z = (*list)[3 * o + 2];
                EXPECT_FALSE(std::abs(x) <= 1 && std::abs(y) <= 1 && std::abs(z) <= 1);
                EXPECT_TRUE(seen.insert({x, y, z}).second);
                EXPECT_EQ(seen.count({-x, -y, -z}), 0u);
            }
        }
    }
    std::vector<int32_t> la(3 * 4096), lb(3 * 4096), lc(3 * 4096);
    int na = 0, nb = 0, nc = 0;
    buildRelativeCellLists(4.0, 9.5, 10.0, 12.0, 4096, &na, la.data(), &nb, lb.data(), &nc, lc.data(), 0);
    const std::vector<int32_t> first(la.begin(), la.begin() + 24);
    EXPECT_EQ(first, (std::vector<int32_t>{2, 0, 0, 3,  0, 0, 2, 1, 0, -2, 1, 0,
                                           3, 1, 0, -3, 1, 0, 0, 2, 0, 1,  2, 0}));
    // A list shorter than the offsets is filled to its end only; the count still tells the full length.
    std::vector<int32_t> small(3 * 5, -7);
    buildRelativeCellLists(4.0, 9.5, 10.0, 12.0, 5, &na, small.data(), &nb, nullptr, &nc, nullptr, 0);
    EXPECT_EQ(na, 0);  // no class-b list: nothing classified
    buildRelativeCellLists(4.0, 9.5, 10.0, 12.0, 5, &na, small.data(), &nb, lb.data(), &nc, lc.data(), 0);
    EXPECT_EQ(na, 112);
    EXPECT_EQ(small[14], 0);
}

// Crambin with hydrogens (640 atoms, its residues as groups), a water box (1,200 atoms) and small periodic
// boxes of two and four cells an axis: the cell driver's non-bonded energy equals the direct group-pair sum,
// and its gradient central differences.
TEST_F(NbCellTest, DriverEqualsDirectSumAndDifferences) {
    struct Case {
        const char* file;
        Ranges ranges;
        double edge;  // periodic box edge, 0 for a free cluster
        const char* groups = nullptr;
    } cases[] = {
        {"1CRN_h.sdf.gz", {7.0, 9.5, 10.0, 12.0, 4.0}, 0.0, "1CRN_h.groups"},
        {"water400.sdf.gz", {7.0, 9.5, 10.0, 12.0, 4.0}, 0.0},
        {"water64.sdf.gz", {3.0, 4.5, 4.5, 5.5, 6.2}, 12.4},  // two cells an axis
        {"water64.sdf.gz", {3.0, 4.0, 4.5, 5.5, 4.0}, 12.4},  // widened to four cells of 3.1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + std::string(" edge ") + std::to_string(c.edge));
        CellSystem s =
            setUpCells(waterBox(c.file), c.ranges, c.edge,
                       c.groups ? readGroups(kCellData + c.groups) : std::vector<std::pair<int, int>>{});
        ASSERT_NE(s.ff, nullptr);
        MmForceField& ff = *s.ff;
        ASSERT_TRUE(ff.cellState);
        EXPECT_GT(ff.cellState->nGroups, 1);
        EXPECT_EQ(s.mol->options.forceFieldCode, 11);
        std::vector<double> grad;
        const double cell = cellEnergy(ff, s.x, &grad);
        const double direct = directEnergy(ff, s.x);
        EXPECT_NEAR(cell, direct, kSumTolerance * std::fabs(direct));
        EXPECT_GT(ff.nbCounts[1], 0);
        // A few coordinates across the molecule: a hydrogen, a middle atom, the last atom.
        const int n = ff.nAtoms;
        for (int k : {4, 3 * (n / 2) + 1, 3 * n - 1}) {
            std::vector<double> xp = s.x, xm = s.x;
            xp[k] += kFdStep;
            xm[k] -= kFdStep;
            const double fd = (cellEnergy(ff, xp, nullptr) - cellEnergy(ff, xm, nullptr)) / (2 * kFdStep);
            EXPECT_NEAR(grad[k], fd, kFdTolerance) << "coordinate " << k;
        }
    }
}

}  // namespace

namespace {

// Between refreshes: with no displacement the extrapolated classes give back their stored energies and
// gradients; after one atom moves by 1e-2 Å the extrapolated energy misses the exact one only at third
// order, far below the second-order term itself (the half on the quadratic term).
TEST_F(NbCellTest, TaylorExtrapolationBetweenRefreshes) {
    // cutoff = cutoff2: no switched group pairs, whose second derivatives the refresh leaves out.
    CellSystem s = setUpCells(waterBox("water64.sdf.gz"), {5.0, 7.0, 9.0, 9.0, 4.0});
    ASSERT_NE(s.ff, nullptr);
    MmForceField& ff = *s.ff;
    const int n = ff.nAtoms;
    const size_t n3 = 3 * static_cast<size_t>(n);
    auto run = [&](const std::vector<double>& x, int flags, int level) {
        for (int b = 1; b <= 5; ++b) std::fill(ff.gradParts[b].begin(), ff.gradParts[b].end(), 0.0);
        EXPECT_EQ(calcNbCellClasses(n, ff.gradParts[1].data(), 0, x.data(), nullptr, flags, level, &ff), 0);
        std::vector<double> e(ff.energy + 6, ff.energy + 16);
        // A class's energy with its Taylor correction.
        for (int c = 0; c < 5; ++c) e[2 * static_cast<size_t>(c)] += ff.energy[kFfEnergyTaylorFirst + c];
        std::vector<double> g;
        for (int b = 3; b <= 5; ++b) g.insert(g.end(), ff.gradParts[b].begin(), ff.gradParts[b].begin() + n3);
        return std::make_pair(e, g);
    };
    const int refreshAll = kCellRefreshSlot1 | kCellRefreshSlot2 | kCellRefreshSlot3 | kCellRefreshSlot4;
    const auto exact = run(s.x, refreshAll, 5);
    const auto same = run(s.x, kCellExtrapolate, 2);
    for (int k = 4; k < 10; ++k)
        EXPECT_NEAR(same.first[k], exact.first[k], 1e-9 * (1 + std::fabs(exact.first[k])));
    for (size_t k = 0; k < exact.second.size(); ++k) EXPECT_NEAR(same.second[k], exact.second[k], 1e-9);
    for (int slot = 2; slot <= 4; ++slot) EXPECT_EQ(ff.classDriftMax[slot], 0.0);

    std::vector<double> moved = s.x;
    const double step[3] = {6e-3, -5e-3, 5.5e-3};
    for (int k = 0; k < 3; ++k) moved[3 * 10 + k] += step[k];
    const auto extrapolated = run(moved, kCellExtrapolate, 2);
    double quadratic = 0.0;
    for (int w = 2; w <= 4; ++w) {
        const double* g0 = ff.frozenNbA.data() + n3 * w;
        double linear = 0.0;
        for (int k = 0; k < 3; ++k) linear += g0[30 + k] * step[k];
        quadratic += ff.energy[kFfEnergyTaylorFirst + w] - linear;
    }
    const auto direct = run(moved, 0, 5);
    double eExtra = 0.0, eExact = 0.0;
    for (int k = 4; k < 10; ++k) {
        eExtra += extrapolated.first[k];
        eExact += direct.first[k];
    }
    EXPECT_GT(std::fabs(quadratic), 1e-7);
    EXPECT_LT(std::fabs(eExtra - eExact), 0.05 * std::fabs(quadratic));
}

// The partial energies of the near/touch group list: selectors 1 and 2 together give all entries, the
// touching entries equal the touching group pairs, and the shares add up to the totals.
TEST_F(NbCellTest, PartialEnergiesCoverTheListOnce) {
    CellSystem s = setUpCells(waterBox("water64.sdf.gz"), {5.0, 7.0, 9.0, 10.0, 4.0});
    ASSERT_NE(s.ff, nullptr);
    const MmForceField& ff = *s.ff;
    const size_t n = static_cast<size_t>(ff.nAtoms);
    CellKernelOut all, notTouching, touching, touchSet;
    std::vector<double> shares(8 * n, 0.0);
    calcNbPartialEnergy2(0, s.x.data(), 0, nullptr, shares.data(), all, ff);
    calcNbPartialEnergy2(1, s.x.data(), 0, nullptr, shares.data() + 2 * n, notTouching, ff);
    calcNbPartialEnergy2(2, s.x.data(), 0, nullptr, shares.data() + 4 * n, touching, ff);
    calcNbPartialEnergy(ff.pairSets[6], s.x.data(), 0, nullptr, shares.data() + 6 * n, touchSet, ff);
    EXPECT_EQ(all.pairCount, notTouching.pairCount + touching.pairCount);
    EXPECT_GT(touching.pairCount, 0);
    EXPECT_NEAR(all.elecEnergy, notTouching.elecEnergy + touching.elecEnergy,
                1e-9 * std::fabs(all.elecEnergy));
    EXPECT_NEAR(all.vdwEnergy, notTouching.vdwEnergy + touching.vdwEnergy, 1e-9 * std::fabs(all.vdwEnergy));
    EXPECT_EQ(touchSet.pairCount, touching.pairCount);
    EXPECT_NEAR(touchSet.elecEnergy, touching.elecEnergy, 1e-9 * std::fabs(touching.elecEnergy));
    double elecShares = 0.0, vdwShares = 0.0;
    for (size_t a = 0; a < n; ++a) {
        elecShares += shares[a];
        vdwShares += shares[n + a];
    }
    EXPECT_NEAR(elecShares, all.elecEnergy, 1e-9 * std::fabs(all.elecEnergy));
    EXPECT_NEAR(vdwShares, all.vdwEnergy, 1e-9 * std::fabs(all.vdwEnergy));
}

// Minimum image of a group pair from its centres: exactly half an edge stays, beyond it one edge is taken
// off once; nothing outside a periodic box.
TEST(NbCellGeometry, GroupImageShift) {
    struct Case {
        bool periodic;
        double d, shift;
    } cases[] = {{true, 10.0, 0.0},   {true, 10.000001, -20.0}, {true, 15.0, -20.0}, {true, -10.0, 0.0},
                 {true, -15.0, 20.0}, {true, 35.0, -20.0},      {false, 15.0, 0.0}};
    for (const Case& c : cases) {
        CellBox box;
        box.periodic = c.periodic;
        box.edge[0] = box.edge[1] = box.edge[2] = 20.0;
        const double d[3] = {c.d, 0.0, -c.d};
        double s[3];
        groupImageShift(box, d, s);
        EXPECT_EQ(s[0], c.shift) << c.d;
        EXPECT_EQ(s[1], 0.0);
        EXPECT_EQ(s[2], -c.shift) << c.d;
    }
}

// Over grids of one to four cells an axis, free and periodic, the half-shell walk meets every pair of
// neighbouring cells exactly once and never a cell twice from one cell.
TEST(NbCellGeometry, HalfShellMeetsEachCellPairOnce) {
    for (bool periodic : {false, true}) {
        for (int m : {1, 2, 3, 4}) {
            MmCellGrid grid;
            grid.nx = m, grid.ny = m + 1 > 4 ? 4 : m + 1, grid.nz = m;
            grid.cellsPerLayer = grid.nx * grid.ny;
            const int cells = grid.cellsPerLayer * grid.nz;
            std::set<std::pair<int, int>> met;
            for (int c = 0; c < cells; ++c) {
                int shell[kShellCellsMax];
                const int k = halfShellCells(grid, periodic, c, shell);
                ASSERT_GE(k, 1);
                EXPECT_EQ(shell[0], c);
                for (int i = 1; i < k; ++i) {
                    EXPECT_NE(shell[i], c);
                    EXPECT_TRUE(met.insert({std::min(c, shell[i]), std::max(c, shell[i])}).second)
                        << "periodic " << periodic << " m " << m << " cells " << c << "," << shell[i];
                }
            }
            // Every pair of cells within one step (wrapped when periodic) is met.
            int expected = 0;
            for (int a = 0; a < cells; ++a)
                for (int b = a + 1; b < cells; ++b) {
                    const int da[3] = {a % grid.nx, (a / grid.nx) % grid.ny, a / grid.cellsPerLayer};
                    const int db[3] = {b % grid.nx, (b / grid.nx) % grid.ny, b / grid.cellsPerLayer};
                    const int counts[3] = {grid.nx, grid.ny, grid.nz};
                    bool near = true;
                    for (int k = 0; k < 3; ++k) {
                        int d = std::abs(da[k] - db[k]);
                        if (periodic) d = std::min(d, counts[k] - d);
                        near = near && d <= 1;
                    }
                    expected += near;
                }
            EXPECT_EQ(static_cast<int>(met.size()), expected) << "periodic " << periodic << " m " << m;
        }
    }
}

}  // namespace

namespace {

// A minimisation through the energy routine with the cell method: the energy falls, and the cells and lists
// that followed the moving groups still give the direct group-pair sum.
TEST_F(NbCellTest, MinimisationWithCellsLowersTheEnergy) {
    int status = 0;
    auto mol = zq::test::buildSuiteMolecule(waterBox("water64.sdf.gz"),
                                            "OPT MMFFUB FARMPM=1 POSTSOLVENT=NONE", status);
    ASSERT_TRUE(mol);
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
    zq::molecule::reorderAtoms(mol.get(), mol->nAtoms);
    const double ranges[11] = {1.2, 8.5, 12.0, 0.001, 5.0, 7.0, 8.0, 9.0, 4.0, 0.5, 0.0};
    std::copy(ranges, ranges + 11, mol->nbRanges);
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    std::vector<double> g(x.size(), 0.0);
    auto single = [&](int limit, double& energy) {
        int nCons = 0, report = 0, extra = 0, cycles = 0, charge = 0, flags = 0, st = 0;
        double norm = 0.0;
        setupMmForceField(mol.get(), x.data(), g.data(), &nCons, &limit, nullptr, nullptr, &report, nullptr,
                          &extra, &cycles, &energy, &norm, &charge, &st, &flags);
        return st;
    };
    double start = 0.0, end = 0.0;
    ASSERT_EQ(single(0, start), 0);
    const int st = single(10, end);
    EXPECT_TRUE(st == 0 || st == 2) << st;
    EXPECT_LT(end, start - 10.0);
    // The groups were refiled and the lists rebuilt as the waters moved: the driver still meets every
    // group pair within the cut-off once.
    MmForceField& ff = *mol->forceField;
    const double direct = directEnergy(ff, x);
    EXPECT_NEAR(cellEnergy(ff, x, nullptr), direct, kSumTolerance * std::fabs(direct));
}

// A multipole method behind a cut-off reaches the cell driver, which refuses it. The run check refuses it
// first; a caller that sets the method after the check still has its minimisation end with the driver's
// status, its line said once, and no energy reported.
TEST_F(NbCellTest, MultipoleMethodBehindACutOffEndsTheMinimisation) {
    const std::string kLine = "Multipole expansion not valid with NB-cuttofs";
    for (const uint32_t method : {uint32_t{kMm2FarMpm3}, uint32_t{kMm2FarMpm4}}) {
        SCOPED_TRACE(method);
        int status = 0;
        auto mol = zq::test::buildSuiteMolecule(waterBox("water64.sdf.gz"), "OPT MMFFUB FARMPM=1 POSTSOLVENT=NONE",
                                                status);
        ASSERT_TRUE(mol);
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
        const double ranges[11] = {1.2, 8.5, 12.0, 0.001, 5.0, 7.0, 8.0, 9.0, 4.0, 0.5, 0.0};
        std::copy(ranges, ranges + 11, mol->nbRanges);
        mol->flags2 = (mol->flags2 & ~uint32_t{kMm2NonbondedMethodMask}) | method;
        std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
        std::vector<double> g(x.size(), 0.0);
        int nCons = 0, limit = 10, report = 0, extra = 0, cycles = 0, charge = 0, flags = 0, st = 0;
        double energy = 12345.0, norm = 0.0;
        zq::test::MessageCapture capture;
        const int answer = setupMmForceField(mol.get(), x.data(), g.data(), &nCons, &limit, nullptr, nullptr,
                                             &report, nullptr, &extra, &cycles, &energy, &norm, &charge, &st,
                                             &flags);
        EXPECT_EQ(answer, kCellMultipoleRefused);
        EXPECT_EQ(st, kCellMultipoleRefused);
        EXPECT_EQ(energy, 12345.0);  // no energy of an incomplete evaluation
        const std::string out = capture.text();
        const size_t at = out.find(kLine);
        EXPECT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.find(kLine, at + 1), std::string::npos) << out;
        // Every evaluation of the record answers the same.
        ASSERT_TRUE(mol->forceField);
        MmForceField& ff = *mol->forceField;
        double e[32] = {};
        int word = 1, moved = 0;
        EXPECT_EQ(zq::energy::calcG(ff.nReduced, x.data(), e, g.data(), nullptr, nullptr, nullptr, &word, &moved,
                                    &ff),
                  kCellMultipoleRefused);
    }
}

}  // namespace

namespace {

// Neighbour pairs from the 27 cells around each atom: a pair two cells apart is not found, a stale pair of
// the current set vanishes, an excluded pair is never added.
TEST(NbCellGeometry, NeighbourPairsFromCells) {
    MmForceField ff;
    ff.nAtoms = 4;
    // Atoms 0, 1 in one cell, 2 in the next, 3 two cells further on.
    const std::vector<double> x = {0.5, 0.5, 0.5, 1.0, 0.5, 0.5, 4.5, 0.5, 0.5, 12.5, 0.5, 0.5};
    const double bounds[6] = {0.0, 0.0, 0.0, 16.0, 4.0, 4.0};
    ASSERT_EQ(buildOctGrid(ff.cellGrid, 0, nullptr, nullptr, 4, x.data(), 4.0, bounds, 1), 0);
    zq::molecule::initAtomPairSet(ff.shortRangePairs, 4, 4);
    zq::molecule::addAtomPair(ff.shortRangePairs, 0, 1);
    AtomPairSet current, vanished, added;
    zq::molecule::initAtomPairSet(current, 4, 4);
    zq::molecule::initAtomPairSet(vanished, 4, 4);
    zq::molecule::initAtomPairSet(added, 4, 4);
    zq::molecule::addAtomPair(current, 0, 2);
    zq::molecule::addAtomPair(current, 1, 3);
    EXPECT_EQ(updateCellNeighbourPairs(4, current, vanished, added, ff.cellGrid, ff), 2);
    EXPECT_EQ(added.count, 1);
    EXPECT_TRUE(zq::molecule::hasAtomPair(added, 1, 2));
    EXPECT_EQ(vanished.count, 1);
    EXPECT_TRUE(zq::molecule::hasAtomPair(vanished, 1, 3));
}

}  // namespace

namespace {

// Hessian mode: the far class (electrostatics only, many group pairs in the switching region) puts into
// the diagonal blocks exactly the second derivatives of its energy with respect to each atom's own
// coordinates, switch terms included.
TEST_F(NbCellTest, FarClassDiagonalBlocksMatchDifferences) {
    CellSystem s = setUpCells(waterBox("water64.sdf.gz"), {3.0, 4.0, 4.5, 11.0, 3.0});
    ASSERT_NE(s.ff, nullptr);
    MmForceField& ff = *s.ff;
    const int n = ff.nAtoms;
    ff.pcgPatternLevel = 5;
    auto farGradient = [&](const std::vector<double>& x, int hessian) {
        for (int b = 1; b <= 5; ++b) std::fill(ff.gradParts[b].begin(), ff.gradParts[b].end(), 0.0);
        std::fill(ff.hessMidDiag.begin(), ff.hessMidDiag.end(), 0.0);
        EXPECT_EQ(calcNbCellClasses(n, ff.gradParts[1].data(), hessian, x.data(), nullptr, 0, 5, &ff), 0);
        return std::vector<double>(ff.gradParts[5].begin(), ff.gradParts[5].begin() + 3 * n);
    };
    farGradient(s.x, 1);
    EXPECT_GT(ff.nbCounts[3], 0);
    const std::vector<double> diag(ff.hessMidDiag.begin(), ff.hessMidDiag.begin() + 6 * n);
    const int index[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    constexpr double kStep = 1e-4, kTolerance = 1e-4;  // kcal/mol/Å²
    for (int atom : {0, 1, n / 2, n - 1}) {
        for (int b = 0; b < 3; ++b) {
            std::vector<double> xp = s.x, xm = s.x;
            xp[3 * atom + b] += kStep;
            xm[3 * atom + b] -= kStep;
            const std::vector<double> gp = farGradient(xp, 0), gm = farGradient(xm, 0);
            for (int a = 0; a < 3; ++a) {
                const double fd = (gp[3 * atom + a] - gm[3 * atom + a]) / (2 * kStep);
                EXPECT_NEAR(diag[6 * atom + index[a][b]], fd, kTolerance) << "atom " << atom << " " << a << b;
            }
        }
    }
}

}  // namespace

namespace {

// The values printed after a label.
std::vector<double> numbersAfter(const std::string& text, const std::string& label) {
    std::vector<double> out;
    for (const zq::test::Printed& p : zq::test::numbersAfter(text, label)) out.push_back(p.value);
    return out;
}

// Per-atom largest and root-mean-square length of a - b (3 values an atom).
std::pair<double, double> atomStatistics(const std::vector<double>& a, const std::vector<double>& b) {
    double largest = 0.0, sum = 0.0;
    const size_t n = a.size() / 3;
    for (size_t i = 0; i < n; ++i) {
        double s2 = 0.0;
        for (size_t k = 3 * i; k < 3 * i + 3; ++k) s2 += (a[k] - b[k]) * (a[k] - b[k]);
        largest = std::max(largest, s2);
        sum += s2;
    }
    return {std::sqrt(largest), std::sqrt(sum / static_cast<double>(n))};
}

// The far-field report of a cell-method run on crambin between refreshes: the near, mid and far classes
// are extrapolated, "Approx. Exp." prints their Taylor energies and the four statistics lines print the
// extrapolation's gradient change and atom drift. Checked against the class gradients and coordinates
// evaluated directly, and against the exact classes at the moved geometry.
TEST_F(NbCellTest, ExtrapolationReportOnAProtein) {
    // Electrostatics to 28 Å, so that the far class holds cell pairs beyond the van der Waals cells (whose
    // range grows by the residues' radii).
    CellSystem s = setUpCells(waterBox("1CRN_h.sdf.gz"), {7.0, 9.5, 24.0, 28.0, 4.0}, 0.0,
                              readGroups(kCellData + "1CRN_h.groups"));
    ASSERT_NE(s.ff, nullptr);
    MmForceField& ff = *s.ff;
    const int n = ff.nAtoms;
    const size_t n3 = 3 * static_cast<size_t>(n);
    const size_t count = ff.nReduced > 0 ? static_cast<size_t>(ff.nReduced) : n3;
    std::vector<double> energy(kFfEnergyTerms), grad(count);
    struct Classes {
        double total, elec[5], vdw[5];
        std::vector<double> grad[5];  // classes 1..5
    };
    auto evaluate = [&](const std::vector<double>& full, int code) {
        int status = 0;
        std::vector<double> x(count);
        if (ff.nReduced > 0)
            zq::energy::gatherClassCoords(&ff, full.data(), x.data());
        else
            x = full;
        EXPECT_EQ(zq::energy::calcG(static_cast<int>(count), x.data(), energy.data(), grad.data(), nullptr, nullptr, nullptr,
                          &code, &status, &ff), zq::energy::kCalcOk);
        Classes c;
        c.total = energy[0];
        for (int k = 0; k < 5; ++k) {
            c.elec[k] = ff.energy[6 + 2 * k];
            c.vdw[k] = ff.energy[7 + 2 * k];
            c.grad[k].assign(ff.gradParts[k + 1].begin(), ff.gradParts[k + 1].begin() + n3);
        }
        return c;
    };
    constexpr int kGradient = 1, kAllExact = 0x5000, kNearUp = 0x2000;  // selector: classes 1..5, 1..2
    const int refreshAll = kCellRefreshSlot1 | kCellRefreshSlot2 | kCellRefreshSlot3 | kCellRefreshSlot4;
    const Classes before = evaluate(s.x, kGradient | kAllExact | refreshAll);
    std::vector<double> moved = s.x;
    for (size_t k = 0; k < n3; ++k) moved[k] += 0.01 * std::sin(1.3 * static_cast<double>(k) + 0.2);
    const Classes extrapolated = evaluate(moved, kGradient | kNearUp | kCellExtrapolate);
    const double total = energy[0];
    double taylor[5];
    for (int k = 0; k < 5; ++k) taylor[k] = ff.energy[kFfEnergyTaylorFirst + k];

    ff.molFlags2 &= ~static_cast<uint32_t>(kMm2EnergyUnitMask);  // kcal/mol
    auto report = [&](int level) {
        setMmPrintLevel(ff.molFlags, level);
        capturedText().clear();
        capturing() = true;
        zq::molecule::printEnergyComponents(&ff);
        capturing() = false;
        return capturedText();
    };
    const std::string text = report(4);
    // Level 2 collapses the classes into the far column: the corrections summed, the largest change.
    const std::string brief = report(2);
    const auto briefApprox = numbersAfter(brief, "  Approx. Exp. ");
    ASSERT_EQ(briefApprox.size(), 3u) << brief;
    EXPECT_NEAR(briefApprox[2], taylor[2] + taylor[3] + taylor[4], 1e-4 * std::fabs(taylor[3])) << brief;
    const auto briefChange = numbersAfter(brief, "   G-Mx-unc.   ");
    ASSERT_EQ(briefChange.size(), 3u) << brief;
    EXPECT_NEAR(briefChange[2], ff.classGradChangeMax[3], 1e-4 * ff.classGradChangeMax[3]) << brief;
    EXPECT_EQ(brief.find("G-Av-unc."), std::string::npos);
    EXPECT_EQ(brief.find("X-Mx-del."), std::string::npos);
    const Classes exact = evaluate(moved, kGradient | kAllExact);

    // Columns: bonded, 1-4 and 1-5x, then touch, near, mid and far (each class holds pairs here).
    for (int c = 0; c < 4; ++c) ASSERT_GT(ff.nbCounts[c], 0);
    const auto approx = numbersAfter(text, "  Approx. Exp. ");
    ASSERT_EQ(approx.size(), 6u) << text;
    EXPECT_EQ(approx[0], 0.0);
    EXPECT_EQ(approx[1], 0.0);  // classes 1 and 2 were computed exactly
    EXPECT_EQ(approx[2], 0.0);
    // The near class carries its whole Hessian (the near-list blocks between groups); the mid and far
    // classes only their diagonal and intra-group blocks, and the far class's switched cells none, which is
    // what the statistics measure.
    double taylorSum = 0.0;
    for (int c = 3; c <= 5; ++c) {
        const double change = exact.elec[c - 1] + exact.vdw[c - 1] - before.elec[c - 1] - before.vdw[c - 1];
        EXPECT_NEAR(approx[static_cast<size_t>(c)], taylor[c - 1], 1e-4 * std::fabs(taylor[c - 1])) << text;
        EXPECT_NEAR(taylor[c - 1], change, (c == 3 ? 0.01 : 0.05) * std::fabs(change)) << "class " << c;
        // The stored energies stand in the class's columns, the correction in the component of its own.
        EXPECT_NEAR(extrapolated.elec[c - 1], before.elec[c - 1], 1e-9 * std::fabs(before.elec[c - 1]));
        taylorSum += taylor[c - 1];
    }
    EXPECT_GT(std::fabs(taylorSum), 1.0);
    // The corrections are part of the total: with them it is far closer to the exact total than without.
    const auto totals = numbersAfter(text, "    Totals     ");
    ASSERT_FALSE(totals.empty()) << text;
    EXPECT_NEAR(totals[0], total, 1e-7 * std::fabs(total));
    EXPECT_LT(std::fabs(total - exact.total), 0.1 * std::fabs(total - taylorSum - exact.total));

    std::vector<std::pair<double, double>> gradChange(6), drift(6);  // by report column
    for (int c = 3; c <= 5; ++c) {
        gradChange[static_cast<size_t>(c)] = atomStatistics(extrapolated.grad[c - 1], before.grad[c - 1]);
        drift[static_cast<size_t>(c)] = atomStatistics(moved, s.x);
    }
    const auto nearChange = atomStatistics(exact.grad[2], before.grad[2]);
    EXPECT_NEAR(gradChange[3].first, nearChange.first, 0.01 * nearChange.first);
    EXPECT_NEAR(gradChange[3].second, nearChange.second, 0.01 * nearChange.second);
    const struct {
        const char* label;
        bool rms, length;
    } rows[] = {{"   G-Mx-unc.   ", false, false},
                {"   G-Av-unc.   ", true, false},
                {"   X-Mx-del.   ", false, true},
                {"   X-Av-del.   ", true, true}};
    for (const auto& row : rows) {
        const auto printed = numbersAfter(text, row.label);
        ASSERT_EQ(printed.size(), 6u) << row.label << "\n" << text;
        for (size_t col = 0; col < 6; ++col) {
            const auto& stat = row.length ? drift[col] : gradChange[col];
            const double want = row.rms ? stat.second : stat.first;
            EXPECT_NEAR(printed[col], want, 1e-4 * want + 1e-12) << row.label << " column " << col << "\n" << text;
        }
        EXPECT_GT(printed[5], 0.0) << row.label;
    }
}

}  // namespace

namespace {

// The non-bonded pair total (the report's "Non-Bonded Pairs", and the far count derived from it) is the same
// whether the pairs are sorted one by one or the cell method sets it up.
TEST_F(NbCellTest, PairTotalAgreesBetweenPairListAndCells) {
    for (const char* file : {"1CRN_h.sdf.gz", "water64.sdf.gz"}) {
        SCOPED_TRACE(file);
        const auto molecule = waterBox(file);
        const Ranges ranges{7.0, 9.5, 10.0, 12.0, 4.0};
        CellSystem cells = setUpCells(molecule, ranges);
        CellSystem list = setUpCells(molecule, ranges, 0.0, {}, "MMFFUB POSTSOLVENT=NONE");
        ASSERT_NE(cells.ff, nullptr);
        ASSERT_NE(list.ff, nullptr);
        ASSERT_EQ(list.ff->molFlags2 & kFfNbMethodMask, 0u);
        ASSERT_NE(cells.ff->molFlags2 & kFfNbMethodMask, 0u);
        EXPECT_EQ(cells.ff->nbPairTotal, list.ff->nbPairTotal);
        const int64_t n = list.ff->nAtoms;
        EXPECT_EQ(list.ff->nbPairTotal, n * (n - 1) / 2 - list.ff->shortRangePairs.count);
    }
}

}  // namespace
