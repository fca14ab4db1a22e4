// The conformer list: admission by energy window and duplicate test, storage and statistics.
#include "mechanics/conformers/conf_list.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>

#include "mechanics/conformers/conf_output.h"
#include "mechanics/conformers/pruning.h"
#include "mechanics/conformers/similarity.h"
#include "runtime/messages.h"
#include "runtime/timers.h"

namespace zq::conformers {

namespace {

// Takes each candidate's coordinates and energy from the molecule and decides whether they become
// a list entry. addConformer tests the energy window first, then compares the candidate with the
// kept entries, and only then calls storeConformer, which reuses a deleted slot or grows the
// arrays. A stored candidate may trigger pruning, after which the statistics are rebuilt and an
// intermediate save may be written. An energy of exactly 0 marks a deleted entry throughout, so
// loops run to count and skip those slots. Symmetric duplicates go to a second list held by the
// molecule's search settings.
constexpr int kFirstCapacity = 32;
constexpr int kNoMemory = 12;

// Process CPU time (s) of the last intermediate save, below 0 before the first; searches run one at a time.
std::atomic<double> g_lastSave{-1.0};
// Growths still to fail on purpose; each forced failure uses one up.
std::atomic<int> g_failGrowths{0};
testing::CandidateObserver g_candidateObserver = nullptr;
void* g_candidateContext = nullptr;

// Makes room for one more entry; false, with the list unchanged, when memory cannot be had.
bool growConfList(MmConfList* list, int atomCount) {
    // Capacity runs 0, 32, 56, 86: for example 1.25 * 32 + 16 = 56.
    const int newCapacity =
        list->capacity == 0 ? kFirstCapacity : static_cast<int>(1.25 * list->capacity) + 16;
    try {
        if (g_failGrowths.load() > 0) {
            --g_failGrowths;
            throw std::bad_alloc();
        }
        const size_t n = static_cast<size_t>(newCapacity);
        // The new coordinate arrays are built outside the list, so running out of memory here or
        // in the reserves leaves its entries and capacity as they were. The subtraction relies on
        // confCoords holding exactly capacity arrays.
        std::vector<std::vector<double>> fresh(n - static_cast<size_t>(list->capacity));
        for (auto& coords : fresh) coords.assign(3 * static_cast<size_t>(atomCount), 0.0);
        list->confCoords.reserve(n);
        list->confEnergies.reserve(n);
        list->confRecords.reserve(n);
        // Nothing below allocates.
        for (auto& coords : fresh) list->confCoords.push_back(std::move(coords));
        list->confEnergies.resize(n, 0.0);
        list->confRecords.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Raised last, once all three vectors have the new length.
    list->capacity = newCapacity;
    return true;
}

// A null record or an empty code never matches, so two conformers without codes are not taken as
// the same conformation.
bool sameCode(const ConfRecord* a, const ConfRecord& b) {
    return a && !a->code.empty() && !b.code.empty() && a->code == b.code;
}

}  // namespace

namespace testing {
void failNextGrowths(int n) {
    g_failGrowths = n;
}
void observeCandidates(CandidateObserver observer, void* context) {
    g_candidateObserver = observer;
    g_candidateContext = context;
}
}  // namespace testing

MmConfList* newConfList() {
    return new MmConfList();
}

MmConfList* newConfListFor(MmMolecule* /*mol*/) {
    return newConfList();
}

void freeConfList(MmConfList* list) {
    delete list;
}

void freeConfRecord(ConfRecord* record) {
    delete record;
}

int noeCheckCount(const MmMolecule* mol) {
    int n = 0;
    // Bounded by both the stored count and the vector's length, in case they differ.
    for (int k = 0; k < mol->nMovedCons && k < static_cast<int>(mol->movedCons.size()); ++k) {
        const int kind = mol->movedCons[static_cast<size_t>(k)].kind;
        if (kind == 6 || kind == 7) ++n;
    }
    return n;
}

// A constraint is met as soon as one atom pair across its two sides is closer than the target.
// Only kind 6 is measured; another kind is logged and adds nothing to the satisfied count.
int countSatisfiedNoe(const MmMolecule* mol, const double* coords, int* total) {
    const int checks = std::min(mol->nMovedCons, static_cast<int>(mol->movedCons.size()));
    int satisfied = 0;
    for (int k = 0; k < checks; ++k) {
        const MmConstraint& c = mol->movedCons[static_cast<size_t>(k)];
        if (c.kind != 6) {
            printMsg("DEBUG: do not know how to double check constraint %d (%d)\n", k, c.kind);
            continue;
        }
        // Each side: its atom (1-based in the record) and up to four equivalent atoms (0-based).
        auto side = [&](int s, int* out) {
            int n = 0;
            out[n++] = c.atoms[s] - 1;
            for (int e = 0; e < std::min(c.equivCount[s], 4); ++e) out[n++] = c.equivAtoms[s][e];
            return n;
        };
        // Five places: the named atom plus at most four equivalents.
        int a[5], b[5];
        const int na = side(0, a), nb = side(1, b);
        bool met = false;
        for (int i = 0; i < na && !met; ++i) {
            for (int j = 0; j < nb && !met; ++j) {
                // An atom number of 0 in the record becomes -1 here and is passed over, as is one
                // beyond the molecule.
                if (a[i] < 0 || b[j] < 0 || a[i] >= mol->nAtoms || b[j] >= mol->nAtoms) continue;
                const double* p = coords + 3 * a[i];
                const double* q = coords + 3 * b[j];
                const double d = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                           (p[2] - q[2]) * (p[2] - q[2]));
                met = d < c.target;
            }
        }
        if (met) ++satisfied;
    }
    if (total) *total = checks;
    return satisfied;
}

// Fills the first deleted slot if there is one, so a new entry need not be the last in the list.
int storeConformer(MmMolecule* mol, MmConfList* list, const ConfRecord* record) {
    int slot = 0;
    while (slot < list->count && list->kept(slot)) ++slot;
    if (slot == list->count) {
        // Growth comes before the count is raised, so a failure leaves no half-filled entry.
        if (list->count == list->capacity && !growConfList(list, mol->nAtoms)) return kNoMemory;
        ++list->count;
    }
    const size_t s = static_cast<size_t>(slot);
    std::copy(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms, list->confCoords[s].begin());
    list->confEnergies[s] = mol->energy;
    // A reused slot must not pass a deleted entry's record on.
    list->confRecords[s] = record ? *record : ConfRecord{};
    ConfRecord& stored = list->confRecords[s];
    // Whatever count the caller's record carried is replaced by one measured on the stored
    // coordinates.
    stored.noeSatisfied = 0;
    if (noeCheckCount(mol) > 0 && mol->nMovedCons > 0)
        stored.noeSatisfied = countSatisfiedNoe(mol, mol->coords.data(), nullptr);
    return 0;
}

int updateConfListStats(MmConfList* list) {
    // Starting from the opposite extremes lets the first kept entry set both; with nothing kept
    // they stay at 1e38 and -1e38, and the mean is 0.
    list->lowestEnergy = kNoEnergy;
    list->highestEnergy = -kNoEnergy;
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < list->count; ++i) {
        if (!list->kept(i)) continue;
        const double e = list->confEnergies[static_cast<size_t>(i)];
        list->lowestEnergy = std::min(list->lowestEnergy, e);
        list->highestEnergy = std::max(list->highestEnergy, e);
        sum += e;
        ++n;
    }
    list->meanEnergy = n > 0 ? sum / n : 0.0;
    return 1;
}

int addConformer(MmMolecule* mol, MmConfList* list, const ConfRecord* record) {
    if (g_candidateObserver) g_candidateObserver(mol, g_candidateContext);
    const double e = mol->energy;
    const double window = mol->search.energyWindow;
    // With a lowest energy of 5 and a window of 10, a candidate at 16 is refused and one at 15
    // goes on.
    if (list->count > 0 && e > list->lowestEnergy + window) return kConfOutsideWindow;
    if (list->count == 0) list->lowestEnergy = e;

    int n = 0;
    // A new minimum moves the window down, so entries now above it are deleted. If the lowest
    // falls from 5 to 2 with a window of 10, an entry at 13 goes and one at 11 stays.
    if (e < list->lowestEnergy) {
        list->lowestEnergy = e;
        for (int i = 0; i < list->count; ++i) {
            double& entry = list->confEnergies[static_cast<size_t>(i)];
            if (entry != 0.0 && entry > window + e)
                entry = 0.0;
            else
                ++n;
        }
    }

    // The first similar entry settles the outcome, except for symmetric matches that are to be
    // kept, which let the scan go on.
    for (int i = 0; i < list->count; ++i) {
        if (!list->kept(i)) continue;
        const size_t s = static_cast<size_t>(i);
        const int r =
            classifySimilarity(mol, mol->coords.data(), list->coordsOf(i), e, list->confEnergies[s]);
        if (r == 0) continue;
        // Result 3 is handled as a symmetric match unless both conformation codes exist and agree;
        // then it is an ordinary duplicate.
        if (r == 3 && !sameCode(record, list->confRecords[s])) {
            if (mol->flags3 & kConfKeepDegenerate) continue;
            MmConfList* sym = mol->search.symConfList.get();
            // A candidate already in the symmetric list is a plain duplicate; counting it again
            // would inflate the entry's weight.
            for (int j = 0; sym && j < sym->count; ++j) {
                if (!sym->kept(j)) continue;
                const int rs = classifySimilarity(mol, mol->coords.data(), sym->coordsOf(j), e,
                                                  sym->confEnergies[static_cast<size_t>(j)]);
                if (rs != 0 && rs != 3) return kConfDuplicate;
            }
            if (!sym) {
                // Created on first need, with freeConfList as the deleter.
                mol->search.symConfList.reset(newConfList(), freeConfList);
                sym = mol->search.symConfList.get();
            }
            // Stored before the count is raised, so a failed growth leaves the entry's weight
            // unchanged.
            if (storeConformer(mol, sym, nullptr) != 0) return kConfNoMemory;
            ++list->confRecords[s].symmetryCount;
            return kConfSymmetricDuplicate;
        }
        // The lower-energy geometry takes over the existing slot, so the number of entries stays
        // the same.
        if (e < list->confEnergies[s]) {
            list->confEnergies[s] = e;
            std::copy(mol->coords.begin(), mol->coords.begin() + 3 * mol->nAtoms,
                      list->confCoords[s].begin());
        }
        return kConfDuplicate;
    }

    if (storeConformer(mol, list, record) != 0) return kConfNoMemory;

    // With 1000 steps and 100 conformers to keep, the limit is 250 + 400 + 2 = 652, or 1102 when
    // all are kept.
    const int64_t examine = mol->search.maxIterations;
    const int64_t keep = mol->search.maxConformers;
    // In 64 bits: MAXCONFS and the step count may each be near the int range.
    const int64_t wide = (mol->flags3 & kConfKeepAll) ? keep + examine + 2
                                                      : static_cast<int64_t>(0.25 * examine) + 4 * keep + 2;
    // The lower bound of 1 keeps the returned limit positive, apart from the negative refusal
    // codes.
    const int limit = static_cast<int>(std::clamp<int64_t>(wide, 1, INT32_MAX));
    if (n + 1 >= limit) pruneConformers(mol, list, kPruneCluster);
    // Runs after pruning, so the next candidate's window starts from the entries that remain.
    updateConfListStats(list);

    if (!(mol->flags & kMmForBuilder)) {
        const double now = getCpuTime();
        const double last = g_lastSave.load();
        // A refresh time of 0 saves after every admission; otherwise the first admission saves,
        // and later ones once the interval has passed.
        if (mol->options.refreshTime == 0.0 || last < 0.0 || now - last > mol->options.refreshTime) {
            // The list may hold four times MAXCONFS and a quarter of the steps until it is pruned: a save
            // writes only the conformers the search could keep.
            writeConformers(mol, list, nullptr, std::max(mol->search.maxConformers, 0));
            // The clock is read again so that time spent writing does not count towards the next
            // interval.
            g_lastSave = getCpuTime();
        }
    }
    return limit;
}

// Copies the entries in use, deleted ones included, as independent arrays. Folder names and the
// folder count are not carried over.
MmConfList* copyConfList(const MmMolecule* /*mol*/, const MmConfList* list) {
    auto* copy = new MmConfList();
    const size_t n = static_cast<size_t>(list->count);
    // Capacity equals the count, matching the vectors' length as growConfList requires; the next
    // store without a deleted slot therefore grows the copy.
    copy->count = copy->capacity = list->count;
    copy->confCoords.assign(list->confCoords.begin(), list->confCoords.begin() + n);
    copy->confEnergies.assign(list->confEnergies.begin(), list->confEnergies.begin() + n);
    copy->confRecords.assign(list->confRecords.begin(), list->confRecords.begin() + n);
    copy->lowestEnergy = list->lowestEnergy;
    copy->highestEnergy = list->highestEnergy;
    copy->meanEnergy = list->meanEnergy;
    copy->partitionEnergyIncrement = list->partitionEnergyIncrement;
    return copy;
}

}  // namespace zq::conformers
