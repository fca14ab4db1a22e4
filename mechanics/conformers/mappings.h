// Atom mappings between topologically equivalent atoms and the three-centre symmetry test of two conformers.
#pragma once

#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

constexpr int kMaxMappingGroup = 12;             // atoms in one equivalence group
constexpr long kMaxMappingCombinations = 10000;  // products of the groups' permutation counts
constexpr double kThreeCentreRadius = 0.05;      // Å, each of the three atoms after the superposition
constexpr double kSymTestTolerance = 0.008;      // Å, of the point-group search over both conformers

// Finds the molecule's equivalence groups and the mappings that keep the bonding; stores them in
// mol->search.simMaps (simMapCount rows of simMapWidth) and mol->search.simMapSlots. Returns the number of rows, 0 when
// none were stored (the table is then left as it was).
int findAtomMappings(MmMolecule* mol);
// Number of mapping rows the search stores at most, from the equivalence counts of the slot atoms in order.
int mappingRowLimit(const std::vector<int>& equivalentCounts);
// 1 when coordsB (its atoms replaced through mapping, a row of simMaps, when given) superposed on coordsA by
// three atoms differs from it only by a symmetry of the combined heavy atoms, else 0.
int threeCentreSymTest(const MmMolecule* mol, const double* coordsA, const double* coordsB,
                       const int* mapping);

}  // namespace zq::conformers
