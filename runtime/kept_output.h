// Job outputs that keep the text a write could not take (a full disk, no memory for the file's pages)
// and write it, in order, with the next text: a passing failure costs no text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace zq::runtime {

// Text held back while the file refuses writes, at most; past it text is given up and the output says how
// much was lost where it was lost.
enum : size_t { kKeptOutputLimit = size_t{64} << 20 };  // bytes

struct KeptOutputOptions {
    bool openLater = false;           // a file that cannot be made now is tried again with each write
    size_t limit = kKeptOutputLimit;  // bytes held back at most
};

// Opens an output as openJobFileForWrite does ("w" or "a"; never through a link, only a regular file or a
// FIFO). The stream's writes never drop text: what the file refuses stays in the stream and goes out before
// the next text it is given, at a flush or at the exit. nullptr with errno set when the file cannot be
// opened, unless openLater. *fd (when given) is the file's descriptor (-1 while not yet opened), for a
// writer that may not wait for the stream's lock.
FILE* openKeptOutput(const char* path, const char* mode, const KeptOutputOptions& options = {},
                     int* fd = nullptr);

// Flushes a kept output and hands back the text it still could not write (a note of any text given up
// included), which the stream then no longer holds; "" for any other stream.
std::string takeUnwrittenOutput(FILE* stream);

// At the exit, after the streams are flushed: a last try for every kept output; what still cannot be written
// is named on standard error and follows there, so it is not lost with the process.
void reportUnwrittenOutputs();

}  // namespace zq::runtime
