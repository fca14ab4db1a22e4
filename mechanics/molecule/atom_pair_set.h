// Sets of unordered atom pairs kept as sorted 64-bit keys: exclusions, 1-4 pairs, pair classes, patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace zq::molecule {

// Key of the pair {i, j}: max(i, j) + n × min(i, j) with n = keyBase, so ascending keys sort pairs by their
// smaller atom, then by the larger. Keys are 64-bit: n × min(i, j) passes 2^31 from about 46,000 atoms on,
// where a 32-bit key would wrap and collide. Unique while both atoms lie in [0, n).
using AtomPairKey = int64_t;

constexpr int kAtomPairDefaultBase = 32768;  // keyBase of a set made for 0 atoms or fewer
// Most keys a set may hold; growth past it is reported as out of memory (status 12 to the error hook).
constexpr int kAtomPairMaxCapacity = INT32_MAX - 3;

// Zeroed memory of the given size, and its release (with the same size): calloc's, whose large blocks come
// fresh from the system and cost no page until first used. No huge-page advice: faulting in whole 2 MB
// pages, and compacting memory to find them, cost more than the small faults they save. Null when none left.
void* allocateZeroed(size_t bytes) noexcept;
void freeZeroed(void* p, size_t bytes) noexcept;
// While one lives, this thread's zeroed stores of 1 to 32 MB are made resident in one call and then
// cleared, where calloc may clear heap pages one fault at a time: for stores about to be written whole.
class ResidentStoreScope {
public:
    ResidentStoreScope();
    ~ResidentStoreScope();
    ResidentStoreScope(const ResidentStoreScope&) = delete;
    ResidentStoreScope& operator=(const ResidentStoreScope&) = delete;

private:
    bool before_;
};
// Makes the whole pages inside [p, p + bytes) resident in one call, where a write to each would fault once
// a page: a store about to be filled in order costs far fewer faults (under this kind of hypervisor each
// page's first fault costs tens of microseconds). Leaves the contents as they are; does nothing where the
// system cannot. No huge pages are asked for: with the usual setting a request for them makes the kernel
// compact memory on the spot, which can cost far more than the faults it saves (seen: tens of seconds of
// system time in one 50,000-atom run).
void populateForWrite(void* p, size_t bytes) noexcept;
// populateForWrite for a store about to be written whole, left alone when under a megabyte or already in use
// (its last page present).
void populateFreshPages(const void* p, size_t bytes) noexcept;

// Allocator of a set's key storage (and of other large stores): the memory is already zero, and new
// elements are left as allocated, so the large first room of a set costs no page until a key is written
// there. The storage is only ever sized on a fresh allocation, so unused room still reads as zero.
template <typename T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = allocateZeroed(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept { freeZeroed(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const ZeroedAllocator<U>&) const noexcept {
        return false;
    }
};
using AtomPairKeys = std::vector<AtomPairKey, ZeroedAllocator<AtomPairKey>>;

struct AtomPairSet {
    AtomPairKeys keys;  // keys[0 .. count) strictly ascending; storage of capacity + 3 keys
    int32_t keyBase = 0;
    int32_t count = 0;
    int32_t capacity = 0;
    // Work fields of the non-bonded pair loop; made and released with the set, otherwise left alone here.
    std::vector<int32_t> nbPairData;  // filled by the non-bonded code
    std::vector<int32_t> nbIndex;     // keyBase + 1 entries, zero-filled
    int32_t nbCount = 0;
    int32_t nbCursor = -1;
    int32_t nbWord = 0;
    // 0 once keys, count or keyBase changed; atomPairSetStamp then gives a new one. Lets a reader keep what it
    // made from the set (copies carry it with the keys). The functions below clear it; code that writes the
    // fields itself calls markAtomPairSetChanged.
    uint64_t stamp = 0;
};

inline void markAtomPairSetChanged(AtomPairSet& set) {
    set.stamp = 0;
}
// The set's stamp, given now when it has none: no two contents ever get the same one, so an equal stamp
// means the set is as it was when the stamp was taken.
uint64_t atomPairSetStamp(AtomPairSet& set);

AtomPairKey atomPairKey(const AtomPairSet& set, int i, int j);

// Releases earlier contents and makes the set for n atoms with room for firstCapacity keys. 1, or 0 after
// "Unable to allocate room for pair list" (the set is then empty and released).
int initAtomPairSet(AtomPairSet& set, int n, int firstCapacity);
int initAtomPairSetRef(AtomPairSet* set, const int* n, const int* firstCapacity);
// Releases the keys and the work arrays; count, capacity and nbCount 0, nbCursor -1.
void freeAtomPairSet(AtomPairSet& set);
void freeAtomPairSetRef(AtomPairSet* set);

// Growth failures print "Unable to expand list of atoms pairs" and call the error hook with 12; the set then
// keeps what it held before the call (the pair or keys it could not take are not added).
void addAtomPair(AtomPairSet& set, int i, int j);
void removeAtomPair(AtomPairSet& set, int i, int j);
int hasAtomPair(const AtomPairSet& set, int i, int j);

// The two sets of a union or difference are made for the same number of atoms (keys mean the same pairs).
void mergeAtomPairSets(AtomPairSet& a, const AtomPairSet& b);    // a = a ∪ b
void subtractAtomPairSet(AtomPairSet& a, const AtomPairSet& b);  // a = a \ b
// 0 equal; -1 when a is empty and b not, b has more keys, or at the first difference b's key is larger;
// 1 when b is empty or has fewer keys, or at the first difference b's key is smaller.
int compareAtomPairSets(const AtomPairSet& a, const AtomPairSet& b);

// Partners j > i of atom i (pairs {i, j} with i the smaller atom), ascending, into partners; their number.
int findAtomPairsOf(const AtomPairSet& set, int i, std::vector<int>& partners);

// In one pass: set = (set \ drop) ∪ add, over keys (atomPairKey). A key in both lists ends up in the set.
// The lists should be ascending; lists that are not are sorted on a copy first. Takes the set itself: its
// holder (as a rule the force-field record) passes its member.
void updateAtomPairSet(AtomPairSet& set, const std::vector<AtomPairKey>& add,
                       const std::vector<AtomPairKey>& drop);

// Sets the largest capacity any set may grow to (clamped to 1 .. kAtomPairMaxCapacity; the default is the
// maximum) and returns the previous one. Process-wide and atomic; lets a caller bound the memory of its sets.
int setAtomPairSetMaxCapacity(int maxCapacity);
// The capacity any set may grow to now (the ceiling of setAtomPairSetMaxCapacity).
int atomPairSetMaxCapacity();

}  // namespace zq::molecule
