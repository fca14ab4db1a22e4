// A minimal engine on the runtime, started as a child process by the tests; its words pick what it does.
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/exit_reason.h"
#include "runtime/file_utils.h"
#include "runtime/folder_set.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/signal_traps.h"

extern "C" __attribute__((noinline)) void testEngineCrashHere() {
    raise(SIGSEGV);
    printMsg("not reached\n");
}

// Recurses until the stack runs out.
extern "C" __attribute__((noinline)) int testEngineRecurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth < 0) return frame[0];
    return testEngineRecurse(depth + 1) + frame[0];
}

namespace {

void noSleep(int) {}

// Asks for termination once the exit routine has written the final RETURN text: by signal and by the
// semaphore, with time for the watcher to act on either.
void requestTermAtExit() {
    raise(SIGTERM);
    if (void* event = getTermEvent()) sem_post(static_cast<sem_t*>(event));
    usleep(300 * 1000);
}

// A directory in the way of a file: nothing can be created or written under that name.
void blockPath(const std::string& path) {
    unlink(path.c_str());
    mkdir(path.c_str(), 0700);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> words;
    startBackEnd(argc, argv, &words, 200, "testengine");
    printMsg("handed back: %d\n", static_cast<int>(words.size()));
    for (const std::string& w : words) printMsg("word: %s\n", w.c_str());
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "quick") {
            setRetrySleep(noSleep);
        } else if (w == "dump") {
            dumpJobArgsStdout();
        } else if (w == "abortonsignal") {
            setAbortOnSignal();
        } else if (w == "segv") {
            testEngineCrashHere();
        } else if (w == "overflow") {
            printMsg("depth %d\n", testEngineRecurse(0));
        } else if (w == "fail") {
            exitWithReason(3, "Unable to open output file (2)");
        } else if (w == "early") {
            earlyExit("test_engine.cpp", 42, "Bad input: line %d", 7);
        } else if (w == "deferred") {
            pushTermTrap();
            raise(SIGTERM);
            printMsg("caught %d\n", takeCaughtSignal());
            popTermTrap();
        } else if (w == "holdstdout") {
            // Stands still with the output stream locked, as a thread stopped mid-print would.
            flockfile(stdout);
            const char ready[] = "ready\n";
            if (write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
            for (;;) pause();
        } else if (w == "termatexit") {
            atexit(requestTermAtExit);
        } else if (w == "twolinereason") {
            exitWithReason(3, "first line\nsecond line\r");
        } else if (w == "binaryreason") {
            exitWithReason(3, "psi4 failed: \x01\x1b[2J\xff\xfe\x80 \xc3\x85ngstr\xc3\xb6m\tend\x7f");
        } else if (w == "notemp") {
            // No new file can be made beside the RETURN file, as on a full disk.
            blockPath(jobFilePath("RETURN") + ".tmp" + std::to_string(getpid()));
        } else if (w == "noreturn") {
            blockPath(jobFilePath("RETURN") + ".tmp" + std::to_string(getpid()));
            blockPath(jobFilePath("RETURN"));
        } else if (w == "tempwait" && i + 1 < words.size()) {
            // Stands still halfway through writing the job files the next word names ("ARCHIVE,PROPARC"),
            // their temporaries beside them, as a run killed mid-write leaves them.
            static ReplacingFile pending[4];
            const std::string keys = words[++i] + ",";
            size_t used = 0;
            for (size_t start = 0, comma; used < 4 && (comma = keys.find(',', start)) != std::string::npos;
                 start = comma + 1) {
                if (pending[used].open(jobFilePath(keys.substr(start, comma - start).c_str()))) {
                    std::fputs("half written", pending[used].file());
                    std::fflush(pending[used].file());
                }
                ++used;
            }
            printMsg("ready\n");
            fflush(stdout);
            for (;;) pause();
        } else if (w == "results") {
            // A run's writers: a job file replaced whole, one written in place, and a numbered set of folders.
            ReplacingFile archive;
            if (archive.open(jobFilePath("ARCHIVE"))) {
                std::fputs("the run's archive\n", archive.file());
                if (!archive.commit()) printMsg("Unable to write the archive\n");
            }
            if (FILE* f = openJobFileForWrite(jobFilePath("PROPARC").c_str(), "w")) {
                std::fputs("the run's properties\n", f);
                std::fclose(f);
            }
            zq::runtime::FolderSetSwap set;
            std::string why;
            bool written = set.begin(jobFilePath("BASE"), "Conformer.", &why);
            for (int k = 1; written && k <= 3; ++k) written = mkdir(set.stagedMember(k).c_str(), 0755) == 0;
            if (!written || !set.commit(3, &why)) {
                printMsg("Unable to write the set beside '%s': %s\n", set.member(1).c_str(), why.c_str());
                exitWithReason(3, "Unable to write the set");
            }
        } else if (w == "wait") {
            printMsg("ready\n");
            fflush(stdout);
            for (;;) pause();
        }
    }
    exitWithReason(0, nullptr);
}
