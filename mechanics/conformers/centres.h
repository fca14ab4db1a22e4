// Bond neighbours, chirality signs and pyramidal centres of the conformer search.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/bond_lookup.h"  // findBondIndex, kNoSuchBond
#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// The bond in atom's bond list whose other end is other, -1 none; without bond lists a debug message.
int findBondOf(const MmMolecule* mol, int atom, int other);
// Atom's neighbour of largest atomic number outside the given bond (and its duplicates), the first in the
// bond list on a tie; -1 none.
int heaviestOtherNeighbour(const MmMolecule* mol, int bond, int atom);

// Chirality signs: 1 positive, 2 negative, 0 none, -10 without bond lists. Mode 2 signs only centres with
// four distinct branches; other modes every four-coordinate atom.
int calcChiralSigns(MmMolecule* mol, int mode);  // fills chiralSigns; 1
int getChiralSign(const MmMolecule* mol, int atom, int mode);
// Sign of ((b2 - b1) x (b3 - b1)) . (b4 - centre): 1, -1 or 0.
int tripleProductSign(const double* centre, const double* b1, const double* b2, const double* b3,
                      const double* b4);

// Whether atom is a pyramidal centre that may be inverted (mode 0 the strict test, others looser; mode 2
// moves the centre alone). The record (kind 8: neighbour A, neighbour B, centre, moving neighbour, 1-based)
// is filled; count and list, when given, get the atoms that move on inversion. 1 centre, 0 not.
int findPyramidalCenter(const MmMolecule* mol, int atom, MmConstraint* record, int* count,
                        std::vector<int32_t>* list, int mode);
int findPyramidalCenters(const MmMolecule* mol, int atom, MmConstraint* record, int* count,
                         std::vector<int32_t>* list, int mode);
// Rebuilds pyramidBias from every mode-0 centre; 0, or -10 without bond lists.
int buildPyramidBiasList(MmMolecule* mol);

// One progress line of a long search.
void printSearchProgress(const MmMolecule* mol, int examined, int tried, int kept);

}  // namespace zq::conformers
