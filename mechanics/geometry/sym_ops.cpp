// Point-group labels, symmetry operations and the map of symmetry-equivalent atoms.
#include "mechanics/geometry/sym_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "mechanics/geometry/sym_elements.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"

namespace zq::geometry {

namespace {

// The operation rules use these shortened constants, like the element tests.
using zq::units::kPiShort;
using zq::units::kTwoPiShort;
// Angle between x and a body diagonal (acos(1/sqrt 3)): turns the mirror normal to x into one normal to d.
constexpr double kDiagonalTilt = 0.9553166181245093;
// The supplement of the tetrahedral angle, and the tilt of a Td two-fold axis from the xy plane.
constexpr double kTetraTheta = 1.2309594173407714;
// Half of kTetraTheta: the two-fold axis bisects the angle between two neighbouring three-fold
// axes.
constexpr double kTetraPhi = 0.6154797086703857;

constexpr double kX[3] = {1.0, 0.0, 0.0};
constexpr double kY[3] = {0.0, 1.0, 0.0};
constexpr double kZ[3] = {0.0, 0.0, 1.0};

// A diagonal matrix equals its transpose, so the column order and the transposed use in
// addSymmetryOp make no difference to the constants built here.
SymmetryOp diagonal(double a, double b, double c) {
    return {a, 0, 0, 0, b, 0, 0, 0, c};
}

const SymmetryOp kIdentity = diagonal(1, 1, 1);
// Each mirror is named after the plane it leaves in place, so kMirrorXZ negates y.
const SymmetryOp kMirrorXZ = diagonal(1, -1, 1);
const SymmetryOp kMirrorYZ = diagonal(-1, 1, 1);
const SymmetryOp kMirrorXY = diagonal(1, 1, -1);
const SymmetryOp kInversion = diagonal(-1, -1, -1);

SymmetryOp rot(double theta, const double* axis) {
    SymmetryOp r;
    axisAngleRotMat(r.data(), theta, axis);
    return r;
}

// Forms a·b. Since addSymmetryOp applies the transpose, the atoms go through the transpose of a
// first and then that of b.
SymmetryOp mul(const SymmetryOp& a, const SymmetryOp& b) {
    SymmetryOp x;
    matMul3(a.data(), b.data(), x.data());
    return x;
}

SymmetryOp transposed(const SymmetryOp& a) {
    SymmetryOp t;
    transposeMat3(a.data(), t.data());
    return t;
}

// Q·X·Qᵀ (Q orthogonal, so Qᵀ is its inverse).
SymmetryOp conjugate(const SymmetryOp& q, const SymmetryOp& x) {
    return mul(mul(q, x), transposed(q));
}

// The mirror whose normal is the body diagonal d.
SymmetryOp diagonalMirror(const double* d) {
    // Turning by kDiagonalTilt about x × d carries x onto d, and the mirror normal to x is
    // conjugated by that turn. This holds only for a unit diagonal with a positive x component,
    // where x·d = 1/sqrt 3; for a negative one the angle would be the supplement.
    double u[3];
    unitCross(u, kX, d);
    return mul(mul(rot(kDiagonalTilt, u), kMirrorYZ), rot(-kDiagonalTilt, u));
}

// Appends operations to one list; the rules below read as the table of the group.
class OpBuilder {
  public:
    // The count, map and list are held by reference, so every append or removal is seen at once by
    // the caller. The coordinates are held by pointer and read anew at each add.
    OpBuilder(int nAtoms, const int* classes, const double* coords, int& nOps, EquivalenceMap& map,
              SymmetryOpList& ops)
        : nAtoms_(nAtoms), classes_(classes), coords_(coords), nOps_(nOps), map_(map), ops_(ops) {}

    bool add(const SymmetryOp& op) {
        return addSymmetryOp(nOps_, op.data(), nAtoms_, classes_, coords_, map_, ops_);
    }
    // Appends, then takes the operation back when it moves the atoms as an earlier one does.
    void addIfNew(const SymmetryOp& op) {
        // The test runs only after a successful append; otherwise the last column would belong to
        // an earlier operation, which would be taken back by mistake.
        if (add(op) && !isNewSymmetryOp(nOps_, map_)) --nOps_;
    }
    // True when the last operation left some atom without an image.
    bool lastLosesAtom() const {
        for (int i = 0; i < nAtoms_; ++i) {
            if (map_.image(i, nOps_ - 1) == 0) return true;
        }
        return false;
    }
    // Only the count goes down; the matrix and the map column stay until the next append
    // overwrites them.
    void dropLast() { --nOps_; }

  private:
    int nAtoms_;
    const int* classes_;
    const double* coords_;
    int& nOps_;
    EquivalenceMap& map_;
    SymmetryOpList& ops_;
};

bool startsWith(const PointGroupLabel& label, char a, char b) {
    return label.text[0] == a && label.text[1] == b;
}

// Adds the turns by 2·pi·k/n for k = 1 to n - 1; for n = 3 these are 120 and 240 degrees. The full
// turn is left out because the identity already stands first in the list.
void addRotationsAboutZ(OpBuilder& b, int n) {
    for (int k = 1; k < n; ++k) b.add(rot(kTwoPiShort * k / n, kZ));
}

// Adds the two three-fold rotations about each body diagonal, 8 in all. With withImproper the
// six-fold improper rotations by 60 and 300 degrees are added too, giving 16.
void addCubicDiagonalOps(OpBuilder& b, bool withImproper) {
    static const double r3 = 1.0 / std::sqrt(3.0);
    // One direction is enough for each diagonal line, and all four have a positive x component, as
    // diagonalMirror needs.
    const double diagonals[4][3] = {{r3, r3, r3}, {r3, r3, -r3}, {r3, -r3, r3}, {r3, -r3, -r3}};
    for (const auto& d : diagonals) {
        const SymmetryOp mirror = diagonalMirror(d);
        if (withImproper) b.add(mul(rot(kPiShort / 3, d), mirror));
        b.add(rot(2 * kPiShort / 3, d));
        b.add(rot(4 * kPiShort / 3, d));
        if (withImproper) b.add(mul(rot(5 * kPiShort / 3, d), mirror));
    }
}

// With the identity already in the list this gives 1 + 1 inversion + 3·2 axis operations + 16
// diagonal operations = 24, the number symmetryOpCount reports for "TH ".
void addThOps(OpBuilder& b) {
    b.add(kInversion);
    const double* axes[3] = {kX, kY, kZ};
    const SymmetryOp mirrors[3] = {kMirrorYZ, kMirrorXZ, kMirrorXY};
    for (int e = 0; e < 3; ++e) {
        b.add(rot(kPiShort, axes[e]));
        b.add(mirrors[e]);
    }
    addCubicDiagonalOps(b, true);
}

// For n = 4 each axis gives 10 operations with mirrors, so the list reaches 1 + 1 + 30 + 16 = 48.
// Without mirrors each axis gives 3 rotations, 3 unmatched products and 2 two-fold axes, so it
// reaches 1 + 24 + 8 = 33. Both agree with symmetryOpCount, which must change together with these
// rules.
void addOctahedralOps(OpBuilder& b, int n, bool withMirrors) {
    if (withMirrors) b.add(kInversion);
    const double* axes[3] = {kX, kY, kZ};
    const SymmetryOp mirrors[3] = {kMirrorYZ, kMirrorXZ, kMirrorXY};  // normal to x, y, z
    for (int e = 0; e < 3; ++e) {
        for (int k = 1; k < n; ++k) {
            const SymmetryOp r = rot(kTwoPiShort * k / n, axes[e]);
            b.add(r);
            if (!withMirrors) {
                // Appended unmatched on a molecule without mirrors; the search removes them afterwards.
                b.add(mul(mirrors[e], r));
            } else if (k != 2) {
                b.addIfNew(mul(mirrors[e], r));  // k = 2 would be the inversion again
            }
        }
        if (withMirrors) b.add(mirrors[e]);
        // The two-fold axes normal to axis e lie along the face diagonals. For e = 0, d is (0, 1,
        // 1)/sqrt 2 and d2 is (0, -1, 1)/sqrt 2.
        double d[3] = {1.0, 1.0, 1.0};
        d[e] = 0.0;
        unitVector(d);
        double d2[3] = {d[0], d[1], d[2]};
        d2[e == 0 ? 1 : 0] = -d2[e == 0 ? 1 : 0];
        b.add(rot(kPiShort, d));
        b.add(rot(kPiShort, d2));
        if (withMirrors) {
            // This mirror contains axis e, so turning it by 45 degrees either way about that axis
            // gives the two diagonal mirrors through it.
            const SymmetryOp& next = mirrors[(e + 1) % 3];
            const SymmetryOp plus = rot(kPiShort / 4, axes[e]);
            const SymmetryOp minus = rot(-kPiShort / 4, axes[e]);
            b.add(mul(mul(plus, next), transposed(plus)));
            b.add(mul(mul(minus, next), transposed(minus)));
        }
    }
    addCubicDiagonalOps(b, withMirrors);
}

}  // namespace

// Cuts or pads the label to exactly three characters: "O" becomes "O  ", and a null pointer gives
// three blanks. Comparison with a plain string goes through here too, so trailing blanks in either
// label do not matter.
PointGroupLabel::PointGroupLabel(const char* label) {
    for (int i = 0; i < 3; ++i) {
        text[i] = (label != nullptr && std::strlen(label) > static_cast<size_t>(i)) ? label[i] : ' ';
    }
    text[3] = '\0';
}

bool PointGroupLabel::operator==(const char* label) const {
    return *this == PointGroupLabel(label);
}

bool PointGroupLabel::operator==(const PointGroupLabel& other) const {
    return std::memcmp(text, other.text, 3) == 0;
}

// Clears every entry to 0, meaning no image, even when the size stays the same. A negative count
// is taken as 0.
void EquivalenceMap::resize(int nAtoms) {
    nAtoms_ = std::max(nAtoms, 0);
    images_.assign(static_cast<size_t>(nAtoms_) * kMaxSymOps, 0);
}

// Two missing images count as equal, and so do any two columns of a map without atoms.
bool EquivalenceMap::sameColumn(int a, int b) const {
    for (int i = 0; i < nAtoms_; ++i) {
        if (image(i, a) != image(i, b)) return false;
    }
    return true;
}

// Moves the later columns one place down: with op = 1 and nOps = 4, columns 2 and 3 move to 1 and
// 2, and column 3 keeps its old content. The operation list and the count are not touched, so the
// caller has to keep them in step.
void EquivalenceMap::removeColumn(int op, int nOps) {
    for (int k = op; k + 1 < nOps; ++k) {
        for (int i = 0; i < nAtoms_; ++i) setImage(i, k, image(i, k + 1));
    }
}

// Gives the length of the list that buildSymmetryOps aims at, identity included. The actual list
// is shorter when addIfNew drops an operation that the atoms cannot tell from an earlier one. An
// order below 1 counts as 1, and labels not named here give 1.
int symmetryOpCount(const PointGroupLabel& label, int order) {
    const int n = std::max(order, 1);
    if (label == "CN ") return n;
    if (label == "CNV" || label == "CNH" || label == "DN " || label == "S2N") return 2 * n;
    if (label == "DNH" || label == "DND") return 4 * n;
    if (label == "CS " || label == "CI ") return 2;
    if (label == "CIV" || label == "DIH") return 5;
    if (label == "TD " || label == "TH ") return 24;
    if (label == "O  ") return 24 + 3 * (n - 1);  // with the unmatched mirror products
    if (label == "OH ") return 48;
    return 1;
}

// Appends the operation even when some atoms find no partner; their entries are then 0. It returns
// false and changes nothing when the list is full or the map has too few rows. Matching uses the
// thread's symTolerance, which must be set beforehand.
bool addSymmetryOp(int& nOps, const double* op, int nAtoms, const int* classes, const double* coords,
                   EquivalenceMap& map, SymmetryOpList& ops) {
    if (nOps < 0 || nOps >= kMaxSymOps || map.atomCount() < nAtoms) return false;
    const int k = nOps;
    for (int i = 0; i < nAtoms; ++i) {
        // The image of a point is Oᵀ·p.
        const double* p = coords + 3 * i;
        double q[3];
        // In column order op[3r] to op[3r + 2] is column r of O, so this forms the transpose times
        // p. A stored quarter turn about z therefore sends (1, 0, 0) to (0, -1, 0).
        for (int r = 0; r < 3; ++r) q[r] = op[3 * r] * p[0] + op[3 * r + 1] * p[1] + op[3 * r + 2] * p[2];
        // Atoms are numbered from 1 in the map so that 0 can mean no image. The search stops at
        // the first match, so the lowest-numbered partner wins.
        int image = 0;
        for (int j = 0; j < nAtoms && image == 0; ++j) {
            const double* c = coords + 3 * j;
            if (classes[j] == classes[i] && nearlyEqual(q[0], c[0]) && nearlyEqual(q[1], c[1]) &&
                nearlyEqual(q[2], c[2])) {
                image = j + 1;
            }
        }
        map.setImage(i, k, image);
    }
    std::copy(op, op + 9, ops[k].begin());
    ++nOps;
    return true;
}

// Compares how the atoms move, not the matrices: in a planar molecule the mirror in its plane
// fixes every atom and so counts as a repeat of the identity.
bool isNewSymmetryOp(int nOps, const EquivalenceMap& map) {
    for (int k = 0; k + 1 < nOps; ++k) {
        if (map.sameColumn(k, nOps - 1)) return false;
    }
    return true;
}

// Expects the identity in the list and the thread's tolerance already set, as buildSymmetryOps
// leaves them. The tolerance argument serves only the orientation test, where it is an absolute
// distance.
void buildTetrahedralOps(int nAtoms, const int* classes, double* coords, double* orient, int& nOps,
                         EquivalenceMap& map, SymmetryOpList& ops, double tolerance) {
    // The fixed conjugations below assume the atom on the z axis above the origin and the atoms of the xz
    // mirror below it at negative x; mirror the molecule (and the orientation rows) to get there.
    for (int i = 0; i < nAtoms; ++i) {
        const double* p = coords + 3 * i;
        if (std::fabs(p[0]) < tolerance && std::fabs(p[1]) < tolerance && p[2] < -tolerance) {
            for (int j = 0; j < nAtoms; ++j) coords[3 * j + 2] = -coords[3 * j + 2];
            // Entries 2, 5 and 8 are the third row in column order; negating it along with z keeps
            // the orientation matrix in step with the coordinates.
            for (int c = 0; c < 3; ++c) orient[3 * c + 2] = -orient[3 * c + 2];
        }
        if (std::fabs(p[1]) < tolerance && p[0] > tolerance && p[2] < -tolerance) {
            for (int j = 0; j < nAtoms; ++j) coords[3 * j] = -coords[3 * j];
            for (int c = 0; c < 3; ++c) orient[3 * c] = -orient[3 * c];
        }
    }
    OpBuilder b(nAtoms, classes, coords, nOps, map, ops);
    const SymmetryOp zPlus = rot(kTwoPiShort / 3, kZ);
    const SymmetryOp zMinus = rot(-kTwoPiShort / 3, kZ);
    // The operations of the three-fold axis along z: two rotations and three vertical mirrors 120
    // degrees apart. They are the pattern for the other three axes below.
    const SymmetryOp c3v[5] = {zPlus, zMinus, kMirrorXZ, mul(mul(zPlus, kMirrorXZ), zMinus),
                               mul(mul(zMinus, kMirrorXZ), zPlus)};
    b.add(c3v[0]);
    b.add(c3v[1]);
    b.add(c3v[2]);
    b.addIfNew(c3v[3]);
    b.addIfNew(c3v[4]);

    // Tilting z about y gives (0.943, 0, 0.333), the line through the atom direction (-0.943, 0,
    // -0.333); this is why that atom must be at negative x. The turns about z then reach the other
    // two axes.
    const SymmetryOp tilt = rot(kTetraTheta, kY);
    for (const SymmetryOp& q : {tilt, mul(zMinus, tilt), mul(zPlus, tilt)}) {
        b.add(conjugate(q, c3v[0]));
        b.add(conjugate(q, c3v[1]));
        // Each mirror contains two of the three-fold axes, so the four axes produce 12 mirrors of
        // which 6 are distinct; addIfNew drops the repeats.
        for (int k = 2; k < 5; ++k) b.addIfNew(conjugate(q, c3v[k]));
    }

    // Leaning x about y gives (0.816, 0, -0.577), the line that bisects the z axis and the atom
    // direction (-0.943, 0, -0.333). Each of the three such axes carries one two-fold rotation and
    // two four-fold improper ones.
    const SymmetryOp lean = rot(kTetraPhi, kY);
    const SymmetryOp s4a = mul(rot(kPiShort / 2, kX), kMirrorYZ);
    const SymmetryOp s4b = mul(rot(-kPiShort / 2, kX), kMirrorYZ);
    for (const SymmetryOp& q : {lean, mul(zMinus, lean), mul(zPlus, lean)}) {
        b.add(conjugate(q, rot(kPiShort, kX)));
        b.add(conjugate(q, s4a));
        b.add(conjugate(q, s4b));
    }
}

// Starts the list afresh with the identity and appends the rules of the label. Coordinates and
// orientation change only for "TD ". The tolerance set here stays in force for the thread after
// the return.
void buildSymmetryOps(const PointGroupLabel& label, int order, int nAtoms, const int* classes, double* coords,
                      double* orient, int& nOps, EquivalenceMap& map, SymmetryOpList& ops, double tolerance) {
    setSymTolerance(tolerance);
    // The map never shrinks here; rows beyond nAtoms stay 0 in every column and so do not affect
    // the comparison of columns.
    map.resize(std::max(nAtoms, map.atomCount()));
    nOps = 1;
    ops[0] = kIdentity;
    for (int i = 0; i < nAtoms; ++i) map.setImage(i, 0, i + 1);

    OpBuilder b(nAtoms, classes, coords, nOps, map, ops);
    const int n = order;

    if (label == "CS ") {
        // The label does not say which plane is the mirror, so each is tried and kept only if
        // every atom finds an image. The xy plane comes last and is taken without this test.
        for (const SymmetryOp& mirror : {kMirrorXZ, kMirrorYZ}) {
            b.add(mirror);
            if (!b.lastLosesAtom()) return;
            b.dropLast();
        }
        b.add(kMirrorXY);
        return;
    }
    if (label == "CI ") {
        b.add(kInversion);
        return;
    }
    if (label == "CIV") {
        // Plain add is needed here: on atoms lying along z these operations move nothing, so
        // addIfNew would drop them all and the list would not reach the 5 of symmetryOpCount.
        b.add(rot(0.0, kZ));
        b.add(rot(kPiShort / 2, kZ));
        b.add(kMirrorYZ);
        b.add(kMirrorXZ);
        return;
    }
    if (label == "DIH") {
        b.add(kMirrorYZ);
        b.add(kMirrorXZ);
        b.add(kInversion);
        b.add(kMirrorXY);
        return;
    }
    if (label == "TD ") {
        buildTetrahedralOps(nAtoms, classes, coords, orient, nOps, map, ops, tolerance);
        return;
    }
    if (label == "TH ") {
        addThOps(b);
        return;
    }
    if (label == "OH " || label == "O  ") {
        addOctahedralOps(b, n, label == "OH ");
        return;
    }

    // The N families take every row that applies, in this order.
    const bool cFamily = startsWith(label, 'C', 'N');
    const bool dFamily = startsWith(label, 'D', 'N');
    const bool s2n = label == "S2N";
    if (!cFamily && !dFamily && !s2n) return;  // "C1 ", "KH " and unknown labels: the identity only

    addRotationsAboutZ(b, n);
    if (dFamily) {
        // The two-fold axes lie in the xy plane at multiples of pi/n; k = n gives the x axis line
        // itself.
        for (int k = 1; k <= n; ++k) {
            const double theta = k * kPiShort / n;
            const double axis[3] = {std::cos(theta), std::sin(theta), 0.0};
            b.add(rot(kPiShort, axis));
        }
    }
    if (label == "CNV" || label == "DNH") {
        for (int k = 1; k <= n; ++k) {
            const double theta = k * kPiShort / n;
            b.add(mul(mul(rot(theta, kZ), kMirrorXZ), rot(-theta, kZ)));
        }
    }
    if (label == "CNH" || label == "DNH") {
        b.add(kMirrorXY);
        // The products with the horizontal mirror are the improper rotations; k = 0 would repeat
        // the mirror just added.
        for (int k = 1; k < n; ++k) b.add(mul(kMirrorXY, rot(kTwoPiShort * k / n, kZ)));
    }
    if (label == "DND") {
        // The mirrors must fall midway between the two-fold axes. For n = 2 the axes lie at 90 and
        // 180 degrees, so the yz plane is turned by 45 degrees first; for n = 3 they lie at 60,
        // 120 and 180 degrees and the yz plane at 90 already fits.
        const double theta0 = n % 2 == 0 ? kPiShort / (2 * n) : 0.0;
        for (int k = 1; k <= n; ++k) {
            const double theta = theta0 + (k - 1) * kPiShort / n;
            b.add(mul(mul(rot(theta, kZ), kMirrorYZ), rot(-theta, kZ)));
        }
    }
    if (label == "DND" || s2n) {
        // Only odd multiples of pi/n occur: 90 and 270 degrees for n = 2; 60, 180 and 300 for n =
        // 3, where 180 with the mirror is the inversion.
        for (int k = 1; k <= n; ++k) b.addIfNew(mul(kMirrorXY, rot((2 * k - 1) * kPiShort / n, kZ)));
    }
}

}  // namespace zq::geometry
