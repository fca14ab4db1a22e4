/*
 * Exercises the optimiser helpers in layers: option defaults and checks, the split of the work
 * arrays, small utilities, then Hessian products and the inner step. The numerical tests build an
 * objective whose Hessian is known and compare with an exact product or with LAPACK's solution.
 * Option arrays come from setlis, are altered entry by entry, and then go to checkTnOptions or
 * into a TnInnerProblem. Settings, work offsets, memory totals and the stop request live outside
 * the test objects, so tests read them right after the call concerned, compare differences, or
 * restore them.
 */
#include "minlib/tn_extras.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "testsupport/test_support.h"

namespace {

// Starts from setlis's defaults for n = 6, so a test sets just the entries it is about. Option k
// of the messages is io[k - 1] or ro[k - 1]. The constructor drops the error value because setlis
// leaves -10 there even when it fills the arrays.
struct Options {
    int io[kTnIntOptions];
    double ro[kTnRealOptions];
    Options() {
        int error = 0;
        setlis(6, io, ro, &error);
    }
};

TEST(TnOptions, SetlisDefaultsAndItsRefusal) {
    zq::test::MessageCapture capture;
    int io[kTnIntOptions], error = 0;
    double ro[kTnRealOptions];
    // -7 is no option's default, so finding it afterwards shows that the refused call did not
    // write that entry.
    std::fill(io, io + kTnIntOptions, -7);
    std::fill(ro, ro + kTnRealOptions, -7.0);
    setlis(0, io, ro, &error);
    EXPECT_EQ(capture.text(), " setlis: N is 0\n");
    // A refusal leaves error as it was passed in; the message is what tells it apart.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(io[3], -7);
    EXPECT_EQ(ro[0], -7.0);

    setlis(5, io, ro, &error);
    EXPECT_EQ(error, -10);
    const int expected[kTnIntOptions] = {0, 0, 0, 500, 5, 500, 0, 0, 0, 1, 6, 1, 0, 20, 0, 1, 0, 0, 0, 1, 0, 3};
    for (int k = 0; k < kTnIntOptions; ++k) EXPECT_EQ(io[k], expected[k]) << "option " << k + 1;
    const double eps = std::numeric_limits<double>::epsilon();
    const double reals[kTnRealOptions] = {1e-8, std::sqrt(eps), 0.5, 0.5, 1e-10, 1e-4, 0.9, 1e-7, 0.0};
    for (int k = 0; k < kTnRealOptions; ++k) EXPECT_EQ(ro[k], reals[k]) << "real option " << k + 1;
    // setlis also fills the shared settings from n, here the root of 5.
    EXPECT_EQ(tnSettings().sqrtN, std::sqrt(5.0));
    EXPECT_EQ(tnSettings().lineMaxfev, 16);
}

// One bad value at a time: the reset, the error and the message (printed with the PCG option and option 8,
// silent without; the FTOL/GTOL line always). The fixed-length printers drop each part's trailing blanks.
TEST(TnOptions, CheckResetsWithItsMessages) {
    // An option number of 0 means that half of the row is unused. expectInt is compared only in
    // rows that expect no error.
    struct Case {
        int intOption;  // 1-based, 0 none
        int intValue;
        int realOption;
        double realValue;
        int expectInt;
        double expectReal;
        int expectError;
        const char* message;
    };
    const double eps = std::numeric_limits<double>::epsilon();
    // The real limits scale with machine precision: 100 * eps is 2.220446e-14, and 0.1 * sqrt(eps)
    // is 1.490116e-09. The limit for EPSG is about 1.49e-7, which six fixed decimals show as
    // 0.000000.
    const Case kCases[] = {
        {2, -1, 0, 0, 0, 0, 0, " print-level out-of-range\n"},
        {3, -2, 0, 0, 0, 0, 0, " printing frequency out-of-range\n"},
        {5, 0, 0, 0, 0, 0, -4, " Linesearch controll (4,5,6) outof range\n"},
        {7, 4, 0, 0, 0, 0, 0, " Reordering option wrong, reset to no reorder\n"},
        {10, 3, 0, 0, 1, 0, 0, " CALLHD out-of-range, set to numerical\n"},
        {11, 0, 0, 0, 0, 0, -11, " illegal printing unit\n"},
        {12, 7, 0, 0, 1, 0, 0, " illegal choice for neg. descent option\n"},
        {13, 3, 0, 0, 0, 0, 0, " illegal choice for truncation test\n"},
        {14, 41, 0, 0, 20, 0, 0, " MAXFEV unreasonably high, reset to 20\n"},
        {20, 4, 0, 0, 4, 0, 0, " projection flag must be 1,2 or 3.\n"},
        {0, 0, 1, 0.0, 0, 100 * eps, 0, " EPSF < machine precision.  Reset to 2.220446e-14\n"},
        {0, 0, 2, 0.0, 0, 10 * std::sqrt(eps), 0,
         " EPSG < machine precision reset to 0.000000\nhowever 0.000000 is recomonded\n"},
        {0, 0, 5, 0.0, 0, 0.1 * std::sqrt(eps), 0, " PRODK < machine precision reset to 1.490116e-09\n"},
    };
    for (bool talk : {true, false}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.message);
            // Fresh defaults for each row keep one row's bad value or reset from reaching the
            // next.
            Options o;
            o.io[0] = 1;  // PCG, so that the reordering option and option 8 survive
            o.io[6] = 1;
            o.io[7] = talk ? 1 : 0;
            if (c.intOption) o.io[c.intOption - 1] = c.intValue;
            if (c.realOption) o.ro[c.realOption - 1] = c.realValue;
            int error = 0;
            zq::test::MessageCapture capture;
            checkTnOptions(6, o.io, o.ro, &error);
            EXPECT_EQ(error, c.expectError);
            // Options 5 and 11 report -4 and -11 when set to 0; what is then left in the option is
            // not compared.
            if (c.intOption && c.expectError == 0) {
                EXPECT_EQ(o.io[c.intOption - 1], c.expectInt);
            }
            if (c.realOption) {
                EXPECT_EQ(o.ro[c.realOption - 1], c.expectReal);
            }
            EXPECT_EQ(capture.text(), talk ? std::string(c.message) : std::string());
        }
    }
    // Always printed: n below 1 and the FTOL/GTOL reset.
    Options o;
    // Option 8 keeps its default of 0 here, so both expected lines show printing that does not
    // depend on it.
    int error = 0;
    zq::test::MessageCapture capture;
    checkTnOptions(0, o.io, o.ro, &error);
    EXPECT_EQ(error, -1);
    // 0.95 lies above GTOL's default of 0.9, and the pair goes back to 1e-4 and 0.9 together.
    o.ro[5] = 0.95;
    checkTnOptions(6, o.io, o.ro, &error);
    EXPECT_EQ(o.ro[5], 1e-4);
    EXPECT_EQ(o.ro[6], 0.9);
    EXPECT_EQ(capture.text(), "N must be greater than 0, N=0\nFTOL and GTOL were out-of-range, both reset\n");
}

TEST(TnOptions, QuadraticTruncationParameter) {
    Options o;
    o.io[7] = 1;
    o.io[0] = 1;
    o.io[6] = 1;
    // Option 13 at 1 selects the quadratic truncation test, whose parameter is ro[3]. The value
    // 2.0 is reset to 0.5, while 1e-5 brings only the note; the capture spans both calls, so their
    // texts follow each other.
    o.io[12] = 1;
    o.ro[3] = 2.0;
    int error = 0;
    zq::test::MessageCapture capture;
    checkTnOptions(6, o.io, o.ro, &error);
    EXPECT_EQ(o.ro[3], 0.5);
    o.ro[3] = 1e-5;
    checkTnOptions(6, o.io, o.ro, &error);
    EXPECT_EQ(capture.text(),
              "Quardratic trucation parameter out of range.  Set to         0.50000\n"
              "Note:  A small value for the quardratic criteria\n"
              "       may not explot the benifit of truncation\n");
}

TEST(TnWork, PartitionOffsets) {
    struct Case {
        int n, m, lw, liw, error;
    };
    // c = 3n + 4 max(n, m): n 4, m 2 gives c 28, lengths 54 and 47 at least.
    const Case kCases[] = {{4, 2, 54, 47, 0}, {4, 2, 53, 47, -1}, {4, 2, 54, 46, -1}, {0, 2, 99, 99, -1},
                           {4, -1, 99, 99, -1}};
    // One entry too few in either array is refused, and so are n = 0 and m = -1 however long the
    // arrays are.
    for (const Case& c : kCases) {
        int error = 0;
        partitionTnWork(c.n, c.m, c.lw, c.liw, &error);
        EXPECT_EQ(error, c.error) << c.lw << " " << c.liw;
    }
    // The offsets are read after four refused calls and must still be those of the first, accepted
    // one. They count from 1: a last block of c = 28 entries starting at 27 ends at 54, and one
    // starting at 20 ends at 47, the two minimum lengths.
    const TnWorkOffsets& w = tnWorkOffsets();
    const int real[7] = {1, 5, 9, 13, 17, 21, 27}, integer[5] = {1, 5, 9, 14, 20};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(w.real[k], real[k]);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(w.integer[k], integer[k]);
}

TEST(TnSmallRoutines, PassTextRadiusAndMemoryProbe) {
    // Eight dots and the terminator: the routine fills eight characters and must leave the ninth
    // alone, hence the explicit length when the strings are built.
    char text[9] = "........";
    EXPECT_EQ(std::string(tnPassText(text, 0, 3), 8), " PASSED ");
    EXPECT_EQ(std::string(tnPassText(text, 0, 2), 8), "*FAILED*");
    EXPECT_EQ(text[8], '\0');

    // Seen from point 1, the second sphere's centre is 3 away and its radius is 2, so the
    // enclosing radius is 3 + 2 = 5.
    const double points[6] = {0, 0, 0, 3, 0, 0}, radii[2] = {1, 2};
    int n = 2, i = 1;
    double r = 0.0;
    enclosingRadius(&n, points, &i, radii, &r);
    EXPECT_EQ(r, 5.0);
    // r still holds 5.0 on entry, so the 1.0 shows that the call writes a result even with no
    // points.
    n = 0;
    enclosingRadius(&n, points, &i, radii, &r);
    EXPECT_EQ(r, 1.0);

    zq::test::MessageCapture capture;
    // The totals run on across calls, so the checks use differences from this reading.
    const TnMemoryTotals before = memoryProbeTotals();
    for (int count : {0, -3}) {
        memoryProbe(&count);
        EXPECT_EQ(memoryProbeTotals().allocated, before.allocated);
    }
    EXPECT_EQ(capture.text(), "DEBUG: WARNING: Memory malloc error\nDEBUG: WARNING: Memory malloc error\n");
    const int count = 1000;
    memoryProbe(&count);
    const TnMemoryTotals after = memoryProbeTotals();
    // 1000 counts at 8 bytes each give 8000. An unchanged current total shows the block was
    // released, and the peak is only bounded below because earlier calls may have raised it.
    EXPECT_EQ(after.allocated - before.allocated, 8000);
    EXPECT_EQ(after.current, before.current);
    EXPECT_GE(after.peak, 8000);
}

// Objectives with known Hessians: a positive-definite quadratic ½ xᵀA x - bᵀx and the chained Rosenbrock.
struct Quadratic {
    int n;
    std::vector<double> A, b;
    explicit Quadratic(int size) : n(size), A(size * size), b(size) {
        for (int i = 0; i < n; ++i) {
            b[i] = std::sin(1.0 + i);
            // A Hilbert matrix plus a positive diagonal is symmetric and positive definite, as
            // dposv requires. For n = 2 the rows are (5, 0.5) and (0.5, 4.8333).
            for (int j = 0; j < n; ++j) A[i * n + j] = (i == j ? 4.0 + 0.5 * i : 0.0) + 1.0 / (1.0 + i + j);
        }
    }
};

void quadraticGradient(int n, const double* x, double* f, double* g, void* arg) {
    const auto* q = static_cast<const Quadratic*>(arg);
    *f = 0.0;
    // With g = Ax - b, g - b is Ax - 2b, so half its product with x is the objective and needs no
    // second pass over A. For A = 5, b = 1, x = 2: g = 9 and f = 0.5 * 2 * (9 - 1) = 8.
    for (int i = 0; i < n; ++i) {
        g[i] = -q->b[i];
        for (int j = 0; j < n; ++j) g[i] += q->A[i * n + j] * x[j];
        *f += 0.5 * x[i] * (g[i] - q->b[i]);
    }
}

// The Hessian is constant, so x is ignored. out must not overlap d, which is still being read
// while out is written.
void quadraticProduct(int n, const double* /*x*/, const double* d, double* out, void* arg) {
    const auto* q = static_cast<const Quadratic*>(arg);
    for (int i = 0; i < n; ++i) {
        out[i] = 0.0;
        for (int j = 0; j < n; ++j) out[i] += q->A[i * n + j] * d[j];
    }
}

void rosenbrockGradient(int n, const double* x, double* f, double* g, void*) {
    *f = 0.0;
    // An inner variable belongs to two neighbouring terms, so the gradient is summed up and has to
    // start from zero.
    std::fill(g, g + n, 0.0);
    for (int i = 0; i + 1 < n; ++i) {
        const double t = x[i + 1] - x[i] * x[i], u = 1.0 - x[i];
        *f += 100.0 * t * t + u * u;
        g[i] += -400.0 * t * x[i] - 2.0 * u;
        g[i + 1] += 200.0 * t;
    }
}

void rosenbrockProduct(int n, const double* x, const double* d, double* out, void*) {
    std::fill(out, out + n, 0.0);
    for (int i = 0; i + 1 < n; ++i) {
        // Each neighbouring pair adds a symmetric 2 by 2 block to a tridiagonal Hessian. At x =
        // (1, 1) the block is 802, -400, -400, 200.
        const double hii = 1200.0 * x[i] * x[i] - 400.0 * x[i + 1] + 2.0, hij = -400.0 * x[i];
        out[i] += hii * d[i] + hij * d[i + 1];
        out[i + 1] += hij * d[i] + 200.0 * d[i + 1];
    }
}

// The norm of a - b over the norm of b, so the reference goes second. It must be nonzero and at
// least as long as a; a zero reference gives infinity or NaN, which fails the callers' less-than
// checks.
double relativeError(const std::vector<double>& a, const std::vector<double>& b) {
    double diff = 0.0, size = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff += (a[i] - b[i]) * (a[i] - b[i]);
        size += b[i] * b[i];
    }
    return std::sqrt(diff / size);
}

// The finite-difference product against the exact one, 1e-6 relative.
TEST(TnHessVecFD, MatchesExactProducts) {
    constexpr double kTol = 1e-6;
    const int n = 8;
    Quadratic quad(n);
    std::vector<double> x(n), d(n), g(n), work(n), fd(n), exact(n);
    for (int i = 0; i < n; ++i) x[i] = 0.3 * std::cos(2.0 * i), d[i] = std::sin(0.7 + i);
    double f = 0.0;
    struct Objective {
        TnGradientFn gradient;
        TnHessVecFn product;
        void* arg;
    };
    const Objective kObjectives[] = {{quadraticGradient, quadraticProduct, &quad},
                                     {rosenbrockGradient, rosenbrockProduct, nullptr}};
    for (const Objective& o : kObjectives) {
        // The difference product takes the gradient at x as an input, so g has to be computed at
        // this same x first.
        o.gradient(n, x.data(), &f, g.data(), o.arg);
        int first = 0;
        tnHessVecFD(n, d.data(), fd.data(), x.data(), g.data(), work.data(), &first, 1.0, o.arg, o.gradient);
        EXPECT_EQ(first, 1);
        o.product(n, x.data(), d.data(), exact.data(), o.arg);
        EXPECT_LT(relativeError(fd, exact), kTol);
    }
}

// The problem holds pointers into q, o, x and g, so all four must outlive it. The const_cast only
// satisfies hessArg's type, since quadraticProduct reads the object as const.
TnInnerProblem quadraticProblem(const Quadratic& q, const Options& o, const std::vector<double>& x,
                                const std::vector<double>& g) {
    TnInnerProblem pb;
    pb.n = q.n;
    pb.integerOptions = o.io;
    pb.realOptions = o.ro;
    pb.x = x.data();
    pb.g = g.data();
    pb.hessVec = quadraticProduct;
    pb.hessArg = const_cast<Quadratic*>(&q);
    return pb;
}

// With exact products and a tiny truncation parameter the inner step solves H p = -g: LAPACK's dposv answer.
TEST(TnInnerStep, SolvesAPositiveDefiniteQuadratic) {
    constexpr double kTol = 1e-8;
    const int n = 12;
    Quadratic quad(n);
    std::vector<double> x(n, 0.0), g(n);
    double f = 0.0;
    quadraticGradient(n, x.data(), &f, g.data(), &quad);
    // dposv overwrites the matrix with its factor and the right-hand side with the answer, so it
    // works on a copy.
    std::vector<double> A = quad.A, solution(n);
    for (int i = 0; i < n; ++i) solution[i] = -g[i];
    ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', n, 1, A.data(), n, solution.data(), 1), 0);
    for (int test : {0, 1}) {
        Options o;
        o.io[12] = test;
        // Both truncation parameters are made tiny so that the step runs to full accuracy under
        // either test.
        o.ro[2] = o.ro[3] = 1e-14;
        std::vector<double> p(n);
        int iterations = 0;
        EXPECT_EQ(tnInnerStep(quadraticProblem(quad, o, x, g), p.data(), &iterations), kTnInnerTruncated);
        // Conjugate gradients end within n steps in exact arithmetic; 2n leaves room for rounding.
        EXPECT_LE(iterations, 2 * n);
        EXPECT_LT(relativeError(p, solution), kTol) << "test " << test;
    }
}

// Negative curvature at once gives the scaled fallback; a stop request ends the step with 3.
TEST(TnInnerStep, NegativeCurvatureAndStopRequest) {
    const int n = 4;
    Quadratic quad(n);
    // A negated positive-definite matrix has negative curvature along every direction, so the very
    // first one triggers the fallback.
    for (double& a : quad.A) a = -a;
    std::vector<double> x(n, 0.0), g(n), p(n);
    double f = 0.0;
    quadraticGradient(n, x.data(), &f, g.data(), &quad);
    Options o;
    EXPECT_EQ(tnInnerStep(quadraticProblem(quad, o, x, g), p.data(), nullptr), kTnInnerNegativeFirst);
    for (int i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(p[i], -0.1 * g[i]);

    Quadratic positive(n);
    quadraticGradient(n, x.data(), &f, g.data(), &positive);
    // The request stays set until cleared, so the result is stored and the flag dropped before
    // anything is checked; otherwise later inner steps would stop too. The positive matrix rules
    // out a negative-curvature ending.
    MM_set_soft_kill(1);
    const int stopped = tnInnerStep(quadraticProblem(positive, o, x, g), p.data(), nullptr);
    MM_set_soft_kill(0);
    EXPECT_EQ(stopped, kTnInnerStopped);
}

}  // namespace

namespace {

// The quadratic's matrix as the sparse solver's ordered upper triangle, the inner step's preconditioner.
struct SparseCopy {
    std::vector<int32_t> ia, ja, p, ip;
    std::vector<double> a;
    zq::minimisers::SparseWorkspace ws;
    int nsp = 0;
    // Points into this object's own vectors and workspace, so the object must outlive its use, and
    // a copy's view would still refer to the original.
    TnPreconditioner view;
    explicit SparseCopy(const Quadratic& q) {
        const int n = q.n;
        // Row starts and columns count from 1, and each row begins with its diagonal. For n = 3
        // the row starts are 1, 4, 6, 7.
        ia.push_back(1);
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                ja.push_back(j + 1);
                a.push_back(q.A[i * n + j]);
            }
            ia.push_back(static_cast<int32_t>(ja.size()) + 1);
        }
        p.resize(n);
        ip.resize(n);
        // The ordering starts from the identity, which is its own inverse.
        for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
        // For n = 12 there are 78 stored entries, giving 312 + 36 + 10 + 144 = 502.
        nsp = 4 * static_cast<int>(a.size()) + 3 * n + 10 + n * n;
        ws.reserve(nsp);
        int flag = 0;
        zq::minimisers::orderSparseSystem(n, ia.data(), ja.data(), a.data(), p.data(), ip.data(), nsp, ws,
                                      zq::minimisers::kOrderReorderDiagFirst, &flag);
        EXPECT_EQ(flag, 0);
        view = {ia.data(), ja.data(), a.data(), p.data(), ip.data(), nsp, &ws};
    }
};

// With the matrix itself as preconditioner one iteration solves the system; a factor that does not fit its
// storage ends the step with the first storage message.
TEST(TnInnerStep, PreconditionedByTheMatrixItself) {
    const int n = 12;
    Quadratic quad(n);
    std::vector<double> x(n, 0.0), g(n), p(n);
    double f = 0.0;
    quadraticGradient(n, x.data(), &f, g.data(), &quad);
    std::vector<double> A = quad.A, solution(n);
    for (int i = 0; i < n; ++i) solution[i] = -g[i];
    ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', n, 1, A.data(), n, solution.data(), 1), 0);

    SparseCopy sparse(quad);
    Options o;
    o.io[0] = 1;
    o.ro[2] = 1e-14;
    TnInnerProblem pb = quadraticProblem(quad, o, x, g);
    pb.preconditioner = &sparse.view;
    int iterations = 0;
    EXPECT_EQ(tnInnerStep(pb, p.data(), &iterations), kTnInnerTruncated);
    EXPECT_EQ(iterations, 1);
    EXPECT_LT(relativeError(p, solution), 1e-8);

    SparseCopy cramped(quad);
    // Only the size stated in the view shrinks, after the ordering has succeeded with the full
    // amount, so the failure arises inside the inner step.
    cramped.view.nsp = n;
    pb.preconditioner = &cramped.view;
    zq::test::MessageCapture capture;
    EXPECT_EQ(tnInnerStep(pb, p.data(), nullptr), kTnInnerNoStorage);
    EXPECT_EQ(capture.text(), "Insufficient storage for sparse array (1)\n");
}

}  // namespace
