// The line search against a transcription of MINPACK-1's cvsrch/cstep, its own safeguards, the machine
// parameters and the option list.
#include "mechanics/alignment/align_line_search.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "mechanics/alignment/align_options.h"

namespace zq::alignment {
namespace {

constexpr double kPi = 3.141592653589793;

// The scale factor used by functions 4 to 6; for b = 0.01 it is about 0.99005.
double gammaOf(double b) {
    return std::sqrt(1.0 + b * b) - b;
}

// The six test functions of Moré and Thuente, with their derivatives.
double testFunction(int k, double a, double* d) {
    // The value is returned and the derivative goes to *d, so one call serves both. Function 1 has
    // its minimum at √2, where a² - 2 vanishes, and function 2 at 1.596, where c = 1.6 makes 5c⁴ =
    // 8c³.
    switch (k) {
        case 1: {
            const double b = 2.0;
            *d = (a * a - b) / ((a * a + b) * (a * a + b));
            return -a / (a * a + b);
        }
        case 2: {
            const double b = 0.004, c = a + b;
            *d = 5.0 * std::pow(c, 4) - 8.0 * std::pow(c, 3);
            return std::pow(c, 5) - 2.0 * std::pow(c, 4);
        }
        case 3: {
            const double b = 0.01, l = 39.0;
            double f0, d0;
            if (a <= 1.0 - b) {
                f0 = 1.0 - a;
                d0 = -1.0;
            } else if (a >= 1.0 + b) {
                f0 = a - 1.0;
                d0 = 1.0;
            } else {
                // A parabola rounds off the corner of |a - 1| and joins both straight pieces
                // smoothly: at a = 0.99 it gives 0.005 + 0.005 = 0.01 with slope -1, the same as 1
                // - a.
                f0 = (a - 1.0) * (a - 1.0) / (2.0 * b) + b / 2.0;
                d0 = (a - 1.0) / b;
            }
            *d = d0 + (1.0 - b) * std::cos(l * kPi * a / 2.0);
            return f0 + 2.0 * (1.0 - b) / (l * kPi) * std::sin(l * kPi * a / 2.0);
        }
        default: {
            // Functions 4, 5 and 6 share this formula and differ in (b1, b2): (0.001, 0.001),
            // (0.01, 0.001) and (0.001, 0.01).
            const double b1 = k == 5 ? 0.01 : 0.001, b2 = k == 6 ? 0.01 : 0.001;
            const double g1 = gammaOf(b1), g2 = gammaOf(b2);
            const double r1 = std::sqrt((1.0 - a) * (1.0 - a) + b2 * b2), r2 = std::sqrt(a * a + b1 * b1);
            *d = g1 * (a - 1.0) / r1 + g2 * a / r2;
            return g1 * r1 + g2 * r2;
        }
    }
}

// Counts the calls on the objective's side, so the search's own nfev can be checked against an
// independent number.
struct Counted {
    int function;
    int evaluations = 0;
};

// Adapts the test functions to the objective signature; the problem pointer must point to a
// Counted.
double objective1d(int, const double* x, double* g, int, void* problem) {
    auto* c = static_cast<Counted*>(problem);
    ++c->evaluations;
    return testFunction(c->function, x[0], g);
}

TEST(AlignLineSearch, TakesTheStepsOfTheMinpackTranscription) {
    std::ifstream in(std::string(ZQ_TEST_DATA) + "/minpack_line_search.txt");
    ASSERT_TRUE(in) << "reference from tools/make_line_search_reference.py";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int k = 0, nfevRef = 0, infoRef = 0;
        double start = 0, stpRef = 0;
        fields >> k >> start >> stpRef >> nfevRef >> infoRef;
        Counted counted{k};
        // Starting at x = 0 with direction s = 1 makes the final x equal to the step itself, which
        // the last check in the loop relies on.
        double x = 0.0, g = 0.0, s = 1.0, wa = 0.0, stp = start;
        // The search expects the value and gradient at the starting point to be filled in before
        // the call, and this evaluation bypasses the counter.
        double f = testFunction(k, 0.0, &g);
        int info = 0, nfev = 0, published = 0;
        alignLineSearch(1, &x, &f, &g, &s, &stp, &info, &wa, &nfev, 1, &counted, objective1d, axpyStep, dotN,
                        LineSearchSettings{}, &published);
        // Same operations in the same order: the steps agree to the last bit or nearly.
        EXPECT_NEAR(stp, stpRef, 4 * DBL_EPSILON * std::fabs(stpRef)) << line;
        EXPECT_EQ(nfev, nfevRef) << line;
        EXPECT_EQ(counted.evaluations, nfevRef) << line;
        EXPECT_EQ(published, infoRef) << line;
        EXPECT_EQ(x, stp) << line;
        ++cases;
    }
    // Guards against a reference file with missing rows, which the loop alone would accept.
    EXPECT_EQ(cases, 24);
}

// A quadratic bowl in two unknowns, minimum at (1, -2).
double bowl(int, const double* x, double* g, int, void*) {
    // At the origin the gradient is (-2, 16) and the value 1 + 16 = 17, the starting level that
    // the searches below must get under.
    g[0] = 2.0 * (x[0] - 1.0);
    g[1] = 8.0 * (x[1] + 2.0);
    return (x[0] - 1.0) * (x[0] - 1.0) + 4.0 * (x[1] + 2.0) * (x[1] + 2.0);
}

TEST(AlignLineSearch, RepairsAndReplacesDirectionsThatDoNotDescend) {
    struct Case {
        double s[2];
        int infoFloor;  // info at least this (10 added once -g took over)
        int infoCeiling;
    };
    // The slope along the first direction is -2 · 0.1 + 16 · 1 = 15.8, so it climbs. The second
    // has slope 0 and nothing to repair; its bounds 11 and 18 are the usual 1 and 8 plus the 10
    // that marks the change to -g.
    const Case kCases[] = {
        {{0.1, 1.0}, 1, 8},    // uphill, repaired component by component
        {{0.0, 0.0}, 11, 18},  // no direction: -g takes over
        {{-1.0, 0.5}, 1, 8},   // descends already
    };
    for (const Case& c : kCases) {
        // The direction is copied from the table because the search takes it as a writable array
        // and may replace it.
        double x[2] = {0.0, 0.0}, g[2], wa[2], s[2] = {c.s[0], c.s[1]}, stp = 1.0;
        double f = bowl(2, x, g, 0, nullptr);
        int info = 0, nfev = 0;
        alignLineSearch(2, x, &f, g, s, &stp, &info, wa, &nfev, 1, nullptr, bowl, axpyStep, dotN,
                        LineSearchSettings{});
        EXPECT_GE(info, c.infoFloor);
        EXPECT_LE(info, c.infoCeiling);
        EXPECT_LT(f, 17.0);  // descended from f(0) = 17
    }
    // At the minimum nothing descends: info 7 and no evaluation.
    double x[2] = {1.0, -2.0}, g[2], wa[2], s[2] = {1.0, 0.0}, stp = 1.0;
    // The gradient is zero here, so replacing the direction by -g does not help either. nfev
    // starts at 5 to show that it is reset to 0.
    double f = bowl(2, x, g, 0, nullptr);
    int info = 0, nfev = 5;
    alignLineSearch(2, x, &f, g, s, &stp, &info, wa, &nfev, 1, nullptr, bowl, axpyStep, dotN,
                    LineSearchSettings{});
    EXPECT_EQ(info, 7);
    EXPECT_EQ(nfev, 0);
    // Bad arguments: nothing done.
    stp = 0.0;
    // 99 is a sentinel: the zero step is refused without an evaluation, but info must still be set
    // to 0.
    info = 99;
    alignLineSearch(2, x, &f, g, s, &stp, &info, wa, &nfev, 1, nullptr, bowl, axpyStep, dotN,
                    LineSearchSettings{});
    EXPECT_EQ(nfev, 0);
    EXPECT_EQ(info, 0);
}

TEST(AlignLineSearch, MachineParameters) {
    EXPECT_EQ(getMachineParam(1), DBL_EPSILON);
    // 4 · 268 = 1072. The next power, 16^-269 = 2^-1076, lies below the smallest subnormal double,
    // 2^-1074, and becomes zero.
    const double tiny = std::ldexp(1.0, -1072);  // 16^-268, the last nonzero power of 1/16
    EXPECT_EQ(getMachineParam(2), tiny * 100.0 / DBL_EPSILON);
    EXPECT_EQ(getMachineParam(3), 1.0 / (tiny * 100.0 / DBL_EPSILON));
    EXPECT_EQ(getMachineParam(0), 0.0);
}

TEST(AlignOptions, DefaultsChecksAndPartition) {
    int iopt[kIntegerOptions], error = 0;
    double ropt[kRealOptions];
    AlignOptions options;
    setAlignOptions(6, iopt, ropt, &error, &options);
    const int expectedInt[kIntegerOptions] = {0, 0, 0, 600, 6, 600, 0, 0, 0, 1, 6, 1, 0, 20, 0, 1, 0, 0};
    for (int i = 0; i < kIntegerOptions; ++i) EXPECT_EQ(iopt[i], expectedInt[i]) << i;
    EXPECT_EQ(ropt[1], std::sqrt(DBL_EPSILON));
    EXPECT_EQ(ropt[4], 1e-10);
    EXPECT_EQ(error, -10);
    EXPECT_EQ(options.lineSearch.ftol, 1e-10);
    EXPECT_EQ(options.lineSearch.gtol, 0.9);
    EXPECT_EQ(options.lineSearch.maxfev, 16);
    error = 0;
    setAlignOptions(0, iopt, ropt, &error, &options);
    EXPECT_EQ(error, 0);

    // The check mends what it can.
    iopt[0] = 3;
    iopt[1] = -2;
    iopt[9] = 7;
    iopt[11] = 9;
    iopt[13] = 60;
    ropt[0] = 0.0;
    // 0.95 is above the 0.9 expected in ropt[6]; after the check the two hold 1e-4 and 0.9.
    ropt[5] = 0.95;
    error = 0;
    checkAlignOptions(6, iopt, ropt, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(iopt[0], 0);
    EXPECT_EQ(iopt[1], 0);
    EXPECT_EQ(iopt[9], 1);
    EXPECT_EQ(iopt[11], 1);
    EXPECT_EQ(iopt[13], 20);
    EXPECT_EQ(ropt[0], 100.0 * DBL_EPSILON);
    EXPECT_EQ(ropt[5], 1e-4);
    EXPECT_EQ(ropt[6], 0.9);
    struct Fail {
        int n, option, value, error;
    };
    const Fail kFails[] = {{0, 0, 0, -1}, {6, 4, 0, -4}, {6, 10, 0, -11}};
    for (const Fail& c : kFails) {
        setAlignOptions(6, iopt, ropt, &error, &options);
        iopt[c.option] = c.value;
        // The defaults are restored for each row so that one bad value is tested at a time, and
        // error is cleared because setAlignOptions with 6 leaves -10 in it.
        error = 0;
        checkAlignOptions(c.n, iopt, ropt, &error);
        EXPECT_EQ(error, c.error);
    }

    AlignWorkPartition part;
    error = 0;
    // The lengths are 80 and 69, the smallest that this call accepts here; the later call with 79
    // is one short and gives -1.
    partitionAlignWork(6, 2, 2 + 36 + 42, 2 + 24 + 42 + 1, &error, &part);
    EXPECT_EQ(error, 0);
    // The offsets count from 1. The real blocks are 6 long up to the one at 31, which takes 8 (6 +
    // 2); the integer blocks take 6, 6, 7 and 8.
    const int real[7] = {1, 7, 13, 19, 25, 31, 39}, integer[5] = {1, 7, 13, 20, 28};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(part.real[i], real[i]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(part.integer[i], integer[i]);
    partitionAlignWork(6, 2, 79, 69, &error, &part);
    EXPECT_EQ(error, -1);
}

}  // namespace
}  // namespace zq::alignment
