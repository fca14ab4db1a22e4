// The exit routine: reason line, RETURN status file and the process exit value.
#include "runtime/exit_reason.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_hold.h"
#include "runtime/job_settings.h"
#include "runtime/kept_output.h"
#include "runtime/messages.h"
#include "runtime/printable_text.h"
#include "runtime/signal_traps.h"
#include "runtime/stderr_output.h"
#include "runtime/timers.h"
#include "runtime/trap_internal.h"

namespace {

const char kInitialReason[] = "No Message Returned";
const char kSuccessText[] = "Successful completion";
const char kFailureText[] = "Error Occurred, see output for details";
constexpr int kSettleWaitMs = 3000;

// One process-wide exit record; the pass counter, not a lock, bounds nested and concurrent exits.
struct ExitRecord {
    char reason[kMaxReason + 1] = "No Message Returned";
    std::atomic<int> passCount{0};
    std::atomic<ExitReasonCB> callback{nullptr};
    std::atomic<int> exitEnabled{1};
};

ExitRecord& exitRecord() {
    static ExitRecord record;
    return record;
}

// The reason is line 2 of the RETURN file: one line of printable text (see printable_text.h).
void copyReason(char* dst, const char* src, size_t n) {
    if (n > kMaxReason) n = kMaxReason;
    printableLineInto(dst, src, strnlen(src, n));
}

// How the job ends: open; an exit writing the final RETURN text; settled, when the RETURN file and
// the exit status tell the same. Read from signal handlers, so plain lock-free atomics.
enum : int { kEndOpen, kEndWriting, kEndSettled };
std::atomic<int> g_endState{kEndOpen};
std::atomic<int> g_endCode{-1};
thread_local bool t_settlesEnd = false;

// Replaces the RETURN file (see writeReturnText); false when it could not be written.
bool writeReturnFile(const char* line1, const char* line2) {
    char path[kJobPathSize];
    getJobFilePathN("RETURN", path, nullptr, sizeof path);
    if (!isJobFilePath(path)) return true;  // the job has no RETURN file
    const std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
    const std::string text = std::string(line1) + line2;
    return zq::runtime::writeReturnText(path, temp.c_str(), text.c_str(), text.size());
}

// The final RETURN text, written once; the code the process then ends with. When the file cannot be
// written, a success must not end with status 0 under the provisional text: the status becomes 125.
int settleReturnFile(int code, int programId, const char* reason) {
    int open = kEndOpen;
    if (!g_endState.compare_exchange_strong(open, kEndWriting)) return code;  // another exit writes it
    t_settlesEnd = true;
    char line1[700];
    snprintf(line1, sizeof line1, " %4d %d %3d %s\n", code, 0, programId, jobSettings().execName);
    if (!writeReturnFile(line1, (std::string(reason) + "\n").c_str())) {
        const int error = errno;
        printMsg("Unable to write the RETURN file '%s': %s\n", jobFilePath("RETURN").c_str(),
                 zq::runtime::writeErrorText(error).c_str());
        if (code == 0) code = kExitProvisional;
    }
    g_endCode.store(code);
    g_endState.store(kEndSettled);
    return code;
}

// A failed job whose writes met a full disk says so in its reason, whatever else the reason says: the
// failure may show only as a missing file, and the user's fix is to make room.
void nameFullDisk(char* reason) {
    const int error = zq::runtime::noticedFullDisk();
    if (error == 0 || strstr(reason, "disk") != nullptr) return;
    const size_t used = strlen(reason);
    snprintf(reason + used, kMaxReason + 1 - used, "; %s", zq::runtime::writeErrorText(error).c_str());
}

// A run reaches its job folder through its hold, so its files went with the folder wherever the user moved
// it during the run: the end says where they are. A folder removed during the run took the run's files with
// it (nothing more could be made there, and nothing was made under the name instead): the job fails, saying
// so on standard error too, as its output went with the folder.
void nameFolderFate(int* code, char* reason) {
    std::string now;
    const zq::runtime::HeldFolderFate fate = zq::runtime::heldFolderFate(&now);
    if (fate == zq::runtime::HeldFolderFate::kNamed) return;
    const std::string name = zq::runtime::heldFolderName();
    char text[kMaxReason * 8];
    if (fate == zq::runtime::HeldFolderFate::kRemoved) {
        if (*code == 0) *code = kExitEarly;
        snprintf(reason, kMaxReason + 1, "The job folder was removed during the run; its results went with it");
        snprintf(text, sizeof text, "The job folder '%s' was removed during the run; this run's files went with "
                 "it, and nothing was written into a folder made under its name since.\n", name.c_str());
        printMsg("%s", text);
        if (getOutputCB() != printToStderr) printToStderr(text);
        return;
    }
    const size_t used = strlen(reason);
    snprintf(reason + used, kMaxReason + 1 - used, "; the job folder was moved during the run, its results are in "
             "'%s'", now.empty() ? "?" : now.c_str());
    snprintf(text, sizeof text, "The job folder '%s' was moved during the run (renamed, or its name now names "
             "another folder); this run's files went with it and are in '%s'.\n", name.c_str(),
             now.empty() ? "?" : now.c_str());
    printMsg("%s", text);
}

// Flushes a stream unless another thread holds it (a thread stopped in a handler may never let go).
void flushIfFree(FILE* stream) {
    if (ftrylockfile(stream) != 0) return;
    fflush_unlocked(stream);
    funlockfile(stream);
}

[[noreturn]] void endProcess(int code) {
    removeTermEvent();
    if (!t_settlesEnd) {
        int open = kEndOpen;
        if (g_endState.compare_exchange_strong(open, kEndSettled)) {
            g_endCode.store(code);
            t_settlesEnd = true;
        } else {
            // Another exit settles the end and ends the process; should it hang, this one ends it as
            // the RETURN file says.
            for (int waited = 0; waited < kSettleWaitMs; waited += 10) usleep(10000);
            if (g_endState.load() == kEndSettled) code = g_endCode.load();
        }
    }
    // Only the exit that settled the end may run the normal exit processing. The job folder is let go
    // last, once everything this run writes is out.
    if (code == 0 && t_settlesEnd) {
        fflush(nullptr);
        zq::runtime::reportUnwrittenOutputs();
        zq::runtime::releaseJobHold();
        exit(0);
    }
    if (outputMayNotBlock()) {
        flushIfFree(stdout);
        flushIfFree(stderr);
    } else {
        fflush(nullptr);
        zq::runtime::reportUnwrittenOutputs();
    }
    zq::runtime::releaseJobHold();
    _exit(exitStatusForCode(code));
}

}  // namespace

extern "C" {

int exitStatusForCode(int code) { return (code >= 0 && code <= 254) ? code : 255; }

void writeProvisionalReturn(void) {
    const JobSettings& s = jobSettings();
    char line1[700];
    snprintf(line1, sizeof line1, " 125 0 %3d %s %s\n", s.programId, s.execName,
             "(This should be rewritten when task finishes)");
    writeReturnFile(line1, " Job terminated via a system signal, see output.\n");
}

void exitJob(int code, const char* reason, int reasonLength, int programId, int mode, const char* banner) {
    ExitRecord& rec = exitRecord();
    if (rec.passCount.fetch_add(1) + 1 > 4) endProcess(code);

    bool failureDue = false;
    if (reason && reasonLength > 0) {
        copyReason(rec.reason, reason, strnlen(reason, static_cast<size_t>(reasonLength)));
    } else if (reason) {
        if (*reason) copyReason(rec.reason, reason, strlen(reason));
    } else if (code == 0) {
        strcpy(rec.reason, kSuccessText);
    } else {
        failureDue = true;
    }

    ExitReasonCB cb = rec.callback.load();
    if (cb && rec.passCount.load() == 1) {
        int r = cb(code, rec.reason);
        if (r != 0) {
            if (code != 0) code = r;
            if (failureDue && rec.reason[0]) failureDue = false;
        }
        copyReason(rec.reason, rec.reason, kMaxReason);  // the callback's text is held to the same rule
    }

    rec.passCount.fetch_add(1);
    if (rec.exitEnabled.load() == 0) return;

    if (ExitNotifyCB notify = getExitNotifyCB()) notify();
    if (failureDue) strcpy(rec.reason, kFailureText);
    if (code != 0) nameFullDisk(rec.reason);
    {
        char shown[(kMaxReason + 1) * 8];
        const char* text = shownText(rec.reason, shown, sizeof shown);
        if (text != rec.reason) copyReason(rec.reason, text, strlen(text));
    }
    // Without /proc the job files are named from the working folder: back to the folder held, should
    // anything have left it, before the RETURN file is written.
    zq::runtime::reenterHeldFolder();
    if (rec.passCount.load() <= 2) nameFolderFate(&code, rec.reason);

    bool prints = mode > 0 || mode == -2;
    bool writes = mode > 0 || (mode < 0 && mode != -2);
    if (prints && rec.passCount.load() <= 2) {
        rec.passCount.fetch_add(1);
        printMsg("\n  Reason for exit: %s \n", rec.reason);
        printJobTimes(banner, -1);
    }
    if (writes && rec.passCount.load() <= 3) {
        rec.passCount.fetch_add(1);
        code = settleReturnFile(code, programId, rec.reason);
    }
    endProcess(code);
}

void exitJobBanner(int code, const char* reason, int reasonLength, int programId, int mode,
                   const char* banner) {
    const JobSettings& s = jobSettings();
    if (programId == 0 && s.programId > 0) programId = s.programId;
    if (!banner && s.banner[0]) banner = s.banner;
    exitJob(code, reason, reasonLength, programId, mode, banner);
}

void exitJobStatus(int code, const char* reason, int reasonLength) {
    const JobSettings& s = jobSettings();
    int mode = s.programId > 0 ? 1 : (s.programId == -2 ? -2 : 0);
    exitJob(code, reason, reasonLength, s.programId, mode, s.banner);
}

void exitWithReason(int code, const char* reason) { exitJobStatus(code, reason, -1); }

void exitWithReasonF(const int* code, const char* reason, int length) {
    exitJobStatus(code ? *code : 0, reason, length);
}

void exitWithCodeF(const int* code) { exitJobStatus(code ? *code : 0, nullptr, 0); }

void exitWithMessage(int code, const char* format, ...) {
    if (!format || !*format) {
        exitWithReason(code, nullptr);
        return;
    }
    char text[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    exitWithReason(code, text);
}

void earlyExit(const char* sourceFile, int line, const char* format, ...) {
    char text[kMaxMessage + 1] = "";
    printMsg(" \nEarly exit!\n");
    if (format && *format) {
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        printMsg("  %s\n", text);
    }
    printMsg("  at line %d of %s.\n", line, sourceFile ? sourceFile : "");
    printStackTrace();
    printMsg("  Core dumped to '%s'\n", jobFilePath("TRACE").c_str());
    std::string reason = text;
    size_t colon = reason.find(':');
    if (colon != std::string::npos) reason = reason.substr(0, colon) + ", see output for details";
    exitWithReason(kExitEarly, reason.c_str());
}

void setExitReasonCB(ExitReasonCB callback, int exitEnabled) {
    exitRecord().callback.store(callback);
    exitRecord().exitEnabled.store(exitEnabled);
}

int getExitCount(void) { return exitRecord().passCount.load(); }

void onTermSignal(int signalNumber) {
    if (SignalCB hook = getSignalCB()) hook(signalNumber);
    if (signalNumber == 15) {
        exitWithReason(kExitUserTerminated, "User Terminated Program");
    } else {
        char reason[64];
        snprintf(reason, sizeof reason, "User Terminated Program (%d)", signalNumber);
        exitWithReason(kExitUserTerminated, reason);
    }
}

}  // extern "C"

namespace zq::runtime {

bool exitEndSettling() {
    return g_endState.load() != kEndOpen;
}

int settledExitCode() {
    return g_endState.load() == kEndSettled ? g_endCode.load() : -1;
}

}  // namespace zq::runtime

void resetExitState() {
    g_endState.store(kEndOpen);
    g_endCode.store(-1);
    t_settlesEnd = false;
    ExitRecord& rec = exitRecord();
    strcpy(rec.reason, kInitialReason);
    rec.passCount.store(0);
    rec.callback.store(nullptr);
    rec.exitEnabled.store(1);
}
