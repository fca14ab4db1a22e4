// One engine run per job folder: the lock on the folder itself, and the hold file that names the holder.
#include "runtime/job_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/descriptor_path.h"
#include "runtime/folder_lock.h"
#include "runtime/folder_swap.h"

namespace zq::runtime {
namespace {

enum : int { kHoldPathSize = 4096, kHoldNameSize = 256, kHolderText = 256, kTakeTries = 5 };

// The path through the hold where /proc does not reach the folder: the held folder is the working folder.
constexpr char kThroughWorkingFolder[] = ".//";

// The builder's lock of a molecule folder, beside the hold: "<pid> <host> <purpose>".
constexpr char kBuilderLock[] = "_locked";

// The hold of this process, read by the exit routine (signal handlers included): plain data, set on the
// main thread at start-up before any other thread runs.
struct Hold {
    int dir = -1;  // the job folder, locked: the hold itself
    int fd = -1;   // the hold file, which names us; -1 where none can be written (a read-only file system)
    dev_t dev = 0;
    ino_t ino = 0;
    char name[kHoldNameSize] = "";  // the hold file's name in the folder
    char path[kHoldPathSize] = "";
    char folder[kHoldPathSize] = "";  // the folder's name as the hold was taken
    char viaFd[kHoldNameSize] = "";   // "/proc/<pid>/fd/<dir>/": the folder reached through the hold
    bool entered = false;             // the held folder is the working folder (no /proc reaches it)
};
Hold g_hold;

// The holder's text of a held folder, "<pid> <host> <program>" from whichever mark names a live process: the
// builder's lock or a run's hold file. "" when neither does (the holder's file was removed by hand, or the
// holder has not written it yet).
// The builder's lock, when its mark names a live process: the holder's text in *holder.
bool builderHolds(int dir, std::string* holder) {
    FolderMark mark;
    if (!readFolderMark(dir, kBuilderLock, &mark) || !markIsLive(mark)) return false;
    *holder = std::to_string(mark.pid) + " " + mark.host + " builder";
    return true;
}

std::string liveHolder(int dir, const char* holdName) {
    std::string holder;
    if (builderHolds(dir, &holder)) return holder;
    FolderMark mark;
    if (readFolderMark(dir, holdName, &mark) && markIsLive(mark))
        return std::to_string(mark.pid) + " " + mark.host + " " + (mark.word.empty() ? "engine" : mark.word);
    return "";
}

// Why an existing file under the hold's name is no hold this process may write; "" when it may. A second
// name would let the hold's text land in a file elsewhere; another user's file is another user's hold.
std::string foreignReason(const std::string& path, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return "'" + path + "' is not a regular file";
    if (st.st_nlink != 1)
        return "'" + path + "' has " + std::to_string(st.st_nlink) +
               " names (a hard link to a file elsewhere is never written)";
    if (st.st_uid != ::geteuid())
        return "'" + path + "' belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    return "";
}

// The text first, then the length: truncating first would make the close wait for the disk.
void writeHolder(int fd, const char* program) {
    char text[kHolderText];
    const int n = std::snprintf(text, sizeof text, "%ld %s %s\n", static_cast<long>(::getpid()),
                                thisHost().c_str(), program && *program ? program : "engine");
    if (n <= 0) return;
    const size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    if (::pwrite(fd, text, length, 0) == static_cast<ssize_t>(length)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(length));
    }
}

enum class Opened { kFile, kRetry, kNone, kRefused };

// Opens the hold file in the held folder `dir`: made here (O_EXCL), or an existing one of ours that is a plain
// file of one name. kNone: none can be written there (a read-only file system); the folder stays held.
Opened openHold(int dir, const char* name, const std::string& path, int* fd, bool* made, std::string* why) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    *made = false;
    *fd = ::openat(dir, name, kFlags | O_CREAT | O_EXCL, 0644);
    if (*fd >= 0) {
        *made = true;
        return Opened::kFile;
    }
    int error = errno;
    if (error == EEXIST) {
        // Looked at before it is opened, so that a device or another's file is never opened at all.
        struct stat named {};
        if (::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Opened::kRetry : Opened::kRefused;
        *why = foreignReason(path, named);
        if (!why->empty()) return Opened::kRefused;
        *fd = ::openat(dir, name, kFlags);
        if (*fd >= 0) {
            struct stat held {};
            if (::fstat(*fd, &held) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
                ::close(*fd);
                return Opened::kRetry;
            }
            *why = foreignReason(path, held);
            if (why->empty()) return Opened::kFile;
            ::close(*fd);
            return Opened::kRefused;
        }
        error = errno;
    }
    *why = "'" + path + "': " + std::strerror(error);
    // A folder removed meanwhile is looked for again; where nothing can be written no other run writes either.
    if (error == ENOENT) return Opened::kRetry;
    return error == EROFS ? Opened::kNone : Opened::kRefused;
}

void dropOpened(int dir, const char* name, int fd, bool made) {
    if (fd < 0) return;
    if (made) ::unlinkat(dir, name, 0);
    ::close(fd);
}

// The held folder's name made whole (it stays so for messages and for the look at the exit), before the
// working folder may become the folder itself: a name relative to the working folder would then mean
// another place.
bool makeHeldNameWhole() {
    if (g_hold.folder[0] == '/') return true;
    char here[kHoldPathSize];
    if (!::getcwd(here, sizeof here)) return false;
    std::string whole = here;
    if (whole.back() != '/') whole += '/';
    whole += std::strcmp(g_hold.folder, ".") == 0 ? "" : g_hold.folder;
    if (whole.size() >= sizeof g_hold.folder) return false;
    std::memcpy(g_hold.folder, whole.c_str(), whole.size() + 1);
    return true;
}

}  // namespace

long holderPid(const std::string& holder) {
    return std::strtol(holder.c_str(), nullptr, 10);
}

HoldResult takeJobHold(const std::string& path, const char* program, std::string* holder) {
    holder->clear();
    if (g_hold.dir >= 0) {
        // Named as the hold was taken, or through the hold itself.
        if (path == g_hold.path || (g_hold.viaFd[0] && path == g_hold.viaFd + std::string(g_hold.name)))
            return HoldResult::kTaken;
        releaseJobHold();
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (path.size() >= sizeof g_hold.path || name.size() >= sizeof g_hold.name || name.empty()) {
        *holder = "the hold's path is too long";
        return HoldResult::kRefused;
    }
    for (int attempt = 0; attempt < kTakeTries; ++attempt) {
        // The hold is the folder's own lock, which nobody removes by hand; the file only names the holder.
        int dir = -1;
        switch (lockFolderItself(folder, &dir)) {
            case FolderLockResult::kTaken: break;
            case FolderLockResult::kBusy:
                *holder = liveHolder(dir, name.c_str());
                ::close(dir);
                return HoldResult::kBusy;
            case FolderLockResult::kNoLocks:
                *holder = std::strerror(errno);
                ::close(dir);
                return HoldResult::kUnheld;  // a file system without locks: the job runs as before
            case FolderLockResult::kFailed: {
                const int error = errno;
                *holder = "'" + folder + "': " + std::strerror(error);
                // A job folder that does not exist holds nothing; the job says what it cannot read.
                return error == ENOENT || error == ENOTDIR ? HoldResult::kUnheld : HoldResult::kRefused;
            }
        }
        // A builder's lock its folder lock does not show: one of another host, or of a program that takes none.
        if (builderHolds(dir, holder)) {
            ::close(dir);
            return HoldResult::kBusy;
        }
        int fd = -1;
        bool made = false;
        const Opened opened = openHold(dir, name.c_str(), path, &fd, &made, holder);
        if (opened == Opened::kRefused) {
            ::close(dir);
            return HoldResult::kRefused;
        }
        // Checked last: a save that swapped another folder into place before our lock was taken leaves us
        // holding the old one, on its way out.
        if (opened == Opened::kRetry || !folderStillNamed(dir, folder)) {
            dropOpened(dir, name.c_str(), fd, made);
            ::close(dir);
            continue;
        }
        holder->clear();
        struct stat held {};
        if (fd >= 0 && ::fstat(fd, &held) == 0) writeHolder(fd, program);
        g_hold.dir = dir;
        g_hold.fd = fd;
        g_hold.dev = held.st_dev;
        g_hold.ino = held.st_ino;
        std::memcpy(g_hold.name, name.c_str(), name.size() + 1);
        std::memcpy(g_hold.path, path.c_str(), path.size() + 1);
        std::memcpy(g_hold.folder, folder.c_str(), folder.size() + 1);
        g_hold.viaFd[0] = '\0';  // looked for when asked: most holds never are
        g_hold.entered = false;
        return HoldResult::kTaken;
    }
    *holder = "'" + folder + "' kept changing under its name";
    return HoldResult::kRefused;
}

void releaseJobHold() {
    if (g_hold.dir < 0) return;
    if (g_hold.fd >= 0) {
        struct stat named {};
        // Only our own file goes; one a user put in its place stays.
        if (::fstatat(g_hold.dir, g_hold.name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == g_hold.dev &&
            named.st_ino == g_hold.ino)
            ::unlinkat(g_hold.dir, g_hold.name, 0);
        ::close(g_hold.fd);
    }
    ::close(g_hold.dir);  // the folder is let go last, once its file is gone
    g_hold.dir = -1;
    g_hold.fd = -1;
    g_hold.name[0] = '\0';
    g_hold.path[0] = '\0';
    g_hold.folder[0] = '\0';
    g_hold.viaFd[0] = '\0';
    g_hold.entered = false;
}

std::string heldFolderPath() {
    if (g_hold.dir < 0) return "";
    if (g_hold.entered) return kThroughWorkingFolder;
    if (g_hold.viaFd[0]) return g_hold.viaFd;
    std::string via = pathThroughDescriptor(g_hold.dir);
    if (via.empty() && makeHeldNameWhole()) via = pathThroughDescriptor(g_hold.dir, WithoutProc::kEnter);
    if (via == kThroughWorkingFolder)
        g_hold.entered = true;
    else if (via.size() < sizeof g_hold.viaFd)
        std::memcpy(g_hold.viaFd, via.c_str(), via.size() + 1);
    else
        via.clear();
    return via;
}

std::string heldFolderName() {
    return g_hold.dir >= 0 ? g_hold.folder : "";
}

HeldFolderFate heldFolderFate(std::string* now) {
    now->clear();
    if (g_hold.dir < 0) return HeldFolderFate::kNamed;
    struct stat held {};
    // A removed folder has no links left; its entries are gone too.
    if (::fstat(g_hold.dir, &held) != 0 || held.st_nlink == 0) return HeldFolderFate::kRemoved;
    if (folderStillNamed(g_hold.dir, g_hold.folder)) return HeldFolderFate::kNamed;
    char target[kHoldPathSize];
    if (g_hold.entered) {
        // No /proc of ours: the kernel names the working folder, which is the folder held.
        if (reenterHeldFolder() && ::getcwd(target, sizeof target) && target[0] == '/') {
            *now = target;
            if (now->back() != '/') *now += '/';
        }
        return HeldFolderFate::kMoved;
    }
    // The descriptor's own entry under /proc names where the folder is now.
    std::string link = pathThroughDescriptor(g_hold.dir);
    if (!link.empty()) link.pop_back();
    const ssize_t n = link.empty() ? -1 : ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && target[0] == '/') {
        *now = std::string(target, static_cast<size_t>(n));
        if (now->back() != '/') *now += '/';
    }
    return HeldFolderFate::kMoved;
}

bool reenterHeldFolder() {
    return g_hold.dir >= 0 && g_hold.entered && ::fchdir(g_hold.dir) == 0;
}

bool folderHeldElsewhere(const std::string& folder, std::string* holder) {
    holder->clear();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    struct stat st {};
    struct stat ours {};
    bool held = false;
    if (g_hold.dir >= 0 && ::fstat(dir, &st) == 0 && ::fstat(g_hold.dir, &ours) == 0 &&
        st.st_dev == ours.st_dev && st.st_ino == ours.st_ino) {
        held = false;  // the folder this run holds
    } else if (builderHolds(dir, holder)) {
        held = true;
    } else {
        // Looked at, not kept: a shared lock is refused while a run or a save holds the folder.
        int locked;
        while ((locked = ::flock(dir, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0 && errno == EWOULDBLOCK) {
            held = true;
            *holder = liveHolder(dir, "_inuse");
        }
    }
    ::close(dir);  // lets a shared lock taken to look go at once
    return held;
}

int removeDeadRunTemporaries(const std::string& folder, const std::vector<std::string>& names) {
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    DIR* list = ::fdopendir(dir);
    if (!list) {
        ::close(dir);
        return 0;
    }
    // Gathered first: removing while listing may skip entries.
    std::vector<std::string> dead;
    while (const dirent* entry = ::readdir(list)) {
        const std::string name = entry->d_name;
        const size_t tmp = name.rfind(".tmp");
        if (tmp == std::string::npos || tmp + 4 == name.size() || name.size() - tmp - 4 > 9) continue;
        if (name.find_first_not_of("0123456789", tmp + 4) != std::string::npos) continue;
        if (std::find(names.begin(), names.end(), name.substr(0, tmp)) == names.end()) continue;
        const long pid = std::strtol(name.c_str() + tmp + 4, nullptr, 10);
        if (pid != static_cast<long>(::getpid()) && processGone(pid)) dead.push_back(name);
    }
    int removed = 0;
    for (const std::string& name : dead) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            ::unlinkat(dir, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir(list);
    return removed;
}

}  // namespace zq::runtime
