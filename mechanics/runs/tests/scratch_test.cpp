// The scratch clean-up at job end: only the job's own MM4 files, never through a link, never a chdir.
#include "mechanics/runs/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::writeFile;

// The buffer is copied into the returned string before it goes out of scope. A failed getcwd gives
// an empty string.
std::string currentFolder() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

class ScratchCleanUp : public ::testing::Test {
  protected:
    // The settings and job-file state outlive a single test, so they are reset here and again in
    // TearDown. Otherwise this test's work folder and prefix would carry over into the next one.
    void SetUp() override {
        resetJobSettings();
        resetJobFileState();
        // Prefix names: the job's files are <folder>/job.<suffix>.
        copyField(jobSettings().workDir, (dir_.path() + "/").c_str());
        copyField(jobSettings().molPrefix, "job");
        jobSettings().fileNameMode = kPrefixNames;
    }
    void TearDown() override {
        resetJobSettings();
        resetJobFileState();
    }
    zq::test::TempDir dir_{"zq_scratch"};
    zq::test::TempDir outside_{"zq_scratch_out"};
};

TEST_F(ScratchCleanUp, RemovesOnlyTheJobsScratch) {
    const char* const kOwn[] = {"job.TAPE4.MM4", "job.TAPE6.MM4", "job.err",
                                "job.mmcmd",     "job.doit.bat",  "job.CPD.MM4"};
    // Near misses: a scratch suffix under another prefix, a scratch name with no prefix, the
    // prefix without its dot, and the right prefix with a suffix that is not scratch.
    const char* const kOthers[] = {"other.err", "TAPE4.MM4", "SUMMARY.TXT",
                                   "CORR.COR",  "job.txt",   "jobTAPE4.MM4"};
    for (const char* name : kOwn) writeFile(dir_ / name, "scratch\n");
    for (const char* name : kOthers) writeFile(dir_ / name, "user\n");
    ASSERT_EQ(mkdir((dir_ / "job_wdir").c_str(), 0700), 0);
    // Makes the work folder non-empty, so a plain rmdir could not remove it.
    writeFile(dir_ / "job_wdir/TAPE9.MM4", "scratch\n");
    writeFile(outside_ / "target", "keep\n");
    ASSERT_EQ(symlink((outside_ / "target").c_str(), (dir_ / "job.mmx").c_str()), 0);
    // This link sits inside a folder that is deleted with its contents; the link must go while its
    // target stays.
    ASSERT_EQ(symlink((outside_ / "target").c_str(), (dir_ / "job_wdir/link").c_str()), 0);

    const std::string cwd = currentFolder();
    // A writable array, so the check below can tell whether the call altered the caller's text.
    char reason[] = "Some reason";
    EXPECT_EQ(cleanScratchFiles(7, reason), 0);
    EXPECT_STREQ(reason, "Some reason");
    EXPECT_EQ(currentFolder(), cwd);

    for (const char* name : kOwn) EXPECT_FALSE(zq::test::pathExists(dir_ / name)) << name;
    for (const char* name : kOthers) EXPECT_EQ(readFile(dir_ / name), "user\n") << name;
    EXPECT_FALSE(zq::test::pathExists(dir_ / "job_wdir"));
    EXPECT_FALSE(zq::test::pathExists(dir_ / "job.mmx"));
    EXPECT_EQ(readFile(outside_ / "target"), "keep\n");
}

// Here job_wdir itself is the link, and the file behind it bears a scratch name, so a clean-up
// that followed the link would delete it.
TEST_F(ScratchCleanUp, NeverEntersALinkedWorkFolder) {
    writeFile(outside_ / "TAPE4.MM4", "keep\n");
    ASSERT_EQ(symlink(outside_.path().c_str(), (dir_ / "job_wdir").c_str()), 0);
    EXPECT_EQ(cleanScratchFiles(0, nullptr), 0);
    EXPECT_EQ(readFile(outside_ / "TAPE4.MM4"), "keep\n");
}

TEST_F(ScratchCleanUp, KeptScratchIsOnlyReported) {
    writeFile(dir_ / "job.err", "scratch\n");
    // Without this setting job.err would be deleted, as the first test shows.
    setSaveFiles();
    zq::test::MessageCapture capture;
    EXPECT_EQ(cleanScratchFiles(0, nullptr), 0);
    EXPECT_EQ(capture.text(), "\n Scratch files saved in '" + dir_.path() + "'\n");
    EXPECT_TRUE(zq::test::pathExists(dir_ / "job.err"));
}

}  // namespace
