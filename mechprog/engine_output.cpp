// The engine's output: the OUT job file, the output hook and the per-worker output files.
#include "mechprog/engine_output.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

#include "mechanics/runs/slot_pool.h"
#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/kept_output.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::mechprog {
namespace {

// Set on the main thread before any worker starts; atomics because every thread's messages read them.
std::atomic<FILE*> g_outputStream{stdout};
std::atomic<int> g_outputFd{STDOUT_FILENO};  // the stream's file, for a thread that may not wait for it
std::atomic<bool> g_teeToConsole{false};

// Each slot's entry is written only by that slot's worker, and by the main thread after the worker joined.
FILE* g_threadOutputFiles[kMmMaxSlots] = {};
std::string g_threadOutputPaths[kMmMaxSlots];

enum : int { kMergeLine = 1024 };

// A thread that may not block (the termination watcher) never waits for a stream another thread holds:
// it then writes to the file past the stream's buffer.
void writeText(FILE* stream, int fd, const char* text) {
    const size_t n = strlen(text);
    const bool flush = n == 1 || text[n - 1] == '\n';
    if (outputMayNotBlock()) {
        if (ftrylockfile(stream) != 0) {
            if (fd >= 0) {
                [[maybe_unused]] const ssize_t written = write(fd, text, n);
            }
            return;
        }
        fputs_unlocked(text, stream);
        if (flush) fflush_unlocked(stream);
        funlockfile(stream);
        return;
    }
    fputs(text, stream);
    if (flush) fflush(stream);
}

// The outputs keep what a full disk refuses and write it with the next line, so no row is lost or cut.
int openOut(const JobFileOverride* location, const char* mode) {
    closeOutputFile();
    char path[kJobPathSize];
    getJobFilePathN("OUT", path, location, sizeof path);
    if (strcmp(path, "-") == 0) {
        g_outputFd.store(STDOUT_FILENO);
        g_outputStream.store(stdout);
        return 0;
    }
    int fd = -1;
    FILE* stream = zq::runtime::openKeptOutput(path, mode, {}, &fd);
    g_outputFd.store(fd);
    g_outputStream.store(stream);
    return stream ? 0 : 3;
}

FILE* slotStream(int slot) {
    FILE*& stream = g_threadOutputFiles[slot];
    if (!stream) {
        g_threadOutputPaths[slot] = slotOutputPath(jobFilePath("OUT"), slot);
        // A file that cannot be made yet is tried again with the worker's next message; its text waits.
        zq::runtime::KeptOutputOptions later;
        later.openLater = true;
        stream = zq::runtime::openKeptOutput(g_threadOutputPaths[slot].c_str(), "w", later);
    }
    return stream;
}

bool blankLine(const char* line) {
    for (; *line; ++line)
        if (!isspace(static_cast<unsigned char>(*line))) return false;
    return true;
}

}  // namespace

FILE* outputStream() {
    return g_outputStream.load();
}

void setTeeToConsole(bool on) {
    g_teeToConsole.store(on);
}

int openOutputFile(const JobFileOverride* location) {
    return openOut(location, "a");
}

int reopenOutputFile(const JobFileOverride* location) {
    return openOut(location, "w");
}

void closeOutputFile() {
    FILE* stream = g_outputStream.exchange(stdout);
    g_outputFd.store(STDOUT_FILENO);
    if (stream && stream != stdout && stream != stderr) fclose(stream);
}

}  // namespace zq::mechprog

extern "C" {

int threadOutputHook(const char* text) {
    using namespace zq::mechprog;
    if (!text || !*text) return 0;
    // Threads that are not pool workers (the main thread, the termination watcher) write to the main
    // output, so no message of theirs is lost.
    const int slot = currentMmSlotPool() ? currentMmSlot() : -1;
    if (slot >= 0 && slot < kMmMaxSlots) {
        if (FILE* stream = slotStream(slot)) writeText(stream, -1, text);
        return 0;
    }
    FILE* stream = g_outputStream.load();
    if (stream) writeText(stream, g_outputFd.load(), text);
    if (g_teeToConsole.load() && stream && stream != stdout) writeText(stdout, STDOUT_FILENO, text);
    return 0;
}

int mergeThreadOutput(int slot, int mode) {
    using namespace zq::mechprog;
    if (!currentMmSlotPool() || slot < 0 || slot >= kMmMaxSlots || !g_threadOutputFiles[slot]) return 0;
    // What the worker's file did not take (a full disk) comes after the file's lines, as it was written.
    const std::string unwritten = zq::runtime::takeUnwrittenOutput(g_threadOutputFiles[slot]);
    fclose(g_threadOutputFiles[slot]);
    g_threadOutputFiles[slot] = nullptr;
    if (FILE* out = g_outputStream.load()) fflush(out);  // the merge runs on the main thread
    const std::string& path = g_threadOutputPaths[slot];
    if (mode <= 0) return 0;
    if (mode == 1) {
        unlink(path.c_str());
        return 0;
    }
    char line[kMergeLine];
    bool begun = false;
    const auto merge = [&](const char* text) {
        if (!begun) {
            if (blankLine(text)) return;
            printMsg("+++ begin thread #%d +++ \n", slot + 1);
            begun = true;
        }
        printMsg("%s", text);
    };
    if (FILE* file = openRegularFile(path.c_str())) {  // a FIFO put under a worker's name is not waited on
        while (readLine(line, sizeof line, file)) merge(line);
        fclose(file);
    }
    size_t at = 0;
    while (readLineFrom(line, sizeof line, unwritten.data(), unwritten.size(), &at)) merge(line);
    if (begun) printMsg("+++ end thread #%d +++ \n", slot + 1);
    unlink(path.c_str());
    return 0;
}

}  // extern "C"
