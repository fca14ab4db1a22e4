// The engine's choice of calculation kind and its conformer-search entry.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::engine {

// One calculation of the kind the record's keywords ask for (dynamics, periodic-box minimisation, a search,
// or optimisation), in the driver's frame: 0, 2 cycle limit, 20 uncertain, 21 chirality changed, other
// failures.
int doMmCalculation(MmMolecule* mol);
// A conformer search of the record's method: 0, 1 refused, 12 no list, other failures of the method.
int doConfSearch(MmMolecule* mol);

// The engine's calculation kind: dynamics, periodic-box minimisation, a search, or optimisation, as the
// record asks. installEngineServices installs it for the runs the driver starts (one conformer's run inside a
// search, a profile point).
int runChosenKind(MmMolecule* mol);
}  // namespace zq::engine
