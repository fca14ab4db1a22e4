// Isomer fingerprint: planar, amide, square-planar and tetrahedral descriptors of every atom.
#include "mechanics/driver/stereo_fingerprint.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zq::driver {

namespace {

using zq::molecule::BondConnectionTable;

// Gives each atom an integer code from its number of bonded neighbours and, for three or four of
// them, often from the geometry as well. The exported entry checks its arguments and runs one loop
// over the atoms; the neighbour list is built first and its length picks the branch: fixed codes
// for one or two, a torsion for three with a multiple bond, straight angles or handedness for
// four. Reference atoms are chosen by index, not by chemical priority, so codes are comparable
// only between geometries with the same numbering and connectivity.
constexpr double kTransAngle = 1.570795;  // rad; torsions above it count as trans
constexpr double kStraightAngle = 3.0;    // rad; angles above it count as straight
constexpr double kVectorGuard = 0.0;      // a vector of this length or less has no direction

struct Vec {
    double x, y, z;
};

Vec at(const double* c, int i) {
    return {c[3 * i], c[3 * i + 1], c[3 * i + 2]};
}
Vec sub(Vec a, Vec b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot(Vec a, Vec b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(Vec a) {
    return std::sqrt(dot(a, a));
}
// Three atoms in a line give a zero cross product. Returning the zero vector instead of dividing
// by zero makes torsion() end in atan2(0, 0) = 0, which counts as cis.
Vec unit(Vec a) {
    const double l = norm(a);
    return l > kVectorGuard ? Vec{a.x / l, a.y / l, a.z / l} : Vec{0.0, 0.0, 0.0};
}

// Neighbours with a positive bond value, sorted by index, the multiple-bond partner (highest value above 1,
// ties to the higher index) moved last. 0-based atoms.
struct Neighbours {
    std::vector<int> atoms;
    int partner = -1;
};

Neighbours neighboursOf(const BondConnectionTable* ic, int nAtoms, int x) {
    Neighbours out;
    // getIcNeighbours() works with 1-based atoms and getIcBondValue() is called with 0-based ones,
    // hence the +1 here and the -1 in the loop.
    int atom = x + 1, count = 0;
    int list[zq::molecule::kIcMaxListed + 1] = {};
    zq::molecule::getIcNeighbours(ic, &atom, &count, list);
    int best = 1;
    for (int k = 0; k < count; ++k) {
        const int nb = list[k] - 1;
        if (nb < 0 || nb >= nAtoms) continue;
        const int value = zq::molecule::getIcBondValue(ic, x, nb);
        if (value <= 0) continue;
        out.atoms.push_back(nb);
        // best starts at 1, so a single bond cannot supply a partner. With neighbours 3 and 7 both
        // at value 2 the partner is 7, whichever the table lists first.
        if (value > best || (value == best && value > 1 && nb > out.partner)) {
            best = value;
            out.partner = nb;
        }
    }
    std::sort(out.atoms.begin(), out.atoms.end());
    if (out.partner >= 0) {
        out.atoms.erase(std::find(out.atoms.begin(), out.atoms.end(), out.partner));
        out.atoms.push_back(out.partner);
    }
    return out;
}

double angleAt(const double* c, int x, int a, int b) {
    const Vec u = sub(at(c, x), at(c, a)), v = sub(at(c, x), at(c, b));
    const double lu = norm(u), lv = norm(v);
    if (!(lu > 0.0) || !(lv > 0.0)) return 0.0;
    // Rounding can push the cosine of a straight angle just past -1, where acos would return NaN
    // and the straight-angle test would fail; the clamp prevents that.
    return std::acos(std::clamp(dot(u, v) / (lu * lv), -1.0, 1.0));
}

// Angle between the planes A-X-P and X-P-B, 0 to pi.
double torsion(const double* c, int a, int x, int p, int b) {
    const Vec q1 = unit(cross(sub(at(c, a), at(c, x)), sub(at(c, p), at(c, x))));
    const Vec q2 = unit(cross(sub(at(c, x), at(c, p)), sub(at(c, b), at(c, p))));
    return std::atan2(norm(cross(q1, q2)), dot(q1, q2));
}

int planarCode(const BondConnectionTable* ic, int n, const int32_t* el, const double* c, int x,
               const Neighbours& nb) {
    // Called only for three neighbours with a partner, so the last list slot is p and a0 < a1 are
    // the other two. Both reads below rely on that size.
    const int p = nb.partner;
    const int a0 = nb.atoms[0], a1 = nb.atoms[1];
    if (el[x] == 6 && el[p] == 8) {
        const int nitrogen = el[a0] == 7 ? a0 : (el[a1] == 7 ? a1 : -1);
        if (nitrogen >= 0) {
            const Neighbours nn = neighboursOf(ic, n, nitrogen);
            int hydrogen = -1, hydrogens = 0;
            for (int a : nn.atoms)
                if (el[a] == 1) {
                    ++hydrogens;
                    hydrogen = a;
                }
            // An NH2 nitrogen has two hydrogens and so no unique reference; it drops to the
            // general test below, where a carbonyl oxygen with one neighbour gives
            // kStereoPlanarOpen.
            if (nn.atoms.size() == 3 && nn.partner < 0 && hydrogens == 1)
                return torsion(c, p, x, nitrogen, hydrogen) > kTransAngle ? kStereoAmideTrans
                                                                          : kStereoAmideCis;
        }
    }
    const Neighbours pn = neighboursOf(ic, n, p);
    if (pn.atoms.size() != 3) return kStereoPlanarOpen;
    const int u = pn.atoms[0] != x ? pn.atoms[0] : pn.atoms[1];
    return torsion(c, a0, x, p, u) > kTransAngle ? kStereoPlanarTrans : kStereoPlanarCis;
}

int fourCode(const int32_t* el, const double* c, int x, const Neighbours& nb) {
    const int a0 = nb.atoms[0], a1 = nb.atoms[1], a2 = nb.atoms[2], a3 = nb.atoms[3];
    auto straight = [&](int a, int b) { return angleAt(c, x, a, b) > kStraightAngle; };
    // The three pairings cover every way to split four neighbours into two pairs. They come before
    // the handedness test, because in a flat centre the triple product is near zero and its sign
    // would be noise.
    if (straight(a0, a1) && straight(a2, a3)) return kStereoSquare01;
    if (straight(a0, a2) && straight(a1, a3)) return kStereoSquare02;
    if (straight(a0, a3) && straight(a1, a2)) return kStereoSquare03;
    const int hydrogens =
        static_cast<int>(std::count_if(nb.atoms.begin(), nb.atoms.end(), [&](int a) { return el[a] == 1; }));
    if (hydrogens >= 2) return kStereoTwoHydrogens;
    const Vec X = at(c, x);
    // Sign of a triple product over the first three list entries. With X at the origin and a0, a1,
    // a2 on +x, +y, +z it is -1, so kStereoChiralMinus; exactly 0 also gives minus.
    const double handed = dot(sub(X, at(c, a2)), cross(sub(X, at(c, a0)), sub(X, at(c, a1))));
    return handed > 0.0 ? kStereoChiralPlus : kStereoChiralMinus;
}

void calcStereoDescriptors(int n, const BondConnectionTable* ic, const int32_t* el, const double* c,
                           int32_t* codes) {
    for (int x = 0; x < n; ++x) {
        const Neighbours nb = neighboursOf(ic, n, x);
        switch (nb.atoms.size()) {
            case 1:
                codes[x] = kStereoOne;
                break;
            case 2:
                codes[x] = kStereoTwo;
                break;
            case 3:
                codes[x] = nb.partner >= 0 ? planarCode(ic, n, el, c, x, nb) : kStereoThreeSingle;
                break;
            case 4:
                codes[x] = fourCode(el, c, x, nb);
                break;
            default:
                codes[x] = kStereoNone;
        }
    }
}

}  // namespace

int calcStereoFingerprint(int nAtoms, const BondConnectionTable* ic, const int32_t* elements,
                          const double* coords, int32_t* codes) {
    // The return value is 0 on each path, so it does not tell a caller that input was missing; a
    // null table, element or coordinate pointer shows only as kStereoNone in all codes.
    if (nAtoms <= 0 || !codes) return 0;
    if (!ic || !elements || !coords) {
        std::fill(codes, codes + nAtoms, kStereoNone);
        return 0;
    }
    calcStereoDescriptors(nAtoms, ic, elements, coords, codes);
    return 0;
}

int calcStereoFingerprintByRef(const int* nAtoms, const BondConnectionTable* ic, const int32_t* elements,
                               const double* coords, int32_t* codes) {
    return calcStereoFingerprint(nAtoms ? *nAtoms : 0, ic, elements, coords, codes);
}

}  // namespace zq::driver
