// Packed documents (a ".quordir" folder tree as one ".quorvel" file) and the folder walks the document
// reader and writer share with them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/base/base.h"

// Largest ".quorvel" read, so a damaged file cannot make the reader take all memory.
constexpr size_t kMaxPackedBytes = size_t(1) << 30;
// Entries of a kept folder, and of a whole packed document: the writer packs no more, and the reader
// refuses a count above it before it makes anything.
constexpr size_t kMaxKeptFiles = 100000;

// The packed form: a folder tree (folders and regular files only) as bytes, and back into an empty folder.
// Unpacking refuses, with a message, truncated or oversized bytes and entries with absolute names, "..",
// links or any other kind, before anything is made outside the folder.
bool PackDocumentFolder(const std::string& folder, std::string& bytes, CMsgStack& msgs);
bool UnpackDocument(const std::string& bytes, const std::string& folder, CMsgStack& msgs);

// A folder, a regular file (links are neither).
bool IsFolderPath(const std::string& path);
bool IsRegularFilePath(const std::string& path);
// A relative name of the packed tree: components that are not empty, ".", "..", and no NUL or backslash.
bool IsSafeTreeName(const std::string& name);
// Every folder and regular file under `root`, relative and sorted; false with `why` for anything else and
// for more than kMaxKeptFiles entries.
bool ListFolderTree(const std::string& root, const std::string& rel, std::vector<std::pair<std::string, bool>>& out,
                    std::string& why);
// A whole file's bytes; false with a message.
bool ReadFileBytes(const std::string& path, std::string& bytes, CMsgStack& msgs);
