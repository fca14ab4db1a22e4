// Run modes, set-up check, dispatcher: the least the molecule needs until the driver is built.
#pragma once

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_services.h"

// The attach step of run mode 1; it attaches nothing, so that mode always ends refused. 0.
int sharedMemoryStub();
// Body of the run mode 2 background thread: threadStatus 1 while it runs, 3 when done, 4 when cancelled;
// sharedStatus then holds the calculation's status.
void minimizerThread(MmMolecule* mol);
// The run mode last accepted by init_shared in this process (0 before any).
int currentRunMode();
