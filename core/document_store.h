// Multi-molecule documents: a ".quordir" folder ("_quorveldir", the stream "Document", one molecule folder
// per molecule, "Sheet/", "Charts/", "Embedded/") and a ".quorvel" file, the same tree packed (read-only).
#pragma once

#include <string>

#include "core/molecule.h"

extern const char kDocumentMarker[];  // the text of "_quorveldir"
// Largest ".quorvel" read, so a damaged file cannot make the reader take all memory.
constexpr size_t kMaxPackedBytes = size_t(1) << 30;

// Opens the document (read-write when it can, else read-only, *readOnly then set) into the list's document
// handle and reads it: "Document", the kept folders, the attachments and the molecules. The open code (0 not
// opened, 1 opened, 128 and 256 locked), with the reasons on msgs.
int ReadDocumentFile(CMolList& doc, const std::string& path, bool* readOnly, CMsgStack& msgs);
// Writes the list as a document at `path` (".quordir" or ".quorvel"): the whole tree is written beside its
// place and renamed into it, so a failed write leaves the old document whole. False with a message.
bool WriteDocumentFile(CMolList& doc, const std::string& path, CMsgStack& msgs);

// The packed form: a folder tree (folders and regular files only) as bytes, and back into an empty folder.
// Unpacking refuses, with a message, truncated or oversized bytes and entries with absolute names, "..",
// links or any other kind, before anything is made outside the folder.
bool PackDocumentFolder(const std::string& folder, std::string& bytes, CMsgStack& msgs);
bool UnpackDocument(const std::string& bytes, const std::string& folder, CMsgStack& msgs);
