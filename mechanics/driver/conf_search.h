// The conformer-search driver's pieces that tests reach (doConfSearch itself is in calc_kinds.h).
#pragma once

#include "mechanics/molecule/mm_molecule.h"

// Settles the number of conformers to examine (maxIterations) by method from the selection's size, and the
// sampled share of a systematic search; a search of at most one becomes systematic. 1 with the message when
// a search without sampling would exceed 100000 conformers, else 0.
int settleConfSearchSize(MmMolecule* mol);

struct MmConfList;
namespace zq::driver::testing {
// Called with a search's list as its method left it, before the populations and the pruning (tests of what
// the pruning keeps); null turns it off.
using ConfListObserver = void (*)(const MmMolecule* mol, const MmConfList* list, void* context);
void observeListBeforePruning(ConfListObserver observer, void* context);
}  // namespace zq::driver::testing
