// Symmetry element tests, principal axes and the operations and equivalence maps built for each label.
#include "mechanics/geometry/tests/test_molecules.h"
#include "mechanics/geometry/sym_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/geometry/point_group.h"
#include "mechanics/geometry/sym_elements.h"

namespace zq::geometry {
namespace {

constexpr double kTolSymOps = 1e-4;        // the strict search tolerance
constexpr double kMatrixEps = 1e-9;  // products of operations built from shortened pi agree to ~1e-14

using zq::geometry::test::Molecule;

// Sets the thread's tolerance for one test and restores it afterwards.
class ToleranceScope {
  public:
    explicit ToleranceScope(double tolerance) : saved_(symTolerance()) { setSymTolerance(tolerance); }
    ~ToleranceScope() { setSymTolerance(saved_); }

  private:
    double saved_;
};

bool sameMatrix(const SymmetryOp& a, const SymmetryOp& b) {
    for (int e = 0; e < 9; ++e) {
        if (std::fabs(a[e] - b[e]) > kMatrixEps) return false;
    }
    return true;
}

SymmetryOp product(const SymmetryOp& a, const SymmetryOp& b) {
    SymmetryOp x;
    matMul3(a.data(), b.data(), x.data());
    return x;
}

// Columns of the map in which some atom has no image.
int lossyColumns(int nAtoms, int nOps, const EquivalenceMap& map) {
    int lossy = 0;
    for (int k = 0; k < nOps; ++k) {
        bool lost = false;
        for (int i = 0; i < nAtoms; ++i) lost = lost || map.image(i, k) == 0;
        lossy += lost;
    }
    return lossy;
}

// Every operation orthogonal, all distinct, and the list closed under products: a group.
void expectGroup(int nOps, const SymmetryOpList& ops) {
    for (int k = 0; k < nOps; ++k) {
        SymmetryOp t;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) t[3 * c + r] = ops[k][3 * r + c];
        }
        EXPECT_TRUE(sameMatrix(product(ops[k], t), ops[0])) << "operation " << k << " is not orthogonal";
        for (int l = 0; l < nOps; ++l) {
            if (l != k) {
                EXPECT_FALSE(sameMatrix(ops[k], ops[l])) << "operations " << k << " and " << l << " repeat";
            }
            const SymmetryOp p = product(ops[k], ops[l]);
            bool found = false;
            for (int m = 0; m < nOps && !found; ++m) found = sameMatrix(p, ops[m]);
            EXPECT_TRUE(found) << "product of " << k << " and " << l << " is missing";
        }
    }
}

Molecule standardOrientation(const Molecule& m) {
    PointGroupLabel label;
    int order = 0, nOps = 0;
    double orient[9];
    EquivalenceMap map;
    SymmetryOpList ops;
    Molecule out = m;
    findPointGroupQuiet(m.size(), m.classes.data(), m.coords.data(), label, order, out.coords.data(), orient,
                        nOps, map, ops, kTolSymOps, true, 1);
    return out;
}

Molecule methane() {
    Molecule m;
    const double r = 1.087 / std::sqrt(3.0);
    m.add(6, 0, 0, 0);
    for (const double* d : {(const double[3]){1, 1, 1}, (const double[3]){-1, -1, 1},
                            (const double[3]){-1, 1, -1}, (const double[3]){1, -1, -1}}) {
        m.add(1, r * d[0], r * d[1], r * d[2]);
    }
    return m;
}

Molecule octahedron() {
    Molecule m;
    m.add(16, 0, 0, 0);
    for (int axis = 0; axis < 3; ++axis) {
        for (double s : {1.561, -1.561}) {
            double p[3] = {0, 0, 0};
            p[axis] = s;
            m.add(9, p[0], p[1], p[2]);
        }
    }
    return m;
}

// Atoms on the axes with the orbit of a general point under the 24 rotations of O: chiral, group O.
Molecule chiralOctahedral() {
    Molecule m = octahedron();
    const double point[3] = {1.0, 0.3, 0.55};
    const int perms[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
    for (int p = 0; p < 6; ++p) {
        for (int signs = 0; signs < 8; ++signs) {
            const int s[3] = {signs & 1 ? -1 : 1, signs & 2 ? -1 : 1, signs & 4 ? -1 : 1};
            if (s[0] * s[1] * s[2] * (p < 3 ? 1 : -1) != 1) continue;
            m.add(6, s[0] * point[perms[p][0]], s[1] * point[perms[p][1]], s[2] * point[perms[p][2]]);
        }
    }
    return m;
}

Molecule prism(int n) {
    Molecule m;
    for (double z : {0.7, -0.7}) {
        for (int k = 0; k < n; ++k)
            m.add(6, 2 * std::cos(2 * M_PI * k / n), 2 * std::sin(2 * M_PI * k / n), z);
    }
    return m;
}

TEST(SymElements, ToleranceComparisons) {
    ToleranceScope scope(1e-4);
    struct Case {
        double a, b;
        bool equal;
    };
    // The bound is tolerance·(1 + |a| + |b|)/2: about 5e-5 near zero, growing with the magnitudes.
    const Case cases[] = {{0.0, 4.9e-5, true},     {0.0, 5.1e-5, false},  {100.0, 100.009, true},
                          {100.0, 100.011, false}, {-1.0, -1.0001, true}, {1.0, -1.0, false}};
    for (const Case& c : cases) EXPECT_EQ(nearlyEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_TRUE(nearlyEqualTol(0.0, 0.9, 1.0));
    EXPECT_FALSE(nearlyEqualTol(0.0, 1.1, 1.0));
}

TEST(SymElements, UnitVectorsAndRotations) {
    double v[3] = {3, 4, 0};
    EXPECT_EQ(unitVector(v), 1);
    EXPECT_DOUBLE_EQ(v[0], 0.6);
    double tiny[3] = {1e-15, 0, 0};
    EXPECT_EQ(unitVector(tiny), -1);
    EXPECT_EQ(tiny[0], 1e-15);  // left as it was

    // axisAngleRotMat turns counterclockwise seen from the axis tip: x goes to y about z.
    const double z[3] = {0, 0, 1};
    double r[9];
    axisAngleRotMat(r, M_PI / 2, z);
    EXPECT_NEAR(r[1], 1.0, 1e-15);  // element (2, 1)
    EXPECT_NEAR(r[3], -1.0, 1e-15);

    struct AngleCase {
        double theta;
        double axis[3];
        double angle;  // magnitude expected
        double expectAxis[3];
    };
    const AngleCase cases[] = {{0.0, {0, 0, 1}, 0.0, {0, 0, 1}},
                               {M_PI / 2, {0, 0, 1}, M_PI / 2, {0, 0, 1}},
                               {M_PI, {1, 0, 0}, M_PI, {1, 0, 0}},
                               {2.0, {0, -0.6, 0.8}, 2.0, {0, 0.6, -0.8}}};
    for (const AngleCase& c : cases) {
        axisAngleRotMat(r, c.theta, c.axis);
        double axis[3];
        double angle = 0.0, scale = 0.0;
        rotationAxisAngle(r, axis, angle, scale);
        EXPECT_NEAR(std::fabs(angle), c.angle, 1e-9) << c.theta;
        EXPECT_DOUBLE_EQ(scale, 1.0);
        // The axis comes out with its largest component positive (up to the sense that goes with the angle).
        const double sign =
            axis[0] * c.expectAxis[0] + axis[1] * c.expectAxis[1] + axis[2] * c.expectAxis[2] > 0 ? 1 : -1;
        if (c.angle > 0) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(axis[k], sign * c.expectAxis[k], 1e-9) << c.theta;
        }
    }
    // A mirror is decomposed as the negated half turn: scale -1.
    const double mirror[9] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    double axis[3];
    double angle = 0.0, scale = 0.0;
    rotationAxisAngle(mirror, axis, angle, scale);
    EXPECT_DOUBLE_EQ(scale, -1.0);
}

TEST(SymElements, ElementTests) {
    ToleranceScope scope(kTolSymOps);
    Molecule water;
    water.add(8, 0, 0, 0.0656);
    water.add(1, 0, 0.7572, -0.5205);
    water.add(1, 0, -0.7572, -0.5205);
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    EXPECT_TRUE(hasRotationAxis(2, z, water.size(), water.classes.data(), water.coords.data()));
    EXPECT_FALSE(hasRotationAxis(3, z, water.size(), water.classes.data(), water.coords.data()));
    EXPECT_TRUE(
        hasRotationAxis(1, x, water.size(), water.classes.data(), water.coords.data()));  // the identity
    EXPECT_TRUE(hasMirrorPlane(x, water.size(), water.classes.data(), water.coords.data()));
    EXPECT_TRUE(hasMirrorPlane(y, water.size(), water.classes.data(), water.coords.data()));
    EXPECT_FALSE(hasMirrorPlane(z, water.size(), water.classes.data(), water.coords.data()));
    EXPECT_FALSE(hasInversionCentre(water.size(), water.classes.data(), water.coords.data()));
    // With every atom in a class of its own only operations that fix each atom pass.
    const std::vector<int> distinct = {8, 1, 2};
    EXPECT_FALSE(hasRotationAxis(2, z, 3, distinct.data(), water.coords.data()));
    EXPECT_TRUE(hasMirrorPlane(x, 3, distinct.data(), water.coords.data()));
    // No atoms: every test passes.
    EXPECT_TRUE(hasInversionCentre(0, nullptr, nullptr));

    Molecule s4;  // a disphenoid: S4 about z
    for (const double* p : {(const double[3]){1, 0.3, 0.5}, (const double[3]){0.3, -1, -0.5},
                            (const double[3]){-1, -0.3, 0.5}, (const double[3]){-0.3, 1, -0.5}}) {
        s4.add(6, p[0], p[1], p[2]);
    }
    EXPECT_TRUE(hasImproperAxis(2, z, s4.size(), s4.classes.data(), s4.coords.data()));
    EXPECT_FALSE(hasRotationAxis(4, z, s4.size(), s4.classes.data(), s4.coords.data()));
}

TEST(SymElements, PrincipalAxesAndTopType) {
    ToleranceScope scope(kTolSymOps);
    struct Case {
        const char* name;
        Molecule m;
        int top;
    };
    Molecule linear;
    linear.add(8, 0, 0, 1.162);
    linear.add(6, 0, 0, 0);
    linear.add(8, 0, 0, -1.162);
    Molecule planar;  // HOCl, centred
    planar.add(8, -0.3, 0.31, 0);
    planar.add(17, 1.39, 0.31, 0);
    planar.add(1, -0.51, 1.25, 0);
    Molecule ammonia;
    ammonia.add(7, 0, 0, 0.0);
    for (int k = 0; k < 3; ++k)
        ammonia.add(1, 0.94 * std::cos(2 * M_PI * k / 3), 0.94 * std::sin(2 * M_PI * k / 3), -0.38);
    Molecule asymmetric;
    asymmetric.add(6, 0.1, 0.2, 0.3);
    asymmetric.add(9, 1.2, -0.3, 0.1);
    asymmetric.add(17, -0.7, 1.1, -0.5);
    asymmetric.add(35, -0.4, -0.9, 0.6);
    Case cases[] = {{"linear", linear, kLinearTop},
                    {"planar", planar, kPlanarTop},
                    {"symmetric", ammonia, kSymmetricTop},
                    {"spherical", methane(), kSphericalTop},
                    {"asymmetric", asymmetric, kAsymmetricTop}};
    for (Case& c : cases) {
        double centre[3];
        calcCentroid(c.m.size(), c.m.coords.data(), centre);
        double axes[9];
        EXPECT_EQ(principalMomentAxes(c.m.size(), c.m.classes.data(), c.m.coords.data(), axes), c.top)
            << c.name;
        if (c.top == kSymmetricTop || c.top == kLinearTop) {
            EXPECT_NEAR(std::fabs(axes[2]), 1.0, 1e-9) << c.name << ": the unique axis comes first";
        }
    }
    // calcCentroid takes the plain mean, whatever the classes.
    Molecule pair;
    pair.add(1, 0, 0, 0);
    pair.add(92, 2, 4, 6);
    double centre[3];
    calcCentroid(pair.size(), pair.coords.data(), centre);
    EXPECT_EQ(std::vector<double>(centre, centre + 3), std::vector<double>({1, 2, 3}));
    EXPECT_EQ(pair.coords, std::vector<double>({-1, -2, -3, 1, 2, 3}));
}

TEST(SymOps, OperationsPerLabel) {
    Molecule hocl;  // planar in xy
    hocl.add(8, 0, 0, 0);
    hocl.add(17, 1.69, 0, 0);
    hocl.add(1, -0.21, 0.94, 0);
    Molecule hcn;  // along z
    hcn.add(1, 0, 0, -1.064);
    hcn.add(6, 0, 0, 0);
    hcn.add(7, 0, 0, 1.156);
    Molecule co2;
    co2.add(6, 0, 0, 0);
    co2.add(8, 0, 0, 1.162);
    co2.add(8, 0, 0, -1.162);
    Molecule s4;
    s4.add(14, 0, 0, 0);
    for (const double* p : {(const double[3]){1, 0.3, 0.5}, (const double[3]){0.3, -1, -0.5},
                            (const double[3]){-1, -0.3, 0.5}, (const double[3]){-0.3, 1, -0.5}}) {
        s4.add(6, p[0], p[1], p[2]);
    }

    struct Case {
        const char* label;
        int order;
        Molecule m;
        int nOps;
        int lossy;  // columns with an unmatched atom
        bool group;
    };
    Case cases[] = {
        {"CS ", 1, hocl, 2, 0, true},
        {"CIV", 1, hcn, 5, 0, false},  // the identity twice, a quarter turn and two mirrors
        {"DIH", 1, co2, 5, 0, false},  // three mirrors and the inversion, not closed
        {"S2N", 2, s4, 4, 0, true},
        {"TD ", 3, standardOrientation(methane()), 24, 0, true},
        {"TH ", 2, zq::geometry::test::pyritohedralCluster(), 24, 0, true},
        {"OH ", 4, octahedron(), 48, 0, true},
        {"O  ", 4, chiralOctahedral(), 33, 9, false},  // 24 rotations and 9 mirror products left unmatched
        {"DNH", 12, prism(12), 48, 0, true},
        {"KH ", 1, co2, 1, 0, true},
        {"C1 ", 1, co2, 1, 0, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        int nOps = 0;
        EquivalenceMap map;
        SymmetryOpList ops;
        double orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        buildSymmetryOps(c.label, c.order, c.m.size(), c.m.classes.data(), c.m.coords.data(), orient, nOps,
                         map, ops, kTolSymOps);
        ASSERT_EQ(nOps, c.nOps);
        EXPECT_EQ(lossyColumns(c.m.size(), nOps, map), c.lossy);
        EXPECT_TRUE(sameMatrix(ops[0], {1, 0, 0, 0, 1, 0, 0, 0, 1}));
        for (int i = 0; i < c.m.size(); ++i) EXPECT_EQ(map.image(i, 0), i + 1);
        if (c.group) expectGroup(nOps, ops);
    }
}

TEST(SymOps, SpecialColumns) {
    int nOps = 0;
    EquivalenceMap map;
    SymmetryOpList ops;
    double orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // "CS " on a molecule in the xy plane: the xz and yz mirrors are tried and dropped, xy is operation 2.
    const std::vector<int> hoclClasses = {8, 17, 1};
    std::vector<double> hocl = {0, 0, 0, 1.69, 0, 0, -0.21, 0.94, 0};
    buildSymmetryOps("CS ", 1, 3, hoclClasses.data(), hocl.data(), orient, nOps, map, ops, kTolSymOps);
    ASSERT_EQ(nOps, 2);
    EXPECT_TRUE(sameMatrix(ops[1], {1, 0, 0, 0, 1, 0, 0, 0, -1}));

    // "CIV": every column is the identity (all atoms on z).
    const std::vector<int> hcnClasses = {1, 6, 7};
    std::vector<double> hcn = {0, 0, -1.064, 0, 0, 0, 0, 0, 1.156};
    buildSymmetryOps("CIV", 1, 3, hcnClasses.data(), hcn.data(), orient, nOps, map, ops, kTolSymOps);
    for (int k = 0; k < nOps; ++k) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(map.image(i, k), i + 1);
    }

    // "DIH": the two mirrors containing z fix every atom, inversion and xy mirror swap the oxygens.
    const std::vector<int> co2Classes = {6, 8, 8};
    std::vector<double> co2 = {0, 0, 0, 0, 0, 1.162, 0, 0, -1.162};
    buildSymmetryOps("DIH", 1, 3, co2Classes.data(), co2.data(), orient, nOps, map, ops, kTolSymOps);
    const int expected[5][3] = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 3, 2}, {1, 3, 2}};
    for (int k = 0; k < 5; ++k) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(map.image(i, k), expected[k][i]) << k << " " << i;
    }

    // "S2N" of order 2: identity, half turn, and the two four-fold improper rotations.
    const std::vector<int> s4Classes = {6, 6, 6, 6};
    std::vector<double> s4 = {1, 0.3, 0.5, 0.3, -1, -0.5, -1, -0.3, 0.5, -0.3, 1, -0.5};
    buildSymmetryOps("S2N", 2, 4, s4Classes.data(), s4.data(), orient, nOps, map, ops, kTolSymOps);
    ASSERT_EQ(nOps, 4);
    EXPECT_TRUE(sameMatrix(ops[1], {-1, 0, 0, 0, -1, 0, 0, 0, 1}));
    EXPECT_TRUE(sameMatrix(ops[2], {0, 1, 0, -1, 0, 0, 0, 0, -1}));
    EXPECT_TRUE(sameMatrix(ops[3], {0, -1, 0, 1, 0, 0, 0, 0, -1}));
}

TEST(SymOps, ListNeverOverflows) {
    // A D14h prism needs 56 operations; built directly, the list stops at 48 (the search picks a subgroup).
    Molecule m = prism(14);
    int nOps = 0;
    EquivalenceMap map;
    SymmetryOpList ops;
    double orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    buildSymmetryOps("DNH", 14, m.size(), m.classes.data(), m.coords.data(), orient, nOps, map, ops, kTolSymOps);
    EXPECT_EQ(nOps, kMaxSymOps);
    EXPECT_EQ(symmetryOpCount("DNH", 14), 56);
    EXPECT_EQ(symmetryOpCount("CNV", 14), 28);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_FALSE(addSymmetryOp(nOps, identity, m.size(), m.classes.data(), m.coords.data(), map, ops));
    EXPECT_EQ(nOps, kMaxSymOps);

    // A map that is too small for the molecule takes no column either.
    EquivalenceMap small(2);
    int one = 1;
    EXPECT_FALSE(addSymmetryOp(one, identity, m.size(), m.classes.data(), m.coords.data(), small, ops));
    // Out-of-range entries read as 0 and take no writes.
    small.setImage(5, 0, 3);
    small.setImage(0, kMaxSymOps, 3);
    EXPECT_EQ(small.image(5, 0), 0);
    EXPECT_EQ(small.image(0, kMaxSymOps), 0);
    EXPECT_EQ(small.image(-1, 0), 0);
}

TEST(SymOps, NewOperationsAndLabels) {
    EquivalenceMap map(2);
    for (int k = 0; k < 3; ++k) {
        map.setImage(0, k, k == 1 ? 2 : 1);
        map.setImage(1, k, k == 1 ? 1 : 2);
    }
    EXPECT_TRUE(isNewSymmetryOp(1, map));
    EXPECT_TRUE(isNewSymmetryOp(2, map));
    EXPECT_FALSE(isNewSymmetryOp(3, map));  // column 3 repeats the identity column
    map.removeColumn(0, 3);
    EXPECT_EQ(map.image(0, 0), 2);

    EXPECT_TRUE(PointGroupLabel("CS") == "CS ");
    EXPECT_TRUE(PointGroupLabel("DNHX") == "DNH");
    EXPECT_STREQ(PointGroupLabel("O").text, "O  ");
    EXPECT_STREQ(PointGroupLabel(nullptr).text, "   ");
    EXPECT_FALSE(PointGroupLabel("CNV") == "CN ");
}

}  // namespace
}  // namespace zq::geometry
