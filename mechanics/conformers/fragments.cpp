// Fragment walks, the choice of the moving side and the rigid moves of internal coordinates.
#include "mechanics/conformers/fragments.h"

#include <algorithm>
#include <cmath>

#include "mechanics/conformers/conf_topology.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/sym_elements.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"

namespace zq::conformers {

namespace {

using zq::units::kRadPerDeg;
using zq::units::kDegPerRad;
// Finds which atoms move with a bond, angle or torsion and moves them rigidly. walkFragment floods
// the neighbour table outwards from one end of the coordinate, findMovingFragment runs it from
// both ends and picks a side, and moveIntCoordAtoms shifts or rotates that side. Bond rotations
// cache their side in the bond record, which prepareMovingSides can fill beforehand. The remaining
// functions invert pyramidal centres, rotate atoms by a mark array and label connected fragments.
// Constraint records hold 1-based atoms, whereas atom lists and marks are 0-based. The two marks
// here are negative to stay apart from 0 (unvisited) and branch numbers from 1.
constexpr int kStartMark = -1;
constexpr int kStopMark = -2;

// Does no range check, so the index must be validated first. The pointer leads into mol->coords,
// and writing through it moves the atom.
double* atomXyz(MmMolecule* mol, int atom) {
    return mol->coords.data() + 3 * static_cast<size_t>(atom);
}

// 0-based atom of a record slot (1-based, 0 none), -1 for none or out of range.
int recordAtom(const MmMolecule* mol, const MmConstraint* record, int slot) {
    const int atom = record->atoms[slot] - 1;
    return validAtom(mol, atom) ? atom : -1;
}

}  // namespace

// Floods all unmarked atoms reachable from atom and gives them the branch number; the caller has
// already marked atom itself. A result of -1 means the branch touches the start atom, so it closes
// a ring through the start-stop bond. The flood still runs to its end, because the caller needs
// the whole branch marked.
int fillBranch(const MmMolecule* mol, int atom, int branch, std::vector<int32_t>& marks) {
    // An explicit stack: a long chain must not exhaust the thread's stack.
    int result = 0;
    std::vector<int32_t> stack{atom};
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        for (int32_t n : tableNeighbours(mol, at)) {
            if (marks[static_cast<size_t>(n)] == kStartMark) {
                result = -1;
            } else if (marks[static_cast<size_t>(n)] == 0) {
                marks[static_cast<size_t>(n)] = branch;
                stack.push_back(n);
            }
        }
    }
    return result;
}

// Collects the atoms beyond stop as seen from start, one numbered branch per neighbour of stop.
// When the walk is refused the list comes back empty, which findMovingFragment relies on instead
// of the return code. An empty list can also come with kWalkOk, for instance for a torsion whose
// stop atom has no other neighbour.
int walkFragment(const MmMolecule* mol, int type, int a, int b, int c, int d, std::vector<int32_t>& list) {
    list.clear();
    if (!mol) return kWalkInRing;
    if (type <= 1 && !validAtom(mol, a)) return kWalkInRing;
    if (!validAtom(mol, b)) return kWalkBadStop;
    int start = 0, stop = 0, index = -1;
    switch (type) {
        case 1:
            start = a, stop = b;
            break;
        case 2:
            start = b, stop = c;
            break;
        case 3:
            start = b, stop = c, index = d;
            break;
        default:
            return kWalkInRing;  // no caller walks another type
    }
    if (!validAtom(mol, stop) || start == stop) return kWalkInRing;
    if (index != -1 && !validAtom(mol, index)) return kWalkInRing;

    std::vector<int32_t> marks(static_cast<size_t>(mol->nAtoms), 0);
    marks[static_cast<size_t>(start)] = kStartMark;
    marks[static_cast<size_t>(stop)] = kStopMark;
    std::vector<bool> loop(1, false);  // by branch number, from 1
    int branches = 0;
    for (int32_t n : tableNeighbours(mol, stop)) {
        // Skips start, and also a neighbour that an earlier branch has already reached through a
        // ring.
        if (marks[static_cast<size_t>(n)] != 0) continue;
        if (branches == kMaxWalkBranches) break;
        const int k = ++branches;
        marks[static_cast<size_t>(n)] = k;
        loop.push_back(fillBranch(mol, n, k, marks) == -1);
    }
    bool anyLoop = false;
    for (int k = 1; k <= branches; ++k) anyLoop = anyLoop || loop[static_cast<size_t>(k)];
    const auto collect = [&](auto take) {
        for (int i = 0; i < mol->nAtoms; ++i) {
            const int m = marks[static_cast<size_t>(i)];
            if (m > 0 && take(m)) list.push_back(i);
        }
    };

    // The end atom was not reached from stop, so the walk is repeated from start to that atom,
    // which then moves with whatever lies behind it. The nested call has no index and cannot
    // recurse again.
    if (index != -1 && marks[static_cast<size_t>(index)] == 0)
        return walkFragment(mol, 1, start, index, -1, -1, list);
    if (!anyLoop) {
        collect([](int) { return true; });
        // For a bond or an angle the stop atom itself moves. For a torsion it lies on the axis and
        // stays out of the list.
        if (index == -1 && type != 3) list.push_back(stop);
        return kWalkOk;
    }
    if (index == -1) {
        if (type != 3) return kWalkInRing;
        // With no end atom given, a ring bond can still turn the branches that do not lead back to
        // start. If stop carries a ring neighbour and a methyl group, the methyl atoms are
        // collected; without such a branch the result is kWalkRingTorsion.
        collect([&](int m) { return !loop[static_cast<size_t>(m)]; });
        return list.empty() ? kWalkRingTorsion : kWalkOk;
    }
    const int k = marks[static_cast<size_t>(index)];
    if (k <= 0) return kWalkInRing;
    // Both end atoms hang on the same ring-closing branch, so turning it would carry a along with
    // d.
    if (loop[static_cast<size_t>(k)] && validAtom(mol, a) && marks[static_cast<size_t>(a)] == k)
        return kWalkInRing;
    collect([k](int m) { return m == k; });
    return kWalkOk;
}

// Walks the coordinate from both ends and returns the side to move, or an empty list if neither
// can. The smaller side wins and a tie goes to the side of the last atom. If the first atom's side
// is chosen, the record is reversed, so callers have to read its atoms after this call.
std::vector<int32_t>& findMovingFragment(MmConstraint* record, std::vector<int32_t>& list, int kind,
                                         const MmMolecule* mol) {
    list.clear();
    if (!record || !mol) return list;
    const int a1 = record->atoms[0] - 1, a2 = record->atoms[1] - 1;
    const int a3 = record->atoms[2] - 1, a4 = record->atoms[3] - 1;
    std::vector<int32_t> side1, side2;
    if (kind == 1) {
        walkFragment(mol, 1, a1, a2, -1, -1, side1);
        walkFragment(mol, 1, a2, a1, -1, -1, side2);
    } else if (kind == 2) {
        walkFragment(mol, 2, a1, a2, a3, -1, side1);
        walkFragment(mol, 2, a3, a2, a1, -1, side2);
    } else {
        walkFragment(mol, 3, a1, a2, a3, a4, side1);
        walkFragment(mol, 3, a4, a3, a2, a1, side2);
    }
    const bool frozenInUse = (mol->flags & kMmFrozenAtoms) != 0;
    const auto movable = [&](const std::vector<int32_t>& side) {
        if (side.empty()) return false;
        if (!frozenInUse) return true;
        // One frozen atom is enough to rule out a side, since the side moves as a rigid whole.
        for (int32_t atom : side)
            if (mol->atomMobility[static_cast<size_t>(atom)] == 0) return false;
        return true;
    };
    const bool move1 = movable(side1), move2 = movable(side2);
    bool secondMoves = false;
    if (move1 && move2)
        secondMoves = side2.size() < side1.size();
    else if (move2)
        secondMoves = true;
    else if (!move1)
        return list;
    if (!secondMoves) {
        list = side1;
        return list;
    }
    list = side2;
    const int n = kind == 1 ? 2 : kind == 2 ? 3 : 4;
    // Puts the moving end last, as moveIntCoordAtoms expects: a torsion 1-2-3-4 becomes 4-3-2-1.
    // Only the slots used by this kind are swapped.
    for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(record->atoms[i], record->atoms[j]);
    return list;
}

// Kind 1 translates the list along the bond by amount; kinds 2 and 3 rotate it by amount in
// degrees. The result is 1 only for an unknown kind, so 0 does not prove that anything moved.
int moveIntCoordAtoms(MmMolecule* mol, const MmConstraint* record, int kind, double amount,
                      const std::vector<int32_t>& list) {
    if (kind < 1 || kind > 3) return 1;
    if (!mol || !record) return 0;
    const int p1 = recordAtom(mol, record, 0), p2 = recordAtom(mol, record, 1);
    const int p3 = kind == 1 ? -1 : recordAtom(mol, record, 2);
    // A torsion needs just its two middle atoms for the axis, which lets rotateBond pass a record
    // without end atoms.
    if (p1 < 0 && kind != 3) return 0;
    if (p2 < 0 || (kind != 1 && p3 < 0)) return 0;
    double axis[3], centre[3] = {0.0, 0.0, 0.0};
    if (kind == 1) {
        zq::geometry::subVec3(atomXyz(mol, p2), atomXyz(mol, p1), axis);
    } else if (kind == 3) {
        zq::geometry::subVec3(atomXyz(mol, p3), atomXyz(mol, p2), axis);
        for (int k = 0; k < 3; ++k) centre[k] = 0.5 * (atomXyz(mol, p2)[k] + atomXyz(mol, p3)[k]);
    } else {
        double u[3], v[3];
        zq::geometry::subVec3(atomXyz(mol, p1), atomXyz(mol, p2), u);
        zq::geometry::subVec3(atomXyz(mol, p3), atomXyz(mol, p2), v);
        // The axis is normal to the plane of the angle. For a straight angle the cross product
        // vanishes and the length test below ends the move.
        zq::geometry::crossVec3(u, v, axis);
        for (int k = 0; k < 3; ++k) centre[k] = atomXyz(mol, p2)[k];
    }
    const auto unit = [](double* v) {
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int k = 0; k < 3; ++k) v[k] /= len;
    };
    // Has to precede unit, which divides by the length.
    if (zq::geometry::sqLengthVec3(axis) < 1e-10) return 0;
    unit(axis);
    bool cleaned = false;
    for (double& c : axis)
        if (c * c < 1e-12) c = 0.0, cleaned = true;
    // Zeroing tiny components changes the length slightly, and the rotation needs a unit axis.
    if (cleaned) unit(axis);

    if (kind == 1) {
        for (int32_t atom : list) {
            if (!validAtom(mol, atom)) continue;
            double* p = atomXyz(mol, atom);
            for (int k = 0; k < 3; ++k) p[k] += amount * axis[k];
        }
        return 0;
    }
    double m[9];
    zq::geometry::axisAngleRotMat(m, amount * kRadPerDeg, axis);
    for (int32_t atom : list) {
        if (!validAtom(mol, atom)) continue;
        double* p = atomXyz(mol, atom);
        // The offsets are taken before p is overwritten, as each new coordinate depends on all
        // three old ones.
        const double dx = p[0] - centre[0], dy = p[1] - centre[1], dz = p[2] - centre[2];
        p[0] = centre[0] + m[0] * dx + m[3] * dy + m[6] * dz;
        p[1] = centre[1] + m[1] * dx + m[4] * dy + m[7] * dz;
        p[2] = centre[2] + m[2] * dx + m[5] * dy + m[8] * dz;
    }
    return 0;
}

// Differs from moveIntCoordAtoms in argument order: amount comes before kind. Both convert
// implicitly, so a swapped call still compiles.
int shiftIntCoord(MmMolecule* mol, const MmConstraint* record, double amount, int kind,
                  const std::vector<int32_t>& list) {
    return moveIntCoordAtoms(mol, record, kind, amount, list);
}

namespace {

MmConstraint bondRecord(const MmBond& bond) {
    MmConstraint record;
    record.kind = 3;
    record.atoms[1] = bond.atomA + 1;
    record.atoms[2] = bond.atomB + 1;
    return record;
}

// The moving side of a bond; the record used to find it may come back reversed and is thrown away.
std::vector<int32_t> movingSideOf(const MmMolecule* mol, const MmBond& bond) {
    MmConstraint scratch = bondRecord(bond);
    std::vector<int32_t> side;
    findMovingFragment(&scratch, side, 3, mol);
    return side;
}

}  // namespace

// Takes radians and converts to the degrees moveIntCoordAtoms expects. The axis runs from atomA to
// atomB whichever side moves, because the reversed scratch record is not used here.
int rotateBond(MmMolecule* mol, int bond, double angle) {
    if (!mol || bond < 0 || bond >= static_cast<int>(mol->bonds.size())) return 0;
    MmBond& b = mol->bonds[static_cast<size_t>(bond)];
    const MmConstraint record = bondRecord(b);
    if (!b.movingSide.empty()) return moveIntCoordAtoms(mol, &record, 3, angle * kDegPerRad, b.movingSide);
    // A worker slot never writes a bond record: it uses a side of its own.
    const std::vector<int32_t> side = movingSideOf(mol, b);
    if (mol->slotIndex == 0) b.movingSide = side;
    return moveIntCoordAtoms(mol, &record, 3, angle * kDegPerRad, side);
}

// Fills the cached sides of the rotatable bonds ahead of time, so that worker slots, which do not
// store one, need not repeat the walk on each rotation. It belongs after setupFlips, which clears
// the sides of the old list.
int prepareMovingSides(MmMolecule* mol) {
    if (!mol) return 0;
    for (int32_t index : mol->search.rotBonds) {
        if (index < 0 || index >= static_cast<int>(mol->bonds.size())) continue;
        MmBond& bond = mol->bonds[static_cast<size_t>(index)];
        if (bond.movingSide.empty()) bond.movingSide = movingSideOf(mol, bond);
    }
    return 0;
}

// Inverts a centre in one of two ways, noted in record->word: if the list starts with the centre
// (slot 2), the centre is pushed through the plane of its three neighbours; otherwise the listed
// atoms turn about the axis from slot 1 to the centre. Returns 1 for missing input or atoms.
int invertPyramidFlip(MmMolecule* mol, MmConstraint* record, const std::vector<int32_t>& list) {
    if (!mol || !record || list.empty()) return 1;
    const int a1 = recordAtom(mol, record, 0), a2 = recordAtom(mol, record, 1);
    const int ac = recordAtom(mol, record, 2), a4 = recordAtom(mol, record, 3);
    if (a1 < 0 || a2 < 0 || ac < 0 || a4 < 0) return 1;
    record->word = list.front() == ac ? 1 : 0;
    const double dihedral =
        zq::geometry::getDihedral(atomXyz(mol, a1), atomXyz(mol, a2), atomXyz(mol, ac), atomXyz(mol, a4)) *
        kDegPerRad;
    if (record->word) {
        double u[3], v[3], n[3], mid[3];
        zq::geometry::subVec3(atomXyz(mol, a4), atomXyz(mol, a1), u);
        zq::geometry::subVec3(atomXyz(mol, a2), atomXyz(mol, a1), v);
        zq::geometry::crossVec3(u, v, n);
        // The three neighbours lie on a line and define no plane, so the centre stays.
        if (zq::geometry::normalizeVec3(n) == 0) return 0;
        for (int k = 0; k < 3; ++k) mid[k] = 0.5 * (atomXyz(mol, a1)[k] + atomXyz(mol, a2)[k]);
        double toCentre[3];
        zq::geometry::subVec3(atomXyz(mol, ac), mid, toCentre);
        const double r = zq::geometry::lengthVec3(toCentre);
        const double h = zq::geometry::getAngle(atomXyz(mol, a4), mid, atomXyz(mol, ac));
        // The centre's distance from the line mid-a4 serves as its height over the plane: r = 0.8
        // and h = 30 degrees give 0.4, so the centre moves by 0.8 to end 0.4 on the other side.
        double o = r * std::sin(h);
        if (dihedral < 0.0) o = -o;
        double* centre = atomXyz(mol, ac);
        for (int k = 0; k < 3; ++k) centre[k] -= 2.0 * o * n[k];
        return 0;
    }
    // A dihedral within 5 degrees of 0 swings the long way round, away from the eclipsed position.
    double turned = dihedral;
    if (dihedral * dihedral < 25.0) turned = dihedral > 0.0 ? 10.0 : -10.0;
    // Mirrors the dihedral about 180: 150 turns by 60 to 210, which is -150. At 3 the substituted
    // 10 gives a turn of 340 and ends at -17. Exactly 0 takes the negative branch in both lines.
    const double rotation = dihedral > 0.0 ? 2.0 * (180.0 - turned) : -2.0 * (turned + 180.0);
    return moveIntCoordAtoms(mol, record, 3, rotation, list);
}

int rotateMarkedAtoms(MmMolecule* mol, int a, int b, double angle, const std::vector<int32_t>& marks) {
    if (!mol || !validAtom(mol, a) || !validAtom(mol, b)) return 0;
    return rotateMarkedAtoms(mol, atomXyz(mol, a), atomXyz(mol, b), angle, marks);
}

// Rotates the atoms marked 1 about the axis from a to b and tells whether any of them moved
// noticeably. The angle goes to the matrix routine unconverted, unlike the degrees of
// moveIntCoordAtoms.
int rotateMarkedAtoms(MmMolecule* mol, const double* a, const double* b, double angle,
                      const std::vector<int32_t>& marks) {
    if (!mol || !a || !b) return 0;
    // a may be the coordinates of a marked atom, which the loop rewrites.
    const double origin[3] = {a[0], a[1], a[2]};
    double axis[3];
    zq::geometry::subVec3(b, origin, axis);
    if (zq::geometry::normalizeVec3(axis) == 0) return 0;
    double r[9];
    zq::geometry::rotMatFromAxisAngle(r, angle, axis);
    int moved = 0;
    const int n = std::min(mol->nAtoms, static_cast<int>(marks.size()));
    for (int i = 0; i < n; ++i) {
        if (marks[static_cast<size_t>(i)] != 1) continue;
        double* p = atomXyz(mol, i);
        double d[3], q[3];
        zq::geometry::subVec3(p, origin, d);
        zq::geometry::mulMat3Vec3(d, r, q);
        double shift = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double next = origin[k] + q[k];
            shift += (next - p[k]) * (next - p[k]);
            p[k] = next;
        }
        // Compares squared lengths, so the threshold is a displacement of 0.2. Smaller moves are
        // still written to the coordinates but do not set the result.
        if (shift > 0.04) moved = 1;
    }
    return moved;
}

// Tells whether the marks split the molecule into a marked and an unmarked part; entries past
// nAtoms are ignored.
bool marksHoldZeroAndOne(const MmMolecule* mol, const std::vector<int32_t>& marks) {
    if (!mol) return false;
    const auto end = marks.begin() + std::min<std::ptrdiff_t>(std::max(mol->nAtoms, 0),
                                                              static_cast<std::ptrdiff_t>(marks.size()));
    return std::find(marks.begin(), end, 0) != end && std::find(marks.begin(), end, 1) != end;
}

// Reads the record's atoms as 0-based with negative for none, unlike the 1-based records elsewhere
// here. The first negative slot from the third on decides between distance, angle and dihedral. A
// bad atom gives NaN, which needs std::isnan because it equals nothing.
double zeroBasedCoordValue(const MmMolecule* mol, const MmConstraint& record) {
    const int* x = record.atoms;
    const int used = x[2] < 0 ? 2 : x[3] < 0 ? 3 : 4;
    if (!mol || !std::all_of(x, x + used, [&](int atom) { return validAtom(mol, atom); }))
        return std::nan("");
    const auto at = [&](int k) { return mol->coords.data() + 3 * static_cast<size_t>(x[k]); };
    if (used == 2) return zq::geometry::getDistance(at(0), at(1));
    if (used == 3) return zq::geometry::getAngle(at(0), at(1), at(2));
    return zq::geometry::getDihedral(at(0), at(1), at(2), at(3));
}

// Spreads mark 1 through unmarked atoms. Nonzero marks act as walls, so a caller can confine the
// walk by marking atoms beforehand. A start atom that is already marked keeps its mark but is
// still expanded.
void markConnectedAtoms(const MmMolecule* mol, int atom, std::vector<int32_t>& marks) {
    if (!mol || !validAtom(mol, atom) || marks.size() < static_cast<size_t>(mol->nAtoms)) return;
    if (marks[static_cast<size_t>(atom)] == 0) marks[static_cast<size_t>(atom)] = 1;
    std::vector<int32_t> stack{atom};
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        for (int32_t n : tableNeighbours(mol, at)) {
            if (marks[static_cast<size_t>(n)] != 0) continue;
            // Marking before the push keeps an atom from entering the stack twice.
            marks[static_cast<size_t>(n)] = 1;
            stack.push_back(n);
        }
    }
}

std::vector<int32_t>& clearAtomMarks(const MmMolecule* mol, std::vector<int32_t>& marks) {
    marks.assign(mol ? static_cast<size_t>(std::max(mol->nAtoms, 0)) : 0, 0);
    return marks;
}

// Numbers the connected fragments from 0 in order of their lowest atom and returns how many there
// are. Without a labels vector it just counts; for an empty molecule labels is left untouched.
int labelFragments(const MmMolecule* mol, std::vector<int32_t>* labels) {
    if (!mol || mol->nAtoms <= 0) return 0;
    std::vector<int32_t> own;
    std::vector<int32_t>& label = labels ? *labels : own;
    label.assign(static_cast<size_t>(mol->nAtoms), -1);
    std::vector<int32_t> marks;
    int fragments = 0;
    for (int i = 0; i < mol->nAtoms; ++i) {
        if (label[static_cast<size_t>(i)] != -1) continue;
        // Needed for each fragment: leftover marks of an earlier one would be relabelled by the
        // loop below.
        clearAtomMarks(mol, marks);
        markConnectedAtoms(mol, i, marks);
        for (int j = 0; j < mol->nAtoms; ++j)
            if (marks[static_cast<size_t>(j)] == 1) label[static_cast<size_t>(j)] = fragments;
        ++fragments;
    }
    return fragments;
}

}  // namespace zq::conformers
