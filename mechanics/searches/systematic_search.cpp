// Systematic search: the odometer over the flips, the sparse sample, the ring-closure test and the runs.
#include "mechanics/searches/systematic_search.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/pruning.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/pharmacophore/mm_pharm_match.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/searches/pharm_guided_search.h"
#include "mechanics/runs/slot_pool.h"
#include "runtime/messages.h"

using zq::conformers::findRingStartingAt;
using zq::conformers::invertPyramidFlip;
using zq::conformers::kConfKeywordFailure;
using zq::conformers::kConfRingStrain;
using zq::conformers::kHoldEverything;
using zq::conformers::mirrorRingFlip;
using zq::conformers::printSearchSummary;
using zq::conformers::ringFlipGeometryOk;
using zq::conformers::rotateBond;
using zq::conformers::searchStartFailed;
using zq::conformers::turnRingFlip;
using zq::molecule::mmPrintLevel;
using zq::pharmacophore::copyPharmMatchRecords;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::searches {

namespace {

using zq::units::kPi;

enum DigitKind { kRotBond, kRingMirror, kRingTurn, kPyramid };

// One position of the odometer. Its counter runs from 0, the start geometry, to folds - 1. The
// turning kinds move the item by counter * step; the two-state kinds keep step 0 and are either
// left alone or flipped.
struct Digit {
    DigitKind kind;
    int item;  // bond index, ring record or pyramid flip index
    int folds;
    double step;  // radians
};

// Digits in search order: rotatable bonds, ring flips, out-of-plane flips.
std::vector<Digit> searchDigits(const MmMolecule* mol) {
    // Each loop is bounded by both the stored count and the vector's size, so a count larger than
    // its vector cannot index past the end.
    std::vector<Digit> digits;
    for (int k = 0; k < mol->search.nRotBonds && k < static_cast<int>(mol->search.rotBonds.size()); ++k) {
        const int bond = mol->search.rotBonds[static_cast<size_t>(k)];
        const int folds = mol->bonds[static_cast<size_t>(bond)].foldCount;
        // Three folds give a step of 120 degrees. A fold count of 0 gives step 0, and
        // doSystematicSearch raises such a count to 1, so the digit stays at its start position.
        digits.push_back({kRotBond, bond, folds, folds > 0 ? 2.0 * kPi / folds : 0.0});
    }
    for (int k = 0; k < mol->search.nRingFlips && k < static_cast<int>(mol->search.flipAtoms.size()); ++k) {
        const int ring = findRingStartingAt(mol, mol->search.flipAtoms[static_cast<size_t>(k)]);
        // A flip atom without a ring record gets no digit and so does not multiply the number of
        // combinations.
        if (ring < 0) continue;
        const AtomPath& path = mol->search.confRings[static_cast<size_t>(ring)];
        // A ring with a partner has two states, as it is or mirrored together with the partner;
        // one without is turned through flipFold positions.
        if (path.partner >= 0)
            digits.push_back({kRingMirror, ring, 2, 0.0});
        else
            digits.push_back(
                {kRingTurn, ring, path.flipFold, path.flipFold > 0 ? 2.0 * kPi / path.flipFold : 0.0});
    }
    for (int k = 0; k < mol->search.nPyramidFlips && k < static_cast<int>(mol->search.pyramidFlips.size());
         ++k)
        digits.push_back({kPyramid, k, 2, 0.0});
    return digits;
}

// Applies the counters to the coordinates in mol, which must hold the start geometry, because a
// counter is an absolute position and not a change since the last combination. Moves are made in
// digit order, each on the result of those before it.
void buildCombination(MmMolecule* mol, const std::vector<Digit>& digits, const std::vector<int>& counters) {
    for (size_t i = 0; i < digits.size(); ++i) {
        const int c = counters[i];
        if (c == 0) continue;
        const Digit& d = digits[i];
        switch (d.kind) {
            case kRotBond:
                // With three folds, counter 2 turns the bond by 2 * 120 = 240 degrees from the
                // start.
                rotateBond(mol, d.item, c * d.step);
                break;
            case kRingMirror:
                mirrorRingFlip(mol, d.item);
                mirrorRingFlip(mol, mol->search.confRings[static_cast<size_t>(d.item)].partner);
                break;
            case kRingTurn:
                turnRingFlip(mol, d.item, c * d.step, 1);
                break;
            case kPyramid:
                invertPyramidFlip(mol, &mol->search.pyramidFlips[static_cast<size_t>(d.item)],
                                  mol->search.pyramidFlipAtoms[static_cast<size_t>(d.item)]);
                break;
        }
    }
}

// Needs the coordinates with all moves applied. Ring digits are tested even at counter 0; without
// ring digits the answer is true.
bool ringsClose(const MmMolecule* mol, const std::vector<Digit>& digits) {
    for (const Digit& d : digits)
        if ((d.kind == kRingMirror || d.kind == kRingTurn) && !ringFlipGeometryOk(mol, d.item)) return false;
    return true;
}

// The running search's counters and the molecule's state that slot runs share with the in-process path.
struct SearchRun {
    MmMolecule* mol;
    MmConfList* list;
    const std::vector<FlipTorsion>& torsions;
    int examined = 0, found = 0;
};

// Records and reports the finished run in the pool's current slot. Runs may end out of order, so
// the combination number comes from the job, while examined is the count at the time of reaping.
void reapSlot(SearchRun& run, MmSlotPool* pool) {
    std::unique_ptr<SlotJob> job;
    const int rc = reapConformerSlot(run.mol, pool, run.list, run.torsions, 0, job);
    if (rc >= 0) ++run.found;
    reportSearchStep(run.mol, run.list, job->iteration, run.examined, run.found, rc,
                     job->reference.empty() ? nullptr : job->reference.data(), run.torsions, nullptr, 0.0);
}

// Hands the built combination (number) to a slot, reaping finished ones while it waits for one.
void runInSlot(SearchRun& run, MmSlotPool* pool, int number, const std::vector<double>& reference) {
    MmMolecule* mol = run.mol;
    // Reaping overwrites mol's coordinates with a slot's result, so the built combination is kept
    // aside and put back before the launch.
    const std::vector<double> built = mol->coords;
    while (waitMmSlot(pool, number - 1, number + 1) == 1) {
        if (pool->waitState == kSlotWaitReap) {
            reapSlot(run, pool);
        } else {
            mol->coords = built;
            launchConformerSlot(mol, pool, built.data(), number, reference);
        }
        releaseMmSlot(pool);
    }
}

void drainSlots(SearchRun& run, MmSlotPool* pool, int last) {
    // Launches nothing: it only collects the runs still out, so that their results are in the list
    // before the caller sorts it.
    while (waitMmSlot(pool, last - 1, last - 1) == 1) {
        if (pool->waitState == kSlotWaitReap) reapSlot(run, pool);
        releaseMmSlot(pool);
    }
}

}  // namespace

void confSlotWorker(void* arg) {
    // Optimises only the slot's own copy of the molecule; recording into the shared list is left
    // to reapConformerSlot. finishMmSlot must come last, since the reaper then reads the copy and
    // job->record.
    SlotJob* job = static_cast<SlotJob*>(arg);
    markMmSlotRunning(job->pool, job->slot);
    const int result = optimizeConformer(job->molecule, job->iteration, &job->record, kHoldEverything);
    finishMmSlot(job->pool, job->slot, result);
}

void launchConformerSlot(MmMolecule* mol, MmSlotPool* pool, const double* coords, int iteration,
                         const std::vector<double>& reference) {
    // Works on the pool's current slot, so call it between a waitMmSlot that answered 1 and the
    // matching releaseMmSlot, as both search loops do.
    const int slot = pool->currentSlot;
    MmMolecule* copy = pool->molecules[slot].get();
    auto job = std::make_unique<SlotJob>();
    job->pool = pool;
    job->molecule = copy;
    job->slot = slot;
    job->iteration = iteration;
    job->reference = reference;
    std::copy(coords, coords + 3 * static_cast<size_t>(mol->nAtoms), copy->coords.begin());
    // The slot carries the main molecule's Hessian, as the in-process run would.
    if (!mol->hessian.empty()) copy->hessian = mol->hessian;
    // Only the optimise bit is taken over; the copy keeps its other flags. Pharmacophore mode
    // relies on this bit to tell its scoring stage from its minimising stage.
    copy->flags = (copy->flags & ~static_cast<uint32_t>(kMmOptimise)) | (mol->flags & kMmOptimise);
    // Only as many targets are copied as the copy has room for: with 5 constraints and a capacity
    // of 3, the first 3 are set and the copy's count becomes 3.
    const int shared = std::min(mol->nConstraints, copy->constraintCapacity);
    for (int k = 0; k < shared; ++k)
        copy->constraints[static_cast<size_t>(k)].target = mol->constraints[static_cast<size_t>(k)].target;
    copy->nConstraints = shared;
    copyPharmMatchRecords(mol, copy);
    // A started job belongs to the worker until reapConformerSlot takes it back through reapedArg.
    // If the start fails, the unique_ptr frees it here.
    if (startMmSlot(pool, slot, job.get(), confSlotWorker) == 0) job.release();
}

int reapConformerSlot(MmMolecule* mol, MmSlotPool* pool, MmConfList* list,
                      const std::vector<FlipTorsion>& torsions, int iterationOffset,
                      std::unique_ptr<SlotJob>& job) {
    const int slot = pool->currentSlot;
    job.reset(static_cast<SlotJob*>(pool->reapedArg));
    const MmMolecule* copy = pool->molecules[slot].get();
    // The main molecule takes over the slot's outcome before the result is tested, so after a
    // failed run it holds that run's energy and coordinates.
    mol->energy = copy->energy;
    mol->extraResult = copy->extraResult;
    mol->pharmMatchScore = copy->pharmMatchScore;
    std::copy(copy->coords.begin(), copy->coords.begin() + 3 * static_cast<size_t>(mol->nAtoms),
              mol->coords.begin());
    // A copy without a Hessian leaves the main molecule's in place, and the next launch hands that
    // one on.
    if (!copy->hessian.empty()) mol->hessian = copy->hessian;
    // The guided search's stop test reads the matches on the main molecule.
    copyPharmMatchRecords(copy, mol);
    callThrdOutputCloseCB(slot, 2);
    const int rc = pool->results[slot];
    // A nonzero result goes back unchanged and nothing is recorded.
    if (rc != 0) return rc;
    // The guided search numbers its candidates from 0 and passes offset 1, so candidate 0 is
    // recorded as 1; the systematic search counts from 1 and passes 0.
    return recordConformer(mol, &job->record, false, list, job->iteration + iterationOffset, torsions);
}

double confRandomReal() {
    // Keeps the low 15 bits, so the value lies from 0 to 32767/32768 and never reaches 1 on
    // platforms with a larger RAND_MAX either.
    return (std::rand() & 0x7fff) / 32768.0;
}

// The last digit moves fastest. Folds {3, 2} give 00, 01, 10, 11, 20, 21; the next call wraps all
// counters to 0 and returns false. With no digits it returns false at once, so only the start
// geometry is run.
bool nextCombination(std::vector<int>& counters, const std::vector<int>& folds) {
    for (size_t i = counters.size(); i-- > 0;) {
        if (++counters[i] < folds[i]) return true;
        counters[i] = 0;
    }
    return false;
}

int doSystematicSearch(MmMolecule* mol, MmConfList* list, const std::vector<FlipTorsion>& torsions) {
    const std::vector<Digit> digits = searchDigits(mol);
    std::vector<int> folds, counters(digits.size(), 0);
    for (const Digit& d : digits) folds.push_back(std::max(d.folds, 1));
    // Every combination is rebuilt from this copy, because each run leaves its minimised
    // coordinates in mol.
    const std::vector<double> start = mol->coords;
    std::vector<double> reference;
    const bool output = mmPrintLevel(mol) != 0;
    const double fraction = mol->search.sampleFraction;
    const int threads = mol->threadText[0] != '\0' ? std::atoi(mol->threadText) : 0;
    MmSlotPool* pool = threads > 0 ? mol->slotPool : nullptr;
    SearchRun run{mol, list, torsions};
    int enumerated = 0;
    do {
        ++enumerated;
        // Each combination is drawn on its own, so the number examined only approximates the
        // fraction. The first is always kept. In this do-while loop, continue still reaches
        // nextCombination, so a skipped combination advances the odometer.
        if (fraction != 0.0 && fraction < 1.0 && confRandomReal() >= fraction && run.examined > 0) continue;
        ++run.examined;
        mol->coords = start;
        buildCombination(mol, digits, counters);
        const bool closed = ringsClose(mol, digits);
        // The unminimised geometry is kept only at print level 2 and above; below that the reports
        // receive a null pointer.
        if (mmPrintLevel(mol) >= 2) reference = mol->coords;
        const double* goal = reference.empty() ? nullptr : reference.data();
        // The first examined combination is run even when its rings fail the test; later ones are
        // reported as strained and not minimised.
        if (!closed && run.examined > 1) {
            if (output)
                reportSearchStep(mol, list, enumerated, run.examined, run.found, kConfRingStrain, goal,
                                 torsions, nullptr, 0.0);
            continue;
        }
        if (pool) {
            runInSlot(run, pool, enumerated, reference);
            continue;
        }
        ConfRecord record;
        int rc = optimizeConformer(mol, enumerated, &record, kHoldEverything);
        if (rc == 0) rc = recordConformer(mol, &record, false, list, enumerated, torsions);
        if (rc >= 0) ++run.found;
        reportSearchStep(mol, list, enumerated, run.examined, run.found, rc, goal, torsions, nullptr, 0.0);
        if (rc == kConfKeywordFailure) break;
    } while (nextCombination(counters, folds));
    if (pool) drainSlots(run, pool, enumerated);
    if (run.examined != enumerated && output) {
        printMsg("\n");
        printMsg("\n Examined %d conformers of %d possible conformers.  Found %d.\n", run.examined,
                 enumerated, run.found);
        printMsg("\n");
    }
    return 0;
}

int setupSystematicSearch(MmMolecule* mol, MmConfList* list) {
    const bool output = mmPrintLevel(mol) != 0;
    // A count above one is cleared here, and doSystematicSearch and doPharmGuidedSearch read the
    // text again, so both then run in process. The text "1" stays and lets them use the slot pool
    // if there is one.
    if (mol->threadText[0] != '\0') {
        if (std::atoi(mol->threadText) > 1) {
            if (mmPrintLevel(mol) > 1) printMsg("  Turning off parallel for conformation searching\n");
            mol->threadText[0] = '\0';
        } else {
            printMsg("DEBUGING PTHREADS WITH 1 THREAD\n");
        }
    }
    if (mol->search.sparseFraction > 0.0 && mol->search.sampleFraction > 0.0 && output) {
        printMsg("\n");
        printMsg("  Using sparse systematic algorithm.\n");
        // With 1000 combinations and a sample fraction of 0.25 this prints 25.000% and, below,
        // about 250 conformers.
        printMsg("  Trying %5.3f%% of %d total conformations.\n", 100.0 * mol->search.sampleFraction,
                 mol->search.maxIterations);
        printMsg("  Approximately %d conformers will be tried.\n",
                 static_cast<int>(mol->search.maxIterations * mol->search.sampleFraction));
        printMsg("\n");
    } else {
        printMsg("\n");
        printMsg("  Using systematic algorithm.\n");
        printMsg("\n");
    }
    const std::vector<FlipTorsion> torsions = printSearchSummary(mol, 0);
    // Runs the input structure once before the search. The keywords set after it are applied
    // before the result is tested, so they are in force even when the search is then aborted.
    if (mol->confEngineMode >= 0 && (mol->flags & kMmOptimise)) {
        const bool avoid = (mol->flags3 & kMm3KeepSym) == 0;
        if (avoid) setMmKeys(mol, "AVOID_SYMTS");
        const int rc = runMechanicsChecked(mol);
        if (avoid) {
            setMmKeys(mol, "NOFREQ UNDOSECOND");
            if (mol->flags & kMmNoSymmetry) setMmKeys(mol, "NOSYMTRY");
        }
        if (searchStartFailed(rc)) {
            printMsg("  Aborting  conformer early (%d)\n", rc);
            return rc;
        }
    }
    // The plain search ends here, with its conformers already minimised.
    if (!(mol->flags3 & kMm3PharmGuided)) {
        const int result = doSystematicSearch(mol, list, torsions);
        sortConformers(mol, list);
        return result;
    }
    // Pharmacophore mode: every combination only scored, then the best-scoring ones minimised in score
    // order until one matches well enough.
    const int threads = mol->threadText[0] != '\0' ? std::atoi(mol->threadText) : 0;
    const auto setOptimise = [&](bool on) {
        const auto set = [on](MmMolecule* m) {
            if (on)
                m->flags |= kMmOptimise;
            else
                m->flags &= ~static_cast<uint32_t>(kMmOptimise);
        };
        set(mol);
        // The slots' copies must change with the main molecule, within both the thread count and
        // the pool's size.
        for (int s = 0; mol->slotPool && s < threads && s < mol->slotPool->slotCount; ++s)
            if (MmMolecule* slot = mol->slotPool->molecules[s].get()) set(slot);
    };
    setOptimise(false);
    const int result = doSystematicSearch(mol, list, torsions);
    setOptimise(true);
    // Turns scores into sort keys: the score is negated, so a score of 5 becomes -5 and ranks
    // ahead of a score of 2. An energy of 0 marks a deleted entry, so a true score of 0 becomes
    // 1e-24 to survive compactConfList.
    for (int i = 0; i < list->count; ++i) {
        double& e = list->confEnergies[static_cast<size_t>(i)];
        if (e == 0.0 || static_cast<size_t>(i) >= list->confRecords.size()) continue;  // deleted
        e = -list->confRecords[static_cast<size_t>(i)].solvEnergy;
        if (e == 0.0) e = 1e-24;
    }
    compactConfList(list);
    updateConfListStats(list);
    // With no candidate left there is nothing to minimise, and the search ends with 1.
    if (list->count == 0) {
        if (output) printMsg("\n  No conformers matched intial bounds\n");
        return 1;
    }
    sortConformers(mol, list);
    // Copies the ranked list as its candidates, empties list and refills it with minimised
    // conformers, so the energies are no longer scores and the list is sorted again.
    doPharmGuidedSearch(mol, list, torsions);
    sortConformers(mol, list);
    return result;
}

}  // namespace zq::searches
