// Sorted cell grid: building the cells and filing atoms or atom groups into them.
#include "mechanics/nonbonded/nb_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "runtime/messages.h"

namespace zq::nonbonded {

namespace {

// Lays a uniform cell grid over a box or a molecule and keeps, per cell, a linked list of the
// atoms or groups inside it. buildOctGrid sets the geometry, sizes the arrays and then calls
// assignOctCells, which locates each item through octCellOf and links it in. buildOctLevels stacks
// coarser levels on the finished cells, so it needs the counts, origin and width already set. The
// adjacency tests and the boundary count read the same linear numbering, in which x runs fastest
// and z slowest. The cell arrays may be longer than the current grid, so the counts, not the array
// sizes, tell which cells are in use.
constexpr double kUnsetMin = 2e23, kUnsetMax = -2e23;
// Cells along one axis and in the whole grid beyond which the counts are refused as out of memory.
constexpr double kMaxAxisCells = 1e6;
constexpr double kMaxCells = 2e8;
constexpr int kMaxOctLevels = 16;     // refused from here on
constexpr double kMaxOctBytes = 8e9;  // oct-tree cells of all levels

// Needs count >= 1. The range tests run on the double, because converting an out-of-range value to
// int is undefined. With origin 2 and invWidth 0.2, v = 12 gives cell 2; infinity ends in the last
// cell.
int axisIndex(double v, double origin, double invWidth, int count) {
    const double k = std::trunc((v - origin) * invWidth);
    if (!(k >= 0.0)) return 0;  // below the grid, or not a number
    if (k >= count) return count - 1;
    return static_cast<int>(k);
}

}  // namespace

// With nx = 10 and 100 cells per layer, axis cells (3, 2, 1) give 3 + 20 + 100 = 123.
int octCellOf(const MmCellGrid& grid, const double* p) {
    const int kx = axisIndex(p[0], grid.origin[0], grid.invWidth[0], grid.nx);
    const int ky = axisIndex(p[1], grid.origin[1], grid.invWidth[1], grid.ny);
    const int kz = axisIndex(p[2], grid.origin[2], grid.invWidth[2], grid.nz);
    return kx + grid.nx * ky + grid.cellsPerLayer * kz;
}

void assignOctCells(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                    int nAtoms, const double* coords) {
    // Clears the whole array, including cells beyond the current counts, and does so before the
    // early return, so that a call without coordinates still leaves every list empty.
    std::fill(grid.firstAtom.begin(), grid.firstAtom.end(), -1);
    if (!coords || grid.nx <= 0 || grid.ny <= 0 || grid.nz <= 0) return;
    const bool groups = groupFirst && groupLast && nGroups > 0;
    // The cap keeps the writes inside the item arrays, which buildOctGrid sizes together; items
    // beyond it are not filed.
    const int items = std::min(groups ? nGroups : nAtoms, static_cast<int>(grid.nextAtom.size()));
    for (int i = 0; i < items; ++i) {
        double p[3] = {0.0, 0.0, 0.0};
        if (groups) {
            // The inclusive range is clipped to existing atoms. A group left with none keeps p at
            // (0, 0, 0) and is filed in the cell of that point, or in the nearest edge cell.
            const int a0 = std::max(groupFirst[i], 0), a1 = std::min(groupLast[i], nAtoms - 1);
            int m = 0;
            for (int a = a0; a <= a1; ++a, ++m)
                for (int c = 0; c < 3; ++c) p[c] += coords[3 * static_cast<size_t>(a) + c];
            if (m > 0)
                for (double& v : p) v /= m;
        } else {
            for (int c = 0; c < 3; ++c) p[c] = coords[3 * static_cast<size_t>(i) + c];
        }
        const int cell = octCellOf(grid, p);
        // The old head must be read before it is overwritten below. Because items go in at the
        // front, a cell holding 0, 3 and 7 lists them as 7, 3, 0, and the -1 from the cleared cell
        // ends the chain.
        const int head = grid.firstAtom[static_cast<size_t>(cell)];
        grid.itemCell[static_cast<size_t>(i)] = cell;
        grid.nextAtom[static_cast<size_t>(i)] = head;
        grid.itemPrev[static_cast<size_t>(i)] = -1;
        // The back link lets an item be unlinked without walking its cell's list; a head is
        // recognised by itemPrev = -1.
        if (head >= 0) grid.itemPrev[static_cast<size_t>(head)] = i;
        grid.firstAtom[static_cast<size_t>(cell)] = i;
    }
}

void assignOctCellsAll(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                       int nAtoms, const double* coords) {
    assignOctCells(grid, nGroups, groupFirst, groupLast, nAtoms, coords);
}

// Counts the halvings needed to bring the longest axis to one cell. For 5 cells m runs 4, 2, 1, 0,
// giving 4 levels, which matches the axis counts 5, 3, 2, 1 that buildOctLevels forms.
int octLevelCount(int nx, int ny, int nz) {
    if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
    int m = std::max({nx - 1, ny - 1, nz - 1});
    int levels = 1;
    while (m > 0) {
        ++levels;
        m >>= 1;
    }
    return levels;
}

// Works in passes that depend on each other: size the levels from finest to root, set the finest
// reference points, link children to parents, then average the points upwards. Level 0 is the root
// and level nLevels - 1 matches the grid's own cells.
int buildOctLevels(MmCellGrid& grid) {
    const int count = octLevelCount(grid.nx, grid.ny, grid.nz);
    // Fifteen levels still pass, so the longest axis may have up to 16384 cells; one more cell
    // calls for a sixteenth level.
    if (count >= kMaxOctLevels) {
        printMsg(" ERROR: Ran out of memory generating Oct Tree. Too many levels\n");
        return 12;
    }
    // Every level together holds fewer than 8/7 of the finest level's cells; refuse sizes no memory holds
    // rather than let the allocation succeed on paper and fail when touched.
    const double bytes = 8.0 / 7.0 * grid.nx * static_cast<double>(grid.ny) * grid.nz * sizeof(OctCell);
    if (bytes > kMaxOctBytes) {
        printMsg(" ERROR: Ran out of memory generating Oct Tree\n");
        return 12;
    }
    try {
        grid.levels.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        printMsg(" ERROR: Ran out of memory generating Oct Tree\n");
        return 12;
    }
    grid.nLevels = count;
    int c[3] = {grid.nx, grid.ny, grid.nz};
    for (int l = count - 1; l >= 0; --l) {
        OctLevel& lev = grid.levels[static_cast<size_t>(l)];
        lev.nx = c[0];
        lev.ny = c[1];
        lev.nz = c[2];
        lev.nCells = c[0] * c[1] * c[2];
        try {
            // Replaces every cell even on a rebuild, so links and points of an earlier grid do not
            // leak into the child tests and sums below.
            lev.cells.assign(static_cast<size_t>(lev.nCells), OctCell{});
        } catch (const std::bad_alloc&) {
            printMsg(" ERROR: Ran out of memory createing level %d of Oct-grid\n", l + 1);
            return 12;
        }
        // Halves and rounds up, so an odd last cell gets a parent of its own: 5 becomes 3, and 1
        // stays 1.
        for (int& v : c) v = ((v - 1) >> 1) + 1;
    }
    // An empty grid has no finest level to index.
    if (count == 0) return 0;
    // Finest level: reference points half a width below each cell's lower corner (a common offset).
    OctLevel& fine = grid.levels[static_cast<size_t>(count - 1)];
    for (int kz = 0; kz < fine.nz; ++kz)
        for (int ky = 0; ky < fine.ny; ++ky)
            for (int kx = 0; kx < fine.nx; ++kx) {
                OctCell& cell = fine.cells[static_cast<size_t>(kx + fine.nx * (ky + fine.ny * kz))];
                const int k[3] = {kx, ky, kz};
                // With origin 0 and width 5, cell 2 spans 10 to 15 and its point lies at 7.5.
                for (int a = 0; a < 3; ++a) cell.centre[a] = grid.origin[a] + (k[a] - 0.5) * grid.width[a];
            }
    for (int l = count - 1; l >= 1; --l) {
        OctLevel& lev = grid.levels[static_cast<size_t>(l)];
        OctLevel& up = grid.levels[static_cast<size_t>(l - 1)];
        for (int kz = 0; kz < lev.nz; ++kz)
            for (int ky = 0; ky < lev.ny; ++ky)
                for (int kx = 0; kx < lev.nx; ++kx) {
                    const int index = kx + lev.nx * (ky + lev.ny * kz);
                    const int parent = (kx >> 1) + up.nx * ((ky >> 1) + up.ny * (kz >> 1));
                    lev.cells[static_cast<size_t>(index)].parent = parent;
                    // The low bit of each axis index picks the slot, the remaining bits the
                    // parent. Child (3, 2, 1) goes to slot 1 + 0 + 4 = 5 of parent (1, 1, 0). At
                    // an odd upper edge some slots stay unset.
                    up.cells[static_cast<size_t>(parent)].children[(kx & 1) + 2 * (ky & 1) + 4 * (kz & 1)] =
                        index;
                }
    }
    // Runs from fine to coarse because each mean reads finished points one level below. Children
    // weigh equally however many cells they cover: points -0.5, 0.5, 1.5 along an axis become 0
    // and 1.5, then 0.75 at the root, not 0.5.
    for (int l = count - 2; l >= 0; --l) {
        const OctLevel& below = grid.levels[static_cast<size_t>(l + 1)];
        for (OctCell& cell : grid.levels[static_cast<size_t>(l)].cells) {
            int m = 0;
            for (int child : cell.children) {
                if (child < 0) continue;
                for (int a = 0; a < 3; ++a)
                    cell.centre[a] += below.cells[static_cast<size_t>(child)].centre[a];
                ++m;
            }
            if (m > 0)
                for (double& v : cell.centre) v /= m;
        }
    }
    return 0;
}

// The offsets in near cover one layer; shifting a by a layer towards b tests the neighbouring
// layer with the same list. With nx = 10 and 100 per layer, a = 0 and b = 111 leave 11 = nx + 1
// after the shift, hence 1.
int isAdjacentCellIndex(const MmCellGrid& grid, int a, int b) {
    const int nx = grid.nx;
    auto near = [nx](int d) {
        return d == 0 || d == 1 || d == -1 || d == nx || d == -nx || d == nx + 1 || d == nx - 1 ||
               d == -nx + 1 || d == -nx - 1;
    };
    if (near(b - a)) return 1;
    a += b > a ? grid.cellsPerLayer : -grid.cellsPerLayer;
    return near(b - a) ? 1 : 0;
}

// Splits both indices back into axis cells, so unlike isAdjacentCellIndex it does not take a row
// end for a neighbour of the next row's start.
int cellsTouch(const MmCellGrid& grid, int a, int b, bool periodic) {
    if (grid.nx <= 0 || grid.ny <= 0 || grid.nz <= 0) return 0;
    const int n[3] = {grid.nx, grid.ny, grid.nz};
    const int ka[3] = {a % grid.nx, (a / grid.nx) % grid.ny, a / grid.cellsPerLayer};
    const int kb[3] = {b % grid.nx, (b / grid.nx) % grid.ny, b / grid.cellsPerLayer};
    for (int k = 0; k < 3; ++k) {
        int d = std::abs(ka[k] - kb[k]);
        // The shorter way round counts: on 10 cells, 0 and 9 differ by 9 directly but by 1 across
        // the face.
        if (periodic) d = std::min(d, n[k] - d);
        if (d > 1) return 0;
    }
    return 1;
}

int maxBoundaryCellItems(const MmCellGrid& grid) {
    int best = 0;
    const size_t cells = static_cast<size_t>(grid.nx) * grid.ny * grid.nz;
    if (cells == 0 || grid.firstAtom.size() < cells) return 0;
    for (int kz = 0; kz < grid.nz; ++kz)
        for (int ky = 0; ky < grid.ny; ++ky)
            for (int kx = 0; kx < grid.nx; ++kx) {
                // On an axis of one or two cells every cell is a face cell, so the whole grid is
                // then counted.
                const bool face = kx == 0 || ky == 0 || kz == 0 || kx == grid.nx - 1 || ky == grid.ny - 1 ||
                                  kz == grid.nz - 1;
                if (!face) continue;
                // Bounded by the item count, so a damaged list cannot loop for ever.
                const int items = static_cast<int>(grid.nextAtom.size());
                int m = 0;
                for (int i = grid.firstAtom[static_cast<size_t>(kx + grid.nx * ky + grid.cellsPerLayer * kz)];
                     i >= 0 && i < items && m < items; i = grid.nextAtom[static_cast<size_t>(i)])
                    ++m;
                best = std::max(best, m);
            }
    return best;
}

int buildOctGrid(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                 int nAtoms, const double* coords, double cellWidth, const double* bounds, int methodBits,
                 int periodic) {
    const int status =
        buildOctGrid(grid, nGroups, groupFirst, groupLast, nAtoms, coords, cellWidth, bounds, periodic);
    if (status != 0) return status;
    if (methodBits == 0) {
        // nLevels is what the shorter overload checks before rebuilding levels, so zeroing it
        // keeps later calls to that overload from building any.
        grid.levels.clear();
        grid.nLevels = 0;
        return 0;
    }
    return buildOctLevels(grid);
}

int buildOctGrid(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                 int nAtoms, const double* coords, double cellWidth, const double* bounds, int periodic) {
    double centre[3], extent[3];
    if (bounds) {
        for (int c = 0; c < 3; ++c) {
            centre[c] = 0.5 * (bounds[c] + bounds[c + 3]);
            extent[c] = bounds[c + 3] - bounds[c];
        }
    } else {
        // The inverted start values let the first atom set both ends. NaN coordinates fail the
        // comparisons and leave the box alone. With no atoms the extent stays hugely negative, and
        // the count test below returns 12.
        double lo[3] = {kUnsetMin, kUnsetMin, kUnsetMin}, hi[3] = {kUnsetMax, kUnsetMax, kUnsetMax};
        for (int a = 0; coords && a < nAtoms; ++a) {
            for (int c = 0; c < 3; ++c) {
                const double v = coords[3 * static_cast<size_t>(a) + c];
                lo[c] = std::min(lo[c], v);
                hi[c] = std::max(hi[c], v);
            }
        }
        for (int c = 0; c < 3; ++c) {
            centre[c] = 0.5 * (lo[c] + hi[c]);
            extent[c] = hi[c] - lo[c];
        }
    }
    const double w = cellWidth;
    const int margin = periodic ? 0 : kGridMarginCells;
    int counts[3];
    double cells = 1.0;
    for (int c = 0; c < 3; ++c) {
        // For an extent of 20 and width 5, 5 > 2 gives 22, then 4 whole cells plus the margin, 7
        // in all. The stored extent leaves out the margin cells, which lie past its upper end
        // because the origin is taken from the extent alone.
        if (!periodic) extent[c] = w > 0.1 * extent[c] ? 1.1 * extent[c] : extent[c] + 0.7 * w;
        // The small addend keeps a box of an exact number of widths from losing a cell to
        // rounding. A periodic remainder gets no cell: 23 at width 5 gives 4, and items in the
        // last 3 are clamped into the last cell.
        double m = std::trunc(extent[c] / w + 0.0001) + margin;
        if (m >= 0.0 && m < 1.0) m = 1.0;  // a box narrower than one cell still gets its cell
        // A width or extent that is not finite, or counts no array could hold, end as a memory shortage
        // rather than as an endless or overflowing count.
        if (!(w > 0.0) || !(m >= 1.0) || !(m <= kMaxAxisCells) || !std::isfinite(centre[c])) {
            printMsg(" ERROR: Ran out of memory in sorted grid\n");
            return 12;
        }
        counts[c] = static_cast<int>(m);
        // The product is kept in double, where it cannot overflow, and is checked against
        // kMaxCells before any integer product is formed.
        cells *= m;
    }
    if (cells > kMaxCells) {
        printMsg(" ERROR: Ran out of memory in sorted grid\n");
        return 12;
    }
    for (int c = 0; c < 3; ++c) {
        grid.extent[c] = extent[c];
        grid.origin[c] = centre[c] - 0.5 * extent[c];
        grid.width[c] = w;
        grid.invWidth[c] = 1.0 / w;
    }
    const size_t nCells = static_cast<size_t>(cells);
    try {
        if (grid.firstAtom.size() < nCells) {
            const bool growing = !grid.firstAtom.empty();
            try {
                grid.firstAtom.resize(nCells, -1);
            } catch (const std::bad_alloc&) {
                printMsg(growing ? "ERROR: Ran out of memory in growth of sorted grid\n"
                                 : " ERROR: Ran out of memory in sorted grid\n");
                return 12;
            }
        }
        const size_t items = static_cast<size_t>(std::max(std::max(nAtoms, nGroups), 0));
        // The three item arrays grow together, so the size of nextAtom stands for all of them here
        // and in assignOctCells.
        if (grid.nextAtom.size() < items) {
            grid.nextAtom.resize(items, -1);
            grid.itemCell.resize(items, -1);
            grid.itemPrev.resize(items, -1);
        }
    } catch (const std::bad_alloc&) {
        printMsg(" ERROR: Ran out of memory in sorted grid\n");
        return 12;
    }
    // The counts are stored once the arrays have room for them, since assignOctCells uses them to
    // index firstAtom.
    grid.nx = counts[0];
    grid.ny = counts[1];
    grid.nz = counts[2];
    grid.cellsPerLayer = counts[0] * counts[1];
    assignOctCells(grid, nGroups, groupFirst, groupLast, nAtoms, coords);
    // A grid that carries oct-tree levels keeps them matching the new cells.
    return grid.nLevels > 0 ? buildOctLevels(grid) : 0;
}

int freeOctGrid(MmCellGrid& grid) {
    // Assigning a fresh grid also gives up the arrays' storage, which clearing them would keep.
    grid = MmCellGrid{};
    return 0;
}

}  // namespace zq::nonbonded
