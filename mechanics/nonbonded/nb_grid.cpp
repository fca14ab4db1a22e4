// Sorted cell grid: building the cells and filing atoms or atom groups into them.
#include "mechanics/nonbonded/nb_grid.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "runtime/messages.h"

namespace zq::nonbonded {

namespace {

constexpr double kUnsetMin = 2e23, kUnsetMax = -2e23;
// Cells along one axis and in the whole grid beyond which the counts are refused as out of memory.
constexpr double kMaxAxisCells = 1e6;
constexpr double kMaxCells = 2e8;

int axisIndex(double v, double origin, double invWidth, int count) {
    const double k = std::trunc((v - origin) * invWidth);
    if (!(k >= 0.0)) return 0;  // below the grid, or not a number
    if (k >= count) return count - 1;
    return static_cast<int>(k);
}

}  // namespace

int octCellOf(const MmCellGrid& grid, const double* p) {
    const int kx = axisIndex(p[0], grid.origin[0], grid.invWidth[0], grid.nx);
    const int ky = axisIndex(p[1], grid.origin[1], grid.invWidth[1], grid.ny);
    const int kz = axisIndex(p[2], grid.origin[2], grid.invWidth[2], grid.nz);
    return kx + grid.nx * ky + grid.cellsPerLayer * kz;
}

void assignOctCells(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                    int nAtoms, const double* coords) {
    std::fill(grid.firstAtom.begin(), grid.firstAtom.end(), -1);
    if (!coords || grid.nx <= 0 || grid.ny <= 0 || grid.nz <= 0) return;
    const bool groups = groupFirst && groupLast && nGroups > 0;
    const int items = std::min(groups ? nGroups : nAtoms, static_cast<int>(grid.nextAtom.size()));
    for (int i = 0; i < items; ++i) {
        double p[3] = {0.0, 0.0, 0.0};
        if (groups) {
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
        const int head = grid.firstAtom[static_cast<size_t>(cell)];
        grid.itemCell[static_cast<size_t>(i)] = cell;
        grid.nextAtom[static_cast<size_t>(i)] = head;
        grid.itemPrev[static_cast<size_t>(i)] = -1;
        if (head >= 0) grid.itemPrev[static_cast<size_t>(head)] = i;
        grid.firstAtom[static_cast<size_t>(cell)] = i;
    }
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
        if (!periodic) extent[c] = w > 0.1 * extent[c] ? 1.1 * extent[c] : extent[c] + 0.7 * w;
        double m = std::trunc(extent[c] / w + 0.0001) + margin;
        if (m >= 0.0 && m < 1.0) m = 1.0;  // a box narrower than one cell still gets its cell
        // A width or extent that is not finite, or counts no array could hold, end as a memory shortage
        // rather than as an endless or overflowing count.
        if (!(w > 0.0) || !(m >= 1.0) || !(m <= kMaxAxisCells) || !std::isfinite(centre[c])) {
            printMsg(" ERROR: Ran out of memory in sorted grid\n");
            return 12;
        }
        counts[c] = static_cast<int>(m);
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
        if (grid.nextAtom.size() < items) {
            grid.nextAtom.resize(items, -1);
            grid.itemCell.resize(items, -1);
            grid.itemPrev.resize(items, -1);
        }
    } catch (const std::bad_alloc&) {
        printMsg(" ERROR: Ran out of memory in sorted grid\n");
        return 12;
    }
    grid.nx = counts[0];
    grid.ny = counts[1];
    grid.nz = counts[2];
    grid.cellsPerLayer = counts[0] * counts[1];
    assignOctCells(grid, nGroups, groupFirst, groupLast, nAtoms, coords);
    return 0;
}

int freeOctGrid(MmCellGrid& grid) {
    grid = MmCellGrid{};
    return 0;
}

}  // namespace zq::nonbonded
