// One in-process mechanics minimisation of a molecule, as the searches and the periodic-box minimiser run it.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

// Run statuses of runConformerMechanics beyond the optimisation's own.
enum ConfRunStatus : int {
    kConfKeywordFailure = -10,
    kConfNotConverged = -33,  // the optimisation ended with 2, 13 or 20
};

// One optimisation of mol with its current keywords in the caller's thread, printing at the molecule's print
// level minus 2; the level is restored afterwards. The relaxed coordinates stay in mol and the run's energy
// is left in mol->energy (a vanishing energy as 1e-24). mode and record are for the searches (0 and null
// here).
int runConformerMechanics(MmMolecule* mol, int mode, void* record);
