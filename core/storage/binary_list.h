// Attachments of a molecule or a document: named byte items with MIME types, kept in the folder's
// "Embedded/" (one file per item and the index "_types" of names and types).
#pragma once

#include <string>
#include <vector>

#include "core/base/base.h"

class CFileHandle;
class CStream;

class CBinaryList {
public:
    struct Item {
        std::string name, mime;
        std::vector<unsigned char> data;
    };

    // Adds the rest of the stream (or the bytes) as an item; an item of that name is replaced only when
    // `replace` is set. False with a message for a name that cannot be a file name ("", "/", "..", "_types").
    bool Add(const std::string& name, CStream& stream, const std::string& mime, bool replace, CMsgStack& msgs);
    bool Add(const std::string& name, std::vector<unsigned char> bytes, const std::string& mime, bool replace,
             CMsgStack& msgs);
    bool Delete(const std::string& name, CMsgStack& msgs);  // false with a message when there is none
    // The item of that name (and MIME type, when not empty); null when none.
    const Item* Get(const std::string& mime, const std::string& name) const;
    // The item's bytes and size; null with a message for an item not in this list.
    const unsigned char* GetData(const Item* item, size_t& size, CMsgStack& msgs) const;
    size_t NumberOfItems() const { return items_.size(); }
    const Item& GetItem(size_t i) const { return items_.at(i); }
    bool operator==(const CBinaryList& o) const;

    // "Embedded/" of an open molecule or document folder. Reading replaces the list (an absent folder gives
    // an empty one); every file and the index are bounded. Writing puts each item in place (temporary and
    // rename) and removes the items deleted since the last read; files it does not know are left alone.
    bool GetFromStorage(const CFileHandle& handle, CMsgStack& msgs);
    bool PutToStorage(const CFileHandle& handle, CMsgStack& msgs);
    // The same on an "Embedded" folder by path (`owner` names the folder or document in messages).
    bool GetFromFolder(const std::string& folder, const std::string& owner, CMsgStack& msgs);
    bool PutToFolder(const std::string& folder, CMsgStack& msgs);

    static bool IsItemName(const std::string& name);

private:
    std::vector<Item> items_;
    std::vector<std::string> deleted_;
};
