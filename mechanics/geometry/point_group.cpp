// Point-group search: symmetry elements, label and order, standard orientation, operations, and the
// tolerance-widening search for a higher approximate symmetry.
#include "mechanics/geometry/point_group.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "mechanics/geometry/sym_elements.h"
#include "mechanics/geometry/symmetrize.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"
#include "runtime/messages.h"

namespace zq::geometry {

namespace {

using V3 = std::array<double, 3>;

// The search's shortened constants, as in the element tests.
using zq::units::kPiShort;
using zq::units::kTwoPiShort;
constexpr int kMaxAxisOrder = 20;
// Doublings of the tolerance allowed after one orienting rotation.
constexpr int kMaxDoublings = 4;
// Single-precision values of the original search: sqrt 2, 1/sqrt 2, 0.01, 0.001 and the widening factor.
constexpr double kSqrt2F = 1.4142135381698608;
constexpr double kInvSqrt2F = 0.7071067690849304;
constexpr double kSameOpTolerance = 0.009999999776482582;
constexpr double kFrameTolerance = 0.0010000000474974513;
constexpr double kWidenFactor = 1.0499999523162842;
constexpr double kStrictTolerance = 1e-4;

constexpr double kX[3] = {1.0, 0.0, 0.0};
constexpr double kZ[3] = {0.0, 0.0, 1.0};

void setIdentity(double* m) {
    for (int k = 0; k < 9; ++k) m[k] = (k % 4 == 0) ? 1.0 : 0.0;
}

void printText(const char* text) {
    printFStr(text, static_cast<int>(std::strlen(text)));
}
void printLine(const char* text) {
    printFStrLn(text, static_cast<int>(std::strlen(text)));
}

// The element tests on one molecule.
struct Molecule {
    int nAtoms;
    const int* classes;
    double* coords;

    bool rotation(int order, const double* axis) const {
        return hasRotationAxis(order, axis, nAtoms, classes, coords);
    }
    bool mirror(const double* normal) const { return hasMirrorPlane(normal, nAtoms, classes, coords); }
    // A mirror plane with normal unit(u x v).
    bool mirrorNormalTo(const V3& u, const V3& v) const {
        double normal[3];
        unitCross(normal, u.data(), v.data());
        return unitVector(normal) == 1 && mirror(normal);
    }
    bool inversion() const { return hasInversionCentre(nAtoms, classes, coords); }
    // The highest order from `from` down to `to` that holds about the axis, or 0.
    int highestOrder(const double* axis, int from, int to) const {
        for (int n = from; n >= to; --n) {
            if (rotation(n, axis)) return n;
        }
        return 0;
    }
    int axisOrder(const double* axis) const { return std::max(highestOrder(axis, kMaxAxisOrder, 2), 1); }
};

// out = unit(a x v), false when a and v are parallel within 1e-8 rad: the cross product of nearly parallel
// unit vectors is rounding noise, and normalising it would give a direction not even perpendicular to a.
bool perpendicularUnit(const double* a, const double* v, double* out) {
    crossVec3(a, v, out);
    if (!(lengthVec3(out) >= 1e-8)) return false;
    return unitVector(out) == 1;
}

void rotated(double theta, const double* axis, const double* v, double* out) {
    double r[9];
    axisAngleRotMat(r, theta, axis);
    mulMat3Vec3(v, r, out);
}

// Atom directions and the bisectors between an atom and its image under the main axis miss the two-fold
// axes of a twisted D_n molecule (ethane turned by 20 degrees, tris-chelates). Such an axis carries the first
// atom off the main axis to an atom of its class at the same distance on the other side of the plane normal
// to a, and bisects the two projections; each such partner gives one candidate, offered to consider() until
// one scores.
template <typename Consider>
void twoFoldBetweenLayers(const Molecule& mol, const V3& a, Consider& consider) {
    // Unit projection of atom i on the plane normal to a, its height along a and its distance from a.
    auto project = [&](int i, V3& u, double& height, double& radius) {
        u = {mol.coords[3 * i], mol.coords[3 * i + 1], mol.coords[3 * i + 2]};
        height = dotVec3(u.data(), a.data());
        for (int k = 0; k < 3; ++k) u[k] -= height * a[k];
        radius = lengthVec3(u.data());
        return unitVector(u.data()) == 1;
    };
    int first = 0;
    V3 u0{};
    double h0 = 0.0;
    double r0 = 0.0;
    // An atom within the tolerance of the axis gives no usable direction.
    while (first < mol.nAtoms && !(project(first, u0, h0, r0) && !nearlyEqual(r0, 0.0))) ++first;
    if (first == mol.nAtoms) return;
    for (int j = 0; j < mol.nAtoms; ++j) {
        if (j == first || mol.classes[j] != mol.classes[first]) continue;
        V3 uj;
        double hj = 0.0;
        double rj = 0.0;
        if (!project(j, uj, hj, rj) || !nearlyEqual(hj, -h0) || !nearlyEqual(rj, r0)) continue;
        V3 v;
        for (int k = 0; k < 3; ++k) v[k] = u0[k] + uj[k];
        if (unitVector(v.data()) != 1) {
            // Opposite projections: the axis is perpendicular to both.
            unitCross(v.data(), a.data(), u0.data());
            if (unitVector(v.data()) != 1) continue;
        }
        consider(v, false);
        if (mol.rotation(2, v.data())) return;
    }
}

// The second frame axis b and c = a x b for main axis a of order n. A
// perpendicular axis of higher order than n (a two-fold axis when n is 1, a four- or five-fold axis of a
// spherical top) becomes the main axis and the search repeats.
void perpendicularAxes(const Molecule& mol, bool spherical, const double* principal, V3& a, int& n, V3& b,
                       V3& c, V3& mirrorNormal) {
    // n rises with each repeat (to 2, 4 or 5 at most), so a few rounds always end it.
    for (int round = 0; round < 8; ++round) {
        int best = 0;
        V3 kept{};
        auto consider = [&](const V3& v, bool own) {
            int score = 0;
            if (mol.rotation(2, v.data())) {
                score = (spherical && mol.rotation(4, v.data())) ? 4 : 2;
            } else if (spherical && n != 5 && mol.rotation(5, v.data())) {
                score = 5;
            }
            if (score > best || (score == best && own)) {
                best = score;
                kept = v;
            }
            if (score < 2) {
                V3 normal;
                unitCross(normal.data(), a.data(), v.data());
                if (unitVector(normal.data()) != 1 || !mol.mirror(normal.data())) return false;
                mirrorNormal = normal;
            }
            return true;
        };
        for (int i = 0; i < mol.nAtoms; ++i) {
            V3 v = {mol.coords[3 * i], mol.coords[3 * i + 1], mol.coords[3 * i + 2]};
            if (unitVector(v.data()) != 1) continue;
            const double along = dotVec3(v.data(), a.data());
            for (int k = 0; k < 3; ++k) v[k] -= along * a[k];
            if (unitVector(v.data()) != 1) continue;  // the atom lies on the main axis
            if (!consider(v, true)) continue;
            if (n >= 3) {
                // The bisector between the atom and its image under the main axis.
                V3 w;
                rotated(kPiShort / n, a.data(), v.data(), w.data());
                if (unitVector(w.data()) == 1) consider(w, false);
            }
        }
        if (best < 2) twoFoldBetweenLayers(mol, a, consider);

        if (best < 2) {
            // No perpendicular two-fold axis: take b in (or between) the vertical mirror planes.
            V3 u;
            if (perpendicularUnit(a.data(), mirrorNormal.data(), u.data())) {
                V3 w;
                rotated(kPiShort / (2 * n), a.data(), u.data(), w.data());
                b = mol.rotation(2, w.data()) ? w : u;
                unitCross(c.data(), a.data(), b.data());
            } else {
                const double* axis = principal;
                for (int k = 0; k < 3; ++k) {
                    if (!nearlyEqual(dotVec3(principal + 3 * k, a.data()), 0.0)) {
                        axis = principal + 3 * k;
                        break;
                    }
                }
                if (perpendicularUnit(a.data(), axis, c.data())) {
                    unitCross(b.data(), a.data(), c.data());
                } else {
                    // That axis lies along a: any direction perpendicular to a serves.
                    perpVec3(a.data(), b.data());
                    unitCross(c.data(), a.data(), b.data());
                }
            }
            return;
        }
        b = kept;
        unitCross(c.data(), a.data(), b.data());
        if (best <= n) return;
        a = kept;
        n = best;
    }
}

// A higher axis of a spherical top away from the current frame (a three-fold axis when only
// two-fold axes were found, a four- or five-fold one when a three-fold axis was); true when one was taken.
bool refineSphericalAxis(const Molecule& mol, const double* principal, int orderFrom, int orderTo, V3& a,
                         int& n, const V3& b) {
    for (double weight : {kSqrt2F, kInvSqrt2F}) {
        const int steps = 4 * n;
        for (int k = 1; k <= steps; ++k) {
            V3 d;
            if (k < steps) {
                V3 rb;
                rotated(k * kPiShort / steps, a.data(), b.data(), rb.data());
                for (int i = 0; i < 3; ++i) d[i] = weight * a[i] + rb[i];
            } else {
                d = {principal[0], principal[1], principal[2]};
            }
            if (unitVector(d.data()) != 1) continue;
            const int order = mol.highestOrder(d.data(), orderFrom, orderTo);
            if (order > 0) {
                a = d;
                n = order;
                return true;
            }
        }
    }
    return false;
}

// The orientation steps: rotate main axis a onto +z and b onto +x, polishing each, with the tolerance doubled
// whenever a rotation seems to lower the main order. Returns the main order measured last.
int orientFrame(const Molecule& mol, V3& a, V3& b, V3& c, double* orient, int order, int startOrder) {
    int measured = startOrder;
    // The frame must be orthonormal, or turning b onto x would tip a off z again.
    const double along = dotVec3(b.data(), a.data());
    for (int k = 0; k < 3; ++k) b[k] -= along * a[k];
    if (unitVector(b.data()) == 1) unitCross(c.data(), a.data(), b.data());
    auto rotateAll = [&](double theta, const double* axis) {
        double r[9];
        axisAngleRotMat(r, theta, axis);
        for (int i = 0; i < mol.nAtoms; ++i) mulMat3Vec3(mol.coords + 3 * i, r, mol.coords + 3 * i);
        for (V3* f : {&a, &b, &c}) {
            mulMat3Vec3(f->data(), r, f->data());
            unitVector(f->data());
        }
        matMul3(r, orient, orient);
        measured = mol.axisOrder(a.data());
        for (int d = 0; d < kMaxDoublings && measured < order; ++d) {
            setSymTolerance(2.0 * symTolerance());
            measured = mol.axisOrder(a.data());
        }
    };
    auto align = [&](V3& v, const double* target) {
        const double cosT = dotVec3(v.data(), target);
        if (1.0 - std::fabs(cosT) <= 1e-11) return;
        const double theta =
            std::fabs(cosT) <= 1e-4 ? -(kPiShort / 2 - cosT * (1.0 + cosT * cosT / 6.0)) : -std::acos(cosT);
        double axis[3];
        unitCross(axis, target, v.data());
        rotateAll(theta, axis);
    };
    // Turns the last sliver of v onto the target axis.
    auto polish = [&](V3& v, const double* target) {
        double s = 0.0;
        bool negative = false;
        for (double comp : v) {
            if (comp * comp < 0.95) {
                s += comp * comp;
            } else {
                negative = comp < 0.0;
            }
        }
        if (!(s > 2e-48)) return;
        double axis[3];
        unitCross(axis, target, v.data());
        if (!std::isfinite(axis[0]) || !std::isfinite(axis[1]) || !std::isfinite(axis[2])) return;
        const double theta = std::asin(std::sqrt(std::min(s, 1.0)));
        rotateAll(negative ? theta : -theta, axis);
    };
    align(a, kZ);
    polish(a, kZ);
    align(b, kX);
    polish(b, kX);
    return measured;
}

// The whole search; prints only when quiet is false. Returns the quiet status.
int searchPointGroup(int nAtoms, const int* classes, const double* coordsIn, PointGroupLabel& label,
                     int& order, double* coordsOut, double* orient, int& nOps, EquivalenceMap& map,
                     SymmetryOpList& ops, double tolerance, bool search1, int search2, bool quiet) {
    int status = 0;
    double tol = tolerance;  // the identification may raise it; the caller's value stays
    identifyPointGroup(nAtoms, classes, coordsIn, coordsOut, orient, label, order, tol, search1, search2);

    // Labels the operation list cannot hold become a subgroup that it can.
    const PointGroupLabel found = label;
    bool replaced = false;
    if (order == 3 && (label == "TH " || label == "OH " || label == "IH ")) {
        label = "S2N";
        replaced = true;
    } else if (label == "IH ") {
        label = "S2N";
        replaced = true;
    } else if (label == "KH ") {
        label = "C1 ";
    } else if ((label == "DNH" || label == "DND") && symmetryOpCount(label, order) > kMaxSymOps) {
        label = label == "DNH" ? "CNV" : "DN ";
        replaced = true;
    }
    if (replaced) {
        if (quiet) {
            status = -1;
        } else {
            printText("  Problems finding ");
            printFStrLn(found.text, 3);
            printText("  ...Defaulting to ");
            printFStrLn(label.text, 3);
        }
    }

    buildSymmetryOps(label, order, nAtoms, classes, coordsOut, orient, nOps, map, ops, tol);
    standardizeOrientation(nAtoms, nOps, classes, coordsOut, orient, ops, tol);

    // Operations that leave some atom without an image are dropped.
    int removed = 0;
    for (int i = 0; i < nAtoms;) {
        int lost = -1;
        for (int k = 0; k < nOps && lost < 0; ++k) {
            if (map.image(i, k) == 0) lost = k;
        }
        if (lost < 0) {
            ++i;
            continue;
        }
        map.removeColumn(lost, nOps);
        std::copy(ops.begin() + lost + 1, ops.begin() + nOps, ops.begin() + lost);
        --nOps;
        ++removed;
        i = 0;
    }
    if (removed > 0) {
        if (quiet) {
            status = removed;
        } else {
            printText(" System has approximate symmetry Group: ");
            printFStrLn(label.text, 3);
            const char* format = " Problems determining equivalent atoms.  Removing %d operations.";
            printFStrInt(format, &removed, static_cast<int>(std::strlen(format)));
            printLine(" ");
        }
    }
    if (quiet) return status;

    // Back to the input frame when the standard frame differs from it only by a symmetry operation.
    if (nOps <= 1) return status;
    if (nearlyEqual(orient[0], 1.0) && nearlyEqual(orient[4], 1.0) && nearlyEqual(orient[8], 1.0))
        return status;
    auto m = [&](int r, int c) { return orient[3 * (c - 1) + (r - 1)]; };
    auto zero = [&](double v) { return nearlyEqualTol(v, 0.0, kFrameTolerance); };
    auto one = [&](double v) { return nearlyEqualTol(v, 1.0, kFrameTolerance); };
    auto minusOne = [&](double v) { return nearlyEqualTol(v, -1.0, kFrameTolerance); };
    bool stay = false;
    for (int k = 1; k < nOps && !stay; ++k) {
        bool same = true;
        for (int e = 0; e < 9 && same; ++e) same = nearlyEqualTol(orient[e], ops[k][e], kSameOpTolerance);
        stay = same;
    }
    if (!stay && label == "CS ") {
        stay = zero(m(1, 2)) && zero(m(2, 1)) && zero(m(2, 3)) && zero(m(3, 2)) &&
               (one(m(2, 2)) || minusOne(m(2, 2)));
    }
    if (!stay && label == "CNV") {
        stay = minusOne(m(1, 1)) && minusOne(m(2, 2)) && one(m(3, 3)) && zero(m(1, 2)) && zero(m(1, 3)) &&
               zero(m(2, 3));
    }
    if (!stay && label == "S2N" && order == 2) {
        double axis[3];
        double angle = 0.0;
        double scale = 0.0;
        rotationAxisAngle(orient, axis, angle, scale);
        stay = nearlyEqualTol(angle * angle, (kPiShort / 2) * (kPiShort / 2), kFrameTolerance);
    }
    if (stay) {
        std::copy(coordsIn, coordsIn + 3 * nAtoms, coordsOut);
        double orientT[9];
        transposeMat3(orient, orientT);
        for (int k = 1; k < nOps; ++k) {
            double left[9];
            matMul3(orientT, ops[k].data(), left);
            matMul3(left, orient, ops[k].data());
        }
        setIdentity(orient);
    }
    return status;
}

}  // namespace

void identifyPointGroup(int nAtoms, const int* classes, const double* coordsIn, double* coordsOut,
                        double* orient, PointGroupLabel& label, int& order, double& tolerance, bool search1,
                        int search2) {
    setSymTolerance(tolerance);
    const double callerTolerance = tolerance;
    order = 1;
    setIdentity(orient);
    if (nAtoms > 0) std::copy(coordsIn, coordsIn + 3 * nAtoms, coordsOut);
    if (!search1 && search2 == 0) {
        label = "C1 ";
        return;
    }
    if (nAtoms < 2) {
        label = "C1 ";
        if (nAtoms == 1) coordsOut[0] = coordsOut[1] = coordsOut[2] = 0.0;
        return;
    }

    const Molecule mol{nAtoms, classes, coordsOut};
    double centre[3];
    calcCentroid(nAtoms, coordsOut, centre);
    double principal[9];
    const int top = principalMomentAxes(nAtoms, classes, coordsOut, principal);
    const bool spherical = top == kSphericalTop;
    V3 a = {principal[0], principal[1], principal[2]};
    V3 b = {principal[3], principal[4], principal[5]};
    V3 c = {principal[6], principal[7], principal[8]};
    V3 mirrorNormal = c;
    int mainOrder = 1;  // the main order as classified (n_a)

    if (top == kLinearTop) {
        label = mol.inversion() ? "DIH" : "CIV";
    } else {
        int n = 1;
        bool findFrame = top != kAsymmetricTop;  // an asymmetric top keeps its principal axes as frame
        if (findFrame) {
            bool found = false;
            if (spherical) {
                // The first atom direction that carries an axis of order 3 or more.
                for (int i = 0; i < nAtoms && !found; ++i) {
                    V3 v = {coordsOut[3 * i], coordsOut[3 * i + 1], coordsOut[3 * i + 2]};
                    if (unitVector(v.data()) != 1) continue;
                    const int k = mol.highestOrder(v.data(), kMaxAxisOrder, 3);
                    if (k > 0) {
                        a = v;
                        n = k;
                        found = true;
                    }
                }
            }
            if (!found) n = mol.axisOrder(a.data());
        }

        for (int pass = 1;; ++pass) {
            if (findFrame) perpendicularAxes(mol, spherical, principal, a, n, b, c, mirrorNormal);
            findFrame = true;

            // Orders of the three frame axes, highest first. In a planar molecule whose third axis has no
            // rotation, the in-plane axes without rotation sort last so that the plane normal leads.
            std::array<V3*, 3> axes = {&a, &b, &c};
            int orders[3];
            int keys[3];
            for (int i = 0; i < 3; ++i) orders[i] = keys[i] = mol.axisOrder(axes[i]->data());
            if (top == kPlanarTop && orders[2] == 1) {
                for (int i = 0; i < 2; ++i) keys[i] = orders[i] == 1 ? -1 : orders[i];
            }
            for (int i = 0; i < 2; ++i) {
                for (int j = i + 1; j < 3; ++j) {
                    if (keys[j] > keys[i]) {
                        std::swap(*axes[i], *axes[j]);
                        std::swap(orders[i], orders[j]);
                        std::swap(keys[i], keys[j]);
                    }
                }
            }
            const int na = orders[0];
            const int nb = orders[1];

            if (na < 2) {
                if (mol.mirrorNormalTo(a, b) || mol.mirrorNormalTo(a, c) || mol.mirrorNormalTo(b, c)) {
                    label = "CS ";
                } else if (mol.inversion()) {
                    label = "CI ";
                } else {
                    label = "C1 ";
                }
            } else if (!spherical) {
                if (nb < 2) {
                    if (mol.mirror(a.data())) {
                        label = "CNH";
                    } else if (mol.mirrorNormalTo(a, b)) {
                        label = "CNV";
                    } else if (mol.mirrorNormalTo(a, c)) {
                        label = "CNV";
                        std::swap(b, c);
                    } else if (hasImproperAxis(na, a.data(), nAtoms, classes, coordsOut)) {
                        label = "S2N";
                    } else {
                        label = "CN ";
                    }
                } else if (mol.mirror(a.data())) {
                    label = "DNH";
                } else if (mol.mirror(b.data()) || mol.mirror(c.data())) {
                    label = "DND";
                } else {
                    V3 between;
                    rotated(-kPiShort / (2 * na), a.data(), b.data(), between.data());
                    label = mol.mirror(between.data()) ? "DND" : "DN ";
                }
            } else if (na == 5) {
                label = "IH ";
            } else if (na == 4) {
                label = mol.inversion() ? "OH " : "O  ";
            } else if (na == 3) {
                label = mol.inversion() ? "TH " : "TD ";
            }  // a spherical top with only two-fold axes keeps the label it came with

            order = na;
            mainOrder = na;
            if (label == "C1 ") {
                order = 1;
                if (symTolerance() != tolerance) tolerance = symTolerance();
                return;
            }
            if (!spherical) break;
            // A spherical top looks once for a higher axis, and a "TH " once more for a two-fold axis.
            if (pass == 1 && refineSphericalAxis(mol, principal, 5, n + 1, a, n, b)) continue;
            if (pass == 2 && label == "TH " && refineSphericalAxis(mol, principal, 2, 2, a, n, b)) continue;
            break;
        }
    }

    const int measured = orientFrame(mol, a, b, c, orient, order, mainOrder);

    // An odd main axis: turn atom 1 onto a coordinate plane when one of its images lies there.
    if (measured >= 3 && measured % 2 == 1) {
        auto onPlanes = [&](const double* p) {
            return (std::fabs(p[0]) < callerTolerance ? 1 : 0) + (std::fabs(p[1]) < callerTolerance ? 1 : 0);
        };
        const int start = onPlanes(coordsOut);
        for (int k = 1; k < measured; ++k) {
            double r[9];
            axisAngleRotMat(r, k * kTwoPiShort / measured, kZ);
            double p[3];
            mulMat3Vec3(coordsOut, r, p);
            if (onPlanes(p) > start) {
                for (int i = 0; i < nAtoms; ++i) mulMat3Vec3(coordsOut + 3 * i, r, coordsOut + 3 * i);
                matMul3(r, orient, orient);
                break;
            }
        }
    }
    if (symTolerance() != tolerance) tolerance = symTolerance();
}

void findPointGroup(int nAtoms, const int* classes, const double* coordsIn, PointGroupLabel& label,
                    int& order, double* coordsOut, double* orient, int& nOps, EquivalenceMap& map,
                    SymmetryOpList& ops, double tolerance, bool search1, int search2) {
    searchPointGroup(nAtoms, classes, coordsIn, label, order, coordsOut, orient, nOps, map, ops, tolerance,
                     search1, search2, false);
}

int findPointGroupQuiet(int nAtoms, const int* classes, const double* coordsIn, PointGroupLabel& label,
                        int& order, double* coordsOut, double* orient, int& nOps, EquivalenceMap& map,
                        SymmetryOpList& ops, double tolerance, bool search1, int search2) {
    return searchPointGroup(nAtoms, classes, coordsIn, label, order, coordsOut, orient, nOps, map, ops,
                            tolerance, search1, search2, true);
}

void standardizeOrientation(int nAtoms, int nOps, const int* classes, double* coords, double* orient,
                            SymmetryOpList& ops, double tolerance) {
    // Rotations of the axis exchanges (x' = y, y' = -x; y' = z, z' = -y; x' = -z, z' = x) and the half turn.
    static const double kSwapXY[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    static const double kSwapYZ[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    static const double kSwapXZ[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    static const double kHalfTurnZ[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    nOps = std::min(nOps, kMaxSymOps);
    for (int pass = 0; pass < 2; ++pass) {
        int nx = 0;
        int ny = 0;
        int nz = 0;
        double plus = 0.0;
        double minus = 0.0;
        for (int i = 0; i < nAtoms; ++i) {
            if (classes[i] <= 1) continue;
            const double* p = coords + 3 * i;
            const bool onX = std::fabs(p[0]) < tolerance;
            const bool onY = std::fabs(p[1]) < tolerance;
            const bool onZ = std::fabs(p[2]) < tolerance;
            nx += onX;
            ny += onY;
            nz += onZ;
            if (onY && !onX) {
                const double w = onZ ? classes[i] : static_cast<double>(classes[i]) * classes[i];
                if (p[0] > 0.0) plus += w;
                if (p[0] < 0.0) minus += w;
            }
        }
        double p[9];
        setIdentity(p);
        bool exchanged = false;
        auto exchange = [&](const double* e, int& first, int& second) {
            matMul3(e, p, p);
            std::swap(first, second);
            exchanged = true;
        };
        if (ny < nx) exchange(kSwapXY, nx, ny);
        if (ny < nz) exchange(kSwapYZ, ny, nz);
        if (nx < nz) exchange(kSwapXZ, nx, nz);
        if (!exchanged && minus > plus) std::copy(kHalfTurnZ, kHalfTurnZ + 9, p);

        bool identity = true;
        for (int k = 0; k < 9; ++k) identity = identity && p[k] == ((k % 4 == 0) ? 1.0 : 0.0);
        if (identity) continue;
        for (int i = 0; i < nAtoms; ++i) mulMat3Vec3(coords + 3 * i, p, coords + 3 * i);
        matMul3(p, orient, orient);
        double pT[9];
        transposeMat3(p, pT);
        for (int k = 0; k < nOps; ++k) {
            double left[9];
            matMul3(p, ops[k].data(), left);
            matMul3(left, pT, ops[k].data());
        }
    }
}

int findMolSymmetry(int nAtoms, const int* classes, const double* coords, char* strictLabel, int* strictOps,
                    int* strictUnique, int* strictDof, double* approxCoords, char* approxLabel,
                    int* approxOps, int* approxUnique, int* approxDof, double* averageDeviation,
                    double* maximumDeviation) {
    std::memcpy(strictLabel, "C1 ", 4);
    approxLabel[3] = '\0';
    *strictOps = 1;
    *strictUnique = nAtoms;
    *strictDof = nAtoms > 1 ? 3 * nAtoms - 6 : 0;
    if (nAtoms <= 1) return 0;

    std::vector<double> centred;
    std::vector<double> strictCoords;
    std::vector<int> uniqueAtoms;
    EquivalenceMap map;
    try {
        centred.assign(coords, coords + 3 * nAtoms);
        strictCoords.resize(3 * static_cast<size_t>(nAtoms));
        uniqueAtoms.resize(nAtoms);
        map.resize(nAtoms);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Both passes see centred input. Otherwise the strict pass, which may hand back the input frame
    // uncentred, would rebuild its orbits about the wrong point and spoil the deviations.
    double centre[3];
    calcCentroid(nAtoms, centred.data(), centre);

    SymmetryOpList ops;
    double orient[9];
    PointGroupLabel strict;
    int strictOrder = 1;
    int nOps = 1;
    findPointGroup(nAtoms, classes, centred.data(), strict, strictOrder, strictCoords.data(), orient, nOps,
                   map, ops, kStrictTolerance, true, 1);
    finishPointGroup(nAtoms, strictCoords.data(), orient, nOps, ops, strict, strictOrder, *strictUnique,
                     *strictDof, kStrictTolerance, map, uniqueAtoms.data());
    *strictOps = nOps;

    PointGroupLabel approx;
    int approxOrder = 1;
    for (double t = kStrictTolerance;;) {
        t *= kWidenFactor;
        *approxOps = 0;
        if (t > 1.0) break;
        int aOps = 0;
        findPointGroupQuiet(nAtoms, classes, centred.data(), approx, approxOrder, approxCoords, orient, aOps,
                            map, ops, t, true, 1);
        finishPointGroup(nAtoms, approxCoords, orient, aOps, ops, approx, approxOrder, *approxUnique,
                         *approxDof, t, map, uniqueAtoms.data());
        *approxOps = aOps;
        const bool linearFound = approx.text[1] == 'I' && strict.text[1] != 'I' && approx != "CI ";
        if (aOps > nOps || *approxUnique < *strictUnique ||
            (*approxDof > 0 && *approxDof < *strictDof && *approxUnique == *strictUnique) || linearFound) {
            break;
        }
    }

    normPointGroup(strict, strictOrder);
    std::memcpy(strictLabel, strict.text, 4);
    if (*approxOps < 1) return 0;
    normPointGroup(approx, approxOrder);
    std::memcpy(approxLabel, approx.text, 4);

    double sum = 0.0;
    double largest = 0.0;
    for (int i = 0; i < nAtoms; ++i) {
        const double d = getDistance(strictCoords.data() + 3 * i, approxCoords + 3 * i);
        sum += d;
        largest = std::max(largest, d);
    }
    *averageDeviation = sum / nAtoms;
    *maximumDeviation = largest;
    return 1;
}

}  // namespace zq::geometry
