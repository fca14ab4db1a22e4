// Sorted cell grid of the non-bonded and solvation code: cubic cells over the molecule or the periodic box.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"

namespace zq::nonbonded {

constexpr int kGridMarginCells = 3;  // extra cells per axis around a free molecule

// Lays the grid over bounds ({xlo, ylo, zlo, xhi, yhi, zhi}, or null for the bounding box of the nAtoms
// atoms), with cells of cellWidth Å, and files the items (assignOctCells). A free molecule's extent grows by
// 10 % (when the width exceeds a tenth of it) or by 0.7 widths, plus kGridMarginCells cells; a periodic box
// is tiled as it stands. The cell arrays only grow. 0, or 12 after a message when memory runs out or the
// cell counts cannot be held (non-finite or oversized extents). A grid that has oct-tree levels gets them
// rebuilt for the new cells.
[[nodiscard]] int buildOctGrid(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                 int nAtoms, const double* coords, double cellWidth, const double* bounds, int periodic);
// The same, and with non-zero methodBits (the non-bonded method bits of the flags) the oct-tree levels above
// the cells (buildOctLevels); methodBits 0 leaves the grid without levels.
[[nodiscard]] int buildOctGrid(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                 int nAtoms, const double* coords, double cellWidth, const double* bounds, int methodBits,
                 int periodic);

// Oct-tree levels over a laid grid: 1 level for a single cell, else 1 + the bit length of the largest cell
// count less one; each coarser level halves the counts ((c - 1) / 2 + 1), the root has one cell. Parent and
// child links, and the reference points: the cells' own (half a width below each cell's lower corner) on
// the finest level, the mean of the children above. 0, or 12 after a message (16 levels or more, or no
// memory).
[[nodiscard]] int buildOctLevels(MmCellGrid& grid);
// Levels the grid's cell counts call for (0 when the grid is empty).
int octLevelCount(int nx, int ny, int nz);

// Empties every cell and files each item at the head of its cell's list: the atoms one by one when
// groupFirst is null or nGroups is 0, else the groups (inclusive atom ranges) by their centroids. Items
// outside the grid go to the nearest edge cell.
void assignOctCells(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                    int nAtoms, const double* coords);

// assignOctCells under its other name.
void assignOctCellsAll(MmCellGrid& grid, int nGroups, const int32_t* groupFirst, const int32_t* groupLast,
                       int nAtoms, const double* coords);

// 1 when linear cell b lies at one of the offsets 0, ±1, ±nx, ±nx±1 from a, or from a moved one layer
// towards b; the test works on linear indices, so row and plane ends count as adjacent.
int isAdjacentCellIndex(const MmCellGrid& grid, int a, int b);
// 1 when cells a and b differ by at most one cell along every axis; with periodic also across the faces.
int cellsTouch(const MmCellGrid& grid, int a, int b, bool periodic = false);
// Largest item count of one cell among the cells on the grid's six faces; 0 for an empty grid.
int maxBoundaryCellItems(const MmCellGrid& grid);

// Linear cell index of a position, clamped to the grid (non-finite coordinates go to cell 0 of the axis).
int octCellOf(const MmCellGrid& grid, const double* position);

// Releases the arrays and zeroes the counts. 0.
int freeOctGrid(MmCellGrid& grid);

}  // namespace zq::nonbonded
