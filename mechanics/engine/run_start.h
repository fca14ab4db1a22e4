// The typed start of a run in a run mode: the status and the handles of startMmMinimize2 in one struct.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::engine {

// What a started run hands its caller: pointers into the record (its RunContext, the alignment transform and
// the Hessian), valid while the record lives; null where the record holds no such buffer.
struct RunHandles {
    int* statusWord = nullptr;
    int* threadStatus = nullptr;
    double* energy = nullptr;
    double* gradient = nullptr;
    double* coords = nullptr;
    double* transform = nullptr;
    double* hessian = nullptr;
    double* result = nullptr;
    double* buffer1 = nullptr;
    double* buffer2 = nullptr;
    // The checkpoints only once a run has filled some (count above 0); a caller's own values stay otherwise.
    int checkpointCount = 0;
    double* checkpointData = nullptr;
    double* checkpointExtra = nullptr;
};

struct RunStart {
    int status = 0;         // what the exported start answers
    bool accepted = false;  // the mode was taken; only then are the handles filled
    RunHandles handles;
};

// Installs the engine's services, then starts a run on the record in the run mode (zq::driver::startRun). In
// mode 2 the run goes on in the background when this returns.
RunStart startMinimisation(MmMolecule* mol, int runMode);

}  // namespace zq::engine
