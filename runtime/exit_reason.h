// Ending a job: the exit routine, the reason line and the RETURN status file.
#pragma once

extern "C" {

enum : int {
    kExitEarly = 1,
    kExitTrapped = 111,
    kExitProvisional = 125,  // only ever in the RETURN file, never an exit code
    kExitUserTerminated = 12345,
};
enum : int { kMaxReason = 255 };

// May change the code (non-zero result) and rewrite the reason (kMaxReason + 1 bytes).
typedef int (*ExitReasonCB)(int code, char* reason);

void exitJob(int code, const char* reason, int reasonLength, int programId, int mode, const char* banner);
void exitJobBanner(int code, const char* reason, int reasonLength, int programId, int mode,
                   const char* banner);
void exitJobStatus(int code, const char* reason, int reasonLength);
void exitWithReason(int code, const char* reason);
void exitWithReasonF(const int* code, const char* reason, int length);
void exitWithCodeF(const int* code);
void exitWithMessage(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void earlyExit(const char* sourceFile, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void setExitReasonCB(ExitReasonCB callback, int exitEnabled);
int getExitCount(void);
void onTermSignal(int signalNumber);

// The process exit status for an exit code: the code when it is 0 to 254, else 255.
int exitStatusForCode(int code);

// Writes the provisional RETURN file (status 125) that start-up leaves while the job runs.
void writeProvisionalReturn(void);

}  // extern "C"

// Test support: start the exit record afresh.
void resetExitState();
