// Oct-tree driver of the cell methods without an electrostatic cut-off: direct near field, tree far field.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"

namespace zq::nonbonded {

// Far-field treatment of well-separated cells: every atom pair directly, or multipole-to-local translations.
enum class OctFarField { kDirect, kMultipole };

// Status of the oct-tree method when a store could not be had.
constexpr int kOctNoMemory = 12;

// The treatment the method bits (0x700 of molFlags2) select: FARMPM=3 and 4 the multipole far field, every
// other cell method (plain FARMPM, 1, 2, 5) the direct one, so that no class is ever dropped.
OctFarField octFarFieldOf(uint32_t molFlags2);

// Appends the head items of every non-empty leaf below cell (at level) to heads; no bound.
void collectLeafHeads(int level, int cell, const MmCellGrid& grid, std::vector<int32_t>& heads);

// Classes met by the driver: 1-4 pairs, the 1-5x pairs and the group pairs of each cell's 27-cell block,
// leaves against their near (not separated, not adjacent) leaves, and against well-separated tree cells.
struct OctTreeCounts {
    int blockPairs = 0;    // atom pairs of the grid walk and the 1-5x pairs
    int nearPairs = 0;     // atom pairs of the near leaves, met from both sides
    int farPairs = 0;      // direct far field: atom pairs met from both sides
    int translations = 0;  // multipole far field: multipole-to-local translations
    int status = 0;        // 0, or kOctNoMemory when the levels or a gradient store could not be had (energies incomplete)
};

// Energies into ff->energy[6..15] as (electrostatic, van der Waals) of the classes 1-4, (none), block, near
// and far; gradient (wantGradient) added into gradParts[1] (1-4 pairs) and written into gradParts[2..5].
// rebin refiles every group into the cell of its current centre first. A Hessian (pattern level 2 and up)
// is refused with a message at the record's first Hessian evaluation: no non-bonded Hessian terms are added.
// Pairs met from both of their leaves add half their energy each time and their gradient to the target leaf's
// atoms only, so that each pair counts once whichever far-field treatment either side uses.
OctTreeCounts calcNbOctTree(int n, int rebin, int wantGradient, int hessian, const double* coords,
                            MmForceField* ff);

}  // namespace zq::nonbonded
