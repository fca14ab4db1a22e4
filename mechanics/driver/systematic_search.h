// The systematic conformer search: every combination of the flips' states, like an odometer, or a random
// sample of them.
#pragma once

#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/molecule/mm_molecule.h"

struct MmSlotPool;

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

// Runs the search into list: 0, 111 when the start run aborted, -10 when its buffers cannot be had.
int setupSystematicSearch(MmMolecule* mol, MmConfList* list);
// The enumeration itself; 0, or -10.
int doSystematicSearch(MmMolecule* mol, MmConfList* list, const std::vector<FlipTorsion>& torsions);

// One uniform real in [0, 1) from the process's 15-bit generator (seeded by the dispatcher).
double confRandomReal();

// Advances the odometer counters (last digit fastest); false once the first digit wrapped.
bool nextCombination(std::vector<int>& counters, const std::vector<int>& folds);
