// Truncated-Newton extras the library carries beside the minimisers (the TNPACK option routines, the inner
// preconditioned conjugate-gradient step with its finite-difference Hessian product) and two small routines.
// Nothing in the system calls them; they are not exported.
#pragma once

#include <cstdint>

#include "mechanics/minimisers/sparse_solver.h"

constexpr int kTnIntOptions = 22;
constexpr int kTnRealOptions = 9;

// Settings setlis leaves for the other routines (kept per thread: nothing shares them across threads).
struct TnSettings {
    double precision = 0.0;
    double twoSqrtPrecision = 0.0;
    double sqrtN = 0.0;
    int printUnit = 6;
    double lineFtol = 1e-10, lineGtol = 0.9;
    int lineMaxfev = 16;
    int flag = 0;
    double fdBaseStep = 0.0;  // tnHessVecFD's b, set on its first call
};
TnSettings& tnSettings();

// Defaults for n unknowns; n below 1 prints " setlis: N is <n>" and changes nothing. error becomes -10.
void setlis(int n, int* integerOptions, double* realOptions, int* error);
// The option check with its messages (only while integer option 8 is at least 1, but for the first and the
// last message). error -1, -4 or -11 on the fatal cases; other bad values are reset.
void checkTnOptions(int n, int* integerOptions, double* realOptions, int* error);

// Workspace offsets (1-based) of partitionTnWork, kept per thread.
struct TnWorkOffsets {
    int real[7] = {};
    int integer[5] = {};
};
TnWorkOffsets& tnWorkOffsets();
// error -1 when n, m or the work lengths do not fit; otherwise the offsets are set and error is untouched.
void partitionTnWork(int n, int m, int realWorkLength, int integerWorkLength, int* error);

// Gradient of the objective at x (f the value).
using TnGradientFn = void (*)(int n, const double* x, double* f, double* g, void* arg);
// result = H(x) · d.
using TnHessVecFn = void (*)(int n, const double* x, const double* d, double* result, void* arg);

// result = (g(x + h d) - g) / h, h = b / max(10 b, |d|) and at least 0.01 b; b = (size √n + 1) 2√precision
// is taken on the first call (*firstCall 0, then set to 1).
void tnHessVecFD(int n, const double* d, double* result, const double* x, const double* g, double* workPoint,
                 int* firstCall, double size, void* objectiveArg, TnGradientFn objective);

// The sparse preconditioner M of the inner step: the solver's ordered pattern and storage.
struct TnPreconditioner {
    const int32_t* ia = nullptr;
    const int32_t* ja = nullptr;
    const double* a = nullptr;
    const int32_t* p = nullptr;
    const int32_t* ip = nullptr;
    int nsp = 0;
    zq::minimisers::SparseWorkspace* workspace = nullptr;
};

enum TnInnerResult : int {
    kTnInnerTruncated = 0,     // the truncation test (or a vanishing residual) ended the loop
    kTnInnerNegativeFirst = 1,  // negative or small curvature at the first iteration: scaled fallback
    kTnInnerNegativeLater = 2,  // negative or small curvature later: the direction so far
    kTnInnerStopped = 3,        // a stop request (MM_set_soft_kill)
    kTnInnerNoStorage = 4,      // the preconditioner's factorisation did not fit its storage
    kTnInnerIterations = 5,     // the iteration limit (2n) was reached
};

struct TnInnerProblem {
    int n = 0;
    const int* integerOptions = nullptr;  // 22: option 1 PCG, option 13 the truncation test
    const double* realOptions = nullptr;  // 9: options 3 and 4 the truncation parameters
    const double* x = nullptr;
    const double* g = nullptr;
    const TnPreconditioner* preconditioner = nullptr;  // read with the PCG option
    int method = 0;  // 0: the caller's product (fallback scaled 0.1); 1: tnHessVecFD (fallback 0.01)
    TnHessVecFn hessVec = nullptr;
    void* hessArg = nullptr;
    TnGradientFn objective = nullptr;  // for method 1
    void* objectiveArg = nullptr;
    double fdSize = 1.0;
};
// The search direction of one outer iteration into direction (n reals); iterations gets the inner count.
int tnInnerStep(const TnInnerProblem& problem, double* direction, int* iterations);

// Writes " PASSED " (bit 0 of flag set) or "*FAILED*" into text (8 characters, no terminator); returns text.
char* tnPassText(char* text, int ignored, int flag);

// The largest of radii[i - 1] and |p_i - p_j| + radii[j] over all j (i from 1); radii[i - 1] for n below 1.
void enclosingRadius(const int* n, const double* points, const int* i, const double* radii, double* result);

// Allocation totals of memoryProbe, in bytes.
struct TnMemoryTotals {
    int64_t allocated = 0, current = 0, peak = 0;
};
TnMemoryTotals memoryProbeTotals();
// Obtains and releases count reals, counting them in the totals; "DEBUG: WARNING: Memory malloc error" when
// count is not positive or the storage cannot be had.
void memoryProbe(const int* count);
