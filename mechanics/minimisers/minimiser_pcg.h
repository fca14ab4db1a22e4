// Truncated-Newton (preconditioned conjugate-gradient) minimiser over the sparse Hessian of a force field.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/minimisers/sparse_solver.h"

namespace zq::minimisers {

// Buffers the minimiser keeps between calls (the context holds them); they only grow.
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
    kPcgObjectiveFailed = -7,  // an evaluation could not be completed (PcgObjective::failure says why)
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

// What the minimiser tests, as values its caller sets (the driver reads them from the records).
struct PcgSettings {
    int printLevel = 0;              // the force field's print level
    int symMode = 1;                 // step symmetry: 1 none, 2 symmetry sites, 3 rigid groups
    bool mm4 = false;                // MM4 family: tolerance floors and its line-search rules
    int checkHess = 0;               // numerical-derivative check: the store is built even at 0 cycles
    int printEvery = 0;              // a table line every printEvery cycles at print level 1
    bool trackFrozenEnergy = false;  // a 0-cycle run's first evaluation tracks the frozen non-bonded energy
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
};

// What the minimiser asks of the energy code: calcG, the Hessian product and the sparse-pattern calls.
struct PcgObjective {
    virtual ~PcgObjective() = default;
    // Energy and gradient at x (n values); with a and code 3 or 0x13 the sparse values are refilled too.
    // outFlags bit 2: the sparse pattern must be built again.
    virtual void evaluate(int n, double* x, double* energy, double* g, double* a, const int32_t* ia,
                          const int32_t* ja, int code, int* outFlags) = 0;
    // Non-zero (the objective's own status) once an evaluation could not be completed: its energy is
    // incomplete, and the run ends with kPcgObjectiveFailed at the first evaluation or the next cycle.
    virtual int failure() const { return 0; }
    // hd = H d with the Hessian of the last Hessian evaluation.
    virtual void hessTimes(int n, const double* d, double* hd) = 0;
    // Fills the 1-based row starts (n + 1), columns and values of the upper-triangle pattern; capacity
    // entries fit. 1 when the store ran out: the rows then cover what fitted and ia[n] - 1 is the whole need.
    virtual int dumpPattern(int n, double* a, int32_t* ia, int32_t* ja, int64_t capacity) = 0;
    // Builds the pattern again and returns the new store size.
    virtual int rebuildPattern() = 0;
    // The store size the pattern as it stands needs (settings.newOrder); estimate: the caller's.
    virtual int patternStoreSize(int estimate) { return estimate; }
    // The solver's ordering moved the entries of the pattern as dumped (entry e of inIa/inJa to placedAt[e]
    // of ia/ja): an objective that keeps a map of its fill may carry it over.
    virtual void followReordering(int n, const int32_t* inIa, const int32_t* inJa, const int32_t* placedAt,
                                  const int32_t* ia, const int32_t* ja);
    // After the ordering of a rebuilt pattern (settings.newOrder): the objective maps its blocks again.
    virtual void remapBlocks() {}
};

// The kinds of line of the run's cycle table.
enum class PcgTableLine { Start, Cycle, End };

// What a line of the cycle table shows: energies in kcal/mol, gradients in kcal/mol/Å, lengths in Å, angles
// in degrees. The start line fills the first four; the end line the cycle, energy, largest gradient,
// newtonIts (the run's inner iterations), newtonCode (the run's status) and lineEvals.
struct PcgCycleReport {
    int cycle = 0;
    double energy = 0.0;
    double maxGradient = 0.0, meanGradient = 0.0;
    double maxMove = 0.0, meanMove = 0.0;  // the displacement tests' values
    double maxAngle = 0.0, meanAngle = 0.0, maxTorsion = 0.0, meanTorsion = 0.0;
    double stepLength = 0.0;  // of the step the line search took
    int newtonIts = 0;        // negated when the sparse store was filled anew for this step
    int nestedIts = 0, newtonCode = 0;
    double residual = 0.0;      // the Newton step's relative residual
    double stepFraction = 0.0;  // of the Newton step
    int lineEvals = 0, lineInfo = 0;
    bool tests[5] = {};  // T1, T2a, T2b, T3a, T3b as shown
    int score = 0;
};

// What the minimiser asks of the run around it apart from the energy: the buffers it keeps between calls,
// how a step moves the coordinates, the run's progress and its reports. The defaults are those of free
// coordinates in atom triples with nothing to publish or report; a caller with records behind the run
// (coordinate classes, symmetry sites, the builder's view, checkpoints, the job output) overrides them.
class PcgContext {
  public:
    virtual ~PcgContext() = default;

    // The buffers kept between calls; null when memory runs out.
    virtual PcgWorkCache* workCache() = 0;
    // Reals the scratch vector holds at least beside n (the caller's full coordinate count).
    virtual int scratchCoords() { return 0; }

    // False, having said why, when the first n coordinates hold some these moves cannot move.
    virtual bool movable(int /*n*/) { return true; }
    // x = x0 moved along p by alpha.
    virtual void moveAlongStep(int n, double* x, const double* x0, double alpha, const double* p);
    // Slope of the energy along the path of the moves at x.
    virtual double slopeAlongStep(int n, const double* g, const double* p, const double* x0, const double* x);
    // Symmetry sites (symMode 2): the step of a unique atom on a site keeps to the site's axis or plane
    // (settings.siteAxes), and every such atom loses its symmetry-fixed components.
    virtual void keepSiteAxes(int /*n*/, double* /*p*/) {}
    virtual void maskSiteComponents(int /*n*/, double* /*p*/) {}
    // Internal-coordinate change since the last call: largest and mean distance change (Å), and with table
    // the largest and mean angle and torsion changes (degrees). Left as they are when nothing is measured.
    virtual void measureChange(int /*n*/, double* /*x*/, double /*ic*/[6], bool /*table*/) {}

    // A stop was requested: the run ends before its next line search.
    virtual bool stopRequested() { return false; }
    // The run's start and end points for whoever follows it.
    virtual void publish(const double* /*x*/, double /*energy*/, double /*gMax*/, int /*cycle*/) {}
    // The cycles start: progress intervals are timed from here.
    virtual void startCycles(int /*cycle*/) {}
    // After a cycle's table line: its point for whoever follows the run, or a checkpoint.
    virtual void cycleDone(int /*n*/, double* /*x*/, double /*energy*/, double /*gMax*/, int /*cycle*/,
                           int /*printLevel*/) {}

    // Reports, asked for at a print level above 0: a line of the cycle table, the convergence tests (values
    // and limits in kcal/mol, Å and kcal/mol/Å) and the energy components of the last evaluation.
    virtual void reportLine(PcgTableLine /*kind*/, int /*printLevel*/, const PcgCycleReport& /*line*/) {}
    virtual void reportTests(int /*printLevel*/, const double /*values*/[7], const double /*limits*/[7]) {}
    virtual void reportEnergy() {}
};

// The minimiser over an objective and its context; results through params.status, energyOut, x, g, cycle.
// x is the last point, or the lowest one the run held (its start or a cycle's end) when the last lies above
// that by more than the energy's resolution; the status is the run's either way. n is a multiple of 3: the
// norms, the tests and the default moves go by atom triples.
void pcgMinimize(const PcgParams& params, PcgObjective& objective, PcgContext& context);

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
    PcgObjective* objective = nullptr;
    PcgWorkCache* cache = nullptr;
};
void computeNewtonStep(NewtonStepArgs& s);

// Removes net translation and rigid rotation of v (atom triples) about x; see the mode rules of the step.
void removeRigidMotion(int n, const double* x, double* v, double centroid[3], int* state, int mode);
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
    PcgObjective* objective = nullptr;
    PcgContext* context = nullptr;  // moves the coordinates along p
};
void pcgLineSearch(LineSearchArgs& s);
// Safeguarded step selection of Moré and Thuente; info 0 when the inputs were rejected.
void cubicStep(double* stx, double* fx, double* dx, double* sty, double* fy, double* dy, double* stp,
               double fp, double dp, int* brackt, double stpmin, double stpmax, int* info);
// cubicStep on the modified function f - stp·dgtest of a search's first stage; the interval ends are
// converted to it and back.
void modifiedCubicStep(double* stx, double* fx, double* dgx, double* sty, double* fy, double* dgy,
                       double* stp, double f, double dg, double dgtest, int* brackt, double stmin,
                       double stmax, int* infoc);

}  // namespace zq::minimisers
