// The energy evaluation with the post-optimisation solvent model, and logP for property-only runs.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::driver {

// One evaluation with the molecule's post-solvent model (options.postSolventModel): prints the solvation
// and combined energies and leaves the gas-phase energy in mol->energy and the solvation energy in
// mol->extraResult (kcal/mol). Without solvation data for the molecule it says so and prints no energies.
// For property-only MMFF runs with EXTEND it adds logP into the energies. *status takes the set-up's status
// only when it was 0. Returns 0: a logP that cannot be had is reported, not a failure of the run.
int runFinalSolvation(MmMolecule* mol, int* status);
// The same with its status by value; returns the status after the step.
[[nodiscard]] int runFinalSolvationStd(MmMolecule* mol, int status);
// The solvation energy that mol->energy still holds (kcal/mol): that of a run in a solvent model, 0 once the
// final solvation has split it off, or without a force-field record.
double solvationInEnergy(const MmMolecule* mol);

}  // namespace zq::driver
