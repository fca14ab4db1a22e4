// Runs the built ZQMech as a child process on job folders: runs, list files, switches, exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const std::string kWater = std::string(ZQ_EXAMPLES) + "/water/input.cur";

struct EngineRun {
    int status = -1;
    std::string stdoutText;
    std::string output;  // the job's OUT file
    std::string retCode;
};

// The builder's command-line form: '*PATH*<folder>/?NAME?<name>' with blanks written as '*'.
std::string pathWord(const std::string& folder, const std::string& name) {
    std::string f = folder + "/";
    for (char& c : f)
        if (c == ' ') c = '*';
    return "*PATH*" + f + "?NAME?" + name;
}

EngineRun runEngine(const std::string& folder, const std::vector<std::string>& extra,
                    const std::string& input = "input.cur") {
    std::vector<std::string> words = {ZQ_MECH_PROGRAM, pathWord(folder, "water"), "-u", "-i", input, "-o",
                                      "output"};
    words.insert(words.end(), extra.begin(), extra.end());
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EngineRun r;
    r.status = zq::test::finishChild(child, &r.stdoutText);
    r.output = readFile(folder + "/output");
    r.retCode = readFile(folder + "/ret_code");
    return r;
}

std::string retLine(const std::string& retCode, int line) {
    size_t start = 0;
    for (int i = 0; i < line && start != std::string::npos; ++i) {
        start = retCode.find('\n', start);
        if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    return retCode.substr(start, retCode.find('\n', start) - start);
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(MechProgram, RunsTheWaterExampleInAFolderWithABlank) {
    TempDir dir("zq_mech");
    const std::string job = dir / "job one";
    ASSERT_EQ(mkdir(job.c_str(), 0700), 0);
    writeFile(job + "/input.cur", readFile(kWater));
    const EngineRun r = runEngine(job, {});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("QUORVEL MODEL MECHANICS PROGRAM"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Reason for exit: Successful completion"), std::string::npos);
    EXPECT_EQ(retLine(r.retCode, 0).substr(0, 13), "    0 0 161 Z") << r.retCode;
    const std::string archive = readFile(job + "/archive");
    EXPECT_NE(archive.find("QUORVEL MODEL MECHANICS PROGRAM"), std::string::npos) << archive;
    EXPECT_NE(archive.find("GEOMETRY"), std::string::npos);
    EXPECT_TRUE(exists(job + "/proparc"));
    // Messages go to the OUT file only, unless -t asks for the console too.
    EXPECT_EQ(r.stdoutText.find("QUORVEL MODEL"), std::string::npos);
    const EngineRun tee = runEngine(job, {"-t"});
    EXPECT_EQ(tee.status, 0);
    EXPECT_NE(tee.stdoutText.find("QUORVEL MODEL MECHANICS PROGRAM"), std::string::npos);
}

TEST(MechProgram, EndsWithTheDocumentedCodesAndReasons) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* input;
        int status;
        const char* reason;      // line 2 of ret_code, at its start
        const char* outputText;  // in the OUT file; "" none
    };
    const Case kCases[] = {
        {"missing input", {}, "absent.cur", 1, "Unable to open input file '", ""},
        {"shared memory",
         {"-S", "-t"},
         "input.cur",
         1,
         "Illegal Memory Mode",
         "Shared Memory mode is deprecated"},
        {"too many threads", {"-DCPUCNT=17"}, "input.cur", 1, "Too many threads '17'", ""},
        {"param adjust", {"-P", "-c"}, "input.cur", 1, " Param-adjust not yet implemented", ""},
        {"folder mode wins over -P",
         {"-P", "-l"},
         "input.cur",
         1,
         "Error Occurred",
         "DEBUG: doQuorvelDir not implemented"},
        {"sixteen threads", {"-D", "CPUCNT=16"}, "input.cur", 0, "Successful completion", ""},
        {"unknown words",
         {"word", "-x"},
         "input.cur",
         0,
         "Successful completion",
         "WARNING: unknown command line option '-x' (a)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_mech");
        writeFile(dir / "input.cur", readFile(kWater));
        const EngineRun r = runEngine(dir.path(), c.extra, c.input);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_EQ(retLine(r.retCode, 1).rfind(c.reason, 0), 0u) << r.retCode;
        EXPECT_NE(r.output.find(c.outputText), std::string::npos) << r.output;
    }
}

// Geometries no calculation can start from once ended in "Successful completion" (or ran out of memory in
// the grid); the input reader and the set-up check refuse them with exit code 1 and say why.
TEST(MechProgram, MeaninglessGeometriesFail) {
    const std::string bonds = "END\nBONDS\n1 2 1\n1 3 1\nEND\n";
    struct Case {
        const char* name;
        std::string atoms;
        const char* reason;  // line 2 of ret_code, at its start
        const char* outputText;
    };
    const Case kCases[] = {
        {"one point", "O 0 0 0\nH 0 0 0\nH 0 0 0\n", "Problem with molecule keywords (1)",
         "Bonded atoms 'O1' (1) and 'H2' (2) lie at one point"},
        {"collapse when centred", "O 1e300 0 0\nH 1e300 0.7572 -0.5865\nH -1e300 -0.7572 -0.5865\n",
         "Error Occurred", "Atom coordinate 1e+300 out of range"},
        {"not a number", "O 0 0 0.1173\nH 0 nan -0.4692\nH 0 -0.7572 -0.4692\n", "Error Occurred",
         "Atom coordinate nan out of range"},
        {"infinite", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -inf\n", "Error Occurred",
         "Atom coordinate -inf out of range"},
        {"100,000 blanks", "O 0 0 0.1173\n" + std::string(100000, ' ') + "\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n",
         "Error Occurred", "Line 5 is longer than 254 characters"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_mech");
        writeFile(dir / "input.cur", "OPT MMFF94\nWater\n\n" + c.atoms + bonds);
        const EngineRun r = runEngine(dir.path(), {});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_EQ(retLine(r.retCode, 1).rfind(c.reason, 0), 0u) << r.retCode;
        EXPECT_NE(r.output.find(c.outputText), std::string::npos) << r.output;
    }
}

TEST(MechProgram, NewOutputSwitchTruncatesTheOutFile) {
    TempDir dir("zq_mech");
    writeFile(dir / "input.cur", readFile(kWater));
    for (const char* word : {"-new", "--"}) {
        SCOPED_TRACE(word);
        writeFile(dir / "output", "OLD TEXT\n");
        std::vector<std::string> extra = {word};
        if (std::string(word) == "--") extra.push_back("-n");
        const EngineRun r = runEngine(dir.path(), extra);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output.find("OLD TEXT"), std::string::npos);
        EXPECT_NE(r.output.find("QUORVEL MODEL"), std::string::npos);
    }
    writeFile(dir / "output", "OLD TEXT\n");
    const EngineRun kept = runEngine(dir.path(), {});
    EXPECT_EQ(kept.output.rfind("OLD TEXT\n", 0), 0u);
}

TEST(MechProgram, ListFileRunsItsFirstEntry) {
    const std::string water = readFile(kWater);
    struct Case {
        const char* name;
        std::string list;
        int status;
        const char* outputText;
        bool entryRun;
    };
    const Case kCases[] = {
        {"two entries", "#LIST PRINTLEV=1\n#LISTX\n#DODIR mol1\n" + water + "#DODIR mol2\n" + water, 0,
         "+++++    1 : mol1 \n", true},
        {"entry without a molecule", "#DODIR empty\n", 1, "+++++    1 : empty \n", false},
        {"entry with a refused keyword", "#LIST NOT_A_KEYWORD_AT_ALL\n#DODIR bad\n" + water, -1,
         "Problem with post (-D) keywords.", false},
        {"end before any entry", "#LIST OPT\n#ENDLIST\n#DODIR mol1\n" + water, 0,
         "================================================\n================================================"
         "\n",
         false},
        {"bad line", "#LIST OPT\nnonsense\n", 1, "Unable to parse List command:'nonsense'", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_mech");
        writeFile(dir / "input.cur", c.list);
        const EngineRun r = runEngine(dir.path(), {"-L"});
        if (c.status >= 0)
            EXPECT_EQ(r.status, c.status) << r.output;
        else
            EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(c.outputText), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("QUORVEL MODEL MECHANICS PROGRAM") != std::string::npos, c.entryRun)
            << r.output;
        EXPECT_EQ(r.output.find("mol2"), std::string::npos);
    }
}

TEST(MechProgram, ExitRemovesOnlyTheJobsOwnScratch) {
    TempDir dir("zq_mech");
    TempDir outside("zq_mech_keep");
    writeFile(dir / "input.cur", readFile(kWater));
    const std::string work = dir / "_wdir";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    writeFile(work + "/TAPE4.MM4", "scratch\n");
    writeFile(outside / "precious", "keep\n");
    ASSERT_EQ(symlink((outside / "precious").c_str(), (work + "/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir / ".doit.bat").c_str()), 0);
    // Generic names in the job folder are the user's: the MM4 program never writes there.
    for (const char* name : {"SUMMARY.TXT", "TAPE4.MM4", "FORCE.MAT", ".err"})
        writeFile(dir / name, "user\n");

    const EngineRun r = runEngine(dir.path(), {});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_FALSE(exists(work));
    EXPECT_FALSE(exists(dir / ".doit.bat"));
    EXPECT_EQ(readFile(outside / "precious"), "keep\n");
    for (const char* name : {"SUMMARY.TXT", "TAPE4.MM4", "FORCE.MAT", ".err"})
        EXPECT_EQ(readFile(dir / name), "user\n") << name;

    // A job that keeps its scratch files says where they are and deletes nothing.
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const EngineRun kept = runEngine(dir.path(), {"-DSAVEFILES"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_TRUE(exists(work));
    EXPECT_NE(kept.output.find("Scratch files saved in '"), std::string::npos) << kept.output;
}

}  // namespace
