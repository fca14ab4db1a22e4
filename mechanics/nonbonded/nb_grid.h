// Sorted cell grid of the non-bonded and solvation code: cubic cells over the molecule or the periodic box.
#pragma once

#include <cstdint>

#include "mechanics/forcefield/force_field.h"

namespace zq::nonbonded {

constexpr int kGridMarginCells = 3;  // extra cells per axis around a free molecule

// Lays the grid over bounds ({xlo, ylo, zlo, xhi, yhi, zhi}, or null for the bounding box of the nAtoms
// atoms), with cells of cellWidth Å, and files the items (assignOctCells). A free molecule's extent grows by
// 10 % (when the width exceeds a tenth of it) or by 0.7 widths, plus kGridMarginCells cells; a periodic box
// is tiled as it stands. The cell arrays only grow. 0, or 12 after a message when memory runs out or the
// cell counts cannot be held (non-finite or oversized extents).
int buildOctGrid(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                 int nAtoms, const double* coords, double cellWidth, const double* bounds, int periodic);

// Empties every cell and files each item at the head of its cell's list: the atoms one by one when
// groupFirst is null or nGroups is 0, else the groups (inclusive atom ranges) by their centroids. Items
// outside the grid go to the nearest edge cell.
void assignOctCells(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                    int nAtoms, const double* coords);

// Linear cell index of a position, clamped to the grid (non-finite coordinates go to cell 0 of the axis).
int octCellOf(const MmCellGrid& grid, const double* position);

// Releases the arrays and zeroes the counts. 0.
int freeOctGrid(MmCellGrid& grid);

}  // namespace zq::nonbonded
