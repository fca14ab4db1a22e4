// Tests of the sparse Hessian store: pattern rows, block layout and scan, growth, class moves, expansion.
#include "mechanics/energy/hessian_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace zq::energy {
namespace {

using zq::molecule::addAtomPair;
using zq::molecule::initAtomPairSet;

// Chain 0-1-2-...-(n-1) with harmonic bonds, angles and torsions along it.
std::unique_ptr<MmForceField> chain(int n, int classLimit = 7) {
    auto ff = std::make_unique<MmForceField>();
    // The lists below come out as n-1 bonds, n-2 angles and n-3 torsions; a chain too short for a
    // family gets none, so chain(3) has two bonds, one angle and no torsion.
    ff->nAtoms = n;
    ff->nCoords = 3 * n;
    // Tests that want nonbonded pairs or class moves to reach the pattern raise this level before
    // they build it.
    ff->pcgPatternLevel = 5;
    ff->pcgClassLimit = classLimit;
    for (int i = 0; i + 1 < n; ++i) {
        ff->bondAtoms.insert(ff->bondAtoms.end(), {i, i + 1});
        ++ff->nHarmBondTerms;
    }
    for (int i = 0; i + 2 < n; ++i) {
        // A harmonic angle record has five slots with its atoms in the last three; the two leading
        // slots are -1 here.
        ff->harmAngleAtoms.insert(ff->harmAngleAtoms.end(), {-1, -1, i, i + 1, i + 2});
        ++ff->nHarmAngleTerms;
    }
    for (int i = 0; i + 3 < n; ++i) {
        // A torsion record is eight integers wide, atoms in the first four.
        ff->torsionAtoms.insert(ff->torsionAtoms.end(), {i, i + 1, i + 2, i + 3, 0, 0, 0, 0});
        ++ff->nTorsionTerms;
    }
    // Tests add pairs to these sets by hand, so each is initialised for n atoms up front.
    for (auto& s : ff->pairSets) initAtomPairSet(s, n, 4);
    for (auto& s : ff->reclassedPairs) initAtomPairSet(s, n, 4);
    return ff;
}

// Cuts row i out of the shared column array, from its own start to the start of the next row. The
// slice includes the leading entry for atom i itself, so it is one longer than pcgRowCount[i].
std::vector<int> rowColumns(const MmForceField& ff, int i) {
    return std::vector<int>(ff.pcgColumn.begin() + ff.pcgRowStart[i],
                            ff.pcgColumn.begin() + ff.pcgRowStart[i + 1]);
}

TEST(HessianStore, PatternRowsFromBondedTerms) {
    auto ff = chain(6);
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    // Bonds, angles and torsions: 5 + 4 + 3 pairs.
    EXPECT_EQ(ff->pcgPairCount, 12);
    // Each row opens with its own atom and then lists higher partners only, in rising order, so a
    // pair is held once, under its lower atom. Row 0 gets 1 from a bond, 2 from an angle and 3
    // from a torsion.
    const std::vector<std::vector<int>> expected = {{0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 5},
                                                    {3, 4, 5},    {4, 5},       {5}};
    // Running offset into the value array: a row takes 6 values for the upper triangle of its
    // diagonal block and 9 for each partner. Row 0 with three partners takes 6 + 27 = 33, so row 1
    // starts at 33.
    int value = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rowColumns(*ff, i), expected[i]) << "row " << i;
        EXPECT_EQ(ff->pcgRowCount[i], static_cast<int>(expected[i].size()) - 1);
        EXPECT_EQ(ff->pcgValueStart[i], value);
        value += 6 + 9 * ff->pcgRowCount[i];
    }
    // The scalar need counts 3 values per atom, not the 6 a diagonal block takes in the store: 18
    // + 108 = 126.
    EXPECT_EQ(ff->pcgScalarNeed, 3 * 6 + 9 * 12);
    EXPECT_EQ(ff->pcgPatternSize, ff->pcgScalarNeed);
    EXPECT_EQ(ff->hdWork.size(), 18u);
    EXPECT_EQ(ff->hessMidDiag.size(), 6u * 6 + 9);

    // No terms: every row just its own entry with 6 values.
    auto empty = std::make_unique<MmForceField>();
    // Only the atom count is set, so the build must also cope without the pair set initialisation
    // that chain() does.
    empty->nAtoms = 4;
    ASSERT_EQ(buildPcgHessianPattern(empty.get()), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rowColumns(*empty, i), std::vector<int>{i});
        EXPECT_EQ(empty->pcgValueStart[i], 6 * i);
    }
    EXPECT_EQ(empty->pcgScalarNeed, 12);
}

// A pair's class follows the set that holds it, not the term that brought it into the pattern: (0,
// 2) and (1, 3) are both ends of angles, but only (0, 2) is in the touching set, so (1, 3) is
// classed as other.
TEST(HessianStore, PairClassesAndClassLimit) {
    auto ff = chain(5, 4);
    auto ic = zq::molecule::allocIcTable(5, 4, 1.0f);
    ASSERT_TRUE(ic);
    // The table numbers atoms from 1, the force field record from 0: bond 1-2 here is pair (0, 1)
    // below.
    for (int a = 1; a < 5; ++a) {
        const int b = a + 1, v = 1;
        ASSERT_EQ(zq::molecule::addIcBond(ic.get(), &a, &b, &v), 0);
    }
    // The record gets a bare pointer while ic keeps ownership, so ic has to stay alive through the
    // build.
    ff->icTable = ic.get();
    addAtomPair(ff->pairSets[0], 0, 3);  // 1-4
    addAtomPair(ff->pairSets[1], 0, 2);  // touching
    addAtomPair(ff->pairSets[2], 1, 4);  // near, admitted at level 6
    ff->pcgPatternLevel = 6;
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    struct Case {
        int i, j;
        int32_t cls;
    };
    const Case kCases[] = {{0, 1, kPcgClassBonded}, {0, 2, kPcgClassTouch}, {0, 3, kPcgClass14},
                           {1, 3, kPcgClassOther},  {1, 4, kPcgClassNear},  {2, 3, kPcgClassBonded}};
    for (const auto& c : kCases) {
        // The result is an offset within the row. Offset 0 is the atom's own entry, so a found
        // partner is always above 0 and a missing one gives -1.
        const int k = findHessianPartner(*ff, c.i, c.j);
        ASSERT_GT(k, 0) << c.i << "-" << c.j;
        EXPECT_EQ(ff->pcgPairClass[ff->pcgRowStart[c.i] + k], c.cls) << c.i << "-" << c.j;
    }
    // Classes above the limit 4 (1-4 and near) stay in the store but not in the scalar need.
    int kept = 0;
    // Entries of -1 hold no partner and own entries are no pairs, so both are left out of the
    // count.
    for (int e = 0; e < ff->pcgRowStart[5]; ++e)
        if (ff->pcgColumn[e] != -1 && ff->pcgPairClass[e] != kPcgClassOwn && ff->pcgPairClass[e] <= 4) ++kept;
    // The pairs added by hand were already in the pattern through angles and torsions, so the
    // count stays 4 + 3 + 2 = 9. Dropping (0, 3) and (1, 4) leaves 7, and the need is 15 + 63 =
    // 78.
    EXPECT_EQ(ff->pcgPairCount, 9);
    EXPECT_EQ(kept, 7);
    EXPECT_EQ(ff->pcgScalarNeed, 15 + 9 * kept);
}

TEST(HessianStore, BlockLayoutAndBoundedScan) {
    auto ff = chain(4);
    // Only bonds: row 0 holds partner 1, row 1 partner 2, row 2 partner 3.
    ff->nHarmAngleTerms = 0;
    // The atom lists stay filled; setting the counts to zero is enough to take these terms out of
    // the pattern.
    ff->nTorsionTerms = 0;
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    // (0, 2) is not in row 0, though column 2 follows right behind it in row 1: the scan stops at the row.
    EXPECT_EQ(findHessianPartner(*ff, 0, 2), -1);
    EXPECT_EQ(findHessianPartner(*ff, 0, 3), -1);
    EXPECT_EQ(findHessianPartner(*ff, 2, 3), 1);
    // An atom is not its own partner, even though column 3 is the first entry of row 3.
    EXPECT_EQ(findHessianPartner(*ff, 3, 3), -1);
    EXPECT_EQ(findHessianPartner(*ff, 2, 7), -1);
    const double b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Adding a block for an absent pair must return 0 and change no value, whichever atom is named
    // first.
    const auto before = ff->pcgValues;
    EXPECT_EQ(addHessianBlock(*ff, 0, 2, b), 0);
    EXPECT_EQ(addHessianBlock(*ff, 2, 0, b), 0);
    EXPECT_EQ(ff->pcgValues, before);

    // Row 1 (A = 1, s = 15): partner block rows at s + 3, s + 3A + 5, s + 6A + 6.
    ASSERT_EQ(ff->pcgValueStart[1], 15);
    ASSERT_EQ(addHessianBlock(*ff, 1, 2, b), 1);
    const int s = 15;
    // The row is stored as three scalar rows of an upper triangle, of lengths 3 + 3A, 2 + 3A and 1
    // + 3A. With A = 1 they start at 15, 21 and 26, and the partner block follows the 3, 2 and 1
    // diagonal values, at 18, 23 and 27.
    const int rows[3] = {s + 3, s + 3 + 3 + 2, s + 6 + 3 + 3};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ff->pcgValues[rows[r] + c], b[3 * r + c]) << r << c;
    // Seen from the higher atom the same block comes back transposed.
    ASSERT_EQ(addHessianBlock(*ff, 2, 1, b), 1);
    // Blocks are added, not overwritten: element (0, 1) now holds 2 + 4 = 6.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(ff->pcgValues[rows[r] + c], b[3 * r + c] + b[3 * c + r]);
    const double d[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(addHessianDiagonal(*ff, 1, d), 1);
    // The six diagonal values go to the heads of the three scalar rows: 15 to 17, 21 to 22, and
    // 26.
    const int diag[6] = {s, s + 1, s + 2, s + 6, s + 7, s + 11};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(ff->pcgValues[diag[k]], d[k]);
    // Atoms run from 0 to 3, so atom 4 is refused with 0.
    EXPECT_EQ(addHessianDiagonal(*ff, 4, d), 0);

    // A term over (3, ligand point -1 absent, 2): its (2, 3) block lands, the unknown atom is skipped.
    std::vector<double> h(81, 0.5);
    const int atoms[3] = {3, -1, 2};
    // The return value counts pairs that found no place in the pattern; pairs with an unknown atom
    // do not count.
    EXPECT_EQ(addTermHessian(*ff, atoms, 3, h.data()), 0);
    const int atoms2[2] = {0, 3};
    EXPECT_EQ(addTermHessian(*ff, atoms2, 2, h.data()), 1);  // (0, 3) is not in the pattern
}

TEST(HessianStore, FailedGrowthLeavesStoreConsistent) {
    auto ff = chain(5);
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    const auto columns = ff->pcgColumn;
    const auto values = ff->pcgValues;
    const auto rowStart = ff->pcgRowStart;
    const int capacity = ff->pcgPairCapacity;
    // This pair goes into the pair set only. The rows do not know it until growPcgHessian indexes
    // them again.
    addAtomPair(ff->pcgPairs, 0, 4);
    ff->pcgPairCount = ff->pcgPairs.count;

    {
        zq::test::MessageCapture capture;
        // The limit is set without naming a record, so the old value is put back before the growth
        // that has to succeed.
        const int oldLimit = setPcgHessianPairLimit(capacity);
        EXPECT_EQ(growPcgHessian(ff.get()), kHessNoMemory);
        setPcgHessianPairLimit(oldLimit);
        EXPECT_EQ(capture.text(), "Unable to realloc more space for the sparse (PCG) hessian\n");
    }
    // Nothing enlarged against the old capacity, rows untouched.
    EXPECT_EQ(ff->pcgPairCapacity, capacity);
    EXPECT_EQ(ff->pcgColumn, columns);
    EXPECT_EQ(ff->pcgValues, values);
    EXPECT_EQ(ff->pcgRowStart, rowStart);
    EXPECT_EQ(findHessianPartner(*ff, 0, 4), -1);

    ASSERT_EQ(growPcgHessian(ff.get()), 0);
    EXPECT_EQ(ff->pcgPairCapacity, capacity + 1);
    // Columns need one own entry per atom, one per pair and 3 more; values need 6 per atom, 9 per
    // pair and 11 more.
    EXPECT_EQ(ff->pcgColumn.size(), 5u + capacity + 1 + 3);
    EXPECT_EQ(ff->pcgValues.size(), 9u * (capacity + 1) + 6 * 5 + 11);
    // Row 0 now reads 0, 1, 2, 3, 4, which puts the new partner at offset 4.
    EXPECT_EQ(findHessianPartner(*ff, 0, 4), 4);
}

TEST(HessianStore, ClassMovesByPatternLevel) {
    struct Case {
        int level;
        uint32_t flags2;
        bool pairInPattern;  // after near->mid of (0, 4) and far->mid of (1, 5)
        bool farInPattern;
        int result;
    };
    // Level 6: near->mid drops the pair from the pattern, far->mid does not add. Level 7: both stay in.
    const Case kCases[] = {{6, 0, false, false, 0}, {7, 0, true, true, 0}, {5, 0, true, false, 0}};
    for (const auto& c : kCases) {
        auto ff = chain(6);
        ff->pcgPatternLevel = c.level;
        ff->molFlags2 = c.flags2;
        addAtomPair(ff->pairSets[2], 0, 4);
        ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
        if (c.level < 6) addAtomPair(ff->pcgPairs, 0, 4);  // a pattern pair the moves must leave alone
        ff->pcgPairCount = ff->pcgPairs.count;
        // Indexes the rows again so that the lookups below start from a store that agrees with the
        // pair set.
        ASSERT_EQ(growPcgHessian(ff.get()), 0);
        // Moves wait in these queues until applyNbClassMoves carries them out: queue 2 holds near
        // to mid, queue 5 far to mid.
        addAtomPair(ff->reclassedPairs[2], 0, 4);
        addAtomPair(ff->reclassedPairs[5], 1, 5);
        EXPECT_EQ(applyNbClassMoves(ff.get()), c.result) << c.level;
        EXPECT_EQ(zq::molecule::hasAtomPair(ff->pairSets[2], 0, 4), 0);
        EXPECT_EQ(zq::molecule::hasAtomPair(ff->pairSets[3], 0, 4), 1);
        EXPECT_EQ(zq::molecule::hasAtomPair(ff->pairSets[3], 1, 5), 1);
        EXPECT_EQ(findHessianPartner(*ff, 0, 4) > 0, c.pairInPattern) << c.level;
        EXPECT_EQ(findHessianPartner(*ff, 1, 5) > 0, c.farInPattern) << c.level;
        EXPECT_EQ(ff->pcgPairCount, ff->pcgPairs.count);
        // Applying the moves empties the queues, which is why a second call has nothing to do and
        // returns 0.
        for (const auto& s : ff->reclassedPairs) EXPECT_EQ(s.count, 0);
        EXPECT_EQ(applyNbClassMoves(ff.get()), 0);  // nothing pending
    }
    // Dynamics: the sets and the count follow, the store is not re-indexed.
    auto ff = chain(5);
    ff->pcgPatternLevel = 7;
    ff->molFlags2 = kMm2Dynamics;
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    const auto rows = ff->pcgRowStart;
    addAtomPair(ff->reclassedPairs[5], 0, 4);
    // With the dynamics flag the call returns the pattern's pair count instead of 0.
    EXPECT_EQ(applyNbClassMoves(ff.get()), ff->pcgPairs.count);
    EXPECT_EQ(ff->pcgPairCount, ff->pcgPairs.count);
    EXPECT_EQ(ff->pcgRowStart, rows);
    EXPECT_EQ(findHessianPartner(*ff, 0, 4), -1);
}

// Scalar structure of the block rows.
struct ScalarHessianStore {
    // Row starts and columns both count from 1, and each row holds only the columns from its
    // diagonal on.
    std::vector<int32_t> rowStart, column;
    std::vector<double> values;
};

ScalarHessianStore expand(MmForceField& ff, int* result) {
    // A reduced coordinate count, when set, takes the place of the atom count and is cut to whole
    // atoms.
    const int rows = 3 * (ff.nReduced > 0 ? ff.nReduced / 3 : ff.nAtoms);
    ScalarHessianStore s;
    s.rowStart.assign(rows + 1, 0);
    // The filler -7 is no valid column, so an entry the expansion failed to write shows up in a
    // comparison.
    s.column.assign(ff.pcgScalarCapacity + 3, -7);
    s.values.assign(ff.pcgScalarCapacity + 3, 0.0);
    *result = dumpPcgHessianPattern(rows, s.values.data(), s.rowStart.data(), s.column.data(), &ff);
    return s;
}

std::vector<int> scalarRow(const ScalarHessianStore& s, int r) {
    // Both ends drop by one to turn the one-based row starts into vector offsets.
    return std::vector<int>(s.column.begin() + s.rowStart[r] - 1, s.column.begin() + s.rowStart[r + 1] - 1);
}

TEST(HessianStore, ScalarExpansionAndOverflow) {
    auto ff = chain(3);  // pairs (0,1), (0,2), (1,2)
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    // The need counts 3 values per atom but the expansion writes 6, so three atoms take 9 more: 36
    // + 9 = 45, exactly the entries written.
    ff->pcgScalarCapacity = ff->pcgScalarNeed + 9;
    int result = -1;
    ScalarHessianStore s = expand(*ff, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(scalarRow(s, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(scalarRow(s, 1), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(scalarRow(s, 2), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(scalarRow(s, 5), (std::vector<int>{6, 7, 8, 9}));
    EXPECT_EQ(scalarRow(s, 8), (std::vector<int>{9}));
    EXPECT_EQ(s.rowStart[9], 1 + 9 + 8 + 7 + 6 + 5 + 4 + 3 + 2 + 1);
    // The record keeps the caller's row array by pointer. Returning the vectors from expand()
    // leaves their buffers in place, so the addresses still agree, and s must outlive any use of
    // that pointer.
    EXPECT_EQ(ff->pcgScalarRowStart, s.rowStart.data());

    // One block short: from the overflow on every scalar row holds only its diagonal element.
    ff->pcgScalarCapacity = 3 * 3 + 9 * 3 - 3;
    s = expand(*ff, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(scalarRow(s, 0), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(scalarRow(s, 3), (std::vector<int>{4, 5, 6}));  // room ran out before (1, 2)
    EXPECT_EQ(scalarRow(s, 4), (std::vector<int>{5}));
    EXPECT_EQ(scalarRow(s, 6), (std::vector<int>{7}));
    EXPECT_EQ(scalarRow(s, 8), (std::vector<int>{9}));
    // The rows hold 9 + 8 + 7 + 3 and then five single elements, 32 in all against a capacity of
    // 33.
    EXPECT_LE(s.rowStart[9] - 1, ff->pcgScalarCapacity);

    // Blocks above the class limit are not expanded.
    ff->pcgClassLimit = 0;
    // Ample room, so the short rows can only come from the class limit and not from an overflow.
    ff->pcgScalarCapacity = 100;
    s = expand(*ff, &result);
    EXPECT_EQ(scalarRow(s, 0), (std::vector<int>{1, 2, 3}));
}

TEST(HessianStore, ScalarCapacity) {
    struct Case {
        int reduced, patternSize, expected;
    };
    // 3v + 9 * ((int(1.1 m) + 28 - v / 3) / 9), truncating.
    const Case kCases[] = {{0, 0, 27},
                           {0, 126, 9 * ((138 + 28) / 9)},
                           {18, 126, 54 + 9 * ((138 + 28 - 6) / 9)},
                           {0, 10, 9 * ((11 + 28) / 9)}};
    for (const auto& c : kCases) {
        MmForceField ff;
        ff.nReduced = c.reduced;
        // The size is set by hand, so no pattern has to be built for this test.
        ff.pcgPatternSize = c.patternSize;
        EXPECT_EQ(sizePcgHessian(&ff), c.expected) << c.reduced << " " << c.patternSize;
        EXPECT_EQ(ff.pcgScalarCapacity, c.expected);
    }
}

TEST(HessianStore, PairListPrintout) {
    auto ff = chain(3);
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    // Labels of width 6 with no terminator: printed cut at the width, padded to five places.
    const char labels[] = "C1    C22222O3xxxx";
    // The record points into labels, which therefore has to live until the printout is done.
    ff->atomLabel = labels;
    ff->labelStride = 6;
    zq::test::MessageCapture capture;
    dumpPcgHessianPairs(ff.get());
    EXPECT_EQ(capture.text(),
              "Dumping list of atom pairs in sparse hessian (3)\n"
              "<C1    ,C22222> <C1    ,O3xxxx> <C22222,O3xxxx> \n");
}

TEST(HessianStore, BlockDiagonalPrintout) {
    auto ff = chain(2);
    ASSERT_EQ(buildPcgHessianPattern(ff.get()), 0);
    // Each atom has six values, the upper triangle of its block row by row, so offset 6 is the
    // second atom, printed as 2. The first atom's block stays zero.
    for (int k = 0; k < 6; ++k) {
        ff->hessMidDiag[6 + k] = 0.5 * (k + 1);
        ff->hessFarDiag[6 + k] = -0.25 * (k + 1);
    }
    setMmPrintLevel(ff->molFlags, 4);
    zq::test::MessageCapture capture;
    printHessianBlockDiagonals(nullptr, nullptr, nullptr, ff.get());
    const std::string& out = capture.text();
    EXPECT_NE(out.find("Mid/Far Block Diagonals of Hessian\n"
                       "   1 :   0.000000   0.000000   0.000000     0.000000   0.000000   0.000000\n"),
              std::string::npos)
        << out;
    // Values 1 to 3 fill the first printed line, 4 and 5 the second and 6 the third; dots stand
    // for the lower triangle, which is not stored.
    EXPECT_NE(out.find("   2 :   0.500000   1.000000   1.500000    -0.250000  -0.500000  -0.750000\n"
                       "     :        ...   2.000000   2.500000          ...  -1.000000  -1.250000\n"
                       "     :        ...        ...   3.000000          ...        ...  -1.500000\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Group Block Diagonals of Hessian\n"), std::string::npos);
    EXPECT_EQ(out.find("PCG hessian map"), std::string::npos);  // no scalar arrays given
}

}  // namespace
}  // namespace zq::energy
