// Monte-Carlo search: random flip moves, minimisation, the Metropolis test at a falling temperature, and
// Boltzmann-drawn restarts when the walk stalls.
#include "mechanics/searches/monte_carlo.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/pruning.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/conformers/similarity.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/searches/systematic_search.h"
#include "runtime/messages.h"

using zq::conformers::classifySimilarity;
using zq::conformers::countSatisfiedNoe;
using zq::conformers::findRingStartingAt;
using zq::conformers::invertPyramidFlip;
using zq::conformers::kConfDuplicate;
using zq::conformers::kConfIgnoreNoes;
using zq::conformers::kConfKeywordFailure;
using zq::conformers::kConfNotConverged;
using zq::conformers::kConfOutsideWindow;
using zq::conformers::kConfSameMinimum;
using zq::conformers::kConfSymmetricDuplicate;
using zq::conformers::kHoldEverything;
using zq::conformers::kNoEnergy;
using zq::conformers::mirrorRingFlip;
using zq::conformers::noeCheckCount;
using zq::conformers::printSearchSummary;
using zq::conformers::rotateBond;
using zq::conformers::searchStartFailed;
using zq::conformers::turnRingFlip;
using zq::molecule::mmPrintLevel;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

namespace zq::searches {

namespace {

using zq::units::kGasConstantKcal;
using zq::units::kPi;
constexpr double kStartFloor = 300.0;  // K

// One floor for the whole process: each search may lower it and none raises it, so a cold start
// also sets the floor for later searches.
std::atomic<double> floorTemperature{kStartFloor};

struct FlipCounts {
    int rot, ring, pyramid;
    int total() const { return rot + ring + pyramid; }
};

// Takes the smaller of the recorded count and the list's length, since a caller may set one
// without the other; drawMove indexes the lists with these counts.
FlipCounts flipCounts(const MmMolecule* mol) {
    return {std::min<int>(mol->search.nRotBonds, static_cast<int>(mol->search.rotBonds.size())),
            std::min<int>(mol->search.nRingFlips, static_cast<int>(mol->search.flipAtoms.size())),
            std::min<int>(mol->search.nPyramidFlips, static_cast<int>(mol->search.pyramidFlips.size()))};
}

// One ring-flip move; true when it ends the step's moves.
bool moveRingFlip(MmMolecule* mol, int flip, bool tested) {
    // A false return, here or below, makes applyMoves draw again while attempts remain.
    const int ring = findRingStartingAt(mol, mol->search.flipAtoms[static_cast<size_t>(flip)]);
    if (ring < 0) return false;
    const AtomPath& path = mol->search.confRings[static_cast<size_t>(ring)];
    if (path.partner >= 0) {
        // A mirrored pair alone changes little: another move follows.
        const int partner = path.partner;
        mirrorRingFlip(mol, ring);
        mirrorRingFlip(mol, partner);
        return false;
    }
    const int fold = path.flipFold;
    if (fold > 1) {
        // For a draw below 1 this starts at one of the states 1 to fold-1, and the loop then tries
        // each of them once, wrapping past the end. With fold 3 a draw of 0.7 gives n = 2, so 240
        // degrees is tried first and 120 degrees next.
        int n = static_cast<int>(confRandomReal() * (fold - 1) + 1);
        for (int t = 0; t < fold - 1; ++t) {
            if (turnRingFlip(mol, ring, n * 2.0 * kPi / fold, tested ? 0 : 1) == 1) return true;
            n = n + 1 > fold - 1 ? 1 : n + 1;
        }
    }
    // Reached when the ring has no fold states or all of them failed: the ring is reflected
    // through its closing dihedral instead.
    const std::vector<int32_t>& a = path.atoms;
    const size_t m = a.size();
    if (m < 3) return false;
    using zq::conformers::atomCoords;
    const double phi = zq::geometry::getDihedral(atomCoords(mol, a[m - 2]), atomCoords(mol, a[1]),
                                                 atomCoords(mol, a[m - 1]), atomCoords(mol, a[0]));
    // Angles are in radians, and the test skips a dihedral within 22.5 degrees of flat, whose
    // reflection would turn the ring by 45 degrees at most. A dihedral of 30 degrees passes and is
    // turned by -60.
    if (4.0 * phi * phi <= (kPi / 4.0) * (kPi / 4.0)) return false;
    return turnRingFlip(mol, ring, -2.0 * phi, 0) == 1;
}

// One randomly drawn move; true when it ends the step's moves.
bool drawMove(MmMolecule* mol, const FlipCounts& n, bool tested) {
    // One draw covers all three kinds, laid end to end as bonds, rings, pyramids. With 4 bonds, 2
    // rings and 1 pyramid, a draw of 0.6 gives k = 4, the first ring flip.
    const int k = static_cast<int>(confRandomReal() * n.total());
    if (k < n.rot) {
        const int bond = mol->search.rotBonds[static_cast<size_t>(k)];
        const int folds = std::max(mol->bonds[static_cast<size_t>(bond)].foldCount, 1);
        // State 0 would leave the bond where it is, so the draw starts at 1: with 3 folds a draw
        // of 0.5 gives state 2, a turn of 240 degrees.
        const int state = static_cast<int>(confRandomReal() * (folds - 1) + 1);
        // rotateBond and invertPyramidFlip report success as 0, turnRingFlip as 1; each is
        // converted here to true for a move made.
        return rotateBond(mol, bond, state * 2.0 * kPi / folds) == 0;
    }
    if (k < n.rot + n.ring) return moveRingFlip(mol, k - n.rot, tested);
    const size_t p = static_cast<size_t>(k - n.rot - n.ring);
    return invertPyramidFlip(mol, &mol->search.pyramidFlips[p], mol->search.pyramidFlipAtoms[p]) == 0;
}

// The step's moves: further draws while a move fails, up to the attempt limit; each further draw counts as
// a step without progress.
void applyMoves(MmMolecule* mol, const FlipCounts& n, const McSizes& sizes, int& noProgress) {
    // With nothing to vary, drawMove would fall through to the first entry of an empty pyramid
    // list.
    if (n.total() == 0) return;
    // The loop's increment runs only between draws, so the first draw costs nothing: three failed
    // draws out of three add 2 to noProgress.
    for (int a = 0;; ++noProgress) {
        if (drawMove(mol, n, a < sizes.testedAttempts)) return;
        if (++a >= sizes.attempts) return;
    }
}

// Sorts the list and draws a kept entry by Boltzmann weight at temperature; -1 when none is kept.
int drawRestartEntry(MmMolecule* mol, MmConfList* list, double temperature) {
    // The index returned refers to the order after this sort, so the caller must read the list
    // without sorting it again.
    sortConformers(mol, list);
    const int n = list->count;
    std::vector<double> cumulative(static_cast<size_t>(n), 0.0);
    double total = 0.0;
    int firstKept = -1;
    for (int i = 0; i < n; ++i) {
        if (list->kept(i)) {
            if (firstKept < 0) firstKept = i;
            // Weights are relative to the lowest energy, which keeps the exponentials in range. At
            // 300 K, entries at 0 and 1 kcal/mol weigh 1 and about 0.19, so the first is drawn for
            // r below about 0.84.
            total += std::exp(-(list->confEnergies[static_cast<size_t>(i)] - list->lowestEnergy) /
                              (kGasConstantKcal * temperature));
        }
        cumulative[static_cast<size_t>(i)] = total;
    }
    if (firstKept < 0) return -1;
    // Keeps the division below away from zero when every weight underflows; r then may match no
    // entry, and the first kept one is returned.
    if (total < 1e-4) total += 1e-6;
    const double r = confRandomReal();
    for (int i = 0; i < n; ++i)
        if (list->kept(i) && r < cumulative[static_cast<size_t>(i)] / total) return i;
    return firstKept;
}

}  // namespace

// For 10 flips, 4 of them ring flips, this gives a window of 27, 8 restarts, 5 attempts and 3
// tested ones. The window is at least 2 even without flips, so it can serve as a divisor.
McSizes monteCarloSizes(int nTotal, int ringFlips) {
    McSizes s;
    s.window = static_cast<int>(0.5 * nTotal) + 2 * nTotal + 2;
    s.maxRestarts = nTotal / 2 + 3;
    s.attempts = ringFlips / 2 + 3;
    s.testedAttempts = ringFlips / 2 + 1;
    return s;
}

// Cubic cooling from start to floor: from 1000 K to 300 K the halfway step runs at 300 + 700 *
// 0.125 = 387.5 K. Without steps the answer is the floor.
double monteCarloTemperature(double start, double floor, int step, int steps) {
    const double left = steps > 0 ? 1.0 - static_cast<double>(step) / steps : 0.0;
    return (start - floor) * left * left * left + floor;
}

double lowerMcFloorTemperature(double start) {
    double current = floorTemperature.load();
    // A failed exchange reloads current, so the loop ends once start is stored or another search
    // has set a floor at least as low.
    while (start < current && !floorTemperature.compare_exchange_weak(current, start)) {
    }
    return std::min(current, start);
}

double mcFloorTemperature() {
    return floorTemperature.load();
}

void zq::searches::testing::resetMcFloorTemperature() {
    floorTemperature.store(kStartFloor);
}

double McEnergyChanges::record(double change, double temperature, double start) {
    const int window = static_cast<int>(values_.size());
    values_[static_cast<size_t>(count_ % window)] = change;
    // Answers only on the call after the ring first fills, so one object raises the temperature at
    // most once; by then the first change has been overwritten.
    if (++count_ != window + 1) return 0.0;
    double sum = 0.0, squares = 0.0;
    for (double v : values_) {
        sum += v;
        squares += v * v;
    }
    const double mean = sum / window;
    const double spread = mean + std::sqrt(squares / window + 1e-36);
    // The walk is warm enough when a climb of the mean change would be accepted nine times in ten.
    if (std::exp(-mean / (kGasConstantKcal * temperature)) >= 0.9) return 0.0;
    // The temperature at which a climb of half the spread is accepted with probability 0.95. If
    // every change is 1 kcal/mol, the spread is 2 and the result about 9800 K.
    const double hotter = 0.5 * spread / (kGasConstantKcal * -std::log(0.95));
    if (hotter <= start) return 0.0;
    return hotter > 100.0 * start ? 50.0 * start : hotter;
}

// Steps must arrive in order from 0: accepted_ stays equal to the set flags because each step past
// the window replaces the flag of the step one window earlier.
void McAcceptance::record(int step, bool accepted) {
    const int window = static_cast<int>(flags_.size());
    char& flag = flags_[static_cast<size_t>(step % window)];
    if (accepted) {
        if (step < window || !flag) ++accepted_;
        flag = 1;
    } else {
        if (step >= window && flag) --accepted_;
        flag = 0;
    }
}

double McAcceptance::percent(int step) const {
    return 100.0 * accepted_ / std::min(step + 1, static_cast<int>(flags_.size()));
}

int doMonteCarloSearch(MmMolecule* mol, MmConfList* list) {
    const double floor = lowerMcFloorTemperature(mol->search.startTemperature);
    printMsg("\n  Using Monte-Carlo algorithm.\n\n");
    const FlipCounts counts = flipCounts(mol);
    const McSizes sizes = monteCarloSizes(counts.total(), counts.ring);
    const std::vector<FlipTorsion> torsions = printSearchSummary(mol, sizes.window);
    if (mol->confEngineMode >= 0 && (mol->flags & kMmOptimise)) {
        const int rc = runMechanicsChecked(mol);
        if (searchStartFailed(rc)) {
            printMsg("  Aborting  conformer early (%d)\n", rc);
            return rc;
        }
    }

    double factor = 1.0;
    char unit[zq::molecule::kEnergyUnitLabelSize] = "";
    zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, unit);
    const bool keepReference = mmPrintLevel(mol) >= 2 && !(mol->flags3 & kMm3NoRigidMoves);
    const double savedWindow = mol->search.energyWindow;
    McEnergyChanges changes(sizes.window);
    McAcceptance acceptance(sizes.window);
    std::vector<double> saved, reference;
    int noProgress = 0, restarts = 0, result = 0;
    for (int step = 0; step < mol->search.maxIterations; ++step) {
        // The start temperature is read anew each step, because the heating below raises it on the
        // record.
        const double t =
            monteCarloTemperature(mol->search.startTemperature, floor, step, mol->search.maxIterations);
        const double before = mol->energy;
        // The window is widened by 2RT, about 4 kcal/mol at 1000 K, so that a hot walk may record
        // higher conformers; savedWindow remains the measure of progress.
        mol->search.energyWindow = savedWindow + 2.0 * kGasConstantKcal * t;
        saved = mol->coords;
        // Step 0 runs the starting geometry unmoved and is always accepted, which gives the walk
        // its first point.
        if (step > 0) applyMoves(mol, counts, sizes, noProgress);
        if (keepReference) reference = mol->coords;

        int rc = runAndRecordConformer(mol, list, step, torsions, kHoldEverything);
        const double e = mol->energy;
        if (rc == kConfKeywordFailure) {
            result = kConfKeywordFailure;
            break;
        }
        if (rc == kConfNotConverged && step == 0) rc = 1;
        if (rc > 0) {
            noProgress = 0;
            if (e < list->lowestEnergy + mol->search.energyWindow) restarts = 0;
        } else if (rc == kConfDuplicate || rc == kConfSymmetricDuplicate) {
            ++noProgress;
        } else if (rc != kConfOutsideWindow && e >= list->lowestEnergy + savedWindow) {
            ++noProgress;
        }

        if (step > 0) {
            const double change = std::fabs(before - e);
            // The step fell back into the minimum it left. noProgress counts events, not steps: a
            // duplicate that lands here adds one above, one here and one on rejection.
            if (change < 1.0 && classifySimilarity(mol, saved.data(), mol->coords.data(), before, e) != 0) {
                rc = kConfSameMinimum;
                ++noProgress;
            } else if (e < kNoEnergy && before < kNoEnergy) {
                // A run without an energy (1e38) would swamp the ring and heat the walk 50-fold.
                const double hotter = changes.record(change, t, mol->search.startTemperature);
                if (hotter > 0.0) {
                    mol->search.startTemperature = hotter;
                    printMsg("  Increasing initial temperature\n");
                }
            }
        }
        if (noeCheckCount(mol) > 0 && !(mol->flags3 & kConfIgnoreNoes))
            countSatisfiedNoe(mol, mol->coords.data(), nullptr);

        bool accepted = step == 0;
        // A plain duplicate may still be accepted, so the walk can pass through known minima. A
        // climb of 1 kcal/mol at 300 K is accepted about 19 times in 100.
        if (step > 0 && rc != kConfNotConverged && rc != kConfSameMinimum && rc != kConfSymmetricDuplicate)
            accepted = e < before || confRandomReal() < std::exp((before - e) / (kGasConstantKcal * t));
        acceptance.record(step, accepted);
        printConformerLine(mol, list, step, t, acceptance.percent(step), rc, accepted, torsions,
                           reference.empty() ? nullptr : reference.data(), nullptr, 0.0);

        if (noProgress > sizes.window) {
            // With maxRestarts 8 the walk restarts nine times, and the tenth stall ends it, unless
            // a good new conformer clears the count in between.
            if (restarts > sizes.maxRestarts) {
                callOutputCB(" \nNo improvements found, exiting search early\n");
                break;
            }
            ++restarts;
            noProgress = 0;
            const int entry = drawRestartEntry(mol, list, t);
            if (entry >= 0) {
                const double* xyz = list->coordsOf(entry);
                std::copy(xyz, xyz + 3 * static_cast<size_t>(mol->nAtoms), mol->coords.begin());
                // Energy and coordinates must change together, as the next step takes this energy
                // as its before value.
                mol->energy = list->confEnergies[static_cast<size_t>(entry)];
                char text[80];
                std::snprintf(text, sizeof text, "Restarting from a new minima %.3f\n", mol->energy * factor);
                callOutputCB(text);
                // Skips the rejection below, which would put the old geometry back over the
                // restart.
                continue;
            }
            // Nothing kept to restart from: the step counts as rejected.
            accepted = false;
        }
        if (!accepted) {
            mol->coords = saved;
            mol->energy = before;
            ++noProgress;
        }
    }
    // Both breaks also come through here, so the widened window never outlives the loop.
    mol->search.energyWindow = savedWindow;
    return result;
}

}  // namespace zq::searches
