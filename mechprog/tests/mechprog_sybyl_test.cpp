// Runs the built ZQMech as a child on SYBYL jobs: optimisations of small molecules, and the builder's
// MMFF94 typing failure landing in SYBYL (or, without its parameter file, in the generic X force field).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

namespace fs = std::filesystem;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

struct EngineRunSybyl {
    int status = -1;
    std::string output;  // the job's OUT file
    std::string retCode;
};

EngineRunSybyl runJob(const TempDir& dir, const std::string& input, const std::string& program = ZQ_MECH_PROGRAM) {
    writeFile(dir / "input.cur", input);
    const std::vector<std::string> words = {
        program, "*PATH*" + dir.path() + "/?NAME?mol", "-u", "-i", "input.cur", "-o", "output"};
    zq::test::ChildProcess child = zq::test::spawnChild(words);
    EngineRunSybyl r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.retCode = readFile(dir / "ret_code");
    return r;
}

// An example's input with its keyword line replaced.
std::string example(const char* name, const std::string& keywords) {
    std::string input = readFile(std::string(ZQ_EXAMPLES) + "/" + name + "/input.cur");
    return input.replace(0, input.find('\n'), keywords);
}

// Aniline with aromatic ring bonds (value 5) and acetamide, both slightly off their SYBYL minimum.
const char* const kAniline =
    "OPT SYBYL\nAniline\n\n"
    "C 0.1718 -1.1579 -0.3462\nC -1.1837 -1.0132 -0.6538\nC -1.8326 0.1912 -0.3924\nC -1.1297 1.2416 0.1930\n"
    "C 0.2256 1.0912 0.4984\nC 0.9014 -0.0909 0.1846\nN 2.2259 -0.2781 0.5986\nH 0.6545 -2.1145 -0.5262\n"
    "H -1.7337 -1.8460 -1.0833\nH -2.8880 0.3038 -0.6250\nH -1.6375 2.1734 0.4262\nH 0.7507 1.9087 0.9847\n"
    "H 2.7188 -0.9938 0.0743\nH 2.7566 0.5844 0.6670\nEND\nBONDS\n"
    "1 2 5\n2 3 5\n3 4 5\n4 5 5\n5 6 5\n6 1 5\n6 7 1\n1 8 1\n2 9 1\n3 10 1\n4 11 1\n5 12 1\n7 13 1\n7 14 "
    "1\nEND\n";
const char* const kAcetamide =
    "OPT SYBYL\nAcetamide\n\n"
    "C -1.093 -0.001 -0.18\nC 0.207 0.026 0.573\nO 0.276 0.151 1.789\nN 1.329 -0.102 -0.189\n"
    "H -0.936 -0.186 -1.246\nH -1.595 0.963 -0.06\nH -1.722 -0.799 0.222\nH 2.218 -0.022 0.287\n"
    "H 1.316 -0.028 -1.196\nEND\nBONDS\n1 2 1\n2 3 2\n2 4 1\n1 5 1\n1 6 1\n1 7 1\n4 8 1\n4 9 1\nEND\n";

// The optimiser's own convergence test ends each job successfully (the builder test covers ethanol).
TEST(MechSybyl, OptimisationsConverge) {
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {{"aniline", kAniline}, {"acetamide", kAcetamide}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zq_mechsyb");
        const EngineRunSybyl r = runJob(dir, c.input);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.retCode.rfind("    0 0 161 ZQMech\nSuccessful completion\n", 0), 0u) << r.retCode;
        EXPECT_NE(r.output.find(" Run Type            :    Optimization\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(" Method              :           Sybyl\n"), std::string::npos) << r.output;
    }
}

// A program root with the built program and the data files but params.MMFF94 (and, in the second case,
// params.SYB): the builder's job falls back from MMFF94 to SYBYL, and from there to the generic X field.
TEST(MechSybyl, BuilderFallBackFromMmff94) {
    const fs::path built = fs::path(ZQ_MECH_PROGRAM).parent_path().parent_path();
    struct Case {
        bool withSybylFile;
        const char* method;
        bool triesX;
    } cases[] = {{true, " Method              :           Sybyl\n", false},
                 {false, " Method              :           Sybyl (with extensions)\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.withSybylFile ? "with params.SYB" : "without params.SYB");
        TempDir root("zq_mechroot");
        fs::create_directory(root / "bin");
        fs::copy_file(ZQ_MECH_PROGRAM, root / "bin/ZQMech");
        fs::permissions(root / "bin/ZQMech", fs::perms::owner_all);
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            const bool data = name.rfind("params.", 0) == 0 || entry.path().extension() == ".qvp";
            if (!entry.is_regular_file() || !data || name == "params.MMFF94") continue;
            if (name == "params.SYB" && !c.withSybylFile) continue;
            fs::copy_file(entry.path(), root / name);
        }
        ASSERT_EQ(fs::exists(root / "params.SYB"), c.withSybylFile);
        TempDir dir("zq_mechsyb");
        const EngineRunSybyl r =
            runJob(dir, example("ethanol", "OPT MMFF94 BUILDER_PARENT PRINTLEV=1"), root / "bin/ZQMech");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("Fatal Error in determining Merck Atom types. Trying Sybyl\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("Trying X\n") != std::string::npos, c.triesX) << r.output;
        EXPECT_NE(r.output.find(c.method), std::string::npos) << r.output;
        EXPECT_EQ(r.retCode.rfind("    0 0 161 ZQMech\nSuccessful completion\n", 0), 0u) << r.retCode;
    }
}

}  // namespace
