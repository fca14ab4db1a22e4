// Small molecules for the conformer-list tests: a four-carbon chain at a chosen dihedral.
#pragma once

#include <cmath>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

namespace zq::conformers::test {

// Atoms of a chain C1-C2-C3-C4 (1.54 Å bonds, 111° angles) with the dihedral C1-C2-C3-C4 in degrees.
inline std::vector<double> chainCoords(double dihedralDeg) {
    const double d = 1.54, theta = 111.0 * M_PI / 180.0, phi = dihedralDeg * M_PI / 180.0;
    const double c2[3] = {0, 0, 0}, c3[3] = {d, 0, 0};
    const double c1[3] = {d * std::cos(theta), d * std::sin(theta), 0};
    const double c4[3] = {d - d * std::cos(theta), d * std::sin(theta) * std::cos(phi),
                          -d * std::sin(theta) * std::sin(phi)};
    return {c1[0], c1[1], c1[2], c2[0], c2[1], c2[2], c3[0], c3[1], c3[2], c4[0], c4[1], c4[2]};
}

// The chain as a molecule (no hydrogens), its middle bond rotatable when asked.
inline MmMoleculePtr chainMolecule(double dihedralDeg, bool rotatable = true) {
    int status = -1;
    MmMoleculePtr mol(createMmMolecule(4, 0, "", &status));
    const std::vector<double> xyz = chainCoords(dihedralDeg);
    for (int a = 0; a < 4; ++a)
        setMmAtom(mol.get(), a + 1, 6, nullptr, nullptr, &xyz[3 * static_cast<size_t>(a)], 1);
    setMmBond(mol.get(), 1, 2, 1);
    setMmBond(mol.get(), 2, 3, 1);
    setMmBond(mol.get(), 3, 4, 1);
    if (rotatable) {
        mol->search.rotBonds = {1};
        mol->search.nRotBonds = 1;
    }
    return mol;
}

// Puts the chain at the dihedral with the energy into the molecule's current structure.
inline void setChain(MmMolecule* mol, double dihedralDeg, double energy) {
    const std::vector<double> xyz = chainCoords(dihedralDeg);
    std::copy(xyz.begin(), xyz.end(), mol->coords.begin());
    mol->energy = energy;
}

}  // namespace zq::conformers::test
