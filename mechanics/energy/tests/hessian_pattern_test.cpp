// Tests of the sparse Hessian pattern: pairs by level, constraint terms, rigid groups, group blocks, store
// sizes, memory failure and the checked block lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "testsupport/test_support.h"

namespace zq::energy {
namespace {

using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;
using Pairs = std::vector<std::pair<int, int>>;

const char kWarning[] = "WARNING: Mtype not gaurenteed to work unless >= 5, is %d\n";

// Eight atoms, bonds 0-1 and 1-2, and one pair in each set: 1-4 (3,4), touching (3,5), near (3,6), mid
// (3,7), excluded (0,2), 1-5x (4,6). The pair (5,7) is in none (far).
struct PatternFixture {
    MmMolecule mol;
    std::unique_ptr<MmForceField> ff = std::make_unique<MmForceField>();

    explicit PatternFixture(int level) {
        const int n = 8;
        mol.nAtoms = n;
        ff->molecule = &mol;
        ff->nAtoms = n;
        ff->nCoords = 3 * n;
        ff->pcgPatternLevel = level;
        ff->pcgClassLimit = 7;
        ff->bondAtoms = {0, 1, 1, 2};
        ff->nHarmBondTerms = 2;
        for (auto& s : ff->pairSets) initAtomPairSet(s, n, 4);
        for (auto& s : ff->reclassedPairs) initAtomPairSet(s, n, 4);
        initAtomPairSet(ff->shortRangePairs, n, 4);
        initAtomPairSet(ff->pairs15x, n, 4);
        addAtomPair(ff->pairSets[0], 3, 4);
        addAtomPair(ff->pairSets[1], 3, 5);
        addAtomPair(ff->pairSets[2], 3, 6);
        addAtomPair(ff->pairSets[3], 3, 7);
        addAtomPair(ff->shortRangePairs, 0, 2);
        addAtomPair(ff->pairs15x, 4, 6);
    }
};

Pairs patternPairs(const MmForceField& ff) {
    Pairs out;
    for (int k = 0; k < ff.pcgPairs.count; ++k)
        out.emplace_back(static_cast<int>(ff.pcgPairs.keys[k] / ff.pcgPairs.keyBase),
                         static_cast<int>(ff.pcgPairs.keys[k] % ff.pcgPairs.keyBase));
    return out;
}

TEST(HessianPattern, PairsByLevel) {
    struct Case {
        int level;
        Pairs pairs;
    };
    // Bonds are always held (the stretch kernels add their blocks at every level).
    const Case kCases[] = {
        {0, {{0, 1}, {1, 2}}},
        {1, {{0, 1}, {1, 2}}},
        {2, {{0, 1}, {1, 2}, {3, 4}, {3, 5}, {3, 6}}},
        {4, {{0, 1}, {1, 2}, {3, 4}, {3, 5}, {3, 6}}},
        {5, {{0, 1}, {0, 2}, {1, 2}, {3, 5}, {4, 6}}},
        {6, {{0, 1}, {0, 2}, {1, 2}, {3, 5}, {3, 6}, {4, 6}}},
        {7, {{0, 1}, {0, 2}, {1, 2}, {3, 5}, {3, 6}, {3, 7}, {4, 6}}},
        {9, {{0, 1}, {0, 2}, {1, 2}, {3, 5}, {3, 6}, {3, 7}, {4, 6}}},
    };
    for (const auto& c : kCases) {
        PatternFixture f(c.level);
        zq::test::MessageCapture capture;
        ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0) << c.level;
        EXPECT_EQ(patternPairs(*f.ff), c.pairs) << c.level;
        EXPECT_EQ(f.ff->pcgPairCount, static_cast<int>(c.pairs.size()));
        char warning[80];
        std::snprintf(warning, sizeof warning, kWarning, c.level);
        EXPECT_EQ(capture.text() == warning, c.level < 5) << capture.text();
        // The store is sized for the pattern and every pair has its block.
        EXPECT_EQ(f.ff->pcgValues.size(), 9 * c.pairs.size() + 6 * 8 + 11);
        EXPECT_EQ(f.ff->pcgColumn.size(), 8 + c.pairs.size() + 3);
        for (const auto& p : c.pairs) EXPECT_GT(findHessianPartner(*f.ff, p.first, p.second), 0);
        EXPECT_LT(findHessianPartner(*f.ff, 5, 7), 0);  // far pairs never
    }
}

TEST(HessianPattern, BoxSizedPatternIsTheUnionOfItsPairsInOrder) {
    // 2,100 atoms as 700 waters: bonds, and each set holding pairs of the neighbouring rows, disjoint between
    // the classes as the classification makes them; the 1-5x set made for more atoms (its keys are read
    // with their own base). The pattern at level 7 is the sorted union of the bonds, the excluded, touching,
    // 1-5x, near and mid pairs, each held once; the 1-4 pairs come only with their class. Each stored pair
    // carries the class of the first set that holds it, in the order 1-4, touching, near, mid, or the bonded
    // class when the connection table holds the bond. Second case: the mid set made for fewer atoms (it is
    // searched, not walked) and a connection table.
    const int n = 2100;
    for (const int midBase : {n, n - 300}) {
        SCOPED_TRACE(midBase);
        MmMolecule mol;
        mol.nAtoms = n;
        auto ff = std::make_unique<MmForceField>();
        ff->molecule = &mol;
        ff->nAtoms = n;
        ff->nCoords = 3 * n;
        ff->pcgPatternLevel = 7;
        ff->pcgClassLimit = 7;
        for (int w = 0; w < n / 3; ++w)
            ff->bondAtoms.insert(ff->bondAtoms.end(), {3 * w, 3 * w + 1, 3 * w, 3 * w + 2});
        ff->nHarmBondTerms = 2 * (n / 3);
        for (auto& s : ff->pairSets) initAtomPairSet(s, n, 4);
        initAtomPairSet(ff->pairSets[3], midBase, 4);
        for (auto& s : ff->reclassedPairs) initAtomPairSet(s, n, 4);
        initAtomPairSet(ff->shortRangePairs, n, 4);
        initAtomPairSet(ff->pairs15x, n + 900, 4);
        const bool withTable = midBase != n;
        auto ic = zq::molecule::allocIcTable(n, 4, 1.0f);
        ASSERT_TRUE(ic);
        if (withTable) {
            for (int a = 1; a <= n; a += 3)
                for (const int b : {a + 1, a + 2}) {
                    const int v = 1;
                    ASSERT_EQ(zq::molecule::addIcBond(ic.get(), &a, &b, &v), 0);
                }
            ff->icTable = ic.get();
        }
        std::vector<std::pair<int, int>> want;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < std::min(n, i + 90); ++j) {
                const int pick = (i * 31 + j * 17) % 11;
                if (pick == 0) addAtomPair(ff->pairSets[0], i, j);
                if (pick == 1 || pick == 2) addAtomPair(ff->pairSets[1], i, j);
                if (pick == 3 || pick == 4 || pick == 5) addAtomPair(ff->pairSets[2], i, j);
                const bool mid = (pick == 6 || pick == 7) && j < midBase;
                if (mid) addAtomPair(ff->pairSets[3], i, j);
                if (pick == 8 || (pick == 2 && j - i < 5)) addAtomPair(ff->shortRangePairs, i, j);
                if (pick == 9 || (pick == 3 && j - i < 9)) addAtomPair(ff->pairs15x, i, j);
                const bool bonded = i % 3 == 0 && (j == i + 1 || j == i + 2);
                if ((pick >= 1 && pick <= 5) || mid || pick == 8 || pick == 9 || bonded)
                    want.emplace_back(i, j);
            }
        ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
        EXPECT_EQ(patternPairs(*ff), want);
        ASSERT_EQ(ff->pcgPairCount, static_cast<int>(want.size()));
        const int32_t classes[4] = {kPcgClass14, kPcgClassTouch, kPcgClassNear, kPcgClassMid};
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(ff->pcgColumn[ff->pcgRowStart[i]], i);
            for (int32_t e = ff->pcgRowStart[i] + 1; e <= ff->pcgRowStart[i] + ff->pcgRowCount[i]; ++e) {
                const int j = ff->pcgColumn[e];
                int32_t cls = kPcgClassOther;
                for (int s = 3; s >= 0; --s)
                    if (zq::molecule::hasAtomPair(ff->pairSets[s], i, j)) cls = classes[s];
                if (withTable && i % 3 == 0 && (j == i + 1 || j == i + 2)) cls = kPcgClassBonded;
                ASSERT_EQ(ff->pcgPairClass[e], cls) << i << " " << j;
            }
        }
        // Past the last entry the column and class stores read zero.
        for (size_t e = static_cast<size_t>(ff->pcgRowStart[n]); e < ff->pcgColumn.size(); ++e) {
            EXPECT_EQ(ff->pcgColumn[e], 0);
            EXPECT_EQ(ff->pcgPairClass[e], 0);
        }
    }
}

TEST(HessianPattern, TermPairsByLevelAndConstraintTerms) {
    // An angle 0-1-2, a torsion 0-1-2-3 and, for SYBYL, a constraint angle 4-5-6 behind the harmonic
    // angles and a constraint torsion 4-5-6-7.
    struct Case {
        int level;
        bool angle, torsion, constraints;
    };
    const Case kCases[] = {{1, false, false, false}, {2, true, false, true}, {3, true, true, true},
                           {4, true, true, true},    {5, true, true, true},  {7, true, true, true}};
    for (const auto& c : kCases) {
        PatternFixture f(c.level);
        f.mol.options.forceFieldCode = 20;
        f.ff->angleAtoms = {0, 1, 0, 1, 2};
        f.ff->nAngleSlots = f.ff->nAngleTerms = 1;
        f.ff->torsionAtoms = {0, 1, 2, 3, 0, 0, 0, 0};
        f.ff->nTorsionTerms = 1;
        f.ff->harmAngleAtoms = {-1, -1, 4, 5, 6};
        f.ff->nConsAngleTerms = 1;
        f.ff->consTorsionAtoms = {4, 5, 6, 7, 0, 0, 0, 0};
        f.ff->nConsTorsionTerms = 1;
        zq::test::MessageCapture capture;
        ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0);
        auto held = [&](int i, int j) { return zq::molecule::hasAtomPair(f.ff->pcgPairs, i, j) == 1; };
        EXPECT_EQ(held(0, 2), c.angle || c.level >= 5) << c.level;  // (0,2) is also excluded
        EXPECT_EQ(held(0, 3), c.torsion) << c.level;
        EXPECT_EQ(held(4, 5), c.constraints) << c.level;
        EXPECT_EQ(held(5, 6), c.constraints) << c.level;
        // The constraint torsion's outer pairs come with the constraint records from level 5, and with the
        // torsion kernels from level 3.
        EXPECT_EQ(held(4, 7), c.level >= 3) << c.level;
        EXPECT_EQ(held(5, 7), c.level >= 3) << c.level;
    }
}

TEST(HessianPattern, RigidGroupPairsDropped) {
    PatternFixture f(7);
    f.ff->ffFlags2 = 0x2000;
    f.ff->rigidGroupOf = {0, 0, 0, 2, 0, 2, 3, 2};  // 0: no group
    ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0);
    const Pairs expected = {{0, 1}, {0, 2}, {1, 2}, {3, 6}, {4, 6}};  // (3,5) and (3,7) in group 2
    EXPECT_EQ(patternPairs(*f.ff), expected);

    f.ff->ffFlags2 = 0;  // without the flag the groups are not looked at
    ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0);
    EXPECT_EQ(f.ff->pcgPairCount, 7);
}

TEST(HessianPattern, GroupBlockStartsAndStoreSizes) {
    struct Case {
        std::vector<int32_t> first, last;
        uint32_t flags2;
        int code;
        std::vector<int32_t> offsets;
        int blocks;
        size_t levels;
        int groupOf5;  // group of atom 5, -1 without groups
    };
    const Case kCases[] = {
        {{}, {}, 0, 10, {}, 0, 1, -1},
        {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 10, std::vector<int32_t>(8, -1), 0, 1, 5},
        {{0, 3, 4}, {2, 3, 7}, 0, 10, {0, -1, 3}, 9, 1, 2},
        {{0, 3, 4}, {2, 3, 7}, 0x100, 12, {0, -1, 3}, 9, 5, 2},
    };
    for (const auto& c : kCases) {
        PatternFixture f(6);
        f.mol.periodic.groupFirstAtom = c.first;
        f.mol.periodic.groupLastAtom = c.last;
        f.mol.periodic.nGroups = static_cast<int>(c.first.size());
        f.mol.options.forceFieldCode = c.code;
        f.ff->molFlags2 = c.flags2;
        f.ff->nbRanges[6] = 2e32;  // no cut-off: the cell classes are not refreshed
        ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0);
        EXPECT_EQ(f.ff->nAtomGroups, static_cast<int>(c.first.size()));
        EXPECT_EQ(f.ff->hessGroupOffset, c.offsets);
        EXPECT_EQ(f.ff->hessGroupBlockCount, c.blocks);
        const size_t n = 8, m = static_cast<size_t>(f.ff->pcgPairCount);
        EXPECT_EQ(f.ff->hessMidDiag.size(), 6 * n + 9);
        EXPECT_EQ(f.ff->hessFarDiag.size(), c.levels * (6 * n + 9));
        EXPECT_EQ(f.ff->hessGroupBlocks.size(), c.levels * (9 * static_cast<size_t>(c.blocks) + 9));
        EXPECT_EQ(f.ff->hdWork.size(), 3 * n);
        EXPECT_EQ(f.ff->polHess.size(), c.code == 12 ? 18 * m + 12 * n + 21 : 0u);
        EXPECT_EQ(f.ff->atomGroup[5], c.groupOf5);
    }
}

TEST(HessianPattern, NoMemoryGivesTwelve) {
    PatternFixture f(6);
    const int previous = zq::molecule::setAtomPairSetMaxCapacity(1);
    zq::test::MessageCapture capture;
    EXPECT_EQ(buildPcgHessianPattern(f.ff.get()), kHessNoMemory);
    zq::molecule::setAtomPairSetMaxCapacity(previous);
    EXPECT_NE(capture.text().find("Unable to allocate memory for sparse (preconditioned) hessian\n"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(hasHessianStore(*f.ff), 0);
}

TEST(HessianPattern, RebuildOnTheSameRecordReusesItsStoresFromZero) {
    // A second set-up builds the pattern again on the record that holds the first one's stores: a smaller
    // pattern takes them over (no fresh pages), a larger one gets new ones; either way the sizes are the
    // pattern's and every value and polarisation entry starts at zero, whatever the last Hessian left.
    PatternFixture f(7);
    f.mol.options.forceFieldCode = 12;  // with the polarisation store
    const size_t n = 8;
    auto dirty = [&] {
        std::fill(f.ff->pcgValues.begin(), f.ff->pcgValues.end(), 7.5);
        std::fill(f.ff->polHess.begin(), f.ff->polHess.end(), -3.0);
        std::fill(f.ff->pcgColumn.begin(), f.ff->pcgColumn.end(), 99);
        std::fill(f.ff->pcgPairClass.begin(), f.ff->pcgPairClass.end(), 99);
    };
    struct Step {
        int level;
        size_t pairs;
        bool keepsRoom;  // the store is larger than this pattern needs (the earlier one's)
    };
    const Step kSteps[] = {{7, 7, false}, {5, 5, true}, {7, 7, false}, {7, 7, false}};
    for (const auto& step : kSteps) {
        f.ff->pcgPatternLevel = step.level;
        zq::test::MessageCapture capture;
        ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0) << step.level;
        ASSERT_EQ(static_cast<size_t>(f.ff->pcgPairCount), step.pairs);
        EXPECT_EQ(f.ff->pcgValues.size(), 9 * step.pairs + 6 * n + 11);
        EXPECT_EQ(f.ff->polHess.size(), 18 * step.pairs + 12 * n + 21);
        EXPECT_EQ(f.ff->pcgColumn.size(), n + step.pairs + 3);
        EXPECT_EQ(f.ff->pcgValues.capacity() > f.ff->pcgValues.size(), step.keepsRoom) << step.level;
        EXPECT_EQ(f.ff->pcgPairs.keys.capacity() > f.ff->pcgPairs.keys.size(), step.keepsRoom) << step.level;
        EXPECT_TRUE(std::all_of(f.ff->pcgValues.begin(), f.ff->pcgValues.end(), [](double v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(f.ff->polHess.begin(), f.ff->polHess.end(), [](double v) { return v == 0; }));
        EXPECT_EQ(f.ff->pcgRowStart[n], static_cast<int32_t>(n + step.pairs));
        // The column and class stores past the last entry are cleared too, not left as the last build wrote.
        EXPECT_TRUE(std::all_of(f.ff->pcgColumn.begin() + f.ff->pcgRowStart[n], f.ff->pcgColumn.end(),
                                [](int32_t v) { return v == 0; }));
        EXPECT_TRUE(std::all_of(f.ff->pcgPairClass.begin() + f.ff->pcgRowStart[n], f.ff->pcgPairClass.end(),
                                [](int8_t v) { return v == 0; }));
        for (const auto& p : patternPairs(*f.ff)) EXPECT_GT(findHessianPartner(*f.ff, p.first, p.second), 0);
        EXPECT_EQ(findHessianPartner(*f.ff, 3, 7) > 0, step.level >= 7);
        dirty();
    }
}

TEST(HessianPattern, ClassSetKeysOutsideThePairsAreLeftOut) {
    // A class set of the record's atom count holding a key of an atom with itself and one past the last
    // pair: both are dropped, the set's real pairs kept.
    PatternFixture f(7);
    auto& touch = f.ff->pairSets[1];
    ASSERT_GE(touch.keys.size(), 3u);
    touch.keys[0] = 3 * 8 + 3;
    touch.keys[1] = 3 * 8 + 5;
    touch.keys[2] = 8 * 8 + 2;
    touch.count = 3;
    ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0);
    const Pairs expected = {{0, 1}, {0, 2}, {1, 2}, {3, 5}, {3, 6}, {3, 7}, {4, 6}};
    EXPECT_EQ(patternPairs(*f.ff), expected);
}

TEST(HessianPattern, CheckedLookupStopsAtTheRowEnd) {
    PatternFixture f(6);
    ASSERT_EQ(buildPcgHessianPattern(f.ff.get()), 0);
    struct Case {
        int i, j;
        int status;
    };
    // (3,7) is a mid pair, not held at level 6; row 3 holds (3,5) and (3,6), row 4 holds (4,6).
    const Case kCases[] = {{3, 6, 0},
                           {6, 3, 0},
                           {3, 7, kHessMissingPair},
                           {7, 3, kHessMissingPair},
                           {4, 5, kHessMissingPair},
                           {2, 2, kHessMissingPair},
                           {0, 9, kHessMissingPair}};
    for (const auto& c : kCases) {
        HessBlockPos pos;
        zq::test::MessageCapture capture;
        EXPECT_EQ(findPatternBlock(*f.ff, c.i, c.j, &pos), c.status) << c.i << "-" << c.j;
        if (c.status == 0) {
            EXPECT_GE(pos.row[0], 0);
            EXPECT_EQ(pos.transposed, c.i > c.j);
            EXPECT_TRUE(capture.text().empty());
        } else {
            char expected[96];
            std::snprintf(expected, sizeof expected,
                          " Internal error: atom pair %d-%d is not in the sparse (PCG) hessian pattern\n",
                          c.i + 1, c.j + 1);
            EXPECT_EQ(capture.text(), expected);
            EXPECT_EQ(pos.row[0], -1);  // left untouched
        }
    }
}

}  // namespace
}  // namespace zq::energy
