// Streams and molecule folders: byte streams in memory or over files, and the handle that opens, locks and
// writes a ".quormol" folder ("_quorvel" marker, "model", "input", "_locked" while held for writing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/base/base.h"
#include "runtime/folder_lock.h"
#include "runtime/folder_swap.h"

class CFileHandle;

// A folder as the kernel knows it (its device and inode), so that a save can tell whether a name still names
// the folder it holds, whatever was done to the name meanwhile.
using FolderIdentity = zq::runtime::FolderIdentity;

// Whether `path` names the folder `id` itself (a link to it does not); true when `id` is unknown. False says
// why in *msgs: the folder opened under that name was moved, removed or replaced, and what has the name now.
bool PathNamesFolder(const std::string& path, const FolderIdentity& id, CMsgStack* msgs = nullptr);

// A byte stream kept in memory. Read streams hold the bytes they were opened on; write streams collect
// what is written and hand it to their file or folder entry at fclose (never when dropped unclosed).
class CStream {
public:
    CStream() = default;
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    int fopen();                                            // an empty memory stream for writing and reading
    int fopen(const void* bytes, const char* mode, size_t size);  // "r" over a copy of the bytes
    // An entry of an open molecule folder: "r" reads it (names match ignoring case), "w" replaces it at
    // fclose. 0 with a message when it cannot.
    int fopen(const std::string& name, const char* mode, CFileHandle& handle, CMsgStack& msgs);
    // A file: "r", "w", or "r+" (its bytes changed in place, written back whole at fclose).
    int fopen(const std::string& path, const char* mode, CMsgStack& msgs);
    // Ends the stream; a write stream is stored now. 0, or -1 with a message when the bytes were not stored.
    int fclose(CMsgStack& msgs);
    int fclose();

    void Seek(size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }
    size_t Tell() const { return pos_; }
    const char* GetStringPtr() const { return data_.c_str(); }
    const std::string& GetString() const { return data_; }
    long long GetSize() const { return failed_ ? -1 : static_cast<long long>(data_.size()); }
    bool IsEof() const { return pos_ >= data_.size(); }

    void WriteString(const std::string& text);
    void Write(const void* bytes, size_t n);
    // The next line without its line end; false at the end of the stream. With maxChars, a longer line is
    // given in pieces of maxChars.
    bool ReadString(std::string& line);
    bool ReadString(std::string& line, size_t maxChars);
    size_t Read(void* out, size_t n);

private:
    enum class Target { kNone, kMemory, kFile, kEntry };
    std::string data_;
    size_t pos_ = 0;
    bool writing_ = false;
    bool failed_ = false;
    Target target_ = Target::kNone;
    std::string path_;
    CFileHandle* handle_ = nullptr;
};

// An open molecule folder. "r" reads and never locks; "r+", "w+" and "w" hold it: the lock on the folder
// itself (runtime/folder_lock.h, the one the engines' runs take on their job folders), which removing a file
// does not undo, and "_locked" ("pid host purpose") naming the holder. A save is all or nothing: its new
// content is written into a hidden folder beside the held one (a copy of it, entry by entry as hard links,
// for "r+" and "w+"; empty for "w", so nothing of the old folder stays), and Commit swaps the two in one step
// (or renames the new folder into place when the path did not exist). The lock goes with the handle into the
// new folder and goes when the handle closes, on every path. Two opens for writing, in one process or two, at
// any moment: one is opened, the other refused. What a save cut short left (its temporaries, a dead process's
// lock) the next open removes. Entries are read without following links at any step: a link is never the
// folder's own, and a folder that is itself a link is never opened for writing. A save goes only into the
// folder held, and only under the name it was opened by: once that name names another folder, or none (the
// folder renamed, removed and made again, a link on the way retargeted), every write is refused with a
// message saying so, and neither folder changes.
class CFileHandle {
public:
    enum : int { kNotOpened = 0, kOpened = 1, kLockedByOther = 128, kLockedForAnalysis = 256 };
    enum : int { kPurposeEdit = 0, kPurposeAnalysis = 1 };

    CFileHandle() = default;
    ~CFileHandle() { Close(); }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;

    // 0 not opened (with a message), 1 opened; "r" answers 128 or 256 (and stays open for reading) when a
    // live process holds the folder; "r+"/"w+" answer them and stay closed.
    int Open(const std::string& path, const char* mode, int flag, CMsgStack& msgs);
    bool IsNull() const { return path_.empty(); }
    const std::string& GetPath() const { return path_; }
    bool IsWritable() const { return writable_; }
    int GetOpenCode() const { return openCode_; }
    bool IsNewFolder() const { return creating_; }

    // Where entries are read from.
    std::string EntryPath(const std::string& name) const;
    // Something is there ("Sheet/sheet" names an entry of a sub-folder), reached without passing a link and
    // not a link itself.
    bool HasEntry(const std::string& name) const;
    // Names of the links among the entries of the folder, or of its sub-folder `sub` when that is a folder
    // of its own (not a link); sorted.
    std::vector<std::string> LinkedEntries(const std::string& sub = std::string()) const;
    // Reads an entry (at most maxBytes) without following a link; false with a message.
    bool ReadEntry(const std::string& name, std::string& bytes, size_t maxBytes, CMsgStack& msgs) const;
    // Starts a save (StageEntry and DropLinks start one too): from now on entries are written into, and
    // read from, the new content beside the folder. False with a message; nothing in place changes.
    bool BeginSave(CMsgStack& msgs);
    // Stages an entry for Commit; false with a message (nothing in place changes).
    bool StageEntry(const std::string& name, const std::string& bytes, CMsgStack& msgs);
    // Puts the save's new content in place in one step; false with a message leaves the folder as it was.
    bool Commit(CMsgStack& msgs);
    // Removes an entry: from the save under way, or else from the folder at once.
    bool DeleteStream(const std::string& name, CMsgStack& msgs);
    // Removes the links among the entries of a folder open for writing, so that nothing is written through one.
    bool DropLinks(CMsgStack& msgs);
    // Holds `folder` (the new content of the folder it holds, before it is swapped into place) as the handle
    // holds its folder: its lock, and the lock's text written into it. False with a message, true without
    // doing anything when the handle holds no lock.
    bool CopyLockInto(const std::string& folder, CMsgStack& msgs) const;
    bool HoldsLock() const { return !lockPath_.empty(); }
    // Whether the handle's path still names the folder it holds, the folder itself and not a link to it; true
    // when it holds none there (read only, or a new folder not yet put in place). False says why in *msgs.
    bool NamesHeldFolder(CMsgStack* msgs = nullptr) const {
        return !writable_ || PathNamesFolder(path_, held_, msgs);
    }
    // The folder held under the path (unknown for a handle that reads, or a new folder not yet in place).
    const FolderIdentity& HeldIdentity() const { return held_; }
    // Puts the complete folder `fresh` (made beside the held one) in the held folder's place in one step and
    // removes the old content, only while the path still names the held folder; the handle holds the new
    // content from then on when it was given the lock (CopyLockInto). False with a message leaves both.
    bool ReplaceHeldFolder(const std::string& fresh, CMsgStack& msgs) const;
    // Opens a molecule folder of a document for reading, or creates it ("w+") when it does not exist and
    // the document (parent; may be null) is writable.
    int OpenCreateStorage(const std::string& path, const CFileHandle* parent, CMsgStack& msgs);
    // Names of the molecule folders inside a document folder, sorted. A numbered set that an engine killed
    // while putting it in place left half moved is completed first (runtime/folder_set.h).
    static std::vector<std::string> OpenMoleculeList(const std::string& folder);
    // The same for an open document (a ".quordir" folder or an unpacked ".quorvel"); false when it is not one.
    static bool OpenMoleculeList(const CFileHandle& document, std::vector<std::string>& names);
    bool IsDocument() const { return document_; }

    void Close();    // drops staged entries and a temporary folder, releases the lock
    void Release() { Close(); }
    void Clear() { Close(); }

private:
    int open(const std::string& path, const char* mode, int flag, CMsgStack& msgs);
    // Documents (core/storage/document_pack.cpp): a ".quordir" folder ("r", "r+") or a ".quorvel" file ("r"
    // only, unpacked into a private temporary folder that Close removes).
    int openDocument(const std::string& path, const std::string& mode, int flag, CMsgStack& msgs);
    int lockFolder(const std::string& path, int flag, bool update, CMsgStack& msgs);
    void unlock();
    std::string baseFolder() const;
    bool holdsFolder(const std::string& folder) const;
    int heldFd() const;                       // the held folder's open descriptor, -1 when none
    bool adoptTemp(const std::string& temp);  // tempFolder_, with its identity
    void releaseRemovedFolders() const;

    std::string path_;         // the folder as the caller named it
    std::string tempFolder_;   // the new content of a save under way
    std::string lockText_;     // the lock this handle holds
    std::string lockPath_;
    std::string unpacked_;     // a packed document's entries
    // The folders whose lock this handle holds: the folder at path_, and a save's new content (held before it
    // is swapped into place, which CopyLockInto, const for a document's own handle, takes on).
    mutable std::vector<zq::runtime::HeldFolder> heldFolders_;
    // The folder the path names while held (known from the lock on; after each swap, the new content), and a
    // save's new content, checked against the names just before the swap.
    mutable FolderIdentity held_;
    FolderIdentity tempId_;
    zq::runtime::HeldFolder tempParent_;  // the folder the new content was made in, open (never locked)
    bool document_ = false;
    bool writable_ = false;
    bool replace_ = false;     // tempFolder_ is swapped with the folder at Commit (else renamed into place)
    bool creating_ = false;    // the folder did not exist when opened
    int openCode_ = kNotOpened;
};

class CStorage {
public:
    // A document file or folder (".quorvel", ".quordir"), never written as a molecule folder.
    static bool IsQuorvelDocument(const std::string& path);
    // A folder whose "_quorvel" holds the marker " Quorvel Molecule Directory" or is empty (as the analysis
    // writes it).
    static bool IsMoleculeDirectory(const std::string& path);
    // Removes a document (a ".quordir" folder with its marker, a ".quorvel" file), a molecule folder or a
    // file; nothing there is success. False with a message for anything else (a foreign folder, a link).
    static bool DeleteDocument(const std::string& path, CMsgStack& msgs);
    // The suffix of a new document: ".quordir", the form that opens for writing.
    static std::string FileStyleSuffix();
};

// A new folder beside `base` (base, its name cut to 200 bytes, + ".part.<pid>.<n>") with the user's umask;
// false when none can be made.
bool MakeSiblingFolder(const std::string& base, std::string& made);
// Removes the temporary folders that saves of `path` (a molecule folder or a document) cut short left beside
// it: those made by MakeSiblingFolder or a molecule folder's save, by a process that is gone from this host.
void RemoveSaveLeftovers(const std::string& path);
// Removes a folder and all it holds without following links; false when something stayed.
bool RemoveFolderTree(const std::string& path);

// The marker line of a molecule folder.
extern const char kMoleculeMarker[];
// Largest "model" or "output" read, so a damaged folder cannot make the reader take all memory.
constexpr size_t kMaxModelBytes = size_t(256) << 20;

// Tests: the n-th entry write from now on fails as a full disk would (0: none).
void SetStorageWriteFailureForTest(int n);
// Tests: the process ends (SIGKILL) just before the n-th step of a save from now on (0: never).
void SetStorageKillForTest(int n);
// Tests: `step` is called at each step of taking a folder's lock for writing (null: none), so that a test can
// stop one open there while another runs.
enum : int { kLockStepOpen = 1, kLockStepOpened, kLockStepLocked, kLockStepLink, kLockStepLinked };
void SetStorageLockStepForTest(void (*step)(int));
// Tests: `step` is called just before a save checks that its path still names the folder it holds
// (kSwapStepCheck) and between that check and the swap (kSwapStepSwap), so that a test can rename or replace
// the folder at a known point of a save.
enum : int { kSwapStepCheck = 1, kSwapStepSwap };
void SetStorageSwapStepForTest(void (*step)(int));

// A molecule folder's "HtmlLink" entry: the page a document links to. Reading gives the entry's first line,
// trimmed; false when the open folder has no such entry or it holds no line.
bool ReadHtmlLinkEntry(CFileHandle& folder, std::string& link);
// Keeps the link in the open folder, or removes the entry when the link is empty; false when the entry
// cannot be opened for writing.
bool WriteHtmlLinkEntry(CFileHandle& folder, const std::string& link);
