// The one message printer and the process-wide hooks every engine installs.
#pragma once

#include <cstdarg>

extern "C" {

typedef int (*OutputCB)(const char* text);
typedef int (*ThrdOutputCloseCB)(int slotIndex, int code);
typedef int (*ErrorCB)(int code);
typedef void (*ExitNotifyCB)(void);
typedef void (*SignalCB)(int signalNumber);

enum : int { kMaxMessage = 2046 };  // characters of one formatted message

// Formats at most kMaxMessage characters and hands them to the output callback.
// Returns the formatted length, or a negative value when the text was cut.
int printMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
int printMsgV(const char* format, va_list args);

void callOutputCB(const char* text);

// Messages show `shown` wherever `internal` stands: a run reaches its job folder through the hold's
// descriptor ("/proc/<pid>/fd/<n>/") and names it as the user gave it. Set once at start-up, on the main thread
// before any other thread runs; null or "" drops it.
void showPathAs(const char* internal, const char* shown);
// `text` as shown: written into out (size bytes, cut to fit) when it holds the internal path, else text itself.
const char* shownText(const char* text, char* out, unsigned long size);
OutputCB setOutputCB(OutputCB callback);
OutputCB getOutputCB(void);
int isOutputCBSet(void);
int printToStdout(const char* text);

void setThrdOutputCloseCB(ThrdOutputCloseCB hook);
int callThrdOutputCloseCB(int slotIndex, int code);
ErrorCB setErrorCB(ErrorCB hook);
int callErrorCB(int code);
void callErrorCBRef(const int* code);
void setExitNotifyCB(ExitNotifyCB hook);
ExitNotifyCB setExitNotifyCBRef(ExitNotifyCB hook);
ExitNotifyCB getExitNotifyCB(void);
void setSignalCB(SignalCB hook);
SignalCB getSignalCB(void);

// For a thread that must never wait on a stream another thread may hold while stopped in a signal handler
// (the termination watcher): standard output is then written around its lock when it is taken.
void setOutputMayNotBlock(int on);
int outputMayNotBlock(void);

// Printers for texts given as characters with a length (not NUL-terminated).
void printFStrLn(const char* text, int length);
void printFStr(const char* text, int length);
void printFStrReal(const char* format, const double* value, int length);
void printFStrInt(const char* format, const int* value, int length);

}  // extern "C"
