// A bonded water record with its print level off: the small record the run-mode tests enter, end and run.
#pragma once

#include <gtest/gtest.h>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::driver::fixture {

inline MmMoleculePtr waterMolecule(const char* keywords = "") {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(3, 0, keywords, &status));
    EXPECT_EQ(status, 0);
    const double xyz[3][3] = {{0.0, 0.0, 0.0}, {0.96, 0.0, 0.0}, {-0.24, 0.93, 0.0}};
    const int z[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) EXPECT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
    EXPECT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    return mol;
}

}  // namespace zq::driver::fixture
