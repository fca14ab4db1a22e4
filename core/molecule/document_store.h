// Multi-molecule documents: a ".quordir" folder ("_quorveldir", the stream "Document", one molecule folder
// per molecule, "Sheet/", "Charts/", "Embedded/") and a ".quorvel" file, the same tree packed (read-only).
#pragma once

#include <string>

#include "core/molecule/molecule.h"
#include "core/storage/document_pack.h"

extern const char kDocumentMarker[];  // the text of "_quorveldir"

// Opens the document (read-write when it can, else read-only, *readOnly then set) into the list's document
// handle and reads it: "Document", the kept folders, the attachments and the molecules. The open code (0 not
// opened, 1 opened, 128 and 256 locked), with the reasons on msgs.
int ReadDocumentFile(CMolList& doc, const std::string& path, bool* readOnly, CMsgStack& msgs);
// Writes the list as a document at `path` (".quordir" or ".quorvel"): the whole tree is written beside its
// place and renamed into it, so a failed write leaves the old document whole. False with a message.
bool WriteDocumentFile(CMolList& doc, const std::string& path, CMsgStack& msgs);
