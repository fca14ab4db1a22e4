// Non-bonded ranges and pair classes: the first sort of every pair and the grid of the cell methods.
#include "mechanics/nonbonded/nb_ranges.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_grid.h"
#include "mechanics/nonbonded/nb_lists.h"
#include "mechanics/nonbonded/nb_point_cells.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

using zq::molecule::AtomPairSet;

const double kDefaultNbRanges[kFfNbRanges] = {1.2, 8.5, 12.0, 0.001, 7.0, 9.5, 2e32, 4e32, 4.0, 0.5};

namespace {

constexpr double kFiniteCutoff = 2e16;
constexpr double kUnsetMin = 2e32, kUnsetMax = -2e32;

// First capacities of the touching, near and mid sets: 8n, 64n and 128n keys, but never more than the
// n(n + 1)/2 pairs a set of n atoms can hold: the zero-filled room of a small molecule's sets was mostly
// never used.
constexpr int kFirstCapacity[4] = {0, 8, 64, 128};
constexpr int kListModeClassRoom = 16;  // keys of each class set in the neighbour-list mode

int firstCapacity(int perAtom, int n) {
    const int64_t pairs = static_cast<int64_t>(n) * (n + 1) / 2;
    const int64_t c = std::min(static_cast<int64_t>(perAtom) * n, pairs);
    return static_cast<int>(std::min<int64_t>(c, zq::molecule::kAtomPairMaxCapacity));
}

// Brought into [-L/2, L/2] by whole edges. Closed form, so that a coordinate that is not finite ends the
// fold at once instead of shifting for ever.
double foldToBox(double d, double len) {
    if (!(len > 0.0) || !std::isfinite(len)) return d;
    const double h = 0.5 * len;
    if (d > h) d -= len * std::ceil((d - h) / len);
    if (d < -h) d += len * std::ceil((-h - d) / len);
    return d;
}

double pairRStar(const MmForceField& ff, int i, int j) {
    const size_t n = static_cast<size_t>(ff.nAtoms);
    const size_t types = static_cast<size_t>(std::max(ff.nVdwClasses, 0));
    if (ff.vdwClass.size() < n) return 0.0;
    const int ti = ff.vdwClass[static_cast<size_t>(i)], tj = ff.vdwClass[static_cast<size_t>(j)];
    if (ti < 0 || tj < 0) return 0.0;
    const size_t p = static_cast<size_t>(std::max(ti, tj)) + types * static_cast<size_t>(std::min(ti, tj));
    return p < ff.vdwRTable.size() ? ff.vdwRTable[p] : 0.0;
}

// Walks the pairs of a sorted set alongside an ascending walk over (i, j): skip() tells whether a pair is
// held. Sets made for fewer atoms than the molecule do not sort alike and are asked by bisection.
struct SetCursor {
    const AtomPairSet* set;
    int32_t at = 0;
    bool ordered;
    SetCursor(const AtomPairSet& s, int n) : set(&s), ordered(s.keyBase >= n) {}
    bool holds(int i, int j) {
        if (set->count <= 0) return false;
        if (!ordered) return zq::molecule::hasAtomPair(*set, i, j) != 0;
        const int64_t key = static_cast<int64_t>(i) * set->keyBase + j;
        while (at < set->count && set->keys[static_cast<size_t>(at)] < key) ++at;
        return at < set->count && set->keys[static_cast<size_t>(at)] == key;
    }
};

// Adds a pair met in ascending order; false when the set could not take it.
bool addInOrder(AtomPairSet& set, int i, int j) {
    const int32_t before = set.count;
    zq::molecule::addAtomPair(set, i, j);
    return set.count > before;
}

// Class of a pair that is neither excluded nor 1-4.
int pairClass(const MmForceField& ff, int i, int j, double r2, double touch2, double near2, double far2) {
    const double rStar = pairRStar(ff, i, j);
    if (r2 < touch2 * rStar * rStar) return kClassTouching;
    if (r2 < near2) return kClassNear;
    if (r2 < far2) return kClassMid;
    return kClassFar;
}

// Squared pair distances with each component folded by whole edges on the box's axes (none without a box).
// The box is checked once for a whole walk, and a component already within half an edge (most of them)
// skips the fold, which would leave it as it is.
class BoxFold {
  public:
    explicit BoxFold(const double* box) {
        for (int c = 0; c < 3; ++c) {
            on_[c] = box && box[c] > 0.0 && std::isfinite(box[c]);
            len_[c] = on_[c] ? box[c] : 0.0;
            half_[c] = 0.5 * len_[c];
        }
    }
    double distance2(const double* xi, const double* xj) const {
        double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
        for (int c = 0; c < 3; ++c)
            if (on_[c] && !(d[c] >= -half_[c] && d[c] <= half_[c])) d[c] = foldToBox(d[c], len_[c]);
        return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    }

  private:
    bool on_[3];
    double len_[3], half_[3];
};

// Keys written in order straight into a set's storage have the pages ahead of them made resident a block
// at a time: one call a block instead of a page fault every 512 keys.
constexpr int64_t kResidentBlockKeys = int64_t{1} << 18;

void makeRoomResident(AtomPairSet& set, int64_t& residentTo) {
    const int64_t to = std::min<int64_t>(set.capacity, static_cast<int64_t>(set.count) + kResidentBlockKeys);
    if (to > set.count) {
        const size_t bytes = static_cast<size_t>(to - set.count) * sizeof(zq::molecule::AtomPairKey);
        zq::molecule::populateForWrite(set.keys.data() + set.count, bytes);
    }
    residentTo = to;
}

// Every pair i < j in order, the far pairs counted one by one.
int sortAllPairs(MmForceField& ff, const double* x, const double* box, int64_t& farCount) {
    const int n = ff.nAtoms;
    const double touch2 = ff.nbRanges[kTouchFactor] * ff.nbRanges[kTouchFactor];
    const double near2 = ff.nbRanges[kNearRange] * ff.nbRanges[kNearRange];
    const double far2 = ff.nbRanges[kFarRange] * ff.nbRanges[kFarRange];
    SetCursor excluded(ff.shortRangePairs, n), pairs14(ff.pairSets[kClass14], n);
    const BoxFold fold(box);
    for (int i = 0; i < n; ++i) {
        const double* xi = x + 3 * static_cast<size_t>(i);
        for (int j = i + 1; j < n; ++j) {
            // Both cursors advance on every pair, so each walks its set once.
            const bool skipExcluded = excluded.holds(i, j);
            const bool skip14 = pairs14.holds(i, j);
            if (skipExcluded || skip14) continue;
            const double r2 = fold.distance2(xi, x + 3 * static_cast<size_t>(j));
            const int cls = pairClass(ff, i, j, r2, touch2, near2, far2);
            if (cls == kClassFar) {
                ++farCount;
            } else if (!addInOrder(ff.pairSets[cls], i, j)) {
                return 12;
            }
        }
    }
    return 0;
}

// Pairs of atoms below n held by the set (keys made for at least n atoms); with `other`, only those it
// does not hold as well.
int64_t heldPairs(const AtomPairSet& set, int n, const AtomPairSet* other) {
    const int32_t count = std::min<int32_t>(set.count, static_cast<int32_t>(set.keys.size()));
    int64_t held = 0;
    for (int32_t k = 0; k < count; ++k) {
        const int64_t i = set.keys[static_cast<size_t>(k)] / set.keyBase;
        const int64_t j = set.keys[static_cast<size_t>(k)] % set.keyBase;
        if (i >= j || j >= n) continue;
        if (other && zq::molecule::hasAtomPair(*other, static_cast<int>(i), static_cast<int>(j))) continue;
        ++held;
    }
    return held;
}

// Room in the (empty) class sets for the pairs the mean density gives in each shell, so that a large box
// does not grow them step by step (each step copying the keys); a denser molecule still grows them.
void presizeClassSets(MmForceField& ff, int n, const double edge[3], const double bbox[6],
                      double touchReach) {
    double volume = 1.0;
    for (int c = 0; c < 3; ++c) volume *= edge[c] > 0.0 ? edge[c] : std::max(bbox[c + 3] - bbox[c], 1.0);
    // pairs per cubic Å of radius
    const double half = 0.5 * n * n / volume * 4.0 / 3.0 * zq::units::kPi * 1.05;
    const double nearR = ff.nbRanges[kNearRange], farR = ff.nbRanges[kFarRange];
    const double shells[4] = {0.0, std::pow(touchReach, 3), std::pow(nearR, 3),
                              std::pow(farR, 3) - std::pow(nearR, 3)};
    for (int c = kClassTouching; c <= kClassMid; ++c) {
        const double want =
            std::min(half * shells[c], static_cast<double>(zq::molecule::atomPairSetMaxCapacity()));
        AtomPairSet& set = ff.pairSets[c];
        if (set.count == 0 && want > set.capacity && std::isfinite(want) &&
            !zq::molecule::initAtomPairSet(set, n, static_cast<int>(want)))
            zq::molecule::initAtomPairSet(set, n, 16);  // grown as needed, as without the estimate
    }
}

// The same classes from the pairs that can lie within the far range (or within the touching distance,
// should that reach further), found through cells: linear in the atoms. The keys are written in order
// straight into sets made at the sizes the mean density gives (grown only past them). The far pairs are
// counted as all pairs less the excluded, the 1-4 and the classified ones. False when the cells cannot be
// had or would not split the molecule.
bool sortNearPairs(MmForceField& ff, const double* x, const double* box, const double bbox[6],
                   int64_t& farCount, int& status) {
    const int n = ff.nAtoms;
    const double touch = ff.nbRanges[kTouchFactor];
    const double largestR =
        ff.vdwRTable.empty() ? 0.0 : *std::max_element(ff.vdwRTable.begin(), ff.vdwRTable.end());
    const double reach = std::max(ff.nbRanges[kFarRange], std::fabs(touch) * largestR);
    if (!(reach > 0.0) || !std::isfinite(reach)) return false;
    double edge[3] = {0.0, 0.0, 0.0};
    bool split =
        false;  // some axis holds three cells; else every pair is a candidate and the walk is cheaper
    for (int c = 0; c < 3; ++c) {
        if (box) edge[c] = box[c] > 0.0 && std::isfinite(box[c]) ? box[c] : 0.0;
        split = split || (edge[c] > 0.0 ? edge[c] : bbox[c + 3] - bbox[c]) >= 3.0 * reach;
    }
    if (!split) return false;
    PointCells cells;
    struct Near {
        int j;
        double r2;
    };
    std::vector<Near> row;
    try {
        if (!cells.build(x, n, edge, reach)) return false;
        row.reserve(512);
    } catch (const std::exception&) {
        return false;
    }
    const double touch2 = touch * touch;
    const double near2 = ff.nbRanges[kNearRange] * ff.nbRanges[kNearRange];
    const double far2 = ff.nbRanges[kFarRange] * ff.nbRanges[kFarRange];
    const double reach2 = reach * reach;
    presizeClassSets(ff, n, edge, bbox, touch * largestR);
    SetCursor excluded(ff.shortRangePairs, n), pairs14(ff.pairSets[kClass14], n);
    const BoxFold fold(box);
    int64_t counts[kClassFar] = {};
    int64_t residentTo[kClassFar] = {};
    for (int i = 0; i < n; ++i) {
        const double* xi = x + 3 * static_cast<size_t>(i);
        row.clear();
        // Only pairs within the reach can be in a class; they are taken in the order of their atoms.
        cells.forCandidatesAbove(i, [&](int k, const double* xk) {
            const double r2 = fold.distance2(xi, xk);
            if (r2 <= reach2) row.push_back({k, r2});
        });
        std::sort(row.begin(), row.end(), [](const Near& a, const Near& b) { return a.j < b.j; });
        for (const Near& p : row) {
            const bool skipExcluded = excluded.holds(i, p.j);
            const bool skip14 = pairs14.holds(i, p.j);
            if (skipExcluded || skip14) continue;
            const int cls = pairClass(ff, i, p.j, p.r2, touch2, near2, far2);
            if (cls == kClassFar) continue;
            // Keys come in ascending order: written straight behind the last while the set has room.
            AtomPairSet& set = ff.pairSets[cls];
            if (set.count < set.capacity) {
                if (set.count >= residentTo[cls]) makeRoomResident(set, residentTo[cls]);
                set.keys[static_cast<size_t>(set.count++)] = static_cast<int64_t>(i) * set.keyBase + p.j;
                zq::molecule::markAtomPairSetChanged(set);
            } else if (!addInOrder(set, i, p.j)) {
                status = 12;
                return true;
            } else {
                residentTo[cls] = set.count;  // new storage: its room is made resident from here
            }
            ++counts[cls];
        }
    }
    const int64_t classified = counts[kClassTouching] + counts[kClassNear] + counts[kClassMid];
    const int64_t all = static_cast<int64_t>(n) * (n - 1) / 2;
    farCount = all - heldPairs(ff.shortRangePairs, n, nullptr) -
               heldPairs(ff.pairSets[kClass14], n, &ff.shortRangePairs) - classified;
    return true;
}

void boundingBox(const double* x, int n, double bbox[6]) {
    for (int c = 0; c < 3; ++c) {
        bbox[c] = kUnsetMin;
        bbox[c + 3] = kUnsetMax;
    }
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            bbox[c] = std::min(bbox[c], x[3 * static_cast<size_t>(i) + c]);
            bbox[c + 3] = std::max(bbox[c + 3], x[3 * static_cast<size_t>(i) + c]);
        }
}

int sortPairClasses(MmForceField& ff, const double* x, const double* box, double bbox[6]) {
    const int n = ff.nAtoms;
    boundingBox(x, n, bbox);
    // The cells need sets whose keys sort like the pairs (made for at least n atoms).
    const bool keyed = ff.shortRangePairs.keyBase >= n && ff.pairSets[kClass14].keyBase >= n;
    int64_t farCount = 0;
    int status = 0;
    if (!keyed || !sortNearPairs(ff, x, box, bbox, farCount, status)) {
        for (int c = kClassTouching; c <= kClassMid; ++c) {
            ff.pairSets[c].count = 0;
            zq::molecule::markAtomPairSetChanged(ff.pairSets[c]);
        }
        farCount = 0;
        status = sortAllPairs(ff, x, box, farCount);
    }
    if (status != 0) return status;
    ff.pairsClassified = 1;
    const int64_t total =
        static_cast<int64_t>(ff.pairSets[1].count) + ff.pairSets[2].count + ff.pairSets[3].count + farCount;
    ff.nbPairTotal = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    return 0;
}

const int32_t* vectorOrNull(const std::vector<int32_t>& v, size_t need) {
    return v.size() >= need && need > 0 ? v.data() : nullptr;
}

// The pairs a sort would meet: every pair but the excluded and the 1-4 ones (a 1-4 pair put back by a
// released constraint is in the second set only).
int32_t unexcludedPairs(const MmForceField& ff, int n) {
    int64_t held = ff.shortRangePairs.count;
    const AtomPairSet& pairs14 = ff.pairSets[kClass14];
    const int64_t base14 = pairs14.keyBase > 0 ? pairs14.keyBase : 1;
    for (int32_t k = 0; k < pairs14.count && static_cast<size_t>(k) < pairs14.keys.size(); ++k) {
        const int64_t key = pairs14.keys[static_cast<size_t>(k)];
        if (!zq::molecule::hasAtomPair(ff.shortRangePairs, static_cast<int>(key / base14),
                                       static_cast<int>(key % base14)))
            ++held;
    }
    const int64_t all = static_cast<int64_t>(n) * (n - 1) / 2 - held;
    return static_cast<int32_t>(std::clamp<int64_t>(all, 0, INT32_MAX));
}

int buildCellGrid(MmForceField& ff, const double* x, bool periodic) {
    MmMolecule* mol = ff.molecule;
    const int n = ff.nAtoms;
    double bounds[6];
    const double* boundsArg = nullptr;
    if (periodic) {
        double* edges[3] = {&mol->boxX, &mol->boxY, &mol->boxZ};
        if (*edges[0] != *edges[1] || *edges[0] != *edges[2]) {
            printMsg("Require square boundary %f x %f x %f \n", *edges[0], *edges[1], *edges[2]);
            const double mean = (*edges[0] + *edges[1] + *edges[2]) / 3.0;
            for (double* e : edges) *e = mean;
        }
        const double len = mol->boxX;
        const double w = ff.nbRanges[kCellWidth];
        if (w > 0.0 && len > 0.0 && std::isfinite(len / w) && len / w != std::floor(len / w)) {
            ff.nbRanges[kCellWidth] = len / (std::floor(len / w) + 1.0);
            mol->nbRanges[kCellWidth] = ff.nbRanges[kCellWidth];
        }
        for (int c = 0; c < 3; ++c) {
            bounds[c] = -0.5 * len;
            bounds[c + 3] = 0.5 * len;
        }
        boundsArg = bounds;
    }
    // The molecule's groups, else the record's copy, else single atoms.
    int nGroups = 0;
    const int32_t *first = nullptr, *last = nullptr;
    if (mol && mol->periodic.nGroups > 0) {
        const size_t g = static_cast<size_t>(mol->periodic.nGroups);
        first = vectorOrNull(mol->periodic.groupFirstAtom, g);
        last = vectorOrNull(mol->periodic.groupLastAtom, g);
        if (first && last) nGroups = mol->periodic.nGroups;
    }
    if (nGroups == 0 && ff.nAtomGroups > 0) {
        const size_t g = static_cast<size_t>(ff.nAtomGroups);
        first = vectorOrNull(ff.groupFirstAtom, g);
        last = vectorOrNull(ff.groupLastAtom, g);
        if (first && last) nGroups = ff.nAtomGroups;
    }
    if (nGroups == 0) first = last = nullptr;
    const int status = buildOctGrid(ff.cellGrid, nGroups, first, last, n, x, ff.nbRanges[kCellWidth],
                                    boundsArg, periodic ? 1 : 0);
    if (status != 0) return status;
    ff.nbPairTotal = unexcludedPairs(ff, n);
    return setupCellClasses(&ff, x);
}

}  // namespace

int classifyNbPair(double r2, double rStar, const MmForceField& ff) {
    const double touch = ff.nbRanges[kTouchFactor] * rStar;
    if (r2 < touch * touch) return kClassTouching;
    if (r2 < ff.nbRanges[kNearRange] * ff.nbRanges[kNearRange]) return kClassNear;
    if (r2 < ff.nbRanges[kFarRange] * ff.nbRanges[kFarRange]) return kClassMid;
    return kClassFar;
}

int buildNbGrid(MmForceField* ff, const double* coords) {
    if (!ff || !coords || ff->nAtoms <= 0) return 0;
    if (ff->pairsClassified) return 0;
    const int n = ff->nAtoms;
    MmMolecule* mol = ff->molecule;
    const bool periodic = mol && (ff->molFlags2 & kMm2BoxMask) == kMm2PeriodicBox;
    // The neighbour-list mode sums its pairs from its own list and builds no Hessian: the class sets would
    // hold every pair within the far range (kilobytes an atom) that nothing reads, so they stay empty.
    const bool listMode = (ff->molFlags2 & kFfListMode) != 0 && (ff->molFlags2 & kFfNbMethodMask) == 0;
    for (int c = kClassTouching; c <= kClassMid; ++c) {
        const int room = listMode ? kListModeClassRoom : firstCapacity(kFirstCapacity[c], n);
        if (!zq::molecule::initAtomPairSet(ff->pairSets[c], n, room)) return 12;
    }
    int status = 0;
    if (listMode) {
        ff->pairsClassified = 1;
        ff->nbPairTotal = unexcludedPairs(*ff, n);
        const bool solvation = (ff->molFlags2 & kMm2SolventMask) || (mol && (mol->flags2 & kMm2SolventMask));
        if (solvation) {
            double bbox[6];
            boundingBox(coords, n, bbox);
            status = buildOctGrid(ff->cellGrid, 0, nullptr, nullptr, n, coords, ff->nbRanges[kCellWidth],
                                  bbox, periodic ? 1 : 0);
        }
    } else if ((ff->molFlags2 & kFfNbMethodMask) == 0) {
        const double box[3] = {mol ? mol->boxX : 0.0, mol ? mol->boxY : 0.0, mol ? mol->boxZ : 0.0};
        double bbox[6];
        status = sortPairClasses(*ff, coords, periodic ? box : nullptr, bbox);
        if (status != 0) {
            for (int c = kClassTouching; c <= kClassMid; ++c) {
                ff->pairSets[c].count = 0;
                zq::molecule::markAtomPairSetChanged(ff->pairSets[c]);
            }
            ff->pairsClassified = 0;
            return status;
        }
        const bool solvation = (ff->molFlags2 & kMm2SolventMask) || (mol && (mol->flags2 & kMm2SolventMask));
        if (solvation)
            status = buildOctGrid(ff->cellGrid, 0, nullptr, nullptr, n, coords, ff->nbRanges[kCellWidth],
                                  bbox, periodic ? 1 : 0);
    } else {
        status = buildCellGrid(*ff, coords, periodic);
    }
    if (mmPrintLevel(ff) > 2) {
        printMsg("\n Sorted Non-bonded interactions:\n");
        zq::molecule::printTermCounts(ff);
    }
    return status;
}

void printAtomPairSet(const char* name, const AtomPairSet& set) {
    printMsg(" %s: (%d)", name ? name : "", set.count);
    const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
    for (int32_t k = 0; k < set.count && static_cast<size_t>(k) < set.keys.size(); ++k) {
        if (k % 10 == 0) printMsg(" \n ...%3d ) ", k + 1);
        const int64_t key = set.keys[static_cast<size_t>(k)];
        printMsg(" [ %3d %3d ]", static_cast<int>(key / base), static_cast<int>(key % base));
    }
    printMsg("\n");
}

int setEvalCounters(int h, int& g, int& debug, int& f, MmForceField* ff) {
    if (!ff) return 1;
    ff->nHessCalls = h;
    ff->nGradCalls = g;
    ff->nEnergyCalls = f;
    ff->debugLevels = static_cast<uint32_t>(debug);
    ff->dhdSize = 1;
    return 1;
}

}  // namespace zq::nonbonded
