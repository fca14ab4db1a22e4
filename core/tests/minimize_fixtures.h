// Molecules the minimiser's tests build through the core's calls, as the palette would (hydrogens as open
// valences), and their whole geometry.
#pragma once

#include <cmath>
#include <vector>

#include "core/molecule.h"

namespace zq::test {

// Ethanol at the distorted positions of examples/ethanol.
inline void AddEthanol(CMolecule& m) {
    CCenter* c1 = m.AddAtom(6, {-1.2, 0.05, 0.0});
    CCenter* c2 = m.AddAtom(6, {0.3, -0.1, 0.05});
    CCenter* o3 = m.AddAtom(8, {0.85, 1.2, 0.0});
    m.AddBond(c1, c2);
    m.AddBond(c2, o3);
    m.AddOpenValence(c1, {-1.6, 1.1, 0.1});
    m.AddOpenValence(c1, {-1.6, -0.5, 0.9});
    m.AddOpenValence(c1, {-1.6, -0.4, -0.95});
    m.AddOpenValence(c2, {0.7, -0.65, 0.95});
    m.AddOpenValence(c2, {0.65, -0.7, -0.8});
    m.AddOpenValence(o3, {1.85, 1.1, 0.05});
}

// A zigzag chain of n carbons, bent a little: of a small protein's size for n near 110, and many steps to
// minimise (a stand-in for 1CRN while the builder has no PDB reader).
inline void AddChain(CMolecule& m, int n) {
    CCenter* prev = nullptr;
    for (int i = 0; i < n; ++i) {
        const double x = 1.26 * i, y = (i % 2) * 0.89 + 0.05 * std::sin(i), z = 0.1 * std::cos(0.7 * i);
        CCenter* c = m.AddAtom(6, {x, y, z});
        if (prev) m.AddBond(prev, c);
        const double side = (i % 2) ? 1.0 : -1.0;
        m.AddOpenValence(c, {x, y + 0.63 * side, z + 0.89});
        m.AddOpenValence(c, {x, y + 0.63 * side, z - 0.89});
        if (i == 0) m.AddOpenValence(c, {x - 1.0, y - 0.3, z});
        if (i == n - 1) m.AddOpenValence(c, {x + 1.0, y + 0.3 * side, z});
        prev = c;
    }
}

// Atoms, then open-valence ends: the order of the engine record.
inline std::vector<Vec3> Geometry(const CMolecule& m) {
    std::vector<Vec3> g;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) g.push_back(m.GetAtom(i)->GetPosition());
    for (size_t k = 0; k < m.NumberOfOpenValences(); ++k) g.push_back(m.GetOpenValence(k)->GetEnd());
    return g;
}

}  // namespace zq::test
