// The driver tests' run molecules: the distorted ethanol of examples/ethanol, and a molecule built through the
// exported set-up functions and checked as a job is before it runs.
#pragma once

#include <memory>
#include <string>

#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/tests/mmff_suite.h"

namespace zq::driver::fixture {

// Atoms 1 C, 2 C, 3 O, 4-6 H on C1, 7-8 H on C2, 9 H on O.
inline zq::test::SuiteMolecule distortedEthanol() {
    zq::test::SuiteMolecule m;
    m.name = "ethanol";
    m.element = {6, 6, 8, 1, 1, 1, 1, 1, 1};
    m.xyz = {-1.2, 0.05, 0.0,  0.3,   -0.1, 0.05,  0.85, 1.2,  0.0,  -1.6, 1.1,  0.1, -1.6, -0.5,
             0.9,  -1.6, -0.4, -0.95, 0.7,  -0.65, 0.95, 0.65, -0.7, -0.8, 1.85, 1.1, 0.05};
    m.bondA = {1, 2, 1, 1, 1, 2, 2, 3};
    m.bondB = {2, 3, 4, 5, 6, 7, 8, 9};
    m.bondOrder = {1, 1, 1, 1, 1, 1, 1, 1};
    return m;
}

// Null when the set-up or the run check refuses the molecule.
inline std::shared_ptr<MmMolecule> preparedRun(const zq::test::SuiteMolecule& m, const std::string& keywords) {
    int status = 0;
    auto mol = zq::test::buildSuiteMolecule(m, keywords, status);
    if (!mol || status != 0) return nullptr;
    if (zq::driver::checkRun(mol.get()) != 0) return nullptr;
    return mol;
}

}  // namespace zq::driver::fixture
