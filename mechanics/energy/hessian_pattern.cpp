// Sparse Hessian pattern by level: bonded terms, constraint terms and the admitted non-bonded pair classes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "runtime/messages.h"

using zq::molecule::ffFamily;
using zq::molecule::freePcgHessianWrap;

namespace zq::energy {

namespace {

using zq::molecule::AtomPairSet;

constexpr double kNoCutoff = 2e16;            // Å; electrostatic cut-offs from here on mean none

int forceFieldCode(const MmForceField& ff) {
    return ff.molecule ? ff.molecule->options.forceFieldCode : 0;
}

// Codes whose angle terms live in the harmonic (second) angle list.
bool anglesInSecondList(int code) {
    return ffFamily(code).harmonicAngles;
}

bool hasPolarisation(int code) {
    return ffFamily(code).polarStores;
}

// Atom of a term-list entry: ligand points appear as -g-1 in the cosine-angle lists.
int termAtom(const MmForceField& ff, int a) {
    if (a >= 0) return a < ff.nAtoms ? a : -1;
    const size_t g = static_cast<size_t>(-static_cast<int64_t>(a) - 1);
    if (g >= static_cast<size_t>(std::max(ff.nCentroidGroups, 0)) ||
        ff.centroidGroups.size() < kFfCentroidWidth * (g + 1))
        return -1;
    const int own = ff.centroidGroups[kFfCentroidWidth * g];
    return own >= 0 && own < ff.nAtoms ? own : -1;
}

// The atoms that carry a term-list entry: the atom, or a ligand point's own atom and its members (the
// kernels spread a point's force and Hessian over its members).
std::vector<int> carriers(const MmForceField& ff, int a) {
    std::vector<int> atoms;
    const int own = termAtom(ff, a);
    if (own >= 0) atoms.push_back(own);
    if (a >= 0 || own < 0) return atoms;
    const size_t base = kFfCentroidWidth * static_cast<size_t>(-static_cast<int64_t>(a) - 1);
    const int count = ff.centroidGroups[base + 1];
    for (int k = 0; k < count && 2 + static_cast<size_t>(k) < kFfCentroidWidth; ++k) {
        const int member = ff.centroidGroups[base + 2 + static_cast<size_t>(k)];
        if (member >= 0 && member < ff.nAtoms) atoms.push_back(member);
    }
    return atoms;
}

// The pattern's pairs as keys max + n * min over the record's n atoms: the few pairs of the terms, gathered
// one at a time, and the class sets, whose keys already ascend and are merged in at the end, so that the
// pairs are never sorted as a whole.
struct PairKeys {
    const MmForceField& ff;
    int64_t n;
    zq::molecule::AtomPairKeys keys;  // becomes the pattern's storage
    zq::molecule::AtomPairKeys earlier;  // storage of the record's earlier pattern, written again when it fits
    std::vector<const AtomPairSet*> sets;

    explicit PairKeys(const MmForceField& record) : ff(record), n(record.nAtoms) {}
    void add(int64_t p, int64_t q) {
        if (p == q || p < 0 || q < 0 || p >= n || q >= n) return;
        keys.push_back(std::max(p, q) + n * std::min(p, q));
    }
};

void addPair(PairKeys& out, int a, int b) {
    for (int p : carriers(out.ff, a))
        for (int q : carriers(out.ff, b)) out.add(p, q);
}

// Every pair among the m atoms at `offset` of the records first .. first + count - 1 of a list of
// `width` integers a record; records beyond the list's end are not read.
void addTermPairs(PairKeys& out, const std::vector<int32_t>& atoms, size_t width, size_t offset, int first,
                  int count, int m) {
    if (first < 0 || count <= 0) return;
    for (int t = first; t < first + count; ++t) {
        const size_t at = width * static_cast<size_t>(t) + offset;
        if (at + m > atoms.size()) break;
        for (int p = 0; p < m; ++p) {
            for (int q = p + 1; q < m; ++q) addPair(out, atoms[at + p], atoms[at + q]);
            if (atoms[at + p] >= 0) continue;
            // The members of one ligand point are coupled through its centroid.
            const std::vector<int> own = carriers(out.ff, atoms[at + p]);
            for (size_t i = 0; i < own.size(); ++i)
                for (size_t j = i + 1; j < own.size(); ++j) out.add(own[i], own[j]);
        }
    }
}

// A set's pairs join the pattern when the keys are finished.
void mergeSet(PairKeys& out, const AtomPairSet& set) {
    out.sets.push_back(&set);
}

// An ascending run of pattern keys.
struct KeySpan {
    const int64_t* at;
    const int64_t* end;
};

// Whether the keys of a set made for the record's n atoms are already the pattern's: each lo * n + hi
// with lo < hi < n, strictly ascending. Such a set is read in place; the row is followed without a division.
bool arePatternKeys(const int64_t* keys, int32_t count, int64_t n) {
    int64_t row = 0, rowStart = 0, last = -1;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t key = keys[k];
        if (key <= last || key >= n * n) return false;  // n below 2^31: no overflow
        while (key - rowStart >= n) {
            rowStart += n;
            ++row;
        }
        if (key - rowStart <= row) return false;
        last = key;
    }
    return true;
}

// One set's pairs as an ascending run of pattern keys: in place when its keys already are, else converted
// into `own` and sorted (a set made for another atom count, or keys out of order).
KeySpan setKeys(const AtomPairSet& set, int64_t n, std::vector<int64_t>& own) {
    const int64_t base = set.keyBase > 0 ? set.keyBase : zq::molecule::kAtomPairDefaultBase;
    const int32_t count = std::max(0, std::min<int32_t>(set.count, static_cast<int32_t>(set.keys.size())));
    const int64_t* keys = set.keys.data();
    if (base == n && arePatternKeys(keys, count, n)) return {keys, keys + count};
    for (int32_t k = 0; k < count; ++k) {
        const int64_t p = keys[k] / base, q = keys[k] % base;
        if (p != q && p >= 0 && q >= 0 && p < n && q < n) own.push_back(std::max(p, q) + n * std::min(p, q));
    }
    std::sort(own.begin(), own.end());
    return {own.data(), own.data() + own.size()};
}

// The union of ascending runs, each key once, written from `out` on; returns the count written. For a
// few short runs: the least head is looked for among all of them.
size_t mergeShortRuns(std::vector<KeySpan> runs, int64_t* out) {
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const KeySpan& r) { return r.at == r.end; }),
               runs.end());
    size_t written = 0, live = runs.size();
    while (live > 1) {
        int64_t least = *runs[0].at;
        for (size_t r = 1; r < live; ++r) least = std::min(least, *runs[r].at);
        for (size_t r = 0; r < live;) {
            if (*runs[r].at == least && ++runs[r].at == runs[r].end) {
                runs[r] = runs[--live];
                continue;
            }
            ++r;
        }
        if (written == 0 || out[written - 1] != least) out[written++] = least;
    }
    if (live == 1)
        for (const int64_t* k = runs[0].at; k != runs[0].end; ++k)
            if (written == 0 || out[written - 1] != *k) out[written++] = *k;
    return written;
}

// The union of ascending runs, each key once, written from `out` (room for their total and one more) on;
// returns the count written. The two longest runs (the near and mid classes, nearly all of the pattern)
// are merged without a branch that depends on the keys; the others, first merged into one, join them.
size_t mergeRuns(std::vector<KeySpan> runs, int64_t* out) {
    std::sort(runs.begin(), runs.end(),
              [](const KeySpan& x, const KeySpan& y) { return x.end - x.at > y.end - y.at; });
    while (runs.size() < 2) runs.push_back({nullptr, nullptr});
    std::vector<int64_t> rest;
    size_t restSize = 0;
    for (size_t r = 2; r < runs.size(); ++r) restSize += static_cast<size_t>(runs[r].end - runs[r].at);
    rest.resize(restSize + 1);
    rest.resize(mergeShortRuns(std::vector<KeySpan>(runs.begin() + 2, runs.end()), rest.data()));
    // Keys lie below n * n < 2^62: the largest value marks a run's end.
    constexpr int64_t kEnd = INT64_MAX;
    const int64_t *a = runs[0].at, *b = runs[1].at, *c = rest.data();
    const int64_t *aEnd = runs[0].end, *bEnd = runs[1].end, *cEnd = c + rest.size();
    size_t written = 0;
    int64_t last = -1;
    for (;;) {
        const int64_t x = a < aEnd ? *a : kEnd, y = b < bEnd ? *b : kEnd, z = c < cEnd ? *c : kEnd;
        const int64_t least = std::min(std::min(x, y), z);
        if (least == kEnd) break;
        a += x == least;
        b += y == least;
        c += z == least;
        out[written] = least;  // kept only when it differs from the last one kept
        written += least != last;
        last = least;
    }
    return written;
}

// Angle terms of the three lists: the regular terms of each, and the constraint terms appended behind
// the regular ones of the list that holds them.
void addFirstListAngles(PairKeys& out) {
    const MmForceField& ff = out.ff;
    addTermPairs(out, ff.angleAtoms, 5, 2, 0, ff.nAngleTerms, 3);
    addTermPairs(out, ff.angleAtoms, 5, 2, ff.nAngleSlots - ff.nLinAngleTerms, ff.nLinAngleTerms, 3);
}

void addConstraintAngles(PairKeys& out, bool secondList) {
    const MmForceField& ff = out.ff;
    if (secondList)
        addTermPairs(out, ff.harmAngleAtoms, 5, 2, ff.nHarmAngleTerms, ff.nConsAngleTerms, 3);
    else
        addTermPairs(out, ff.angleBAtoms, 5, 2, ff.angleBConsStart, ff.nConsAngleTerms, 3);
}

void addOtherListAngles(PairKeys& out, bool secondList) {
    const MmForceField& ff = out.ff;
    addTermPairs(out, ff.harmAngleAtoms, 5, 2, 0, ff.nHarmAngleTerms, 3);
    addTermPairs(out, ff.angleBAtoms, 5, 2, 0, ff.nAngleB, 3);
    // The constraint terms of the cosine list sit behind its regular ones only when its start says so.
    if (secondList || ff.angleBConsStart >= ff.nAngleB) addConstraintAngles(out, secondList);
}

// The pairs whose blocks the bonded kernels add at this level, so that every block they meet is held:
// bonds and ligand points always, angles from level 2, torsions and out-of-plane terms from level 3.
void addAssembledTermPairs(PairKeys& out, int level, bool secondList) {
    const MmForceField& ff = out.ff;
    addTermPairs(out, ff.bondAtoms, 2, 0, 0, ff.nBondTerms + ff.nHarmBondTerms + ff.nConsBondTerms, 2);
    for (int g = 0; g < ff.nCentroidGroups; ++g) {
        const size_t at = kFfCentroidWidth * static_cast<size_t>(g);
        if (at + kFfCentroidWidth > ff.centroidGroups.size()) break;
        const int members = std::clamp(ff.centroidGroups[at + 1], 0, kFfCentroidWidth - 2);
        const int32_t* list = &ff.centroidGroups[at + 2];
        for (int p = 0; p < members; ++p) {
            addPair(out, ff.centroidGroups[at], list[p]);
            for (int q = p + 1; q < members; ++q) addPair(out, list[p], list[q]);
        }
    }
    if (level >= 2) {
        addFirstListAngles(out);
        addOtherListAngles(out, secondList);
    }
    if (level >= 3) {
        addTermPairs(out, ff.torsionAtoms, 8, 0, 0, ff.nTorsionTerms, 4);
        addTermPairs(out, ff.consTorsionAtoms, 8, 0, 0, ff.nConsTorsionTerms, 4);
        addTermPairs(out, ff.oopAtoms, 8, 0, 0, ff.nOopTerms, 4);
    }
}

// Sorted, without repeats, and without the pairs inside one rigid group (the group moves as a whole): the
// terms' keys are sorted, then merged with the sets' runs straight into storage of their total size.
void finishKeys(PairKeys& out) {
    std::vector<int64_t> terms(out.keys.begin(), out.keys.end());
    std::sort(terms.begin(), terms.end());
    std::vector<std::vector<int64_t>> converted(out.sets.size());
    std::vector<KeySpan> runs;
    runs.reserve(out.sets.size() + 1);
    runs.push_back({terms.data(), terms.data() + terms.size()});
    size_t total = terms.size();
    for (size_t s = 0; s < out.sets.size(); ++s) {
        runs.push_back(setKeys(*out.sets[s], out.n, converted[s]));
        total += static_cast<size_t>(runs.back().end - runs.back().at);
    }
    auto& keys = out.keys;
    if (out.earlier.capacity() >= total + 3) {
        keys.swap(out.earlier);
        keys.resize(total + 3);  // every key read below is written first
        zq::molecule::AtomPairKeys().swap(out.earlier);
    } else {
        zq::molecule::AtomPairKeys().swap(out.earlier);
        const zq::molecule::ResidentStoreScope resident;  // every key is written just below
        keys = zq::molecule::AtomPairKeys(total + 3);  // room for the set's spare keys too
        zq::molecule::populateFreshPages(keys.data(), keys.size() * sizeof(int64_t));
    }
    const size_t written = mergeRuns(std::move(runs), keys.data());
    keys.resize(written);
    const MmForceField& ff = out.ff;
    if (!(ff.ffFlags2 & kFfRigidGroups) || ff.rigidGroupOf.size() < static_cast<size_t>(ff.nAtoms)) return;
    keys.erase(std::remove_if(keys.begin(), keys.end(),
                              [&](zq::molecule::AtomPairKey key) {
                                  const int32_t gi = ff.rigidGroupOf[static_cast<size_t>(key / out.n)];
                                  const int32_t gj = ff.rigidGroupOf[static_cast<size_t>(key % out.n)];
                                  return gi > 0 && gi == gj;
                              }),
               keys.end());
}

// The pattern of the level, gathered; false when memory runs out.

bool gatherPairs(PairKeys& out, int level, bool secondList) {
    const MmForceField& ff = out.ff;
    try {
        // The periodic neighbour-list drivers add no Hessian: their class sets would only fill the pattern.
        const int lastClass = (ff.molFlags2 & kMm2SecondPairSet) ? 0 : 2;
        if (level < 5) {
            // Bonds and angles of these levels come with the kernels' pairs below.
            if (level >= 2)
                for (int s = 0; s <= lastClass; ++s) mergeSet(out, ff.pairSets[s]);
        } else if (lastClass == 0) {
            addConstraintAngles(out, secondList);
            addTermPairs(out, ff.consTorsionAtoms, 8, 0, 0, ff.nConsTorsionTerms, 4);
            mergeSet(out, ff.shortRangePairs);
        } else {
            addConstraintAngles(out, secondList);
            addTermPairs(out, ff.consTorsionAtoms, 8, 0, 0, ff.nConsTorsionTerms, 4);
            mergeSet(out, ff.shortRangePairs);
            mergeSet(out, ff.pairSets[1]);
            mergeSet(out, ff.pairs15x);
            if (level >= 6) mergeSet(out, ff.pairSets[2]);
            if (level >= 7) mergeSet(out, ff.pairSets[3]);
        }
        addAssembledTermPairs(out, level, secondList);
        finishKeys(out);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The atom groups the cell grid uses: the molecule's when it holds them, else the record's own.
void copyMoleculeGroups(MmForceField& ff) {
    const MmMolecule* mol = ff.molecule;
    if (!mol || mol->periodic.nGroups <= 0) return;
    const size_t groups = static_cast<size_t>(mol->periodic.nGroups);
    if (mol->periodic.groupFirstAtom.size() < groups || mol->periodic.groupLastAtom.size() < groups) return;
    const auto count = static_cast<std::ptrdiff_t>(groups);
    ff.groupFirstAtom.assign(mol->periodic.groupFirstAtom.begin(),
                             mol->periodic.groupFirstAtom.begin() + count);
    ff.groupLastAtom.assign(mol->periodic.groupLastAtom.begin(), mol->periodic.groupLastAtom.begin() + count);
    ff.nAtomGroups = mol->periodic.nGroups;
}

// Start of each group's intra-group pair blocks (-1 for a group of one atom) and the group of each atom.
void setupGroups(MmForceField& ff) {
    ff.hessGroupBlockCount = 0;
    ff.hessGroupOffset.clear();
    ff.atomGroup.assign(static_cast<size_t>(ff.nAtoms), -1);
    if (ff.nAtomGroups <= 0) return;
    const size_t groups = static_cast<size_t>(ff.nAtomGroups);
    if (ff.groupFirstAtom.size() < groups || ff.groupLastAtom.size() < groups) return;
    ff.hessGroupOffset.assign(groups, -1);
    for (size_t g = 0; g < groups; ++g) {
        const int first = ff.groupFirstAtom[g], last = ff.groupLastAtom[g];
        for (int a = std::max(first, 0); a <= last && a < ff.nAtoms; ++a)
            ff.atomGroup[a] = static_cast<int>(g);
        const int m = last - first + 1;
        if (m <= 1) continue;
        ff.hessGroupOffset[g] = ff.hessGroupBlockCount;
        ff.hessGroupBlockCount += m * (m - 1) / 2;
    }
}

// The block arrays of the record's earlier pattern, taken out of it so that the record holds no store
// while the new pattern is gathered. A set-up that builds the pattern again (the final solvation pass, a
// new pattern after the pairs were reclassified) writes into the pages the process touched already, where
// fresh ones would each cost a fault: at tens of thousands of atoms these stores are hundreds of megabytes.
struct SpareStores {
    std::vector<int32_t> rowCount, rowStart, valueStart, column;
    std::vector<int8_t> pairClass;
    decltype(MmForceField::pcgValues) values;
    std::vector<double> pol;

    explicit SpareStores(MmForceField& ff)
        : rowCount(std::move(ff.pcgRowCount)),
          rowStart(std::move(ff.pcgRowStart)),
          valueStart(std::move(ff.pcgValueStart)),
          column(std::move(ff.pcgColumn)),
          pairClass(std::move(ff.pcgPairClass)),
          values(std::move(ff.pcgValues)),
          pol(std::move(ff.polHess)) {}
};

// `size` zeros in `out` from the spare's storage when it has room; false (and the spare released, so that
// it and a fresh store are never held at once) when it has not.
template <typename V>
bool reusedStore(V& out, V& spare, size_t size) {
    if (spare.capacity() < size) {
        V().swap(spare);
        return false;
    }
    spare.resize(size);
    std::fill(spare.begin(), spare.end(), typename V::value_type{});
    out.swap(spare);
    return true;
}

template <typename T>
void freshStore(std::vector<T>& out, size_t size) {
    std::vector<T> fresh;
    fresh.reserve(size);
    zq::molecule::populateFreshPages(fresh.data(), size * sizeof(T));  // written whole just below
    fresh.resize(size);
    out.swap(fresh);
}

template <typename T>
void zeroedStore(std::vector<T>& out, std::vector<T>& spare, size_t size) {
    if (!reusedStore(out, spare, size)) freshStore(out, size);
}

// A store the pattern's walk writes from its start (`zeroTail` clears the rest): the spare's contents are
// not cleared first.
template <typename T>
void writtenStore(std::vector<T>& out, std::vector<T>& spare, size_t size) {
    if (spare.capacity() < size) {
        std::vector<T>().swap(spare);
        freshStore(out, size);
        return;
    }
    spare.resize(size);
    out.swap(spare);
}

template <typename T>
void zeroTail(std::vector<T>& store, int32_t written) {
    if (written >= 0 && static_cast<size_t>(written) < store.size())
        std::fill(store.begin() + written, store.end(), T{});
}

// The value store: zero as allocated, its pages untouched until a Hessian is formed.
void zeroedValueStore(decltype(MmForceField::pcgValues)& out, decltype(MmForceField::pcgValues)& spare,
                      size_t size) {
    if (!reusedStore(out, spare, size)) out = std::remove_reference_t<decltype(out)>(size);
}

// The group starts and the stores, in order; the ones made before a failure stay.
bool allocate(MmForceField& ff, SpareStores& spare) {
    const size_t n = static_cast<size_t>(ff.nAtoms);
    const size_t pairs = static_cast<size_t>(ff.pcgPairCount);
    const size_t levels = (ff.molFlags2 & kFfNbMethodMask) ? kFfHessLevels : 1;
    try {
        copyMoleculeGroups(ff);
        setupGroups(ff);
        zeroedStore(ff.pcgRowCount, spare.rowCount, n + 1);
        zeroedStore(ff.pcgRowStart, spare.rowStart, n + 1);
        zeroedStore(ff.pcgValueStart, spare.valueStart, n + 1);
        writtenStore(ff.pcgColumn, spare.column, n + pairs + 3);
        writtenStore(ff.pcgPairClass, spare.pairClass, n + pairs + 3);
        zeroedValueStore(ff.pcgValues, spare.values, 9 * pairs + 6 * n + 11);
        if (hasPolarisation(forceFieldCode(ff))) zeroedStore(ff.polHess, spare.pol, 18 * pairs + 12 * n + 21);
        ff.hdWork.assign(3 * n, 0.0);
        ff.hessMidDiag.assign(6 * n + 9, 0.0);
        ff.hessFarDiag.assign(levels * (6 * n + 9), 0.0);
        ff.hessGroupBlocks.assign(levels * (9 * static_cast<size_t>(ff.hessGroupBlockCount) + 9), 0.0);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

int noMemory() {
    printMsg("Unable to allocate memory for sparse (preconditioned) hessian\n");
    return kHessNoMemory;
}

}  // namespace

int findPatternBlock(const MmForceField& ff, int i, int j, HessBlockPos* pos) {
    HessBlockPos found;
    if (i != j && findHessianBlock(ff, i, j, &found)) {
        if (pos) *pos = found;
        return kHessOk;
    }
    printMsg(" Internal error: atom pair %d-%d is not in the sparse (PCG) hessian pattern\n", i + 1, j + 1);
    return kHessMissingPair;
}

int buildPcgHessianPattern(MmForceField* ff) {
    if (!ff) return kHessOk;
    const int code = forceFieldCode(*ff);
    const bool secondList = anglesInSecondList(code);
    SpareStores spare(*ff);
    freePcgHessianWrap(ff);
    ff->pcgPairCount = 0;
    ff->pcgPairCapacity = 0;
    const int n = ff->nAtoms;
    if (n <= 0) return kHessOk;

    // The cell methods' touching pairs must be current before they enter the pattern.
    if ((ff->molFlags2 & kFfNbMethodMask) && ff->nbRanges[6] < kNoCutoff) {
        const MmMolecule* mol = ff->molecule;
        const bool coords = mol && mol->coords.size() >= 3 * static_cast<size_t>(n);
        nonbonded::updateNbClassLists(ff, coords ? mol->coords.data() : nullptr, 1, nullptr);
    }

    const int level = ff->pcgPatternLevel;
    if (level < 5) printMsg("WARNING: Mtype not gaurenteed to work unless >= 5, is %d\n", level);
    PairKeys pairs(*ff);
    // The earlier pattern's keys are taken out with the stores; the set is made again below.
    pairs.earlier.swap(ff->pcgPairs.keys);
    ff->pcgPairs.count = ff->pcgPairs.capacity = 0;
    zq::molecule::markAtomPairSetChanged(ff->pcgPairs);
    if (!gatherPairs(pairs, level, secondList) || pairs.keys.size() > static_cast<size_t>(INT32_MAX - 3))
        return noMemory();
    const int count = static_cast<int>(pairs.keys.size());
    // The gathered keys become the set's storage instead of being copied into a second one; past the sets'
    // ceiling the set's own start refuses the count and reports it.
    const bool withinCeiling = count <= zq::molecule::atomPairSetMaxCapacity();
    if (!zq::molecule::initAtomPairSet(ff->pcgPairs, n, withinCeiling ? 0 : count)) return noMemory();
    try {
        pairs.keys.resize(static_cast<size_t>(count) + 3, 0);  // the set's spare keys
    } catch (const std::exception&) {
        return noMemory();
    }
    ff->pcgPairs.keys.swap(pairs.keys);
    ff->pcgPairs.capacity = count;
    ff->pcgPairs.count = count;
    zq::molecule::markAtomPairSetChanged(ff->pcgPairs);

    ff->pcgPairCount = ff->pcgPairs.count;
    ff->pcgPairCapacity = ff->pcgPairCount;
    if (!allocate(*ff, spare)) {
        ff->pcgPairCapacity = 0;
        return noMemory();
    }
    const int status = growPcgHessian(ff);
    const int32_t entries = status == 0 ? ff->pcgRowStart[static_cast<size_t>(n)] : 0;
    zeroTail(ff->pcgColumn, entries);
    zeroTail(ff->pcgPairClass, entries);
    if (status != 0) return status;
    ff->pcgPatternSize = ff->pcgScalarNeed;
    return kHessOk;
}

}  // namespace zq::energy
