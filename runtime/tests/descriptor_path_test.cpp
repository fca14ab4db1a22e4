// Paths through an open folder's descriptor: they follow the folder, never its old name.
#include "runtime/descriptor_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;
namespace rt = zq::runtime;

// A folder renamed, and its old name given to another folder or to a link elsewhere: the path through the
// descriptor still reaches the folder opened. No descriptor, no path.
TEST(DescriptorPath, ReachesTheOpenFolderWhateverItsNameNames) {
    enum class Then { kRenamed, kRenamedAndRemade, kRenamedAndLinked };
    for (const Then then : {Then::kRenamed, Then::kRenamedAndRemade, Then::kRenamedAndLinked}) {
        SCOPED_TRACE(static_cast<int>(then));
        TempDir dir("zq_fd_path");
        ASSERT_EQ(mkdir((dir / "job").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
        const int fd = open((dir / "job").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string via = rt::pathThroughDescriptor(fd);
        if (via.empty()) {
            close(fd);
            GTEST_SKIP() << "no /proc here";
        }
        EXPECT_EQ(via, "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd) + "/");
        ASSERT_EQ(rename((dir / "job").c_str(), (dir / "moved").c_str()), 0);
        if (then == Then::kRenamedAndRemade) {
            ASSERT_EQ(mkdir((dir / "job").c_str(), 0755), 0);
        }
        if (then == Then::kRenamedAndLinked) {
            ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "job").c_str()), 0);
        }
        writeFile(rt::pathThroughDescriptor(fd) + "out", "result");
        EXPECT_EQ(readFile(dir / "moved/out"), "result");
        EXPECT_EQ(readFile(dir / "job/out"), "");
        EXPECT_EQ(readFile(dir / "other/out"), "");
        close(fd);
    }
    EXPECT_EQ(rt::pathThroughDescriptor(-1), "");
    EXPECT_EQ(rt::pathThroughDescriptor(-1, rt::WithoutProc::kEnter), "");
}

}  // namespace
