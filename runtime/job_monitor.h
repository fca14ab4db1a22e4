// Client side of the machine-wide job monitor: a table of jobs in shared memory under a process-shared lock.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

// The table is a cross-process format fixed to the byte (little-endian); the outside monitor reads it too.
struct MonitorEntry {
    int32_t pid;            // 0 = no process
    char jobName[1024];     // UTF-8, NUL-terminated
    char path[1024];        // job folder; empty for appended and queued entries
    char statusText[1024];  // "Queued", "Running", "Conform." or the caller's text
    int32_t state;
    int32_t counter1;
    int32_t counter2;  // for a stamped entry: s since 1970-01-01 UTC
};

struct MonitorTable {
    int32_t pendingFlag;
    int32_t entryCount;  // rows 0 to entryCount - 1 are in use, packed
    MonitorEntry entries[30];
};

static_assert(sizeof(MonitorEntry) == 3088, "monitor entry layout");
static_assert(sizeof(MonitorTable) == 92648, "monitor table layout");

enum : int { kMonitorMaxEntries = 30, kMonitorTextSize = 1024 };

// Values and masks of MonitorEntry::state.
enum : int32_t {
    kMonRegistered = 0,
    kMonNoticeMask = 0xf0,
    kMonQueued = 0x100,
    kMonRunning = 0x200,
    kMonSlotMask = 0x300,
    kMonStamped = 0x400,
};

// Results of monWaitRunSlot.
enum : int { kMonSlotGo = 64, kMonSlotTerminated = 16, kMonSlotDetached = 128 };

// Attaches to the table; the client stays detached when the lock or the table cannot be had.
void monInit();
// Texts are UTF-8 on this platform: copies, cut at a character boundary to fit. Bytes written with the NUL.
int monToUtf8(const char* text, char* out, int outSize);

void monRegisterProcess(int pid, const char* jobName, const char* statusText, const char* path,
                        int addCounter2, int addCounter1);
void monRegisterProcessUtf8(int pid, const char* jobName, const char* statusText, const char* path,
                            int addCounter2, int addCounter1);
void monRegisterStamped(const char* jobName, const char* path, const char* statusText);
void monAppendEntry(const char* jobName, const char* statusText, int state);
void monAppendEntryPid(const char* jobName, const char* statusText, int state, int pid);
void monRemoveEntry(const char* jobName, const char* path);
void monRemoveEntryUtf8(const char* jobName, const char* path);
void monGetCounters(const char* jobName, const char* path, int* counter2, int* counter1);
void monGetCountersUtf8(const char* jobName, const char* path, int* counter2, int* counter1);
void monResetCounters(const char* jobName, const char* path, int counter2, int counter1);
void monResetCountersUtf8(const char* jobName, const char* path, int counter2, int counter1);

int monHasNotice(int ownerPid);
// The outputs hold kMonitorTextSize bytes each. Result: the taken entry's state, or 0.
int monTakeNotice(char* jobName, char* statusText);
int monTakeNoticeFor(char* jobName, char* statusText, int ownerPid);

int monWaitRunSlot(int pid, const char* jobName, int slots);
void monPromoteQueued(int pid);
// The rows in table order; empty for an empty table or when not attached.
std::vector<MonitorEntry> monSnapshot(int* entryCount, int* pendingFlag, int* entrySize);
int monGetPendingFlag();
void monGetHandles(const std::atomic<pthread_mutex_t*>** mutexHandle, MonitorTable** table);
int monIsProcessGone(int ownerPid, int pid);

// For tests, so that a real monitor of the user stays untouched: the objects' names get this suffix after the
// user id; the client detaches, and the next monInit attaches under the new names.
void monSetNameSuffix(const char* suffix);
// For tests: removes the shared objects of the current names.
void monUnlinkObjects();
