// The conformer-search driver: what a search varies, its size and method, the slot molecules, and the common
// tail (populations, pruning, the closing line and the finish). The engine runs the method between them.
#include "mechanics/searches/conf_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/conf_output.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/flips.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/populations.h"
#include "mechanics/conformers/pruning.h"
#include "mechanics/conformers/search_size.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/pharmacophore/mm_pharm_match.h"
#include "mechanics/searches/conf_finish.h"
#include "mechanics/runs/conformer_runs.h"
#include "mechanics/runs/slot_pool.h"
#include "runtime/exit_reason.h"
#include "runtime/messages.h"

using zq::conformers::buildPyramidBiasList;
using zq::conformers::calcChiralSigns;
using zq::conformers::chooseConfMethod;
using zq::conformers::countConformers;
using zq::conformers::findFixedDihedrals;
using zq::conformers::findFlipBonds;
using zq::conformers::kConfAutomatic;
using zq::conformers::kConfFfTest;
using zq::conformers::kConfMonteCarlo;
using zq::conformers::kConfProfile;
using zq::conformers::kConfRotateTest;
using zq::conformers::kConfSystematic;
using zq::conformers::kMaxConfsExamined;
using zq::conformers::newConfListFor;
using zq::conformers::noeCheckCount;
using zq::conformers::prepareMovingSides;
using zq::conformers::setupFlips;
using zq::molecule::mmPrintLevel;
using zq::pharmacophore::matchMmPharmacophore;

using namespace zq::runs;  // the run room: slot pool, one conformer's run, sibling-engine runs

using zq::searches::finishConfSearch;
using zq::searches::kConfFinishFailed;

namespace {

constexpr int kListFailure = 12;
constexpr int kPruneFailure = -10;

// Tests' observer of the list before pruning; set only while no search runs.
zq::searches::testing::ConfListObserver g_observer = nullptr;
void* g_observerContext = nullptr;

// Ends a search before any list exists.
int refuse(const char* message) {
    printMsg("%s", message);
    return 1;
}

}  // namespace

namespace zq::searches::testing {
void observeListBeforePruning(ConfListObserver observer, void* context) {
    g_observer = observer;
    g_observerContext = context;
}
}  // namespace zq::searches::testing

int zq::searches::settleConfSearchSize(MmMolecule* mol) {
    const double estimate = countConformers(mol, 2);
    const int d = estimate >= 2147483647.0 ? 2147483647 : static_cast<int>(estimate);
    int& n = mol->search.maxIterations;
    if (mol->search.searchType == kConfSystematic) {
        const int asked = n > 0 ? n : 0;
        if (asked == 0 || d < asked) {
            n = d;
        } else if (d > asked) {
            n = asked;
            if (mol->search.sparseFraction == 0.0) {
                mol->search.sparseFraction = asked;
                mol->flags3 |= kMm3SlConfAnal;
            }
        }
        if (mol->search.sparseFraction > 0.0) {
            n = d;
            const double x = mol->search.sparseFraction;
            mol->search.sampleFraction = x > 1.0 && x >= d ? 0.0 : x > 1.0 ? x / d : x;
        }
    } else if (mol->search.searchType == kConfMonteCarlo) {
        const int bound = static_cast<int>(countConformers(mol, 3));
        if (d <= 1) {
            n = 1;
        } else if (n < 0) {
            n = -n;  // MCCONFS=n: exactly n steps
        } else {
            // Without a step count the walk takes the size bound too: all D combinations (up to 2^31 for a
            // large ring) are what the walk stands in for, not a number of steps it could take.
            n = std::min(n > 0 ? n : d, bound);
            if (mmPrintLevel(mol) != 0)
                printMsg("  Monte-Carlo search of at most %d steps for %.0f combinations\n", n, estimate);
        }
    } else {
        n = std::abs(n);
    }
    if (n == 0) n = d;
    const int method = mol->search.searchType;
    // The rotational-invariance test runs its 31 orientations whatever the flips would give.
    if (method == kConfRotateTest) return 0;
    if (n <= 1) {
        if (method != kConfProfile && method != kConfFfTest) {
            n = 1;
            mol->search.searchType = kConfSystematic;
        }
    } else if (n > kMaxConfsExamined && mol->search.sparseFraction == 0.0 && !(mol->flags3 & kMm3DryRun) &&
               method != kConfMonteCarlo && method != kConfProfile && method != kConfFfTest) {
        printMsg(
            "Number of expected conformers (%d) exceeds maximum allowed files (%d).\n.Unable to run "
            "conformational search \n  Perhaps use the SPARSE keyword.",
            n, kMaxConfsExamined);
        return 1;
    }
    return 0;
}

namespace {

// Gives each slot molecule of the pool the search's keywords, constraints and flip lists, and sets it up
// with a two-cycle run; before any worker exists.
int prepareSlotMolecules(MmMolecule* mol, int threads) {
    MmSlotPool* pool = mol->slotPool;
    const int slots = pool ? pool->slotCount : 0;
    if (threads > slots) {
        printMsg("CPUCNT=%d asks for more threads than the run's %d slots\n", threads, slots);
        return 1;
    }
    printMsg("\n Initializing %d threads\n", threads);
    for (int s = 0; s < threads; ++s) {
        MmMolecule* slot = pool->molecules[s].get();
        if (!slot) continue;
        // The driver's own keywords below are no user's: with an engine method they would be passed on to
        // every engine run of the slot (OPTCYCLES=2 making each a near single point).
        const std::string passOn = slot->passOnKeywords;
        setMmKeys(slot, "OPTCYCLES=2");
        for (int k = 0; k < mol->nDynCons && k < static_cast<int>(mol->dynConstraints.size()); ++k) {
            const MmConstraint& c = mol->dynConstraints[static_cast<size_t>(k)];
            setMmCons(slot, c.atoms[0], c.atoms[1], c.atoms[2], c.atoms[3], c.startValue, 0);
        }
        slot->search.rotBonds = mol->search.rotBonds;
        slot->search.nRotBonds = mol->search.nRotBonds;
        for (int32_t b : mol->search.rotBonds)
            if (b >= 0 && b < static_cast<int>(slot->bonds.size()))
                slot->bonds[static_cast<size_t>(b)].foldCount = mol->bonds[static_cast<size_t>(b)].foldCount;
        slot->search.confRings = mol->search.confRings;
        slot->search.nConfRings = mol->search.nConfRings;
        slot->search.confRingsBuilt = mol->search.confRingsBuilt;
        slot->search.flipAtoms = mol->search.flipAtoms;
        slot->search.nRingFlips = mol->search.nRingFlips;
        slot->search.pyramidFlips = mol->search.pyramidFlips;
        slot->search.pyramidFlipAtoms = mol->search.pyramidFlipAtoms;
        slot->search.nPyramidFlips = mol->search.nPyramidFlips;
        slot->search.pyramidBias = mol->search.pyramidBias;
        slot->search.nPyramidBias = mol->search.nPyramidBias;
        slot->search.fixedDihedrals = mol->search.fixedDihedrals;
        slot->search.nFixedDihedrals = mol->search.nFixedDihedrals;
        runMechanicsChecked(slot);
        char keys[40];
        std::snprintf(keys, sizeof keys, "OPTCYCLES=%d", mol->maxCycles);
        setMmKeys(slot, keys);
        slot->passOnKeywords = passOn;
    }
    return 0;
}

int pruneAndSort(MmMolecule* mol, MmConfList* list) {
    const int method = mol->search.pruneMethod;
    if (method == 0) {
        const int finalMode = noeCheckCount(mol) != 0 && !(mol->flags3 & kMm3IgnoreNoes) ? 13 : 5;
        if (pruneConformers(mol, list, finalMode) == kPruneFailure ||
            sortConformers(mol, list) == kPruneFailure) {
            printMsg("Problem in final pass throught list\n");
            return kPruneFailure;
        }
    } else if (method >= 1 && method <= 9) {
        if (pruneConformers(mol, list, 33) == kPruneFailure) {
            printMsg("Problem in binning pass throught list\n");
            return kPruneFailure;
        }
    } else if (method >= 10 && method <= 12) {
        if (pruneConformers(mol, list, 4) == kPruneFailure) {
            printMsg("Problem in cluster analysis\n");
            return kPruneFailure;
        }
    } else if (method != 99) {
        printMsg(" Unexpected prune method %d... pruning is not done correctly!\n", method);
    }
    return 0;
}

void searchTail(MmMolecule* mol, MmConfList* list, int& result) {
    double factor = 1.0;
    char unit[zq::molecule::kEnergyUnitLabelSize] = "";
    zq::molecule::getEnergyUnitLabel(mol->flags2, &factor, nullptr, nullptr, unit);
    if (g_observer) g_observer(mol, list, g_observerContext);
    calcBoltzmannPopulation(mol, list);
    result = pruneAndSort(mol, list);
    const bool output = mmPrintLevel(mol) != 0;
    if (mol->search.maxIterations == 1 && output) printMsg("  Only 1 conformer\n");
    int kept = 0;
    for (int i = 0; i < list->count; ++i) kept += list->kept(i) ? 1 : 0;
    if (mol->search.searchFlag == 0 && output) {
        if (kept == 0)
            printMsg("   No conformers remain.\n\n");
        else if (kept == 1)
            printMsg("  Only 1 conformer remains.  Energy %12.4f %s\n", list->lowestEnergy * factor, unit);
        else
            printMsg("  Lowest energy conformation %12.4f %s\n", list->lowestEnergy * factor, unit);
    }
    if (kept == 0) {
        // No folder may stand for a conformer the pruning removed, nor for one of an earlier run.
        writeConformers(mol, list, nullptr);
        result = 0;
        return;
    }
    if (finishConfSearch(mol, list) == kConfFinishFailed && result == 0) result = 1;
}

// Whether the job applies NOE constraints (kinds 6 and 7) that it honours.
bool honoursNoes(const MmMolecule& mol) {
    if (!(mol.flags2 & kMm2HonorNoes) || !(mol.flags & kMmApplyConstraints)) return false;
    const size_t n = std::min(static_cast<size_t>(std::max(mol.nConstraints, 0)), mol.constraints.size());
    for (size_t k = 0; k < n; ++k)
        if (mol.constraints[k].kind == 6 || mol.constraints[k].kind == 7) return true;
    return false;
}

}  // namespace

bool zq::searches::beginConfSearch(MmMolecule* mol, ConfSearch& search, int* result) {
    *result = 0;
    // Pins hold the heavy atoms where the job starts, which a conformer's folder (rerun by the sibling
    // engine) or its engine run cannot know: that run would relax another structure than the search's.
    const int asked = mol->search.searchType;
    const bool handedOn = mol->search.searchFlag == 0 || mol->confEngineMode != 0;
    if (handedOn && asked != kConfProfile && asked != kConfFfTest &&
        (mol->options.pinMode != 0 || mol->nPinned > 0)) {
        printMsg(
            "\n PINHEAVY holds the heavy atoms where the job starts, which the conformers' folders and\n"
            " their runs by the sibling engine cannot know: search without PINHEAVY\n");
        exitWithReason(1, " PINHEAVY cannot be carried to the conformers' runs");
        *result = 1;  // a library caller's exit hook may return
        return false;
    }
    // An engine method relaxes each conformer in the sibling engine, whose run has no NOE restraints: the
    // honoured NOEs would shape the search's conformers and none of their engine runs.
    if (mol->confEngineMode != 0 && honoursNoes(*mol)) {
        printMsg(
            "\n HONOR_NOES restrains the search's conformers by their NOEs, which the engine method's runs\n"
            " cannot carry: search with a force field, or without HONOR_NOES\n");
        exitWithReason(1, " HONOR_NOES cannot be carried to the engine method's conformer runs");
        *result = 1;
        return false;
    }
    if (mol->search.searchFlag == 0 && mol->search.searchType != kConfFfTest)
        mol->flags |= kMmNoPreviousArchive;
    if (mol->search.searchType == kConfSystematic && (mol->flags3 & kMm3PharmGuided) &&
        !(mol->flags3 & kMm3StructTemplate)) {
        // A template no centre list can fill ends the search before any conformer is made; the check scales
        // the template as the search's first match does, and reports one level below the search (a silent
        // search stays silent: the matcher prints at any level but 0).
        const int check = matchMmPharmacophore(mol, mol->options.scaleSteps[0], nullptr, 1,
                                               std::max(mmPrintLevel(mol) - 1, 0), 0);
        if (check == -8) {
            if (mmPrintLevel(mol) != 0) printMsg(" Exiting early because there are no possible matches\n");
            return false;
        }
        if (check != 0) {
            *result = 1;
            return false;
        }
    }

    if ((mol->flags3 & kMm3FoldsConverted) && (mol->flags3 & kMm3IgnoreUserSel)) {
        mol->search.nRotBonds = 0;
        mol->search.nRingFlips = 0;
        mol->flags3 &= ~kMm3FoldsConverted;
    }
    if (mol->search.nRotBonds == 0 && mol->search.nRingFlips == 0 && !(mol->flags3 & kMm3FoldsConverted)) {
        std::vector<int32_t> folds, codes;
        if (findFlipBonds(mol, folds, codes) == zq::conformers::kNoStructure ||
            setupFlips(mol, folds.data(), codes.data()) == zq::conformers::kNoStructure) {
            *result = refuse("Error in determining bonds to rotate\n");
            return false;
        }
    }
    if (mol->flags3 & kMm3Thorough)
        for (int32_t b : mol->search.rotBonds) mol->bonds[static_cast<size_t>(b)].foldCount *= 3;
    // A bond whose dihedral the job holds is not the search's to turn; profiles drive their own coordinates.
    if (asked != kConfProfile && asked != kConfFfTest) zq::conformers::holdConstrainedBonds(mol);

    // The run's set-up turned the minimisation on already; this serves callers that start a search without
    // that set-up.
    if (zq::molecule::searchMinimises(mol)) mol->flags |= kMmOptimise;
    if (mol->search.searchType == kConfAutomatic) mol->search.searchType = chooseConfMethod(mol);
    if (settleConfSearchSize(mol) != 0) {
        *result = 1;
        return false;
    }

    calcChiralSigns(mol, 4);
    if (mol->search.pyramidBias.empty()) buildPyramidBiasList(mol);
    findFixedDihedrals(mol);
    // Slot molecules and workers only read the moving sides.
    prepareMovingSides(mol);

    search.list.reset(newConfListFor(mol));
    if (!search.list) {
        printMsg("Unable to create scratch memory for list");
        *result = kListFailure;
        return false;
    }
    mol->search.confList = std::shared_ptr<MmConfList>(search.list.get(), [](MmConfList*) {});

    // A job's own seed (RAND_SEED=) restarts the walk's draws; the dispatcher seeds only derived ones, and
    // the conformer runs inside the search must not reseed.
    if (mol->randomSeed != 0 && mol->randomSeed != -1) std::srand(static_cast<unsigned>(mol->randomSeed));
    if (mol->flags3 & kMm3DryRun) {
        mol->search.searchType = kConfMonteCarlo;
        mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
        mol->search.maxIterations = 1;
        mol->search.pruneMethod = 0;
    }

    search.constraintsBefore = mol->nConstraints;
    search.method = mol->search.searchType;
    const int method = search.method;
    if (mol->threadText[0] != '\0' && method >= kConfSystematic && method <= kConfFfTest)
        *result = prepareSlotMolecules(mol, std::atoi(mol->threadText));
    return true;
}

int zq::searches::endConfSearch(MmMolecule* mol, ConfSearch& search, int result) {
    const int method = search.method;
    if (mol->nConstraints > search.constraintsBefore) resetMmCons(mol, search.constraintsBefore);
    if (result == 0 && method != kConfProfile && method != kConfFfTest) searchTail(mol, search.list.get(), result);

    mol->search.confList.reset();
    mol->search.symConfList.reset();
    mol->search.simMaps.clear();
    mol->search.simMapSlots.clear();
    mol->search.simMapCount = 0;
    return result;
}
