// Bond record lookup by its two atoms.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

constexpr int kNoSuchBond = -10;

// Index of the first bond record joining atoms a and b (0-based) in either order, or kNoSuchBond.
int findBondIndex(const MmMolecule* mol, int atomA, int atomB);

}  // namespace zq::molecule
