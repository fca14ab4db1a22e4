// The exit routine in a forked child: reason text, callback, print and write modes, RETURN contents.
#include "runtime/exit_reason.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/return_file.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;

// Output of the child, kept in a file the parent reads afterwards.
std::string g_outputPath;
// Opens, appends and closes on each call, so successive pieces of text add up and each is on disk
// however the child ends. A failed open drops the text, which the parent then notices as missing
// output.
int toFile(const char* text) {
    if (FILE* f = fopen(g_outputPath.c_str(), "a")) {
        fputs(text, f);
        fclose(f);
    }
    return 0;
}

int returnsSeven(int, char*) {
    return 7;
}
// Changes the text in place and returns 0, which leaves the caller's code standing. The size
// passed is kMaxReason characters plus the terminating NUL.
int rewritesReason(int, char* reason) {
    snprintf(reason, kMaxReason + 1, "cleaned up");
    return 0;
}

// Settings are made in the parent and inherited by each forked child. Nothing the child changes in
// memory comes back, so the tests judge it by its exit status and by the files it leaves in dir_.
class ExitRoutine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The "fast" style forks and runs the statement directly, so the child starts with the
        // settings made just before it.
        GTEST_FLAG_SET(death_test_style, "fast");
        ASSERT_FALSE(tmp_.path().empty());
        resetJobSettings();
        resetExitState();
        g_outputPath = dir_ + "out.txt";
    }
    void TearDown() override {
        resetJobSettings();
        resetExitState();
        // Without this, later tests would go on sending their output to a file in this test's
        // temporary folder.
        setOutputCB(printToStdout);
    }
    // Job settings as an engine with this identifier would have them.
    void engine(int programId, const char* name = "ZQMech") {
        int mode = kPlainNames;
        setJobInfo(name, nullptr, nullptr, nullptr, "Mechanics", &programId, &mode, dir_.c_str(), nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr);
        setOutputCB(toFile);
    }
    std::string returnFile() const { return readFile(dir_ + "ret_code"); }
    std::string output() const { return readFile(g_outputPath); }

    // Must stay declared before dir_, whose initializer reads its path.
    zq::test::TempDir tmp_{"zq_exit"};
    std::string dir_ = tmp_.path() + "/";
};

TEST_F(ExitRoutine, SuccessPrintsAndWrites) {
    engine(161);
    EXPECT_EXIT(exitWithReason(0, nullptr), ::testing::ExitedWithCode(0), "");
    // The code takes a blank plus at least four columns: 0 comes out as four blanks and the digit,
    // while 12345 widens the field. A null reason with code 0 becomes the success text.
    EXPECT_EQ(returnFile(), "    0 0 161 ZQMech\nSuccessful completion\n");
    EXPECT_NE(output().find("\n  Reason for exit: Successful completion \n"), std::string::npos);
    EXPECT_NE(output().find("  Mechanics CPU Time :"), std::string::npos);
}

TEST_F(ExitRoutine, CodesAndReasons) {
    struct Case {
        int code;
        const char* reason;
        int status;
        const char* expected;
    };
    const Case cases[] = {
        {3, "Unable to open output file (2)", 3, "    3 0 161 ZQMech\nUnable to open output file (2)\n"},
        {2, nullptr, 2, "    2 0 161 ZQMech\nError Occurred, see output for details\n"},
        {12345, "User Terminated Program", 255, " 12345 0 161 ZQMech\nUser Terminated Program\n"},
        {256, "wraps", 255, "  256 0 161 ZQMech\nwraps\n"},
    };
    for (const Case& c : cases) {
        engine(161);
        EXPECT_EXIT(exitWithReason(c.code, c.reason), ::testing::ExitedWithCode(c.status), "");
        // Comparing the whole file also shows that each round replaces the record of the round
        // before instead of adding to it.
        EXPECT_EQ(returnFile(), c.expected);
        // The reader gives back the full code (past the exit status's 255) and the reason written.
        zq::runtime::ReturnFileRecord read;
        ASSERT_TRUE(zq::runtime::readReturnFile(dir_ + "ret_code", read));
        EXPECT_TRUE(read.hasCode);
        EXPECT_EQ(read.code, c.code);
        EXPECT_EQ(read.reason, c.reason ? c.reason : "Error Occurred, see output for details");
    }
}

TEST_F(ExitRoutine, LongReasonCutTo255) {
    engine(161);
    std::string reason(300, 'r');
    EXPECT_EXIT(exitWithReason(5, reason.c_str()), ::testing::ExitedWithCode(5), "");
    // Of the 300 characters the last 45 are dropped, and the closing newline still follows the cut
    // text.
    EXPECT_EQ(returnFile(), "    5 0 161 ZQMech\n" + std::string(255, 'r') + "\n");
}

TEST_F(ExitRoutine, CallbackChangesNonZeroCodeOnly) {
    engine(161);
    // Installed in the parent, so it holds for both of the next two children: code 2 becomes 7,
    // but code 0 stays 0.
    setExitReasonCB(returnsSeven, 1);
    EXPECT_EXIT(exitWithReason(2, "two"), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(returnFile(), "    7 0 161 ZQMech\ntwo\n");
    EXPECT_EXIT(exitWithReason(0, nullptr), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(returnFile(), "    0 0 161 ZQMech\nSuccessful completion\n");
    setExitReasonCB(rewritesReason, 1);
    EXPECT_EXIT(exitWithReason(4, "four"), ::testing::ExitedWithCode(4), "");
    EXPECT_EQ(returnFile(), "    4 0 161 ZQMech\ncleaned up\n");
}

TEST_F(ExitRoutine, WriteOnlyModeOfThePruner) {
    engine(-2, "ZQPrune");
    EXPECT_EXIT(exitJobBanner(0, nullptr, -1, 168, -1, nullptr), ::testing::ExitedWithCode(0), "");
    // The file carries 168 from the call, not the -2 from the settings.
    EXPECT_EQ(returnFile(), "    0 0 168 ZQPrune\nSuccessful completion\n");
    EXPECT_EQ(output(), "");
}

TEST_F(ExitRoutine, LibraryModePrintsWithoutReturnFile) {
    engine(-2);
    EXPECT_EXIT(exitWithReason(2, "stop"), ::testing::ExitedWithCode(2), "");
    // The folder is new for each test, so empty text here means that the child wrote no record.
    EXPECT_EQ(returnFile(), "");
    EXPECT_NE(output().find("Reason for exit: stop"), std::string::npos);
}

TEST_F(ExitRoutine, DisabledExitReturnsToCaller) {
    engine(161);
    setExitReasonCB(nullptr, 0);
    // Called without a fork: if the routine did exit here, the whole test program would end with
    // it.
    exitWithReason(3, "not now");
    EXPECT_EQ(returnFile(), "");
    EXPECT_EQ(output(), "");
    EXPECT_EQ(getExitCount(), 2);
}

TEST_F(ExitRoutine, ExitValueKeepsNonZeroCodesNonZero) {
    // An exit status keeps only the low eight bits. Unclamped, 256 would turn into 0 and read as
    // success, and 12345 would turn into 57, so codes outside 0 to 255 become 255.
    const int cases[][2] = {{0, 0},     {1, 1},     {111, 111},   {254, 254},
                            {255, 255}, {256, 255}, {12345, 255}, {-1, 255}};
    for (const auto& c : cases) EXPECT_EQ(exitStatusForCode(c[0]), c[1]) << c[0];
}

TEST_F(ExitRoutine, ProvisionalReturnFile) {
    engine(161);
    // Runs in this process and returns. Its record already holds a failure code, so a job killed
    // before its exit routine runs doesn't look finished.
    writeProvisionalReturn();
    EXPECT_EQ(returnFile(),
              " 125 0 161 ZQMech (This should be rewritten when task finishes)\n"
              " Job terminated via a system signal, see output.\n");
}

}  // namespace
