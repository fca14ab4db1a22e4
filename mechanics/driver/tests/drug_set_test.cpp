// The hardest starts of the drug set (unminimised embedder conformers, tests/data/drug_set.sdf.gz): the
// MMFF94s minimisations that took longest, five of them out of a budget of 500 cycles, must converge on the
// gradient test.
#include <gtest/gtest.h>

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

class DrugSetTest : public ShippedMmffTest {};

TEST_F(DrugSetTest, HardestStartsConvergeOnTheGradientTest) {
    // Sugars, phosphates, a zwitterion-forming base and a flexible nucleoside: they needed 274 to over 500
    // cycles (five ran out) while their line searches failed on the slopes of bound hydrogens.
    const std::set<std::string> names = {"methylglucoside_3",
                                         "metformin_3",
                                         "glucose_3",
                                         "glucose6p_3",
                                         "verapamil_3",
                                         "glucose_1",
                                         "chloropurineriboside_1",
                                         "metformin_2",
                                         "fructose16bp_2",
                                         "fructose16bp_1"};
    const auto set = zq::test::readSuiteSdf(std::string(ZQ_TEST_DATA) + "/drug_set.sdf.gz");
    int seen = 0;
    for (const auto& m : set) {
        if (!names.count(m.name)) continue;
        ++seen;
        int status = 0;
        auto mol = zq::test::buildSuiteMolecule(
            m, "OPT MMFF94S LONGVDW POSTSOLVENT=NONE OPTCYCLE=500 DEFUNITS=KCAL", status);
        ASSERT_TRUE(mol && status == 0) << m.name;
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0) << m.name;
        EXPECT_EQ(optimizeMmMolecule(mol.get()), 0) << m.name;
        EXPECT_LE(mol->run.sharedGradient, mol->options.gradientTolerance) << m.name;
    }
    EXPECT_EQ(seen, static_cast<int>(names.size()));
}

}  // namespace
}  // namespace zq::driver
