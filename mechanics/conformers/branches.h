// Branch equivalence: how many topologically different branches start from atoms around a centre.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Atoms reached from one atom of the previous layer, each neighbour once per bond weight.
struct BranchGroup {
    std::vector<int32_t> atoms;
    int32_t groupClass = 0;
};

// The number of distinct branches (1 to count) among branchAtoms[0 .. count-1] seen from centre (-1 none);
// count itself below 2; -10 ("bondlink structure must be created\n") without bond lists. The branch atoms
// come back ordered by descending signature.
int countDistinctBranches(const MmMolecule* mol, int32_t* branchAtoms, int count, int centre);
// Appends one layer of the branch to its signature and replaces groups by the next layer; the number of
// groups of that layer (0 when the branch is exhausted).
int expandBranchLayer(const MmMolecule* mol, std::vector<BranchGroup>& groups, std::vector<char>& visited,
                      std::vector<int32_t>& signature);

}  // namespace zq::conformers
