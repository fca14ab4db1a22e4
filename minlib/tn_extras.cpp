// Truncated-Newton extras of the library: option defaults and checks, the workspace partition, the inner
// preconditioned conjugate-gradient step, its finite-difference Hessian product and small helpers.
#include "minlib/tn_extras.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/hessian_store.h"
#include "runtime/messages.h"

namespace {

// Machine precision as the halving loop finds it: the spacing of reals just above 1.
const double kPrecision = std::numeric_limits<double>::epsilon();

// This helper and the next three pass the text or format with an explicit length, because the
// printing routines take counted strings.
void line(const char* text) {
    printFStrLn(text, static_cast<int>(std::strlen(text)));
}
void part(const char* text) {
    printFStr(text, static_cast<int>(std::strlen(text)));
}
void partReal(const char* format, double value) {
    printFStrReal(format, &value, static_cast<int>(std::strlen(format)));
}
void partInt(const char* format, int value) {
    printFStrInt(format, &value, static_cast<int>(std::strlen(format)));
}
void endLine() {
    printMsg("\n");
}
// "<head> reset to <value>" on one line, as the check reports a reset to a value.
void resetLine(const char* head, const char* format, double value) {
    part(head);
    part(" reset to ");
    partReal(format, value);
    endLine();
}

double norm(int n, const double* v) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i] * v[i];
    return std::sqrt(s);
}

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Byte counters of memoryProbe, shared by all threads and therefore atomic. The first only grows,
// the second returns to its former value when a probe ends, and the third keeps the highest value
// of the second.
std::atomic<int64_t> g_allocated{0}, g_current{0}, g_peak{0};

}  // namespace

// Each thread has its own settings, so concurrent minimisations do not overwrite each other's step
// sizes. Values set by setlis are visible only in the thread that called it.
TnSettings& tnSettings() {
    thread_local TnSettings settings;
    return settings;
}

// Also one copy per thread: the offsets have to be read in the thread that called partitionTnWork.
TnWorkOffsets& tnWorkOffsets() {
    thread_local TnWorkOffsets offsets;
    return offsets;
}

// Fills both option arrays and this thread's settings. Success leaves -10 in *error, not 0. For n
// below 1 it prints a message and leaves *error, the arrays and the settings untouched.
void setlis(int n, int* io, double* ro, int* error) {
    if (n < 1) {
        printMsg(" setlis: N is %d\n", n);
        return;
    }
    *error = -10;
    // Entry k - 1 holds option k as checkTnOptions numbers them. Options 4, 5 and 6 grow with the
    // problem: n = 10 gives 1000, 10 and 1000.
    const int defaults[kTnIntOptions] = {0, 0, 0, 100 * n, n, 100 * n, 0, 0, 0, 1, 6,
                                         1, 0, 20, 0, 1, 0, 0, 0, 1, 0, 3};
    std::copy(defaults, defaults + kTnIntOptions, io);
    const double realDefaults[kTnRealOptions] = {1e-8, std::sqrt(kPrecision), 0.5, 0.5, 1e-10, 1e-4, 0.9, 1e-7, 0.0};
    std::copy(realDefaults, realDefaults + kTnRealOptions, ro);
    TnSettings& s = tnSettings();
    s.precision = kPrecision;
    s.twoSqrtPrecision = 2.0 * std::sqrt(kPrecision);
    s.sqrtN = std::sqrt(static_cast<double>(n));
    s.printUnit = 6;
    s.lineFtol = 1e-10;
    s.lineGtol = 0.9;
    s.lineMaxfev = 16;
    s.flag = 0;
}

// Repairs most bad options in place and goes on. Only n and options 4 to 6 and 11 stop the check,
// with *error set to -1, -4 or -11. *error is not written otherwise, so the caller must set it
// beforehand; resets made before a stop remain.
void checkTnOptions(int n, int* io, double* ro, int* error) {
    // Options are numbered from 1 as in the option list.
    auto opt = [&](int k) -> int& { return io[k - 1]; };
    auto real = [&](int k) -> double& { return ro[k - 1]; };
    // Option 8 is read afresh at each call, so a change to it further down takes effect on the
    // messages that follow.
    auto talk = [&]() { return opt(8) >= 1; };
    if (n < 1) {
        *error = -1;
        partInt("N must be greater than 0, N=%d", n);
        endLine();
        return;
    }
    if (opt(1) != 0 && opt(1) != 1) {
        opt(1) = 0;
        if (talk()) line(" illegal PCG option ");
    }
    if (opt(2) < 0) {
        opt(2) = 0;
        if (talk()) line(" print-level out-of-range");
    }
    if (opt(3) < 0) {
        opt(3) = 0;
        if (talk()) line(" printing frequency out-of-range");
    }
    if (opt(4) < 1 || opt(5) < 1 || opt(6) < 1) {
        *error = -4;
        if (talk()) line(" Linesearch controll (4,5,6) outof range");
        return;
    }
    if (opt(1) == 0) {
        opt(7) = opt(8) = opt(9) = 0;
    } else {
        if (opt(7) != 0 && opt(7) != 1) {
            opt(7) = 0;
            if (talk()) line(" Reordering option wrong, reset to no reorder");
        }
        if (opt(7) == 0) opt(8) = opt(9) = 0;
    }
    if (opt(10) != 0 && opt(10) != 1) {
        opt(10) = 1;
        if (talk()) line(" CALLHD out-of-range, set to numerical");
    }
    if (opt(11) < 1) {
        *error = -11;
        if (talk()) line(" illegal printing unit");
        return;
    }
    // Accepted values are 0 to 5 and, apart from that range, 10.
    if ((opt(12) < 0 || opt(12) > 5) && opt(12) != 10) {
        opt(12) = 1;
        if (talk()) line(" illegal choice for neg. descent option");
    }
    if (opt(13) < 0 || opt(13) > 2) {
        opt(13) = 0;
        if (talk()) line(" illegal choice for truncation test ");
    }
    if (opt(14) < 1 || opt(14) > 40) {
        opt(14) = 20;
        if (talk()) line(" MAXFEV unreasonably high, reset to 20");
    }
    // A tolerance below the spacing of reals near 1 cannot be met reliably, so it is raised to 100
    // times that spacing, about 2.2e-14.
    if (real(1) < kPrecision) {
        real(1) = 100.0 * kPrecision;
        if (talk()) {
            partReal(" EPSF < machine precision.  Reset to %e", real(1));
            endLine();
        }
    }
    if (real(2) < kPrecision) {
        real(2) = 10.0 * std::sqrt(kPrecision);
        if (talk()) {
            resetLine(" EPSG < machine precision", " %f", real(2));
            part("however ");
            partReal(" %f", std::sqrt(kPrecision));
            part(" is recomonded ");
            endLine();
        }
    }
    // Matches tnInnerStep: truncation test 0 uses real option 3, the quadratic test uses real
    // option 4.
    if (opt(13) == 0 && (real(3) < 0.0 || real(3) > 1.0)) real(3) = 0.5;
    if (opt(13) == 1) {
        if (real(4) < 0.0 || real(4) > 1.0) {
            real(4) = 0.5;
            if (talk()) {
                partReal("Quardratic trucation parameter out of range.  Set to %15.5f", real(4));
                endLine();
            }
        } else if (real(4) < 1e-4 && talk()) {
            line("Note:  A small value for the quardratic criteria");
            line("       may not explot the benifit of truncation");
        }
    }
    if ((opt(20) < 1 || opt(20) > 3) && talk()) line(" projection flag must be 1,2 or 3.");
    if (real(5) < kPrecision) {
        real(5) = 0.1 * std::sqrt(kPrecision);
        if (talk()) resetLine(" PRODK < machine precision", " %e", real(5));
    }
    // Written as a negated condition so that a NaN in either value also leads to the reset. Both
    // are replaced together because they must stay in order: 0.5 and 0.4 are each in range, yet
    // the pair becomes 1e-4 and 0.9.
    if (!(real(6) >= 0.0 && real(6) < real(7) && real(7) <= 1.0)) {
        real(6) = 1e-4;
        real(7) = 0.9;
        line("FTOL and GTOL were out-of-range, both reset");
    }
}

void partitionTnWork(int n, int m, int realWorkLength, int integerWorkLength, int* error) {
    // Computed in 64 bits so that a large n cannot overflow the size test. For n = 10 and m = 20,
    // c is 30 + 80 = 110, and the least lengths are 190 reals and 171 integers. When the test
    // fails the offsets keep their earlier values.
    const int64_t c = 3LL * n + 4LL * std::max(n, m);
    if (n <= 0 || m < 0 || realWorkLength < m + 6LL * n + c || integerWorkLength < m + 4LL * n + c + 1) {
        *error = -1;
        return;
    }
    TnWorkOffsets& w = tnWorkOffsets();
    // Offsets count from 1. With n = 10 and m = 20 they are 1, 11, 21, 31, 41, 51 and 81: five
    // blocks of n, one of n + m, and the last 110 places, which is c. The integer offsets are 1,
    // 11, 21, 32 and 62, the third block having n + 1 places.
    const int real[7] = {1, n + 1, 2 * n + 1, 3 * n + 1, 4 * n + 1, 5 * n + 1, m + 6 * n + 1};
    const int integer[5] = {1, n + 1, 2 * n + 1, 3 * n + 2, m + 4 * n + 2};
    std::copy(real, real + 7, w.real);
    std::copy(integer, integer + 5, w.integer);
}

// Approximates the Hessian times d by the forward difference (g(x + h d) - g(x)) / h, at the cost
// of one gradient call. g must be the gradient at x, and workPoint needs room for n values and
// must not overlap x.
void tnHessVecFD(int n, const double* d, double* result, const double* x, const double* g, double* workPoint,
                 int* firstCall, double size, void* objectiveArg, TnGradientFn objective) {
    TnSettings& s = tnSettings();
    if (*firstCall == 0) {
        // The base step is worked out once and kept in the thread's settings, so later calls with
        // the same flag must come from the same thread.
        s.fdBaseStep = (size * std::sqrt(static_cast<double>(n)) + 1.0) * 2.0 * std::sqrt(kPrecision);
        *firstCall = 1;
    }
    const double b = s.fdBaseStep;
    // The step shrinks as d grows, so the displacement h |d| stays near b. With size 0, b is about
    // 2.98e-8 and |d| = 2 gives h = 1.49e-8. For |d| above 100 the floor of 0.01 b applies, and
    // for a tiny d the divisor 10 b limits h to 0.1.
    const double h = std::max(b / std::max(10.0 * b, norm(n, d)), 0.01 * b);
    for (int i = 0; i < n; ++i) workPoint[i] = x[i] + h * d[i];
    double f = 0.0;
    objective(n, workPoint, &f, result, objectiveArg);
    for (int i = 0; i < n; ++i) result[i] = (result[i] - g[i]) / h;
}

namespace {

constexpr double kResidualFloor = 1e-36;  // squared residual norm
// Compared in squared form where it is used, so the working threshold is 1e-30.
constexpr double kDivisionFloor = 1e-15;
constexpr double kCurvatureFloor = 1e-32;
constexpr double kSmallCurvature = 1e-10;  // relative to |d|²

// Working state of one tnInnerStep call. It only refers to the problem, which must outlive it.
// Because fdFirst starts at 0, each inner solve computes its own finite-difference base step.
struct InnerState {
    InnerState(const TnInnerProblem& problem, int size) : pb(problem), n(size), work(size) {}
    const TnInnerProblem& pb;
    int n;
    int fdFirst = 0;
    std::vector<double> work;
    int factorisations = 0;

    void product(const double* d, double* out) {
        if (pb.method == 1)
            tnHessVecFD(n, d, out, pb.x, pb.g, work.data(), &fdFirst, pb.fdSize, pb.objectiveArg, pb.objective);
        else
            pb.hessVec(n, pb.x, d, out, pb.hessArg);
    }

    // z = M⁻¹ r (z = r without the PCG option); false when the factorisation ran out of storage.
    bool precondition(const double* r, double* z) {
        const TnPreconditioner* m = pb.preconditioner;
        if (pb.integerOptions[0] != 1 || !m) {
            std::copy(r, r + n, z);
            return true;
        }
        int esp = 0, flag = 0;
        // The first use factorises the matrix and later ones only solve with the factors left in
        // the workspace. The matrix and the workspace must therefore stay unchanged for the whole
        // inner solve.
        const int path = factorisations == 0 ? zq::minimisers::kSolveFull : zq::minimisers::kSolveOnly;
        zq::minimisers::solveSymmetricSystem(n, m->p, m->ip, m->ia, m->ja, m->a, r, z, m->nsp, *m->workspace, &esp, path, &flag);
        // For n = 100, flag 1001 and flags from 1201 up are reported as lack of storage; any other
        // positive flag is a failed factorisation. Both return false, so tnInnerStep gives
        // kTnInnerNoStorage for either.
        if (flag == 10 * n + 1 || flag >= 12 * n + 1) {
            printMsg(factorisations == 0 ? "Insufficient storage for sparse array (1)\n"
                                         : "Insufficient storage for sparse array (2)\n");
            return false;
        }
        if (flag > 0) {
            printMsg("Preconditioner factorisation failed (%d)\n", flag);
            return false;
        }
        ++factorisations;
        return true;
    }
};

}  // namespace

// Approximately solves H p = -g by preconditioned conjugate gradients. The return code tells why
// the iteration ended, and p then holds the step built so far, which is zero if no step was taken.
int tnInnerStep(const TnInnerProblem& pb, double* p, int* iterations) {
    const int n = pb.n;
    InnerState st(pb, n);
    std::vector<double> r(pb.g, pb.g + n), z(n), d(n), q(n);
    // With p starting at zero the residual -g - H p is simply -g.
    for (double& v : r) v = -v;
    std::fill(p, p + n, 0.0);
    if (iterations) *iterations = 0;
    const double gNorm = norm(n, pb.g);
    // An almost zero gradient leaves nothing to solve, and stopping here also avoids dividing by a
    // vanishing curvature or rz.
    if (gNorm * gNorm < kResidualFloor) return kTnInnerTruncated;
    if (!st.precondition(r.data(), z.data())) return kTnInnerNoStorage;
    d = z;
    double rz = dot(n, r.data(), z.data());
    const int test = pb.integerOptions[12];
    double previousQ = 0.0;
    for (int k = 1; k <= 2 * n; ++k) {
        if (iterations) *iterations = k;
        // Tested before each Hessian product, the costly part, so a requested stop takes effect
        // within one iteration.
        if (zq::driver::getMmSoftKill() != 0) return kTnInnerStopped;
        st.product(d.data(), q.data());
        const double curvature = dot(n, d.data(), q.data());
        const double dd = dot(n, d.data(), d.data());
        // Along a direction of negative or nearly zero curvature the quadratic model has no usable
        // minimum. Later iterations keep the p gathered so far; the first has none, so it returns
        // a short piece of the preconditioned steepest-descent direction.
        if (curvature <= kSmallCurvature * dd || std::fabs(curvature) < kCurvatureFloor) {
            if (k > 1) return kTnInnerNegativeLater;
            const double scale = pb.method == 1 ? 0.01 : 0.1;
            for (int i = 0; i < n; ++i) p[i] = scale * d[i];
            return kTnInnerNegativeFirst;
        }
        const double alpha = rz / curvature;
        for (int i = 0; i < n; ++i) {
            p[i] += alpha * d[i];
            r[i] -= alpha * q[i];
        }
        const double rr = dot(n, r.data(), r.data());
        if (rr < kResidualFloor) return kTnInnerTruncated;
        if (test == 0) {
            // Relative residual, tightening as the gradient shrinks.
            const double eta = std::min(pb.realOptions[2] / k, gNorm);
            // For real option 3 = 0.5, k = 2 and |g| = 0.1, eta is min(0.25, 0.1) = 0.1, so the
            // residual norm must fall to 0.01.
            if (std::sqrt(rr) <= eta * gNorm) return kTnInnerTruncated;
        } else {
            // Decrease of the quadratic model Q(p) = g·p + ½ p·Hp = ½ (g·p - r·p).
            const double Q = 0.5 * (dot(n, pb.g, p) - dot(n, r.data(), p));
            // Stops when the latest gain is small against the average gain. With previousQ = -1.0,
            // Q = -1.1 and k = 2 the left side is 2 (1 - 0.909) = 0.18, which is below 0.5. The
            // first iteration has no previous value, and a Q near zero would spoil the division.
            if (k > 1 && std::fabs(Q) > kDivisionFloor * kDivisionFloor &&
                k * (1.0 - previousQ / Q) <= pb.realOptions[3])
                return kTnInnerTruncated;
            previousQ = Q;
        }
        if (!st.precondition(r.data(), z.data())) return kTnInnerNoStorage;
        const double rzNext = dot(n, r.data(), z.data());
        // Guards the division that gives beta; p already includes the current step, so it can be
        // returned as it is.
        if (std::fabs(rz) < kDivisionFloor * kDivisionFloor) return kTnInnerTruncated;
        const double beta = rzNext / rz;
        rz = rzNext;
        for (int i = 0; i < n; ++i) d[i] = z[i] + beta * d[i];
    }
    return kTnInnerIterations;
}

// Writes exactly eight characters and no terminator, so text needs room for eight. Only the lowest
// bit of flag counts: 3 gives the passed text, 2 the failed one.
char* tnPassText(char* text, int /*ignored*/, int flag) {
    std::memcpy(text, (flag & 1) ? " PASSED " : "*FAILED*", 8);
    return text;
}

// The index behind i counts from 1. Without any points there is no sphere to build, so the result
// is that entry's own radius.
void enclosingRadius(const int* n, const double* points, const int* i, const double* radii, double* result) {
    if (*n < 1) {
        *result = radii[*i - 1];
        return;
    }
    zq::energy::enclosingSphereRadius(n, points, i, radii, result);
}

// The three counters are read one after another, so while another thread is probing they may
// belong to slightly different moments.
TnMemoryTotals memoryProbeTotals() {
    return {g_allocated.load(), g_current.load(), g_peak.load()};
}

// Tries to allocate the given number of reals, records the bytes and frees them again. A count
// that is zero, negative or too large gives the same warning as a failed allocation and changes no
// counter.
void memoryProbe(const int* count) {
    const int64_t reals = *count;
    std::unique_ptr<double[]> block;
    if (reals > 0 && static_cast<uint64_t>(reals) <= std::numeric_limits<size_t>::max() / sizeof(double))
        block.reset(new (std::nothrow) double[static_cast<size_t>(reals)]);
    if (!block) {
        printMsg("DEBUG: WARNING: Memory malloc error\n");
        return;
    }
    const int64_t bytes = reals * static_cast<int64_t>(sizeof(double));
    g_allocated += bytes;
    const int64_t now = g_current += bytes;
    // Raises the peak without a lock. A failed exchange reloads peak with the current value, and
    // the loop ends once this total is stored or another thread has stored one at least as high.
    for (int64_t peak = g_peak.load(); now > peak && !g_peak.compare_exchange_weak(peak, now);) {
    }
    block.reset();
    // Only the current total goes back: a probe of 1000 reals leaves 8000 bytes in the allocated
    // total and may have raised the peak.
    g_current -= bytes;
}
