// Small file-system services shared by the runtime and the mechanics code.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Retries with growing sleeps (18.6 s in all) for files another process may hold a moment.
FILE* fopenRetry(const char* path, const char* mode);
// Tests replace the sleep so the suite stays quick; nullptr restores the real one.
using RetrySleepFn = void (*)(int milliseconds);
void setRetrySleep(RetrySleepFn sleeper);

FILE* fopenUtf8(const char* path, const char* mode);

struct DirList;
struct DirListCloser {
    void operator()(DirList* list) const;
};
using DirListPtr = std::unique_ptr<DirList, DirListCloser>;
DirListPtr openDirList(const char* folder);
// The next entry's name ("." and ".." included), nullptr at the end; valid until the next call.
const char* nextDirEntry(DirList* list);
int closeDirList(DirListPtr list);

int copyFile(const char* source, const char* target);    // 0, 1 no source, 2 no target
int appendFile(const char* source, const char* target);  // as copyFile, appending
int renameJobFiles(const char* oldPrefix, const char* newPrefix);
int fileExists(const char* path);
std::string folderOf(const char* path);  // up to and including the last "/"
int moveFile(const char* source, const char* target);
long fileTell(FILE* stream);
void sleepTicks(int count);  // count x 10 ms
void sleepSecondsRef(const int* count);
