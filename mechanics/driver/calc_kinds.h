// The calculation kinds the driver runs itself, and the frame that one calculation runs in.
#pragma once

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::driver {

// Result of a calculation kind that this build does not have.
constexpr int kMmNotBuilt = 1;

// Optimisation driver: 0, 2 cycle limit, 13 thaw energy limit, 14 cancelled, 20 uncertain or another failure.
[[nodiscard]] int optimizeMmMolecule(MmMolecule* mol);

// Chooses and runs the calculation kind a checked record asks for; its answer is the calculation's.
using CalculationKind = zq::molecule::CalculationKind;

// One calculation: the checks, the seed, the isomer check around the run of kind, the point-group label, the
// property records and the CPU time. 0, 2 cycle limit, 20 uncertain, 21 chirality changed, other failures.
[[nodiscard]] int runCalculation(MmMolecule* mol, CalculationKind kind);

// The choice that runs started in the driver use (startRun, so also one conformer's run inside a search):
// the installed one (call_seams.h), or optimisationOnly when none is.
CalculationKind installedCalculationKind();
// The driver's own choice: optimisation. Dynamics, searches and periodic-box minimisation are above the
// driver: such a request gets a message and kMmNotBuilt.
[[nodiscard]] int optimisationOnly(MmMolecule* mol);
// The kind of a run started in the driver (startRun): a plain optimisation (no dynamics, no active search)
// runs here at once, as every installed choice would run it; dynamics, searches and periodic-box
// minimisation go to the installed choice.
int startedRunKind(MmMolecule* mol);
}  // namespace zq::driver
