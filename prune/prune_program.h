// The archive pruning program: job files, settings, the copy and the job's end.
#pragma once

namespace zq::prune {

enum : int {
    kPruneProgramId = 168,
    kExitNoWrite = 2,  // the new archive cannot be written
    kExitNoRead = 3,   // the previous archive cannot be read
};

// Runs the job in the job folder named on the command line and ends the process; does not return.
[[noreturn]] void mergeArchiveMain(int argc, char** argv);

}  // namespace zq::prune
