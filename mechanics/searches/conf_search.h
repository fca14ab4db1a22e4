// The conformer-search driver: what a search does before and after its method, the search of a method between
// them (the engine's doConfSearch), and the steps that tests reach.
#pragma once

#include "mechanics/conformers/conf_list.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::searches {

using zq::conformers::ConfListPtr;
using zq::conformers::MmConfList;

// One search between its start and its end: the list its method fills, and what the end puts back.
struct ConfSearch {
    ConfListPtr list;
    int constraintsBefore = 0;
    int method = 0;  // the record's search type once the start settled it
};
// What a search does before its method: the pharmacophore template check, the bonds and rings to vary, the
// size, the chirality signs, the list, the seed, a dry run and the slot molecules. False when the search ends
// here, with its answer in *result; otherwise *result is the slot molecules' (0: the method may run).
bool beginConfSearch(MmMolecule* mol, ConfSearch& search, int* result);
// What a search does after its method: the constraints it added removed, the common tail for the methods
// that fill the list, the record's search fields cleared. The search's answer.
int endConfSearch(MmMolecule* mol, ConfSearch& search, int result);

// The energy-profile methods (coordinate driving, the force-field test), which sit above the searches.
using ProfileMethod = int (*)(MmMolecule* mol, MmConfList* list);
// A conformer search of the record's method between its start and end: 0, 1 refused, 12 no list, other
// failures of the method. Without profile, a profile method is refused with a message.
int runConfSearch(MmMolecule* mol, ProfileMethod profile);

// Settles the number of conformers to examine (maxIterations) by method from the selection's size, and the
// sampled share of a systematic search; a search of at most one becomes systematic. 1 with the message when
// a search without sampling would exceed 100000 conformers, else 0.
int settleConfSearchSize(MmMolecule* mol);
}  // namespace zq::searches

namespace zq::searches::testing {
using zq::conformers::MmConfList;

// Called with a search's list as its method left it, before the populations and the pruning (tests of what
// the pruning keeps); null turns it off.
using ConfListObserver = void (*)(const MmMolecule* mol, const MmConfList* list, void* context);
void observeListBeforePruning(ConfListObserver observer, void* context);
}  // namespace zq::searches::testing
