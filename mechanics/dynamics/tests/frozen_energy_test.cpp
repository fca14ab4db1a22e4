// The frozen/non-frozen interaction energy of dynamics runs with a frozen group, by pair class, against
// direct sums over the frozen/moving atom pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/tests/dyn_run_support.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/nonbonded/nb_ranges.h"

namespace zq::dynamics {
namespace {

constexpr double kCoulombFactor = 332.0716;  // kcal/mol Å / e²
// The tables print eight decimals: half a unit in the last place, and the kernels' order of summation.
constexpr double kPrintedTolerance = 1e-8;  // kcal/mol
// The checkpoint record keeps doubles: only the order of summation differs from the loop's.
constexpr double kRecordTolerance = 1e-9;  // relative

struct PairEnergy {
    double elec = 0.0, vdw = 0.0;  // kcal/mol
};

// Interaction of two groups of atoms (inclusive 0-based ranges) in the pair form of the cell method, summed
// over every atom pair: Coulomb less the groups' monopole energy at the cut-off shared out over the pairs,
// and the 6-12 form with its (eps/30)(R*/r)^18 buffer up to the van der Waals switch-on distance. The
// geometries keep every pair off the polynomial tail beyond it.
PairEnergy groupPair(const MmForceField& ff, const double* x, int g0, int g1, int h0, int h1) {
    const double cutoff2 = ff.nbRanges[zq::nonbonded::kElecCutoff2];
    const double vdwOn = ff.nbRanges[zq::nonbonded::kVdwSwitchOn],
                 vdwOff = ff.nbRanges[zq::nonbonded::kVdwCutoff];
    double qg = 0.0, qh = 0.0;
    for (int a = g0; a <= g1; ++a) qg += ff.atomCharge[a];
    for (int b = h0; b <= h1; ++b) qh += ff.atomCharge[b];
    const double shift = kCoulombFactor * qg * qh / cutoff2 / ((g1 - g0 + 1) * (h1 - h0 + 1));
    const int t = ff.nVdwClasses;
    PairEnergy e;
    for (int a = g0; a <= g1; ++a)
        for (int b = h0; b <= h1; ++b) {
            double r2 = 0.0;
            for (int d = 0; d < 3; ++d) r2 += std::pow(x[3 * a + d] - x[3 * b + d], 2);
            const double r = std::sqrt(r2);
            e.elec += kCoulombFactor * ff.atomCharge[a] * ff.atomCharge[b] / r - shift;
            EXPECT_FALSE(r > vdwOn && r < vdwOff) << "pair " << a << "-" << b << " on the tail, r = " << r;
            if (r > vdwOn) continue;
            const int ca = ff.vdwClass[a], cb = ff.vdwClass[b];
            const size_t cell = std::max(ca, cb) + static_cast<size_t>(t) * std::min(ca, cb);
            const double R = ff.vdwRTable[cell], eps = ff.vdwEpsTable[cell];
            const double w = std::pow(R / r, 6);
            e.vdw += eps * w * (w - 2.0) + eps / 30.0 * w * w * w;
        }
    return e;
}

// The Eq and Er rows of the last frozen/non-frozen table in the output.
bool lastFrozenRows(const std::string& out, const std::string& head, int columns, std::vector<double>* eq,
                    std::vector<double>* er) {
    const size_t at = out.rfind(head);
    if (at == std::string::npos) return false;
    std::istringstream in(out.substr(at + head.size()));
    std::string label;
    eq->assign(columns, 0.0);
    er->assign(columns, 0.0);
    in >> label;
    for (double& v : *eq) in >> v;
    in >> label;
    for (double& v : *er) in >> v;
    return static_cast<bool>(in);
}

// Four moving waters in a row beside a frozen one, each at a separation that puts it in one pair class of the
// cell method whatever the grid's origin, and keeps it over the short run: with 8 Å cells a centre 3.2 Å off
// touches, 6.5 Å lies in the near list (the 27 cells around) without touching, 20 Å lies 2 or 3 cells off
// (nearest corners 8 or 16 Å apart, within the van der Waals class reach of 24 Å plus the groups' extent) and
// 44 Å 5 or 6 cells off (32 or 40 Å, beyond that reach and within the unswitched electrostatics of 50 Å). The
// waters lie across the row, so their centres share y and z.
std::string waterRow(int recipe) {
    const double row[] = {3.2, 6.5, 20.0, 44.0, 0.0};
    std::ostringstream job;
    job << "DYNAMICS MMFFUB NVE FARMPM=1 GRID_STEP=8 VDW=23 VDW2=24 FAR=30 FARELECT=50 FARELECT2=60 "
           "MULTISTEP="
        << recipe
        << " TRACK_NB_FROZEN_E CHECKPOINT=36 OPTCYCLE=36 PRINTLEV=1 DEFUNITS=KCAL POSTSOLVENT=NONE\n"
           "row of waters\n\n";
    for (double x : row)
        job << "O " << x << " 0.0 0.397815\nH " << x << " -0.763298 -0.199557\nH " << x
            << " 0.763636 -0.198259\n";
    job << "END\nBONDS\n";
    for (int w = 0; w < 5; ++w)
        job << 3 * w + 1 << " " << 3 * w + 2 << " 1\n" << 3 * w + 1 << " " << 3 * w + 3 << " 1\n";
    job << "END\nFROZEN\n13 14 15\nEND\n";
    return job.str();
}

// Recipes 2 and 3 keep the per-atom energies of the near and far cells at their level-0 steps, recipe 3 also
// those of the near list; the checkpoint at step counter 36 (the 37th step) is such a step in both, so every
// class is as of the checkpoint's coordinates.
TEST_F(DynRunTest, FrozenEnergyByClassFromTheRecipesTables) {
    for (int recipe : {2, 3}) {
        SCOPED_TRACE("MULTISTEP=" + std::to_string(recipe));
        auto mol = readJobText(waterRow(recipe));
        ASSERT_TRUE(mol);
        capturedText().clear();
        capturing() = true;
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0) << capturedText();
        mol->maxCycles = 36;
        const std::vector<double> start = mol->coords;
        ASSERT_EQ(doDynamics(mol.get()), 0) << capturedText();
        const std::string out = capturedText();
        EXPECT_EQ(out.find("Must use recipie"), std::string::npos);
        const MmForceField& ff = *mol->forceField;

        // The set-up's single point refreshes every class and reports them, at the starting structure.
        std::vector<double> eq, er;
        ASSERT_TRUE(
            lastFrozenRows(out, "Frozen <--> Non-Frozen, non-bonded interaction energy:", 8, &eq, &er));
        for (int k = 0; k < 4; ++k) {
            const PairEnergy e = groupPair(ff, start.data(), 12, 14, 3 * k, 3 * k + 2);
            EXPECT_NEAR(eq[k], e.elec, kPrintedTolerance) << "set-up, class " << k;
            EXPECT_NEAR(er[k], e.vdw, kPrintedTolerance) << "set-up, class " << k;
        }

        ASSERT_TRUE(
            lastFrozenRows(out, "Frozen <--> Non-Frozen (non-bonded) interaction energy:", 4, &eq, &er));
        double total = 0.0, vdw = 0.0;
        for (int k = 0; k < 4; ++k) {
            const PairEnergy e = groupPair(ff, mol->coords.data(), 12, 14, 3 * k, 3 * k + 2);
            // Every class holds its water: a class read from the wrong columns cannot pass.
            EXPECT_GT(std::fabs(e.elec), 1e4 * kPrintedTolerance) << "class " << k;
            EXPECT_NEAR(eq[k], e.elec, kPrintedTolerance) << "class " << k;
            EXPECT_NEAR(er[k], e.vdw, kPrintedTolerance) << "class " << k;
            total += e.elec + e.vdw;
            vdw += e.vdw;
        }
        ASSERT_GE(mol->run.checkpointExtra.size(), 10u);
        EXPECT_NEAR(mol->run.checkpointExtra[1], total, kRecordTolerance * (1.0 + std::fabs(total)));
        EXPECT_NEAR(mol->run.checkpointExtra[2], vdw, kRecordTolerance * (1.0 + std::fabs(vdw)));
    }
}

// Two waters, the second frozen. Recipe 1 keeps no per-atom energies: the touching pair of class 0 is the
// whole interaction (class 1, computed at the checkpoint, holds no pair) and classes 2 and 3 are left at 0
// with a warning. Without a recipe the measurement refuses the run.
TEST_F(DynRunTest, FrozenEnergyWithoutTheRecipesTables) {
    struct Case {
        const char* recipe;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"MULTISTEP=1", 0, "DEBUG: ERROR: Must use recipie which save temporary atomic energies!\n"},
        // Without a recipe the run is refused before it starts (the energy would be asked at its
        // checkpoints).
        {"", kDynRefused, "Must use Grid with cuttofs & multistep recipie with approx. hess\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        const std::string job =
            std::string("DYNAMICS MMFFUB NVE FARMPM=1 FARELECT=10 FARELECT2=11 ") + c.recipe +
            " TRACK_NB_FROZEN_E CHECKPOINT=5 OPTCYCLE=10 PRINTLEV=1 DEFUNITS=KCAL "
            "POSTSOLVENT=NONE\ntwo waters\n\n"
            "O -0.000338 0.397815 0.0\nH -0.763298 -0.199557 0.0\nH 0.763636 -0.198259 0.0\n"
            "O 0.1 2.9 0.3\nH -0.5 3.5 0.7\nH 0.6 3.4 -0.3\nEND\nBONDS\n1 2 1\n1 3 1\n4 5 1\n"
            "4 6 1\nEND\nFROZEN\n4 5 6\nEND\n";
        auto mol = readJobText(job);
        ASSERT_TRUE(mol);
        capturedText().clear();
        capturing() = true;
        if (c.status != 0) {
            EXPECT_EQ(zq::driver::checkRun(mol.get()), c.status);
            EXPECT_NE(capturedText().find(c.message), std::string::npos) << capturedText();
            continue;
        }
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0) << capturedText();
        mol->maxCycles = 10;
        ASSERT_EQ(doDynamics(mol.get()), c.status) << capturedText();
        const std::string out = capturedText();
        EXPECT_NE(out.find(c.message), std::string::npos);

        std::vector<double> eq, er;
        ASSERT_TRUE(
            lastFrozenRows(out, "Frozen <--> Non-Frozen (non-bonded) interaction energy:", 4, &eq, &er));
        const PairEnergy e = groupPair(*mol->forceField, mol->coords.data(), 3, 5, 0, 2);
        EXPECT_NE(e.vdw, 0.0);
        EXPECT_NEAR(eq[0], e.elec, kPrintedTolerance);
        EXPECT_NEAR(er[0], e.vdw, kPrintedTolerance);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(eq[k] + er[k], 0.0) << "class " << k;
        // Slot 1: the checkpoint at the last step.
        ASSERT_GE(mol->run.checkpointExtra.size(), 20u);
        EXPECT_NEAR(mol->run.checkpointExtra[12], e.vdw, kRecordTolerance * (1.0 + std::fabs(e.vdw)));
        EXPECT_NEAR(mol->run.checkpointExtra[11], e.elec + e.vdw,
                    kRecordTolerance * (1.0 + std::fabs(e.elec + e.vdw)));
    }
}

}  // namespace
}  // namespace zq::dynamics

namespace zq::dynamics {
namespace {

// The reader sorts a dynamics job's atoms (each heavy atom with its hydrogens): ethanol's last two input
// atoms are not the run's last two, and the refusal names the run's order in input numbers.
TEST_F(DynRunTest, FrozenAtomsOutsideTheRunsEndAreRefusedWithItsOrder) {
    const std::string ethanol =
        "ethanol\n\nC -1.2 0.05 0.0\nC 0.3 -0.1 0.05\nO 0.85 1.2 0.0\nH -1.6 1.1 0.1\nH -1.6 -0.5 0.9\n"
        "H -1.6 -0.4 -0.95\nH 0.7 -0.65 0.95\nH 0.65 -0.7 -0.8\nH 1.85 1.1 0.05\nEND\nBONDS\n1 2 1\n2 3 1\n"
        "1 4 1\n1 5 1\n1 6 1\n2 7 1\n2 8 1\n3 9 1\nEND\n";
    struct Case {
        const char* frozen;
        int status;
    };
    for (const Case& c : {Case{"8 9", kDynRefused}, Case{"3 9", 0}}) {
        SCOPED_TRACE(c.frozen);
        auto mol = readJobText("DYNAMICS MMFF94 PARTIAL POSTSOLVENT=NONE\n" + ethanol + "FROZEN\n" +
                               c.frozen + "\nEND\n");
        ASSERT_TRUE(mol);
        capturedText().clear();
        capturing() = true;
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0) << capturedText();
        mol->maxCycles = 2;
        EXPECT_EQ(doDynamics(mol.get()), c.status) << capturedText();
        const bool named =
            capturedText().find("(input numbers), whose last atoms may be frozen: 1 4 5 6 2 7 8 3 9\n") !=
            std::string::npos;
        EXPECT_EQ(named, c.status != 0) << capturedText();
        capturing() = false;
    }
}

}  // namespace
}  // namespace zq::dynamics
