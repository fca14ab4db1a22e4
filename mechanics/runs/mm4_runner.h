// The MM4 batch runner: runs the outside MM4 program on a job's files in the job's MM4 working folder.
#pragma once

struct JobFileOverride;

extern "C" {
// Runs ZQmm4 for the job whose base path is given (files named for the location, null: the job
// settings). The program's exit code (low 16 bits; 128 + signal when a signal ended it), the system error
// code when it cannot be started (1 when that is 0), 2 when the run's record cannot be written, 0 when
// waiting for it fails.
int runMm4Batch(const char* jobBase, const char* ignored, const JobFileOverride* location);
}
