// A molecule record of plain atoms for the tests that start from one (molecule's and the engine's).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::test {

// A record of atoms with atomic numbers z (atom k at x = k), room for capacity atoms, warnings on.
inline MmMoleculePtr atomRecord(const std::vector<int>& z, int capacity, const char* keywords = "PRINTLEV=1") {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(capacity, 0, keywords, &status));
    EXPECT_EQ(status, 0);
    for (size_t k = 0; k < z.size(); ++k) {
        const double xyz[3] = {static_cast<double>(k + 1), 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), static_cast<int>(k + 1), z[k], nullptr, nullptr, xyz, 0), 0);
    }
    return mol;
}

}  // namespace zq::test
