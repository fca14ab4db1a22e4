// Folders replaced whole: written beside, flushed, swapped in one step; dead writers' temporaries swept.
#include "runtime/folder_swap.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/descriptor_path.h"
#include "runtime/file_utils.h"

namespace zq::runtime {

namespace {

std::string errorText(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// `name` cut to kBesideStemBytes, never inside a UTF-8 character.
std::string cutName(const std::string& name) {
    if (name.size() <= kBesideStemBytes) return name;
    size_t n = kBesideStemBytes;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n);
}

FolderIdentity identityOf(const struct stat& st) {
    FolderIdentity id;
    if (!S_ISDIR(st.st_mode)) return id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.known = true;
    return id;
}

// The entry `name` of the open folder `dir` when it is a folder itself (a link to one is not).
FolderIdentity identityAt(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? identityOf(st) : FolderIdentity();
}

// Tests: renames with flags answered as a file system without them answers.
std::atomic<bool> g_noRenameFlags{false};

int renameWith(int fromDir, const std::string& from, int toDir, const std::string& to, unsigned flags) {
    if (g_noRenameFlags.load()) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(fromDir, from.c_str(), toDir, to.c_str(), flags);
}

// The file system cannot rename with that flag (no exchange, no refusal to replace).
bool cannotRenameSo(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

bool syncPath(const char* path, int flags) {
    const int fd = ::open(path, flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// nftw keeps no user pointer: the flush result of the walk under way, one walk per thread.
thread_local bool t_flushed = true;

int flushEntry(const char* path, const struct stat* st, int type, struct FTW*) {
    if (type == FTW_F && S_ISREG(st->st_mode)) t_flushed = syncPath(path, 0) && t_flushed;
    else if (type == FTW_DP) t_flushed = syncPath(path, O_DIRECTORY) && t_flushed;
    else if (type == FTW_DNR || type == FTW_NS) t_flushed = false;
    return 0;
}

// Sub-folders of one folder past which removers > 1 share them out: below it the threads cost more than
// they save.
constexpr size_t kShareFrom = 64;

// A sub-folder to remove: its inode number and name.
using SubFolder = std::pair<ino_t, std::string>;

bool emptyFolder(int dir, dev_t device, int removers);

// Removes the sub-folder `name` of the folder open as `dir`, unless it lies on another file system.
bool removeSubFolder(int dir, const std::string& name, dev_t device, int removers) {
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    const bool ours = sub >= 0 && ::fstat(sub, &st) == 0 && st.st_dev == device;
    bool all = ours && emptyFolder(sub, device, removers);
    if (sub >= 0) ::close(sub);
    if (!ours || (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)) all = false;
    return all;
}

// Removes the sub-folders of the folder open as `dir`, in the order of their inode numbers (the inode table
// and its bitmaps are then visited in order, not in the listing's hash order). Past kShareFrom of them they
// are shared out among `removers` threads (below, a deeper level may share its own): where the file system
// frees each block with a discard the disk must answer first (mounted with online discard), removal waits on
// the disk far more than it computes, and the waits of several threads overlap. The threads take no
// signal: a request to stop goes to the job's own threads.
bool removeSubFolders(int dir, std::vector<SubFolder>* folders, dev_t device, int removers) {
    std::sort(folders->begin(), folders->end());
    const std::vector<SubFolder>& names = *folders;
    if (removers < 2 || names.size() <= kShareFrom) {
        bool all = true;
        for (const SubFolder& name : names) all = removeSubFolder(dir, name.second, device, removers) && all;
        return all;
    }
    std::atomic<bool> all{true};
    // Each takes every removers-th folder: each thread walks the inode table in order.
    const auto share = [&](int t) {
        for (size_t i = static_cast<size_t>(t); i < names.size(); i += static_cast<size_t>(removers))
            if (!removeSubFolder(dir, names[i].second, device, 1)) all = false;
    };
    sigset_t every, kept;
    sigfillset(&every);
    pthread_sigmask(SIG_SETMASK, &every, &kept);
    std::vector<std::thread> threads;
    for (int t = 0; t < removers; ++t) {
        try {
            threads.emplace_back(share, t);
        } catch (const std::system_error&) {
            share(t);  // no thread to be had: this one takes the share itself
        }
    }
    pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    for (std::thread& thread : threads) thread.join();
    return all.load();
}

// Bytes of folder entries one listing call takes: a set's member folder holds a handful, an old set
// thousands of members.
constexpr size_t kListingBytes = 32768;

// Empties the folder open as `dir` (on file system `device`) through descriptors: no path is looked up again
// and no entry is stat'ed but folders whose type the listing leaves open. Links are removed, never followed;
// a folder of another file system mounted inside is left. False when something stayed. Listed straight from
// `dir` into a buffer of the thread's: no second descriptor and no allocation for each of thousands of
// member folders (the buffer is free again before a sub-folder is emptied).
bool emptyFolder(int dir, dev_t device, int removers) {
    thread_local std::vector<char> buffer(kListingBytes);
    bool all = true;
    std::vector<SubFolder> folders;
    for (;;) {
        const ssize_t got = ::getdents64(dir, buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
            at += e->d_reclen;
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            bool folder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                folder = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (folder) folders.emplace_back(e->d_ino, e->d_name);
            else if (::unlinkat(dir, e->d_name, 0) != 0 && errno != ENOENT) all = false;
        }
    }
    return removeSubFolders(dir, &folders, device, removers) && all;
}

// Flushing file by file costs a disk flush each; past this many entries one flush of the file system costs
// less (a search's set of thousands of folders).
constexpr int kFlushEachUpTo = 64;

thread_local int t_counted = 0;

int countEntry(const char*, const struct stat*, int, struct FTW*) {
    return ++t_counted > kFlushEachUpTo ? 1 : 0;
}

// A dead writer's old content stepped aside (".<name>.old.part...", by a swap on a file system that cannot
// swap) goes back under its name when the writer died before the new folder took the name: the next look
// finds the old folder, not nothing. False when it is no such folder or something has the name.
bool putBackAside(const std::string& parent, const std::string& temp) {
    const std::string stem = temp.substr(0, temp.rfind(".part."));
    constexpr char kOld[] = ".old";
    const size_t tag = sizeof kOld - 1;
    // A cut stem no longer holds the whole name.
    if (stem.size() >= kBesideStemBytes || stem.size() <= tag + 1 ||
        stem.compare(stem.size() - tag, tag, kOld) != 0)
        return false;
    const std::string name = stem.substr(1, stem.size() - tag - 1);
    return renameFolderNoReplace(AT_FDCWD, parent + "/" + temp, AT_FDCWD, parent + "/" + name);
}

}  // namespace

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DirListPtr list = openDirList(folder.c_str()))
        while (const char* name = nextDirEntry(list.get()))
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    return names;
}

std::string parentFolder(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? "." : "/";
    const size_t slash = path.rfind('/', end);
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastName(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "";
    const size_t slash = path.rfind('/', end);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start + 1);
}

bool makeFolderBeside(const std::string& target, std::string* made, const char* tag) {
    static std::atomic<unsigned> counter{0};
    const std::string base = parentFolder(target) + "/" + cutName("." + lastName(target) + (tag ? tag : ""));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".part.%ld.%u", static_cast<long>(::getpid()), counter.fetch_add(1));
        *made = base + suffix;
        if (::mkdir(made->c_str(), 0777) == 0) return true;
        if (errno != EEXIST) break;
    }
    made->clear();
    return false;
}

long besideWriter(const std::string& name) {
    if (name.size() < 2 || name[0] != '.') return 0;
    // The last ".part." of the name: a stem may hold that text itself.
    const size_t at = name.rfind(".part.");
    if (at == std::string::npos || at == 0) return 0;
    long pid = 0;
    unsigned n = 0;
    int used = -1;
    if (std::sscanf(name.c_str() + at, ".part.%ld.%u%n", &pid, &n, &used) != 2 ||
        static_cast<size_t>(used) != name.size() - at || pid <= 0)
        return 0;
    // Digits only after each dot (sscanf would take a sign or blanks).
    if (name.find_first_not_of("0123456789.", at + 6) != std::string::npos) return 0;
    return pid;
}

bool processGone(long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void sweepDeadTemps(const std::string& parent, const RemoveFolderFn& remove, const std::string& target) {
    const std::string own = cutName("." + lastName(target)), old = cutName("." + lastName(target) + ".old");
    for (const std::string& name : folderEntries(parent)) {
        const long pid = besideWriter(name);
        if (pid == 0 || !processGone(pid)) continue;
        if (!target.empty()) {
            const std::string stem = name.substr(0, name.rfind(".part."));
            if (stem != own && stem != old) continue;
        }
        const std::string temp = parent + "/" + name;
        struct stat st;
        if (::lstat(temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!putBackAside(parent, name)) remove(temp);
    }
}

void sweepDeadTempsOnce(const std::string& parent, const RemoveFolderFn& remove) {
    // Keyed by the folder's name and identity, so a folder removed and made again is swept again, and by the
    // process, so a forked run sweeps for itself.
    static std::mutex mutex;
    static std::set<std::string> swept;
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0) return;
    const std::string key = std::to_string(::getpid()) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + parent;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(key).second) return;
    }
    sweepDeadTemps(parent, remove);
}

bool flushTree(const std::string& folder) {
    t_counted = 0;
    if (::nftw(folder.c_str(), countEntry, 16, FTW_PHYS | FTW_MOUNT) == 1) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        const bool ok = fd >= 0 && ::syncfs(fd) == 0;
        if (fd >= 0) ::close(fd);
        return ok;
    }
    t_flushed = true;
    if (::nftw(folder.c_str(), flushEntry, 16, FTW_PHYS | FTW_DEPTH | FTW_MOUNT) != 0) return false;
    return t_flushed;
}

bool flushFolder(const std::string& folder) {
    return syncPath(folder.c_str(), O_DIRECTORY);
}

bool removeTree(const std::string& folder, int removers) {
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(folder.c_str()) == 0;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    const bool all = emptyFolder(dir, st.st_dev, removers);
    ::close(dir);
    return all && ::rmdir(folder.c_str()) == 0;
}

FolderIdentity folderIdentity(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? identityOf(st) : FolderIdentity();
}

bool renameFolderNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (renameWith(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
    if (!cannotRenameSo(errno)) return false;
    // The name is taken by mkdir, which never replaces anything; a rename then replaces that folder only
    // while it is empty, and it is ours. A folder filled meanwhile stays: the rename fails.
    if (::mkdirat(toDir, to.c_str(), 0700) != 0) return false;
    const FolderIdentity reserved = identityAt(toDir, to);
    if (::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0) return true;
    const int error = errno;
    if (identityAt(toDir, to) == reserved) ::unlinkat(toDir, to.c_str(), AT_REMOVEDIR);
    errno = error == ENOTEMPTY ? EEXIST : error;
    return false;
}

namespace {

// One swap under way: the parent open, the names in it, and the outcome.
class SwapUnderWay {
  public:
    SwapUnderWay(const FolderSwap& swap, std::string* why, SwapRefusal* refusal)
        : swap_(swap),
          why_(why),
          refusal_(refusal),
          name_(lastName(swap.target)),
          freshName_(lastName(swap.fresh)) {}
    ~SwapUnderWay() {
        const int error = errno;
        if (dir_ >= 0) ::close(dir_);
        errno = error;
    }
    SwapUnderWay(const SwapUnderWay&) = delete;
    SwapUnderWay& operator=(const SwapUnderWay&) = delete;

    bool run();

  private:
    void step(SwapStep s) const {
        if (swap_.step) swap_.step(s);
    }
    bool refuse(SwapRefusal why, int error);
    bool checkNames();
    bool exchangeOrPlace();
    bool stepAsideAndPlace();
    void removeOld(const std::string& name);

    const FolderSwap& swap_;
    std::string* why_;
    SwapRefusal* refusal_;
    const std::string name_, freshName_;
    int dir_ = -1;
    bool present_ = false;  // something has the target's name at the check
    std::string oldName_;   // the old content's name in the parent once the new folder is in place
};

bool SwapUnderWay::refuse(SwapRefusal why, int error) {
    if (refusal_) *refusal_ = why;
    *why_ = why == SwapRefusal::kHeldGone    ? "the folder was moved, removed or replaced since"
            : why == SwapRefusal::kNameTaken ? "something was made under that name meanwhile"
            : why == SwapRefusal::kFreshGone ? "the folder it was to be made in was moved or replaced"
                                             : errorText(error);
    errno = error;
    return false;
}

bool SwapUnderWay::checkNames() {
    step(SwapStep::kCheck);
    dir_ = ::open(parentFolder(swap_.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (swap_.into == SwapInto::kHeld && (dir_ < 0 || !(identityAt(dir_, name_) == swap_.held)))
        return refuse(SwapRefusal::kHeldGone, ESTALE);
    if (dir_ < 0) return refuse(SwapRefusal::kFailed, error);
    // Made beside the target's place: gone from there, the place was moved since.
    const FolderIdentity expected = swap_.freshId.known ? swap_.freshId : folderIdentity(swap_.fresh);
    if (!expected.known) return refuse(SwapRefusal::kFailed, ENOENT);
    if (!(identityAt(dir_, freshName_) == expected))
        return refuse(swap_.into == SwapInto::kHeld ? SwapRefusal::kHeldGone : SwapRefusal::kFreshGone,
                      ESTALE);
    struct stat st;
    present_ = ::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (swap_.into == SwapInto::kNew && present_) return refuse(SwapRefusal::kNameTaken, EEXIST);
    return true;
}

bool SwapUnderWay::run() {
    if (refusal_) *refusal_ = SwapRefusal::kNone;
    // The content reaches the disk before the rename that publishes it: a machine that stops cannot leave
    // the new name over empty files.
    flushTree(swap_.fresh);
    if (!checkNames()) return false;
    step(SwapStep::kRename);
    if (!exchangeOrPlace()) return false;
    ::fsync(dir_);
    step(SwapStep::kRemoveOld);
    if (!oldName_.empty()) removeOld(oldName_);
    return true;
}

bool SwapUnderWay::exchangeOrPlace() {
    const bool exchange = swap_.into == SwapInto::kHeld || (swap_.into == SwapInto::kAnyFolder && present_);
    const int done = renameWith(dir_, freshName_, dir_, name_, exchange ? RENAME_EXCHANGE : RENAME_NOREPLACE);
    if (done != 0) {
        const int error = errno;
        if (error == EEXIST || error == ENOTEMPTY) return refuse(SwapRefusal::kNameTaken, EEXIST);
        if (error == ENOENT && exchange) {
            if (swap_.into == SwapInto::kHeld) return refuse(SwapRefusal::kHeldGone, ESTALE);
            return refuse(SwapRefusal::kFailed, ENOENT);  // the old folder went between the look and the swap
        }
        if (!cannotRenameSo(error)) return refuse(SwapRefusal::kFailed, error);
        return stepAsideAndPlace();
    }
    if (!exchange) return true;
    // The folder that came out must be the one held: else another took the name between the check and the
    // exchange, and gets it back.
    if (swap_.into == SwapInto::kHeld && !(identityAt(dir_, freshName_) == swap_.held)) {
        ::renameat2(dir_, freshName_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE);
        return refuse(SwapRefusal::kHeldGone, ESTALE);
    }
    oldName_ = freshName_;  // the old content, under the fresh one's name
    return true;
}

// A file system that cannot swap or refuse to replace: the old folder steps aside into a folder reserved
// beside it, then the new one takes the name (a remaining limit: two steps, not one; a reader between them
// finds no folder).
bool SwapUnderWay::stepAsideAndPlace() {
    std::string aside;
    if (present_) {
        if (!makeFolderBeside(swap_.target, &aside, ".old")) return refuse(SwapRefusal::kFailed, errno);
        const std::string asideName = lastName(aside);
        // A rename puts a folder over the empty folder reserved, but nothing else: a file or link goes to the
        // name freed.
        if (!identityAt(dir_, name_).known) ::unlinkat(dir_, asideName.c_str(), AT_REMOVEDIR);
        step(SwapStep::kAside);
        // Over the empty folder reserved for it: a rename replaces an empty folder only.
        if (::renameat(dir_, name_.c_str(), dir_, asideName.c_str()) != 0) {
            const int error = errno;
            ::unlinkat(dir_, asideName.c_str(), AT_REMOVEDIR);
            if (error == ENOENT && swap_.into == SwapInto::kHeld)
                return refuse(SwapRefusal::kHeldGone, ESTALE);
            return refuse(SwapRefusal::kFailed, error);
        }
        if (swap_.into == SwapInto::kHeld && !(identityAt(dir_, asideName) == swap_.held)) {
            renameFolderNoReplace(dir_, asideName, dir_, name_);
            return refuse(SwapRefusal::kHeldGone, ESTALE);
        }
        step(SwapStep::kRename);
    }
    if (!renameFolderNoReplace(dir_, freshName_, dir_, name_)) {
        const int error = errno;
        if (present_) renameFolderNoReplace(dir_, lastName(aside), dir_, name_);
        return refuse(error == EEXIST ? SwapRefusal::kNameTaken : SwapRefusal::kFailed, error);
    }
    if (present_) oldName_ = lastName(aside);
    return true;
}

void SwapUnderWay::removeOld(const std::string& name) {
    const std::string via = pathThroughDescriptor(dir_);
    const std::string old = via.empty() ? parentFolder(swap_.target) + "/" + name : via + name;
    if (swap_.removeOld)
        swap_.removeOld(old);
    else
        removeTree(old);
}

}  // namespace

void forgoRenameFlagsForTest(bool forgo) {
    g_noRenameFlags.store(forgo);
}

bool swapFolderIn(const FolderSwap& swap, std::string* why, SwapRefusal* refusal) {
    return SwapUnderWay(swap, why, refusal).run();
}

}  // namespace zq::runtime
