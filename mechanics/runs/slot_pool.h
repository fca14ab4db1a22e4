// Job-slot pool: independent jobs of one calculation on up to 16 worker threads, each on its own molecule
// copy.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::runs {

constexpr int kMmMaxSlots = 16;

// Busy state of a slot.
enum MmSlotBusy : int {
    kSlotFree = 0,
    kSlotLaunched = 1,  // startMmSlot
    kSlotRunning = 2,   // set by the worker as it starts
    kSlotFinished = 3,  // finishMmSlot
};

// waitState of the pool.
enum MmSlotWaitState : int {
    kSlotWaitNew = 0,
    kSlotWaitReap = 22,
    kSlotWaitLaunch = 11,
    kSlotWaitGoOn = -1,
    kSlotWaitBatchDone = -99,
    kSlotWaitReleased = -2,
};

// A worker: runs the job named by its argument and ends with finishMmSlot (the pool posts -1 for a worker
// that returns without doing so, so that the driver is never left waiting).
using MmSlotWorker = void (*)(void* jobArg);

// The pool. Every field is read and written under mutex, except the busy entries (atomic: a worker sets its
// own to running without the lock) and the jobArgs entry of a slot, which the driver writes before the
// slot's thread exists. The pool owns its molecule copies.
struct MmSlotPool {
    int slotCount = 0;
    std::mutex mutex;
    std::condition_variable condition;  // broadcast when a slot finishes or is reaped
    int finishedSlot = -1;              // slot waiting to be reaped, -1 none
    int freeCount = 0;
    pthread_attr_t threadAttributes{};
    pthread_t threads[kMmMaxSlots]{};
    bool threadLive[kMmMaxSlots] = {};  // a thread was created for the slot and not yet joined
    MmMoleculePtr molecules[kMmMaxSlots];
    void* jobArgs[kMmMaxSlots] = {};
    int results[kMmMaxSlots] = {};
    std::atomic<int> busy[kMmMaxSlots] = {};
    pthread_t mainThread{};
    int launchIteration = 0;
    int currentSlot = -1;
    int lastLaunched = -1;
    void* reapedArg = nullptr;
    int waitState = kSlotWaitNew;

    MmSlotPool();
    MmSlotPool(const MmSlotPool&) = delete;
    MmSlotPool& operator=(const MmSlotPool&) = delete;
    ~MmSlotPool();
};

// Builds a pool of slotCount (1 to 16) empty slots driven by the calling thread; null for another count.
// The pool is kept by the process and freed at its end (with its copies); the first pool built becomes
// currentMmSlotPool().
MmSlotPool* createMmSlotPool(int slotCount);
// The first pool built in the process, or null. Set once, never cleared.
MmSlotPool* currentMmSlotPool();

// Stores a loaded copy of the main molecule in a slot and marks the slot free. The copy gets what the main
// molecule got from the command line: the keywords (applied with setMmKeys when not empty) and the job
// name; then the run checks run on it. Answers the keyword status (0 when none were given), or 1 for a bad
// slot, a slot that already holds a copy, or no copy.
int addMmSlotCopy(MmSlotPool* pool, int slot, MmMoleculePtr copy, const MmMolecule* mainMol,
                  const char* commandKeywords);

// Driver side. waitMmSlot answers 1 with the mutex held (waitState 22 reap or 11 launch, currentSlot set),
// or 0 without it (waitState -1 go on, -99 batch finished). The iteration never exceeds the total.
int waitMmSlot(MmSlotPool* pool, int iteration, int total);
// Completes what waitMmSlot handed out (a reap joins the slot's thread outside the mutex) and releases
// the mutex. After an answer of 0 it only marks the state released. A batch ends when waitMmSlot answers
// -99; only then (or on a new pool) does the next call start a new batch.
void releaseMmSlot(MmSlotPool* pool);
// Launches the worker on the slot (call it while waitMmSlot's mutex is held, before releaseMmSlot);
// the thread-creation result, 0 on success; EBUSY when no launch was handed out or the slot is not free.
int startMmSlot(MmSlotPool* pool, int slot, void* jobArg, MmSlotWorker worker);

// Worker side: posts the result and ends the calling worker thread; does not return. Only a pool worker
// may call it.
[[noreturn]] void finishMmSlot(MmSlotPool* pool, int slot, int result);
// Marks the calling worker's slot running; a worker calls it first.
void markMmSlotRunning(MmSlotPool* pool, int slot);

// The calling thread's 0-based slot when it is a pool worker, else -1 (the main thread and every other
// thread). Set for the worker's whole life before the worker function runs, so output hooks may use it
// without a lock.
int currentMmSlot();
// Path of a worker's own output file: the OUT path without a final ".txt" (when the path is longer than
// 4 characters), then ".p%d.txt" with slot + 1.
std::string slotOutputPath(const std::string& outPath, int slot);

// Frees every pool the process built (tests; the process end does it otherwise). No worker may run.
void freeMmSlotPools();

}  // namespace zq::runs
