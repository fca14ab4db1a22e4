// Neighbour lists of the list mode (atom and fragment Verlet lists) and the non-bonded distance tables.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_flags.h"
#include "runtime/prop_list.h"

// The lists are compressed rows: the partners of row r are partners[rowStart[r]] up to (not including)
// partners[rowStart[r + 1]]. rowStart holds nRows entries (at least rows + 1), partners capacity entries.
// Rows and partners are 0-based atoms or fragments (the molecule's connected pieces: nGroups,
// groupFirstAtom, groupLastAtom, centres in groupCentres). Distances fold by whole edges on each periodic
// axis.
namespace zq::nonbonded {

enum : int { kNbListOk = 0, kNbListNoMemory = 12 };

constexpr uint32_t kFfListMode = kMm2SecondPairSet;  // molFlags2: non-bonded energy from the neighbour list

// Atom list: pairs i < j, not in shortRangePairs, within vdwCutoff + listSkin; the last atom's row is
// empty. 0, or 12 after "Unable to allocate room for pair list" when the arrays cannot hold the list.
[[nodiscard]] int updateNbList(MmForceField* ff, const double* coords, int32_t* rowStart, int32_t* partners, int nRows,
                 int capacity);
// Fragment list over the fragment centres: each row starts with the fragment itself, then the later
// fragments whose centres lie within vdwCutoff + listSkin. Without centres it makes the molecule's centre
// array (plain means), listRefCoords (the current coordinates) and atomWeights (all 1) first. 0 or 12.
[[nodiscard]] int verletlist(MmForceField* ff, const double* centres, int32_t* rowStart, int32_t* partners, int nRows,
               int capacity);
// Whole-fragment atom list: row j lists every atom (from j + 1 on) of each fragment that has a
// non-excluded atom within vdwCutoff of atom j. 0 or 12.
[[nodiscard]] int updateNbMolList(MmForceField* ff, const double* centres, int32_t* rowStart, int32_t* partners, int nRows,
                    int capacity);

// The list mode's lists in pair set 1's work arrays (rows in nbIndex, partners in nbPairData), remade
// through cells in time linear in the points: the partner array takes the room of the pairs within
// vdwCutoff + listSkin (first room from the density and the sphere volume, grown as needed), never room
// for every pair. 0, or 12 after "Unable to allocate room for pair list" when the list cannot be had
// (memory, or more entries than pair sets may hold).
[[nodiscard]] int rebuildNbAtomList(MmForceField* ff, const double* coords);
[[nodiscard]] int rebuildNbFragmentList(MmForceField* ff, const double* centres);

// The list mode's set-up: pair set 1 made for m = n + 1 atoms (a few keys, which the mode does not use)
// and the first build into its work arrays (atom list when the molecule's atomNbList is set, else the
// fragment list over the molecule's fragments, centres made afresh). Nothing outside the list mode. 0 or 12.
[[nodiscard]] int setupNbNeighbourList(MmForceField* ff, const double* coords);

// Largest change of any single coordinate between coords and ref (3n values each); 0 without ref.
double largestCoordChange(int n, const double* coords, const double* ref);
// The rebuild rule: d = moved + the molecule's carried listDisplacement; when 12 d^2 exceeds listSkin^2
// the fragment list is rebuilt over centres (pair set 1's arrays) and 0 is carried, else d is carried.
// *rebuilt (may be null) tells which; 0, or 12 from a failed rebuild.
[[nodiscard]] int applyNbListRebuildRule(MmForceField* ff, const double* centres, double moved, int* rebuilt);

// Class of an MMFF94 atom type for the by-class distance table: hydrogens of coordination 1 by their kind
// (1 to 6), every other type coordination + 10 × element; 0 for a type without properties.
int nbDistTableClass(int type);
// Writes "NB_DISTTABLE" (by type pair) and "NB_DISTTABLE_AT" (by class and element keys), sixteen reals a
// row, into props (null: the global list). 0, or 12 when the tables cannot be had.
[[nodiscard]] int writeNbDistTable(const MmForceField* ff, const double* coords, MmPropList* props);

}  // namespace zq::nonbonded
