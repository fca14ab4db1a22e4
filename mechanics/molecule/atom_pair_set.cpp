// Atom-pair sets: binary search from the end, shifts for single pairs, linear merges for the set operations.
#include "mechanics/molecule/atom_pair_set.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/messages.h"

namespace zq::molecule {
namespace {

enum : int { kOutOfMemory = 12, kSlack = 3 };

std::atomic<int> g_maxCapacity{kAtomPairMaxCapacity};  // growth ceiling, lowered only by tests or callers
std::atomic<uint64_t> g_lastStamp{0};  // the last stamp given, by any thread

int64_t effectiveBase(const AtomPairSet& set) {
    return set.keyBase > 0 ? set.keyBase : kAtomPairDefaultBase;
}

// Keys that can be read: count, but never past the storage.
int64_t liveCount(const AtomPairSet& set) {
    return std::clamp<int64_t>(set.count, 0, static_cast<int64_t>(set.keys.size()));
}

// Brings count and capacity back inside the storage whatever was written to the fields, so every write
// below stays in bounds.
void fitFields(AtomPairSet& set) {
    const int64_t room = std::max<int64_t>(static_cast<int64_t>(set.keys.size()) - kSlack, 0);
    if (set.capacity < 0 || set.capacity > room)
        set.capacity = static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX));
    const int32_t fitted = std::clamp(set.count, 0, set.capacity);
    if (fitted != set.count) markAtomPairSetChanged(set);
    set.count = fitted;
}

void reportGrowthFailure() {
    printMsg("Unable to expand list of atoms pairs\n");
    callErrorCB(kOutOfMemory);
}

// New storage for newCapacity keys (+ slack) holding the current keys; false after reporting a failure, with
// the set as it was.
bool growTo(AtomPairSet& set, int64_t newCapacity) {
    if (newCapacity > g_maxCapacity.load(std::memory_order_relaxed)) {
        reportGrowthFailure();
        return false;
    }
    try {
        AtomPairKeys grown;
        grown.reserve(static_cast<size_t>(newCapacity + kSlack));
        grown.assign(set.keys.begin(), set.keys.begin() + set.count);
        grown.resize(static_cast<size_t>(newCapacity + kSlack));
        set.keys.swap(grown);
        set.capacity = static_cast<int32_t>(newCapacity);
        return true;
    } catch (const std::exception&) {
        reportGrowthFailure();
        return false;
    }
}

// Index of key, or of the last key below it; -1 when every key is greater. Pairs usually come in ascending
// order, so the last key is tried first.
int64_t findPosition(const AtomPairKey* keys, int64_t count, AtomPairKey key) {
    if (count == 0) return -1;
    if (keys[count - 1] <= key) return count - 1;
    return (std::upper_bound(keys, keys + count - 1, key) - keys) - 1;
}

// A sorted view of a key list: the list itself when ascending, else a sorted copy held in `store`.
const std::vector<AtomPairKey>& ascending(const std::vector<AtomPairKey>& list,
                                          std::vector<AtomPairKey>& store) {
    if (std::is_sorted(list.begin(), list.end())) return list;
    store = list;
    std::sort(store.begin(), store.end());
    return store;
}

}  // namespace

namespace {
thread_local bool tResidentStores = false;
}  // namespace

ResidentStoreScope::ResidentStoreScope() : before_(tResidentStores) {
    tResidentStores = true;
}

ResidentStoreScope::~ResidentStoreScope() {
    tResidentStores = before_;
}

void* allocateZeroed(size_t bytes) noexcept {
    // calloc takes a middle-sized block from the heap (the engine raises the mapping threshold, and the
    // allocator does once a large block is freed) and clears its used part a page at a time, each first
    // write a fault; a store about to be written whole is made resident in one call instead, then cleared.
    // Blocks of 32 MB and more calloc always maps fresh, zero without a write.
    constexpr size_t kResidentFrom = size_t{1} << 20, kMappedFrom = size_t{32} << 20;
    if (!tResidentStores || bytes < kResidentFrom || bytes >= kMappedFrom)
        return std::calloc(bytes > 0 ? bytes : 1, 1);
    void* p = std::malloc(bytes);
    if (!p) return nullptr;
    populateForWrite(p, bytes);
    std::memset(p, 0, bytes);
    return p;
}

void freeZeroed(void* p, size_t) noexcept {
    std::free(p);
}

void populateForWrite(void* p, size_t bytes) noexcept {
#if defined(__linux__)
    // MADV_POPULATE_WRITE (Linux 5.14): older systems refuse it and the pages fault in as written.
    constexpr int kPopulateWrite = 23;
    static const uintptr_t page = static_cast<uintptr_t>(std::max(sysconf(_SC_PAGESIZE), 4096L));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (p && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite);
#else
    (void)p;
    (void)bytes;
#endif
}

void populateFreshPages(const void* p, size_t bytes) noexcept {
    constexpr size_t kSmallest = size_t{1} << 20;
    if (!p || bytes < kSmallest) return;
    // A store in use has its last page present: one query instead of a call over the whole range.
    const uintptr_t page = static_cast<uintptr_t>(std::max(sysconf(_SC_PAGESIZE), 4096L));
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    if (end <= reinterpret_cast<uintptr_t>(p) + page) return;
    unsigned char present = 0;
    if (mincore(reinterpret_cast<void*>(end - page), page, &present) == 0 && (present & 1)) return;
    populateForWrite(const_cast<void*>(p), bytes);
}

AtomPairKey atomPairKey(const AtomPairSet& set, int i, int j) {
    const int64_t lo = std::min(i, j), hi = std::max(i, j);
    return hi + effectiveBase(set) * lo;
}

int initAtomPairSet(AtomPairSet& set, int n, int firstCapacity) {
    freeAtomPairSet(set);
    const int64_t capacity = std::max(firstCapacity, 0);
    const int32_t base = n > 0 ? n : kAtomPairDefaultBase;
    set.keyBase = base;
    if (capacity <= g_maxCapacity.load(std::memory_order_relaxed)) {
        try {
            AtomPairKeys(static_cast<size_t>(capacity + kSlack)).swap(set.keys);
            set.nbIndex.assign(static_cast<size_t>(base) + 1, 0);
            set.capacity = static_cast<int32_t>(capacity);
            return 1;
        } catch (const std::exception&) {
        }
    }
    freeAtomPairSet(set);
    printMsg("Unable to allocate room for pair list\n");
    return 0;
}

int initAtomPairSetRef(AtomPairSet* set, const int* n, const int* firstCapacity) {
    if (!set) return 0;
    return initAtomPairSet(*set, n ? *n : 0, firstCapacity ? *firstCapacity : 0);
}

void freeAtomPairSet(AtomPairSet& set) {
    markAtomPairSetChanged(set);
    AtomPairKeys().swap(set.keys);
    std::vector<int32_t>().swap(set.nbPairData);
    std::vector<int32_t>().swap(set.nbIndex);
    set.count = 0;
    set.capacity = 0;
    set.nbCount = 0;
    set.nbCursor = -1;
}

void freeAtomPairSetRef(AtomPairSet* set) {
    if (set) freeAtomPairSet(*set);
}

void addAtomPair(AtomPairSet& set, int i, int j) {
    fitFields(set);
    const AtomPairKey key = atomPairKey(set, i, j);
    const int64_t pos = findPosition(set.keys.data(), set.count, key);
    if (pos >= 0 && set.keys[pos] == key) return;
    // Growing before the insertion gives the same capacities as growing after it, and a failure leaves the
    // set untouched.
    if (set.count + 1 > set.capacity && !growTo(set, static_cast<int64_t>(set.capacity * 1.4) + 10)) return;
    AtomPairKey* keys = set.keys.data();
    std::copy_backward(keys + pos + 1, keys + set.count, keys + set.count + 1);
    keys[pos + 1] = key;
    ++set.count;
    markAtomPairSetChanged(set);
}

void removeAtomPair(AtomPairSet& set, int i, int j) {
    fitFields(set);
    const AtomPairKey key = atomPairKey(set, i, j);
    const int64_t pos = findPosition(set.keys.data(), set.count, key);
    if (pos < 0 || set.keys[pos] != key) return;
    AtomPairKey* keys = set.keys.data();
    std::copy(keys + pos + 1, keys + set.count, keys + pos);
    --set.count;
    markAtomPairSetChanged(set);
}

int hasAtomPair(const AtomPairSet& set, int i, int j) {
    const AtomPairKey key = atomPairKey(set, i, j);
    const int64_t pos = findPosition(set.keys.data(), liveCount(set), key);
    return pos >= 0 && set.keys[pos] == key ? 1 : 0;
}

void mergeAtomPairSets(AtomPairSet& a, const AtomPairSet& b) {
    if (&a == &b) return;
    const int64_t nb = liveCount(b);
    if (nb == 0) return;
    fitFields(a);
    const int64_t na = a.count;
    if (na + nb + 2 + kSlack >= a.capacity &&
        !growTo(a, static_cast<int64_t>(static_cast<double>(na + nb + 2) * 1.05) + 10)) {
        return;
    }
    // A's keys go to the top of its storage; the merge writes from the bottom and, with capacity above
    // na + nb + 5, never reaches an A key it has not read yet.
    AtomPairKey* keys = a.keys.data();
    const AtomPairKey* other = b.keys.data();
    const int64_t top = static_cast<int64_t>(a.keys.size());
    std::move_backward(keys, keys + na, keys + top);
    int64_t ia = top - na, ib = 0, written = 0;
    while (ia < top || ib < nb) {
        const AtomPairKey next = (ib == nb || (ia < top && keys[ia] <= other[ib])) ? keys[ia++] : other[ib++];
        if (written == 0 || keys[written - 1] != next) keys[written++] = next;
    }
    a.count = static_cast<int32_t>(written);
    markAtomPairSetChanged(a);
}

void subtractAtomPairSet(AtomPairSet& a, const AtomPairSet& b) {
    fitFields(a);
    if (&a == &b) {
        a.count = 0;
        markAtomPairSetChanged(a);
        return;
    }
    const int64_t na = a.count, nb = liveCount(b);
    if (na == 0 || nb == 0) return;
    AtomPairKey* keys = a.keys.data();
    const AtomPairKey* other = b.keys.data();
    int64_t ib = 0, kept = 0;
    for (int64_t ia = 0; ia < na; ++ia) {
        while (ib < nb && other[ib] < keys[ia]) ++ib;
        if (ib < nb && other[ib] == keys[ia]) continue;
        keys[kept++] = keys[ia];
    }
    a.count = static_cast<int32_t>(kept);
    markAtomPairSetChanged(a);
}

int compareAtomPairSets(const AtomPairSet& a, const AtomPairSet& b) {
    const int64_t na = liveCount(a), nb = liveCount(b);
    if (na == 0) return nb == 0 ? 0 : -1;
    if (nb < na) return 1;
    if (nb > na) return -1;
    for (int64_t k = 0; k < na; ++k) {
        if (b.keys[k] < a.keys[k]) return 1;
        if (b.keys[k] > a.keys[k]) return -1;
    }
    return 0;
}

int findAtomPairsOf(const AtomPairSet& set, int i, std::vector<int>& partners) {
    partners.clear();
    const int64_t n = effectiveBase(set), count = liveCount(set);
    if (count == 0) return 0;
    // Partners j > i have keys n·i + j, above n·i + i and below n·(i + 1).
    const AtomPairKey* keys = set.keys.data();
    const AtomPairKey base = n * i;
    const AtomPairKey* first = std::upper_bound(keys, keys + count, base + i);
    const AtomPairKey* last = std::lower_bound(first, keys + count, base + n);
    try {
        partners.resize(static_cast<size_t>(last - first));
    } catch (const std::exception&) {
        reportGrowthFailure();
        partners.clear();
        return 0;
    }
    std::transform(first, last, partners.begin(),
                   [base](AtomPairKey key) { return static_cast<int>(key - base); });
    return static_cast<int>(partners.size());
}

void updateAtomPairSet(AtomPairSet& set, const std::vector<AtomPairKey>& add,
                       const std::vector<AtomPairKey>& drop) {
    if (add.empty() && drop.empty()) return;
    fitFields(set);
    std::vector<AtomPairKey> addStore, dropStore;
    const std::vector<AtomPairKey>* toAdd = &add;
    const std::vector<AtomPairKey>* toDrop = &drop;
    try {
        toAdd = &ascending(add, addStore);
        toDrop = &ascending(drop, dropStore);
    } catch (const std::exception&) {
        reportGrowthFailure();
        return;
    }
    const int64_t nAdd = static_cast<int64_t>(toAdd->size()), nDrop = static_cast<int64_t>(toDrop->size());
    const int64_t count = set.count;
    if (count + 2 * nAdd + 10 + kSlack >= set.capacity) {
        const int64_t grown = std::max(static_cast<int64_t>(set.capacity * 1.1) + 10, count + 2 * nAdd + 20);
        if (!growTo(set, grown)) return;
    }
    // As in the merge: old keys at the top, the result written from the bottom, which stays below every old
    // key not read yet because capacity exceeds count + 2·nAdd + 13.
    AtomPairKey* keys = set.keys.data();
    const AtomPairKey* added = toAdd->data();
    const AtomPairKey* dropped = toDrop->data();
    const int64_t top = static_cast<int64_t>(set.keys.size());
    std::move_backward(keys, keys + count, keys + top);
    int64_t io = top - count, ia = 0, id = 0, written = 0;
    while (io < top || ia < nAdd) {
        AtomPairKey next;
        if (ia < nAdd && (io == top || added[ia] <= keys[io])) {
            next = added[ia++];
        } else {
            next = keys[io++];
            while (id < nDrop && dropped[id] < next) ++id;
            if (id < nDrop && dropped[id] == next) continue;
        }
        if (written == 0 || keys[written - 1] != next) keys[written++] = next;
    }
    set.count = static_cast<int32_t>(written);
    markAtomPairSetChanged(set);
}

uint64_t atomPairSetStamp(AtomPairSet& set) {
    if (set.stamp == 0) set.stamp = g_lastStamp.fetch_add(1, std::memory_order_relaxed) + 1;
    return set.stamp;
}

int setAtomPairSetMaxCapacity(int maxCapacity) {
    return g_maxCapacity.exchange(std::clamp(maxCapacity, 1, static_cast<int>(kAtomPairMaxCapacity)));
}

int atomPairSetMaxCapacity() {
    return g_maxCapacity.load(std::memory_order_relaxed);
}

}  // namespace zq::molecule
