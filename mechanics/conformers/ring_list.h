// The conformer analysis's ring list: every ring as an atom path, listed from each of its atoms, the ring
// queries, the shortest ring through a bond and the ring-corner flips.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Rings are handed out as indices into mol->search.confRings, -1 for none; paths not in the list as AtomPath values
// (an empty path for none).

// 1, or -10 ("DEBUG: bondlist not created\n") without bond lists; the old list then stays.
int buildMmRingList(MmMolecule* mol);
// Empties the list.
void freeMmRingList(MmMolecule* mol);

// Up to three rings through atom s of at most limit atoms, the smallest first; the number found.
int findRingPath(const MmMolecule* mol, int s, int limit, AtomPath* first, AtomPath* second, AtomPath* third);
// The shortest ring whose path starts a, b; empty when a and b are not bonded or no ring holds the bond.
AtomPath findBondRingPath(const MmMolecule* mol, int a, int b);
// The first ring record through atom whose second or last atom is neighbour, -1 none.
int findRingThroughNeighbour(const MmMolecule* mol, int atom, int neighbour);

int findRingStartingAt(const MmMolecule* mol, int atom);
int findSmallestRingOf(const MmMolecule* mol, int atom);
int findRingOfAtom(MmMolecule* mol, int atom);  // builds the list when missing
int findRingOfBond(MmMolecule* mol, int bond);  // builds the list when missing
// Distinct rings through atom among the records starting at it; the three smallest come back (-1 none).
int countAtomRings(const MmMolecule* mol, int atom, int* smallest, int* second, int* third);
// 1 when b is a's ring with another start or direction.
int sameRingPath(const AtomPath& a, const AtomPath& b);
int pathHasAtom(const AtomPath& path, int atom);

// Ring-corner moves of the ring record (index in confRings): its start atom and everything hanging on it
// turn about the axis through its two ring neighbours.
int rotateRingCorner(MmMolecule* mol, int ring, double angle);  // 1, -10 when the rotation cannot be made
int ringFlipGeometryOk(const MmMolecule* mol, int ring);
int turnRingFlip(MmMolecule* mol, int ring, double angle, int force);  // 1 flipped, 0 refused and undone
int mirrorRingFlip(MmMolecule* mol, int ring);
int reseatRingSubstituents(MmMolecule* mol, int ring);

}  // namespace zq::conformers
