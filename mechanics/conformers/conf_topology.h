// Neighbour and bond-list access shared by the conformer code; atoms are 0-based.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Answer of the structure routines when the bond lists or the ring list are missing.
constexpr int kNoStructure = -10;

inline bool validAtom(const MmMolecule* mol, int atom) {
    return mol && atom >= 0 && atom < mol->nAtoms;
}

// The per-atom bond lists exist for every atom.
inline bool hasBondLists(const MmMolecule* mol) {
    return mol && mol->nAtoms > 0 && mol->atomBondLists.size() >= static_cast<size_t>(mol->nAtoms);
}

// The bond indices of an atom in bond-list order: newest first.
inline std::vector<int32_t> atomBonds(const MmMolecule* mol, int atom) {
    const std::vector<int32_t>& list = mol->atomBondLists[static_cast<size_t>(atom)];
    return std::vector<int32_t>(list.rbegin(), list.rend());
}

inline const double* atomCoords(const MmMolecule* mol, int atom) {
    return mol->coords.data() + 3 * static_cast<size_t>(atom);
}

inline int otherBondAtom(const MmBond& bond, int atom) {
    return bond.atomA == atom ? bond.atomB : bond.atomA;
}

// Neighbours through the bond lists, in bond-list order (a bond listed twice gives its neighbour twice).
std::vector<int32_t> bondListNeighbours(const MmMolecule* mol, int atom);
// Neighbours from the connection table, in its order; empty for a missing table or an atom outside it.
std::vector<int32_t> tableNeighbours(const MmMolecule* mol, int atom);
// Whether the connection table joins a and b.
bool tableBonded(const MmMolecule* mol, int a, int b);

}  // namespace zq::conformers
