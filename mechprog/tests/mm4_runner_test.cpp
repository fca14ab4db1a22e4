// The MM4 batch runner with the stand-in MM4 program, and the scratch clean-up after it.
#include "mechanics/runs/mm4_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mechanics/runs/scratch.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::writeFile;

class Mm4Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        resetJobSettings();
        resetJobFileState();
        setProgramFolder(ZQ_MM4_PROGRAM);
        copyField(jobSettings().workDir, (dir_.path() + "/").c_str());
        copyField(jobSettings().outputFile, "output");
        base_ = jobFilePath("BASE");
    }
    void TearDown() override {
        resetJobSettings();
        resetJobFileState();
    }
    zq::test::TempDir dir_{"zq_mm4"};
    std::string base_;
};

// The stand-in computes no MM4 energy: it reads its files, says so in the job output and the error file, ends
// with a status of its own and writes no result; a result an earlier run left in the work folder does not
// come back either.
TEST_F(Mm4Runner, TheStandInRefusesAndHandsBackNoResult) {
    writeFile(dir_ / "mm4script", "MINIMIZE\nWRITE\n");
    writeFile(dir_ / "CPD.MM4", "water compound\n");
    mkdir((base_ + "_wdir").c_str(), 0700);
    writeFile(base_ + "_wdir/TAPE4.MM4", "an earlier run's geometry\n");
    EXPECT_EQ(runMm4Batch(base_.c_str(), nullptr, nullptr), 5);
    for (const char* result : {"TAPE4.MM4", "TAPE9.MM4", "SUMMARY.TXT", "FORCE.MAT"})
        EXPECT_FALSE(zq::test::pathExists(dir_ / result)) << result;
    const std::string output = readFile(dir_ / "output");
    EXPECT_NE(output.find("ZQmm4 stand-in: 2 command(s)"), std::string::npos) << output;
    EXPECT_NE(output.find("computes no MM4 energies; no results written."), std::string::npos) << output;
    EXPECT_NE(readFile(dir_ / "mm4err").find("computes no MM4 energies"), std::string::npos);
    EXPECT_EQ(readFile(base_ + "_wdir/CPD.MM4"), "water compound\n");
    const std::string record = readFile(base_ + ".doit.bat");
    EXPECT_NE(record.find("/ZQmm4 < \"$QV_CMD\""), std::string::npos) << record;

    // The clean-up at job end removes the work folder and the record, and leaves the job's files.
    char reason[] = "kept reason";
    EXPECT_EQ(cleanScratchFiles(3, reason), 0);
    EXPECT_STREQ(reason, "kept reason");
    EXPECT_FALSE(zq::test::pathExists(base_ + "_wdir"));
    EXPECT_FALSE(zq::test::pathExists(base_ + ".doit.bat"));
    EXPECT_TRUE(zq::test::pathExists(dir_ / "CPD.MM4"));
}

TEST_F(Mm4Runner, ReportsFailures) {
    writeFile(dir_ / "mm4script", "MINIMIZE\n");
    // No compound file: the program's own exit code, its message in the error file.
    EXPECT_EQ(runMm4Batch(base_.c_str(), nullptr, nullptr), 3);
    EXPECT_NE(readFile(dir_ / "mm4err").find("no compound file"), std::string::npos);

    {
        zq::test::MessageCapture capture;
        setProgramFolder((dir_.path() + "/nowhere/bin/ZQMech").c_str());
        EXPECT_EQ(runMm4Batch(base_.c_str(), nullptr, nullptr), ENOENT);
        EXPECT_NE(capture.text().find("\n Internal error launching \n > '"), std::string::npos)
            << capture.text();
    }
    {
        zq::test::MessageCapture capture;
        const std::string badBase = dir_ / "missing/job";
        EXPECT_EQ(runMm4Batch(badBase.c_str(), nullptr, nullptr), 2);
        EXPECT_NE(capture.text().find("Unable to open script file '" + badBase + ".doit.bat'"),
                  std::string::npos);
    }
}

}  // namespace
