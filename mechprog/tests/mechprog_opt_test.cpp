// Runs the built ZQMech as a child process on optimisation jobs: the Hessian in the archive, the builder's
// first step, the ethanol example's final solvation and rule counts, and a program root without the MMFF94
// parameter file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

namespace fs = std::filesystem;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

const std::string kWater = std::string(ZQ_EXAMPLES) + "/water/input.cur";

struct EngineRunOpt {
    int status = -1;
    std::string output;  // the job's OUT file
    std::string retCode;
    std::string archive;
};

// The water example with its keyword line replaced, run in a fresh job folder by the given program.
EngineRunOpt runWater(const TempDir& dir, const std::string& keywords,
                   const std::string& program = ZQ_MECH_PROGRAM) {
    std::string input = readFile(kWater);
    input.replace(0, input.find('\n'), keywords);
    writeFile(dir / "input.cur", input);
    const std::vector<std::string> words = {
        program, "*PATH*" + dir.path() + "/?NAME?water", "-u", "-i", "input.cur", "-o", "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EngineRunOpt r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    r.archive = readFile(dir / "archive");
    return r;
}

// The archive's Hessian: the header, the size line (3n) and the lower triangle, 3n(3n+1)/2 numbers.
size_t hessianValues(const std::string& archive) {
    const std::string head = "HESSIAN  MMFF94  \n";
    const size_t at = archive.find(head);
    if (at == std::string::npos) return 0;
    std::istringstream in(archive.substr(at + head.size()));
    int size = 0;
    in >> size;
    size_t count = 0;
    double v = 0.0;
    while (in >> v) ++count;  // stops at the next section's name
    return size == 9 ? count : 0;
}

TEST(MechOptimisation, FrequencyJobsArchiveTheHessian) {
    struct Case {
        const char* keywords;
        bool proparc;
        bool solvation;  // the final solvation step's lines
    };
    const Case kCases[] = {
        {"OPT FREQ MMFF94", true, true},
        // The builder's first step.
        {"OPT MMFF94 EXTEND NO_PROPARC NO_NEG_HESS POSTSOLVENT=NONE FREQ AVOID_SYMTS", false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_mechopt");
        const EngineRunOpt r = runWater(dir, c.keywords);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.retCode.rfind("    0 0 161 ZQMech\nSuccessful completion\n", 0), 0u) << r.retCode;
        EXPECT_NE(r.output.find(" Run Type            :    Optimization\n"), std::string::npos) << r.output;
        EXPECT_EQ(hessianValues(r.archive), 45u) << r.archive;
        EXPECT_EQ(fs::exists(dir / "proparc"), c.proparc);
        EXPECT_EQ(r.output.find("Performing final solvation calculation") != std::string::npos, c.solvation)
            << r.output;
        if (!c.solvation) {
            for (const char* line : {"olvation energy", "Combined energy", "logP"})
                EXPECT_EQ(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        }
    }
}

// A program root holding the built program and every data file but params.MMFF94: a plain job ends with 6
// and the reason; a builder's job says it falls back to SYBYL and runs there.
// The shipped ethanol example as run_main_job.sh runs it: the default final solvation (SM50R) prints the
// solvation and combined energies; ethanol's hydration free energy is -5.0 kcal/mol (FreeSolv).
TEST(MechOptimisation, EthanolExamplePrintsTheSolvationEnergy) {
    TempDir dir("zq_mechopt");
    writeFile(dir / "input.cur", readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur"));
    const std::vector<std::string> words = {ZQ_MECH_PROGRAM,
                                            "*PATH*" + dir.path() + "/?NAME?ethanol",
                                            "-u",
                                            "-i",
                                            "input.cur",
                                            "-o",
                                            "output",
                                            "-DPRINTLEV=2",
                                            "-DDEFUNITS=KCAL"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EXPECT_EQ(zq::test::finishChild(child), 0);
    const std::string output = readFile(dir / "output");
    const size_t solv = output.find("\n Solvation energy ");
    const size_t combined = output.find("\n Combined energy  ");
    ASSERT_NE(solv, std::string::npos) << output;
    ASSERT_NE(combined, std::string::npos) << output;
    const double solvation = std::strtod(output.c_str() + solv + 19, nullptr);
    EXPECT_NEAR(solvation, -5.0, 1.0) << output;
    EXPECT_EQ(output.find("No solvation data"), std::string::npos) << output;
    EXPECT_EQ(output.find("Unparameterized"), std::string::npos) << output;
}

// The ethanol example at the run's print level, as a user runs it (its own keyword line, the default final
// solvation): the minimiser's cycle table from level 1, the default, with its start line (cycle 0), every
// PRINT=-th cycle (10 by default) and its end; every cycle and the convergence tests from level 2; the
// sorted non-bonded counts above 2 and the cell grid of a non-bonded method above 3; nothing at level 0.
TEST(MechOptimisation, EthanolMinimiserReportsFollowThePrintLevel) {
    struct Case {
        const char* keywords;
        int every;  // the cycles between table lines; 0: no table
        bool tests, sorted, grid;
        bool allPassed;  // the run ends with every printed test passed (with FARMPM=1 it converges on the
                         // energy and step tests, the gradient tests printed as failed)
    };
    const Case kCases[] = {
        {"OPT MMFF94", 10, false, false, false, false},
        {"OPT MMFF94 PRINTLEV=0", 0, false, false, false, false},
        {"OPT MMFF94 PRINTLEV=1", 10, false, false, false, false},
        {"OPT MMFF94 PRINTLEV=1 PRINT=5", 5, false, false, false, false},
        {"OPT MMFF94 PRINTLEV=2", 1, true, false, false, true},
        {"OPT MMFF94 PRINTLEV=2 PRINT=5", 1, true, false, false, true},
        {"OPT MMFF94 PRINTLEV=3", 1, true, true, false, true},
        {"OPT MMFF94 PRINTLEV=3 FARMPM=1", 1, true, true, false, false},
        {"OPT MMFF94 PRINTLEV=4 FARMPM=1", 1, true, true, true, false},
        // The sparse Hessian's map of a run with frozen atoms has fewer rows than atoms times three.
        {"OPT MMFF94 PRINTLEV=7 FREEZE=1-2", 1, true, true, false, true},
    };
    const char* const kTests[] = {
        "Test 1a : ", "Test 1b : ", "Test 1c : ", "Test 2a : ", "Test 2b : ", "Test 3a : ", "Test 3b : "};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        TempDir dir("zq_mechopt");
        std::string input = readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur");
        input.replace(0, input.find('\n'), c.keywords);
        writeFile(dir / "input.cur", input);
        zq::test::ChildProcess child =
            zq::test::spawnChild({ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?ethanol", "-u", "-i",
                                  "input.cur", "-o", "output"});
        EXPECT_EQ(zq::test::finishChild(child), 0);
        const std::string output = readFile(dir / "output");
        EXPECT_NE(output.find("Reason for exit: Successful completion"), std::string::npos) << output;
        EXPECT_EQ(output.find("Maximum iterations reached"), std::string::npos) << output;
        EXPECT_EQ(output.find("\n Sorted Non-bonded interactions:\n Bond Stretch ") != std::string::npos,
                  c.sorted)
            << output;
        EXPECT_EQ(output.find("\n Grid info\n") != std::string::npos, c.grid) << output;
        EXPECT_EQ(output.find("DEBUG: total --- --- ---") != std::string::npos, c.grid) << output;
        const size_t header = output.find("\nCycle    E  ");
        EXPECT_EQ(header != std::string::npos, c.every > 0) << output;
        for (const char* test : kTests) {
            const size_t at = output.find(std::string("\n") + test);
            EXPECT_EQ(at != std::string::npos, c.tests) << test << output;
            if (at == std::string::npos) continue;
            // Printed once, with its verdict at the end of its line.
            const std::string row = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
            const bool passed = row.size() > 8 && row.compare(row.size() - 8, 8, " PASSED ") == 0;
            const bool failed = row.size() > 8 && row.compare(row.size() - 8, 8, "*FAILED*") == 0;
            EXPECT_TRUE(passed || failed) << row;
            if (c.allPassed) {
                EXPECT_TRUE(passed) << row;
            }
            EXPECT_EQ(output.find(std::string("\n") + test, at + 1), std::string::npos) << test;
        }
        if (c.every == 0 || header == std::string::npos) continue;
        // The optimisation's table: cycle 0, then every c.every-th cycle, up to the separator, whose final
        // line names the last cycle, less than c.every cycles after the last line above it.
        std::istringstream rows(output.substr(output.find('\n', header + 1) + 1));
        int expected = 0, lines = 0;
        std::string line;
        while (std::getline(rows, line) && line.rfind(" ====", 0) != 0) {
            // A cycle's line starts with its number in four columns; the reports between have other forms.
            if (line.size() < 6 || line[4] != ' ' || !std::isdigit(static_cast<unsigned char>(line[3])))
                continue;
            std::istringstream words(line);
            int cycle = -1;
            if (!(words >> cycle)) continue;
            EXPECT_EQ(cycle, expected) << line;
            expected += c.every;
            ++lines;
        }
        ASSERT_EQ(line.rfind(" ====", 0), 0u) << output;
        ASSERT_TRUE(std::getline(rows, line));
        int last = -1;
        std::istringstream(line) >> last;
        EXPECT_GE(lines, 2) << output;
        EXPECT_GE(last, expected - c.every) << line;
        EXPECT_LT(last, expected) << line;
    }
}

// A default run out of cycles says so in its output (the hint before the table's end) and in its reason for
// exit, with status 2; at print level 0 only the status says it.
TEST(MechOptimisation, EthanolOutOfCyclesPrintsTheHint) {
    for (const char* keywords : {"OPT MMFF94 OPTCYCLE=3", "OPT MMFF94 OPTCYCLE=3 PRINTLEV=0"}) {
        SCOPED_TRACE(keywords);
        const bool quiet = std::string(keywords).find("PRINTLEV=0") != std::string::npos;
        TempDir dir("zq_mechopt");
        std::string input = readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur");
        input.replace(0, input.find('\n'), keywords);
        writeFile(dir / "input.cur", input);
        zq::test::ChildProcess child =
            zq::test::spawnChild({ZQ_MECH_PROGRAM, "*PATH*" + dir.path() + "/?NAME?ethanol", "-u", "-i",
                                  "input.cur", "-o", "output"});
        EXPECT_EQ(zq::test::finishChild(child), 2);
        const std::string output = readFile(dir / "output");
        const size_t hint = output.find("\n !! Maximum iterations reached.  Increase OPTCYCLE=\n");
        EXPECT_EQ(hint != std::string::npos, !quiet) << output;
        if (quiet) continue;
        EXPECT_NE(output.find("Reason for exit: Calculation ran out of optimization cycles"), std::string::npos)
            << output;
        // Once, before the table's end, whose final line names cycle 4 (the counter passed the limit 3).
        EXPECT_EQ(output.find("Maximum iterations reached", hint + 10), std::string::npos) << output;
        const size_t end = output.find("\n ==== ==========", hint);
        ASSERT_NE(end, std::string::npos) << output;
        int last = -1;
        std::istringstream(output.substr(output.find('\n', end + 1) + 1)) >> last;
        EXPECT_EQ(last, 4) << output;
    }
}

// The ethanol example at print level 6 prints the seven rule counts once, each before its kind's terms, with
// the data lines of the file's sections: from the program's image of the shipped file, and from the file
// parsed when it is another (the shipped file with one comment line more, in a program root of its own).
TEST(MechOptimisation, RuleCountsAtPrintLevelSix) {
    const fs::path built = fs::path(ZQ_MECH_PROGRAM).parent_path().parent_path();
    const std::string shipped = readFile(built / "params.MMFF94");
    std::string expected;
    const std::pair<const char*, const char*> kinds[] = {
        {"BOND", "bond-stretch"}, {"BNDK", "backup stretch"}, {"CHG", "charge increment"}, {"ANG", "angle"},
        {"STBN", "stretch-bend"}, {"OOP", "out-of-plane"},    {"TOR", "torsion"}};
    for (const auto& [section, name] : kinds)
        expected += "   Reading in " + std::to_string(zq::test::sectionDataLines(shipped, section)) + " " +
                    name + " rules\n";
    TempDir root("zq_mechroot");
    fs::create_directory(root / "bin");
    fs::copy_file(ZQ_MECH_PROGRAM, root / "bin/ZQMech");
    fs::permissions(root / "bin/ZQMech", fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.rfind("params.", 0) == 0 || entry.path().extension() == ".qvp"))
            fs::copy_file(entry.path(), root / name);
    }
    writeFile(root / "params.MMFF94", shipped + "# edited\n");
    for (const std::string& program : {std::string(ZQ_MECH_PROGRAM), root / "bin/ZQMech"}) {
        SCOPED_TRACE(program);
        TempDir dir("zq_mechopt");
        writeFile(dir / "input.cur", readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur"));
        zq::test::ChildProcess child = zq::test::spawnChild(
            {program, "*PATH*" + dir.path() + "/?NAME?ethanol", "-u", "-i", "input.cur", "-o", "output",
             "-DPRINTLEV=6"});
        EXPECT_EQ(zq::test::finishChild(child), 0);
        const std::string output = readFile(dir / "output");
        std::istringstream in(output);
        std::string counts;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("   Reading in ", 0) == 0) counts += line + "\n";
        EXPECT_EQ(counts, expected) << output;
        EXPECT_LT(output.find("bond-stretch rules"), output.find("Bond-Stretch Terms Used"));
        EXPECT_LT(output.find("angle rules"), output.find("Angle Terms Used"));
        EXPECT_LT(output.find("torsion rules"), output.find("Torsion Terms Used"));
    }
}

TEST(MechOptimisation, MissingParameterFile) {
    const fs::path built = fs::path(ZQ_MECH_PROGRAM).parent_path().parent_path();
    TempDir root("zq_mechroot");
    fs::create_directory(root / "bin");
    fs::copy_file(ZQ_MECH_PROGRAM, root / "bin/ZQMech");
    fs::permissions(root / "bin/ZQMech", fs::perms::owner_all);
    int copied = 0;
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        const bool data = name.rfind("params.", 0) == 0 || entry.path().extension() == ".qvp";
        if (!entry.is_regular_file() || !data || name == "params.MMFF94") continue;
        fs::copy_file(entry.path(), root / name);
        ++copied;
    }
    ASSERT_GT(copied, 0);  // at least params.MASS
    ASSERT_FALSE(fs::exists(root / "params.MMFF94"));

    // An optimisation and the searches whose conformer runs all fail the same way: each job fails with the
    // set-up's status, never an empty search reported as a success.
    for (const char* keywords : {"OPT MMFF94", "MMFF94 SEARCHMETHOD=SYST SKIPPROP",
                                 "MMFF94 SEARCHMETHOD=MONTE SKIPPROP", "MMFF94 SKIPPROP"}) {
        TempDir dir("zq_mechopt");
        const EngineRunOpt r = runWater(dir, keywords, root / "bin/ZQMech");
        EXPECT_EQ(r.status, 6) << keywords << "\n" << r.output;
        EXPECT_EQ(r.retCode.rfind("    6 0 161 ZQMech\nUnable to find MMFF94 parameter file.\n", 0), 0u)
            << keywords << "\n" << r.retCode;
        EXPECT_EQ(r.output.find("Trying Sybyl"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(dir / "Conformer.1")) << keywords;
    }
    {
        TempDir dir("zq_mechopt");
        const EngineRunOpt r = runWater(dir, "OPT MMFF94 BUILDER_PARENT", root / "bin/ZQMech");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Fatal Error in determining Merck Atom types. Trying Sybyl\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("not built"), std::string::npos) << r.output;
        EXPECT_EQ(r.retCode.find("Unable to find MMFF94 parameter file."), std::string::npos) << r.retCode;
    }
}

}  // namespace
