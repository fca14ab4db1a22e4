// Line-notation code of the bonded environment of an atom, written from the typed bonding records.
#pragma once

#include <string>

#include "mechanics/forcefield/type_rules.h"

namespace zq::forcefield {

enum SmileMode : int {
    kSmileTypes = 0,    // the atoms' type names
    kSmileSymbols = 1,  // element symbols, aromatic atoms in lower case
};

// Code of root (0-based) and what is reachable from it: depth 0 the whole fragment, 1 the root's own
// symbol, d > 1 d - 1 bonds deep. Symbol mode reads element, crd and arom of each rule's type from the
// property table.
std::string makeSmileCode(const AtomBonding* records, int nAtoms, int root, int depth, int mode);

// Order of the parts after an atom's symbol: ring closures, ligand-point groups by member count, then
// branches, short ones first. Negative, 0 or positive as strcmp.
int compareSmileParts(const char* a, const char* b);

}  // namespace zq::forcefield
