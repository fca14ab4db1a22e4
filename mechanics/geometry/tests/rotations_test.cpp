// Tests of angles, signed dihedrals and the rotation builders, with their sense of turning.
#include "mechanics/geometry/rotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mechanics/geometry/vec_math.h"

namespace zq::geometry {
namespace {

constexpr double kTol = 1e-12;      // angles and matrix elements of a few trigonometric flops
constexpr double kFloatTol = 1e-6;  // float forms (about 8 ulp at 1)
const double kPi = std::acos(-1.0);

// Rodrigues' rotation of v by +theta (right-handed) about the unit axis k, as an independent reference.
void rodrigues(const double* v, double theta, const double* k, double* out) {
    double kxv[3];
    crossVec3(k, v, kxv);
    const double kv = dotVec3(k, v), c = std::cos(theta), s = std::sin(theta);
    for (int i = 0; i < 3; ++i) out[i] = v[i] * c + kxv[i] * s + k[i] * kv * (1 - c);
}

// The usual dihedral formula (positive clockwise looking from p2 to p3), independent of the guarded steps.
double referenceDihedral(const double* p1, const double* p2, const double* p3, const double* p4) {
    double b1[3], b2[3], b3[3], n1[3], n2[3], m[3];
    subVec3(p2, p1, b1);
    subVec3(p3, p2, b2);
    subVec3(p4, p3, b3);
    crossVec3(b1, b2, n1);
    crossVec3(b2, b3, n2);
    crossVec3(n1, n2, m);
    return std::atan2(dotVec3(m, b2) / lengthVec3(b2), dotVec3(n1, n2));
}

void toFloat(const double* v, float* f, int count = 3) {
    for (int i = 0; i < count; ++i) f[i] = static_cast<float>(v[i]);
}

TEST(Rotations, BondAngles) {
    struct Case {
        double p1[3], p2[3], p3[3];
        double expected;
        const char* what;
    };
    const Case kCases[] = {
        {{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, kPi / 2, "right angle"},
        {{1, 0, 0}, {0, 0, 0}, {-1, 0, 0}, kPi, "straight"},
        {{2, 0, 0}, {0, 0, 0}, {5, 0, 0}, 0, "folded back"},
        {{1e5, 0, 0}, {0, 0, 0}, {0, 1e-3, 0}, kPi / 2, "arms of very different length"},
        {{1, 1, 1}, {1, 1, 1}, {0, 1, 0}, 0, "zero arm: atan2(0, +0)"},
        {{1.5, 2.5, 1}, {1, 2, 1}, {1, 2, 3}, kPi / 2, "off the origin"},
        {{1, 0, 0}, {0, 0, 0}, {-1, std::sqrt(3.0), 0}, 2 * kPi / 3, "120 degrees"},
    };
    for (const auto& c : kCases) {
        EXPECT_NEAR(getAngle(c.p1, c.p2, c.p3), c.expected, kTol) << c.what;
        double out = -1;
        EXPECT_EQ(getAngleOut(c.p1, c.p2, c.p3, &out), &out);
        EXPECT_NEAR(out, c.expected, kTol) << c.what;
        float f1[3], f2[3], f3[3];
        toFloat(c.p1, f1);
        toFloat(c.p2, f2);
        toFloat(c.p3, f3);
        EXPECT_NEAR(getAngleF(f1, f2, f3), c.expected, kFloatTol) << c.what;
    }
    // vecAngle uses the vectors as they are; atan2 keeps accuracy next to 0 where acos would lose it.
    const double a[3] = {3, 0, 0}, b[3] = {5, 1e-9, 0};
    EXPECT_NEAR(vecAngle(a, b), 2e-10, 1e-22);
    EXPECT_NEAR(unitVecAngle(a, b), 2e-10, 1e-22);
    const float af[3] = {3, 0, 0}, bf[3] = {0, 0, -2};
    EXPECT_NEAR(vecAngleF(af, bf), kPi / 2, kFloatTol);
    EXPECT_NEAR(unitVecAngleF(af, bf), kPi / 2, kFloatTol);
}

TEST(Rotations, SignedDihedrals) {
    const double p1[3] = {1, 0, 0}, p2[3] = {0, 0, 0}, p3[3] = {0, 0, 1};
    struct Case {
        double phi;  // p4 = (cos phi, sin phi, 1)
        double expected;
    };
    const Case kCases[] = {
        {kPi / 2, kPi / 2},   {kPi / 3, kPi / 3}, {2.5, 2.5},
        {-kPi / 4, -kPi / 4}, {-3.0, -3.0},       {kPi, kPi},  // trans
        {0.0, 0.0},                                            // cis
    };
    for (const auto& c : kCases) {
        const double p4[3] = {std::cos(c.phi), std::sin(c.phi), 1};
        EXPECT_NEAR(std::fabs(getDihedral(p1, p2, p3, p4)), std::fabs(c.expected), kTol) << c.phi;
        if (std::fabs(std::sin(c.phi)) > 1e-3) {  // away from 0 and pi the sign is defined
            EXPECT_NEAR(getDihedral(p1, p2, p3, p4), c.expected, kTol) << c.phi;
            double out = 0;
            EXPECT_EQ(getDihedralOut(p1, p2, p3, p4, &out), &out);
            EXPECT_NEAR(out, c.expected, kTol);
            float f1[3], f2[3], f3[3], f4[3];
            toFloat(p1, f1);
            toFloat(p2, f2);
            toFloat(p3, f3);
            toFloat(p4, f4);
            EXPECT_NEAR(getDihedralF(f1, f2, f3, f4), -c.expected, kFloatTol) << "opposite sign, " << c.phi;
        }
    }
    const double trans[3] = {-1, 0, 1}, cis[3] = {1, 0, 1};
    EXPECT_NEAR(getDihedral(p1, p2, p3, trans), kPi, kTol);
    EXPECT_NEAR(getDihedral(p1, p2, p3, cis), 0.0, kTol);

    // Arbitrary geometries against the usual formula.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    for (int trial = 0; trial < 200; ++trial) {
        double q[4][3];
        for (auto& point : q) {
            for (double& x : point) x = uniform(rng);
        }
        EXPECT_NEAR(getDihedral(q[0], q[1], q[2], q[3]), referenceDihedral(q[0], q[1], q[2], q[3]), 1e-9);
    }

    // Degenerate: collinear points or a repeated point give 0 or pi, never a NaN and no error.
    const double collinear[3] = {0, 0, 2}, repeated[3] = {0, 0, 0};
    for (const double* bad : {collinear, repeated}) {
        const double d = getDihedral(bad, p2, p3, cis);
        EXPECT_TRUE(d == 0.0 || std::fabs(d) == kPi) << d;
    }
}

TEST(Rotations, AxisAngleTurnsClockwise) {
    // rotMatFromAxisAngle turns by -theta: the conformer moves depend on this sense.
    const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    double m[9], out[3];
    rotMatFromAxisAngle(m, kPi / 2, z);
    mulMat3Vec3(x, m, out);
    EXPECT_NEAR(out[0], 0, kTol);
    EXPECT_NEAR(out[1], -1, kTol);

    std::mt19937 rng(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        double axis[3] = {uniform(rng), uniform(rng), uniform(rng)};
        normalizeVec3(axis);
        const double theta = 4 * uniform(rng);
        const double v[3] = {uniform(rng), uniform(rng), uniform(rng)};
        double expected[3], got[3];
        rodrigues(v, -theta, axis, expected);
        rotMatFromAxisAngle(m, theta, axis);
        mulMat3Vec3(v, m, got);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], kTol);

        // The 4x4 form: the same nine values, no translation, projective row (0, 0, 0, 1).
        double m4[16];
        for (double& e : m4) e = 99;
        rotMat4FromAxisAngle(m4, theta, axis);
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r) {
                const double want = (r < 3 && c < 3) ? m[3 * c + r] : (r == c ? 1.0 : 0.0);
                EXPECT_EQ(m4[4 * c + r], want) << r << "," << c;
            }
        }

        // Float twins.
        float axisF[3], mF[9], m4F[16];
        toFloat(axis, axisF);
        rotMatFromAxisAngleF(mF, static_cast<float>(theta), axisF);
        rotMat4FromAxisAngleF(m4F, static_cast<float>(theta), axisF);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(mF[i], m[i], kFloatTol);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(m4F[i], m4[i], kFloatTol);
    }

    // theta = 0 gives the identity for any unit axis.
    const double slanted[3] = {0.6, 0, -0.8};
    rotMatFromAxisAngle(m, 0.0, slanted);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, kTol);
}

TEST(Rotations, PrincipalAxesTurnCounterclockwise) {
    const double kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int kCodes[3] = {kAxisX, kAxisY, kAxisZ};
    const double theta = 0.7;
    const double v[3] = {0.3, -1.1, 0.8};
    for (int a = 0; a < 3; ++a) {
        double m3[9], m4[16], expected[3], got3[3], got4[3];
        for (double& e : m3) e = 99;  // every element is written
        for (double& e : m4) e = 99;
        rotMat3ByAxis(m3, theta, kCodes[a]);
        rotMat4Axis(m4, theta, kCodes[a]);
        rodrigues(v, theta, kAxes[a], expected);
        mulMat3Vec3(v, m3, got3);
        transformPoint(v, m4, got4);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got3[i], expected[i], kTol) << "axis " << a;
            EXPECT_NEAR(got4[i], expected[i], kTol) << "axis " << a;
        }
        for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(m4[i], 0.0);
        EXPECT_EQ(m4[15], 1.0);

        float m3F[9], m4F[16];
        rotMat3ByAxisF(m3F, static_cast<float>(theta), kCodes[a]);
        rotMat4AxisF(m4F, static_cast<float>(theta), kCodes[a]);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(m3F[i], m3[i], kFloatTol);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(m4F[i], m4[i], kFloatTol);
    }

    // The y case element by element.
    double y[9];
    rotMat3ByAxis(y, theta, kAxisY);
    const double c = std::cos(theta), s = std::sin(theta);
    const double kY[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(y[i], kY[i]) << i;

    // z by pi/2 through the 4x4 form: (1, 0, 0) goes to (0, 1, 0).
    double m4[16], out[3];
    const double x[3] = {1, 0, 0};
    rotMat4Axis(m4, kPi / 2, kAxisZ);
    transformPoint(x, m4, out);
    EXPECT_NEAR(out[0], 0, kTol);
    EXPECT_NEAR(out[1], 1, kTol);

    // Codes other than lower-case x, y, z give the identity, all elements written.
    for (int code : {88, 0, 123, int{'Z'}}) {
        double m[9], n[16];
        for (double& e : m) e = 99;
        for (double& e : n) e = 99;
        rotMat3ByAxis(m, theta, code);
        rotMat4Axis(n, theta, code);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(m[i], i % 4 == 0 ? 1.0 : 0.0) << code;
        for (int i = 0; i < 16; ++i) EXPECT_EQ(n[i], i % 5 == 0 ? 1.0 : 0.0) << code;
    }
}

}  // namespace
}  // namespace zq::geometry
