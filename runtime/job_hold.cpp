// One engine run per job folder: an advisory lock on the hold file, whose text names the holder.
#include "runtime/job_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq::runtime {
namespace {

enum : int { kHoldPathSize = 4096, kHolderText = 256, kTakeTries = 5 };

// The hold of this process, read by the exit routine (signal handlers included): plain data, set on the
// main thread at start-up before any other thread runs.
struct Hold {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[kHoldPathSize] = "";
};
Hold g_hold;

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

// Still the file under the name: a holder that ended may have removed it between our open and our lock.
bool stillNamed(const char* path, int fd, struct stat* held) {
    struct stat named {};
    return ::fstat(fd, held) == 0 && ::lstat(path, &named) == 0 && named.st_dev == held->st_dev &&
           named.st_ino == held->st_ino;
}

void writeHolder(int fd, const char* program) {
    char host[128] = "";
    if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "?");
    char text[kHolderText];
    const int n = std::snprintf(text, sizeof text, "%ld %s %s\n", static_cast<long>(::getpid()), host,
                                program && *program ? program : "engine");
    if (::ftruncate(fd, 0) == 0 && n > 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text, static_cast<size_t>(n), 0);
    }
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
        // O_NOFOLLOW and O_NONBLOCK: a link planted under the name is not followed, a FIFO does not block.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            *holder = std::strerror(error);
            // Where nothing can be made no other run writes either; the job then says what it cannot write.
            return error == EROFS || error == EACCES || error == ENOENT || error == ENOTDIR ? HoldResult::kUnheld
                                                                                             : HoldResult::kRefused;
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            *holder = "it is not a regular file";
            return HoldResult::kRefused;
        }
        int locked;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) *holder = readHolder(fd);
            ::close(fd);
            if (error != EWOULDBLOCK) {
                *holder = std::strerror(error);
                return HoldResult::kUnheld;  // a file system without locks: the job runs as before
            }
            return HoldResult::kBusy;
        }
        if (!stillNamed(path.c_str(), fd, &held)) {
            ::close(fd);
            continue;
        }
        writeHolder(fd, program);
        g_hold.fd = fd;
        g_hold.dev = held.st_dev;
        g_hold.ino = held.st_ino;
        std::memcpy(g_hold.path, path.c_str(), path.size() + 1);
        return HoldResult::kTaken;
    }
    *holder = "the hold kept changing under its name";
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

}  // namespace zq::runtime
