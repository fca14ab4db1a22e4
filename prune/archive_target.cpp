// A new file written through a temporary beside it and renamed into place only when complete.
#include "prune/archive_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/file_utils.h"

namespace zq::prune {

ArchiveTarget::~ArchiveTarget() {
    discard();
}

std::string ArchiveTarget::tempPathFor(const std::string& target) {
    return target + ".tmp" + std::to_string(getpid());
}

bool ArchiveTarget::open(const std::string& target) {
    discard();
    target_ = target;
    temp_ = tempPathFor(target);
    // O_EXCL: never write through a link or over a file someone else left under this name.
    int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && ::unlink(temp_.c_str()) == 0) {
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        temp_.clear();
        return false;
    }
    file_ = ::fdopen(fd, "w");
    if (!file_) {
        const int error = errno;
        ::close(fd);
        ::unlink(temp_.c_str());
        temp_.clear();
        errno = error;
        return false;
    }
    return true;
}

bool ArchiveTarget::commit() {
    if (!file_) {
        errno = EBADF;
        return false;
    }
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int error = ok ? 0 : (errno ? errno : EIO);
    // On disk before it takes the old name, so a crash leaves the old file or the whole new one.
    if (ok && ::fsync(fileno(file_)) != 0 && errno != EINVAL) {
        ok = false;
        error = errno;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (ok && !closed) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        discard();
        errno = error;
        return false;
    }
    temp_.clear();
    return true;
}

void ArchiveTarget::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

FILE* openForRead(const char* path) {
    if (FILE* f = std::fopen(path, "r")) return f;
    if (errno == ENOENT || errno == ENOTDIR || errno == EISDIR || errno == ENAMETOOLONG || errno == ELOOP) {
        return nullptr;
    }
    return fopenRetry(path, "r");
}

}  // namespace zq::prune
