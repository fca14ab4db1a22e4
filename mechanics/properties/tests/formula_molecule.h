// The small labelled molecule the formula tests read (properties' and the engine's).
#pragma once

#include <gtest/gtest.h>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::test {

struct FormulaAtom {
    const char* label;
    int z;
    double xyz[3];
};

// C1-C2-O3-H4 is a -90 degree dihedral, C1-C2-O3-H6 a 0 degree one; CARBONYLX lies 5 Å from C2.
inline constexpr FormulaAtom kFormulaAtoms[] = {
    {"C1", 6, {1.0, 0.0, 0.0}}, {"C2", 6, {0.0, 0.0, 0.0}},        {"O3", 8, {0.0, 0.0, 1.0}},
    {"H4", 1, {0.0, -1.0, 1.0}}, {"CARBONYLX", 6, {3.0, 4.0, 0.0}}, {"H6", 1, {1.0, 0.0, 1.0}}};

inline MmMoleculePtr makeFormulaMolecule() {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(6, 0, "", &status));
    EXPECT_EQ(status, 0);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(setMmAtom(mol.get(), i + 1, kFormulaAtoms[i].z, kFormulaAtoms[i].label, nullptr,
                            kFormulaAtoms[i].xyz, 0),
                  0);
    return mol;
}

}  // namespace zq::test
