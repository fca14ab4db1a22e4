// Exported run control: start a minimisation in a run mode, finish or interrupt it, hand out the results.
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/run_properties.h"
#include "mechanics/engine/engine_services.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

extern "C" {

int startMmMinimize2(MmMolecule* mol, int runMode, int** statusWord, int** threadStatus, double** energy,
                     double** gradient, double** coords, double** transform, double** hessian,
                     double** buffer1, double** buffer2, void* /*ignored*/, double** result,
                     int* checkpointCount, double** checkpointData, double** checkpointExtra) {
    // A run's nested runs need the engine's kinds, and their keyword parses may ask for the cLogP model.
    zq::engine::installEngineServices();
    bool accepted = false;
    const int status = zq::driver::startRun(mol, runMode, &accepted);
    if (!accepted) return status;
    if (statusWord) *statusWord = &mol->sharedStatus;
    if (threadStatus) *threadStatus = &mol->threadStatus;
    if (energy) *energy = &mol->sharedEnergy;
    if (gradient) *gradient = &mol->sharedGradient;
    if (coords) *coords = mol->sharedCoords.empty() ? nullptr : mol->sharedCoords.data();
    if (transform) *transform = mol->alignTransform;
    if (hessian) *hessian = mol->hessian.empty() ? nullptr : mol->hessian.data();
    if (result) *result = &mol->runResult;
    if (buffer1) *buffer1 = mol->callerBuffer1.empty() ? nullptr : mol->callerBuffer1.data();
    if (buffer2) *buffer2 = mol->callerBuffer2.empty() ? nullptr : mol->callerBuffer2.data();
    if (mol->checkpointEvery > 0 && mol->maxCheckpoints > 0 && mol->nCheckpoints > 0) {
        if (checkpointCount) *checkpointCount = mol->nCheckpoints;
        if (checkpointData)
            *checkpointData = mol->checkpointData.empty() ? nullptr : mol->checkpointData.data();
        if (checkpointExtra)
            *checkpointExtra = mol->checkpointExtra.empty() ? nullptr : mol->checkpointExtra.data();
    }
    return status;
}

int startMmMinimize(MmMolecule* mol, int runMode, int** statusWord, int** threadStatus, double** energy,
                    double** gradient, double** coords, double** transform, double** hessian) {
    if (!mol) return kMmBadArgument;
    return startMmMinimize2(mol, runMode, statusWord, threadStatus, energy, gradient, coords, transform,
                            hessian, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int finishMmMinimize(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    switch (mol->runMode) {
        case kRunInThread:
        case kRunPublish4:
        case kRunPublish5:
        case kRunSharedCoords:
        case kRunInThread8:
            return kMmOk;
        case kRunBackground: {
            const int joined = finished_shared(mol);
            return mol->threadStatus == kThreadCancelled ? kMmRunCancelled : joined;
        }
        default:
            return kMmRunModeUnsupported;
    }
}

int doMMprops(MmMolecule* mol) {
    if (!mol || !mol->forceField) return 1;
    writeMmProperties(mol->forceField.get(), mol->coords.data(), nullptr, nullptr);
    return 0;
}

int interruptMmMinimizer(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    if (mol->runMode == kRunBackground) return cancelMinimizerThread(mol);
    return mol->runMode;
}

}  // extern "C"
