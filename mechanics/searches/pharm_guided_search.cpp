// Pharmacophore-guided search: candidates in score order, each minimised and recorded, with the stop test
// on the match count and the first match's score.
#include "mechanics/searches/pharm_guided_search.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/pruning.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/properties/prop_formula.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/runs/slot_pool.h"
#include "mechanics/searches/systematic_search.h"
#include "runtime/messages.h"

using zq::conformers::ConfListPtr;
using zq::conformers::kConfChiralityChanged;
using zq::conformers::kConfDuplicate;
using zq::conformers::kConfNotConverged;
using zq::conformers::kConfSameMinimum;
using zq::conformers::kConfStrained;
using zq::conformers::kHoldEverything;
using zq::molecule::mmPrintLevel;
using zq::properties::evalPropFormula;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::searches {

namespace {

// Rejected candidates are not counted and never stop the search.
bool counted(int rc) {
    return rc != kConfDuplicate && rc != kConfChiralityChanged && rc != kConfStrained &&
           rc != kConfNotConverged && rc != kConfSameMinimum;
}

// Whether the structure just recorded matches the pharmacophore well enough to stop.
bool matchedEnough(MmMolecule* mol) {
    if ((mol->flags3 & kMm3UsePharm) != kMm3UsePharm || mol->search.maxMatches <= 0) return false;
    char text[64];
    double matches = 0.0;
    if (evalPropFormula("@PROP(PHARM_MATCH_COUNT)", text, 0, &matches, mol) != 0 || matches <= 0.0 ||
        matches < mol->search.maxMatches)
        return false;
    if (matches < 2.0) {
        double score = 0.0;
        if (evalPropFormula("@PROP(PHARM_MATCH_SCORES,1,1)", text, 0, &score, mol) != 0 ||
            !(score > mol->options.minScore))
            return false;
        if (mmPrintLevel(mol) > 0) printMsg(" Found a match, exiting early\n");
        return true;
    }
    if (mmPrintLevel(mol) > 0) printMsg(" Found %d matches, exiting early\n", static_cast<int>(matches));
    return true;
}

struct GuidedRun {
    MmMolecule* mol;
    MmConfList* list;
    const std::vector<FlipTorsion>& torsions;
    const PharmScoringStep& score;
    int found = 0;
    bool stopped = false;

    // Counts, reports and tests the stop after candidate j's result rc.
    void settle(int j, int rc, const double* candidate) {
        if (score) rc = score(mol, rc);
        if (counted(rc)) {
            ++found;
            if (!stopped) stopped = matchedEnough(mol);
        }
        reportSearchStep(mol, list, j + 1, j + 1, found, rc, candidate, torsions, rc >= 0 ? "%5.3f" : nullptr,
                         mol->pharmMatchScore);
    }
};

void reapCandidate(GuidedRun& run, MmSlotPool* pool) {
    std::unique_ptr<SlotJob> job;
    const int rc = reapConformerSlot(run.mol, pool, run.list, run.torsions, 1, job);
    run.settle(job->iteration, rc, nullptr);
}

}  // namespace

int doPharmGuidedSearch(MmMolecule* mol, MmConfList* list, const std::vector<FlipTorsion>& torsions,
                        const PharmScoringStep& score) {
    const int threads = mol->threadText[0] != '\0' ? std::atoi(mol->threadText) : 0;
    MmSlotPool* pool = threads > 0 ? mol->slotPool : nullptr;
    ConfListPtr candidates(copyConfList(mol, list));
    if (!candidates) return 0;
    for (int i = 0; i < list->count; ++i) list->confEnergies[static_cast<size_t>(i)] = 0.0;
    compactConfList(list);
    const int n = candidates->count;
    if (mmPrintLevel(mol) > 0) printMsg("\n  Optimizing %d likely conformers\n", n);
    mol->search.maxIterations = n;

    GuidedRun run{mol, list, torsions, score};
    for (int j = 0; j < n && !run.stopped; ++j) {
        const double* xyz = candidates->coordsOf(j);
        if (!pool) {
            std::copy(xyz, xyz + 3 * static_cast<size_t>(mol->nAtoms), mol->coords.begin());
            run.settle(j, runAndRecordConformer(mol, list, j + 1000, {}, kHoldEverything), xyz);
            continue;
        }
        while (waitMmSlot(pool, j, n) == 1) {
            if (pool->waitState == kSlotWaitReap)
                reapCandidate(run, pool);
            else
                launchConformerSlot(mol, pool, xyz, j, {});
            releaseMmSlot(pool);
            // No candidate is launched after a stop.
            if (run.stopped) break;
        }
    }
    if (pool && run.stopped) {
        // Reap every slot still running, so that the pool is idle for its next user; their results are
        // recorded and reported, but they do not stop the search again.
        while (waitMmSlot(pool, n, n) == 1) {
            if (pool->waitState == kSlotWaitReap) reapCandidate(run, pool);
            releaseMmSlot(pool);
        }
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->waitState = kSlotWaitBatchDone;
    }
    return 0;
}

}  // namespace zq::searches
