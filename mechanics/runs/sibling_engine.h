// The sibling engine launcher: runs the outside engine ZQSpd on a molecule folder, and the folder copy
// that seeds the folders it runs in.
#pragma once

#include <sys/types.h>

extern "C" {
// Runs <program root>/ZQSpd on the folder and waits for it: 0 when it succeeded, -33 when it ended with
// code 2 or 20, -10 otherwise (missing program, a folder path it cannot be handed, start failure, signal).
int runSiblingEngine(const char* folder);
// Copies the regular files of source into target (links and folders are passed over), except the names
// listed in excluded (ended by a null or empty entry; exact, case-sensitive). Returns 0.
int copyFolderFiles(const char* source, const char* target, const char* const* excluded);
}

namespace zq::runs {
// Waits without limit for the child (through interruptions); false when waiting fails.
bool waitForChild(pid_t pid, int* status);
// Moves the job-monitor entry a child registered under (job name, child path) back to this process.
void moveMonitorEntryBack(const char* jobName, const char* childPath);
}  // namespace zq::runs
