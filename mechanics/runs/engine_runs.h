// Runs of the sibling engine on a molecule folder, and the worker of a threaded energy profile.
#pragma once

#include <string>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::runs {

// Runs ZQSpd on the folder that writeMoleculeDir wrote. The folder's archive becomes its previous archive
// first, so that only an archive the engine wrote counts (and the engine's job keeps the folder's property
// records); an engine that wrote none gets it back. A run ending 0 without one (or with one holding no
// energy) is -10 with energy 1e38. Mode 0 or 1
// reads the new geometry, energy and Hessian back; a vanishing energy is stored as 1e-24. The status of
// runSiblingEngine otherwise.
int runEngineOnConformer(MmMolecule* mol, const char* folder, int mode);
// Copies the engine's output text of the folder into the job output, between two banner lines.
void printEngineErrors(const char* folder, int code);

// One point of a coordinate-driving profile, handed to a worker.
struct ProfileJob {
    MmSlotPool* pool = nullptr;
    MmMolecule* mol = nullptr;  // the slot's molecule
    int slot = 0;
    int point = 0;
    std::string folder;
    std::string keywords;
    bool inProcess = false;
    int temporaryFrom = 0;  // the first temporary constraint: released for the point's energy
    int result = 0;
    bool unfinished = false;  // the point's run ended 0 on a pass that stopped on its cycle limit
};

// Computes one profile point on the molecule: in process (a constrained optimisation when it optimises),
// or written to the folder and run through the sibling engine. The energy left in the molecule is that of
// the relaxed geometry with the constraints from temporaryFrom on released, so that the force field's own
// terms on the driven atoms count. The run status; kProfileFolderUnwritable (with a message) when the point's
// folder could not be written. *unfinished (when given) says whether an in-process run that ended 0 passed
// over a minimisation that stopped on its cycle limit: the point's constraints are met, its energy unsettled.
enum : int { kProfileFolderUnwritable = -12 };
int runProfileJob(MmMolecule* mol, const char* folder, const char* keywords, bool inProcess,
                  int temporaryFrom, bool* unfinished = nullptr);
// Worker start routine (argument: a ProfileJob); ends the thread through finishMmSlot.
void doThread(void* job);

}  // namespace zq::runs
