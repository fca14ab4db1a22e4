// Wildman-Crippen atom types of a molecule given by elements and bonds with their orders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace clogp {

// The 72 atom types of Wildman and Crippen (J. Chem. Inf. Comput. Sci. 39, 868 (1999)), in their table's
// order.
constexpr int kTypeCount = 72;
const char* typeName(int type);
// Index of a type name, -1 for none.
int typeIndex(const std::string& name);

constexpr int kAromaticOrder = 5;  // the bond order that declares a ring bond aromatic

struct MolGraph {
    std::vector<int> element;  // atomic number; 0 for a dummy or an unknown element
    struct Bond {
        int a, b, order;  // 0-based atoms; order 1, 2, 3 or kAromaticOrder
    };
    std::vector<Bond> bonds;
};

// Atomic number of an element symbol (any letter case), 0 when it names no element.
int atomicNumber(const char* symbol);

// Per atom its type, -1 for an atom no type describes (it contributes nothing). Formal charges come from the
// valence with the explicit hydrogens; aromatic rings are declared (order 5) or found by the 4n+2 rule.
std::vector<int> assignTypes(const MolGraph& mol);

}  // namespace clogp
