// The engine's output: the OUT job file, the output hook and the per-worker output files.
#pragma once

#include <cstdio>

struct JobFileOverride;

namespace zq::mechprog {

// The current output stream (standard output until the OUT file opens; null when that open failed).
FILE* outputStream();
// -t: messages that go to the OUT file go to standard output too.
void setTeeToConsole(bool on);

// OUT job file for the location (null: the job settings), opened for appending; "-" is standard output.
// 0, or 3 when it cannot be opened (there is then no stream).
int openOutputFile(const JobFileOverride* location);
// The same, opened for writing.
int reopenOutputFile(const JobFileOverride* location);
// Back to standard output; standard output and standard error themselves are never closed.
void closeOutputFile();

}  // namespace zq::mechprog

extern "C" {
// Output callback: the calling pool worker's own file, or the engine's output stream.
int threadOutputHook(const char* text);
// Thread-output-close callback: closes a worker's file (slot 0-based) and, by mode, keeps it (0), deletes
// it (1) or copies it into the output between begin and end lines and deletes it (2).
int mergeThreadOutput(int slot, int mode);
}
