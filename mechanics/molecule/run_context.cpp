// Stopping a record's background run and releasing its run buffers.
#include "mechanics/molecule/run_context.h"

void RunContext::stopThread() {
    // The run reads the whole record: it must have ended before anything of it is released.
    if (!thread.joinable()) return;
    cancelRequested = 1;
    thread.join();
}

void RunContext::releaseBuffers() {
    callerBuffer1 = {};
    callerBuffer2 = {};
    checkpointData = {};
    checkpointExtra = {};
    nCheckpoints = 0;
}
