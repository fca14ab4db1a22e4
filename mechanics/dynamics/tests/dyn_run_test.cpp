// Runs of the dynamics driver on small molecules: the step table, checkpoints, records, energy conservation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/dynamics/nose_hoover.h"
#include "mechanics/dynamics/tests/dyn_run_support.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/input_reader.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/prop_list.h"
#include "runtime/vdw_radii.h"
#include "testsupport/test_support.h"

using zq::molecule_io::kTitleBufferSize;
using zq::molecule_io::readMmFile;

namespace zq::dynamics {
namespace {

TEST_F(DynRunTest, ZeroCycleLimitRunsOneStepWithAHeader) {
    auto mol = loadJob("butane.cur", "OPTCYCLE=0 PRINTLEV=1");
    ASSERT_TRUE(mol);
    capturing() = true;
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
    mol->maxCycles = 0;
    ASSERT_EQ(doDynamics(mol.get()), 0);
    const std::string& out = capturedText();
    EXPECT_EQ(mol->stepCounter, 0);
    size_t rows = 0, pos = 0;
    while ((pos = out.find(" Step>  ", pos)) != std::string::npos) ++rows, ++pos;
    EXPECT_EQ(rows, 1u) << out;
    EXPECT_NE(out.find(" Step>    1 "), std::string::npos);
    EXPECT_NE(out.find(" ****:"), std::string::npos);
    for (int row = 11; row <= 14; ++row) EXPECT_NE(out.find(" Step> - " + std::to_string(row)), std::string::npos);
}


TEST_F(DynRunTest, HeadersAndMarksOverLongRuns) {
    auto mol = prepared("butane.cur", "PRINTLEV=1", 2499);
    ASSERT_TRUE(mol);
    capturing() = true;
    ASSERT_EQ(doDynamics(mol.get()), 0);
    const std::string& out = capturedText();
    size_t headers = 0, pos = 0;
    while ((pos = out.find(" ****:", pos)) != std::string::npos) ++headers, ++pos;
    EXPECT_EQ(headers, 3u);
    EXPECT_NE(out.find(" ****:"), std::string::npos);
    // Counter 998 shows 999; 999 shows 0 with its mark, 1000 shows 1.
    EXPECT_NE(out.find(" Step>  999 "), std::string::npos);
    EXPECT_NE(out.find(" Step> +  0 "), std::string::npos);
    EXPECT_NE(out.find(" Step> +  1 "), std::string::npos);
    EXPECT_EQ(mol->stepCounter, 2499);
    // The three records, in kcal/mol; the table's last total is the final energy.
    EXPECT_DOUBLE_EQ(propValue(mol.get(), "DYN_BASE_POT_E"), mol->dynamics.basePotentialEnergy);
    EXPECT_NEAR(propValue(mol.get(), "DYN_INIT_ENERGY"), propValue(mol.get(), "DYN_FINAL_ENERGY"), 0.2);
    EXPECT_GT(propValue(mol.get(), "DYN_INIT_ENERGY"), 0.0);
}

TEST_F(DynRunTest, CheckpointRing) {
    struct Case {
        std::string keywords;
        int slots, count;
    };
    // Ten steps apart, three slots over fifty steps: 10, 20, 30, 40, 50 into slots 0, 1, 2, 0, 1. Without a
    // slot count the store's own count (cycles / interval) serves.
    const Case cases[] = {{"CHECKPOINT=10 MAX_CHECKPOINT=3 OPTCYCLE=50", 3, 3}, {"CHECKPOINT=10 OPTCYCLE=50", 5, 5}};
    for (const Case& c : cases) {
        auto mol = prepared("butane.cur", c.keywords, 50);
        ASSERT_TRUE(mol);
        std::vector<std::vector<double>> at;  // coordinates after steps 40 and 50
        ASSERT_EQ(doDynamics(mol.get()), 0);
        EXPECT_EQ(mol->run.maxCheckpoints, c.slots);
        EXPECT_EQ(mol->run.nCheckpoints, c.count) << c.keywords;
        const int n = mol->nAtoms;
        // The last checkpoint (step 50) holds the final coordinates: slot 1 of the ring, slot 4 without one.
        const int last = c.slots == 3 ? 1 : 4;
        // Frames sit at the caller's atom index.
        for (int a = 0; a < n; ++a) {
            const size_t frame = (static_cast<size_t>(last) * n + mol->atomMapInverse[a]) * 7;
            for (int d = 0; d < 3; ++d)
                EXPECT_DOUBLE_EQ(mol->run.checkpointData[frame + d], mol->coords[3 * a + d]);
            EXPECT_DOUBLE_EQ(mol->run.checkpointData[frame + 3], mol->dynamics.atomCharges[a]);
            // No atomic dipoles.
            for (int d = 4; d < 7; ++d) EXPECT_EQ(mol->run.checkpointData[frame + d], 0.0);
        }
    }
}

int stopAtStepThree(double*, double*, double*, int* step) {
    if (*step == 3) MM_set_soft_kill(2);
    return 0;
}

TEST_F(DynRunTest, SoftStopEndsAfterTheStep) {
    // Checkpoints every step publish every step; the progress callback asks for the stop during step 3.
    auto mol = prepared("butane.cur", "PRINTLEV=1 CHECKPOINT=1 MAX_CHECKPOINT=2", 100);
    ASSERT_TRUE(mol);
    MM_SetMinimizeCB(stopAtStepThree);
    capturing() = true;
    const int status = doDynamics(mol.get());
    MM_SetMinimizeCB(nullptr);
    MM_set_soft_kill(0);
    EXPECT_EQ(status, kDynStopped);
    EXPECT_EQ(mol->stepCounter, 3);
    EXPECT_NE(capturedText().find(" Step>    4 "), std::string::npos);
    EXPECT_EQ(capturedText().find(" Step>    5 "), std::string::npos);
    EXPECT_NE(capturedText().find(" Job terminatide early\n"), std::string::npos);
    EXPECT_FALSE(std::isnan(propValue(mol.get(), "DYN_FINAL_ENERGY")));
}

TEST_F(DynRunTest, FrozenAtomsMustComeLast) {
    struct Case {
        std::vector<int> frozen;  // 0-based
        int status, moving;
        bool bitAfter;
    };
    const Case cases[] = {{{8, 9}, 0, 8, true}, {{3, 9}, kDynRefused, 10, true}, {{}, 0, 10, false}};
    for (const Case& c : cases) {
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(10, 0, "", &status));
        mol->nAtoms = 10;
        mol->flags |= kMmFrozenAtoms;
        zq::molecule::setMmPrintLevel(mol.get(), 0);
        for (int a : c.frozen) mol->atomMobility[a] = 0;
        zq::test::MessageCapture capture;
        EXPECT_EQ(checkFrozenAtoms(mol.get()), c.status);
        if (c.status == 0) {
            EXPECT_EQ(mol->dynamics.movingAtomCount, c.moving);
        }
        EXPECT_EQ((mol->flags & kMmFrozenAtoms) != 0, c.bitAfter);
    }
}

TEST_F(DynRunTest, WaterShakePairs) {
    auto mol = prepared("water.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    struct Case {
        int mode, count;
    };
    for (const Case c : {Case{1, 2}, Case{2, 3}, Case{3, 2}, Case{4, 3}, Case{0, 0}}) {
        mol->options.shakeMode = c.mode;
        ASSERT_EQ(buildShakeList(mol.get()), 0);
        EXPECT_EQ(mol->dynamics.shakeCount, c.count) << c.mode;
    }
    mol->options.shakeMode = 2;
    buildShakeList(mol.get());
    // The third constraint joins the hydrogens at the distance the reference lengths and angle give.
    EXPECT_EQ(mol->dynamics.shakePairs[4], 1);
    EXPECT_EQ(mol->dynamics.shakePairs[5], 2);
    const MmForceField* ff = mol->forceField.get();
    const double a = ff->bondR0[0], b = ff->bondR0[1], t = ff->angleParams[0];
    EXPECT_NEAR(mol->dynamics.shakeLengths[2], std::sqrt(a * a + b * b - 2 * a * b * std::cos(t)), 1e-12);
}

TEST_F(DynRunTest, FirstKickStartsFromTheSetUpGradient) {
    auto mol = prepared("butane.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    // A fresh set-up on the current structure, then the first-step forces.
    ASSERT_EQ(setUpAgain(mol.get()), 0);
    const int n = mol->nAtoms;
    const std::vector<double>& inverse = mol->dynamics.inverseMasses;
    std::vector<double> g(3 * n);
    int word = 1, status = 0;
    double e[kFfEnergyTerms];
    EXPECT_EQ(zq::energy::calcG(3 * n, mol->coords.data(), e, g.data(), nullptr, nullptr, nullptr, &word, &status,
                      mol->forceField.get()), zq::energy::kCalcOk);
    ASSERT_EQ(generateInitialForces(mol.get()), 0);
    double largest = 0.0;
    for (int i = 0; i < 3 * n; ++i) {
        EXPECT_NEAR(mol->dynamics.accelerations[i], -kForceToAccel * g[i] * inverse[i / 3], 1e-9);
        largest = std::max(largest, std::fabs(mol->dynamics.accelerations[i]));
    }
    EXPECT_GT(largest, 1.0);
}

TEST_F(DynRunTest, RunawayAtomStaysPut) {
    auto mol = prepared("butane.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    mol->dynamics.velocities[3] = 1e5;  // 50 Å in half a femtosecond
    const std::vector<double> before(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms);
    runMultiStepRecipe(mol.get(), false);
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(mol->coords[3 + d], before[3 + d]);
    }
    EXPECT_NE(mol->coords[6], before[6]);
}

struct Conservation {
    double ratio, drift;  // σ(Etot)/σ(KE); kcal/mol/ns
};

Conservation conservation(const std::string& file, const std::string& keywords, int steps) {
    auto mol = prepared(file, keywords, 0);
    EXPECT_TRUE(mol);
    if (!mol) return {};
    EXPECT_EQ(doDynamics(mol.get()), 0);
    const Trajectory t = stepOn(mol.get(), steps + 10);
    const std::vector<double> total(t.total.begin() + 10, t.total.end());
    const std::vector<double> kinetic(t.kinetic.begin() + 10, t.kinetic.end());
    return {stddev(total) / stddev(kinetic), slopePerNs(total, mol->options.timeStep)};
}

// Energy conservation at 0.5 fs: the fluctuation of the total against the kinetic one (RDKit's MMFF94 forces
// in a textbook velocity Verlet give 0.011) and, over 100 ps with ZQ_DYN_LONG, the drift.
TEST_F(DynRunTest, NveConservesEnergy) {
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    const int steps = longRun ? 200000 : 4000;  // 100 ps, else 2 ps
    for (const char* file : {"butane.cur", "ibuprofen.cur"}) {
        const Conservation half = conservation(file, "", steps);
        const Conservation full = conservation(file, "TIME_STEP=1", steps / 2);
        std::printf("%s: sigma(Etot)/sigma(KE) %.4f (1 fs: %.4f, %.1fx), drift %.4f kcal/mol/ns over %d steps\n",
                    file, half.ratio, full.ratio, full.ratio / half.ratio, half.drift, steps);
        EXPECT_LT(half.ratio, 0.02) << file;
        // The error of the scheme grows with the square of the step: about four times.
        EXPECT_GT(full.ratio / half.ratio, 2.5) << file;
        EXPECT_LT(full.ratio / half.ratio, 6.0) << file;
        if (longRun) {
            EXPECT_LT(std::fabs(half.drift), 0.1) << file;
        }
    }
}

// Largest relative deviation of a constrained distance, and largest RATTLE residual |u·r| / (d² (w_i + w_j))
// with a frozen atom's w taken as 0. A pair of two frozen atoms holds nothing.
struct ConstraintResiduals {
    double length = 0.0, velocity = 0.0;
};
ConstraintResiduals constraintResiduals(const MmMolecule* mol) {
    ConstraintResiduals r;
    const auto w = [&](int a) {
        const bool frozen = (mol->flags & kMmFrozenAtoms) && mol->atomMobility[a] == 0;
        return frozen ? 0.0 : mol->dynamics.inverseMasses[a];
    };
    for (int k = 0; k < mol->dynamics.shakeCount; ++k) {
        const int i = mol->dynamics.shakePairs[2 * k], j = mol->dynamics.shakePairs[2 * k + 1];
        const double d = mol->dynamics.shakeLengths[k];
        if (w(i) + w(j) == 0.0) continue;
        double s2 = 0.0, ur = 0.0;
        for (int c = 0; c < 3; ++c) {
            const double s = mol->coords[3 * i + c] - mol->coords[3 * j + c];
            s2 += s * s;
            ur += (mol->dynamics.velocities[3 * i + c] - mol->dynamics.velocities[3 * j + c]) * s;
        }
        r.length = std::max(r.length, std::fabs(std::sqrt(s2) - d) / d);
        r.velocity = std::max(r.velocity, std::fabs(ur) / (d * d * (w(i) + w(j))));
    }
    return r;
}

// SHAKE and RATTLE at 2 fs: every constraint holds at every step, and the total energy stays put.
TEST_F(DynRunTest, ConstraintsHoldAlongRuns) {
    struct Case {
        const char* file;
        const char* keywords;
        int constraints;
    };
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    const int steps = longRun ? 50000 : 300;
    for (const Case& c : {Case{"butane.cur", "SHAKE_H_BOND TIME_STEP=2", 10},
                          Case{"ibuprofen.cur", "SHAKE_H_BOND TIME_STEP=2", 18},
                          Case{"water.cur", "SHAKE_ANGLE_BOND TIME_STEP=2", 3}}) {
        auto mol = prepared(c.file, std::string(c.keywords) + " PRINTLEV=1", 0);
        ASSERT_TRUE(mol);
        capturedText().clear();
        capturing() = true;
        ASSERT_EQ(doDynamics(mol.get()), 0) << c.file;
        capturing() = false;
        ASSERT_EQ(mol->dynamics.shakeCount, c.constraints) << c.file;
        if (c.constraints == 3) {
            EXPECT_NE(capturedText().find(" SHAKE Constraints has been called\n Number of Constraints =          3\n"),
                      std::string::npos)
                << capturedText();
        }
        const double tau = mol->dynamics.shakeTolerance;
        ConstraintResiduals worst = constraintResiduals(mol.get());
        EXPECT_LE(worst.length, 2 * tau) << c.file << " after the set-up";
        std::vector<double> total, kinetic;
        for (int k = 0; k < steps; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), mol->options.initialTemperature, mol->options.pressure, 0.0,
                                       &mol->boxX, &mol->boxY, &mol->boxZ, -1),
                      0);
            const ConstraintResiduals r = constraintResiduals(mol.get());
            worst.length = std::max(worst.length, r.length);
            worst.velocity = std::max(worst.velocity, r.velocity);
            const double ke = kineticKcal(mol.get());
            if (k >= 10) total.push_back(ke + mol->forceField->energy[kETotal]), kinetic.push_back(ke);
        }
        // |d² - s²| within 2τ·d² keeps |s - d| within τ·d.
        EXPECT_LE(worst.length, 1.0001 * tau) << c.file;
        EXPECT_LE(worst.velocity, tau) << c.file;
        const double ratio = stddev(total) / stddev(kinetic);
        std::printf("%s %s: sigma(Etot)/sigma(KE) %.4f, drift %.4f kcal/mol/ns over %d steps\n", c.file,
                    c.keywords, ratio, slopePerNs(total, mol->options.timeStep), steps);
        // A lone rigid water has a constant potential: nothing to compare.
        if (c.constraints != 3) {
            EXPECT_LT(ratio, 0.1) << c.file;
        }
    }
}

// Methanol with its bonds to hydrogen held beside frozen atoms, default keywords otherwise (1 fs): the
// hydroxyl hydrogen frozen (its free oxygen used to take 1/17 of the error per RATTLE sweep and print "Too
// many iteration cycles (151) for SHAKE2" at every step), the hydroxyl pair frozen (a constraint with nothing
// to correct) and nothing frozen. Every constraint holds at every step and a frozen atom never moves.
TEST_F(DynRunTest, ConstraintsBesideFrozenAtomsHoldAlongRuns) {
    const std::string methanol =
        "Methanol\n\n"
        "C   -0.046800    0.662900    0.000000\n"
        "O   -0.046800   -0.756800    0.000000\n"
        "H   -1.086500    0.975500    0.000000\n"
        "H    0.437200    1.071000    0.889700\n"
        "H    0.437200    1.071000   -0.889700\n"
        "H    0.866300   -1.053000    0.000000\n"
        "END\nBONDS\n1 2 1\n1 3 1\n1 4 1\n1 5 1\n2 6 1\nEND\n";
    struct Case {
        const char* frozen;  // the FROZEN section's atoms
        int frozenCount;
    };
    for (const Case& c : {Case{"6", 1}, Case{"2 6", 2}, Case{"", 0}}) {
        SCOPED_TRACE(c.frozen);
        std::string job = std::string("DYNAMICS SHAKE_H_BOND TIME_STEP=1") +
                          (c.frozenCount > 0 ? " PARTIAL" : "") + "\n" + methanol;
        if (c.frozenCount > 0) job += std::string("FROZEN\n ") + c.frozen + "\nENDFROZEN\n";
        auto mol = readJobText(job);
        ASSERT_TRUE(mol);
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
        mol->maxCycles = 0;
        const std::vector<double> start = mol->coords;
        const auto frozenStayed = [&] {
            for (int a = 0; a < mol->nAtoms; ++a)
                for (int d = 0; d < 3 && mol->atomMobility[a] == 0; ++d)
                    if (mol->coords[3 * a + d] != start[3 * a + d]) return false;
            return true;
        };
        capturedText().clear();
        capturing() = true;
        ASSERT_EQ(doDynamics(mol.get()), 0);
        ASSERT_EQ(mol->dynamics.movingAtomCount, mol->nAtoms - c.frozenCount);
        ASSERT_EQ(mol->dynamics.shakeCount, 4);
        ASSERT_TRUE(frozenStayed());
        const double tau = mol->dynamics.shakeTolerance;
        ConstraintResiduals worst;
        for (int k = 0; k < 500; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), mol->options.initialTemperature, mol->options.pressure, 0.0,
                                       &mol->boxX, &mol->boxY, &mol->boxZ, -1),
                      0);
            const ConstraintResiduals r = constraintResiduals(mol.get());
            worst.length = std::max(worst.length, r.length);
            worst.velocity = std::max(worst.velocity, r.velocity);
            ASSERT_TRUE(frozenStayed()) << k;
        }
        capturing() = false;
        EXPECT_EQ(capturedText().find("Too many iteration cycles"), std::string::npos) << capturedText();
        EXPECT_LE(worst.length, 1.0001 * tau);
        EXPECT_LE(worst.velocity, tau);
        // The run moved: the free atoms are not where they started.
        EXPECT_GT(kineticKcal(mol.get()), 0.1);
    }
}

// Drawn velocities under constraints: none along a constraint, and the moving atoms at the target over their
// own degrees of freedom less the constraints; a target of 0 K leaves finite (zero) velocities.
TEST_F(DynRunTest, StartingVelocitiesOnTheConstraints) {
    auto mol = prepared("butane.cur", "SHAKE_H_BOND TIME_STEP=2", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    const int n = mol->nAtoms;
    // Free, the molecule's overall translation and rotation are kept out as well; beside frozen atoms not.
    auto movingTemperature = [&](int m) {
        double mv2 = 0.0;
        for (int a = 0; a < m; ++a)
            for (int d = 0; d < 3; ++d)
                mv2 += mol->atomMasses[a] * std::pow(mol->dynamics.velocities[3 * a + d], 2);
        return 10.0 * mv2 / (3 * m - mol->dynamics.shakeCount - (m == n ? 6 : 0)) * kTempFromMv2;
    };
    struct Case {
        int frozen;
        double target;
    };
    for (const Case& c : {Case{0, 300.0}, Case{2, 300.0}, Case{0, 0.0}}) {
        mol->options.initialTemperature = c.target;
        if (c.frozen > 0) {
            mol->flags |= kMmFrozenAtoms;
            for (int a = n - c.frozen; a < n; ++a) mol->atomMobility[a] = 0;
            mol->dynamics.movingAtomCount = n - c.frozen;
        }
        ASSERT_EQ(assignStartingVelocities(mol.get(), mol->dynamics.velocities.data(), false), 0);
        EXPECT_NEAR(movingTemperature(n - c.frozen), c.target, 1e-6 * (1 + c.target)) << c.frozen;
        EXPECT_LE(constraintResiduals(mol.get()).velocity, 1e-6) << c.frozen;
        for (int i = 0; i < 3 * n; ++i) ASSERT_TRUE(std::isfinite(mol->dynamics.velocities[i]));
    }
}

// The van der Waals estimate of a water: three spheres less the lens of each O-H pair (the H-H overlap is not
// counted), against the lens volume of two spheres.
TEST_F(DynRunTest, VdwVolumeOfAWater) {
    auto mol = prepared("water.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    double radii[kVdwRadiusCount] = {};
    const int count = kVdwRadiusCount;
    getRegVdwRadii(radii, &count);
    const double R = radii[8], r = radii[1], pi = 3.1415926536;
    int o = 0;
    while (mol->atomicNumber[o] != 8) ++o;
    double expected = 4.0 / 3.0 * pi * (R * R * R + 2 * r * r * r), area = 0.0;
    for (int h = 0; h < 3; ++h) {
        if (h == o) continue;
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) d2 += std::pow(mol->coords[3 * h + c] - mol->coords[3 * o + c], 2);
        const double d = std::sqrt(d2);
        expected -= pi * std::pow(R + r - d, 2) * (d2 + 2 * d * r - 3 * r * r + 2 * d * R + 6 * r * R - 3 * R * R) /
                    (12 * d);
    }
    EXPECT_NEAR(estimateVdwVolumeArea(mol.get(), mol->coords.data(), -1, &area), expected, 1e-9);
    EXPECT_NEAR(estimateVdwVolumeArea(mol.get(), mol->coords.data(), 0, nullptr), expected, 1e-9);
    EXPECT_GT(area, 0.0);
    EXPECT_LT(area, 4 * pi * (R * R + 2 * r * r));
}

// A step far too long for its constraints ends the run with the mapped status and the warning.
TEST_F(DynRunTest, UnmetConstraintsEndTheRun) {
    auto mol = prepared("butane.cur", "SHAKE_ANGLE_BOND TIME_STEP=60 PRINTLEV=1", 200);
    ASSERT_TRUE(mol);
    capturing() = true;
    const int status = doDynamics(mol.get());
    capturing() = false;
    EXPECT_TRUE(status == kDynShakeFailed || status == kDynShakeDeviates || status == kDynRattleFailed) << status;
    EXPECT_NE(capturedText().find("Warning: Dynamics step failed (" + std::to_string(status) + ")\n"),
              std::string::npos);
    EXPECT_LT(mol->stepCounter, 200);
}

// Ethanol with its hydrogens' bonds and angles held at 2 fs and 600 K: the held distances leave RATTLE short
// of its tolerance within 151 sweeps at every step. It says so and takes the velocities as they stand, so the
// run goes its 2 ps; it used to sweep again and end at step 1 with status 25.
TEST_F(DynRunTest, RattleShortOfItsToleranceLetsTheRunGoOn) {
    auto mol = readJobText(
        "DYNAMICS MMFF94 NVE SHAKE_H_ANGLE_BOND TIME_STEP=2 SIM_TIME=2 DYN_TEMP=600 DEFUNITS=KCAL PRINTLEV=1\n"
        "Ethanol, distorted\n\n"
        "C -1.2 0.05 0.0\nC 0.3 -0.1 0.05\nO 0.85 1.2 0.0\nH -1.6 1.1 0.1\nH -1.6 -0.5 0.9\n"
        "H -1.6 -0.4 -0.95\nH 0.7 -0.65 0.95\nH 0.65 -0.7 -0.8\nH 1.85 1.1 0.05\nEND\n"
        "BONDS\n1 2 1\n2 3 1\n1 4 1\n1 5 1\n1 6 1\n2 7 1\n2 8 1\n3 9 1\nEND\n");
    ASSERT_TRUE(mol);
    ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);
    if (!mol->propList) mol->propList = std::make_unique<MmPropList>();
    capturedText().clear();
    capturing() = true;
    EXPECT_EQ(doDynamics(mol.get()), 0);
    capturing() = false;
    const std::string& out = capturedText();
    EXPECT_NE(out.find("Too many iteration cycles (151) for SHAKE2\n"), std::string::npos);
    EXPECT_EQ(out.find("Dynamics step failed"), std::string::npos) << out.substr(0, 2000);
    EXPECT_GE(mol->stepCounter * mol->options.timeStep, 1.99);  // ps
}

// The Nose-Hoover chain: H_NVE keeps its total like NVE; H_NVT holds the mean kinetic temperature at the
// target with the canonical variance 2/N_f, and its conserved energy stays put. The long form runs 200 ps.
// Butane's mean temperature is slow to settle (100 ps block means spread by about 13 K), hence its tolerance. At
// 2 fs with constraints the thermostatted conserved energy wanders as a random walk whose size goes with the
// square of the step (50 ps block means spread by about 0.1 kcal/mol at 2 fs, 0.03 at 1 fs; the same run
// without the chain shows none, a SHAKE tolerance of 1e-11 leaves it as it is): that case is held to the
// constrained runs' allowance of 0.02 kcal/mol/ns per degree of freedom.
TEST_F(DynRunTest, NoseHooverChains) {
    struct Case {
        const char* file;
        const char* keywords;
        int steps, longSteps;
        bool thermostat;
        double meanTolerance;  // K over the long run: about three standard errors, 1 % on the methane box
        bool perDegree = false;  // the drift bound is 0.02 kcal/mol/ns per degree of freedom, not 0.1
    };
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    for (const Case& c : {Case{"butane.cur", "H_NVE TIME_STEP=1", 2000, 100000, false, 0.0},
                          Case{"butane.cur", "H_NVT THERMOSTAT=0.1 TIME_STEP=1", 4000, 200000, true, 12.0},
                          Case{"butane.cur", "H_NVT THERMOSTAT=0.1 SHAKE_H_BOND TIME_STEP=2", 2000, 100000, true,
                               14.0, true},
                          Case{"methanes64.cur", "H_NVT THERMOSTAT=0.1 TIME_STEP=1", 300, 200000, true, 3.0}}) {
        auto mol = prepared(c.file, c.keywords, 0);
        ASSERT_TRUE(mol);
        ASSERT_EQ(doDynamics(mol.get()), 0) << c.keywords;
        const int steps = longRun ? c.longSteps : c.steps;
        std::vector<double> conserved, kinetic, temperature;
        for (int k = 0; k < steps; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), mol->options.initialTemperature, mol->options.pressure, 0.0,
                                       &mol->boxX, &mol->boxY, &mol->boxZ, mol->options.hEnsemble),
                      0);
            if (k < steps / 10) continue;
            conserved.push_back(mol->dynamics.totalEnergyPerMolecule / 4.184);
            kinetic.push_back(mol->dynamics.kineticEnergyPerMolecule / 4.184);
            temperature.push_back(mol->dynamics.currentTemperature);
        }
        const int nf = thermalDegreesOfFreedom(mol.get());
        const double T = mean(temperature), relVar = std::pow(stddev(temperature) / T, 2) * nf / 2.0;
        const double ratio = stddev(conserved) / stddev(kinetic);
        const double drift = slopePerNs(conserved, mol->options.timeStep);
        std::printf("%s %s: N_f %d, mean T %.2f K, Var(T)/T^2 %.3f of 2/N_f, sigma(E)/sigma(KE) %.4f, drift %.3f "
                    "kcal/mol/ns over %d steps\n",
                    c.file, c.keywords, nf, T, relVar, ratio, drift, steps);
        EXPECT_LT(ratio, 0.1) << c.keywords;
        // The box's short form is still taking up its first thermostat period.
        if (c.thermostat && (longRun || c.steps >= 2000)) {
            EXPECT_NEAR(T, 300.0, longRun ? c.meanTolerance : 45.0) << c.keywords;
            if (longRun) {
                EXPECT_NEAR(relVar, 1.0, 0.1) << c.keywords;
                EXPECT_LT(std::fabs(drift), c.perDegree ? 0.02 * nf : 0.1) << c.keywords;
            }
        }
    }
}

// The MTK barostat. H_NPH keeps its extended energy (kinetic, potential, ½W·vε², P0·V) while the box breathes:
// the periodic water box (the list driver's virial) and the methane gas against its soft walls (the walls'
// virial; the gas at about 2.6 atm expands). H_NPT with rigid waters runs the iterated SHAKE and RATTLE and holds
// every constraint. The long form (ZQ_DYN_LONG) runs the rigid box 20 ps to settle and 100 ps to measure: the mean
// pressure within two standard errors (of 1 ps block means) of the target, the mean temperature within 1 %, and
// the volume fluctuation beside OpenMM's on its TIP3P box (tools/openmm_water_npt.py).
TEST_F(DynRunTest, NoseHooverBarostat) {
    struct Case {
        const char* file;
        const char* keywords;
        int steps;
        bool expands;
    };
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    for (const Case& c : {Case{"water216.cur", "H_NPH BAROSTAT=0.2 VDW=7.5 VDW2=9.0", 40, false},
                          Case{"methanes64.cur", "H_NPH BAROSTAT=0.2", 100, true},
                          Case{"water216.cur",
                               "H_NPT THERMOSTAT=0.1 BAROSTAT=0.2 VDW=7.5 VDW2=9.0 SHAKE_ANGLE_BOND TIME_STEP=2", 20,
                               false}}) {
        auto mol = prepared(c.file, c.keywords, 0);
        ASSERT_TRUE(mol);
        ASSERT_EQ(doDynamics(mol.get()), 0) << c.keywords;
        mol->nbSwitchIn = 0;  // the ramp-in would change the energy function under the run
        const double v0 = mol->boxX * mol->boxY * mol->boxZ;
        std::vector<double> conserved, kinetic;
        for (int k = 0; k < c.steps; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), mol->options.initialTemperature, mol->options.pressure, 0.0,
                                       &mol->boxX, &mol->boxY, &mol->boxZ, mol->options.hEnsemble),
                      0)
                << c.keywords;
            conserved.push_back(mol->dynamics.totalEnergyPerMolecule / 4.184 * moleculeCount(mol.get()));
            kinetic.push_back(mol->dynamics.kineticEnergyPerMolecule / 4.184 * moleculeCount(mol.get()));
        }
        const double v = mol->boxX * mol->boxY * mol->boxZ;
        const double ratio = stddev(conserved) / stddev(kinetic);
        std::printf("%s %s: volume %.1f -> %.1f A^3, sigma(E)/sigma(KE) %.4f\n", c.file, c.keywords, v0, v, ratio);
        EXPECT_LT(ratio, 0.05) << c.keywords;
        EXPECT_NE(v, v0) << c.keywords;
        if (c.expands) {
            EXPECT_GT(v, v0) << c.keywords;
        }
        EXPECT_DOUBLE_EQ(mol->boxX, mol->boxY);
        EXPECT_DOUBLE_EQ(mol->boxX, mol->boxZ);
        if (mol->dynamics.shakeCount > 0) {
            const ConstraintResiduals r = constraintResiduals(mol.get());
            EXPECT_LE(r.length, 1.0001 * mol->dynamics.shakeTolerance);
            EXPECT_LE(r.velocity, mol->dynamics.shakeTolerance);
        }
    }
    if (!longRun) return;
    auto mol = prepared("water216.cur",
                        "H_NPT THERMOSTAT=0.1 BAROSTAT=1 VDW=7.5 VDW2=9.0 SHAKE_ANGLE_BOND TIME_STEP=2 PRESSURE=1", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    std::vector<double> pressure, volume, temperature;
    for (int k = 0; k < 60000; ++k) {
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 1.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, 4), 0);
        if (k < 10000) continue;
        const double V = mol->boxX * mol->boxY * mol->boxZ;
        volume.push_back(V);
        pressure.push_back(mol->dynamics.pressureVolume / (3.0 * V * 1e-30 * 101325.0));
        temperature.push_back(mol->dynamics.currentTemperature);
    }
    std::vector<double> blocks;
    for (size_t b = 0; b + 500 <= pressure.size(); b += 500)
        blocks.push_back(mean(std::vector<double>(pressure.begin() + b, pressure.begin() + b + 500)));
    const double P = mean(pressure), error = stddev(blocks) / std::sqrt(blocks.size());
    const double V = mean(volume);
    const double kappa = std::pow(stddev(volume), 2) * 1e-30 / (1.380649e-23 * 300.0 * V) * 101325.0;
    std::string peer = zq::test::readFile(kData + "openmm_water_npt.txt");
    peer = peer.substr(peer.rfind('#'));
    peer = peer.substr(peer.find('\n') + 1);
    std::printf("water216 H_NPT rigid: mean P %.1f +- %.1f atm, mean T %.2f K, mean V %.1f A^3, sigma(V)/<V> %.5f, "
                "compressibility %.3e 1/atm; OpenMM TIP3P (mean V, sigma(V)/<V>, compressibility): %s",
                P, error, mean(temperature), V, stddev(volume) / V, kappa, peer.c_str());
    EXPECT_NEAR(P, 1.0, 2.0 * error);
    EXPECT_NEAR(mean(temperature), 300.0, 3.0);
}

// A barostat needs a box, and a periodic one the list drivers' virial; a box that a barostat squeezes below
// twice the cut-off ends the run with the cut-off message (weak coupling and the MTK barostat alike).
TEST_F(DynRunTest, BarostatBoxesAreChecked) {
    struct Case {
        const char* file;
        const char* keywords;
        bool cellMethod;  // the periodic box without the list mode
        const char* message;
    };
    const Case cases[] = {
        {"butane.cur", "H_NPT", false, "needs a box: give CUBE= or BOX_XYZ="},
        {"water216.cur", "H_NPH VDW=7.5 VDW2=9.0", true, "in a periodic box needs USE_MASA_NB"},
        {"water216.cur", "NPT VDW=7.5 VDW2=9.31 PRESSURE=300000", false, "exceeds half the periodic box edge"},
        {"water216.cur", "H_NPH BAROSTAT=0.02 VDW=7.5 VDW2=9.31 PRESSURE=300000", false,
         "exceeds half the periodic box edge"},
    };
    for (const Case& c : cases) {
        auto mol = prepared(c.file, c.keywords, 200);
        ASSERT_TRUE(mol) << c.keywords;
        if (c.cellMethod) mol->flags2 &= ~kListMode;
        capturedText().clear();
        capturing() = true;
        EXPECT_EQ(doDynamics(mol.get()), kDynRefused) << c.keywords;
        capturing() = false;
        const std::string& out = capturedText();
        const size_t at = out.find(c.message);
        EXPECT_NE(at, std::string::npos) << c.keywords << "\n" << out;
        EXPECT_EQ(out.find(c.message, at + 1), std::string::npos) << c.keywords << ": said once";
        EXPECT_LT(mol->stepCounter, 100) << c.keywords;
    }
}

TEST_F(DynRunTest, TermOverridesByAtomTypes) {
    auto mol = prepared("butane.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    MmForceField* ff = mol->forceField.get();
    const int c = ff->atomType[ff->bondAtoms[0]], h = 5;  // MMFF94 types: 1 alkyl carbon, 5 hydrogen on carbon
    DynamicsState::TermOverride bond, angle, torsion;
    bond.types[0] = h, bond.types[1] = c, bond.values[0] = 9.0, bond.values[1] = 1.2;  // reversed order matches
    angle.types[0] = c, angle.types[1] = h, angle.types[2] = h, angle.values[0] = 90.0, angle.values[1] = 0.7;
    for (int k = 0; k < 4; ++k) torsion.types[k] = c;
    torsion.values[0] = 1.5, torsion.values[1] = 2.5, torsion.values[2] = 3.5;
    mol->dynamics.bondOverrides = {bond};
    mol->dynamics.angleOverrides = {angle};
    mol->dynamics.torsionOverrides = {torsion};
    for (const char* kind : {"BOND", "ANGLE", "TORSION", "OTHER"}) applyTermOverrides(kind, mol.get());
    int bonds = 0, angles = 0, torsions = 0;
    for (int b = 0; b < ff->nBondTerms; ++b) {
        const int t0 = ff->atomType[ff->bondAtoms[2 * b]], t1 = ff->atomType[ff->bondAtoms[2 * b + 1]];
        const bool ch = (t0 == c && t1 == h) || (t0 == h && t1 == c);
        EXPECT_EQ(ff->bondR0[b] == 1.2, ch);
        bonds += ch;
    }
    for (int t = 0; t < ff->nAngleTerms; ++t) {
        const bool hch = ff->atomType[ff->angleAtoms[5 * t + 2]] == h && ff->atomType[ff->angleAtoms[5 * t + 4]] == h;
        EXPECT_EQ(std::fabs(ff->angleParams[4 * t] - M_PI / 2) < 1e-9, hch);
        angles += hch;
    }
    for (int t = 0; t < ff->nTorsionTerms; ++t) {
        bool cccc = true;
        for (int k = 0; k < 4; ++k) cccc = cccc && ff->atomType[ff->torsionAtoms[8 * t + k]] == c;
        EXPECT_EQ(ff->torsionV[4 * t + 2] == 3.5, cccc);
        torsions += cccc;
    }
    EXPECT_EQ(bonds, 10);
    EXPECT_EQ(angles, 8);  // H-C-H: three per methyl, one per methylene
    EXPECT_EQ(torsions, 1);
}

// 64 methanes in a 100 Å cube with soft walls, which exchange momentum with the gas: the table and the coupling
// both count all 3n = 960 degrees of freedom.
TEST_F(DynRunTest, MethaneGasStartsAtTheTargetByKind) {
    auto mol = prepared("methanes64.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    ASSERT_EQ(setUpAgain(mol.get()), 0);
    DofCounts dof;
    const TemperatureBreakdown t = temperatures(mol.get(), &dof);
    EXPECT_EQ(dof.part[kPartAll], 960);
    for (int p : {kPartTrans, kPartRot, kPartInternal}) EXPECT_NEAR(t.t[p], 300.0, 1e-6) << p;
    EXPECT_NEAR(t.t[kPartAll], 300.0, 1e-6);
}

struct EnsembleCase {
    const char* file;
    const char* keywords;
    int steps;
};

TEST_F(DynRunTest, WeakCouplingHoldsTheTemperature) {
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    const EnsembleCase cases[] = {{"methanes64.cur", "NVT", longRun ? 20000 : 300},
                                  {"methanes64.cur", "NVT2", longRun ? 20000 : 100},
                                  {"butane.cur", "NVT", longRun ? 200000 : 1000}};
    for (const EnsembleCase& c : cases) {
        auto mol = prepared(c.file, c.keywords, 0);
        ASSERT_TRUE(mol);
        ASSERT_EQ(doDynamics(mol.get()), 0);
        std::vector<double> current, trans, rot, vib, pressure;
        for (int k = 0; k < c.steps; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
            if (k < c.steps / 2) continue;
            current.push_back(mol->dynamics.currentTemperature);
            const TemperatureBreakdown t = temperatures(mol.get());
            trans.push_back(t.t[kPartTrans]);
            rot.push_back(t.t[kPartRot]);
            vib.push_back(t.t[kPartInternal]);
        }
        const int nf = 3 * mol->nAtoms - 6;
        const double m = mean(current), sd = stddev(current);
        std::printf("%s %s: T %.2f (sd %.2f, canonical %.2f), trans %.1f rot %.1f vib %.1f, P %.4f atm\n",
                    c.file, c.keywords, m, sd, std::sqrt(2.0 / nf) * 300.0, mean(trans), mean(rot), mean(vib),
                    mol->dynamics.avgPressure);
        if (std::string(c.keywords) == "NVT") {
            EXPECT_NEAR(m, 300.0, 6.0) << c.file;
            // The start hands kinetic energy to the potential for a few hundred steps: the variance is
            // measured on the long run only.
            if (longRun) {
                EXPECT_LT(sd * sd, 2.0 * 300.0 * 300.0 / nf) << c.file;
            }
        } else {
            for (double part : {mean(trans), mean(rot), mean(vib)}) EXPECT_NEAR(part, 300.0, 9.0) << c.keywords;
        }
        if (std::string(c.file) == "methanes64.cur" && std::string(c.keywords) == "NVT") {
            // The ideal gas: N k T / V in atm.
            const double ideal = 64 * 1.380649e-23 * 300.0 / (1e6 * 1e-30) / 101325.0;
            EXPECT_NEAR(mol->dynamics.avgPressure, ideal, 0.05 * ideal);
        }
    }
}

// The list drivers take one image of each fragment pair, so a cut-off beyond half the box edge (18.631 A
// here) would lose pairs without a word: the set-up refuses it before the first step.
TEST_F(DynRunTest, PeriodicCutoffBeyondHalfTheEdgeIsRefused) {
    const struct {
        const char* keywords;
        int status;
    } cases[] = {
        {"NVE", 1},                    // the default 9.5 A
        {"NVE CUT_OFF=9.4", 1},        // VDW2 9.4
        {"NVE VDW=7.5 VDW2=9.32", 1},  // just above 9.3155
        {"NVE VDW=7.5 VDW2=9.31", 0},
        {"NVE VDW=7.5 VDW2=9.0", 0},
    };
    for (const auto& c : cases) {
        auto mol = prepared("water216.cur", c.keywords, 0);
        ASSERT_TRUE(mol) << c.keywords;
        capturedText().clear();
        capturing() = true;
        EXPECT_EQ(doDynamics(mol.get()), c.status) << c.keywords;
        capturing() = false;
        const bool said = capturedText().find("exceeds half the periodic box edge 18.6310 A") != std::string::npos;
        EXPECT_EQ(said, c.status != 0) << c.keywords << "\n" << capturedText();
        if (c.status != 0) {
            EXPECT_LT(mol->stepCounter, 1) << c.keywords;
        }
    }
}

// A periodic box of 216 waters in the neighbour-list mode: every step evaluates every term, the run holds
// its energy, NPT moves the box. The long form (ZQ_DYN_LONG) equilibrates 20 ps under NVT and measures the
// NVE drift over 10 ps and NPT's volume jitter: after 2 ps the box still relaxes, and the measured energy of
// a relaxing box moves with it (-0.37 kJ/mol/ns per atom after 2 ps, -0.16 after 10, -0.06 after 20; at
// 0.25 fs -0.10 after 2 ps: the error of the time step). The cut-off is OpenMM's reference one (9 A switched from
// 7.5 A): the default 9.5 A would exceed half the 18.63 A edge, where one image no longer holds every pair.
TEST_F(DynRunTest, WaterBox) {
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    auto mol = prepared("water216.cur", "NVT VDW=7.5 VDW2=9.0", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    stepOn(mol.get(), longRun ? 40000 : 20);
    mol->options.ensembleKind = kNve;
    const int steps = longRun ? 20000 : 60;
    const Trajectory t = stepOn(mol.get(), steps);
    const double driftPerAtom = 4.184 * slopePerNs(t.total, mol->options.timeStep) / mol->nAtoms;  // kJ/mol/ns
    const double ratio = stddev(t.total) / stddev(t.kinetic);
    std::printf("water216 NVE: sigma(Etot)/sigma(KE) %.4f, drift %.4f kJ/mol/ns per atom over %d steps\n", ratio,
                driftPerAtom, steps);
    EXPECT_LT(ratio, 0.05);
    if (longRun) {
        EXPECT_LT(std::fabs(driftPerAtom), 0.1);
    }

    mol->options.ensembleKind = kNpt;
    mol->options.pressure = 1.0;
    std::vector<double> volume;
    for (int k = 0; k < (longRun ? 20000 : 20); ++k) {
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 1.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
        volume.push_back(mol->boxX * mol->boxY * mol->boxZ);
    }
    const double v = mean(volume);
    std::printf("water216 NPT: mean volume %.1f A^3, relative jitter %.5f, edge %.4f, mean P %.1f atm\n", v,
                stddev(volume) / v, mol->boxX, mol->dynamics.avgPressure);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(mol->boxX, mol->boxZ, 1e-9);
}

// Rigid waters at 2 fs: every constraint of the periodic box holds, and the long form (10 ps of NVE after
// 10 ps of weak coupling) drifts less than 0.1 kJ/mol/ns per atom.
TEST_F(DynRunTest, RigidWaterBox) {
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    auto mol = prepared("water216.cur", "NVT VDW=7.5 VDW2=9.0 SHAKE_ANGLE_BOND TIME_STEP=2", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    ASSERT_EQ(mol->dynamics.shakeCount, 3 * 216);
    stepOn(mol.get(), longRun ? 5000 : 10);
    mol->options.ensembleKind = kNve;
    const int steps = longRun ? 5000 : 20;
    const Trajectory t = stepOn(mol.get(), steps);
    const ConstraintResiduals r = constraintResiduals(mol.get());
    EXPECT_LE(r.length, 1.0001 * mol->dynamics.shakeTolerance);
    EXPECT_LE(r.velocity, mol->dynamics.shakeTolerance);
    const double driftPerAtom = 4.184 * slopePerNs(t.total, mol->options.timeStep) / mol->nAtoms;  // kJ/mol/ns
    std::printf("rigid water216 NVE: sigma(Etot)/sigma(KE) %.4f, drift %.4f kJ/mol/ns per atom over %d steps\n",
                stddev(t.total) / stddev(t.kinetic), driftPerAtom, steps);
    if (longRun) {
        EXPECT_LT(std::fabs(driftPerAtom), 0.1);
    }
}

// Given velocities (BEGINVELOCITY) lose the overall motion and are not redrawn; NEW_VEL draws new ones.
TEST_F(DynRunTest, GivenVelocities) {
    std::string text = zq::test::readFile(kData + "butane.cur");
    std::string section = "BEGINVELOCITY\n";
    for (int a = 0; a < 14; ++a) section += a == 0 ? "1.5 0.5 0.0\n" : "1.0 0.5 0.0\n";
    section += "END\n";
    zq::test::TempDir dir("zq_dyn");
    for (const char* extra : {"", "NEW_VELOCITIES"}) {
        std::string job = text;
        job.insert(job.find('\n'), std::string(" ") + extra);
        zq::test::writeFile(dir / "given.cur", job + section);
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen((dir / "given.cur").c_str(), "r"), fclose);
        char title[zq::molecule_io::kTitleBufferSize] = {};
        int32_t status = -1;
        capturing() = true;
        MmMoleculePtr given(zq::molecule_io::readMmFile(f.get(), " ", title, 0, &status));
        ASSERT_EQ(status, 0) << capturedText();
        std::srand(7);
        ASSERT_EQ(zq::driver::checkRun(given.get()), 0);
        given->maxCycles = -1;  // the set-up alone
        ASSERT_EQ(doDynamics(given.get()), 0);
        if (*extra == 0) {
            // Only the first atom moved relative to the others: 0.5 Å/ps along x, seen from the centre of mass.
            EXPECT_LT(given->dynamics.currentTemperature, 10.0);
            EXPECT_GT(given->dynamics.currentTemperature, 0.0);
            EXPECT_DOUBLE_EQ(given->dynamics.temperatureSum, given->dynamics.currentTemperature);
        } else {
            // Drawn at 300 K over the 3n - 6 degrees of freedom of a free molecule.
            EXPECT_NEAR(given->dynamics.currentTemperature, 300.0, 1e-9);
        }
    }
}

// P·V of NPH and NPT enters the potential energy in kcal/mol: 1 atm in (100 Å)³ is 61.018 J/mol·10³ = 14.584 kcal/mol.
TEST_F(DynRunTest, PressureVolumeTermInKcal) {
    auto mol = prepared("butane.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    mol->boxX = mol->boxY = mol->boxZ = 100.0;
    mol->options.pressure = 1.0;
    const double pv = 101325.0 * 1e-24 * 6.02214076e23 / 4184.0;
    for (int ensemble : {kNve, kNvt, kNph, kNpt}) {
        mol->options.ensembleKind = ensemble;
        KineticBreakdown k;
        EnergyBreakdown e;
        std::vector<double> v(mol->dynamics.velocities.begin(),
                              mol->dynamics.velocities.begin() + 3 * mol->nAtoms);
        decomposeKineticEnergy(mol.get(), 0, mol->coords.data(), v.data(), mol->atomMasses.data(), &k, nullptr,
                               nullptr, &e, nullptr, nullptr, nullptr);
        const bool withPv = ensemble == kNph || ensemble == kNpt;
        // The record's Avogadro constant is an older value: 1.5e-5 relative.
        EXPECT_NEAR(e.e[3] - mol->forceField->energy[kEWalls], withPv ? pv : 0.0, 1e-3) << ensemble;
        EXPECT_NEAR(e.e[0], e.e[1] + e.e[2] + e.e[3], 1e-9);
    }
}

// The position-Verlet step removes the mass-weighted mean velocity every fifth step, keeping Σ m·v².
TEST_F(DynRunTest, PositionVerletKeepsNoMomentum) {
    auto mol = prepared("butane.cur", "", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    for (int a = 0; a < mol->nAtoms; ++a) mol->dynamics.velocities[3 * a] += 2.0;  // a drift along x
    mol->options.ensembleKind = kPositionVerlet;
    mol->stepCounter = 4;  // the step about to be made is the fifth
    bool first = true;
    ASSERT_EQ(runPositionVerletStep(mol.get(), first), 0);
    double p[3] = {};
    for (int a = 0; a < mol->nAtoms; ++a)
        for (int d = 0; d < 3; ++d) p[d] += mol->atomMasses[a] * mol->dynamics.velocities[3 * a + d];
    for (double c : p) EXPECT_NEAR(c, 0.0, 1e-9);
}

// A second call continues the run: no new set-up, the counter and the time go on.
TEST_F(DynRunTest, ContinuedRun) {
    auto mol = prepared("butane.cur", "PRINTLEV=1", 20);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    const double time = mol->dynamics.simTime;
    const std::vector<double> v(mol->dynamics.velocities);
    mol->maxCycles = 40;
    capturing() = true;
    ASSERT_EQ(doDynamics(mol.get()), 0);
    EXPECT_EQ(mol->stepCounter, 40);
    EXPECT_NEAR(mol->dynamics.simTime, time + 20 * mol->options.timeStep, 1e-12);
    EXPECT_EQ(capturedText().find("Step> - 11"), std::string::npos);
    EXPECT_NE(capturedText().find(" Step>   41 "), std::string::npos) << capturedText();
}



// Energy with gradient of the record's force field at x (the term word of a plain gradient).
double energyAt(MmMolecule* mol, std::vector<double> x, std::vector<double>* g) {
    double e[kFfEnergyTerms] = {};
    std::vector<double> grad(x.size(), 0.0);
    int word = kWordGradient, status = 0;
    EXPECT_EQ(zq::energy::calcG(static_cast<int>(x.size()), x.data(), e, grad.data(), nullptr, nullptr, nullptr, &word, &status,
                      mol->forceField.get()), zq::energy::kCalcOk);
    if (g) *g = grad;
    return e[0];
}

// The barostat's virial is dE/d ln s under a uniform scaling s of the coordinates and the box: in the periodic
// box (fragment pairs inside and across the switch, folded images) and in a soft-walled one whose walls press
// on the outer methanes.
TEST_F(DynRunTest, VirialIsTheBoxScalingDerivative) {
    for (const char* keywords : {"NVE VDW=7.5 VDW2=9.0", "NVE CUBE=3"}) {
        const std::string file = std::string(keywords).find("CUBE") == std::string::npos ? "water216.cur"
                                                                                         : "water.cur";
        auto mol = prepared(file, keywords, 0);
        ASSERT_TRUE(mol);
        ASSERT_EQ(doDynamics(mol.get()), 0);
        const std::vector<double> x0 = mol->coords;
        const double box[3] = {mol->boxX, mol->boxY, mol->boxZ};
        auto scaled = [&](double s) {
            mol->boxX = s * box[0];
            mol->boxY = s * box[1];
            mol->boxZ = s * box[2];
            std::vector<double> x = x0;
            for (double& c : x) c *= s;
            return energyAt(mol.get(), x, nullptr);
        };
        const double h = 1e-5;
        const double numeric = (scaled(1.0 + h) - scaled(1.0 - h)) / (2.0 * h);
        scaled(1.0);
        const double virial = zq::energy::boxScalingVirial(*mol->forceField, x0.data());
        std::printf("%s %s: virial %.6f, difference quotient %.6f kcal/mol, wall part %.4f\n", file.c_str(),
                    keywords, virial, numeric, -mol->wallVirial);
        EXPECT_NEAR(virial, numeric, 1e-6 * std::fabs(numeric) + 1e-6) << keywords;
        if (file == "water.cur") {
            EXPECT_GT(mol->wallVirial, 1.0);  // the walls matter here
        }
    }
}

// The periodic driver along a water-box trajectory, across list rebuilds and wrapped molecules: the list
// it carries gives the energy a fresh list gives, and the gradient is the derivative of that energy.
TEST_F(DynRunTest, PeriodicDriverAlongATrajectory) {
    auto mol = prepared("water216.cur", "NVE VDW=7.5 VDW2=9.0", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    std::srand(3);
    int rebuilds = 0;
    for (int k = 0; k < 24; ++k) {
        stepOn(mol.get(), 1);
        if (mol->periodic.listDisplacement == 0.0) ++rebuilds;
        if (k % 3 != 0) continue;
        const std::vector<double> x = mol->coords;
        const double carried = mol->periodic.listDisplacement;
        std::vector<double> g;
        const double e = energyAt(mol.get(), x, &g);
        mol->periodic.listDisplacement = 1e3;  // the rule rebuilds at once
        EXPECT_NEAR(energyAt(mol.get(), x, nullptr), e, 1e-9 * std::fabs(e)) << "step " << k;
        mol->periodic.listDisplacement = carried;
        // Derivative along a random direction against five-point differences.
        std::vector<double> u(x.size());
        double norm = 0.0, slope = 0.0;
        for (double& c : u) {
            c = std::rand() / static_cast<double>(RAND_MAX) - 0.5;
            norm += c * c;
        }
        for (size_t i = 0; i < u.size(); ++i) slope += g[i] * u[i] / std::sqrt(norm);
        auto along = [&](double h) {
            std::vector<double> y = x;
            for (size_t i = 0; i < y.size(); ++i) y[i] += h * u[i] / std::sqrt(norm);
            return energyAt(mol.get(), y, nullptr);
        };
        const double h = 1e-4;
        const double fd = (8.0 * (along(h) - along(-h)) - (along(2 * h) - along(-2 * h))) / (12.0 * h);
        EXPECT_NEAR(slope, fd, 1e-6 * (1.0 + std::fabs(fd))) << "step " << k;
        mol->periodic.listDisplacement = carried;
    }
    EXPECT_GT(rebuilds, 0);
}

// The step's wrap moves whole molecules back into the box by an edge: the list built before it is kept (the
// rule counts only the common move added here), and the energy and gradient on it equal those before the
// wrap and a fresh list's.
TEST_F(DynRunTest, WrappedMoleculesKeepTheList) {
    auto mol = prepared("water216.cur", "NVE VDW=7.5 VDW2=9.0", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    stepOn(mol.get(), 5);
    const int n = mol->nAtoms;
    const double edge = mol->boxX, common = 0.01;
    // Half an edge along x puts about half the molecules past the box face.
    std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 3 * n);
    for (int a = 0; a < n; ++a) x[3 * a] += 0.5 * edge;
    mol->periodic.listDisplacement = 1e3;  // the list is built over these coordinates
    std::vector<double> before;
    const double e0 = energyAt(mol.get(), x, &before);
    ASSERT_EQ(mol->periodic.listDisplacement, 0.0);

    std::vector<double> y = x;
    const double margins[3] = {1.0, 1.0, 1.0};
    int moved = 0;
    wrapMoleculesInBox(mol.get(), y.data(), margins, &moved);
    EXPECT_GT(moved, 50);
    for (double& c : y) c += common;
    std::vector<double> kept, fresh;
    const double e1 = energyAt(mol.get(), y, &kept);
    EXPECT_NEAR(mol->periodic.listDisplacement, common, 1e-9);  // carried, not rebuilt
    mol->periodic.listDisplacement = 1e3;
    const double e2 = energyAt(mol.get(), y, &fresh);
    EXPECT_NEAR(e1, e0, 1e-9 * std::fabs(e0));
    EXPECT_NEAR(e1, e2, 1e-12 * std::fabs(e2));
    double largest = 0.0, worstFresh = 0.0, worstBefore = 0.0;
    for (size_t c = 0; c < kept.size(); ++c) {
        largest = std::max(largest, std::fabs(fresh[c]));
        worstFresh = std::max(worstFresh, std::fabs(kept[c] - fresh[c]));
        worstBefore = std::max(worstBefore, std::fabs(kept[c] - before[c]));
    }
    EXPECT_LE(worstFresh, 1e-12 * largest);
    EXPECT_LE(worstBefore, 1e-9 * largest);
}

// The first step of the position-Verlet step and of the Nose-Hoover chain in the neighbour-list mode rebuilds
// the list: an emptied list (as a stale one) would leave the water box without its non-bonded energy and forces
// in that step.
TEST_F(DynRunTest, FirstStepRebuildsTheList) {
    for (const char* keywords : {"NVE VDW=7.5 VDW2=9.0", "H_NVT VDW=7.5 VDW2=9.0"}) {
        auto mol = prepared("water216.cur", keywords, 0);
        ASSERT_TRUE(mol);
        ASSERT_EQ(doDynamics(mol.get()), 0);
        const std::vector<double> x0 = mol->coords;
        mol->periodic.listDisplacement = 1e3;  // the rule rebuilds at once
        const double fresh = energyAt(mol.get(), x0, nullptr);
        auto& set = mol->forceField->pairSets[1];
        std::fill(set.nbIndex.begin(), set.nbIndex.end(), 0);
        mol->periodic.listDisplacement = 0.0;
        mol->periodic.listRefCoords = x0;
        capturedText().clear();
        capturing() = true;  // the chain's step row
        if (mol->options.hEnsemble > 0) {
            mol->options.timeStep = 0.0;  // the step evaluates at the starting structure
            ASSERT_EQ(runNoseHooverStep(mol.get(), true, kHooverThermostat), 0);
        } else {
            mol->options.ensembleKind = kPositionVerlet;
            ASSERT_EQ(runPositionVerletStep(mol.get(), true), 0);
        }
        capturing() = false;
        EXPECT_NEAR(mol->forceField->energy[kETotal], fresh, 1e-9 * std::fabs(fresh)) << keywords;
    }
}

// The position-Verlet step keeps the pressure averages of the coupling step (restarted when the target
// changes) and prints its schedule after the row above print level 2.
TEST_F(DynRunTest, PositionVerletPressureAndSchedule) {
    auto mol = prepared("methanes64.cur", "NVE PRINTLEV=3", 0);
    ASSERT_TRUE(mol);
    ASSERT_EQ(doDynamics(mol.get()), 0);
    mol->options.ensembleKind = kPositionVerlet;
    capturing() = true;
    const double volume = mol->boxX * mol->boxY * mol->boxZ;
    double ideal = 0.0;  // mean of N k T / V over the steps, atm
    for (int k = 0; k < 20; ++k) {
        ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
        ideal += 64 * 1.380649e-23 * mol->dynamics.currentTemperature / (volume * 1e-30) / 101325.0 / 20.0;
    }
    EXPECT_EQ(mol->dynamics.avgCount, 20);
    EXPECT_NEAR(mol->dynamics.avgPressure, ideal, 0.02 * ideal);
    EXPECT_NE(mol->dynamics.pressureVolume, 0.0);
    const std::string& out = capturedText();
    const size_t row = out.find(" Step: ");
    ASSERT_NE(row, std::string::npos) << out;
    const std::string line = out.substr(row, out.find('\n', row) - row);
    EXPECT_NE(line.find(":000000> (0)"), std::string::npos) << line;
    // A new target restarts the averages.
    mol->options.initialTemperature = 250.0;
    ASSERT_EQ(runDynamicsSteps(mol.get(), 250.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
    EXPECT_EQ(mol->dynamics.avgCount, 1);
}


// AMBER99 in vacuum against OpenMM's Reference platform (tools/make_amber_openmm_trajectories.py: the
// same topology terms, masses, start positions and velocities, our four quarter steps): positions after
// 200 steps within 1e-6 A and the total energy within 1e-6 kcal/mol (our torsions' constant aside).
TEST_F(DynRunTest, AmberTrajectoriesMatchOpenMM) {
    std::istringstream ref(zq::test::readFile(kData + "amber/amber99_openmm_md.txt"));
    std::string line, name;
    int molecules = 0;
    while (std::getline(ref, line)) {
        if (line.rfind("M ", 0) != 0) continue;
        int n = 0;
        std::istringstream(line.substr(2)) >> name >> n;
        std::vector<double> x;
        double total = 0.0;
        while (static_cast<int>(x.size()) < 3 * n && std::getline(ref, line)) {
            std::istringstream row(line.substr(2));
            double c[3];
            row >> c[0] >> c[1] >> c[2];
            x.insert(x.end(), c, c + 3);
        }
        std::getline(ref, line);
        total = std::stod(line.substr(2));
        auto mol = prepared("amber/" + name + "_md.cur", "", 0);
        ASSERT_TRUE(mol) << name;
        ASSERT_EQ(doDynamics(mol.get()), 0) << name;
        for (int k = 1; k < 200; ++k)
            ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
        // The record may hold the atoms in another order than the input: compare each at its input index.
        double worst = 0.0;
        for (int a = 0; a < n; ++a) {
            const int input = mol->atomMapInverse.empty() ? a : mol->atomMapInverse[static_cast<size_t>(a)];
            for (int d = 0; d < 3; ++d)
                worst = std::max(worst, std::fabs(mol->coords[3 * a + d] - x[3 * static_cast<size_t>(input) + d]));
        }
        // A torsion fold stored with a negative amplitude is the AMBER term less twice its barrier.
        const MmForceField& ff = *mol->forceField;
        double offset = 0.0;
        for (int t = 0; t < ff.nTorsionTerms; ++t)
            for (int f = 0; f < 4; ++f) offset += std::min(ff.torsionV[static_cast<size_t>(4 * t + f)], 0.0);
        const double ours = kineticKcal(mol.get()) + ff.energy[kETotal] - offset;
        std::printf("%s: largest position difference %.2e A, total energy %.8f (OpenMM %.8f) kcal/mol\n",
                    name.c_str(), worst, ours, total);
        EXPECT_LT(worst, 1e-6) << name;
        EXPECT_NEAR(ours, total, 1e-6) << name;
        ++molecules;
    }
    EXPECT_EQ(molecules, 4);
}
// AMBER99 molecules with their bonds to hydrogen held, 2 fs NVE against OpenMM's Verlet with its own
// constraints (tools/openmm_constrained_nve.py): the same constraint count, the fluctuation of the total
// against the kinetic energy no worse than 1.5 times OpenMM's and, over 100 ps with ZQ_DYN_LONG, a drift no
// worse than 1.5 times OpenMM's or 0.02 kcal/mol/ns per degree of freedom.
TEST_F(DynRunTest, AmberConstrainedEnergyAgainstOpenMM) {
    const bool longRun = std::getenv("ZQ_DYN_LONG") != nullptr;
    const int steps = longRun ? 50000 : 1000;
    std::istringstream ref(zq::test::readFile(kData + "amber/openmm_constrained_nve.txt"));
    std::string line;
    int molecules = 0;
    while (std::getline(ref, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::string name;
        int dof = 0;
        double ratio = 0.0, drift = 0.0;
        std::istringstream(line) >> name >> dof >> ratio >> drift;
        auto mol = prepared("amber/" + name + "_md.cur", "SHAKE_H_BOND TIME_STEP=2", 0);
        ASSERT_TRUE(mol) << name;
        ASSERT_EQ(doDynamics(mol.get()), 0) << name;
        EXPECT_EQ(3 * mol->nAtoms - mol->dynamics.shakeCount, dof) << name;
        std::vector<double> total, kinetic;
        for (int k = 0; k < steps; ++k) {
            ASSERT_EQ(runDynamicsSteps(mol.get(), 300.0, 0.0, 0.0, &mol->boxX, &mol->boxY, &mol->boxZ, -1), 0);
            if (k % 10 != 9) continue;
            const double ke = kineticKcal(mol.get());
            kinetic.push_back(ke);
            total.push_back(ke + mol->forceField->energy[kETotal]);
        }
        const double ours = stddev(total) / stddev(kinetic);
        const double ourDrift = slopePerNs(total, 10 * mol->options.timeStep);
        std::printf("%s: sigma(Etot)/sigma(KE) %.4f (OpenMM %.4f), drift %.4f (OpenMM %.4f) kcal/mol/ns, %d steps\n",
                    name.c_str(), ours, ratio, ourDrift, drift, steps);
        EXPECT_LT(ours, 1.5 * ratio) << name;
        if (longRun) {
            EXPECT_TRUE(std::fabs(ourDrift) <= 1.5 * std::fabs(drift) || std::fabs(ourDrift) <= 0.02 * dof)
                << name << " " << ourDrift;
        }
        ++molecules;
    }
    EXPECT_EQ(molecules, 4);
}

}  // namespace
}  // namespace zq::dynamics
