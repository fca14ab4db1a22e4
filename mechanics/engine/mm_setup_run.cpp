// Exported run control: start a minimisation in a run mode, finish or interrupt it, hand out the results.
#include "mechanics/driver/run_modes.h"
#include "mechanics/driver/run_properties.h"
#include "mechanics/engine/mm_engine.h"
#include "mechanics/engine/run_start.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

extern "C" {

// Starts, finishes and interrupts a run on a molecule record through plain C entries. Both start
// entries end in startMinimisation, whose pointers into the record are copied to whichever
// out-parameters the caller passed. Finishing and interrupting choose their action from the mode
// stored in mol->run, so they act on the run last recorded there.
int startMmMinimize2(MmMolecule* mol, int runMode, int** statusWord, int** threadStatus, double** energy,
                     double** gradient, double** coords, double** transform, double** hessian,
                     double** buffer1, double** buffer2, void* /*ignored*/, double** result,
                     int* checkpointCount, double** checkpointData, double** checkpointExtra) {
    // The typed start does the work; the exported entry only copies the handles out.
    const zq::engine::RunStart start = zq::engine::startMinimisation(mol, runMode);
    // Only acceptance is tested: a refused start leaves every out-parameter untouched, while an
    // accepted run with a non-zero status still hands out its handles.
    if (!start.accepted) return start.status;
    const zq::engine::RunHandles& h = start.handles;
    if (statusWord) *statusWord = h.statusWord;
    if (threadStatus) *threadStatus = h.threadStatus;
    if (energy) *energy = h.energy;
    if (gradient) *gradient = h.gradient;
    if (coords) *coords = h.coords;
    if (transform) *transform = h.transform;
    if (hessian) *hessian = h.hessian;
    if (result) *result = h.result;
    if (buffer1) *buffer1 = h.buffer1;
    if (buffer2) *buffer2 = h.buffer2;
    // The count is a copy taken when the start returned, so checkpoints that a background run
    // fills later do not change it.
    if (h.checkpointCount > 0) {
        if (checkpointCount) *checkpointCount = h.checkpointCount;
        if (checkpointData) *checkpointData = h.checkpointData;
        if (checkpointExtra) *checkpointExtra = h.checkpointExtra;
    }
    return start.status;
}

int startMmMinimize(MmMolecule* mol, int runMode, int** statusWord, int** threadStatus, double** energy,
                    double** gradient, double** coords, double** transform, double** hessian) {
    if (!mol) return kMmBadArgument;
    return startMmMinimize2(mol, runMode, statusWord, threadStatus, energy, gradient, coords, transform,
                            hessian, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int finishMmMinimize(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    switch (mol->run.mode) {
        case kRunInThread:
        case kRunPublish4:
        case kRunPublish5:
        case kRunSharedCoords:
        case kRunInThread8:
            return kMmOk;
        case kRunBackground: {
            // The order matters: threadStatus is read only after finished_shared returns, and a
            // cancellation seen then replaces its result.
            const int joined = zq::driver::finished_shared(mol);
            return mol->run.threadStatus == zq::driver::kThreadCancelled ? kMmRunCancelled : joined;
        }
        default:
            return kMmRunModeUnsupported;
    }
}

// A null molecule gives the same 1 as a missing force-field record.
int doMMprops(MmMolecule* mol) {
    if (!mol || !mol->forceField) return 1;
    zq::driver::writeMmProperties(mol->forceField.get(), mol->coords.data(), nullptr, nullptr);
    return 0;
}

int interruptMmMinimizer(MmMolecule* mol) {
    if (!mol) return kMmBadArgument;
    if (mol->run.mode == kRunBackground) return zq::driver::cancelMinimizerThread(mol);
    // Outside background mode nothing is cancelled and the stored mode itself is the answer, so
    // mode 0 answers 0.
    return mol->run.mode;
}

}  // extern "C"
