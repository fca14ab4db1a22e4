// Tests of writing a file through a temporary renamed into place.
#include "prune/archive_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "testsupport/test_support.h"

namespace {

using zq::prune::ArchiveTarget;
using zq::test::readFile;
using zq::test::writeFile;

// Checks that text written to an ArchiveTarget reaches the target's name only through commit(),
// and that nothing extra stays in the folder. The tests work in a TempDir of their own, write
// through file() between open() and commit(), then compare file texts and the number of folder
// entries. A temporary left behind would raise that number, which is why the counts are exact. The
// last test covers openForRead alone.
size_t entryCount(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(ArchiveTarget, CommitReplacesTheTargetWhole) {
    zq::test::TempDir dir("zq_target");
    const std::string target = dir / "archive";
    writeFile(target, "old\n");
    ArchiveTarget t;
    ASSERT_TRUE(t.open(target));
    EXPECT_EQ(t.tempPath().rfind(target + ".tmp", 0), 0u);
    std::fputs("new\n", t.file());
    // Pushes the text out of the stdio buffer first, so that the unchanged target below cannot be
    // put down to unwritten data.
    std::fflush(t.file());
    EXPECT_EQ(readFile(target), "old\n") << "the target changes only at the commit";
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(readFile(target), "new\n");
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(ArchiveTarget, AbandonedOrFailedWritesLeaveTheTargetAlone) {
    zq::test::TempDir dir("zq_target");
    {
        // Not committed: the temporary goes, the old file stays.
        const std::string target = dir / "archive";
        writeFile(target, "old\n");
        // Its destructor at the closing brace discards the temporary, so the checks have to follow
        // the block.
        ArchiveTarget t;
        ASSERT_TRUE(t.open(target));
        std::fputs("partial", t.file());
    }
    EXPECT_EQ(readFile(dir / "archive"), "old\n");
    EXPECT_EQ(entryCount(dir.path()), 1u);

    // The rename fails when the target is a folder with something in it.
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    writeFile(dir / "folder/keep", "x");
    ArchiveTarget t;
    ASSERT_TRUE(t.open(dir / "folder"));
    std::fputs("new\n", t.file());
    EXPECT_FALSE(t.commit());
    EXPECT_NE(errno, 0);
    EXPECT_EQ(readFile(dir / "folder/keep"), "x");
    // The two entries are "archive" and "folder"; the count does not enter subfolders. t is still
    // alive here, so the failed commit itself removed the temporary.
    EXPECT_EQ(entryCount(dir.path()), 2u);

    // A target under a regular file cannot be made at all (permissions would not stop root).
    writeFile(dir / "plainfile", "x");
    ArchiveTarget under;
    EXPECT_FALSE(under.open(dir / "plainfile/archive"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(under.file(), nullptr);
    EXPECT_FALSE(under.commit());
}

TEST(ArchiveTarget, StaleTemporaryOfTheSameNameIsReplaced) {
    zq::test::TempDir dir("zq_target");
    const std::string target = dir / "archive";
    writeFile(ArchiveTarget::tempPathFor(target), "left by a process that had our id\n");
    ArchiveTarget t;
    ASSERT_TRUE(t.open(target));
    std::fputs("new\n", t.file());
    ASSERT_TRUE(t.commit());
    EXPECT_EQ(readFile(target), "new\n");
    EXPECT_EQ(entryCount(dir.path()), 1u);
}

TEST(OpenForRead, MissingFileFailsAtOnce) {
    zq::test::TempDir dir("zq_target");
    // Cleared so that the ENOENT below comes from this call.
    errno = 0;
    EXPECT_EQ(zq::prune::openForRead((dir / "fort.11").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    writeFile(dir / "fort.11", "x\n");
    FILE* f = zq::prune::openForRead((dir / "fort.11").c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

}  // namespace
