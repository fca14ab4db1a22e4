// Runs the built ZQMech on the pharmacophore example (tyramine with a template of its own centres, moved):
// the single point, the thaw optimisation that records the match, a template no geometry can match, and
// one needing more centres than the molecule has.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const std::string kExample = std::string(ZQ_EXAMPLES) + "/pharmalign/";

struct EngineRunPharm {
    int status = -1;
    std::string output, retCode, proparc;
};

EngineRunPharm runExample(const TempDir& dir, const std::string& file, const std::string& keywords,
                     const std::string& extraCentres = "") {
    std::string input = readFile(kExample + file);
    input.replace(0, input.find('\n'), keywords);
    if (!extraCentres.empty()) input.insert(input.find("ENDPHARM"), extraCentres);
    writeFile(dir / "input.cur", input);
    const std::vector<std::string> words = {
        ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?tyramine", "-u", "-i", "input.cur", "-o", "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EngineRunPharm r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    r.proparc = readFile(dir / "proparc");
    return r;
}

TEST(MechPharmacophore, ExampleJobs) {
    const std::string kOneMatch = "PROP VALUE PHARM_MATCH_COUNT 1 BEGIN\n     1.0000000000 \n";
    const char* kSinglePoint = "TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1";
    struct Case {
        const char* file;
        const char* keywords;
        const char* extra;  // template centres added
        const char* retCode;
        const char* reason;   // line 2 of ret_code, at its start; "" not checked
        const char* message;  // in the output
        bool recorded;
    };
    const Case kCases[] = {
        // The single point reports its matches; only the final step of an optimisation records one.
        {"input.cur", "TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1 PRINTLEV=3", "", "    0 0 161",
         "Successful completion", "       1 :     1.000", false},
        {"input.cur", "OPT THAW TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1", "", "    0 0 161", "", "",
         true},
        // Nothing matches: status 2 with its own reason, never "ran out of optimization cycles".
        {"nomatch.cur", "TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1 PRINTLEV=1", "", "    2 0 161",
         "No pharmacophore match found", "  !!pharmacacaphore matching error [SP] 1.000000\n", false},
        {"nomatch.cur", kSinglePoint, "", "    2 0 161", "No pharmacophore match found",
         "  ** No pharmacophore match found ** \n", false},
        // Four HB centres where tyramine has two: the final step's matching fails with 8.
        {"input.cur", "OPT TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1",
         "HB_center 0.0 5.0 5.0 10 1.0 1.0 0\nHB_center 1.0 5.0 5.0 11 1.0 1.0 0\n"
         "HB_center 2.0 5.0 5.0 12 1.0 1.0 0\n",
         " 1008 0 161", "", "Template needs 4 but only have 2 (8)\n", false},
        // Template lines no match can use end the job as bad input (one NaN coordinate gave four matches
        // with a NaN score and exit 0; a negative radius matched with score 1; an unknown type was dropped
        // and the job ended as out of cycles).
        {"input.cur", kSinglePoint, "HB_center 0.0 1e999 5.0 10 1.0 1.0 0\n", "    1 0 161", "Error Occurred",
         "Bad HB_CENTER centre in input line 53: position not finite or beyond 1e6\n", false},
        {"input.cur", "OPT THAW TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1",
         "HB_center 0.0 5.0 5.0 10 -1.0 1.0 0\n", "    1 0 161", "Error Occurred",
         "Bad HB_CENTER centre in input line 53: negative radius\n", false},
        {"input.cur", kSinglePoint, "HB_center 0.0 5.0 5.0 10 1.0 1e999 0\n", "    1 0 161", "Error Occurred",
         "line 53: weight not finite or beyond 1e6\n", false},
        {"nomatch.cur", kSinglePoint, "HB_centre 0.0 5.0 5.0 10 1.0 1.0 0\n", "    1 0 161", "Error Occurred",
         "Unknown centre type HB_CENTRE in input line 53\n", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.keywords) + " " + c.extra);
        TempDir dir("zq_mechpharm");
        const EngineRunPharm r = runExample(dir, c.file, c.keywords, c.extra);
        EXPECT_EQ(r.retCode.rfind(c.retCode, 0), 0u) << r.retCode << r.output;
        const size_t line2 = r.retCode.find('\n') + 1;
        EXPECT_EQ(r.retCode.compare(line2, std::strlen(c.reason), c.reason), 0) << r.retCode;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(r.proparc.find(kOneMatch) != std::string::npos, c.recorded) << r.proparc;
        if (c.recorded) {
            EXPECT_NE(r.proparc.find("PROP VALUE PHARM_MATCH_SCORES 1  5 BEGIN\n     0.99999"),
                      std::string::npos);
            EXPECT_NE(
                r.proparc.find("PROP VALUE PHARM_MATCH_MAPS 1  3 BEGIN\n        0.0000000    1.0000000000 "
                               "   2.0000000000 \n"),
                std::string::npos);
        }
    }
}

// A template of more centres than a match can mean is bad input, whichever road meets it first (the single
// point, the first thaw step, the guided search's check): the input-error status with the template reader's
// message, in the RETURN file and the exit status alike, never an internal error.
TEST(MechPharmacophore, TemplatesOfTooManyCentresEndAsBadInput) {
    std::string centres;
    for (int k = 0; k < 1001; ++k)
        centres += "HB_center " + std::to_string(2.5 * k) + " 30.0 30.0 " + std::to_string(k + 10) + " 1.0 1.0 0\n";
    const char* kReason = "Template of 1004 centres: at most 1000 can be matched";
    for (const char* keywords : {"TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1",
                                 "OPT THAW TESTALIGN=4,1 MMFF94 PHARMSCALESTEPS=1,1,1,1,1,1",
                                 "OPT MMFF94 SEARCHMETHOD=SYST USEPHARM PHARMSCALESTEPS=1,1,1,1,1,1"}) {
        SCOPED_TRACE(keywords);
        TempDir dir("zq_mechpharm");
        const EngineRunPharm r = runExample(dir, "input.cur", keywords, centres);
        EXPECT_EQ(r.status, 1) << r.retCode;
        EXPECT_EQ(r.retCode.rfind("    1 0 161 ", 0), 0u) << r.retCode;
        EXPECT_NE(r.retCode.find(kReason), std::string::npos) << r.retCode;
        EXPECT_NE(r.output.find(std::string(" Pharmacophore template refused: ") + kReason), std::string::npos);
        EXPECT_EQ(r.output.find("Internal error"), std::string::npos);
    }
}

TEST(MechPharmacophore, GuidedConformerSearchRecordsItsMatches) {
    // USEPHARM: the search checks the template first; every conformer's run matches it in its thaw steps.
    TempDir dir("zq_mechpharm");
    const EngineRunPharm r =
        runExample(dir, "input.cur", "OPT MMFF94 SEARCHMETHOD=SYST USEPHARM PHARMSCALESTEPS=1,1,1,1,1,1");
    EXPECT_EQ(r.retCode.rfind("    0 0 161", 0), 0u) << r.retCode << r.output;
    EXPECT_NE(r.output.find("  Lowest energy conformation"), std::string::npos) << r.output;
    const size_t count = r.proparc.find("PROP VALUE PHARM_MATCH_COUNT 1 BEGIN\n");
    ASSERT_NE(count, std::string::npos) << r.proparc;
    EXPECT_GE(std::stod(r.proparc.substr(count + 37)), 1.0);
}

TEST(MechPharmacophore, GuidedSearchStopsOnAGoodMatchInProcessAndInASlot) {
    // The pre-scan ranks tyramine's 81 combinations by their score; the guided search minimises them in that
    // order. The first candidate matches with score 1.
    struct Case {
        const char* keywords;
        bool stops;
        int lines;  // candidates reported after the banner
    };
    const Case kCases[] = {
        {"MAXMATCHES=1 MINSCORE=0.5", true, 1},
        {"MAXMATCHES=1 MINSCORE=0.5 CPUCNT=1", true, 1},  // the slot hands its matches back
        {"MAXMATCHES=0", false, 81},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_mechpharm");
        const EngineRunPharm r = runExample(dir, "input.cur",
                                       std::string("OPT MMFF94 SEARCHMETHOD=SYST USEPHARM SKIPPROP PRINTLEV=1 "
                                                   "PHARMSCALESTEPS=1,1,1,1,1,1 ") +
                                           c.keywords);
        EXPECT_EQ(r.retCode.rfind("    0 0 161", 0), 0u) << r.retCode << r.output;
        const size_t banner = r.output.find("\n  Optimizing 81 likely conformers\n");
        ASSERT_NE(banner, std::string::npos) << r.output;
        // The pre-scan's lines give the score x 100 in the energy column.
        EXPECT_NE(r.output.find("\n    1      100.000"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find(" Found a match, exiting early\n") != std::string::npos, c.stops) << r.output;
        std::istringstream lines(r.output.substr(banner));
        std::string line;
        int reported = 0;
        while (std::getline(lines, line))
            if (std::regex_search(line, std::regex("^ +[0-9]+ "))) ++reported;
        EXPECT_EQ(reported, c.lines) << r.output;
    }
}

}  // namespace
