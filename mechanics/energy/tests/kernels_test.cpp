// Bonded kernels: worked values, derivatives against finite differences, guards, walkers over the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/tests/term_fixtures.h"

namespace zq::energy {
namespace {

using test::expectDerivativesMatch;
using test::GeometryMaker;
using test::kDeg;
using test::kPi;

constexpr double kWorkedTol = 5e-6;  // the worked values are given to five decimals

// Two atoms r apart along a skew direction.
std::vector<double> pairAt(double r) {
    const double u[3] = {0.48, -0.6, 0.64};  // unit length
    return {0.3, -0.2, 0.1, 0.3 + r * u[0], -0.2 + r * u[1], 0.1 + r * u[2]};
}

// Angle i-j-k of the given size with arms r1 and r2.
std::vector<double> angleAt(double thetaDeg, double r1 = 1.1, double r2 = 1.3) {
    const double t = thetaDeg * kDeg;
    return {r1, 0.0, 0.0, 0.0, 0.0, 0.0, r2 * std::cos(t), r2 * std::sin(t), 0.0};
}

TEST(StretchKernels, WorkedValues) {
    struct Case {
        const char* what;
        bool mmff;
        double r0, k, r, expected;
    };
    const Case kCases[] = {
        {"MMFF94 at reference", true, 1.5, 5.0, 1.5, 0.0},
        {"MMFF94 dr = 0.1, k = 5", true, 1.4, 5.0, 1.5, 2.96261},
        {"upper bound inside", false, -1.5, 2.0, 1.2, 0.0},
        {"upper bound at bound", false, -1.5, 2.0, 1.5, 0.0},
        {"upper bound beyond", false, -1.5, 2.0, 1.7, 71.96625 * 2.0 * 0.04},
        {"harmonic below reference", false, 1.5, 2.0, 1.2, 71.96625 * 2.0 * 0.09},
    };
    for (const auto& c : kCases) {
        const auto x = pairAt(c.r);
        const double e = c.mmff ? mmffStretchTerm(x.data(), x.data() + 3, c.r0, c.k, nullptr, nullptr)
                                : harmonicStretchTerm(x.data(), x.data() + 3, c.r0, c.k, nullptr, nullptr);
        EXPECT_NEAR(e, c.expected, kWorkedTol) << c.what;
    }
    // At the reference there is no force.
    const auto x = pairAt(1.5);
    double g[6];
    mmffStretchTerm(x.data(), x.data() + 3, 1.5, 5.0, g, nullptr);
    for (double v : g) EXPECT_NEAR(v, 0.0, 1e-12);
}

TEST(BendKernels, WorkedValues) {
    const double theta0 = 110.0 * kDeg;
    struct Case {
        const char* what;
        double thetaDeg;
        double params[4];
        double expectBend, expectSb;
    };
    const Case kCases[] = {
        {"10 degrees above", 120.0, {theta0, 1.0, 0.0, 0.0}, 2.03917, 0.0},
        {"10 degrees below", 100.0, {theta0, 1.0, 0.0, 0.0}, 2.34526, 0.0},
        // At theta0 neither bend nor stretch-bend has energy, whatever the bonds.
        {"at theta0", 110.0, {theta0, 1.0, 0.3, 0.4}, 0.0, 0.0},
        // Negative ka: stretch-bend only; bonds 1.1 and 1.3 against references 1.0 and 1.0.
        {"negative ka",
         120.0,
         {theta0, -1.0, 0.3, 0.4},
         0.0,
         (0.1 * 2.5121 * 0.3 + 0.3 * 2.5121 * 0.4) * 10.0},
    };
    for (const auto& c : kCases) {
        const auto x = angleAt(c.thetaDeg);
        double sb = -1.0;
        const double e =
            mmffBendTerm(x.data(), x.data() + 3, x.data() + 6, c.params, 1.0, 1.0, &sb, nullptr, nullptr);
        EXPECT_NEAR(e, c.expectBend, kWorkedTol) << c.what;
        EXPECT_NEAR(sb, c.expectSb, 1e-6) << c.what;
    }
    // At theta0 with stretched bonds the stretch-bend still pulls on the angle.
    {
        const auto x = angleAt(110.0);
        const double p[4] = {theta0, 1.0, 0.3, 0.4};
        double sb, g[9];
        mmffBendTerm(x.data(), x.data() + 3, x.data() + 6, p, 1.0, 1.0, &sb, g, nullptr);
        EXPECT_GT(std::fabs(g[1]), 1e-3);
        mmffBendTerm(x.data(), x.data() + 3, x.data() + 6, p, 1.1, 1.3, &sb, g, nullptr);
        for (double v : g) EXPECT_NEAR(v, 0.0, 1e-9);
    }
    // Linear MMFF94 bend: 0 at 180 degrees, 143.9325 ka at 90.
    const struct { double thetaDeg, expected; } kLinear[] = {{180.0, 0.0}, {90.0, 143.9325 * 0.7}};
    for (const auto& c : kLinear) {
        const auto x = angleAt(c.thetaDeg);
        EXPECT_NEAR(mmffLinearBendTerm(x.data(), x.data() + 3, x.data() + 6, 0.7, nullptr, nullptr),
                    c.expected, 1e-9);
    }
    // Cosine bend with only C4 = 1: Kf (-1) at 90 and 180 degrees, Kf 0.415 at 60.
    const double cosParams[5] = {0.5, 0.0, 0.0, 0.0, 1.0};
    const double kf = 143.9325 * 0.5;
    const struct { double thetaDeg, expected; } kCosine[] = {{90.0, -kf}, {180.0, -kf}, {60.0, 0.415 * kf}};
    for (const auto& c : kCosine) {
        const auto x = angleAt(c.thetaDeg);
        EXPECT_NEAR(cosineBendTerm(x.data(), x.data() + 3, x.data() + 6, cosParams, nullptr, nullptr),
                    c.expected, 1e-9)
            << c.thetaDeg;
    }
    // Harmonic bend uses its own rounded factor.
    const auto x = angleAt(120.0);
    const double hp[2] = {theta0, 2.0};
    EXPECT_NEAR(harmonicBendTerm(x.data(), x.data() + 3, x.data() + 6, hp, nullptr, nullptr),
                0.021922 * 2.0 * 100.0, 1e-6);
}

TEST(TorsionKernels, WorkedValues) {
    GeometryMaker geo(7);
    const double v3[4] = {0.0, 0.0, 2.0, 0.0};
    const double none[4] = {0.0, 0.0, 0.0, 0.0};
    struct Case {
        const double* v;
        double phiDeg, expected;
    };
    const Case kCases[] = {{v3, 0.0, 2.0}, {v3, 60.0, 0.0}, {v3, 180.0, 0.0}, {none, 37.0, 0.0}};
    for (const auto& c : kCases) {
        const auto x = geo.dihedral(110 * kDeg, 115 * kDeg, c.phiDeg * kDeg);
        EXPECT_NEAR(
            fourierTorsionTerm(x.data(), x.data() + 3, x.data() + 6, x.data() + 9, c.v, nullptr, nullptr),
            c.expected, 1e-9)
            << c.phiDeg;
    }
    // An empty list still returns half the base energy.
    double e = -1.0;
    calcFourierTorsion(0, nullptr, nullptr, nullptr, 3.0, 0, 0, &e, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(e, 1.5);

    // Plane distance: b 0.1 Å off the plane of a, c, d with k = 10 gives 0.1.
    const double plane[12] = {0, 0, 0, 0.3, 0.4, 0.1, 1.2, 0, 0, 0, 1.4, 0};
    EXPECT_NEAR(planeDistanceOopTerm(plane, plane + 3, plane + 6, plane + 9, 10.0, nullptr, nullptr), 0.1,
                1e-12);

    // MMFF94 Wilson angle: a planar centre gives 0; a symmetric pyramid whose bonds make beta with the axis
    // has in every pass sin chi = (3 sqrt3 / 2) sin^2 beta cos beta / sin(angle between two bonds).
    const double planar[12] = {1, 0, 0, 0, 0, 0, -0.5, 0.8, 0, -0.5, -0.9, 0};
    EXPECT_NEAR(mmffOopTerm(planar, planar + 3, planar + 6, planar + 9, 0.05, nullptr, nullptr), 0.0, 1e-12);
    // beta = 86.659145300564 degrees gives chi = 10 in every pass: each adds 0.021922175 koop 100.
    for (const double betaDeg : {80.0, 86.65914530056386}) {
        const double beta = betaDeg * kDeg;
        double pyr[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        const int outer[3] = {0, 2, 3};
        for (int m = 0; m < 3; ++m) {
            const double az = 2.0 * kPi * m / 3.0;
            const double r = 1.0 + 0.1 * m;
            pyr[3 * outer[m]] = r * std::sin(beta) * std::cos(az);
            pyr[3 * outer[m] + 1] = r * std::sin(beta) * std::sin(az);
            pyr[3 * outer[m] + 2] = r * std::cos(beta);
        }
        const double cosBetween = std::cos(beta) * std::cos(beta) - 0.5 * std::sin(beta) * std::sin(beta);
        const double sinChi = 1.5 * std::sqrt(3.0) * std::sin(beta) * std::sin(beta) * std::cos(beta) /
                              std::sqrt(1.0 - cosBetween * cosBetween);
        const double chi = std::asin(sinChi) / kDeg;
        const double e = mmffOopTerm(pyr, pyr + 3, pyr + 6, pyr + 9, 0.05, nullptr, nullptr);
        EXPECT_NEAR(e, 3.0 * 0.021922175 * 0.05 * chi * chi, 1e-9);
        if (betaDeg > 85.0) {
            EXPECT_NEAR(e, 3.0 * 2.1922175 * 0.05, 1e-9);
        }
    }
}

// Every kernel's gradient and Hessian against finite differences over random geometries, including
// near-linear angles and near-planar torsions, outside the bands where the kernels deliberately depart.
TEST(BondedKernels, DerivativesMatchFiniteDifferences) {
    GeometryMaker geo(20261214);
    const int kGeometries = 300;
    for (int n = 0; n < kGeometries; ++n) {
        // Every fifth geometry is close to linear or planar (but outside the guards).
        const bool edge = n % 5 == 0;
        // Near-linear: 0.5 to 3 degrees from 0 or 180 (closer ones in NearLinearAnglesToRoundingNoise).
        const double theta = edge
                                 ? (n % 2 ? kPi - geo.uniform(0.5, 3.0) * kDeg : geo.uniform(0.5, 3.0) * kDeg)
                                 : geo.uniform(20.0, 175.0) * kDeg;
        const double phi =
            edge ? (n % 3 ? geo.uniform(-1e-3, 1e-3) : kPi - geo.uniform(0.0, 1e-3)) : geo.uniform(-kPi, kPi);

        const double k = geo.uniform(0.5, 8.0);
        const double r0 = geo.uniform(0.9, 1.8);
        const auto x2 = geo.randomPoints(2, 1.2);
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) { return mmffStretchTerm(x, x + 3, r0, k, g, h); }, x2,
            true, "mmff stretch");
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) {
                return harmonicStretchTerm(x, x + 3, n % 2 ? r0 : -0.5 * r0, k, g, h);
            },
            x2, true, "harmonic stretch");

        const auto x3 = geo.angle(theta);
        const double mp[4] = {geo.uniform(60, 170) * kDeg, geo.uniform(-0.2, 1.5), geo.uniform(-0.5, 0.5),
                              geo.uniform(-0.5, 0.5)};
        const double r0a = geo.uniform(0.9, 1.9), r0b = geo.uniform(0.9, 1.9);
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) {
                double sb;
                const double e = mmffBendTerm(x, x + 3, x + 6, mp, r0a, r0b, &sb, g, h);
                return e + sb;
            },
            x3, true, "mmff bend");
        expectDerivativesMatch([&](const double* x, double* g,
                                   double* h) { return mmffLinearBendTerm(x, x + 3, x + 6, mp[1], g, h); },
                               x3, true, "linear bend");
        const double hp[2] = {mp[0], geo.uniform(0.1, 2.0)};
        expectDerivativesMatch([&](const double* x, double* g,
                                   double* h) { return harmonicBendTerm(x, x + 3, x + 6, hp, g, h); },
                               x3, true, "harmonic bend");
        const double cp[5] = {geo.uniform(0.1, 1.0), geo.uniform(-1, 1), geo.uniform(-1, 1),
                              geo.uniform(-1, 1), n % 2 ? geo.uniform(0.0, 1.0) : 0.0};
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) { return cosineBendTerm(x, x + 3, x + 6, cp, g, h); },
            x3, true, "cosine bend");

        // Torsions: bond angles kept out of the switch band here; the band has its own test.
        const double t1 = edge ? 180.0 - geo.uniform(6.0, 10.0) : geo.uniform(10.0, 170.0);
        const double t2 = geo.uniform(10.0, 170.0);
        const auto x4 = geo.dihedral(t1 * kDeg, t2 * kDeg, phi);
        const double v[4] = {geo.uniform(-3, 3), geo.uniform(-3, 3), geo.uniform(-3, 3), geo.uniform(-3, 3)};
        expectDerivativesMatch([&](const double* x, double* g,
                                   double* h) { return fourierTorsionTerm(x, x + 3, x + 6, x + 9, v, g, h); },
                               x4, true, "torsion");
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) {
                return planeDistanceOopTerm(x, x + 3, x + 6, x + 9, k, g, h);
            },
            x4, true, "plane distance");
        // Wilson angle: centre j with three neighbours, near-planar every fifth time.
        std::vector<double> xo(12);
        for (int c = 0; c < 3; ++c) xo[3 + c] = geo.uniform(-1, 1);
        for (int m : {0, 2, 3}) {
            double u[3];
            geo.unitVector(u);
            if (edge) {
                u[2] *= 1e-3;
                const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
                for (double& c : u) c /= len;
            }
            const double r = geo.uniform(0.9, 1.8);
            for (int c = 0; c < 3; ++c) xo[3 * m + c] = xo[3 + c] + r * u[c];
        }
        expectDerivativesMatch([&](const double* x, double* g,
                                   double* h) { return mmffOopTerm(x, x + 3, x + 6, x + 9, k * 0.01, g, h); },
                               xo, true, "wilson");
    }
}

// Within half a degree of linear (but outside the guard) the angle kernels stay exact; differences of the
// gradient can only confirm their Hessians to the rounding floor, judged against the largest entry.
TEST(BendKernels, NearLinearAnglesToRoundingNoise) {
    GeometryMaker geo(4242);
    for (int n = 0; n < 60; ++n) {
        const double off = geo.uniform(0.05, 0.5) * kDeg;
        const double theta = n % 2 ? kPi - off : off;
        const auto x3 = geo.angle(theta);
        const double mp[4] = {geo.uniform(60, 170) * kDeg, geo.uniform(0.1, 1.5), geo.uniform(-0.5, 0.5),
                              geo.uniform(-0.5, 0.5)};
        const double cp[5] = {0.5, 0.1, -0.3, 0.2, n % 3 ? 0.4 : 0.0};
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) {
                double sb;
                return mmffBendTerm(x, x + 3, x + 6, mp, 1.2, 1.4, &sb, g, h) + sb;
            },
            x3, true, "mmff bend", test::HessScale::kLargest);
        expectDerivativesMatch([&](const double* x, double* g,
                                   double* h) { return harmonicBendTerm(x, x + 3, x + 6, mp, g, h); },
                               x3, true, "harmonic bend", test::HessScale::kLargest);
        expectDerivativesMatch(
            [&](const double* x, double* g, double* h) { return cosineBendTerm(x, x + 3, x + 6, cp, g, h); },
            x3, true, "cosine bend", test::HessScale::kLargest);
    }
}

// Near-linear angles: inside 1e-8 of squared sine the angular slope is -10000, and 0 at exactly linear.
TEST(BendKernels, NearLinearGuardGivesStatedSlope) {
    const double hp[2] = {120.0 * kDeg, 1.0};
    for (double offDeg : {0.003, 0.001}) {
        const auto x = angleAt(180.0 - offDeg);
        double gh[9], gc[9];
        harmonicBendTerm(x.data(), x.data() + 3, x.data() + 6, hp, gh, nullptr);
        // The linear bend's gradient is 143.9325 ka times that of cos theta.
        mmffLinearBendTerm(x.data(), x.data() + 3, x.data() + 6, 1.0 / 143.9325, gc, nullptr);
        const double c = 0.021922 * 1.0;
        const double dtheta = (kPi - offDeg * kDeg - hp[0]) * 57.29577951;
        for (int a = 0; a < 9; ++a) {
            EXPECT_NEAR(gh[a], 2.0 * c * dtheta * 57.29577951 * -10000.0 * gc[a],
                        1e-6 * (1 + std::fabs(gh[a])));
        }
    }
    const auto lin = angleAt(180.0);
    double g[9], h[81];
    const double e = harmonicBendTerm(lin.data(), lin.data() + 3, lin.data() + 6, hp, g, h);
    EXPECT_NEAR(e, 0.021922 * 60.0 * 60.0, 1e-6);  // 57.29577951 is not quite 180/pi
    for (double v : g) EXPECT_EQ(v, 0.0);
    EXPECT_TRUE(test::allFinite(h, 81));
}

// Out-of-plane guard: where 1 - sin^2 chi < 1e-8 the slope of chi is 0.0001 instead of 1/cos chi. In a
// symmetric tripod all three passes share chi, so the gradient is the exact one times 0.0001 cos chi.
TEST(OopKernels, NearPerpendicularGuardGivesStatedSlope) {
    const double t = 2e-5;
    const double s = t / std::sqrt(3.0);
    const double x[12] = {1 + s, s, s, 0, 0, 0, s, 1 + s, s, s, s, 1 + s};
    const double koop = 0.05;
    double g[12];
    const double e = mmffOopTerm(x, x + 3, x + 6, x + 9, koop, g, nullptr);
    const double chi = std::sqrt(e / (3.0 * 0.021922175 * koop));  // degrees
    const double cosChi = std::cos(chi * kDeg);
    ASSERT_LT(cosChi * cosChi, 1e-8);
    const std::vector<double> xv(x, x + 12);
    const auto numG = zq::test::numericGradient(
        [&](const std::vector<double>& y) {
            return mmffOopTerm(&y[0], &y[3], &y[6], &y[9], koop, nullptr, nullptr);
        },
        xv, 1e-7);
    for (int a = 0; a < 12; ++a)
        EXPECT_NEAR(g[a], numG[a] * 0.0001 * cosChi, 1e-3 * std::fabs(numG[a]) * 1e-4 + 1e-12);
}

// Between squared sines 0.001 and 0.0075 the torsion fades out: its gradient stays exact, its Hessian is
// the switch factor times the bare series' Hessian; below 0.001 it contributes nothing.
TEST(TorsionKernels, ProjectedCrossPairsMatchThePlainForm) {
    // The torsion Hessian takes two multiples of one projected cross matrix from a single call: each must be
    // bit for bit the plain product f |w|^-2 ([x]x - 2 |w|^-2 w (w^T [x]x)), as a call of its own gives it.
    std::mt19937 gen(41);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    for (int round = 0; round < 50; ++round) {
        double w[3], x[3];
        for (int k = 0; k < 3; ++k) w[k] = dist(gen), x[k] = dist(gen);
        const double invSq = 1.0 / (w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        const double f = dist(gen), f2 = round % 5 == 0 ? -f : dist(gen);
        const double cx[9] = {0.0, -x[2], x[1], x[2], 0.0, -x[0], -x[1], x[0], 0.0};
        double wc[3];
        for (int c = 0; c < 3; ++c) wc[c] = w[0] * cx[c] + w[1] * cx[3 + c] + w[2] * cx[6 + c];
        double plain[9], plain2[9];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                plain[3 * r + c] = f * invSq * (cx[3 * r + c] - 2.0 * invSq * w[r] * wc[c]);
                plain2[3 * r + c] = f2 * invSq * (cx[3 * r + c] - 2.0 * invSq * w[r] * wc[c]);
            }
        double one[9], both[9], both2[9];
        projectedCross(w, invSq, x, f, one);
        projectedCross(w, invSq, x, f, both, f2, both2);
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(one[k], plain[k]) << round << ", " << k;
            EXPECT_EQ(both[k], plain[k]) << round << ", " << k;
            EXPECT_EQ(both2[k], plain2[k]) << round << ", " << k;
        }
    }
}

TEST(TorsionKernels, SwitchBand) {
    GeometryMaker geo(99);
    const double v[4] = {1.0, -0.5, 2.0, 0.3};
    for (double offDeg : {2.0, 3.0, 4.5}) {
        const double theta1 = kPi - offDeg * kDeg;
        const auto x = geo.dihedral(theta1, 100 * kDeg, 40 * kDeg);
        auto fn = [&](const double* p, double* g, double* h) {
            return fourierTorsionTerm(p, p + 3, p + 6, p + 9, v, g, h);
        };
        expectDerivativesMatch(fn, x, false, "switch band");
        double h[144], h0[144];
        fn(x.data(), nullptr, h);
        fourierTorsionTerm(x.data(), x.data() + 3, x.data() + 6, x.data() + 9, v, nullptr, h0, false);
        expectDerivativesMatch(
            [&](const double* p, double* g, double* hh) {
                return fourierTorsionTerm(p, p + 3, p + 6, p + 9, v, g, hh, false);
            },
            x, true, "bare series");
        double ds;
        const double s1 = torsionAngleSwitch(std::sin(theta1) * std::sin(theta1), &ds);
        const double s2 = torsionAngleSwitch(std::sin(100 * kDeg) * std::sin(100 * kDeg), &ds);
        ASSERT_GT(s1, 0.0);
        ASSERT_LT(s1, 1.0);
        for (int a = 0; a < 144; ++a) EXPECT_NEAR(h[a], s1 * s2 * h0[a], 1e-9 * (1 + std::fabs(h0[a])));
    }
    const auto off = geo.dihedral(kPi - 1.5 * kDeg, 100 * kDeg, 40 * kDeg);
    double g[12];
    EXPECT_EQ(fourierTorsionTerm(off.data(), off.data() + 3, off.data() + 6, off.data() + 9, v, g, nullptr),
              0.0);
    for (double gv : g) EXPECT_EQ(gv, 0.0);
    // The switch itself: 0 at its start, 1 at its end, smooth half-way.
    double d;
    EXPECT_EQ(torsionAngleSwitch(0.001, &d), 0.0);
    EXPECT_EQ(torsionAngleSwitch(0.0075, &d), 1.0);
    EXPECT_NEAR(torsionAngleSwitch(0.00425, &d), 0.5, 1e-12);
}

// Coincident atoms and collinear planes give the term no force and nothing that is not finite.
TEST(BondedKernels, DegenerateGeometryGivesNoForce) {
    const double same[12] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    const double line[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    const double mp[4] = {1.9, 1.0, 0.2, 0.2}, hp[2] = {1.9, 1.0}, cp[5] = {1, 0.1, 0.2, 0.3, 0.4};
    const double v[4] = {1, 1, 1, 1};
    struct Case {
        const char* what;
        int atoms;
        std::function<double(const double*, double*, double*)> fn;
        const double* x;
    };
    const Case kCases[] = {
        {"mmff stretch", 2,
         [](const double* x, double* g, double* h) { return mmffStretchTerm(x, x + 3, 1.2, 5, g, h); }, same},
        {"harmonic stretch", 2,
         [](const double* x, double* g, double* h) { return harmonicStretchTerm(x, x + 3, 1.2, 5, g, h); },
         same},
        {"mmff bend", 3,
         [&](const double* x, double* g, double* h) {
             double sb;
             return mmffBendTerm(x, x + 3, x + 6, mp, 1, 1, &sb, g, h);
         },
         same},
        {"linear bend", 3,
         [](const double* x, double* g, double* h) { return mmffLinearBendTerm(x, x + 3, x + 6, 1, g, h); },
         same},
        {"harmonic bend", 3,
         [&](const double* x, double* g, double* h) { return harmonicBendTerm(x, x + 3, x + 6, hp, g, h); },
         same},
        {"cosine bend", 3,
         [&](const double* x, double* g, double* h) { return cosineBendTerm(x, x + 3, x + 6, cp, g, h); },
         same},
        {"torsion coincident", 4,
         [&](const double* x, double* g, double* h) {
             return fourierTorsionTerm(x, x + 3, x + 6, x + 9, v, g, h);
         },
         same},
        {"torsion collinear", 4,
         [&](const double* x, double* g, double* h) {
             return fourierTorsionTerm(x, x + 3, x + 6, x + 9, v, g, h);
         },
         line},
        {"wilson coincident", 4,
         [](const double* x, double* g, double* h) { return mmffOopTerm(x, x + 3, x + 6, x + 9, 1, g, h); },
         same},
        {"wilson collinear", 4,
         [](const double* x, double* g, double* h) { return mmffOopTerm(x, x + 3, x + 6, x + 9, 1, g, h); },
         line},
        {"plane distance collinear", 4,
         [](const double* x, double* g, double* h) {
             return planeDistanceOopTerm(x, x + 3, x + 6, x + 9, 1, g, h);
         },
         line},
    };
    for (const auto& c : kCases) {
        double g[12], h[144];
        const double e = c.fn(c.x, g, h);
        EXPECT_TRUE(std::isfinite(e)) << c.what;
        const int n = 3 * c.atoms;
        for (int a = 0; a < n; ++a) EXPECT_EQ(g[a], 0.0) << c.what;
        for (int a = 0; a < n * n; ++a) EXPECT_EQ(h[a], 0.0) << c.what;
    }
}

// A small record: a branched chain with every term family, its Hessian pattern built by the store.
struct SmallMolecule {
    MmForceField ff;
    std::vector<double> coords;

    SmallMolecule() {
        const int n = 8;
        ff.nAtoms = n;
        ff.nCoords = 3 * n;
        ff.pcgPatternLevel = 6;
        GeometryMaker geo(5);
        coords = {0.0, 0.0, 0.0, 1.5, 0.1,  0.0, 2.1, 1.4,  0.2,  3.6, 1.5, 0.4,
                  4.2, 2.8, 0.3, 1.9, -0.9, 0.8, 2.2, -0.8, -1.0, 1.1, 2.3, 0.9};
        for (double& v : coords) v += geo.uniform(-0.05, 0.05);
        // Bonds: 0-1 1-2 2-3 3-4 1-5 1-6 2-7, the last two harmonic; written high-low where allowed to test
        // the transposed block.
        ff.bondAtoms = {0, 1, 2, 1, 2, 3, 3, 4, 1, 5, 6, 1, 7, 2};
        ff.nBondTerms = 5;
        ff.nHarmBondTerms = 2;
        ff.bondK = {5.0, 4.5, 4.0, 5.2, 4.8, 3.0, 3.5};
        ff.bondR0 = {1.5, 1.45, 1.5, 1.4, 1.1, 1.2, -1.1};
        ff.termGeom.assign(14, 0.0);
        // MMFF94 angles 0-1-2, 1-2-3 and a linear one 5-1-6 at the back.
        ff.angleAtoms = {0, 1, 0, 1, 2, 1, 2, 1, 2, 3, 4, 5, 5, 1, 6};
        ff.angleParams = {1.9, 0.8, 0.2, 0.3, 2.0, 0.7, 0.1, -0.2, 0.0, 0.3, 0.0, 0.0};
        ff.nAngleSlots = 3;
        ff.nAngleTerms = 2;
        ff.nLinAngleTerms = 1;
        ff.harmAngleAtoms = {-1, -1, 3, 2, 7};
        ff.harmAngleParams = {1.9, 0.6};
        ff.nHarmAngleTerms = 1;
        ff.angleBAtoms = {0, -1, 0, 1, 5};
        ff.angleBParams = {0.4, 0.3, -0.2, 0.5, 0.1};
        ff.nAngleB = 1;
        ff.torsionAtoms = {0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 3, 4, 1, 2, 3, 0, 5, 1, 2, 7, 4, 1, 6, 0};
        ff.torsionV = {0.5, -1.0, 0.8, 0.1, 0.0, 2.0, 0.5, 0.0, 1.0, 0.2, -0.3, 0.4};
        ff.nTorsionTerms = 3;
        ff.oopAtoms = {0, 1, 5, 6, 0, 4, 5, 0, 1, 2, 7, 3, 1, 6, 2, 0};
        ff.oopParams = {0.05, 0.03};
        ff.nOopTerms = 2;
        EXPECT_EQ(buildPcgHessianPattern(&ff), 0);
    }

    // Sum of every walker; gradient added into grad when given, Hessian into the store when asked.
    double evaluate(const std::vector<double>& x, std::vector<double>* grad, bool hess) {
        const int gf = grad ? 1 : 0;
        const int hf = hess ? 1 : 0;
        double* g = grad ? grad->data() : nullptr;
        double e[12] = {};
        calcMmffStretch(ff.nBondTerms, x.data(), ff.bondAtoms.data(), ff.bondR0.data(), ff.bondK.data(), gf,
                        hf, ff.termGeom.data(), &e[0], g, &ff);
        const int nb = ff.nBondTerms;
        calcHarmonicStretch(ff.nHarmBondTerms, x.data(), ff.bondAtoms.data() + 2 * nb, ff.bondR0.data() + nb,
                            ff.bondK.data() + nb, gf, hf, ff.termGeom.data() + 2 * nb, &e[1], g, &ff);
        calcMmffBend(ff.nAngleTerms, ff.nLinAngleTerms, ff.nAngleSlots, x.data(), ff.angleAtoms.data(),
                     ff.angleParams.data(), ff.bondR0.data(), gf, hf, &e[2], &e[3], g, &ff);
        calcHarmonicBend(ff.nHarmAngleTerms, x.data(), ff.harmAngleAtoms.data(), ff.harmAngleParams.data(),
                         gf, hf, &e[4], g, &ff);
        calcCosineBend(ff.nAngleB, x.data(), ff.angleBAtoms.data(), ff.angleBParams.data(), nullptr, gf, hf,
                       &e[5], g, &ff);
        calcFourierTorsion(ff.nTorsionTerms, x.data(), ff.torsionAtoms.data(), ff.torsionV.data(), 0.4, gf,
                           hf, &e[6], g, &ff);
        calcMmffOop(1, x.data(), ff.oopAtoms.data(), ff.oopParams.data(), gf, hf, &e[7], g, &ff);
        calcPlaneDistanceOop(1, x.data(), ff.oopAtoms.data() + 8, ff.oopParams.data() + 1, gf, hf, &e[8], g,
                             &ff);
        double sum = 0.0;
        for (double v : e) sum += v;
        return sum;
    }
};

TEST(BondedWalkers, RecordGradientAndHessianMatchFiniteDifferences) {
    SmallMolecule mol;
    ASSERT_FALSE(mol.ff.pcgValues.empty());
    std::vector<double> g(mol.coords.size(), 0.0);
    const double e = mol.evaluate(mol.coords, &g, true);
    EXPECT_TRUE(std::isfinite(e));
    // The stretch walkers leave every bond length in the cache, also for switched-off terms.
    for (int b = 0; b < 7; ++b) {
        const int i = mol.ff.bondAtoms[2 * b], j = mol.ff.bondAtoms[2 * b + 1];
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) d2 += std::pow(mol.coords[3 * i + c] - mol.coords[3 * j + c], 2);
        EXPECT_NEAR(mol.ff.termGeom[2 * b], std::sqrt(d2), 1e-12);
        EXPECT_NEAR(mol.ff.termGeom[2 * b + 1], 1.0 / std::sqrt(d2), 1e-12);
    }
    const auto h = test::denseFromStore(mol.ff);
    auto energyOnly = [&](const std::vector<double>& x) { return mol.evaluate(x, nullptr, false); };
    EXPECT_LE(zq::test::maxScaledDiff(g, zq::test::numericGradient(energyOnly, mol.coords)), test::kDerivTol);
    const auto numH = zq::test::numericHessian(
        [&](const std::vector<double>& x, std::vector<double>& gx) { mol.evaluate(x, &gx, false); },
        mol.coords);
    EXPECT_LE(zq::test::maxScaledDiff(h, numH), test::kDerivTol);
}

TEST(BondedWalkers, SwitchedOffTermsAndEmptyLists) {
    SmallMolecule mol;
    std::vector<double> g(mol.coords.size(), 0.0);
    mol.ff.bondK[0] = -5.0;  // a constraint set-up switches a bond off by negating its constant
    double e = -1.0;
    calcMmffStretch(1, mol.coords.data(), mol.ff.bondAtoms.data(), mol.ff.bondR0.data(), mol.ff.bondK.data(),
                    1, 1, mol.ff.termGeom.data(), &e, g.data(), &mol.ff);
    EXPECT_EQ(e, 0.0);
    EXPECT_GT(mol.ff.termGeom[0], 1.0);
    for (double v : g) EXPECT_EQ(v, 0.0);
    for (double v : mol.ff.pcgValues) EXPECT_EQ(v, 0.0);
    double eb = -1.0, esb = -1.0;
    calcMmffBend(0, 0, 0, nullptr, nullptr, nullptr, nullptr, 1, 0, &eb, &esb, nullptr, nullptr);
    EXPECT_EQ(eb, 0.0);
    EXPECT_EQ(esb, 0.0);
}

// Cosine angle with a ligand-point end: the end's force is shared among the members.
TEST(BondedWalkers, CosineBendWithLigandPoint) {
    GeometryMaker geo(11);
    const int n = 6;
    std::vector<double> x = geo.randomPoints(n, 2.0);
    // Ligand point 0 with members 3, 4, 5 (its own atom 2 is not used by the angle).
    std::vector<int32_t> groups(32, 0);
    groups[0] = 2;
    groups[1] = 3;
    groups[2] = 3, groups[3] = 4, groups[4] = 5;
    const int32_t rec[5] = {-1, -1, -1, 0, 1};  // ligand point 0 - atom 0 - atom 1
    const double p[5] = {0.5, 0.2, -0.4, 0.3, 0.6};
    MmForceField ff;
    ff.nAtoms = n;
    ff.pcgPatternLevel = 6;
    // The pattern comes from the term list itself: the point's members pair with the other ends and
    // with each other, or their Hessian blocks would have no place.
    ff.angleBAtoms.assign(rec, rec + 5);
    ff.nAngleB = 1;
    ff.centroidGroups = groups;
    ff.nCentroidGroups = 1;
    ASSERT_EQ(buildPcgHessianPattern(&ff), 0);
    ASSERT_EQ(growPcgHessian(&ff), 0);
    auto eval = [&](const std::vector<double>& y, std::vector<double>* g, bool hess) {
        double e;
        calcCosineBend(1, y.data(), rec, p, groups.data(), g ? 1 : 0, hess ? 1 : 0, &e,
                       g ? g->data() : nullptr, &ff);
        return e;
    };
    std::vector<double> g(3 * n, 0.0);
    test::clearStore(ff);
    eval(x, &g, true);
    const auto h = test::denseFromStore(ff);
    EXPECT_LE(zq::test::maxScaledDiff(
                  g, zq::test::numericGradient([&](const auto& y) { return eval(y, nullptr, false); }, x)),
              test::kDerivTol);
    const auto numH = zq::test::numericHessian([&](const auto& y, auto& gy) { eval(y, &gy, false); }, x);
    EXPECT_LE(zq::test::maxScaledDiff(h, numH), test::kDerivTol);
    // The ligand point's own atom feels nothing.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g[6 + c], 0.0);
}

// scatterTerm's direct path (per atom count) gives the expanded form's sums with weights of one, and the
// walkers' form (store checked once per list) the checked form's; nothing is stored where the record has
// no store.
TEST(BondedWalkers, ReadyStoreScatterMatchesTheCheckedForm) {
    SmallMolecule mol;
    ASSERT_FALSE(mol.ff.pcgValues.empty());
    ASSERT_EQ(readyHessianStore(&mol.ff), &mol.ff);
    GeometryMaker geo(17);
    // Distinct atoms in both orders (the transposed blocks), pairs outside the pattern, and an atom named
    // twice (the expanded form).
    const std::vector<std::vector<int32_t>> kTerms = {
        {0, 1}, {6, 1}, {2, 1, 0}, {7, 2, 3}, {0, 1, 2, 3}, {4, 3, 2, 1}, {0, 4, 7, 5}, {5, 1, 5, 6}};
    for (const auto& atoms : kTerms) {
        const int count = static_cast<int>(atoms.size());
        const int n = 3 * count;
        std::vector<double> g(n), h(n * n);
        for (double& v : g) v = geo.uniform(-1.0, 1.0);
        for (int r = 0; r < n; ++r)
            for (int c = r; c < n; ++c) h[r * n + c] = h[c * n + r] = geo.uniform(-1.0, 1.0);
        const int points[4] = {0, 1, 2, 3};
        const double ones[4] = {1.0, 1.0, 1.0, 1.0};
        std::vector<std::vector<double>> results;
        for (int form = 0; form < 3; ++form) {
            std::vector<double> grad(mol.coords.size(), 0.25);
            test::clearStore(mol.ff);
            if (form == 0)
                scatterExpanded(count, atoms.data(), points, ones, count, g.data(), h.data(), grad.data(),
                                &mol.ff);
            else
                scatterTerm(count, atoms.data(), g.data(), h.data(), grad.data(),
                            form == 2 ? readyHessianStore(&mol.ff) : &mol.ff, form == 2);
            grad.insert(grad.end(), mol.ff.pcgValues.begin(), mol.ff.pcgValues.end());
            results.push_back(grad);
        }
        EXPECT_EQ(results[0], results[1]) << "term of " << count << " atoms from " << atoms[0];
        EXPECT_EQ(results[1], results[2]) << "term of " << count << " atoms from " << atoms[0];
    }
    // A record without a pattern: the walkers still add the gradient and store no block.
    SmallMolecule bare;
    bare.ff.pcgPairCount = -1;
    EXPECT_EQ(readyHessianStore(&bare.ff), nullptr);
    EXPECT_EQ(readyHessianStore(nullptr), nullptr);
    bare.coords = mol.coords;
    std::vector<double> withStore(mol.coords.size(), 0.0), without(bare.coords.size(), 0.0);
    test::clearStore(mol.ff);
    test::clearStore(bare.ff);
    EXPECT_EQ(mol.evaluate(mol.coords, &withStore, true), bare.evaluate(bare.coords, &without, true));
    EXPECT_EQ(withStore, without);
    for (double v : bare.ff.pcgValues) EXPECT_EQ(v, 0.0);
}

// The torsion walker runs its terms side by side in batches (with the Hessian those at full weight, else
// all of them): energy, gradient and stored blocks must be bit for bit those of the terms taken one at a
// time through the public kernel, in list order - with full and part batches, switch-band, switched-off,
// all-zero and repeated-atom terms between them; for the Hessian, the gradient and the energy alone.
TEST(BondedWalkers, BatchedTorsionsMatchTheTermByTermForm) {
    SmallMolecule mol;
    GeometryMaker geo(23);
    std::vector<double> x = mol.coords;
    // Atom 7 nearly on the line 2-1 beyond 1: the angle 7-1-2 has a squared sine in the switch band, and
    // atom 6 exactly on it, which switches its torsions off.
    for (int k = 0; k < 3; ++k) x[21 + k] = x[3 + k] + 0.9 * (x[3 + k] - x[6 + k]);
    x[21] += 0.04, x[22] -= 0.03;
    for (int k = 0; k < 3; ++k) x[18 + k] = x[3 + k] + 1.1 * (x[3 + k] - x[6 + k]);
    double arm[3], bond[3];
    for (int k = 0; k < 3; ++k) arm[k] = x[21 + k] - x[3 + k], bond[k] = x[3 + k] - x[6 + k];
    const double cr[3] = {arm[1] * bond[2] - arm[2] * bond[1], arm[2] * bond[0] - arm[0] * bond[2],
                          arm[0] * bond[1] - arm[1] * bond[0]};
    const double sinSq = (cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) /
                         ((arm[0] * arm[0] + arm[1] * arm[1] + arm[2] * arm[2]) *
                          (bond[0] * bond[0] + bond[1] * bond[1] + bond[2] * bond[2]));
    ASSERT_GT(sinSq, 0.001);
    ASSERT_LT(sinSq, 0.0075);
    std::vector<int32_t> recs;
    std::vector<double> params;
    auto add = [&](std::initializer_list<int32_t> atoms, bool zero = false) {
        recs.insert(recs.end(), atoms);
        recs.insert(recs.end(), {0, 0, 0, 0});
        for (int k = 0; k < 4; ++k) params.push_back(zero ? 0.0 : geo.uniform(-2.0, 2.0));
    };
    const int32_t quads[][4] = {{0, 1, 2, 3}, {1, 2, 3, 4}, {5, 1, 2, 3}, {0, 2, 3, 4}, {4, 3, 2, 0},
                                {3, 2, 1, 5}, {0, 1, 3, 4}, {5, 0, 2, 4}, {4, 2, 1, 0}, {3, 1, 2, 5}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& q : quads) add({q[0], q[1], q[2], q[3]});
        add({7, 1, 2, 3});  // switch band
        add({0, 1, 2, 4}, true);
        add({6, 1, 2, 3});  // off
        add({0, 1, 2, 0});  // one atom at both ends
    }
    const int count = static_cast<int>(params.size() / 4);
    for (int level = 0; level < 3; ++level) {  // energy; and gradient; and Hessian
        SCOPED_TRACE(level);
        const bool withGrad = level >= 1, withHess = level == 2;
        std::vector<double> batched(x.size(), 0.25), single(x.size(), 0.25);
        test::clearStore(mol.ff);
        double eBatched = 0.0;
        calcFourierTorsion(count, x.data(), recs.data(), params.data(), 0.4, withGrad, withHess, &eBatched,
                           batched.data(), &mol.ff);
        const auto storeBatched = mol.ff.pcgValues;
        test::clearStore(mol.ff);
        double eSingle = 0.5 * 0.4;
        for (int t = 0; t < count; ++t) {
            const double* v = &params[4 * t];
            if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 0.0) continue;
            const int32_t* rec = &recs[8 * t];
            double g[12], h[144];
            eSingle += fourierTorsionTerm(&x[3 * rec[0]], &x[3 * rec[1]], &x[3 * rec[2]], &x[3 * rec[3]], v,
                                          withGrad ? g : nullptr, withHess ? h : nullptr);
            if (withGrad) scatterTerm(4, rec, g, withHess ? h : nullptr, single.data(), &mol.ff);
        }
        EXPECT_EQ(eBatched, eSingle);
        EXPECT_EQ(batched, single);
        EXPECT_EQ(storeBatched, mol.ff.pcgValues);
    }
}

// The same for the MMFF94 bends (and the linear bends walked after them): a coincident pair of atoms and
// near-linear angles among batches full and part, for the energy, the gradient and the Hessian.
TEST(BondedWalkers, BatchedBendsMatchTheTermByTermForm) {
    SmallMolecule mol;
    GeometryMaker geo(29);
    std::vector<double> x = mol.coords;
    for (int k = 0; k < 3; ++k) x[18 + k] = x[3 + k] + 1.2 * (x[3 + k] - x[6 + k]);  // 6-1-2 linear
    for (int k = 0; k < 3; ++k) x[21 + k] = x[6 + k];                                // 7 on 2
    const int32_t triples[][3] = {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}, {5, 1, 0}, {6, 1, 2}, {7, 2, 3},
                                  {0, 1, 5}, {4, 3, 2}, {1, 2, 7}, {3, 2, 1}, {5, 1, 6}};
    std::vector<int32_t> recs;
    std::vector<double> params, r0;
    for (int round = 0; round < 4; ++round)
        for (const auto& q : triples) {
            const int32_t bonds = static_cast<int32_t>(r0.size());
            recs.insert(recs.end(), {bonds, bonds + 1, q[0], q[1], q[2]});
            r0.push_back(geo.uniform(1.0, 1.6));
            r0.push_back(geo.uniform(1.0, 1.6));
            params.insert(params.end(), {geo.uniform(1.7, 2.2), geo.uniform(0.2, 1.0), geo.uniform(-0.5, 0.5),
                                         geo.uniform(-0.5, 0.5)});
        }
    const int slots = static_cast<int>(params.size() / 4), linear = 2;
    for (int level = 0; level < 3; ++level) {  // energy; and gradient; and Hessian
        SCOPED_TRACE(level);
        const bool withGrad = level >= 1, withHess = level == 2;
        std::vector<double> batched(x.size(), 0.25), single(x.size(), 0.25);
        test::clearStore(mol.ff);
        double bend = 0.0, stretchBend = 0.0;
        calcMmffBend(slots - linear, linear, slots, x.data(), recs.data(), params.data(), r0.data(), withGrad,
                     withHess, &bend, &stretchBend, batched.data(), &mol.ff);
        const auto storeBatched = mol.ff.pcgValues;
        test::clearStore(mol.ff);
        double bendSingle = 0.0, sbSingle = 0.0;
        double g[9], h[81];
        double* gp = withGrad ? g : nullptr;
        double* hp = withHess ? h : nullptr;
        for (int t = 0; t < slots - linear; ++t) {
            const int32_t* rec = &recs[5 * t];
            double sb = 0.0;
            bendSingle += mmffBendTerm(&x[3 * rec[2]], &x[3 * rec[3]], &x[3 * rec[4]], &params[4 * t],
                                       r0[rec[0]], r0[rec[1]], &sb, gp, hp);
            sbSingle += sb;
            if (gp) scatterTerm(3, rec + 2, gp, hp, single.data(), &mol.ff);
        }
        for (int t = slots - 1; t >= slots - linear; --t) {  // from the back, as the walker takes them
            const int32_t* rec = &recs[5 * t];
            bendSingle +=
                mmffLinearBendTerm(&x[3 * rec[2]], &x[3 * rec[3]], &x[3 * rec[4]], params[4 * t + 1], gp, hp);
            if (gp) scatterTerm(3, rec + 2, gp, hp, single.data(), &mol.ff);
        }
        EXPECT_EQ(bend, bendSingle);
        EXPECT_EQ(stretchBend, sbSingle);
        EXPECT_EQ(batched, single);
        EXPECT_EQ(storeBatched, mol.ff.pcgValues);
    }
}

// The stretch walkers take each bond's vector and length once, for the length cache and the term: energy,
// gradient, stored blocks and cache must be bit for bit those of the public kernels term by term - with a
// coincident pair, a switched-off bond and upper bounds (negative lengths) on both sides.
TEST(BondedWalkers, StretchWalkersMatchTheTermByTermForm) {
    SmallMolecule mol;
    std::vector<double> x = mol.coords;
    for (int k = 0; k < 3; ++k) x[21 + k] = x[6 + k];  // 7 on 2
    const std::vector<int32_t> atoms = {0, 1, 2, 1, 2, 3, 3, 4, 1, 5, 6, 1, 7, 2, 0, 4, 5, 6};
    const std::vector<double> r0 = {1.5, 1.45, -1.0, 1.4, -9.0, 1.2, 1.1, 2.0, 1.3};
    const std::vector<double> kb = {5.0, 4.5, 4.0, 0.0, 4.8, 3.0, 3.5, 2.0, -1.0};
    const int count = static_cast<int>(r0.size());
    for (int form = 0; form < 2; ++form)
        for (int level = 0; level < 3; ++level) {  // energy; and gradient; and Hessian
            SCOPED_TRACE(::testing::Message() << "form " << form << ", level " << level);
            const bool withGrad = level >= 1, withHess = level == 2;
            std::vector<double> batched(x.size(), 0.25), single(x.size(), 0.25), geom(2 * count, -1.0);
            test::clearStore(mol.ff);
            double e = 0.0;
            (form == 0 ? calcMmffStretch : calcHarmonicStretch)(count, x.data(), atoms.data(), r0.data(),
                                                                 kb.data(), withGrad, withHess, geom.data(), &e,
                                                                 batched.data(), &mol.ff);
            const auto storeWalked = mol.ff.pcgValues;
            test::clearStore(mol.ff);
            double eSingle = 0.0;
            for (int b = 0; b < count; ++b) {
                const double *xi = &x[3 * atoms[2 * b]], *xj = &x[3 * atoms[2 * b + 1]];
                const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
                const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                EXPECT_EQ(geom[2 * b], r);
                EXPECT_EQ(geom[2 * b + 1], r < kCoincidentLength ? 0.0 : 1.0 / r);
                if (kb[b] <= 0.0) continue;
                double g[6], h[36];
                eSingle += (form == 0 ? mmffStretchTerm : harmonicStretchTerm)(
                    xi, xj, r0[b], kb[b], withGrad ? g : nullptr, withHess ? h : nullptr);
                if (withGrad) scatterTerm(2, &atoms[2 * b], g, withHess ? h : nullptr, single.data(), &mol.ff);
            }
            EXPECT_EQ(e, eSingle);
            EXPECT_EQ(batched, single);
            EXPECT_EQ(storeWalked, mol.ff.pcgValues);
        }
}

// The kernels keep no shared scratch: records evaluated in parallel threads give the serial results.
TEST(BondedWalkers, ParallelRecordsMatchSerial) {
    constexpr int kThreads = 4;
    std::vector<SmallMolecule> mols(kThreads);
    std::vector<std::vector<double>> serial(kThreads), parallel(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        for (double& v : mols[t].coords) v *= 1.0 + 0.01 * t;
        serial[t].assign(mols[t].coords.size(), 0.0);
        test::clearStore(mols[t].ff);
        serial[t].push_back(mols[t].evaluate(mols[t].coords, &serial[t], true));
        serial[t].insert(serial[t].end(), mols[t].ff.pcgValues.begin(), mols[t].ff.pcgValues.end());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto& m = mols[t];
            for (int rep = 0; rep < 50; ++rep) {
                std::vector<double> g(m.coords.size(), 0.0);
                test::clearStore(m.ff);
                const double e = m.evaluate(m.coords, &g, true);
                g.push_back(e);
                g.insert(g.end(), m.ff.pcgValues.begin(), m.ff.pcgValues.end());
                parallel[t] = g;
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(parallel[t], serial[t]) << t;
}

}  // namespace
}  // namespace zq::energy
