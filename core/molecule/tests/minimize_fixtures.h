// Molecules the minimiser's tests build through the core's calls, as the palette would (hydrogens as open
// valences), and their whole geometry.
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "core/molecule/molecule.h"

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

// Water with C2v symmetry, its plane tilted and off the origin: the minimiser turns it into its standard
// orientation. The bisector runs along kWaterBisector, the H-H line along kWaterAcross (both unit vectors).
constexpr Vec3 kWaterOxygen{3.0, -2.0, 1.0};
constexpr Vec3 kWaterBisector{1.0 / 3, 2.0 / 3, 2.0 / 3};
constexpr Vec3 kWaterAcross{2.0 / 3, 1.0 / 3, -2.0 / 3};
inline void AddTiltedWater(CMolecule& m) {
    CCenter* o = m.AddAtom(8, kWaterOxygen);
    const double along = 1.1 * std::cos(55.0 * M_PI / 180), across = 1.1 * std::sin(55.0 * M_PI / 180);
    for (double side : {1.0, -1.0}) {
        Vec3 h;
        for (int k = 0; k < 3; ++k) h[k] = kWaterOxygen[k] + along * kWaterBisector[k] + side * across * kWaterAcross[k];
        m.AddOpenValence(o, h);
    }
}

// Crambin (1CRN) as the PDB reader gives it, hydrogens as open valences: many steps to minimise, so a run
// can be stopped part-way.
inline bool AddCrambin(CMolecule& m, const std::string& pdbFolder) {
    std::ifstream in(pdbFolder + "/1CRN.pdb");
    CMsgStack msgs;
    return m.GetFromPDB(in, 1, msgs) == 1 && msgs.GetSize() == 0;
}

// Atoms, then open-valence ends: the order of the engine record.
inline std::vector<Vec3> Geometry(const CMolecule& m) {
    std::vector<Vec3> g;
    for (size_t i = 0; i < m.NumberOfAtoms(); ++i) g.push_back(m.GetAtom(i)->GetPosition());
    for (size_t k = 0; k < m.NumberOfOpenValences(); ++k) g.push_back(m.GetOpenValence(k)->GetEnd());
    return g;
}

}  // namespace zq::test
