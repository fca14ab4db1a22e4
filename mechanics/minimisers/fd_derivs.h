// Energy, gradient, slopes and Hessians of an energy-only objective by finite differences.
#pragma once

namespace zq::minimisers {

// Most variables an energy-only objective may have.
constexpr int kFdMaxVars = 25;
enum FdStatus : int { kFdOk = 0, kFdTooManyVars = 1 };

// What a point of an objective evaluation is; objectives with a cache tell base points from displaced ones.
enum EvalKind : int {
    kEvalBase = 0,       // plain base point
    kEvalLineBase = -1,  // base point of a line-search evaluation
    kEvalHessBase = -2,  // base point of a displaced gradient inside a Hessian column
    kEvalAlongDir = 1,   // displaced along the direction
    kEvalAlongVar = 2,   // displaced along one variable
};

// An objective that only gives an energy. s is handed through unchanged; E must always be written.
using SmallObjective = void (*)(int n, const double* x, double* s, double& E, int kind, void* context);

// Evaluation callback of the small line search: energy into E and, for request 11, the slope along p (per
// unit length along p / |p|) into g[0]; H gets the curvature along p when given.
using SmallEvalFn = void (*)(int n, double* x, double& E, double* g, double* H, double* p, double* s,
                             int request, int& info, void* context);

// What the line-search adapter needs to reach the objective.
struct FdSearchContext {
    void* context = nullptr;
    const double* h = nullptr;  // finite-difference step per variable
    SmallObjective objective = nullptr;
};

// Request: tens digit picks the base kind (1: -1, 2: -2, other: 0); units digit what is computed:
// 0 E; 1 slope along dir into G[0] (and curvature into H[0]); 2 forward gradient where dir is non-zero;
// 3 forward gradient; 4 central gradient (diagonal second derivatives into H[0..n-1]); 5 as 1 then 6;
// 6-8 central gradient and the full row-major Hessian into H; 9 as 1, then the central gradient, G[0] the
// slope. kFdOk, or kFdTooManyVars (with a message, E 0) for more than kFdMaxVars variables.
int calcEGHfromE(int n, const double* x, double& E, double* G, double* H, const double* dir, const double* h,
                 double* s, int request, SmallObjective objective, void* context);

// SmallEvalFn over calcEGHfromE; context is a FdSearchContext.
void evalForLineSearch(int n, double* x, double& E, double* G, double* H, double* dir, double* s, int request,
                       int& info, void* searchContext);

}  // namespace zq::minimisers
