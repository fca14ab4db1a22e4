// Small file-system services: retrying open, folder listing, copy, append, rename and sleeps.
#include "runtime/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

void realSleep(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Set by tests before use; atomic so a worker's retry never reads a torn pointer.
std::atomic<RetrySleepFn> g_retrySleep{&realSleep};

enum : int { kOpenTries = 9 };

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Copies source into a target opened with targetMode; 0, 1 no source, 2 no target.
int copyInto(const char* source, const char* target, const char* targetMode) {
    if (!source || !target) return 1;
    // Sources are often another program's results: a FIFO or device there is no file to copy.
    FILE* in = openRegularFile(source);
    if (!in) return 1;
    FILE* out = openJobFileForWrite(target, targetMode);
    if (!out) {
        fclose(in);
        return 2;
    }
    std::vector<char> block(64 * 1024);
    size_t got;
    while ((got = fread(block.data(), 1, block.size(), in)) > 0) {
        if (fwrite(block.data(), 1, got, out) != got) break;
    }
    fclose(in);
    fclose(out);
    return 0;
}

}  // namespace

struct DirList {
    std::unique_ptr<DIR, DirCloser> dir;
    std::string name;  // handed to the caller, valid until the next call
};

void DirListCloser::operator()(DirList* list) const {
    delete list;
}

FILE* fopenRetry(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    for (int attempt = 1;; ++attempt) {
        if (FILE* f = fopen(path, mode)) return f;
        if (attempt == kOpenTries) return nullptr;
        // 100, 200, 300 ms, then a further second on each later wait: 18.6 s in all.
        int wait = attempt * 100 + (attempt > 3 ? (attempt - 3) * 1000 : 0);
        g_retrySleep.load()(wait);
    }
}

void setRetrySleep(RetrySleepFn sleeper) {
    g_retrySleep.store(sleeper ? sleeper : &realSleep);
}

FILE* fopenUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return fopen(path, mode);
}

bool readRegularFile(const char* path, size_t maxBytes, std::string* text) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = EINVAL;
    } else if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        err = EFBIG;
    } else {
        text->assign(static_cast<size_t>(st.st_size), '\0');
        size_t done = 0;
        while (err == 0 && done < text->size()) {
            const ssize_t got = ::read(fd, &(*text)[done], text->size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) err = EIO;
            else done += static_cast<size_t>(got);
        }
    }
    ::close(fd);
    errno = err;
    return err == 0;
}

FILE* openRegularFile(const char* path, bool* notRegular) {
    if (notRegular) *notRegular = false;
    if (!path) return nullptr;
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    const bool statFailed = fstat(fd, &st) != 0;
    if (statFailed || !S_ISREG(st.st_mode)) {
        const int error = statFailed ? errno : EINVAL;
        close(fd);
        if (notRegular) *notRegular = !statFailed;
        errno = error;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}

int openJobFdForWrite(const char* path, bool append) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // O_NOFOLLOW: a link planted under the name must not carry the write elsewhere. A FIFO already there is
    // a pipe the caller set up (the output read as it is written): it is opened blocking, as a reader will
    // come. Anything else opens without blocking and must be a regular file; truncation waits for that check.
    struct stat pre;
    const bool fifo = lstat(path, &pre) == 0 && S_ISFIFO(pre.st_mode);
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK) | (append ? O_APPEND : 0);
    const int fd = open(path, flags, 0666);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) {
        error = errno;
    } else if (S_ISFIFO(st.st_mode)) {
        // nothing to empty in a pipe
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (!append && st.st_size > 0 && ftruncate(fd, 0) != 0) {
        error = errno;
    }
    if (error == 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    }
    close(fd);
    errno = error;
    return -1;
}

FILE* openJobFileForWrite(const char* path, const char* mode) {
    if (!path || !mode || (mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    const bool append = mode[0] == 'a';
    const int fd = openJobFdForWrite(path, append);
    if (fd < 0) return nullptr;
    if (FILE* f = fdopen(fd, append ? "ab" : "wb")) return f;
    const int error = errno;
    close(fd);
    errno = error;
    return nullptr;
}

DirListPtr openDirList(const char* folder) {
    if (!folder) return nullptr;
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder));
    if (!dir) return nullptr;
    DirListPtr list(new DirList);
    list->dir = std::move(dir);
    return list;
}

const char* nextDirEntry(DirList* list) {
    if (!list || !list->dir) return nullptr;
    const dirent* entry = readdir(list->dir.get());
    if (!entry) return nullptr;
    list->name = entry->d_name;
    return list->name.c_str();
}

int closeDirList(DirListPtr list) {
    list.reset();
    return 0;
}

int copyFile(const char* source, const char* target) {
    return copyInto(source, target, "wb");
}

int appendFile(const char* source, const char* target) {
    return copyInto(source, target, "ab");
}

int renameJobFiles(const char* oldPrefix, const char* newPrefix) {
    if (!oldPrefix || !newPrefix || strcmp(oldPrefix, newPrefix) == 0) return 1;
    const std::string folder = folderOf(oldPrefix);
    const char* slash = strrchr(oldPrefix, '/');
    const std::string stem = std::string(slash ? slash + 1 : oldPrefix) + ".";

    // Gather the family first so renaming does not disturb the listing.
    std::vector<std::string> endings;
    if (DirListPtr list = openDirList(folder.c_str())) {
        while (const char* name = nextDirEntry(list.get())) {
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
            if (strncmp(name, stem.c_str(), stem.size()) == 0) endings.emplace_back(name + stem.size() - 1);
        }
    }
    // The ending comes from the entry's own name, so a folder name that happens to contain the old
    // prefix cannot shift the cut.
    for (const std::string& ending : endings) {
        const std::string source = folder + stem.substr(0, stem.size() - 1) + ending;
        const std::string target = std::string(newPrefix) + ending;
        if (source != target && fileExists(source.c_str())) rename(source.c_str(), target.c_str());
    }
    return 1;
}

int fileExists(const char* path) {
    struct stat st;
    return path && stat(path, &st) == 0 ? 1 : 0;
}

std::string folderOf(const char* path) {
    if (path) {
        if (const char* slash = strrchr(path, '/')) return std::string(path, slash + 1);
    }
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) return "./";
    std::string folder = cwd.data();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

int moveFile(const char* source, const char* target) {
    if (!source || !target || strcmp(source, target) == 0 || !fileExists(source)) return 0;
    // rename(2) replaces the target in one step, so a failed move leaves it as it was.
    return rename(source, target);
}

long fileTell(FILE* stream) {
    return stream ? ftell(stream) : -1L;
}

void sleepTicks(int count) {
    if (count > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10LL * count));
}

void sleepSecondsRef(const int* count) {
    if (count && *count > 0) std::this_thread::sleep_for(std::chrono::seconds(*count));
}

ReplacingFile::~ReplacingFile() {
    discard();
}

std::string ReplacingFile::tempPathFor(const std::string& target) {
    return target + ".tmp" + std::to_string(getpid());
}

bool ReplacingFile::open(const std::string& target) {
    discard();
    error_ = 0;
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

namespace zq::runtime {
namespace {
// The full-disk error a write of this process met; any thread may note it.
std::atomic<int> g_fullDisk{0};
// Bytes the probe of a full disk writes: less than any result file an engine writes.
constexpr size_t kDiskProbeBytes = size_t{64} << 10;
}  // namespace

bool isDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

std::string writeErrorText(int error) {
    // Unlike strerror, never shares a buffer between threads (conformer workers write folders at once).
    const std::string words = std::error_code(error, std::generic_category()).message();
    if (!isDiskFull(error)) return words;
    noteWriteError(error);
    return std::string(error == EDQUOT ? "the disk quota is full (" : "the disk is full (") + words + ")";
}

void noteWriteError(int error) {
    if (isDiskFull(error)) g_fullDisk.store(error);
}

int noticedFullDisk() {
    return g_fullDisk.load();
}

void forgetNoticedFullDisk() {
    g_fullDisk.store(0);
}

int folderDiskFull(const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    // A file with no name, where the file system has them; else a named one, removed at once.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    std::string named;
    if (fd < 0 && !isDiskFull(errno)) {
        named = dir + "/.disk_probe." + std::to_string(::getpid());
        fd = ::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) return isDiskFull(errno) ? errno : 0;
    const std::vector<char> zeros(kDiskProbeBytes, 0);
    int error = 0;
    for (size_t done = 0; done < zeros.size() && error == 0;) {
        const ssize_t n = ::write(fd, zeros.data() + done, zeros.size() - done);
        if (n <= 0) error = n < 0 ? errno : EIO;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (!named.empty()) ::unlink(named.c_str());
    return isDiskFull(error) ? error : 0;
}

}  // namespace zq::runtime

bool ReplacingFile::commit() {
    if (!file_) {
        errno = error_ ? error_ : EBADF;
        return false;
    }
    // No fsync: the rename alone makes the swap whole for every reader and for a job that is killed; waiting
    // for the disk would only guard against a machine that stops, and costs each job milliseconds.
    int error = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) error = errno ? errno : EIO;
    if (std::fclose(file_) != 0 && error == 0) error = errno;
    file_ = nullptr;
    if (error == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        discard();
        error_ = error;
        errno = error;
        return false;
    }
    temp_.clear();
    return true;
}

void ReplacingFile::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}
