// Attachments kept in "Embedded/": one file per item, their MIME types in the index "_types".
#include "core/storage/binary_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>

#include "core/base/token_text.h"
#include "core/storage/storage.h"

namespace {

// Keeps named attachments in memory and moves them to and from a folder on disk. Adding and
// deleting touch only two lists: the items, and the names deleted since the last read or
// successful write. Reading empties both lists, then fills the items from the index and the files
// found; writing stores each item, then the index, and removes the files of deleted names last.
// The handle-based calls find the folder path and leave the work to the path-based ones. One name
// rule governs both adding and reading, so an item can neither lie outside the folder nor take the
// place of the index.
constexpr char kFolder[] = "Embedded";
constexpr char kIndex[] = "_types";
// 1 << 20 is 1,048,576 bytes. A larger index makes the whole read fail; it is not cut to fit.
constexpr size_t kMaxIndexBytes = size_t(1) << 20;
constexpr char kDefaultMime[] = "application/octet-stream";

}  // namespace

bool CBinaryList::IsItemName(const std::string& name) {
    // The emptiness test must come first because name[0] is read at the end. Without "/" an item
    // lies directly in the folder, and a NUL would cut the path short in the C calls. The
    // leading-dot rule also keeps hidden files found in the folder from being read as items. The
    // limit of 255 counts bytes, not characters.
    return !name.empty() && name.size() <= 255 && name != "." && name != ".." && name != kIndex &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name[0] != '.';
}

bool CBinaryList::Add(const std::string& name, CStream& stream, const std::string& mime, bool replace, CMsgStack& msgs) {
    // Only what lies past the read position is taken: 10 bytes at position 4 give an item of 6.
    // The std::min keeps the unsigned subtraction from wrapping when the position is beyond the
    // end; the item is then empty.
    std::vector<unsigned char> bytes(stream.GetString().size() - std::min(stream.Tell(), stream.GetString().size()));
    if (!bytes.empty()) stream.Read(bytes.data(), bytes.size());
    return Add(name, std::move(bytes), mime, replace, msgs);
}

bool CBinaryList::Add(const std::string& name, std::vector<unsigned char> bytes, const std::string& mime, bool replace,
                      CMsgStack& msgs) {
    if (!IsItemName(name)) {
        msgs.Push(kLevelError, "\"" + name + "\" cannot name an attachment.", "BinaryList", __LINE__);
        return false;
    }
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.name == name; });
    if (it != items_.end() && !replace) {
        msgs.Push(kLevelError, "An attachment \"" + name + "\" exists already.", "BinaryList", __LINE__);
        return false;
    }
    Item item{name, mime.empty() ? kDefaultMime : mime, std::move(bytes)};
    // A replaced item keeps its place in the list, and so its line in the index; a new one goes to
    // the end.
    if (it != items_.end())
        *it = std::move(item);
    else
        items_.push_back(std::move(item));
    // A name deleted earlier and now added again must leave this list: PutToFolder removes the
    // listed files last and would take away the one it has just written.
    deleted_.erase(std::remove(deleted_.begin(), deleted_.end(), name), deleted_.end());
    return true;
}

bool CBinaryList::Delete(const std::string& name, CMsgStack& msgs) {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.name == name; });
    if (it == items_.end()) {
        msgs.Push(kLevelError, "There is no attachment \"" + name + "\".", "BinaryList", __LINE__);
        return false;
    }
    items_.erase(it);
    // The file itself stays on disk until PutToFolder; with the item gone, this name is all that
    // tells it what to remove.
    deleted_.push_back(name);
    return true;
}

const CBinaryList::Item* CBinaryList::Get(const std::string& mime, const std::string& name) const {
    // The name must match exactly, the MIME type without regard to case. The result points into
    // items_, so a later Add, Delete or read can invalidate it.
    for (const auto& i : items_)
        if (i.name == name && (mime.empty() || CompareNoCase(i.mime, mime) == 0)) return &i;
    return nullptr;
}

const unsigned char* CBinaryList::GetData(const Item* item, size_t& size, CMsgStack& msgs) const {
    size = 0;
    // The item is sought by address, not by name, so a copy with the same contents is refused. An
    // item without bytes also gives size 0, and its pointer may be null; the message is what marks
    // a failure.
    for (const auto& i : items_)
        if (&i == item) {
            size = i.data.size();
            return i.data.data();
        }
    msgs.Push(kLevelError, "The attachment is not in this list.", "BinaryList", __LINE__);
    return nullptr;
}

bool CBinaryList::operator==(const CBinaryList& o) const {
    if (items_.size() != o.items_.size()) return false;
    // Order counts: the same items in another sequence are unequal. MIME types are compared
    // exactly here, unlike in Get, and pending deletions play no part.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].name != o.items_[i].name || items_[i].mime != o.items_[i].mime || items_[i].data != o.items_[i].data)
            return false;
    return true;
}

bool CBinaryList::GetFromStorage(const CFileHandle& handle, CMsgStack& msgs) {
    return GetFromFolder(handle.EntryPath(kFolder), handle.GetPath(), msgs);
}

bool CBinaryList::GetFromFolder(const std::string& folder, const std::string& owner, CMsgStack& msgs) {
    // Pending deletions belong to the former contents and must not be carried over to the folder
    // read now.
    items_.clear();
    deleted_.clear();
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return true;
    // Drops the items read so far, so a failed read leaves an empty list, never a partial one.
    const auto refuse = [&](const std::string& why) {
        msgs.Push(kLevelError, "Cannot read the attachments of \"" + owner + "\": " + why + ".", "BinaryList",
                  __LINE__);
        items_.clear();
        return false;
    };
    if (!S_ISDIR(st.st_mode)) return refuse("\"Embedded\" is not a folder");
    std::vector<std::string> names;
    if (!CUtf8::ReadDirectory(folder, names)) return refuse(std::strerror(errno));
    // Directory order is arbitrary; sorting gives unlisted files the same order on each read.
    std::sort(names.begin(), names.end());
    // The index gives the order and the types; files it does not list follow, typed as plain bytes.
    std::vector<std::pair<std::string, std::string>> listed;
    CStream index;
    // Collects the streams' own messages, which go no further; the caller gets the one from
    // refuse.
    CMsgStack local;
    if (std::find(names.begin(), names.end(), kIndex) != names.end()) {
        if (!index.fopen(folder + "/" + kIndex, "r", local) || index.GetSize() > static_cast<long long>(kMaxIndexBytes))
            return refuse("its index cannot be read");
        std::string line;
        while (index.ReadString(line)) {
            // A line is two words split at white space, which is why both are stored escaped. An
            // empty line counts as damage. The name is tested after unescaping, since that is the
            // form that goes into the path.
            std::istringstream in(line);
            std::string n, m, name, mime;
            if (!(in >> n >> m) || !UnescapeToken(n, name) || !UnescapeToken(m, mime) || !IsItemName(name))
                return refuse("its index is damaged");
            listed.emplace_back(name, mime);
        }
    }
    // With "b" in the index and "a", "b", "c" on disk, the order becomes b, a, c. IsItemName keeps
    // the index from being listed as an attachment.
    for (const auto& n : names)
        if (IsItemName(n) && std::none_of(listed.begin(), listed.end(), [&](const auto& l) { return l.first == n; }))
            listed.emplace_back(n, kDefaultMime);
    for (const auto& l : listed) {
        if (std::find(names.begin(), names.end(), l.first) == names.end()) continue;  // listed, gone since
        // Links are never followed: an item is a file of the folder itself.
        if (::lstat((folder + "/" + l.first).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return refuse("\"" + l.first + "\" is not a regular file");
        CStream file;
        if (!file.fopen(folder + "/" + l.first, "r", local)) return refuse("\"" + l.first + "\" cannot be read");
        const std::string& bytes = file.GetString();
        items_.push_back({l.first, l.second, std::vector<unsigned char>(bytes.begin(), bytes.end())});
    }
    return true;
}

bool CBinaryList::PutToStorage(const CFileHandle& handle, CMsgStack& msgs) {
    if (items_.empty() && deleted_.empty()) return true;
    // Tested after the check for nothing to write, so a read-only handle with an empty list and no
    // deletions still succeeds.
    if (!handle.IsWritable()) {
        msgs.Push(kLevelError, "\"" + handle.GetPath() + "\" is not open for writing its attachments.", "BinaryList",
                  __LINE__);
        return false;
    }
    return PutToFolder(handle.EntryPath(kFolder), msgs);
}

bool CBinaryList::PutToFolder(const std::string& folder, CMsgStack& msgs) {
    if (items_.empty() && deleted_.empty()) return true;
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0 && CUtf8::mkdir(folder) != 0) {
        msgs.Push(kLevelError, "Cannot create \"" + folder + "\": " + std::strerror(errno) + ".", "BinaryList", __LINE__);
        return false;
    }
    // Gathered while the items are written and stored only once all of them succeeded, so a failed
    // item leaves the former index in place.
    std::string index;
    for (const auto& i : items_) {
        std::string why;
        if (!CUtf8::WriteFileAtomic(folder + "/" + i.name, std::string(i.data.begin(), i.data.end()), &why)) {
            msgs.Push(kLevelError, "Cannot write the attachment \"" + i.name + "\": " + why + ".", "BinaryList", __LINE__);
            return false;
        }
        index += EscapeToken(i.name) + " " + EscapeToken(i.mime) + "\n";
    }
    std::string why;
    if (!CUtf8::WriteFileAtomic(folder + "/" + kIndex, index, &why)) {
        msgs.Push(kLevelError, "Cannot write the attachments' index: " + why + ".", "BinaryList", __LINE__);
        return false;
    }
    // Last, because until the new index is stored the old one may still list these files. A
    // failure above returns with the names kept, so the next call can remove them.
    for (const auto& d : deleted_) CUtf8::remove(folder + "/" + d);
    deleted_.clear();
    return true;
}
