// Tests of the neighbour lists (atom, fragment, whole-fragment), their set-up and rebuild rule, and the
// non-bonded distance tables.
#include "mechanics/nonbonded/nb_lists.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_constraints_release.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::forcefield::kTypeTableSize;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;

namespace zq::nonbonded {
namespace {

using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;

constexpr double kListVdwCutoff = 3.0;  // Å; with the default skin of 2 the list cut-off is 5
constexpr double kSumTol = 1e-12;   // the table sums are a few exact operations

// A molecule and its record over the given coordinates, fragments given as atom ranges.
struct ListFixture {
    MmMolecule mol;
    MmForceField ff;

    ListFixture(std::vector<double> coords, const std::vector<std::pair<int, int>>& fragments = {}) {
        mol.coords = std::move(coords);
        mol.nAtoms = ff.nAtoms = static_cast<int>(mol.coords.size() / 3);
        ff.molecule = &mol;
        ff.nbRanges[5] = kListVdwCutoff;
        for (const auto& f : fragments) {
            mol.periodic.groupFirstAtom.push_back(f.first);
            mol.periodic.groupLastAtom.push_back(f.second);
        }
        mol.periodic.nGroups = static_cast<int>(fragments.size());
        initAtomPairSet(ff.shortRangePairs, ff.nAtoms, 4);
        for (auto& s : ff.pairSets) initAtomPairSet(s, ff.nAtoms, 4);
    }
};

std::vector<std::vector<int>> rowsOf(const std::vector<int32_t>& rowStart,
                                     const std::vector<int32_t>& partners, int rows) {
    std::vector<std::vector<int>> out(rows);
    for (int r = 0; r < rows; ++r)
        for (int32_t e = rowStart[r]; e < rowStart[r + 1]; ++e) out[r].push_back(partners[e]);
    return out;
}

TEST(NbLists, AtomListCutSkinExclusionsAndFold) {
    // Atoms along x: 0 and 1 exactly at the cut-off (5 Å), 2 just beyond it from 0, 3 excluded from 0.
    ListFixture f({0, 0, 0, 5, 0, 0, 5.000001, 0, 0, 1, 0, 0, 9.5, 0, 0});
    addAtomPair(f.ff.shortRangePairs, 0, 3);
    std::vector<int32_t> rowStart(6, -1), partners(25, -1);
    ASSERT_EQ(updateNbList(&f.ff, f.mol.coords.data(), rowStart.data(), partners.data(), 6, 25), kNbListOk);
    const std::vector<std::vector<int>> open = {{1}, {2, 3, 4}, {3, 4}, {}, {}};
    EXPECT_EQ(rowsOf(rowStart, partners, 5), open);
    EXPECT_EQ(rowStart[4], rowStart[5]);  // the last atom's row is empty
    EXPECT_EQ(partners[24], 0);           // the unused tail is cleared

    // In a periodic box of 10 Å along x the differences fold once: 0-4 is 0.5 Å and 0-2 4.999999 Å through
    // the wall, while 0-1 at exactly half the edge stays as it is.
    f.mol.boxX = f.mol.boxY = f.mol.boxZ = 10.0;
    f.mol.periodicX = 1;
    ASSERT_EQ(updateNbList(&f.ff, f.mol.coords.data(), rowStart.data(), partners.data(), 6, 25), kNbListOk);
    const std::vector<std::vector<int>> folded = {{1, 2, 4}, {2, 3, 4}, {3, 4}, {4}, {}};
    EXPECT_EQ(rowsOf(rowStart, partners, 5), folded);

    // A smaller skin shrinks the cut-off.
    f.mol.periodic.listSkin = 1.0;
    ASSERT_EQ(updateNbList(&f.ff, f.mol.coords.data(), rowStart.data(), partners.data(), 6, 25), kNbListOk);
    EXPECT_EQ(rowsOf(rowStart, partners, 5)[0], (std::vector<int>{4}));
}

TEST(NbLists, BuildersReportArraysTooSmall) {
    ListFixture f({0, 0, 0, 1, 0, 0, 2, 0, 0}, {{0, 1}, {2, 2}});
    struct Case {
        int which;  // 0 atom list, 1 fragment list, 2 whole-fragment list
        int nRows, capacity;
        int status;
    };
    const Case kCases[] = {{0, 4, 3, kNbListOk}, {0, 4, 2, kNbListNoMemory}, {0, 3, 3, kNbListNoMemory},
                           {1, 3, 3, kNbListOk}, {1, 3, 2, kNbListNoMemory}, {1, 2, 3, kNbListNoMemory},
                           {2, 4, 9, kNbListOk}, {2, 4, 1, kNbListNoMemory}, {2, 3, 9, kNbListNoMemory}};
    for (const auto& c : kCases) {
        std::vector<int32_t> rowStart(c.nRows), partners(c.capacity);
        zq::test::MessageCapture capture;
        int status = -1;
        if (c.which == 0)
            status = updateNbList(&f.ff, f.mol.coords.data(), rowStart.data(), partners.data(), c.nRows,
                                  c.capacity);
        else if (c.which == 1)
            status = verletlist(&f.ff, nullptr, rowStart.data(), partners.data(), c.nRows, c.capacity);
        else
            status = updateNbMolList(&f.ff, nullptr, rowStart.data(), partners.data(), c.nRows, c.capacity);
        EXPECT_EQ(status, c.status) << c.which << " " << c.nRows << " " << c.capacity;
        EXPECT_EQ(capture.text() == "Unable to allocate room for pair list\n", c.status != kNbListOk)
            << capture.text();
    }
}

TEST(NbLists, FragmentListMakesCentresAndStartsRowsWithItself) {
    // Fragments: a pair about (0,0,0), a single atom at 4 Å, a pair about (20,0,0).
    ListFixture f({-1, 0, 0, 1, 0, 0, 4, 0, 0, 19, 0, 0, 21, 0, 0}, {{0, 1}, {2, 2}, {3, 4}});
    std::vector<int32_t> rowStart(4, -1), partners(16, -1);
    setMmPrintLevel(&f.mol, 2);
    zq::test::MessageCapture capture;
    ASSERT_EQ(verletlist(&f.ff, nullptr, rowStart.data(), partners.data(), 4, 16), kNbListOk);
    const std::vector<std::vector<int>> expected = {{0, 1}, {1}, {2}};
    EXPECT_EQ(rowsOf(rowStart, partners, 3), expected);
    EXPECT_NE(
        capture.text().find("***DEBUG*** Here is the list from verletlist() [group i j]\n0 0 0\n0 1 1\n"),
        std::string::npos)
        << capture.text();
    // The centres are the plain means; the reference coordinates and weights are made with them.
    ASSERT_GE(f.mol.periodic.groupCentres.size(), 9u);
    EXPECT_EQ(f.mol.periodic.groupCentres[6], 20.0);
    EXPECT_EQ(f.mol.periodic.groupCentres[3], 4.0);
    EXPECT_EQ(f.mol.periodic.listRefCoords, f.mol.coords);
    EXPECT_EQ(f.mol.periodic.atomWeights, std::vector<double>(5, 1.0));

    // Given centres are used as they are: all three at one point list every pair.
    const std::vector<double> centres(9, 0.0);
    ASSERT_EQ(verletlist(&f.ff, centres.data(), rowStart.data(), partners.data(), 4, 16), kNbListOk);
    EXPECT_EQ(rowsOf(rowStart, partners, 3), (std::vector<std::vector<int>>{{0, 1, 2}, {1, 2}, {2}}));

    // One fragment: one row holding itself.
    ListFixture one({0, 0, 0, 1, 0, 0}, {{0, 1}});
    ASSERT_EQ(verletlist(&one.ff, nullptr, rowStart.data(), partners.data(), 4, 16), kNbListOk);
    EXPECT_EQ(rowsOf(rowStart, partners, 1), (std::vector<std::vector<int>>{{0}}));
    EXPECT_EQ(rowStart[1], 1);
}

TEST(NbLists, WholeFragmentListNeverListsAnAtomWithItself) {
    // Fragment {0, 1} and fragment {2, 3}; atom 3 lies 2.5 Å from atom 1, everything else farther.
    ListFixture f({0, 0, 0, 3, 0, 0, 10, 0, 0, 5.5, 0, 0}, {{0, 1}, {2, 3}});
    f.ff.nbRanges[5] = 2.5;  // no skin here
    std::vector<int32_t> rowStart(5, -1), partners(16, -1);
    ASSERT_EQ(updateNbMolList(&f.ff, nullptr, rowStart.data(), partners.data(), 5, 16), kNbListOk);
    const std::vector<std::vector<int>> expected = {{}, {2, 3}, {}, {}};
    EXPECT_EQ(rowsOf(rowStart, partners, 4), expected);
}

TEST(NbLists, SetupInListModeAndRebuildRule) {
    ListFixture f({0, 0, 0, 1, 0, 0, 30, 0, 0}, {{0, 1}, {2, 2}});
    // Outside the list mode nothing is made.
    ASSERT_EQ(setupNbNeighbourList(&f.ff, nullptr), kNbListOk);
    EXPECT_TRUE(f.ff.pairSets[1].nbPairData.empty());

    f.ff.molFlags2 = kFfListMode;
    f.mol.periodic.atomNbList = 1;
    ASSERT_EQ(setupNbNeighbourList(&f.ff, nullptr), kNbListOk);
    const auto& set = f.ff.pairSets[1];
    EXPECT_EQ(set.keyBase, 4);
    EXPECT_EQ(set.capacity, 16);  // a few keys: the mode keeps its list in the work arrays
    // The arrays hold the list and no more: four row starts, the one pair.
    ASSERT_EQ(set.nbIndex.size(), 4u);
    ASSERT_EQ(set.nbPairData.size(), 1u);
    EXPECT_EQ(rowsOf(set.nbIndex, set.nbPairData, 3), (std::vector<std::vector<int>>{{1}, {}, {}}));

    // Fragment list: the first build makes the centres.
    f.mol.periodic.atomNbList = 0;
    ASSERT_EQ(setupNbNeighbourList(&f.ff, nullptr), kNbListOk);
    EXPECT_EQ(rowsOf(set.nbIndex, set.nbPairData, 2), (std::vector<std::vector<int>>{{0}, {1}}));
    EXPECT_EQ(f.mol.periodic.groupCentres[0], 0.5);

    // The rule with the default skin of 2: a rebuild once 12 d^2 > 4, d carried between calls.
    f.mol.periodic.groupCentres = {0, 0, 0, 1, 0, 0};  // the next rebuild sees the fragments close together
    struct Step {
        double moved;
        int rebuilt;
        double carried;
    };
    const Step kSteps[] = {{0.5, 0, 0.5}, {0.07, 0, 0.57}, {0.01, 1, 0.0}, {0.0, 0, 0.0}};
    for (const auto& s : kSteps) {
        int rebuilt = -1;
        ASSERT_EQ(applyNbListRebuildRule(&f.ff, f.mol.periodic.groupCentres.data(), s.moved, &rebuilt),
                  kNbListOk);
        EXPECT_EQ(rebuilt, s.rebuilt) << s.moved;
        EXPECT_NEAR(f.mol.periodic.listDisplacement, s.carried, kSumTol) << s.moved;
    }
    EXPECT_EQ(rowsOf(set.nbIndex, set.nbPairData, 2), (std::vector<std::vector<int>>{{0, 1}, {1}}));

    const std::vector<double> moved = {0, 0, 0, 1, -0.25, 0, 30, 0, 0.1};
    EXPECT_EQ(largestCoordChange(3, moved.data(), f.mol.coords.data()), 0.25);
    EXPECT_EQ(largestCoordChange(3, moved.data(), nullptr), 0.0);

    // Pair set 1 that cannot be had: 12, after the set's own message.
    const int previous = zq::molecule::setAtomPairSetMaxCapacity(8);  // below the first key room
    {
        zq::test::MessageCapture capture;
        EXPECT_EQ(setupNbNeighbourList(&f.ff, nullptr), kNbListNoMemory);
        EXPECT_EQ(capture.text(), "Unable to allocate room for pair list\n");
    }
    zq::molecule::setAtomPairSetMaxCapacity(previous);
}

// Minimum-image squared distance by rounding to the nearest image (0 edge: open axis).
double imageDistance2(const double* a, const double* b, double edge) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        double d = a[k] - b[k];
        if (edge > 0.0) d -= edge * std::nearbyint(d / edge);
        s += d * d;
    }
    return s;
}

// The list mode's list against every pair counted by brute force: boxes of six, five, four and sixteen
// half-reach cells an axis (five is the fewest the cell-pair search takes; in the four-cell box the cells
// searched wrap onto each other and the search goes point by point), an open (non-periodic) cloud, and
// a cluster in one corner of a large box whose pairs are several times what the mean density gives, so
// the partner array grows during the build. Each list holds exactly the pairs within cut-off plus skin
// (5 Å here) and no spare room.
TEST(NbLists, ListModeHoldsExactlyThePairsWithinReach) {
    struct Case {
        double edge;    // Å, 0: no periodic box
        double spread;  // Å, the cube the molecules are scattered in
        int molecules;
        bool atomList;
    };
    const Case kCases[] = {{15.0, 15.0, 120, false}, {13.0, 13.0, 80, false},  {13.0, 13.0, 50, true},
                           {11.0, 11.0, 60, true},   {40.0, 40.0, 300, false}, {0.0, 20.0, 150, true},
                           {30.0, 6.0, 150, false},  {30.0, 6.0, 100, true}};
    uint64_t state = 64;
    auto next = [&state]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0;  // [0, 1)
    };
    const double reach2 = (kListVdwCutoff + 2.0) * (kListVdwCutoff + 2.0);
    for (const auto& c : kCases) {
        // Two-atom molecules 1 Å long, some outside the box (they fold back in).
        std::vector<double> x;
        std::vector<std::pair<int, int>> fragments;
        for (int m = 0; m < c.molecules; ++m) {
            const double at[3] = {c.spread * next() - 0.1 * c.edge, c.spread * next(), c.spread * next()};
            x.insert(x.end(), {at[0], at[1], at[2], at[0] + 1.0, at[1], at[2]});
            fragments.emplace_back(2 * m, 2 * m + 1);
        }
        ListFixture f(x, fragments);
        for (int m = 0; m < c.molecules; ++m) addAtomPair(f.ff.shortRangePairs, 2 * m, 2 * m + 1);
        f.ff.molFlags2 = kFfListMode;
        f.mol.periodic.atomNbList = c.atomList ? 1 : 0;
        f.mol.boxX = f.mol.boxY = f.mol.boxZ = c.edge;
        f.mol.periodicX = f.mol.periodicY = f.mol.periodicZ = c.edge > 0.0 ? 1 : 0;
        ASSERT_EQ(setupNbNeighbourList(&f.ff, f.mol.coords.data()), kNbListOk);

        const int rows = c.atomList ? 2 * c.molecules : c.molecules;
        std::vector<double> points = f.mol.coords;
        if (!c.atomList) {
            points.clear();
            for (int m = 0; m < c.molecules; ++m)
                points.insert(points.end(), {x[6 * m] + 0.5, x[6 * m + 1], x[6 * m + 2]});
        }
        std::vector<std::vector<int>> want(static_cast<size_t>(rows));
        size_t total = 0;
        for (int i = 0; i < rows; ++i)
            for (int k = i; k < rows; ++k) {
                if (c.atomList && (k == i || (i % 2 == 0 && k == i + 1))) continue;  // self, excluded bond
                if (imageDistance2(&points[3 * i], &points[3 * k], c.edge) > reach2) continue;
                want[static_cast<size_t>(i)].push_back(k);
                ++total;
            }
        const auto& set = f.ff.pairSets[1];
        EXPECT_EQ(rowsOf(set.nbIndex, set.nbPairData, rows), want) << c.edge << " " << c.spread;
        EXPECT_EQ(set.nbPairData.size(), total) << c.edge << " " << c.spread;
        EXPECT_EQ(set.nbIndex.size(), static_cast<size_t>(rows) + 1);
        EXPECT_GT(total, static_cast<size_t>(rows));  // the cases are dense enough to mean something

        // A list of more entries than pair sets may hold is refused, with the message.
        const int previous = zq::molecule::setAtomPairSetMaxCapacity(static_cast<int>(total) - 1);
        {
            zq::test::MessageCapture capture;
            EXPECT_EQ(c.atomList ? rebuildNbAtomList(&f.ff, f.mol.coords.data())
                                 : rebuildNbFragmentList(&f.ff, f.mol.periodic.groupCentres.data()),
                      kNbListNoMemory);
            EXPECT_EQ(capture.text(), "Unable to allocate room for pair list\n");
        }
        zq::molecule::setAtomPairSetMaxCapacity(previous);
    }
}

// Sets element and coordination of some types in the process-wide table and puts them back afterwards.
class TypeTableOverride {
  public:
    void set(int type, int element, int crd) {
        saved_.emplace_back(type, typePropertyTable()[type]);
        typePropertyTable()[type].element = element;
        typePropertyTable()[type].crd = crd;
    }
    ~TypeTableOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            typePropertyTable()[it->first] = it->second;
    }

  private:
    std::vector<std::pair<int, TypeProperty>> saved_;
};

TEST(NbDistTable, ClassesOfTypes) {
    TypeTableOverride types;
    struct Case {
        int type, element, crd, cls;
    };
    const Case kCases[] = {{5, 1, 1, 2},  {21, 1, 1, 3}, {24, 1, 1, 3}, {29, 1, 1, 3}, {50, 1, 1, 3},
                           {52, 1, 1, 3}, {31, 1, 1, 4}, {23, 1, 1, 5}, {27, 1, 1, 5}, {28, 1, 1, 5},
                           {36, 1, 1, 5}, {71, 1, 1, 6}, {7, 1, 1, 1},  {1, 6, 4, 64}, {6, 8, 2, 82},
                           {8, 1, 2, 12}};  // a hydrogen type of coordination 2 is classed as any other
    for (const auto& c : kCases) types.set(c.type, c.element, c.crd);
    for (const auto& c : kCases) EXPECT_EQ(nbDistTableClass(c.type), c.cls) << c.type;
    EXPECT_EQ(nbDistTableClass(-1), 0);
    EXPECT_EQ(nbDistTableClass(kTypeTableSize), 0);
}

TEST(NbDistTable, RowsByTypeAndByClass) {
    TypeTableOverride types;
    types.set(1, 6, 4);  // class 64, element key -6
    types.set(5, 1, 1);  // class 2, element key -1
    // C0 at the origin, H1 at 1.8 Å and H2 at 2.2 Å from it, C3 a 1-4 partner of C0 at 3 Å; H1-C3 excluded.
    ListFixture f({0, 0, 0, 1.8, 0, 0, 0, 2.2, 0, 0, 0, 3});
    const std::vector<int32_t> element = {6, 1, 1, 6};
    f.ff.element = element.data();
    f.ff.atomType = {1, 5, 5, 1};
    addAtomPair(f.ff.pairSets[0], 0, 3);
    addAtomPair(f.ff.shortRangePairs, 1, 3);
    MmPropList props;
    ASSERT_EQ(writeNbDistTable(&f.ff, nullptr, &props), kNbListOk);

    const MmProp* byType = findProp(&props, "NB_DISTTABLE");
    ASSERT_NE(byType, nullptr);
    ASSERT_EQ(byType->rows, 3);
    ASSERT_EQ(byType->cols, 16);
    EXPECT_EQ(byType->propClass, PROP_REALS);
    const double* v = byType->values.data();
    // Rows in order of first appearance: (1,5) from C0-H1, (1,1) from C0-C3, (5,5) from H1-H2.
    const double keys[3][2] = {{1, 5}, {1, 1}, {5, 5}};
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(v[16 * r], keys[r][0]);
        EXPECT_EQ(v[16 * r + 1], keys[r][1]);
    }
    // (1,5): C0-H1 at 1.8, C0-H2 at 2.2, H2-C3 at sqrt(2.2^2 + 9); H1-C3 excluded.
    const double r3 = std::sqrt(2.2 * 2.2 + 9.0);
    const double rs[3] = {1.8, 2.2, r3};
    double sums[7] = {};
    const int powers[7] = {1, 2, 3, 4, 6, 12, 18};
    for (double r : rs)
        for (int p = 0; p < 7; ++p) sums[p] += std::pow(r, -powers[p]);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(v[4], 3.0);
    for (int p = 0; p < 7; ++p) EXPECT_NEAR(v[5 + p], sums[p], kSumTol * sums[p]) << powers[p];
    EXPECT_EQ(v[12], 0.0);
    EXPECT_EQ(v[13], 0.0);
    EXPECT_EQ(v[14], 1.0);  // only the hydrogen at 1.8
    EXPECT_EQ(v[15], 2.0);  // both hydrogens below 2.5
    // (1,1): the 1-4 pair only.
    EXPECT_EQ(v[16 + 2], 1.0);
    EXPECT_NEAR(v[16 + 3], 1.0 / 81.0, kSumTol);
    EXPECT_EQ(v[16 + 4], 0.0);
    // (5,5): a hydrogen pair counts in neither short-contact column.
    EXPECT_EQ(v[32 + 4], 1.0);
    EXPECT_EQ(v[32 + 14], 0.0);
    EXPECT_EQ(v[32 + 15], 0.0);

    const MmProp* byClass = findProp(&props, "NB_DISTTABLE_AT");
    ASSERT_NE(byClass, nullptr);
    // (1,5) -> (2,64) (-6,-1) (-6,64) (-1,2); (1,1) -> (64,64) (-6,-6) (-6,64); (5,5) -> (2,2) (-1,-1)
    // (-1,2).
    const double classKeys[8][2] = {{2, 64},  {-6, -1}, {-6, 64}, {-1, 2},
                                    {64, 64}, {-6, -6}, {2, 2},   {-1, -1}};
    ASSERT_EQ(byClass->rows, 8);
    const double* c = byClass->values.data();
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(c[16 * r], classKeys[r][0]) << r;
        EXPECT_EQ(c[16 * r + 1], classKeys[r][1]) << r;
    }
    for (int col = 2; col < 16; ++col) {
        EXPECT_EQ(c[col], v[col]) << col;                     // (2,64) = row (1,5)
        EXPECT_EQ(c[32 + col], v[col] + v[16 + col]) << col;  // (-6,64) = (1,5) + (1,1)
        EXPECT_EQ(c[48 + col], v[col] + v[32 + col]) << col;  // (-1,2) = (1,5) + (5,5)
        EXPECT_EQ(c[16 * 7 + col], v[32 + col]) << col;       // (-1,-1) = (5,5)
    }
}

// Two regular bonds (the first dropped as rigid, the second overridden by a distance constraint), then the
// constraint bonds of a distance on bond 2, an NOE bound, and a distance whose pair came out of the near set.
TEST(NbConstraintRelease, OverriddenTermsComeBackAndAddedTermsGo) {
    struct Case {
        int lastCount;
        int consBonds;
        bool firstRestored, pairBack;
    };
    const Case kCases[] = {{0, 0, true, true}, {1, 2, false, true}, {5, 0, true, true}, {2, 1, false, true}};
    for (const Case& c : kCases) {
        ListFixture f({0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0});
        f.ff.nBondTerms = 2;
        f.ff.bondAtoms = {0, 1, 1, 2, 1, 2, 0, 2, 0, 3};
        f.ff.bondK = {-4.0, 0.0, 500.0, 500.0, 500.0};
        f.ff.bondR0 = {1.0, 1.5, 1.4, -2.5, 3.0};
        f.ff.nConsBondTerms = 3;
        addAtomPair(f.ff.shortRangePairs, 0, 3);
        MmConstraint cons[3];
        cons[0].kind = 1;
        cons[0].atoms[0] = 2;
        cons[0].atoms[1] = 3;
        cons[1].kind = 6;
        cons[1].atoms[0] = 1;
        cons[1].atoms[1] = 3;
        cons[2].kind = 1;
        cons[2].atoms[0] = 1;
        cons[2].atoms[1] = 4;
        int32_t termIndex[3] = {1, -1, -4};
        const double saved[6] = {4.5, 1.1, 0, 0, 0, 0};
        const int32_t count = 3;
        EXPECT_EQ(releaseConstraintTerms(&f.ff, &count, cons, termIndex, saved, nullptr, c.lastCount), 0);
        EXPECT_EQ(f.ff.bondK[0], 4.0) << c.lastCount;  // rigid bonds always come back
        EXPECT_EQ(f.ff.nConsBondTerms, c.consBonds) << c.lastCount;
        EXPECT_EQ(f.ff.bondK[1], c.firstRestored ? 4.5 : 0.0) << c.lastCount;
        EXPECT_EQ(termIndex[0], c.firstRestored ? -1 : 1) << c.lastCount;
        EXPECT_EQ(hasAtomPair(f.ff.pairSets[2], 0, 3) != 0, c.pairBack) << c.lastCount;
        EXPECT_EQ(hasAtomPair(f.ff.shortRangePairs, 0, 3) != 0, !c.pairBack) << c.lastCount;
        // A second release finds nothing left to restore.
        f.ff.bondK[1] = 7.0;
        EXPECT_EQ(releaseConstraintTerms(&f.ff, &count, cons, termIndex, saved, nullptr, 0), 0);
        EXPECT_EQ(f.ff.bondK[1], c.firstRestored ? 7.0 : 4.5) << c.lastCount;
    }
}

}  // namespace
}  // namespace zq::nonbonded
