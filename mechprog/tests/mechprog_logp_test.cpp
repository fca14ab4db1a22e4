// Runs the built ZQMech on logP jobs: the value the logP library gives, other force fields, a program folder
// without the library, and decoy libraries in the job folder and on LD_LIBRARY_PATH that must never load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/child_process.h"
#include "testsupport/test_support.h"

namespace {

namespace fs = std::filesystem;
using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

constexpr const char* kLogPJob = "OPT MMFF94 MMFF94_LOGP DO_PROPARC DEFUNITS=KCAL POSTSOLVENT=NONE";
// The library's own value for ethanol: the default model's contributions (C1 + C3 + O2 + 5 H1 + H2) in the
// library's 32-bit answer; RDKit's Crippen MolLogP is -0.0014.
constexpr double kLibraryEthanol = 0.1441 - 0.2035 - 0.2893 + 5 * 0.123 - 0.2677;
constexpr double kRdkitEthanol = -0.0014;

struct JobRun {
    int status = -1;
    std::string output, proparc;
};

// The ethanol example with the keyword line replaced, run by program from inside the job folder with
// LD_LIBRARY_PATH set to libraryPath (when not empty).
JobRun runEthanol(const TempDir& dir, const std::string& keywords, const std::string& program,
                  const std::string& libraryPath = "") {
    std::string input = readFile(std::string(ZQ_EXAMPLES) + "/ethanol/input.cur");
    input.replace(0, input.find('\n'), keywords);
    writeFile(dir / "input.cur", input);
    std::string command = "cd '" + dir.path() + "' && ";
    if (!libraryPath.empty()) command += "LD_LIBRARY_PATH='" + libraryPath + "' ";
    command += "exec '" + program + "' '*PATH*" + dir.path() +
               "/?NAME?ethanol' -u -i input.cur -o output -DPRINTLEV=1";
    zq::test::ChildProcess child = zq::test::spawnChild({"/bin/sh", "-c", command});
    JobRun r;
    r.status = zq::test::finishChild(child);
    r.output = readFile(dir / "output");
    r.proparc = fs::exists(dir / "proparc") ? readFile(dir / "proparc") : "";
    return r;
}

// The two numbers of the LOGP_MMFF94 record, false when it is absent.
bool logPRecord(const std::string& proparc, double* value, double* error) {
    const size_t at = proparc.find("PROP VALUE LOGP_MMFF94 2 BEGIN\n");
    if (at == std::string::npos) return false;
    std::istringstream in(proparc.substr(at + 31));
    return static_cast<bool>(in >> *value >> *error);
}

TEST(MechLogP, EthanolRecordsTheLibraryValue) {
    TempDir dir("zq_mechlogp");
    // A decoy in the job folder, which is also the working folder: never loaded (it would end the run
    // with 77).
    fs::copy_file(ZQ_CLOGP_DECOY, dir / "libclogp.so");
    const JobRun r = runEthanol(dir, kLogPJob, ZQ_MECH_PROGRAM, fs::path(ZQ_CLOGP_DECOY).parent_path());
    ASSERT_EQ(r.status, 0) << r.output;
    double value = 0.0, error = 0.0;
    ASSERT_TRUE(logPRecord(r.proparc, &value, &error)) << r.proparc;
    EXPECT_NEAR(value, kLibraryEthanol, 1e-6);
    EXPECT_NEAR(value, kRdkitEthanol, 0.01);
    EXPECT_NEAR(error, 0.677, 1e-6);
    EXPECT_NE(r.proparc.find("PROP VALUE LOGP_MMFF94_PRED ="), std::string::npos);
    EXPECT_NE(r.output.find("  cLogP results:\n    from dll:       -0.0014 +-       0.6770   0\n"),
              std::string::npos)
        << r.output;
}

TEST(MechLogP, OtherForceFieldsRecordNoValue) {
    TempDir dir("zq_mechlogp");
    const JobRun r =
        runEthanol(dir, "OPT SYBYL TEST_CLOGP DO_PROPARC DEFUNITS=KCAL POSTSOLVENT=NONE", ZQ_MECH_PROGRAM);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ClogP can only be calculated with MMFF94 atom types\n"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.proparc.find("LOGP_MMFF94"), std::string::npos);
}

// A program root of its own without libclogp.so beside the program: the decoys on LD_LIBRARY_PATH and in
// the job folder are not taken instead, the run says why there is no value and still succeeds.
TEST(MechLogP, WithoutTheLibraryTheJobStillSucceeds) {
    const fs::path built = fs::path(ZQ_MECH_PROGRAM).parent_path().parent_path();
    TempDir root("zq_mechroot");
    fs::create_directory(root / "bin");
    fs::copy_file(ZQ_MECH_PROGRAM, root / "bin/ZQMech");
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name.rfind("params.", 0) == 0 || entry.path().extension() == ".qvp"))
            fs::copy_file(entry.path(), root / name);
    }
    TempDir dir("zq_mechlogp");
    fs::copy_file(ZQ_CLOGP_DECOY, dir / "libclogp.so");
    const JobRun r = runEthanol(dir, kLogPJob, root / "bin/ZQMech", fs::path(ZQ_CLOGP_DECOY).parent_path());
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string expected =
        "Error opening '" + fs::canonical(root.path()).string() + "/bin/libclogp.so': '";
    EXPECT_NE(r.output.find(expected), std::string::npos) << r.output;
    EXPECT_EQ(r.proparc.find("LOGP_MMFF94"), std::string::npos);
}

}  // namespace
