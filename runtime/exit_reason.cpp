// The exit routine: reason line, RETURN status file and the process exit value.
#include "runtime/exit_reason.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/file_utils.h"
#include "runtime/job_files.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/signal_traps.h"
#include "runtime/timers.h"

namespace {

const char kInitialReason[] = "No Message Returned";
const char kSuccessText[] = "Successful completion";
const char kFailureText[] = "Error Occurred, see output for details";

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

void copyReason(char* dst, const char* src, size_t n) {
    if (n > kMaxReason) n = kMaxReason;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Replaces the RETURN file through a temporary, so a reader never sees half a file.
void writeReturnFile(const char* line1, const char* line2, bool retry) {
    char path[kJobPathSize];
    getJobFilePathN("RETURN", path, nullptr, sizeof path);
    if (!path[0] || strcmp(path, "-") == 0) return;
    std::string temp = std::string(path) + ".tmp" + std::to_string(getpid());
    FILE* f = retry ? fopenRetry(temp.c_str(), "w") : fopen(temp.c_str(), "w");
    if (!f) return;
    bool ok = fputs(line1, f) >= 0 && fputs(line2, f) >= 0;
    ok = (fclose(f) == 0) && ok;
    if (!ok || rename(temp.c_str(), path) != 0) unlink(temp.c_str());
}

// Flushes a stream unless another thread holds it (a thread stopped in a handler may never let go).
void flushIfFree(FILE* stream) {
    if (ftrylockfile(stream) != 0) return;
    fflush_unlocked(stream);
    funlockfile(stream);
}

[[noreturn]] void endProcess(int code) {
    removeTermEvent();
    if (code == 0) exit(0);
    if (outputMayNotBlock()) {
        flushIfFree(stdout);
        flushIfFree(stderr);
    } else {
        fflush(nullptr);
    }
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
    writeReturnFile(line1, " Job terminated via a system signal, see output.\n", false);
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
    }

    rec.passCount.fetch_add(1);
    if (rec.exitEnabled.load() == 0) return;

    if (ExitNotifyCB notify = getExitNotifyCB()) notify();
    if (failureDue) strcpy(rec.reason, kFailureText);

    bool prints = mode > 0 || mode == -2;
    bool writes = mode > 0 || (mode < 0 && mode != -2);
    if (prints && rec.passCount.load() <= 2) {
        rec.passCount.fetch_add(1);
        printMsg("\n  Reason for exit: %s \n", rec.reason);
        printJobTimes(banner, -1);
    }
    if (writes && rec.passCount.load() <= 3) {
        rec.passCount.fetch_add(1);
        char line1[700];
        snprintf(line1, sizeof line1, " %4d %d %3d %s\n", code, 0, programId, jobSettings().execName);
        std::string line2 = std::string(rec.reason) + "\n";
        writeReturnFile(line1, line2.c_str(), true);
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

void resetExitState() {
    ExitRecord& rec = exitRecord();
    strcpy(rec.reason, kInitialReason);
    rec.passCount.store(0);
    rec.callback.store(nullptr);
    rec.exitEnabled.store(1);
}
