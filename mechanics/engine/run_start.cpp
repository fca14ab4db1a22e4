// The typed start of a run: the engine's services, the driver's start, then the handles into the record.
#include "mechanics/engine/run_start.h"

#include "mechanics/driver/run_modes.h"
#include "mechanics/engine/engine_services.h"

namespace zq::engine {

namespace {

RunHandles handlesOf(MmMolecule* mol) {
    RunContext& run = mol->run;
    RunHandles h;
    h.statusWord = &run.sharedStatus;
    h.threadStatus = &run.threadStatus;
    h.energy = &run.sharedEnergy;
    h.gradient = &run.sharedGradient;
    h.coords = run.sharedCoords.empty() ? nullptr : run.sharedCoords.data();
    h.transform = mol->alignTransform;
    h.hessian = mol->hessian.empty() ? nullptr : mol->hessian.data();
    h.result = &run.result;
    h.buffer1 = run.callerBuffer1.empty() ? nullptr : run.callerBuffer1.data();
    h.buffer2 = run.callerBuffer2.empty() ? nullptr : run.callerBuffer2.data();
    if (run.checkpointEvery > 0 && run.maxCheckpoints > 0 && run.nCheckpoints > 0) {
        h.checkpointCount = run.nCheckpoints;
        h.checkpointData = run.checkpointData.empty() ? nullptr : run.checkpointData.data();
        h.checkpointExtra = run.checkpointExtra.empty() ? nullptr : run.checkpointExtra.data();
    }
    return h;
}

}  // namespace

RunStart startMinimisation(MmMolecule* mol, int runMode) {
    // A run's nested runs need the engine's kinds, and their keyword parses may ask for the cLogP model.
    installEngineServices();
    RunStart start;
    start.status = zq::driver::startRun(mol, runMode, &start.accepted);
    if (start.accepted) start.handles = handlesOf(mol);
    return start;
}

}  // namespace zq::engine
