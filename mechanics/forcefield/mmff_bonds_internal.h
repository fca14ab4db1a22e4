// MMFF94 bond and charge set-up: the pieces shared by the bond and charge files and their tests.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_terms.h"
#include "mechanics/forcefield/type_tables.h"

namespace zq::forcefield {

namespace mmff_detail {

double covalentRadius(int atomicNumber);     // Å; 0 outside the table
double electronegativity(int atomicNumber);  // 0 outside the table

// Bond-type index of a bond of the given connection value between types a (lower atom) and b.
int bondTypeIndex(int bondValue, int a, int b, const TypeProperty* props);

// First row of a BOND-like table (BOND or CHG) for the type pair whose class fits bt; -1 when none.
// onlyMinusOne accepts class -1 rows alone.
int searchBondTable(const MmffBondTable& table, int typeA, int typeB, int bt, const TypeProperty* props,
                    bool onlyMinusOne);

struct EmpiricalBond {
    double r0 = 0.0;  // Å
    double kb = 0.0;  // mdyn/Å
    int source = 0;   // r0 rule in the units and tens, kb rule in the hundreds
};
// r0 and kb by the empirical rules for a pair of types without table parameters.
EmpiricalBond empiricalBond(int bondValue, int typeI, int typeK, bool elementI, bool elementK,
                            const TypeProperty* props, const MmffBondRefTable& refs);

// The bond terms with the size estimates; 0 or 12.
int setupBondStretches(const TypeProperty* props, uint32_t molFlags, MmForceField* ff);
// Charges, bond dipoles, van der Waals classes and solvation parameters; 0, 1, 6 or 12.
int setupChargesAndNonbonded(const TypeProperty* props, uint32_t& molFlags, MmForceField* ff);

}  // namespace mmff_detail

}  // namespace zq::forcefield
