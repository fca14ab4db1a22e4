// The PCG minimiser's driver loop: sparse-store sizing and recovery, ordering, cycles, convergence score and
// the table's lines; the run around it (progress, checkpoints, the stop request) through its context.
#include "mechanics/minimisers/minimiser_pcg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/messages.h"

namespace zq::minimisers {

namespace {

constexpr int kOutPatternChanged = 2;        // evaluate's out-flag: rebuild the sparse pattern
constexpr double kStalledGradient = 10.0;    // multiple of tolG above which T1 + T3 do not count
constexpr double kFailedStepResidual = 2.0;  // relative residual of a Newton step that restarts
constexpr int kMaxKeptHessians = 8;          // cycles in a row that may keep the last Hessian

// Grows a vector to at least count elements; false when memory runs out.
template <typename T, typename A>
bool grow(std::vector<T, A>& v, size_t count) {
    if (v.size() >= count) return true;
    try {
        std::vector<T, A>().swap(v);
        v.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

struct Tests {
    bool t1 = false, t2a = false, t2b = false, t3a = false, t3b = false;
};

// The minimiser's buffers in the context's cache, grown to n coordinates (the sparse row starts when
// preconditioned, the Krylov directions for m of them); false with *status set when memory runs out.
bool sizeWorkspace(PcgContext& ctx, int n, int m, bool work, bool precond, bool krylov, int* status) {
    PcgWorkCache* cache = ctx.workCache();
    if (!cache) {
        printMsg("WARNING: out of memory in PCG-minimizer (1)\n");
        *status = kPcgNoMemory;
        return false;
    }
    PcgWorkCache& wc = *cache;
    if (work && n > wc.vectorCap) {
        const size_t nn = static_cast<size_t>(n);
        const size_t scratch = std::max<size_t>(nn, static_cast<size_t>(std::max(ctx.scratchCoords(), 0)));
        if (!grow(wc.p, nn) || !grow(wc.scratch, scratch) || !grow(wc.dirs, nn) || !grow(wc.hdirs, nn) ||
            !grow(wc.z, nn) || !grow(wc.w4, 4 * nn) || !grow(wc.perm, nn) || !grow(wc.iperm, nn) ||
            !grow(wc.best, nn)) {
            printMsg("WARNING: out of memory in PCG-minimizer (1)\n");
            *status = kPcgNoMemory;
            return false;
        }
        wc.vectorCap = n;
    }
    // The row starts are sized apart: an earlier call on the same record may have run unpreconditioned.
    if (work && precond && wc.ia.size() < static_cast<size_t>(n) + 2 &&
        !grow(wc.ia, static_cast<size_t>(n) + 2)) {
        printMsg("WARNING: out of memory in PCG-minimizer (1.1)\n");
        *status = kPcgNoMemory;
        return false;
    }
    const size_t krylovCols = static_cast<size_t>(n) * static_cast<size_t>(m);
    if (work && krylov && (m > wc.krylovCap || wc.dirs.size() < krylovCols || wc.hdirs.size() < krylovCols)) {
        const size_t mm = static_cast<size_t>(m), cols = krylovCols;
        if (!grow(wc.dirs, cols) || !grow(wc.hdirs, cols) || !grow(wc.krylovT, mm * (mm + 1) / 2 + mm * mm) ||
            !grow(wc.krylovK, 4 * mm) || !grow(wc.krylovPivots, mm)) {
            printMsg("WARNING: out of memory in PCG-minimizer (4)\n");
            *status = kPcgNoMemory;
            return false;
        }
        wc.krylovCap = m;
    }
    return true;
}

// The sparse store sized and the objective's Hessian pattern dumped into it; a pattern that does not fit is
// rebuilt (NEW_ORDER) or the store enlarged, once. *fresh when the store was filled anew; false with *status
// set when it still does not fit or memory runs out.
bool fillSparseStore(PcgObjective& obj, PcgWorkCache& wc, int n, bool precond, bool newOrder, int printLevel,
                     int* storeSize, int* status, bool* fresh) {
    int64_t need = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        need = static_cast<int64_t>(n) + *storeSize + 4;
        if (need > wc.valueCap) {
            if (!grow(wc.a, static_cast<size_t>(need)) || !grow(wc.ja, static_cast<size_t>(need))) {
                printMsg("WARNING: out of memory in PCG-minimizer(2)\n");
                *status = kPcgNoMemory;
                return false;
            }
            wc.valueCap = need;
        }
        if (!precond) break;
        const int full = obj.dumpPattern(n, wc.a.data(), wc.ia.data(), wc.ja.data(), wc.valueCap);
        if (newOrder && full && attempt == 0) {
            if (printLevel >= 4) {
                printMsg("  Insufficient storage for sparse matrix(1)\n");
                printMsg("  ....Attempting to recover. \n");
            }
            *storeSize = obj.rebuildPattern();
            continue;
        }
        const int64_t entries = wc.ia[n];
        if (!full && entries <= static_cast<int64_t>(*storeSize) + n) {
            if (printLevel >= 3) {
                double fill = 100.0 * entries / ((n + static_cast<double>(n) * n) / 2.0);
                if (fill > 99.99 && fill < 100.0)
                    fill = 99.99;
                else
                    fill = std::min(fill, 100.0);
                printMsg(" PCG-hessian filled at %%%.2f\n", fill);
            }
            *fresh = true;
            *status = kPcgConverged;
            break;
        }
        *status = kPcgStoreTooSmall;
        if (printLevel >= 4) {
            printMsg("  Insufficient storage for sparse matrix(2)\n");
            printMsg("  ....Attempting to recover. \n");
        }
        *storeSize = static_cast<int>(std::min<int64_t>(entries + n, INT32_MAX / 8));
        *fresh = true;
    }
    if (precond && *status == kPcgStoreTooSmall) {
        printMsg(" Insufficient storage or duplicate entry in PCG [%d,%d,%d,%d]\n", 0, 0, 0, 0);
        *status = kPcgNoMemory;
        return false;
    }
    return true;
}

enum class SolverSetUp { Ready, Again, Failed };

// The solver's workspace (grown by the extra memory the factorisation asked for), the ordering of the sparse
// system and its symbolic factorisation; *nspOut the workspace's size. Again when the factorisation asks for
// more memory (at most twice); Failed with *status set.
SolverSetUp setUpSolver(PcgObjective& obj, PcgWorkCache& wc, int n, int storeSize, bool precond,
                        bool newOrder, int printLevel, int* extraMemIo, int* memRequestsIo, int64_t* nspOut,
                        int* status) {
    int& extraMem = *extraMemIo;
    int& memRequests = *memRequestsIo;
    int64_t& nsp = *nspOut;
    nsp =
        static_cast<int64_t>(extraMem) + 4LL * storeSize + 3LL * n + 10 + static_cast<int64_t>(n) * extraMem;
    if (nsp < wc.solver.nsp) nsp = wc.solver.nsp + static_cast<int64_t>(n) * extraMem + extraMem;
    if (nsp > INT32_MAX / 2 || wc.solver.reserve(static_cast<int32_t>(nsp)) != 0) {
        printMsg("WARNING: out of memory in PCG-minimizer(3)\n");
        *status = kPcgNoMemory;
        return SolverSetUp::Failed;
    }
    bool again = false;
    if (precond) {
        for (int k = 0; k < n; ++k) wc.perm[k] = wc.iperm[k] = k + 1;
        int fo = 0, fs = 0, esp = 0;
        orderSparseSystem(n, wc.ia.data(), wc.ja.data(), wc.a.data(), wc.perm.data(), wc.iperm.data(),
                          static_cast<int>(nsp), wc.solver, kOrderReorderDiagFirst, &fo);
        // The first fill mapped the structure as given; the map follows the entries to their new places.
        const auto& order = wc.solver.orderMemo;
        if (fo == 0 && order.n == n)
            obj.followReordering(n, order.inIa.data(), order.inJa.data(), order.placedAt.data(), wc.ia.data(),
                                 wc.ja.data());
        if (newOrder) obj.remapBlocks();
        if (fo == 0)
            solveSymmetricSystem(n, wc.perm.data(), wc.iperm.data(), wc.ia.data(), wc.ja.data(), wc.a.data(),
                                 nullptr, nullptr, static_cast<int>(nsp), wc.solver, &esp, kSolveSymbolic,
                                 &fs);
        if (fs != 0) {
            const int q = fs / n, r = fs % n;
            if (fs > 0 && (q == 6 || q == 7 || q == 10)) {
                *status = kPcgNoMemory;
                return SolverSetUp::Failed;
            }
            if (fs > 0 && q == 12) {
                if (printLevel >= 2) printMsg("  Requesting more memory for inverse hessian\n");
                if (++memRequests > 2) {
                    *status = kPcgNoMemory;
                    return SolverSetUp::Failed;
                }
                extraMem = memRequests == 1 ? r + 1 : extraMem + r + 1;
                again = true;
            } else if (fs > 0) {
                if (printLevel >= 1) printMsg("  Internal error solving sparse matrix\n");
                if (printLevel >= 2) printMsg("    error = %d (%d %d) N=%d\n", fs, q, r, n);
                *status = kPcgSolverError;
                return SolverSetUp::Failed;
            } else {
                printMsg(" Insufficient storage or duplicate entry in PCG [%d,%d,%d,%d]\n", fo, fs, q, r);
                *status = kPcgNoMemory;
                return SolverSetUp::Failed;
            }
        } else if (fo != 0) {
            printMsg(" Insufficient storage or duplicate entry in PCG [%d,%d,%d,%d]\n", fo, 0, 0, 0);
            *status = kPcgNoMemory;
            return SolverSetUp::Failed;
        }
    }
    return again ? SolverSetUp::Again : SolverSetUp::Ready;
}

void printFinalLine(PcgContext& ctx, int printLevel, int cycle, double E, double gMax, int innerTotal,
                    int status, int lsEvals) {
    PcgCycleReport fin;
    fin.cycle = cycle;
    fin.energy = E;
    fin.maxGradient = gMax;
    fin.newtonIts = innerTotal;
    fin.newtonCode = status;
    fin.lineEvals = lsEvals;
    ctx.reportLine(PcgTableLine::End, printLevel, fin);
}

// The Newton step's arguments: the minimiser's buffers, the objective and the step's settings.
NewtonStepArgs newtonStepArgs(const PcgParams& prm, PcgWorkCache& wc, PcgObjective& obj, int m, int stepMode,
                              int64_t nsp, bool sameHessian, bool krylov, int symMode, int printLevel,
                              int* negCurv) {
    NewtonStepArgs st;
    st.n = prm.n;
    st.m = m;
    st.stepMode = stepMode;
    st.nsp = static_cast<int>(nsp);
    st.sameHessian = sameHessian;
    st.x = prm.x;
    st.g = prm.g;
    st.p = wc.p.data();
    st.r = wc.scratch.data();
    st.perm = wc.perm.data();
    st.iperm = wc.iperm.data();
    st.ia = wc.ia.data();
    st.ja = wc.ja.data();
    st.a = wc.a.data();
    st.ws = &wc.solver;
    st.w4 = wc.w4.data();
    st.d = wc.dirs.data();
    st.hd = wc.hdirs.data();
    st.z = wc.z.data();
    if (krylov) {
        st.t = wc.krylovT.data();
        st.kv = wc.krylovK.data();
        st.pivots = wc.krylovPivots.data();
    }
    st.negCurv = negCurv;
    st.truncTest = prm.truncTest;
    st.symMode = symMode;
    st.printLevel = printLevel;
    st.eta = 0.5;
    st.objective = &obj;
    st.cache = &wc;
    return st;
}

// The run's tolerances: energy (with its square and cube roots), gradient and displacement.
struct Tolerances {
    double tolE, rootE, cubeE, tolG, tolB;
};

// A cycle's tests: T1 (energy change, step, gradient), T2 (largest and mean atom gradient) and T3 (largest
// and mean displacement).
struct CycleTests {
    Tests t;
    bool t2 = false;
    bool gSmall = false;
};

// The convergence tests of a cycle and the score they add (*score; reset when too few pass).
CycleTests testConvergence(double E, double ePrev, double dE, int info, double stepSq, double xRms,
                           double gRms, double gMax, double gAtomRms, double dXmax, double dXmean,
                           const Tolerances& tol, int* score) {
    const double absE = std::fabs(E);
    Tests t;
    const bool t1a = dE < tol.tolE * (1.0 + absE) && (ePrev > E || info < 0);
    const bool t1b = stepSq < (xRms + 1.0) * tol.rootE;
    const bool t1c = gRms < tol.cubeE * (1.0 + absE);
    t.t1 = t1a && t1b && t1c;
    t.t2a = gMax < tol.tolG;
    t.t2b = gAtomRms < 0.5 * tol.tolG;
    bool t2 = t.t2a && t.t2b;
    t.t3a = dXmax < tol.tolB;
    t.t3b = dXmean < 0.05 * tol.tolB;
    const bool t3 = t.t3a && t.t3b;
    const bool tiny = gRms < 2e-5 * tol.tolG;
    const bool gSmall = gMax < 2e-4 * tol.tolG;
    if (gSmall) {
        *score += tiny ? 9 : 7;
        t2 = true;
    } else if (info < -9) {
    } else {
        int passed = (t.t1 ? 1 : 0) + (t2 ? 1 : 0) + (t3 ? 1 : 0);
        // The energy and displacement tests alone do not count while the gradient is far above
        // its tolerance: a stalled run is not a converged one.
        if (!t2 && gMax > kStalledGradient * tol.tolG) passed = std::min(passed, 1);
        if (passed == 3)
            *score += tiny ? 4 : 2;
        else if (passed == 2)
            *score += 1;
        else if (info != -9)
            *score = 0;
    }
    return {t, t2, gSmall};
}

// The run's lowest point so far (its start, then each cycle's end). A line search may end its cycle above
// its start within the energy's resolution, where it ranks points by their gradient; such rises can add up
// over many cycles when the gradient leads away from lower energies.
struct LowestPoint {
    double* x = nullptr;
    int n = 0;
    double energy = 0.0;
    void offer(const double* at, double e) {
        if (e >= energy) return;
        energy = e;
        std::copy(at, at + n, x);
    }
};

// Takes the run back to its lowest point when it ended above it by more than the energy's resolution (below
// that the two are one energy to the run, and the last point is the one its tests judged); energy and
// gradient are evaluated there again, so the record's stores describe the point handed back. True when it
// did.
bool endAtLowest(PcgObjective& obj, const LowestPoint& low, bool mm4, double* x, double* g, double* E,
                 int printLevel) {
    const double rise = *E - low.energy;
    if (!(rise > (1.0 + std::fabs(low.energy)) * energyResolution(mm4))) return false;
    if (printLevel != 0)
        printMsg(" PCG minimizer: the last point lies above the lowest one held; that one is kept\n");
    std::copy(low.x, low.x + low.n, x);
    int out = 0;
    obj.evaluate(low.n, x, E, g, nullptr, nullptr, nullptr, kPcgCodeGradient, &out);
    return true;
}

}  // namespace

void PcgObjective::followReordering(int, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                                    const int32_t*) {}

void pcgMinimize(const PcgParams& prm, PcgObjective& obj, PcgContext& ctx) {
    const int n = prm.n;
    double* x = prm.x;
    double* g = prm.g;
    int* status = prm.status;
    const PcgSettings& cfg = prm.settings;
    *status = kPcgConverged;
    if (n <= 0) return;
    const int printLevel = cfg.printLevel;
    int storeSize = prm.storeSize;
    const bool newOrder = cfg.newOrder;
    if (newOrder) storeSize = obj.patternStoreSize(storeSize);

    // Rigid groups move as bodies, which the moves may not do: the context then refuses the run.
    if (!ctx.movable(n)) {
        *status = kPcgSolverError;
        return;
    }

    const int symMode = cfg.symMode;
    const bool mm4 = cfg.mm4;
    double tolE = prm.tolE, tolG = prm.tolG;
    const double tolB = prm.tolB;
    const double rootE = std::sqrt(tolE);
    const double cubeE = std::pow(tolE, 0.33333);
    if (mm4) {
        tolG = std::max(tolG, 0.005);
        tolE = std::max(tolE, 1e-5);
    }
    const int maxCycles = prm.maxCycles < 0 ? 2 * n : prm.maxCycles;  // negative asks for 2n
    const Tolerances tolerances{tolE, rootE, cubeE, tolG, tolB};
    const int numDeriv = cfg.checkHess;
    const bool work = maxCycles != 0 || numDeriv != 0;
    const int m = std::max(1, std::min(static_cast<int>(std::sqrt(n * 0.5)) + 10, n - 1));
    const int printEvery = cfg.printEvery;
    int& cycle = *prm.cycle;

    const bool precond = prm.stepMode > 0;
    const bool krylov = (prm.stepMode & 0x20) != 0;
    if (!sizeWorkspace(ctx, n, m, work, precond, krylov, status)) return;
    PcgWorkCache& wc = *ctx.workCache();

    // First evaluation.
    double E = 0.0;
    int outFlags = 0;
    const int firstCode =
        (prm.maxCycles == 0 && cfg.trackFrozenEnergy) ? kPcgCodeFirstTracked : kPcgCodeFirst;
    obj.evaluate(n, x, &E, g, nullptr, nullptr, nullptr, firstCode, &outFlags);
    if (obj.failure() != 0) {
        *status = kPcgObjectiveFailed;
        return;
    }
    double ePrev = E;
    double ic[6] = {};  // largest and mean distance, angle and torsion changes
    // The convergence tests read the distance changes; the angle and torsion changes only go to the table.
    const bool icTable = printLevel != 0;
    auto icChange = [&] { ctx.measureChange(n, x, ic, icTable); };
    icChange();
    if (printLevel >= 3) {
        printMsg("\n  Initial Energy\n");
        ctx.reportEnergy();
    }
    double xNorm = 0, xAtomMax = 0, xAtomRms = 0, gNorm = 0, gMax = 0, gAtomRms = 0;
    calcCoordGradNorms(n, x, g, &xNorm, &xAtomMax, &xAtomRms, &gNorm, &gMax, &gAtomRms);
    const double rootN = std::sqrt(static_cast<double>(n));
    double xRms = xNorm / rootN, gRms = gNorm / rootN;
    if (printLevel != 0) {
        PcgCycleReport start;
        start.cycle = cycle;
        start.energy = E;
        start.maxGradient = gMax;
        start.meanGradient = gAtomRms;
        ctx.reportLine(PcgTableLine::Start, printLevel, start);
    }
    if (maxCycles == 0) {
        *prm.energyOut = E;
        if (!work) return;
    }
    ctx.publish(x, E, gMax, cycle);
    if (gRms < tolG * 1e-5) {
        if (printLevel != 0) {
            printMsg("Initial gradient sufficiently small. \n");
            printMsg("  Minimization done.\n");
        }
        *prm.energyOut = E;
        return;
    }

    int lsFail = 0, lsFailPrev = 0, extraMem = 0, memRequests = 0, negCurv = 0, innerTotal = 0;
    double accDisp = 0.0;
    ctx.startCycles(cycle);
    bool ended = false;  // a test or rule ended the run (not the cycle limit)
    int lsEvals = 0;
    double dE = 0.0, stepSq = 0.0, dXmax = 0.0, dXmean = 0.0;
    std::vector<double>& xPrev = wc.scratch;  // line search start point, also the cycle's start
    LowestPoint lowest{wc.best.data(), n, E};
    std::copy(x, x + n, lowest.x);

    for (;;) {  // store (re)building, ordering, then the cycle loop
        bool fresh = false;
        if (!fillSparseStore(obj, wc, n, precond, newOrder, printLevel, &storeSize, status, &fresh)) return;

        // Solver workspace, ordering and symbolic factorisation.
        int64_t nsp = 0;
        const SolverSetUp set = setUpSolver(obj, wc, n, storeSize, precond, newOrder, printLevel, &extraMem,
                                            &memRequests, &nsp, status);
        if (set == SolverSetUp::Failed) return;
        if (set == SolverSetUp::Again) continue;

        // Without a preconditioner there is no sparse store to refill.
        double* const sa = precond ? wc.a.data() : nullptr;
        const int32_t* const sia = precond ? wc.ia.data() : nullptr;
        const int32_t* const sja = precond ? wc.ja.data() : nullptr;

        // Cycle loop.
        *status = kPcgConverged;
        int score = 0;
        bool restart = false, rebuild = false;
        bool keptHessian = false;  // the last cycle kept the Hessian values and skipped the refill
        int keptRun = 0;
        if ((maxCycles == 0 && numDeriv <= 0) || cycle > maxCycles) break;
        do {
            ++cycle;
            NewtonStepArgs st = newtonStepArgs(prm, wc, obj, m, restart ? -1 : prm.stepMode, nsp, keptHessian,
                                               krylov, symMode, printLevel, &negCurv);
            restart = false;
            computeNewtonStep(st);
            double* p = wc.p.data();
            if (symMode == 2 && cfg.siteAxes) ctx.keepSiteAxes(n, p);
            if (obj.failure() != 0) {
                *status = kPcgObjectiveFailed;
                return;
            }
            if (ctx.stopRequested()) {
                if (printLevel != 0) printMsg(" *** Termination request received. ***\n");
                *status = kPcgStopRequest;
                return;
            }
            ePrev = E;
            innerTotal += st.its;
            if (maxCycles == 0) {
                obj.evaluate(n, x, &E, g, sa, sia, sja, kPcgCodeRefill, &outFlags);
                break;
            }
            ctx.maskSiteComponents(n, p);
            double tMax = st.tMax, pSq = st.pSq;
            if (tMax > 1.0) {
                const double f = std::sqrt(1.0 / tMax);
                for (int i = 0; i < n; ++i) p[i] *= f;
                pSq /= tMax;
                tMax = 1.0;
            }
            LineSearchArgs ls;
            ls.n = n;
            ls.x = x;
            ls.f = &E;
            ls.g = g;
            ls.p = p;
            ls.ftol = (st.q > -1e-4 && st.q < 0.0) ? 5.0 * std::fabs(st.q) : 1e-4;
            ls.gtol = 0.15;
            ls.maxfev = 8;
            ls.stp = 1.0;
            ls.stpmax = tMax > 0.0 ? 1.5 / std::sqrt(tMax) : 1.5;
            ls.x0 = xPrev.data();
            ls.printLevel = printLevel;
            ls.evalFlag = 1;
            ls.mm4 = mm4 ? 1 : 0;
            ls.objective = &obj;
            ls.context = &ctx;
            pcgLineSearch(ls);
            const int info = ls.info;
            lsEvals = ls.nfev;
            lowest.offer(x, E);
            calcCoordGradNorms(n, x, g, &xNorm, &xAtomMax, &xAtomRms, &gNorm, &gMax, &gAtomRms);
            xRms = xNorm / rootN;
            gRms = gNorm / rootN;
            const double stepLen = std::sqrt(tMax) * ls.stp;
            stepSq = pSq * ls.stp;
            accDisp += stepLen;
            icChange();
            dXmax = ic[0];
            dXmean = ic[1];
            if (dXmax > 1.0) {
                dXmax = stepLen;
                dXmean = stepSq;
            }
            // A line search that ran out of evaluations (-3) also restarts: the Newton direction was poor,
            // and repeating it crept along at a large gradient until the energy and displacement tests
            // ended the run there.
            if (info == -13 || info == -4 || info == -14 || info == -3) restart = true;
            // So does a Newton step whose conjugate gradients left a residual well above the gradient: such
            // a step came from a model the Hessian did not fit, and repeating it crept too.
            if (st.relRes > kFailedStepResidual) restart = true;

            // Convergence tests and score.
            dE = ePrev - E;
            const CycleTests ct = testConvergence(E, ePrev, dE, info, stepSq, xRms, gRms, gMax, gAtomRms,
                                                  dXmax, dXmean, tolerances, &score);
            const Tests& t = ct.t;
            const bool t2 = ct.t2, gSmall = ct.gSmall;
            const bool converged = info > -9 && score >= 4;

            // Table line, progress and checkpoint.
            if (printLevel != 0) {
                const int k = printEvery != 0 ? cycle % printEvery : 1;
                if (printLevel > 1 || (printEvery != 0 && k == 0)) {
                    const bool lsBad = info < -9 && !gSmall;
                    PcgCycleReport line;
                    line.cycle = cycle;
                    line.energy = E;
                    line.maxGradient = gMax;
                    line.meanGradient = gAtomRms;
                    line.maxMove = dXmax;
                    line.meanMove = dXmean;
                    line.maxAngle = ic[2];
                    line.meanAngle = ic[3];
                    line.maxTorsion = ic[4];
                    line.meanTorsion = ic[5];
                    line.stepLength = stepLen;
                    line.newtonIts = fresh ? -st.its : st.its;
                    line.nestedIts = st.nestedIts;
                    line.newtonCode = st.code;
                    line.residual = st.relRes;
                    line.stepFraction = ls.stp;
                    line.lineEvals = lsEvals;
                    line.lineInfo = info;
                    line.tests[0] = (t.t1 || gSmall) && !lsBad;
                    line.tests[1] = t.t2a;
                    line.tests[2] = t.t2b;
                    line.tests[3] = t.t3a && !lsBad;
                    line.tests[4] = t.t3b && !lsBad;
                    line.score = score;
                    ctx.reportLine(PcgTableLine::Cycle, printLevel, line);
                }
                if (printLevel > 2 && printEvery != 0 && k == 0 && cycle != 0) ctx.reportEnergy();
            }
            fresh = false;
            ctx.cycleDone(n, x, E, gMax, cycle, printLevel);

            // Line-search failure rule.
            if (info <= -9) {
                if (printLevel > 3) printMsg("  Error in Line search\n");
                lsFail += lsFailPrev ? 2 : 1;
                lsFailPrev = 1;
            } else {
                lsFailPrev = 0;
                if (converged) {
                    *status = kPcgConverged;
                    ended = true;
                    break;
                }
            }
            const double sl2 = stepLen * stepLen;
            bool skipCount = false;
            if (sl2 <= 1e-9 * tolB * tolB)
                ++lsFail;
            else if (sl2 >= 1e-5 * tolB * tolB) {
                lsFail = 0;
                skipCount = true;
            }
            if (!skipCount && lsFail > 10) {
                *status = t2 ? kPcgConverged : kPcgLineSearchFailures;
                if (printLevel > 2) printMsg("  Too many line-search failues\n");
                ended = true;
                break;
            }

            // Hessian refresh and the next evaluation's sparse values.
            bool refresh = false;
            if (precond && prm.refreshPolicy != 0)
                refresh = prm.refreshPolicy <= 1 || accDisp > 2.5 || (info < 0 && accDisp > 0.1);
            if (refresh) accDisp = 0.0;
            // A full Newton step that the line search took at its first trial showed the Hessian still
            // models the surface: the next step keeps it and its factor, and the line search's energy and
            // gradient at x stand (a refill would only repeat them). Assembling and factorising the Hessian
            // is most of a cycle's cost; any step the line search has to shorten brings a fresh one. Not
            // with a non-bonded method, whose stores the gradient calls update.
            keptHessian = precond && !refresh && info > 0 && lsEvals == 1 && ls.stp == 1.0 &&
                          keptRun < kMaxKeptHessians && !cfg.nbMethod;
            keptRun = keptHessian ? keptRun + 1 : 0;
            if (keptHessian) continue;
            outFlags = 0;
            obj.evaluate(n, x, &E, g, sa, sia, sja, refresh ? kPcgCodeRefresh : kPcgCodeRefill, &outFlags);
            if (refresh && (outFlags & kOutPatternChanged)) {
                rebuild = true;
                break;
            }
        } while (cycle <= maxCycles);
        if (!rebuild) break;
    }

    // End.
    if (!ended && maxCycles > 0 && cycle >= maxCycles) {
        if (printLevel != 0 && maxCycles > 1)
            printMsg("\n !! Maximum iterations reached.  Increase OPTCYCLE=\n");
        *status = kPcgCycleLimit;
    }
    if (maxCycles > 0 && endAtLowest(obj, lowest, mm4, x, g, &E, printLevel))
        calcCoordGradNorms(n, x, g, &xNorm, &xAtomMax, &xAtomRms, &gNorm, &gMax, &gAtomRms);
    if (printLevel != 0 && prm.finalLine)
        printFinalLine(ctx, printLevel, cycle, E, gMax, innerTotal, *status, lsEvals);
    if (printLevel > 1 && maxCycles > 0) {
        const double values[7] = {dE, stepSq, gRms, gMax, gAtomRms, dXmax, dXmean};
        const double limits[7] = {tolE, rootE, cubeE, tolG, 0.5 * tolG, tolB, 0.05 * tolB};
        ctx.reportTests(printLevel, values, limits);
    }
    ctx.publish(x, E, gMax, cycle);
    *prm.energyOut = E;
}

}  // namespace zq::minimisers
