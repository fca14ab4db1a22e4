// Runs the built ZQMech as a child process on CHARMM jobs: the output names the terms the set-up does not
// build, and a molecule the CHARMM rules cannot type takes the fall-back chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const char* const kNotBuilt =
    "Notice: CHARMM angle, out-of-plane and torsion terms are not built; the energy holds bond stretches and "
    "van der Waals terms only\n";

struct EngineRunCharmm {
    int status = -1;
    std::string output;
    std::string retCode;
};

EngineRunCharmm runJob(const TempDir& dir, const std::string& input) {
    writeFile(dir / "input.cur", input);
    const std::vector<std::string> words = {
        ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?job", "-u", "-i", "input.cur", "-o", "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EngineRunCharmm r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    return r;
}

// The water example optimised with CHARMM: TIP3P types, the notice, a successful end.
TEST(MechCharmm, OptimisationSaysWhichTermsAreMissing) {
    std::string input = readFile(std::string(ZQ_EXAMPLES) + "/water/input.cur");
    input.replace(0, input.find('\n'), "OPT CHARMM PRINTLEV=2");
    TempDir dir("zq_mechcharmm");
    const EngineRunCharmm r = runJob(dir, input);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.retCode.rfind("    0 0 161 ZQMech\nSuccessful completion\n", 0), 0u) << r.retCode;
    EXPECT_NE(r.output.find(kNotBuilt), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" Method              :          CHARMM\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" Run Type            :    Optimization\n"), std::string::npos) << r.output;
}

// A quaternary carbon fits no CHARMM rule: with EXTEND (the default) the job says so and goes on to SYBYL.
TEST(MechCharmm, UntypableMoleculeTakesTheFallBackChain) {
    const std::string input =
        "OPT CHARMM\nNeopentane core\n\n"
        "C 0.0 0.0 0.0\nC 1.54 0.0 0.0\nC -0.51 1.45 0.0\nC -0.51 -0.73 1.26\nC -0.51 -0.73 -1.26\nEND\n"
        "BONDS\n1 2 1\n1 3 1\n1 4 1\n1 5 1\nEND\n";
    TempDir dir("zq_mechcharmm");
    const EngineRunCharmm r = runJob(dir, input);
    EXPECT_LT(r.status, 1000) << "ended by a signal";
    EXPECT_NE(r.output.find("Error in assigning types\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Fatal Error in determining Charmm Atom types. Trying Sybyl\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find(kNotBuilt), std::string::npos) << r.output;
}

}  // namespace
