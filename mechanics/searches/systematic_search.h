// The systematic conformer search: every combination of the flips' states, like an odometer, or a random
// sample of them.
#pragma once

#include <memory>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::runs {
struct MmSlotPool;
}

namespace zq::searches {
using zq::conformers::ConfRecord;
using zq::conformers::FlipTorsion;
using zq::conformers::MmConfList;
using zq::runs::MmSlotPool;

// One conformer handed to a slot worker: written by the main thread before the launch, the record filled
// by the worker, read again by the main thread after the reap.
struct SlotJob {
    MmSlotPool* pool = nullptr;
    MmMolecule* molecule = nullptr;
    int slot = -1;
    int iteration = 0;  // the combination's number L, as the in-process run passes it
    ConfRecord record;
    std::vector<double> reference;  // the combination as built (goal line)
};
// Slot worker: optimises the job's slot molecule with every flip held and posts the result.
void confSlotWorker(void* arg);
// Launches coords as conformer iteration into the slot that waitMmSlot offered: the slot molecule gets them
// with the main molecule's Hessian, optimise flag and constraint targets.
void launchConformerSlot(MmMolecule* mol, MmSlotPool* pool, const double* coords, int iteration,
                         const std::vector<double>& reference);
// Copies the reaped slot's results into mol and closes the slot's output; hands its job to the caller. The
// slot's failure, else the result of recording the conformer as the job's iteration plus iterationOffset.
int reapConformerSlot(MmMolecule* mol, MmSlotPool* pool, MmConfList* list,
                      const std::vector<FlipTorsion>& torsions, int iterationOffset,
                      std::unique_ptr<SlotJob>& job);

// Runs the search into list: 0, 111 when the start run aborted, -10 when its buffers cannot be had.
int setupSystematicSearch(MmMolecule* mol, MmConfList* list);
// The enumeration itself; 0, or -10.
int doSystematicSearch(MmMolecule* mol, MmConfList* list, const std::vector<FlipTorsion>& torsions);

// One uniform real in [0, 1) from the process's 15-bit generator (seeded by the dispatcher).
double confRandomReal();

// Advances the odometer counters (last digit fastest); false once the first digit wrapped.
bool nextCombination(std::vector<int>& counters, const std::vector<int>& folds);

}  // namespace zq::searches
