// Sparse Hessian lookup and assembly: full diagonal and pattern blocks, scalar positions, preconditioner
// fill.
#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "mechanics/energy/hessian_store.h"
#include "mechanics/geometry/vector_clones.h"
#include "mechanics/molecule/dev_flags.h"
#include "mechanics/molecule/mm_molecule.h"

using zq::molecule::testDebugFlagWrap;

namespace zq::energy {

namespace {

// Tested in calcHessianBlocks: when set, the fill goes through the positions kept by
// mapPcgHessianBlocks, otherwise through a fill that reads the matrix structure itself. The mapped
// route therefore needs the map to have been made for the same structure and block pattern.
constexpr uint32_t kDevFlagNewOrder = 2;

bool nbMethod(const MmForceField& ff) {
    // Nonzero bits mean the group levels are added on top of the block store, which rules out the
    // plain copying fill and makes fullHessianDiagonal sum all far levels.
    return (ff.molFlags2 & kFfNbMethodMask) != 0;
}

bool reduced(const MmForceField& ff) {
    // Both tables must be long enough as well as nReduced positive; if not, the code treats the
    // matrix as unreduced and addresses atoms by their own number. nReduced counts scalar
    // coordinates, so nReduced / 3 is the number of triples.
    return ff.nReduced > 0 && ff.coordClass.size() >= 3 * static_cast<size_t>(ff.nReduced / 3) &&
           ff.atomCoordClass.size() >= 3 * static_cast<size_t>(ff.nAtoms);
}

// Block-row diagonal + mid diagonal + far diagonal of the given levels, as xx, xy, xz, yy, yz, zz.
void diagonalBlock(const MmForceField& ff, int i, int levels, double d[6]) {
    // Starting from zero lets each of the three parts be absent on its own: a missing part simply
    // adds nothing.
    std::fill(d, d + 6, 0.0);
    int32_t pos[6];
    if (findHessianDiagonal(ff, i, pos))
        for (int k = 0; k < 6; ++k) d[k] = ff.pcgValues[pos[k]];
    const size_t at = 6 * static_cast<size_t>(i);
    if (ff.hessMidDiag.size() >= at + 6)
        for (int k = 0; k < 6; ++k) d[k] += ff.hessMidDiag[at + k];
    const size_t n6 = 6 * static_cast<size_t>(ff.nAtoms);
    for (int l = 0; l < levels; ++l) {
        // The far diagonal is stored level by level, six values per atom. With 10 atoms, level 1
        // of atom 2 starts at 1 * 60 + 12 = 72. Higher levels lie further on, so the first one
        // past the end stops the loop.
        const size_t p = l * n6 + at;
        if (ff.hessFarDiag.size() < p + 6) break;
        for (int k = 0; k < 6; ++k) d[k] += ff.hessFarDiag[p + k];
    }
}

double symElement(const double d[6], int r, int c) {
    // Maps a row and column to the packed upper triangle, so both triangles read the same value:
    // (1, 2) and (2, 1) both give 4, the yz element.
    static constexpr int kIndex[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    return d[kIndex[r][c]];
}

// Stored block of (i, j) without group levels, rows = axes of i; zeros and false when missing.
bool storedBlock(const MmForceField& ff, int i, int j, double b[9]) {
    // Zeroed before the lookup so that a caller ignoring the false result still reads a null
    // block.
    std::fill(b, b + 9, 0.0);
    HessBlockPos pos;
    if (!findHessianBlock(ff, i, j, &pos)) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) b[3 * r + c] = ff.pcgValues[pos.at(r, c)];
    return true;
}

// Atoms the map path visits, with their addresses: with reduction the atoms 0 .. nReduced/3 - 1 whose
// class is neither 0 nor 3 (addressed by their reduced index), else every atom.
template <typename Visit>
void forMappedRows(const MmForceField& ff, Visit visit) {
    if (reduced(ff)) {
        // The visiting order is part of the contract: mapPcgHessianBlocks writes its lists in this
        // order and fillPcgHessianMapped reads them back sequentially, so both must go through
        // this function with unchanged class tables.
        const int rows = std::min(ff.nReduced / 3, ff.nAtoms);
        for (int i = 0; i < rows; ++i) {
            const int32_t cls = ff.atomCoordClass[3 * static_cast<size_t>(i)];
            if (cls == 0 || cls == 3) continue;
            visit(i, ff.atomCoordClass[3 * static_cast<size_t>(i) + 2]);
        }
    } else {
        for (int i = 0; i < ff.nAtoms; ++i) visit(i, i);
    }
}

// Column atom of a block-row entry is mapped (reduction skips classes 0 and 3); its address or -1.
int mappedColumn(const MmForceField& ff, int j) {
    // Applies the same class test as forMappedRows, so a block is kept only when both its row and
    // its column atom take part in the reduced matrix.
    if (!reduced(ff)) return j;
    const int32_t cls = ff.atomCoordClass[3 * static_cast<size_t>(j)];
    if (cls == 0 || cls == 3) return -1;
    return ff.atomCoordClass[3 * static_cast<size_t>(j) + 2];
}

// Swaps the three off-diagonal pairs of a row-major 3x3 table, turning positions with rows = axes
// of one atom into rows = axes of the other.
void transpose9(int32_t p[9]) {
    std::swap(p[1], p[3]);
    std::swap(p[2], p[6]);
    std::swap(p[5], p[7]);
}

// A diagonal block may be present in the matrix as one triangle. The entry below the diagonal wins
// when both exist; otherwise the one that exists serves for both, and a pair with neither stays at
// -1.
void mirrorDiagonal(int32_t p[9]) {
    const int pairs[3][2] = {{3, 1}, {6, 2}, {7, 5}};
    for (const auto& pr : pairs) {
        if (p[pr[0]] >= 0)
            p[pr[1]] = p[pr[0]];
        else if (p[pr[1]] >= 0)
            p[pr[0]] = p[pr[1]];
    }
}

// The row start table has one more entry than there are rows, so an empty table is tested first to
// avoid a count of -1.
int lookupRows(const MmForceField& ff) {
    return ff.pcgLookupRowStart.empty() ? 0 : static_cast<int>(ff.pcgLookupRowStart.size()) - 1;
}

}  // namespace

void fullHessianDiagonal(const MmForceField& ff, int i, double d[6]) {
    // Without group levels the sum still takes in the mid diagonal and the first far level, not
    // just the block store.
    diagonalBlock(ff, i, nbMethod(ff) ? kFfHessLevels : 1, d);
}

int patternHessianBlock(const MmForceField& ff, int i, int j, double b[9]) {
    // The stored pattern decides whether the block exists: group levels are added to a stored
    // block but never create one, so the later early returns still answer 1.
    if (!storedBlock(ff, i, j, b)) return 0;
    if (!nbMethod(ff) || ff.atomGroup.size() < static_cast<size_t>(ff.nAtoms)) return 1;
    const int g = ff.atomGroup[i];
    if (g < 0 || g != ff.atomGroup[j] || static_cast<size_t>(g) >= ff.hessGroupOffset.size() ||
        ff.hessGroupOffset[g] < 0 || static_cast<size_t>(g) >= ff.groupFirstAtom.size()) {
        return 1;
    }
    const int first = ff.groupFirstAtom[g], m = ff.groupLastAtom[g] - first + 1;
    const int p = i - first, q = j - first;
    // Group blocks are held for the lower atom first, so the caller must pass i < j to have them
    // added. For i > j the stored part alone is returned, which is why the fill asks for (b, a)
    // and transposes.
    if (p < 0 || q <= p || q >= m) return 1;
    // Index of the pair in the packed strict upper triangle of an m-atom group. With m = 4 the
    // pairs (0,1), (0,2), (0,3) take 0 to 2, (1,2) gives 3 + 0 = 3 and (2,3) gives 6 - 1 + 0 = 5,
    // the last of six.
    const size_t idx =
        static_cast<size_t>(ff.hessGroupOffset[g] + p * (m - 1) - p * (p - 1) / 2 + (q - p - 1));
    const size_t count = static_cast<size_t>(std::max(ff.hessGroupBlockCount, 0));
    for (int l = 0; l < kFfHessLevels; ++l) {
        // Each level holds count blocks of nine values, so the same pair recurs count blocks
        // further on. A level that would run past the array ends the sum.
        const size_t at = 9 * (l * count + idx);
        if (at + 9 > ff.hessGroupBlocks.size()) break;
        for (int k = 0; k < 9; ++k) b[k] += ff.hessGroupBlocks[at + k];
    }
    return 1;
}

// Finds the block by scanning every scalar row, without assuming that rows stand in atom order.
// The result is the number of scalar entries found, unlike findPcgHessianBlock's own search, which
// counts complete rows; callers should test it against zero only.
int searchPcgHessianBlock(int a, int b, int32_t pos[9], const MmForceField* ff, int inner) {
    std::fill(pos, pos + 9, -1);
    if (!ff) return 0;
    const auto& rs = ff->pcgLookupRowStart;
    const auto& col = ff->pcgLookupColumn;
    int found = 0;
    for (int row = 0; row < lookupRows(*ff); ++row) {
        const int32_t begin = rs[row] - 1, end = rs[row + 1] - 1;
        if (begin < 0 || begin >= end || static_cast<size_t>(end) > col.size()) continue;
        // A row is recognised by its first column, which must be its diagonal. Columns are
        // 1-based: for a = 2 the scalar columns are 7, 8 and 9, so a row led by 8 is axis 1.
        const int axis = col[begin] - (3 * a + 1);
        if (axis < 0 || axis > 2) continue;
        for (int32_t p = begin; p < end; ++p) {
            const int c = col[p] - (3 * b + 1);
            if (c < 0 || c > 2) continue;
            // Positions are 0-based although row starts and columns are 1-based, so they index the
            // value array directly.
            pos[3 * axis + c] = p;
            ++found;
        }
    }
    if (a == b) {
        mirrorDiagonal(pos);
    } else if (found < 9 && !inner) {
        int32_t other[9];
        searchPcgHessianBlock(b, a, other, ff, 1);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (pos[3 * r + c] < 0 && other[3 * c + r] >= 0) {
                    // Element (r, c) of block (a, b) is element (c, r) of block (b, a), hence the
                    // swapped index. Entries already found directly are kept.
                    pos[3 * r + c] = other[3 * c + r];
                    ++found;
                }
    }
    return found;
}

int findPcgHessianBlock(int a, int b, int32_t pos[9], const MmForceField* ff) {
    if (!ff || !pos) return 0;
    // Without a mark, or with a negative first one, rows cannot be addressed by atom and the full
    // scan is used. Past this line, row 3 * lo + k is taken to belong to axis k of address lo.
    if (ff->pcgLookupMark.empty() || ff->pcgLookupMark[0] < 0) return searchPcgHessianBlock(a, b, pos, ff, 0);
    // a and b are addresses in the matrix, 0-based triples, while nReduced counts scalars, hence
    // the factor 3.
    if (a < 0 || b < 0 || 3 * a >= ff->nReduced || 3 * b >= ff->nReduced) return 0;
    std::fill(pos, pos + 9, -1);
    int lo = std::min(a, b), hi = std::max(a, b);
    // Tracks whether pos currently has rows = axes of b. For a = 5, b = 2 the search starts with
    // the rows of 2, so this starts true and the table is turned round before it is returned.
    bool transposed = b < a;
    const auto& rs = ff->pcgLookupRowStart;
    const auto& col = ff->pcgLookupColumn;
    const int rows = lookupRows(*ff);
    int complete = 0;
    // The first pass looks for the higher atom's columns in the lower atom's rows; the second
    // swaps the roles when fewer than three complete rows turned up. The count carries over from
    // the first pass to the second.
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 3; ++k) {
            const int row = 3 * lo + k;
            if (row + 1 > rows) break;
            const int32_t begin = rs[row] - 1,
                          end = std::min<int32_t>(rs[row + 1] - 1, static_cast<int32_t>(col.size()));
            int matches = 0;
            // The scan stops at three matches, so columns need not be sorted but must not repeat
            // within a row.
            for (int32_t p = std::max(begin, 0); p < end && matches < 3; ++p) {
                const int c = col[p] - (3 * hi + 1);
                if (c < 0 || c > 2) continue;
                pos[3 * k + c] = p;
                ++matches;
            }
            if (matches == 3) ++complete;
        }
        // A diagonal block reports 3 whatever was found, since one stored triangle can never give
        // three complete rows. Entries missing from both triangles stay at -1, so positions still
        // have to be tested.
        if (lo == hi) {
            mirrorDiagonal(pos);
            return 3;
        }
        // Leaving before the swap on the last pass matters: pos and transposed must describe the
        // same orientation for the final turn below.
        if (complete > 2 || pass == 1) break;
        transpose9(pos);
        transposed = !transposed;
        std::swap(lo, hi);
    }
    if (transposed) transpose9(pos);
    // A row counts only with all three columns present, so a block held in fragments can give 0
    // and is then skipped by the callers that test the result.
    return complete;
}

int findPcgHessianBlockWrap(int a, int b, int32_t pos[9], const MmForceField* ff) {
    return findPcgHessianBlock(a, b, pos, ff);
}

int getPcgHessianBlock(int i, int j, double values[9], const MmForceField* ff) {
    std::fill(values, values + 9, 0.0);
    int32_t pos[9];
    if (!ff || findPcgHessianBlock(i, j, pos, ff) == 0) return 0;
    // Entries with no position, or with one past the value array, stay at the zero set above, so a
    // result of 1 does not mean that all nine were read.
    for (int k = 0; k < 9; ++k)
        if (pos[k] >= 0 && static_cast<size_t>(pos[k]) < ff->pcgLookupValues.size())
            values[k] = ff->pcgLookupValues[pos[k]];
    return 1;
}

void mapPcgHessianBlocks(MmForceField* ff) {
    if (!ff || !hasHessianStore(*ff)) return;
    const size_t entries = static_cast<size_t>(ff->pcgRowStart[ff->nAtoms]);
    // Indexed by atom, not by address: atoms that the reduction skips keep -1 in all six places.
    ff->pcgDiagMap.assign(6 * static_cast<size_t>(ff->nAtoms), -1);
    ff->pcgBlockMap.clear();
    ff->pcgBlockMapColumns.clear();
    ff->pcgBlockMap.reserve(9 * entries);
    ff->pcgBlockMapColumns.reserve(entries + static_cast<size_t>(ff->nAtoms) + 1);
    int kept = 0, rows = 0;
    forMappedRows(*ff, [&](int i, int r) {
        ++rows;
        int32_t pos[9];
        findPcgHessianBlock(r, r, pos, ff);
        // Picks the upper triangle out of the nine positions in the order xx, xy, xz, yy, yz, zz,
        // matching the order fullHessianDiagonal delivers its values in.
        const int take[6] = {0, 1, 2, 4, 5, 8};
        for (int k = 0; k < 6; ++k) ff->pcgDiagMap[6 * static_cast<size_t>(i) + k] = pos[take[k]];
        // Block entries of row i run from pcgRowStart[i] + 1 for pcgRowCount[i] places; the same
        // walk recurs in the fills and must stay identical for the map to line up.
        for (int32_t e = ff->pcgRowStart[i] + 1; e <= ff->pcgRowStart[i] + ff->pcgRowCount[i]; ++e) {
            const int j = ff->pcgColumn[e];
            const int c = mappedColumn(*ff, j);
            if (c < 0) continue;
            if (findPcgHessianBlock(r, c, pos, ff) == 0) continue;
            ff->pcgBlockMap.insert(ff->pcgBlockMap.end(), pos, pos + 9);
            // The atom number is kept, not its address c, because fillPcgHessianMapped compares it
            // with pcgColumn.
            ff->pcgBlockMapColumns.push_back(j);
            ++kept;
        }
        // Each visited row gets an end mark, even one with no blocks; the fill relies on one mark
        // per row to stay in step.
        ff->pcgBlockMapColumns.push_back(-1);
    });
    ff->pcgSize = kept + (reduced(*ff) ? ff->nReduced / 3 : ff->nAtoms);
    (void)rows;
}

void calcHessianBlocks(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff) {
    if (testDebugFlagWrap(kDevFlagNewOrder))
        fillPcgHessianMapped(rowStart, values, ff);
    else
        fillPcgHessian(rowStart, column, values, ff);
}

namespace {

// The blocks (i, j > i) stored in the rows of lower atoms, by column atom j: entries start[j] .. start[j + 1]
// - 1 of entry (the block's store entry e) and row (i), in ascending i and e.
struct LowerIndex {
    std::vector<int32_t> start, entry, row;
    void build(const MmForceField& ff) {
        const size_t n = static_cast<size_t>(ff.nAtoms);
        start.assign(n + 1, 0);
        // Walks the upper blocks once to count and once to place, as a counting sort. Using one
        // walk for both guarantees that the counts fit and gives the ascending order of i and e.
        auto forUpper = [&](auto take) {
            for (size_t i = 0; i < n; ++i)
                for (int32_t e = ff.pcgRowStart[i] + 1; e <= ff.pcgRowStart[i] + ff.pcgRowCount[i]; ++e) {
                    const int32_t j = ff.pcgColumn[e];
                    if (j > static_cast<int32_t>(i) && j < ff.nAtoms) take(static_cast<int32_t>(i), e, j);
                }
        };
        // Counting one place further makes the running sum yield start offsets. With three atoms
        // and blocks (0,2) and (1,2), the counts 0, 0, 0, 2 become start[2] = 0 and start[3] = 2,
        // and row holds 0, 1.
        forUpper([&](int32_t, int32_t, int32_t j) { ++start[j + 1]; });
        for (size_t j = 0; j < n; ++j) start[j + 1] += start[j];
        entry.resize(static_cast<size_t>(start[n]));
        row.resize(entry.size());
        // Placing advances a copy, so start still marks the beginning of each column afterwards.
        cursor.assign(start.begin(), start.end() - 1);
        forUpper([&](int32_t i, int32_t e, int32_t j) {
            entry[cursor[j]] = e;
            row[cursor[j]++] = i;
        });
    }

private:
    std::vector<int32_t> cursor;
};

// Where each scalar entry of a preconditioner matrix comes from, for the plain case (no group levels, no
// symmetry weighting). Built from the scalar structure and the block pattern it was made for, and used
// again while both stay the same - the minimiser refills one structure every cycle. The entries of the
// rows of atoms are copied from the block store in one pass, runs of positions with their store indices
// (an entry not in a block reads index 0 there); the entries of the diagonal blocks and those outside the
// pattern are then written from the patch list. Rows of no atom are left as they are.
struct FillMap {
    static constexpr int32_t kZero = -1;
    // Codes are at most -2, clear of kZero and of store indices. Atom 2 with k = 3 gives -2 - 15 =
    // -17, and the fill recovers 15 as -2 - (-17), the index into its table of six values per
    // atom.
    static int32_t diagCode(int atom, int k) { return -2 - (6 * atom + k); }

    std::vector<int32_t> rowStart, column, pcgRowStart, pcgRowCount, pcgValueStart, pcgColumn, rowAtom;
    // -1 marks a map that must not be used; matches and follow both refuse it.
    int nAtoms = -1;
    std::vector<int32_t> source;                     // per position: store index, 0 where patched
    std::vector<std::pair<int32_t, int32_t>> runs;   // [begin, end) positions of the rows of atoms
    std::vector<std::pair<int32_t, int32_t>> patch;  // position, kZero or a diagonal code
    std::vector<int32_t> firstEntries;               // entries whose value counts for the largest diagonal

    template <typename T>
    static bool same(const std::vector<T>& kept, const T* now, size_t count) {
        return kept.size() == count && std::equal(kept.begin(), kept.end(), now);
    }
    // Compares contents rather than addresses, because a caller may rebuild another structure in
    // the same arrays. Values are not compared: new numbers in the block store need no new map.
    bool matches(const int32_t* rs, const int32_t* col, const std::vector<int32_t>& atoms,
                 const MmForceField& ff) const {
        const size_t rowsPlus = 3 * atoms.size() + 1;
        if (nAtoms != ff.nAtoms || rowAtom != atoms || !same(rowStart, rs, rowsPlus)) return false;
        // Row starts are 1-based, so the last one less 1 is the number of entries.
        const size_t nnz = static_cast<size_t>(std::max(rs[rowsPlus - 1] - 1, 0));
        return same(column, col, nnz) && pcgRowStart == ff.pcgRowStart && pcgRowCount == ff.pcgRowCount &&
               pcgValueStart == ff.pcgValueStart && pcgColumn == ff.pcgColumn;
    }
    void build(const int32_t* rs, const int32_t* col, const std::vector<int32_t>& atoms, bool red,
               const MmForceField& ff);
    bool follow(int n, const int32_t* oldRs, const int32_t* oldCol, const int32_t* placedAt,
                const int32_t* rs, const int32_t* col);
};

// The map of the structure the solver's ordering made from the mapped one: each entry keeps its source
// (an entry and its mirror read the same element), moved to where the ordering put it. Only when every row
// is a row of an atom (one run covers all) and the diagonal leads each row before and after, as a new map
// would have it; false otherwise, the map left as it was.
bool FillMap::follow(int n, const int32_t* oldRs, const int32_t* oldCol, const int32_t* placedAt,
                     const int32_t* rs, const int32_t* col) {
    const size_t rowsPlus = static_cast<size_t>(n) + 1;
    // The kept map must describe exactly the old structure, with three scalar rows per atom;
    // otherwise its sources would belong to other entries.
    if (nAtoms < 0 || n != 3 * static_cast<int>(rowAtom.size()) || !same(rowStart, oldRs, rowsPlus))
        return false;
    const int32_t nnz = std::max(oldRs[n] - 1, 0);
    if (rs[n] != oldRs[n] || rs[0] != 1 || oldRs[0] != 1 || !same(column, oldCol, static_cast<size_t>(nnz)))
        return false;
    for (const int32_t a : rowAtom)
        if (a < 0 || a >= nAtoms) return false;
    for (int r = 0; r < n; ++r) {
        const int32_t was = oldRs[r] - 1, now = rs[r] - 1;
        if (was >= oldRs[r + 1] - 1 || now >= rs[r + 1] - 1) return false;  // an empty row
        if (oldCol[was] != r + 1 || col[now] != r + 1 || placedAt[was] != now) return false;
    }
    // The new order is built aside and swapped in after all entries pass the range test, so a
    // failure midway leaves the map usable for the old structure.
    thread_local std::vector<int32_t> moved;
    moved.resize(static_cast<size_t>(nnz));
    for (int32_t e = 0; e < nnz; ++e) {
        if (placedAt[e] < 0 || placedAt[e] >= nnz) return false;
        // placedAt must send old positions one to one onto new ones; the test above covers the
        // range alone.
        moved[placedAt[e]] = source[e];
    }
    source.swap(moved);
    // The sources stay as they are since the rows still stand for the same atoms; only positions
    // move. Sorting restores the ascending order that build produces.
    for (auto& entry : patch) entry.first = placedAt[entry.first];
    std::sort(patch.begin(), patch.end());
    rowStart.assign(rs, rs + rowsPlus);
    column.assign(col, col + nnz);
    runs.assign(1, {0, nnz});
    firstEntries.clear();
    for (int r = 0; r < n; ++r) firstEntries.push_back(rs[r] - 1);
    return true;
}

void FillMap::build(const int32_t* rs, const int32_t* col, const std::vector<int32_t>& atoms, bool red,
                    const MmForceField& ff) {
    const int n = ff.nAtoms;
    const int rows = static_cast<int>(atoms.size());
    const size_t rowsPlus = 3 * static_cast<size_t>(rows) + 1;
    const int32_t nnz = std::max(rs[rowsPlus - 1] - 1, 0);
    // Invalidated first and made valid by the last statement, so a build cut short by a failed
    // allocation can never match a later fill.
    nAtoms = -1;
    rowAtom = atoms;
    rowStart.assign(rs, rs + rowsPlus);
    column.assign(col, col + nnz);
    pcgRowStart = ff.pcgRowStart;
    pcgRowCount = ff.pcgRowCount;
    pcgValueStart = ff.pcgValueStart;
    pcgColumn = ff.pcgColumn;
    source.assign(static_cast<size_t>(nnz), 0);
    runs.clear();
    patch.clear();
    firstEntries.clear();
    // The atom (-1 for none) and axis of each scalar column, 1-based.
    thread_local std::vector<int32_t> colAtom, colAxis;
    // Sized for 1-based columns with slot 0 unused; for column 8 the triple is 2 and the axis 1.
    colAtom.assign(rowsPlus, -1);
    colAxis.assign(rowsPlus, 0);
    for (int ce = 0; ce < rows; ++ce) {
        const int b = red ? atoms[ce] : ce;
        for (int w = 0; w < 3; ++w) {
            colAtom[3 * ce + w + 1] = b >= 0 && b < n ? b : -1;
            colAxis[3 * ce + w + 1] = w;
        }
    }
    // Per column atom the row starts of its block with row atom a, whether it is read transposed, and the
    // row atom they were set for.
    thread_local std::vector<int32_t> rowStep, owner;
    // owner holds the row atom the entry was set for, so nothing has to be cleared between rows:
    // an entry left by an earlier row has a different owner and reads as not in the pattern.
    rowStep.assign(static_cast<size_t>(n), 0);
    owner.assign(static_cast<size_t>(n), -1);
    auto storeAt = [&](int i, int32_t e, int32_t out[3]) {  // row starts of the stored block
        const int32_t k = e - ff.pcgRowStart[i], cnt = ff.pcgRowCount[i], s0 = ff.pcgValueStart[i];
        // The three scalar rows of a block row follow one another, with gaps of 3, 2 and 1 slots
        // before their blocks, the size of a packed diagonal. With s0 = 0 and cnt = 2, block k = 1
        // starts at 3, 11 and 18, and k = 2 at 6, 14 and 21.
        out[0] = s0 + 3 * k;
        out[1] = s0 + 3 * cnt + 3 * k + 2;
        out[2] = s0 + 6 * cnt + 3 * k + 3;
    };
    thread_local LowerIndex lower;
    lower.build(ff);
    thread_local std::vector<std::array<int32_t, 3>> starts;
    starts.assign(static_cast<size_t>(n), {0, 0, 0});
    static constexpr int kIndex[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    for (int re = 0; re < rows; ++re) {
        const int a = atoms[re];
        if (a < 0 || a >= n) continue;  // a row of no atom: no run covers it
        const int32_t rowBegin = rs[3 * re] - 1, rowEnd = rs[3 * re + 3] - 1;
        // Adjacent atom rows are merged into one run, so a structure without gaps is copied in a
        // single loop; a row of no atom splits it.
        if (!runs.empty() && runs.back().second == rowBegin)
            runs.back().second = rowEnd;
        else
            runs.emplace_back(rowBegin, rowEnd);
        for (int32_t e = ff.pcgRowStart[a] + 1; e <= ff.pcgRowStart[a] + ff.pcgRowCount[a]; ++e) {
            const int32_t j = ff.pcgColumn[e];
            if (j <= a || j >= n) continue;
            storeAt(a, e, starts[j].data());
            owner[j] = a;
            rowStep[j] = 0;  // upper: element (v, w) at starts[v] + w
        }
        for (int32_t q = lower.start[a]; q < lower.start[a + 1]; ++q) {
            const int32_t i = lower.row[q];
            // This block is stored with rows = axes of i, so element (v, w) seen from a is element
            // (w, v) there, which the flag 1 tells the reader below.
            storeAt(i, lower.entry[q], starts[i].data());
            owner[i] = a;
            rowStep[i] = 1;  // lower: element (v, w) at starts[w] + v
        }
        for (int v = 0; v < 3; ++v) {
            const int row = 3 * re + v;
            for (int32_t p = rs[row] - 1; p < rs[row + 1] - 1; ++p) {
                const int32_t c = col[p];
                int32_t src = kZero;
                // The first entry of a row is taken as its diagonal by place, whatever positive
                // column it names. This must agree with fillPcgHessian, which does the same.
                if (p == rs[row] - 1) {
                    if (c >= 1) {
                        src = diagCode(a, kIndex[v][v]);
                        firstEntries.push_back(p);
                    }
                } else if (c >= 1 && static_cast<size_t>(c) < rowsPlus && colAtom[c] >= 0) {
                    const int b = colAtom[c], w = colAxis[c];
                    if (b == a)
                        src = diagCode(a, kIndex[v][w]);
                    else if (owner[b] == a)
                        src = rowStep[b] == 0 ? starts[b][v] + w : starts[b][w] + v;
                }
                // A patched position keeps source 0, so the copy loop can run without a branch;
                // the patch then overwrites what it read.
                if (src >= 0)
                    source[p] = src;
                else
                    patch.emplace_back(p, src);
            }
        }
    }
    nAtoms = n;
}

// One map per thread, shared by the plain fill and followPcgReordering. The reordering must
// therefore be reported on the thread that did the fill, or it meets another map.
FillMap& threadFillMap() {
    thread_local FillMap map;
    return map;
}

// values[p] = stored[source[p]] over one run of positions: copies only.
ZQ_VECTOR_CLONES void gatherRun(int32_t begin, int32_t end, const int32_t* __restrict source,
                                const double* __restrict stored, double* __restrict values) {
    // No test inside the loop, so it can be vectorised; in return source must hold a valid store
    // index everywhere, and the three arrays must not overlap.
    for (int32_t p = begin; p < end; ++p) values[p] = stored[source[p]];
}

// The plain fill through a kept map; false when the record is not the plain case.
bool fillPlainMapped(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff) {
    if (nbMethod(*ff)) return false;
    const int nAtoms = ff->nAtoms;
    const size_t n = static_cast<size_t>(nAtoms);
    // Checked before the map is built, because build indexes these arrays by atom without testing.
    if (ff->pcgRowStart.size() < n || ff->pcgRowCount.size() < n || ff->pcgValueStart.size() < n)
        return false;
    // The atom of each block row (with reduction, of each reduced triple).
    const bool red = reduced(*ff);
    const int rows = red ? ff->nReduced / 3 : nAtoms;
    thread_local std::vector<int32_t> rowAtom;
    rowAtom.resize(static_cast<size_t>(rows));
    for (int e = 0; e < rows; ++e) rowAtom[e] = red ? ff->coordClass[3 * static_cast<size_t>(e) + 1] : e;
    FillMap& map = threadFillMap();
    if (!map.matches(rowStart, column, rowAtom, *ff)) map.build(rowStart, column, rowAtom, red, *ff);
    thread_local std::vector<double> diag;
    diag.resize(6 * n);
    // Taken for all atoms, so that the diagonal codes index the table directly by atom number.
    for (int a = 0; a < nAtoms; ++a) fullHessianDiagonal(*ff, a, &diag[6 * static_cast<size_t>(a)]);
    const double* stored = ff->pcgValues.data();
    // The copy has to come before the patches: it writes placeholder values at the patched
    // positions.
    for (const auto& [begin, end] : map.runs) gatherRun(begin, end, map.source.data(), stored, values);
    for (const auto& [p, src] : map.patch)
        values[p] = src == FillMap::kZero ? 0.0 : diag[-2 - static_cast<int64_t>(src)];
    double largest = 0.0;
    for (int32_t p : map.firstEntries) largest = std::max(largest, values[p]);
    ff->pcgMaxDiagonal = largest;
    return true;
}

}  // namespace

// Returns 1 when the map was carried over to the reordered structure. A 0 costs time only: the
// kept map no longer matches and the next plain fill builds a new one.
int followPcgReordering(int n, const int32_t* oldRowStart, const int32_t* oldColumn, const int32_t* placedAt,
                        const int32_t* rowStart, const int32_t* column) {
    if (n <= 0 || !oldRowStart || !oldColumn || !placedAt || !rowStart || !column) return 0;
    return threadFillMap().follow(n, oldRowStart, oldColumn, placedAt, rowStart, column) ? 1 : 0;
}

void fillPcgHessian(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff) {
    if (!ff || !rowStart || !column || !values) return;
    const bool weighting = !(ff->molFlags & kMmNoSymmetry) && ff->nSymOps >= 2;
    // Read before this fill replaces it: the stiffness for frozen axes scales with the largest
    // diagonal of the previous fill. With none recorded, 100 stands in and h is 25.
    const double previous = ff->pcgMaxDiagonal < 1e-37 ? 100.0 : ff->pcgMaxDiagonal;
    const double h = 0.25 * previous;
    const bool red = reduced(*ff);
    const int rows = red ? ff->nReduced / 3 : ff->nAtoms;
    if (rows <= 0 || !hasHessianStore(*ff)) {
        ff->pcgMaxDiagonal = 0.0;
        return;
    }
    // The map covers neither weighting nor group levels; when it declines, the general loop below
    // does the whole fill.
    if (!weighting && fillPlainMapped(rowStart, column, values, ff)) return;
    auto atomOf = [&](int e) { return red ? ff->coordClass[3 * static_cast<size_t>(e) + 1] : e; };
    // The blocks of one atom row, looked up once for its three scalar rows: per column atom the
    // row atom it was fetched for (+1) and the block with rows = axes of a.
    thread_local std::vector<int> fetchedFor;
    thread_local std::vector<double> rowBlocks;
    const size_t nAtoms = static_cast<size_t>(ff->nAtoms);
    if (fetchedFor.size() < nAtoms) {
        fetchedFor.assign(nAtoms, 0);
        rowBlocks.assign(9 * nAtoms, 0.0);
    }
    // Cleared on every call because the stored values may have changed since the last one, and old
    // tags would pass off stale blocks as current. Tags are a + 1 so that 0 means not fetched,
    // also for atom 0.
    std::fill(fetchedFor.begin(), fetchedFor.begin() + static_cast<std::ptrdiff_t>(nAtoms), 0);
    // Without group levels every block is a plain stored one: the blocks of an atom row are then copied
    // straight from the block rows, those stored in the rows of lower atoms found through a transposed
    // index built once per fill.
    const bool plain = !nbMethod(*ff);
    thread_local LowerIndex lower;
    auto upperPartner = [&](size_t i, int32_t e) {
        const int32_t j = ff->pcgColumn[e];
        return j > static_cast<int32_t>(i) && j < ff->nAtoms ? j : -1;
    };
    if (plain) lower.build(*ff);
    // The stored block of row i's entry e, rows = axes of i.
    auto storedAt = [&](int i, int32_t e, double* out) {
        const int32_t k = e - ff->pcgRowStart[i], cnt = ff->pcgRowCount[i], s0 = ff->pcgValueStart[i];
        const double* vals = ff->pcgValues.data();
        for (int c = 0; c < 3; ++c) {
            // The offsets are those of storeAt in FillMap::build; the two must change together or
            // the mapped and general fills would read different elements.
            out[c] = vals[s0 + 3 * k + c];
            out[3 + c] = vals[s0 + 3 * cnt + 3 * k + 2 + c];
            out[6 + c] = vals[s0 + 6 * cnt + 3 * k + 3 + c];
        }
    };
    auto fetchRow = [&](int a) {
        if (!plain) return;
        // Gathers all of the row's blocks in advance, its own and, transposed, those held in lower
        // rows. After this, a partner without the tag is known to be outside the pattern.
        for (int32_t e = ff->pcgRowStart[a] + 1; e <= ff->pcgRowStart[a] + ff->pcgRowCount[a]; ++e) {
            const int32_t j = upperPartner(static_cast<size_t>(a), e);
            if (j < 0) continue;
            storedAt(a, e, &rowBlocks[9 * static_cast<size_t>(j)]);
            fetchedFor[j] = a + 1;
        }
        for (int32_t q = lower.start[a]; q < lower.start[a + 1]; ++q) {
            const int32_t e = lower.entry[q];
            const int i = lower.row[q];
            double t[9];
            storedAt(i, e, t);
            double* blk = &rowBlocks[9 * static_cast<size_t>(i)];
            for (int x = 0; x < 3; ++x)
                for (int y = 0; y < 3; ++y) blk[3 * x + y] = t[3 * y + x];
            fetchedFor[i] = a + 1;
        }
    };
    auto element = [&](int a, int b, int r, int c) {
        double* blk = &rowBlocks[9 * static_cast<size_t>(b)];
        // Fetches a block on first use and keeps it for the row's other entries. In the plain case
        // fetchRow has run already, so an untagged block is zero.
        if (fetchedFor[b] != a + 1) {
            fetchedFor[b] = a + 1;
            if (plain) {
                std::fill(blk, blk + 9, 0.0);  // not in the pattern
            } else if (a < b) {
                patternHessianBlock(*ff, a, b, blk);
            } else {
                double t[9];
                // Asked for with the lower atom first, since group levels are added in that order
                // alone, then turned so that rows are axes of a.
                patternHessianBlock(*ff, b, a, t);
                for (int x = 0; x < 3; ++x)
                    for (int y = 0; y < 3; ++y) blk[3 * x + y] = t[3 * y + x];
            }
        }
        return blk[3 * r + c];
    };
    double largest = 0.0;
    for (int e = 0; e < rows; ++e) {
        const int a = atomOf(e);
        if (a < 0 || a >= ff->nAtoms) continue;
        double diag[6], diag0[6] = {};
        fullHessianDiagonal(*ff, a, diag);
        fetchRow(a);
        // Symmetry images use the diagonal without the higher far levels, to match storedBlock,
        // which leaves out the group levels too.
        if (weighting) diagonalBlock(*ff, a, 1, diag0);
        for (int v = 0; v < 3; ++v) {
            const int row = 3 * e + v;
            for (int32_t p = rowStart[row] - 1; p < rowStart[row + 1] - 1; ++p) {
                const bool first = p == rowStart[row] - 1;
                const int32_t c = column[p];
                if (c < 1) {
                    values[p] = 0.0;
                    continue;
                }
                // Splits a 1-based scalar column into triple and axis: column 8 gives triple 2,
                // axis 1.
                const int ce = (c - 1) / 3, w = (c - 1) % 3;
                int b = a;
                if (!first) {
                    b = red ? (ce < ff->nReduced / 3 ? atomOf(ce) : -1) : ce;
                    if (b < 0 || b >= ff->nAtoms) {
                        values[p] = 0.0;
                        continue;
                    }
                }
                double g = first    ? symElement(diag, v, v)
                           : a == b ? symElement(diag, v, w)
                                    : element(a, b, v, w);
                // Taken before weighting, so multiplicity and image terms do not enter
                // pcgMaxDiagonal.
                if (first) largest = std::max(largest, g);
                if (weighting) {
                    // The symmetry tables are indexed by matrix triple (e and cw), whereas the
                    // block lookups below use atom numbers (a and jImg).
                    const int cw = first ? e : ce;
                    // An entry is frozen if either its row axis or its column axis has its bit
                    // set, bit 1 << axis: value 5 freezes x and z.
                    const bool fixed =
                        (static_cast<size_t>(e) < ff->frozenAxes.size() && (ff->frozenAxes[e] & (1 << v))) ||
                        (static_cast<size_t>(cw) < ff->frozenAxes.size() &&
                         (ff->frozenAxes[cw] & (1 << (first ? v : w))));
                    const double mult =
                        static_cast<size_t>(e) < ff->symMultiplicity.size() ? ff->symMultiplicity[e] : 1.0;
                    if (fixed) {
                        // A frozen axis is decoupled by zeroing its off-diagonal entries, and its
                        // diagonal is stiffened by multiplicity. With mult 4 and h 25 the diagonal
                        // grows by 75; with mult 1 it is unchanged.
                        g = first ? g + (mult - 1.0) * h : 0.0;
                    } else {
                        const int wc = first ? v : w;
                        // Starts at 1 because the untransformed block is already in g.
                        for (int l = 1; l < ff->nSymOps; ++l) {
                            const size_t at = static_cast<size_t>(cw) * ff->nSymOps + l;
                            if (at >= ff->symImage.size() ||
                                9 * static_cast<size_t>(l) + 9 > ff->symRotation.size())
                                continue;
                            const int jImg = ff->symImage[at];
                            if (jImg < 0 || jImg >= ff->nAtoms) continue;
                            double m[9];
                            // When the image of the column atom is the row atom itself, the block
                            // store has no pair for it and the diagonal block takes its place.
                            if (jImg == a) {
                                for (int r = 0; r < 3; ++r)
                                    for (int q = 0; q < 3; ++q) m[3 * r + q] = symElement(diag0, r, q);
                            } else if (!storedBlock(*ff, a, jImg, m)) {
                                continue;
                            }
                            // Adds element (v, wc) of R^T M R, which brings the block with the
                            // image back to the axes of the original column atom.
                            const double* rot = &ff->symRotation[9 * static_cast<size_t>(l)];
                            for (int r = 0; r < 3; ++r)
                                for (int q = 0; q < 3; ++q)
                                    g += m[3 * r + q] * rot[3 * r + v] * rot[3 * q + wc];
                        }
                        // Scales the whole sum, the direct block and its images, by the
                        // multiplicity of the row's triple.
                        g *= mult;
                    }
                }
                values[p] = g;
            }
        }
    }
    ff->pcgMaxDiagonal = largest;
}

void fillPcgHessianMapped(const int32_t* rowStart, double* values, MmForceField* ff) {
    if (!ff || !rowStart || !values || !hasHessianStore(*ff)) return;
    if (ff->pcgDiagMap.size() < 6 * static_cast<size_t>(ff->nAtoms)) return;
    double largest = 0.0;
    // Two cursors, since the column list has end marks and the position list does not. With
    // columns 3, 5, -1, 4, -1 the blocks are numbered 0, 1 and 2 while mapAt runs to 5.
    size_t mapAt = 0, blockAt = 0;
    forMappedRows(*ff, [&](int i, int) {
        double d[6];
        fullHessianDiagonal(*ff, i, d);
        for (int k = 0; k < 6; ++k) {
            const int32_t p = ff->pcgDiagMap[6 * static_cast<size_t>(i) + k];
            if (p >= 0) values[p] = d[k];
        }
        largest = std::max({largest, d[0], d[3], d[5]});
        if (mapAt >= ff->pcgBlockMapColumns.size()) return;
        int next = ff->pcgBlockMapColumns[mapAt++];
        for (int32_t e = ff->pcgRowStart[i] + 1; e <= ff->pcgRowStart[i] + ff->pcgRowCount[i] && next >= 0;
             ++e) {
            const int j = ff->pcgColumn[e];
            // Entries left out of the map are passed over until the expected column turns up. This
            // works because the map was written in the same order as this walk.
            if (j != next || mappedColumn(*ff, j) < 0) continue;
            double b[9];
            patternHessianBlock(*ff, i, j, b);
            // Guards the write alone; both cursors still advance, so later blocks keep their own
            // positions.
            if (9 * blockAt + 9 <= ff->pcgBlockMap.size()) {
                for (int k = 0; k < 9; ++k) {
                    const int32_t p = ff->pcgBlockMap[9 * blockAt + k];
                    if (p >= 0) values[p] = b[k];
                }
            }
            ++blockAt;
            next = mapAt < ff->pcgBlockMapColumns.size() ? ff->pcgBlockMapColumns[mapAt++] : -1;
        }
        // Skip to the end mark of this row when the walk stopped early.
        while (next >= 0 && mapAt < ff->pcgBlockMapColumns.size()) next = ff->pcgBlockMapColumns[mapAt++];
    });
    ff->pcgMaxDiagonal = largest;
}

// Needs no map: it searches for each block's positions at every call, which is slower than
// fillPcgHessianMapped but follows a structure that has changed. Entries of the matrix that no
// stored block covers are left as they are.
int fillPcgHessianByLookup(int enable, double* values, MmForceField* ff) {
    if (!enable || !ff || !values || !hasHessianStore(*ff)) return 0;
    double largest = 0.0;
    int found = 0, rows = 0;
    auto write = [&](const int32_t pos[9], const double v[9]) {
        for (int k = 0; k < 9; ++k)
            if (pos[k] >= 0) values[pos[k]] = v[k];
    };
    forMappedRows(*ff, [&](int i, int r) {
        ++rows;
        int32_t pos[9];
        double d[6];
        fullHessianDiagonal(*ff, i, d);
        if (findPcgHessianBlock(r, r, pos, ff)) {
            double full[9];
            // Expanded to all nine elements because the lookup returns positions for both
            // triangles; where these share one position, the same value is written twice.
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) full[3 * a + b] = symElement(d, a, b);
            write(pos, full);
            ++found;
        }
        largest = std::max({largest, d[0], d[3], d[5]});
        for (int32_t e = ff->pcgRowStart[i] + 1; e <= ff->pcgRowStart[i] + ff->pcgRowCount[i]; ++e) {
            const int j = ff->pcgColumn[e];
            const int c = mappedColumn(*ff, j);
            if (c < 0 || findPcgHessianBlock(r, c, pos, ff) == 0) continue;
            double b[9];
            patternHessianBlock(*ff, i, j, b);
            write(pos, b);
            ++found;
        }
    });
    ff->pcgMaxDiagonal = largest;
    ff->pcgSize = found + rows;
    return ff->pcgSize;
}

void fillPcgHessianWrap(const int32_t* rowStart, const int32_t* column, double* values, MmForceField* ff) {
    fillPcgHessian(rowStart, column, values, ff);
}

void fillPcgHessianMappedWrap(const int32_t* rowStart, double* values, MmForceField* ff) {
    fillPcgHessianMapped(rowStart, values, ff);
}

}  // namespace zq::energy
