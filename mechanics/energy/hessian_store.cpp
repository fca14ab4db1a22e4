// Sparse Hessian block store: block finding and adding, growth, class moves, scalar expansion, printouts.
#include "mechanics/energy/hessian_store.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::ffFamily;
using zq::molecule::mmPrintLevel;

namespace zq::energy {

namespace {

using zq::molecule::AtomPairSet;

// Bounds the pattern pairs the block arrays may grow to; atomic because records of several job slots grow
// their stores in parallel.
std::atomic<int> gPairLimit{INT_MAX / 9 - 64};

// The limit is inclusive: a pair whose class equals pcgClassLimit still belongs to the kept ones.
// growPcgHessian repeats this comparison inline for its count, so the two have to change together.
bool pairClassKept(const MmForceField& ff, int32_t cls) {
    return cls <= ff.pcgClassLimit;
}

// pairClassOf for the pattern's pairs in ascending order (rows ascending, columns ascending within a row):
// each class set, and the row's bonded partners, are followed by a cursor that only moves forward instead
// of being searched for every pair.
class PairClassWalk {
public:
    explicit PairClassWalk(const MmForceField& ff) : ff_(ff), table_(ff.icTable) {
        for (int s = 0; s < 4; ++s) {
            const AtomPairSet& set = ff.pairSets[s];
            // Keys of a set made for fewer atoms do not ascend with the pairs: that set is searched.
            walked_[s] = set.keyBase >= ff.nAtoms && set.keys.size() >= static_cast<size_t>(std::max(set.count, 0));
            // A single set that must be searched sends the whole walk down the slower path of
            // classifyRow, where holds() decides set by set between search and cursor.
            allWalked_ = allWalked_ && walked_[s];
            if (walked_[s]) {
                cursor_[s] = set.keys.data();
                end_[s] = set.keys.data() + std::max(set.count, 0);
                base_[s] = set.keyBase;
            }
        }
    }

    // The classes of row i's partners columns[0 .. count), ascending and above i, into classes.
    void classifyRow(int i, const int32_t* columns, int32_t count, int8_t* classes) {
        // Leaving early does not disturb the cursors: keys of skipped rows are smaller than those
        // of later rows and are passed over there.
        if (count <= 0) return;
        // The bonded partners have to come in ascending order, because the cursor over them moves
        // forward together with the columns. Without a table both ends of the range coincide and
        // no pair is classed as bonded.
        if (table_) zq::molecule::listIcBonded(table_, i, 1, bonded_);
        const int* bonded = bonded_.data();
        const int* const bondedEnd = bonded + (table_ ? bonded_.size() : 0);
        if (!allWalked_) {
            for (int32_t k = 0; k < count; ++k) {
                const int j = columns[k];
                while (bonded < bondedEnd && *bonded < j) ++bonded;
                unsigned held = 0;
                // Bit s says that set s holds the pair. Lower sets win: a pair in sets 1 and 2
                // gives held = 6, and kFirstHeld[6] is kPcgClassTouch. A bonded pair overrides
                // whatever the sets say.
                for (int s = 0; s < 4; ++s) held |= static_cast<unsigned>(holds(s, i, j)) << s;
                classes[k] = bonded < bondedEnd && *bonded == j ? static_cast<int8_t>(kPcgClassBonded)
                                                                : kFirstHeld[held];
            }
            return;
        }
        // The cursors in locals: the class store takes bytes, which may alias anything this walk holds.
        const int64_t* at[4];
        const int64_t* end[4];
        int64_t rowKey[4];
        for (int s = 0; s < 4; ++s) {
            at[s] = cursor_[s];
            end[s] = end_[s];
            // A pair is one number, i * base + j: with base 100, atoms 2 and 7 give 207. The
            // product is taken in 64 bits because it outgrows an int for large molecules.
            rowKey[s] = static_cast<int64_t>(i) * base_[s];
        }
        for (int32_t k = 0; k < count; ++k) {
            const int j = columns[k];
            while (bonded < bondedEnd && *bonded < j) ++bonded;
            // Which sets hold the pair, as bits: most pairs are in exactly one set, which one varies from
            // pair to pair, so the sets are tested without a branch on the outcome.
            unsigned held = 0;
#pragma GCC unroll 4
            for (int s = 0; s < 4; ++s) {
                const int64_t key = rowKey[s] + j;
                // A key met is passed at once, so the walk only loops over keys the pattern left out.
                while (at[s] < end[s] && *at[s] < key) ++at[s];
                const bool hit = at[s] < end[s] && *at[s] == key;
                // Passing the key on a hit means that a column listed twice in a row would match
                // the first time and not the second, so the columns must be free of duplicates.
                at[s] += hit;
                held |= static_cast<unsigned>(hit) << s;
            }
            classes[k] =
                bonded < bondedEnd && *bonded == j ? static_cast<int8_t>(kPcgClassBonded) : kFirstHeld[held];
        }
        // Hand the positions on to the next row. Since they do not go back, rows must be given in
        // ascending order; a row given out of order would miss its keys and fall into the far
        // class.
        for (int s = 0; s < 4; ++s) cursor_[s] = at[s];
    }

private:
    // The class of the first set (in order) whose bit is set; none: the far class.
    static constexpr int8_t kFirstHeld[16] = {
        kPcgClassOther, kPcgClass14, kPcgClassTouch, kPcgClass14, kPcgClassNear,  kPcgClass14,
        kPcgClassTouch, kPcgClass14, kPcgClassMid,   kPcgClass14, kPcgClassTouch, kPcgClass14,
        kPcgClassNear,  kPcgClass14, kPcgClassTouch, kPcgClass14};

    // Tests one pair against one set. For a walked set this also moves the cursor, so it is not a
    // pure query: it must be asked once per pair and in ascending order.
    bool holds(int s, int i, int j) {
        if (!walked_[s]) return zq::molecule::hasAtomPair(ff_.pairSets[s], i, j);
        const int64_t key = static_cast<int64_t>(i) * base_[s] + j;
        const int64_t* at = cursor_[s];
        const int64_t* const end = end_[s];
        while (at < end && *at < key) ++at;
        const bool hit = at < end && *at == key;
        cursor_[s] = at + hit;
        return hit;
    }
    // The walk keeps a reference to the record and raw pointers into the key arrays of its sets,
    // so it must not outlive the record, and the sets must not change while it is in use.
    const MmForceField& ff_;
    const zq::molecule::BondConnectionTable* table_;
    bool walked_[4] = {};
    bool allWalked_ = true;
    const int64_t* cursor_[4] = {};
    const int64_t* end_[4] = {};
    int64_t base_[4] = {};
    std::vector<int> bonded_;
};

// Builds a zeroed copy of the requested size in out and leaves old untouched. If the allocation
// throws, out keeps its former content and the answer is false, which lets callers prepare several
// arrays before they commit to one. Elements beyond the size are cut off.
template <typename T, typename A>
bool enlarged(const std::vector<T, A>& old, size_t size, std::vector<T, A>& out) {
    try {
        out = std::vector<T, A>(size);  // zeroed (the value store's pages by the system, when first used)
    } catch (const std::exception&) {
        return false;
    }
    std::copy(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(std::min(old.size(), size)),
              out.begin());
    return true;
}

// A record without a molecule counts as force field code 0.
int forceFieldCode(const MmForceField& ff) {
    return ff.molecule ? ff.molecule->options.forceFieldCode : 0;
}

bool hasPolarisation(const MmForceField& ff) {
    return ffFamily(forceFieldCode(ff)).polarStores;
}

// Enlarges every block array that is smaller than the pair count needs; all or nothing, so a failure
// leaves the arrays and their capacity as they were.
bool enlargeStore(MmForceField& ff, int pairs) {
    const size_t n = static_cast<size_t>(ff.nAtoms);
    const size_t p = static_cast<size_t>(pairs);
    // Checked ahead of the allocations, so a pattern above the limit costs no memory and fails in
    // the same way as an exhausted heap.
    if (pairs > gPairLimit.load()) return false;
    // The store needs n + p columns (one own entry per atom, one per pair) and 6n + 9p values; the
    // rest is slack. For 2 atoms and 1 pair that is 3 columns and 21 values in use, with 6 and 32
    // allocated. The polarisation store has twice the room per atom and per pair.
    const size_t nCols = n + p + 3, nVals = 9 * p + 6 * n + 11, nPol = 18 * p + 12 * n + 21;
    std::vector<int32_t> column;
    std::vector<int8_t> pairClass;
    decltype(ff.pcgValues) values;
    std::vector<double> pol;
    if (!enlarged(ff.pcgColumn, nCols, column) || !enlarged(ff.pcgPairClass, nCols, pairClass) ||
        !enlarged(ff.pcgValues, nVals, values)) {
        return false;
    }
    const bool withPol = hasPolarisation(ff);
    if (withPol && !enlarged(ff.polHess, nPol, pol)) return false;
    // By now the needed allocations have succeeded and swapping vectors does not throw, so the
    // arrays change together or not at all.
    ff.pcgColumn.swap(column);
    ff.pcgPairClass.swap(pairClass);
    ff.pcgValues.swap(values);
    if (withPol) ff.polHess.swap(pol);
    return true;
}

bool ensureRowArrays(MmForceField& ff) {
    // One element more than there are atoms: the start arrays end with the total, so that row i
    // ends where row i + 1 starts, the last row included.
    const size_t n1 = static_cast<size_t>(ff.nAtoms) + 1;
    if (ff.pcgRowCount.size() >= n1 && ff.pcgRowStart.size() >= n1 && ff.pcgValueStart.size() >= n1)
        return true;
    std::vector<int32_t> a, b, c;
    // The larger of the old and the needed length is used, so an array that was already long
    // enough is not shortened when another one is too short.
    if (!enlarged(ff.pcgRowCount, std::max(n1, ff.pcgRowCount.size()), a) ||
        !enlarged(ff.pcgRowStart, std::max(n1, ff.pcgRowStart.size()), b) ||
        !enlarged(ff.pcgValueStart, std::max(n1, ff.pcgValueStart.size()), c)) {
        return false;
    }
    ff.pcgRowCount.swap(a);
    ff.pcgRowStart.swap(b);
    ff.pcgValueStart.swap(c);
    return true;
}

void dumpIntLine(const char* head, const std::vector<int32_t>& v, size_t count) {
    printMsg("%s", head);
    for (size_t k = 0; k < count && k < v.size(); ++k) printMsg("%3d ", v[k]);
    printMsg("\n");
}

// Row and column numbering of the scalar expansion: the entries of the coordinate table with reduction,
// else the atoms.
bool reduced(const MmForceField& ff) {
    // Three table values belong to each coordinate entry and three to each atom. Tables too short
    // for the current counts switch the reduced numbering off, so the callers can index them
    // without further tests.
    return ff.nReduced > 0 && ff.coordClass.size() >= 3 * static_cast<size_t>(ff.nReduced / 3) &&
           ff.atomCoordClass.size() >= 3 * static_cast<size_t>(ff.nAtoms);
}

// Decides whether the block of a pair goes into the scalar matrix, seen from the column atom j.
// dumpPcgHessianPattern applies matching tests to the row atom; if the two disagreed, blocks would
// refer to rows that are not there.
bool blockExpanded(const MmForceField& ff, int32_t cls, int j) {
    if (!pairClassKept(ff, cls)) return false;
    if (!reduced(ff)) return true;
    const int32_t c = ff.atomCoordClass[3 * static_cast<size_t>(j)];
    if (c == 6 || c == 8) return false;
    if ((ff.molFlags & kMmFrozenAtoms) && c == 0) return false;
    return true;
}

// A block table of the block rows: per atom its diagonal and pair blocks, rows x, y, z.
void printBlockTable(int n, const double* values, const std::vector<int32_t>& rowStart,
                     const std::vector<int32_t>& column, const MmForceField& ff) {
    printMsg("==========================================\n");
    for (int i = 0; i < n; ++i) {
        const int32_t a = ff.pcgRowCount[i], s = ff.pcgValueStart[i];
        printMsg("       %9d ", i + 1);
        // Partners are counted from 1 because entry 0 of a row is the atom itself. Atom numbers
        // are printed 1-based.
        for (int k = 1; k <= a; ++k) printMsg("       %9d          ", column[rowStart[i] + k] + 1);
        printMsg("\n");
        for (int r = 0; r < 3; ++r) {
            printMsg("%4d %c: ", i + 1, "xyz"[r]);
            const int32_t start = r == 0   ? hessRowXStart(s, a)
                                  : r == 1 ? hessRowYStart(s, a)
                                           : hessRowZStart(s, a);
            // The diagonal block is symmetric and stored as its upper triangle, so rows x, y and z
            // begin with 3, 2 and 1 values. The pair blocks follow directly, which is why their
            // offset below contains 3 - r.
            for (int c = 0; c < 3 - r; ++c) printMsg("%9.4f ", values[start + c]);
            for (int k = 1; k <= a; ++k) {
                const int32_t b = start + (3 - r) + 3 * (k - 1);
                printMsg(" | %9.4f %9.4f %9.4f", values[b], values[b + 1], values[b + 2]);
            }
            printMsg("\n");
        }
    }
    printMsg("==========================================\n");
}

}  // namespace

// Returns the previous limit, so a caller can restore it later. Values are clamped to 0 .. INT_MAX
// / 9 - 64, which keeps nine values per pair within an int. The limit is consulted when arrays are
// enlarged; a pattern that fits into the existing arrays is not affected by it.
int setPcgHessianPairLimit(int maxPairs) {
    return gPairLimit.exchange(std::clamp(maxPairs, 0, INT_MAX / 9 - 64));
}

// Tells whether the row arrays exist for the current atom count and whether the totals in their
// last elements fit into the column and value stores. The lookups below rely on it before they
// index. It does not check the rows one by one.
int hasHessianStore(const MmForceField& ff) {
    const size_t n = static_cast<size_t>(ff.nAtoms);
    if (ff.pcgPairCount < 0 || ff.nAtoms <= 0) return 0;
    if (ff.pcgRowStart.size() < n + 1 || ff.pcgRowCount.size() < n || ff.pcgValueStart.size() < n + 1)
        return 0;
    const int32_t entries = ff.pcgRowStart[n];
    const int32_t values = ff.pcgValueStart[n];
    if (entries < 0 || static_cast<size_t>(entries) > ff.pcgColumn.size()) return 0;
    if (values < 0 || static_cast<size_t>(values) > ff.pcgValues.size()) return 0;
    return 1;
}

// Gives the 1-based place of j among the partners of i, or -1. Only the upper half is stored, so i
// must be the smaller atom. If row i starts at entry 10 and j stands in entry 12, the result is 2,
// the k that findHessianBlock computes with.
int findHessianPartner(const MmForceField& ff, int i, int j) {
    if (!hasHessianStore(ff) || i < 0 || j <= i || j >= ff.nAtoms) return -1;
    // Scan only this row: past its last partner lie the next row's entries.
    const int32_t first = ff.pcgRowStart[i] + 1;
    const int32_t last = ff.pcgRowStart[i] + ff.pcgRowCount[i];
    // Ascending columns: a binary search.
    const int32_t* begin = ff.pcgColumn.data() + first;
    // last is the final partner's entry, hence the + 1 for a half-open range. An atom without
    // partners gives an empty range and thus -1.
    const int32_t* end = ff.pcgColumn.data() + last + 1;
    const int32_t* at = std::lower_bound(begin, end, j);
    if (at == end || *at != j) return -1;
    return static_cast<int>(at - ff.pcgColumn.data()) - ff.pcgRowStart[i];
}

// Accepts the atoms in either order and locates the one stored block. pos is written only on
// success; equal atoms, a pair outside the pattern and a null pos all give 0.
int findHessianBlock(const MmForceField& ff, int i, int j, HessBlockPos* pos) {
    const int lo = std::min(i, j), hi = std::max(i, j);
    const int k = findHessianPartner(ff, lo, hi);
    if (k < 0 || !pos) return 0;
    const int32_t a = ff.pcgRowCount[lo], s = ff.pcgValueStart[lo];
    // The three rows of a block lie apart, because an atom's x row runs through all its partners
    // before its y row begins. With s = 0 and a = 2 partners, block k = 1 has its rows at 3, 11
    // and 18, and k = 2 at 6, 14 and 21; the atom's values end at 24 = 9 * 2 + 6.
    pos->row[0] = s + 3 * k;
    pos->row[1] = s + 3 * a + 3 * k + 2;
    pos->row[2] = s + 6 * a + 3 * k + 3;
    // The stored rows belong to the lower atom, so for i > j the caller's rows are the columns of
    // the stored block.
    pos->transposed = i > j;
    return 1;
}

int findHessianDiagonal(const MmForceField& ff, int i, int32_t pos[6]) {
    if (!hasHessianStore(ff) || i < 0 || i >= ff.nAtoms) return 0;
    const int32_t a = ff.pcgRowCount[i], s = ff.pcgValueStart[i];
    const int32_t y = hessRowYStart(s, a), z = hessRowZStart(s, a);
    // The order is xx, xy, xz, yy, yz, zz, the same six that addHessianDiagonal takes. The
    // positions are not contiguous, since the partner blocks of row x lie between xz and yy.
    const int32_t p[6] = {s, s + 1, s + 2, y, y + 1, z};
    std::copy(p, p + 6, pos);
    return 1;
}

int addHessianDiagonal(MmForceField& ff, int i, const double h[6]) {
    int32_t pos[6];
    if (!findHessianDiagonal(ff, i, pos)) return 0;
    for (int k = 0; k < 6; ++k) ff.pcgValues[pos[k]] += h[k];
    return 1;
}

// Adds a row-major 3x3 block whose rows belong to i and columns to j. The pair's class is not
// consulted: blocks beyond the class limit collect values too and are left out later by the scalar
// expansion.
int addHessianBlock(MmForceField& ff, int i, int j, const double b[9]) {
    HessBlockPos pos;
    if (i == j || !findHessianBlock(ff, i, j, &pos)) return 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) ff.pcgValues[pos.at(r, c)] += b[3 * r + c];
    return 1;
}

// Spreads the second derivatives of one term over the store. h is the full row-major 3m x 3m
// matrix, of which only the diagonal blocks' upper triangles and the blocks above them are read,
// so it has to be symmetric. Returns how many atom pairs had no block in the pattern; their
// contributions are not added.
int addTermHessian(MmForceField& ff, const int* atoms, int m, const double* h) {
    int missing = 0;
    const int stride = 3 * m;
    for (int p = 0; p < m; ++p) {
        const int i = atoms[p];
        if (i < 0 || i >= ff.nAtoms) continue;
        // Top left corner of the diagonal block of atom p. For m = 2 and p = 1 the stride is 6 and
        // the offset 3 * 6 + 3 = 21.
        const double* row = h + 3 * p * stride + 3 * p;
        const double d[6] = {row[0], row[1], row[2], row[stride + 1], row[stride + 2], row[2 * stride + 2]};
        addHessianDiagonal(ff, i, d);
        for (int q = p + 1; q < m; ++q) {
            const int j = atoms[q];
            // Atoms outside the molecule and pairs of equal atoms are passed over and do not count
            // as missing.
            if (j < 0 || j >= ff.nAtoms || j == i) continue;
            double b[9];
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) b[3 * r + c] = h[(3 * p + r) * stride + 3 * q + c];
            if (!addHessianBlock(ff, i, j, b)) ++missing;
        }
    }
    return missing;
}

// Rebuilds the row layout and pair classes from the key list, enlarging the arrays first if
// needed. Stored values are neither cleared nor moved to their new places, so after a change of
// the pattern they must be filled again. A null record or one without atoms counts as success.
int growPcgHessian(MmForceField* ff) {
    if (!ff || ff->nAtoms <= 0) return kHessOk;
    const int n = ff->nAtoms;
    AtomPairSet& pairs = ff->pcgPairs;
    // Room for every key of the pattern even when the count was not brought up to date.
    const int need = std::max(ff->pcgPairCount, pairs.count);
    const size_t nCols = static_cast<size_t>(n) + static_cast<size_t>(std::max(need, 0)) + 3;
    // The array sizes are tested as well as the recorded capacity, because the columns also depend
    // on the atom count, which can rise while the pair count stays.
    const bool grow = need > ff->pcgPairCapacity || ff->pcgColumn.size() < nCols ||
                      ff->pcgPairClass.size() < nCols ||
                      ff->pcgValues.size() < 9 * static_cast<size_t>(std::max(need, 0)) + 6 * n + 11;
    // Both steps come before the first write to the layout, so on failure the old rows remain as
    // they were. The capacity is recorded only after both succeeded.
    if ((grow && !enlargeStore(*ff, std::max(need, 0))) || !ensureRowArrays(*ff)) {
        printMsg("Unable to realloc more space for the sparse (PCG) hessian\n");
        return kHessNoMemory;
    }
    if (grow) ff->pcgPairCapacity = std::max(need, 0);

    const int64_t base = pairs.keyBase > 0 ? pairs.keyBase : n;
    PairClassWalk classes(*ff);
    // Stores and bounds in locals: the class store takes bytes, which may alias anything the record holds.
    int32_t* const rowStart = ff->pcgRowStart.data();
    // These pointers must be taken after the growth above, whose swaps replace the buffers.
    int32_t* const rowCount = ff->pcgRowCount.data();
    int32_t* const valueStart = ff->pcgValueStart.data();
    int32_t* const column = ff->pcgColumn.data();
    int8_t* const pairClass = ff->pcgPairClass.data();
    const int64_t* const keys = pairs.keys.data();
    const int32_t keyCount = pairs.count;
    const int32_t classLimit = ff->pcgClassLimit;
    int32_t entry = 0, value = 0, kept = 0, key = 0;
    // Example with 3 atoms, base 3 and keys 1, 2, 5, the pairs (0,1), (0,2) and (1,2): the columns
    // become 0 1 2, 1 2, 2, the row starts 0 3 5 6, the row counts 2 1 0 and the value starts 0 24
    // 39 45.
    for (int i = 0; i < n; ++i) {
        rowStart[i] = entry;
        column[entry] = i;
        pairClass[entry] = kPcgClassOwn;
        ++entry;
        valueStart[i] = value;
        int32_t count = 0;
        const int64_t rowKey = static_cast<int64_t>(i) * base;
        while (key < keyCount) {
            const int64_t j = keys[key] - rowKey;
            // A key beyond this row waits for its own: with base 100, key 207 gives 107 at i = 1
            // and is left there, then gives 7 at i = 2. The keys must ascend, since a key of an
            // earlier row would stop the reading here for the remaining rows too.
            if (j < 0 || j >= base) break;
            ++key;
            if (j <= i || j >= n) continue;  // not a pair of this molecule's atoms
            column[entry + count] = static_cast<int32_t>(j);
            ++count;
        }
        // entry already points past the atom's own entry, so the classes line up with the partners
        // just written.
        classes.classifyRow(i, column + entry, count, pairClass + entry);
        for (int32_t k = 0; k < count; ++k) kept += pairClass[entry + k] <= classLimit;  // pairClassKept
        entry += count;
        rowCount[i] = count;
        value += 9 * count + 6;
    }
    ff->pcgRowStart[n] = entry;
    ff->pcgValueStart[n] = value;
    // Counts the scalar entries off the diagonal without coordinate reduction: xy, xz and yz for
    // each atom and nine for each kept pair. The 3n diagonal elements are not included. For 3
    // atoms with 3 kept pairs it is 9 + 27 = 36.
    ff->pcgScalarNeed = 3 * n + 9 * kept;

    if (mmPrintLevel(ff) >= 6) {
        printMsg("\n");
        dumpPcgHessianPairs(ff);
        printMsg("Dumping sparsity pattern for the sparse hessian (%d)\n", kept);
        dumpIntLine("ia:", ff->pcgRowStart, static_cast<size_t>(n) + 1);
        dumpIntLine(" w:", ff->pcgRowCount, static_cast<size_t>(n));
        dumpIntLine("ja:", ff->pcgColumn, static_cast<size_t>(entry));
        dumpIntLine("aA:", ff->pcgValueStart, static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            printMsg("ja(%3d): ", i + 1);
            for (int32_t e = ff->pcgRowStart[i]; e < ff->pcgRowStart[i + 1]; ++e)
                printMsg("%3d ", ff->pcgColumn[e] + 1);
            printMsg("\n");
        }
    }
    return kHessOk;
}

void dumpPcgHessianPairs(const MmForceField* ff) {
    if (!ff) return;
    const AtomPairSet& pairs = ff->pcgPairs;
    const int n = ff->nAtoms;
    // At least 1, so that splitting the keys cannot divide by zero in a record without atoms.
    const int64_t base = pairs.keyBase > 0 ? pairs.keyBase : std::max(n, 1);
    printMsg("Dumping list of atom pairs in sparse hessian (%d)\n", pairs.count);
    for (int k = 0; k < pairs.count; ++k) {
        const int64_t i = pairs.keys[k] / base, j = pairs.keys[k] % base;
        if (i < 0 || i >= n) {
            printMsg("<%5d,", static_cast<int>(i));
        } else {
            printMsg("<%5s,", atomLabelOf(*ff, static_cast<int>(i)).c_str());
            if (j < 0 || j >= n)
                printMsg("%5d> ", static_cast<int>(j));
            else
                printMsg("%5s> ", atomLabelOf(*ff, static_cast<int>(j)).c_str());
        }
        if ((k + 1) % 7 == 0) printMsg("\n");
    }
    printMsg("\n");
}

// Carries out the collected class changes of nonbonded pairs and brings the sparse pattern in
// line. Far pairs have no set of their own, so a move to or from far touches only the mid set.
// With nothing to move the answer is 0 and the layout is not rebuilt.
int applyNbClassMoves(MmForceField* ff) {
    if (!ff) return 0;
    AtomPairSet* moves = ff->reclassedPairs;
    bool any = false;
    for (int k = 0; k < kFfReclassSets; ++k) any = any || moves[k].count > 0;
    if (!any) return 0;
    AtomPairSet& touch = ff->pairSets[1];
    AtomPairSet& nearSet = ff->pairSets[2];
    AtomPairSet& mid = ff->pairSets[3];
    // The pattern changes only where a move crosses its outer edge: between near and mid at level
    // 6, between mid and far at level 7. At other levels the key list stays as it is.
    const int level = ff->pcgPatternLevel;
    using zq::molecule::mergeAtomPairSets;
    using zq::molecule::subtractAtomPairSet;
    // touch->near, near->touch, near->mid, mid->near, mid->far, far->mid
    subtractAtomPairSet(touch, moves[0]);
    mergeAtomPairSets(nearSet, moves[0]);
    // An applied list is emptied at once, so a second call does not repeat the move.
    moves[0].count = 0;
    zq::molecule::markAtomPairSetChanged(moves[0]);
    subtractAtomPairSet(nearSet, moves[1]);
    mergeAtomPairSets(touch, moves[1]);
    moves[1].count = 0;
    zq::molecule::markAtomPairSetChanged(moves[1]);
    subtractAtomPairSet(nearSet, moves[2]);
    mergeAtomPairSets(mid, moves[2]);
    if (level == 6) subtractAtomPairSet(ff->pcgPairs, moves[2]);
    moves[2].count = 0;
    zq::molecule::markAtomPairSetChanged(moves[2]);
    subtractAtomPairSet(mid, moves[3]);
    mergeAtomPairSets(nearSet, moves[3]);
    if (level == 6) mergeAtomPairSets(ff->pcgPairs, moves[3]);
    moves[3].count = 0;
    zq::molecule::markAtomPairSetChanged(moves[3]);
    subtractAtomPairSet(mid, moves[4]);
    if (level == 7) subtractAtomPairSet(ff->pcgPairs, moves[4]);
    moves[4].count = 0;
    zq::molecule::markAtomPairSetChanged(moves[4]);
    mergeAtomPairSets(mid, moves[5]);
    if (level == 7) mergeAtomPairSets(ff->pcgPairs, moves[5]);
    moves[5].count = 0;
    zq::molecule::markAtomPairSetChanged(moves[5]);

    if (mmPrintLevel(ff) >= 3) {
        printMsg("\n Sorted Non-bonded interactions:\n");
        printMsg("Touching  : %4d  Mid Pairs: %4d\n", touch.count, mid.count);
        printMsg("Near Pairs: %4d  Far Pairs: %4d\n", nearSet.count,
                 ff->nbPairTotal - touch.count - nearSet.count - mid.count);
    }
    ff->pcgPairCount = ff->pcgPairs.count;
    // With this flag the result is the pair count instead of a status, and the row layout still
    // describes the former pattern until growPcgHessian is run.
    if (ff->molFlags2 & kMm2Dynamics) return ff->pcgPairCount;
    const int status = growPcgHessian(ff);
    // A caller's error hook hears of it; the answer stays the status (no hook answers 0).
    if (status != 0) callErrorCB(status);
    return status;
}

// Expands the kept blocks into the column pattern of a scalar upper triangular matrix in
// row-compressed form with 1-based indices. The three arrays belong to the caller, but the record
// keeps their addresses, so they must stay alive while it uses them. values is only remembered,
// not filled. Returns 1 if the capacity ran out, and 0 also when an input is missing.
int dumpPcgHessianPattern(int nRows, double* values, int32_t* rowStart, int32_t* column, MmForceField* ff) {
    if (!ff || !rowStart || !column || !hasHessianStore(*ff)) return 0;
    ff->pcgScalarRowStart = rowStart;
    ff->pcgScalarColumn = column;
    ff->pcgScalarValues = values;
    const int n = ff->nAtoms;
    const bool red = reduced(*ff);
    // Room for entries off the diagonal. The diagonal elements are set aside beforehand because
    // they are written even after an overflow, when the remaining rows shrink to that one element.
    const int64_t room = static_cast<int64_t>(ff->pcgScalarCapacity) - 3 * static_cast<int64_t>(n);
    int64_t used = 0;
    bool overflow = false;
    int32_t pos = 0;  // 0-based position of the next column
    const int entries = red ? ff->nReduced / 3 : n;
    for (int e = 0; e < entries; ++e) {
        const int i = red ? ff->coordClass[3 * static_cast<size_t>(e) + 1] : e;
        if (i < 0 || i >= n) continue;
        if (red) {
            const int32_t c = ff->atomCoordClass[3 * static_cast<size_t>(i)];
            if ((ff->molFlags & kMmFrozenAtoms) && ff->atomFree && ff->atomFree[i] == 0) continue;
            if (c == 6 || c == 8) continue;
        }
        // An entry needs its three rows complete within the caller's count.
        if (3 * e + 3 > nRows) break;  // the caller's row count bounds the row starts
        for (int axis = 0; axis < 3; ++axis) {
            // For two atoms with one kept pair and no reduction the rows have 6, 5, 4, 3, 2 and 1
            // columns, so the starts are 1, 7, 12, 16, 19, 21 and the closing element is 22.
            rowStart[3 * e + axis] = pos + 1;
            column[pos++] = 3 * e + axis + 1;
            if (axis == 0) {
                // The three entries xy, xz and yz are charged together on the x row, although yz
                // is written with the y row.
                if (used + 3 > room)
                    overflow = true;
                else
                    used += 3;
            }
            if (overflow) continue;
            for (int extra = axis + 1; extra < 3; ++extra) column[pos++] = 3 * e + extra + 1;
            // The partner list is run through once per axis, since each scalar row needs its own
            // three columns of every block.
            const int32_t first = ff->pcgRowStart[i] + 1, last = ff->pcgRowStart[i] + ff->pcgRowCount[i];
            for (int32_t k = first; k <= last; ++k) {
                const int j = ff->pcgColumn[k];
                if (!blockExpanded(*ff, ff->pcgPairClass[k], j)) continue;
                if (used + 3 > room) {
                    overflow = true;
                    break;
                }
                used += 3;
                // With reduction a column is numbered by the atom's place in the coordinate table,
                // not by the atom. Place 4 gives columns 13, 14 and 15.
                const int f = red ? ff->atomCoordClass[3 * static_cast<size_t>(j) + 2] : j;
                for (int c = 0; c < 3; ++c) column[pos++] = 3 * f + c + 1;
            }
        }
    }
    if (nRows >= 0) rowStart[nRows] = pos + 1;

    if (mmPrintLevel(ff) >= 6) {
        printMsg("\n Dumping PCG hessian pattern \n");
        printMsg(" N_=%d ni3=%d\n", nRows, ff->nReduced);
        printMsg(" IA:");
        for (int r = 0; r <= nRows; ++r) {
            printMsg("%3d ", rowStart[r]);
            if (r + 1 == 17 || (r + 1 > 17 && (r + 1 - 17) % 16 == 0)) printMsg("\n ...");
        }
        printMsg("\n");
        printMsg(" JA:");
        int row = 0;
        for (int32_t p = 0; p < pos; ++p) {
            // A loop rather than a test, because rows without columns share their start with the
            // next row and still need their heading.
            while (row < nRows && rowStart[row] - 1 == p) {
                printMsg("\n     %3d: ", row + 1);
                ++row;
            }
            printMsg("%3d ", column[p]);
        }
        printMsg("\n");
    }
    return overflow ? 1 : 0;
}

int sizePcgHessian(MmForceField* ff) {
    if (!ff) return 0;
    const int v = ff->nReduced, m = ff->pcgPatternSize;
    // Ten percent of headroom over the pattern size, cut to a whole number. With 30 variables and
    // a pattern size of 105, grown is 115, (115 + 28 - 10) / 9 is 14, and the capacity becomes 90
    // + 126 = 216.
    const int grown = static_cast<int>(1.1 * m);
    ff->pcgScalarCapacity = 3 * v + 9 * ((grown + 28 - v / 3) / 9);
    return ff->pcgScalarCapacity;
}

void printHessianBlockDiagonals(const int32_t* rowStart, const int32_t* column, const double* values,
                                const MmForceField* ff) {
    if (!ff || !hasHessianStore(*ff)) return;
    const int n = ff->nAtoms;
    printBlockTable(n, ff->pcgValues.data(), ff->pcgRowStart, ff->pcgColumn, *ff);
    // Below this level the block table is the whole output; the scalar map at the end is left out
    // as well.
    if (mmPrintLevel(ff) < 4) return;
    const bool nb = (ff->molFlags2 & kFfNbMethodMask) != 0;
    const int levels = nb ? kFfHessLevels : 1;
    const size_t n6 = 6 * static_cast<size_t>(n);
    // Both readers give 0 for positions beyond their array, so arrays that were not set up print
    // as zeros.
    auto mid = [&](int i, int k) {
        const size_t p = 6 * static_cast<size_t>(i) + k;
        return p < ff->hessMidDiag.size() ? ff->hessMidDiag[p] : 0.0;
    };
    auto far = [&](int l, int i, int k) {
        // The levels follow one another in runs of six values per atom. With 10 atoms, level 2,
        // atom 3, value 1 is at 120 + 18 + 1 = 139.
        const size_t p = l * n6 + 6 * static_cast<size_t>(i) + k;
        return p < ff->hessFarDiag.size() ? ff->hessFarDiag[p] : 0.0;
    };
    printMsg("Mid/Far Block Diagonals of Hessian\n");
    for (int i = 0; i < n; ++i) {
        printMsg(" %3d : %10.6f %10.6f %10.6f   %10.6f %10.6f %10.6f", i + 1, mid(i, 0), mid(i, 1), mid(i, 2),
                 far(0, i, 0), far(0, i, 1), far(0, i, 2));
        for (int l = 1; l < levels; ++l)
            printMsg("  %9.6f  %9.6f  %9.6f", far(l, i, 0), far(l, i, 1), far(l, i, 2));
        printMsg("\n");
        printMsg(" %3s : %10s %10.6f %10.6f   %10s %10.6f %10.6f", "", "...", mid(i, 3), mid(i, 4), "...",
                 far(0, i, 3), far(0, i, 4));
        for (int l = 1; l < levels; ++l) printMsg("  %9s  %9.6f  %9.6f", "...", far(l, i, 3), far(l, i, 4));
        printMsg("\n");
        printMsg(" %3s : %10s %10s %10.6f   %10s %10s %10.6f", "", "...", "...", mid(i, 5), "...", "...",
                 far(0, i, 5));
        for (int l = 1; l < levels; ++l) printMsg("  %9s  %9s  %9.6f", "...", "...", far(l, i, 5));
        printMsg("\n");
    }
    printMsg("Group Block Diagonals of Hessian\n");
    const size_t count = static_cast<size_t>(std::max(ff->hessGroupBlockCount, 0));
    for (int l = 0; l < kFfHessLevels; ++l) {
        const size_t begin = 9 * l * count;
        // Levels lie one after another with the same length, so once one does not fit, later ones
        // cannot either.
        if (begin + 9 * count > ff->hessGroupBlocks.size()) break;
        double sum = 0.0;
        for (size_t k = begin; k < begin + 9 * count; ++k)
            sum += ff->hessGroupBlocks[k] * ff->hessGroupBlocks[k];
        // A level whose blocks are all zero is not printed.
        if (sum <= 0.0) continue;
        printMsg("Region # %d\n", l);
        for (int g = 0; g < ff->nAtomGroups && static_cast<size_t>(g) < ff->hessGroupOffset.size(); ++g) {
            const int first = ff->groupFirstAtom[g], m = ff->groupLastAtom[g] - first + 1;
            // A group of one atom has no inner pairs, and a negative offset marks a group without
            // stored blocks.
            if (m <= 1 || ff->hessGroupOffset[g] < 0) continue;
            for (int p = 0; p < m - 1; ++p) {
                for (int axis = 0; axis < 3; ++axis) {
                    printMsg(" %4s (%d) ", atomLabelOf(*ff, first + p).c_str(), axis);
                    for (int q = p + 1; q < m; ++q) {
                        // Index into the packed upper triangle of the group's atom pairs. For m =
                        // 4 the order is 01, 02, 03, 12, 13, 23, and p = 1, q = 3 gives 3 - 0 + 1
                        // = 4, the place of 13.
                        const size_t idx =
                            ff->hessGroupOffset[g] + p * (m - 1) - p * (p - 1) / 2 + (q - p - 1);
                        const double* b = &ff->hessGroupBlocks[begin + 9 * idx + 3 * axis];
                        printMsg(" %9.6f %9.6f %9.6f    ", b[0], b[1], b[2]);
                    }
                    printMsg("\n");
                }
            }
        }
    }
    if (!rowStart || !column || !values) return;
    // The map covers the symmetry-unique atoms where these are fewer than all atoms, less one row
    // block per centroid group.
    int m = (ff->nSymUnique > 0 && ff->nSymUnique < n) ? ff->nSymUnique : n;
    if (ff->nCentroidGroups != 0) m -= ff->nCentroidGroups;
    printMsg("PCG hessian map (%d)\n", m);
    // The map has a row per variable: fewer than 3m when frozen atoms reduce the coordinates.
    const int rows = ff->nReduced > 0 ? ff->nReduced : 3 * n;
    for (int a = 1; a <= m; ++a) {
        for (int axis = 0; axis < 3; ++axis) {
            const int row = 3 * (a - 1) + axis;
            if (row >= rows) return;
            // The row starts are 1-based, the positions walked and printed here 0-based.
            for (int32_t p = rowStart[row] - 1; p < rowStart[row + 1] - 1; ++p) {
                const int32_t c = column[p];
                // A column below 1 is no valid index and ends the row.
                if (c < 1) break;
                // Column 8 prints as 3(1): block 3, second axis. With reduced coordinates the
                // block number counts table entries rather than atoms.
                printMsg("%5d > %3d(%d) : [%3d(%d)] %10g \n", p, a, axis, (c - 1) / 3 + 1, (c - 1) % 3,
                         values[p]);
            }
        }
    }
}

}  // namespace zq::energy
