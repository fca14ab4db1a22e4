// Runs of the dynamics driver on small molecules: the step table, checkpoints, records, energy conservation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/input_reader.h"
#include "mechanics/molecule/mm_services.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

namespace zq::dynamics {
namespace {

const std::string kData = std::string(ZQ_TEST_DATA) + "/";

// Reads the input file with extra keywords after its own and seeds the random source.
MmMoleculePtr loadJob(const std::string& file, const std::string& extra, unsigned seed = 7) {
    std::string text = zq::test::readFile(kData + file);
    const size_t eol = text.find('\n');
    text.insert(eol, " " + extra);
    std::unique_ptr<FILE, int (*)(FILE*)> f(fmemopen(text.data(), text.size(), "r"), fclose);
    char title[zq::molecule::kTitleBufferSize] = {};
    int32_t status = -1;
    MmMoleculePtr mol(loadFFfromFile(f.get(), " ", title, 0, &status));
    EXPECT_EQ(status, 0);
    if (mol) mol->randomSeed = static_cast<int32_t>(seed);
    std::srand(seed);
    clearGaussianCache();
    return mol;
}

double propValue(MmMolecule* mol, const char* name) {
    int isText = 0;
    const auto* v = static_cast<const double*>(getPropValues(name, &isText, 1, 1, 1, mol->propList.get()));
    return v ? *v : std::nan("");
}

class DynRunTest : public ShippedMmffTest {};

TEST_F(DynRunTest, ZeroCycleLimitRunsOneStepWithAHeader) {
    auto mol = loadJob("butane.cur", "OPTCYCLE=0 PRINTLEV=1");
    ASSERT_TRUE(mol);
    capturing() = true;
    ASSERT_EQ(checkMmSanity(mol.get()), 0);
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

}  // namespace
}  // namespace zq::dynamics
