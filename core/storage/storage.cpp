// Streams and molecule folders: memory streams, the folder handle with its lock, staged and committed writes.
#include "core/storage/storage.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

const char kMoleculeMarker[] = " Quorvel Molecule Directory";

namespace {

int g_failWriteAt = 0;  // the n-th entry write from now fails (tests)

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

std::string hostName() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
    return host;
}

std::string why() { return std::strerror(errno); }

// Writes bytes into a new temporary file in `folder` named after `name`; its path in *temp.
bool writeTemp(const std::string& folder, const std::string& name, const std::string& bytes, std::string* temp,
               std::string* reason) {
    std::string path = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(path.data());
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
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        if (reason->empty()) *reason = why();
        ::unlink(path.c_str());
        return false;
    }
    ::chmod(path.c_str(), 0644);
    *temp = path;
    return true;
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

struct LockInfo {
    long pid = 0;
    std::string host, purpose;
};

bool readLock(const std::string& folder, LockInfo& info) {
    std::string text, reason;
    if (!readBelow(folder, "_locked", text, 4096, &reason)) return false;
    std::istringstream in(text);
    return static_cast<bool>(in >> info.pid >> info.host >> info.purpose) && info.pid > 0;
}

// A lock whose process is gone from this host; an unreadable lock is no lock any of our programs wrote.
bool isStale(const LockInfo& info, bool readable) {
    if (!readable) return true;
    if (info.host != hostName()) return false;
    return ::kill(static_cast<pid_t>(info.pid), 0) != 0 && errno == ESRCH;
}

// A new folder beside `base` (base + ".part." + a number), made with the user's umask as mkdir makes any
// folder (mkdtemp would leave it private to the owner once renamed into place).
bool makeSibling(const std::string& base, std::string& made) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = Format("%s.part.%ld.%u", base.c_str(), static_cast<long>(::getpid()), counter.fetch_add(1));
        if (CUtf8::mkdir(made, 0777) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

std::string entryName(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    if (CUtf8::ReadDirectory(folder, names))
        for (const auto& n : names)
            if (CompareNoCase(n, name) == 0) return n;
    return name;
}

std::string lockText(int flag) {
    return Format("%ld %s %s\n", static_cast<long>(::getpid()), hostName().c_str(),
                  flag == CFileHandle::kPurposeAnalysis ? "analysis" : "edit");
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void SetStorageWriteFailureForTest(int n) { g_failWriteAt = n; }

bool MakeSiblingFolder(const std::string& base, std::string& made) { return makeSibling(base, made); }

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
        // A new folder: written beside its place and renamed into it whole.
        const std::string parent = GetDocPath(path).empty() ? "." : GetDocPath(path);
        std::string temp;
        if (isDirectory(parent) && !makeSibling(parent + "/." + GetDocName(path) + GetDocSuffix(path), temp)) temp.clear();
        if (temp.empty()) {
            msgs.Push(kLevelError,
                      "Cannot create \"" + path + "\": " + (isDirectory(parent) ? why() : "its folder does not exist") +
                          ".",
                      "Storage", __LINE__);
            return kNotOpened;
        }
        path_ = path;
        tempFolder_ = temp;
        writable_ = true;
        return kOpened;
    }

    const int code = lockFolder(path, flag, write || update, msgs);
    if (code != kOpened || !replace) return code;
    // The new content is written beside the held folder and swapped in at Commit.
    const std::string parent = GetDocPath(path).empty() ? "." : GetDocPath(path);
    std::string temp;
    if (!makeSibling(parent + "/." + GetDocName(path) + GetDocSuffix(path), temp)) {
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why() + ".", "Storage", __LINE__);
        Close();
        return kNotOpened;
    }
    tempFolder_ = temp;
    replace_ = true;
    return kOpened;
}

int CFileHandle::lockFolder(const std::string& path, int flag, bool update, CMsgStack& msgs) {
    const std::string lock = path + "/_locked";
    LockInfo info;
    const bool locked = exists(lock);
    const bool readable = locked && readLock(path, info);
    const bool live = locked && !isStale(info, readable);
    const int busy = info.purpose == "analysis" ? kLockedForAnalysis : kLockedByOther;
    if (!update) {
        path_ = path;
        return live ? busy : kOpened;
    }
    if (live) {
        msgs.Push(kLevelError,
                  Format("\"%s\" is in use by process %ld on %s (%s).", path.c_str(), info.pid, info.host.c_str(),
                         info.purpose.c_str()),
                  "Storage", __LINE__);
        return busy;
    }
    // The lock's text is complete before it appears: written as a temporary and linked to its name.
    const std::string text = lockText(flag);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string temp, reason;
        if (!writeTemp(path, "_locked", text, &temp, &reason)) {
            msgs.Push(kLevelError, "Cannot lock \"" + path + "\": " + reason + ".", "Storage", __LINE__);
            return kNotOpened;
        }
        const int r = ::link(temp.c_str(), lock.c_str());
        const int err = errno;
        ::unlink(temp.c_str());
        if (r == 0) {
            path_ = path;
            lockPath_ = lock;
            writable_ = true;
            return kOpened;
        }
        if (err != EEXIST || attempt > 0) break;
        // A stale lock (its process gone): replaced once.
        ::unlink(lock.c_str());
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

bool CFileHandle::StageEntry(const std::string& name, const std::string& bytes, CMsgStack& msgs) {
    if (!writable_) {
        msgs.Push(kLevelError, "Cannot write \"" + name + "\": \"" + path_ + "\" is not open for writing.", "Storage",
                  __LINE__);
        return false;
    }
    std::string temp, reason;
    const std::string folder = tempFolder_.empty() ? path_ : tempFolder_;
    if (!writeTemp(folder, name, bytes, &temp, &reason)) {
        msgs.Push(kLevelError, "Cannot write \"" + name + "\" of \"" + path_ + "\": " + reason + ".", "Storage",
                  __LINE__);
        return false;
    }
    for (auto& s : staged_)
        if (s.name == name) {
            ::unlink(s.temp.c_str());
            s.temp = temp;
            return true;
        }
    staged_.push_back({name, temp});
    return true;
}

bool CFileHandle::Commit(CMsgStack& msgs) {
    if (!writable_) return false;
    // "model" last: a folder whose "model" is new has every other new entry in place.
    std::stable_sort(staged_.begin(), staged_.end(),
                     [](const Staged& a, const Staged& b) { return a.name != "model" && b.name == "model"; });
    const std::string folder = tempFolder_.empty() ? path_ : tempFolder_;
    for (const auto& s : staged_) {
        if (::rename(s.temp.c_str(), (folder + "/" + entryName(folder, s.name)).c_str()) != 0) {
            msgs.Push(kLevelError, "Cannot replace \"" + s.name + "\" of \"" + path_ + "\": " + why() + ".", "Storage",
                      __LINE__);
            dropStaged();
            return false;
        }
    }
    staged_.clear();
    if (replace_) {
        std::string reason;
        if (!CopyLockInto(tempFolder_, msgs)) return false;
        if (!ReplaceFolder(tempFolder_, path_, &reason)) {
            msgs.Push(kLevelError, "Cannot replace \"" + path_ + "\": " + reason + ".", "Storage", __LINE__);
            return false;
        }
        tempFolder_.clear();
        replace_ = false;
    } else if (!tempFolder_.empty()) {
        if (::rename(tempFolder_.c_str(), path_.c_str()) != 0) {
            msgs.Push(kLevelError, "Cannot create \"" + path_ + "\": " + why() + ".", "Storage", __LINE__);
            return false;
        }
        tempFolder_.clear();
    }
    return true;
}

bool CFileHandle::CopyLockInto(const std::string& folder, CMsgStack& msgs) const {
    if (lockPath_.empty()) return true;
    std::string text, reason, temp;
    if (!readBelow(GetDocPath(lockPath_), "_locked", text, 4096, &reason) ||
        !writeTemp(folder, "_locked", text, &temp, &reason) ||
        (::rename(temp.c_str(), (folder + "/_locked").c_str()) != 0 && (reason = why(), ::unlink(temp.c_str()), true))) {
        msgs.Push(kLevelError, "Cannot keep the lock of \"" + path_ + "\": " + reason + ".", "Storage", __LINE__);
        return false;
    }
    return true;
}

bool CFileHandle::DropLinks(CMsgStack& msgs) {
    if (!writable_) return false;
    const std::string folder = baseFolder();
    for (const auto& n : LinkedEntries())
        if (::unlink((folder + "/" + n).c_str()) != 0 && errno != ENOENT) {
            msgs.Push(kLevelError, "Cannot remove the link \"" + n + "\" of \"" + path_ + "\": " + why() + ".",
                      "Storage", __LINE__);
            return false;
        }
    return true;
}

bool ReplaceFolder(const std::string& fresh, const std::string& target, std::string* reason) {
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        RemoveFolderTree(fresh);  // the old content, now under the fresh folder's name
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *reason = why();
        return false;
    }
    // A file system that cannot swap: the old folder steps aside, the new one takes its place.
    std::string old;
    const std::string parent = GetDocPath(target).empty() ? "." : GetDocPath(target);
    if (!makeSibling(parent + "/." + GetDocName(target) + GetDocSuffix(target) + ".old", old) ||
        ::rmdir(old.c_str()) != 0 || ::rename(target.c_str(), old.c_str()) != 0) {
        *reason = why();
        return false;
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        *reason = why();
        ::rename(old.c_str(), target.c_str());
        return false;
    }
    RemoveFolderTree(old);
    return true;
}

bool CFileHandle::DeleteStream(const std::string& name, CMsgStack& msgs) {
    if (!writable_) return false;
    const std::string path = EntryPath(name);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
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
    if (!CUtf8::ReadDirectory(folder, names)) return out;
    // A link is never one of the document's molecules, wherever it points.
    for (const auto& n : names)
        if (n[0] != '.' && !isLink(folder + "/" + n) && CStorage::IsMoleculeDirectory(folder + "/" + n))
            out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

void CFileHandle::dropStaged() {
    for (const auto& s : staged_) ::unlink(s.temp.c_str());
    staged_.clear();
}

void CFileHandle::unlock() {
    if (lockPath_.empty()) return;
    // Only our own lock goes: one replaced by another program after ours was taken away stays.
    LockInfo info;
    if (readLock(GetDocPath(lockPath_), info) && info.pid == static_cast<long>(::getpid()) && info.host == hostName())
        ::unlink(lockPath_.c_str());
    lockPath_.clear();
}

void CFileHandle::Close() {
    dropStaged();
    if (!tempFolder_.empty()) RemoveFolderTree(tempFolder_);  // with the sub-folders a save made in it
    tempFolder_.clear();
    replace_ = false;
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
