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
OutputCB setOutputCB(OutputCB callback);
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
