// The state of a run on a molecule record: its run mode, the values it publishes, its background thread and
// cancel request, the buffers handed to its caller and the dynamics checkpoints.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// MmRunMode (RunContext::mode).
enum MmRunMode : int32_t {
    kRunInThread = 0,
    kRunSharedMemory = 1,  // refused
    kRunBackground = 2,
    kRunUnassigned = 3,  // no method: the mode entry refuses it with its "unknown method" warning
    kRunPublish4 = 4,  // accepted by the mode entry only; nothing runs
    kRunPublish5 = 5,  // as 4
    kRunSharedCoords = 6,
    kRunSetupOnly = 7,
    kRunInThread8 = 8,
};

namespace zq::molecule {
// Run modes that hold no shared memory of their own.
inline bool knownQuietMode(int mode) {
    return mode == kRunInThread || mode == kRunSharedMemory || mode == kRunPublish4 || mode == kRunPublish5 ||
           mode == kRunSharedCoords || mode == kRunInThread8;
}
}  // namespace zq::molecule

// Kept apart from the molecule's data (atoms, bonds, options, results): what a run needs to talk to its
// caller, and what goes when it ends, sits in one place. The record owns one; one run at a time uses it.
struct RunContext {
    int32_t mode = 0;  // MmRunMode
    // What the run publishes as it goes: the caller reads these through the pointers the start hands out,
    // in mode 2 under shareMutex.
    std::vector<double> sharedCoords;  // Å, the caller's atoms in the caller's order
    double sharedEnergy = 0.0;
    double sharedGradient = 0.0;
    int32_t sharedStatus = 0;
    int32_t cycleCount = 0;  // cycles of the run so far: the step of the last published progress
    std::mutex shareMutex;   // run mode 2: guards the shared* values
    // Run mode 2's background thread.
    std::thread thread;
    int32_t threadStatus = 0;  // 0 idle, 1 running, 3 done, 4 cancelled
    int32_t threadResult = 0;  // result of the background calculation, set before threadStatus 3
    std::atomic<int> cancelRequested{0};  // set by interruptMmMinimizer, polled by the minimiser thread
    // Handed out by startMmMinimize2; they live as long as the record.
    std::vector<double> callerBuffer1, callerBuffer2;
    double result = 0.0;
    double result2 = 0.0;
    // Dynamics checkpoints: every checkpointEvery steps a frame per atom into one of maxCheckpoints slots.
    int32_t checkpointEvery = 0, maxCheckpoints = 0, nCheckpoints = 0;
    std::vector<double> checkpointData, checkpointExtra;

    // Asks a background run still attached to stop and waits for it; nothing when none is attached.
    void stopThread();
    // Releases the caller's buffers and the checkpoints.
    void releaseBuffers();
};
