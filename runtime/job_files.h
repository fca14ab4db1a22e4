// Logical job files: keys such as INPUT, OUT, ARCHIVE, RETURN resolved to paths.
#pragma once

#include <cstdio>
#include <string>

enum : int { kJobPathSize = 2048 };  // destination size the resolver assumes without a width

struct JobFileEntry {
    const char* key;
    const char* plainName;   // mode 0
    const char* prefixName;  // mode 1
    const char* thirdName;   // mode 2
    int dataId;              // 0: job file in the job folder; else data file under the program root
};

// Resolve names for another molecule: each absent or empty text falls back to the job settings.
struct JobFileOverride {
    const char* folder = nullptr;
    const char* prefix = nullptr;
    const char* inputFile = nullptr;
    const char* outputFile = nullptr;
};

// The static table; the last row has an empty key.
const JobFileEntry* jobFileTable();
const JobFileEntry* findJobFileEntry(const char* upperKey);

// dst holds kJobPathSize characters, or width + 1 when width > 0.
int resolveJobFile(const char* key, char* dst, const JobFileOverride* override, int* outLength,
                   int keyLengthLimit, int width);
int getJobFilePath(const char* key, char* dst, int* outLength, int keyLengthLimit, int width);
int getJobFilePathN(const char* key, char* dst, const JobFileOverride* override, int size);
// Convenience for C++ callers.
std::string jobFilePath(const char* key);
// False for the resolver's answers that name no file: "", "-" (standard output) and the stand-in of a
// path too long for its destination.
bool isJobFilePath(const char* path);
// A job-file key whose path does not fit kJobPathSize with the present job settings; null when all fit.
const char* overlongJobFile();

FILE* openParamFile(const char* key);
// Path of a job file inside a folder; without a folder the table's name itself ("" for an unknown key).
std::string makeInputPath(const char* folder, const char* key);
int notPrefixMode();

void setSaveFiles();
int getSaveFiles();
void cleanScratch();
void deleteScratch(const char* folder, int level);
void deleteScratchDir(const char* folder, int level);
// Message about the last file the scratch clean-up failed to delete ("" when none).
const char* lastDeleteFailure();

// Test support.
void resetJobFileState();
