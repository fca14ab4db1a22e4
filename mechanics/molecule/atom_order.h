// Atom groups and united-atom units, and the atom re-sort.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/atom_labels.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

// Neighbour lists of atoms 0 .. n-1 (0-based), in connection-table order: atoms[first[a] .. first[a+1]).
struct Adjacency {
    std::vector<int32_t> first;
    std::vector<int32_t> atoms;
};
// ringBondsOnly keeps the bonds the ring search follows (value > 0 or -100). Neighbours outside 1 .. n and
// those beyond the kIcMaxListed the table hands out are left out. A null table gives no bonds.
Adjacency buildAdjacency(int n, const BondConnectionTable* ic, bool ringBondsOnly);
// Component number (from 0, in the order of the lowest atom) of every atom.
std::vector<int> connectedComponents(const Adjacency& adj);

// Atom groups (connected pieces) and united-atom units in sorted order. Atoms and positions are 0-based.
struct AtomGrouping {
    std::vector<int32_t> sortedAtoms;     // atom at each sorted position
    std::vector<int32_t> sortedPosition;  // sorted position of each atom
    int nGroups = 0;
    std::vector<int32_t> groupFirst, groupLast;  // positions
    int nUnits = 0;
    std::vector<int32_t> unitFirst, unitLast;  // positions
    std::vector<int32_t> groupOfUnit;
    std::vector<int32_t> unitOfPosition;
};

// Connected pieces by a depth-first walk from the lowest unvisited atom: componentTable holds count + 1
// starts into atomList (walk order within a piece).
void findComponents(int n, const BondConnectionTable* ic, int* count, std::vector<int32_t>* componentTable,
                    std::vector<int32_t>* atomList);
// 0, or 12 after "Unable to allocate memory for reordering!".
int groupAtoms(const BondConnectionTable* ic, int n, const int32_t* atomicNumbers, AtomGrouping* out);
// Stores the grouping of the first n atoms in the record: 0 when the sorted order is the identity, -1 when
// it differs, 12 when memory ran out.
int reorderAtoms(MmMolecule* mol, int n);
// Moves every atom to newPosition[atom] (0-based) and enters the bonds again; 1 when a force-field record
// exists, else 0 (or the first failing setMmBond status).
int reorderFF(MmMolecule* mol, const int32_t* newPosition);

int otherBondAtom(const MmBond& bond, int atom);

}  // namespace zq::molecule
