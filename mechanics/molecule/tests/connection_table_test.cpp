// Tests of the bond connection table: layout, overflow, bond count, limits, damage, a reference model.
#include "mechanics/molecule/connection_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::molecule {
namespace {

using zq::test::capturedOutput;

// Captures the messages the table code prints, so tests can compare their exact text. Output
// accumulates within a test, which is why the tests clear it before provoking the next message.
class ConnectionTableTest : public ::testing::Test {
  protected:
    zq::test::MessageCapture messages_;
};

// The table functions take their arguments by address. These wrappers take them by value, so tests
// can pass literals and loop expressions.
int add(BondConnectionTable* t, int i, int j, int value = 1) {
    return addIcBond(t, &i, &j, &value);
}
int remove(BondConnectionTable* t, int i, int j) {
    return deleteIcBond(t, &i, &j);
}
int find(const BondConnectionTable* t, int a, int b) {
    return findIcBond(t, &a, &b);
}

// The neighbours getIcNeighbours lists, with its status.
std::vector<int> neighbours(const BondConnectionTable* t, int atom, int* status = nullptr) {
    // Prefilled with -7, so an entry that is counted but never written shows up in the returned
    // list.
    int list[kIcMaxListed + 1];
    int count = -1;
    std::fill(std::begin(list), std::end(list), -7);
    const int rc = getIcNeighbours(t, &atom, &count, list);
    if (status) *status = rc;
    // A count left at -1 or set negative yields an empty list instead of a reversed range.
    return std::vector<int>(list, list + std::max(count, 0));
}

int word(const BondConnectionTable& t, int64_t index) {
    return t.words[index];
}

TEST_F(ConnectionTableTest, CreationLaysOutTheHeader) {
    struct Case {
        int maxAtoms, slots;
        float growth;
        // The atom rows are maxAtoms + 4 and the overflow top is R + 1. For 5 atoms, 6 slots and
        // growth 1.5: 9 rows, 9 × 1.5 = 13.5 truncated to R = 13, top 14, and an extent of (26 +
        // 6) × 6 × 4 = 768 bytes.
        int atomRows, overflowTop, extent;
    };
    // R = trunc((maxAtoms + 4) × growth); extent = (2R + 6) × slots × 4 bytes.
    const Case kCases[] = {
        {10, 4, 2.0f, 14, 29, (2 * 28 + 6) * 4 * 4},
        {0, 4, 2.0f, 4, 9, (2 * 8 + 6) * 4 * 4},
        {5, 6, 1.5f, 9, 14, (2 * 13 + 6) * 6 * 4},
        {1000, 4, 2.0f, 1004, 2009, (2 * 2008 + 6) * 4 * 4},
    };
    for (const Case& c : kCases) {
        auto t = allocIcTable(c.maxAtoms, c.slots, c.growth);
        ASSERT_NE(t, nullptr) << c.maxAtoms;
        EXPECT_EQ(word(*t, kIcAtomRows), c.atomRows);
        EXPECT_EQ(word(*t, kIcOverflowTop), c.overflowTop);
        EXPECT_EQ(word(*t, kIcSlotsPerRow), c.slots);
        EXPECT_EQ(word(*t, kIcOverflowUsed), 0);
        EXPECT_EQ(word(*t, kIcTableExtent), c.extent);
        EXPECT_EQ(word(*t, kIcBondCount), 0);
        EXPECT_EQ(icTableExtent(t.get()), c.extent);
        // Four times the extent is reserved, all zero past the header.
        EXPECT_EQ(t->words.size() * sizeof(int32_t), 4u * c.extent);
        EXPECT_EQ(std::count(t->words.begin() + kIcHeaderWords, t->words.end(), 0),
                  static_cast<long>(t->words.size()) - kIcHeaderWords);
    }
    EXPECT_EQ(capturedOutput(), "");

    struct Refusal {
        int maxAtoms, slots;
        float growth;
        const char* message;
    };
    // With growth 0.5, R is 7 and the extent is (14 + 6) × 4 × 4 = 320 bytes, or ten rows of eight
    // words, too few for the 14 atom rows. With -5 atoms the row count itself is negative.
    const Refusal kRefusals[] = {
        {10, 3, 2.0f, "Bond Connection Table (ic) must have at least 4 bonds/atoms\n"},
        {10, 0, 2.0f, "Bond Connection Table (ic) must have at least 4 bonds/atoms\n"},
        {-5, 4, 2.0f, "Unable to allocate memory for bond table\n"},
        {200000000, 4, 2.0f, "Unable to allocate memory for bond table\n"},  // extent past 2^31 bytes
        {10, 4, 0.5f, "Unable to allocate memory for bond table\n"},         // atom rows outside the extent
        {10, 4, -1.0f, "Unable to allocate memory for bond table\n"},
        {10, 4, std::numeric_limits<float>::infinity(), "Unable to allocate memory for bond table\n"},
        {10, 4, std::numeric_limits<float>::quiet_NaN(), "Unable to allocate memory for bond table\n"},
    };
    for (const Refusal& r : kRefusals) {
        capturedOutput().clear();
        EXPECT_EQ(allocIcTable(r.maxAtoms, r.slots, r.growth), nullptr) << r.maxAtoms << " " << r.growth;
        EXPECT_EQ(capturedOutput(), r.message);
    }
}

TEST_F(ConnectionTableTest, FifthNeighbourGoesToAnOverflowBlockAndComesBack) {
    auto t = allocIcTable(10, 4, 2.0f);
    const int top = word(*t, kIcOverflowTop);
    // Four slots of two words each, neighbour then value. Atom 1's row therefore starts at word 8,
    // and its last slot at word 14.
    const int rowWidth = 8;
    // The values 12 to 16 differ from the atom numbers, so swapped neighbour and value words would
    // be noticed in the block below.
    for (int j = 2; j <= 6; ++j) ASSERT_EQ(add(t.get(), 1, j, 10 + j), kIcOk);
    EXPECT_EQ(neighbours(t.get(), 1), (std::vector<int>{2, 3, 4, 5, 6}));
    EXPECT_EQ(word(*t, kIcBondCount), 5);
    EXPECT_EQ(word(*t, kIcOverflowUsed), 1);
    // Row 1: three entries and the link -1 in the last slot; block 1 (row R) holds the fourth and fifth.
    EXPECT_EQ(word(*t, 1 * rowWidth + 6), -1);
    // With R = 28 the top is 29, so block 1 starts at word 28 × 8 = 224.
    const int block = (top - 1) * rowWidth;
    EXPECT_EQ(std::vector<int>(t->words.begin() + block, t->words.begin() + block + 6),
              (std::vector<int>{5, 15, 6, 16, 0, 0}));

    // Removing an entry of the row pulls the last entry up; emptying the block clears the link.
    EXPECT_EQ(remove(t.get(), 1, 3), 1);
    EXPECT_EQ(neighbours(t.get(), 1), (std::vector<int>{2, 6, 4, 5}));
    // The bond was added as 1-5 and is removed as 5-1: the order of the ends does not matter. 5
    // was the last entry in the block, so the row is left with three direct entries and no link.
    EXPECT_EQ(remove(t.get(), 5, 1), 1);
    EXPECT_EQ(word(*t, 1 * rowWidth + 6), 0);
    EXPECT_EQ(word(*t, block), 0);
    EXPECT_EQ(neighbours(t.get(), 1), (std::vector<int>{2, 6, 4}));
    EXPECT_EQ(word(*t, kIcBondCount), 3);

    // The row fills again, and the next overflow takes the emptied block instead of a fresh one.
    ASSERT_EQ(add(t.get(), 1, 7), kIcOk);
    ASSERT_EQ(add(t.get(), 1, 8), kIcOk);
    EXPECT_EQ(word(*t, kIcOverflowUsed), 1);
    EXPECT_EQ(word(*t, 1 * rowWidth + 6), -1);
    EXPECT_EQ(neighbours(t.get(), 1), (std::vector<int>{2, 6, 4, 7, 8}));
    // Other atoms' rows hold their own side of each bond.
    EXPECT_EQ(neighbours(t.get(), 6), (std::vector<int>{1}));
    // Removing 1-3 also took atom 1 out of atom 3's row.
    EXPECT_EQ(neighbours(t.get(), 3), (std::vector<int>{}));
    EXPECT_EQ(capturedOutput(), "");
}

TEST_F(ConnectionTableTest, BondCountFollowsTheBonds) {
    auto t = allocIcTable(10, 4, 2.0f);
    struct Step {
        // Only 'a' and 'd' work on both atoms' rows; 'n' writes the row of i alone, which is why
        // 5-6 then reads 7 one way and 0 the other.
        char op;  // a add, d delete, n one-sided add
        int i, j, value;
        int result, bondCount, valueIJ, valueJI;
    };
    // The steps share one table and depend on their order. The one-sided 5-6 is never counted,
    // even once completed, so after 1-2 goes the count is 0, and deleting 5-6 succeeds without
    // lowering it. A self-bond such as 7-7 counts as one bond.
    const Step kSteps[] = {
        {'a', 1, 2, 1, kIcOk, 1, 1, 1},
        {'a', 2, 1, 2, kIcOk, 1, 2, 2},  // again, either way round: only the value changes
        {'a', 1, 2, 3, kIcOk, 1, 3, 3},
        {'a', 3, 4, 0, kIcOk, 2, 0, 0},  // a value of 0 reads like no bond
        {'d', 4, 3, 0, 1, 1, 0, 0},
        {'d', 4, 3, 0, 0, 1, 0, 0},  // absent
        {'n', 5, 6, 7, kIcOk, 1, 7, 0},
        {'a', 6, 5, 8, kIcOk, 1, 8, 8},  // completes a one-sided entry: not a new bond
        {'d', 1, 2, 0, 1, 0, 0, 0},
        {'d', 5, 6, 0, 1, 0, 0, 0},  // never below 0
        {'a', 7, 7, 4, kIcOk, 1, 4, 4},
        {'d', 7, 7, 0, 1, 0, 0, 0},
    };
    for (const Step& s : kSteps) {
        int rc = 0;
        if (s.op == 'a') rc = add(t.get(), s.i, s.j, s.value);
        if (s.op == 'd') rc = remove(t.get(), s.i, s.j);
        if (s.op == 'n') rc = addIcNeighbour(t.get(), &s.i, &s.j, &s.value);
        EXPECT_EQ(rc, s.result) << s.op << s.i << s.j;
        EXPECT_EQ(icBondCount(t.get()), s.bondCount) << s.op << s.i << s.j;
        EXPECT_EQ(find(t.get(), s.i, s.j), s.valueIJ) << s.op << s.i << s.j;
        EXPECT_EQ(find(t.get(), s.j, s.i), s.valueJI) << s.op << s.i << s.j;
        // The 0-based lookup agrees with the 1-based one.
        EXPECT_EQ(getIcBondValue(t.get(), s.i - 1, s.j - 1), s.valueIJ);
    }
}

TEST_F(ConnectionTableTest, ListingStopsAtThirtyNeighbours) {
    auto t = allocIcTable(40, 4, 2.0f);
    // Atoms 2 to 31 are exactly 30 neighbours, the most a listing can return; atom 32 below is the
    // first one too many.
    for (int j = 2; j <= 31; ++j) ASSERT_EQ(add(t.get(), 1, j), kIcOk);
    // One element more than a listing may fill, so a write past the limit lands on the marker and
    // is detected.
    int list[kIcMaxListed + 1];
    list[kIcMaxListed] = -7;
    int count = 0, atom = 1;
    EXPECT_EQ(getIcNeighbours(t.get(), &atom, &count, list), kIcOk);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(list[kIcMaxListed], -7);  // no terminating 0 after the 30th
    EXPECT_EQ(capturedOutput(), "");

    ASSERT_EQ(add(t.get(), 1, 32), kIcOk);
    // Going over the limit is reported by status and message, but the first 30 entries are still
    // delivered.
    EXPECT_EQ(getIcNeighbours(t.get(), &atom, &count, list), kIcFull);
    EXPECT_EQ(count, 30);
    EXPECT_EQ(list[kIcMaxListed], -7);
    EXPECT_EQ(capturedOutput(),
              "Atom number 1 is connected by more than 30 atoms\n"
              "         Possibly too many ligand points.\n"
              "         Ignoring bond 1-32 (maybe others)\n");
    EXPECT_EQ(find(t.get(), 1, 32), 1);  // the table itself holds them all
}

TEST_F(ConnectionTableTest, FullTableRefusesAndKeepsTheEnteredHalf) {
    // Growth 1.2 leaves no room for overflow blocks: R = 16, 17 - 14 - 2 < 3.
    auto t = allocIcTable(10, 4, 1.2f);
    // Four neighbours fill the row exactly, with no link. The fifth would need an overflow block,
    // and none fits.
    for (int j = 2; j <= 5; ++j) ASSERT_EQ(add(t.get(), 1, j), kIcOk);
    EXPECT_EQ(add(t.get(), 1, 6), kIcFull);
    EXPECT_EQ(capturedOutput(), "Too Many Bonds In Molecule\n");
    // The refusal came on atom 1's side, before anything was written for atom 6, so neither the
    // count nor atom 6's row changes.
    EXPECT_EQ(icBondCount(t.get()), 4);
    EXPECT_EQ(neighbours(t.get(), 6), (std::vector<int>{}));

    // The first half enters, the second cannot: the half-bond counts until it is removed.
    for (int j = 7; j <= 10; ++j) ASSERT_EQ(add(t.get(), 6, j), kIcOk);
    capturedOutput().clear();
    EXPECT_EQ(add(t.get(), 11, 6, 9), kIcFull);
    EXPECT_EQ(capturedOutput(), "Too Many Bonds In Molecule\n");
    EXPECT_EQ(find(t.get(), 11, 6), 9);
    EXPECT_EQ(find(t.get(), 6, 11), 0);
    EXPECT_EQ(icBondCount(t.get()), 9);
    // Removal is asked from the side that lacks the entry. It still finds the half held in atom
    // 11's row and takes the count from 9 back to 8.
    EXPECT_EQ(remove(t.get(), 6, 11), 1);
    EXPECT_EQ(icBondCount(t.get()), 8);
    EXPECT_EQ(word(*t, kIcOverflowUsed), 0);
}

TEST_F(ConnectionTableTest, BadArgumentsAreRefused) {
    auto t = allocIcTable(10, 4, 2.0f);  // atoms 1 to 13
    struct Case {
        int i, j;
    };
    // 10 + 4 = 14 rows, with row 0 not an atom, leaves 13 as the highest usable number. 0 and 14
    // are the nearest values outside, and the INT32 extremes would expose an index computed before
    // the range check.
    const Case kCases[] = {{0, 2},  {2, 0},  {-1, 2},        {1, 14},
                           {14, 1}, {1, -3}, {INT32_MIN, 1}, {1, INT32_MAX}};
    for (const Case& c : kCases) {
        capturedOutput().clear();
        EXPECT_EQ(add(t.get(), c.i, c.j, 5), kIcFull) << c.i << " " << c.j;
        EXPECT_EQ(capturedOutput(), "Didn't add bond " + std::to_string(c.i) + " " + std::to_string(c.j) +
                                        " 5 (atom number out of range)\n");
        // The value argument is irrelevant here, since the atom numbers are refused first.
        EXPECT_EQ(addIcNeighbour(t.get(), &c.i, &c.j, &c.i), kIcFull);
        EXPECT_EQ(remove(t.get(), c.i, c.j), 0);
        EXPECT_EQ(find(t.get(), c.i, c.j), 0);
        // This lookup counts from 0, so {0, 2} means atoms 1 and 3: in range, but not bonded. The
        // other answers are 0 as well.
        EXPECT_EQ(getIcBondValue(t.get(), c.i, c.j), 0);
        int count = -1, list[kIcMaxListed];
        // Listing looks at the first atom only, so {1, 14} lists atom 1 normally while {14, 1} is
        // refused.
        EXPECT_EQ(getIcNeighbours(t.get(), &c.i, &count, list),
                  c.i >= 1 && c.i <= 13 ? kIcOk : kIcBadArgument);
    }
    EXPECT_EQ(add(t.get(), 13, 1), kIcOk);  // the last atom row is usable
    EXPECT_EQ(icBondCount(t.get()), 1);

    const int one = 1, two = 2;
    int count = -1, list[kIcMaxListed];
    EXPECT_EQ(addIcBond(nullptr, &one, &two, &one), kIcFull);
    EXPECT_EQ(addIcBond(t.get(), &one, nullptr, &one), kIcFull);
    EXPECT_EQ(deleteIcBond(nullptr, &one, &two), 0);
    EXPECT_EQ(getIcBondValue(nullptr, 0, 1), 0);
    EXPECT_EQ(getIcNeighbours(nullptr, &one, &count, list), kIcBadArgument);
    // The count is reset even though the call was refused, so a caller that ignores the status
    // sees no neighbours.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(getIcNeighbours(t.get(), &one, nullptr, list), kIcBadArgument);
    EXPECT_EQ(copyIcTable(nullptr), nullptr);
    // Clearing a null table and freeing an empty pointer must both be harmless. Freeing a real
    // table also resets the caller's pointer.
    clearIcTable(nullptr);
    std::unique_ptr<BondConnectionTable> none;
    freeIcTable(none);
    freeIcTable(t);
    EXPECT_EQ(t, nullptr);
}

TEST_F(ConnectionTableTest, CopyAndClear) {
    auto t = allocIcTable(10, 4, 2.0f);
    for (int j = 2; j <= 8; ++j) ASSERT_EQ(add(t.get(), 1, j, j), kIcOk);
    ASSERT_EQ(add(t.get(), 9, 10, 3), kIcOk);
    // Leaves the table with a partly emptied block, so the copy is taken from a state that both
    // adds and removals have shaped.
    ASSERT_EQ(remove(t.get(), 1, 8), 1);

    auto copy = copyIcTable(t.get());
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->words.size(), t->words.size());
    const size_t extent = static_cast<size_t>(icTableExtent(t.get()));
    // Only the extent is compared, in bytes; the storage behind it is four times as long.
    EXPECT_EQ(std::memcmp(copy->words.data(), t->words.data(), extent), 0);
    EXPECT_EQ(neighbours(copy.get(), 1), neighbours(t.get(), 1));
    // The copy is a table of its own.
    ASSERT_EQ(add(copy.get(), 1, 11), kIcOk);
    EXPECT_EQ(find(copy.get(), 1, 11), 1);
    EXPECT_EQ(find(t.get(), 1, 11), 0);

    // A damaged extent word is held to the storage.
    t->words[kIcTableExtent] = INT32_MAX;
    auto clamped = copyIcTable(t.get());
    ASSERT_NE(clamped, nullptr);
    // The whole storage is copied, the damaged extent word included: the clamp limits the copying
    // and does not repair the word.
    EXPECT_EQ(clamped->words, t->words);
    // Restored before the header is saved, so the checks after clearing compare against undamaged
    // values.
    t->words[kIcTableExtent] = static_cast<int32_t>(extent);

    const std::vector<int32_t> header(t->words.begin(), t->words.begin() + kIcHeaderWords);
    clearIcTable(t.get());
    EXPECT_EQ(word(*t, kIcAtomRows), header[kIcAtomRows]);
    EXPECT_EQ(word(*t, kIcOverflowTop), header[kIcOverflowTop]);
    EXPECT_EQ(word(*t, kIcSlotsPerRow), header[kIcSlotsPerRow]);
    EXPECT_EQ(word(*t, kIcTableExtent), header[kIcTableExtent]);
    EXPECT_EQ(word(*t, kIcOverflowUsed), 0);
    EXPECT_EQ(word(*t, kIcBondCount), 0);
    EXPECT_EQ(std::count(t->words.begin() + kIcHeaderWords, t->words.end(), 0),
              static_cast<long>(t->words.size()) - kIcHeaderWords);
    // Block numbers kept from before the clear would refer to blocks of bonds that no longer
    // exist.
    EXPECT_TRUE(t->freeBlocks.empty());
    // Seven neighbours take three slots of the row, whose fourth becomes the link, and all four
    // slots of one block. One block in use therefore shows that the block count started again from
    // 0.
    for (int j = 2; j <= 8; ++j) ASSERT_EQ(add(t.get(), 1, j), kIcOk);
    EXPECT_EQ(word(*t, kIcOverflowUsed), 1);
}

TEST_F(ConnectionTableTest, DamagedTablesStayInsideTheirStorage) {
    auto t = allocIcTable(10, 4, 2.0f);
    // With no slots a row has no width, so no position can be worked out. The message ends with
    // the value 3 that was to be stored.
    t->words[kIcSlotsPerRow] = 0;
    EXPECT_EQ(add(t.get(), 1, 2, 3), kIcFull);
    EXPECT_EQ(capturedOutput(), "Didn't add bond 1 2 3 (IC data overwritten?)\n");

    // Links that loop back on themselves: the walks end instead of spinning.
    t = allocIcTable(10, 4, 2.0f);
    for (int j = 2; j <= 6; ++j) ASSERT_EQ(add(t.get(), 1, j), kIcOk);
    const int block = (word(*t, kIcOverflowTop) - 1) * 8;
    // Fills the block's first three slots with atoms 2 to 4, leaving no empty slot for a new
    // neighbour and no end marker for a search.
    for (int s = 0; s < 3; ++s) t->words[block + 2 * s] = 2 + s;
    // Makes block 1 link to itself. Atom 9 is not in the chain, so a walk looking for it would
    // follow this link forever without a bound.
    t->words[block + 6] = -1;
    capturedOutput().clear();
    EXPECT_EQ(add(t.get(), 1, 9), kIcFull);
    EXPECT_EQ(capturedOutput(), "Didn't add bond 1 9 1 (IC data overwritten?)\n");
    EXPECT_EQ(remove(t.get(), 1, 9), 0);
    EXPECT_EQ(find(t.get(), 1, 9), 0);

    // Random damage anywhere, then every operation on every atom: nothing may leave the storage.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        t = allocIcTable(6, 4, 2.0f);
        // Six atoms give ten rows, hence atoms 1 to 9. Eight neighbours on atom 1 need two
        // overflow blocks, so the damage can also strike a link between blocks.
        for (int j = 2; j <= 9; ++j) add(t.get(), 1, j, j);
        add(t.get(), 2, 3, 1);
        // Odd rounds damage only header words. Even rounds choose from the first quarter of the
        // storage, which is the table's extent, since four times the extent is reserved.
        std::uniform_int_distribution<size_t> where(0, round % 2 ? kIcHeaderWords - 1 : t->words.size() / 4);
        const int32_t kValues[] = {0, -1, -2, -100, 1, 3, 8, 1000, INT32_MAX, INT32_MIN};
        std::uniform_int_distribution<int> pick(0, std::size(kValues) - 1);
        for (int k = 0; k < 3; ++k) t->words[where(rng)] = kValues[pick(rng)];
        // Every third round also offers block numbers that are plausible, negative or far too
        // large, because reusing an emptied block must not trust the list blindly.
        if (round % 3 == 0) t->freeBlocks = {1, 2, -4, 1000, INT32_MIN};
        // Runs past both ends of the valid atoms 1 to 9. The results are ignored, as a damaged
        // table has no right answer; the calls only have to return and keep to the storage.
        for (int a = -1; a <= 12; ++a) {
            for (int b = -1; b <= 12; b += 3) {
                add(t.get(), a, b, 2);
                addIcNeighbour(t.get(), &a, &b, &b);
                find(t.get(), a, b);
                getIcBondValue(t.get(), a, b);
                neighbours(t.get(), a);
                remove(t.get(), b, a);
            }
        }
        // Copying and clearing read the header too, so they are run on the damaged table as well.
        auto copy = copyIcTable(t.get());
        clearIcTable(copy.get());
    }
}

// Random adds and removals against a map per atom, with hubs that run deep into overflow blocks. The bond
// total stays low enough that the blocks never run out: each atom needs ceil((degree - 4) / 3) of them.
TEST_F(ConnectionTableTest, AgreesWithAReferenceModel) {
    constexpr int kMaxAtoms = 40;
    // Of the kMaxAtoms + 4 rows, row 0 belongs to no atom, which leaves 43 usable atoms.
    constexpr int kAtoms = kMaxAtoms + 3;
    constexpr int kMaxBonds = 60;
    auto t = allocIcTable(kMaxAtoms, kIcMoleculeSlots, kIcMoleculeGrowth);
    // Indexed by 1-based atom number, with element 0 unused. Each map goes from neighbour to
    // value, and a bond is entered under both of its atoms.
    std::vector<std::map<int, int>> model(kAtoms + 1);
    int modelBonds = 0;
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> anyAtom(1, kAtoms), hub(2, 3), value(1, 9), percent(0, 99);
    // Half the picks are atom 1, 15% are atom 2 or 3, and the remaining 35% are spread over all
    // atoms, so a few atoms collect long chains.
    auto pickAtom = [&] {
        const int r = percent(rng);
        return r < 50 ? 1 : r < 65 ? hub(rng) : anyAtom(rng);
    };

    // A failed ASSERT leaves only this lambda, so the callers have to test HasFatalFailure() to
    // stop the run.
    auto checkAtom = [&](int a) {
        for (int b = 1; b <= kAtoms; ++b) {
            const auto it = model[a].find(b);
            // Stored values run from 1 to 9, so 0 can stand for "no bond" without ambiguity.
            const int expected = it == model[a].end() ? 0 : it->second;
            ASSERT_EQ(find(t.get(), a, b), expected) << a << "-" << b;
        }
        int status = -1;
        std::vector<int> listed = neighbours(t.get(), a, &status);
        const size_t degree = model[a].size();
        ASSERT_EQ(status, degree > kIcMaxListed ? kIcFull : kIcOk) << a;
        ASSERT_EQ(listed.size(), std::min<size_t>(degree, kIcMaxListed)) << a;
        for (int b : listed) ASSERT_EQ(model[a].count(b), 1u) << a << "-" << b;
        // No unknown atoms, no duplicates and the right length together make the list complete up
        // to 30 neighbours. Beyond that, which 30 are listed is left open.
        ASSERT_EQ(std::set<int>(listed.begin(), listed.end()).size(), listed.size()) << a;
        for (int minValue : {1, 5}) {  // the one-walk listing agrees with the lookups, whatever the degree
            std::vector<int> bonded, expected;
            // Atom numbers count from 0 here, both in the argument and in the result. The map
            // iterates in ascending order, so the listing must be ascending too.
            listIcBonded(t.get(), a - 1, minValue, bonded);
            for (const auto& [b, v] : model[a])
                if (v >= minValue) expected.push_back(b - 1);
            ASSERT_EQ(bonded, expected) << a << " from value " << minValue;
        }
    };

    size_t deepest = 0;
    int blocksSeen = 0;
    for (int step = 0; step < 20000; ++step) {
        int i = pickAtom();
        int j = pickAtom();
        if (percent(rng) < 65) {
            const bool known = model[i].count(j) > 0;
            // The cap applies to new bonds only. Adding a known one just changes its value and
            // needs no room, so it is still exercised at 60 bonds.
            if (!known && modelBonds >= kMaxBonds) continue;
            const int v = value(rng);
            ASSERT_EQ(add(t.get(), i, j, v), kIcOk) << step;
            // i and j may be the same atom. Both assignments then hit the same entry, and the
            // self-bond counts once; on removal the second erase finds nothing.
            model[i][j] = v;
            model[j][i] = v;
            if (!known) ++modelBonds;
        } else {
            i = anyAtom(rng);  // unbiased, so the hubs keep their depth
            // 70% of removals pick a bond that exists, if the atom has any. The others keep the j
            // drawn above, which is often not a neighbour, so the return value 0 is tested too.
            if (percent(rng) < 70 && !model[i].empty()) {
                auto it = model[i].begin();
                std::advance(it, std::uniform_int_distribution<size_t>(0, model[i].size() - 1)(rng));
                j = it->first;
            }
            const bool known = model[i].count(j) > 0;
            ASSERT_EQ(remove(t.get(), i, j), known ? 1 : 0) << step;
            if (known) {
                model[i].erase(j);
                model[j].erase(i);
                --modelBonds;
            }
        }
        ASSERT_EQ(icBondCount(t.get()), modelBonds) << step;
        checkAtom(i);
        checkAtom(j);
        if (HasFatalFailure()) return;
        deepest = std::max({deepest, model[i].size(), model[j].size()});
        blocksSeen = std::max(blocksSeen, t->words[kIcOverflowUsed]);
        // The two atoms of a step are checked each time; the periodic sweep finds changes that
        // leaked into other atoms' rows or blocks.
        if (step % 1000 == 0) {
            for (int a = 1; a <= kAtoms; ++a) checkAtom(a);
            if (HasFatalFailure()) return;
        }
    }
    for (int a = 1; a <= kAtoms; ++a) checkAtom(a);
    // Starts non-empty to show that an out-of-range atom clears the result vector instead of
    // leaving old content.
    std::vector<int> none = {7};
    listIcBonded(t.get(), kAtoms + 5, 1, none);
    EXPECT_TRUE(none.empty());
    listIcBonded(nullptr, 0, 1, none);
    EXPECT_TRUE(none.empty());
    // Guards the test itself: if the random run stopped producing deep hubs and many blocks, the
    // checks above would pass without reaching the overflow code.
    EXPECT_GT(deepest, static_cast<size_t>(kIcMaxListed));  // the listing limit and long chains were reached
    EXPECT_GE(blocksSeen, 10);
    EXPECT_LE(blocksSeen, kMaxAtoms + 1);
    // The 30-neighbour notices are expected in the output, so it cannot be required to be empty.
    // Their lower-case "too many" does not match this search, which finds only the message of a
    // full table.
    EXPECT_EQ(capturedOutput().find("Too Many"), std::string::npos);
}

}  // namespace
}  // namespace zq::molecule
