// Test molecules of the conformer code: small molecules with RDKit coordinates (tests/data/molecules.txt).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mechanics/conformers/tests/molecule_file.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

// The conformer tests' data folder; the driver's tests that run conformers read it too.
#ifndef ZQ_CONF_DATA
#define ZQ_CONF_DATA ZQ_TEST_DATA
#endif

namespace zq::test {

// Builds a molecule through the exported set-up functions; bonds 1-based {a, b, order}.
inline MmMoleculePtr buildMolecule(const std::vector<int>& elements, const std::vector<double>& xyz,
                                   const std::vector<std::vector<int>>& bonds) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(static_cast<int>(elements.size()), 0, "", &status));
    EXPECT_EQ(status, 0);
    for (size_t a = 0; a < elements.size(); ++a)
        EXPECT_EQ(
            setMmAtom(mol.get(), static_cast<int>(a) + 1, elements[a], nullptr, nullptr, &xyz[3 * a], 0), 0);
    for (const std::vector<int>& b : bonds) EXPECT_EQ(setMmBond(mol.get(), b[0], b[1], b[2]), 0);
    return mol;
}

// A molecule of tests/data/molecules.txt by name; null (with a test failure) when it is missing.
inline MmMoleculePtr loadMolecule(const std::string& name) {
    static const std::vector<MoleculeText> kMolecules =
        readMoleculeFile(std::string(ZQ_CONF_DATA) + "/molecules.txt");
    for (const MoleculeText& m : kMolecules)
        if (m.name == name) return buildMolecule(m.elements, m.xyz, m.bonds);
    ADD_FAILURE() << "no test molecule " << name;
    return nullptr;
}

inline const double* atomXyz(const MmMolecule* mol, int atom) {
    return mol->coords.data() + 3 * static_cast<size_t>(atom);
}

inline double distance(const MmMolecule* mol, int a, int b) {
    const double* p = atomXyz(mol, a);
    const double* q = atomXyz(mol, b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

}  // namespace zq::test
