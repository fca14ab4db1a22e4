// Tests of the retrying open, folder listing, copy, append, rename and move helpers, and of files replaced
// whole.
#include "runtime/file_utils.h"

#include "testsupport/test_support.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zq::test::CwdGuard;
using zq::test::TempDir;

// Global because the sleep hook is a plain function pointer and can't carry state of its own.
// SetUp clears both variables for each test.
std::vector<int> g_sleeps;
std::string g_createOnThirdSleep;

// Stands in for the real wait and returns at once. On the third call it can create the awaited
// file, so the fourth try is the first that can succeed.
void recordSleep(int milliseconds) {
    g_sleeps.push_back(milliseconds);
    if (g_sleeps.size() == 3 && !g_createOnThirdSleep.empty()) zq::test::writeFile(g_createOnThirdSleep, "late");
}

class FileUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        g_sleeps.clear();
        g_createOnThirdSleep.clear();
        setRetrySleep(&recordSleep);
    }
    // The hook is set for the whole process, so it is taken out again before other tests run.
    void TearDown() override { setRetrySleep(nullptr); }

    TempDir dir_;
};

TEST_F(FileUtilsTest, FopenRetryGivesUpAfterNineTriesWithGrowingSleeps) {
    EXPECT_EQ(fopenRetry((dir_ / "missing/file").c_str(), "r"), nullptr);
    // Nine tries have eight gaps between them. The first three sleeps grow by 100 ms, the later
    // ones by 1100 ms: 300, 1400, 2500 and so on up to 5800.
    const std::vector<int> expected = {100, 200, 300, 1400, 2500, 3600, 4700, 5800};
    EXPECT_EQ(g_sleeps, expected);
    int total = 0;
    for (int ms : g_sleeps) total += ms;
    // The longest a caller waits for a file that never appears: 18.6 seconds of sleep.
    EXPECT_EQ(total, 18600);
}

TEST_F(FileUtilsTest, FopenRetryReturnsOnceTheFileAppears) {
    g_createOnThirdSleep = dir_ / "late.txt";
    FILE* f = fopenRetry(g_createOnThirdSleep.c_str(), "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(g_sleeps, (std::vector<int>{100, 200, 300}));

    // The file exists by now, so the first try must succeed and the emptied list must stay empty.
    g_sleeps.clear();
    f = fopenRetry(g_createOnThirdSleep.c_str(), "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(FileUtilsTest, DirListingHandsOutEveryEntryOnceThenNone) {
    zq::test::writeFile(dir_ / "a", "");
    zq::test::writeFile(dir_ / ".hidden", "");
    fs::create_directory(dir_ / "sub");

    DirListPtr list = openDirList(dir_.path().c_str());
    ASSERT_NE(list, nullptr);
    // A multiset keeps duplicates, so a name handed out twice would fail the comparison; a plain
    // set would hide it.
    std::multiset<std::string> names;
    while (const char* name = nextDirEntry(list.get())) names.insert(name);
    // The entries "." and ".." are handed out too, so a caller that walks a folder has to skip
    // them itself.
    EXPECT_EQ(names, (std::multiset<std::string>{".", "..", ".hidden", "a", "sub"}));
    EXPECT_EQ(nextDirEntry(list.get()), nullptr);
    // Ownership passes to the call, so the list must not be used afterwards.
    EXPECT_EQ(closeDirList(std::move(list)), 0);

    EXPECT_EQ(openDirList((dir_ / "nowhere").c_str()), nullptr);
    EXPECT_EQ(openDirList((dir_ / "a").c_str()), nullptr);
    EXPECT_EQ(openDirList(nullptr), nullptr);
}

TEST_F(FileUtilsTest, CopyAndAppend) {
    // Bytes 0xFF and NUL must pass through; neither may be taken for the end of the file.
    const std::string payload = std::string("ab\xff\0cd\xff", 7);
    // The payload is built with an explicit length of 7, since a constructor without it would stop
    // at the NUL and keep only three bytes.
    zq::test::writeFile(dir_ / "src", payload);
    zq::test::writeFile(dir_ / "old", "old:");

    EXPECT_EQ(copyFile((dir_ / "src").c_str(), (dir_ / "old").c_str()), 0);
    EXPECT_EQ(zq::test::readFile(dir_ / "old"), payload);
    EXPECT_EQ(appendFile((dir_ / "src").c_str(), (dir_ / "old").c_str()), 0);
    EXPECT_EQ(zq::test::readFile(dir_ / "old"), payload + payload);
    // Appending to a file that doesn't exist creates it.
    EXPECT_EQ(appendFile((dir_ / "src").c_str(), (dir_ / "new").c_str()), 0);
    EXPECT_EQ(zq::test::readFile(dir_ / "new"), payload);

    struct Case {
        const char* source;
        const char* target;
        int expected;
    };
    // Result 1 stands for a source that can't be used, 2 for a target that can't be written.
    const Case kCases[] = {
        {"nosuch", "target1", 1},
        {"src", "nofolder/target", 2},
        {"fifo", "target2", 1},  // another program's result under a FIFO: no source, not a wait for ever
    };
    // Opening a FIFO for reading normally blocks until some writer opens it, so a helper that
    // simply opened its source would hang here.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(copyFile((dir_ / c.source).c_str(), (dir_ / c.target).c_str()), c.expected);
        EXPECT_EQ(appendFile((dir_ / c.source).c_str(), (dir_ / c.target).c_str()), c.expected);
        // A failed call must not leave an empty target behind.
        EXPECT_FALSE(fs::exists(dir_ / c.target));
    }
}

// Job files written in place: "w" empties, "a" appends; a link under the name (to a file, to a folder or
// dangling) is never followed, and a folder or a device is refused at once. The copy helpers write their
// targets the same way. (A FIFO is taken: a pipe as the job output is a real use.)
TEST_F(FileUtilsTest, JobFilesAreNeverWrittenThroughALinkOrIntoASpecialFile) {
    zq::test::writeFile(dir_ / "old", "old:");
    // The order matters: "a" first gives "old:new", then "w" empties that and leaves "new". The
    // other way round, the result would be "newnew" and the emptying would go unproved.
    for (const char* mode : {"a", "w"}) {
        FILE* f = openJobFileForWrite((dir_ / "old").c_str(), mode);
        ASSERT_NE(f, nullptr) << mode;
        std::fputs("new", f);
        std::fclose(f);
    }
    EXPECT_EQ(zq::test::readFile(dir_ / "old"), "new");
    FILE* fresh = openJobFileForWrite((dir_ / "fresh").c_str(), "a");
    ASSERT_NE(fresh, nullptr);
    std::fclose(fresh);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "fresh"));
    // Only modes that write are accepted; "r" is refused.
    EXPECT_EQ(openJobFileForWrite((dir_ / "x").c_str(), "r"), nullptr);

    // A second folder holds what the links point to, so a write that followed one of them would
    // show up there.
    TempDir outside("zq_outside");
    zq::test::writeFile(outside / "keep", "keep");
    ASSERT_EQ(symlink((outside / "keep").c_str(), (dir_ / "fileLink").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (dir_ / "folderLink").c_str()), 0);
    // A create that followed this link would make the file "absent" in the outside folder.
    ASSERT_EQ(symlink((outside / "absent").c_str(), (dir_ / "dangling").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ / "folder").c_str(), 0700), 0);
    zq::test::writeFile(dir_ / "src", "payload");
    struct Case {
        std::string path;
        int error;
    };
    // The link to a folder must give ELOOP, not EISDIR, which shows that the link itself is
    // refused before what it points to counts.
    const Case kCases[] = {
        {dir_ / "fileLink", ELOOP}, {dir_ / "folderLink", ELOOP}, {dir_ / "dangling", ELOOP},
        {dir_ / "folder", EISDIR},  {"/dev/null", EINVAL},
    };
    for (const Case& c : kCases) {
        for (const char* mode : {"w", "a"}) {
            SCOPED_TRACE(c.path + " " + mode);
            // Cleared so that an error left by the case before can't pass for this one's.
            errno = 0;
            EXPECT_EQ(openJobFileForWrite(c.path.c_str(), mode), nullptr);
            EXPECT_EQ(errno, c.error);
        }
        if (c.path == "/dev/null") continue;
        EXPECT_EQ(copyFile((dir_ / "src").c_str(), c.path.c_str()), 2);
        EXPECT_EQ(appendFile((dir_ / "src").c_str(), c.path.c_str()), 2);
    }
    EXPECT_EQ(zq::test::readFile(outside / "keep"), "keep");
    EXPECT_FALSE(fs::exists(outside / "absent"));
    // Only "keep" may be there; the count also catches a stray file written through the folder
    // link under some other name.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

TEST_F(FileUtilsTest, RenameJobFilesRenamesTheFamily) {
    zq::test::writeFile(dir_ / "mol.txt", "text");
    zq::test::writeFile(dir_ / "mol.quorchive", "archive");
    // Already sits at a target name, so the rename has to replace it.
    zq::test::writeFile(dir_ / "mol2.txt", "stale");
    // Begins with the prefix but has no dot right after it, so it isn't one of the job's files.
    // The same goes for the bare "mol" below.
    zq::test::writeFile(dir_ / "molecule.txt", "keep");
    zq::test::writeFile(dir_ / "mol", "keep");
    zq::test::writeFile(dir_ / "other.txt", "keep");

    // Equal prefixes change nothing.
    EXPECT_EQ(renameJobFiles((dir_ / "mol").c_str(), (dir_ / "mol").c_str()), 1);
    // Clearing the target name before renaming would have deleted the file here, as source and
    // target are the same.
    EXPECT_EQ(zq::test::readFile(dir_ / "mol.txt"), "text");

    EXPECT_EQ(renameJobFiles((dir_ / "mol").c_str(), (dir_ / "mol2").c_str()), 1);
    struct Case {
        const char* name;
        const char* content;  // nullptr: no such file
    };
    const Case kCases[] = {
        {"mol2.txt", "text"},       {"mol2.quorchive", "archive"}, {"mol.txt", nullptr},
        {"mol.quorchive", nullptr}, {"molecule.txt", "keep"},      {"mol", "keep"},
        {"other.txt", "keep"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.content) {
            EXPECT_EQ(zq::test::readFile(dir_ / c.name), c.content);
        } else {
            EXPECT_FALSE(fs::exists(dir_ / c.name));
        }
    }
}

TEST_F(FileUtilsTest, RenameJobFilesWithRelativePrefixInFolderNamedLikeIt) {
    // The current folder's own path contains the prefix; only the entry name may decide the ending.
    const std::string folder = dir_ / "molly";
    fs::create_directory(folder);
    zq::test::writeFile(folder + "/mol.txt", "text");
    // Created before the folder changes, while the current folder is still the original one.
    CwdGuard cwd;
    fs::current_path(folder);

    // In the full path, "mol" first occurs inside "molly". Taking the ending from there would give
    // "ly/mol.txt" instead of ".txt".
    EXPECT_EQ(renameJobFiles("mol", "mol2"), 1);
    EXPECT_EQ(zq::test::readFile(folder + "/mol2.txt"), "text");
    EXPECT_FALSE(fs::exists(folder + "/mol.txt"));
}

TEST_F(FileUtilsTest, FailedRenameKeepsTheTarget) {
    // A folder cannot replace a file, so both renames fail; the target must survive.
    fs::create_directory(dir_ / "mol.d");
    // A rename that deleted its target first would lose this file once the rename itself failed.
    zq::test::writeFile(dir_ / "mol2.d", "target");
    renameJobFiles((dir_ / "mol").c_str(), (dir_ / "mol2").c_str());
    EXPECT_EQ(zq::test::readFile(dir_ / "mol2.d"), "target");
    EXPECT_TRUE(fs::is_directory(dir_ / "mol.d"));

    // Unlike the call above, the result is checked here: moveFile has to report the failure as
    // non-zero.
    EXPECT_NE(moveFile((dir_ / "mol.d").c_str(), (dir_ / "mol2.d").c_str()), 0);
    EXPECT_EQ(zq::test::readFile(dir_ / "mol2.d"), "target");
}

// Files written together change only at their own commits; one whose write fails (here past the file-size
// limit) is gone at its commit, which fails with the write's error, the target as it was.
TEST_F(FileUtilsTest, FilesWrittenTogetherChangeOnlyAtTheirCommits) {
    const std::string a = dir_ / "proparc", b = dir_ / "archive";
    zq::test::writeFile(a, "old a\n");
    zq::test::writeFile(b, "old b\n");
    ReplacingFile fa, fb;
    ASSERT_TRUE(fa.open(a));
    ASSERT_TRUE(fb.open(b));
    std::fputs("new a\n", fa.file());
    std::fputs("new b\n", fb.file());
    EXPECT_EQ(zq::test::readFile(a), "old a\n");
    EXPECT_EQ(zq::test::readFile(b), "old b\n");
    // Between the two commits one file is new and the other still old, so the order of commits
    // decides which one readers see change first.
    ASSERT_TRUE(fa.commit());
    EXPECT_EQ(zq::test::readFile(a), "new a\n");
    EXPECT_EQ(zq::test::readFile(b), "old b\n");
    ASSERT_TRUE(fb.commit());
    EXPECT_EQ(zq::test::readFile(b), "new b\n");
    // A second commit after a successful one has nothing open to work on and fails with EBADF.
    EXPECT_FALSE(fb.commit());
    EXPECT_EQ(errno, EBADF);

    ReplacingFile big;
    ASSERT_TRUE(big.open(a));
    // 64 KiB against a limit of 1024 bytes, so the write is bound to fail, whether during fputs or
    // when buffered text is flushed.
    const std::string text(64 * 1024, 'x');
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process can't raise a hard limit again, and
    // the old value has to come back below.
    small.rlim_cur = 1024;
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG
    // instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::fputs(text.c_str(), big.file());
    const bool committed = big.commit();
    // Saved at once, because the calls that follow may change errno. The checks wait until the
    // limit is lifted, as it applies to every file this process writes, including a log of the
    // test output.
    const int commitError = errno;
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(committed);
    EXPECT_EQ(commitError, EFBIG);
    EXPECT_FALSE(fs::exists(ReplacingFile::tempPathFor(a)));
    // After a failed commit the object keeps its first error, so a repeat gives EFBIG again and
    // not EBADF.
    EXPECT_FALSE(big.commit());
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(zq::test::readFile(a), "new a\n");
    // Just the two targets remain, with no temporary file beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 2);
}

TEST_F(FileUtilsTest, MoveFile) {
    const std::string source = dir_ / "source";
    const std::string target = dir_ / "target";
    zq::test::writeFile(source, "new");
    zq::test::writeFile(target, "old");

    // Moving a file onto itself must succeed and keep its content; clearing the target first would
    // destroy it.
    EXPECT_EQ(moveFile(source.c_str(), source.c_str()), 0);
    EXPECT_EQ(zq::test::readFile(source), "new");

    EXPECT_EQ(moveFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(zq::test::readFile(target), "new");
    EXPECT_FALSE(fs::exists(source));

    // Missing source: nothing to do, the target stays.
    EXPECT_EQ(moveFile(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(zq::test::readFile(target), "new");
}

TEST_F(FileUtilsTest, FileExistsAndFolderOf) {
    zq::test::writeFile(dir_ / "there", "");
    EXPECT_EQ(fileExists((dir_ / "there").c_str()), 1);
    // A folder counts as existing too, so a result of 1 doesn't mean the path can be read as a
    // file.
    EXPECT_EQ(fileExists(dir_.path().c_str()), 1);
    EXPECT_EQ(fileExists((dir_ / "absent").c_str()), 0);
    EXPECT_EQ(fileExists(nullptr), 0);

    std::string cwd = fs::current_path().string();
    // The root folder already ends in a slash; any other needs one to match what folderOf returns.
    if (cwd.back() != '/') cwd += '/';
    struct Case {
        const char* path;
        std::string expected;
    };
    // The result runs up to and including the last slash, so "a/b" gives "a/" and a path ending in
    // a slash comes back whole. Without a slash, or with an empty or null path, it is the current
    // folder.
    const Case kCases[] = {
        {"/jobs/run1/mol.txt", "/jobs/run1/"},
        {"/jobs/run1/", "/jobs/run1/"},
        {"/mol", "/"},
        {"a/b", "a/"},
        {"mol.txt", cwd},
        {"", cwd},
        {nullptr, cwd},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        EXPECT_EQ(folderOf(c.path), c.expected);
    }
}

TEST_F(FileUtilsTest, FileTellAndSleepsThatReturnAtOnce) {
    FILE* f = fopenUtf8((dir_ / "tell").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("12345", f);
    // The position counts bytes still in the stream's buffer, so no flush is needed before asking.
    EXPECT_EQ(fileTell(f), 5L);
    fclose(f);

    const int zero = 0;
    // A negative time taken as unsigned would become an enormous wait. Nothing is asserted below:
    // the check is that the calls return.
    const int negative = -3;
    sleepSecondsRef(nullptr);
    sleepSecondsRef(&zero);
    sleepSecondsRef(&negative);
    sleepTicks(0);
    sleepTicks(-1);
}

}  // namespace

namespace {

// The probe of a full disk: none while there is room, the disk's own error once it is full, and no file left
// either way. A quota cannot be filled here; its words are checked with the disk's.
TEST(FullDisk, TheProbeMeetsTheDisksOwnError) {
    zq::test::SmallDisk disk;
    // Mounting usually needs rights that an ordinary user lacks, so the test is skipped there
    // instead of failing.
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    // Probed while there is still room, to show that the later ENOSPC comes from the filling.
    EXPECT_EQ(zq::runtime::folderDiskFull(disk.path()), 0);
    disk.fill();
    EXPECT_EQ(zq::runtime::folderDiskFull(disk.path()), ENOSPC);
    // A probe file left behind would make this two.
    EXPECT_EQ(zq::test::folderBytes(disk.path()).size(), 1u);  // the filler alone
    EXPECT_EQ(zq::runtime::writeErrorText(ENOSPC), "the disk is full (No space left on device)");
    EXPECT_EQ(zq::runtime::writeErrorText(EDQUOT), "the disk quota is full (Disk quota exceeded)");
}

}  // namespace
