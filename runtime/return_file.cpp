// Reading a job's RETURN file.
#include "runtime/return_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "runtime/file_utils.h"

namespace zq::runtime {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The next line without its end, at most kReturnLineMax characters of it; false at the end of the file.
bool nextLine(std::FILE* f, std::string& line) {
    line.clear();
    int c = std::getc(f);
    if (c == EOF) return false;
    for (; c != EOF && c != '\n'; c = std::getc(f))
        if (line.size() < kReturnLineMax) line.push_back(static_cast<char>(c));
    return true;
}

std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

bool readReturnFile(const std::string& path, ReturnFileRecord& out) {
    out = ReturnFileRecord();
    // Only a regular file: a FIFO or a device in its place would block the reader or never end.
    const std::unique_ptr<std::FILE, FileCloser> f(openRegularFile(path.c_str()));
    if (!f) return false;
    std::string line;
    if (!nextLine(f.get(), line)) return true;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(line.c_str(), &end, 10);
    if (end != line.c_str() && errno == 0 && value >= INT_MIN && value <= INT_MAX) {
        out.hasCode = true;
        out.code = static_cast<int>(value);
    }
    if (nextLine(f.get(), line)) out.reason = trimmed(line);
    return true;
}

}  // namespace zq::runtime
