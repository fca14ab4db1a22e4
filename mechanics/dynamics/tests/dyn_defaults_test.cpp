// Dynamics with the default keywords, as a new user runs it: the model the steps evaluate, the one count of
// degrees of freedom behind every temperature, a free molecule without overall motion, and the default
// Nose-Hoover chain. Alanine dipeptide and the figures of OpenMM on it come from
// tools/make_dynamics_openmm_reference.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/tests/dyn_run_support.h"
#include "mechanics/energy/calc_g.h"

namespace zq::dynamics {
namespace {

constexpr const char* kDipeptide = "alanine_dipeptide.cur";  // its keyword line is "DYNAMICS MMFF94" alone
constexpr double kKj = 4.184;

// Energy of the record as it stands at the given coordinates, kcal/mol.
double recordEnergy(MmMolecule* mol) {
    const int n = mol->nAtoms;
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * n), g(3 * n);
    double e[kFfEnergyTerms] = {};
    int word = kWordGradient, status = 0;
    EXPECT_EQ(zq::energy::calcG(3 * n, x.data(), e, g.data(), nullptr, nullptr, nullptr, &word, &status, mol->forceField.get()), zq::energy::kCalcOk);
    return e[0];
}

// Temperature of the moving atoms over n degrees of freedom.
double temperatureOver(const MmMolecule* mol, int n) {
    return kineticKcal(mol) / kRawToKcal * kRawToKelvin / n;
}

// The default post-solvent model (SM5.0R, whose data the shipped parameters hold) stays out of the run: the
// steps evaluate the model the job asked for (none here, as with POSTSOLVENT=NONE), the set-up's energy is the
// one the first step starts from, and the record holds the run's model after the optimisation driver.
TEST_F(DynRunTest, DefaultsRunOnTheJobsModel) {
    struct Case {
        const char* file;
        const char* keywords;
    };
    const Case kCases[] = {{kDipeptide, ""},
                           {kDipeptide, "POSTSOLVENT=SM50RCHEAP"},
                           {"amber/dipeptide_md.cur", "POSTSOLVENT=SM50R"}};  // AMBER99: no solvation data
    for (const Case& c : kCases) {
        auto gas = prepared(c.file, std::string(c.keywords) + " POSTSOLVENT=NONE", 0);
        auto mol = prepared(c.file, c.keywords, 0);
        ASSERT_TRUE(gas && mol);
        ASSERT_EQ(mol->flags2 & kMm2SolventMask, 0u);
        ASSERT_EQ(doDynamics(gas.get()), 0);
        mol->maxCycles = -1;  // the set-up alone
        ASSERT_EQ(doDynamics(mol.get()), 0);
        EXPECT_EQ(mol->forceField->molFlags2 & kMm2SolventMask, 0u) << c.keywords;
        EXPECT_NEAR(mol->dynamics.basePotentialEnergy, gas->dynamics.basePotentialEnergy, 1e-8) << c.keywords;
        EXPECT_NEAR(recordEnergy(mol.get()), mol->dynamics.basePotentialEnergy, 1e-9) << c.keywords;

        // The first step goes on from the set-up's total energy, within the step's integration error.
        const double start = mol->dynamics.totalEnergyPerMolecule / kKj;
        EXPECT_NEAR(start, kineticKcal(mol.get()) + mol->dynamics.basePotentialEnergy, 1e-9);
        const Trajectory first = stepOn(mol.get(), 1);
        EXPECT_NEAR(first.total[0], start, 0.01) << c.file << " " << c.keywords;
    }
}

// Standard deviation of the total energy over an NVE run of steps at 0.5 fs, kcal/mol.
double totalEnergySpread(const char* file, const std::string& keywords, int steps, unsigned seed) {
    auto mol = prepared(file, "TIME_STEP=0.5 " + keywords, 0, seed);
    EXPECT_TRUE(mol);
    if (!mol) return std::nan("");
    EXPECT_EQ(doDynamics(mol.get()), 0);
    return stddev(stepOn(mol.get(), steps).total);
}

double openmmSpread() {
    std::ifstream in(kData + "openmm_dipeptide_nve.txt");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("M ", 0) == 0) return std::stod(line.substr(2));
    return std::nan("");
}

// NVE for 1 ps at 0.5 fs with the default keywords: the total energy spreads as with POSTSOLVENT=NONE and as in
// OpenMM's velocity Verlet at the same step on the same molecule (amber99sb there, OpenMM having no MMFF94),
// each within 1.5 times. Both sides average their spread over starting velocities: one draw alone varies by
// a factor of two (OpenMM's eight draws: 0.010 to 0.026 kcal/mol).
TEST_F(DynRunTest, DefaultNveConservesEnergyAsWithoutSolvation) {
    constexpr int kSteps = 2000;
    constexpr double kWithin = 1.5;
    double ours = 0.0, gas = 0.0;
    const unsigned kSeeds[] = {3, 5, 7};
    for (unsigned seed : kSeeds) {
        ours += totalEnergySpread(kDipeptide, "", kSteps, seed) / std::size(kSeeds);
        gas += totalEnergySpread(kDipeptide, "POSTSOLVENT=NONE", kSteps, seed) / std::size(kSeeds);
    }
    const double peer = openmmSpread();
    std::printf("sigma(Etot) over 1 ps at 0.5 fs: defaults %.5f, POSTSOLVENT=NONE %.5f, OpenMM %.5f kcal/mol\n",
                ours, gas, peer);
    EXPECT_LT(ours, kWithin * gas);
    EXPECT_LT(ours, kWithin * peer);
    EXPECT_GT(ours, peer / kWithin);
}

// The temperature the table prints, the one the weak coupling holds and the one of the extended system count
// the same degrees of freedom: 3n - 6 in vacuum, less the constraints, 3n - 3 in a periodic box, 3n against
// soft walls (they exchange momentum with the atoms). Drawn velocities start at the target over that count.
TEST_F(DynRunTest, OneCountOfDegreesOfFreedom) {
    struct Case {
        const char* file;
        const char* keywords;
        int dof;
    };
    const Case kCases[] = {{kDipeptide, "NVT", 3 * 22 - 6},
                           {kDipeptide, "NVT SHAKE_H_BOND TIME_STEP=2", 3 * 22 - 6 - 12},
                           {kDipeptide, "H_NVT", 3 * 22 - 6},
                           {"butane.cur", "NVT2", 3 * 14 - 6},
                           {"methanes64.cur", "NVT", 3 * 320},
                           {"water216.cur", "NVT VDW=7.5 VDW2=9.0", 3 * 648 - 3}};
    for (const Case& c : kCases) {
        auto mol = prepared(c.file, c.keywords, -1);  // the set-up alone
        ASSERT_TRUE(mol);
        ASSERT_EQ(doDynamics(mol.get()), 0);
        EXPECT_EQ(thermalDegreesOfFreedom(mol.get()), c.dof) << c.keywords;
        EXPECT_NEAR(temperatureOver(mol.get(), c.dof), 300.0, 1e-6) << c.file << " " << c.keywords;
        for (int k = 0; k < 20; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ,
                                       mol->options.hEnsemble),
                      0);
            const double printed = temperatures(mol.get()).t[kPartAll];
            ASSERT_NEAR(printed, temperatureOver(mol.get(), c.dof), 1e-9 * printed) << c.keywords;
            ASSERT_NEAR(mol->dynamics.currentTemperature, printed, 1e-9 * printed) << c.keywords;
        }
    }
}

// Overall motion of the moving atoms: momentum (u·Å/ps) and angular momentum about their centre (u·Å²/ps).
struct Momenta {
    double linear = 0.0, angular = 0.0;
};
Momenta momenta(const MmMolecule* mol) {
    double M = 0.0, mr[3] = {}, p[3] = {};
    for (int a = 0; a < mol->nAtoms; ++a) {
        M += mol->atomMasses[a];
        for (int d = 0; d < 3; ++d) {
            mr[d] += mol->atomMasses[a] * mol->coords[3 * a + d];
            p[d] += mol->atomMasses[a] * mol->dynamics.velocities[3 * a + d];
        }
    }
    double L[3] = {};
    for (int a = 0; a < mol->nAtoms; ++a) {
        double r[3], v[3];
        for (int d = 0; d < 3; ++d) {
            r[d] = mol->coords[3 * a + d] - mr[d] / M;
            v[d] = mol->dynamics.velocities[3 * a + d];
        }
        L[0] += mol->atomMasses[a] * (r[1] * v[2] - r[2] * v[1]);
        L[1] += mol->atomMasses[a] * (r[2] * v[0] - r[0] * v[2]);
        L[2] += mol->atomMasses[a] * (r[0] * v[1] - r[1] * v[0]);
    }
    return {std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), std::sqrt(L[0] * L[0] + L[1] * L[1] + L[2] * L[2])};
}

// NVT for 10 ps at 300 K with the default keywords (1 fs steps): the printed temperature holds 300 K over the
// second half, and the molecule neither flies nor spins. Its drawn and given starting velocities carry no
// momentum and no angular momentum, and the coupling feeds none: rotation stays below a kelvin where the
// coupling of every kind of motion used to spin it up to about 2,000 K.
TEST_F(DynRunTest, FreeMoleculeHoldsTheTemperatureWithoutOverallMotion) {
    constexpr int kSteps = 10000;
    auto mol = prepared(kDipeptide, "NVT", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    const Momenta start = momenta(mol.get());
    EXPECT_LT(start.linear, 1e-9);
    EXPECT_LT(start.angular, 1e-9);
    std::vector<double> printed, trans, rot;
    for (int k = 0; k < kSteps; ++k) {
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
        if (k < kSteps / 2) continue;
        const TemperatureBreakdown t = temperatures(mol.get());
        printed.push_back(t.t[kPartAll]);
        trans.push_back(t.t[kPartTrans]);
        rot.push_back(t.t[kPartRot]);
    }
    const Momenta end = momenta(mol.get());
    std::printf("NVT 10 ps: T %.2f K (sd %.2f), T(trans) %.3g K, T(rot) %.3g K; |p| %.2g, |L| %.2g\n", mean(printed),
                stddev(printed), mean(trans), mean(rot), end.linear, end.angular);
    EXPECT_NEAR(mean(printed), 300.0, 10.0);
    EXPECT_LT(mean(trans), 1.0);
    EXPECT_LT(mean(rot), 1.0);

    // Given velocities with a spin and a drift lose both.
    auto given = prepared(kDipeptide, "NVE", 0);
    ASSERT_TRUE(given);
    const int n = given->nAtoms;
    given->atomExtra.assign(3 * static_cast<size_t>(n), 0.0);
    for (int a = 0; a < n; ++a) {
        const double* r = &given->coords[3 * a];
        const double v[3] = {3.0 - 2.0 * r[1], 1.0 + 2.0 * r[0], 0.5 * (a % 3)};
        std::copy(v, v + 3, &given->atomExtra[3 * a]);
    }
    ASSERT_EQ(doDynamics(given.get()), 0);
    const Momenta cleaned = momenta(given.get());
    EXPECT_LT(cleaned.linear, 1e-9);
    EXPECT_LT(cleaned.angular, 1e-9);
}

// Nose-Hoover chains without THERMOSTAT=: the chain couples within a run of 1 ps (with the record's fixed
// starting masses the second half of that run stayed at 155 K) and the output names the coupling time and the
// keyword.
TEST_F(DynRunTest, DefaultChainCouplesWithinAPicosecond) {
    constexpr int kSteps = 1000;
    auto mol = prepared(kDipeptide, "H_NVT PRINTLEV=1", 0);
    ASSERT_TRUE(mol);
    capturing() = true;
    ASSERT_EQ(doDynamics(mol.get()), 0);
    std::vector<double> temperature;
    for (int k = 0; k < kSteps; ++k) {
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, 2), 0);
        if (k >= kSteps / 2) temperature.push_back(mol->dynamics.currentTemperature);
    }
    capturing() = false;
    std::printf("H_NVT defaults, second half of 1 ps: T %.1f K (sd %.1f)\n", mean(temperature), stddev(temperature));
    EXPECT_NE(capturedText().find(" Nose-Hoover chain coupling time 0.050 ps (THERMOSTAT= in ps sets another)\n"),
              std::string::npos);
    // From the minimum the potential takes half the starting energy; the chain brings it back.
    EXPECT_NEAR(mean(temperature), 300.0, 30.0);
}

// The extended system's step row: step, time, conserved, kinetic and potential energy, the temperature with
// its translational and rotational parts, the constraint virial, the pressure and the volume; from print
// level 5 the 30 energy components of the step.
TEST_F(DynRunTest, ExtendedSystemRowShowsPressureAndVolume) {
    auto mol = prepared("methanes64.cur", "H_NPT BAROSTAT=0.2 PRINTLEV=5", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    capturing() = true;
    for (int k = 0; k < 9; ++k)  // the run's first step and nine: the row of step 10 is the last output
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, 4), 0);
    capturing() = false;
    const std::string out = capturedText();
    const size_t row = out.rfind(" Step: ");
    ASSERT_NE(row, std::string::npos) << out;
    std::istringstream fields(out.substr(row + 7));
    double value[11] = {};
    for (double& v : value) ASSERT_TRUE(fields >> v) << out.substr(row, 200);
    const double volume = mol->boxX * mol->boxY * mol->boxZ;
    EXPECT_EQ(value[0], mol->stepCounter + 1);
    EXPECT_NEAR(value[4], mol->dynamics.currentTemperature, 1e-3);
    EXPECT_NEAR(value[7], mol->forceField->energy[kETotal], 1e-4);
    EXPECT_NEAR(value[9], mol->dynamics.pressureVolume / (3.0 * volume * 1e-30 * 101325.0), 1e-4);
    EXPECT_NEAR(value[10], volume, 1e-4 * volume);
    std::string line;
    std::getline(fields, line);
    for (int k = 0; k < kFfEnergyTerms; ++k) {
        ASSERT_TRUE(std::getline(fields, line));
        int index = -1;
        double e = 0.0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %lf", &index, &e), 2) << line;
        EXPECT_EQ(index, k);
        EXPECT_NEAR(e, mol->forceField->energy[k], 1e-6) << k;
    }
}

}  // namespace
}  // namespace zq::dynamics
