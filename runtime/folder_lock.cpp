// One writer per folder: flock on the folder itself, and the holders' marks inside it.
#include "runtime/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/folder_swap.h"

namespace zq::runtime {
namespace {

// Takes a folder for one holder at a time with a non-blocking exclusive flock on the folder's own
// descriptor. lockFolderItself opens and then locks; since the path can be swapped between those
// steps, folderStillNamed compares the two afterwards. Marks play no part in the locking:
// readFolderMark parses one and markIsLive judges its process.
enum : int { kMarkBytes = 256, kHostBytes = 128 };

}  // namespace

int openFolderToLock(const std::string& folder) {
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderLockResult lockOpenFolder(int fd) {
    int locked;
    // Without the retry, a signal's EINTR would come out as kNoLocks.
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) return FolderLockResult::kTaken;
    return errno == EWOULDBLOCK ? FolderLockResult::kBusy : FolderLockResult::kNoLocks;
}

FolderLockResult lockFolderItself(const std::string& folder, int* fd) {
    *fd = openFolderToLock(folder);
    return *fd < 0 ? FolderLockResult::kFailed : lockOpenFolder(*fd);
}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    // A self-move would otherwise close the descriptor and drop the lock.
    if (this != &other) {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void HeldFolder::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool folderStillNamed(int fd, const std::string& folder) {
    struct stat held {}, named {};
    // Inode numbers are unique only within one file system, so the device must match too.
    return ::fstat(fd, &held) == 0 && ::stat(folder.empty() ? "." : folder.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool readFolderMark(int dir, const char* name, FolderMark* mark) {
    const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    char text[kMarkBytes] = "";
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, text, sizeof text - 1, 0) : -1;
    ::close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    char host[kHostBytes] = "", word[kHostBytes] = "";
    long pid = 0;
    // The word is optional: "12 alpha" gives pid 12, host "alpha" and an empty word. The width 127
    // leaves room for the terminator in kHostBytes.
    if (std::sscanf(text, "%ld %127s %127s", &pid, host, word) < 2 || pid <= 0) return false;
    // The file is anyone's to write: only printable text goes into a message.
    for (char* c : {host, word})
        for (; *c; ++c)
            if (static_cast<unsigned char>(*c) < 32 || static_cast<unsigned char>(*c) > 126) *c = '?';
    mark->pid = pid;
    mark->host = host;
    mark->word = word;
    return true;
}

bool markIsLive(const FolderMark& mark) {
    return mark.host != thisHost() || !processGone(mark.pid);
}

std::string thisHost() {
    char host[kHostBytes] = "";
    // The last byte stays zero, so a name cut short is still terminated.
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
    return host;
}

}  // namespace zq::runtime
