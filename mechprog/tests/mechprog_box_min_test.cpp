// Runs the built ZQMech on a periodic-box minimisation of an ordinary liquid box: the job ends as a success
// with the final edge printed and recorded, though its relaxations stop at the search's cycle limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

// The value of a one-value property record, or NaN when the archive lacks it.
double propertyValue(const std::string& proparc, const std::string& record) {
    const size_t at = proparc.find(" " + record + " = ");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(proparc.c_str() + at + record.size() + 4, nullptr);
}

// 27 waters at liquid density (tools/make_water_box.py 27 1): the first relaxation runs out of the search's
// cycles, which used to end the job with -33 and exit 255 before any edge was tried.
TEST(MechBoxMinimisation, LiquidBoxEndsWithItsFinalEdge) {
    TempDir dir("zq_mechbox");
    writeFile(dir / "input.cur", readFile(std::string(ZQ_MECHPROG_DATA) + "/water27_box.cur"));
    zq::test::ChildProcess child = zq::test::spawnChild(
        {ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?box", "-u", "-i", "input.cur", "-o", "output"});
    const int status = zq::test::finishChild(child);
    const std::string output = readFile(dir / "output");
    const std::string proparc = readFile(dir / "proparc");
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("Reason for exit: Successful completion"), std::string::npos) << output;
    EXPECT_NE(output.find(" The initial relaxation stopped at its cycle limit"), std::string::npos) << output;

    const size_t at = output.find("\n Final Box Size = ");
    ASSERT_NE(at, std::string::npos) << output;
    const double printed = std::strtod(output.c_str() + at + 19, nullptr);
    const double recorded = propertyValue(proparc, "MM_FINAL_BOX_SIZE");
    EXPECT_NEAR(recorded, printed, 5e-7) << proparc;  // printed with six decimals
    // The edge the molecule was relaxed in last is the final one.
    EXPECT_NEAR(propertyValue(proparc, "PBC_CUBE_SIZE"), recorded, 1e-8) << proparc;
    // The start edge holds the waters at liquid density; a relaxed box of them stays within a tenth of it.
    EXPECT_NEAR(recorded, 9.32, 0.93);
    // Its relaxations ran without the final solvation: no solvation energy is claimed.
    EXPECT_EQ(proparc.find("SOLV"), std::string::npos) << proparc;
}

}  // namespace
