// Water boxes for the oct-tree tests and benchmarks: k³ waters on a 3.1 Å lattice, fixed orientations.
#pragma once

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mechanics/driver/ff_setup_driver.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"

namespace zq::test {

// A box of k³ waters on a 3.1 Å lattice with fixed pseudo-random orientations.
inline zq::test::SuiteMolecule octreeWaterBox(int k) {
    zq::test::SuiteMolecule m;
    m.name = "waterbox";
    std::mt19937 rng(1234);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const double rOH = 0.9572, half = 0.5 * 104.52 * M_PI / 180.0;
    for (int i = 0; i < k * k * k; ++i) {
        const double o[3] = {3.1 * (i % k), 3.1 * ((i / k) % k), 3.1 * (i / (k * k))};
        // Two orthonormal directions from a random one.
        double a[3] = {u(rng), u(rng), u(rng)}, b[3] = {u(rng), u(rng), u(rng)};
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        for (double& v : a) v /= la;
        const double ab = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        for (int c = 0; c < 3; ++c) b[c] -= ab * a[c];
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (double& v : b) v /= lb;
        m.element.insert(m.element.end(), {8, 1, 1});
        m.xyz.insert(m.xyz.end(), o, o + 3);
        for (double s : {1.0, -1.0})
            for (int c = 0; c < 3; ++c)
                m.xyz.push_back(o[c] + rOH * (std::cos(half) * a[c] + s * std::sin(half) * b[c]));
        const int ox = 3 * i + 1;
        m.bondA.insert(m.bondA.end(), {ox, ox});
        m.bondB.insert(m.bondB.end(), {ox + 1, ox + 2});
        m.bondOrder.insert(m.bondOrder.end(), {1, 1});
    }
    return m;
}

// The molecule set up as a single point with the keywords, its atoms grouped as the optimisation driver
// groups them (the cell methods work on those groups); null when the set-up fails.
inline std::shared_ptr<MmMolecule> setUpSinglePoint(const SuiteMolecule& m, const std::string& keywords) {
    int status = 0;
    auto mol = buildSuiteMolecule(m, keywords, status);
    if (!mol || status != 0 || zq::driver::checkRun(mol.get()) != 0) return nullptr;
    if (zq::molecule::reorderAtoms(mol.get(), mol->nAtoms) != 0) return nullptr;
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    int nCons = 0, limit = 0, report = 0, extra = 0, cycles = 0, charge = 0, flags = 0;
    double energy = 0.0, norm = 0.0;
    zq::driver::setupMmForceField(mol.get(), x.data(), nullptr, &nCons, &limit, nullptr, nullptr, &report, nullptr,
                      &extra, &cycles, &energy, &norm, &charge, &status, &flags);
    if (status != 0 || !mol->forceField) return nullptr;
    return mol;
}

}  // namespace zq::test
