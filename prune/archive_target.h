// The new archive and the previous one: writing through a temporary, reading only regular files.
#pragma once

#include <cstdio>
#include <string>

#include "runtime/file_utils.h"

namespace zq::prune {

// The new archive is written through a temporary beside it.
using ArchiveTarget = ReplacingFile;

// Opens a regular file for reading; a path that does not exist or is not a regular file (*notRegular)
// fails at once, other failures are retried as fopenRetry does (another program may hold the file a
// moment).
FILE* openForRead(const char* path, bool* notRegular = nullptr);

}  // namespace zq::prune
