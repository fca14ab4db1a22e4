// Reading a job's RETURN file, beside its writer (exit_reason.cpp): the full exit code on the first line,
// the reason on the second.
#pragma once

#include <cstddef>
#include <string>

namespace zq::runtime {

// A RETURN file comes from another process: each line is judged by its first kReturnLineMax characters,
// the rest of a longer line is skipped unread into memory.
constexpr size_t kReturnLineMax = 1024;

struct ReturnFileRecord {
    bool hasCode = false;  // the first line starts with a whole number that fits an int
    int code = 0;
    std::string reason;  // the second line without surrounding white space; empty when there is none
};

// Reads the RETURN file at path; false when it cannot be opened or is not a regular file (the record then
// says nothing).
bool readReturnFile(const std::string& path, ReturnFileRecord& out);

}  // namespace zq::runtime
