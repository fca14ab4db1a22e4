// Neighbour lists of the list mode (atom and fragment Verlet lists, rebuild rule) and the distance tables.
#include "mechanics/nonbonded/nb_lists.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/pbc_drivers.h"
#include "runtime/messages.h"

namespace zq::nonbonded {

namespace {

using zq::molecule::AtomPairSet;

constexpr double kDefaultSkin = 2.0;  // Å, the molecule's default listSkin
constexpr int kDistColumns = 16;

// What the builders read of the molecule; defaults when the record has none.
struct ListContext {
    const MmMolecule* mol = nullptr;
    double skin = kDefaultSkin;
    double edge[3] = {0.0, 0.0, 0.0};  // Å; 0 on an axis that is not periodic
    int printLevel = 0;
};

ListContext contextOf(const MmForceField& ff) {
    ListContext c;
    c.mol = ff.molecule;
    if (!c.mol) return c;
    c.skin = c.mol->listSkin;
    c.printLevel = c.mol->printLevel;
    const double box[3] = {c.mol->boxX, c.mol->boxY, c.mol->boxZ};
    const int32_t periodic[3] = {c.mol->periodicX, c.mol->periodicY, c.mol->periodicZ};
    for (int k = 0; k < 3; ++k) c.edge[k] = periodic[k] == 1 && box[k] > 0.0 ? box[k] : 0.0;
    return c;
}

// Squared length of a - b, each component folded into the box by whole edges on periodic axes (the
// periodic drivers take the same full image, so pieces more than 1.5 edges apart still meet).
double foldedDistance2(const ListContext& c, const double* a, const double* b) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        double d = a[k] - b[k];
        foldFully(d, c.edge[k]);
        s += d * d;
    }
    return s;
}

// Forward walk over the sorted exclusion keys for pairs met in ascending (i, j) order; the walk never
// passes the set's count. Sets made for fewer atoms than the molecule are asked pair by pair.
class ExclusionWalk {
  public:
    ExclusionWalk(const AtomPairSet& set, int n) : set_(set), ordered_(set.keyBase >= n) {}
    bool excluded(int i, int j) {
        if (set_.count <= 0) return false;
        if (!ordered_) return zq::molecule::hasAtomPair(set_, i, j) != 0;
        const zq::molecule::AtomPairKey key = zq::molecule::atomPairKey(set_, i, j);
        const int32_t end = std::min<int32_t>(set_.count, static_cast<int32_t>(set_.keys.size()));
        while (cursor_ < end && set_.keys[cursor_] < key) ++cursor_;
        return cursor_ < end && set_.keys[cursor_] == key;
    }
    void restart() { cursor_ = 0; }

  private:
    const AtomPairSet& set_;
    bool ordered_;
    int32_t cursor_ = 0;
};

int listFull() {
    printMsg("Unable to allocate room for pair list\n");
    return kNbListNoMemory;
}

// Zeroes both arrays (the builders' first step); false when the rows cannot be held.
bool clearArrays(int32_t* rowStart, int32_t* partners, int nRows, int capacity, int rowsNeeded) {
    if (!rowStart || nRows < rowsNeeded + 1 || capacity < 0 || (capacity > 0 && !partners)) return false;
    std::fill(rowStart, rowStart + nRows, 0);
    if (capacity > 0) std::fill(partners, partners + capacity, 0);
    return true;
}

void printEntries(const int32_t* rowStart, const int32_t* partners, int rows) {
    for (int r = 0; r < rows; ++r)
        for (int32_t e = rowStart[r]; e < rowStart[r + 1]; ++e) printMsg("%d %d %d\n", r, partners[e], e);
}

bool fragmentsHeld(const MmMolecule* mol) {
    if (!mol || mol->nGroups < 0) return false;
    const size_t nf = static_cast<size_t>(mol->nGroups);
    return mol->groupFirstAtom.size() >= nf && mol->groupLastAtom.size() >= nf;
}

// Fragment atom range clipped to the record's atoms; first > last when empty.
std::pair<int, int> fragmentRange(const MmMolecule* mol, int f, int n) {
    return {std::max(mol->groupFirstAtom[f], 0), std::min(mol->groupLastAtom[f], n - 1)};
}

// Makes the molecule's centre array, listRefCoords and atomWeights, and the plain-mean fragment centres.
bool makeCentres(MmMolecule* mol, int n) {
    const int nf = mol->nGroups;
    if (mol->coords.size() < 3 * static_cast<size_t>(n)) return false;
    try {
        const size_t slots = static_cast<size_t>(std::max(nf, mol->nUnits)) + 1;
        mol->groupCentres.assign(3 * slots, 0.0);
        mol->listRefCoords.assign(mol->coords.begin(), mol->coords.begin() + 3 * static_cast<size_t>(n));
        mol->atomWeights.assign(static_cast<size_t>(n), 1.0);
    } catch (const std::exception&) {
        return false;
    }
    for (int f = 0; f < nf; ++f) {
        const auto [first, last] = fragmentRange(mol, f, n);
        if (first > last) continue;
        double* c = &mol->groupCentres[3 * static_cast<size_t>(f)];
        for (int a = first; a <= last; ++a)
            for (int k = 0; k < 3; ++k) c[k] += mol->coords[3 * static_cast<size_t>(a) + k];
        for (int k = 0; k < 3; ++k) c[k] /= (last - first + 1);
    }
    return true;
}

}  // namespace

int updateNbList(MmForceField* ff, const double* coords, int32_t* rowStart, int32_t* partners, int nRows,
                 int capacity) {
    if (!ff || ff->nAtoms <= 0) return kNbListOk;
    const int n = ff->nAtoms;
    if (!coords || !clearArrays(rowStart, partners, nRows, capacity, n)) return listFull();
    const ListContext c = contextOf(*ff);
    const double cut = vdwCutoff(*ff) + c.skin;
    const double cut2 = cut * cut;
    if (c.printLevel > 4) printMsg("Update the list: Cutoff %12.5f\n", cut);
    ExclusionWalk excluded(ff->shortRangePairs, n);
    int32_t count = 0;
    for (int i = 0; i + 1 < n; ++i) {
        rowStart[i] = count;
        const double* xi = coords + 3 * static_cast<size_t>(i);
        for (int j = i + 1; j < n; ++j) {
            if (excluded.excluded(i, j)) continue;
            if (foldedDistance2(c, xi, coords + 3 * static_cast<size_t>(j)) > cut2) continue;
            if (count >= capacity) return listFull();
            partners[count++] = j;
        }
    }
    rowStart[n - 1] = count;
    rowStart[n] = count;
    if (c.printLevel > 4) printEntries(rowStart, partners, n);
    return kNbListOk;
}

int verletlist(MmForceField* ff, const double* centres, int32_t* rowStart, int32_t* partners, int nRows,
               int capacity) {
    if (!ff || !ff->molecule || !fragmentsHeld(ff->molecule)) return kNbListOk;
    MmMolecule* mol = ff->molecule;
    const int nf = mol->nGroups;
    if (!clearArrays(rowStart, partners, nRows, capacity, nf)) return listFull();
    const ListContext c = contextOf(*ff);
    const double cut = vdwCutoff(*ff) + c.skin;
    const double cut2 = cut * cut;
    if (c.printLevel > 3) printMsg("Update the list: Cutoff %12.5f\n", cut);
    if (!centres) {
        if (!makeCentres(mol, ff->nAtoms)) return listFull();
        centres = mol->groupCentres.data();
    }
    int32_t count = 0;
    for (int i = 0; i < nf; ++i) {
        rowStart[i] = count;
        const double* ci = centres + 3 * static_cast<size_t>(i);
        for (int k = i; k < nf; ++k) {
            if (foldedDistance2(c, ci, centres + 3 * static_cast<size_t>(k)) > cut2) continue;
            if (count >= capacity) return listFull();
            partners[count++] = k;
        }
    }
    rowStart[nf] = count;
    if (c.printLevel >= 2) {
        printMsg("***DEBUG*** Here is the list from verletlist() [group i j]\n");
        printEntries(rowStart, partners, nf);
    }
    return kNbListOk;
}

int updateNbMolList(MmForceField* ff, const double* /*centres*/, int32_t* rowStart, int32_t* partners,
                    int nRows, int capacity) {
    if (!ff || ff->nAtoms <= 0 || !ff->molecule || !fragmentsHeld(ff->molecule)) return kNbListOk;
    const MmMolecule* mol = ff->molecule;
    const int n = ff->nAtoms;
    if (mol->coords.size() < 3 * static_cast<size_t>(n) ||
        !clearArrays(rowStart, partners, nRows, capacity, n))
        return listFull();
    const double* coords = mol->coords.data();
    const ListContext c = contextOf(*ff);
    const double cut = vdwCutoff(*ff);
    const double cut2 = cut * cut;
    if (c.printLevel > 4) printMsg("Update the list: Cutoff %12.5f\n", cut);
    int32_t count = 0;
    for (int j = 0; j < n; ++j) {
        rowStart[j] = count;
        const double* xj = coords + 3 * static_cast<size_t>(j);
        for (int f = 0; f < mol->nGroups; ++f) {
            const auto [first, last] = fragmentRange(mol, f, n);
            if (last < j) continue;
            // Atom j itself never enters its own row.
            const int start = std::max(first, j + 1);
            bool near = false;
            for (int a = start; a <= last && !near; ++a)
                near = !zq::molecule::hasAtomPair(ff->shortRangePairs, j, a) &&
                       foldedDistance2(c, xj, coords + 3 * static_cast<size_t>(a)) <= cut2;
            if (!near) continue;
            for (int a = start; a <= last; ++a) {
                if (count >= capacity) return listFull();
                partners[count++] = a;
            }
        }
    }
    rowStart[n] = count;
    if (c.printLevel > 4) printEntries(rowStart, partners, n);
    return kNbListOk;
}

int setupNbNeighbourList(MmForceField* ff, const double* coords) {
    if (!ff || !(ff->molFlags2 & kFfListMode) || ff->nAtoms <= 0) return kNbListOk;
    MmMolecule* mol = ff->molecule;
    const int64_t m = static_cast<int64_t>(ff->nAtoms) + 1;
    const int64_t limit = zq::molecule::kAtomPairMaxCapacity;
    AtomPairSet& set = ff->pairSets[1];
    if (!zq::molecule::initAtomPairSet(set, static_cast<int>(m),
                                       static_cast<int>(std::min(2 * m * m, limit))))
        return kNbListNoMemory;
    const int64_t partnersWanted = std::min(m * m, limit);
    try {
        set.nbIndex.assign(static_cast<size_t>(m), 0);
        set.nbPairData.assign(static_cast<size_t>(partnersWanted), 0);
    } catch (const std::exception&) {
        return listFull();
    }
    const int rows = static_cast<int>(set.nbIndex.size());
    const int capacity = static_cast<int>(set.nbPairData.size());
    if (mol && mol->atomNbList) {
        if (!coords)
            coords = mol->coords.size() >= 3 * static_cast<size_t>(ff->nAtoms) ? mol->coords.data() : nullptr;
        return updateNbList(ff, coords, set.nbIndex.data(), set.nbPairData.data(), rows, capacity);
    }
    // The first build makes the centres (and the rebuild rule's reference); later ones use the molecule's.
    const bool made = mol && !mol->listRefCoords.empty() && !mol->atomWeights.empty() &&
                      mol->groupCentres.size() >= 3 * static_cast<size_t>(std::max(mol->nGroups, 0));
    return verletlist(ff, made ? mol->groupCentres.data() : nullptr, set.nbIndex.data(),
                      set.nbPairData.data(), rows, capacity);
}

double largestCoordChange(int n, const double* coords, const double* ref) {
    if (!coords || !ref || n <= 0) return 0.0;
    double d = 0.0;
    for (size_t k = 0; k < 3 * static_cast<size_t>(n); ++k) d = std::max(d, std::fabs(coords[k] - ref[k]));
    return d;
}

int applyNbListRebuildRule(MmForceField* ff, const double* centres, double moved, int* rebuilt) {
    if (rebuilt) *rebuilt = 0;
    if (!ff || !ff->molecule) return kNbListOk;
    MmMolecule* mol = ff->molecule;
    const double d = moved + mol->listDisplacement;
    if (12.0 * d * d <= mol->listSkin * mol->listSkin) {
        mol->listDisplacement = d;
        return kNbListOk;
    }
    AtomPairSet& set = ff->pairSets[1];
    const int status =
        verletlist(ff, centres, set.nbIndex.data(), set.nbPairData.data(),
                   static_cast<int>(set.nbIndex.size()), static_cast<int>(set.nbPairData.size()));
    if (status != kNbListOk) return status;
    mol->listDisplacement = 0.0;
    if (rebuilt) *rebuilt = 1;
    return kNbListOk;
}

int nbDistTableClass(int type) {
    if (type < 0 || type >= kTypeTableSize) return 0;
    const TypeProperty& p = typePropertyTable()[type];
    if (p.element == 1 && p.crd == 1) {
        switch (type) {
            case 5:
                return 2;
            case 21:
            case 24:
            case 29:
            case 50:
            case 52:
                return 3;
            case 31:
                return 4;
            case 23:
            case 27:
            case 28:
            case 36:
                return 5;
            case 71:
                return 6;
            default:
                return 1;
        }
    }
    return p.crd + 10 * p.element;
}

int writeNbDistTable(const MmForceField* ff, const double* coords, MmPropList* props) {
    if (!ff || ff->nAtoms <= 0) return kNbListOk;
    const int n = ff->nAtoms;
    const MmMolecule* mol = ff->molecule;
    if (!coords && mol && mol->coords.size() >= 3 * static_cast<size_t>(n)) coords = mol->coords.data();
    const int32_t* element = ff->element;
    if (!element && mol && mol->atomicNumber.size() >= static_cast<size_t>(n))
        element = mol->atomicNumber.data();
    if (!coords || ff->atomType.size() < static_cast<size_t>(n)) return kNbListOk;

    // Rows keyed by their first two columns, in order of first appearance.
    struct Table {
        std::vector<double> values;
        std::map<std::pair<int, int>, size_t> rowOf;
        double* row(int a, int b) {
            const auto found = rowOf.find({a, b});
            if (found != rowOf.end()) return &values[kDistColumns * found->second];
            const size_t r = rowOf.size();
            values.resize(values.size() + kDistColumns, 0.0);
            rowOf.emplace(std::make_pair(a, b), r);
            values[kDistColumns * r] = a;
            values[kDistColumns * r + 1] = b;
            return &values[kDistColumns * r];
        }
        int rows() const { return static_cast<int>(rowOf.size()); }
    };
    Table byType, byClass;
    try {
        for (int i = 0; i + 1 < n; ++i) {
            const double* xi = coords + 3 * static_cast<size_t>(i);
            for (int j = i + 1; j < n; ++j) {
                const double* xj = coords + 3 * static_cast<size_t>(j);
                const double dx = xi[0] - xj[0], dy = xi[1] - xj[1], dz = xi[2] - xj[2];
                const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
                const int ti = ff->atomType[i], tj = ff->atomType[j];
                double* row = byType.row(std::min(ti, tj), std::max(ti, tj));
                const double inv = 1.0 / (r + kPairGuard);
                const double inv2 = inv * inv, inv3 = inv2 * inv, inv4 = inv2 * inv2, inv6 = inv3 * inv3;
                if (zq::molecule::hasAtomPair(ff->pairSets[0], i, j)) {
                    row[2] += 1.0;
                    row[3] += inv4;
                    continue;
                }
                if (zq::molecule::hasAtomPair(ff->shortRangePairs, i, j)) continue;
                row[4] += 1.0;
                row[5] += inv;
                row[6] += inv2;
                row[7] += inv3;
                row[8] += inv4;
                row[9] += inv6;
                row[10] += inv6 * inv6;
                row[11] += inv6 * inv6 * inv6;
                const bool oneHydrogen = element && ((element[i] == 1) != (element[j] == 1));
                if (oneHydrogen && r < 2.5) {
                    row[15] += 1.0;
                    if (r < 2.0) row[14] += 1.0;
                }
            }
        }
        const int typeRows = byType.rows();
        for (int r = 0; r < typeRows; ++r) {
            const double* src = &byType.values[kDistColumns * static_cast<size_t>(r)];
            const int ca = nbDistTableClass(static_cast<int>(src[0]));
            const int cb = nbDistTableClass(static_cast<int>(src[1]));
            const int cMin = std::min(ca, cb), cMax = std::max(ca, cb);
            auto elementKey = [](int cls) { return cls >= 20 ? -(cls / 10) : -1; };
            const int eLow = std::min(elementKey(ca), elementKey(cb));
            const int eHigh = std::max(elementKey(ca), elementKey(cb));
            std::pair<int, int> keys[4] = {{cMin, cMax}, {eLow, eHigh}, {eLow, cMax}, {eHigh, cMin}};
            const int nKeys = cMin != cMax ? 4 : 3;
            for (int k = 0; k < nKeys; ++k) {
                double* dst = byClass.row(keys[k].first, keys[k].second);
                for (int col = 2; col < kDistColumns; ++col) dst[col] += src[col];
            }
        }
    } catch (const std::exception&) {
        printMsg("Unable to allocate memory for the non-bonded distance tables\n");
        return kNbListNoMemory;
    }
    addPropRec("NB_DISTTABLE", byType.rows(), kDistColumns, PROP_REALS, byType.values.data(), nullptr, props);
    addPropRec("NB_DISTTABLE_AT", byClass.rows(), kDistColumns, PROP_REALS, byClass.values.data(), nullptr,
               props);
    return kNbListOk;
}

}  // namespace zq::nonbonded
