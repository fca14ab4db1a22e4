// Tests of the fragment walks, the moving side and the rigid moves.
#include "mechanics/conformers/fragments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/tests/conf_fixture.h"
#include "mechanics/geometry/rotations.h"

using zq::molecule::findBondIndex;

namespace {

using zq::test::atomXyz;
using zq::test::distance;
using zq::test::loadMolecule;

constexpr double kRigid = 1e-10;  // Å or rad: a rigid move keeps lengths and angles to rounding
constexpr double kDegPerRad = 57.29577951308232;
constexpr double kAngleTol = 1e-9;  // degrees

double dihedralDeg(const MmMolecule* mol, int a, int b, int c, int d) {
    return zq::geometry::getDihedral(atomXyz(mol, a), atomXyz(mol, b), atomXyz(mol, c), atomXyz(mol, d)) *
           kDegPerRad;
}

double wrapDeg(double a) {
    while (a > 180.0) a -= 360.0;
    while (a <= -180.0) a += 360.0;
    return a;
}

std::vector<int32_t> sorted(std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

MmConstraint record(int kind, int a1, int a2, int a3 = 0, int a4 = 0) {
    MmConstraint r;
    r.kind = kind;
    r.atoms[0] = a1, r.atoms[1] = a2, r.atoms[2] = a3, r.atoms[3] = a4;
    return r;
}

TEST(WalkFragment, SidesOfCoordinates) {
    // propanol: C0 C1 C2 O3; H4-6 on C0, H7-8 on C1, H9-10 on C2, H11 on O3.
    MmMoleculePtr propanol = loadMolecule("propanol");
    MmMoleculePtr naphthalene = loadMolecule("naphthalene");  // C0-C9, fusion atoms 3 and 8
    struct Case {
        const MmMolecule* mol;
        int type, a, b, c, d, status;
        std::vector<int32_t> list;
    };
    const Case kCases[] = {
        {propanol.get(), 1, 1, 2, -1, -1, kWalkOk, {2, 3, 9, 10, 11}},  // side of C2, C2 included
        {propanol.get(), 1, 3, 11, -1, -1, kWalkOk, {11}},              // terminal hydrogen alone
        {propanol.get(), 2, 0, 1, 2, -1, kWalkOk, {2, 3, 9, 10, 11}},
        {propanol.get(), 3, 0, 1, 2, -1, kWalkOk, {3, 9, 10, 11}},  // dihedral: the axis atom stays
        {propanol.get(), 3, 0, 1, 2, 3, kWalkOk, {3, 9, 10, 11}},   // no loop: the index changes nothing
        {propanol.get(), 3, 2, 1, 0, 7, kWalkOk, {7}},              // index on the start atom: its own side
        {propanol.get(), 1, 0, 40, -1, -1, kWalkBadStop, {}},
        {propanol.get(), 1, -1, 2, -1, -1, kWalkInRing, {}},
        {naphthalene.get(), 1, 0, 1, -1, -1, kWalkInRing, {}},       // a ring bond has no sides
        {naphthalene.get(), 3, -1, 2, 3, -1, kWalkRingTorsion, {}},  // the fusion atom's branches all loop
        {naphthalene.get(), 3, 2, 3, 4, 5, kWalkInRing, {}},         // a dihedral inside the ring
        {naphthalene.get(), 3, -1, 0, 1, -1, kWalkOk, {11}},         // only the hydrogen of C1 turns
    };
    for (const Case& c : kCases) {
        std::vector<int32_t> list{99};
        EXPECT_EQ(walkFragment(c.mol, c.type, c.a, c.b, c.c, c.d, list), c.status)
            << c.type << " " << c.a << " " << c.b << " " << c.c << " " << c.d;
        EXPECT_EQ(sorted(list), sorted(c.list))
            << c.type << " " << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(FindMovingFragment, SmallerMovableSideAndReversal) {
    MmMoleculePtr mol = loadMolecule("propanol");
    std::vector<int32_t> list;
    // Distance O3-H11: the hydrogen side (1 atom) moves; the record keeps its order.
    MmConstraint r = record(1, 4, 12);
    EXPECT_EQ(sorted(findMovingFragment(&r, list, 1, mol.get())), std::vector<int32_t>({11}));
    EXPECT_EQ(r.atoms[0], 4);
    // Reversed: the hydrogen is the first atom; the record is turned so that it is last again.
    r = record(1, 12, 4);
    EXPECT_EQ(sorted(findMovingFragment(&r, list, 1, mol.get())), std::vector<int32_t>({11}));
    EXPECT_EQ(r.atoms[0], 4);
    EXPECT_EQ(r.atoms[1], 12);
    // A dihedral inside a ring moves nothing.
    MmMoleculePtr ring = loadMolecule("cyclohexane");
    r = record(3, 1, 2, 3, 4);
    EXPECT_TRUE(findMovingFragment(&r, list, 3, ring.get()).empty());

    // Frozen atoms: a side holding one never moves; both sides frozen move nothing.
    mol->flags |= kMmFrozenAtoms;
    mol->atomMobility[11] = 0;
    r = record(1, 4, 12);
    EXPECT_EQ(sorted(findMovingFragment(&r, list, 1, mol.get())),
              std::vector<int32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(r.atoms[1], 4);  // reversed: the oxygen's side is the record's last atom now
    mol->atomMobility[0] = 0;
    r = record(1, 4, 12);
    EXPECT_TRUE(findMovingFragment(&r, list, 1, mol.get()).empty());
}

TEST(MoveIntCoord, TranslationsAndZeroAxis) {
    MmMoleculePtr mol = loadMolecule("propanol");
    MmConstraint r = record(1, 4, 12);
    const double before = distance(mol.get(), 3, 11);
    EXPECT_EQ(shiftIntCoord(mol.get(), &r, 0.25, 1, {11}), 0);
    EXPECT_NEAR(distance(mol.get(), 3, 11), before + 0.25, kRigid);
    EXPECT_EQ(moveIntCoordAtoms(mol.get(), &r, 9, 1.0, {11}), 1);

    // Atoms on top of each other: no axis, nothing moves, still 0.
    std::copy(atomXyz(mol.get(), 3), atomXyz(mol.get(), 3) + 3, mol->coords.begin() + 3 * 2);
    const std::vector<double> coords = mol->coords;
    r = record(3, 1, 3, 4, 12);
    EXPECT_EQ(moveIntCoordAtoms(mol.get(), &r, 3, 60.0, {11}), 0);
    EXPECT_EQ(mol->coords, coords);
}

// Every bond length and every angle between two bonds of an atom: a bond rotation keeps them all.
std::vector<double> internalGeometry(const MmMolecule* mol) {
    std::vector<double> out;
    for (const MmBond& b : mol->bonds) out.push_back(distance(mol, b.atomA, b.atomB));
    for (int atom = 0; atom < mol->nAtoms; ++atom) {
        const std::vector<int32_t>& list = mol->atomBondLists[static_cast<size_t>(atom)];
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j) {
                const int p = zq::conformers::otherBondAtom(mol->bonds[static_cast<size_t>(list[i])], atom);
                const int q = zq::conformers::otherBondAtom(mol->bonds[static_cast<size_t>(list[j])], atom);
                out.push_back(zq::geometry::getAngle(atomXyz(mol, p), atomXyz(mol, atom), atomXyz(mol, q)));
            }
    }
    return out;
}

TEST(RotateBond, SameSenseOnEveryCall) {
    MmMoleculePtr mol = loadMolecule("propanol");
    // C1-C2: C2's side (5 atoms) is the smaller and moves: the dihedral C0-C1-C2-O3 grows by the angle.
    // C0-C1: C0's side (4 atoms) moves: the dihedral H4-C0-C1-C2 falls by the angle, on the first call
    // (which makes the moving side) as on later ones.
    struct Case {
        int a, b, d1, d2, d3, d4;
        double sense;
    };
    const Case kCases[] = {{1, 2, 0, 1, 2, 3, 1.0}, {0, 1, 4, 0, 1, 2, -1.0}};
    for (const Case& c : kCases) {
        const int bond = findBondIndex(mol.get(), c.a, c.b);
        ASSERT_GE(bond, 0);
        const std::vector<double> start = mol->coords;
        const double d0 = dihedralDeg(mol.get(), c.d1, c.d2, c.d3, c.d4);
        const double len = distance(mol.get(), 9, 10);
        for (int call = 1; call <= 3; ++call) {
            const double before = dihedralDeg(mol.get(), c.d1, c.d2, c.d3, c.d4);
            const std::vector<double> geometry = internalGeometry(mol.get());
            EXPECT_EQ(rotateBond(mol.get(), bond, 30.0 / kDegPerRad), 0);
            const std::vector<double> turned = internalGeometry(mol.get());
            for (size_t k = 0; k < geometry.size(); ++k) EXPECT_NEAR(turned[k], geometry[k], kRigid) << k;
            EXPECT_NEAR(wrapDeg(dihedralDeg(mol.get(), c.d1, c.d2, c.d3, c.d4) - before), 30.0 * c.sense,
                        kAngleTol)
                << "bond " << c.a << "-" << c.b << " call " << call;
        }
        EXPECT_FALSE(mol->bonds[static_cast<size_t>(bond)].movingSide.empty());
        EXPECT_NEAR(distance(mol.get(), 9, 10), len, kRigid);
        EXPECT_EQ(rotateBond(mol.get(), bond, 270.0 / kDegPerRad), 0);  // 90 + 270: a full turn
        for (size_t k = 0; k < start.size(); ++k) EXPECT_NEAR(mol->coords[k], start[k], kRigid);
        EXPECT_NEAR(dihedralDeg(mol.get(), c.d1, c.d2, c.d3, c.d4), d0, kAngleTol);
    }
}

TEST(RotateBond, SidesPreparedBeforeWorkersAndNotWrittenByThem) {
    MmMoleculePtr mol = loadMolecule("propanol");
    mol->search.rotBonds = {findBondIndex(mol.get(), 1, 2)};
    mol->search.nRotBonds = 1;
    mol->slotIndex = 2;  // a worker's slot molecule uses a side of its own
    EXPECT_EQ(rotateBond(mol.get(), mol->search.rotBonds[0], 0.5), 0);
    EXPECT_TRUE(mol->bonds[static_cast<size_t>(mol->search.rotBonds[0])].movingSide.empty());
    mol->slotIndex = 0;
    EXPECT_EQ(prepareMovingSides(mol.get()), 0);
    EXPECT_EQ(sorted(mol->bonds[static_cast<size_t>(mol->search.rotBonds[0])].movingSide),
              std::vector<int32_t>({3, 9, 10, 11}));
}

TEST(InvertPyramidFlip, DihedralSwingsToItsMirror) {
    struct Case {
        double from, rotation, to;
    };
    const Case kCases[] = {{3.0, 340.0, -17.0}, {60.0, 240.0, -60.0}, {-2.0, -340.0, 18.0}};
    for (const Case& c : kCases) {
        MmMoleculePtr mol = loadMolecule("butane");
        const int bond = findBondIndex(mol.get(), 1, 2);
        rotateBond(mol.get(), bond, (c.from - dihedralDeg(mol.get(), 0, 1, 2, 3)) / kDegPerRad);
        ASSERT_NEAR(dihedralDeg(mol.get(), 0, 1, 2, 3), c.from, kAngleTol);
        MmConstraint r = record(8, 1, 2, 3, 4);
        std::vector<int32_t> side;
        walkFragment(mol.get(), 3, 0, 1, 2, 3, side);
        EXPECT_EQ(invertPyramidFlip(mol.get(), &r, side), 0);
        EXPECT_EQ(r.word, 0);
        EXPECT_NEAR(dihedralDeg(mol.get(), 0, 1, 2, 3), c.to, kAngleTol) << c.from;
    }
    MmMoleculePtr mol = loadMolecule("butane");
    MmConstraint r = record(8, 1, 2, 3, 4);
    EXPECT_EQ(invertPyramidFlip(mol.get(), &r, {}), 1);
    EXPECT_EQ(invertPyramidFlip(mol.get(), nullptr, {3}), 1);
}

TEST(InvertPyramidFlip, CentreAloneCrossesThePlane) {
    MmMoleculePtr mol = loadMolecule("tertiary_amine");  // CCCN(C)CC: the nitrogen is atom 3
    MmConstraint r;
    std::vector<int32_t> list;
    ASSERT_EQ(findPyramidalCenter(mol.get(), 3, &r, nullptr, &list, 2), 1);
    ASSERT_EQ(list, std::vector<int32_t>({3}));
    const int a = r.atoms[0] - 1, b = r.atoms[1] - 1, d = r.atoms[3] - 1;
    // The side of the centre against the plane of its neighbours, which stay where they are.
    const auto side = [&]() {
        double mid[3];
        for (int k = 0; k < 3; ++k)
            mid[k] = (atomXyz(mol.get(), a)[k] + atomXyz(mol.get(), b)[k] + atomXyz(mol.get(), d)[k]) / 3;
        return tripleProductSign(mid, atomXyz(mol.get(), a), atomXyz(mol.get(), b), atomXyz(mol.get(), d),
                                 atomXyz(mol.get(), 3));
    };
    const int before = side();
    const double lengths[3] = {distance(mol.get(), 3, a), distance(mol.get(), 3, b),
                               distance(mol.get(), 3, d)};
    EXPECT_EQ(invertPyramidFlip(mol.get(), &r, list), 0);
    EXPECT_EQ(r.word, 1);
    EXPECT_NE(before, 0);
    EXPECT_EQ(side(), -before);
    EXPECT_NEAR(distance(mol.get(), 3, a), lengths[0], 1e-6);
    EXPECT_NEAR(distance(mol.get(), 3, b), lengths[1], 1e-6);
    EXPECT_NEAR(distance(mol.get(), 3, d), lengths[2], 1e-6);
}

TEST(AtomMarks, FragmentsAndMarkedRotations) {
    MmMoleculePtr waters = loadMolecule("two_waters");  // O0 O1, H2-H3 on O0, H4-H5 on O1
    std::vector<int32_t> labels;
    EXPECT_EQ(labelFragments(waters.get(), &labels), 2);
    EXPECT_EQ(labels, std::vector<int32_t>({0, 1, 0, 0, 1, 1}));
    EXPECT_EQ(labelFragments(waters.get(), nullptr), 2);

    // Marks other than 0 are barriers.
    MmMoleculePtr mol = loadMolecule("propanol");
    std::vector<int32_t> marks;
    clearAtomMarks(mol.get(), marks)[1] = 2;
    markConnectedAtoms(mol.get(), 2, marks);
    EXPECT_EQ(marks, std::vector<int32_t>({0, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1}));
    const double d0 = dihedralDeg(mol.get(), 0, 1, 2, 3);
    // rotateMarkedAtoms(a, b) turns right-handed about the direction from b to a.
    EXPECT_EQ(rotateMarkedAtoms(mol.get(), 2, 1, 0.5, marks), 1);
    EXPECT_NEAR(wrapDeg(dihedralDeg(mol.get(), 0, 1, 2, 3) - d0), 0.5 * kDegPerRad, kAngleTol);
    EXPECT_EQ(rotateMarkedAtoms(mol.get(), 2, 1, 0.01, marks), 0);  // under 0.2 Å
}

// Three unbonded atoms around the axis x = 1, y = 1 (points (1,1,0) and (1,1,2)): atom 0 one Å off it, atom 1
// on it, atom 2 two Å off it.
MmMoleculePtr aroundTheAxis() {
    return zq::test::buildMolecule({6, 6, 6}, {2, 1, 0, 1, 1, 5, 3, 1, 1}, {});
}

TEST(AtomMarks, RotationAboutTwoPoints) {
    const double a[3] = {1, 1, 0}, b[3] = {1, 1, 2};
    struct Case {
        double angle;
        std::vector<int32_t> marks;
        int moved;
        std::vector<double> xyz;  // afterwards, worked out by hand
    };
    const Case kCases[] = {
        {M_PI, {1, 1, 1}, 1, {0, 1, 0, 1, 1, 5, -1, 1, 1}},
        // A quarter turn right-handed about the direction from b to a (-z): +x goes to -y.
        {M_PI / 2, {1, 0, 1}, 1, {1, 0, 0, 1, 1, 5, 1, -1, 1}},
        {M_PI, {2, 1, -1}, 0, {2, 1, 0, 1, 1, 5, 3, 1, 1}},  // only mark 1 moves
        // 0.2 rad moves atom 0 by 2 sin(0.1) = 0.1997 Å, under the 0.2 Å that counts as a move; atom 2 twice
        // as far.
        {0.2, {1, 0, 0}, 0, {1 + std::cos(0.2), 1 - std::sin(0.2), 0, 1, 1, 5, 3, 1, 1}},
        {0.2, {0, 0, 1}, 1, {2, 1, 0, 1, 1, 5, 1 + 2 * std::cos(0.2), 1 - 2 * std::sin(0.2), 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.angle);
        MmMoleculePtr mol = aroundTheAxis();
        EXPECT_EQ(rotateMarkedAtoms(mol.get(), a, b, c.angle, c.marks), c.moved);
        for (size_t k = 0; k < c.xyz.size(); ++k) EXPECT_NEAR(mol->coords[k], c.xyz[k], kRigid) << k;
    }
    // Points on top of each other give no axis: nothing moves.
    MmMoleculePtr mol = aroundTheAxis();
    EXPECT_EQ(rotateMarkedAtoms(mol.get(), a, a, M_PI, {1, 1, 1}), 0);
    EXPECT_EQ(mol->coords[0], 2.0);
}

TEST(AtomMarks, MarksHoldingZeroAndOne) {
    MmMoleculePtr mol = aroundTheAxis();
    struct Case {
        std::vector<int32_t> marks;
        bool both;
    };
    const Case kCases[] = {
        {{0, 2, 1}, true},   {{1, 0, 0}, true},     {{0, 2, 0}, false},
        {{1, -1, 1}, false}, {{1, 1, 1, 0}, false},  // a mark beyond the atoms counts for nothing
        {{0}, false},                                // a short array holds only what it has
        {{}, false},
    };
    for (const Case& c : kCases) EXPECT_EQ(marksHoldZeroAndOne(mol.get(), c.marks), c.both) << c.marks.size();
}

TEST(ZeroBasedCoordValue, DistanceAngleDihedral) {
    // a (0,0,0), b (1,0,0), c (1,1,0) and d off c at 60 degrees from a's side, towards +z.
    const double dz = std::sqrt(3.0) / 2;
    MmMoleculePtr mol = zq::test::buildMolecule({6, 6, 6, 6}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0.5, 1, dz}, {});
    struct Case {
        MmConstraint record;
        double value;
    };
    const auto rec = [](int a, int b, int c, int d) {
        MmConstraint r;
        r.atoms[0] = a, r.atoms[1] = b, r.atoms[2] = c, r.atoms[3] = d;
        return r;
    };
    const Case kCases[] = {
        {rec(0, 1, -1, 7), 1.0},              // the third atom decides: a distance
        {rec(0, 3, -1, -1), std::sqrt(2.0)},  // (0.5, 1, 0.866)
        {rec(0, 1, 2, -1), M_PI / 2},
        {rec(0, 1, 3, -1), std::acos(0.5 / std::sqrt(2.0))},
        {rec(0, 1, 2, 3), M_PI / 3},  // clockwise from a to d seen along b->c
        {rec(3, 2, 1, 0), M_PI / 3},
        {rec(0, 4, -1, -1), NAN},  // atoms outside the molecule
        {rec(-1, 1, -1, -1), NAN},
        {rec(0, 1, 9, -1), NAN},
        {rec(0, 1, 2, 4), NAN},
    };
    for (const Case& c : kCases) {
        const int* x = c.record.atoms;
        SCOPED_TRACE(::testing::Message() << x[0] << " " << x[1] << " " << x[2] << " " << x[3]);
        const double v = zeroBasedCoordValue(mol.get(), c.record);
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v)) << v;
        else
            EXPECT_NEAR(v, c.value, kRigid);
    }
}

}  // namespace
