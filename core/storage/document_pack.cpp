// Documents as folder handles see them: the ".quordir" folder and its packed ".quorvel" form, opened,
// unpacked, packed and deleted.
#include "core/storage/document_pack.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "core/base/token_text.h"
#include "core/storage/storage.h"
#include "runtime/decimal_number.h"

namespace {

// A count of bytes or entries: digits alone, the whole word (a NUL byte inside it is no end of the number).
bool byteCount(const std::string& word, unsigned long long& out) {
    // The first character must be a digit, which turns away "-1" and "+1" before the signed parse;
    // the cast below therefore never sees a negative value.
    long long v = 0;
    if (word.empty() || word[0] < '0' || word[0] > '9' || !zq::runtime::readDecimalIntegerWord(word, &v))
        return false;
    out = static_cast<unsigned long long>(v);
    return true;
}

namespace fs = std::filesystem;

// First line of the packed form, compared as a whole. After it come "count N", then N entries,
// then "end". A folder is "d name"; a file is "f size name", followed on the next line by its raw
// bytes and a newline.
constexpr char kPackHeader[] = "QUORVEL PACKED DOCUMENT 1";

std::string tempRoot() {
    // An empty TMPDIR counts as unset; otherwise the temporary folder would be made directly under
    // "/".
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

}  // namespace

bool IsFolderPath(const std::string& path) {
    struct stat st;
    // lstat looks at the path itself, so a link to a folder is not a folder here. The tree walk
    // and the unpacking rely on this to stay inside their root.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFilePath(const std::string& path) {
    struct stat st;
    // As with folders, a link to a regular file gives false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSafeTreeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.size() > 4096) return false;
    if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
    size_t start = 0;
    // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // the size, and finds an empty part. For "a/b" the parts are "a" and "b", then start is 4 and
    // the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
        start = end + 1;
    }
    return true;
}

bool ListFolderTree(const std::string& root, const std::string& rel, std::vector<std::pair<std::string, bool>>& out,
                    std::string& why) {
    // Walks depth first and gives paths relative to root, with each folder ahead of its contents:
    // "a", "a/x", "b". On failure, out keeps the entries gathered so far.
    std::vector<std::string> names;
    const std::string here = rel.empty() ? root : root + "/" + rel;
    if (!CUtf8::ReadDirectory(here, names)) {
        why = "\"" + here + "\" cannot be listed";
        return false;
    }
    // Sorted so that the same tree gives the same sequence of entries whatever order the directory
    // yields.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        if (n == "_locked" && rel.empty()) continue;  // a lock is the writer's, never the document's
        // out is shared by all levels of the recursion, so the limit holds for the whole tree, not
        // for one folder.
        if (out.size() >= kMaxKeptFiles) {
            why = Format("it holds more than %zu entries", kMaxKeptFiles);
            return false;
        }
        if (IsFolderPath(root + "/" + r)) {
            out.emplace_back(r, true);
            if (!ListFolderTree(root, r, out, why)) return false;
        } else if (IsRegularFilePath(root + "/" + r)) {
            out.emplace_back(r, false);
        } else {
            why = "\"" + r + "\" is neither a folder nor a regular file";
            return false;
        }
    }
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes, CMsgStack& msgs) {
    // bytes is assigned only after a successful open; on failure it keeps its former value.
    CStream s;
    if (!s.fopen(path, "r", msgs)) return false;
    bytes = s.GetString();
    return true;
}

// ---- packed form

bool PackDocumentFolder(const std::string& folder, std::string& bytes, CMsgStack& msgs) {
    std::vector<std::pair<std::string, bool>> entries;
    std::string why;
    if (!ListFolderTree(folder, "", entries, why)) {
        msgs.Push(kLevelError, "Cannot pack \"" + folder + "\": " + why + ".", "Document", __LINE__);
        return false;
    }
    // The result is built in out and handed over at the end, so a failure leaves the caller's
    // bytes untouched.
    std::string out = Format("%s\ncount %zu\n", kPackHeader, entries.size());
    for (const auto& e : entries) {
        if (e.second) {
            out += "d " + EscapeToken(e.first) + "\n";
            continue;
        }
        std::string data;
        if (!ReadFileBytes(folder + "/" + e.first, data, msgs)) return false;
        // The size goes ahead of the data because the data may itself contain newlines or "end". A
        // file "a" holding "hi" becomes the line "f 2 a", then "hi". The data is appended outside
        // Format, since a NUL in it would end a C string.
        out += Format("f %zu ", data.size()) + EscapeToken(e.first) + "\n" + data + "\n";
    }
    bytes = out + "end\n";
    return true;
}

bool UnpackDocument(const std::string& bytes, const std::string& folder, CMsgStack& msgs) {
    size_t pos = 0;
    // Reads pos by reference, so the message names the point that reading had reached.
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, Format("The packed document is damaged (byte %zu: %s).", pos, why.c_str()), "Document",
                  __LINE__);
        return false;
    };
    // Takes the text up to the next newline and moves pos past it. Without a newline it fails and
    // pos stays, so pos never exceeds bytes.size() and the subtractions below cannot wrap.
    const auto line = [&](std::string& out) {
        const size_t end = bytes.find('\n', pos);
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
        // A missing line becomes an empty stream and fails the same test as a malformed one. A
        // third word on the line is refused too.
        std::istringstream in(line(text) ? text : std::string());
        std::string word, number, rest;
        if (!(in >> word >> number) || (in >> rest) || word != "count" || !byteCount(number, count))
            return refuse("no entry count");
        // Every entry takes at least four bytes: a count above that is damage, whatever its size.
        if (count > (bytes.size() - pos) / 4) return refuse("the entry count exceeds the bytes left");
        // The same limit that ListFolderTree sets when packing, so a tree it accepted is not
        // refused here for its count.
        if (count > kMaxKeptFiles) return refuse(Format("%llu entries, more than a document holds", count));
    }
    // Checked whole before anything is written.
    struct Entry {
        bool folder;
        std::string name;
        // Offset and length of the file's data within bytes; the contents are copied only when
        // they are written.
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
            std::string number;
            if (!(in >> number) || !byteCount(number, size)) return refuse("a file entry without its size");
            // Must come before pos += e.size: with the size bounded by the bytes left, that sum
            // can neither overflow nor pass the end.
            if (size > bytes.size() - pos) return refuse("a file is longer than the bytes left");
            e.folder = false;
            e.size = static_cast<size_t>(size);
        } else {
            return refuse("an entry of kind \"" + kind + "\" (only folders and files are taken; links are refused)");
        }
        std::string rest;
        // Exactly one word may follow, so a name with white space has to arrive escaped. The
        // checks on the name run on its unescaped form.
        if (!(in >> token) || (in >> rest) || !UnescapeToken(token, e.name)) return refuse("a bad entry name");
        if (!IsSafeTreeName(e.name)) return refuse("the entry name \"" + e.name + "\" is absolute or leaves the document");
        if (!e.folder) {
            // Data starts right after the entry line. For "f 2 a" followed by "hi", pos moves 2
            // bytes on to the closing newline, which must be there, and then past it.
            e.at = pos;
            pos += e.size;
            if (pos >= bytes.size() || bytes[pos] != '\n') return refuse("a file's bytes are cut short");
            ++pos;
        }
        names.push_back(e.name);
        entries.push_back(std::move(e));
    }
    // Bytes after the "end" line are refused as well.
    if (!line(text) || text != "end" || pos != bytes.size()) return refuse("it does not end where its entries do");
    // Sorting brings equal names together, so comparing neighbours finds each repeat, including
    // one name used for both a file and a folder. It works on a separate list because entries must
    // keep their order for writing.
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end()) return refuse("an entry name comes twice");
    // No entry may lie under a file.
    std::set<std::string> files;
    for (const Entry& e : entries)
        if (!e.folder) files.insert(e.name);
    // Tests each leading part of the path: for "a/b/c" first "a", then "a/b". It runs after all
    // entries are known, so the file may come before or after the entry under it.
    for (const Entry& e : entries)
        for (size_t slash = e.name.find('/'); slash != std::string::npos; slash = e.name.find('/', slash + 1))
            if (files.count(e.name.substr(0, slash))) return refuse("\"" + e.name + "\" lies under a file");

    // A write that fails takes back what was written: the folder is left empty, as it was given.
    const auto undo = [&](const std::string& why) {
        std::vector<std::string> made;
        if (CUtf8::ReadDirectory(folder, made))
            for (const auto& m : made) RemoveFolderTree(folder + "/" + m);
        return refuse(why);
    };
    for (const Entry& e : entries) {
        const std::string path = folder + "/" + e.name;
        // The parents come first in a packed tree; made here when they do not, never through a link.
        std::error_code ec;
        // The error code is not examined: a parent that could not be made shows in the mkdir or
        // write that follows, and that one is reported.
        const std::string parent = GetDocPath(path);
        if (!IsFolderPath(parent)) fs::create_directories(parent, ec);
        if (e.folder) {
            // The folder may exist already, made as the parent of an earlier entry; that is no
            // error.
            if (!IsFolderPath(path) && CUtf8::mkdir(path) != 0) return undo("\"" + e.name + "\" cannot be made");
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
    std::error_code ec;
    // A path that does not exist is no error for remove_all, so the result is then true.
    fs::remove_all(path, ec);  // never follows links
    return !ec;
}

int CFileHandle::openDocument(const std::string& path, const std::string& mode, int flag, CMsgStack& msgs) {
    const bool packed = CompareNoCase(GetDocSuffix(path), ".quorvel") == 0;
    struct stat st;
    // stat follows links, so a document may be opened through a link to it; the "_quorveldir"
    // marker inside must be a regular file itself.
    if (::stat(path.c_str(), &st) != 0) {
        msgs.Push(kLevelError, "Cannot open \"" + path + "\": it does not exist.", "Document", __LINE__);
        return kNotOpened;
    }
    if (packed) {
        if (mode != "r") {
            msgs.Push(kLevelError, "\"" + path + "\" is a packed document: it opens read-only.", "Document", __LINE__);
            return kNotOpened;
        }
        std::string bytes;
        CMsgStack local;
        // The size is tested before the read, so an oversized file is never loaded into memory.
        if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxPackedBytes) || !ReadFileBytes(path, bytes, local)) {
            msgs.Push(kLevelError, "Cannot open \"" + path + "\": it is not a readable document file.", "Document",
                      __LINE__);
            return kNotOpened;
        }
        // mkdtemp overwrites the six X in place, so folder then holds the real name. It also
        // creates the folder empty, as UnpackDocument needs for its undo.
        std::string folder = tempRoot() + "/zq_document_XXXXXX";
        if (!::mkdtemp(folder.data())) {
            msgs.Push(kLevelError, "Cannot open \"" + path + "\": no temporary folder (" + std::strerror(errno) + ").",
                      "Document", __LINE__);
            return kNotOpened;
        }
        // Unpacking alone is not enough: the tree must also hold the marker file. In that case
        // local has no text, and the message says that it holds no document.
        if (!UnpackDocument(bytes, folder, local) || !IsRegularFilePath(folder + "/_quorveldir")) {
            RemoveFolderTree(folder);
            msgs.Push(kLevelError,
                      "Cannot open \"" + path + "\": " + (local.GetSize() ? local.GetText(0) : "it holds no document."),
                      "Document", __LINE__);
            return kNotOpened;
        }
        // Set only after all checks passed, so a refused file leaves the handle unchanged. path_
        // remains the packed file, while unpacked_ records the temporary folder. No lock is taken
        // on this path.
        path_ = path;
        unpacked_ = folder;
        document_ = true;
        return kOpened;
    }
    if (!S_ISDIR(st.st_mode) || !IsRegularFilePath(path + "/_quorveldir")) {
        msgs.Push(kLevelError, "\"" + path + "\" is not a document folder (no \"_quorveldir\").", "Document", __LINE__);
        return kNotOpened;
    }
    const int code = lockFolder(path, flag, mode == "r+", msgs);
    // Judged by whether the handle holds something, not by the code, which is passed on to the
    // caller as it is.
    if (!IsNull()) document_ = true;
    return code;
}

bool CFileHandle::OpenMoleculeList(const CFileHandle& document, std::vector<std::string>& names) {
    // Cleared first, so names is empty whenever the result is false. True with an empty list means
    // a document in which no molecules were found.
    names.clear();
    if (document.IsNull() || !document.IsDocument()) return false;
    names = OpenMoleculeList(document.EntryPath(""));
    return true;
}

bool CStorage::DeleteDocument(const std::string& pathIn, CMsgStack& msgs) {
    std::string path = pathIn;
    // With a trailing slash lstat would follow a link to its target; trimmed, it sees the link
    // itself. The size test keeps "/" from becoming an empty path.
    if (path.size() > 1) TrimRight(path, "/");
    struct stat st;
    // A path that is already gone counts as deleted.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    // Any regular file qualifies, but a folder only with the document marker or as a molecule
    // folder, so an ordinary folder is not removed with its contents. A link is neither and is
    // refused.
    const bool ours = S_ISREG(st.st_mode) ||
                      (S_ISDIR(st.st_mode) && (IsRegularFilePath(path + "/_quorveldir") || IsMoleculeDirectory(path)));
    if (!ours || !(S_ISDIR(st.st_mode) ? RemoveFolderTree(path) : ::unlink(path.c_str()) == 0)) {
        msgs.Push(kLevelError,
                  "Cannot delete \"" + path + "\": " + (ours ? std::strerror(errno) : "it is not a document, molecule folder or file") +
                      ".",
                  "Document", __LINE__);
        return false;
    }
    return true;
}

// The dot is included. openDocument does not require this suffix: it knows a document folder by
// its marker file.
std::string CStorage::FileStyleSuffix() { return ".quordir"; }
