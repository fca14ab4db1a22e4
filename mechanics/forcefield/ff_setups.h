// The set-ups of the force fields other than MMFF94, in the argument lists the force-field choice calls.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/connection_table.h"

namespace zq::forcefield {

// The X bond table: 86 x 86 reference bond lengths by element pair, filled before the SYBYL and X set-ups.
constexpr int kXBondTableSize = 86;
using XBondTable = std::vector<double>;  // kXBondTableSize * kXBondTableSize

void fillXBondTable(double* table);
// Atoms without an input type get their default: SYBYL mode (sybylMode 1) or generic X mode (0).
void fillMissingInputTypes(int nAtoms, int32_t* inputTypes, const int32_t* element, int sybylMode);

int setupAmberForceField(int& n, const int32_t* element, int32_t* atomType,
                         zq::molecule::BondConnectionTable* ic, const double* coords, double& planarTolerance,
                         uint32_t& molFlags, int& extended, MmForceField* ff);
int setupCharmmForceField(int& n, const int32_t* element, int32_t* atomType,
                          zq::molecule::BondConnectionTable* ic, const double* coords, uint32_t& molFlags,
                          int& extended, MmForceField* ff);
int setupSybylForceField(const double* xBondTable, uint32_t& molFlags, const double* coords, int& extended,
                         MmForceField* ff);
int setupXForceField(const double* xBondTable, uint32_t& molFlags, const double* coords, MmForceField* ff);

}  // namespace zq::forcefield
