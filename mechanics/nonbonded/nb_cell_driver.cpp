// Cell driver of the non-bonded code with a finite cut-off: five energy classes, relative-cell lists and the
// Taylor extrapolation of the costly classes between refreshes.
#include <algorithm>
#include <cmath>
#include <new>

#include "mechanics/nonbonded/nb_methods.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_pairs.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

namespace {

// Index in pairSets of the touching group pairs that calcClass2 hands to its kernel.
constexpr int kTouchingGroupSet = 6;
constexpr double kCellSlack =
    0.02 * 1.7320508075688772;  // cell widths: two centroids each 0.01 w past a face
constexpr double kSqrt3 = 1.7320508075688772;

struct Offset {
    int x, y, z;
};

// Derivative stores of slot s (1..4) in the record's arrays, sized here when the set-up left them short.
struct SlotStores {
    // The 3n coordinates of the last refresh, from which extrapolateClasses measures
    // displacements. Slot s serves class s + 1, so slot 2 belongs to class 3.
    double* refCoords;
    // Class gradient at refCoords, the g0 of the expansion.
    double* refGradient;
    // 2n energies: the atoms' n electrostatic shares, then their n van der Waals shares. Their
    // sums are the class energies at the reference point.
    double* shares;
    // Six reals an atom, the upper triangle of its symmetric 3 x 3 block in the order xx, xy, xz,
    // yy, yz, zz.
    double* diagBlocks;
    // Nine reals, row by row, for a pair of atoms within one group; a pair is stored once, lower
    // atom first.
    double* groupBlocks;
};

// Grows v but never shrinks it, so a store that is large enough keeps its values and its address.
// Growth may move the data, so pointers into v have to be taken afterwards. False means that
// memory ran out.
bool ensure(std::vector<double>& v, size_t size) {
    try {
        if (v.size() < size) v.resize(size, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The record's group blocks serve when their layout is the cell groups' one; otherwise the state keeps its
// own.
bool prepareStores(MmForceField& ff, NbCellState& cs, std::vector<double>& ownGroupBlocks,
                   size_t& groupStride) {
    // The slots lie one after another in each array, slot 0 being reserved but unused by this
    // driver, so slot s starts s strides in. hessMidDiag is no slot store: it is a single set of
    // 6n reals shared by several classes.
    const size_t n = static_cast<size_t>(ff.nAtoms);
    if (!ensure(ff.frozenNbA, 3 * n * kCellStoreSlots) || !ensure(ff.frozenNbB, 3 * n * kCellStoreSlots) ||
        !ensure(ff.frozenNbEnergy, 2 * n * kCellStoreSlots) ||
        !ensure(ff.hessFarDiag, (6 * n + 9) * kCellStoreSlots) || !ensure(ff.hessMidDiag, 6 * n))
        return false;
    // Nine reals a block and nine to spare: 100 blocks give a stride of 909. The spare part keeps
    // the stride above zero when there are no blocks.
    groupStride = 9 * static_cast<size_t>(cs.groupBlockCount) + 9;
    const bool shared =
        ff.hessGroupOffset == cs.groupBlockStart && ff.hessGroupBlockCount == cs.groupBlockCount;
    if (shared) {
        // An empty ownGroupBlocks is the signal by which slotStores picks the record's array. On
        // the other path the store gets at least nine reals a slot and so cannot be empty.
        ownGroupBlocks.clear();
        return ensure(ff.hessGroupBlocks, groupStride * kCellStoreSlots);
    }
    return ensure(ownGroupBlocks, groupStride * kCellStoreSlots);
}

// The pointers hold only until one of the vectors grows, so prepareStores has to run first, and
// groupStride must be the one it returned.
SlotStores slotStores(MmForceField& ff, std::vector<double>& ownGroupBlocks, size_t groupStride, int s) {
    const size_t n = static_cast<size_t>(ff.nAtoms), us = static_cast<size_t>(s);
    std::vector<double>& groups = ownGroupBlocks.empty() ? ff.hessGroupBlocks : ownGroupBlocks;
    return {ff.frozenNbB.data() + 3 * n * us, ff.frozenNbA.data() + 3 * n * us,
            ff.frozenNbEnergy.data() + 2 * n * us, ff.hessFarDiag.data() + (6 * n + 9) * us,
            groups.data() + groupStride * us};
}

// Largest distance of an atom from its group's stored centre; updateGroupCentres must have run for
// the same coordinates. Without groups the result is 0.
double largestGroupRadius(const NbCellState& cs, const double* x) {
    double r2 = 0.0;
    for (int g = 0; g < cs.nGroups; ++g) {
        const double* c = &cs.groupCentre[3 * static_cast<size_t>(g)];
        for (int a = cs.groupFirst[static_cast<size_t>(g)]; a <= cs.groupLast[static_cast<size_t>(g)]; ++a) {
            const double* p = x + 3 * static_cast<size_t>(a);
            r2 = std::max(r2, (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                                  (p[2] - c[2]) * (p[2] - c[2]));
        }
    }
    return std::sqrt(r2);
}

// Builds the three offset lists when absent or made for other ranges, cell width or group sizes. The class-a
// range allows for the groups' extent (van der Waals acts between atoms, the cells hold centres) and every
// range for the 0.01-width hysteresis of both groups, so no pair within a range is lost. 0 or 12.
int ensureRelativeCellLists(MmForceField& ff, NbCellState& cs, const double* x) {
    const double w = ff.nbRanges[kCellWidth];
    const double a = ff.nbRanges[kVdwCutoff], b = ff.nbRanges[kElecCutoff], c = ff.nbRanges[kElecCutoff2];
    const double radius = largestGroupRadius(cs, x);
    // The ranges are compared as given, before widening. The radius may grow up to the allowance
    // of the last build: a radius of 1.5 was stored as 1.2 x 1.5 + 0.1 = 1.9, so the lists are
    // reused until a group reaches beyond 1.9.
    const bool current = cs.listWidth == w && cs.listRangeA == a && cs.listRangeB == b &&
                         cs.listRangeC == c && radius <= cs.listGroupRadius && !cs.offsetsA.empty();
    if (current) return 0;
    const double allowed = 1.2 * radius + 0.1;
    const double slack = kCellSlack * w + 1e-9;
    // Two groups may each reach towards the other by the allowed radius. With a = 8, allowed = 1.9
    // and w = 4 the slack is 0.139 and aW becomes 11.94.
    const double aW = a + 2.0 * allowed + slack;
    // Each range is raised to at least the one before it, so aW <= bW <= cW.
    // buildRelativeCellLists tests a cell against b before a and needs this nesting to put it in
    // the right class.
    const double bW = std::max(b + slack, aW);
    const double cW = std::max(c + slack, bW);
    // Refuses a width that is zero, negative or not a number, and a range of more than 200 widths,
    // which keeps the cube of m below within an int.
    if (!(w > 0.0) || !std::isfinite(cW / w) || cW / w > 200.0) {
        printMsg(" no room for relative cell lists");
        return kCellNoMemory;
    }
    // Room for a cube of offsets: cW = 12 and w = 4 give m = 12 and 1728 entries a list. The size
    // is an estimate, hence the check of the counts after the build.
    const int m = static_cast<int>(cW / w) + 9;
    const int capacity = m * m * m;
    try {
        cs.offsetsA.assign(3 * static_cast<size_t>(capacity), 0);
        cs.offsetsB.assign(3 * static_cast<size_t>(capacity), 0);
        cs.offsetsC.assign(3 * static_cast<size_t>(capacity), 0);
    } catch (const std::bad_alloc&) {
        printMsg(" no room for relative cell lists");
        return kCellNoMemory;
    }
    const int printMode = std::max(0, mmPrintLevel(&ff) - 2);
    buildRelativeCellLists(w, aW, bW, cW, capacity, &cs.countA, cs.offsetsA.data(), &cs.countB,
                           cs.offsetsB.data(), &cs.countC, cs.offsetsC.data(), printMode);
    // A second pass only to print the layer map of mode 2. listB has to be passed because a null
    // one skips the classification and its marks; offsetsB is rewritten with the same values, and
    // the counts stay as they are.
    if (printMode > 2)
        buildRelativeCellLists(w, aW, bW, cW, capacity, nullptr, nullptr, nullptr, cs.offsetsB.data(),
                               nullptr, nullptr, 2);
    const int k = std::max({cs.countA, cs.countB, cs.countC});
    // The counts run on past the capacity while the writes stop there, so a list that did not fit
    // shows up here. Emptying offsetsA makes the next call build again instead of taking the lists
    // as current.
    if (k + 3 > capacity) {
        printMsg(" Memory corrupted in near cell list\n");
        cs.offsetsA.clear();
        return kCellNoMemory;
    }
    // The three work lists share one size, taken from the longest class. workList stores at most
    // two heads for an offset, one for each sign.
    try {
        // Periodic boxes visit offsets of both signs.
        cs.headsA.assign(2 * 3 * static_cast<size_t>(k + 3), -1);
        cs.headsB.assign(2 * 3 * static_cast<size_t>(k + 3), -1);
        cs.headsC.assign(2 * 3 * static_cast<size_t>(k + 3), -1);
    } catch (const std::bad_alloc&) {
        printMsg(" no room for relative cell lists");
        cs.offsetsA.clear();
        return kCellNoMemory;
    }
    cs.listWidth = w;
    cs.listRangeA = a;
    cs.listRangeB = b;
    cs.listRangeC = c;
    // The widened radius is kept, not the measured one: it is what the ranges were built for and
    // what the reuse test compares with.
    cs.listGroupRadius = allowed;
    return 0;
}

// Work list of one class for a home cell: head groups of the non-empty neighbour cells. In a periodic box
// an offset and its negative are tried and a neighbour is taken only through its minimal-image offset, only
// from the lower-numbered cell of the pair and only outside the 27-cell block, so each cell pair is met once
// however few cells the box has.
int workList(const MmCellGrid& grid, bool periodic, int hx, int hy, int hz,
             const std::vector<int32_t>& offsets, int count, std::vector<int32_t>& heads) {
    const int nx = grid.nx, ny = grid.ny, nz = grid.nz;
    const int home = hx + nx * hy + grid.cellsPerLayer * hz;
    int len = 0;
    // Wraps an offset into the range above -n/2 and up to n/2. With n = 5, 3 becomes -2; with n =
    // 4, both 2 and -2 become 2, so the halfway neighbour has a single representative.
    auto minimal = [](int d, int n) {
        d = ((d % n) + n) % n;
        return 2 * d > n ? d - n : d;
    };
    for (int o = 0; o < count; ++o) {
        const int ox = offsets[3 * static_cast<size_t>(o)], oy = offsets[3 * static_cast<size_t>(o) + 1],
                  oz = offsets[3 * static_cast<size_t>(o) + 2];
        // The lists cover half of space, so in an open box the positive sign alone meets a cell
        // pair once. In a periodic box the lower-numbered cell may reach its partner only by the
        // reversed offset, hence the second sign.
        for (int sign = 1; sign >= (periodic ? -1 : 1); sign -= 2) {
            int cx = hx + sign * ox, cy = hy + sign * oy, cz = hz + sign * oz;
            if (!periodic) {
                if (cx < 0 || cy < 0 || cz < 0 || cx >= nx || cy >= ny || cz >= nz) continue;
            } else {
                const int mx = minimal(sign * ox, nx), my = minimal(sign * oy, ny),
                          mz = minimal(sign * oz, nz);
                // With nx = 5 an x offset of 3 is dropped: its minimal image is -2, which reaches
                // the same cell and comes up as the reversed offset 2.
                if (mx != sign * ox || my != sign * oy || mz != sign * oz) continue;
                if (std::abs(mx) <= 1 && std::abs(my) <= 1 && std::abs(mz) <= 1) continue;
                cx = ((cx % nx) + nx) % nx;
                cy = ((cy % ny) + ny) % ny;
                cz = ((cz % nz) + nz) % nz;
            }
            const int cell = cx + nx * cy + grid.cellsPerLayer * cz;
            if (periodic && cell <= home) continue;
            // A negative head marks an empty cell. Such cells are left out, so a returned length
            // of 0 tells the caller that the kernel has no partner cells.
            const int head = grid.firstAtom[static_cast<size_t>(cell)];
            if (head >= 0 && static_cast<size_t>(len) < heads.size())
                heads[static_cast<size_t>(len++)] = head;
        }
    }
    return len;
}

void clearSlot(double* p, size_t count) {
    std::fill(p, p + count, 0.0);
}

// Resets the figures that extrapolateClasses reports for a slot. This is done when the slot is
// refreshed, and when its class lies within the level and is therefore evaluated rather than
// expanded.
void clearStatistics(MmForceField& ff, int slot) {
    ff.classGradChangeMax[slot] = ff.classGradChangeRms[slot] = 0.0;
    ff.classDriftMax[slot] = ff.classDriftRms[slot] = 0.0;
}

// Classes count from 1 and take two entries each, electrostatic then van der Waals: class 3 uses
// kEnergyClassFirst + 4 and + 5. The values are added because class 4 arrives one home cell at a
// time.
void addClassEnergies(MmForceField& ff, int cls, const CellKernelOut& out) {
    ff.energy[kEnergyClassFirst + 2 * (cls - 1)] += out.elecEnergy;
    ff.energy[kEnergyClassFirst + 2 * (cls - 1) + 1] += out.vdwEnergy;
}

// Class 1: the 1-4 pairs and the 1-5x pairs of the groups they join.
void calcClass1(MmForceField& ff, const double* coords, bool grad, double* sparseValues, double* midDiag) {
    MmMolecule* mol = ff.molecule;
    // Without a molecule record the 1-4 pairs keep their full strength.
    const double s14e = mol ? mol->elec14Scale : 1.0, s14v = mol ? mol->vdw14Scale : 1.0;
    const size_t t = static_cast<size_t>(std::max(ff.nVdwClasses, 0));
    // The tail table is used only when it holds three values for each ordered pair of classes, 75
    // for five classes; otherwise the pointer stays null.
    const double* tail = ff.vdwPairTable.size() >= 3 * t * t ? ff.vdwPairTable.data() : nullptr;
    // Arguments common to both lists. Each list works on its own copy, so the 1-4 scales set below
    // do not carry over to the 1-5x pairs.
    NbListArgs a = forceFieldListArgs(ff, coords);
    a.wantGradient = grad;
    a.wantHessian = sparseValues ? 1 : 0;
    a.sparseHessian = 1;
    // gradParts[1] is not cleared here, while the functions of classes 2 to 5 clear their own
    // parts: what the caller left in it is still there when the kernels run.
    a.gradient = ff.gradParts[1].data();
    a.pcgValues = sparseValues;
    a.diagBlocks = midDiag;
    NbListEnergy e14, e15;
    if (ff.pairSets[kClass14].count > 0) {
        NbListArgs a14 = a;
        a14.pairs = &ff.pairSets[kClass14];
        a14.elecScale = s14e;
        a14.vdwScale = s14v;
        e14 = calcNbList14(a14);
    }
    if (ff.pairs15x.count > 0) {
        NbListArgs a15 = a;
        a15.pairs = &ff.pairs15x;
        a15.vdwTailCoeffs = tail;
        e15 = calcNbList(a15);
    }
    ff.energy[kEnergyClassFirst] = e14.elec + e15.elec;
    ff.energy[kEnergyClassFirst + 1] = e14.vdw + e15.vdw;
}

// Class 2: touching group pairs; refreshShares (or null) receives the atoms' shares of a refreshed slot.
void calcClass2(MmForceField& ff, const double* coords, bool grad, size_t n3, double* sparseValues,
                double* midDiag, double* refreshShares) {
    // Cleared even when no gradient is wanted, because a refresh copies this part into slot 1 and
    // must not pick up values of an earlier call.
    clearSlot(ff.gradParts[2].data(), n3);
    CellKernelStores st;
    st.gradient = grad ? ff.gradParts[2].data() : nullptr;
    st.hessian = sparseValues ? 1 : 0;
    st.sparse = 1;
    st.pcgValues = sparseValues;
    st.diagBlocks = midDiag;
    // The shares are the only store of slot 1 passed on here; second derivatives go to the sparse
    // values and the shared diagonal instead.
    if (refreshShares) st.shares = refreshShares;
    CellKernelOut out;
    calcNbTouchGroupsAtom(ff.pairSets[kTouchingGroupSet], coords, st, out, ff);
    addClassEnergies(ff, 2, out);
    ff.nbCounts[0] = out.pairCount;
}

// Class 3: the other entries of the near/touch group list, with their blocks into the slot when asked.
void calcClass3(MmForceField& ff, const double* coords, bool grad, size_t n3, bool withBlocks,
                const SlotStores& sl) {
    clearSlot(ff.gradParts[3].data(), n3);
    CellKernelStores st;
    st.gradient = grad ? ff.gradParts[3].data() : nullptr;
    CellKernelOut out;
    // Blocks are needed both for a refresh of slot 2 and for a Hessian; the plain kernel serves
    // calls that want neither.
    if (withBlocks) {
        st.hessian = 1;
        st.nearBlocks = 1;
        st.switchTerms = 1;
        st.diagBlocks = sl.diagBlocks;
        st.groupBlocks = sl.groupBlocks;
        st.shares = sl.shares;
        calcNbNearGroupsHess(1, coords, st, out, ff);
    } else {
        calcNbNearGroups(1, coords, st, out, ff);
    }
    addClassEnergies(ff, 3, out);
    ff.nbCounts[1] = out.pairCount;
}

// Classes 4 and 5: cells at the offsets of relative-cell classes a, and b and c.
void calcClasses45(MmForceField& ff, NbCellState& cs, const double* coords, bool grad, size_t n3, int level,
                   bool hessMode, const int* refresh, const SlotStores* slot, double* midDiag) {
    if (grad) {
        clearSlot(ff.gradParts[4].data(), n3);
        clearSlot(ff.gradParts[5].data(), n3);
    }
    ff.nbCounts[2] = 0;
    // The count of class 5 is reset only when the class is evaluated, so at lower levels it keeps
    // its last value.
    if (level == 5) ff.nbCounts[3] = 0;
    const MmCellGrid& grid = ff.cellGrid;
    const bool periodic = cellBoxOf(ff).periodic;
    CellKernelStores stA, stB, stC;
    stA.gradient = grad ? ff.gradParts[4].data() : nullptr;
    // The b and c cells both belong to class 5 and share one gradient.
    stB.gradient = stC.gradient = grad ? ff.gradParts[5].data() : nullptr;
    // Index 3 is the slot of class 4, index 4 that of class 5. Switch terms are requested when a
    // Hessian is wanted without a refresh; a refresh turns them off for the stored blocks.
    if (refresh[3] || hessMode) {
        stA.hessian = 1;
        stA.switchTerms = refresh[3] ? 0 : 1;
        stA.diagBlocks = slot[3].diagBlocks;
        stA.groupBlocks = slot[3].groupBlocks;
        stA.shares = slot[3].shares;
    }
    // On a refresh the c cells receive the shares but no block stores, and stC.hessian is not set,
    // so the stored curvature of class 5 is asked of the b cells alone.
    if (refresh[4]) {
        stB.hessian = 1;
        stB.diagBlocks = slot[4].diagBlocks;
        stB.groupBlocks = slot[4].groupBlocks;
        stB.shares = stC.shares = slot[4].shares;
    } else if (hessMode) {
        stB.hessian = 1;
        stB.switchTerms = 1;
        // Without a refresh the diagonal goes to the shared midDiag, as for classes 1 and 2, and
        // not to slot 4, where a refresh keeps it for the extrapolation.
        stB.diagBlocks = midDiag;
        stB.groupBlocks = slot[4].groupBlocks;
        stB.shares = slot[4].shares;
    }
    const int nCells = grid.nx * grid.ny * grid.nz;
    for (int cell = 0; cell < nCells && static_cast<size_t>(cell) < grid.firstAtom.size(); ++cell) {
        const int head = grid.firstAtom[static_cast<size_t>(cell)];
        if (head < 0) continue;
        // Inverse of the cell numbering in workList. With nx = 4, ny = 3 and 12 cells a layer,
        // cell 17 is (1, 1, 1), since 1 + 4 + 12 = 17.
        const int hx = cell % grid.nx, hy = (cell / grid.nx) % grid.ny, hz = cell / grid.cellsPerLayer;
        // The offset lists leave out the home cell and its 26 touching neighbours, so this loop
        // takes no partner cell from that block.
        const int lenA = workList(grid, periodic, hx, hy, hz, cs.offsetsA, cs.countA, cs.headsA);
        if (lenA > 0) {
            CellKernelOut out;
            calcNbNearCellsHess(grid, head, cs.headsA.data(), lenA, coords, stA, out, ff);
            addClassEnergies(ff, 4, out);
            ff.nbCounts[2] += out.pairCount;
        }
        if (level < 5) continue;
        const int lenB = workList(grid, periodic, hx, hy, hz, cs.offsetsB, cs.countB, cs.headsB);
        const int lenC = workList(grid, periodic, hx, hy, hz, cs.offsetsC, cs.countC, cs.headsC);

        if (lenB == 0 && lenC == 0) continue;
        CellKernelOut outB, outC;
        calcNbElecCellsHess(grid, head, cs.headsB.data(), lenB, coords, stB, outB, ff);
        calcNbElecCellsAtom(grid, head, cs.headsC.data(), lenC, coords, stC, outC, ff);
        // Only the electrostatic entry of class 5 is filled; its van der Waals entry, + 9, stays
        // at the zero set by calcNbCellClasses.
        ff.energy[kEnergyClassFirst + 8] += outB.elecEnergy + outC.elecEnergy;
        ff.nbCounts[3] += outB.pairCount + outC.pairCount;
    }
}

// The near-group blocks' products with the displacement from the slot's reference coordinates, added to g;
// false when memory runs out.
bool addNearGroupProducts(MmForceField& ff, NbCellState& cs, const double* coords, const SlotStores& sw,
                          double* g, size_t n3) {
    if (!ensure(cs.displacement, n3)) return false;
    for (size_t k = 0; k < n3; ++k) cs.displacement[k] = coords[k] - sw.refCoords[k];
    const double* dsp = cs.displacement.data();
    int64_t used = 0;
    for (int row = 0; row < ff.nearGroupRows; ++row) {
        const int ga = ff.nearGroupOwner[static_cast<size_t>(row)];
        for (int e = ff.nearGroupRowStart[static_cast<size_t>(row)];
             e < ff.nearGroupRowStart[static_cast<size_t>(row) + 1]; ++e) {
            if (ff.nearGroupOff[static_cast<size_t>(e)]) continue;
            const int gb = ff.nearGroupPartner[static_cast<size_t>(e)];
            // Index of the entry's first block; b runs fastest. For groups of 3 and 2 atoms with
            // first block 10, the second atom of ga and the first of gb use block 12, reals 108 to
            // 116.
            size_t blk = static_cast<size_t>(ff.nearGroupBlock[static_cast<size_t>(e)]);
            for (int a = cs.groupFirst[static_cast<size_t>(ga)]; a <= cs.groupLast[static_cast<size_t>(ga)];
                 ++a)
                for (int b = cs.groupFirst[static_cast<size_t>(gb)];
                     b <= cs.groupLast[static_cast<size_t>(gb)]; ++b, ++blk) {
                    // A block that would run past the stored array is left out rather than read.
                    if (9 * blk + 9 > ff.nearGroupBlocks.size()) break;
                    const double* B = &ff.nearGroupBlocks[9 * blk];
                    const double* da = dsp + 3 * static_cast<size_t>(a);
                    const double* db = dsp + 3 * static_cast<size_t>(b);
                    // One stored block serves both directions: B acts on b's displacement for atom
                    // a, and its transpose acts on a's displacement for atom b.
                    for (int i = 0; i < 3; ++i) {
                        g[3 * static_cast<size_t>(a) + i] +=
                            B[3 * i] * db[0] + B[3 * i + 1] * db[1] + B[3 * i + 2] * db[2];
                        g[3 * static_cast<size_t>(b) + i] +=
                            B[i] * da[0] + B[3 + i] * da[1] + B[6 + i] * da[2];
                    }
                    ++used;
                }
        }
    }

    return true;
}

// Taylor extrapolation of the classes above the level: E = E0 + g0·d + ½ d·H d, g = g0 + H d.
int extrapolateClasses(MmForceField& ff, NbCellState& cs, const double* coords, int n, int level,
                       const SlotStores* slot) {
    const size_t un = static_cast<size_t>(n), n3 = 3 * un;
    double* taylorEnergy = ff.energy + kFfEnergyTaylorFirst;
    // Slots below the level belong to classes evaluated in this call. With level 3, slots 1 and 2
    // are cleared here, and slots 3 and 4, that is classes 4 and 5, are extrapolated below.
    for (int s = 1; s < std::min(level, kCellStoreSlots); ++s) clearStatistics(ff, s);
    // Class 1 has no slot, so the loop starts at slot 1 even for level 0 and class 1 is never
    // extrapolated.
    for (int w = std::max(level, 1); w < kCellStoreSlots; ++w) {
        const int cls = w + 1;
        double& eEl = ff.energy[kEnergyClassFirst + 2 * (cls - 1)];
        double& eVdw = ff.energy[kEnergyClassFirst + 2 * (cls - 1) + 1];
        eEl = eVdw = 0.0;
        taylorEnergy[w] = 0.0;
        double* g = ff.gradParts[cls].data();
        clearSlot(g, n3);
        const SlotStores& sw = slot[w];
        // These products must be complete for all atoms before the group loop, which reads g as
        // the part of H d between groups and then overwrites it atom by atom. Only class 3 has
        // them.
        if (w == 2 && !addNearGroupProducts(ff, cs, coords, sw, g, n3)) return kCellNoMemory;
        double sumH = 0.0, maxH = 0.0, sumD = 0.0, maxD = 0.0, taylor = 0.0;
        for (int grp = 0; grp < cs.nGroups; ++grp) {
            const int first = cs.groupFirst[static_cast<size_t>(grp)],
                      last = cs.groupLast[static_cast<size_t>(grp)];
            const int k = last - first + 1;
            const int32_t start = cs.groupBlockStart[static_cast<size_t>(grp)];
            for (int i = first; i <= last; ++i) {
                const size_t ui = static_cast<size_t>(i);
                double d[3], h[3];
                for (int a = 0; a < 3; ++a) d[a] = coords[3 * ui + a] - sw.refCoords[3 * ui + a];
                // The shares add up to the class energy at the reference point. The change since
                // then goes to taylorEnergy, not into these two entries.
                eEl += sw.shares[ui];
                eVdw += sw.shares[un + ui];
                const double* D = sw.diagBlocks + 6 * ui;
                h[0] = D[0] * d[0] + D[1] * d[1] + D[2] * d[2];
                h[1] = D[1] * d[0] + D[3] * d[1] + D[4] * d[2];
                h[2] = D[2] * d[0] + D[4] * d[1] + D[5] * d[2];
                // A negative start means that the group has no pair blocks; the atom's diagonal
                // block is then the only part from within the group.
                if (start >= 0) {
                    const int pi = i - first;
                    for (int j = first; j <= last; ++j) {
                        if (j == i) continue;
                        // The pairs p < q of a group of k atoms are numbered row by row. For k =
                        // 4, (0,1), (0,2) and (0,3) are 0 to 2, (1,2) is 3, (1,3) is 4 and (2,3)
                        // is 6 - 1 + 0 = 5.
                        const int pj = j - first, p = std::min(pi, pj), q = std::max(pi, pj);
                        const double* B =
                            sw.groupBlocks +
                            9 * (static_cast<size_t>(start) +
                                 static_cast<size_t>(p * (k - 1) - p * (p - 1) / 2 + (q - p - 1)));
                        const double* dj = coords + 3 * static_cast<size_t>(j);
                        const double* rj = sw.refCoords + 3 * static_cast<size_t>(j);
                        const double dd[3] = {dj[0] - rj[0], dj[1] - rj[1], dj[2] - rj[2]};
                        // The stored block has the lower atom's components as rows, so for j < i
                        // it is applied transposed.
                        for (int a = 0; a < 3; ++a)
                            h[a] += j < i ? B[a] * dd[0] + B[3 + a] * dd[1] + B[6 + a] * dd[2]
                                          : B[3 * a] * dd[0] + B[3 * a + 1] * dd[1] + B[3 * a + 2] * dd[2];
                    }
                }
                double hh = 0.0, d2 = 0.0;
                for (int a = 0; a < 3; ++a) {
                    // g still holds the near-group products here, or zero for the classes without
                    // them, and adding it completes h = H d. It must be read before the line below
                    // replaces it with the new gradient.
                    h[a] += g[3 * ui + a];
                    const double g0 = sw.refGradient[3 * ui + a];
                    g[3 * ui + a] = g0 + h[a];
                    // In one dimension, g0 = 2, H = 4 and d = 0.1 give h = 0.4, a gradient of 2.4
                    // and an energy change of 0.2 + 0.02 = 0.22.
                    taylor += g0 * d[a] + 0.5 * d[a] * h[a];
                    hh += h[a] * h[a];
                    d2 += d[a] * d[a];
                }
                sumH += hh;
                maxH = std::max(maxH, hh);
                sumD += d2;
                maxD = std::max(maxD, d2);
            }
        }
        // A component of its own, summed into the total with the others, so that the total matches the
        // extrapolated gradient and the report can show the expansion's share.
        taylorEnergy[w] = taylor;
        // The maxima are lengths of per-atom vectors, hence the roots of the largest squares. The
        // rms values divide by n and not 3n, so they are per atom as well.
        ff.classGradChangeMax[w] = std::sqrt(maxH);
        ff.classDriftMax[w] = std::sqrt(maxD);
        ff.classGradChangeRms[w] = std::sqrt(sumH / n);
        ff.classDriftRms[w] = std::sqrt(sumD / n);
    }

    return kCellOk;
}

}  // namespace

// Sorts the cell offsets within range into classes by the smallest distance between the two cells
// and stores half of space, so an offset and its negative never both appear. Null lists are not
// written and null counts not returned. A returned count may exceed the capacity, which the caller
// has to check. An unusable width or range leaves the counts at zero.
void buildRelativeCellLists(double width, double a, double b, double c, int capacity, int* countA,
                            int32_t* listA, int* countB, int32_t* listB, int* countC, int32_t* listC,
                            int printMode) {
    if (countA) *countA = 0;
    if (countB) *countB = 0;
    if (countC) *countC = 0;
    if (!(width > 0.0)) return;
    const double h = 0.5 * width;
    const double span = (c + h) / width;
    if (!(span < 1e4)) return;
    // Cell indices from 0 to N - 1 reach past the range, and the distance test trims the surplus:
    // c = 12 and width = 4 give a span of 3.5 and N = 6, while offset 4 along an axis already has
    // a smallest distance of 12.
    const int N = static_cast<int>(span) + 3;
    if (printMode >= 2) {
        printMsg("\n  Near/Mid/Far grid summary\n");
        printMsg("     cell width %5.2f \n", width);
        printMsg("    a == some < %6.2f [has VdW forces]\n", a);
        if (b > 0) printMsg("    b == all  < %6.2f [no electro switching]\n", b);
        if (c > 0) printMsg("    c == some < %6.2f [electro switching] \n", c);
        printMsg("\n");
        if (printMode > 2)
            printMsg("cell: [%c,%c,%c] %8s ... %8s ... %8s \n", 'x', 'y', 'z', "min   ", "center ", "max   ");
    }
    int counts[3] = {0, 0, 0};
    int32_t* lists[3] = {listA, listB, listC};
    // A negative lo means that no cell of that class has been met yet.
    double lo[3] = {-1.0, -1.0, -1.0}, hi[3] = {-1.0, -1.0, -1.0};
    double boundLo = 2e23, boundHi = 0.0;
    auto add = [&](int k, int x, int y, int z) {
        // The count advances even when the entry is not stored, which is how the caller learns
        // that the capacity was too small.
        if (lists[k] && counts[k] < capacity) {
            lists[k][3 * counts[k]] = x;
            lists[k][3 * counts[k] + 1] = y;
            lists[k][3 * counts[k] + 2] = z;
        }
        ++counts[k];
    };
    for (int cz = 0; cz < N; ++cz) {
        if (printMode == 2) printMsg("\n\n--- z = %d ---", cz);
        for (int cy = 0; cy < N; ++cy) {
            if (printMode == 2) printMsg("\n  %2d : ", cy);
            for (int cx = 0; cx < N; ++cx) {
                // One octant is enough for the distances, because reflecting a coordinate does not
                // change them; the mirrored offsets are added at the end of the loop.
                const double other[3] = {cx * width, cy * width, cz * width};
                double dmin = 1e24 * width, dmax = 0.0;
                // For equal cubes on a lattice the nearest and farthest points are corners, so
                // comparing the 8 x 8 corner pairs gives exact bounds. With width 4, offset
                // (2,0,0) has dmin = 4 and dmax = sqrt(144 + 16 + 16) = 13.27.
                for (int p = 0; p < 8; ++p) {
                    const double pc[3] = {(p & 4) ? h : -h, (p & 2) ? h : -h, (p & 1) ? h : -h};
                    for (int q = 0; q < 8; ++q) {
                        const double qc[3] = {other[0] + ((q & 4) ? h : -h), other[1] + ((q & 2) ? h : -h),
                                              other[2] + ((q & 1) ? h : -h)};
                        const double d =
                            std::sqrt((qc[0] - pc[0]) * (qc[0] - pc[0]) + (qc[1] - pc[1]) * (qc[1] - pc[1]) +
                                      (qc[2] - pc[2]) * (qc[2] - pc[2]));
                        dmin = std::min(dmin, d);
                        dmax = std::max(dmax, d);
                    }
                }
                const double centre =
                    std::sqrt(other[0] * other[0] + other[1] * other[1] + other[2] * other[2]);
                const bool inRange = c > 0 ? dmin < c : dmin < b;
                if (!inRange) continue;
                // The home cell and its touching neighbours enter no list, whatever the ranges
                // are; only their print marks are made here.
                if (cx <= 1 && cy <= 1 && cz <= 1) {
                    if (printMode == 2) printMsg(cx == 0 && cy == 0 && cz == 0 ? "*" : ".");
                    continue;
                }
                // Cells that reach beyond c; these bounds serve the printed summary only.
                if (dmax > c) {
                    boundLo = std::min(boundLo, dmax);
                    boundHi = std::max(boundHi, dmax);
                }
                // Without listB nothing is classified, so the counts stay zero.
                if (!listB) continue;
                int k;
                const char* mark;
                // The test against b comes first. With width 4, a = 9, b = 10 and c = 14, offset
                // (3,3,0) has dmin 11.31 and is c, (3,2,2) has 9.80 and is b, and (3,0,0) has 8
                // and is a. Without a c range all go to b.
                if (c > 0 && dmin > b) {
                    k = 2, mark = "c";
                } else if (c > 0 && (!(a > 0) || dmin > a)) {
                    k = 1, mark = "b";
                } else if (c > 0) {
                    k = 0, mark = "a";
                } else {
                    k = 1, mark = "b";
                }
                if (printMode == 2) printMsg("%s", mark);
                if (printMode > 2)
                    printMsg("cell: [%d,%d,%d] %8.5f ... %8.5f ... %8.5f %s\n", cx, cy, cz, dmin, centre,
                             dmax, c > 0 ? mark : "*");
                const int track = c > 0 ? k : 0;
                if (lo[track] < 0.0 || lo[track] > dmin) lo[track] = dmin;
                hi[track] = std::max(hi[track], dmax);
                // Mirror images are added only for nonzero components, which avoids duplicates:
                // (2,1,1) yields four offsets, (2,0,1) two, (2,1,0) two and (2,0,0) one. Within
                // the layer z = 0 the images with negative y, and (-2,0,0), are left out as
                // negatives of stored ones.
                if (cz > 0) {
                    add(k, cx, cy, cz);
                    if (cx != 0) add(k, -cx, cy, cz);
                    if (cy != 0) add(k, cx, -cy, cz);
                    if (cx != 0 && cy != 0) add(k, -cx, -cy, cz);
                } else {
                    add(k, cx, cy, 0);
                    if (cx >= 1 && cy >= 1) add(k, -cx, cy, 0);
                }
            }
        }
    }
    if (countA) *countA = counts[0];
    if (countB) *countB = counts[1];
    if (countC) *countC = counts[2];
    if (printMode >= 1) {
        printMsg("\n");
        printMsg("                      %4d [%7.4f .. %7.4f]\n", counts[0] + counts[1] + counts[2] + 27, 0.0,
                 hi[2]);
        printMsg(" Cells in class '*' : %4d [%7.4f .. %7.4f] touch \n", 1, 0.0, kSqrt3 * width);
        printMsg(" Cells in class '.' : %4d [%7.4f .. %7.4f] touch \n", 26, 0.0, kSqrt3 * width);
        printMsg(" Cells in class 'a' : %4d [%7.4f .. %7.4f] some < %6.2f\n", counts[0], lo[0], hi[0], a);
        printMsg(" Cells in class 'b' : %4d [%7.4f .. %7.4f]             \n", counts[1], lo[1], hi[1]);
        printMsg(" Cells in class 'c' : %4d [%7.4f .. %7.4f] all  > %6.2f\n", counts[2], lo[2], hi[2], b);
        printMsg(" .. bounds of 'c' %7.4f .. %7.4f\n", boundLo, boundHi);
    }
}

// Evaluates classes 1 to level at the current coordinates, then saves the classes whose refresh
// flags are set, then extrapolates the classes above the level if asked. Energies and gradients
// are left in the record, class by class. The gradient argument only tells by being non-null that
// a gradient is wanted; nothing is written through it.
int calcNbCellClasses(int n, double* gradient, int hessian, const double* coords, double* pcgValues,
                      int calcFlags, int level, MmForceField* ff) {
    if (!ff || !coords || n <= 0) return kCellOk;
    // The stores are sized by the record's atom count, so a larger n would run past them.
    n = std::min(n, ff->nAtoms);
    const uint32_t method = ff->molFlags2 & kFfNbMethodMask;
    if (method == 0x300 || method == 0x400) {
        printMsg("Multipole expansion not valid with NB-cuttofs");
        return kCellMultipoleRefused;
    }
    // Every other method runs as method 1: no class is left out.
    NbCellState& cs = cellStateOf(*ff);
    const size_t un = static_cast<size_t>(n), n3 = 3 * un;
    for (int k = kEnergyClassFirst; k <= kEnergyPolar; ++k) ff->energy[k] = 0.0;
    double* taylorEnergy = ff->energy + kFfEnergyTaylorFirst;  // per class 1..5 (entry c-1)
    std::fill(taylorEnergy, taylorEnergy + 5, 0.0);
    // Groups are set up on first use, and again when the last one ends beyond the atoms of this
    // call.
    if (cs.nGroups <= 0 || cs.groupFirst.empty() || cs.groupLast.back() >= n) {
        if (setupCellGroups(*ff, coords) != 0) return kCellNoMemory;
    }
    // The centres have to follow the coordinates before ensureRelativeCellLists measures the group
    // radii against them.
    updateGroupCentres(*ff, coords);
    for (int b = 1; b <= 5; ++b)
        if (!ensure(ff->gradParts[b], n3)) return kCellNoMemory;
    size_t groupStride = 0;
    if (!prepareStores(*ff, cs, cs.groupBlockStore, groupStride)) {
        printMsg(" no room for relative cell lists");
        return kCellNoMemory;
    }
    SlotStores slot[kCellStoreSlots];
    // Taken only after the stores have been sized, since growth would leave these pointers
    // dangling.
    for (int s = 1; s < kCellStoreSlots; ++s) slot[s] = slotStores(*ff, cs.groupBlockStore, groupStride, s);
    const int refresh[kCellStoreSlots] = {0, calcFlags & kCellRefreshSlot1, calcFlags & kCellRefreshSlot2,
                                          calcFlags & kCellRefreshSlot3, calcFlags & kCellRefreshSlot4};
    // A Hessian request counts only with a pair pattern of level 2 or more; below that the classes
    // run without it.
    const bool hessMode = hessian && ff->pcgPatternLevel >= 2;
    for (int s = 1; s < kCellStoreSlots; ++s) {
        if (refresh[s]) {
            // The reference coordinates and gradient are filled again after the classes have run;
            // the shares must start from zero because the class kernels fill them during this
            // call.
            clearSlot(slot[s].refCoords, n3);
            clearSlot(slot[s].refGradient, n3);
            clearSlot(slot[s].shares, 2 * un);
        }
        // A refresh rebuilds the slot's blocks as well: they must not add onto an earlier call's.
        if (hessian || refresh[s]) {
            clearSlot(slot[s].diagBlocks, 6 * un);
            clearSlot(slot[s].groupBlocks, groupStride);
        }
    }
    int status = ensureRelativeCellLists(*ff, cs, coords);
    if (status != 0) return status;

    const bool grad = gradient != nullptr;
    double* midDiag = ff->hessMidDiag.data();
    // A null value array makes classes 1 and 2 skip their second derivatives.
    double* sparseValues = hessMode && pcgValues && ff->pcgPairCount >= 0 ? pcgValues : nullptr;

    if (level >= 1) calcClass1(*ff, coords, grad, sparseValues, midDiag);

    if (level >= 2)
        calcClass2(*ff, coords, grad, n3, sparseValues, midDiag, refresh[1] ? slot[1].shares : nullptr);
    if (level >= 3) calcClass3(*ff, coords, grad, n3, refresh[2] || hessMode, slot[2]);
    if (level >= 4) calcClasses45(*ff, cs, coords, grad, n3, level, hessMode, refresh, slot, midDiag);

    // Store refresh: coordinates and class gradient of each refreshed slot.
    for (int s = 1; s < kCellStoreSlots; ++s) {
        // This has to come after the evaluation. The copy takes whatever gradParts[s + 1] holds,
        // so refreshing slot s needs a wanted gradient and a level of at least s + 1.
        if (!refresh[s]) continue;
        std::copy(coords, coords + n3, slot[s].refCoords);
        std::copy(ff->gradParts[s + 1].begin(),
                  ff->gradParts[s + 1].begin() + static_cast<std::ptrdiff_t>(n3), slot[s].refGradient);
        clearStatistics(*ff, s);
    }

    // Comes last, as it overwrites the energies and gradient parts of the classes above the level
    // with values expanded from their slots.
    if ((calcFlags & kCellExtrapolate) && extrapolateClasses(*ff, cs, coords, n, level, slot) != kCellOk)
        return kCellNoMemory;
    return kCellOk;
}


int calcNbCellMultipole(int nAtoms, int, int gradFlag, int hessFlag, const double* coords, double* hessValues,
                        int flags, int selector, MmForceField* ff) {
    if (!ff) return kCellOk;
    const size_t n3 = 3 * static_cast<size_t>(std::max(nAtoms, 0));
    // calcNbCellClasses only tests this pointer for null, so the first gradient part serves as a
    // marker. If that part is shorter than 3n, the call runs without a gradient even though
    // gradFlag is set.
    double* marker = gradFlag && ff->gradParts[1].size() >= n3 ? ff->gradParts[1].data() : nullptr;
    return zq::nonbonded::calcNbCellClasses(nAtoms, marker, hessFlag, coords, hessValues, flags, selector, ff);
}

}  // namespace zq::nonbonded
