// AMBER atom typing: types from the compiled-in and file templates, x-types for the atoms none fits.
#pragma once

#include <cstdint>

#include "mechanics/forcefield/amber_params.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/connection_table.h"

namespace zq::forcefield {

// Types atoms 0 .. n-1 of the record's molecule into atomType and typeLabel (8 characters per atom), clears
// formalCharge and fills the record's rings and ligand-point groups. The connection table gains bridge bonds
// and ligand links. labelTable holds labelCount hint texts of kMmHintWidth characters. Result 0, -k when k
// atoms got x-types, or a positive status (12, or that of the ring search or a bond insertion).
int typeAmberAtoms(AmberStatics& s, int n, const int32_t* element, zq::molecule::BondConnectionTable* ic,
                   uint32_t molFlags, const double* coords, int32_t* atomType, char* typeLabel,
                   double* formalCharge, const char* labelTable, int labelCount, MmForceField* ff);

}  // namespace zq::forcefield
