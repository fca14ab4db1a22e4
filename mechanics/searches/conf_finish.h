// The end of a successful conformer search: the kept conformers as folders with their property runs, the
// lowest conformer in the molecule, and for a search that leaves one result its records and archive.
#pragma once

#include "mechanics/conformers/conf_list.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::searches {

using zq::conformers::MmConfList;

// Bits of flags3 the finish reads.

// Answer of the finish when every property run failed or the job archive could not be replaced.
constexpr int kConfFinishFailed = -10;

// 0, or kConfFinishFailed.
int finishConfSearch(MmMolecule* mol, MmConfList* list);

// Turns each flat single bond between two three-neighbour atoms of coords by 1 degree (the smaller side,
// below 30 atoms); the scan ends at the first such bond that is not flat. The number of bonds turned.
int breakPlanarSymmetry(const MmMolecule* mol, double* coords);

}  // namespace zq::searches
