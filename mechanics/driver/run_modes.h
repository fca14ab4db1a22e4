// Run modes and the background minimiser thread; their progress exchange is run_progress.h.
#pragma once

#include "mechanics/driver/run_progress.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::driver {

// RunContext::threadStatus in run mode 2.
enum MmThreadStatus : int { kThreadIdle = 0, kThreadRunning = 1, kThreadDone = 3, kThreadCancelled = 4 };

// The set-up check of a record's keywords and atoms: 0 ready, 1 refused, 4 inconsistent non-bonded ranges.
[[nodiscard]] int checkMmSetup(MmMolecule* mol);

[[nodiscard]] int init_shared(int runMode, MmMolecule* mol);  // 0 accepted, else 16
[[nodiscard]] int finished_shared(MmMolecule* mol);           // 0 or 16
// Asks the run mode 2 minimiser thread to stop; the cancel result (0 when asked).
int cancelMinimizerThread(MmMolecule* mol);

// The checks before a run: the record's own, then the set-up check of its keywords and atoms. What the
// exported sanity check answers.
[[nodiscard]] int checkRun(MmMolecule* mol);
// Starts a calculation on the record in a run mode: the refusals, the caller's buffers, the mode and, for
// modes 0, 6 and 8, the calculation itself, of the installed kind (calc_kinds.h). The status of the exported
// start; accepted (may be null) says whether the mode was taken, so that the published fields may be handed
// out.
[[nodiscard]] int startRun(MmMolecule* mol, int runMode, bool* accepted = nullptr);

// Body of the run mode 2 background thread: threadStatus 1 while it runs, then 3, or 4 when the run ended
// on a cancel request; threadResult holds the optimisation's result.
void minimizerThread(MmMolecule* mol);

// The last run mode accepted by init_shared in this process (0 before any).
int currentRunMode();
// Warns when the last accepted mode has no known way to end; nothing calls it.
void checkTerminateMode();
int returnSixteen();

}  // namespace zq::driver
