// Oct-tree driver: grid-walk blocks, near leaves, and far cells directly or by multipole expansions.
#include "mechanics/nonbonded/nb_octree.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mechanics/nonbonded/nb_methods.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_multipole.h"
#include "mechanics/nonbonded/nb_pairs.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

namespace {

constexpr double kLeafRadiusFactor = 1.73;  // × half a cell width: the cell's half diagonal

// Energy components and gradient buffers of the classes.
enum : int { kOct14 = 0, kOctBlock = 2, kOctNear = 3, kOctFar = 4 };

// Run before the table checks of the driver, so an evaluation that stops early leaves zeros and
// not the energies of the previous call.
void zeroComponents(MmForceField& ff) {
    for (int k = kEnergyClassFirst; k <= kEnergyPolar; ++k) ff.energy[k] = 0.0;
}

// Only grows the vector. Entries already there keep their values, so a caller that needs zeros in
// a reused buffer must clear it.
bool ensureSize(std::vector<double>& v, size_t size) {
    try {
        if (v.size() < size) v.resize(size, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Levels that match the laid grid (the grid may have been rebuilt without them).
bool levelsCurrent(const MmCellGrid& grid) {
    if (grid.nLevels <= 0 || grid.levels.size() < static_cast<size_t>(grid.nLevels)) return false;
    const OctLevel& fine = grid.levels[static_cast<size_t>(grid.nLevels - 1)];
    if (fine.nx != grid.nx || fine.ny != grid.ny || fine.nz != grid.nz || fine.cells.empty()) return false;
    // Compares exactly on purpose of use: any change of origin or width, however small, makes the
    // levels count as stale and they are built again.
    for (int a = 0; a < 3; ++a)
        if (fine.cells[0].centre[a] != grid.origin[a] - 0.5 * grid.width[a]) return false;
    return true;
}

// The item must be filed in a cell. Its own links are left as they were, so pushItem has to follow
// before the lists are walked again.
void unlinkItem(MmCellGrid& grid, int g) {
    const size_t ug = static_cast<size_t>(g);
    const int prev = grid.itemPrev[ug], next = grid.nextAtom[ug];
    // Without a predecessor the item is the head of its cell, and the cell's entry has to move on
    // instead.
    if (prev >= 0)
        grid.nextAtom[static_cast<size_t>(prev)] = next;
    else
        grid.firstAtom[static_cast<size_t>(grid.itemCell[ug])] = next;
    if (next >= 0) grid.itemPrev[static_cast<size_t>(next)] = prev;
}

// Puts the item at the front: pushing 9 onto 7 -> 4 gives 9 -> 7 -> 4. It must not be in another
// list at that time, since its links are overwritten.
void pushItem(MmCellGrid& grid, int g, int cell) {
    const size_t ug = static_cast<size_t>(g);
    const int head = grid.firstAtom[static_cast<size_t>(cell)];
    grid.nextAtom[ug] = head;
    grid.itemPrev[ug] = -1;
    if (head >= 0) grid.itemPrev[static_cast<size_t>(head)] = g;
    grid.firstAtom[static_cast<size_t>(cell)] = g;
    grid.itemCell[ug] = cell;
}

// Files every group into the cell of its current centre (clamped to the grid); no hysteresis.
int rebinGroups(MmCellGrid& grid, const NbCellState& cs) {
    int moved = 0;
    const size_t items = std::min({grid.nextAtom.size(), grid.itemCell.size(), grid.itemPrev.size()});
    for (int g = 0; g < cs.nGroups && static_cast<size_t>(g) < items; ++g) {
        const int cell = octCellOf(grid, &cs.groupCentre[3 * static_cast<size_t>(g)]);
        const int now = grid.itemCell[static_cast<size_t>(g)];
        if (cell == now) continue;
        // An item not yet filed has no links to undo. The unlinking must come before pushItem,
        // which replaces the cell and links it reads.
        if (now >= 0 && static_cast<size_t>(now) < grid.firstAtom.size()) unlinkItem(grid, g);
        pushItem(grid, g, cell);
        ++moved;
    }
    return moved;
}

// Whether tree cell k at level holds a leaf of the 27-cell block around leaf t (those pairs belong to the
// grid walk, so such a cell is opened whatever its distance).
bool blockMeets(const MmCellGrid& grid, bool periodic, int t, int level, int k) {
    const OctLevel& lev = grid.levels[static_cast<size_t>(level)];
    // With 4 levels a cell of level 1 spans 1 << 2 = 4 leaves per axis, so cell 1 covers leaves 4
    // to 7 and meets the block of any target from 3 to 8 on that axis.
    const int span = 1 << (grid.nLevels - 1 - level);  // leaves per axis below a cell of this level
    const int n[3] = {grid.nx, grid.ny, grid.nz};
    const int kt[3] = {t % grid.nx, (t / grid.nx) % grid.ny, t / grid.cellsPerLayer};
    const int kk[3] = {k % lev.nx, (k / lev.nx) % lev.ny, k / (lev.nx * lev.ny)};
    for (int a = 0; a < 3; ++a) {
        // The upper end is cut to the grid, whose size need not be a multiple of the span: with 6
        // leaves on the axis, 4 to 7 becomes 4 to 5.
        const int lo = kk[a] * span, hi = std::min(lo + span, n[a]) - 1;
        bool meets = kt[a] >= lo - 1 && kt[a] <= hi + 1;
        // In a periodic box the first and last leaf of an axis are neighbours.
        if (periodic && !meets) meets = (kt[a] == 0 && hi == n[a] - 1) || (kt[a] == n[a] - 1 && lo == 0);
        if (!meets) return false;
    }
    return true;
}

// Pairs of the target leaf's groups with the groups of the listed cells, counted from the target's side:
// half of each pair's energy, and the pair's gradient on the target's atoms only (scratch holds the
// kernel's full gradient and is left cleared).
void oneSidedCells(const MmCellGrid& grid, const NbCellState& cs, int head, const std::vector<int32_t>& heads,
                   const double* coords, double* scratch, double* slot, CellKernelOut& acc,
                   const MmForceField& ff) {
    if (heads.empty()) return;
    CellKernelStores st;
    st.gradient = slot ? scratch : nullptr;
    CellKernelOut out;
    calcNbNearCellsHess(grid, head, heads.data(), static_cast<int>(heads.size()), coords, st, out, ff);
    // The pair count is not halved, unlike the energies, so a pair that is met from both of its
    // leaves counts twice.
    acc.pairCount += out.pairCount;
    acc.elecEnergy += 0.5 * out.elecEnergy;
    acc.vdwEnergy += 0.5 * out.vdwEnergy;
    if (!slot) return;
    auto groupAtoms = [&](int g, auto&& visit) {
        for (int a = cs.groupFirst[static_cast<size_t>(g)]; a <= cs.groupLast[static_cast<size_t>(g)]; ++a)
            visit(static_cast<size_t>(a));
    };
    // Takes the target's share and clears it in one go. The partners' share is dropped below,
    // because they receive theirs when their own leaf is the target.
    for (int g = head; g >= 0; g = grid.nextAtom[static_cast<size_t>(g)])
        groupAtoms(g, [&](size_t a) {
            for (int k = 0; k < 3; ++k) {
                slot[3 * a + k] += scratch[3 * a + k];
                scratch[3 * a + k] = 0.0;
            }
        });
    // Clears only the atoms the kernel could have touched, not the whole buffer for each leaf.
    // Anything left would enter the gradient of a later target.
    for (int32_t h0 : heads)
        for (int h = h0; h >= 0; h = grid.nextAtom[static_cast<size_t>(h)])
            groupAtoms(h, [&](size_t a) { std::fill(scratch + 3 * a, scratch + 3 * a + 3, 0.0); });
}

}  // namespace

OctFarField octFarFieldOf(uint32_t molFlags2) {
    // Two method codes choose the multipole far field; every other value falls back to the direct
    // sum.
    const uint32_t bits = molFlags2 & kMm2NonbondedMethodMask;
    return bits == 0x300 || bits == 0x400 ? OctFarField::kMultipole : OctFarField::kDirect;
}

// Descends to the leaves below the cell, or takes the cell itself at leaf level. It appends and
// skips empty leaves, so the caller clears heads first.
void collectLeafHeads(int level, int cell, const MmCellGrid& grid, std::vector<int32_t>& heads) {
    const int leafLevel = grid.nLevels - 1;
    if (level >= leafLevel) {
        const int head = grid.firstAtom[static_cast<size_t>(cell)];
        if (head >= 0) heads.push_back(head);
        return;
    }
    for (int child : grid.levels[static_cast<size_t>(level)].cells[static_cast<size_t>(cell)].children)
        if (child >= 0) collectLeafHeads(level + 1, child, grid, heads);
}

// Splits the pairs into disjoint classes: the 1-4 list, the 27-cell block, and per target leaf the
// near leaves and the far cells. The first two are summed once for the whole system; the last two
// are summed from each target's side with half the energy. Centres, cell lists and multipoles have
// to be brought up to date in that order before the tree walk reads them.
OctTreeCounts calcNbOctTree(int n, int rebin, int wantGradient, int hessian, const double* coords,
                            MmForceField* ff) {
    OctTreeCounts counts;
    if (!ff || !coords || n <= 0) return counts;
    zeroComponents(*ff);
    n = std::min(n, ff->nAtoms);
    const size_t atoms = static_cast<size_t>(n), n3 = 3 * atoms;
    // Said once per record (its first Hessian evaluation): the minimiser asks for a Hessian every cycle.
    if (hessian && ff->pcgPatternLevel >= 2 && ff->nHessCalls <= 1)
        printMsg("Non-bonded Hessian terms are not available with the oct-tree method; none added\n");
    MmCellGrid& grid = ff->cellGrid;
    if (!ff->cellState || ff->cellState->nGroups <= 0 || grid.nx <= 0 ||
        grid.firstAtom.size() < static_cast<size_t>(grid.nx) * grid.ny * grid.nz) {
        printMsg("DEBUG: cell grid not set up; oct-tree non-bonded energy left out\n");
        return counts;
    }
    NbCellState& cs = *ff->cellState;
    // A negative class count would become a huge size_t; the max turns it into 0, which the next
    // check rejects.
    const size_t types = static_cast<size_t>(std::max(ff->nVdwClasses, 0));
    if (ff->atomCharge.size() < atoms || ff->vdwClass.size() < atoms || types == 0 ||
        ff->vdwRTable.size() < types * types || ff->vdwEpsTable.size() < types * types ||
        grid.nextAtom.size() < static_cast<size_t>(cs.nGroups)) {
        printMsg("DEBUG: non-bonded tables incomplete; oct-tree non-bonded energy left out\n");
        return counts;
    }
    if (!levelsCurrent(grid)) {
        counts.status = buildOctLevels(grid);
        if (counts.status != 0) return counts;
    }
    std::vector<double> scratch;
    // The class buffers are sized even when no gradient is wanted. The scratch buffer is created
    // as zeros, the state oneSidedCells expects and restores.
    for (int b = kGradClass14; b <= kGradFar; ++b) {
        if (!ensureSize(ff->gradParts[b], n3) || (wantGradient && !ensureSize(scratch, n3))) {
            printMsg("Unable to allocate memory for non-bonded gradients\n");
            counts.status = kOctNoMemory;
            return counts;
        }
    }
    const bool periodic = (ff->molFlags2 & kMm2BoxMask) == kMm2PeriodicBox;
    const OctFarField far = octFarFieldOf(ff->molFlags2);

    // Must precede the rebinning, which files the groups by these centres.
    updateGroupCentres(*ff, coords);
    if (rebin) {
        const int moved = rebinGroups(grid, cs);
        if (mmPrintLevel(ff) > 3 && moved > 0) printMsg("  Moved %d groups among cells\n", moved);
    }

    const MmMolecule* mol = ff->molecule;
    const double* q = ff->atomCharge.data();
    // The tail coefficients are optional: without three values per pair of classes the kernel gets
    // a null pointer.
    const double* tail = ff->vdwPairTable.size() >= 3 * types * types ? ff->vdwPairTable.data() : nullptr;
    double* classEnergy = ff->energy + kEnergyClassFirst;

    NbListArgs common = forceFieldListArgs(*ff, coords);
    common.wantGradient = wantGradient;
    // 1-4 pairs, added to the torsion buffer the energy routine has prepared.
    {
        NbListArgs a = common;
        a.pairs = &ff->pairSets[0];
        a.elecScale = mol ? mol->elec14Scale : 1.0;
        a.vdwScale = mol ? mol->vdw14Scale : 1.0;
        a.gradient = ff->gradParts[kGradClass14].data();
        const NbListEnergy e = calcNbList14(a);
        classEnergy[2 * kOct14] = e.elec;
        classEnergy[2 * kOct14 + 1] = e.vdw;
    }
    // Starts after the 1-4 buffer, since clearing that one would wipe out the terms already in it.
    for (int b = kGradClass14 + 1; b <= kGradFar && wantGradient; ++b)
        std::fill(ff->gradParts[b].begin(), ff->gradParts[b].begin() + static_cast<std::ptrdiff_t>(n3), 0.0);

    // The 27-cell block of every cell: 1-5x pairs by the pair kernel, group pairs by the grid walk.
    {
        // Class k has its energies in slots 2k and 2k + 1 and, apart from the 1-4 class, its
        // gradient in gradParts[k + 1]; the block thus uses slots 4 and 5 and buffer 3.
        double* g = ff->gradParts[kOctBlock + 1].data();
        NbListArgs a = common;
        a.pairs = &ff->pairs15x;
        a.vdwTailCoeffs = tail;
        a.gradient = g;
        const NbListEnergy e15 = calcNbList(a);
        CellKernelStores st;
        st.gradient = wantGradient ? g : nullptr;
        st.switchTerms = 1;
        CellKernelOut out;
        calcNbGridHess(grid, coords, st, out, *ff);
        classEnergy[2 * kOctBlock] = e15.elec + out.elecEnergy;
        classEnergy[2 * kOctBlock + 1] = e15.vdw + out.vdwEnergy;
        counts.blockPairs = out.pairCount + ff->pairs15x.count;
    }

    const OctItems items{n, cs.nGroups, cs.groupFirst.data(), cs.groupLast.data()};
    // Has to follow the rebinning, because the leaf expansions are built from the cell lists.
    if (far == OctFarField::kMultipole) buildTreeMultipoles(grid, items, coords, q);

    const int nLevels = grid.nLevels, leafLevel = nLevels - 1;
    // Half the mean cell width: widths of 6, 6 and 6 give 3.
    const double h = (grid.width[0] + grid.width[1] + grid.width[2]) / 6.0;
    const double alpha = ff->nbRanges[kGridAlpha];
    std::vector<double> radius(static_cast<size_t>(nLevels));
    // Each level up doubles the radius: with h = 3 a leaf has 5.19 and its parent 10.38.
    for (int l = 0; l < nLevels; ++l)
        radius[static_cast<size_t>(l)] = kLeafRadiusFactor * h * std::ldexp(1.0, leafLevel - l);
    std::vector<int32_t> ancestors(static_cast<size_t>(nLevels)), stackCell(static_cast<size_t>(nLevels)),
        stackChild(static_cast<size_t>(nLevels));
    std::vector<int32_t> nearHeads, farHeads;
    double local[kMultipoleReals];
    double* nearSlot = wantGradient ? ff->gradParts[kOctNear + 1].data() : nullptr;
    double* farSlot = wantGradient ? ff->gradParts[kOctFar + 1].data() : nullptr;
    CellKernelOut nearAcc, farAcc;
    double farElec = 0.0;
    const OctLevel& leaves = grid.levels[static_cast<size_t>(leafLevel)];

    // A tree of one level has no cells below the root to walk, so its near and far sums stay zero.
    for (int t = 0; t < leaves.nCells && nLevels > 1; ++t) {
        const int head = grid.firstAtom[static_cast<size_t>(t)];
        if (head < 0) continue;
        ancestors[static_cast<size_t>(leafLevel)] = t;
        // Follows the parents up to the root, so that the walk can recognise the cells that
        // contain the target.
        for (int l = leafLevel; l > 0; --l)
            ancestors[static_cast<size_t>(l - 1)] =
                grid.levels[static_cast<size_t>(l)]
                    .cells[static_cast<size_t>(ancestors[static_cast<size_t>(l)])]
                    .parent;
        const OctCell& target = leaves.cells[static_cast<size_t>(t)];
        std::fill(local, local + kMultipoleReals, 0.0);
        nearHeads.clear();
        int translations = 0;
        int level = 0;
        stackCell[0] = 0;
        stackChild[0] = 0;
        // Depth-first walk with an explicit stack: for each level stackCell holds the open cell
        // and stackChild the child in turn. The root itself is never tested, only its children.
        while (true) {
            int& child = stackChild[static_cast<size_t>(level)];
            if (child >= 8) {
                if (level == 0) break;
                --level;
                // A descent leaves the parent's counter on the opened child; it is advanced here,
                // on the way back.
                ++stackChild[static_cast<size_t>(level)];
                continue;
            }
            const int kl = level + 1;
            const int k = grid.levels[static_cast<size_t>(level)]
                              .cells[static_cast<size_t>(stackCell[static_cast<size_t>(level)])]
                              .children[child];
            if (k < 0) {
                ++child;
                continue;
            }
            const OctCell& cell = grid.levels[static_cast<size_t>(kl)].cells[static_cast<size_t>(k)];
            bool separated = false;
            // A cell that contains the target or touches its block is opened however the distance
            // test would turn out, because part of its pairs is already in the grid walk.
            if (k != ancestors[static_cast<size_t>(kl)] && !blockMeets(grid, periodic, t, kl, k)) {
                const double dx = target.centre[0] - cell.centre[0], dy = target.centre[1] - cell.centre[1],
                             dz = target.centre[2] - cell.centre[2];
                const double rk = radius[static_cast<size_t>(kl)];
                // The gap between the two spheres must be at least alpha times the cell's radius.
                // With radii 5.19 and 10.38 and alpha = 1 the centres must be 25.95 apart or more.
                separated =
                    std::sqrt(dx * dx + dy * dy + dz * dz) - radius[static_cast<size_t>(leafLevel)] - rk >=
                    alpha * rk;
            }
            if (separated) {
                if (far == OctFarField::kMultipole) {
                    // In this mode a far cell adds electrostatics only; farAcc stays empty, and so
                    // does the far van der Waals energy.
                    if (cell.weight > 0.0) {
                        double part[kMultipoleReals];
                        // Runs between the expansion centres, not the geometric ones of the
                        // distance test; evalLocalExpansion must be given the same target centre.
                        const double v[3] = {target.expCentre[0] - cell.expCentre[0],
                                             target.expCentre[1] - cell.expCentre[1],
                                             target.expCentre[2] - cell.expCentre[2]};
                        multipoleToLocal(cell.multipole, part, v);
                        for (int i = 0; i < kMultipoleReals; ++i) local[i] += part[i];
                        ++translations;
                    }
                } else {
                    farHeads.clear();
                    collectLeafHeads(kl, k, grid, farHeads);
                    oneSidedCells(grid, cs, head, farHeads, coords, scratch.data(), farSlot, farAcc, *ff);
                }
                ++child;
            } else if (kl == leafLevel) {
                const int kHead = grid.firstAtom[static_cast<size_t>(k)];
                // Touching leaves are left out because the grid walk has summed them; taking them
                // here would count those pairs again.
                if (kHead >= 0 && !cellsTouch(grid, t, k, periodic)) nearHeads.push_back(kHead);
                ++child;
            } else {
                level = kl;
                stackCell[static_cast<size_t>(level)] = k;
                stackChild[static_cast<size_t>(level)] = 0;
            }
        }
        oneSidedCells(grid, cs, head, nearHeads, coords, scratch.data(), nearSlot, nearAcc, *ff);
        // The far cells' expansions were added up in local, so the target's atoms are evaluated
        // once, not once per cell.
        if (translations > 0)
            evalLocalExpansion(grid, head, target.expCentre, local, items, coords, q, farElec, farSlot);
        counts.translations += translations;
    }
    classEnergy[2 * kOctNear] = nearAcc.elecEnergy;
    classEnergy[2 * kOctNear + 1] = nearAcc.vdwEnergy;
    // One of the two electrostatic terms is zero: farAcc is filled by the direct sum, farElec by
    // the expansions.
    classEnergy[2 * kOctFar] = farAcc.elecEnergy + farElec;
    classEnergy[2 * kOctFar + 1] = farAcc.vdwEnergy;
    counts.nearPairs = nearAcc.pairCount;
    counts.farPairs = farAcc.pairCount;
    ff->nbCounts[1] = counts.blockPairs;
    ff->nbCounts[2] = counts.nearPairs;
    // The meaning of this count depends on the mode: translations with multipoles, atom pairs with
    // the direct sum.
    ff->nbCounts[3] = far == OctFarField::kMultipole ? counts.translations : counts.farPairs;
    return counts;
}


// Adapter to the dispatcher's signature: the unnamed arguments are ignored, and the call picks the
// six-argument overload, of whose counts only the status is passed on.
int calcNbOctTree(int nAtoms, int reclassify, int gradFlag, int hessFlag, const double* coords, double*, int, int,
                  MmForceField* ff) {
    return zq::nonbonded::calcNbOctTree(nAtoms, reclassify, gradFlag, hessFlag, coords, ff).status;
}

}  // namespace zq::nonbonded
