// ZQMech as a child process on inputs that ask for more than a run can mean or hold: sizes refused before
// allocation, memory that runs out, and runs whose numbers blow up on every path that takes steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr const char* kWaterBody =
    "Water\n\nO    0.000000    0.000000    0.117300\nH    0.000000    0.757200   -0.469200\n"
    "H    0.000000   -0.757200   -0.469200\nEND\nBONDS\n1 2 1\n1 3 1\nEND\n";

struct MechRun {
    int status = -1;
    std::string output, retCode, archive;
};

// Runs ZQMech on the input in a fresh job folder; prefix words (a shell that limits it) go before it.
MechRun runMech(const TempDir& dir, const std::string& input, const std::vector<std::string>& prefix = {}) {
    writeFile(dir / "input.cur", input);
    std::vector<std::string> words = prefix;
    for (const std::string& w :
         {std::string(ZQ_MECH_PROGRAM), "*PATH*" + dir.path() + "/?NAME?water", std::string("-u"),
          std::string("-i"), std::string("input.cur"), std::string("-o"), std::string("output")})
        words.push_back(w);
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    MechRun r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    struct stat st;
    if (stat((dir / "archive").c_str(), &st) == 0) r.archive = readFile(dir / "archive");
    return r;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// No NaN or infinity anywhere in an archive (the builder reads its geometry back as the molecule).
void expectFiniteArchive(const std::string& archive) {
    for (const char* word : {"nan", "inf", "NAN", "INF"}) EXPECT_FALSE(has(archive, word)) << archive;
}

// Sizes from the input beyond what it can mean are refused with a message before anything is allocated
// (a profile of 2^31 points once took 16 GB; 1e8 points and MAX_CHECKPOINT=2e9 ended in 111).
TEST(MechLimits, SizesBeyondMeaningAreRefusedWithAMessage) {
    struct Case {
        const char* keywords;
        const char* dyncon;  // a DYNCON section, or none
        const char* message;
    };
    const Case kCases[] = {
        // The section's last number counts the points: 1e6 of them are allowed.
        {"MMFF94 SDYNCON", "1 2 0 0 0.95 0 1.05 2147483647",
         "The profile asks for 2147483647 points of 3 atoms"},
        {"MMFF94 SDYNCON", "1 2 0 0 0.95 0 1.05 100000000",
         "The profile asks for 100000000 points of 3 atoms"},
        {"MMFF94 DYNCON", "1 2 0 0 0.95 0 1.05 1000001", "The profile asks for 1000001 points of 3 atoms"},
        {"DYNAMICS MMFF94 CHECKPOINT=1 MAX_CHECKPOINT=2e9", nullptr, "Bad value for 'MAX_CHECKPOINT=2E9'"},
        {"DYNAMICS MMFF94 CHECKPOINT=1 MAX_CHECKPOINT=2000000000", nullptr,
         "Bad value for 'MAX_CHECKPOINT=2000000000'"},
        {"DYNAMICS MMFF94 MULTISTEP=2,2147483647", nullptr, "Bad value for 'MULTISTEP=2,2147483647'"},
        {"DYNAMICS MMFF94 REFRESH_TIME=-1", nullptr, "Bad value for 'REFRESH_TIME=-1'"},
        {"MMFF94 CONFANAL MAXCONFS=1000000000", nullptr, "Bad value for 'MAXCONFS=1000000000'"},
        {"MMFF94 SEARCHMETHOD=MC MCCONFS=2147483647", nullptr, "Bad value for 'MCCONFS=2147483647'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_limits");
        std::string input = std::string(c.keywords) + "\n" + kWaterBody;
        if (c.dyncon) input += std::string("DYNCON\n") + c.dyncon + "\nEND\n";
        const MechRun r = runMech(dir, input);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, c.message)) << r.output;
        EXPECT_FALSE(has(r.output, "Internal error")) << r.output;
        EXPECT_FALSE(has(r.output, "Successful completion")) << r.output;
    }
}

// Thirty-four waters on a 3 Å grid, 102 atoms, with bonds.
std::string waterCluster() {
    std::string atoms, bonds;
    char line[96];
    for (int w = 0; w < 34; ++w) {
        const double x = 3.0 * (w % 4), y = 3.0 * (w / 4 % 4), z = 3.0 * (w / 16);
        std::snprintf(line, sizeof line, "O %.4f %.4f %.4f\nH %.4f %.4f %.4f\nH %.4f %.4f %.4f\n", x, y,
                      z + 0.1173, x, y + 0.7572, z - 0.4692, x, y - 0.7572, z - 0.4692);
        atoms += line;
        std::snprintf(line, sizeof line, "%d %d 1\n%d %d 1\n", 3 * w + 1, 3 * w + 2, 3 * w + 1, 3 * w + 3);
        bonds += line;
    }
    return "Water cluster\n\n" + atoms + "END\nBONDS\n" + bonds + "END\n";
}

// A failed allocation once escaped to the crash trap and ended as 111 "Internal error": it ends with the
// out-of-memory status 12 and a message. The child's address space is limited to 1 GB, and a profile within
// the point bounds asks for a 1.2 GB table of geometries. (AddressSanitizer's operator new ends the process
// itself instead of throwing, and its shadow memory cannot live under such a limit: sanitizer builds test the
// same path in process, in engine_memory_tests.)
TEST(MechLimits, AllocationFailureEndsWithTheOutOfMemoryStatus) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's allocator never throws std::bad_alloc";
#endif
    TempDir dir("zq_limits");
    const std::string input =
        "MMFF94 DYNCON\n" + waterCluster() + "DYNCON\n1 2 0 0 0.95 0 1.05 500000\nEND\n";
    const MechRun r = runMech(dir, input, {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" \"$@\""});
    EXPECT_EQ(r.status, 12) << r.output;
    EXPECT_TRUE(has(r.output, "Unable to allocate memory for the calculation")) << r.output;
    EXPECT_TRUE(has(r.retCode, "Out of memory")) << r.retCode;
    EXPECT_FALSE(has(r.output, "Internal error")) << r.output;
}

// Every path that takes dynamics steps (the plain and multi-step recipes, the weak-coupling thermostats and
// barostat, the Nose-Hoover chains and their barostat, walls, SHAKE, a periodic box) ends a run that blows up
// with status 26 and keeps a finite geometry; a run that stays sound succeeds. Never NaN, never 111.
TEST(MechLimits, BlownUpStepsStopOnEveryDynamicsPath) {
    const char* kPaths[] = {
        "NVE",
        "NVT",
        "NVT2",
        "NVTCOLLIDE",
        "MULTISTEP=2",
        "SHAKE_H_BOND",
        "H_NVE",
        "H_NVT",
        "SOFTWALL CUBE=20 H_NPT PRESSURE=1000",
        "SOFTWALL CUBE=20 NPT PRESSURE=1000",
        "SOFTWALL CUBE=20 WALL_EPS=1000",
        "PBC CUBE=25 NVT",
        "EXTERNAL_FIELD=ELECTRIC FIELD_STRENGTH=1000",
    };
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        TempDir dir("zq_limits");
        const MechRun r = runMech(
            dir, std::string("DYNAMICS MMFF94 OPTCYCLE=200 TIME_STEP=100 ") + path + "\n" + kWaterBody);
        if (has(r.output, "ERROR: dynamics blew up"))
            EXPECT_EQ(r.status, 26) << r.output;
        else
            EXPECT_TRUE(r.status == 0 || (r.status >= 21 && r.status <= 25)) << r.status << r.output;
        EXPECT_FALSE(has(r.output, "Internal error")) << r.output;
        EXPECT_TRUE(has(r.archive, "GEOMETRY")) << r.output;
        expectFiniteArchive(r.archive);
    }
}

// Multi-step recipe numbers: 4 to 6 have rows without levels (every term on every full step) and run without
// an error line; a number without a row (9) is not refused by the keywords: the run says so and takes recipe
// 0, step for step (a fixed seed makes the runs comparable archive for archive).
TEST(MechLimits, RecipeNumbersWithoutLevelsOrRowsRun) {
    struct Case {
        const char* recipe;
        bool error;
        const char* using_;  // the recipe line of a run with levels of its own, or none
    };
    const Case kCases[] = {{"0", false, nullptr},
                           {"4", false, "Using muli-step algorithm 4"},
                           {"6", false, "Using muli-step algorithm 6"},
                           {"9", true, nullptr}};
    std::vector<std::string> archives;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.recipe);
        TempDir dir("zq_limits");
        const MechRun r = runMech(
            dir, std::string("DYNAMICS MMFF94 OPTCYCLE=30 RAND_SEED=7 MULTISTEP=") + c.recipe + "\n" + kWaterBody);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(has(r.output, " !!!!! Error !!! bad multi-step recipe value " + std::string(c.recipe) + "\n"),
                  c.error)
            << r.output;
        EXPECT_EQ(has(r.output, "Using muli-step algorithm"), c.using_ != nullptr) << r.output;
        if (c.using_) {
            EXPECT_TRUE(has(r.output, c.using_)) << r.output;
        }
        EXPECT_FALSE(has(r.output, "Bad value")) << r.output;
        EXPECT_TRUE(has(r.archive, "GEOMETRY")) << r.output;
        archives.push_back(r.archive);
    }
    EXPECT_EQ(archives[3], archives[0]);  // 9 ran recipe 0
    EXPECT_EQ(archives[2], archives[1]);  // 4 and 6 run alike
}

// A profile point driven to where its run cannot start (a hydrogen onto its oxygen, 1e-7 A away) is a point
// without an energy, in process or in worker slots; the profile ends sound and nothing reaches the archive
// as NaN. (A point whose run leaves a non-finite energy or geometry would stop the profile with status 26.)
// An end distance of 0 itself is no distance: refused with its line before anything runs.
TEST(MechLimits, ProfilePointsDrivenOntoEachOtherLeaveNoNaN) {
    {
        TempDir dir("zq_limits");
        const MechRun r = runMech(dir, std::string("MMFF94 SDYNCON\n") + kWaterBody +
                                           "DYNCON\n1 2 0 0 0.95 0 0.0 3\nEND\n");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_TRUE(has(r.output, "Bad constraint in input line 13: 0 is a distance not above 0")) << r.output;
    }
    for (const char* threads : {"", " CPUCNT=2"}) {
        SCOPED_TRACE(threads);
        TempDir dir("zq_limits");
        const MechRun r = runMech(dir, std::string("MMFF94 SDYNCON") + threads + "\n" + kWaterBody +
                                           "DYNCON\n1 2 0 0 0.95 0 1e-7 3\nEND\n");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(has(r.output, "lie at one point")) << r.output;
        EXPECT_FALSE(has(r.output, "Internal error")) << r.output;
        expectFiniteArchive(r.archive);
    }
}

}  // namespace
