// Paths through an open folder's descriptor: /proc, or the working folder where /proc does not reach it.
#include "runtime/descriptor_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace zq::runtime {

std::string pathThroughDescriptor(int dir, WithoutProc without) {
    if (dir < 0) return "";
    char text[64];
    std::snprintf(text, sizeof text, "/proc/%ld/fd/%d/", static_cast<long>(::getpid()), dir);
    struct stat held {
    }, reached{};
    if (::fstat(dir, &held) != 0) return "";
    if (::stat(text, &reached) == 0 && held.st_dev == reached.st_dev && held.st_ino == reached.st_ino)
        return text;
    if (without == WithoutProc::kEnter && ::fchdir(dir) == 0) return ".//";
    return "";
}

}  // namespace zq::runtime
