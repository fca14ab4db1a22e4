// One writer per folder: a kernel lock on the folder itself, which nobody removes by hand as they remove a
// lock file, with a mark inside that names the holder for messages. Shared by the engines' hold on their job
// folder and the builder's lock on a molecule or document folder, so each refuses the other.
#pragma once

#include <string>

namespace zq::runtime {

enum class FolderLockResult {
    kTaken,    // *fd holds the lock until it is closed
    kBusy,     // another open of the folder holds it (a run, or a builder's save)
    kNoLocks,  // the file system keeps no locks on folders: *fd is the folder, open and unheld
    kFailed,   // the folder cannot be opened; errno says why (ENOENT, ENOTDIR, EACCES, ...)
};

// Opens `folder` and takes its lock without waiting (flock: dropped by the kernel when the holder dies,
// however it dies). *fd is the open folder, held only when taken (busy: for reading the holder's marks), and
// -1 when it failed; the caller closes it, which lets the lock go. The lock belongs to this open, not to the
// process: two opens in one process refuse each other.
FolderLockResult lockFolderItself(const std::string& folder, int* fd);
// The same in two steps: the folder opened (-1 with errno when it cannot be), then its lock taken.
int openFolderToLock(const std::string& folder);
FolderLockResult lockOpenFolder(int fd);

// An open folder whose lock, when it was taken, goes when it closes.
class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder() { reset(); }
    HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    int fd() const { return fd_; }
    int* out() {  // for lockFolderItself
        reset();
        return &fd_;
    }
    void reset();

private:
    int fd_ = -1;
};

// Whether `folder` still names the folder open at `fd`. Saves swap whole folders into place, so a folder
// opened a moment ago may have been moved aside (and be on its way out) before its lock was taken.
bool folderStillNamed(int fd, const std::string& folder);

// A holder's mark in a folder, "<pid> <host> <word>": the builder's "_locked" (its purpose) or a run's
// "_inuse" (its program).
struct FolderMark {
    long pid = 0;
    std::string host, word;
};

// Reads the mark `name` in the open folder `dir`, never through a link or from a FIFO; false when there is
// none, or it does not parse.
bool readFolderMark(int dir, const char* name, FolderMark* mark);

// A mark whose process is alive, or of another host (which cannot be asked).
bool markIsLive(const FolderMark& mark);

// The name of this host, as the marks give it.
std::string thisHost();

}  // namespace zq::runtime
