// Runs of the displaced MMFF94 suite whose Newton steps stalled at a large gradient: they must end with the
// gradient tests passed and on their reference energies, not on the energy and displacement tests alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/opt_driver.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_setup.h"

using zq::driver::optimizeMmMolecule;

namespace zq::driver {
namespace {

const std::string kStallSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";

class PcgStallTest : public ShippedMmffTest {};

TEST_F(PcgStallTest, StalledSuiteRunsReachTheGradientTolerance) {
    // The same displacement series as the driver's suite test, over the whole suite in order. These runs
    // used to end 600, 300 and 90 times above TOLG, 0.2, 0.03 and 0.005 kcal/mol above the reference.
    const std::set<std::string> names = {"CONBAI", "GESCIQ", "DARDEF"};
    const auto suite = zq::test::readSuiteSdf(kStallSuite + "MMFF94_hypervalent.sdf.gz");
    const auto want = zq::test::readOptimolTotals(kStallSuite + "MMFF94.energies");
    std::mt19937 gen(20261214);
    std::uniform_real_distribution<double> shake(-0.1, 0.1);
    int seen = 0;
    for (zq::test::SuiteMolecule m : suite) {
        for (double& v : m.xyz) v += shake(gen);
        if (!names.count(m.name)) continue;
        ++seen;
        int status = 0;
        auto mol = zq::test::buildSuiteMolecule(
            m, "OPT MMFF94 LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL", status);
        ASSERT_TRUE(mol && status == 0) << m.name;
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0) << m.name;
        EXPECT_EQ(optimizeMmMolecule(mol.get()), 0) << m.name;
        EXPECT_LE(mol->run.sharedGradient, mol->options.gradientTolerance) << m.name;
        EXPECT_NEAR(mol->energy, want.at(m.name), 1e-3) << m.name;
    }
    EXPECT_EQ(seen, static_cast<int>(names.size()));
}

}  // namespace
}  // namespace zq::driver
