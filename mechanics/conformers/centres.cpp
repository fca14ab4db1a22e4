// Bond neighbours, chirality signs, pyramidal centres and the search progress line.
#include "mechanics/conformers/centres.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "mechanics/conformers/branches.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"
#include "runtime/messages.h"

namespace zq::conformers {

namespace {

using zq::units::kDegPerRad;
// Answers questions about the bonds around one atom: which bond joins two atoms, which neighbour
// is heaviest, on which side the fourth neighbour lies, and whether a three-bonded centre can be
// inverted and which atoms move then. The answers rest on the molecule's bond lists, which must
// exist before these calls. calcChiralSigns and buildPyramidBiasList run the single-atom tests
// over the whole molecule and store the results in mol->search. Atom indices start at 0, except in
// constraint records, where they start at 1.
constexpr double kPlanarSum = 5.0;  // degrees from 360 within which a centre counts as planar
constexpr int kSmallFusedRing = 7;  // atoms; a centre whose three bonds lie in smaller rings never inverts

}  // namespace

int findBondOf(const MmMolecule* mol, int atom, int other) {
    if (!hasBondLists(mol)) {
        printMsg("DEBUG: atomBondList not allocated\n");
        return -1;
    }
    if (!validAtom(mol, atom)) return -1;
    for (int32_t b : atomBonds(mol, atom))
        if (otherBondAtom(mol->bonds[static_cast<size_t>(b)], atom) == other) return b;
    return -1;
}

// Returns -1 when no other neighbour exists. A bond index out of range excludes nothing, and among
// equal elements the first in bond order wins.
int heaviestOtherNeighbour(const MmMolecule* mol, int bond, int atom) {
    if (!hasBondLists(mol) || !validAtom(mol, atom)) return -1;
    const bool haveBond = bond >= 0 && bond < static_cast<int>(mol->bonds.size());
    int best = -1;
    for (int32_t b : atomBonds(mol, atom)) {
        const MmBond& rec = mol->bonds[static_cast<size_t>(b)];
        // The bond is recognised by its two atoms, not by its index, so a second record of the
        // same pair in the same order is skipped too.
        if (haveBond && rec.atomA == mol->bonds[static_cast<size_t>(bond)].atomA &&
            rec.atomB == mol->bonds[static_cast<size_t>(bond)].atomB)
            continue;
        const int other = otherBondAtom(rec, atom);
        if (best < 0 ||
            mol->atomicNumber[static_cast<size_t>(other)] > mol->atomicNumber[static_cast<size_t>(best)])
            best = other;
    }
    return best;
}

// Takes the normal of the plane through b1, b2 and b3 and tells on which side of it the direction
// between centre and b4 points. Swapping two of the three flips the sign; a centre and b4
// direction lying in the plane gives 0, with no tolerance.
int tripleProductSign(const double* centre, const double* b1, const double* b2, const double* b3,
                      const double* b4) {
    double u[3], v[3], w[3], c[3];
    zq::geometry::subVec3(b2, b1, u);
    zq::geometry::subVec3(b3, b1, v);
    zq::geometry::subVec3(b4, centre, w);
    zq::geometry::crossVec3(u, v, c);
    const double t = zq::geometry::dotVec3(c, w);
    return t > 0.0 ? 1 : t < 0.0 ? -1 : 0;
}

// Gives 1 or 2 for the two hands and 0 for no sign. The neighbours are taken in bond-list order,
// so signs compare only between geometries with the same bond order.
int getChiralSign(const MmMolecule* mol, int atom, int mode) {
    if (!hasBondLists(mol)) return kNoStructure;
    if (!validAtom(mol, atom)) return 0;
    std::vector<int32_t> b = bondListNeighbours(mol, atom);
    if (b.size() != 4) return 0;
    int32_t branches[4] = {b[0], b[1], b[2], b[3]};
    // Mode 2 also asks for four different branches. The call reorders its array, so it works on a
    // copy and b keeps the bond order for the sign.
    if (mode == 2 && countDistinctBranches(mol, branches, 4, atom) != 4) return 0;
    const int sign = tripleProductSign(atomCoords(mol, atom), atomCoords(mol, b[0]), atomCoords(mol, b[1]),
                                       atomCoords(mol, b[2]), atomCoords(mol, b[3]));
    return sign < 0 ? 2 : sign > 0 ? 1 : 0;
}

// Without bond lists the entries receive kNoStructure, yet the return value is still 1.
int calcChiralSigns(MmMolecule* mol, int mode) {
    if (!mol) return 1;
    mol->search.chiralSigns.resize(static_cast<size_t>(std::max(mol->nAtoms, 0)), 0);
    for (int i = 0; i < mol->nAtoms; ++i)
        mol->search.chiralSigns[static_cast<size_t>(i)] = getChiralSign(mol, i, mode);
    return 1;
}

// Returns 1 when the atom qualifies, filling whichever outputs were given. On 0, count and list
// are empty but record is left untouched.
int findPyramidalCenter(const MmMolecule* mol, int atom, MmConstraint* record, int* count,
                        std::vector<int32_t>* list, int mode) {
    if (count) *count = 0;
    if (list) list->clear();
    if (!hasBondLists(mol) || !validAtom(mol, atom)) return 0;
    const std::vector<int32_t> b = bondListNeighbours(mol, atom);
    if (b.size() != 3) return 0;
    const double sum =
        (zq::geometry::getAngle(atomCoords(mol, b[0]), atomCoords(mol, atom), atomCoords(mol, b[1])) +
         zq::geometry::getAngle(atomCoords(mol, b[0]), atomCoords(mol, atom), atomCoords(mol, b[2])) +
         zq::geometry::getAngle(atomCoords(mol, b[1]), atomCoords(mol, atom), atomCoords(mol, b[2]))) *
        kDegPerRad;
    // Three angles of 109.5 add up to 328.5 and pass; a sum of 358 is within 5 of flat and is
    // refused in mode 0.
    if (std::fabs(sum - 360.0) < kPlanarSum && mode == 0) return 0;

    std::vector<int32_t> side[3];
    int ringSize[3];
    for (int k = 0; k < 3; ++k) {
        walkFragment(mol, 1, atom, b[static_cast<size_t>(k)], -1, -1, side[k]);
        ringSize[k] = findBondRingPath(mol, atom, b[static_cast<size_t>(k)]).count();
    }
    // In mode 0 a neighbour that is a lone hydrogen rules the centre out.
    if (mode == 0)
        for (int k = 0; k < 3; ++k)
            if (side[k].size() == 1 && mol->atomicNumber[static_cast<size_t>(side[k][0])] == 1) return 0;
    const bool ring1 = ringSize[0] > 0, ring2 = ringSize[1] > 0, ring3 = ringSize[2] > 0;
    int32_t branches[3] = {b[0], b[1], b[2]};
    // Outside rings the three branches must differ; one ring bond is enough to skip this test.
    if (mode == 0 && !ring1 && !ring2 && !ring3 && countDistinctBranches(mol, branches, 3, atom) != 3)
        return 0;

    const size_t size1 = side[0].size(), size2 = side[1].size(), size3 = side[2].size();
    // Ring bonds decide first: with two of them, the side off the ring moves; with three, no side
    // hangs free and the centre itself moves. Otherwise the smallest side moves, the earlier one
    // on a tie, so sizes 4, 2, 2 move side 2.
    int moving = 3;                     // 0 the centre itself, k the side of neighbour k
    int order[3] = {b[0], b[1], b[2]};  // A, B and the moving neighbour
    if (mode == 2) {
        moving = 0;
    } else if (ring1 && ring2 && ring3) {
        // Rings of 6, 6 and 5 atoms refuse the centre in mode 0, while 6, 6 and 7 let it through.
        if (mode == 0 && ringSize[0] < kSmallFusedRing && ringSize[1] < kSmallFusedRing &&
            ringSize[2] < kSmallFusedRing)
            return 0;
        moving = 0;
    } else if (ring1 && ring2) {
        moving = 3;
    } else if (ring1 && ring3) {
        moving = 2;
    } else if (ring2 && ring3) {
        moving = 1;
    } else if (size1 <= size2 && size1 <= size3) {
        moving = 1;
    } else if (size2 <= size3) {
        moving = 2;
    } else {
        moving = 3;
    }
    // Puts the moving neighbour last, where the record expects it; with the centre moving, bond
    // order stays.
    if (moving == 1) order[0] = b[2], order[1] = b[1], order[2] = b[0];
    if (moving == 2) order[0] = b[0], order[1] = b[2], order[2] = b[1];
    if (record) {
        *record = MmConstraint{};
        record->kind = 8;
        record->atoms[0] = order[0] + 1;
        record->atoms[1] = order[1] + 1;
        record->atoms[2] = atom + 1;
        record->atoms[3] = order[2] + 1;
        record->target = 0.0;
    }
    // These indices start at 0, unlike those in the record.
    const std::vector<int32_t> movers = moving == 0 ? std::vector<int32_t>{atom} : side[moving - 1];
    if (count) *count = static_cast<int>(movers.size());
    if (list) *list = movers;
    return 1;
}

// Handles just the one atom given, passing everything on unchanged.
int findPyramidalCenters(const MmMolecule* mol, int atom, MmConstraint* record, int* count,
                         std::vector<int32_t>* list, int mode) {
    return findPyramidalCenter(mol, atom, record, count, list, mode);
}

int buildPyramidBiasList(MmMolecule* mol) {
    if (!mol) return kNoStructure;
    // Clearing before the bond-list check keeps a failed call from leaving an earlier list behind.
    mol->search.pyramidBias.clear();
    mol->search.nPyramidBias = 0;
    if (!hasBondLists(mol)) return kNoStructure;
    for (int i = 0; i < mol->nAtoms; ++i) {
        MmConstraint record;
        if (findPyramidalCenter(mol, i, &record, nullptr, nullptr, 0) == 1)
            mol->search.pyramidBias.push_back(record);
    }
    mol->search.nPyramidBias = static_cast<int32_t>(mol->search.pyramidBias.size());
    return 0;
}

void printSearchProgress(const MmMolecule* mol, int examined, int tried, int kept) {
    const int total = mol ? std::abs(mol->search.maxIterations) : 0;  // MCCONFS= stores its count negative
    const double percent = total > 0 ? 100.0 * examined / total : 0.0;
    printMsg(" %5.1f%% completed. %d of %d conformers accepted", percent, kept, tried);
    // Pads the line for the widths of both counts, taking one digit as two: 7 of 150 gets 10 - 2 -
    // 3 = 5 blanks, and two very wide counts get none.
    const auto digits = [](int v) { return v < 100 ? 2 : v < 1000 ? 3 : v <= 9999 ? 4 : v <= 99999 ? 5 : 6; };
    for (int blanks = 10 - digits(kept) - digits(tried); blanks > 0; --blanks) printMsg(" ");
    printMsg("\n");
}

}  // namespace zq::conformers
