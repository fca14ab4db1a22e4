// Opening the previous archive for reading.
#include "prune/archive_target.h"

#include <cerrno>

#include "runtime/file_utils.h"

namespace zq::prune {

FILE* openForRead(const char* path, bool* notRegular) {
    bool irregular = false;
    FILE* f = openRegularFile(path, &irregular);
    if (notRegular) *notRegular = irregular;
    if (f || irregular || errno == ENOENT || errno == ENOTDIR || errno == EISDIR || errno == ENAMETOOLONG ||
        errno == ELOOP) {
        return f;
    }
    // Another program may hold the file a moment.
    return fopenRetry(path, "r");
}

}  // namespace zq::prune
