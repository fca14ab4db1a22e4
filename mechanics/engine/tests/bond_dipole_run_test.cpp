// Optimisations of ethanol with the polarisable MMFF94 variant (MMFFUB=2, force-field code 12) through the
// exported run entry: the run succeeds with its non-bonded terms on, and the gradient it minimises is that
// of its energy, with the shipped parameters (no bond dipoles) and with a bond-dipole section of our own; a
// dynamics run's checkpoint frames carry the induced dipoles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mechanics/energy/tests/calc_g_probe.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/nonbonded/nb_pairs.h"
#include "runtime/job_settings.h"
#include "testsupport/finite_difference.h"
#include "testsupport/test_support.h"

using zq::forcefield::freeMmffStatics;

namespace {

using namespace zq::nonbonded;
using zq::test::calcGEnergy;

// The shipped example's distorted ethanol (examples/ethanol): C1, C2, O3, H4-H6 on C1, H7-H8 on C2, H9.
const int kElements[9] = {6, 6, 8, 1, 1, 1, 1, 1, 1};
const double kXyz[9][3] = {{-1.20, 0.05, 0.00}, {0.30, -0.10, 0.05},  {0.85, 1.20, 0.00},
                           {-1.60, 1.10, 0.10}, {-1.60, -0.50, 0.90}, {-1.60, -0.40, -0.95},
                           {0.70, -0.65, 0.95}, {0.65, -0.70, -0.80}, {1.85, 1.10, 0.05}};
const int kBonds[8][2] = {{1, 2}, {2, 3}, {1, 4}, {1, 5}, {1, 6}, {2, 7}, {2, 8}, {3, 9}};

// The test's bond dipoles (Debye): the oxygen along O-H from the hydroxyl hydrogen, C2 along C-O from the
// oxygen, and every hydrogen of a carbon along its C-H bond; the hydroxyl hydrogen (type 21) has no entry.
const char kDipoleSection[] =
    "$BEGIN DIPX\n"
    "6 21 -1 1.5 0.0\n"
    "1 6 -1 0.8 0.0\n"
    "5 1 -1 0.3 0.0\n"
    "$END\n";

// Gradients of the whole energy against central differences (relative-plus-absolute measure).
constexpr double kGradTolerance = 1e-6;
// The induced dipoles of one geometry solved twice, by the run and by a fresh single point: only the
// iteration's rounding differs.
constexpr double kDipoleTolerance = 1e-8;

struct Components {
    double elec = 0.0, vdw = 0.0, polar = 0.0;
};

Components componentsOf(const MmForceField& ff) {
    Components c;
    for (int cls = 0; cls < 5; ++cls) {
        c.elec += ff.energy[kEnergyClassFirst + 2 * cls];
        c.vdw += ff.energy[kEnergyClassFirst + 2 * cls + 1];
    }
    c.polar = ff.energy[kEnergyPolar];
    return c;
}

class BondDipoleRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        freeMmffStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    void TearDown() override {
        zq::test::removeMmffParamRoot(folder_);
        resetJobSettings();
    }

    // Runs the optimisation; the record stays with the molecule.
    MmMoleculePtr optimise(const char* keywords, int& status) {
        int made = -1;
        MmMoleculePtr mol(createMmMolecule(9, 0, keywords, &made));
        EXPECT_EQ(made, 0);
        for (int a = 0; a < 9; ++a) setMmAtom(mol.get(), a + 1, kElements[a], nullptr, nullptr, kXyz[a], 0);
        for (const auto& b : kBonds) setMmBond(mol.get(), b[0], b[1], 1);
        status = startMmMinimize(mol.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return mol;
    }

    // The gradient of the record at the input and at the optimised geometry against central differences.
    void checkGradient(MmMolecule& mol) {
        MmForceField* ff = mol.forceField.get();
        ASSERT_NE(ff, nullptr);
        // The run leaves the record on the minimiser's reduced coordinates: evaluate it on plain Cartesian
        // ones.
        ff->nReduced = 0;
        const std::vector<double> start(&kXyz[0][0], &kXyz[0][0] + 27);
        const std::vector<double> final(mol.coords.begin(), mol.coords.begin() + 27);
        for (const auto* x : {&start, &final}) {
            std::vector<double> g;
            calcGEnergy(ff, *x, &g);
            const auto numeric = zq::test::numericGradient(
                [&](const std::vector<double>& p) { return calcGEnergy(ff, p, nullptr); }, *x);
            EXPECT_LT(zq::test::maxScaledDiff(g, numeric), kGradTolerance)
                << (x == &start ? "input geometry" : "optimised geometry");
        }
    }

    std::string folder_;
};

// The shipped file has no bond dipoles: every atom goes without one, and the run has its charges, van der
// Waals terms and induced dipoles (polarisabilities from the VDW table). Ethanol's charge-charge energy is
// exactly 0: each of its 1-4 and farther pairs has an atom of MMFF94 charge 0 (C1 and the hydrogens on
// carbon), so only the induced dipoles carry its electrostatics here.
TEST_F(BondDipoleRunTest, ShippedParametersRunWithInducedDipoles) {
    zq::test::MessageCapture capture;
    int status = -1;
    MmMoleculePtr mol = optimise("OPT MMFFUB=2 DEFUNITS=KCAL", status);
    ASSERT_EQ(status, 0) << capture.text();
    EXPECT_EQ(capture.text().find("not available"), std::string::npos) << capture.text();
    const MmForceField& ff = *mol->forceField;
    EXPECT_EQ(mol->options.forceFieldCode, 12);
    for (int a = 0; a < 9; ++a) EXPECT_EQ(ff.polPartner[4 * a], -1) << a;
    EXPECT_GT(ff.polAlpha[2], 0.0);
    const Components c = componentsOf(ff);
    EXPECT_NE(c.vdw, 0.0);
    EXPECT_LT(c.polar, 0.0);
    EXPECT_EQ(c.elec, 0.0);
    checkGradient(*mol);
}

// With the test's section the dipoles add their charge-dipole and dipole-dipole terms to the electrostatics
// and polarise the atoms further; the hydroxyl hydrogen, without an entry, carries no dipole.
TEST_F(BondDipoleRunTest, BondDipoleSectionAddsItsTerms) {
    folder_ = zq::test::makeMmffParamRoot(kDipoleSection);
    ASSERT_FALSE(folder_.empty());
    zq::test::MessageCapture capture;
    int status = -1;
    MmMoleculePtr mol = optimise("OPT MMFFUB=2 POSTSOLVENT=NONE DEFUNITS=KCAL", status);
    ASSERT_EQ(status, 0) << capture.text();
    const MmForceField& ff = *mol->forceField;
    const int partners[9] = {-1, 2, 8, 0, 0, 0, 1, 1, -1};
    for (int a = 0; a < 9; ++a) EXPECT_EQ(ff.polPartner[4 * a], partners[a]) << a;
    const Components c = componentsOf(ff);
    EXPECT_NE(c.elec, 0.0);
    EXPECT_NE(c.vdw, 0.0);
    EXPECT_LT(c.polar, 0.0);
    checkGradient(*mol);
}

// A dynamics run through the library's run entry hands back checkpoint frames whose dipole columns are the
// induced dipoles of the polarisation model: those of a single point of a fresh record at the frame's
// coordinates, each at the caller's atom index.
TEST_F(BondDipoleRunTest, CheckpointFramesCarryTheInducedDipoles) {
    // A dynamics run takes each heavy atom followed by its hydrogens: C1 H4 H5 H6 C2 H7 H8 O3 H9.
    const int kSorted[9] = {0, 3, 4, 5, 1, 6, 7, 2, 8};
    int position[9] = {};
    for (int k = 0; k < 9; ++k) position[kSorted[k]] = k;
    const auto build = [&](const char* keywords, const double* xyz) {
        int made = -1;
        MmMoleculePtr mol(createMmMolecule(9, 0, keywords, &made));
        EXPECT_EQ(made, 0);
        for (int k = 0; k < 9; ++k)
            setMmAtom(mol.get(), k + 1, kElements[kSorted[k]], nullptr, nullptr,
                      xyz ? xyz + 7 * k : kXyz[kSorted[k]], 0);
        for (const auto& b : kBonds) setMmBond(mol.get(), position[b[0] - 1] + 1, position[b[1] - 1] + 1, 1);
        return mol;
    };
    zq::test::MessageCapture capture;
    MmMoleculePtr run = build("DYNAMICS MMFFUB=2 OPTCYCLE=20 CHECKPOINT=10 MAX_CHECKPOINT=2", nullptr);
    int count = 0;
    double* frames = nullptr;
    ASSERT_EQ(startMmMinimize2(run.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, &count, &frames, nullptr),
              0)
        << capture.text();
    ASSERT_EQ(count, 2);
    ASSERT_NE(frames, nullptr);

    // Slot 1 holds the checkpoint of step 20, the run's last; its positions are the single point's input.
    const double* last = frames + 9 * 7;
    MmMoleculePtr point = build("NOOPT MMFFUB=2", last);
    ASSERT_EQ(startMmMinimize(point.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const MmForceField& ff = *point->forceField;
    ASSERT_GE(ff.inducedDipoles.size(), 27u);
    double largest = 0.0;
    for (int a = 0; a < 9; ++a) {
        const int caller = point->atomMapInverse.empty() ? a : point->atomMapInverse[a];
        for (int d = 0; d < 3; ++d) {
            const double mu = ff.inducedDipoles[3 * a + d];
            EXPECT_NEAR(last[7 * caller + 4 + d], mu, kDipoleTolerance * (1.0 + std::fabs(mu)))
                << "atom " << caller + 1 << " axis " << d;
            largest = std::max(largest, std::fabs(last[7 * caller + 4 + d]));
        }
    }
    EXPECT_GT(largest, 1e-3);

    // The plain force field computes no atomic dipoles: its frames carry zeros there.
    MmMoleculePtr plain = build("DYNAMICS MMFF94 OPTCYCLE=20 CHECKPOINT=10 MAX_CHECKPOINT=2", nullptr);
    ASSERT_EQ(startMmMinimize2(plain.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, &count, &frames, nullptr),
              0);
    ASSERT_EQ(count, 2);
    for (int k = 0; k < 2 * 9; ++k)
        for (int d = 4; d < 7; ++d) EXPECT_EQ(frames[7 * k + d], 0.0) << k;
}

}  // namespace
