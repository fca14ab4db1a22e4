// Truncated-Newton (preconditioned conjugate-gradient) minimiser over the sparse Hessian of a force field.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/minimisers/sparse_solver.h"

struct MmMolecule;
struct MmForceField;

namespace zq::minimisers {

// Buffers the minimiser keeps in the force-field record between calls; they only grow.
struct PcgWorkCache {
    // Vector group.
    int32_t vectorCap = -1;
    std::vector<double> p, scratch, dirs, hdirs, z, w4;
    std::vector<double> best;  // the lowest point the run has held
    std::vector<int32_t> perm, iperm, ia;
    // Value group: Hessian values and columns, sized to the store estimate and written before they are read.
    int64_t valueCap = 0;
    std::vector<double, zq::minimisers::UnsetAllocator<double>> a;
    std::vector<int32_t, zq::minimisers::UnsetAllocator<int32_t>> ja;
    // Solver group.
    zq::minimisers::SparseWorkspace solver;
    // Krylov group (stepMode bit 0x20): packed projected matrix with its dense solve room, and the
    // normalisation factors, right-hand side and solution of the projected system.
    int32_t krylovCap = -1;
    std::vector<double> krylovT, krylovK;
    std::vector<int32_t> krylovPivots;
    // Rigid-motion removal of the current step.
    double centroid[3] = {};
    int rigidState = 0;
    double fdStep = -1.0;
    // The solver holds a factor from the last Newton step, and that factorisation's flag.
    bool factorCurrent = false;
    int factorFlag = 0;
};

// Results of pcgMinimize. The caller's mapping also knows the A and B codes of a minimiser that finishes
// with numerical uncertainty or runs out of memory in its own way; this one never returns them.
enum PcgResult : int {
    kPcgConverged = 0,
    kPcgStopRequest = 1,
    kPcgUncertainA = 2,
    kPcgUncertainB = 3,
    kPcgStoreTooSmall = -1,  // transient: overwritten before any normal return
    kPcgNoMemoryA = -3,
    kPcgNoMemoryB = -4,
    kPcgLineSearchFailures = -5,
    kPcgCycleLimit = -6,
    kPcgNoMemory = 12,
    kPcgSolverError = 111,
};

// calcG codes of the minimiser.
enum : int {
    kPcgCodeGradient = 1,
    kPcgCodeFirst = 2,
    kPcgCodeFirstTracked = 0xF00002,
    kPcgCodeRefill = 3,
    kPcgCodeRefresh = 0x13,
    kPcgCodeGradientNoSelector = 0x21,
};

// What the minimiser tests, as values the set-up reads from the records (pcgSettings).
struct PcgSettings {
    int printLevel = 0;              // the force field's print level
    int symMode = 1;                 // step symmetry: 1 none, 2 symmetry sites, 3 rigid groups
    bool mm4 = false;                // MM4 family: tolerance floors and its line-search rules
    int checkHess = 0;               // numerical-derivative check: the store is built even at 0 cycles
    int printEvery = 0;              // a table line every printEvery cycles at print level 1
    bool trackFrozenEnergy = false;  // a 0-cycle run's first evaluation tracks the frozen non-bonded energy
    uint32_t unitFlags = 0;          // the force field's flags choosing the printed units
    bool nbMethod = false;           // a non-bonded method updates its stores in gradient calls
    bool siteAxes = false;           // atoms on symmetry sites keep to their axes or planes
    bool newOrder = false;           // developer flag NEW_ORDER: the pattern rebuilt and its blocks mapped
};

struct PcgParams {
    int n = 0;
    double* x = nullptr;
    double* energyOut = nullptr;
    double* g = nullptr;
    int* status = nullptr;
    int storeSize = 0;
    int stepMode = 3;
    int truncTest = 1;
    int refreshPolicy = 10;
    int* cycle = nullptr;
    int finalLine = 1;
    double tolE = 0.0;
    double tolG = 0.0;
    double tolB = 0.0;
    int maxCycles = -1;  // negative: 2n
    PcgSettings settings;
    // The records the run moves and reports on; only pcg_record.cpp reads their fields.
    MmMolecule* molecule = nullptr;
    MmForceField* forceField = nullptr;
};

// What the minimiser asks of the energy code: calcG, the Hessian product and the sparse-pattern calls.
// The default object reaches the force-field record's energy routines; tests may put another objective
// behind the same calls.
struct PcgObjective {
    virtual ~PcgObjective() = default;
    // Energy and gradient at x (n values); with a and code 3 or 0x13 the sparse values are refilled too.
    // outFlags bit 2: the sparse pattern must be built again.
    virtual void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                          const int32_t* ja, int code, int* outFlags) = 0;
    // hd = H d with the Hessian of the last Hessian evaluation.
    virtual void hessTimes(int n, const double* d, double* hd) = 0;
    // Fills the 1-based row starts (n + 1), columns and values of the upper-triangle pattern; capacity
    // entries fit. 1 when the store ran out: the rows then cover what fitted and ia[n] - 1 is the whole need.
    virtual int dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) = 0;
    // Builds the pattern again and returns the new store size.
    virtual int rebuildPattern() = 0;
};

// Energy code of the force-field record behind the minimiser's calls.
class ForceFieldObjective : public PcgObjective {
  public:
    explicit ForceFieldObjective(MmForceField* ff) : ff_(ff) {}
    void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                  const int32_t* ja, int code, int* outFlags) override;
    void hessTimes(int n, const double* d, double* hd) override;
    int dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) override;
    int rebuildPattern() override;

  private:
    MmForceField* ff_;
    double energy_[32] = {};
};

// The run services (soft stop, progress publication) are an installed call seam (call_seams.h).
// Wall clock behind the progress and checkpoint intervals (null: getWallTime); tests and replays only.
void setPcgWallClock(double (*wallTime)());

// The minimiser over the record's energy code; results through params.status, energyOut, x, g, cycle. x is
// the last point, or the lowest one the run held (its start or a cycle's end) when the last lies above that
// by more than the energy's resolution; the status is the run's either way.
void pcgMinimize(const PcgParams& params);

// The same minimiser over any objective (the force-field record still supplies classes and masks).
void pcgMinimizeWith(const PcgParams& params, PcgObjective& objective);

// Newton step.
struct NewtonStepArgs {
    int n = 0;
    int code = 0;       // out
    int m = 1;          // iteration cap
    int its = 0;        // out
    int nestedIts = 0;  // out
    int stepMode = 0;   // -1 restart; bits 0x3 preconditioning policy, 0x10 finite-difference products,
                        // 0x20 Krylov variant (D and HD then hold m columns)
    int nsp = 0;
    bool sameHessian = false;  // the Hessian values are those of the last call: its factor serves again
    double* x = nullptr;
    const double* g = nullptr;
    double* p = nullptr;  // out
    double pSq = 0.0;     // out
    double tMax = 0.0;    // out
    double* r = nullptr;  // work
    double relRes = 0.0;  // out
    double q = 0.0;       // out
    int32_t* perm = nullptr;
    int32_t* iperm = nullptr;
    int32_t* ia = nullptr;
    int32_t* ja = nullptr;
    double* a = nullptr;
    SparseWorkspace* ws = nullptr;
    double* w4 = nullptr;
    double* d = nullptr;
    double* hd = nullptr;
    double* z = nullptr;
    double* t = nullptr;        // Krylov: m(m+1)/2 packed + m*m solve room
    double* kv = nullptr;       // Krylov: 4m
    int32_t* pivots = nullptr;  // Krylov: m
    int* negCurv = nullptr;
    int truncTest = 1;
    int symMode = 1;
    int printLevel = 0;
    double eta = 0.5;
    MmForceField* forceField = nullptr;
    PcgObjective* objective = nullptr;
    PcgWorkCache* cache = nullptr;
};
void computeNewtonStep(NewtonStepArgs& s);

// Removes net translation and rigid rotation of v (atom triples) about x; see the mode rules of the step.
void removeRigidMotion(int n, const double* x, double* v, double centroid[3], int* state, int mode);
// Zeroes the symmetry-fixed components of class-5 triples.
void maskSymmetryComponents(int n, double* p, const MmForceField* ff);
// Solves the k x k symmetric system held as a packed upper triangle (column by column) into y; work holds
// k*k reals. 0, or the failing pivot (from 1) when the system is singular. Print level 4 and above shows
// the check of the solution.
int solveProjectedSystem(int k, const double* t, double* y, const double* rhs, double* work, int32_t* pivots,
                         int printLevel = 0);
// Norms over atom triples: |x|, largest atom |x|, |x| sqrt(1/(n/3)); the same for g.
void calcCoordGradNorms(int n, const double* x, const double* g, double* xNorm, double* xAtomMax,
                        double* xAtomRms, double* gNorm, double* gAtomMax, double* gAtomRms);
// hd ~ H d by a forward difference of gradients; h is the step kept for the Newton step (<= 0 unset).
void calcHdFiniteDiff(int n, const double* d, double* hd, double* x, const double* g, double* work, double* h,
                      PcgObjective& objective);

// Relative resolution of the energy: changes below (1 + |E|) times this are noise to the line search, and
// the run's end point may lie that much above the lowest point it held.
inline double energyResolution(bool mm4) {
    return mm4 ? 5e-5 : 5e-9;
}

// Line search.
struct LineSearchArgs {
    int n = 0;
    double* x = nullptr;
    double* f = nullptr;
    double* g = nullptr;
    double* p = nullptr;
    double ftol = 1e-4;
    double gtol = 0.15;
    int maxfev = 8;
    double stp = 1.0;      // in/out
    double stpmax = 1.5;   // in/out
    int info = 0;          // out
    double* x0 = nullptr;  // work
    int nfev = 0;          // out
    int printLevel = 0;
    int evalFlag = 1;
    int mm4 = 0;
    MmForceField* forceField = nullptr;
    PcgObjective* objective = nullptr;
};
void pcgLineSearch(LineSearchArgs& s);
// x = x0 moved along p by alpha, class by class.
void moveAtomsAlongStep(int n, double* x, const double* x0, double alpha, const double* p,
                        const MmForceField* ff);
void moveAtomsAlongStepFollow(int n, double* x, const double* x0, double alpha, const double* p,
                              const MmForceField* ff);
// Slope of the energy along the path of the moves at x.
double calgdp(int n, const double* g, const double* p, const double* x0, const double* x,
              const MmForceField* ff);
// Safeguarded step selection of Moré and Thuente; info 0 when the inputs were rejected.
void cubicStep(double* stx, double* fx, double* dx, double* sty, double* fy, double* dy, double* stp,
               double fp, double dp, int* brackt, double stpmin, double stpmax, int* info);
// cubicStep on the modified function f - stp·dgtest of a search's first stage; the interval ends are
// converted to it and back.
void modifiedCubicStep(double* stx, double* fx, double* dgx, double* sty, double* fy, double* dgy,
                       double* stp, double f, double dg, double dgtest, int* brackt, double stmin,
                       double stmax, int* infoc);

}  // namespace zq::minimisers
