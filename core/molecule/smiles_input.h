// Molecules as plain atom and bond lines, the exchange form of the name index tool and its tests:
//   mol <name> / atom <Z> <charge> <hydrogens> / bond <i> <j> <order> / end   (atoms 0-based)
#pragma once

#include <istream>
#include <string>

#include "core/molecule/molecule.h"

// Reads one block into the empty molecule `m`, hydrogens as open valences (at arbitrary points). Atoms are
// placed in `order` when given (a permutation of the atom lines). False for a malformed block or end of input.
bool ReadAtomsAndBonds(std::istream& in, CMolecule& m, std::string& name, const std::vector<int>* order = nullptr);
