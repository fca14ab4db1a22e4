// Runs the built ZQMech as a child process on jobs whose energy cannot be computed as asked: the job ends
// with the refusing routine's status and its line once, never in "Successful completion".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

struct StatusRun {
    int status = -1;
    std::string output;  // the job's OUT file
    std::string retCode;
};

// The ethanol example with its keyword line replaced, run in a fresh job folder.
StatusRun runEthanol(const TempDir& dir, const std::string& keywords) {
    std::string input = readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur");
    input.replace(0, input.find('\n'), keywords);
    writeFile(dir / "input.cur", input);
    zq::test::ChildProcess child = zq::test::spawnChild(
        {ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?ethanol", "-u", "-i", "input.cur", "-o", "output"});
    StatusRun r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    return r;
}

size_t occurrences(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

// With a cut-off the cell driver computes the non-bonded energy, and it has no multipole far field: it
// refused every evaluation and the job still ended "Successful completion" with no non-bonded energy (4.2703
// archived for ethanol where FARMPM=1 gives 6.2203). The combination is refused before the run; without a
// cut-off (the oct tree) and with method 1 the job runs.
TEST(MechStatus, MultipoleMethodWithACutOffIsRefusedBeforeTheRun) {
    const std::string kLine = "Multipole expansion not valid with NB-cuttofs";
    struct Case {
        const char* keywords;
        bool refused;
    };
    const Case kCases[] = {
        {"MMFFUB FARMPM=3 FARELECT=10 FARELECT2=12 POSTSOLVENT=NONE", true},
        {"OPT MMFFUB FARMPM=3 FARELECT=10 FARELECT2=12 POSTSOLVENT=NONE", true},
        {"MMFFUB FARMPM=4 FARELECT=10 FARELECT2=12 PRINTLEV=2", true},
        {"OPT MMFF94 FARMPM=4 FARELECT=10 FARELECT2=12", true},  // default final solvation
        {"DYNAMICS MMFFUB FARMPM=3 FARELECT=10 FARELECT2=12 OPTCYCLE=5", true},
        {"OPT MMFFUB FARMPM=1 FARELECT=10 FARELECT2=12 POSTSOLVENT=NONE", false},
        {"OPT MMFFUB FARMPM=3 POSTSOLVENT=NONE", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_mechstatus");
        const StatusRun r = runEthanol(dir, c.keywords);
        if (c.refused) {
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_EQ(occurrences(r.output, kLine), 1u) << r.output;
            EXPECT_NE(r.retCode.find("Problem with molecule keywords (1)"), std::string::npos) << r.retCode;
            EXPECT_EQ(r.output.find("Successful completion"), std::string::npos) << r.output;
            EXPECT_EQ(r.retCode.find("Successful completion"), std::string::npos) << r.retCode;
        } else {
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find(kLine), std::string::npos) << r.output;
            EXPECT_NE(r.retCode.find("Successful completion"), std::string::npos) << r.retCode;
        }
    }
}

}  // namespace
