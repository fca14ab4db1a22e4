// The conformer-search driver's pieces that tests reach (doConfSearch itself is in calc_kinds.h).
#pragma once

#include "mechanics/molecule/mm_molecule.h"

// Settles the number of conformers to examine (maxIterations) by method from the selection's size, and the
// sampled share of a systematic search; a search of at most one becomes systematic. 1 with the message when
// a search without sampling would exceed 100000 conformers, else 0.
int settleConfSearchSize(MmMolecule* mol);
