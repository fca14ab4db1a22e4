// Runs the built ZQMech as a child process on job folders: runs, list files, switches, exit codes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace mechprog_process_test {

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

// Names of the temporaries left in a folder (files being replaced are written as "<name>.tmp<pid>").
std::string temporaries(const std::string& folder) {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp") != std::string::npos) names += name + " ";
    }
    return names;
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
         "Error in input file.  'nan' is not a number in line 5"},
        {"infinite", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -inf\n", "Error Occurred",
         "Error in input file.  '-inf' is not a number in line 6"},
        {"past the range of a double", "O 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -1e999\n",
         "Error Occurred", "Atom coordinate -inf out of range"},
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

// Dynamics values no run can mean once wrote an all-NaN geometry into the archive with exit 0: they are
// refused with the keyword's name and exit 1. A run that still blows up (a wall that crushes the molecule)
// stops with a failure and keeps its last sound geometry.
TEST(MechProgram, HostileDynamicsValuesNeverLeaveNaNInTheArchive) {
    const std::string water = readFile(kWater);
    const std::string molecule = water.substr(water.find('\n'));  // the title line on
    struct Case {
        const char* keywords;
        int status;           // -1: any failure but 1
        const char* message;  // in the OUT file
    };
    const Case kCases[] = {
        {"TIME_STEP=nan", 1, "Bad value for 'TIME_STEP=NAN'"},
        {"TIME_STEP=inf", 1, "Bad value for 'TIME_STEP=INF'"},
        {"TIME_STEP=0", 1, "Bad value for 'TIME_STEP=0'"},
        {"TIME_STEP=-1", 1, "Bad value for 'TIME_STEP=-1'"},
        {"TIME_STEP=1e6", 1, "Bad value for 'TIME_STEP=1E6': must lie from 0.001 to 100"},
        // A step that moves nothing: with SIM_TIME= once 2^31 rows and hundreds of gigabytes of output.
        {"TIME_STEP=1e-300 SIM_TIME=1", 1, "Bad value for 'TIME_STEP=1E-300': must lie from 0.001 to 100"},
        {"DYN_STEP=1", 1, "Bad value for 'DYN_STEP=1'"},
        {"DYN_TEMP=-5", 1, "Bad value for 'DYN_TEMP=-5'"},
        {"TEMP_INIT=nan", 1, "Bad value for 'TEMP_INIT=NAN'"},
        {"NPT PRESSURE=1e30", 1, "Bad value for 'PRESSURE=1E30'"},
        {"NPT PRESSURE=-inf", 1, "Bad value for 'PRESSURE=-INF'"},
        {"EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=inf", 1, "Bad value for 'FIELD_STRENGTH=INF'"},
        {"EXTERNAL_FIELD=ELECTRIC FIELD_STRENGTH=1e30", 1, "Bad value for 'FIELD_STRENGTH=1E30'"},
        {"SOFTWALL CUBE=0", 1, "Bad value for 'CUBE=0'"},
        {"SOFTWALL CUBE=nan", 1, "Bad value for 'CUBE=NAN'"},
        {"SOFTWALL BOX_XYZ=10,-10,10", 1, "Bad value for 'BOX_XYZ=10,-10,10'"},
        {"SOFTWALL CUBE=20 WALL_SIGMA=0", 1, "Bad value for 'WALL_SIGMA=0'"},
        {"SOFTWALL CUBE=20 WALL_EPS=nan", 1, "Bad value for 'WALL_EPS=NAN'"},
        {"SHAKE_BOND SHAKE_TOL=0", 1, "Bad value for 'SHAKE_TOL=0'"},
        {"NVT THERMOSTAT=-1", 1, "Bad value for 'THERMOSTAT=-1'"},
        {"SIM_TIME=inf", 1, "Bad value for 'SIM_TIME=INF'"},
        {"CHECKPOINT=1 MAX_CHECKPOINT=2000000000", 1, "Bad value for 'MAX_CHECKPOINT=2000000000'"},
        // The box is refused in the pair mode without lists too: its edge is below twice the 9.5 Å cut-off.
        {"PBC CUBE=10", 1, "exceeds half the periodic box edge"},
        {"SOFTWALL CUBE=0.5", -1, "ERROR: dynamics blew up"},
        {"TIME_STEP=100", -1, "ERROR: dynamics blew up"},  // the longest step allowed is too long for water
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_mech");
        writeFile(dir / "input.cur", std::string("DYNAMICS MMFF94 OPTCYCLE=200 ") + c.keywords + molecule);
        const EngineRun r = runEngine(dir.path(), {});
        if (c.status >= 0) {
            EXPECT_EQ(r.status, c.status) << r.output;
        } else {
            EXPECT_NE(r.status, 0) << r.output;
            EXPECT_NE(r.status, 1) << r.output;
        }
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(retLine(r.retCode, 1).rfind("Error Occurred", 0), 0u) << r.retCode;
        EXPECT_EQ(r.output.find("Successful completion"), std::string::npos) << r.output;
        // A run that blew up keeps the geometry of its last sound step.
        const std::string archive = readFile(dir / "archive");
        if (c.status < 0) {
            EXPECT_NE(archive.find("GEOMETRY"), std::string::npos) << archive;
        }
        for (const char* word : {"nan", "inf", "NAN", "INF"})
            EXPECT_EQ(archive.find(word), std::string::npos) << archive;
    }

    // More steps than the run's counter holds, judged on the steps (an ordinary step with a long run), is the
    // run set-up check's refusal: no step runs.
    TempDir dir("zq_mech");
    writeFile(dir / "input.cur", "DYNAMICS MMFF94 TIME_STEP=0.5 SIM_TIME=1e7" + molecule);
    const EngineRun r = runEngine(dir.path(), {});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(
        r.output.find(" Dynamics of 2147483647 or more steps at a time step of 0.5 fs is more than the step "
                      "counter holds (2147483646):\n give a longer TIME_STEP=, a shorter SIM_TIME= or a "
                      "smaller OPTCYCLE=\n"),
        std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("Step>"), std::string::npos) << r.output;
    EXPECT_EQ(retLine(r.retCode, 1), "Problem with molecule keywords (1)") << r.retCode;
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

// A FIFO would block the job and a device never ends: inputs that are not regular files are refused.
TEST(MechProgram, InputsThatAreNotRegularFilesAreRefused) {
    struct Case {
        const char* name;
        const char* input;  // -i
        const char* fifo;   // job file made a FIFO; null: none
        const char* reason;
    };
    const Case kCases[] = {
        {"input /dev/zero", "/dev/zero", nullptr, "Input file '/dev/zero' is not a regular file"},
        {"input /dev/urandom", "/dev/urandom", nullptr, "Input file '/dev/urandom' is not a regular file"},
        {"FIFO input", "input.cur", "input.cur", "Input file '<job>/input.cur' is not a regular file"},
        {"FIFO previous archive", "input.cur", "fort.11",
         "Previous archive '<job>/fort.11' is not a regular file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_mech");
        writeFile(dir / "input.cur", readFile(kWater));
        if (c.fifo) {
            unlink((dir / c.fifo).c_str());
            ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);
        }
        const EngineRun r = runEngine(dir.path(), {}, c.input);
        EXPECT_EQ(r.status, 1) << r.output;
        std::string reason = c.reason;
        const size_t at = reason.find("<job>");
        if (at != std::string::npos) reason.replace(at, 5, dir.path());
        EXPECT_EQ(retLine(r.retCode, 1), reason) << r.retCode;
    }
}

// A link planted in the job folder under the name of a file the job writes never carries the write outside:
// files replaced whole replace the link itself; the output, appended to in place, fails the job at its start;
// a PRIVATEIO file is not opened (its messages stay in the output); a PRIVATEIO name that leaves the job
// folder is refused and fails the job.
TEST(MechProgram, NoJobFileIsWrittenThroughAPlantedLink) {
    struct Case {
        const char* link;      // planted in the job folder, pointing at the outside file; null: none
        const char* keywords;  // replaces the water input's keyword line
        int status;
        const char* message;  // in the output, or in the RETURN reason when the output is the link
    };
    const Case kCases[] = {
        {"output", "OPT MMFF94", 3, "Unable to open output file"},
        {"proparc", "OPT MMFF94", 0, ""},
        {"archive", "OPT MMFF94", 0, ""},
        {"ret_code", "OPT MMFF94", 0, ""},
        {"dbg.txt", "OPT MMFF94 PRIVATEIO=dbg.txt", 0, "Unable to open the PRIVATEIO file '<job>/dbg.txt'"},
        {nullptr, "OPT MMFF94 PRIVATEIO=../notes", 1, "PRIVATEIO file name '../notes' refused"},
        {nullptr, "OPT MMFF94 PRIVATEIO=<outside>", 1, "PRIVATEIO file name '<outside>' refused"},
    };
    const std::string water = readFile(kWater);
    const std::string body = water.substr(water.find('\n'));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.link ? c.link : c.keywords);
        TempDir dir("zq_mech");
        TempDir outside("zq_mech_keep");
        const std::string precious = outside / "precious";
        writeFile(precious, "keep\n");
        const auto substitute = [&](std::string text) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"<job>", dir.path()},
                                             std::pair<std::string, std::string>{"<outside>", precious}}) {
                for (size_t at; (at = text.find(key)) != std::string::npos;)
                    text.replace(at, key.size(), value);
            }
            return text;
        };
        writeFile(dir / "input.cur", substitute(c.keywords) + body);
        if (c.link) {
            ASSERT_EQ(symlink(precious.c_str(), (dir / c.link).c_str()), 0);
        }
        const EngineRun r = runEngine(dir.path(), {});
        EXPECT_EQ(r.status, c.status) << r.output << r.retCode;
        EXPECT_EQ(readFile(precious), "keep\n");
        const std::string message = substitute(c.message);
        if (c.status == 3) {
            EXPECT_EQ(retLine(r.retCode, 1), message) << r.retCode;
        } else {
            EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
        }
        if (c.status == 0 && c.link && std::string(c.link) != "dbg.txt") {
            struct stat st {};
            ASSERT_EQ(lstat((dir / c.link).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));  // replaced by the job's own file
        }
    }
}

// The property archive is replaced whole through a temporary: never written through a link, kept as it
// was when the new one cannot be written (and the job then fails), and never cut by a termination.
TEST(MechProgram, PropertyArchiveIsReplacedWhole) {
    TempDir dir("zq_mech");
    TempDir outside("zq_mech_keep");
    writeFile(dir / "input.cur", readFile(kWater));
    writeFile(outside / "precious", "keep\n");
    ASSERT_EQ(symlink((outside / "precious").c_str(), (dir / "proparc").c_str()), 0);
    const EngineRun linked = runEngine(dir.path(), {});
    EXPECT_EQ(linked.status, 0) << linked.output;
    EXPECT_EQ(readFile(outside / "precious"), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat((dir / "proparc").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const std::string good = readFile(dir / "proparc");
    ASSERT_NE(good.find("MM_KFORMAL_CHARGE"), std::string::npos) << good;
    ASSERT_GT(good.size(), 1024u);

    // A file-size limit below the property archive's size (the archive and output stay below it). The
    // archive, written beside it, is left as it was.
    unlink((dir / "output").c_str());
    writeFile(dir / "archive", "old archive\n");
    zq::test::ChildProcess limited =
        zq::test::spawnChild({"/bin/sh", "-c",
                              "ulimit -f 2 && exec '" + std::string(ZQ_MECH_PROGRAM) + "' '" +
                                  pathWord(dir.path(), "water") + "' -u -i input.cur -o output"});
    EXPECT_EQ(zq::test::finishChild(limited), 19);
    const std::string ret = readFile(dir / "ret_code");
    EXPECT_EQ(retLine(ret, 1), "Unable to write the job archives, see output") << ret;
    EXPECT_NE(readFile(dir / "output").find("Error writing property-archive '" + dir / "proparc"),
              std::string::npos);
    EXPECT_EQ(readFile(dir / "proparc"), good);
    EXPECT_EQ(readFile(dir / "archive"), "old archive\n");
    EXPECT_EQ(temporaries(dir.path()), "");

    // Terminations at times spread over the job: the archive is the old one or a whole new one (its
    // values, times among them, differ from run to run; its entries and their ends do not).
    auto entries = [](const std::string& text) {
        std::string shape;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("PROP ", 0) == 0)
                shape += line.substr(0, line.find(' ', line.find(' ', 5) + 1)) + "|";
            if (line == "END") shape += "END|";
        }
        return shape + (text.empty() || text.back() != '\n' ? "cut" : "");
    };
    for (int delayUs : {0, 5000, 20000, 40000, 60000, 80000, 120000}) {
        SCOPED_TRACE(delayUs);
        zq::test::ChildProcess c = zq::test::spawnChild(
            {ZQ_MECH_PROGRAM, pathWord(dir.path(), "water"), "-u", "-i", "input.cur", "-o", "output"});
        usleep(static_cast<useconds_t>(delayUs));
        kill(c.pid, SIGTERM);
        zq::test::finishChild(c);
        const std::string now = readFile(dir / "proparc");
        EXPECT_EQ(entries(now), entries(good)) << now;
    }
}

// An archive that cannot take its name (a folder holds it) fails the job after the property archive was
// replaced: that one is the new one, whole, as when the two were written one after the other.
TEST(MechProgram, ArchiveFailingAfterThePropertyArchiveLeavesTheNewPropertyArchive) {
    TempDir dir("zq_mech");
    writeFile(dir / "input.cur", readFile(kWater));
    writeFile(dir / "proparc", "old\n");
    ASSERT_EQ(mkdir((dir / "archive").c_str(), 0700), 0);
    writeFile(dir / "archive/keep", "x");
    const EngineRun r = runEngine(dir.path(), {});
    EXPECT_EQ(r.status, 19) << r.output;
    EXPECT_EQ(retLine(r.retCode, 1), "Unable to write the job archives, see output") << r.retCode;
    EXPECT_NE(r.output.find("Error writing archive file"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Error writing property-archive"), std::string::npos) << r.output;
    const std::string props = readFile(dir / "proparc");
    EXPECT_NE(props.find("MM_KFORMAL_CHARGE"), std::string::npos) << props;
    EXPECT_EQ(props.back(), '\n');
    EXPECT_EQ(readFile(dir / "archive/keep"), "x");
    EXPECT_EQ(temporaries(dir.path()), "");
}

// On a full disk (a small tmpfs in a mount namespace of its own; skipped where none can be made) the job
// fails, nothing half-written is left, and the RETURN file and the exit status tell the same, naming the full
// disk.
TEST(MechProgram, FullDiskFailsTheJobWithAMatchingReturnFile) {
    TempDir dir("zq_mech");
    const std::string mnt = dir / "mnt";
    const std::string fifo = dir / "output";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFile(dir / "input.cur", readFile(kWater));
    // The job waits to open its OUT file (a FIFO) until the disk is full, then runs to its end; a reader
    // still waiting for the job at the end gets its end. $1 mount point, $2 FIFO, $3 program, $4 job word,
    // $5 input.
    const char* script = R"(mount -t tmpfs -o size=40k tmpfs "$1" || exit 77
mkdir "$1/job" && cp "$5" "$1/job/"
"$3" "$4" -u -i input.cur -o "$2" &
job=$!
n=0; while [ ! -s "$1/job/ret_code" ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done
dd if=/dev/zero of="$1/fill" bs=1k count=100 2>/dev/null
cat "$2" >/dev/null &
wait $job
echo "status $?"
exec 3<>"$2"; exec 3>&-
ls "$1/job"
cat "$1/job/ret_code")";
    zq::test::ChildProcess c =
        zq::test::spawnChild({"/usr/bin/unshare", "-m", "/bin/sh", "-c", script, "sh", mnt, fifo,
                              ZQ_MECH_PROGRAM, pathWord(mnt + "/job", "water"), dir / "input.cur"});
    std::string out;
    const int status = zq::test::finishChild(c, &out);
    if (status != 0) GTEST_SKIP() << "no tmpfs in a mount namespace here (" << status << ")";
    EXPECT_EQ(
        out,
        "status 19\ninput.cur\nret_code\n   19 0 161 ZQMech\nUnable to write the job archives, see output; the "
        "disk is full (No space left on device)\n");
}

}  // namespace
