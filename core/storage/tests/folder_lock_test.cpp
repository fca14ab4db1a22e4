// One writer per molecule folder: two opens for writing that race at any step of taking the lock give one
// opened folder and one refusal, and a lock is never taken from a live holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/storage/storage.h"
#include "testsupport/test_support.h"

namespace {

using zq::test::readFile;
using zq::test::TempDir;
using zq::test::writeFile;

// The child's side of a stop: the pipes to and from the test, and the step to stop at (once: a retry passes
// the same step again).
int g_toTest = -1, g_fromTest = -1, g_stopStep = 0;
bool g_stopped = false;

void stopAtStep(int step) {
    if (step != g_stopStep || g_stopped) return;
    g_stopped = true;
    char c = 's';
    if (::write(g_toTest, &c, 1) != 1 || ::read(g_fromTest, &c, 1) != 1) ::_exit(99);
}

// A child process that opens `folder` for writing and stands still at `step` of taking the lock until the
// test lets it go; then it reports the open's code and keeps the folder until it is let go once more.
class StoppedOpen {
public:
    StoppedOpen(const std::string& folder, int step) {
        if (::pipe(toTest_) != 0 || ::pipe(toChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) return;
        g_toTest = toTest_[1];
        g_fromTest = toChild_[0];
        g_stopStep = step;
        SetStorageLockStepForTest(stopAtStep);
        CFileHandle handle;
        CMsgStack msgs;
        const bool opened = handle.Open(folder, "w+", CFileHandle::kPurposeEdit, msgs) == CFileHandle::kOpened;
        // 'x' first when the step was never reached, so that the test does not wait for a stop that never came.
        const std::string report = std::string(g_stopped ? "" : "x") + (opened ? "o" : "r");
        char c = 0;
        if (::write(g_toTest, report.data(), report.size()) < 0 || ::read(g_fromTest, &c, 1) != 1) ::_exit(98);
        ::_exit(0);
    }
    ~StoppedOpen() {
        letGo();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        for (int fd : {toTest_[0], toTest_[1], toChild_[0], toChild_[1]})
            if (fd >= 0) ::close(fd);
    }
    StoppedOpen(const StoppedOpen&) = delete;
    StoppedOpen& operator=(const StoppedOpen&) = delete;

    // Waits until the child stands at its step; false when it never got there.
    bool waitStopped() { return readByte() == 's'; }
    void letGo() {
        const char c = 'g';
        if (pid_ > 0) [[maybe_unused]] const ssize_t n = ::write(toChild_[1], &c, 1);
    }
    // Once let go: whether the child's open was opened.
    bool opened() { return readByte() == 'o'; }
    pid_t pid() const { return pid_; }

private:
    char readByte() {
        char c = 0;
        return pid_ > 0 && ::read(toTest_[0], &c, 1) == 1 ? c : 0;
    }
    int toTest_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

std::string makeFolder(const TempDir& dir) {
    const std::string folder = dir / "mol.quormol";
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    writeFile(folder + "/_quorvel", std::string(kMoleculeMarker) + "\n");
    writeFile(folder + "/model", "the molecule\n");
    return folder;
}

std::string hostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

// A process number that names no process any more.
pid_t deadPid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

long lockPid(const std::string& folder) { return std::strtol(readFile(folder + "/_locked").c_str(), nullptr, 10); }

// The first open stopped at each step of taking the lock while the second runs whole, on a folder with no
// lock and on one with a lock a dead process left (where a clash once removed the other's live lock unread):
// one is opened, the other refused, and the lock in the folder is the one opened.
TEST(FolderLock, TwoOpensRacingAtEveryStepOpenOne) {
    const int kSteps[] = {kLockStepOpen, kLockStepOpened, kLockStepLocked, kLockStepLink, kLockStepLinked};
    for (const bool stale : {false, true}) {
        for (const int step : kSteps) {
            SCOPED_TRACE(std::string(stale ? "stale lock, " : "no lock, ") + "step " + std::to_string(step));
            TempDir dir("zq_lock_race");
            const std::string folder = makeFolder(dir);
            if (stale) writeFile(folder + "/_locked", std::to_string(deadPid()) + " " + hostName() + " edit\n");
            StoppedOpen first(folder, step);
            ASSERT_TRUE(first.waitStopped());
            CFileHandle second;
            CMsgStack msgs;
            const bool secondOpened = second.Open(folder, "w+", CFileHandle::kPurposeEdit, msgs) == CFileHandle::kOpened;
            first.letGo();
            const bool firstOpened = first.opened();
            ASSERT_NE(firstOpened, secondOpened);
            // Until the first has the folder open, the second comes first; from then on the first.
            EXPECT_EQ(secondOpened, step <= kLockStepOpened);
            EXPECT_EQ(lockPid(folder), firstOpened ? first.pid() : ::getpid());
            if (firstOpened) {
                // Named once its lock's text is in place; held from the moment its lock was taken.
                ASSERT_EQ(msgs.GetSize(), 1u);
                const std::string named = step == kLockStepLinked
                                              ? "is in use by process " + std::to_string(first.pid()) + " on "
                                              : "is in use by another program";
                EXPECT_NE(msgs.GetText(0).find(named), std::string::npos) << msgs.GetText(0);
            }
        }
    }
}

// An open that had the folder open when a save swapped its new content into place (and was killed before it
// removed the old one) takes the folder now in place, not the old one on its way out: the lock is then in
// the folder, and a third open is refused.
TEST(FolderLock, AnOpenOvertakenByASwapHoldsTheFolderInPlace) {
    TempDir dir("zq_lock_swap");
    const std::string folder = makeFolder(dir);
    StoppedOpen first(folder, kLockStepOpened);
    ASSERT_TRUE(first.waitStopped());
    const pid_t saver = ::fork();
    if (saver == 0) {
        CFileHandle handle;
        CMsgStack msgs;
        if (handle.Open(folder, "w+", CFileHandle::kPurposeEdit, msgs) != CFileHandle::kOpened ||
            !handle.StageEntry("model", "the saved molecule\n", msgs))
            ::_exit(1);
        SetStorageKillForTest(2);  // after the swap, before the old content is removed
        handle.Commit(msgs);
        ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(readFile(folder + "/model"), "the saved molecule\n");
    first.letGo();
    EXPECT_TRUE(first.opened());
    EXPECT_EQ(lockPid(folder), first.pid());
    CFileHandle third;
    CMsgStack msgs;
    EXPECT_EQ(third.Open(folder, "w+", CFileHandle::kPurposeEdit, msgs), CFileHandle::kLockedByOther);
}

}  // namespace
