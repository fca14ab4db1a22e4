// Cell method of the non-bonded code: atom groups in cells, the near/touch group list, group-pair kernels
// and the cell driver with relative-cell classes and Taylor extrapolation between refreshes.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/atom_pair_set.h"

namespace zq::nonbonded {

using zq::molecule::AtomPairSet;

constexpr double kCellFiniteCutoff = 2e16;  // Å; a `cutoff` below it is a finite electrostatic cut-off
constexpr int kCellStoreSlots = 5;          // derivative store slots; 1 to 4 are the cell driver's

// Per-atom energy table (MmForceField::frozenNbEnergy), columns of one value per atom: columns 2s and 2s + 1
// hold each atom's share (half of each of its pairs, kcal/mol) of the electrostatic and van der Waals energy
// of store slot s, as of the last call that refreshed the slot. Null when the table lacks the column.
inline const double* atomEnergyColumn(const MmForceField& ff, int column) {
    const size_t n = static_cast<size_t>(ff.nAtoms > 0 ? ff.nAtoms : 0);
    if (n == 0 || column < 0 || (static_cast<size_t>(column) + 1) * n > ff.frozenNbEnergy.size())
        return nullptr;
    return ff.frozenNbEnergy.data() + static_cast<size_t>(column) * n;
}

// Per-record state of the cell methods, owned by MmForceField::cellState (created by cellStateOf).
struct NbCellState {
    // Atom groups: contiguous inclusive atom ranges, filed into the cells by their centroids.
    int32_t nGroups = 0;
    std::vector<int32_t> groupFirst, groupLast;
    std::vector<double> groupCentre;       // 3 per group, Å, the plain mean of the group's atoms
    std::vector<double> groupCharge;       // e, sum of the atomic charges
    std::vector<double> groupInvSize;      // 1 / atom count
    std::vector<int32_t> groupMolecule;    // connected fragment of the group
    std::vector<int32_t> groupBlockStart;  // first intra-group 3x3 block, -1 for one-atom groups
    int32_t groupBlockCount = 0;           // intra-group blocks of all groups (k(k-1)/2 a group)
    int32_t nearListAllocated = 0;         // the near/touch group list has its first capacity
    int32_t nearEntries = 0;               // entries of the near/touch group list in use
    int64_t nearBlocksUsed = 0;            // 3x3 blocks handed out to them
    int32_t touchingAtomsStale = 1;        // class set 1 must be refilled from the touching group pairs

    // Relative-cell offsets (dx, dy, dz triples, half space) of classes a (van der Waals), b (plain
    // electrostatics) and c (switched electrostatics), and the ranges they were built for.
    std::vector<int32_t> offsetsA, offsetsB, offsetsC;
    int32_t countA = 0, countB = 0, countC = 0;
    double listWidth = -1.0, listRangeA = 0.0, listRangeB = 0.0, listRangeC = 0.0;
    double listGroupRadius = -1.0;                // Å, largest group radius the class-a range allows for
    std::vector<int32_t> headsA, headsB, headsC;  // per-cell work lists of neighbour head groups

    // Results of the last driver call.
    // (The class pair counts of the last call go to the record's nbCounts, the Taylor energies to its
    // energy components from kFfEnergyTaylorFirst, the extrapolation statistics to its classGradChange
    // and classDrift fields: the reports read them there.)
    std::vector<double> displacement;     // 3n, Å
    std::vector<double> groupBlockStore;  // intra-group blocks when the record's layout is another one
};

// The record's cell state, created empty on first use.
NbCellState& cellStateOf(MmForceField& ff);

// Group pairs the cell kernels leave out: one group with itself, and pairs of one fragment that the
// set-up excluded (their atom pairs are the 1-4 and 1-5x pairs); for two one-atom groups the atom pair's
// own exclusion (bonded, 1-3 or 1-4) decides.
bool excludedGroupPair(const MmForceField& ff, const NbCellState& cs, int g, int h);

// Periodic box of the record: (ffFlags & 0x30000) == 0x10000, edges from the molecule.
struct CellBox {
    bool periodic = false;
    double edge[3] = {};
};
CellBox cellBoxOf(const MmForceField& ff);

// Image shift s of a group pair from its centre difference D = c(g) - c(h): one edge against D beyond
// half an edge, per axis; zero outside a periodic box. Exactly half an edge is not shifted.
void groupImageShift(const CellBox& box, const double centreDiff[3], double shift[3]);

// Copies the groups (molecule's, else the record's, else one atom each), their charges, sizes, fragments
// and intra-group block starts into the cell state and sets the centres from coords. 0, or 12 when memory
// runs out.
[[nodiscard]] int setupCellGroups(MmForceField& ff, const double* coords);
// Centres of every group from the coordinates (also into the molecule's groupCentres when it holds room).
void updateGroupCentres(MmForceField& ff, const double* coords);

// Cells met by the half-shell walk from a cell: the own cell first, then its neighbours, each distinct cell
// once. Free grids take the 13 cells of the half shell (4 in the same z plane, 9 in the plane above);
// periodic grids the wrapped 26 neighbours numbered above the cell, so that grids of one or two cells on an
// axis meet no cell pair twice. Returns the count written to cells.
constexpr int kShellCellsMax = 27;
int halfShellCells(const MmCellGrid& grid, bool periodic, int cell, int cells[kShellCellsMax]);

// Cell-method part of buildNbGrid after the grid is laid: class sets 6 and 7, the near/touch group list
// and the touching sets (finite cut-off only). 0 or 12.
[[nodiscard]] int setupCellClasses(MmForceField* ff, const double* coords);

// Allocates the near/touch group list once (20n + 100 entries, nine blocks an entry). 0, or 12 after
// "Unable to allocate memory for near/touch Grid list and hessian\n".
[[nodiscard]] int allocNearGridList(MmForceField* ff);

// Rebuilds the near/touch group list from the grid (half-shell walk) and marks the touching entries
// (some atom pair at most touchFactor R* apart). pairCount receives the atom pairs examined. 0 or 12.
[[nodiscard]] int buildNearGroupList(const MmCellGrid& grid, const double* coords, const int32_t* vdwTypeOfAtom,
                       const double* vdwPairR, double touchFactor, MmForceField* ff, int* pairCount);

// Re-flags the near/touch group list and refills the touching group pairs (class set 6); with
// rebuildTouching and a change, the touching atom pairs (class set 1) follow. changedOut (may be null)
// receives 1 when the touching group pairs changed. Returns the atom pairs examined.
int updateNbClassLists(MmForceField* ff, const double* coords, int rebuildTouching, int* changedOut);

// Refiles the groups whose centroids left their cells (0.01 cell widths of hysteresis; periodic centroids
// are taken into the box for filing, the coordinates are not changed). Returns the groups moved.
int moveGroupsAmongCells(MmForceField* ff, const double* coords);

// Outputs of a cell kernel. Energies and count are written; the arrays are added to and may be null.
struct CellKernelOut {
    int pairCount = 0;
    double elecEnergy = 0.0;  // kcal/mol
    double vdwEnergy = 0.0;   // kcal/mol
};
struct CellKernelStores {
    double* gradient = nullptr;     // 3n; null: no gradient (and no Hessian)
    int hessian = 0;                // add Hessian terms
    int sparse = 0;                 // atom-pair blocks into the sparse store, else diagonal blocks only
    int switchTerms = 0;            // Hessian terms of switched group pairs
    int nearBlocks = 0;             // near-list kernels: write -H into the entries' blocks
    double* pcgValues = nullptr;    // sparse store values (layout of the record's index arrays)
    double* diagBlocks = nullptr;   // 6 an atom
    double* groupBlocks = nullptr;  // 9 per intra-group block (NbCellState::groupBlockStart)
    double* shares = nullptr;       // 2n: electrostatic halves, then van der Waals halves
};

// Touching group pairs (an AtomPairSet over group numbers): shifted Coulomb, full 6-12 with the buffer
// term, never switched. The three names select nothing more than which stores the caller fills.
void calcNbTouchGroups(const AtomPairSet& groupPairs, const double* coords, const CellKernelStores& st,
                       CellKernelOut& out, const MmForceField& ff);
void calcNbTouchGroupsHess(const AtomPairSet& groupPairs, const double* coords, const CellKernelStores& st,
                           CellKernelOut& out, const MmForceField& ff);
void calcNbTouchGroupsAtom(const AtomPairSet& groupPairs, const double* coords, const CellKernelStores& st,
                           CellKernelOut& out, const MmForceField& ff);
// Entries of the near/touch group list: selector 1 those not touching, 2 the touching, else all.
void calcNbNearGroups(int selector, const double* coords, const CellKernelStores& st, CellKernelOut& out,
                      const MmForceField& ff);
void calcNbNearGroupsHess(int selector, const double* coords, const CellKernelStores& st, CellKernelOut& out,
                          MmForceField& ff);
// Every group of the cell from head with every group of the cells whose heads are listed. A negative head
// leaves out untouched (count 0).
void calcNbNearCells(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads, const double* coords,
                     const CellKernelStores& st, CellKernelOut& out, const MmForceField& ff);
void calcNbNearCellsHess(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                         const double* coords, const CellKernelStores& st, CellKernelOut& out,
                         const MmForceField& ff);
// Electrostatics only; an atom pair whose charge product is zero is counted but adds nothing (no energy,
// no monopole shift, no gradient).
void calcNbElecCells(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads, const double* coords,
                     const CellKernelStores& st, CellKernelOut& out, const MmForceField& ff);
void calcNbElecCellsHess(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                         const double* coords, const CellKernelStores& st, CellKernelOut& out,
                         const MmForceField& ff);
void calcNbElecCellsAtom(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                         const double* coords, const CellKernelStores& st, CellKernelOut& out,
                         const MmForceField& ff);
// Whole grid by the half-shell walk: switched, shifted electrostatics within `cutoff2` and the three van
// der Waals regions (calcNbGridHessUncut: the full 6-12 form for every atom pair of a group pair within
// `cutoff2`).
void calcNbGrid(const MmCellGrid& grid, const double* coords, const CellKernelStores& st, CellKernelOut& out,
                const MmForceField& ff);
void calcNbGridHess(const MmCellGrid& grid, const double* coords, const CellKernelStores& st,
                    CellKernelOut& out, const MmForceField& ff);
void calcNbGridHessUncut(const MmCellGrid& grid, const double* coords, const CellKernelStores& st,
                         CellKernelOut& out, const MmForceField& ff);

// Relative-cell offsets of classes a, b, c for cells of the given width and ranges a (van der Waals), b
// (unswitched electrostatics), c (electrostatic cut-off); lists may be null (a null class-b list skips the
// classification), each holds at most capacity offsets (3 ints each), counts are still the full counts.
void buildRelativeCellLists(double width, double a, double b, double c, int capacity, int* countA,
                            int32_t* listA, int* countB, int32_t* listB, int* countC, int32_t* listC,
                            int printMode);

// Diagnostics of the relative-cell classification (nothing in the engine calls them): the summaries of
// buildRelativeCellLists for b = width, width + 0.5, ... below 5 widths; and the count of cell offsets on a
// half-width lattice that a separation ratio alpha leaves not well separated, printed as
// " Alpha = %5.2f %3d [%7.4f %7.4f]\n".
void scanCellClassRanges(double width);
void scanSeparationRatio(double width, double alpha);

// Atom-level cell kernel (nothing in the engine calls it): every atom a of the home cell's list (from head,
// along grid.nextAtom) with every atom l of the cells whose heads are listed (negative heads skipped), but
// for the pairs that skip holds and for a with itself. Per pair: plain Coulomb without cut-off and, below
// vdwCutoff, the buffered 14-7 form (its tail beyond vdwSwitchOn); half of each energy is added to the
// accumulators and the whole pair's gradient (and diagonal Hessian block) to atom a alone, so that walking
// every cell with a neighbour list that includes the cell itself gives each pair in full. Returns the pairs
// evaluated; a negative head adds nothing and returns 0.
int calcNbCellAtomPairs(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                        const AtomPairSet& skip, const double* coords, const double* atomCharges,
                        const int32_t* vdwTypeOfAtom, const double* vdwPairR, const double* vdwPairEps,
                        const double* vdwTailCoeffs, int wantGradient, int wantHessian, double& elecEnergy,
                        double& vdwEnergy, double* gradient, double* diagBlocks, const MmForceField& ff);

// Neighbour pairs of atoms filed one by one in a grid (items are atoms): every pair (i, j), j > i, of the
// 27 cells around i's cell (clipped, no wrap) that excludedPairs does not hold. Pairs not in current go to
// added, pairs of current no longer found to vanished. Returns the pairs found.
int updateCellNeighbourPairs(int nAtoms, const AtomPairSet& current, AtomPairSet& vanished,
                             AtomPairSet& added, const MmCellGrid& grid, const MmForceField& ff);

// Driver flags (calculation flags word).
enum : int {
    kCellRefreshSlot1 = 0x100000,  // classes 2..5: store slots 1..4
    kCellRefreshSlot2 = 0x200000,
    kCellRefreshSlot3 = 0x400000,
    kCellRefreshSlot4 = 0x800000,
    kCellExtrapolate = 0x20000,  // classes above the level from the stored derivatives
};
enum : int { kCellOk = 0, kCellMultipoleRefused = 1, kCellNoMemory = 12 };

// Cell driver with a finite cut-off: classes 1..level exactly (1-4 and 1-5x, touching, near, mid, far),
// the rest extrapolated under kCellExtrapolate. Energies into ff.energy[6..15] (an extrapolated class: its
// stored energies there, its Taylor correction in ff.energy[kFfEnergyTaylorFirst + c - 1]), class c's
// gradient into gradParts[c]. gradient null: energies only. hessian: Hessian terms when the pattern level is at least 2.
[[nodiscard]] int calcNbCellClasses(int n, double* gradient, int hessian, const double* coords, double* pcgValues,
                      int calcFlags, int level, MmForceField* ff);

// Partial non-bonded energies for dynamics: every atom pair of the group pairs in full, shifted Coulomb and
// 6-12 with the buffer term without cut-off; halves into shares (entry k and n + k). Returns nothing; out
// written, gradient (when wantGradient) and shares added to.
void calcNbPartialEnergy(const AtomPairSet& groupPairs, const double* coords, int wantGradient,
                         double* gradient, double* shares, CellKernelOut& out, const MmForceField& ff);
// The same over the near/touch group list: selector 1 entries not touching, 2 the touching, else all.
void calcNbPartialEnergy2(int selector, const double* coords, int wantGradient, double* gradient,
                          double* shares, CellKernelOut& out, const MmForceField& ff);

}  // namespace zq::nonbonded
