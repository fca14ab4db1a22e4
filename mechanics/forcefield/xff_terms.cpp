// Term storage shared by the generic X and SYBYL set-ups.
#include "mechanics/forcefield/xff_terms.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/connection_table.h"
#include "runtime/messages.h"

namespace zq::forcefield {

namespace {

constexpr double kAngleDegrees = 57.29577951308232;

// Room for need records and as many again, so that growing one term at a time stays linear.
size_t grown(size_t need) {
    return 2 * need;
}

}  // namespace

// Searches the neighbour list of a for b. An unconnected pair or an atom out of range gives 0, the
// same as a connection stored with value 0.
int XffTopology::valueOf(int a, int b) const {
    if (a < 0 || static_cast<size_t>(a) >= neighbours.size()) return 0;
    const auto& list = neighbours[static_cast<size_t>(a)];
    for (size_t m = 0; m < list.size(); ++m)
        if (list[m] == b) return values[static_cast<size_t>(a)][m];
    return 0;
}

// Copies the connection table into two parallel lists per atom: entry m of values belongs to entry
// m of neighbours. The two must be extended together.
XffTopology buildXffTopology(const MmForceField& ff) {
    XffTopology topo;
    const int n = ff.nAtoms;
    topo.neighbours.resize(static_cast<size_t>(std::max(n, 0)));
    topo.values.resize(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        // The connection table works with 1-based atoms here and in the returned list, while the
        // topology is 0-based.
        int atom = i + 1;
        int count = 0;
        int list[zq::molecule::kIcMaxListed + 1] = {};
        // The atom keeps its empty lists, so the positions of later atoms do not shift.
        if (zq::molecule::getIcNeighbours(ff.icTable, &atom, &count, list) == zq::molecule::kIcBadArgument)
            continue;
        for (int m = 0; m < count && m < zq::molecule::kIcMaxListed; ++m) {
            // Entries outside 1 to n are skipped, since later steps use the neighbours directly as
            // array indices.
            if (list[m] < 1 || list[m] > n) continue;
            topo.neighbours[static_cast<size_t>(i)].push_back(list[m] - 1);
            topo.values[static_cast<size_t>(i)].push_back(
                zq::molecule::getIcBondValue(ff.icTable, i, list[m] - 1));
        }
    }
    return topo;
}

// Counts what the bond i-j, with i below j, adds to the estimates. The comparisons follow the rule
// of the angle loops, where the bond to the lower end owns the angle. For a centre 0 bonded to 1
// and 2, the bond 0-1 counts one angle and 0-2 none.
void addPairEstimates(const XffTopology& topo, int i, int j, XffEstimates& est) {
    const auto& ni = topo.neighbours[static_cast<size_t>(i)];
    const auto& nj = topo.neighbours[static_cast<size_t>(j)];
    for (int m : nj)
        if (m > i) ++est.angles;
    for (int m : ni)
        if (m > j) ++est.angles;
    // Each list contains the other atom of the bond, hence the minus one: two atoms with four
    // neighbours each give 3 * 3 = 9. Combinations that close a three-membered ring are included,
    // so the number may be too high.
    est.torsions += (static_cast<int>(nj.size()) - 1) * (static_cast<int>(ni.size()) - 1);
}

// Resets the bond arrays to the term capacity, at least one entry, discarding earlier terms. An
// atomFirstBond of -1 means that no bond term starts at the atom.
int beginBondTerms(MmForceField& ff) {
    const size_t cap = static_cast<size_t>(std::max(ff.termCapacity, 1));
    try {
        ff.bondAtoms.assign(2 * cap, 0);
        ff.bondK.assign(cap, 0.0);
        ff.bondR0.assign(cap, 0.0);
        ff.bondClass.assign(cap, 0);
        ff.atomFirstBond.assign(static_cast<size_t>(std::max(ff.nAtoms, 1)), -1);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in bond tables\n");
        return kXffNoMemory;
    }
    return kXffOk;
}

// Stores a term at position count and advances it. The arrays grow if the connections outnumber
// the capacity: with capacity 10 and 10 terms stored, the next one makes room for 2 * (11 + 10) =
// 42.
void appendBondTerm(MmForceField& ff, int& count, int i, int j, double r0, double kStored) {
    const size_t t = static_cast<size_t>(count);
    if (t >= ff.bondK.size()) {
        // More connections than the record's estimate: the constraint terms behind keep their room.
        const size_t cap = grown(t + 1 + static_cast<size_t>(std::max(ff.termCapacity, 0)));
        ff.bondAtoms.resize(2 * cap, 0);
        ff.bondK.resize(cap, 0.0);
        ff.bondR0.resize(cap, 0.0);
        ff.bondClass.resize(cap, 0);
        if (ff.termGeom.size() < 2 * cap) ff.termGeom.resize(2 * cap, 0.0);
        ff.termCapacity = static_cast<int32_t>(cap);
    }
    // The lower atom always comes first, whichever order the caller used.
    ff.bondAtoms[2 * t] = std::min(i, j);
    ff.bondAtoms[2 * t + 1] = std::max(i, j);
    ff.bondR0[t] = r0;
    ff.bondK[t] = kStored;
    const int lo = std::min(i, j);
    // Only the first term is remembered, and only for the lower atom. An atom that is the higher
    // one in all its bonds keeps -1.
    if (ff.atomFirstBond[static_cast<size_t>(lo)] < 0) ff.atomFirstBond[static_cast<size_t>(lo)] = count;
    ++count;
}

// Takes nAngleTerms as the estimate left by the bond step and adds room for the angle constraints,
// so it has to run before that field is cleared. Both the angle and the out-of-plane arrays start
// zeroed.
int beginAngleTerms(MmForceField& ff) {
    ff.angleCapacity = ff.nAngleTerms + ff.nConsByKind[1] + 1;
    const size_t angles = static_cast<size_t>(std::max(ff.angleCapacity, 1));
    const size_t oop = static_cast<size_t>(std::max(ff.oopCapacity, 1));
    try {
        ff.harmAngleAtoms.assign(5 * angles, 0);
        ff.harmAngleParams.assign(2 * angles, 0.0);
        ff.oopAtoms.assign(8 * oop, 0);
        ff.oopParams.assign(oop, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in Angle/Oop tables\n");
        return kXffNoMemory;
    }
    return kXffOk;
}

void appendAngleTerm(MmForceField& ff, int& count, const int32_t record[5], double theta0Rad,
                     double kStored) {
    const size_t t = static_cast<size_t>(count);
    // Angle constraints go behind the terms, so the capacity always keeps their room.
    const size_t need = t + 1 + static_cast<size_t>(std::max(ff.nConsByKind[1], 0)) + 1;
    // The parameters hold two numbers per record, hence the doubled need. The tenth term with two
    // constraints needs 10 + 2 + 1 = 13 records, so fewer than 26 numbers trigger growth to 26
    // records.
    if (need * 2 > ff.harmAngleParams.size()) {
        const size_t cap = grown(need);
        ff.harmAngleAtoms.resize(5 * cap, 0);
        ff.harmAngleParams.resize(2 * cap, 0.0);
        ff.angleCapacity = static_cast<int32_t>(cap);
    }
    std::copy(record, record + 5, ff.harmAngleAtoms.begin() + static_cast<std::ptrdiff_t>(5 * t));
    ff.harmAngleParams[2 * t] = theta0Rad;
    ff.harmAngleParams[2 * t + 1] = kStored;
    ++count;
}

// Records take eight places although seven are given; the last is set to 0. Readers must step by
// eight.
void appendOopTerm(MmForceField& ff, int& count, const int32_t record[7], double kStored) {
    const size_t t = static_cast<size_t>(count);
    if (t >= ff.oopParams.size()) {
        const size_t cap = grown(t + 1);
        ff.oopAtoms.resize(8 * cap, 0);
        ff.oopParams.resize(cap, 0.0);
        ff.oopCapacity = static_cast<int32_t>(cap);
    }
    std::copy(record, record + 7, ff.oopAtoms.begin() + static_cast<std::ptrdiff_t>(8 * t));
    ff.oopAtoms[8 * t + 7] = 0;
    ff.oopParams[t] = kStored;
    ++count;
}

// Sizes the torsion arrays from the estimate in nTorsionTerms, which the caller later replaces by
// the real count. It also starts an empty set for the 1-4 pairs, and a failure there is reported
// as lack of memory too.
int beginTorsionTerms(MmForceField& ff) {
    const int estimate = std::max(ff.nTorsionTerms, 1);
    const size_t room = static_cast<size_t>(estimate) + 1;
    try {
        ff.torsionAtoms.assign(8 * room, 0);
        ff.torsionV.assign(4 * room, 0.0);
        ff.torsionAux.assign(room, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in Torsion tables\n");
        return kXffNoMemory;
    }
    if (!zq::molecule::initAtomPairSet(ff.pairSets[0], ff.nAtoms, estimate + 3)) {
        printMsg("Could not allocate memory for list of 14 interactions\n");
        return kXffNoMemory;
    }
    return kXffOk;
}

// Adds one torsion with four fold constants and an offset. The length of torsionAux stands for the
// capacity of all three arrays, so they must be resized together.
void appendTorsionTerm(MmForceField& ff, int& count, const int32_t record[7], const double v[4],
                       double offset) {
    const size_t t = static_cast<size_t>(count);
    if (t >= ff.torsionAux.size()) {
        const size_t cap = grown(t + 1);
        ff.torsionAtoms.resize(8 * cap, 0);
        ff.torsionV.resize(4 * cap, 0.0);
        ff.torsionAux.resize(cap, 0.0);
    }
    std::copy(record, record + 7, ff.torsionAtoms.begin() + static_cast<std::ptrdiff_t>(8 * t));
    ff.torsionAtoms[8 * t + 7] = 0;
    std::copy(v, v + 4, ff.torsionV.begin() + static_cast<std::ptrdiff_t>(4 * t));
    ff.torsionAux[t] = offset;
    ++count;
}

BondTermIndex::BondTermIndex(const MmForceField& ff) : n_(std::max<int64_t>(ff.nAtoms, 1)) {
    for (int t = 0; t < ff.nHarmBondTerms; ++t) {
        const int64_t a = ff.bondAtoms[2 * static_cast<size_t>(t)],
                      b = ff.bondAtoms[2 * static_cast<size_t>(t) + 1];
        // The key is lower * n + higher, unique because atoms stay below n: with n = 10 the bond
        // 3-7 has key 37. If a pair occurs twice, the first term stays.
        terms_.emplace(std::min(a, b) * n_ + std::max(a, b), t);
    }
}

// The order of the atoms does not matter. The result is the position of the bond term, or -1 when
// the atoms share none.
int BondTermIndex::find(int a, int b) const {
    const auto it = terms_.find(static_cast<int64_t>(std::min(a, b)) * n_ + std::max(a, b));
    return it == terms_.end() ? -1 : it->second;
}

// Covers the angle terms counted in nHarmAngleTerms at this moment; terms added later are not
// found. The 64-bit key joins centre and sorted ends: with n = 10 the angle 2-5-7 gives (5 * 10 +
// 2) * 10 + 7 = 527.
AngleIndex::AngleIndex(const MmForceField& ff) : n_(std::max<int64_t>(ff.nAtoms, 1)) {
    for (int t = 0; t < ff.nHarmAngleTerms; ++t) {
        const int32_t* r = ff.harmAngleAtoms.data() + 5 * static_cast<size_t>(t);
        const int64_t lo = std::min(r[2], r[4]), hi = std::max(r[2], r[4]);
        theta0_.emplace((r[3] * n_ + lo) * n_ + hi, ff.harmAngleParams[2 * static_cast<size_t>(t)]);
    }
}

// Terms store radians, so the value found is converted. The fallback is returned as given and must
// already be in degrees.
double AngleIndex::theta0Degrees(int centre, int a, int b, double fallback) const {
    const int64_t lo = std::min(a, b), hi = std::max(a, b);
    const auto it = theta0_.find((centre * n_ + lo) * n_ + hi);
    return it == theta0_.end() ? fallback : it->second * 57.29577951;
}

// Removes pairs that are also joined directly or through one atom. In a four-membered ring the
// outer atoms of a torsion are bonded, and in a five-membered ring they are the ends of an angle,
// so neither is a true 1-4 pair. Bond and angle counts must be final.
void cleanPairs14(MmForceField& ff) {
    zq::molecule::AtomPairSet& pairs = ff.pairSets[0];
    std::vector<zq::molecule::AtomPairKey> drop;
    for (int t = 0; t < ff.nHarmBondTerms; ++t)
        drop.push_back(zq::molecule::atomPairKey(pairs, ff.bondAtoms[2 * static_cast<size_t>(t)],
                                                 ff.bondAtoms[2 * static_cast<size_t>(t) + 1]));
    for (int t = 0; t < ff.nHarmAngleTerms; ++t) {
        const int32_t* r = ff.harmAngleAtoms.data() + 5 * static_cast<size_t>(t);
        // Angles stored with a zero constant remove their pair as well, since only the presence of
        // the term counts.
        drop.push_back(zq::molecule::atomPairKey(pairs, r[2], r[4]));
    }
    for (int i = 0; i < ff.nAtoms; ++i) drop.push_back(zq::molecule::atomPairKey(pairs, i, i));
    std::sort(drop.begin(), drop.end());
    // In a three-membered ring the same pair comes from a bond and from an angle. Sorting brings
    // equal keys together so that one of each remains.
    drop.erase(std::unique(drop.begin(), drop.end()), drop.end());
    zq::molecule::updateAtomPairSet(pairs, {}, drop);
}

// Current angle at the centre atom, converted from radians. Null coordinates give 0, which callers
// cannot tell from a real angle of zero.
double currentAngleDegrees(const double* coords, int a, int centre, int b) {
    if (!coords) return 0.0;
    return zq::geometry::getAngle(coords + 3 * static_cast<size_t>(a),
                                  coords + 3 * static_cast<size_t>(centre),
                                  coords + 3 * static_cast<size_t>(b)) *
           kAngleDegrees;
}

double currentDistance(const double* coords, int a, int b) {
    if (!coords) return 0.0;
    const double* p = coords + 3 * static_cast<size_t>(a);
    const double* q = coords + 3 * static_cast<size_t>(b);
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

}  // namespace zq::forcefield
