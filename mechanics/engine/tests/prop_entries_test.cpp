// The property formulas read through the exported entry, before and after a run started through the
// exported run entry.
#include <gtest/gtest.h>

#include "mechanics/engine/mm_engine.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"
#include "mechanics/properties/tests/formula_molecule.h"

using zq::forcefield::freeMmffStatics;

namespace {

using zq::test::makeFormulaMolecule;

// ENERGY is the last calculation's energy in hartree; WEIGHT sums the mass file's standard weights.
TEST(FormulaMoleculeTest, EnergyAndWeight) {
    resetJobSettings();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    zq::test::MessageCapture quiet(zq::test::MessageCapture::kDrop);

    MmMoleculePtr mol = makeFormulaMolecule();
    double value = -1.0;
    EXPECT_EQ(getMmProp(mol.get(), "=@ENERGY", nullptr, 0, &value), 4);
    EXPECT_EQ(getMmProp(mol.get(), "=@WEIGHT", nullptr, 0, &value), 0);
    EXPECT_EQ(value, 12.011 + 12.011 + 15.999 + 1.008 + 12.011 + 1.008);

    int status = -1;
    MmMoleculePtr water(createMmMolecule(3, 0, "OPT MMFF94 POSTSOLVENT=NONE NOSYMTRY", &status));
    const double xyz[3][3] = {{0.0, 0.0, 0.0}, {1.2, 0.0, 0.0}, {-0.24, 0.93, 0.0}};
    const int z[3] = {8, 1, 1};
    for (int a = 0; a < 3; ++a) setMmAtom(water.get(), a + 1, z[a], nullptr, nullptr, xyz[a], 0);
    setMmBond(water.get(), 1, 2, 1);
    setMmBond(water.get(), 1, 3, 1);
    EXPECT_EQ(getMmProp(water.get(), "=@energy*@hart2kj", nullptr, 0, &value), 4);
    ASSERT_EQ(startMmMinimize(water.get(), 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    ASSERT_NE(water->energy, 0.0);
    EXPECT_EQ(getMmProp(water.get(), "=@ENERGY", nullptr, 0, &value), 0);
    EXPECT_DOUBLE_EQ(value, water->energy / 627.5095602);  // the formula multiplies by the reciprocal
    EXPECT_EQ(getMmProp(water.get(), "=@energy*@hart2kj", nullptr, 0, &value), 0);
    EXPECT_NEAR(value, water->energy * 4.184, 1e-12);
    water->energy = 1e38;  // the driver's mark of an energy not computed
    EXPECT_EQ(getMmProp(water.get(), "=@ENERGY", nullptr, 0, &value), 4);

    // A dummy atom weighs nothing; an element the mass file lacks leaves the weight pending.
    water->atomicNumber[2] = 0;
    EXPECT_EQ(getMmProp(water.get(), "=@WEIGHT", nullptr, 0, &value), 0);
    EXPECT_EQ(value, 15.999 + 1.008);
    water->atomicNumber[2] = 104;
    EXPECT_EQ(getMmProp(water.get(), "=@WEIGHT", nullptr, 0, &value), 4);
    setProgramRoot("/nonexistent");
    water->atomicNumber[2] = 1;
    EXPECT_EQ(getMmProp(water.get(), "=@WEIGHT", nullptr, 0, &value), 4);

    resetJobSettings();
    freeMmffStatics();
}

}  // namespace
