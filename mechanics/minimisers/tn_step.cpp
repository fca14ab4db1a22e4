// Truncated-Newton step: preconditioned conjugate gradients on the Newton equations, with rigid-motion
// removal and the safeguarded final step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "mechanics/minimisers/minimiser_pcg.h"
#include "mechanics/geometry/dense_solve.h"
#include "runtime/messages.h"

namespace zq::minimisers {

namespace {

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Returns the squared length, so callers take a square root or compare against a squared limit.
// The bound i + 2 < n leaves out an incomplete last triple and gives 0 for n below 3.
double largestAtomSq(int n, const double* v) {
    double t = 0.0;
    for (int i = 0; i + 2 < n; i += 3)
        t = std::max(t, v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2]);
    return t;
}

}  // namespace

// Subtracts from v its mean translation and then its best-fitting rotation about the centroid.
// Mode 1 computes the centroid and stores it; modes 2 and 3 switch the projection off through
// *state = -1. Other modes reuse the stored centroid unless *state is negative, so the mode for a
// step has to be set before its mode 0 calls.
void removeRigidMotion(int n, const double* x, double* v, double centroid[3], int* state, int mode) {
    if (mode == 2 || mode == 3) {
        *state = -1;
        return;
    }
    if (mode == 1) {
        double c[3] = {};
        const int atoms = n / 3;
        for (int i = 0; i < atoms; ++i)
            for (int k = 0; k < 3; ++k) c[k] += x[3 * i + k];
        for (double& value : c) value = atoms > 0 ? value / atoms : 0.0;
        // A centroid closer than 1e-6 to the origin is snapped to it exactly.
        if (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] < 1e-12) c[0] = c[1] = c[2] = 0.0;
        for (int k = 0; k < 3; ++k) centroid[k] = c[k];
        *state = 1;
    } else if (*state < 0) {
        return;
    }
    const int atoms = n / 3;
    if (atoms <= 0) return;
    double mean[3] = {};
    for (int i = 0; i < atoms; ++i)
        for (int k = 0; k < 3; ++k) mean[k] += v[3 * i + k];
    for (int i = 0; i < atoms; ++i)
        for (int k = 0; k < 3; ++k) v[3 * i + k] -= mean[k] / atoms;
    // m is the negated inertia tensor and rhs the negated sum of r cross v. The two signs cancel,
    // so the solution is the angular velocity whose field omega cross r is taken out of v below.
    double m[3][3] = {}, rhs[3] = {};
    for (int i = 0; i < atoms; ++i) {
        const double rx = x[3 * i] - centroid[0], ry = x[3 * i + 1] - centroid[1],
                     rz = x[3 * i + 2] - centroid[2];
        m[0][0] -= ry * ry + rz * rz;
        m[1][1] -= rx * rx + rz * rz;
        m[2][2] -= rx * rx + ry * ry;
        m[0][1] += rx * ry;
        m[0][2] += rx * rz;
        m[1][2] += ry * rz;
        const double* w = v + 3 * i;
        rhs[0] -= ry * w[2] - rz * w[1];
        rhs[1] -= rz * w[0] - rx * w[2];
        rhs[2] -= rx * w[1] - ry * w[0];
    }
    m[1][0] = m[0][1];
    m[2][0] = m[0][2];
    m[2][1] = m[1][2];
    double omega[3] = {rhs[0], rhs[1], rhs[2]};
    int pivots[3];
    // omega goes in as the right-hand side and comes back as the solution. Collinear atoms give a
    // singular tensor; when the solver reports failure, omega is zeroed and only the translation
    // is removed.
    if (!zq::geometry::solveSmallDense(3, &m[0][0], omega, pivots)) omega[0] = omega[1] = omega[2] = 0.0;
    for (int i = 0; i < atoms; ++i) {
        const double rx = x[3 * i] - centroid[0], ry = x[3 * i + 1] - centroid[1],
                     rz = x[3 * i + 2] - centroid[2];
        v[3 * i] -= omega[1] * rz - omega[2] * ry;
        v[3 * i + 1] -= omega[2] * rx - omega[0] * rz;
        v[3 * i + 2] -= omega[0] * ry - omega[1] * rx;
    }
    // The rotation field sums to zero only about the exact centroid. A snapped or reused centroid
    // can bring a net translation back, so it is subtracted again when its squared sum exceeds
    // 1e-6.
    double sum[3] = {};
    for (int i = 0; i < atoms; ++i)
        for (int k = 0; k < 3; ++k) sum[k] += v[3 * i + k];
    if (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] > 1e-6)
        for (int i = 0; i < atoms; ++i)
            for (int k = 0; k < 3; ++k) v[3 * i + k] -= sum[k] / atoms;
}

void calcCoordGradNorms(int n, const double* x, const double* g, double* xNorm, double* xAtomMax,
                        double* xAtomRms, double* gNorm, double* gAtomMax, double* gAtomRms) {
    const int atoms = n / 3;
    // The rms values are per atom, not per coordinate: with 4 atoms the scale is 0.5, so a norm of
    // 6 gives an rms of 3. Zero atoms give 0 instead of a division by zero.
    const double scale = atoms > 0 ? std::sqrt(1.0 / atoms) : 0.0;
    const double xs = dot(n, x, x), gs = dot(n, g, g);
    *xNorm = std::sqrt(xs);
    *gNorm = std::sqrt(gs);
    *xAtomMax = std::sqrt(largestAtomSq(n, x));
    *gAtomMax = std::sqrt(largestAtomSq(n, g));
    *xAtomRms = *xNorm * scale;
    *gAtomRms = *gNorm * scale;
}

// Forward difference of gradients: hd first receives the gradient at x + c d, then g, which must
// be the gradient at x, is subtracted and the result divided by c. The first n entries of work are
// overwritten and x is left alone.
void calcHdFiniteDiff(int n, const double* d, double* hd, double* x, const double* g, double* work, double* h,
                      PcgObjective& objective) {
    // A non-positive *h asks for a new base length, which is written back so that later products
    // of the same step share it. The + 1.0 keeps it positive when x is all zeros.
    if (*h <= 0.0) *h = (dot(n, x, x) * std::sqrt(static_cast<double>(n)) + 1.0) * 3e-8;
    const double dn = std::sqrt(dot(n, d, d));
    // For ordinary lengths of d the displacement c |d| equals h: with h = 1e-6 and |d| = 2, c is
    // 5e-7. A very short or zero d limits c to 0.1, and |d| above 100 meets the floor 0.01 h, so c
    // stays positive for the division below.
    const double c = std::max(*h / std::max(10.0 * *h, dn), 0.01 * *h);
    for (int i = 0; i < n; ++i) work[i] = x[i] + c * d[i];
    double e = 0.0;
    int out = 0;
    objective.evaluate(n, work, &e, hd, nullptr, nullptr, nullptr, kPcgCodeGradient, &out);
    for (int i = 0; i < n; ++i) hd[i] = (hd[i] - g[i]) / c;
}

// Solves the k by k system for y without changing t, and returns 0 on success or a positive value
// when the matrix is singular. One and two unknowns use the explicit inverse; larger systems need
// k * k entries in work and k in pivots.
int solveProjectedSystem(int k, const double* t, double* y, const double* rhs, double* work, int32_t* pivots,
                         int printLevel) {
    // t packs the upper triangle by columns, so entry (1, 2) is at 1 + 2 * 3 / 2 = 4. A new column
    // can be appended without moving the old ones, and the swapped indices serve the lower half by
    // symmetry.
    auto at = [t](int i, int j) { return i <= j ? t[i + j * (j + 1) / 2] : t[j + i * (i + 1) / 2]; };
    if (k <= 0) return 1;
    if (k == 1) {
        if (t[0] == 0.0) return 1;
        work[0] = 1.0 / t[0];
        y[0] = rhs[0] * work[0];
    } else if (k == 2) {
        const double a = t[0], b = t[1], c = t[2];
        const double det = a * c - b * b;
        // Squaring avoids a sign test: the system counts as singular when the determinant's
        // magnitude is below 1e-18.
        if (det * det < 1e-36) return 1;
        work[0] = c / det;
        work[1] = -b / det;
        work[2] = a / det;
        y[0] = work[0] * rhs[0] + work[1] * rhs[1];
        y[1] = work[1] * rhs[0] + work[2] * rhs[1];
    } else {
        // Dense elimination with row pivoting on a copy; the projected matrix may be indefinite.
        for (int i = 0; i < k; ++i) {
            for (int j = 0; j < k; ++j) work[i * k + j] = at(i, j);
            y[i] = rhs[i];
        }
        for (int c = 0; c < k; ++c) {
            int piv = c;
            for (int r = c + 1; r < k; ++r)
                if (std::fabs(work[r * k + c]) > std::fabs(work[piv * k + c])) piv = r;
            // Pivot rows are recorded counting from 1. A column whose largest candidate is exactly
            // zero ends the solve with its own 1-based number, and y is then only partly reduced.
            pivots[c] = piv + 1;
            if (work[piv * k + c] == 0.0) return c + 1;
            if (piv != c) {
                for (int j = 0; j < k; ++j) std::swap(work[piv * k + j], work[c * k + j]);
                std::swap(y[piv], y[c]);
            }
            for (int r = c + 1; r < k; ++r) {
                const double f = work[r * k + c] / work[c * k + c];
                if (f == 0.0) continue;
                for (int j = c; j < k; ++j) work[r * k + j] -= f * work[c * k + j];
                y[r] -= f * y[c];
            }
        }
        // Back substitution from the last row up, since row c needs the entries of y after it.
        for (int c = k - 1; c >= 0; --c) {
            double v = y[c];
            for (int j = c + 1; j < k; ++j) v -= work[c * k + j] * y[j];
            y[c] = v / work[c * k + c];
        }
    }
    // The debug table multiplies the untouched packed matrix by y, so each row shows the requested
    // right-hand side beside the one reproduced.
    if (printLevel >= 4) {
        printMsg("DEBUG: TESTING SOLUTION:\n");
        for (int i = 0; i < k; ++i) {
            std::string line = "  [ ";
            double ty = 0.0;
            char cell[32];
            for (int j = 0; j < k; ++j) {
                std::snprintf(cell, sizeof cell, " %12.4g", at(i, j));
                line += cell;
                ty += at(i, j) * y[j];
            }
            printMsg("%s ] [ %12.4g ] =  [ %12.4g / %12.4g ]\n", line.c_str(), y[i], rhs[i], ty);
        }
    }
    return 0;
}

namespace {

// Scales a breakdown step to the model minimiser along it (after making it a descent direction of the
// model with gradient grad) and caps the largest atom move at 0.5.
void safeguardStep(int n, double* p, const double* grad, double* scratch, PcgObjective& obj, double* tMaxOut,
                   double* pSqOut) {
    double pHp = 0.0, gp = 0.0, tMax = 0.0, pSq = 0.0;
    // If p is not a descent direction, the first pass replaces it with -grad and the second
    // recomputes the product and sums for it. The break on pass 1 keeps those sums matched to p
    // even when grad is zero.
    for (int pass = 0; pass < 2; ++pass) {
        obj.hessTimes(n, p, scratch);
        tMax = largestAtomSq(n, p);
        pSq = dot(n, p, p);
        pHp = dot(n, p, scratch);
        gp = dot(n, grad, p);
        if (gp < 0.0 || pass == 1) break;
        for (int i = 0; i < n; ++i) p[i] = -grad[i];
    }
    // The model along p is lowest at -gp / pHp: gp = -2 and pHp = 4 scale p by 0.5. Without
    // clearly positive curvature there is no such minimum and the length is kept. tMax and pSq are
    // squares, hence the factor v * v.
    if (pHp > 1e-32) {
        const double v = -gp / pHp;
        for (int i = 0; i < n; ++i) p[i] *= v;
        tMax *= v * v;
        pSq *= v * v;
    }
    // tMax is a squared length, so the cut starts only above a move of 1 and then brings it down
    // to 0.5. A largest move of 2 has tMax = 4 and f = 0.25; a move of 0.8 passes unchanged.
    if (tMax > 1.0) {
        const double f = 0.5 / std::sqrt(tMax);
        for (int i = 0; i < n; ++i) p[i] *= f;
        pSq *= 0.25 / tMax;
        tMax = 0.25;
    }
    *tMaxOut = tMax;
    *pSqOut = pSq;
}

// its counts completed iterations. The codes are 0 converged, 1 or 2 insufficient curvature at the
// first or a later product, 3 iteration limit, 4 rising model value, 7 failed solve and 8
// vanishing r.z.
struct InnerResult {
    int its = 0, code = 0;
};

// Nested preconditioned conjugate-gradient solve of H z = rhs from z = 0 (the preconditioner of policy 2).
// Its vectors live in the step's four-vector scratch. selector 2 adds the residual check with factor.
InnerResult solveHessianInner(NewtonStepArgs& s, const double* rhs, double* z, bool precond, int selector,
                              double factor, int cap) {
    const int n = s.n;
    PcgObjective& obj = *s.objective;
    // w4 must hold 4n values. The finite-difference product also uses its start as work space,
    // which is possible because neither user expects its contents to survive between calls.
    double* ri = s.w4;
    double* zi = s.w4 + n;
    double* di = s.w4 + 2 * static_cast<size_t>(n);
    double* hdi = s.w4 + 3 * static_cast<size_t>(n);
    InnerResult res;
    std::fill(z, z + n, 0.0);
    std::copy(rhs, rhs + n, ri);
    const double rNorm = std::sqrt(dot(n, rhs, rhs));
    // For a zero right-hand side z = 0 is already the solution, and going on would fail the
    // curvature test with a zero direction.
    if (rNorm == 0.0) return res;
    auto applyM = [&](const double* v, double* out) {
        if (!precond) {
            std::copy(v, v + n, out);
            return true;
        }
        int f = 0, esp = 0;
        solveSymmetricSystem(n, s.perm, s.iperm, s.ia, s.ja, s.a, v, out, s.nsp, *s.ws, &esp, kSolveOnly, &f);
        if (f > 0) {
            printMsg("Insufficient storage fo rsparse array (2)[%d,%d,%d]\n", f, f / n, f % n);
            return false;
        }
        return true;
    };
    if (!applyM(ri, zi)) {
        // The caller turns code 7 into the end of the outer iterations; z is still given a defined
        // value.
        res.code = 7;
        std::copy(rhs, rhs + n, z);
        return res;
    }
    std::copy(zi, zi + n, di);
    double dd = dot(n, di, di), rz = dot(n, ri, zi), qPrev = 0.0, resNorm = rNorm;
    int b = 0, code = 3;
    bool breakdown = false;
    for (;;) {
        obj.hessTimes(n, di, hdi);
        const double h = dot(n, di, hdi);
        // Written as a negated comparison so that a NaN curvature also ends here. The limit is
        // relative to the squared length of di, which makes the test independent of its scale.
        if (!(h > 1e-6 * dd)) {
            // The fallback depends on how many products were made, the failing one included: 1, 5
            // to 9 and 20 to 24 restart from rhs, 15 to 19 take the current direction, and other
            // counts keep the z built so far. At the first product z is still zero, so rhs is
            // needed there.
            const int l = b + 1;  // products so far
            const int group = l / 5;
            if (l == 1 || group == 1 || group == 4)
                std::copy(rhs, rhs + n, z);
            else if (group == 3)
                std::copy(di, di + n, z);
            code = l <= 1 ? 1 : 2;
            breakdown = true;
            break;
        }
        ++b;
        const double alpha = rz / h;
        double rr = 0.0, rzi = 0.0, bz = 0.0;  // each sum over i in order, in the update's pass
        for (int i = 0; i < n; ++i) {
            z[i] += alpha * di[i];
            ri[i] -= alpha * hdi[i];
            rr += ri[i] * ri[i];
            rzi += ri[i] * z[i];
            bz += rhs[i] * z[i];
        }
        resNorm = std::sqrt(rr);
        // With the residual orthogonal to z, as conjugate gradients give in exact arithmetic, this
        // equals the quadratic model's value at z.
        const double q = 0.5 * (rzi - bz);
        if (q > qPrev) {
            code = 4;
            break;
        }
        // Stops when the latest decrease is small against the average per iteration: b = 5, qPrev
        // = -1.9 and q = -2.0 give 5 * 0.05 = 0.25. With qPrev = 0 a negative first q gives 1, so
        // this test cannot stop iteration one.
        if (b * (1.0 - qPrev / q) < 0.5 || (selector == 2 && resNorm < factor * rNorm)) {
            code = 0;
            break;
        }
        qPrev = q;
        if (b >= cap) {
            code = 3;
            break;
        }
        if (!applyM(ri, zi)) {
            code = 7;
            breakdown = true;
            break;
        }
        const double rzNew = dot(n, ri, zi);
        // Catches r.z below 1e-16 in magnitude, and NaN, before it becomes the numerator of beta
        // and the next divisor.
        if (!(rzNew * rzNew >= 1e-32)) {
            code = 8;
            breakdown = true;
            break;
        }
        const double beta = rzNew / rz;
        dd = 0.0;
        for (int i = 0; i < n; ++i) {
            di[i] = zi[i] + beta * di[i];
            dd += di[i] * di[i];
        }
        rz = rzNew;
    }
    // Codes 3 and 4 keep z as it is while the residual is below five times its starting norm;
    // beyond that, and after a breakdown, z is rescaled. The vectors zi and ri are free for this
    // because the iterations are over.
    const bool plain = !breakdown && (code == 0 || resNorm < 5.0 * rNorm);
    if (!plain) {
        // The model's gradient is -rhs; ri serves as the product scratch.
        for (int i = 0; i < n; ++i) zi[i] = -rhs[i];
        double tMax = 0.0, pSq = 0.0;
        safeguardStep(n, z, zi, ri, obj, &tMax, &pSq);
    }
    res.its = b;
    res.code = code;
    return res;
}

// Preconditioning of the first residual; the Krylov variant starts unpreconditioned. The factorisation is
// made (or the cache's reused) and its flag stored in *factorFlag; true when z = M^-1 r was solved.
bool preconditionFirstResidual(NewtonStepArgs& s, PcgWorkCache& cache, int stepMode, bool krylov, double* r,
                               double* z, int* factorFlag) {
    const int n = s.n;
    bool solvedWithM = false;
    // The factorisation outlives a step in the cache, so it must be dropped when the Hessian has
    // changed; otherwise the old factor would be applied to the new system.
    if (!s.sameHessian || stepMode == 0) cache.factorCurrent = false;
    if (stepMode != 0) {
        int esp = 0;
        if (cache.factorCurrent) {
            *factorFlag = cache.factorFlag;
        } else {
            // The numeric phase alone needs no vectors. The Krylov variant runs it too, although
            // its first residual is copied, because later residuals may use the factor.
            solveSymmetricSystem(n, s.perm, s.iperm, s.ia, s.ja, s.a, nullptr, nullptr, s.nsp, *s.ws, &esp,
                                 kSolveNumeric, factorFlag);
            cache.factorFlag = *factorFlag;
            cache.factorCurrent = true;
        }
        // A positive flag means no usable factor. A negative flag permits the solve here only when
        // stepMode is exactly 1; in other modes z is just a copy of r, though the factor remains
        // available to later iterations.
        if (*factorFlag > 0) {
            printMsg("Insufficient storage for sparse array (1)[%d:%dN+%d]\n", *factorFlag, *factorFlag / n,
                     *factorFlag % n);
            std::copy(r, r + n, z);
        } else if ((*factorFlag < 0 && stepMode != 1) || krylov) {
            std::copy(r, r + n, z);
        } else {
            int f = 0;
            solveSymmetricSystem(n, s.perm, s.iperm, s.ia, s.ja, s.a, r, z, s.nsp, *s.ws, &esp, kSolveOnly,
                                 &f);
            solvedWithM = true;
        }
    } else {
        std::copy(r, r + n, z);
    }
    return solvedWithM;
}

// One line of the inner iterations' table; kY (null without the Krylov variant) and kNorm give the
// directions' coefficients.
void printInnerLine(int b, double q, double gNorm, double resNorm, int nestedIts, int nestedCode,
                    const double* kY, const double* kNorm) {
    std::string line;
    if (kY) {
        line = " [ ";
        char cell[32];
        for (int j = 0; j < b; ++j) {
            // kY refers to normalised directions, so the product with kNorm is the coefficient of
            // the direction as stored.
            std::snprintf(cell, sizeof cell, "%5.1e ", kY[j] * kNorm[j]);
            line += cell;
        }
        line += "]";
    }
    printMsg(" ..pcg: %2d %12.4e %12.3e %12.4g %4d %2d%s\n", b, q, gNorm > 0 ? resNorm / gNorm : 0.0, resNorm,
             nestedIts, nestedCode, line.c_str());
}

// The truncation test's state across the inner iterations.
struct Truncation {
    double qPrev = 0.0;
    // Counts successive iterations in which q rose or hardly fell; one adequate decrease resets
    // it. Both cases share the count, and the third occurrence decides whether the code is 4 or 0.
    int modelRise = 0;
    double eta = 0.0;
};

// The truncation test after inner iteration b: the model value q stops falling, or the residual is small.
// True (with *code) when the iterations end.
bool truncated(int truncTest, int b, double q, double resNorm, double gNorm, Truncation& t, int* code) {
    bool stop = false;
    if (truncTest != 0) {
        if (q > t.qPrev) {
            if (++t.modelRise >= 3) {
                *code = 4;
                stop = true;
            }
        } else if (b * (1.0 - t.qPrev / q) < 0.5) {
            // With b = 10, qPrev = -0.97 and q = -1.0 the measure is 0.3, so the iteration counts
            // as stalled. The residual test of truncTest 2 is reached only when q is still falling
            // well.
            if (++t.modelRise >= 3) {
                *code = 0;
                stop = true;
            }
        } else if (truncTest == 2 && resNorm < t.eta * gNorm) {
            *code = 0;
            stop = true;
        } else {
            t.modelRise = 0;
        }
        t.qPrev = q;
    } else {
        // Limiting eta by the gradient norm tightens the solve near a minimum: eta = 0.5 and a
        // norm of 0.01 require a residual below 0.01 * 0.01 = 1e-4.
        t.eta = std::min(t.eta, gNorm);
        if (resNorm < t.eta * gNorm) {
            *code = 0;
            stop = true;
        }
    }
    return stop;
}

// Precondition the new residual by the policy (stepMode's low two bits): z from r. False when the solve
// failed (the step's code 7).
bool preconditionResidual(NewtonStepArgs& s, PcgWorkCache& cache, int stepMode, bool haveFactor, int b,
                          int cap, double* r, double* z, int* nestedIts, int* nestedCode) {
    const int n = s.n;
    const int policy = stepMode & 3;
    bool useM = false;
    if (haveFactor) {
        // Policy 1 applies the factor at each iteration and policy 3 at even b only. In the
        // remaining cases, or without a factor, z becomes a copy of r, except under policy 2.
        if (policy == 1)
            useM = true;
        else if (policy == 3)
            useM = (b % 2) == 0;
    }
    if (policy == 2 && stepMode != 0) {
        // The nested solve stops early once the residual is below a tenth of its start, and shares
        // the outer iteration limit. Its counts add up over the step, while the code is that of
        // the latest solve.
        const InnerResult inner = solveHessianInner(s, r, z, haveFactor, 2, 0.1, cap);
        *nestedIts += inner.its;
        *nestedCode = inner.code;
        if (inner.code == 7) return false;
        // Mode 0 reuses the centroid and state left by the projection of the first residual, so
        // the new direction gets the same treatment.
        if (s.symMode != 3) removeRigidMotion(n, s.x, z, cache.centroid, &cache.rigidState, 0);
    } else if (useM) {
        int f = 0, esp = 0;
        solveSymmetricSystem(n, s.perm, s.iperm, s.ia, s.ja, s.a, r, z, s.nsp, *s.ws, &esp, kSolveOnly, &f);
        if (f > 0) {
            printMsg("Insufficient storage for sparse array (2)[%d,%d,%d]\n", f, f / n, f % n);
            return false;
        }
        if (s.symMode != 3) removeRigidMotion(n, s.x, z, cache.centroid, &cache.rigidState, 0);
    } else {
        std::copy(r, r + n, z);
    }
    return true;
}

// Gram-Schmidt against the stored directions: direction b of d from z, its inverse length in kNorm[b].
// False when z lies (nearly) in the span of the others.
bool addKrylovDirection(int n, const double* z, double* d, int b, double* kNorm) {
    double* w = d + static_cast<size_t>(b) * n;
    std::copy(z, z + n, w);
    for (int j = 0; j < b; ++j) {
        const double* dj = d + static_cast<size_t>(j) * n;
        // kNorm holds inverse lengths, so squaring it divides the projection by |dj|^2 for the
        // unnormalised dj.
        const double c = dot(n, z, dj) * kNorm[j] * kNorm[j];
        for (int i = 0; i < n; ++i) w[i] -= c * dj[i];
    }
    const double ww = dot(n, w, w);
    // Rejects w when less than about 1.4e-4 of z's length is left, since its inverse length would
    // mostly amplify rounding. The separate zero test covers z = 0, for which the relative test
    // would pass.
    if (!(ww >= 2e-8 * dot(n, z, z)) || ww == 0.0) return false;
    kNorm[b] = 1.0 / std::sqrt(ww);
    return true;
}

// Negative curvature along cur after b inner iterations: every third time in a row the step follows cur,
// the first time the steepest descent, else the step so far stands. The step's code.
int negativeCurvatureStep(NewtonStepArgs& s, int b, const double* cur) {
    const int n = s.n;
    double* p = s.p;
    // The counter belongs to the caller and carries over between steps. Failing at the first
    // product gives codes 11, 21 and 1 on successive events, and failing later gives 12, 22 and 2.
    const int base = b <= 1 ? 1 : 2;
    const int k = *s.negCurv + 1;
    if (k >= 3) {
        *s.negCurv = 0;
        std::copy(cur, cur + n, p);
        return base;
    }
    if (k == 1) {
        *s.negCurv = 1;
        for (int i = 0; i < n; ++i) p[i] = -s.g[i];
        return base + 10;
    }
    *s.negCurv = 2;
    // p keeps what the iterations built. If none completed it is zero, and safeguardStep then
    // switches to -g because g.p = 0 is no descent.
    return base + 20;
}

// The step and residual of the Krylov variant from the projected solution kY over the first b directions.
void stepFromKrylovBasis(int n, int b, const double* kY, const double* kNorm, const double* d,
                         const double* hd, const double* g, double* p, double* r) {
    // Enlarging the basis changes the earlier coefficients too, so p and r are rebuilt from zero.
    // The stored products in hd give r = -g - Hp without another Hessian product.
    for (int i = 0; i < n; ++i) {
        p[i] = 0.0;
        r[i] = -g[i];
    }
    for (int j = 0; j < b; ++j) {
        const double c = kY[j] * kNorm[j];
        const double* dj = d + static_cast<size_t>(j) * n;
        const double* hj = hd + static_cast<size_t>(j) * n;
        for (int i = 0; i < n; ++i) {
            p[i] += c * dj[i];
            r[i] -= c * hj[i];
        }
    }
}

// The step, the residual and their products in one pass: each sum still runs over i in order. With move the
// step first goes alpha along d (the residual along hd).
struct StepSums {
    double rr = 0.0, rp = 0.0, gp = 0.0;
};

StepSums stepAndResidual(int n, double alpha, bool move, const double* d, const double* hd, const double* g,
                         double* p, double* r) {
    double rr = 0.0, rp = 0.0, gp = 0.0;
    // The Krylov variant has already built p and r, so only the sums are formed here.
    if (!move) {
        for (int i = 0; i < n; ++i) {
            rr += r[i] * r[i];
            rp += r[i] * p[i];
            gp += g[i] * p[i];
        }
    } else {
        for (int i = 0; i < n; ++i) {
            p[i] += alpha * d[i];
            r[i] -= alpha * hd[i];
            rr += r[i] * r[i];
            rp += r[i] * p[i];
            gp += g[i] * p[i];
        }
    }
    return {rr, rp, gp};
}

}  // namespace

// Approximately solves H p = -g. The first residual is preconditioned and projected; each
// iteration then multiplies the direction by H, updates p and r, tests for truncation and builds
// the next direction. Afterwards any curvature fallback is chosen, then the safeguard applied if
// needed, and last the results are stored, as they describe the final p.
void computeNewtonStep(NewtonStepArgs& s) {
    const int n = s.n;
    PcgObjective& obj = *s.objective;
    PcgWorkCache& cache = *s.cache;
    int stepMode = s.stepMode;
    int cap = s.m;
    // A negative mode means a single unpreconditioned iteration, which gives a step along -g after
    // any rigid-motion removal.
    if (stepMode < 0) {
        stepMode = 0;
        cap = 1;
    }
    // The Krylov bit takes effect only when its work arrays are supplied; otherwise the ordinary
    // recurrence runs.
    const bool krylov = (stepMode & 0x20) != 0 && s.t && s.kv && s.pivots;
    const int width = s.m;
    // Forces the first finite-difference product to derive its length from the current x instead
    // of reusing one from an earlier step.
    cache.fdStep = -1.0;
    auto product = [&](const double* v, double* out) {
        if (stepMode & 0x10)
            calcHdFiniteDiff(n, v, out, s.x, s.g, s.w4, &cache.fdStep, obj);
        else
            obj.hessTimes(n, v, out);
    };

    s.its = 0;
    s.nestedIts = 0;
    double* p = s.p;
    double* r = s.r;
    double* z = s.z;
    double* d = s.d;
    double* hd = s.hd;
    std::fill(p, p + n, 0.0);
    for (int i = 0; i < n; ++i) r[i] = -s.g[i];
    const double gNorm = std::sqrt(dot(n, s.g, s.g));

    int factorFlag = 0;
    const bool solvedWithM = preconditionFirstResidual(s, cache, stepMode, krylov, r, z, &factorFlag);
    // A positive factorisation flag leaves no factor to apply later.
    const bool haveFactor = stepMode != 0 && factorFlag <= 0;
    // This call fixes the centroid and state for the whole step and must come before the mode 0
    // calls on later residuals.
    removeRigidMotion(n, s.x, z, cache.centroid, &cache.rigidState, s.symMode);
    std::copy(z, z + n, d);
    double dd = dot(n, d, d);
    // A preconditioned residual more than sqrt(10), about 3.2, times as long as the gradient is
    // discarded and the iterations start from steepest descent.
    if (solvedWithM && dd > 10.0 * gNorm * gNorm) {
        std::copy(r, r + n, z);
        std::copy(r, r + n, d);
        dd = gNorm * gNorm;
    }
    // Krylov: directions are kept unnormalised with K[j] = 1/|d_j|; the projected system is written in
    // the normalised basis, so its right-hand side is (d_0.r/|d_0|, 0, ...) = (|g|, 0, ...) when d_0 = r.
    double* kNorm = krylov ? s.kv : nullptr;
    double* kRhs = krylov ? s.kv + width : nullptr;
    double* kY = krylov ? s.kv + 2 * static_cast<size_t>(width) : nullptr;
    // The solver's work area follows the packed triangle in t. For s.m = 4 that is 10 entries for
    // the triangle and up to 16 for the dense copy.
    double* kWork = krylov ? s.t + static_cast<size_t>(width) * (width + 1) / 2 : nullptr;
    if (krylov) {
        std::fill(s.kv, s.kv + 4 * static_cast<size_t>(width), 0.0);
        kNorm[0] = dd > 0.0 ? 1.0 / std::sqrt(dd) : 0.0;
        kRhs[0] = kNorm[0] * dot(n, d, r);
    }
    double q = 0.0, resNorm = gNorm;
    Truncation trunc;
    trunc.eta = s.eta;
    double rz = dot(n, r, z);
    int code = 3;
    int b = 0;
    int nestedIts = 0, nestedCode = -1;
    bool curvature = false;
    double* cur = d;  // the current direction
    for (;;) {
        // The Krylov variant keeps every direction and product, so d and hd need room for n values
        // per allowed iteration; the ordinary recurrence overwrites one of each.
        cur = krylov ? d + static_cast<size_t>(b) * n : d;
        double* hcur = krylov ? hd + static_cast<size_t>(b) * n : hd;
        product(cur, hcur);
        const double h = dot(n, cur, hcur);
        if (krylov) {
            // Appends column b of the projected matrix; for b = 2 it starts at entry 3. Only rows
            // up to b are needed because the matrix is symmetric.
            double* col = s.t + static_cast<size_t>(b) * (b + 1) / 2;
            for (int j = 0; j <= b; ++j)
                col[j] = kNorm[j] * kNorm[b] * dot(n, d + static_cast<size_t>(j) * n, hcur);
            dd = dot(n, cur, cur);
        }
        // b is not yet raised here, so on this exit it counts completed iterations only.
        if (!(h > 1e-6 * dd)) {
            curvature = true;
            break;
        }
        ++b;
        if (krylov) {
            // On failure p, r and resNorm remain those of the previous iteration, and code 55
            // sends that step through the safeguard.
            if (solveProjectedSystem(b, s.t, kY, kRhs, kWork, s.pivots, s.printLevel) != 0) {
                code = 55;
                break;
            }
            stepFromKrylovBasis(n, b, kY, kNorm, d, hd, s.g, p, r);
        }
        const StepSums sums = stepAndResidual(n, krylov ? 0.0 : rz / h, !krylov, d, hd, s.g, p, r);
        const double rr = sums.rr, rp = sums.rp, gp = sums.gp;
        resNorm = std::sqrt(rr);
        q = 0.5 * (rp + gp);
        if (s.printLevel >= 4)
            printInnerLine(b, q, gNorm, resNorm, nestedIts, nestedCode, krylov ? kY : nullptr, kNorm);
        // Tested before the limit, so a solve that converges in its last allowed iteration reports
        // 0 and not 3.
        if (truncated(s.truncTest, b, q, resNorm, gNorm, trunc, &code)) break;
        if (b >= cap) {
            code = 3;
            break;
        }
        if (!preconditionResidual(s, cache, stepMode, haveFactor, b, cap, r, z, &nestedIts, &nestedCode)) {
            code = 7;
            break;
        }
        if (krylov) {
            if (!addKrylovDirection(n, z, d, b, kNorm)) {
                code = 56;
                break;
            }
            // Orthogonalisation has already produced the next direction, so the beta recurrence
            // below is skipped.
            continue;
        }
        const double rzNew = dot(n, r, z);
        if (!(rzNew * rzNew >= 1e-32)) {
            code = 8;
            break;
        }
        const double beta = rzNew / rz;
        dd = 0.0;
        for (int i = 0; i < n; ++i) {
            d[i] = z[i] + beta * d[i];
            dd += d[i] * d[i];
        }
        rz = rzNew;
    }
    s.nestedIts = nestedIts;
    // Must run before the norms and the safeguard, since it may replace p and it sets the code
    // that decides whether p is accepted as it stands.
    if (curvature) code = negativeCurvatureStep(s, b, cur);
    const bool plain = code == 0 || ((code == 3 || code == 4) && resNorm < 5.0 * gNorm);
    double tMax = largestAtomSq(n, p), pSq = dot(n, p, p);
    // hd is overwritten as scratch, which is possible because its products are no longer needed.
    if (!plain) safeguardStep(n, p, s.g, hd, obj, &tMax, &pSq);
    s.code = code;
    // The relative residual and q describe the last iteration, not a step replaced or rescaled
    // afterwards, whereas pSq and tMax belong to the final p and are squared lengths.
    s.relRes = gNorm > 0.0 ? resNorm / gNorm : 0.0;
    s.q = q;
    s.pSq = pSq;
    s.tMax = tMax;
    s.its = b;
}

}  // namespace zq::minimisers
