// Fragment moves and walks: which atoms lie on which side of an internal coordinate, and the rigid moves.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Answers of walkFragment.
enum WalkStatus : int {
    kWalkOk = 0,
    kWalkInRing = 1,       // the coordinate lies in a ring, or an atom is invalid
    kWalkBadStop = 2,      // b out of range
    kWalkRingTorsion = 7,  // a ring dihedral without a fourth atom
};

constexpr int kMaxWalkBranches = 20;

// Walk of the side of a coordinate; atoms 0-based, -1 for none. type 1: the side of b away from a (b
// included); 2: the side of c in the angle a-b-c (c included); 3: the side of c in the dihedral a-b-c-d, d
// choosing the branch when given. list gets the atoms (in no particular order).
int walkFragment(const MmMolecule* mol, int type, int a, int b, int c, int d, std::vector<int32_t>& list);
// Flood fill of one branch from atom; every reached unmarked atom gets branch. -1 when the branch reaches
// the start atom (mark -1), else 0.
int fillBranch(const MmMolecule* mol, int atom, int branch, std::vector<int32_t>& marks);

// The atoms that move when the record's coordinate (kind 1 distance, 2 angle, 3 dihedral; atoms 1-based,
// 0 none) changes: the smaller movable side, frozen sides never. When the first atom's side moves the record
// is reversed, so the moving side is always that of its last atom. Empty when nothing may move.
std::vector<int32_t>& findMovingFragment(MmConstraint* record, std::vector<int32_t>& list, int kind,
                                         const MmMolecule* mol);

// Moves the listed atoms so the coordinate changes by amount (Å for kind 1, degrees otherwise). 0, also
// when nothing moved; 1 for another kind.
int moveIntCoordAtoms(MmMolecule* mol, const MmConstraint* record, int kind, double amount,
                      const std::vector<int32_t>& list);
int shiftIntCoord(MmMolecule* mol, const MmConstraint* record, double amount, int kind,
                  const std::vector<int32_t>& list);

// Turns a bond by angle (radians) about the axis from its first to its second atom, moving the bond's
// moving side (kept in the bond). The dihedral (neighbour of atomA, atomA, atomB, neighbour of atomB)
// grows by angle when atomB's side moves and falls by it when atomA's side moves, on every call.
int rotateBond(MmMolecule* mol, int bond, double angle);
// Builds the moving side of every rotatable bond that has none, so that the slot molecules of a threaded
// search only read them. 0.
int prepareMovingSides(MmMolecule* mol);

// Inverts a pyramidal centre (record: neighbour A, neighbour B, centre, moving neighbour; 1-based) by
// moving the listed atoms. 0, or 1 when the list is empty.
int invertPyramidFlip(MmMolecule* mol, MmConstraint* record, const std::vector<int32_t>& list);

// Rotates every atom with mark 1 by angle (radians) about the axis through atoms a and b: right-handed about
// the direction from b to a. 1 when some atom moved by more than 0.2 Å, else 0.
int rotateMarkedAtoms(MmMolecule* mol, int a, int b, double angle, const std::vector<int32_t>& marks);
// The same about the axis through the points a and b (Å, 3 each; they may lie in mol's coordinates).
int rotateMarkedAtoms(MmMolecule* mol, const double* a, const double* b, double angle,
                      const std::vector<int32_t>& marks);
// Whether the marks of mol's atoms hold both a 0 and a 1 (a cut with atoms on both sides).
bool marksHoldZeroAndOne(const MmMolecule* mol, const std::vector<int32_t>& marks);
// The value of a coordinate record whose atoms count from 0: the distance (Å) of the first two when the third
// is negative, the angle (radians) of the first three when the fourth is, else the dihedral (radians). NaN
// when an atom it needs lies outside the molecule.
double zeroBasedCoordValue(const MmMolecule* mol, const MmConstraint& record);

// Number of connected fragments; labels, when given, get each atom's fragment (from 0).
int labelFragments(const MmMolecule* mol, std::vector<int32_t>* labels);
// Marks with 1 every atom with mark 0 reachable from atom; atoms with other marks are barriers.
void markConnectedAtoms(const MmMolecule* mol, int atom, std::vector<int32_t>& marks);
std::vector<int32_t>& clearAtomMarks(const MmMolecule* mol, std::vector<int32_t>& marks);

}  // namespace zq::conformers
