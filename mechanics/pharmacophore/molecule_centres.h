// A molecule's own alignment centres: made from its atoms, rings and groups, placed and listed.
#pragma once

#include <memory>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::pharmacophore {

constexpr int32_t kCfdDirectionPoint = 510;  // the direction point of a positive centre
enum CfdAtomListMode : int32_t { kCfdCentroid = 0, kCfdDirection = 4 };

// A new table of the molecule's alignment centres through table (discarded when null); positions are set
// by placeCfdCentres. Vocabulary 0: elements and group kinds; other values: feature codes, 2 with a
// direction point on each positive centre. 0, or 1 (no table) when memory ran out.
int makeAlignCenters(MmMolecule* mol, std::unique_ptr<CfdCentreTable>* table, int print, int vocabulary);
// Positions of the centres with an atom list from coords (the molecule's own when null); the number of
// centres of an unknown mode.
int placeCfdCentres(MmMolecule* mol, CfdCentreTable* table, const double* coords);
void printAlignCenters(MmMolecule* mol, const CfdCentreTable* table);

}  // namespace zq::pharmacophore
