// The job road: one loaded molecule run as a job of the engine program, its result mapped for the exit.
#pragma once

struct MmMolecule;
struct JobFileOverride;

namespace zq::mechprog {

enum : int { kExitReasonSize = 132 };  // exit-reason texts: 131 characters and the terminator

enum JobResult : int {
    kJobOk = 0,
    kJobOutOfCycles = 2,
    kJobArchiveNotWritten = 19,
    kJobUncertain = 20,
};

// Runs the molecule's calculation in this thread. exitReason (kExitReasonSize characters, may be null)
// is cleared and may receive the out-of-cycles reason; location null means the job settings' files.
int runMmJob(MmMolecule* mol, char* exitReason, const JobFileOverride* location = nullptr);

}  // namespace zq::mechprog
