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

// Opens an input for reading only when it is a regular file: a FIFO would block the job and a device
// such as /dev/zero never ends. nullptr with errno set; *notRegular (when given) tells the refusal apart.
FILE* openRegularFile(const char* path, bool* notRegular = nullptr);

// Reads a whole file another program wrote: opened without blocking and without following a link at its name,
// then taken only when it is a regular file of at most maxBytes. false with errno set: ELOOP a link, EINVAL not
// a regular file, EFBIG larger than maxBytes, EIO cut short while read.
bool readRegularFile(const char* path, size_t maxBytes, std::string* text);

// Opens a file the job writes, "w" emptying it or "a" appending, without following a link at its name and
// only when it is (or is made) a regular file; nullptr with errno set (ELOOP for a link, EINVAL for a FIFO,
// device or folder). Every job file the engines write in place goes through here.
FILE* openJobFileForWrite(const char* path, const char* mode);
// The same open, giving the descriptor (blocking, close-on-exec; appending when asked); -1 with errno set.
int openJobFdForWrite(const char* path, bool append);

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

namespace zq::runtime {

// A write that failed because the disk, or this user's quota on it, is full (ENOSPC, EDQUOT).
bool isDiskFull(int error);
// The cause of a failed write for a message: "the disk is full (No space left on device)" and "the disk quota
// is full (Disk quota exceeded)" for a full disk, else the system's words. A full disk is noted for the exit
// routine (see noticedFullDisk).
std::string writeErrorText(int error);
// Notes a failed write's error for the exit routine when it is a full disk (writeErrorText does too), where a
// message must give the system's own words.
void noteWriteError(int error);
// The full-disk error a failed write of this process met (as noted), or 0.
int noticedFullDisk();
// Clears the note: for test disks filled on purpose, whose note would reach the next test of the process.
void forgetNoticedFullDisk();
// The full-disk error that a small write into `folder` meets now, or 0: for programs the job starts, which
// leave nothing we can read about why their results are missing. The probe file leaves no trace.
int folderDiskFull(const std::string& folder);

}  // namespace zq::runtime

// A file replaced whole: written to a temporary beside it (never through a link or over a file left under
// that name) and renamed over the target only when complete, so a reader sees the old file or the new.
class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile();  // removes the temporary unless committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // The temporary's name: beside the target, so that the rename stays within one file system.
    static std::string tempPathFor(const std::string& target);

    // Creates the temporary; false (with errno set) when it cannot be made.
    bool open(const std::string& target);
    FILE* file() const { return file_; }
    const std::string& tempPath() const { return temp_; }

    // Flushes, closes and renames over the target; false (with errno set) on any failure, when the
    // temporary is gone and the target as it was.
    bool commit();

  private:
    void discard();

    std::string target_;
    std::string temp_;
    FILE* file_ = nullptr;
    int error_ = 0;  // why the last commit() failed
};
