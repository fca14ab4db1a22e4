// Tests of atom-pair sets: keys and their order, growth and its failure, and agreement with std::set.
#include "mechanics/molecule/atom_pair_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::molecule {
namespace {

using Pair = std::pair<int, int>;  // smaller atom first
using PairSet = std::set<Pair>;

using zq::test::capturedOutput;

std::vector<int> g_errors;
int captureError(int code) {
    g_errors.push_back(code);
    return 0;
}

class AtomPairSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_errors.clear();
        setErrorCB(captureError);
    }
    void TearDown() override {
        setErrorCB(nullptr);
        setAtomPairSetMaxCapacity(kAtomPairMaxCapacity);
    }
    zq::test::MessageCapture messages_;
};

AtomPairSet makeSet(int n, int capacity = 0) {
    AtomPairSet set;
    EXPECT_EQ(initAtomPairSet(set, n, capacity), 1);
    return set;
}

AtomPairSet fromKeys(int n, std::vector<AtomPairKey> keys) {
    AtomPairSet set = makeSet(n);
    updateAtomPairSet(set, keys, {});
    return set;
}

std::vector<AtomPairKey> keysOf(const AtomPairSet& set) {
    return std::vector<AtomPairKey>(set.keys.begin(), set.keys.begin() + set.count);
}

// The set's pairs in key order, decoded.
std::vector<Pair> pairsOf(const AtomPairSet& set) {
    std::vector<Pair> out;
    for (AtomPairKey key : keysOf(set)) {
        out.emplace_back(static_cast<int>(key / set.keyBase), static_cast<int>(key % set.keyBase));
    }
    return out;
}

std::vector<Pair> asVector(const PairSet& set) {
    return std::vector<Pair>(set.begin(), set.end());
}

// Adds the reference pairs in ascending order, atoms given either way round.
AtomPairSet build(int n, const PairSet& pairs, std::mt19937& rng) {
    AtomPairSet set = makeSet(n, 16);
    for (const Pair& p : pairs) {
        if (rng() & 1) {
            addAtomPair(set, p.first, p.second);
        } else {
            addAtomPair(set, p.second, p.first);
        }
    }
    return set;
}

// The comparison rule on plain key sequences.
int referenceCompare(const std::vector<AtomPairKey>& a, const std::vector<AtomPairKey>& b) {
    if (a.empty()) return b.empty() ? 0 : -1;
    if (b.size() != a.size()) return b.size() < a.size() ? 1 : -1;
    auto diff = std::mismatch(a.begin(), a.end(), b.begin());
    if (diff.first == a.end()) return 0;
    return *diff.second < *diff.first ? 1 : -1;
}

TEST_F(AtomPairSetTest, KeysAndSmallCases) {
    AtomPairSet set = makeSet(100);
    EXPECT_EQ(set.keyBase, 100);
    EXPECT_EQ(hasAtomPair(set, 2, 5), 0);
    removeAtomPair(set, 2, 5);
    EXPECT_EQ(set.count, 0);
    addAtomPair(set, 5, 2);
    addAtomPair(set, 2, 5);
    EXPECT_EQ(keysOf(set), (std::vector<AtomPairKey>{5 + 100 * 2}));
    EXPECT_EQ(hasAtomPair(set, 5, 2), 1);
    removeAtomPair(set, 3, 5);
    EXPECT_EQ(set.count, 1);

    AtomPairSet fallback = makeSet(0);
    EXPECT_EQ(fallback.keyBase, kAtomPairDefaultBase);
    EXPECT_EQ(fallback.nbIndex.size(), static_cast<size_t>(kAtomPairDefaultBase) + 1);
    EXPECT_EQ(atomPairKey(fallback, 7, 3), 7 + 32768 * 3);
    AtomPairSet negative = makeSet(-4);
    EXPECT_EQ(negative.keyBase, kAtomPairDefaultBase);

    // A single key: its smaller atom finds the partner, no other atom finds anything. A pair of an atom with
    // itself is no partner.
    std::vector<int> partners{99};
    EXPECT_EQ(findAtomPairsOf(set, 2, partners), 1);
    addAtomPair(set, 2, 2);
    EXPECT_EQ(set.count, 2);
    EXPECT_EQ(findAtomPairsOf(set, 2, partners), 1);
    EXPECT_EQ(partners, (std::vector<int>{5}));
    EXPECT_EQ(findAtomPairsOf(set, 5, partners), 0);
    EXPECT_TRUE(partners.empty());
    EXPECT_EQ(findAtomPairsOf(set, 1, partners), 0);
    EXPECT_EQ(findAtomPairsOf(AtomPairSet{}, 1, partners), 0);

    struct CompareCase {
        std::vector<AtomPairKey> a, b;
        int expected;
    };
    const CompareCase kCompare[] = {
        {{}, {}, 0},         {{}, {1}, -1},           {{1}, {}, 1},           {{1, 3}, {1, 4}, -1},
        {{1, 4}, {1, 3}, 1}, {{1, 3}, {1, 3, 4}, -1}, {{1, 3, 4}, {1, 3}, 1}, {{1, 3, 4}, {1, 3, 4}, 0},
    };
    for (const CompareCase& c : kCompare) {
        EXPECT_EQ(compareAtomPairSets(fromKeys(10, c.a), fromKeys(10, c.b)), c.expected)
            << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
    }

    // Merging what A holds already leaves A as it was; subtracting an empty set too.
    AtomPairSet a = fromKeys(10, {3, 5, 7, 9});
    const std::vector<AtomPairKey> before = keysOf(a);
    mergeAtomPairSets(a, fromKeys(10, {5, 9}));
    EXPECT_EQ(keysOf(a), before);
    subtractAtomPairSet(a, AtomPairSet{});
    EXPECT_EQ(keysOf(a), before);
    mergeAtomPairSets(a, a);
    EXPECT_EQ(keysOf(a), before);
    subtractAtomPairSet(a, a);
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(capturedOutput(), "");
}

// Past about 46,000 atoms n·min(i, j) leaves 32 bits. These two pairs have keys that agree modulo 2^32
// (5 + 2^32 = 167301 + 200000 × 21474), so 32-bit keys would make them one.
TEST_F(AtomPairSetTest, LargeMoleculesKeepPairsApart) {
    constexpr int kAtoms = 200000;
    AtomPairSet set = makeSet(kAtoms);
    addAtomPair(set, 0, 5);
    addAtomPair(set, 167301, 21474);
    addAtomPair(set, kAtoms - 1, kAtoms - 2);
    addAtomPair(set, 1, kAtoms - 1);
    EXPECT_EQ(atomPairKey(set, 167301, 21474) - atomPairKey(set, 0, 5), int64_t{1} << 32);
    EXPECT_EQ(atomPairKey(set, kAtoms - 2, kAtoms - 1), int64_t{kAtoms} * (kAtoms - 2) + kAtoms - 1);
    EXPECT_EQ(pairsOf(set),
              (std::vector<Pair>{{0, 5}, {1, kAtoms - 1}, {21474, 167301}, {kAtoms - 2, kAtoms - 1}}));
    removeAtomPair(set, 0, 5);
    EXPECT_EQ(hasAtomPair(set, 5, 0), 0);
    EXPECT_EQ(hasAtomPair(set, 21474, 167301), 1);
    std::vector<int> partners;
    EXPECT_EQ(findAtomPairsOf(set, 21474, partners), 1);
    EXPECT_EQ(partners, (std::vector<int>{167301}));
    EXPECT_EQ(findAtomPairsOf(set, kAtoms - 2, partners), 1);
    EXPECT_EQ(partners, (std::vector<int>{kAtoms - 1}));

    // The largest base there is still orders and separates pairs.
    AtomPairSet widest;
    widest.keyBase = INT32_MAX;
    addAtomPair(widest, INT32_MAX - 1, INT32_MAX - 2);
    addAtomPair(widest, 0, INT32_MAX - 1);
    addAtomPair(widest, 1, 0);
    EXPECT_EQ(pairsOf(widest),
              (std::vector<Pair>{{0, 1}, {0, INT32_MAX - 1}, {INT32_MAX - 2, INT32_MAX - 1}}));
}

TEST_F(AtomPairSetTest, CapacityGrowsGeometrically) {
    AtomPairSet set = makeSet(1000, 0);
    EXPECT_EQ(set.capacity, 0);
    EXPECT_EQ(set.keys.size(), 3u);
    int expected = 0;  // trunc(c × 1.4) + 10 each time count passes c: 10, 24, 43, 70
    for (int k = 1; k <= 70; ++k) {
        if (k > expected) expected = static_cast<int>(expected * 1.4) + 10;
        addAtomPair(set, 0, k);
        EXPECT_EQ(set.capacity, expected) << k;
        EXPECT_EQ(set.keys.size(), static_cast<size_t>(set.capacity) + 3);
        // The room past the keys reads zero, after growth as after the first allocation.
        EXPECT_TRUE(
            std::all_of(set.keys.begin() + k, set.keys.end(), [](AtomPairKey key) { return key == 0; }));
    }
    EXPECT_EQ(expected, 70);

    // Union: count(A) + count(B) + 5 >= capacity(A) gives trunc((count(A) + count(B) + 2) × 1.05) + 10.
    AtomPairSet a = fromKeys(1000, {1, 2, 3, 4, 5});
    AtomPairSet b = fromKeys(1000, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    a.capacity = 10;
    a.keys.resize(13);
    mergeAtomPairSets(a, b);
    EXPECT_EQ(a.capacity, 27);
    EXPECT_EQ(a.count, 15);

    // Update: count + 2·added + 13 >= capacity gives max(trunc(capacity × 1.1) + 10, count + 2·added + 20).
    struct UpdateCase {
        int capacity, added, expected;
    };
    const UpdateCase kUpdates[] = {{20, 8, 36}, {29, 8, 41}, {30, 8, 30}};
    for (const UpdateCase& c : kUpdates) {
        AtomPairSet u = makeSet(1000, c.capacity);
        std::vector<AtomPairKey> add;
        for (int k = 0; k < c.added; ++k) add.push_back(k);
        updateAtomPairSet(u, add, {});
        EXPECT_EQ(u.capacity, c.expected) << c.capacity;
        EXPECT_EQ(u.count, c.added);
    }
    EXPECT_EQ(g_errors, std::vector<int>{});
}

TEST_F(AtomPairSetTest, GrowthFailureIsReportedAndLeavesTheSet) {
    AtomPairSet set = makeSet(100, 10);
    for (int k = 1; k <= 10; ++k) addAtomPair(set, 0, k);
    const AtomPairSet other = fromKeys(100, {7000, 7001, 7002});
    setAtomPairSetMaxCapacity(20);
    const std::vector<AtomPairKey> before = keysOf(set);
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step kSteps[] = {
        {"add", [&] { addAtomPair(set, 50, 60); }},
        {"merge", [&] { mergeAtomPairSets(set, other); }},
        {"update",
         [&] {
             updateAtomPairSet(set, {7000, 7001}, {1});
         }},
    };
    for (const Step& step : kSteps) {
        capturedOutput().clear();
        g_errors.clear();
        step.run();
        EXPECT_EQ(capturedOutput(), "Unable to expand list of atoms pairs\n") << step.what;
        EXPECT_EQ(g_errors, std::vector<int>{12}) << step.what;
        EXPECT_EQ(keysOf(set), before) << step.what;
        EXPECT_EQ(set.capacity, 10) << step.what;
    }
    // What needs no growth still works under the limit.
    removeAtomPair(set, 0, 1);
    addAtomPair(set, 50, 60);
    EXPECT_EQ(hasAtomPair(set, 60, 50), 1);

    capturedOutput().clear();
    AtomPairSet refused;
    EXPECT_EQ(initAtomPairSet(refused, 100, 21), 0);
    EXPECT_EQ(capturedOutput(), "Unable to allocate room for pair list\n");
    EXPECT_TRUE(refused.keys.empty());
    EXPECT_EQ(refused.capacity, 0);
    EXPECT_EQ(setAtomPairSetMaxCapacity(-5), 20);
    EXPECT_EQ(setAtomPairSetMaxCapacity(kAtomPairMaxCapacity), 1);
}

TEST_F(AtomPairSetTest, InitAndFreeSetTheWorkFields) {
    AtomPairSet set;
    const int n = 50, capacity = 8;
    EXPECT_EQ(initAtomPairSetRef(&set, &n, &capacity), 1);
    EXPECT_EQ(set.keys.size(), 11u);
    EXPECT_EQ(set.nbIndex, std::vector<int32_t>(51, 0));
    EXPECT_EQ(set.nbCursor, -1);
    EXPECT_EQ(set.nbCount, 0);
    EXPECT_EQ(set.nbWord, 0);
    addAtomPair(set, 1, 2);
    set.nbPairData.assign(5, 1);
    set.nbCount = 3;
    set.nbCursor = 4;
    EXPECT_EQ(initAtomPairSet(set, 20, 0), 1);  // starts over
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.keyBase, 20);
    EXPECT_TRUE(set.nbPairData.empty());
    addAtomPair(set, 3, 4);
    EXPECT_EQ(initAtomPairSet(set, 20, capacity), 1);  // room taken again reads zero
    EXPECT_EQ(set.keys, AtomPairKeys(11, 0));
    addAtomPair(set, 1, 2);
    set.nbCursor = 4;
    freeAtomPairSetRef(&set);
    EXPECT_TRUE(set.keys.empty() && set.nbPairData.empty() && set.nbIndex.empty());
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.capacity, 0);
    EXPECT_EQ(set.nbCursor, -1);
    EXPECT_EQ(initAtomPairSetRef(nullptr, &n, &capacity), 0);
    freeAtomPairSetRef(nullptr);
    // A released set takes pairs again.
    addAtomPair(set, 3, 4);
    EXPECT_EQ(hasAtomPair(set, 4, 3), 1);
}

// Making a store's pages resident leaves every value as it was: the keys written, the zero room behind
// them, a range that starts and ends inside a page, and no store at all.
TEST_F(AtomPairSetTest, ResidentRoomKeepsItsContents) {
    const size_t keys = size_t{1} << 20;  // 8 MB: fresh from the system, no page touched yet
    AtomPairKeys store(keys);
    for (size_t k = 0; k < keys / 3; ++k) store[k] = static_cast<AtomPairKey>(3 * k + 1);
    populateForWrite(store.data() + 1, (keys - 2) * sizeof(AtomPairKey));
    populateForWrite(store.data() + keys / 2, 5);
    populateForWrite(nullptr, 4096);
    size_t wrong = 0;
    for (size_t k = 0; k < keys; ++k)
        wrong += store[k] != (k < keys / 3 ? static_cast<AtomPairKey>(3 * k + 1) : 0);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(AtomPairSetTest, DamagedFieldsStayInsideTheStorage) {
    AtomPairSet set = makeSet(100, 4);
    addAtomPair(set, 1, 2);
    set.count = 1000;
    set.capacity = 5000;
    EXPECT_EQ(hasAtomPair(set, 1, 9), 0);
    std::vector<int> partners;
    findAtomPairsOf(set, 1, partners);
    compareAtomPairSets(set, set);
    addAtomPair(set, 1, 3);
    EXPECT_EQ(hasAtomPair(set, 1, 3), 1);
    set.count = -7;
    removeAtomPair(set, 1, 3);
    mergeAtomPairSets(set, fromKeys(100, {5}));
    EXPECT_EQ(keysOf(set), std::vector<AtomPairKey>{5});
    set.capacity = -1;
    subtractAtomPairSet(set, fromKeys(100, {5}));
    updateAtomPairSet(set, {9, 8, 7}, {});  // not ascending: sorted on a copy
    EXPECT_EQ(keysOf(set), (std::vector<AtomPairKey>{7, 8, 9}));
}

TEST_F(AtomPairSetTest, EveryChangeTakesTheStampAndNothingElseDoes) {
    // A reader keeps what it made from a set while the set's stamp stays: each operation that changes the
    // keys, their count or the key base must leave the set with a new stamp, and one that changes nothing may
    // keep it. The stamps ever given are all different.
    struct Case {
        std::string name;
        std::function<void(AtomPairSet&)> op;
        bool changes;
    };
    const AtomPairSet other = fromKeys(100, {5, 305});
    const Case cases[] = {
        {"pair added", [](AtomPairSet& s) { addAtomPair(s, 7, 9); }, true},
        {"pair already held", [](AtomPairSet& s) { addAtomPair(s, 1, 2); }, false},
        {"pair removed", [](AtomPairSet& s) { removeAtomPair(s, 1, 2); }, true},
        {"pair not held removed", [](AtomPairSet& s) { removeAtomPair(s, 1, 9); }, false},
        {"merged", [&](AtomPairSet& s) { mergeAtomPairSets(s, other); }, true},
        {"merged with nothing", [](AtomPairSet& s) { mergeAtomPairSets(s, AtomPairSet{}); }, false},
        {"subtracted", [&](AtomPairSet& s) { subtractAtomPairSet(s, fromKeys(100, {102})); }, true},
        {"subtracted from itself", [](AtomPairSet& s) { subtractAtomPairSet(s, s); }, true},
        {"updated", [](AtomPairSet& s) { updateAtomPairSet(s, {400}, {102}); }, true},
        {"updated with nothing", [](AtomPairSet& s) { updateAtomPairSet(s, {}, {}); }, false},
        {"made anew", [](AtomPairSet& s) { initAtomPairSet(s, 100, 8); }, true},
        {"made for more atoms", [](AtomPairSet& s) { initAtomPairSet(s, 120, 8); }, true},
        {"freed", [](AtomPairSet& s) { freeAtomPairSet(s); }, true},
        {"count damaged, then a held pair added", [](AtomPairSet& s) {
             s.count = 1000;
             addAtomPair(s, 1, 2);
         }, true},
        {"written directly and marked", [](AtomPairSet& s) {
             s.keys[0] = 3;
             markAtomPairSetChanged(s);
         }, true},
    };
    std::set<uint64_t> given;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AtomPairSet set = fromKeys(100, {102, 305});  // (1, 2), (3, 5)
        const uint64_t before = atomPairSetStamp(set);
        EXPECT_NE(before, 0u);
        EXPECT_EQ(atomPairSetStamp(set), before);  // asked again, unchanged
        EXPECT_TRUE(given.insert(before).second);
        AtomPairSet copy = set;
        EXPECT_EQ(atomPairSetStamp(copy), before);  // a copy holds the same keys
        c.op(set);
        const uint64_t after = atomPairSetStamp(set);
        if (c.changes) {
            EXPECT_NE(after, before);
            EXPECT_TRUE(given.insert(after).second);
        } else {
            EXPECT_EQ(after, before);
            EXPECT_EQ(keysOf(set), keysOf(copy));
        }
    }
}

// Random sets of 10^5 pairs over 200,000 atoms (keys well past 32 bits) against std::set. Half the pairs
// crowd the first 2,000 atoms so that partner lists are long and the two sets share many pairs.
TEST_F(AtomPairSetTest, AgreesWithStdSetOnLargeRandomSets) {
    constexpr int kAtoms = 200000;
    constexpr size_t kPairs = 100000;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(0, kAtoms - 1), crowded(0, 1999), percent(0, 99);
    auto randomPair = [&] {
        const int i = percent(rng) < 50 ? crowded(rng) : any(rng);
        int j = any(rng);
        while (j == i) j = any(rng);
        return Pair(std::min(i, j), std::max(i, j));
    };
    PairSet refA, refB;
    while (refA.size() < kPairs) refA.insert(randomPair());
    for (const Pair& p : refA) {
        if (percent(rng) < 40) refB.insert(p);
    }
    while (refB.size() < kPairs) refB.insert(randomPair());

    AtomPairSet a = build(kAtoms, refA, rng);
    AtomPairSet b = build(kAtoms, refB, rng);
    ASSERT_EQ(pairsOf(a), asVector(refA));  // key order is pair order
    ASSERT_EQ(pairsOf(b), asVector(refB));
    ASSERT_TRUE(std::is_sorted(a.keys.begin(), a.keys.begin() + a.count));

    for (int probe = 0; probe < 20000; ++probe) {
        const Pair p = probe % 2 ? randomPair() : *std::next(refB.begin(), probe % 97);
        ASSERT_EQ(hasAtomPair(a, p.second, p.first), refA.count(p) ? 1 : 0);
    }

    AtomPairSet merged = a;
    mergeAtomPairSets(merged, b);
    PairSet refUnion;
    std::set_union(refA.begin(), refA.end(), refB.begin(), refB.end(),
                   std::inserter(refUnion, refUnion.end()));
    EXPECT_EQ(pairsOf(merged), asVector(refUnion));

    AtomPairSet difference = a;
    subtractAtomPairSet(difference, b);
    PairSet refDifference;
    std::set_difference(refA.begin(), refA.end(), refB.begin(), refB.end(),
                        std::inserter(refDifference, refDifference.end()));
    EXPECT_EQ(pairsOf(difference), asVector(refDifference));
    EXPECT_GT(refA.size() - refDifference.size(), kPairs / 4);

    const AtomPairSet* kOperands[] = {&a, &b, &merged, &difference};
    AtomPairSet nudged = a;
    nudged.keys[kPairs / 2] += 1;  // one key differs
    for (const AtomPairSet* x : kOperands) {
        for (const AtomPairSet* y : kOperands) {
            EXPECT_EQ(compareAtomPairSets(*x, *y), referenceCompare(keysOf(*x), keysOf(*y)));
        }
        EXPECT_EQ(compareAtomPairSets(*x, nudged), referenceCompare(keysOf(*x), keysOf(nudged)));
    }
    EXPECT_EQ(compareAtomPairSets(a, AtomPairSet(a)), 0);

    std::vector<int> partners;
    for (int atom = 0; atom < 3000; ++atom) {
        const int i = atom < 2000 ? atom : any(rng);
        std::vector<int> expected;
        for (auto it = refUnion.lower_bound({i, i + 1}); it != refUnion.end() && it->first == i; ++it) {
            expected.push_back(it->second);
        }
        ASSERT_EQ(findAtomPairsOf(merged, i, partners), static_cast<int>(expected.size())) << i;
        ASSERT_EQ(partners, expected) << i;
    }

    // Bulk update with lists that overlap the set and each other, given sorted and shuffled.
    std::vector<AtomPairKey> add, drop;
    for (int k = 0; k < 20000; ++k) {
        add.push_back(atomPairKey(a, randomPair().first, randomPair().second));
        if (k % 3 == 0) add.push_back(a.keys[(k * 7) % a.count]);
        drop.push_back(k % 2 ? a.keys[(k * 13) % a.count]
                             : atomPairKey(a, randomPair().first, randomPair().second));
        if (k % 5 == 0) drop.push_back(add.back());
    }
    std::set<AtomPairKey> refUpdate(a.keys.begin(), a.keys.begin() + a.count);
    for (AtomPairKey key : drop) refUpdate.erase(key);
    refUpdate.insert(add.begin(), add.end());
    std::vector<AtomPairKey> shuffledAdd = add, shuffledDrop = drop;
    std::sort(add.begin(), add.end());
    std::sort(drop.begin(), drop.end());
    std::shuffle(shuffledAdd.begin(), shuffledAdd.end(), rng);
    std::shuffle(shuffledDrop.begin(), shuffledDrop.end(), rng);
    AtomPairSet updated = a, updatedShuffled = a;
    updateAtomPairSet(updated, add, drop);
    updateAtomPairSet(updatedShuffled, shuffledAdd, shuffledDrop);
    const std::vector<AtomPairKey> refUpdated(refUpdate.begin(), refUpdate.end());
    EXPECT_EQ(keysOf(updated), refUpdated);
    EXPECT_EQ(keysOf(updatedShuffled), refUpdated);
    EXPECT_EQ(capturedOutput(), "");
    EXPECT_EQ(g_errors, std::vector<int>{});
}

// Pairs added and removed in random order (every one shifts keys), against std::set.
TEST_F(AtomPairSetTest, RandomInsertionsAndRemovalsAgreeWithStdSet) {
    constexpr int kAtoms = 300;
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> atom(0, kAtoms - 1), percent(0, 99);
    AtomPairSet set = makeSet(kAtoms, 1);
    PairSet ref;
    for (int step = 0; step < 40000; ++step) {
        const int i = atom(rng), j = atom(rng);
        const Pair p(std::min(i, j), std::max(i, j));
        if (percent(rng) < 60) {
            addAtomPair(set, i, j);
            ref.insert(p);
        } else {
            removeAtomPair(set, j, i);
            ref.erase(p);
        }
        ASSERT_EQ(set.count, static_cast<int>(ref.size())) << step;
        ASSERT_EQ(hasAtomPair(set, i, j), ref.count(p) ? 1 : 0) << step;
    }
    EXPECT_EQ(pairsOf(set), asVector(ref));
    EXPECT_GT(ref.size(), 5000u);
}

TEST(PopulateFreshPages, ContentsKeptFreshStoreStillZero) {
    // Written storage keeps its values (a store in use is left alone), fresh zeroed storage still reads zero
    // after its pages were made present, and odd ranges (null, small, unaligned) are harmless.
    const size_t count = (size_t{6} << 20) / sizeof(int64_t);
    std::vector<int64_t> written(count);
    for (size_t k = 0; k < count; ++k) written[k] = static_cast<int64_t>(k * 2654435761u);
    populateFreshPages(written.data(), count * sizeof(int64_t));
    for (size_t k = 0; k < count; k += 4099) ASSERT_EQ(written[k], static_cast<int64_t>(k * 2654435761u));

    AtomPairKeys fresh(count);
    populateFreshPages(fresh.data(), count * sizeof(int64_t));
    EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](int64_t v) { return v == 0; }));
    fresh[count / 2] = 7;
    populateFreshPages(reinterpret_cast<char*>(fresh.data()) + 3, count * sizeof(int64_t) - 5);
    EXPECT_EQ(fresh[count / 2], 7);
    populateFreshPages(nullptr, size_t{8} << 20);
    populateFreshPages(fresh.data(), 100);
}

TEST(ZeroedAllocator, StoresReadZeroOnMemoryUsedBefore) {
    // Each size class (calloc's small blocks, the middle ones, the large ones calloc maps fresh), with and
    // without a resident-store scope, allocated where a block of the same size was just written and freed:
    // every element reads zero, whatever the heap hands back, and the whole block is writable.
    const size_t kSizes[] = {size_t{64} << 10, size_t{1} << 20, size_t{3} << 20, (size_t{32} << 20) - 8,
                             size_t{33} << 20};
    for (const bool resident : {false, true}) {
        for (size_t bytes : kSizes) {
            const size_t count = bytes / sizeof(int64_t);
            {
                std::vector<int64_t> dirty(count, -1);
                ASSERT_EQ(dirty[count - 1], -1);
            }
            std::unique_ptr<ResidentStoreScope> scope;
            if (resident) scope = std::make_unique<ResidentStoreScope>();
            AtomPairKeys keys(count);
            scope.reset();
            EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [](int64_t v) { return v == 0; }))
                << bytes << " " << resident;
            keys.back() = 5;
            EXPECT_EQ(keys.back(), 5);
        }
    }
}

}  // namespace
}  // namespace zq::molecule
