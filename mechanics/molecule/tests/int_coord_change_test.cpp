// Internal-coordinate changes: buffer rotation, the start set, circular torsion distances and the angle cap.
#include "mechanics/molecule/int_coord_change.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/molecule/force_field.h"

namespace {

using zq::molecule::calcIntCoordChange;
using zq::molecule::calcIntCoordChangeFromStart;

constexpr double kDegPerRad = 57.29577951;
constexpr double kTight = 1e-9;
constexpr double kPrinted = 1e-3;  // degrees: the torsion and angle edge values are given to this precision

// Atoms 0-1-2-3: bond 1-2 along x, atom 0 in the xy plane, atom 3 turned by phi about the bond. One angle
// 0-1-2 and one torsion; stretch 0 is the bond 1-2 with its cached length.
std::vector<double> chain(double phiDeg, double angleCos) {
    const double phi = phiDeg / kDegPerRad;
    const double s = std::sqrt(std::max(0.0, 1.0 - angleCos * angleCos));
    // Atom 0 at unit distance from atom 1 with cos(0-1-2) = angleCos.
    return {angleCos, s, 0, 0, 0, 0, 1, 0, 0, 1, std::cos(phi), std::sin(phi)};
}

MmForceField chainRecord() {
    MmForceField ff;
    ff.nAtoms = 4;
    ff.nCoords = 12;
    ff.nHarmBondTerms = 1;
    ff.bondAtoms = {1, 2};
    ff.termGeom = {1.0, 1.0};
    ff.nHarmAngleTerms = 1;
    ff.harmAngleAtoms = {-1, 0, 0, 1, 2};
    ff.nTorsionTerms = 1;
    ff.torsionAtoms = {0, 1, 2, 3, -1, 0, -1, 0};
    return ff;
}

struct Six {
    double v[6] = {-7, -7, -7, -7, -7, -7};
    void call(MmForceField& ff, const std::vector<double>& x, bool fromStart = false) {
        if (fromStart) {
            calcIntCoordChangeFromStart(x.data(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], nullptr, &ff);
        } else {
            calcIntCoordChange(x.data(), &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], nullptr, &ff);
        }
    }
};

TEST(IntCoordChange, BuffersRotateAndKeepTheStartSet) {
    MmForceField ff = chainRecord();
    ff.geomStep = -1;
    Six out;
    out.call(ff, chain(60, 0.5), true);
    for (double v : out.v) EXPECT_EQ(v, 0.0);  // no start set yet

    Six first;
    first.call(ff, chain(60, 0.5));
    for (double v : first.v) EXPECT_EQ(v, -7.0);  // nothing reported on the first call
    EXPECT_EQ(ff.geomStep, 0);
    // Stretch, cosine, 1-3 distance, torsion: the buffers were sized for every value.
    ASSERT_GE(ff.geomCapacity, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(ff.geomValues[2][k], ff.geomValues[0][k]);
    EXPECT_NEAR(ff.geomValues[0][1], 0.5, kTight);

    Six second;
    second.call(ff, chain(70, 0.5));
    EXPECT_EQ(ff.geomStep, 1);
    EXPECT_NEAR(second.v[4], 10.0, kPrinted);
    EXPECT_NEAR(second.v[5], 10.0, kPrinted);  // the mean of one torsion's dihedral change
    EXPECT_NEAR(second.v[0], std::fabs(ff.geomValues[1][2] - ff.geomValues[0][2]), kTight);
    Six third;
    third.call(ff, chain(75, 0.5));
    EXPECT_EQ(ff.geomStep, 0);
    EXPECT_NEAR(third.v[4], 5.0, kPrinted);

    // Against the start set, without touching the rotation.
    Six start;
    start.call(ff, chain(75, 0.5), true);
    EXPECT_NEAR(start.v[4], 15.0, kPrinted);
    EXPECT_EQ(ff.geomStep, 0);
}

TEST(IntCoordChange, CircularTorsionsAndAngleCap) {
    struct Case {
        const char* name;
        double phi0, cos0, phi1, cos1;
        double maxTorsion, maxAngle;
    };
    const double capped = std::asin(std::sqrt(0.99)) * kDegPerRad;  // 84.26
    const Case cases[] = {
        {"through 180", 179, 0.5, -179, 0.5, 2.0, 0.0},
        {"across the seam", -89, 0.5, -91, 0.5, 2.0, 0.0},
        {"cosine change above 1", 60, 0.8, 60, -0.5, 0.0, capped},
    };
    for (const Case& c : cases) {
        MmForceField ff = chainRecord();
        Six a, b;
        a.call(ff, chain(c.phi0, c.cos0));
        b.call(ff, chain(c.phi1, c.cos1));
        EXPECT_NEAR(b.v[4], c.maxTorsion, kPrinted) << c.name;
        EXPECT_NEAR(b.v[5], c.maxTorsion, kPrinted) << c.name;
        EXPECT_NEAR(b.v[2], c.maxAngle, kPrinted) << c.name;
        EXPECT_NEAR(b.v[3], c.maxAngle, kPrinted) << c.name;  // one angle: the mean is the same
    }
}

TEST(IntCoordChange, DistancesAloneWhenOnlyTheyAreAsked) {
    // The minimiser's convergence tests ask only for the distance changes: they and the stored sets (which
    // later calls compare with) are those of a call that asks for everything; the rest is left untouched.
    MmForceField all = chainRecord(), distances = chainRecord();
    const double phis[] = {60, 75, -170, 175};
    for (double phi : phis) {
        const std::vector<double> x = chain(phi, 0.5 + phi / 1000.0);
        Six full;
        full.call(all, x);
        double v[6] = {-7, -7, -7, -7, -7, -7};
        calcIntCoordChange(x.data(), &v[0], &v[1], nullptr, nullptr, nullptr, nullptr, nullptr, &distances);
        EXPECT_EQ(v[0], full.v[0]) << phi;
        EXPECT_EQ(v[1], full.v[1]) << phi;
        for (int k = 2; k < 6; ++k) EXPECT_EQ(v[k], -7.0);
        for (int b = 0; b < 3; ++b) EXPECT_EQ(distances.geomValues[b], all.geomValues[b]) << phi;
    }
    Six fromStart, fromStartAll;
    fromStart.call(distances, chain(100, 0.2), true);
    fromStartAll.call(all, chain(100, 0.2), true);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(fromStart.v[k], fromStartAll.v[k]) << k;
}

// An angle entry with a ligand point at an end gives no values but still counts in both means; a record
// without torsions reports 0 for them.
TEST(IntCoordChange, CountsAndEmptyLists) {
    MmForceField ff = chainRecord();
    ff.nTorsionTerms = 0;
    ff.nAngleB = 1;
    ff.angleBAtoms = {-1, -1, -1, 1, 2};
    Six a, b;
    a.call(ff, chain(60, 0.5));
    b.call(ff, chain(60, 0.0));
    // Two angle entries in the count, one cosine change of 0.5.
    EXPECT_NEAR(b.v[3], std::asin(std::sqrt(0.25 / 2)) * kDegPerRad, kTight);
    // Distances: the stretch (unchanged) and one 1-3 distance, over 1 stretch + 2 angle entries.
    const double d13 = std::sqrt(2.0) - 1.0;  // 1-3 distance from 1 to sqrt(2)
    EXPECT_NEAR(b.v[1], std::sqrt(d13 * d13 / 3.0), kTight);
    EXPECT_NEAR(b.v[0], d13, kTight);
    EXPECT_EQ(b.v[4], 0.0);
    EXPECT_EQ(b.v[5], 0.0);
    // No record: all zero.
    Six none;
    none.call(ff, chain(60, 0.5), true);
    calcIntCoordChangeFromStart(chain(60, 0.5).data(), &none.v[0], &none.v[1], &none.v[2], &none.v[3],
                                &none.v[4], &none.v[5], nullptr, nullptr);
    for (double v : none.v) EXPECT_EQ(v, 0.0);
}

}  // namespace
