// A numbered set of sibling folders replaced as one: staged, marked committed by one rename, moved into place.
#include "runtime/folder_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>


namespace zq::runtime {

namespace {

std::atomic<SwapStepFn> g_step{nullptr};

void step() {
    if (SwapStepFn f = g_step.load()) f();
}

constexpr char kStagingTag[] = "set";
// Threads that remove an old set: each freed block may wait on the disk, and their waits overlap. More
// threads shorten the wait less than they add to the CPU time.
constexpr int kOldSetRemovers = 2;
constexpr char kMarkTag[] = "set.swap.";

bool present(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string errorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// A committed set's mark ".<prefix>set.swap.<pid>.<count>": its prefix, writer and member count.
bool parseMark(const std::string& name, std::string* prefix, long* pid, int* count) {
    const size_t at = name.rfind(kMarkTag);
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at < 1) return false;
    const std::string tail = name.substr(at + sizeof kMarkTag - 1);
    if (tail.empty() || tail.find_first_not_of("0123456789.") != std::string::npos) return false;
    int used = -1;
    if (std::sscanf(tail.c_str(), "%ld.%d%n", pid, count, &used) != 2 || static_cast<size_t>(used) != tail.size() ||
        *pid <= 0 || *count < 0)
        return false;
    *prefix = name.substr(1, at - 1);
    return !prefix->empty();
}

// An open folder, closed when it goes.
struct OpenFolder {
    OpenFolder(int at, const std::string& path, int follow)
        : fd(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow)) {}
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd;
};

// The old member went aside before a writer was killed, and the name holds a folder again: the empty one a
// no-replace rename reserves where the file system cannot refuse to replace goes (it holds nothing);
// anything else stays, and the set waits. False with errno when the name is not free.
bool freedName(int parentDir, const std::string& name) {
    if (errno != EEXIST && errno != ENOTEMPTY) return false;
    return ::unlinkat(parentDir, name.c_str(), AT_REMOVEDIR) == 0;
}

// Moves the committed members of `mark` into place and the old set out; then the mark goes. Each step can be
// repeated from where a killed process stopped: what has moved is no longer where it came from. The moves
// name each member inside folders held open: thousands of members, no path looked up again for each.
bool completeSwap(const std::string& parent, const std::string& mark, const std::string& prefix, int count,
                  std::string* why) {
    const OpenFolder parentDir(AT_FDCWD, parent, 0), markDir(AT_FDCWD, mark, O_NOFOLLOW);
    const OpenFolder oldDir(markDir.fd, "old", O_NOFOLLOW);
    if (parentDir.fd < 0 || markDir.fd < 0 || oldDir.fd < 0) {
        *why = "cannot open the set \"" + mark + "\": " + errorText(errno);
        return false;
    }
    for (int k = 1; k <= count; ++k) {
        const std::string name = prefix + std::to_string(k);
        struct stat st;
        if (::fstatat(markDir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // in place already
        // No look first: a member the old set lacks is simply not there to move.
        step();
        if (::renameat(parentDir.fd, name.c_str(), oldDir.fd, name.c_str()) != 0 && errno != ENOENT &&
            !freedName(parentDir.fd, name)) {
            *why = "cannot move \"" + parent + "/" + name + "\" aside: " + errorText(errno);
            return false;
        }
        step();
        // Never over a folder made under the member's name meanwhile: that one stays, and the set waits.
        if (!renameFolderNoReplace(markDir.fd, name, parentDir.fd, name)) {
            *why = "cannot move \"" + parent + "/" + name + "\" into place: " + errorText(errno);
            return false;
        }
    }
    for (const std::string& name : folderEntries(parent)) {
        struct stat st;
        // A link or file of a member's name is no member: it stays, as it came.
        if (setMemberNumber(name, prefix) <= count ||
            ::fstatat(parentDir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        step();
        if (::renameat(parentDir.fd, name.c_str(), oldDir.fd, name.c_str()) != 0) {
            *why = "cannot remove \"" + parent + "/" + name + "\": " + errorText(errno);
            return false;
        }
    }
    flushFolder(parent);
    // The old set goes under a temporary name of this process first: a removal cut short is then a dead
    // writer's temporary, never a mark to complete again.
    std::string gone;
    step();
    // Renamed over the empty folder reserved for it: nothing else can have been put under that name.
    if (!makeFolderBeside(parent + "/" + prefix, &gone, kStagingTag) ||
        ::rename(mark.c_str(), gone.c_str()) != 0) {
        *why = "cannot remove the old set \"" + mark + "\": " + errorText(errno);
        return false;
    }
    removeTree(gone, kOldSetRemovers);
    return true;
}

}  // namespace

int setMemberNumber(const std::string& name, const std::string& prefix) {
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits[0] < '1' || digits[0] > '9' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoi(digits.c_str());
}

void finishFolderSetSwaps(const std::string& parent) {
    for (const std::string& name : folderEntries(parent)) {
        std::string prefix, why;
        long pid = 0;
        int count = 0;
        if (!parseMark(name, &prefix, &pid, &count) || !processGone(pid)) continue;
        struct stat st;
        const std::string mark = parent + "/" + name;
        if (::lstat(mark.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) completeSwap(parent, mark, prefix, count, &why);
    }
}

FolderSetSwap::~FolderSetSwap() {
    abandon();
}

void FolderSetSwap::setStepHook(SwapStepFn hook) {
    g_step.store(hook);
}

bool FolderSetSwap::begin(const std::string& parent, const std::string& prefix, std::string* why) {
    abandon();
    parent_ = parent;
    prefix_ = prefix;
    finishFolderSetSwaps(parent);
    sweepDeadTempsOnce(parent, [](const std::string& folder) { removeTree(folder); });
    if (!makeFolderBeside(parent + "/" + prefix, &staging_, kStagingTag) ||
        ::mkdir((staging_ + "/old").c_str(), 0700) != 0) {
        *why = errorText(errno);
        abandon();
        return false;
    }
    return true;
}

std::string FolderSetSwap::stagedMember(int number) const {
    return staging_ + "/" + prefix_ + std::to_string(number);
}

std::string FolderSetSwap::member(int number) const {
    return parent_ + "/" + prefix_ + std::to_string(number);
}

bool FolderSetSwap::commit(int count, std::string* why) {
    if (staging_.empty()) {
        *why = "no set is being written";
        return false;
    }
    // The members reach the disk before the mark that publishes them.
    flushTree(staging_);
    const std::string mark =
        parent_ + "/." + prefix_ + kMarkTag + std::to_string(static_cast<long>(::getpid())) + "." + std::to_string(count);
    step();
    if (present(mark) || ::rename(staging_.c_str(), mark.c_str()) != 0) {
        *why = "cannot mark the new set complete: " + errorText(present(mark) ? EEXIST : errno);
        abandon();
        return false;
    }
    staging_.clear();
    flushFolder(parent_);
    return completeSwap(parent_, mark, prefix_, count, why);
}

void FolderSetSwap::abandon() {
    if (!staging_.empty()) removeTree(staging_);
    staging_.clear();
}

}  // namespace zq::runtime
