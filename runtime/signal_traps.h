// Signal traps, the termination watcher and stack traces.
#pragma once

#include <cstdint>
#include <string>

using SignalHandlerFn = void (*)(int);

SignalHandlerFn pushSignalHandler(int signalNumber);
int popSignalHandler(int signalNumber);
SignalHandlerFn pushTermTrap();
int popTermTrap();
void catchSignal(int signalNumber);
int takeCaughtSignal();
int trapNoop();
void armTrapSignal(int signalNumber);
void onTrapSignal(int signalNumber);
void setAbortOnSignal();
const char* signalName(int signalNumber, char* buffer16);

// Start-up's part: SIGTERM and the fatal traps, once per process.
void installJobTraps();
int startTermWatcher();
void* getTermEvent();
std::string termEventName(long pid);

void printStackTrace();
int printStackTraceImpl(int mode, char* dst);
// Symbol of a linker map covering the address; "" when none.
std::string mapFileLookup(uint64_t address, const char* mapPath, uint64_t* offset);
int isHex8(const char* text);

// Signal-safe fallbacks keep their paths ready; start-up and changes of job folder refresh them.
void refreshEmergencyPaths();
// Removes the termination semaphore; every exit path calls it.
void removeTermEvent();
