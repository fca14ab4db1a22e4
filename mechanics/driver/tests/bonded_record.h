// Small bonded records from atoms and bonds, with the print level off, for the dispatcher's tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::driver::fixture {

// Turns a list of atoms and a list of bonds into a molecule record, adding the atoms in list order
// before the bonds that refer to them by number.
struct Atom {
    int z;
    double x, y, w;
};
struct Bond {
    int a, b, order;  // 1-based
};

// A failed call marks the test as failed through EXPECT but does not stop the build.
inline MmMoleculePtr build(const std::vector<Atom>& atoms, const std::vector<Bond>& bonds) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(atoms.size()), 0, "", &status));
    EXPECT_EQ(status, 0);
    for (size_t k = 0; k < atoms.size(); ++k) {
        // w is the third coordinate, because z already holds the element number.
        const double xyz[3] = {atoms[k].x, atoms[k].y, atoms[k].w};
        // Index 0 becomes atom 1, so Bond {1, 2, 1} joins atoms[0] and atoms[1].
        EXPECT_EQ(setMmAtom(mol.get(), static_cast<int>(k) + 1, atoms[k].z, nullptr, nullptr, xyz, 0), 0);
    }
    for (const Bond& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b.a, b.b, b.order), 0);
    zq::molecule::setMmPrintLevel(mol.get(), 0);
    return mol;
}

}  // namespace zq::driver::fixture
