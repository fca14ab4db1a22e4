// Records made by the record's own code, without the keyword parser, for the tests of that code: the built-in
// defaults and no keyword applied (so not DEFUNITS=KJ or POSTSOLVENT=SM50R, which createMmMolecule adds).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"

namespace zq::test {

// A record with room for capacity atoms and consCapacity constraints at the given print level (what
// PRINTLEV= sets; 0 as createMmMolecule leaves it).
inline MmMoleculePtr plainRecord(int capacity, int consCapacity = 0, int printLevel = 0) {
    MmMoleculePtr mol(zq::molecule::newMmRecord());
    if (!mol) return mol;
    initMmDefaults(mol.get());
    zq::molecule::setMmPrintLevel(mol.get(), printLevel);
    int status = -1;
    zq::molecule::sizeMmRecord(mol.get(), capacity, consCapacity, 0, &status);
    EXPECT_EQ(status, 0);
    return mol;
}

// A plain record of atoms with atomic numbers z (atom k at x = k), warnings on unless printLevel says.
inline MmMoleculePtr plainAtomRecord(const std::vector<int>& z, int capacity, int printLevel = 1) {
    MmMoleculePtr mol = plainRecord(capacity, 0, printLevel);
    for (size_t k = 0; k < z.size(); ++k) {
        const double xyz[3] = {static_cast<double>(k + 1), 0.0, 0.0};
        EXPECT_EQ(setMmAtom(mol.get(), static_cast<int>(k + 1), z[k], nullptr, nullptr, xyz, 0), 0);
    }
    return mol;
}

}  // namespace zq::test
