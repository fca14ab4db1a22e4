// Streams and molecule folders: memory streams, the folder handle with its lock, staged and committed writes.
#include "core/storage.h"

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

// Reads and writes molecule folders so that a half-finished write does not show under an entry's
// real name. CFileHandle opens a folder, takes a lock file for updates, or builds a new folder
// beside its final place; CStream holds its content in memory and passes it on at fclose. Entry
// data goes from CStream::fclose to StageEntry, which writes a temporary file, and then to Commit,
// which renames the temporaries into place. A handle must therefore be opened first, the streams
// closed next, and Commit called before Close, because Close discards whatever is still staged.
const char kMoleculeMarker[] = " Quorvel Molecule Directory";

namespace {

int g_failWriteAt = 0;  // the n-th entry write from now fails (tests)

// Counts down once per writeTemp call, the lock file's included. With 3, two writes succeed, the
// third fails, and the counter then rests at 0, which disarms it.
bool failInjected() {
    if (g_failWriteAt <= 0) return false;
    return --g_failWriteAt == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return CUtf8::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling symbolic link counts as present and its name is not
// taken for a free one.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string hostName() {
    // One byte is held back from gethostname, so the zeroed buffer stays terminated even when a
    // long name is cut.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
    return host;
}

// Reads errno, so it has to be called before another system call can change the value.
std::string why() { return std::strerror(errno); }

// Writes bytes into a new temporary file in `folder` named after `name`; its path in *temp.
bool writeTemp(const std::string& folder, const std::string& name, const std::string& bytes, std::string* temp,
               std::string* reason) {
    // The temporary sits in the target folder itself because rename and link work only within one
    // file system. mkstemp fills in the X's inside path, so afterwards path holds the real name.
    std::string path = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        *reason = why();
        return false;
    }
    bool ok = !failInjected();
    // Gives an injected failure the errno of a full disk, so the caller gets an ordinary reason
    // text.
    if (!ok) errno = ENOSPC;
    size_t done = 0;
    // write may take fewer bytes than offered. If 60 of 100 are taken, the next round offers the
    // 40 from offset 60. Empty input skips the loop and still yields an empty file.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok) *reason = why();
    // The content is forced to disk before the caller gives the file its final name; otherwise a
    // crash could leave the new name on incomplete data.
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

bool readWhole(const std::string& path, std::string& bytes, size_t maxBytes, std::string* reason) {
    // O_NONBLOCK: a FIFO would hold the open for ever, before the regular-file check could refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = why();
        return false;
    }
    // The check is made on the open descriptor, not the path, so it applies to the very file that
    // will be read.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = "not a regular file";
        ::close(fd);
        return false;
    }
    // Refuses a large file before reading any of it. The limit is inclusive: with 4096, a file of
    // 4096 bytes passes and one of 4097 does not.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        *reason = Format("larger than %zu bytes", maxBytes);
        ::close(fd);
        return false;
    }
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            *reason = why();
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // Checked again while reading, since the file can grow after fstat reported its size.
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

// The content of a lock file: one line with process id, host and purpose, such as "4711 nodeA
// edit". lockFolder writes it and readLock parses it.
struct LockInfo {
    long pid = 0;
    std::string host, purpose;
};

bool readLock(const std::string& path, LockInfo& info) {
    std::string text, reason;
    if (!readWhole(path, text, 4096, &reason)) return false;
    std::istringstream in(text);
    // All three fields must parse. The id must be positive because kill gives 0 and negative
    // numbers the meaning of process groups, which would spoil the test in isStale.
    return static_cast<bool>(in >> info.pid >> info.host >> info.purpose) && info.pid > 0;
}

// A lock whose process is gone from this host; an unreadable lock is no lock any of our programs wrote.
bool isStale(const LockInfo& info, bool readable) {
    if (!readable) return true;
    // A process id means something only on its own host, so a lock from another host is always
    // taken as live.
    if (info.host != hostName()) return false;
    // Signal 0 delivers nothing and only tests for the process. Just ESRCH proves it gone; EPERM,
    // for instance, means it exists under another user.
    return ::kill(static_cast<pid_t>(info.pid), 0) != 0 && errno == ESRCH;
}

// A new folder beside `base` (base + ".part." + a number), made with the user's umask as mkdir makes any
// folder (mkdtemp would leave it private to the owner once renamed into place).
bool makeSibling(const std::string& base, std::string& made) {
    // Shared by all threads of the process, so two concurrent calls never try the same number.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        made = Format("%s.part.%ld.%u", base.c_str(), static_cast<long>(::getpid()), counter.fetch_add(1));
        if (CUtf8::mkdir(made, 0777) == 0) return true;
        // EEXIST means that the name is taken, for example by a folder left from an earlier
        // process with the same id, and the next number is tried. Any other error would recur, so
        // it ends the search.
        if (errno != EEXIST) return false;
    }
    return false;
}

// Finds the spelling an entry already has on disk, ignoring case: asked for "model" where "MODEL"
// exists, it returns "MODEL", so a write replaces that entry instead of adding a second one. If
// nothing matches or the folder can't be listed, the name comes back as given.
std::string entryName(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    if (CUtf8::ReadDirectory(folder, names))
        for (const auto& n : names)
            if (CompareNoCase(n, name) == 0) return n;
    return name;
}

}  // namespace

void SetStorageWriteFailureForTest(int n) { g_failWriteAt = n; }

// The caller owns the new folder and must rename or remove it. On failure, made holds the last
// name tried, not a usable folder.
bool MakeSiblingFolder(const std::string& base, std::string& made) { return makeSibling(base, made); }

// ---- CStorage

bool CStorage::IsQuorvelDocument(const std::string& path) {
    // Decides by suffix alone, without looking at the disk. Trailing slashes go first, so
    // "x.quordir/" counts as well.
    std::string p = path;
    TrimRight(p, "/");
    const std::string suffix = GetDocSuffix(p);
    return CompareNoCase(suffix, ".quorvel") == 0 || CompareNoCase(suffix, ".quordir") == 0;
}

bool CStorage::IsMoleculeDirectory(const std::string& path) {
    if (!isDirectory(path)) return false;
    std::string text, reason;
    if (!readWhole(path + "/" + entryName(path, "_quorvel"), text, 4096, &reason)) return false;
    // The analysis writes the marker empty; the engines and our writer write the marker line.
    std::string all = text;
    Trim(all);
    if (all.empty()) return true;
    // Without a newline, find returns npos and substr yields the whole text, so a marker line with
    // no line end is still compared.
    const std::string first = text.substr(0, text.find('\n'));
    std::string trimmed = first;
    Trim(trimmed);
    std::string marker = kMoleculeMarker;
    // The constant starts with a space, so both sides are trimmed before they are compared.
    Trim(marker);
    return trimmed == marker;
}

// ---- CFileHandle

int CFileHandle::Open(const std::string& path, const char* mode, int flag, CMsgStack& msgs) {
    // Releases the previous folder first. Its lock names this running process, so reopening the
    // same folder for update would otherwise find it busy.
    Close();
    const int code = open(path, mode, flag, msgs);
    // The return value can say that a folder is locked while openCode_ records kNotOpened: an
    // update refused by a live lock sets no path, whereas a reader gets its path in spite of the
    // lock.
    openCode_ = IsNull() ? kNotOpened : code;
    return code;
}

int CFileHandle::open(const std::string& pathIn, const char* mode, int flag, CMsgStack& msgs) {
    std::string path = pathIn;
    // The length test keeps "/" from being trimmed to an empty path.
    if (path.size() > 1) TrimRight(path, "/");
    const std::string m = mode ? mode : "";
    const bool write = m == "w+", update = m == "r+";
    if (path.empty() || (!write && !update && m != "r")) {
        msgs.Push(kLevelError, "Cannot open \"" + path + "\": no path or an unknown open mode.", "Storage", __LINE__);
        return kNotOpened;
    }
    // Documents branch off before the existence and marker checks below, which apply to plain
    // folders.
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
        // An existing folder without a marker is accepted in one case: mode "w+" and nothing in
        // it. It is then locked and filled in place, not through a temporary folder.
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
        // For "/data/mol1" the temporary folder is named like "/data/.mol1.part.812.0". The
        // leading dot makes OpenMoleculeList skip it, and the shared parent lets Commit rename it.
        if (isDirectory(parent) && !makeSibling(parent + "/." + GetDocName(path) + GetDocSuffix(path), temp)) temp.clear();
        if (temp.empty()) {
            msgs.Push(kLevelError,
                      "Cannot create \"" + path + "\": " + (isDirectory(parent) ? why() : "its folder does not exist") +
                          ".",
                      "Storage", __LINE__);
            return kNotOpened;
        }
        // No lock is taken here: nothing exists under path until Commit renames the temporary
        // folder.
        path_ = path;
        tempFolder_ = temp;
        writable_ = true;
        return kOpened;
    }

    // "w+" on an existing molecule folder ends here too. It takes the lock and leaves the present
    // entries as they are; only entries staged later are replaced.
    return lockFolder(path, flag, write || update, msgs);
}

int CFileHandle::lockFolder(const std::string& path, int flag, bool update, CMsgStack& msgs) {
    const std::string lock = path + "/_locked";
    LockInfo info;
    const bool locked = exists(lock);
    const bool readable = locked && readLock(lock, info);
    const bool live = locked && !isStale(info, readable);
    // Used only when the lock is live, and a live lock was readable, so info is filled by then.
    const int busy = info.purpose == "analysis" ? kLockedForAnalysis : kLockedByOther;
    // Readers neither take a lock nor are kept out by one; the return code alone tells them that
    // somebody is writing.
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
    const std::string text = Format("%ld %s %s\n", static_cast<long>(::getpid()), hostName().c_str(),
                                    flag == kPurposeAnalysis ? "analysis" : "edit");
    // The second round serves a stale lock: the first link fails with EEXIST, the old file is
    // removed, and the link is tried once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string temp, reason;
        if (!writeTemp(path, "_locked", text, &temp, &reason)) {
            msgs.Push(kLevelError, "Cannot lock \"" + path + "\": " + reason + ".", "Storage", __LINE__);
            return kNotOpened;
        }
        // link fails if the name exists, so when two programs try at once only one gets the lock.
        // rename would silently replace the other's file.
        const int r = ::link(temp.c_str(), lock.c_str());
        // Saved at once, because the unlink that follows may change errno.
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

std::string CFileHandle::EntryPath(const std::string& name) const {
    // An unpacked copy comes first, then a new folder not yet committed, then the folder itself.
    // Staged entries are not seen here, as they keep their temporary names until Commit.
    const std::string folder = !unpacked_.empty() ? unpacked_ : tempFolder_.empty() ? path_ : tempFolder_;
    return folder + "/" + entryName(folder, name);
}

bool CFileHandle::ReadEntry(const std::string& name, std::string& bytes, size_t maxBytes, CMsgStack& msgs) const {
    std::string reason;
    if (IsNull() || !readWhole(EntryPath(name), bytes, maxBytes, &reason)) {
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
    // Staging a name again replaces the earlier content, so Commit renames one file per name. The
    // old temporary is dropped only after the new one has been written in full.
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
            // Entries renamed before the failure keep their new content. dropStaged removes the
            // temporaries that are left; for those already renamed its unlink finds no file.
            dropStaged();
            return false;
        }
    }
    staged_.clear();
    if (!tempFolder_.empty()) {
        // If this fails, tempFolder_ stays set, so Close still removes the folder. On success it
        // is cleared, and later entries are staged in path_ directly.
        if (::rename(tempFolder_.c_str(), path_.c_str()) != 0) {
            msgs.Push(kLevelError, "Cannot create \"" + path_ + "\": " + why() + ".", "Storage", __LINE__);
            return false;
        }
        tempFolder_.clear();
    }
    return true;
}

bool CFileHandle::DeleteStream(const std::string& name, CMsgStack& msgs) {
    if (!writable_) return false;
    const std::string path = EntryPath(name);
    // Deletion takes effect at once, without Commit, and a missing entry counts as deleted. A
    // staged entry of the same name is untouched, so a later Commit puts it in place.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        msgs.Push(kLevelError, "Cannot delete \"" + name + "\" of \"" + path_ + "\": " + why() + ".", "Storage",
                  __LINE__);
        return false;
    }
    return true;
}

int CFileHandle::OpenCreateStorage(const std::string& path, const CFileHandle* parent, CMsgStack& msgs) {
    // An existing path is opened for reading only, as is any path under a read-only parent. A null
    // parent sets no limit, so a free path is then created.
    if (exists(path) || (parent && !parent->IsWritable())) return Open(path, "r", kPurposeEdit, msgs);
    return Open(path, "w+", kPurposeEdit, msgs);
}

std::vector<std::string> CFileHandle::OpenMoleculeList(const std::string& folder) {
    std::vector<std::string> names, out;
    if (!CUtf8::ReadDirectory(folder, names)) return out;
    for (const auto& n : names)
        if (n[0] != '.' && CStorage::IsMoleculeDirectory(folder + "/" + n)) out.push_back(n);
    // Directory listings come in no fixed order; sorting gives callers the same sequence each
    // time.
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
    // The process id and host are compared with the file as it is now, not as it was when the lock
    // was taken.
    if (readLock(lockPath_, info) && info.pid == static_cast<long>(::getpid()) && info.host == hostName())
        ::unlink(lockPath_.c_str());
    lockPath_.clear();
}

void CFileHandle::Close() {
    // The order matters: temporaries go first, then the contents of an uncommitted folder, since
    // rmdir removes only an empty one. A new folder that was never committed thus disappears here.
    dropStaged();
    if (!tempFolder_.empty()) {
        std::vector<std::string> names;
        if (CUtf8::ReadDirectory(tempFolder_, names))
            for (const auto& n : names) ::unlink((tempFolder_ + "/" + n).c_str());
        ::rmdir(tempFolder_.c_str());
        tempFolder_.clear();
    }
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
    // The bytes are copied, so the caller may free its buffer right after the call.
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
    // Only a leading 'w' writes. For a folder entry "r+" is treated as a plain read, unlike in the
    // overload that takes a file path.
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
        // Only a pointer is kept, so the handle must stay alive and open until fclose stages the
        // data.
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
    // The file is not touched yet: old content stays on disk until fclose writes the new content
    // over it.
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
        // This only stages the entry; it becomes visible under its own name when the handle is
        // committed.
        if (!handle_->StageEntry(path_, data_, msgs)) r = -1;
    }
    // Resetting the state makes a second fclose do nothing and return 0, while failed_ keeps an
    // earlier failure until the next fopen.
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
    // Overwrites what lies after pos_ and extends the data if needed. With "abcdef", pos_ 4 and
    // five new bytes, two are replaced and the length becomes 9. pos_ must not exceed the size, or
    // the subtraction would wrap around.
    data_.replace(pos_, std::min(n, data_.size() - pos_), static_cast<const char*>(bytes), n);
    pos_ += n;
}

bool CStream::ReadString(std::string& line) { return ReadString(line, std::string::npos); }

bool CStream::ReadString(std::string& line, size_t maxChars) {
    if (pos_ >= data_.size()) return false;
    size_t end = data_.find('\n', pos_);
    if (end == std::string::npos) end = data_.size();
    // With a limit of 3, "abcdef" is returned as "abc" and then "def"; the second piece fits
    // exactly, so its newline is consumed with it.
    if (end - pos_ > maxChars) {
        // The rest of a long line is the next read's.
        line.assign(data_, pos_, maxChars);
        pos_ += maxChars;
        return true;
    }
    line.assign(data_, pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Steps over the newline if there is one. For "ab\r\ncd" the first call gives "ab" and moves
    // to 4, the second gives "cd" and stops at 6, and the third returns false. An empty line still
    // returns true.
    pos_ = end < data_.size() ? end + 1 : end;
    return true;
}

size_t CStream::Read(void* out, size_t n) {
    // Near the end fewer bytes than asked for are copied, and 0 at the end, so callers must use
    // the returned count.
    const size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(out, data_.data() + pos_, k);
    pos_ += k;
    return k;
}
