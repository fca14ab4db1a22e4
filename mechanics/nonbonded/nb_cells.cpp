// Cell method set-up: atom groups, filing groups into cells, the near/touch group list and touching sets.
#include "mechanics/nonbonded/nb_cells.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

using zq::molecule::addAtomPair;
using zq::molecule::hasAtomPair;
using zq::molecule::initAtomPairSet;

namespace {

constexpr double kCellHysteresis = 0.01;                             // cell widths a centroid may pass a face
// Both are slots of ff.pairSets whose key base is the group count, where the atom pair sets are
// keyed by the atom count. A key taken from slot 6 must therefore be split with the group count.
constexpr int kTouchingGroupSet = 6, kSpareGroupSet = 7;             // class sets over group numbers

// Each visited entry is pointed at its grandparent on the way up, so chains shorten with use. It
// ends only because a root is its own parent, which the caller sets up by starting from parent[i]
// = i.
int findRoot(std::vector<int>& parent, int a) {
    while (parent[static_cast<size_t>(a)] != a) {
        parent[static_cast<size_t>(a)] = parent[static_cast<size_t>(parent[static_cast<size_t>(a)])];
        a = parent[static_cast<size_t>(a)];
    }
    return a;
}

// Connected fragment of each atom from the bond terms and the molecule's bonds.
std::vector<int> atomFragments(const MmForceField& ff) {
    const int n = ff.nAtoms;
    std::vector<int> parent(static_cast<size_t>(n));
    std::iota(parent.begin(), parent.end(), 0);
    // The lower root always becomes the parent, so a fragment is numbered by its lowest atom.
    // Bonds 3-5 and then 5-1 first give parent[5] = 3, then parent[3] = 1, and all three atoms end
    // in fragment 1. Atom numbers out of range are passed over.
    auto join = [&](int a, int b) {
        if (a < 0 || b < 0 || a >= n || b >= n) return;
        const int ra = findRoot(parent, a), rb = findRoot(parent, b);
        if (ra != rb) parent[static_cast<size_t>(std::max(ra, rb))] = std::min(ra, rb);
    };
    // The count is held to the atom pairs actually stored, so term counts larger than the array do
    // not read past its end.
    const int nb = std::min(ff.nBondTerms + ff.nHarmBondTerms, static_cast<int>(ff.bondAtoms.size() / 2));
    for (int b = 0; b < nb; ++b)
        join(ff.bondAtoms[2 * static_cast<size_t>(b)], ff.bondAtoms[2 * static_cast<size_t>(b) + 1]);
    // The molecule's bonds number atoms from 1, the bond terms above from 0.
    if (ff.molecule)
        for (const MmBond& bond : ff.molecule->bonds) join(bond.atomA - 1, bond.atomB - 1);
    // Joins only link roots, so an atom may still point at an entry that has since gained a
    // parent. This last pass leaves the root itself in every entry, and two atoms are then
    // connected exactly when their entries are equal.
    for (int a = 0; a < n; ++a) parent[static_cast<size_t>(a)] = findRoot(parent, a);
    return parent;
}

// A group is judged by its first atom alone, so this relies on the atoms of a group being frozen
// or free together. Without the flag or the atomFree array no pair counts as frozen.
bool frozenPair(const MmForceField& ff, const NbCellState& cs, int g, int h) {
    if (!(ff.molFlags & kMmFrozenAtoms) || !ff.atomFree) return false;
    return ff.atomFree[cs.groupFirst[static_cast<size_t>(g)]] == 0 &&
           ff.atomFree[cs.groupFirst[static_cast<size_t>(h)]] == 0;
}

// Axis index of a centroid on the grid, with a periodic centroid taken into the box first.
int axisCell(double c, double origin, double width, int count, bool periodic) {
    const double len = width * count;
    if (periodic && len > 0.0) {
        // Taking off whole box lengths lands the coordinate in the box from either side. With
        // origin 0, width 2 and 5 cells, c = -1 gives floor(-0.1) = -1, so c becomes 9 and the
        // index 4.
        c -= len * std::floor((c - origin) / len);
    }
    const double k = std::floor((c - origin) / width);
    // Written as a negated test so that a NaN also goes to cell 0. Both bounds are checked while k
    // is still a double, because converting an out-of-range value to int is undefined. The upper
    // one also catches a folded coordinate that rounding left on the far face.
    if (!(k >= 0.0)) return 0;
    if (k >= count) return count - 1;
    return static_cast<int>(k);
}

// Each cell holds a doubly linked list of groups ended by -1. A group without a predecessor is the
// head, so the cell's firstAtom has to move on instead. The links of g itself are left as they
// were, and pushGroup must overwrite them before g is used again.
void unlinkGroup(MmCellGrid& grid, int g) {
    const size_t ug = static_cast<size_t>(g);
    const int cell = grid.itemCell[ug], prev = grid.itemPrev[ug], next = grid.nextAtom[ug];
    if (prev >= 0)
        grid.nextAtom[static_cast<size_t>(prev)] = next;
    else if (cell >= 0)
        grid.firstAtom[static_cast<size_t>(cell)] = next;
    if (next >= 0) grid.itemPrev[static_cast<size_t>(next)] = prev;
}

// Puts g at the head of the cell's list in constant time. It does not take g out of an earlier
// list, so either unlinkGroup has run first or all heads have just been cleared.
void pushGroup(MmCellGrid& grid, int g, int cell) {
    const size_t ug = static_cast<size_t>(g);
    const int head = grid.firstAtom[static_cast<size_t>(cell)];
    grid.itemCell[ug] = cell;
    grid.itemPrev[ug] = -1;
    grid.nextAtom[ug] = head;
    if (head >= 0) grid.itemPrev[static_cast<size_t>(head)] = g;
    grid.firstAtom[static_cast<size_t>(cell)] = g;
}

// Files every group afresh by its (wrapped) centroid.
void refileAllGroups(MmForceField& ff) {
    NbCellState& cs = cellStateOf(ff);
    MmCellGrid& grid = ff.cellGrid;
    const bool periodic = cellBoxOf(ff).periodic;
    // Clearing the heads empties every list at once, and pushGroup then rewrites the links of each
    // group, so nothing needs unlinking. If the link array is too short, the return below leaves
    // an empty grid.
    std::fill(grid.firstAtom.begin(), grid.firstAtom.end(), -1);
    if (grid.nextAtom.size() < static_cast<size_t>(cs.nGroups)) return;
    // Groups go in at the head, so running from the last to the first leaves each cell's list in
    // ascending order.
    for (int g = cs.nGroups - 1; g >= 0; --g) {
        const double* c = &cs.groupCentre[3 * static_cast<size_t>(g)];
        const int kx = axisCell(c[0], grid.origin[0], grid.width[0], grid.nx, periodic);
        const int ky = axisCell(c[1], grid.origin[1], grid.width[1], grid.ny, periodic);
        const int kz = axisCell(c[2], grid.origin[2], grid.width[2], grid.nz, periodic);
        // x runs fastest, then y, then z. The code that splits a cell number back into its three
        // indices depends on this order.
        pushGroup(grid, g, kx + grid.nx * ky + grid.cellsPerLayer * kz);
    }
}

// Grows the per-entry arrays of the near list to hold need entries (with the builder's margin).
bool growEntries(MmForceField& ff, size_t need) {
    // The test is strict, so the arrays stay at least one entry longer than the need.
    // reserveNearList uses the matching test.
    if (need < ff.nearGroupPartner.size()) return true;
    const size_t size =
        static_cast<size_t>(1.5 * static_cast<double>(need)) + static_cast<size_t>(ff.nAtoms) + 10;
    try {
        ff.nearGroupPartner.resize(size, 0);
        ff.nearGroupBlock.resize(size, 0);
        ff.nearGroupOff.resize(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The capacity is kept as 32 bits, so a larger array is reported at the largest value that
    // fits.
    ff.nearGroupCapacity = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
    return true;
}

// Sizes here count 3x3 blocks, nine doubles each, and needBlocks already includes the blocks of
// the new entry. For 100 blocks needed, 9 of them new, and 50 atoms, the size is 150 + 9 + 50 + 10
// = 219 blocks or 1971 doubles. Resizing keeps the contents of the blocks already there.
bool growBlocks(MmForceField& ff, size_t needBlocks, size_t entryBlocks) {
    if (9 * needBlocks < ff.nearGroupBlocks.size()) return true;
    const size_t size = static_cast<size_t>(1.5 * static_cast<double>(needBlocks)) + entryBlocks +
                        static_cast<size_t>(ff.nAtoms) + 10;
    try {
        ff.nearGroupBlocks.resize(9 * size, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Room for the entries and blocks a walk has counted and a tenth more for the rebuilds that follow, when
// there is less.
bool reserveNearList(MmForceField& ff, size_t entries, size_t blocks) {
    // The margin is at least 10, so the new size always exceeds the count. The filling walk after
    // a counted one then passes the strict tests of growEntries and growBlocks without growing.
    // For 1000 entries and 200 atoms the size is 1000 + 100 + 210 = 1310.
    const size_t margin = static_cast<size_t>(std::max(ff.nAtoms, 0)) + 10;
    try {
        if (entries >= ff.nearGroupPartner.size()) {
            const size_t size = entries + entries / 10 + margin;
            ff.nearGroupPartner.resize(size, 0);
            ff.nearGroupBlock.resize(size, 0);
            ff.nearGroupOff.resize(size, 0);
            ff.nearGroupCapacity = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
        }
        if (9 * blocks >= ff.nearGroupBlocks.size())
            ff.nearGroupBlocks.resize(9 * (blocks + blocks / 10 + margin), 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void printGridInfo(const MmForceField& ff) {
    const MmCellGrid& grid = ff.cellGrid;
    // ff is const here, so the state cannot be made on demand and must already exist.
    // setupCellClasses calls this only after the groups have been filed.
    const NbCellState& cs = *ff.cellState;
    const int counts[3] = {grid.nx, grid.ny, grid.nz};
    printMsg("\n Grid info\n");
    printMsg("      [ %d x %d x %d ], cell width=\n", grid.nx, grid.ny, grid.nz);
    const char* axes[3] = {"      x = { %7.3f .. %7.3f}\n", "      y = { %7.3f .. %7.3f}\n",
                           "      z = { %7.3f .. %7.3f}\n"};
    for (int k = 0; k < 3; ++k) printMsg(axes[k], grid.origin[k], grid.origin[k] + counts[k] * grid.width[k]);
    int listed = 0;
    for (int cell = 0; cell < grid.nx * grid.ny * grid.nz; ++cell) {
        const int head = grid.firstAtom[static_cast<size_t>(cell)];
        if (head < 0) continue;
        int inCell = 0;
        // The list is walked once for the count, which is printed ahead of the labels, and a
        // second time for the labels.
        for (int g = head; g >= 0; g = grid.nextAtom[static_cast<size_t>(g)]) ++inCell;
        printMsg("DEBUG:  cell [%3d %3d %3d] %3d :", cell % grid.nx, (cell / grid.nx) % grid.ny,
                 cell / grid.cellsPerLayer, inCell);
        for (int g = head; g >= 0; g = grid.nextAtom[static_cast<size_t>(g)]) {
            const std::string label = atomLabelOf(ff, cs.groupFirst[static_cast<size_t>(g)]);
            printMsg(" %4s(%d)", label.c_str(), g + 1);
        }
        printMsg("\n");
        listed += inCell;
    }
    printMsg("DEBUG: total --- --- ---  %3d\n", listed);
}

}  // namespace

// Tells whether the near list must leave out a pair of groups. The cheap tests come first: groups
// of different fragments are never excluded, a group with itself always is, and only then are the
// pair sets searched.
bool excludedGroupPair(const MmForceField& ff, const NbCellState& cs, int g, int h) {
    const size_t ug = static_cast<size_t>(g), uh = static_cast<size_t>(h);
    if (cs.groupMolecule[ug] != cs.groupMolecule[uh]) return false;
    if (g == h) return true;
    const AtomPairSet& ex = ff.ignoredGroupPairs;
    // The set is consulted only if its key base covers all group numbers, since a smaller base
    // would let different pairs share a key.
    if (ex.count > 0 && ex.keyBase >= cs.nGroups && hasAtomPair(ex, g, h)) return true;
    const int a = cs.groupFirst[ug], b = cs.groupFirst[uh];
    // Only two groups of one atom each go on to the atom sets. There a group pair is an atom pair,
    // so a short-range or 1-4 pair of atoms excludes it outright. For larger groups such a pair
    // would speak for only some of their atoms.
    if (a != cs.groupLast[ug] || b != cs.groupLast[uh]) return false;
    const AtomPairSet& shortRange = ff.shortRangePairs;
    const AtomPairSet& pairs14 = ff.pairSets[kClass14];
    return (shortRange.count > 0 && shortRange.keyBase > std::max(a, b) && hasAtomPair(shortRange, a, b)) ||
           (pairs14.count > 0 && pairs14.keyBase > std::max(a, b) && hasAtomPair(pairs14, a, b));
}

// The state is made on first use, so callers holding a non-const force field need no null test.
NbCellState& cellStateOf(MmForceField& ff) {
    if (!ff.cellState) ff.cellState = std::make_shared<NbCellState>();
    return *ff.cellState;
}

CellBox cellBoxOf(const MmForceField& ff) {
    CellBox box;
    const MmMolecule* mol = ff.molecule;
    if (mol && (ff.molFlags2 & kMm2BoxMask) == kMm2PeriodicBox) {
        // All three edges must be positive for the box to count as periodic. The edges are copied
        // either way, so periodic has to be tested before they are used.
        box.periodic = mol->boxX > 0.0 && mol->boxY > 0.0 && mol->boxZ > 0.0;
        box.edge[0] = mol->boxX;
        box.edge[1] = mol->boxY;
        box.edge[2] = mol->boxZ;
    }
    return box;
}

// Gives the shift to add to a difference d to reach its nearest image. With an edge of 30, d = 20
// gives -30 and so a difference of -10. At most one edge is added, so the result is the nearest
// image only while d is within one and a half edges.
void groupImageShift(const CellBox& box, const double d[3], double shift[3]) {
    for (int k = 0; k < 3; ++k) {
        shift[k] = 0.0;
        if (!box.periodic) continue;
        const double half = 0.5 * box.edge[k];
        if (d[k] > half)
            shift[k] = -box.edge[k];
        else if (d[k] < -half)
            shift[k] = box.edge[k];
    }
}

// A centre is the plain mean of the group's atoms and is not folded into the box; the filing code
// folds it where needed. The walks and distance tests read these stored centres, so this must run
// after the coordinates change and before the groups are filed or listed.
void updateGroupCentres(MmForceField& ff, const double* coords) {
    NbCellState& cs = cellStateOf(ff);
    if (!coords) return;
    MmMolecule* mol = ff.molecule;
    // The molecule keeps a second copy of the centres, written only when its array has room for
    // every group.
    const bool mirror = mol && mol->periodic.groupCentres.size() >= 3 * static_cast<size_t>(cs.nGroups);
    for (int g = 0; g < cs.nGroups; ++g) {
        double c[3] = {0.0, 0.0, 0.0};
        const int a0 = cs.groupFirst[static_cast<size_t>(g)], a1 = cs.groupLast[static_cast<size_t>(g)];
        for (int a = a0; a <= a1; ++a)
            for (int k = 0; k < 3; ++k) c[k] += coords[3 * static_cast<size_t>(a) + k];
        for (int k = 0; k < 3; ++k) {
            c[k] *= cs.groupInvSize[static_cast<size_t>(g)];
            cs.groupCentre[3 * static_cast<size_t>(g) + k] = c[k];
            if (mirror) mol->periodic.groupCentres[3 * static_cast<size_t>(g) + k] = c[k];
        }
    }
}

int setupCellGroups(MmForceField& ff, const double* coords) {
    NbCellState& cs = cellStateOf(ff);
    const int n = ff.nAtoms;
    const MmMolecule* mol = ff.molecule;
    try {
        cs.groupFirst.clear();
        cs.groupLast.clear();
        auto takeGroups = [&](int count, const std::vector<int32_t>& first,
                              const std::vector<int32_t>& last) {
            if (count <= 0 || first.size() < static_cast<size_t>(count) ||
                last.size() < static_cast<size_t>(count))
                return false;
            // Groups must tile the atoms in order; anything else falls back to one group an atom.
            int next = 0;
            // With 6 atoms, groups 0-2, 3-3 and 4-5 move next through 3, 4 and 6 and are accepted.
            // A gap, an overlap or an empty group fails. Nothing is stored until the whole list
            // has passed, so a rejected list leaves no trace for the next candidate.
            for (int g = 0; g < count; ++g) {
                if (first[static_cast<size_t>(g)] != next || last[static_cast<size_t>(g)] < next ||
                    last[static_cast<size_t>(g)] >= n)
                    return false;
                next = last[static_cast<size_t>(g)] + 1;
            }
            if (next != n) return false;
            cs.groupFirst.assign(first.begin(), first.begin() + count);
            cs.groupLast.assign(last.begin(), last.begin() + count);
            return true;
        };
        // The molecule's periodic groups come first, then those of the force field, then one group
        // an atom.
        if (!(mol &&
              takeGroups(mol->periodic.nGroups, mol->periodic.groupFirstAtom, mol->periodic.groupLastAtom)) &&
            !takeGroups(ff.nAtomGroups, ff.groupFirstAtom, ff.groupLastAtom)) {
            cs.groupFirst.resize(static_cast<size_t>(n));
            std::iota(cs.groupFirst.begin(), cs.groupFirst.end(), 0);
            cs.groupLast = cs.groupFirst;
        }
        cs.nGroups = static_cast<int32_t>(cs.groupFirst.size());
        const size_t ng = static_cast<size_t>(cs.nGroups);
        cs.groupCentre.assign(3 * ng, 0.0);
        cs.groupCharge.assign(ng, 0.0);
        cs.groupInvSize.assign(ng, 1.0);
        cs.groupMolecule.assign(ng, 0);
        // A group of one atom has no pairs inside it and keeps -1.
        cs.groupBlockStart.assign(ng, -1);
        const std::vector<int> fragment = atomFragments(ff);
        int64_t blocks = 0;
        for (size_t g = 0; g < ng; ++g) {
            const int a0 = cs.groupFirst[g], a1 = cs.groupLast[g], m = a1 - a0 + 1;
            double q = 0.0;
            // Atoms beyond the end of the charge array count as uncharged.
            for (int a = a0; a <= a1; ++a)
                if (ff.atomCharge.size() > static_cast<size_t>(a)) q += ff.atomCharge[static_cast<size_t>(a)];
            cs.groupCharge[g] = q;
            cs.groupInvSize[g] = 1.0 / m;
            // The fragment of the first atom stands for the whole group, which relies on groups
            // not spanning fragments.
            cs.groupMolecule[g] = fragment[static_cast<size_t>(a0)];
            if (m > 1) {
                // A group of m atoms takes one block for each of its m(m - 1)/2 inner pairs. Sizes
                // 3, 1 and 2 give starts 0, -1 and 3 and a count of 4. The sum runs in 64 bits and
                // is capped when stored in 32.
                cs.groupBlockStart[g] = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
                blocks += static_cast<int64_t>(m) * (m - 1) / 2;
            }
        }
        cs.groupBlockCount = static_cast<int32_t>(std::min<int64_t>(blocks, INT32_MAX));
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for group lists\n");
        return 12;
    }
    updateGroupCentres(ff, coords);
    return 0;
}

// Lists the cells whose groups are to be paired with those of the given cell, and returns how
// many. The cell itself always comes first; walkNearGroups relies on that to tell pairs inside one
// cell from pairs across two.
int halfShellCells(const MmCellGrid& grid, bool periodic, int cell, int cells[kShellCellsMax]) {
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int x = cell % nx, y = (cell / nx) % ny, z = cell / grid.cellsPerLayer;
    int count = 0;
    cells[count++] = cell;
    auto wrap = [&](int v, int m, int& out) {
        if (v >= 0 && v < m) {
            out = v;
            return true;
        }
        if (!periodic) return false;
        // The remainder of a negative number is not positive in C++, hence the second step: v = -1
        // with m = 5 gives -1, then 4.
        out = ((v % m) + m) % m;
        return true;
    };
    // Four neighbours in the same layer and nine in the layer above make 13, half of the 26. Each
    // offset left out is the reverse of one listed, so two neighbouring cells meet from one side
    // only. Cells past the edge of the grid are dropped.
    if (!periodic) {
        static const int kSame[4][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}};
        static const int kAbove[9][2] = {{0, 0},  {1, 0},   {1, 1},  {0, 1}, {-1, 1},
                                         {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
        for (const auto& o : kSame) {
            int cx, cy;
            if (wrap(x + o[0], nx, cx) && wrap(y + o[1], ny, cy))
                cells[count++] = cx + nx * cy + grid.cellsPerLayer * z;
        }
        if (z + 1 < nz)
            for (const auto& o : kAbove) {
                int cx, cy;
                if (wrap(x + o[0], nx, cx) && wrap(y + o[1], ny, cy))
                    cells[count++] = cx + nx * cy + grid.cellsPerLayer * (z + 1);
            }
        return count;
    }
    // Periodic: the wrapped 26 neighbours, each distinct cell once, and of each pair of cells only the
    // higher-numbered side, so that grids of one or two cells on an axis meet no cell pair twice.
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int cx, cy, cz;
                wrap(x + dx, nx, cx);
                wrap(y + dy, ny, cy);
                wrap(z + dz, nz, cz);
                const int c = cx + nx * cy + grid.cellsPerLayer * cz;
                // This drops the cell's own images as well as the lower-numbered cells, which list
                // this one themselves.
                if (c <= cell) continue;
                // With two cells on an axis, the steps -1 and +1 wrap to the same cell. Without
                // this search its groups would be paired twice. Cell 0 of a grid with three or
                // more cells on every axis keeps all 26 neighbours, 27 entries with itself.
                if (std::find(cells, cells + count, c) != cells + count) continue;
                if (count < kShellCellsMax) cells[count++] = c;
            }
    return count;
}

// Makes the first arrays of the near list, only when a cell method is chosen and the electrostatic
// cutoff is finite. nearListAllocated lets later calls return at once, so a list already built is
// not wiped. Returns 12 without memory.
int allocNearGridList(MmForceField* ff) {
    if (!ff || !(ff->molFlags2 & kFfNbMethodMask) || !(ff->nbRanges[kElecCutoff] < kCellFiniteCutoff))
        return 0;
    NbCellState& cs = cellStateOf(*ff);
    if (cs.nearListAllocated) return 0;
    const size_t n = static_cast<size_t>(std::max(ff->nAtoms, 0));
    const size_t entries = 20 * n + 100;
    const size_t rows = std::max(static_cast<size_t>(std::max(cs.nGroups, 0)), n);
    try {
        // The 3x3 blocks (nine an entry at first) are reserved by the builder as the entries need them.
        ff->nearGroupBlocks.clear();
        ff->nearGroupOff.assign(entries, 0);
        ff->nearGroupPartner.assign(entries, 0);
        ff->nearGroupBlock.assign(entries, 0);
        ff->nearGroupOwner.assign(rows, 0);
        ff->nearGroupRowStart.assign(rows + 1, 0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for near/touch Grid list and hessian\n");
        return 12;
    }
    ff->nearGroupCapacity = static_cast<int32_t>(entries);
    ff->nearGroupRows = 0;
    cs.nearListAllocated = 1;
    return 0;
}

namespace {

// The half-shell walk of the near-group list: row(m) for every group in cell order, then pair(m, p) for each
// partner that is neither excluded nor frozen with it.
template <class Row, class Pair>
void walkNearGroups(const MmCellGrid& grid, const CellBox& box, const MmForceField& ff, const NbCellState& cs,
                    Row row, Pair pair) {
    const int nCells = grid.nx * grid.ny * grid.nz;
    int cells[kShellCellsMax];
    for (int cell = 0; cell < nCells; ++cell) {
        const int nShell = halfShellCells(grid, box.periodic, cell, cells);
        for (int m = grid.firstAtom[static_cast<size_t>(cell)]; m >= 0;
             m = grid.nextAtom[static_cast<size_t>(m)]) {
            // The row is announced before it is known whether any partner follows, so the callback
            // has to cope with empty rows.
            row(m);
            for (int s = 0; s < nShell; ++s) {
                for (int p = grid.firstAtom[static_cast<size_t>(cells[s])]; p >= 0;
                     p = grid.nextAtom[static_cast<size_t>(p)]) {
                    // Inside one cell each pair would be met from both ends, and only the end with
                    // the lower number is kept. Comparing numbers rather than list positions
                    // matters because moved groups are pushed at the head and break the ascending
                    // order. Across cells either number may be the larger.
                    if (s == 0 && p < m) continue;
                    if (p == m || excludedGroupPair(ff, cs, m, p)) continue;
                    if (frozenPair(ff, cs, m, p)) continue;
                    pair(m, p);
                }
            }
        }
    }
}

// One 3x3 block for each atom pair: groups of 3 and 4 atoms take 12.
size_t blocksOfPair(const NbCellState& cs, int m, int p) {
    return static_cast<size_t>(cs.groupLast[static_cast<size_t>(m)] - cs.groupFirst[static_cast<size_t>(m)] + 1) *
           (cs.groupLast[static_cast<size_t>(p)] - cs.groupFirst[static_cast<size_t>(p)] + 1);
}

}  // namespace

// Fills compressed rows: an owner group for each row, and for each entry a partner, the start of
// its blocks and a touching flag. Groups must already be filed in the grid, and their centres must
// match coords. Cell neighbourhood alone decides which pairs are listed; distance only sets the
// flag. Returns 0, or 12 without memory.
int buildNearGroupList(const MmCellGrid& grid, const double* coords, const int32_t* vdwTypeOfAtom,
                       const double* vdwPairR, double touchFactor, MmForceField* ff, int* pairCount) {
    if (pairCount) *pairCount = 0;
    if (!ff || !coords) return 0;
    NbCellState& cs = cellStateOf(*ff);
    const CellBox box = cellBoxOf(*ff);
    const int nTypes = ff->nVdwClasses;
    // One more than the groups, so that the closing row start always has a place.
    const size_t rows = static_cast<size_t>(cs.nGroups) + 1;
    try {
        if (ff->nearGroupOwner.size() < rows) ff->nearGroupOwner.resize(rows, 0);
        if (ff->nearGroupRowStart.size() < rows + 1) ff->nearGroupRowStart.resize(rows + 1, 0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for near/touch Grid list and hessian\n");
        return 12;
    }
    const int nCells = grid.nx * grid.ny * grid.nz;
    // A grid that is not laid out for these groups gives an empty list, not an error.
    if (static_cast<int>(grid.firstAtom.size()) < nCells ||
        grid.nextAtom.size() < static_cast<size_t>(cs.nGroups)) {
        ff->nearGroupRows = 0;
        ff->nearGroupRowStart[0] = 0;
        return 0;
    }
    // The first build is counted and sized once: growing along the walk copies the arrays and can leave half
    // as much again unused, which dominates the peak memory of large systems. Later builds grow by the
    // builder's rule, keeping the blocks' contents.
    size_t entries = 0, blocks = 0;
    // An empty block array marks the first build. The counting walk uses the same grid and the
    // same exclusions as the filling walk, so the two agree on the entries and blocks.
    if (ff->nearGroupBlocks.empty()) {
        walkNearGroups(grid, box, *ff, cs, [](int) {}, [&](int m, int p) {
            ++entries;
            blocks += blocksOfPair(cs, m, p);
        });
        if (!reserveNearList(*ff, entries, blocks)) {
            printMsg("Unable to allocate memory for near/touch Grid list and hessian\n");
            ff->nearGroupRows = 0;
            return 12;
        }
        entries = blocks = 0;
    }
    int rowCount = 0, examined = 0;
    bool failed = false;
    auto row = [&](int m) {
        // A row with no entries is taken over by the next group.
        if (rowCount > 0 &&
            ff->nearGroupRowStart[static_cast<size_t>(rowCount - 1)] == static_cast<int32_t>(entries))
            --rowCount;
        ff->nearGroupOwner[static_cast<size_t>(rowCount)] = m;
        ff->nearGroupRowStart[static_cast<size_t>(rowCount)] = static_cast<int32_t>(entries);
        ++rowCount;
    };
    auto pair = [&](int m, int p) {
        const size_t entryBlocks = blocksOfPair(cs, m, p);
        // The walk cannot be stopped from here, so after a failure the remaining pairs are
        // skipped, and the list is emptied once the walk has ended.
        if (failed || !growEntries(*ff, entries + 1) || !growBlocks(*ff, blocks + entryBlocks, entryBlocks)) {
            failed = true;
            return;
        }
        const int mFirst = cs.groupFirst[static_cast<size_t>(m)], mLast = cs.groupLast[static_cast<size_t>(m)];
        const int pFirst = cs.groupFirst[static_cast<size_t>(p)], pLast = cs.groupLast[static_cast<size_t>(p)];
        ff->nearGroupPartner[entries] = p;
        ff->nearGroupBlock[entries] = static_cast<int32_t>(blocks);
        uint8_t touching = 0;
        const double* cm = &cs.groupCentre[3 * static_cast<size_t>(m)];
        const double* cp = &cs.groupCentre[3 * static_cast<size_t>(p)];
        const double dc[3] = {cm[0] - cp[0], cm[1] - cp[1], cm[2] - cp[2]};
        double shift[3];
        // The image is chosen once from the centres and used for all atoms of the pair, so neither
        // group is split across the box.
        groupImageShift(box, dc, shift);
        for (int a = mFirst; a <= mLast; ++a) {
            const double* xa = coords + 3 * static_cast<size_t>(a);
            for (int c = pFirst; c <= pLast; ++c) {
                // Counted even after a touch has been found, so the total depends on the listed
                // pairs and not on where the first touch occurs.
                ++examined;
                if (touching) continue;
                const double* xc = coords + 3 * static_cast<size_t>(c);
                const double d0 = xa[0] - xc[0] + shift[0], d1 = xa[1] - xc[1] + shift[1],
                             d2 = xa[2] - xc[2] + shift[2];
                const double r = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2) + kPairGuard;
                const int ta = vdwTypeOfAtom[a], tc = vdwTypeOfAtom[c];
                // Only one triangle of the table is read, with the smaller class choosing the row:
                // classes 7 and 2 of 10 read element 7 + 10 * 2 = 27.
                const double rStar = vdwPairR[std::max(ta, tc) + nTypes * std::min(ta, tc)];
                if (r <= touchFactor * rStar) touching = 1;
            }
        }
        // Despite its name, this array holds the touching flag that updateNbClassLists reads.
        ff->nearGroupOff[entries] = touching;
        ++entries;
        blocks += entryBlocks;
    };
    walkNearGroups(grid, box, *ff, cs, row, pair);
    if (failed) {
        printMsg("Unable to allocate memory for near/touch Grid list and hessian\n");
        ff->nearGroupRows = 0;
        return 12;
    }
    // The last group has no successor to take over its empty row, so that row is dropped here.
    if (rowCount > 0 &&
        ff->nearGroupRowStart[static_cast<size_t>(rowCount - 1)] == static_cast<int32_t>(entries))
        --rowCount;
    ff->nearGroupRows = rowCount;
    // Row r ends where row r + 1 starts, so the last row needs this closing value. With no rows it
    // is 0.
    ff->nearGroupRowStart[static_cast<size_t>(rowCount)] = static_cast<int32_t>(entries);
    cs.nearEntries = static_cast<int32_t>(entries);
    cs.nearBlocksUsed = static_cast<int64_t>(blocks);
    if (pairCount) *pairCount = examined;
    return 0;
}

// Refreshes in order the centres, the near list, the touching group pairs and the touching atom
// pairs, each made from the one before. Returns the number of atom pairs examined. changedOut is
// set only when the group pairs changed and the pattern level is 4 or more.
int updateNbClassLists(MmForceField* ff, const double* coords, int rebuildTouching, int* changedOut) {
    if (changedOut) *changedOut = 0;
    if (!ff || !coords || ff->nAtoms <= 0) return 0;
    NbCellState& cs = cellStateOf(*ff);
    if (cs.nGroups <= 0 || ff->cellGrid.nx <= 0) return 0;
    const int n = ff->nAtoms;
    const int m = std::min(ff->pcgPatternLevel, 5);
    const size_t nTypes = static_cast<size_t>(std::max(ff->nVdwClasses, 0));
    if (ff->vdwClass.size() < static_cast<size_t>(n) || ff->vdwRTable.size() < nTypes * nTypes) return 0;
    updateGroupCentres(*ff, coords);
    int examined = 0;
    // On failure the pair sets have not been touched yet and keep their earlier contents.
    if (buildNearGroupList(ff->cellGrid, coords, ff->vdwClass.data(), ff->vdwRTable.data(),
                           ff->nbRanges[kTouchFactor], ff, &examined) != 0)
        return examined;
    AtomPairSet& touching = ff->pairSets[kTouchingGroupSet];
    // A set keyed by another group count cannot be reused, since its keys would split into the
    // wrong groups.
    if (touching.keyBase != cs.nGroups && !initAtomPairSet(touching, cs.nGroups, 3 * n)) return examined;
    // The old keys are copied because the set is refilled in place and then compared with them.
    const std::vector<zq::molecule::AtomPairKey> before(touching.keys.begin(),
                                                        touching.keys.begin() + touching.count);
    touching.count = 0;
    zq::molecule::markAtomPairSetChanged(touching);
    for (int row = 0; row < ff->nearGroupRows; ++row) {
        const int g = ff->nearGroupOwner[static_cast<size_t>(row)];
        for (int e = ff->nearGroupRowStart[static_cast<size_t>(row)];
             e < ff->nearGroupRowStart[static_cast<size_t>(row) + 1]; ++e)
            if (ff->nearGroupOff[static_cast<size_t>(e)])
                addAtomPair(touching, g, ff->nearGroupPartner[static_cast<size_t>(e)]);
    }
    const bool changed = before.size() != static_cast<size_t>(touching.count) ||
                         !std::equal(before.begin(), before.end(), touching.keys.begin());
    // The touching atom pairs (class set 1) feed the sparse Hessian pattern; they follow the group pairs
    // whenever these changed or the set was never filled.
    AtomPairSet& atomPairs = ff->pairSets[kClassTouching];
    const bool fill = rebuildTouching && (changed || cs.touchingAtomsStale || atomPairs.keyBase != n);
    if (fill && (atomPairs.keyBase == n || initAtomPairSet(atomPairs, n, 8 * n))) {
        cs.touchingAtomsStale = 0;
        atomPairs.count = 0;
        zq::molecule::markAtomPairSetChanged(atomPairs);
        const int64_t base = touching.keyBase > 0 ? touching.keyBase : 1;
        for (int k = 0; k < touching.count; ++k) {
            const int64_t key = touching.keys[static_cast<size_t>(k)];
            // A key is the first group times the base plus the second: with base 100, key 307 is
            // groups 3 and 7. Every atom of one is then paired with every atom of the other, not
            // just the atoms that touch.
            const int g = static_cast<int>(key / base), h = static_cast<int>(key % base);
            for (int a = cs.groupFirst[static_cast<size_t>(g)]; a <= cs.groupLast[static_cast<size_t>(g)];
                 ++a)
                for (int b = cs.groupFirst[static_cast<size_t>(h)]; b <= cs.groupLast[static_cast<size_t>(h)];
                     ++b)
                    addAtomPair(atomPairs, a, b);
        }
    }
    if (changedOut) *changedOut = changed && m >= 4 ? 1 : 0;
    return examined;
}

// Refiles only the groups whose centroid has left its cell and returns how many moved. The groups
// must have been filed before, since the old cell of each is read from itemCell.
int moveGroupsAmongCells(MmForceField* ff, const double* coords) {
    if (!ff || !coords) return 0;
    NbCellState& cs = cellStateOf(*ff);
    MmCellGrid& grid = ff->cellGrid;
    if (cs.nGroups <= 0 || grid.nx <= 0 || grid.itemCell.size() < static_cast<size_t>(cs.nGroups)) return 0;
    const bool periodic = cellBoxOf(*ff).periodic;
    updateGroupCentres(*ff, coords);
    // A free molecule that left the grid gets a new grid rather than groups piled into its edge cells.
    if (!periodic) {
        for (int g = 0; g < cs.nGroups; ++g) {
            const double* c = &cs.groupCentre[3 * static_cast<size_t>(g)];
            const int counts[3] = {grid.nx, grid.ny, grid.nz};
            for (int k = 0; k < 3; ++k) {
                const double lo = grid.origin[k] - kCellHysteresis * grid.width[k];
                const double hi = grid.origin[k] + (counts[k] + kCellHysteresis) * grid.width[k];
                // The negated test also catches a NaN. One group outside is enough to rebuild the
                // grid and refile all groups, and the count returned is then the number of groups.
                if (!(c[k] >= lo && c[k] <= hi)) {
                    if (buildOctGrid(grid, cs.nGroups, cs.groupFirst.data(), cs.groupLast.data(), ff->nAtoms,
                                     coords, ff->nbRanges[kCellWidth], nullptr, 0) != 0)
                        return 0;
                    refileAllGroups(*ff);
                    if (mmPrintLevel(ff) > 3) printMsg("  Moved %d groups among cells (2)\n", cs.nGroups);
                    return cs.nGroups;
                }
            }
        }
    }
    int moved = 0;
    for (int g = 0; g < cs.nGroups; ++g) {
        const double* c = &cs.groupCentre[3 * static_cast<size_t>(g)];
        const int cur = grid.itemCell[static_cast<size_t>(g)];
        const int l[3] = {cur % grid.nx, (cur / grid.nx) % grid.ny, cur / grid.cellsPerLayer};
        const int counts[3] = {grid.nx, grid.ny, grid.nz};
        int k[3];
        bool wrapped = false;
        for (int a = 0; a < 3; ++a) {
            double v = c[a];
            const double len = grid.width[a] * counts[a];
            if (periodic) {
                const double lo = grid.origin[a] - kCellHysteresis * grid.width[a];
                if (v < lo || v > grid.origin[a] + len + kCellHysteresis * grid.width[a]) {
                    v -= len * std::floor((v - grid.origin[a]) / len);
                    wrapped = true;
                }
            }
            // Any folding has been done above, so the index is only clamped here. A centroid still
            // within the margin outside the box stays in the edge cell and does not jump to the
            // far side.
            k[a] = axisCell(v, grid.origin[a], grid.width[a], counts[a], false);
            // With origin 0 and width 5, a group in cell 1 moves to cell 2 only from 10.05 on and
            // to cell 0 only from 4.95 down. A centroid trembling on a face then does not change
            // cells at every step.
            if (!wrapped) {
                // Hysteresis: a face must be passed by a hundredth of a cell width.
                if (k[a] < l[a] && !(v <= grid.origin[a] + (l[a] - kCellHysteresis) * grid.width[a]))
                    k[a] = l[a];
                if (k[a] > l[a] && !(v >= grid.origin[a] + (l[a] + 1 + kCellHysteresis) * grid.width[a]))
                    k[a] = l[a];
            }
        }
        const int cell = k[0] + grid.nx * k[1] + grid.cellsPerLayer * k[2];
        if (cell == cur) continue;
        // Unlinking has to come first, because pushGroup overwrites the links and the cell number
        // that it reads.
        unlinkGroup(grid, g);
        pushGroup(grid, g, cell);
        ++moved;
    }
    if (mmPrintLevel(ff) > 3 && moved > 0) printMsg("  Moved %d groups among cells (2)\n", moved);
    return moved;
}

// Sets up the groups, files them and, for a finite cutoff, builds the first near list and touching
// sets. The grid's cells must already be laid out, as only the links for each group are sized
// here. Returns 0, or 12 without memory.
int setupCellClasses(MmForceField* ff, const double* coords) {
    if (!ff || !coords) return 0;
    int status = setupCellGroups(*ff, coords);
    if (status != 0) return status;
    MmCellGrid& grid = ff->cellGrid;
    NbCellState& cs = cellStateOf(*ff);
    // The three link arrays are grown together, and the length of nextAtom stands for all of them.
    if (grid.nextAtom.size() < static_cast<size_t>(cs.nGroups)) {
        try {
            grid.nextAtom.resize(static_cast<size_t>(cs.nGroups), -1);
            grid.itemCell.resize(static_cast<size_t>(cs.nGroups), -1);
            grid.itemPrev.resize(static_cast<size_t>(cs.nGroups), -1);
        } catch (const std::bad_alloc&) {
            printMsg(" ERROR: Ran out of memory in sorted grid\n");
            return 12;
        }
    }
    refileAllGroups(*ff);
    if (mmPrintLevel(ff) > 3) printGridInfo(*ff);
    // Without a finite electrostatic cutoff no near list is kept, and the filed groups are all
    // that is needed.
    if (!(ff->nbRanges[kElecCutoff] < kCellFiniteCutoff)) return 0;
    const int n = ff->nAtoms;
    // The key base is kept at 1 or more even when there are no groups.
    if (!initAtomPairSet(ff->pairSets[kTouchingGroupSet], std::max(cs.nGroups, 1), 3 * n) ||
        !initAtomPairSet(ff->pairSets[kSpareGroupSet], std::max(cs.nGroups, 1), 25 * n))
        return 12;
    status = allocNearGridList(ff);
    if (status != 0) return status;
    // Forces the atom pairs to be filled on this first call even if the group pairs compare as
    // unchanged, as they do when no groups touch.
    cs.touchingAtomsStale = 1;
    updateNbClassLists(ff, coords, 1, nullptr);
    return 0;
}

}  // namespace zq::nonbonded
