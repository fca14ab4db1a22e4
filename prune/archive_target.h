// A new file written through a temporary beside it and renamed into place only when complete.
#pragma once

#include <cstdio>
#include <string>

namespace zq::prune {

class ArchiveTarget {
  public:
    ArchiveTarget() = default;
    ~ArchiveTarget();  // removes the temporary unless committed
    ArchiveTarget(const ArchiveTarget&) = delete;
    ArchiveTarget& operator=(const ArchiveTarget&) = delete;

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
};

// Opens for reading; a path that does not exist fails at once, other failures are retried as
// fopenRetry does (another program may hold the file a moment).
FILE* openForRead(const char* path);

}  // namespace zq::prune
