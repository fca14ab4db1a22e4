// Streams and molecule folders: memory streams, the folder handle with its lock, staged and committed writes.
#include "core/storage/storage.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/descriptor_path.h"
#include "runtime/folder_lock.h"
#include "runtime/folder_set.h"
#include "runtime/folder_swap.h"

const char kMoleculeMarker[] = " Quorvel Molecule Directory";

namespace {

int g_failWriteAt = 0;  // the n-th entry write from now fails (tests)
int g_killAtStep = 0;   // the process ends at the n-th step of a save from now (tests)
void (*g_lockStep)(int) = nullptr;  // told each step of taking a folder's lock (tests)
void (*g_swapStep)(int) = nullptr;  // told just before a save's check of its name and its swap (tests)

enum : int { kLockTries = 5, kTempTries = 100 };

void lockStep(int step) {
    if (g_lockStep) g_lockStep(step);
}

// A step of a save (a rename, the swap, the removal of the old content): the folder must read back whole
// whenever the process ends just before it.
void saveStep() {
    if (g_killAtStep > 0 && --g_killAtStep == 0) ::raise(SIGKILL);
}

bool failInjected() {
    if (g_failWriteAt <= 0) return false;
    return --g_failWriteAt == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return CUtf8::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string why() { return std::strerror(errno); }

// A new file in the open folder `dir`, named as mkstemp names them ("." + stem + "." + six letters or
// digits); -1 with errno when none can be made.
int createTempAt(int dir, const std::string& stem, std::string* name) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    for (int tries = 0; tries < kTempTries; ++tries) {
        std::string candidate = "." + stem + ".";
        for (int i = 0; i < 6; ++i) candidate += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Writes bytes into a new temporary file in the open folder `dir` named after `name`; its name in *temp.
bool writeTempAt(int dir, const std::string& name, const std::string& bytes, std::string* temp, std::string* reason) {
    std::string made;
    const int fd = createTempAt(dir, name, &made);
    if (fd < 0) {
        *reason = why();
        return false;
    }
    bool ok = !failInjected();
    if (!ok) errno = ENOSPC;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok) *reason = why();
    ok = ok && ::fsync(fd) == 0;
    if (ok) ::fchmod(fd, 0644);
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        if (reason->empty()) *reason = why();
        ::unlinkat(dir, made.c_str(), 0);
        return false;
    }
    *temp = made;
    return true;
}

// The same in the folder `folder`; the temporary's path in *temp.
bool writeTemp(const std::string& folder, const std::string& name, const std::string& bytes, std::string* temp,
               std::string* reason) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *reason = why();
        return false;
    }
    std::string made;
    const bool ok = writeTempAt(dir, name, bytes, &made, reason);
    ::close(dir);
    if (ok) *temp = folder + "/" + made;
    return ok;
}

// The folder that holds the last component of `rel` below `folder`, reached without passing a link (-1 with
// errno ELOOP at a link); *last takes that component. The caller closes the descriptor.
int openParentBelow(const std::string& folder, const std::string& rel, std::string* last) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    for (size_t slash = rel.find('/'); dir >= 0 && slash != std::string::npos; slash = rel.find('/', start)) {
        const std::string part = rel.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        struct stat st;
        // Linux answers ENOTDIR for a link here: told apart from a file in the way.
        if (next < 0 && ::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
        ::close(dir);
        dir = next;
        errno = err;
    }
    *last = rel.substr(start);
    return dir;
}

// Why an entry cannot be opened: a link on the way is named as such.
std::string openFailure() { return errno == ELOOP ? "it is a link or lies behind one" : why(); }

// Reads an opened file whole and closes it.
bool readOpened(int fd, std::string& bytes, size_t maxBytes, std::string* reason) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        ::close(fd);
        return false;
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        *reason = Format("larger than %zu bytes", maxBytes);
        ::close(fd);
        return false;
    }
    bytes.clear();
    bytes.reserve(static_cast<size_t>(st.st_size));  // bounded above; no copies while it grows
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            *reason = why();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            *reason = Format("larger than %zu bytes", maxBytes);
            ::close(fd);
            return false;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

// O_NONBLOCK: a FIFO would hold the open for ever, before the regular-file check could refuse it.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

bool readWhole(const std::string& path, std::string& bytes, size_t maxBytes, std::string* reason) {
    const int fd = ::open(path.c_str(), kReadFlags);
    if (fd < 0) {
        *reason = why();
        return false;
    }
    return readOpened(fd, bytes, maxBytes, reason);
}

// An entry below `folder` read as readWhole reads a file, never through a link.
bool readBelow(const std::string& folder, const std::string& rel, std::string& bytes, size_t maxBytes,
               std::string* reason) {
    std::string last;
    const int dir = openParentBelow(folder, rel, &last);
    const int fd = dir < 0 ? -1 : ::openat(dir, last.c_str(), kReadFlags | O_NOFOLLOW);
    const int err = errno;
    if (dir >= 0) ::close(dir);
    errno = err;
    if (fd < 0) {
        *reason = openFailure();
        return false;
    }
    return readOpened(fd, bytes, maxBytes, reason);
}

// The status of an entry below `folder` itself (a link is a link), reached without passing a link.
bool statBelow(const std::string& folder, const std::string& rel, struct stat* st) {
    std::string last;
    const int dir = openParentBelow(folder, rel, &last);
    if (dir < 0) return false;
    const bool ok = ::fstatat(dir, last.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return ok;
}

// A lock's text, "<pid> <host> <purpose>" (the purpose in `word`).
using LockInfo = zq::runtime::FolderMark;

bool readLockAt(int dir, LockInfo& info, const char* entry = "_locked") {
    return zq::runtime::readFolderMark(dir, entry, &info);
}

bool readLock(const std::string& folder, LockInfo& info) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const bool read = readLockAt(dir, info);
    ::close(dir);
    return read;
}

using zq::runtime::processGone;

// A lock whose process is gone from this host; an unreadable lock is no lock any of our programs wrote.
bool isStale(const LockInfo& info, bool readable) { return !readable || !zq::runtime::markIsLive(info); }

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string entryName(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    if (CUtf8::ReadDirectory(folder, names))
        for (const auto& n : names)
            if (CompareNoCase(n, name) == 0) return n;
    return name;
}

std::string lockText(int flag) {
    return Format("%ld %s %s\n", static_cast<long>(::getpid()), zq::runtime::thisHost().c_str(),
                  flag == CFileHandle::kPurposeAnalysis ? "analysis" : "edit");
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// An entry's temporary as writeTemp names it ("." + name + "." + six letters or digits); a lock's
// ("._locked.<pid>...") gives its maker's pid in *pid (0 for others).
bool isEntryTemp(const std::string& name, long* pid) {
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    *pid = 0;
    if (name.rfind("._locked.", 0) == 0) *pid = std::strtol(name.c_str() + 9, nullptr, 10);
    return true;
}

// Removes a temporary folder of a save with its lock last, so that a removal cut short leaves a folder that
// is still known for a dead process's.
void removeHeldFolder(const std::string& folder) {
    std::vector<std::string> names;
    bool all = CUtf8::ReadDirectory(folder, names);
    for (const auto& n : names)
        if (n != "_locked") all = RemoveFolderTree(folder + "/" + n) && all;
    if (all) ::unlink((folder + "/_locked").c_str());
    ::rmdir(folder.c_str());
}

// A lock of a dead process taken away from the open folder `dir`: set aside and read again there, and put back
// when it turns out to be a live holder's that took the stale one's place meanwhile (a program that takes no
// folder lock, or a file system that keeps none). True when no lock is left.
bool dropStaleLock(int dir) {
    const std::string aside = Format("._locked.%ld.stale0", static_cast<long>(::getpid()));
    if (::renameat(dir, "_locked", dir, aside.c_str()) != 0) return errno == ENOENT;
    LockInfo info;
    const bool readable = readLockAt(dir, info, aside.c_str());
    if (readable && !isStale(info, readable)) {
        // Another took the folder, and one more took the name meanwhile: the aside copy stays.
        if (::linkat(dir, aside.c_str(), dir, "_locked", 0) == 0) ::unlinkat(dir, aside.c_str(), 0);
        return false;
    }
    ::unlinkat(dir, aside.c_str(), 0);
    return true;
}

// What a save cut short left of the folder `path`: its temporary folders beside it, and inside it, unless a
// live process holds it, a dead process's lock and the entries' temporaries. `own`: the caller holds it.
void removeLeftovers(const std::string& path, bool own) {
    // The builder lives long and other processes save beside it: the folder is listed at each open.
    zq::runtime::sweepDeadTemps(parentOf(path), removeHeldFolder, path);
    std::vector<std::string> names;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!own && exists(path + "/_locked")) {
        LockInfo info;
        const bool readable = readLock(path, info);
        if (!readable || !isStale(info, readable)) return;
        // Taken away only under the folder's lock, so that no writer changes it meanwhile; a folder another
        // open holds is left as it is.
        zq::runtime::HeldFolder folder;
        const auto taken = zq::runtime::lockFolderItself(path, folder.out());
        if (taken == zq::runtime::FolderLockResult::kBusy || taken == zq::runtime::FolderLockResult::kFailed ||
            !dropStaleLock(folder.fd()))
            return;
    }
    if (!CUtf8::ReadDirectory(path, names)) return;
    for (const auto& n : names) {
        long pid = 0;
        const std::string entry = path + "/" + n;
        if (isEntryTemp(n, &pid) && (pid == 0 || processGone(pid)) && ::lstat(entry.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            ::unlink(entry.c_str());
    }
}

// Refuses a folder another open holds (a save, or an engine's run in it as its job folder), naming the
// holder from whichever mark names a live process. The code tells a save from an analysis.
int refuseHeld(const std::string& path, int dir, CMsgStack& msgs) {
    LockInfo info;
    const bool builder = readLockAt(dir, info) && !isStale(info, true);
    if (builder || (readLockAt(dir, info, "_inuse") && !isStale(info, true))) {
        msgs.Push(kLevelError,
                  Format("\"%s\" is in use by process %ld on %s (%s).", path.c_str(), info.pid, info.host.c_str(),
                         info.word.c_str()),
                  "Storage", __LINE__);
        return builder && info.word == "analysis" ? CFileHandle::kLockedForAnalysis : CFileHandle::kLockedByOther;
    }
    msgs.Push(kLevelError,
              "\"" + path + "\" is in use by another program (no \"_locked\" or \"_inuse\" there names it).",
              "Storage", __LINE__);
    return CFileHandle::kLockedByOther;
}

// A regular file's bytes into a new file `to`; false with errno.
bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = ::open(from.c_str(), kReadFlags | O_NOFOLLOW);
    if (in < 0) return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    bool ok = out >= 0;
    char buffer[65536];
    for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        ok = n > 0;
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            ok = w > 0;
            done += ok ? w : 0;
        }
    }
    ok = ok && ::fsync(out) == 0;
    const int err = errno;
    ::close(in);
    if (out >= 0 && ::close(out) != 0) ok = false;
    errno = err;
    return ok;
}

// The entries of `from` in `to` (rel: their names below the folder), as hard links where the file system
// allows (a save replaces entries and never rewrites one in place, so the old folder keeps its bytes) and
// as copies elsewhere (an immutable file, a mount inside). Links are left out (none is the folder's own),
// and so are the lock, temporaries and an engine run's hold (a second name would make the engines refuse it).
bool carryEntries(const std::string& from, const std::string& to, const std::string& rel, std::string* reason) {
    std::vector<std::string> names;
    if (!CUtf8::ReadDirectory(from, names)) {
        *reason = "cannot list \"" + (rel.empty() ? std::string(".") : rel) + "\": " + why();
        return false;
    }
    for (const auto& n : names) {
        long pid;
        if (rel.empty() && (n == "_locked" || n == "_inuse" || isEntryTemp(n, &pid))) continue;
        const std::string src = from + "/" + n, dst = to + "/" + n, name = rel + n;
        struct stat st;
        if (::lstat(src.c_str(), &st) != 0) continue;
        bool ok = true;
        if (S_ISDIR(st.st_mode))
            ok = CUtf8::mkdir(dst, 0777) == 0 && carryEntries(src, dst, name + "/", reason);
        else if (S_ISREG(st.st_mode))
            ok = ::link(src.c_str(), dst.c_str()) == 0 || copyFile(src, dst, st.st_mode);
        if (!ok) {
            if (reason->empty()) *reason = "cannot keep \"" + name + "\": " + why();
            return false;
        }
    }
    return true;
}

// ---- the swap of a save, only into the folder held

FolderIdentity identityOf(const struct stat& st) {
    FolderIdentity id;
    id.device = static_cast<unsigned long long>(st.st_dev);
    id.inode = static_cast<unsigned long long>(st.st_ino);
    id.known = true;
    return id;
}

// The entry `name` of the open folder `dir` is the folder `id` itself (a link to it is not).
bool namesFolder(int dir, const std::string& name, const FolderIdentity& id) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
           identityOf(st) == id;
}

// Why a save does not go under `path`: the folder it holds has gone from that name, and what has it now.
std::string movedReason(const std::string& path) {
    struct stat st;
    const char* now = ::lstat(path.c_str(), &st) != 0 ? "nothing has that name now"
                      : S_ISLNK(st.st_mode)           ? "a link has that name now"
                      : S_ISDIR(st.st_mode)           ? "another folder has that name now"
                                                      : "a file has that name now";
    return std::string("the folder opened under that name was moved, removed or replaced since (") + now +
           "); nothing was written there";
}

void swapStep(int step) {
    if (g_swapStep) g_swapStep(step);
}

// The entry `name` of the open folder `dir` by a path that reaches it wherever the folder is now (through
// the descriptor; without /proc, `named`, the path it had).
std::string pathAt(int dir, const std::string& name, const std::string& named) {
    const std::string via = zq::runtime::pathThroughDescriptor(dir);
    return via.empty() ? named : via + name;
}

void swapHookStep(zq::runtime::SwapStep step) {
    using zq::runtime::SwapStep;
    if (step == SwapStep::kCheck) swapStep(kSwapStepCheck);
    if (step == SwapStep::kRename) swapStep(kSwapStepSwap);
    if (step != SwapStep::kCheck) saveStep();
}

// Puts the complete folder `fresh` (identity freshId, beside `target`) in the place of the folder `held` in
// one step: only while `target` names `held` itself. With `held` unknown, `fresh` is a new folder put in
// place only where nothing has the name. Then removes the old content. False with *reason changes neither
// folder.
bool swapHeldIn(const std::string& fresh, const FolderIdentity& freshId, const std::string& target,
                const FolderIdentity& held, std::string* reason) {
    using zq::runtime::SwapRefusal;
    zq::runtime::FolderSwap swap;
    swap.fresh = fresh;
    swap.target = target;
    swap.into = held.known ? zq::runtime::SwapInto::kHeld : zq::runtime::SwapInto::kNew;
    swap.held = held;
    swap.freshId = freshId;
    swap.removeOld = removeHeldFolder;
    swap.step = swapHookStep;
    SwapRefusal refusal = SwapRefusal::kNone;
    std::string why;
    if (zq::runtime::swapFolderIn(swap, &why, &refusal)) return true;
    switch (refusal) {
        case SwapRefusal::kHeldGone:
            *reason = movedReason(target);
            break;
        case SwapRefusal::kNameTaken:
            *reason = "something was made under that name since it was opened; it was left as it is";
            break;
        case SwapRefusal::kFreshGone:
            *reason = "the folder it was to be made in was moved or replaced since it was opened";
            break;
        default:
            *reason = why;
    }
    return false;
}

}  // namespace

void SetStorageWriteFailureForTest(int n) { g_failWriteAt = n; }
void SetStorageKillForTest(int n) { g_killAtStep = n; }
void SetStorageLockStepForTest(void (*step)(int)) { g_lockStep = step; }
void SetStorageSwapStepForTest(void (*step)(int)) {
    g_swapStep = step;
}

void RemoveSaveLeftovers(const std::string& path) { zq::runtime::sweepDeadTemps(parentOf(path), removeHeldFolder, path); }

bool MakeSiblingFolder(const std::string& base, std::string& made) {
    // `base` is the hidden stem; the helper names its folders after the visible name.
    std::string name = lastName(base);
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    return zq::runtime::makeFolderBeside(parentOf(base) + "/" + name, &made);
}

// ---- CStorage

bool CStorage::IsQuorvelDocument(const std::string& path) {
    std::string p = path;
    TrimRight(p, "/");
    const std::string suffix = GetDocSuffix(p);
    return CompareNoCase(suffix, ".quorvel") == 0 || CompareNoCase(suffix, ".quordir") == 0;
}

bool CStorage::IsMoleculeDirectory(const std::string& path) {
    if (!isDirectory(path)) return false;
    std::string text, reason;
    if (!readBelow(path, entryName(path, "_quorvel"), text, 4096, &reason)) return false;
    // The analysis writes the marker empty; the engines and our writer write the marker line.
    std::string all = text;
    Trim(all);
    if (all.empty()) return true;
    const std::string first = text.substr(0, text.find('\n'));
    std::string trimmed = first;
    Trim(trimmed);
    std::string marker = kMoleculeMarker;
    Trim(marker);
    return trimmed == marker;
}

// ---- CFileHandle

int CFileHandle::Open(const std::string& path, const char* mode, int flag, CMsgStack& msgs) {
    Close();
    const int code = open(path, mode, flag, msgs);
    openCode_ = IsNull() ? kNotOpened : code;
    return code;
}

int CFileHandle::open(const std::string& pathIn, const char* mode, int flag, CMsgStack& msgs) {
    std::string path = pathIn;
    if (path.size() > 1) TrimRight(path, "/");
    const std::string m = mode ? mode : "";
    const bool replace = m == "w", write = m == "w+" || replace, update = m == "r+";
    if (path.empty() || (!write && !update && m != "r")) {
        msgs.Push(kLevelError, "Cannot open \"" + path + "\": no path or an unknown open mode.", "Storage", __LINE__);
        return kNotOpened;
    }
    if (!write && CStorage::IsQuorvelDocument(path)) return openDocument(path, m, flag, msgs);
    if (write && CStorage::IsQuorvelDocument(path)) {
        msgs.Push(kLevelError,
                  "\"" + path + "\" is a document, not a molecule folder: it was not opened for writing.", "Storage",
                  __LINE__);
        return kNotOpened;
    }
    const bool present = exists(path);
    if (present && (write || update) && isLink(path)) {
        msgs.Push(kLevelError,
                  "Cannot write \"" + path + "\": it is a link to a folder elsewhere, never written through.",
                  "Storage", __LINE__);
        return kNotOpened;
    }
    if (!present && !write) {
        msgs.Push(kLevelError, "Cannot open \"" + path + "\": it does not exist.", "Storage", __LINE__);
        return kNotOpened;
    }
    if (present && !isDirectory(path)) {
        msgs.Push(kLevelError, "Cannot open \"" + path + "\": it is not a folder.", "Storage", __LINE__);
        return kNotOpened;
    }
    if (present && !CStorage::IsMoleculeDirectory(path)) {
        std::vector<std::string> names;
        const bool empty = CUtf8::ReadDirectory(path, names) && names.empty();
        if (!write || !empty) {
            msgs.Push(kLevelError, "\"" + path + "\" is not a molecule folder (no \"_quorvel\" marker).", "Storage",
                      __LINE__);
            return kNotOpened;
        }
    }

    if (!present) {
        // A new folder: written beside its place, held by our lock inside it, and renamed into place whole.
        const std::string parent = parentOf(path);
        removeLeftovers(path, false);
        std::string temp;
        if (isDirectory(parent) && !zq::runtime::makeFolderBeside(path, &temp)) temp.clear();
        if (temp.empty()) {
            msgs.Push(kLevelError,
                      "Cannot create \"" + path + "\": " + (isDirectory(parent) ? why() : "its folder does not exist") +
                          ".",
                      "Storage", __LINE__);
            return kNotOpened;
        }
        path_ = path;
        adoptTemp(temp);
        lockText_ = lockText(flag);
        lockPath_ = path + "/_locked";
        writable_ = true;
        creating_ = true;
        if (!CopyLockInto(temp, msgs)) {
            Close();
            return kNotOpened;
        }
        return kOpened;
    }

    const int code = lockFolder(path, flag, write || update, msgs);
    if (code == kOpened || !(write || update)) removeLeftovers(path, code == kOpened && (write || update));
    if (code != kOpened || !replace) return code;
    // The new content is written into an empty folder beside the held one and swapped in at Commit.
    std::string temp;
    if (!zq::runtime::makeFolderBeside(path, &temp)) {
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why() + ".", "Storage", __LINE__);
        Close();
        return kNotOpened;
    }
    adoptTemp(temp);
    replace_ = true;
    if (!CopyLockInto(temp, msgs)) {
        Close();
        return kNotOpened;
    }
    return kOpened;
}

int CFileHandle::lockFolder(const std::string& path, int flag, bool update, CMsgStack& msgs) {
    const std::string lock = path + "/_locked";
    if (!update) {
        LockInfo info;
        const bool locked = exists(lock);
        const bool live = locked && !isStale(info, readLock(path, info));
        path_ = path;
        return !live ? kOpened : info.word == "analysis" ? kLockedForAnalysis : kLockedByOther;
    }
    // The folder's own lock holds it, which removing "_locked" by hand does not undo; the lock's text names
    // the holder, complete before it appears (written as a temporary named after our pid, so that a reader
    // tidying the folder leaves it alone, and linked to its name).
    const std::string text = lockText(flag);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        lockStep(kLockStepOpen);
        zq::runtime::HeldFolder folder;
        *folder.out() = zq::runtime::openFolderToLock(path);
        if (folder.fd() < 0) {
            msgs.Push(kLevelError, "Cannot lock \"" + path + "\": " + why() + ".", "Storage", __LINE__);
            return kNotOpened;
        }
        lockStep(kLockStepOpened);
        if (zq::runtime::lockOpenFolder(folder.fd()) == zq::runtime::FolderLockResult::kBusy)
            return refuseHeld(path, folder.fd(), msgs);
        lockStep(kLockStepLocked);
        // Read again under the folder's lock: only a lock whose process is gone goes.
        struct stat st;
        if (::fstatat(folder.fd(), "_locked", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            LockInfo info;
            if (!isStale(info, readLockAt(folder.fd(), info)) || !dropStaleLock(folder.fd()))
                return refuseHeld(path, folder.fd(), msgs);
        }
        std::string temp, reason;
        if (!writeTempAt(folder.fd(), Format("_locked.%ld", static_cast<long>(::getpid())), text, &temp, &reason)) {
            if (!zq::runtime::folderStillNamed(folder.fd(), path)) continue;  // moved aside and removed meanwhile
            msgs.Push(kLevelError, "Cannot lock \"" + path + "\": " + reason + ".", "Storage", __LINE__);
            return kNotOpened;
        }
        lockStep(kLockStepLink);
        saveStep();
        const int linked = ::linkat(folder.fd(), temp.c_str(), folder.fd(), "_locked", 0);
        const int err = errno;
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        lockStep(kLockStepLinked);
        // Checked last: a save that swapped another folder into place before our lock was taken leaves us
        // holding the old one, on its way out.
        if (!zq::runtime::folderStillNamed(folder.fd(), path)) {
            if (linked == 0) ::unlinkat(folder.fd(), "_locked", 0);
            continue;
        }
        if (linked != 0 && err == EEXIST) continue;  // a program that takes no folder lock: read again
        if (linked != 0) {
            msgs.Push(kLevelError, "Cannot lock \"" + path + "\": " + std::strerror(err) + ".", "Storage", __LINE__);
            return kNotOpened;
        }
        path_ = path;
        lockPath_ = lock;
        lockText_ = text;
        writable_ = true;
        if (::fstat(folder.fd(), &st) == 0) held_ = identityOf(st);
        heldFolders_.push_back(std::move(folder));
        return kOpened;
    }
    msgs.Push(kLevelError, "Cannot lock \"" + path + "\": another program took it.", "Storage", __LINE__);
    return kLockedByOther;
}

std::string CFileHandle::baseFolder() const {
    return !unpacked_.empty() ? unpacked_ : tempFolder_.empty() ? path_ : tempFolder_;
}

std::string CFileHandle::EntryPath(const std::string& name) const {
    const std::string folder = baseFolder();
    return folder + "/" + entryName(folder, name);
}

bool CFileHandle::HasEntry(const std::string& name) const {
    const std::string folder = baseFolder();
    struct stat st;
    return !IsNull() && statBelow(folder, entryName(folder, name), &st) && !S_ISLNK(st.st_mode);
}

std::vector<std::string> CFileHandle::LinkedEntries(const std::string& sub) const {
    std::vector<std::string> names, links;
    if (IsNull()) return links;
    const std::string base = baseFolder();
    std::string folder = base;
    if (!sub.empty()) {
        struct stat st;
        if (!statBelow(base, sub, &st) || !S_ISDIR(st.st_mode)) return links;
        folder += "/" + sub;
    }
    if (!CUtf8::ReadDirectory(folder, names)) return links;
    for (const auto& n : names)
        if (isLink(folder + "/" + n)) links.push_back(n);
    std::sort(links.begin(), links.end());
    return links;
}

bool CFileHandle::ReadEntry(const std::string& name, std::string& bytes, size_t maxBytes, CMsgStack& msgs) const {
    std::string reason;
    const std::string folder = baseFolder();
    if (IsNull() || !readBelow(folder, entryName(folder, name), bytes, maxBytes, &reason)) {
        msgs.Push(kLevelError, "Cannot read \"" + name + "\" of \"" + path_ + "\": " + (IsNull() ? "not open" : reason) + ".",
                  "Storage", __LINE__);
        return false;
    }
    return true;
}

bool CFileHandle::BeginSave(CMsgStack& msgs) {
    if (!writable_) {
        msgs.Push(kLevelError, "Cannot write \"" + path_ + "\": it is not open for writing.", "Storage", __LINE__);
        return false;
    }
    if (!tempFolder_.empty()) return true;
    if (!NamesHeldFolder(&msgs)) return false;
    // The folder as it is, linked entry by entry into a folder beside it: the save changes that one, and
    // Commit swaps the two in one step.
    std::string temp, reason;
    if (!zq::runtime::makeFolderBeside(path_, &temp)) {
        msgs.Push(kLevelError, "Cannot write \"" + path_ + "\": " + why() + ".", "Storage", __LINE__);
        return false;
    }
    if (!CopyLockInto(temp, msgs)) {
        removeHeldFolder(temp);
        return false;
    }
    struct stat st;
    if (::stat(path_.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);  // the folder keeps its rights
    if (!carryEntries(path_, temp, "", &reason)) {
        msgs.Push(kLevelError, "Cannot write \"" + path_ + "\": " + reason + ".", "Storage", __LINE__);
        removeHeldFolder(temp);
        return false;
    }
    adoptTemp(temp);
    replace_ = true;
    return true;
}

bool CFileHandle::StageEntry(const std::string& name, const std::string& bytes, CMsgStack& msgs) {
    if (!writable_) {
        msgs.Push(kLevelError, "Cannot write \"" + name + "\": \"" + path_ + "\" is not open for writing.", "Storage",
                  __LINE__);
        return false;
    }
    if (!BeginSave(msgs)) return false;
    std::string temp, reason;
    if (!writeTemp(tempFolder_, name, bytes, &temp, &reason)) {
        msgs.Push(kLevelError, "Cannot write \"" + name + "\" of \"" + path_ + "\": " + reason + ".", "Storage",
                  __LINE__);
        return false;
    }
    // In place in the new content at once: nobody reads that folder before Commit.
    saveStep();
    if (::rename(temp.c_str(), (tempFolder_ + "/" + entryName(tempFolder_, name)).c_str()) != 0) {
        msgs.Push(kLevelError, "Cannot write \"" + name + "\" of \"" + path_ + "\": " + why() + ".", "Storage",
                  __LINE__);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool CFileHandle::Commit(CMsgStack& msgs) {
    if (!writable_) return false;
    if (tempFolder_.empty()) return true;  // nothing written since the last Commit
    std::string reason;
    if (!swapHeldIn(tempFolder_, tempId_, path_, replace_ ? held_ : FolderIdentity(), &reason)) {
        msgs.Push(kLevelError,
                  (replace_ ? "Cannot save \"" : "Cannot create \"") + path_ + "\": " + reason + ".",
                  "Storage", __LINE__);
        return false;
    }
    held_ = tempId_;
    tempFolder_.clear();
    tempParent_.reset();
    replace_ = false;
    creating_ = false;
    releaseRemovedFolders();  // the old content's lock
    return true;
}

bool CFileHandle::CopyLockInto(const std::string& folder, CMsgStack& msgs) const {
    if (lockPath_.empty()) return true;
    // The new content is held by its own folder lock from now on, so that the hold goes with it into place.
    releaseRemovedFolders();
    zq::runtime::HeldFolder held;
    std::string reason, temp;
    if (!holdsFolder(folder)) {
        const auto taken = zq::runtime::lockFolderItself(folder, held.out());
        if (taken == zq::runtime::FolderLockResult::kFailed) reason = why();
        if (taken == zq::runtime::FolderLockResult::kBusy) reason = "another program holds it";
    }
    if (reason.empty() &&
        writeTemp(folder, Format("_locked.%ld", static_cast<long>(::getpid())), lockText_, &temp, &reason)) {
        saveStep();
        if (::rename(temp.c_str(), (folder + "/_locked").c_str()) != 0) {
            reason = why();
            ::unlink(temp.c_str());
        }
    }
    if (!reason.empty()) {
        msgs.Push(kLevelError, "Cannot keep the lock of \"" + path_ + "\": " + reason + ".", "Storage", __LINE__);
        return false;
    }
    if (held.fd() >= 0) heldFolders_.push_back(std::move(held));
    return true;
}

bool CFileHandle::holdsFolder(const std::string& folder) const {
    struct stat named, held;
    if (::stat(folder.c_str(), &named) != 0) return false;
    for (const auto& h : heldFolders_)
        if (::fstat(h.fd(), &held) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino) return true;
    return false;
}

int CFileHandle::heldFd() const {
    struct stat st;
    for (const auto& h : heldFolders_)
        if (::fstat(h.fd(), &st) == 0 && identityOf(st) == held_) return h.fd();
    return -1;
}

bool CFileHandle::adoptTemp(const std::string& temp) {
    struct stat st;
    tempFolder_ = temp;
    tempId_ = ::lstat(temp.c_str(), &st) == 0 ? identityOf(st) : FolderIdentity();
    // Its folder, open: a save given up removes it there even after a link on the way was turned elsewhere.
    *tempParent_.out() = ::open(parentOf(temp).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return tempId_.known;
}

bool PathNamesFolder(const std::string& path, const FolderIdentity& id, CMsgStack* msgs) {
    struct stat st;
    if (!id.known || (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && identityOf(st) == id))
        return true;
    if (msgs)
        msgs->Push(kLevelError, "Cannot save \"" + path + "\": " + movedReason(path) + ".", "Storage",
                   __LINE__);
    return false;
}

bool CFileHandle::ReplaceHeldFolder(const std::string& fresh, CMsgStack& msgs) const {
    struct stat st;
    std::string reason;
    if (!held_.known || ::lstat(fresh.c_str(), &st) != 0) {
        msgs.Push(kLevelError, "Cannot save \"" + path_ + "\": it is not held for writing.", "Storage",
                  __LINE__);
        return false;
    }
    const FolderIdentity freshId = identityOf(st);
    if (!swapHeldIn(fresh, freshId, path_, held_, &reason)) {
        msgs.Push(kLevelError, "Cannot save \"" + path_ + "\": " + reason + ".", "Storage", __LINE__);
        return false;
    }
    held_ = freshId;
    releaseRemovedFolders();  // the old content's lock
    return true;
}

void CFileHandle::releaseRemovedFolders() const {
    // Folders a swap moved out and removed (the old content), or a save's new content given up.
    heldFolders_.erase(std::remove_if(heldFolders_.begin(), heldFolders_.end(),
                                      [](const zq::runtime::HeldFolder& h) {
                                          struct stat st;
                                          return ::fstat(h.fd(), &st) != 0 || st.st_nlink == 0;
                                      }),
                       heldFolders_.end());
}

bool CFileHandle::DropLinks(CMsgStack& msgs) {
    if (!BeginSave(msgs)) return false;
    const std::string folder = baseFolder();
    for (const auto& n : LinkedEntries())
        if (::unlink((folder + "/" + n).c_str()) != 0 && errno != ENOENT) {
            msgs.Push(kLevelError, "Cannot remove the link \"" + n + "\" of \"" + path_ + "\": " + why() + ".",
                      "Storage", __LINE__);
            return false;
        }
    return true;
}

bool CFileHandle::DeleteStream(const std::string& name, CMsgStack& msgs) {
    if (!writable_) return false;
    // Inside a save under way, from its new content; else from the folder itself, a step of its own, and only
    // while the path names it.
    if (tempFolder_.empty() && !NamesHeldFolder()) {
        msgs.Push(kLevelError,
                  "Cannot delete \"" + name + "\" of \"" + path_ + "\": " + movedReason(path_) + ".",
                  "Storage", __LINE__);
        return false;
    }
    const int held = tempFolder_.empty() ? heldFd() : -1;
    const std::string entry = entryName(baseFolder(), name);
    if ((held >= 0 ? ::unlinkat(held, entry.c_str(), 0) : ::unlink((baseFolder() + "/" + entry).c_str())) !=
            0 &&
        errno != ENOENT) {
        msgs.Push(kLevelError, "Cannot delete \"" + name + "\" of \"" + path_ + "\": " + why() + ".", "Storage",
                  __LINE__);
        return false;
    }
    return true;
}

int CFileHandle::OpenCreateStorage(const std::string& path, const CFileHandle* parent, CMsgStack& msgs) {
    if (exists(path) || (parent && !parent->IsWritable())) return Open(path, "r", kPurposeEdit, msgs);
    return Open(path, "w+", kPurposeEdit, msgs);
}

std::vector<std::string> CFileHandle::OpenMoleculeList(const std::string& folder) {
    std::vector<std::string> names, out;
    // A numbered set an engine killed while it put it in place is completed first: one set is listed.
    zq::runtime::finishFolderSetSwaps(folder);
    if (!CUtf8::ReadDirectory(folder, names)) return out;
    // A link is never one of the document's molecules, wherever it points.
    for (const auto& n : names)
        if (n[0] != '.' && !isLink(folder + "/" + n) && CStorage::IsMoleculeDirectory(folder + "/" + n))
            out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

void CFileHandle::unlock() {
    if (lockPath_.empty()) return;
    // Only our own lock goes, from the folder held whatever its name is now: one replaced by another program
    // after ours was taken away stays.
    LockInfo info;
    const int held = heldFd();
    if (held >= 0 && readLockAt(held, info) && info.pid == static_cast<long>(::getpid()) &&
        info.host == zq::runtime::thisHost())
        ::unlinkat(held, "_locked", 0);
    lockPath_.clear();
    heldFolders_.clear();  // the folder locks go last, once the text is gone
    held_ = FolderIdentity();
}

void CFileHandle::Close() {
    // A save not committed: its new content, where it was made.
    if (!tempFolder_.empty() && tempParent_.fd() >= 0 &&
        namesFolder(tempParent_.fd(), lastName(tempFolder_), tempId_))
        removeHeldFolder(pathAt(tempParent_.fd(), lastName(tempFolder_), tempFolder_));
    tempFolder_.clear();
    tempParent_.reset();
    tempId_ = FolderIdentity();
    replace_ = false;
    creating_ = false;
    lockText_.clear();
    if (!unpacked_.empty()) RemoveFolderTree(unpacked_);
    unpacked_.clear();
    document_ = false;
    unlock();
    path_.clear();
    writable_ = false;
    openCode_ = kNotOpened;
}

// ---- CStream

// A write stream that was never closed stores nothing: it may hold half of what an interrupted writer meant.
CStream::~CStream() = default;

int CStream::fopen() {
    data_.clear();
    pos_ = 0;
    writing_ = true;
    failed_ = false;
    target_ = Target::kMemory;
    return 1;
}

int CStream::fopen(const void* bytes, const char*, size_t size) {
    data_.assign(static_cast<const char*>(bytes), size);
    pos_ = 0;
    writing_ = false;
    failed_ = false;
    target_ = Target::kMemory;
    return 1;
}

int CStream::fopen(const std::string& name, const char* mode, CFileHandle& handle, CMsgStack& msgs) {
    data_.clear();
    pos_ = 0;
    failed_ = false;
    writing_ = mode && mode[0] == 'w';
    if (writing_) {
        if (!handle.IsWritable()) {
            msgs.Push(kLevelError, "Cannot write \"" + name + "\": the folder is not open for writing.", "Storage",
                      __LINE__);
            failed_ = true;
            return 0;
        }
        target_ = Target::kEntry;
        path_ = name;
        handle_ = &handle;
        return 1;
    }
    target_ = Target::kMemory;
    if (!handle.ReadEntry(name, data_, kMaxModelBytes, msgs)) {
        failed_ = true;
        return 0;
    }
    return 1;
}

int CStream::fopen(const std::string& path, const char* mode, CMsgStack& msgs) {
    data_.clear();
    pos_ = 0;
    failed_ = false;
    const std::string m = mode ? mode : "";
    writing_ = !m.empty() && (m[0] == 'w' || m == "r+");
    target_ = writing_ ? Target::kFile : Target::kMemory;
    path_ = path;
    if (writing_ && m[0] == 'w') return 1;
    // "r+": the file's bytes, changed in place and written back whole at fclose.
    std::string reason;
    if (!readWhole(path, data_, kMaxModelBytes, &reason)) {
        msgs.Push(kLevelError, "Cannot read \"" + path + "\": " + reason + ".", "Storage", __LINE__);
        failed_ = true;
        writing_ = false;  // a file that could not be read is never written over
        target_ = Target::kNone;
        return 0;
    }
    return 1;
}

int CStream::fclose(CMsgStack& msgs) {
    int r = 0;
    if (writing_ && target_ == Target::kFile) {
        std::string reason;
        if (!CUtf8::WriteFileAtomic(path_, data_, &reason)) {
            msgs.Push(kLevelError, "Cannot write \"" + path_ + "\": " + reason + ".", "Storage", __LINE__);
            r = -1;
        }
    } else if (writing_ && target_ == Target::kEntry && handle_) {
        if (!handle_->StageEntry(path_, data_, msgs)) r = -1;
    }
    writing_ = false;
    target_ = Target::kNone;
    handle_ = nullptr;
    if (r != 0) failed_ = true;
    return r;
}

int CStream::fclose() {
    CMsgStack ignored;
    return fclose(ignored);
}

void CStream::WriteString(const std::string& text) { Write(text.data(), text.size()); }

void CStream::Write(const void* bytes, size_t n) {
    data_.replace(pos_, std::min(n, data_.size() - pos_), static_cast<const char*>(bytes), n);
    pos_ += n;
}

bool CStream::ReadString(std::string& line) { return ReadString(line, std::string::npos); }

bool CStream::ReadString(std::string& line, size_t maxChars) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    if (end == std::string::npos) end = data_.size();
    if (end - pos_ > maxChars) {
        // The rest of a long line is the next read's.
        line.assign(data_, pos_, maxChars);
        pos_ += maxChars;
        return true;
    }
    line.assign(data_, pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos_ = end < data_.size() ? end + 1 : end;
    return true;
}

size_t CStream::Read(void* out, size_t n) {
    const size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(out, data_.data() + pos_, k);
    pos_ += k;
    return k;
}

namespace {
const char kHtmlLinkEntry[] = "HtmlLink";
}  // namespace

bool ReadHtmlLinkEntry(CFileHandle& folder, std::string& link) {
    CStream html;
    CMsgStack missing;
    if (!html.fopen(kHtmlLinkEntry, "r", folder, missing)) return false;
    const bool read = html.ReadString(link);
    html.fclose();
    if (read) Trim(link);
    return read;
}

bool WriteHtmlLinkEntry(CFileHandle& folder, const std::string& link) {
    CMsgStack ignored;
    if (link.empty()) {
        folder.DeleteStream(kHtmlLinkEntry, ignored);
        return true;
    }
    CStream html;
    if (!html.fopen(kHtmlLinkEntry, "w", folder, ignored)) return false;
    html.WriteString(link);
    html.fclose(ignored);
    return true;
}
