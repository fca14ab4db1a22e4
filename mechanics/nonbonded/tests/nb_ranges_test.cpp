// Tests of the pair classes and the sorted grid: class bounds, exclusions, periodic folding, allocation
// failures and the cell grid of the solvation and cell methods.
#include "mechanics/nonbonded/nb_ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace {

using namespace zq::nonbonded;
using zq::molecule::addAtomPair;
using zq::molecule::hasAtomPair;
using zq::molecule::initAtomPairSet;
using zq::test::capturedOutput;

std::vector<int> g_errors;

int captureError(int code) {
    g_errors.push_back(code);
    return 0;
}

class NbRangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_errors.clear();
        setErrorCB(captureError);
    }
    void TearDown() override {
        setErrorCB(nullptr);
        zq::molecule::setAtomPairSetMaxCapacity(zq::molecule::kAtomPairMaxCapacity);
    }
    zq::test::MessageCapture messages_;
};

// A record of n atoms of one van der Waals type with R* = rStar and the default ranges.
struct Record {
    std::unique_ptr<MmMolecule> mol = std::make_unique<MmMolecule>();
    MmForceField ff;
    std::vector<double> x;

    explicit Record(int n, double rStar = 3.0) {
        ff.molecule = mol.get();
        ff.nAtoms = n;
        ff.nVdwClasses = 1;
        ff.vdwClass.assign(static_cast<size_t>(n), 0);
        ff.vdwRTable = {rStar};
        ff.vdwEpsTable = {0.1};
        std::copy(kDefaultNbRanges, kDefaultNbRanges + kFfNbRanges, ff.nbRanges);
        initAtomPairSet(ff.shortRangePairs, n, 16);
        initAtomPairSet(ff.pairSets[kClass14], n, 16);
        x.assign(3 * static_cast<size_t>(n), 0.0);
    }
    int build() {
        ff.pairsClassified = 0;
        return buildNbGrid(&ff, x.data());
    }
    int classOf(int i, int j) const {
        for (int c = kClassTouching; c <= kClassMid; ++c)
            if (hasAtomPair(ff.pairSets[c], i, j)) return c;
        return kClassFar;
    }
};

// Two atoms at a distance on the bounds or beside them; a pair on a bound lies in the class above it.
TEST_F(NbRangesTest, PairsAreClassedByStrictBounds) {
    const double touch = 1.25 * 4.0;  // exact in binary, so the bound itself is tested
    struct Case {
        double r;
        int cls;
    } const kCases[] = {
        {touch - 1e-9, kClassTouching}, {touch, kClassNear}, {8.5 - 1e-9, kClassNear}, {8.5, kClassMid},
        {12.0 - 1e-9, kClassMid},       {12.0, kClassFar},   {0.0, kClassTouching},    {1e6, kClassFar}};
    for (const Case& c : kCases) {
        Record rec(2, 4.0);
        rec.ff.nbRanges[kTouchFactor] = 1.25;
        rec.x[3] = c.r;
        ASSERT_EQ(rec.build(), 0);
        EXPECT_EQ(rec.classOf(0, 1), c.cls) << "r = " << c.r;
        EXPECT_EQ(classifyNbPair(c.r * c.r, 4.0, rec.ff), c.cls) << "r = " << c.r;
        EXPECT_EQ(rec.ff.nbPairTotal, 1);
        EXPECT_EQ(rec.ff.pairsClassified, 1);
    }
}

// Excluded and 1-4 pairs stay out of every class; all pairs excluded leaves the sets empty.
TEST_F(NbRangesTest, ExcludedAndOneFourPairsAreLeftOut) {
    Record rec(5);
    for (int i = 0; i < 5; ++i) rec.x[3 * i] = 1.5 * i;
    addAtomPair(rec.ff.shortRangePairs, 0, 1);
    addAtomPair(rec.ff.shortRangePairs, 3, 4);
    addAtomPair(rec.ff.pairSets[kClass14], 0, 3);
    ASSERT_EQ(rec.build(), 0);
    EXPECT_EQ(rec.ff.nbPairTotal, 10 - 3);
    int classed = 0;
    for (int c = kClassTouching; c <= kClassMid; ++c) classed += rec.ff.pairSets[c].count;
    EXPECT_EQ(classed, 7);
    EXPECT_EQ(rec.classOf(0, 1), kClassFar);
    EXPECT_EQ(rec.classOf(0, 3), kClassFar);
    EXPECT_EQ(rec.classOf(0, 2), kClassTouching);

    Record all(4);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j) addAtomPair(all.ff.shortRangePairs, i, j);
    ASSERT_EQ(all.build(), 0);
    EXPECT_EQ(all.ff.nbPairTotal, 0);
    for (int c = kClassTouching; c <= kClassMid; ++c) EXPECT_EQ(all.ff.pairSets[c].count, 0);
}

// Once sorted, a second call keeps the classes until pairsClassified is cleared.
TEST_F(NbRangesTest, SecondBuildWaitsForTheClearedFlag) {
    Record rec(2);
    rec.x[3] = 5.0;
    ASSERT_EQ(rec.build(), 0);
    EXPECT_EQ(rec.classOf(0, 1), kClassNear);
    rec.x[3] = 1.0;
    EXPECT_EQ(buildNbGrid(&rec.ff, rec.x.data()), 0);
    EXPECT_EQ(rec.classOf(0, 1), kClassNear);
    ASSERT_EQ(rec.build(), 0);
    EXPECT_EQ(rec.classOf(0, 1), kClassTouching);
}

// In a periodic box the difference is folded to the nearest image; coordinates that are not finite, or an
// unusable edge, still end the sort (the pair is far when no distance can be had).
TEST_F(NbRangesTest, PeriodicFoldingEndsForEveryInput) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x1, edge;
        int cls;
    } const kCases[] = {{19.0, 20.0, kClassTouching}, {-59.5, 20.0, kClassTouching}, {10.0, 20.0, kClassMid},
                        {inf, 20.0, kClassFar},       {nan, 20.0, kClassFar},        {-inf, 20.0, kClassFar},
                        {19.0, 0.0, kClassFar},       {19.0, inf, kClassFar}};
    for (const Case& c : kCases) {
        Record rec(2);
        rec.ff.molFlags2 = kMm2PeriodicBox;
        rec.mol->boxX = rec.mol->boxY = rec.mol->boxZ = c.edge;
        rec.x[3] = c.x1;
        ASSERT_EQ(rec.build(), 0);
        EXPECT_EQ(rec.classOf(0, 1), c.cls) << c.x1 << " in " << c.edge;
    }
}

// Molecules large enough for the sort through cells: every pair's class and the pair total equal a
// brute-force classification of all pairs (nearest image in the box), with excluded and 1-4 pairs left
// out, for an open cloud, a periodic box (some atoms outside it, some pairs through the walls), a box
// just three far ranges wide, a NaN coordinate (that atom's pairs all far), and a dense drop in a large
// box (far more pairs than the mean density gives: the sets grow while they are written).
TEST_F(NbRangesTest, SortThroughCellsMatchesEveryPair) {
    struct Case {
        double spread, edge;  // Å; edge 0: no box
        int atoms;
        bool nanAtom;
    };
    const Case kCases[] = {
        {45.0, 0.0, 500, false}, {40.0, 40.0, 600, false}, {36.5, 36.5, 400, true}, {14.0, 60.0, 700, false}};
    uint64_t state = 6401;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    for (const Case& c : kCases) {
        Record rec(c.atoms);
        for (double& v : rec.x) v = c.spread * (next() - 0.05);
        if (c.nanAtom) rec.x[3 * 7 + 1] = std::numeric_limits<double>::quiet_NaN();
        for (int i = 0; i + 3 < c.atoms; i += 4) {
            addAtomPair(rec.ff.shortRangePairs, i, i + 1);
            addAtomPair(rec.ff.shortRangePairs, i + 1, i + 2);
            addAtomPair(rec.ff.pairSets[kClass14], i, i + 3);
            addAtomPair(rec.ff.pairSets[kClass14], i + 1, i + 2);  // also excluded: counted once
        }
        if (c.edge > 0.0) {
            rec.ff.molFlags2 = kMm2PeriodicBox;
            rec.mol->boxX = rec.mol->boxY = rec.mol->boxZ = c.edge;
        }
        ASSERT_EQ(rec.build(), 0);
        int64_t total = 0;
        int wrong = 0;
        for (int i = 0; i < c.atoms; ++i)
            for (int j = i + 1; j < c.atoms; ++j) {
                if (hasAtomPair(rec.ff.shortRangePairs, i, j) || hasAtomPair(rec.ff.pairSets[kClass14], i, j))
                    continue;
                ++total;
                double r2 = 0.0;
                for (int k = 0; k < 3; ++k) {
                    double d = rec.x[3 * i + k] - rec.x[3 * j + k];
                    if (c.edge > 0.0) d -= c.edge * std::nearbyint(d / c.edge);
                    r2 += d * d;
                }
                if (rec.classOf(i, j) != classifyNbPair(r2, 3.0, rec.ff)) ++wrong;
            }
        EXPECT_EQ(wrong, 0) << c.atoms;
        EXPECT_EQ(rec.ff.nbPairTotal, total) << c.atoms;
        EXPECT_GT(rec.ff.pairSets[kClassMid].count, c.atoms);  // dense enough to mean something
    }
}

// A set that cannot be made or grown is reported as 12, with nothing left half sorted.
TEST_F(NbRangesTest, SetAllocationFailuresReportTwelve) {
    Record rec(40);
    for (int i = 0; i < 40; ++i) rec.x[3 * i] = 0.01 * i;  // every pair touching: 780 > 8n
    zq::molecule::setAtomPairSetMaxCapacity(100);          // below 8n: the first set cannot be made
    EXPECT_EQ(rec.build(), 12);
    EXPECT_NE(capturedOutput().find("Unable to allocate room for pair list"), std::string::npos);
    EXPECT_EQ(rec.ff.pairsClassified, 0);

    // 300 atoms, every pair mid: the sets are made, the mid set cannot grow past its first 128n keys.
    capturedOutput().clear();
    Record many(300);
    many.ff.nbRanges[kTouchFactor] = 0.0;
    many.ff.nbRanges[kNearRange] = 0.0;
    many.ff.nbRanges[kFarRange] = 1e9;
    zq::molecule::setAtomPairSetMaxCapacity(128 * 300);
    EXPECT_EQ(many.build(), 12);
    EXPECT_NE(capturedOutput().find("Unable to expand list of atoms pairs"), std::string::npos);
    ASSERT_FALSE(g_errors.empty());
    EXPECT_EQ(g_errors.back(), 12);
    EXPECT_EQ(many.ff.pairsClassified, 0);
    for (int c = kClassTouching; c <= kClassMid; ++c) EXPECT_EQ(many.ff.pairSets[c].count, 0);
}

// The sort with a solvation model files the atoms into the grid over their bounding box.
TEST_F(NbRangesTest, SolvationModelGetsTheAtomGrid) {
    Record rec(3);
    rec.x = {0.0, 0.0, 0.0, 10.0, 0.0, 0.0, 5.0, 2.0, 1.0};
    rec.ff.molFlags2 = 0x1;
    ASSERT_EQ(rec.build(), 0);
    const MmCellGrid& g = rec.ff.cellGrid;
    // x: extent 10 -> 11 (4 > 1), trunc(11 / 4) + 3 = 5 cells; y: 2 -> 2.2 -> 3; z: 1 -> 1.1 -> 3.
    EXPECT_EQ(g.nx, 5);
    EXPECT_EQ(g.ny, 3);
    EXPECT_EQ(g.nz, 3);
    EXPECT_DOUBLE_EQ(g.origin[0], -0.5);
    int filed = 0;
    for (int cell = 0; cell < g.nx * g.ny * g.nz; ++cell)
        for (int a = g.firstAtom[cell]; a >= 0; a = g.nextAtom[a]) {
            EXPECT_EQ(octCellOf(g, &rec.x[3 * a]), cell);
            ++filed;
        }
    EXPECT_EQ(filed, 3);

    Record plain(3);
    ASSERT_EQ(plain.build(), 0);
    EXPECT_EQ(plain.ff.cellGrid.nx, 0);
}

TEST_F(NbRangesTest, GridCellsFollowTheBoundsAndMargins) {
    struct Case {
        double bounds[6];
        int periodic;
        int cells;
        double origin;
    } const kCases[] = {
        {{-10, -10, -10, 10, 10, 10}, 1, 5, -10.0},  // a periodic box of 20 takes five cells, no margin
        {{0, 0, 0, 10, 10, 10}, 0, 5, -0.5},         // free: 10 -> 11, trunc(2.75) + 3
        {{0, 0, 0, 100, 100, 100}, 0, 28, -1.4},     // free: 100 + 0.7 * 4 = 102.8 -> 25 + 3
        {{0, 0, 0, 3, 3, 3}, 1, 1, 0.0},             // a box narrower than a cell still has one
    };
    for (const Case& c : kCases) {
        MmCellGrid g;
        const std::vector<double> x = {1.0, 1.0, 1.0, -1e9, 5.0, 5.0};
        ASSERT_EQ(buildOctGrid(g, 0, nullptr, nullptr, 2, x.data(), 4.0, c.bounds, c.periodic), 0);
        EXPECT_EQ(g.nx, c.cells);
        EXPECT_EQ(g.nz, c.cells);
        EXPECT_EQ(g.cellsPerLayer, c.cells * c.cells);
        EXPECT_NEAR(g.origin[0], c.origin, 1e-12);
        // The second atom lies far outside: it goes to the nearest edge cell on x.
        EXPECT_EQ(g.itemCell[1] % g.nx, 0);
        EXPECT_EQ(freeOctGrid(g), 0);
        EXPECT_EQ(g.nx, 0);
    }
}

// Groups are filed by their centroids; the later item heads its cell's list.
TEST_F(NbRangesTest, GroupsAreFiledByCentroid) {
    MmCellGrid g;
    const std::vector<double> x = {0.5, 0.5, 0.5, 1.5, 0.5, 0.5, 1.0, 1.0, 1.0, 9.0, 9.0, 9.0};
    const int32_t first[3] = {0, 2, 3}, last[3] = {1, 2, 3};
    const double bounds[6] = {0, 0, 0, 12, 12, 12};
    ASSERT_EQ(buildOctGrid(g, 3, first, last, 4, x.data(), 4.0, bounds, 1), 0);
    EXPECT_EQ(g.itemCell[0], 0);
    EXPECT_EQ(g.itemCell[1], 0);
    EXPECT_EQ(g.itemCell[2], 2 + 2 * 3 + 2 * 9);
    EXPECT_EQ(g.firstAtom[0], 1);
    EXPECT_EQ(g.nextAtom[1], 0);
    EXPECT_EQ(g.itemPrev[0], 1);
    EXPECT_EQ(g.itemPrev[1], -1);
}

// Extents no array could hold or an unusable width end as memory shortages, never as huge loops; a
// coordinate that is not a number is filed at the grid's edge.
TEST_F(NbRangesTest, UnusableGridExtentsReportTwelve) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> x;
        double width;
        int status;
    } const kCases[] = {{{0, 0, 0, 1e12, 1e12, 1e12}, 4.0, 12},
                        {{0, 0, 0, 1, 1, 1}, 0.0, 12},
                        {{0, 0, 0, 1, 1, 1}, nan, 12},
                        {{0, 0, 0, nan, 0, 0}, 4.0, 0}};
    for (const Case& c : kCases) {
        MmCellGrid g;
        capturedOutput().clear();
        EXPECT_EQ(buildOctGrid(g, 0, nullptr, nullptr, 2, c.x.data(), c.width, nullptr, 0), c.status);
        if (c.status == 12) {
            EXPECT_NE(capturedOutput().find("Ran out of memory in sorted grid"), std::string::npos);
        } else {
            EXPECT_EQ(g.itemCell[1] % g.nx, 0);
        }
    }
}

// Cell methods: a periodic box is made cubic and the width divides its edge; the pair count is all pairs
// but the excluded ones.
TEST_F(NbRangesTest, CellMethodMakesTheBoxCubic) {
    struct Case {
        double edges[3];
        double edge, width;
        bool message;
    } const kCases[] = {{{20, 20, 26}, 22.0, 22.0 / 6.0, true}, {{20, 20, 20}, 20.0, 4.0, false}};
    for (const Case& c : kCases) {
        Record rec(3);
        rec.x = {0, 0, 0, 3, 0, 0, 0, 3, 0};
        addAtomPair(rec.ff.shortRangePairs, 0, 1);
        rec.ff.molFlags2 = kMm2PeriodicBox | kMm2FarMpm2;
        rec.mol->boxX = c.edges[0];
        rec.mol->boxY = c.edges[1];
        rec.mol->boxZ = c.edges[2];
        capturedOutput().clear();
        ASSERT_EQ(rec.build(), 0);
        EXPECT_EQ(capturedOutput().find("Require square boundary") != std::string::npos, c.message);
        EXPECT_DOUBLE_EQ(rec.mol->boxZ, c.edge);
        EXPECT_DOUBLE_EQ(rec.ff.nbRanges[kCellWidth], c.width);
        EXPECT_DOUBLE_EQ(rec.mol->nbRanges[kCellWidth], c.message ? c.width : 0.0);
        EXPECT_EQ(rec.ff.cellGrid.nx, static_cast<int>(std::lround(c.edge / c.width)));
        EXPECT_EQ(rec.ff.nbPairTotal, 2);
        EXPECT_EQ(rec.ff.pairSets[kClassTouching].count, 0);
    }
}

TEST_F(NbRangesTest, PairSetReportAndCounters) {
    zq::molecule::AtomPairSet set;
    initAtomPairSet(set, 30, 16);
    for (int j = 1; j <= 11; ++j) addAtomPair(set, 0, j);
    printAtomPairSet("touch", set);
    EXPECT_EQ(capturedOutput().rfind(" touch: (11) \n ...  1 )  [   0   1 ] [   0   2 ]", 0), 0u);
    EXPECT_NE(capturedOutput().find(" \n ... 11 )  [   0  11 ]\n"), std::string::npos);

    MmForceField ff;
    int g = 2, debug = 3, f = 4;
    EXPECT_EQ(setEvalCounters(1, g, debug, f, &ff), 1);
    EXPECT_EQ(ff.nHessCalls, 1);
    EXPECT_EQ(ff.nGradCalls, 2);
    EXPECT_EQ(ff.nEnergyCalls, 4);
    EXPECT_EQ(ff.debugLevels, 3u);
}

// Above non-bonded print level 2 the sort is followed by the term-count report: the pair classes from force
// field print level 4, their total below it.
TEST_F(NbRangesTest, SortIsFollowedByTheTermCounts) {
    for (const int level : {3, 4}) {
        Record rec(3);
        rec.x = {0, 0, 0, 2, 0, 0, 50, 0, 0};
        setMmPrintLevel(rec.ff.molFlags, level);
        capturedOutput().clear();
        ASSERT_EQ(rec.build(), 0);
        const size_t head = capturedOutput().find("\n Sorted Non-bonded interactions:\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(capturedOutput().find(" Bond Stretch        :               0\n"), head + 34)
            << capturedOutput();
        EXPECT_NE(capturedOutput().find(" 1-4 Pairs           :               0\n"), std::string::npos);
        const bool classes = level >= 4;
        EXPECT_EQ(capturedOutput().find(" Touching Pairs      :               1\n") != std::string::npos,
                  classes);
        EXPECT_EQ(capturedOutput().find(" Far Pairs           :               2\n") != std::string::npos,
                  classes);
        EXPECT_EQ(capturedOutput().find(" Non-Bonded Pairs    :               3\n") != std::string::npos,
                  !classes)
            << capturedOutput();
    }
}

// The pair total is the same on both paths: every pair but the excluded ones and the 1-4 pairs, also for a
// 1-4 pair that only the 1-4 set holds (put back there when a constraint on it is released).
TEST_F(NbRangesTest, PairTotalAgreesBetweenPairListAndCells) {
    for (const uint32_t method : {0u, 0x100u}) {
        Record rec(5);
        rec.x = {0, 0, 0, 1.5, 0, 0, 3, 0, 0, 4.5, 0, 0, 30, 0, 0};
        addAtomPair(rec.ff.shortRangePairs, 0, 1);
        addAtomPair(rec.ff.shortRangePairs, 0, 2);
        addAtomPair(rec.ff.shortRangePairs, 0, 3);
        addAtomPair(rec.ff.pairSets[kClass14], 0, 3);
        addAtomPair(rec.ff.pairSets[kClass14], 1, 4);  // in the 1-4 set only
        rec.ff.molFlags2 = method;
        rec.ff.nbRanges[kElecCutoff] = 12.0;
        rec.ff.nbRanges[kElecCutoff2] = 14.0;
        ASSERT_EQ(rec.build(), 0) << method;
        EXPECT_EQ(rec.ff.nbPairTotal, 10 - 4) << method;
    }
}

// Refiling groups as they move (cell method, one atom a group): a centroid 0.005 cell widths past a face of
// its cell stays in the cell, 0.02 widths past it moves to the neighbour, through either face.
TEST_F(NbRangesTest, GroupsChangeCellsPastTheHysteresis) {
    struct Case {
        double past;  // cell widths beyond the face
        int upper;    // the upper face, else the lower one
        int moved;
    } const kCases[] = {{0.005, 1, 0}, {0.02, 1, 1}, {0.005, 0, 0}, {0.02, 0, 1}};
    for (const Case& c : kCases) {
        Record rec(3);
        rec.x = {0, 0, 0, 10, 0, 0, 21, 1, 1};  // cells of 4 Å along x: the middle atom in cell 2
        rec.ff.molFlags2 = kMm2FarMpm1;
        rec.ff.nbRanges[kElecCutoff] = 12.0;
        rec.ff.nbRanges[kElecCutoff2] = 14.0;
        ASSERT_EQ(rec.build(), 0);
        const MmCellGrid& grid = rec.ff.cellGrid;
        const double w = grid.width[0];
        const int before = grid.itemCell[1];
        const int l = before % grid.nx;
        ASSERT_GT(l, 0);
        ASSERT_LT(l, grid.nx - 1);
        rec.x[3] = c.upper ? grid.origin[0] + (l + 1 + c.past) * w : grid.origin[0] + (l - c.past) * w;
        EXPECT_EQ(moveGroupsAmongCells(&rec.ff, rec.x.data()), c.moved) << c.past << " " << c.upper;
        const int after = grid.itemCell[1];
        EXPECT_EQ(after, c.moved ? before + (c.upper ? 1 : -1) : before) << c.past << " " << c.upper;
        EXPECT_EQ(grid.itemCell[0], 0);  // the others stay where they are
    }
}

// In a periodic box a centroid that leaves the box by more than the hysteresis is filed at the other side
// (its coordinates are left as they are); one just past the box face stays in its cell. A free molecule
// that leaves its grid gets a new grid that covers it, so no group is piled into an edge cell.
TEST_F(NbRangesTest, GroupsWrapInABoxAndRegridOutsideIt) {
    for (const double past : {0.005, 0.02}) {
        Record rec(2);
        rec.x = {9.5, 0, 0, -9.5, 0.5, 0.5};  // box of 20 Å, five cells: the first atom in the last cell
        rec.ff.molFlags2 = kMm2FarMpm1 | kMm2PeriodicBox;
        rec.mol->boxX = rec.mol->boxY = rec.mol->boxZ = 20.0;
        rec.ff.nbRanges[kElecCutoff] = 8.0;
        rec.ff.nbRanges[kElecCutoff2] = 9.0;
        ASSERT_EQ(rec.build(), 0);
        const MmCellGrid& grid = rec.ff.cellGrid;
        ASSERT_EQ(grid.nx, 5);
        const int before = grid.itemCell[0];
        ASSERT_EQ(before % grid.nx, 4);
        rec.x[0] = 10.0 + past * grid.width[0];
        const std::vector<double> x = rec.x;
        const int moved = moveGroupsAmongCells(&rec.ff, rec.x.data());
        EXPECT_EQ(rec.x, x);
        if (past < 0.01) {
            EXPECT_EQ(moved, 0);
            EXPECT_EQ(grid.itemCell[0], before);
        } else {
            EXPECT_EQ(moved, 1);
            EXPECT_EQ(grid.itemCell[0], before - 4);  // x cell 0, same y and z
        }
        EXPECT_EQ(grid.itemCell[1] % grid.nx, 0);
    }
    Record rec(3);
    rec.x = {0, 0, 0, 5, 0, 0, 10, 0, 0};
    rec.ff.molFlags2 = kMm2FarMpm1;
    rec.ff.nbRanges[kElecCutoff] = 12.0;
    rec.ff.nbRanges[kElecCutoff2] = 14.0;
    ASSERT_EQ(rec.build(), 0);
    rec.x[6] = 40.0;
    EXPECT_EQ(moveGroupsAmongCells(&rec.ff, rec.x.data()), 3);  // every group refiled
    const MmCellGrid& grid = rec.ff.cellGrid;
    for (int a = 0; a < 3; ++a) {
        const int cell = grid.itemCell[static_cast<size_t>(a)] % grid.nx;
        EXPECT_GE(rec.x[3 * static_cast<size_t>(a)], grid.origin[0] + cell * grid.width[0] - 1e-9) << a;
        EXPECT_LE(rec.x[3 * static_cast<size_t>(a)], grid.origin[0] + (cell + 1) * grid.width[0] + 1e-9) << a;
    }
}

}  // namespace
