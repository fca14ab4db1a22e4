// One engine run per job folder: an advisory lock on the hold file, whose text names the holder.
#include "runtime/job_hold.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq::runtime {
namespace {

enum : int { kHoldPathSize = 4096, kHolderText = 256, kTakeTries = 5 };

// The builder's lock of a molecule folder, beside the hold: "<pid> <host> <purpose>".
constexpr char kBuilderLock[] = "_locked";

// The hold of this process, read by the exit routine (signal handlers included): plain data, set on the
// main thread at start-up before any other thread runs.
struct Hold {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[kHoldPathSize] = "";
};
Hold g_hold;

std::string hostName() {
    char host[128] = "";
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
    return host;
}

// Gone from this host: no process of that number (one of another user's still counts as alive).
bool processGone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string readHolder(int fd) {
    char text[kHolderText];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return "";
    std::string line(text, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    // The file is anyone's to write: only printable text goes into a message.
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    return line;
}

// Opens an existing file under `path` for reading without following a link or blocking on a FIFO; -1 for
// anything but a regular file.
int openRegular(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// The builder's lock on the molecule folder `folder` (ending in "/"), when a live process holds it: its
// text as a holder's ("<pid> <host> builder"). An unreadable lock is none any of our programs wrote.
bool builderHolds(const std::string& folder, std::string* holder) {
    const int fd = openRegular(folder + kBuilderLock, O_RDONLY);
    if (fd < 0) return false;
    const std::string text = readHolder(fd);
    ::close(fd);
    char host[kHolderText] = "";
    long pid = 0;
    if (std::sscanf(text.c_str(), "%ld %255s", &pid, host) != 2 || pid <= 0) return false;
    if (host == hostName() && processGone(pid)) return false;
    *holder = std::to_string(pid) + " " + host + " builder";
    return true;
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

// Still the file under the name: a holder that ended may have removed it between our open and our lock.
bool stillNamed(const char* path, int fd, struct stat* held) {
    struct stat named {};
    return ::fstat(fd, held) == 0 && ::lstat(path, &named) == 0 && named.st_dev == held->st_dev &&
           named.st_ino == held->st_ino;
}

// The text first, then the length: truncating first would make the close wait for the disk.
void writeHolder(int fd, const char* program) {
    char text[kHolderText];
    const int n = std::snprintf(text, sizeof text, "%ld %s %s\n", static_cast<long>(::getpid()),
                                hostName().c_str(), program && *program ? program : "engine");
    if (n <= 0) return;
    const size_t length = std::min(static_cast<size_t>(n), sizeof text - 1);
    if (::pwrite(fd, text, length, 0) == static_cast<ssize_t>(length)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(length));
    }
}

enum class Opened { kFile, kRetry, kUnheld, kRefused };

// Opens the hold file: made here (O_EXCL), or an existing one of ours that is a plain file of one name.
Opened openHold(const std::string& path, int* fd, bool* made, std::string* why) {
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    *made = false;
    *fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    if (*fd >= 0) {
        *made = true;
        return Opened::kFile;
    }
    int error = errno;
    if (error == EEXIST) {
        // Looked at before it is opened, so that a device or another's file is never opened at all.
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT ? Opened::kRetry : Opened::kRefused;
        *why = foreignReason(path, named);
        if (!why->empty()) return Opened::kRefused;
        *fd = ::open(path.c_str(), kFlags);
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
        if (error == ENOENT) return Opened::kRetry;
    }
    *why = "'" + path + "': " + std::strerror(error);
    // Where nothing can be written no other run writes either; where the folder is missing there is nothing
    // to hold, and the job says what it cannot read.
    return error == EROFS || error == ENOENT || error == ENOTDIR ? Opened::kUnheld : Opened::kRefused;
}

void dropOpened(const std::string& path, int fd, bool made) {
    if (made) ::unlink(path.c_str());
    ::close(fd);
}

}  // namespace

long holderPid(const std::string& holder) {
    return std::strtol(holder.c_str(), nullptr, 10);
}

HoldResult takeJobHold(const std::string& path, const char* program, std::string* holder) {
    holder->clear();
    if (g_hold.fd >= 0) {
        if (path == g_hold.path) return HoldResult::kTaken;
        releaseJobHold();
    }
    if (path.size() >= sizeof g_hold.path) {
        *holder = "the hold's path is too long";
        return HoldResult::kRefused;
    }
    for (int attempt = 0; attempt < kTakeTries; ++attempt) {
        int fd = -1;
        bool made = false;
        switch (openHold(path, &fd, &made, holder)) {
            case Opened::kFile: break;
            case Opened::kRetry: continue;
            case Opened::kUnheld: return HoldResult::kUnheld;
            case Opened::kRefused: return HoldResult::kRefused;
        }
        int locked;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) *holder = readHolder(fd);
            dropOpened(path, fd, made);
            if (error != EWOULDBLOCK) {
                *holder = std::strerror(error);
                return HoldResult::kUnheld;  // a file system without locks: the job runs as before
            }
            return HoldResult::kBusy;
        }
        struct stat held {};
        if (!stillNamed(path.c_str(), fd, &held)) {
            ::close(fd);
            continue;
        }
        // Taken first and checked after, as the builder takes its lock and then checks ours: of two starting
        // at once, at least one sees the other.
        if (builderHolds(path.substr(0, path.rfind('/') + 1), holder)) {
            dropOpened(path, fd, made);
            return HoldResult::kBusy;
        }
        writeHolder(fd, program);
        g_hold.fd = fd;
        g_hold.dev = held.st_dev;
        g_hold.ino = held.st_ino;
        std::memcpy(g_hold.path, path.c_str(), path.size() + 1);
        return HoldResult::kTaken;
    }
    *holder = "'" + path + "' kept changing under its name";
    return HoldResult::kRefused;
}

void releaseJobHold() {
    if (g_hold.fd < 0) return;
    struct stat named {};
    // Only our own file goes; one another run made after ours was removed stays.
    if (::lstat(g_hold.path, &named) == 0 && named.st_dev == g_hold.dev && named.st_ino == g_hold.ino)
        ::unlink(g_hold.path);
    ::close(g_hold.fd);
    g_hold.fd = -1;
    g_hold.path[0] = '\0';
}

bool jobFolderHeld(const std::string& folder, std::string* holder) {
    holder->clear();
    const std::string path = folder + (folder.empty() || folder.back() != '/' ? "/" : "") + "_inuse";
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) return false;  // no hold file: no run
    if (!S_ISREG(named.st_mode)) {
        *holder = "'" + path + "' is not a regular file";
        return true;
    }
    const int fd = openRegular(path, O_RDONLY);
    if (fd < 0) {
        *holder = "'" + path + "': " + std::strerror(errno);
        return true;
    }
    // A shared lock is refused while a run holds its exclusive one; taken, it is let go at once.
    int locked;
    while ((locked = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool held = locked != 0 && errno == EWOULDBLOCK;
    if (held) *holder = readHolder(fd);
    ::close(fd);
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
