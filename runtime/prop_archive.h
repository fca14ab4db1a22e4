// Property archive: the text form of a property list in the PROPARC job file and SYSPROP sections.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "runtime/file_utils.h"
#include "runtime/prop_list.h"

enum : int {
    kPropArcOk = 0,
    kPropArcWarning = 1,   // an entry was skipped or partly read; the rest was read
    kPropArcNoFile = 2,    // readPropArcPath: the file did not open
    kPropArcNoMemory = 8,  // reading stopped
};

// Largest table the reader accepts (rows x values per row); a larger one counts as memory exhausted.
constexpr long long kPropArcMaxCells = 1LL << 24;

// Writing. A list of null means the global list; the count is the number of entries written,
// -2 when the PROPARC file could not be written.
void writeprop2file(FILE* file, const MmProp* record);
// With a null file: writes the PROPARC job file as writePropArcFile does.
void writePropArc(const MmPropList* list, FILE* file, int* count);
// The list to the file at path, replaced whole (see ReplacingFile), with a termination request held
// until the rename; false, with a message, when it could not be written.
bool writePropArcFile(const MmPropList& list, const char* path, int* count);
// The pieces of writePropArcFile, for a caller that commits the property archive together with other files
// (see ReplacingFile): the writers' turn, held while the temporary exists; the temporary opened and filled
// (false, with a message, when it cannot be made); the message for one that could not be put in place
// (errno tells why).
std::unique_lock<std::mutex> takePropArcTurn();
bool openPropArcFile(const MmPropList& list, const char* path, ReplacingFile& target, int* count);
void reportPropArcFailure(const char* path);
// The global list to PROPARC, only when it holds records and this thread added any.
void savePropArc(int* count);

// Reading: entries up to the end of the input or a line that begins with stopText (null: none).
// Records read go to the front of the list in file order. Result: kPropArcOk, kPropArcWarning or
// kPropArcNoMemory.
int parsePropArc(FILE* file, MmPropList* list, int* count, const char* stopText);
int readPropArcFile(FILE* file, MmPropList* list, int* count, const char* stopText);
// Empties the list first; with a null file the count is -2.
int readPropArc(FILE* file, MmPropList* list, int* count, const char* stopText);
// PROPARC into the global list when that is empty (count -1 otherwise).
void loadPropArc(int* count);
// For programs that read an archive by path: a fresh list; kPropArcNoFile when it does not open.
int readPropArcPath(const std::string& path, MmPropList* list, int* count);

// The title written as line 1 (per thread; empty: the standard title). The reader stores the first
// title it meets.
const std::string& propArcTitle();
void setPropArcTitle(const char* title);
