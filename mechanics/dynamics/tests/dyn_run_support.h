// Shared pieces of the dynamics run tests: loading a job with extra keywords, stepping a run and the figures
// taken along it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

namespace zq::dynamics {

inline const std::string kData = std::string(ZQ_TEST_DATA) + "/";

// Reads a job's input text and seeds the random source.
inline MmMoleculePtr readJobText(std::string text, unsigned seed = 7) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(text.data(), text.size(), "r"), fclose);
    char title[zq::molecule_io::kTitleBufferSize] = {};
    int32_t status = -1;
    MmMoleculePtr mol(zq::molecule_io::readMmFile(f.get(), " ", title, 0, &status));
    EXPECT_EQ(status, 0);
    if (mol) mol->randomSeed = static_cast<int32_t>(seed);
    std::srand(seed);
    clearGaussianCache();
    return mol;
}

// Reads the input file with extra keywords after its own and seeds the random source.
inline MmMoleculePtr loadJob(const std::string& file, const std::string& extra, unsigned seed = 7) {
    std::string text = zq::test::readFile(kData + file);
    const size_t eol = text.find('\n');
    text.insert(eol, " " + extra);
    return readJobText(std::move(text), seed);
}

inline double propValue(MmMolecule* mol, const char* name) {
    int isText = 0;
    const auto* v = static_cast<const double*>(getPropValues(name, &isText, 1, 1, 1, mol->propList.get()));
    return v ? *v : std::nan("");
}

class DynRunTest : public ShippedMmffTest {};

// Checked and set up, with the cycle limit for the run.
inline MmMoleculePtr prepared(const std::string& file, const std::string& extra, int cycles, unsigned seed = 7) {
    auto mol = loadJob(file, extra, seed);
    if (!mol || zq::driver::checkRun(mol.get()) != 0) return nullptr;
    mol->maxCycles = cycles;
    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    return mol;
}

// A second set-up of a record that ran: the starting state on its current structure.
inline int setUpAgain(MmMolecule* mol) {
    const int n = mol->nAtoms;
    std::vector<double> scratch(n + 1);
    mol->dynamics.accelerations.assign(3 * n, 0.0);
    const double box[3] = {mol->boxX, mol->boxY, mol->boxZ};
    return setupDynamics(mol, mol->dynamics.velocities.data(), mol->dynamics.accelerations.data(),
                         scratch.data(), mol->dynamics.inverseMasses.data(), 300.0, 0.0, nullptr, box, false,
                         0, "test", 1);
}

// Least-squares slope of values one time step apart, per ns.
inline double slopePerNs(const std::vector<double>& y, double stepPs) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t k = 0; k < y.size(); ++k) {
        const double x = k * stepPs * 1e-3;
        sx += x, sy += y[k], sxx += x * x, sxy += x * y[k];
    }
    const double n = static_cast<double>(y.size());
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

inline double kineticKcal(const MmMolecule* mol) {
    double s = 0.0;
    for (int a = 0; a < mol->nAtoms; ++a)
        for (int d = 0; d < 3; ++d)
            s += mol->atomMasses[a] * mol->dynamics.velocities[3 * a + d] *
                 mol->dynamics.velocities[3 * a + d];
    return 5.0 * s * kRawToKcal;
}

inline double stddev(const std::vector<double>& x) {
    double m = 0.0, q = 0.0;
    for (double v : x) m += v;
    m /= x.size();
    for (double v : x) q += (v - m) * (v - m);
    return std::sqrt(q / x.size());
}

// Total and kinetic energy over steps after the first, stepped one at a time.
struct Trajectory {
    std::vector<double> total, kinetic, temperature;
};
inline Trajectory stepOn(MmMolecule* mol, int steps) {
    Trajectory t;
    for (int k = 0; k < steps; ++k) {
        EXPECT_EQ(runDynamicsSteps(mol, mol->options.initialTemperature, mol->options.pressure, 0.0, &mol->boxX,
                                   &mol->boxY, &mol->boxZ, -1),
                  0);
        const double ke = kineticKcal(mol);
        t.kinetic.push_back(ke);
        t.total.push_back(ke + mol->forceField->energy[0]);
        t.temperature.push_back(mol->dynamics.currentTemperature);
    }
    return t;
}

// Temperatures by kind of motion of the current velocities.
inline TemperatureBreakdown temperatures(MmMolecule* mol, DofCounts* dof = nullptr) {
    KineticBreakdown k;
    TemperatureBreakdown t;
    std::vector<double> v(mol->dynamics.velocities.begin(),
                          mol->dynamics.velocities.begin() + 3 * mol->nAtoms);
    decomposeKineticEnergy(mol, 0, mol->coords.data(), v.data(), mol->atomMasses.data(), &k, &t, nullptr, nullptr,
                           nullptr, nullptr, nullptr, dof);
    return t;
}

inline double mean(const std::vector<double>& x) {
    double s = 0.0;
    for (double v : x) s += v;
    return s / x.size();
}

}  // namespace zq::dynamics
