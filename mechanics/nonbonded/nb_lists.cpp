// Neighbour lists of the list mode (atom and fragment Verlet lists, rebuild rule) and the distance tables.
#include "mechanics/nonbonded/nb_lists.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_cell_pairs.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_point_cells.h"
#include "mechanics/nonbonded/pbc_drivers.h"
#include "runtime/messages.h"

using zq::forcefield::kTypeTableSize;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;
using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

namespace {

using zq::molecule::AtomPairSet;

constexpr double kDefaultSkin = 2.0;  // Å, the molecule's default listSkin
constexpr int kDistColumns = 16;
constexpr int kListModeKeyRoom = 16;  // first key room of pair set 1 in the list mode, which adds no keys

// What the builders read of the molecule; defaults when the record has none.
struct ListContext {
    const MmMolecule* mol = nullptr;
    double skin = kDefaultSkin;
    double edge[3] = {0.0, 0.0, 0.0};  // Å; 0 on an axis that is not periodic
};

ListContext contextOf(const MmForceField& ff) {
    ListContext c;
    c.mol = ff.molecule;
    if (!c.mol) return c;
    c.skin = c.mol->periodic.listSkin;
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
        const double edge = c.edge[k], half = 0.5 * edge;
        double d = a[k] - b[k];
        // One edge without a branch, the usual case; a non-periodic axis takes none.
        d -= static_cast<double>(static_cast<int>(d > half) - static_cast<int>(d < -half)) * edge;
        if (std::fabs(d) > half && edge > 0.0) {
            d = a[k] - b[k];
            foldFully(d, edge);
        }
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
    if (!mol || mol->periodic.nGroups < 0) return false;
    const size_t nf = static_cast<size_t>(mol->periodic.nGroups);
    return mol->periodic.groupFirstAtom.size() >= nf && mol->periodic.groupLastAtom.size() >= nf;
}

// Fragment atom range clipped to the record's atoms; first > last when empty.
std::pair<int, int> fragmentRange(const MmMolecule* mol, int f, int n) {
    return {std::max(mol->periodic.groupFirstAtom[f], 0), std::min(mol->periodic.groupLastAtom[f], n - 1)};
}

// Makes the molecule's centre array, listRefCoords and atomWeights, and the plain-mean fragment centres.
bool makeCentres(MmMolecule* mol, int n) {
    const int nf = mol->periodic.nGroups;
    if (mol->coords.size() < 3 * static_cast<size_t>(n)) return false;
    try {
        const size_t slots = static_cast<size_t>(std::max(nf, mol->periodic.nUnits)) + 1;
        mol->periodic.groupCentres.assign(3 * slots, 0.0);
        mol->periodic.listRefCoords.assign(mol->coords.begin(),
                                           mol->coords.begin() + 3 * static_cast<size_t>(n));
        mol->periodic.atomWeights.assign(static_cast<size_t>(n), 1.0);
    } catch (const std::exception&) {
        return false;
    }
    for (int f = 0; f < nf; ++f) {
        const auto [first, last] = fragmentRange(mol, f, n);
        if (first > last) continue;
        double* c = &mol->periodic.groupCentres[3 * static_cast<size_t>(f)];
        for (int a = first; a <= last; ++a)
            for (int k = 0; k < 3; ++k) c[k] += mol->coords[3 * static_cast<size_t>(a) + k];
        for (int k = 0; k < 3; ++k) c[k] /= (last - first + 1);
    }
    return true;
}

// Rows of a list over points: row r holds, ascending, the points k within cut of point r (distances folded
// by whole edges on periodic axes) with k > r, and r itself first when withSelf; excluded (may be null)
// drops atom pairs. Made through cells, so the build is linear in the points; the partners grow as needed
// from a first room of the points' density times the sphere volume. False when more than limit entries or
// no memory.
struct ListRows {
    std::vector<int32_t> rowStart;  // rows + 1 entries
    std::vector<int32_t> partners;
};

int64_t expectedEntries(const ListContext& c, const double* pts, int count, double cut, bool withSelf) {
    double volume = 1.0;
    for (int k = 0; k < 3; ++k) {
        if (c.edge[k] > 0.0) {
            volume *= c.edge[k];
            continue;
        }
        double a = 0.0, b = 0.0;
        for (int p = 0; p < count; ++p) {
            const double v = pts[3 * static_cast<size_t>(p) + k];
            if (!std::isfinite(v)) continue;
            a = p == 0 ? v : std::min(a, v);
            b = p == 0 ? v : std::max(b, v);
        }
        volume *= std::max(b - a, cut);
    }
    const double sphere = 4.0 / 3.0 * zq::units::kPi * cut * cut * cut;
    const double half = 0.5 * count * std::min(count / volume * sphere, static_cast<double>(count));
    return static_cast<int64_t>(1.1 * (half + (withSelf ? count : 0))) + 16;
}

// The builders' room, kept per thread: a rebuild reuses the cells and the arrays of the list it replaced,
// where fresh room cost a page fault every few kilobytes (each tens of microseconds on a virtual machine).
struct ListScratch {
    CellPairs pairs;
    PointCells cells;
    ListRows rows;
    std::vector<int32_t> row;
};

ListScratch& scratch() {
    thread_local ListScratch s;
    return s;
}

// Drops the excluded atom pairs from rows made in ascending order.
void dropExcluded(ExclusionWalk& excluded, ListRows& rows) {
    const int count = static_cast<int>(rows.rowStart.size()) - 1;
    int32_t kept = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t begin = rows.rowStart[static_cast<size_t>(i)],
                      end = rows.rowStart[static_cast<size_t>(i) + 1];
        rows.rowStart[static_cast<size_t>(i)] = kept;
        for (int32_t e = begin; e < end; ++e) {
            const int k = rows.partners[static_cast<size_t>(e)];
            if (k == i || !excluded.excluded(i, k)) rows.partners[static_cast<size_t>(kept++)] = k;
        }
    }
    rows.rowStart[static_cast<size_t>(count)] = kept;
    rows.partners.resize(static_cast<size_t>(kept));
}

bool buildRows(const ListContext& c, const double* pts, int count, double cut, bool withSelf,
               ExclusionWalk* excluded, ListRows& out) {
    const double cut2 = cut * cut;
    const int64_t limit = zq::molecule::atomPairSetMaxCapacity();
    PointCells& cells = scratch().cells;
    std::vector<int32_t>& row = scratch().row;
    CellPairs& pairs = scratch().pairs;
    if (pairs.build(pts, count, c.edge, cut) && pairs.rows(withSelf, limit, out.rowStart, out.partners)) {
        if (excluded) dropExcluded(*excluded, out);
        return true;
    }
    // Boxes too small for that stencil, and points that are not finite: a search point by point.
    try {
        out.rowStart.resize(static_cast<size_t>(count) + 1);
        out.partners.clear();
        out.partners.reserve(
            static_cast<size_t>(std::min(expectedEntries(c, pts, count, cut, withSelf), limit)));
        if (!cells.build(pts, count, c.edge, cut)) return false;
        for (int i = 0; i < count; ++i) {
            out.rowStart[static_cast<size_t>(i)] = static_cast<int32_t>(out.partners.size());
            const double* xi = pts + 3 * static_cast<size_t>(i);
            row.clear();
            cells.forCandidates(i, [&](int k, const double* xk) {
                if (k < i || (k == i && !withSelf)) return;
                if (foldedDistance2(c, xi, xk) <= cut2) row.push_back(k);
            });
            std::sort(row.begin(), row.end());
            for (int k : row) {
                if (excluded && k != i && excluded->excluded(i, k)) continue;
                if (static_cast<int64_t>(out.partners.size()) >= limit) return false;
                out.partners.push_back(k);
            }
        }
        out.rowStart[static_cast<size_t>(count)] = static_cast<int32_t>(out.partners.size());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Copies made rows into a caller's arrays (zeroed first); false when they cannot hold them.
bool copyRows(const ListRows& rows, int32_t* rowStart, int32_t* partners, int nRows, int capacity) {
    const int count = static_cast<int>(rows.rowStart.size()) - 1;
    if (!clearArrays(rowStart, partners, nRows, capacity, count)) return false;
    if (static_cast<int64_t>(rows.partners.size()) > capacity) return false;
    std::copy(rows.rowStart.begin(), rows.rowStart.end(), rowStart);
    std::copy(rows.partners.begin(), rows.partners.end(), partners);
    return true;
}

// The atom list's rows (the last atom's row empty).
bool atomRows(MmForceField& ff, const double* coords, ListRows& rows) {
    const ListContext c = contextOf(ff);
    const double cut = vdwCutoff(ff) + c.skin;
    if (mmPrintLevel(c.mol) > 4) printMsg("Update the list: Cutoff %12.5f\n", cut);
    ExclusionWalk excluded(ff.shortRangePairs, ff.nAtoms);
    return buildRows(c, coords, ff.nAtoms, cut, false, &excluded, rows);
}

// The fragment list's rows; without centres the molecule's centres are made first.
bool fragmentRows(MmForceField& ff, const double* centres, ListRows& rows) {
    MmMolecule* mol = ff.molecule;
    const ListContext c = contextOf(ff);
    const double cut = vdwCutoff(ff) + c.skin;
    if (mmPrintLevel(c.mol) > 3) printMsg("Update the list: Cutoff %12.5f\n", cut);
    if (!centres) {
        if (!makeCentres(mol, ff.nAtoms)) return false;
        centres = mol->periodic.groupCentres.data();
    }
    return buildRows(c, centres, mol->periodic.nGroups, cut, true, nullptr, rows);
}

void printFragmentList(const ListContext& c, const int32_t* rowStart, const int32_t* partners, int nf) {
    if (mmPrintLevel(c.mol) < 2) return;
    printMsg("***DEBUG*** Here is the list from verletlist() [group i j]\n");
    printEntries(rowStart, partners, nf);
}

// Rows into pair set 1's arrays; the arrays of the list they replace become the next build's room.
int storeInSet(MmForceField& ff, ListRows& rows) {
    AtomPairSet& set = ff.pairSets[1];
    set.nbIndex.swap(rows.rowStart);
    set.nbPairData.swap(rows.partners);
    return kNbListOk;
}

}  // namespace

int updateNbList(MmForceField* ff, const double* coords, int32_t* rowStart, int32_t* partners, int nRows,
                 int capacity) {
    if (!ff || ff->nAtoms <= 0) return kNbListOk;
    ListRows& rows = scratch().rows;
    if (!coords || !atomRows(*ff, coords, rows) || !copyRows(rows, rowStart, partners, nRows, capacity))
        return listFull();
    if (mmPrintLevel(ff->molecule) > 4) printEntries(rowStart, partners, ff->nAtoms);
    return kNbListOk;
}

int verletlist(MmForceField* ff, const double* centres, int32_t* rowStart, int32_t* partners, int nRows,
               int capacity) {
    if (!ff || !ff->molecule || !fragmentsHeld(ff->molecule)) return kNbListOk;
    ListRows& rows = scratch().rows;
    if (!fragmentRows(*ff, centres, rows) || !copyRows(rows, rowStart, partners, nRows, capacity))
        return listFull();
    printFragmentList(contextOf(*ff), rowStart, partners, ff->molecule->periodic.nGroups);
    return kNbListOk;
}

int rebuildNbAtomList(MmForceField* ff, const double* coords) {
    if (!ff || ff->nAtoms <= 0) return kNbListOk;
    ListRows& rows = scratch().rows;
    if (!coords || !atomRows(*ff, coords, rows)) return listFull();
    storeInSet(*ff, rows);
    const AtomPairSet& set = ff->pairSets[1];
    if (mmPrintLevel(ff->molecule) > 4) printEntries(set.nbIndex.data(), set.nbPairData.data(), ff->nAtoms);
    return kNbListOk;
}

int rebuildNbFragmentList(MmForceField* ff, const double* centres) {
    if (!ff || !ff->molecule || !fragmentsHeld(ff->molecule)) return kNbListOk;
    ListRows& rows = scratch().rows;
    if (!fragmentRows(*ff, centres, rows)) return listFull();
    storeInSet(*ff, rows);
    const AtomPairSet& set = ff->pairSets[1];
    printFragmentList(contextOf(*ff), set.nbIndex.data(), set.nbPairData.data(),
                      ff->molecule->periodic.nGroups);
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
    if (mmPrintLevel(c.mol) > 4) printMsg("Update the list: Cutoff %12.5f\n", cut);
    int32_t count = 0;
    for (int j = 0; j < n; ++j) {
        rowStart[j] = count;
        const double* xj = coords + 3 * static_cast<size_t>(j);
        for (int f = 0; f < mol->periodic.nGroups; ++f) {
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
    if (mmPrintLevel(c.mol) > 4) printEntries(rowStart, partners, n);
    return kNbListOk;
}

int setupNbNeighbourList(MmForceField* ff, const double* coords) {
    if (!ff || !(ff->molFlags2 & kFfListMode) || ff->nAtoms <= 0) return kNbListOk;
    MmMolecule* mol = ff->molecule;
    // The list lives in the set's work arrays, sized by the build; its keys are not used in this mode.
    if (!zq::molecule::initAtomPairSet(ff->pairSets[1], ff->nAtoms + 1, kListModeKeyRoom))
        return kNbListNoMemory;
    if (mol && mol->periodic.atomNbList) {
        if (!coords)
            coords = mol->coords.size() >= 3 * static_cast<size_t>(ff->nAtoms) ? mol->coords.data() : nullptr;
        return rebuildNbAtomList(ff, coords);
    }
    // The first build makes the centres (and the rebuild rule's reference); later ones use the molecule's.
    const bool made =
        mol && !mol->periodic.listRefCoords.empty() && !mol->periodic.atomWeights.empty() &&
        mol->periodic.groupCentres.size() >= 3 * static_cast<size_t>(std::max(mol->periodic.nGroups, 0));
    return rebuildNbFragmentList(ff, made ? mol->periodic.groupCentres.data() : nullptr);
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
    const double d = moved + mol->periodic.listDisplacement;
    if (12.0 * d * d <= mol->periodic.listSkin * mol->periodic.listSkin) {
        mol->periodic.listDisplacement = d;
        return kNbListOk;
    }
    const int status = rebuildNbFragmentList(ff, centres);
    if (status != kNbListOk) return status;
    mol->periodic.listDisplacement = 0.0;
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
