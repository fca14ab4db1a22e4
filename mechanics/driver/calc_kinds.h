// The calculation kinds that the dispatcher hands a molecule to.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

// Result of a calculation kind that this build does not have yet.
constexpr int kMmNotBuilt = 1;

// Optimisation driver: 0, 2 cycle limit, 13 thaw energy limit, 14 cancelled, 20 uncertain or another failure.
int optimizeMmMolecule(MmMolecule* mol);
int doDynamics(MmMolecule* mol);
int doConfSearch(MmMolecule* mol);
// Coordinate driving (search methods 4 and 5); the list is not used.
int runDynconProfile(MmMolecule* mol, struct MmConfList* list);
// Periodic-box minimisation in the given mode.
int pbcMinWrapper(MmMolecule* mol, int mode);
