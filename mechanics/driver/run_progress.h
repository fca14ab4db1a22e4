// The progress exchange of a run: the published results and their lock, the progress callback, the soft
// stop and the PCG minimiser's run services.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

// Progress callback: the shared coordinate buffer (null when the mode publishes none), the published energy,
// gradient value and step. Its answer is ignored.
using MmMinimizeCallback = int (*)(double* coords, double* energy, double* gradientNorm, int* step);

extern "C" {
// Sets the process-wide progress callback (null clears it). Set it before runs start.
void MM_SetMinimizeCB(MmMinimizeCallback callback);
// 0 clears the soft stop; any other number is stored. 15 also installs a SIGTERM handler that stores 15
// and does nothing else.
void MM_set_soft_kill(int signalNumber);
// The coordinate lock of run mode 2, taken by a caller that reads the published results.
void grab_sm(MmMolecule* mol);
void release_sm(MmMolecule* mol);
}

namespace zq::driver {

// The step value that asks for the spin-and-watch test after the exchange.
constexpr int kMmSpinStep = -12345;

// The stored soft-stop value (0 none). The optimisation driver and dynamics stop when it is not 0, the PCG
// minimiser only when it is 1.
int getMmSoftKill();
// Installs the PCG minimiser's run services (call_seams.h): the soft stop, with the cancel request of the
// calling thread's run molecule, and the progress exchange. installCallSeams calls it, with the other seams.
void installPcgRunServices();
// The calling thread's optimisation runs on mol (null when it ends): its cancel request stops the minimiser.
void noteMmRunMolecule(const MmMolecule* mol);
// True when interruptMmMinimizer asked the molecule's background run to stop; long loops poll it and end
// with kMmRunCancelled, so the coordinate lock is never held when the thread ends.
bool mmCancelRequested(const MmMolecule* mol);

// The writer's side of the coordinate lock (the same lock as grab_sm / release_sm).
void wait_to_write(MmMolecule* mol);
void releaseSharedLock(MmMolecule* mol);

// The attach step of run mode 1; it attaches nothing and leaves out alone. 0.
int sharedMemoryStub(MmMolecule* mol, void** out);

// Progress of a minimiser or dynamics loop. coords are the working coordinates (reduced ones when the
// record works on them); energy and gradientNorm may be null; step is required.
void publishMmProgress(double* coords, const double* energy, const double* gradientNorm, const int* step,
                       MmForceField* ff);
void publishMmState(double* coords, const double* energy, const double* gradientNorm, const int* step,
                    MmMolecule* mol, MmForceField* ff);
void exchangeMmEnergy(double* coords, const double* energy, const double* gradientNorm, const int* step,
                      MmMolecule* mol, MmForceField* ff);
// Copies the results into the published fields; the caller holds the lock where the mode has one.
void copySharedResults(double* coords, const double* energy, const double* gradientNorm, const int* step,
                       MmMolecule* mol, MmForceField* ff);

}  // namespace zq::driver
