// Documents: the ".quordir" folder and its packed ".quorvel" form, opened through the folder handle, read
// into a molecule list and written as a whole beside their place.
#include "core/document_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "core/storage.h"
#include "core/token_text.h"

// Opens, reads, writes, packs and deletes documents kept as a folder tree or as one file packing
// such a tree. A packed file is checked whole and unpacked into a temporary folder. Reading goes
// through the list's own handle: settings first, then sheet, kept files, charts, embedded data and
// molecules, as later steps use what earlier ones stored. Writing builds a complete tree in a
// sibling folder, then packs it or moves it into place, so a failure while building leaves the old
// document standing. The kept-file map carries the bytes of files without a reader from reading to
// writing.
const char kDocumentMarker[] = " Quorvel Document Directory";

namespace {

namespace fs = std::filesystem;

// UnpackDocument compares this with the whole first line, so changing the text makes existing
// packed files unreadable.
constexpr char kPackHeader[] = "QUORVEL PACKED DOCUMENT 1";
// ReadDocument spells this word out again in its sscanf pattern, so the two must change together.
constexpr char kDocumentHeader[] = "ZQDOCUMENT";
// The reader accepts 1 up to this number and refuses a higher one; raise it only together with a
// reader that knows the new layout.
constexpr int kDocumentVersion = 1;
// Folders the document keeps byte for byte until their readers exist; of "Charts/" the charts read their
// own file, and keep it here when it is damaged.
const char* const kKeptFolders[] = {"Charts"};
// Entries of a kept folder, and of a whole packed document: the writer packs no more, and the reader
// refuses a count above it before it makes anything.
constexpr size_t kMaxKeptFiles = 100000;

// Uses lstat, so a link to a folder does not count as a folder. listTree, UnpackDocument and the
// document checks rely on this to stay inside the tree they were given.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// As with isDirectory, a link gives false even when it points to a regular file; so do sockets,
// devices and a missing path.
bool isRegular(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A relative name of the packed tree: components that are not empty, ".", "..", and no NUL or backslash.
bool isSafeName(const std::string& name) {
    // The length limits are in bytes, 4096 for the whole name here and 255 for one component
    // below. An empty name is refused because it would mean the root folder itself.
    if (name.empty() || name[0] == '/' || name.size() > 4096) return false;
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
    size_t start = 0;
    // The test is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // equal to the size, finds an empty part and refuses. For "a" the start becomes 2, past the
    // size of 1, and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
        start = end + 1;
    }
    return true;
}

// Every folder and regular file under `root`, relative and sorted; false with `why` for anything else and
// for more than kMaxKeptFiles entries.
bool listTree(const std::string& root, const std::string& rel, std::vector<std::pair<std::string, bool>>& out,
              std::string& why) {
    std::vector<std::string> names;
    const std::string here = rel.empty() ? root : root + "/" + rel;
    if (!CUtf8::ReadDirectory(here, names)) {
        why = "\"" + here + "\" cannot be listed";
        return false;
    }
    // Sorting each folder makes the listing independent of the order the file system returns, so
    // the same tree packs to the same bytes.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        // Skipped only at the top of the listed tree; an entry of this name deeper down is listed
        // like any other.
        if (n == "_locked" && rel.empty()) continue;  // a lock is the writer's, never the document's
        // The recursion shares one list, so the bound covers the whole tree and not each folder
        // separately.
        if (out.size() >= kMaxKeptFiles) {
            why = Format("it holds more than %zu entries", kMaxKeptFiles);
            return false;
        }
        if (isDirectory(root + "/" + r)) {
            // A folder goes in before its contents, which is why a reader of the packed form meets
            // parents before the entries under them.
            out.emplace_back(r, true);
            if (!listTree(root, r, out, why)) return false;
        } else if (isRegular(root + "/" + r)) {
            out.emplace_back(r, false);
        } else {
            why = "\"" + r + "\" is neither a folder nor a regular file";
            return false;
        }
    }
    return true;
}

// Leaves the output untouched when the file cannot be opened; the reason goes to the caller's
// messages.
bool readFileBytes(const std::string& path, std::string& bytes, CMsgStack& msgs) {
    CStream s;
    if (!s.fopen(path, "r", msgs)) return false;
    bytes = s.GetString();
    return true;
}

// A TMPDIR that is set but empty counts as unset; otherwise the temporary folder would be made
// directly under "/".
std::string tempRoot() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

}  // namespace

// ---- packed form

bool PackDocumentFolder(const std::string& folder, std::string& bytes, CMsgStack& msgs) {
    // Each folder becomes a "d name" line, each file an "f size name" line followed by its raw
    // bytes and a newline. A file "Document" holding the five bytes hello is written as "f 5
    // Document", newline, "hello", newline. Because the size is given, the contents may themselves
    // hold newlines or text that looks like an entry.
    std::vector<std::pair<std::string, bool>> entries;
    std::string why;
    if (!listTree(folder, "", entries, why)) {
        msgs.Push(kLevelError, "Cannot pack \"" + folder + "\": " + why + ".", "Document", __LINE__);
        return false;
    }
    // The count comes from the finished listing, so it must match the entries written below;
    // UnpackDocument reads exactly that many and then expects "end".
    std::string out = Format("%s\ncount %zu\n", kPackHeader, entries.size());
    for (const auto& e : entries) {
        if (e.second) {
            out += "d " + EscapeToken(e.first) + "\n";
            continue;
        }
        std::string data;
        if (!readFileBytes(folder + "/" + e.first, data, msgs)) return false;
        out += Format("f %zu ", data.size()) + EscapeToken(e.first) + "\n" + data + "\n";
    }
    // The result is assigned only here, so a file that cannot be read leaves the caller's bytes as
    // they were.
    bytes = out + "end\n";
    return true;
}

// Works in two passes: the first parses and checks every entry, remembering only offsets into the
// bytes, and the second writes. Damage found by the first pass therefore leaves the folder
// untouched. The folder must exist and be empty, since a failed write clears everything in it.
bool UnpackDocument(const std::string& bytes, const std::string& folder, CMsgStack& msgs) {
    // Shared by the two lambdas below: line() moves it forward and refuse() reports it, so a
    // message names the byte where parsing stood.
    size_t pos = 0;
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, Format("The packed document is damaged (byte %zu: %s).", pos, why.c_str()), "Document",
                  __LINE__);
        return false;
    };
    const auto line = [&](std::string& out) {
        const size_t end = bytes.find('\n', pos);
        // A last line without its newline counts as missing, and the position stays where it was.
        // After a success the position is at most the size of the bytes, so the subtractions below
        // cannot wrap.
        if (end == std::string::npos) return false;
        out = bytes.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    if (bytes.size() > kMaxPackedBytes) return refuse("larger than a document may be");
    std::string text;
    if (!line(text) || text != kPackHeader) return refuse("it is not a packed document");
    unsigned long long count = 0;
    {
        // A missing line becomes an empty stream, so the extraction below fails and one message
        // covers both cases.
        std::istringstream in(line(text) ? text : std::string());
        std::string word;
        if (!(in >> word >> count) || word != "count") return refuse("no entry count");
        // Every entry takes at least four bytes: a count above that is damage, whatever its size.
        if (count > (bytes.size() - pos) / 4) return refuse("the entry count exceeds the bytes left");
        if (count > kMaxKeptFiles) return refuse(Format("%llu entries, more than a document holds", count));
    }
    // Checked whole before anything is written.
    struct Entry {
        bool folder;
        std::string name;
        size_t at = 0, size = 0;
    };
    std::vector<Entry> entries;
    std::vector<std::string> names;
    for (unsigned long long i = 0; i < count; ++i) {
        if (!line(text)) return refuse("it ends inside its entries");
        std::istringstream in(text);
        std::string kind, token;
        Entry e;
        if (!(in >> kind)) return refuse("an empty entry line");
        if (kind == "d") {
            e.folder = true;
        } else if (kind == "f") {
            unsigned long long size = 0;
            if (!(in >> size)) return refuse("a file entry without its size");
            // Compared with what is left rather than by adding to the position, so a huge size
            // cannot overflow. It also comes before the cast to size_t, which then cannot lose
            // anything.
            if (size > bytes.size() - pos) return refuse("a file is longer than the bytes left");
            e.folder = false;
            e.size = static_cast<size_t>(size);
        } else {
            return refuse("an entry of kind \"" + kind + "\" (only folders and files are taken; links are refused)");
        }
        std::string rest;
        // Exactly one token may follow: a raw space in a name would leave a second word and is
        // refused, which is why the packer escapes names.
        if (!(in >> token) || (in >> rest) || !UnescapeToken(token, e.name)) return refuse("a bad entry name");
        if (!isSafeName(e.name)) return refuse("the entry name \"" + e.name + "\" is absolute or leaves the document");
        if (!e.folder) {
            e.at = pos;
            pos += e.size;
            // The size check allows the contents to reach the very end of the bytes, but then the
            // closing newline is missing. Testing the position first keeps the index in range.
            if (pos >= bytes.size() || bytes[pos] != '\n') return refuse("a file's bytes are cut short");
            ++pos;
        }
        names.push_back(e.name);
        entries.push_back(std::move(e));
    }
    // Nothing may follow "end" and its newline; the position must land exactly on the size, so
    // appended bytes are refused too.
    if (!line(text) || text != "end" || pos != bytes.size()) return refuse("it does not end where its entries do");
    // The names are sorted in a list of their own, so the entries keep their packed order for
    // writing. The kind is not part of the name, so a folder and a file both called "A" also
    // collide.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return refuse("an entry name comes twice");
    // No entry may lie under a file.
    std::set<std::string> files;
    // Each proper prefix of a name is looked up among the files: for "Charts/a/b" these are
    // "Charts" and "Charts/a". The files are gathered first so that the order of the entries does
    // not matter.
    for (const Entry& e : entries)
        if (!e.folder) files.insert(e.name);
    for (const Entry& e : entries)
        for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
            if (files.count(e.name.substr(0, slash))) return refuse("\"" + e.name + "\" lies under a file");

    // A write that fails takes back what was written: the folder is left empty, as it was given.
    const auto undo = [&](const std::string& why) {
        // Removes whatever the folder holds, not just the entries written so far, because parents
        // made along the way are not recorded.
        std::vector<std::string> made;
        if (CUtf8::ReadDirectory(folder, made))
            for (const auto& m : made) RemoveFolderTree(folder + "/" + m);
        return refuse(why);
    };
    for (const Entry& e : entries) {
        const std::string path = folder + "/" + e.name;
        // The parents come first in a packed tree; made here when they do not, never through a link.
        std::error_code ec;
        const std::string parent = GetDocPath(path);
        // The error code is not examined here: if the parent could not be made, the mkdir or the
        // file write below fails and undoes the rest.
        if (!isDirectory(parent)) fs::create_directories(parent, ec);
        if (e.folder) {
            // A folder that already exists is fine: when "A/x" comes before "A", making the parent
            // of the first has already created the second.
            if (!isDirectory(path) && CUtf8::mkdir(path) != 0) return undo("\"" + e.name + "\" cannot be made");
        } else {
            std::string why;
            if (!CUtf8::WriteFileAtomic(path, bytes.substr(e.at, e.size), &why))
                return undo("\"" + e.name + "\" cannot be written: " + why);
        }
    }
    return true;
}

// ---- handles and storage

bool RemoveFolderTree(const std::string& path) {
    // A path that does not exist is no error for remove_all, so the result is true for it as well.
    std::error_code ec;
    fs::remove_all(path, ec);  // never follows links
    return !ec;
}

// A packed file is unpacked and gets no lock; a folder goes through lockFolder, whose code is
// returned. Failures on the packed side are reported as one message naming the document, with the
// details gathered in a local stack.
int CFileHandle::openDocument(const std::string& path, const std::string& mode, int flag, CMsgStack& msgs) {
    const bool packed = CompareNoCase(GetDocSuffix(path), ".quorvel") == 0;
    struct stat st;
    // Uses stat and not lstat: a link given as the document's own path is followed, unlike links
    // inside a document.
    if (::stat(path.c_str(), &st) != 0) {
        msgs.Push(kLevelError, "Cannot open \"" + path + "\": it does not exist.", "Document", __LINE__);
        return kNotOpened;
    }
    if (packed) {
        // ReadDocumentFile depends on this refusal: its first try with "r+" fails for a packed
        // file, and its second with "r" opens it and marks it read-only.
        if (mode != "r") {
            msgs.Push(kLevelError, "\"" + path + "\" is a packed document: it opens read-only.", "Document", __LINE__);
            return kNotOpened;
        }
        std::string bytes;
        CMsgStack local;
        // The size is checked before the read, so an oversized file is turned down without being
        // loaded into memory.
        if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxPackedBytes) || !readFileBytes(path, bytes, local)) {
            msgs.Push(kLevelError, "Cannot open \"" + path + "\": it is not a readable document file.", "Document",
                      __LINE__);
            return kNotOpened;
        }
        std::string folder = tempRoot() + "/zq_document_XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so from here on the string
        // holds the real folder.
        if (!::mkdtemp(folder.data())) {
            msgs.Push(kLevelError, "Cannot open \"" + path + "\": no temporary folder (" + std::strerror(errno) + ").",
                      "Document", __LINE__);
            return kNotOpened;
        }
        // Unpacking can succeed on a tree that is no document, so the marker file is checked as
        // well. In that case there may be no message to quote, and the fallback text below is
        // used. The temporary folder is removed either way.
        if (!UnpackDocument(bytes, folder, local) || !isRegular(folder + "/_quorveldir")) {
            RemoveFolderTree(folder);
            msgs.Push(kLevelError,
                      "Cannot open \"" + path + "\": " + (local.GetSize() ? local.GetText(0) : "it holds no document."),
                      "Document", __LINE__);
            return kNotOpened;
        }
        // The handle keeps the path the user gave and the temporary folder apart. Names shown or
        // stored come from the first, while the unpacked contents lie in the second.
        path_ = path;
        unpacked_ = folder;
        document_ = true;
        return kOpened;
    }
    if (!S_ISDIR(st.st_mode) || !isRegular(path + "/_quorveldir")) {
        msgs.Push(kLevelError, "\"" + path + "\" is not a document folder (no \"_quorveldir\").", "Document", __LINE__);
        return kNotOpened;
    }
    const int code = lockFolder(path, flag, mode == "r+", msgs);
    // Depends on the handle and not on the code, because a folder locked by another program may
    // still be open for reading; ReadDocumentFile accepts that case.
    if (!IsNull()) document_ = true;
    return code;
}

bool CFileHandle::OpenMoleculeList(const CFileHandle& document, std::vector<std::string>& names) {
    // Cleared before the checks, so a refusal never leaves old names behind. A document without
    // molecules gives true and an empty list.
    names.clear();
    if (document.IsNull() || !document.IsDocument()) return false;
    names = OpenMoleculeList(document.EntryPath(""));
    return true;
}

bool CStorage::DeleteDocument(const std::string& pathIn, CMsgStack& msgs) {
    std::string path = pathIn;
    // With a trailing slash lstat would follow a link to its folder; without it the link itself is
    // seen and refused below. A lone "/" is kept as it is.
    if (path.size() > 1) TrimRight(path, "/");
    struct stat st;
    // A path that is already gone counts as deleted.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // A regular file qualifies whatever its name; a folder needs the document marker or must be a
    // molecule folder, so an ordinary folder is not wiped by mistake. A link is neither and is
    // refused.
    const bool ours = S_ISREG(st.st_mode) ||
                      (S_ISDIR(st.st_mode) && (isRegular(path + "/_quorveldir") || IsMoleculeDirectory(path)));
    if (!ours || !(S_ISDIR(st.st_mode) ? RemoveFolderTree(path) : ::unlink(path.c_str()) == 0)) {
        msgs.Push(kLevelError,
                  "Cannot delete \"" + path + "\": " + (ours ? std::strerror(errno) : "it is not a document, molecule folder or file") +
                      ".",
                  "Document", __LINE__);
        return false;
    }
    return true;
}

std::string CStorage::FileStyleSuffix() { return ".quordir"; }

// ---- the molecule list as a document

CFileHandle& CMolList::GetDocumentHandle() {
    // Made on first use and owned by the list. Release closes the handle but keeps the object, so
    // a reference handed out here stays valid and can be opened again.
    if (!docHandle_) docHandle_ = std::make_unique<CFileHandle>();
    return *docHandle_;
}

void CMolList::Release() {
    if (docHandle_) docHandle_->Close();
}

// Asking for an unknown folder creates an empty map for it, so callers need no check; the writer
// skips empty ones.
std::map<std::string, std::string>& CMolList::GetKeptFolder(const std::string& which) { return keptFolders_[which]; }

std::string CMolList::PutDocumentText() const {
    // The focus is stored as a position in the list, counted from 0, with -1 for none: the second
    // of three molecules gives "focus 1". The order of the five flags must match the one in
    // ReadDocument.
    int focus = -1;
    for (size_t i = 0; i < mols_.size(); ++i)
        if (mols_[i].get() == GetFocus()) focus = static_cast<int>(i);
    return Format("%s %d\nglobals %d %d %d %d %d\nfocus %d\nend\n", kDocumentHeader, kDocumentVersion, globalModels_,
                  globalSurfaces_, globalCoupled_, globalCalculations_, globalCFDs_, focus);
}

bool CMolList::ReadDocument(CStream& stream, CMsgStack& msgs) {
    std::string header, globals, focus, end;
    int version = 0, g[5] = {0, 0, 0, 0, 0}, f = -1;
    std::string word;
    // The four lines are read and parsed in full before any member is set, so damaged settings
    // leave the list with the values it had.
    const bool ok = stream.ReadString(header, 256) && stream.ReadString(globals, 256) &&
                    stream.ReadString(focus, 256) && stream.ReadString(end, 256) &&
                    std::sscanf(header.c_str(), "ZQDOCUMENT %d", &version) == 1 && version >= 1 &&
                    version <= kDocumentVersion &&
                    std::sscanf(globals.c_str(), "globals %d %d %d %d %d", &g[0], &g[1], &g[2], &g[3], &g[4]) == 5 &&
                    std::sscanf(focus.c_str(), "focus %d", &f) == 1 && end == "end";
    if (!ok) {
        msgs.Push(kLevelError, "The document's settings (\"Document\") are damaged; the defaults are used.", "Document",
                  __LINE__);
        return false;
    }
    globalModels_ = g[0] != 0, globalSurfaces_ = g[1] != 0, globalCoupled_ = g[2] != 0;
    globalCalculations_ = g[3] != 0, globalCFDs_ = g[4] != 0;
    // Only remembered here, because the molecules are not read yet; ReadList turns it into the
    // actual focus.
    storedFocus_ = f;
    return true;
}

// Molecules are appended in the order of the names, and one that cannot be read is skipped so that
// the others still load. The return value is how many were read. ReadDocument must have run
// before, or the stored focus is not known.
int CMolList::ReadList(CFileHandle& document, const std::vector<std::string>& names, CMsgStack& msgs) {
    int read = 0;
    for (const auto& n : names) {
        CFileHandle handle;
        auto m = std::make_unique<CMolecule>(GetDocName(n), document.GetPath() + "/" + n);
        if (handle.Open(document.EntryPath(n), "r", CFileHandle::kPurposeEdit, msgs) == CFileHandle::kNotOpened ||
            m->GetFromStorage(handle, msgs) == 0)
            continue;
        // The molecule is opened through EntryPath but named after the document's own path, so a
        // packed document's molecules do not remember the temporary folder.
        m->SetStorageName(document.GetPath() + "/" + n);
        if (m->GetName().empty()) m->SetName(GetDocName(n));
        mols_.push_back(std::move(m));
        ++read;
    }
    // The sign is tested before the cast, since -1 would turn into a huge index. A value outside
    // the list leaves the focus unchanged.
    if (storedFocus_ >= 0 && static_cast<size_t>(storedFocus_) < mols_.size()) focus_ = static_cast<size_t>(storedFocus_);
    return read;
}

bool CMolList::ReadKeptFolders(const CFileHandle& document, CMsgStack& msgs) {
    // Dropped first, so files of a previously read document cannot be written into this one.
    keptFolders_.clear();
    for (const char* which : kKeptFolders) {
        const std::string root = document.EntryPath(which);
        if (!isDirectory(root)) continue;
        std::vector<std::pair<std::string, bool>> entries;
        std::string why;
        if (!listTree(root, "", entries, why)) {
            msgs.Push(kLevelError, std::string("Cannot read \"") + which + "\" of the document: " + why + ".", "Document",
                      __LINE__);
            return false;
        }
        auto& kept = keptFolders_[which];
        for (const auto& e : entries) {
            // Only files are kept, under names relative to the kept folder. Their parent folders
            // are made again from those names on writing, so an empty folder does not survive a
            // read and write.
            if (e.second) continue;
            if (!readFileBytes(root + "/" + e.first, kept[e.first], msgs)) return false;
        }
    }
    return true;
}

namespace {

// The links among a document folder's own entries: never followed, each named once here, except "Embedded",
// whose reader refuses it with its own message.
std::set<std::string> reportLinks(const CFileHandle& h, CMsgStack& msgs) {
    std::set<std::string> links;
    // Every link goes into the result, "Embedded" included; only the warning is left out for that
    // one.
    for (const auto& n : h.LinkedEntries()) {
        links.insert(n);
        if (n != "Embedded")
            msgs.Push(kLevelWarning, "\"" + n + "\" in \"" + h.GetPath() + "\" is a link: it was left out.", "Document",
                      __LINE__);
    }
    return links;
}

}  // namespace

// When the list's handle is already open, the path is not used: the contents are read from that
// handle and readOnly is set to false.
int ReadDocumentFile(CMolList& doc, const std::string& path, bool* readOnly, CMsgStack& msgs) {
    CFileHandle& h = doc.GetDocumentHandle();
    if (readOnly) *readOnly = false;
    if (h.IsNull()) {
        // Failing to open for writing is expected for packed, locked or write-protected documents,
        // so the messages of the first try are dropped and only the second try reports to the
        // caller.
        CMsgStack tried;
        int code = h.Open(path, "r+", CFileHandle::kPurposeEdit, tried);
        if (code != CFileHandle::kOpened) {
            code = h.Open(path, "r", CFileHandle::kPurposeEdit, msgs);
            if (readOnly) *readOnly = true;
            // A document another program holds still opens for reading; one being analysed does not.
            if (code == CFileHandle::kLockedByOther && !h.IsNull()) code = CFileHandle::kOpened;
            if (code != CFileHandle::kOpened) return code;
        }
    }
    const std::set<std::string> links = reportLinks(h, msgs);
    CStream settings;
    CMsgStack missing;
    // A document without this entry is accepted silently and keeps the list's present settings. It
    // must come before ReadList, which uses the focus stored here.
    if (settings.fopen("Document", "r", h, missing)) doc.ReadDocument(settings, msgs);
    // The sheet is emptied rather than read through the link, so nothing from outside the
    // document, or from an earlier one, ends up in it.
    if (links.count("Sheet"))
        doc.GetSheet().Clear();
    else
        doc.GetSheet().GetFromStorage(h, msgs);
    // Must come before the charts, which take their text out of the kept files.
    doc.ReadKeptFolders(h, msgs);
    {
        auto& kept = doc.GetKeptFolder("Charts");
        const auto charts = kept.find(CCharts::kEntryName);
        doc.GetCharts().Clear();
        // Once parsed, the text is dropped from the kept files, because the charts write it
        // themselves from now on. If parsing fails it stays there, and the next write puts the
        // damaged file back unchanged.
        if (charts != kept.end() && doc.GetCharts().GetFromText(charts->second, msgs)) kept.erase(charts);
    }
    doc.GetBinaryList().GetFromStorage(h, msgs);
    std::vector<std::string> names;
    if (!CFileHandle::OpenMoleculeList(h, names)) return CFileHandle::kNotOpened;
    doc.ReadList(h, names, msgs);
    return CFileHandle::kOpened;
}

bool WriteDocumentFile(CMolList& doc, const std::string& pathIn, CMsgStack& msgs) {
    std::string path = pathIn;
    if (path.size() > 1) TrimRight(path, "/");
    const std::string suffix = GetDocSuffix(path);
    const bool packed = CompareNoCase(suffix, ".quorvel") == 0;
    if (!packed && CompareNoCase(suffix, ".quordir") != 0) {
        msgs.Push(kLevelError, "\"" + path + "\" is not a document name (\".quordir\" or \".quorvel\").", "Document",
                  __LINE__);
        return false;
    }
    struct stat st;
    const bool present = ::lstat(path.c_str(), &st) == 0;
    // A packed document may replace only a regular file, a folder document only a folder with the
    // marker. The lstat above makes a link count as neither, so its target is not overwritten.
    if (present && !(packed ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode) && isRegular(path + "/_quorveldir"))) {
        msgs.Push(kLevelError, "\"" + path + "\" holds something that is not a document: it was not written over.",
                  "Document", __LINE__);
        return false;
    }
    // A document folder is held while it is replaced: one that another program holds is refused, and the
    // list's own document keeps its lock in the new folder.
    const CFileHandle& own = doc.GetDocumentHandle();
    // True only when the list itself holds the lock on the very folder being replaced; then no
    // second handle is opened, and the lock is carried over near the end. Packed targets are not
    // locked.
    const bool ownHeld = present && !packed && own.HoldsLock() && CompareDocStrings(own.GetPath(), path) == 0;
    // Declared outside the block so that it lives until the function returns and covers the
    // building and the swap.
    CFileHandle guard;
    if (present && !packed && !ownHeld) {
        CMsgStack why;
        const int code = guard.Open(path, "r+", CFileHandle::kPurposeEdit, why);
        if (code != CFileHandle::kOpened) {
            msgs.Push(kLevelError,
                      "\"" + path + "\" was not written over: " +
                          (code == CFileHandle::kLockedByOther || code == CFileHandle::kLockedForAnalysis
                               ? std::string("another program holds it.")
                               : why.GetSize() ? why.GetText(0) : std::string("it cannot be held.")),
                      "Document", __LINE__);
            return false;
        }
    }
    // A bare name such as "a.quordir" has no folder part, so the sibling is made in ".". Building
    // beside the target keeps both on one file system, which rename needs.
    const std::string parent = GetDocPath(path).empty() ? "." : GetDocPath(path);
    std::string temp;
    if (!MakeSiblingFolder(parent + "/." + GetDocName(path) + suffix, temp)) {
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + std::strerror(errno) + ".", "Document", __LINE__);
        return false;
    }
    // For failures while the temporary folder still exists: it removes that folder and reports
    // once. The target has not been touched at these points.
    const auto fail = [&](const std::string& why) {
        RemoveFolderTree(temp);
        msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why + ".", "Document", __LINE__);
        return false;
    };
    std::string why;
    if (!CUtf8::WriteFileAtomic(temp + "/_quorveldir", std::string(kDocumentMarker) + "\n", &why) ||
        !CUtf8::WriteFileAtomic(temp + "/Document", doc.PutDocumentText(), &why))
        return fail(why);
    // A sheet equal to a fresh one is not written, so an unused sheet leaves no entry in the
    // document.
    if (!(doc.GetSheet() == CSheet())) {
        std::error_code ec;
        fs::create_directories(temp + "/Sheet", ec);
        if (!CUtf8::WriteFileAtomic(temp + "/" + CSheet::StoredEntry(), doc.GetSheet().PutToText(), &why)) return fail(why);
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) {
        // Numbered so that the sorted folder list is the list's order.
        const std::string name = Format("Molecule%04zu.quormol", i + 1);
        CFileHandle h;
        CMsgStack local;
        if (h.Open(temp + "/" + name, "w+", CFileHandle::kPurposeEdit, local) != CFileHandle::kOpened ||
            !doc.GetMolecule(i)->PutToStorage(h, local))
            return fail(local.GetSize() ? local.GetText(0) : "a molecule could not be written");
        names.push_back(name);
    }
    for (const char* which : kKeptFolders) {
        const auto& kept = doc.GetKeptFolder(which);
        if (kept.empty()) continue;
        for (const auto& f : kept) {
            // Kept names are joined to the temporary folder's path, so one with ".." could write
            // outside it; a bad name stops the whole write.
            if (!isSafeName(f.first)) return fail("a kept file has a bad name");
            const std::string file = temp + "/" + which + "/" + f.first;
            std::error_code ec;
            fs::create_directories(GetDocPath(file), ec);
            if (!CUtf8::WriteFileAtomic(file, f.second, &why)) return fail(why);
        }
    }
    // Comes after the kept files on purpose: if a damaged chart file was kept and new plots exist,
    // the new text replaces it.
    if (doc.GetCharts().NumberOfPlots() > 0) {
        std::error_code ec;
        fs::create_directories(temp + "/Charts", ec);
        if (!CUtf8::WriteFileAtomic(temp + "/Charts/" + CCharts::kEntryName, doc.GetCharts().PutToText(), &why))
            return fail(why);
    }
    CMsgStack local;
    if (!doc.GetBinaryList().PutToFolder(temp + "/Embedded", local)) return fail(local.GetText(0));

    if (packed) {
        std::string bytes;
        if (!PackDocumentFolder(temp, bytes, local)) return fail(local.GetText(0));
        // The packed bytes are in memory now, so the folder goes before the final write. That is
        // why a failure below pushes its own message instead of calling fail.
        RemoveFolderTree(temp);
        if (!CUtf8::WriteFileAtomic(path, bytes, &why)) {
            msgs.Push(kLevelError, "Cannot write \"" + path + "\": " + why + ".", "Document", __LINE__);
            return false;
        }
    } else if (present) {
        // The lock is copied before the swap, so the new folder is already locked when it takes
        // the old one's place; copying afterwards would leave a moment without a lock.
        if (ownHeld && !own.CopyLockInto(temp, local)) return fail(local.GetText(0));
        if (!ReplaceFolder(temp, path, &why)) return fail(why);
    } else if (::rename(temp.c_str(), path.c_str()) != 0) {
        // The error text is taken while the argument is built, before fail removes the temporary
        // folder and may change errno.
        return fail(std::strerror(errno));
    }
    // Done last, so a failure above returns before any molecule is pointed at the new path. The
    // names are in list order, one for each molecule, so the index fits both.
    for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) doc.GetMolecule(i)->SetStorageName(path + "/" + names[i]);
    return true;
}
