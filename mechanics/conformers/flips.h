// The conformer flip lists: rotatable bonds, ring flips and out-of-plane centres from folds and codes.
#pragma once

#include <cstdint>

#include "mechanics/conformers/centres.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Rebuilds the molecule's flip lists from per-bond folds and per-atom codes (either may be null). An atom
// code modulo 100 is the fold of the ring starting at the atom, its hundreds the out-of-plane states asked;
// a negative code marks a para partner. The codes are changed in place: hundreds removed, partners made
// positive again. 1, or -10 when the ring list cannot be built or a coded atom starts no ring.
int setupFlips(MmMolecule* mol, const int32_t* bondFolds, int32_t* atomCodes);

// Takes out of the rotatable bonds every bond whose dihedral an applied dihedral constraint holds (the
// constraint's middle atoms are the bond's), and, unless rigid moves are off, turns the bond rigidly onto the
// constraint's target first. A walk that turned such a bond left the minimiser to turn it back against the
// held torsion, which it did by bending the substituents through each other. The number of bonds taken out.
int holdConstrainedBonds(MmMolecule* mol);

}  // namespace zq::conformers
