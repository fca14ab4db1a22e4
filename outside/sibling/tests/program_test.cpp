// The sibling programs' status rules without an engine run: the failure knob, a missing engine, a bad input,
// the start step's stale-archive check and the graphics step's jobs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "job_folder.h"

namespace zq::sibling::test {
namespace {

using zq::test::pathExists;
using zq::test::writeFile;

// The knob reads as program, exit code and an optional reason, split by colons. Without a reason a
// stock text is reported, and a knob that names another program changes nothing, so ZQStrt still
// ends with 0.
TEST(SiblingProgram, FailKnobReachesTheReturnFile) {
    const struct {
        const char* program;
        const char* knob;
        int code;
        const char* reason;
    } kCases[] = {
        {"ZQSemi", "ZQ_STANDIN_FAIL=ZQSemi:2:no convergence here", 2, "no convergence here"},
        {"ZQAbin", "ZQ_STANDIN_FAIL=ZQAbin:7", 7, "failure asked for by ZQ_STANDIN_FAIL"},
        {"ZQStrt", "ZQ_STANDIN_FAIL=ZQSemi:3:other program", 0, "Successful completion"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.knob);
        JobFolder job("water");
        EXPECT_EQ(job.run(c.program, "STEP", {c.knob}), c.code);
        EXPECT_EQ(job.reason(), c.reason);
        // No archive may appear in any of the three cases, not even after the start step that
        // succeeds.
        EXPECT_FALSE(pathExists(job.dir / "archive"));
    }
}

TEST(SiblingProgram, MissingEngineEndsWithSixNamingThePackage) {
    const struct {
        const char* program;
        const char* knob;
        const char* package;
    } kCases[] = {{"ZQSemi", "ZQ_MOPAC=/nonexistent/mopac", "'mopac' package"},
                  {"ZQProp", "ZQ_MOPAC=/nonexistent/mopac", "'mopac' package"},
                  {"ZQAbin", "ZQ_PSI4=/nonexistent/psi4", "'psi4' package"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.program);
        JobFolder job("water");
        // An archive from an earlier step is planted so that the last check can show that a step
        // without its engine leaves it byte for byte as it was.
        writeFile(job.dir / "archive", "old archive\n");
        EXPECT_EQ(job.run(c.program, "OPT PM3", {c.knob}), 6);
        EXPECT_NE(job.reason().find(c.package), std::string::npos) << job.reason();
        EXPECT_EQ(job.file("archive"), "old archive\n");
    }
}

TEST(SiblingProgram, BadInputEndsWithOne) {
    for (const char* program : {"ZQStrt", "ZQSemi", "ZQAbin", "ZQProp", "ZQGraf"}) {
        SCOPED_TRACE(program);
        JobFolder job("water");
        writeFile(job.dir / "input", "title line\nO 0 0 0 X\n");
        // An engine of /bin/false also makes a step end with 1, so the code alone does not prove
        // that the input was refused. The reason has to name input.cur as well.
        EXPECT_EQ(job.run(program, "STEP", {"ZQ_MOPAC=/bin/false", "ZQ_PSI4=/bin/false"}), 1);
        EXPECT_NE(job.reason().find("input.cur"), std::string::npos) << job.reason();
    }
}

// One run per job folder: a step on a folder another run holds ends at once with 1, before its engine starts,
// and leaves the holder's files alone.
TEST(SiblingProgram, StepOnAHeldFolderEndsAtOnce) {
    for (const char* program : {"ZQStrt", "ZQSemi", "ZQAbin", "ZQProp", "ZQGraf", "ZQPrune"}) {
        SCOPED_TRACE(program);
        JobFolder job("water");
        writeFile(job.dir / "archive", "the holder's archive\n");
        // The holder's status line must survive, so the refused step can report only through its
        // exit status, and no reason is checked here.
        writeFile(job.dir / "ret_code", " 125 0 161 ZQMech (This should be rewritten when task finishes)\n");
        const std::string trace = job.dir / "trace";
        {
            // The holder's text carries the pid of this test process, which stays alive for the
            // whole run of the step.
            zq::test::FolderHolder holder(job.dir.path(), std::to_string(::getpid()) + " testhost ZQMech\n");
            ASSERT_TRUE(holder.held());
            // The status 1 could also come from /bin/false, so the trace file tells the two apart:
            // it must not exist after a refusal.
            EXPECT_EQ(job.run(program, "OPT PM3", {"ZQ_MOPAC=/bin/false", "ZQ_PSI4=/bin/false", "ZQ_STANDIN_TRACE=" + trace}), 1);
        }
        EXPECT_EQ(job.file("archive"), "the holder's archive\n");
        EXPECT_EQ(job.file("ret_code"), " 125 0 161 ZQMech (This should be rewritten when task finishes)\n");
        EXPECT_FALSE(pathExists(trace)) << "the step went on: " << job.file("trace");
    }
}

TEST(SiblingProgram, EngineErrorEndsWithOne) {
    JobFolder job("water");
    // /bin/false exists but exits with 1, so this is an engine that ran and failed, which gives 1,
    // and not a missing one, which gives 6.
    EXPECT_EQ(job.run("ZQSemi", "OPT PM3", {"ZQ_MOPAC=/bin/false"}), 1);
    EXPECT_NE(job.reason().find("MOPAC failed (status 1)"), std::string::npos) << job.reason();
}

TEST(SiblingProgram, StartStepDropsAnArchiveOfOtherAtomsOrGeometry) {
    // The archive holds bohr and the input below holds angstrom: 0.1173 / 0.529177249 gives
    // 0.22166, the oxygen's z here.
    const std::string water =
        "GEOMETRY\n  8     0.0000000     0.0000000     0.2216649\n"
        "  1     0.0000000     1.4309006    -0.8866595\n"
        "  1     0.0000000    -1.4309006    -0.8866595\nENERGY  \n  0.0  0.0\n";
    // Each altered archive differs from the matching one in a single token of equal width, so the
    // columns stay aligned. One moves the oxygen from 0.2216649 to 0.2316649, the other turns
    // element 8 into 7.
    const struct {
        const char* name;
        std::string archive;
        bool kept;
    } kCases[] = {
        {"same atoms and geometry", " a\n b\n   3   0\n" + water, true},
        {"moved 0.01 bohr",
         " a\n b\n   3   0\n" + std::string(water).replace(water.find("0.2216649"), 9, "0.2316649"), false},
        {"other elements", " a\n b\n   3   0\n" + std::string(water).replace(water.find("  8 "), 4, "  7 "),
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        JobFolder job("water");
        writeFile(job.dir / "input",
                  "OPT MMFF94\nwater\n\nO 0.0 0.0 0.1173\nH 0.0 0.7572 -0.4692\n"
                  "H 0.0 -0.7572 -0.4692\nEND\n");
        writeFile(job.dir / "archive", c.archive);
        // Dropping a stale archive is part of a normal start, so the step ends with 0 whether the
        // archive is kept or not.
        EXPECT_EQ(job.run("ZQStrt", "START"), 0);
        EXPECT_EQ(pathExists(job.dir / "archive"), c.kept);
    }
}

// A frozen-atom optimisation, whose engine moves the frozen atom behind the others, archives its atoms in the
// input's order: the start step of the next analysis (the molecule drawn at the optimised geometry) keeps it.
TEST(SiblingProgram, StartStepKeepsAFrozenAtomJobsArchive) {
    JobFolder job("water");
    const std::string atoms =
        "C -1.2 0.05 0.0\nC 0.3 -0.1 0.05\nO 0.85 1.2 0.0\nH -1.6 1.1 0.1\nH -1.6 -0.5 0.9\n"
        "H -1.6 -0.4 -0.95\nH 0.7 -0.65 0.95\nH 0.65 -0.7 -0.8\nH 1.85 1.1 0.05\nEND\n";
    const std::string sections =
        "BONDS\n1 2 1\n2 3 1\n1 4 1\n1 5 1\n1 6 1\n2 7 1\n2 8 1\n3 9 1\nEND\n"
        "FROZEN\n 1\nENDFROZEN\n";
    writeFile(job.dir / "input", "OPT MMFF94\nethanol\n0 1\n" + atoms + sections);
    ASSERT_EQ(job.run("ZQMech", "OPT MMFF94 FREEZE=1"), 0) << job.file("output");
    const std::string archive = job.file("archive");

    // The molecule as the builder shows it after taking the results: the archive's atoms, in its order.
    std::istringstream in(archive.substr(archive.find("GEOMETRY2")));
    std::string tag, drawn;
    in >> tag;
    std::vector<int> elements;
    int z = 0;
    double x = 0, y = 0, w = 0;
    // Converting back with another factor would shift the atoms, and the start step drops an
    // archive whose atoms moved.
    constexpr double kAngstromPerBohr = 0.529177249;  // the archive reader's factor
    // Each row is an element number and three coordinates in bohr. The loop ends at the first word
    // that does not read as a number, or at the end of the text.
    while (in >> z >> x >> y >> w) {
        elements.push_back(z);
        char line[128];
        std::snprintf(line, sizeof line, "%d %.9f %.9f %.9f\n", z, x * kAngstromPerBohr, y * kAngstromPerBohr,
                      w * kAngstromPerBohr);
        drawn += line;
    }
    // Atom 1, a carbon, is the frozen one. Had the archive kept the engine's order, it would stand
    // last and the list would start 6, 8, 1 instead of 6, 6, 8.
    EXPECT_EQ(elements, (std::vector<int>{6, 6, 8, 1, 1, 1, 1, 1, 1})) << archive;
    // The drawn atoms carry no END of their own, so it is added here. The bond and frozen sections
    // are reused unchanged, which is right only while the atoms keep the input's numbering.
    writeFile(job.dir / "input", "OPT MMFF94\nethanol\n0 1\n" + drawn + "END\n" + sections);
    EXPECT_EQ(job.run("ZQStrt", "START"), 0) << job.reason();
    EXPECT_EQ(job.file("output").find("removed"), std::string::npos) << job.file("output");
    EXPECT_TRUE(pathExists(job.dir / "archive"));
}

// The psi4 path does not exist in any case, so a job that got as far as the engine would end with
// 6. A code of 1 therefore shows that the job was refused earlier.
TEST(SiblingProgram, GraphicsStepRefusesBadJobsBeforeItsEngine) {
    const std::string head = "ZQGRAPHICS 1\nkind orbitals\nmargin 4.0\nspacing 0.3\n";
    const struct {
        const char* name;
        std::string job;  // "Graphics/orbitals.job", none when empty
        int code;
        const char* reason;
    } kCases[] = {
        {"no job", "", 1, "No graphics job in"},
        {"incomplete job", head + "orbital HOMO mo_homo.cube\n", 1,
         "orbitals.job' line 5: the job has no \"end\""},
        {"orbital below the first", head + "orbital HOMO-5 mo_homo-5.cube\nend\n", 1,
         "Orbital HOMO-5 names no orbital"},
        {"grid past the builder's limit",
         "ZQGRAPHICS 1\nkind potential\nmargin 90\nspacing 0.05\n"
         "potential potential.cube\nend\n",
         1, "more than the builder reads"},
        {"engine missing", head + "orbital HOMO mo_homo.cube\nend\n", 6, "'psi4' package"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        JobFolder job("water");
        if (!c.job.empty()) writeFile(job.dir / "Graphics/orbitals.job", c.job);
        EXPECT_EQ(job.run("ZQGraf", "SOPT HF 3-21G", {"ZQ_PSI4=/nonexistent/psi4"}), c.code);
        EXPECT_NE(job.reason().find(c.reason), std::string::npos) << job.reason();
        EXPECT_FALSE(pathExists(job.dir / "Graphics/mo_homo.cube"));
    }
}

// The second graphics step finds the first one's job answered and leaves it (no engine is needed).
TEST(SiblingProgram, GraphicsStepSkipsAnAnsweredJob) {
    JobFolder job("water");
    writeFile(job.dir / "Graphics/orbitals.job",
              "ZQGRAPHICS 1\nkind orbitals\nmargin 4.0\nspacing 0.3\norbital HOMO mo_homo.cube\nend\n");
    // An answer counts only when its modification time is strictly later than the job's. Dating
    // the job far back makes the cube written next newer, whatever the resolution of the file
    // system's clock.
    struct timespec older[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (job.dir / "Graphics/orbitals.job").c_str(), older, 0), 0);
    writeFile(job.dir / "Graphics/mo_homo.cube", "answered\n");
    // With psi4 missing, a status of 0 is possible only if the step skipped the job before
    // starting the engine.
    EXPECT_EQ(job.run("ZQGraf", "SOPT HF 3-21G", {"ZQ_PSI4=/nonexistent/psi4"}), 0) << job.reason();
    EXPECT_EQ(job.file("Graphics/mo_homo.cube"), "answered\n");

    // An answer older than its job is stale: the job runs (here up to the missing engine).
    struct timespec oldest[2] = {{900000000, 0}, {900000000, 0}};
    // The cube now predates the job, 900000000 against 1000000000 seconds, although its content is
    // unchanged.
    ASSERT_EQ(::utimensat(AT_FDCWD, (job.dir / "Graphics/mo_homo.cube").c_str(), oldest, 0), 0);
    EXPECT_EQ(job.run("ZQGraf", "SOPT HF 3-21G", {"ZQ_PSI4=/nonexistent/psi4"}), 6);
}

}  // namespace
}  // namespace zq::sibling::test
