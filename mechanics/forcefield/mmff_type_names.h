// MMFF94 type names by number, taken from the rule tables, and the printout of every MMFF94 rule table.
#pragma once

#include <string>

namespace zq::forcefield {

// Makes the type-name list current: built on first use, and again only after the parameter file's rules
// were loaded or released since.
void buildTypeNameList();
// The name of an MMFF94 type (at most 8 characters); empty for a negative number, a number above the
// highest type of the loaded parameter file, or a type that no rule names.
std::string getXTypeName(int type);
// Prints the general, refinement, small-ring, hydrogen and hydroxyl rule tables, the aromatic type
// descriptors and the type-name list.
void dumpMmffRules();

}  // namespace zq::forcefield
