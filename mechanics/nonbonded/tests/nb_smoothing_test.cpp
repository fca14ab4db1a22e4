// Tests of the electrostatic smoothing coefficients and the van der Waals tail fits.
#include "mechanics/nonbonded/nb_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace {

using namespace zq::nonbonded;

// Values built from closed forms in double precision; only rounding separates them.
constexpr double kTol = 1e-12;

TEST(ChargeSmoothing, WhenSmoothingIsOff) {
    struct Case {
        bool buffered;
        double rOn;
        bool smooths;
    };
    const Case cases[] = {
        {true, 2e32, false},  {false, 2e32, false}, {true, 1e32, true},
        {false, 1e32, false}, {false, 8.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rOn);
        MmForceField ff;
        ff.chargeSmooth[0] = 7.0, ff.chargeSmooth[1] = 8.0, ff.chargeSmooth[2] = 9.0;
        if (c.buffered)
            setBufferedChargeSmoothing(c.rOn, 2.0 * c.rOn, ff);
        else
            setChargeSmoothing(c.rOn, c.rOn + 2.0, ff);
        if (c.smooths) {
            EXPECT_NE(ff.chargeSmooth[0], 7.0);
            EXPECT_NE(ff.chargeSmooth[2], 0.0);
        } else {
            EXPECT_EQ(ff.chargeSmooth[0], 7.0);  // left as they were
            EXPECT_EQ(ff.chargeSmooth[1], 8.0);
            EXPECT_EQ(ff.chargeSmooth[2], 0.0);
        }
    }
}

// The smoothed bracket 1/(r + delta) + d A^3 (1 + e A) - B has value, slope and curvature 0 at rOff.
TEST(ChargeSmoothing, BracketEndsFlatAtTheCutOff) {
    for (double delta : {0.0, 0.05}) {
        SCOPED_TRACE(delta);
        MmForceField ff;
        if (delta == 0.0)
            setChargeSmoothing(8.0, 10.0, ff);
        else
            setBufferedChargeSmoothing(8.0, 10.0, ff);
        const double d = ff.chargeSmooth[0], e = ff.chargeSmooth[1], b = ff.chargeSmooth[2];
        if (delta == 0.0) {
            EXPECT_NEAR(d, (1.0 + 2.0 / 15.0) / 400.0, kTol);
        }
        const double r = 10.0 + delta, a = 2.0;
        EXPECT_NEAR(1.0 / r + d * a * a * a * (1.0 + e * a) - b, 0.0, kTol);
        EXPECT_NEAR(-1.0 / (r * r) + d * (3.0 * a * a + 4.0 * e * a * a * a), 0.0, kTol);
        EXPECT_NEAR(2.0 / (r * r * r) + d * (6.0 * a + 12.0 * e * a * a), 0.0, kTol);
    }
    // Without a switching region only the shift remains.
    MmForceField ff;
    setChargeSmoothing(10.0, 10.0, ff);
    EXPECT_EQ(ff.chargeSmooth[0], 0.0);
    EXPECT_NEAR(ff.chargeSmooth[2], 0.1, kTol);
}

TEST(ChargeSmoothing, InflexionNoticeFromPrintLevelFour) {
    for (int level : {3, 4}) {
        MmForceField ff;
        setMmPrintLevel(ff.molFlags, level);
        zq::test::MessageCapture capture;
        setChargeSmoothing(8.0, 10.0, ff);  // 6 d = 0.017 > 6 / R^3 = 0.006
        const bool printed = capture.text().find("has an inflexion point.") != std::string::npos;
        EXPECT_EQ(printed, level >= 4);
    }
}

// P(t) = a3 t^3 + a4 t^4 + a5 t^5 and its radial derivatives at t (dP/dr = -dP/dt).
void tailValues(double a3, double a4, double a5, double t, double v[3]) {
    v[0] = a3 * t * t * t + a4 * t * t * t * t + a5 * std::pow(t, 5);
    v[1] = -(3.0 * a3 * t * t + 4.0 * a4 * t * t * t + 5.0 * a5 * std::pow(t, 4));
    v[2] = 6.0 * a3 * t + 12.0 * a4 * t * t + 20.0 * a5 * t * t * t;
}

TEST(VdwTail, FitReproducesItsPolynomial) {
    struct Case {
        double a3, a4, a5;
        int extremum;
        const char* warning;  // printed at print level 3
    };
    const Case cases[] = {
        {1.0, -2.0, 1.0, 1, "WARNING: VdW Switching function has extrema"},  // dP/dt = 0 at t = c / 2
        {-0.02, 0.0, 0.001, 0, nullptr},  // no quartic term: stored as it is
        {0.003, 0.0004, -0.00002, 0, nullptr},
    };
    const double rSwitch = 7.0, rCut = 9.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a3);
        double v[3], out[3] = {-1.0, -1.0, -1.0};
        tailValues(c.a3, c.a4, c.a5, rCut - rSwitch, v);
        zq::test::MessageCapture capture;
        EXPECT_EQ(checkVdwSwitching(v, out, 3, rSwitch, rCut), c.extremum);
        EXPECT_NEAR(out[0], c.a3, 1e-12);
        EXPECT_NEAR(out[1], c.a4, 1e-12);
        EXPECT_NEAR(out[2], c.a5, 1e-12);
        EXPECT_TRUE(std::isfinite(out[2]));
        if (c.warning)
            EXPECT_NE(capture.text().find(c.warning), std::string::npos);
        else
            EXPECT_EQ(capture.text(), "");
    }
}

TEST(VdwTail, DegenerateIntervalStoresZeros) {
    for (int level : {3, 4}) {
        const double v[3] = {-0.1, 0.02, 0.01};
        double out[3] = {1.0, 1.0, 1.0};
        zq::test::MessageCapture capture;
        EXPECT_EQ(checkVdwSwitching(v, out, level, 8.0, 8.0), 0);
        EXPECT_EQ(out[0], 0.0);
        EXPECT_EQ(out[1], 0.0);
        EXPECT_EQ(out[2], 0.0);
        EXPECT_EQ(capture.text().find("WARNING: Switching function is degenerate\n"
                                      "         Derivatives will be discontinous\n") != std::string::npos,
                  level > 3);
    }
}

// The table of every code meets that code's own pair term at the switch-on distance: energy and the first
// two derivatives of the kernel are continuous there and vanish at the cut-off.
TEST(VdwTail, TableMatchesEachForceFieldsPairTerm) {
    const int codes[] = {10, 11, 20, 52};
    const double pairR[4] = {3.6, 3.9, 0.0, 4.1};
    const double pairEps[4] = {0.09, 0.06, 0.0, 0.04};
    const double rSwitch = 7.0, rCut = 9.5;
    double previousE = 0.0;
    for (int code : codes) {
        SCOPED_TRACE(code);
        auto mol = std::make_unique<MmMolecule>();
        mol->options.forceFieldCode = code;
        MmForceField ff;
        ff.molecule = mol.get();
        double tail[12];
        std::fill(tail, tail + 12, -7.0);
        buildVdwPairTable(2, pairR, pairEps, tail, rSwitch, rCut, ff);
        for (int p : {0, 1, 3}) {
            double e[3], v[3];
            vdwPairRadial(code, pairR[p], pairEps[p], rSwitch, e);
            tailValues(tail[3 * p], tail[3 * p + 1], tail[3 * p + 2], rCut - rSwitch, v);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], e[k], 1e-12 * (1.0 + std::fabs(e[k])));
        }
        EXPECT_EQ(tail[6], -7.0);  // the lower triangle is left alone
        double e0[3];
        vdwPairRadial(code, pairR[0], pairEps[0], rSwitch, e0);
        EXPECT_NE(e0[0], previousE);  // neighbours in the list use different pair terms
        previousE = e0[0];
    }
}

}  // namespace
