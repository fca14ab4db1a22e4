// Tests of the job outputs that keep what a full disk refuses: every line reaches the file whole and in order
// once there is room, text past the limit is noted where it went missing, a file made later gets its text,
// and the exit names what could never be written.
#include "runtime/kept_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace {

using zq::runtime::KeptOutputOptions;
using zq::runtime::openKeptOutput;
using zq::test::readFile;

// A step row as the dynamics table prints it: 126 bytes, so rows straddle the disk's 4 KiB pages.
std::string row(int step) {
    char text[160];
    std::snprintf(text, sizeof text, " Step> %4d %12.4f %-100s\n", step, step * 0.001,
                  "1.3906e+3  98.233  282.3");
    return text;
}

// Each row written as the engines write a line: the text, then a flush.
std::string writeRows(FILE* out, int first, int count) {
    std::string written;
    for (int step = first; step < first + count; ++step) {
        const std::string text = row(step);
        std::fputs(text.c_str(), out);
        std::fflush(out);
        written += text;
    }
    return written;
}

// The fault this mends: with the disk full a while, rows ran into later ones at a page boundary, the rows
// between lost. Rows written while it is full reach the file, in order, with the first write after room
// comes back; the stream reports no error meanwhile.
TEST(KeptOutput, AFullDiskCostsNoLine) {
    zq::test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk / "output";
    zq::test::writeFile(path, "the earlier steps' output\n");
    FILE* out = openKeptOutput(path.c_str(), "a");
    ASSERT_NE(out, nullptr);
    std::string expected = "the earlier steps' output\n" + writeRows(out, 1, 45);
    disk.fill();
    expected += writeRows(out, 46, 100);
    EXPECT_LT(readFile(path).size(), expected.size());  // the disk was full indeed
    EXPECT_EQ(std::ferror(out), 0);
    disk.release();
    expected += writeRows(out, 146, 3);
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(readFile(path), expected);
}

// Past the limit text is given up until the held text is out; a line then says how much is missing, where.
TEST(KeptOutput, TextPastTheLimitIsNotedWhereItWentMissing) {
    zq::test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk / "output";
    KeptOutputOptions small;
    small.limit = 1000;
    FILE* out = openKeptOutput(path.c_str(), "w", small);
    ASSERT_NE(out, nullptr);
    // A whole page, so that nothing of what follows fits in the file's last page.
    const std::string page(4096 - 1, 'x');
    std::fputs((page + "\n").c_str(), out);
    std::fflush(out);
    disk.fill();
    const std::string kept = writeRows(out, 1, 7);  // 882 bytes, within the limit
    writeRows(out, 8, 10);                          // 1,260 bytes given up
    std::fputs("half a line", out);                 // given up too: the held text is still not out
    std::fflush(out);
    disk.release();
    std::fputs(" after\n", out);
    std::fflush(out);
    EXPECT_EQ(readFile(path),
              page + "\n" + kept +
                  " *** 1271 bytes of this output could not be written here: the disk is full "
                  "(No space left on device) ***\n after\n");
    std::fclose(out);
}

// A file that cannot be made yet gets the text of every earlier write once it can; until then the text can be
// taken back whole (as a worker's output is merged), and a file that never comes keeps it all.
TEST(KeptOutput, AFileMadeLaterGetsTheEarlierText) {
    zq::test::TempDir dir("zq_kept_later");
    const std::string folder = dir / "later";
    KeptOutputOptions later;
    later.openLater = true;
    EXPECT_EQ(openKeptOutput((folder + "/output").c_str(), "w"), nullptr);  // without: refused as before

    FILE* out = openKeptOutput((folder + "/output").c_str(), "w", later);
    ASSERT_NE(out, nullptr);
    std::fputs("first\n", out);
    std::fflush(out);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::fputs("second\n", out);
    std::fflush(out);
    EXPECT_EQ(readFile(folder + "/output"), "first\nsecond\n");
    EXPECT_EQ(zq::runtime::takeUnwrittenOutput(out), "");
    std::fclose(out);

    FILE* never = openKeptOutput((dir / "none/output").c_str(), "w", later);
    ASSERT_NE(never, nullptr);
    std::fputs("line one\nline ", never);
    std::fputs("two\n", never);
    EXPECT_EQ(zq::runtime::takeUnwrittenOutput(never), "line one\nline two\n");
    EXPECT_EQ(zq::runtime::takeUnwrittenOutput(never), "");  // taken, so no longer held
    EXPECT_EQ(std::fclose(never), 0);
}

// What never found room by the exit is named on standard error and follows there, not lost with the process.
TEST(KeptOutput, TheExitNamesWhatCouldNotBeWritten) {
    zq::test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string path = disk / "output";
    FILE* out = openKeptOutput(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    disk.fill();
    std::fputs("the last row\n", out);
    EXPECT_NE(std::fclose(out), 0);
    testing::internal::CaptureStderr();
    zq::runtime::reportUnwrittenOutputs();
    const std::string console = testing::internal::GetCapturedStderr();
    setOutputCB(printToStdout);  // the report's messages went to standard error
    EXPECT_EQ(console,
              "Unable to write the last 13 bytes of the output '" + path +
                  "': the disk is full (No space left on device); they follow here.\nthe last row\n");
    testing::internal::CaptureStderr();
    zq::runtime::reportUnwrittenOutputs();  // told once
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    setOutputCB(printToStdout);
}

}  // namespace
