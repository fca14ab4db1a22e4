// Truncated-Newton step: preconditioned conjugate gradients on the Newton equations, with rigid-motion
// removal, symmetry masking and the safeguarded final step.
#include <algorithm>
#include <cmath>

#include "mechanics/driver/minimiser_pcg.h"
#include "mechanics/forcefield/force_field.h"
#include "runtime/messages.h"

namespace zq::driver {

namespace {

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Returns the squared length of the longest atom triple, so callers take the root themselves. An
// incomplete triple at the end is ignored, and an empty vector gives 0.
double largestAtomSq(int n, const double* v) {
    double t = 0.0;
    for (int i = 0; i + 2 < n; i += 3)
        t = std::max(t, v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2]);
    return t;
}

// 3x3 solve by elimination with partial pivoting; false when singular.
bool solve3(double m[3][3], double b[3]) {
    // Both m and b are overwritten, and on success b holds the solution. Choosing the largest
    // remaining entry of the column as pivot keeps the factors at or below 1 in size.
    for (int c = 0; c < 3; ++c) {
        int piv = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) piv = r;
        // Only an exactly zero pivot counts as singular. At this point b may be partly reduced, so
        // the caller must discard it.
        if (m[piv][c] == 0.0) return false;
        if (piv != c) {
            std::swap(m[piv], m[c]);
            std::swap(b[piv], b[c]);
        }
        for (int r = c + 1; r < 3; ++r) {
            const double f = m[r][c] / m[c][c];
            for (int k = c; k < 3; ++k) m[r][k] -= f * m[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 2; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < 3; ++k) s -= m[c][k] * b[k];
        b[c] = s / m[c][c];
    }
    return true;
}

}  // namespace

// Removes overall translation and rotation from v, giving every atom equal weight. Mode 1 computes
// the centroid from x and marks the state usable; modes 2 and 3 set the state to -1, which turns
// later mode 0 calls into no-ops. Mode 0 reuses the stored centroid, so a call that settles the
// state has to come before it.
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
        // A centroid less than 1e-6 from the origin is set to exactly zero.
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
    // m is the negative of the unit-mass inertia tensor about the centroid and rhs the negative of
    // the angular momentum of v. The signs cancel, so solving the system gives the angular
    // velocity omega, and the loop below subtracts omega x r from each atom.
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
    // A singular tensor arises, for example, when all atoms lie on the z axis, where m[2][2] is
    // zero. Omega is then zeroed and only the translation is removed.
    if (!solve3(m, omega)) omega[0] = omega[1] = omega[2] = 0.0;
    for (int i = 0; i < atoms; ++i) {
        const double rx = x[3 * i] - centroid[0], ry = x[3 * i + 1] - centroid[1],
                     rz = x[3 * i + 2] - centroid[2];
        v[3 * i] -= omega[1] * rz - omega[2] * ry;
        v[3 * i + 1] -= omega[2] * rx - omega[0] * rz;
        v[3 * i + 2] -= omega[0] * ry - omega[1] * rx;
    }
    // Taking out the rotation brings back a net translation if the stored centroid is not that of
    // the current x. It is subtracted again once the summed vector is longer than 1e-3.
    double sum[3] = {};
    for (int i = 0; i < atoms; ++i)
        for (int k = 0; k < 3; ++k) sum[k] += v[3 * i + k];
    if (sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2] > 1e-6)
        for (int i = 0; i < atoms; ++i)
            for (int k = 0; k < 3; ++k) v[3 * i + k] -= sum[k] / atoms;
}

// Zeroes the components of p that symmetry holds fixed. Only entries of class 5 are touched; the
// third field of an entry is the atom index into frozenAxes, and bit k of that atom's mask stands
// for axis k, so a mask of 3 clears x and y and leaves z.
void maskSymmetryComponents(int n, double* p, const MmForceField* ff) {
    if (!ff || ff->frozenAxes.empty()) return;
    // A size mismatch is reported but does not stop the work; the entry count below is limited to
    // the smaller of the two sizes.
    if (n != ff->nReduced) printMsg("ERROR: # of degrees of freedom not consistent\n");
    const int entries = std::min(n / 3, static_cast<int>(ff->coordClass.size() / 3));
    for (int e = 0; e < entries; ++e) {
        if (ff->coordClass[3 * e] != 5) continue;
        const int at = ff->coordClass[3 * e + 2];
        if (at < 0 || static_cast<size_t>(at) >= ff->frozenAxes.size()) continue;
        const int mask = ff->frozenAxes[at];
        for (int k = 0; k < 3; ++k)
            if (mask & (1 << k)) p[3 * e + k] = 0.0;
    }
}

// The per-atom RMS is the full norm divided by the root of the atom count: two atoms with vectors
// of length 1 give a norm of 1.414 and an RMS of 1. With no complete atom the scale is 0, which
// avoids a division by zero.
void calcCoordGradNorms(int n, const double* x, const double* g, double* xNorm, double* xAtomMax,
                        double* xAtomRms, double* gNorm, double* gAtomMax, double* gAtomRms) {
    const int atoms = n / 3;
    const double scale = atoms > 0 ? std::sqrt(1.0 / atoms) : 0.0;
    const double xs = dot(n, x, x), gs = dot(n, g, g);
    *xNorm = std::sqrt(xs);
    *gNorm = std::sqrt(gs);
    *xAtomMax = std::sqrt(largestAtomSq(n, x));
    *gAtomMax = std::sqrt(largestAtomSq(n, g));
    *xAtomRms = *xNorm * scale;
    *gAtomRms = *gNorm * scale;
}

// Approximates the Hessian times d by a forward difference of gradients, (g(x + c d) - g(x)) / c.
// The caller must pass g evaluated at x; x itself is not changed, since the displaced point goes
// into work.
void calcHdFiniteDiff(int n, const double* d, double* hd, double* x, const double* g, double* work, double* h,
                      PcgObjective& objective) {
    // The base step is computed only when *h is not positive and is then kept through the pointer,
    // so later products at the same x reuse it.
    if (*h <= 0.0) *h = (dot(n, x, x) * std::sqrt(static_cast<double>(n)) + 1.0) * 3e-8;
    const double dn = std::sqrt(dot(n, d, d));
    // For |d| between 10h and 100 the displacement c|d| equals h: with h = 1e-6 and |d| = 2, c is
    // 5e-7. The inner maximum keeps a tiny d from blowing c up, and the floor of 0.01h keeps a
    // very long d from making it vanish.
    const double c = std::max(*h / std::max(10.0 * *h, dn), 0.01 * *h);
    for (int i = 0; i < n; ++i) work[i] = x[i] + c * d[i];
    double e = 0.0;
    int out = 0;
    objective.evaluate(n, work, &e, hd, nullptr, nullptr, nullptr, kPcgCodeGradient, &out);
    for (int i = 0; i < n; ++i) hd[i] = (hd[i] - g[i]) / c;
}

// Solves H p = -g approximately by conjugate gradients, using the sparse matrix in s.a as
// preconditioner, and then safeguards p unless the solve ended acceptably. The outcome goes into
// s.code, while the cache and *s.negCurv carry state from one call to the next.
void computeNewtonStep(NewtonStepArgs& s) {
    const int n = s.n;
    PcgObjective& obj = *s.objective;
    PcgWorkCache& cache = *s.cache;
    int stepMode = s.stepMode;
    int cap = s.m;
    // A negative mode means a single unpreconditioned iteration, which is a steepest-descent step
    // with its length taken from the curvature.
    if (stepMode < 0) {
        stepMode = 0;
        cap = 1;
    }
    const int policy = stepMode & 3;
    // Forces the finite-difference base step to be worked out afresh for the current x.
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
    // With p starting at zero, the residual -g - Hp is simply -g.
    for (int i = 0; i < n; ++i) r[i] = -s.g[i];
    const double gNorm = std::sqrt(dot(n, s.g, s.g));

    // Preconditioning of the first residual.
    bool solvedWithM = false;
    int factorFlag = 0;
    if (stepMode != 0) {
        int esp = 0;
        solveSymmetricSystem(n, s.perm, s.iperm, s.ia, s.ja, s.a, nullptr, nullptr, s.nsp, *s.ws, &esp,
                             kSolveNumeric, &factorFlag);
        // A positive flag reports lack of storage, printed as multiples of n plus a remainder: 25
        // with n = 10 reads 2N+5. The solve then carries on with the plain residual.
        if (factorFlag > 0) {
            printMsg("Insufficient storage for sparse array (1)[%d:%dN+%d]\n", factorFlag, factorFlag / n,
                     factorFlag % n);
            std::copy(r, r + n, z);
        } else if (factorFlag < 0 && stepMode != 1) {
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
    // A positive factorisation flag leaves no factor to apply later.
    const bool haveFactor = stepMode != 0 && factorFlag <= 0;
    removeRigidMotion(n, s.x, z, cache.centroid, &cache.rigidState, s.symMode);
    std::copy(z, z + n, d);
    double dd = dot(n, d, d);
    // If the preconditioned direction is more than about 3.16 times as long as the gradient, it is
    // dropped and the iteration starts from the plain residual. This has to happen before rz is
    // formed, because rz must belong to the z in use.
    if (solvedWithM && dd > 10.0 * gNorm * gNorm) {
        std::copy(r, r + n, z);
        std::copy(r, r + n, d);
        dd = gNorm * gNorm;
    }
    double qPrev = 0.0, q = 0.0, resNorm = gNorm;
    int modelRise = 0;
    double rz = dot(n, r, z);
    double eta = s.eta;
    int code = 3;
    int b = 0;
    bool curvature = false;
    for (;;) {
        product(d, hd);
        const double h = dot(n, d, hd);
        // Stops when the curvature along d is not clearly positive relative to |d| squared.
        // Written as a negation, the test also catches NaN and a zero direction. It comes before b
        // is raised and p updated, so both still describe completed iterations.
        if (!(h > 1e-6 * dd)) {
            curvature = true;
            break;
        }
        ++b;
        const double alpha = rz / h;
        for (int i = 0; i < n; ++i) {
            p[i] += alpha * d[i];
            r[i] -= alpha * hd[i];
        }
        resNorm = std::sqrt(dot(n, r, r));
        q = 0.5 * (dot(n, r, p) + dot(n, s.g, p));
        if (s.printLevel >= 4)
            printMsg(" ..pcg: %2d %12.4e %12.3e %12.4g %4d %2d\n", b, q, gNorm > 0 ? resNorm / gNorm : 0.0,
                     resNorm, 0, -1);
        bool stop = false;
        if (s.truncTest != 0) {
            // One counter serves both a rising model value and slow progress; the third such event
            // stops the loop, with code 4 or 0 according to the last one. Slow means b(1 -
            // qPrev/q) < 0.5: at b = 4, going from -1.0 to -1.1 gives 0.36 and counts. Only an
            // iteration with neither event resets the counter.
            if (q > qPrev) {
                if (++modelRise >= 3) {
                    code = 4;
                    stop = true;
                }
            } else if (b * (1.0 - qPrev / q) < 0.5) {
                if (++modelRise >= 3) {
                    code = 0;
                    stop = true;
                }
            } else if (s.truncTest == 2 && resNorm < eta * gNorm) {
                code = 0;
                stop = true;
            } else {
                modelRise = 0;
            }
            qPrev = q;
        } else {
            // The relative tolerance tightens as the gradient shrinks: with eta 0.5 and a gradient
            // norm of 0.01, the residual must fall below 1e-4.
            eta = std::min(eta, gNorm);
            if (resNorm < eta * gNorm) {
                code = 0;
                stop = true;
            }
        }
        if (stop) break;
        if (b >= cap) {
            code = 3;
            break;
        }
        // Precondition the new residual.
        bool useM = false;
        // Policies 1 and 2 precondition each new residual, policy 3 only after even iterations,
        // and policy 0 none.
        if (haveFactor) {
            if (policy == 1 || policy == 2)
                useM = true;
            else if (policy == 3)
                useM = (b % 2) == 0;
        }
        if (useM) {
            int f = 0, esp = 0;
            solveSymmetricSystem(n, s.perm, s.iperm, s.ia, s.ja, s.a, r, z, s.nsp, *s.ws, &esp, kSolveOnly,
                                 &f);
            if (f > 0) {
                printMsg("Insufficient storage for sparse array (2)[%d,%d,%d]\n", f, f / n, f % n);
                code = 7;
                break;
            }
            // Mode 0 reuses the centroid settled by the first call, so the search directions stay
            // free of the same rigid motion.
            if (s.symMode != 3) removeRigidMotion(n, s.x, z, cache.centroid, &cache.rigidState, 0);
        } else {
            std::copy(r, r + n, z);
        }
        const double rzNew = dot(n, r, z);
        // Ends the loop when |r.z| is below 1e-16 or NaN, before the value can become the divisor
        // of the next beta.
        if (!(rzNew * rzNew >= 1e-32)) {
            code = 8;
            break;
        }
        const double beta = rzNew / rz;
        for (int i = 0; i < n; ++i) d[i] = z[i] + beta * d[i];
        dd = dot(n, d, d);
        rz = rzNew;
    }
    // The counter in *s.negCurv persists between calls and cycles through three remedies: first
    // the negative gradient, next the p built so far, then the offending direction d itself, after
    // which it returns to 0. The code records which was used: with b = 3 the sequence is 12, 22,
    // 2.
    if (curvature) {
        const int base = b <= 1 ? 1 : 2;
        const int k = *s.negCurv + 1;
        if (k >= 3) {
            *s.negCurv = 0;
            std::copy(d, d + n, p);
            code = base;
        } else if (k == 1) {
            *s.negCurv = 1;
            for (int i = 0; i < n; ++i) p[i] = -s.g[i];
            code = base + 10;
        } else {
            *s.negCurv = 2;
            code = base + 20;
        }
    }
    // Convergence, or stopping at the cap or on a rising model with a residual below five times
    // the gradient norm, lets p through unchanged. Every other outcome goes through the safeguard
    // below.
    const bool plain = code == 0 || ((code == 3 || code == 4) && resNorm < 5.0 * gNorm);
    double tMax = largestAtomSq(n, p), pSq = dot(n, p, p);
    if (!plain) {
        double pHp = 0.0, gp = 0.0;
        // The first pass keeps p if it points downhill. Otherwise, including when p is still zero
        // because curvature failed at once, p becomes -g and the second pass recomputes its
        // products.
        for (int pass = 0; pass < 2; ++pass) {
            obj.hessTimes(n, p, hd);
            tMax = largestAtomSq(n, p);
            pSq = dot(n, p, p);
            pHp = dot(n, p, hd);
            gp = dot(n, s.g, p);
            if (gp < 0.0 || pass == 1) break;
            for (int i = 0; i < n; ++i) p[i] = -s.g[i];
        }
        // With positive curvature, p is scaled to the minimum of the quadratic model along its
        // line. The squared lengths scale by v squared, which spares recomputing them.
        if (pHp > 1e-32) {
            const double v = -gp / pHp;
            for (int i = 0; i < n; ++i) p[i] *= v;
            tMax *= v * v;
            pSq *= v * v;
        }
        // If some atom would move more than 1, the whole step is shrunk so that the largest move
        // is 0.5, keeping its direction. For tMax = 4 the factor is 0.25, taking a move of 2 to
        // 0.5.
        if (tMax > 1.0) {
            const double f = 0.5 / std::sqrt(tMax);
            for (int i = 0; i < n; ++i) p[i] *= f;
            pSq *= 0.25 / tMax;
            tMax = 0.25;
        }
    }
    // pSq and tMax are handed back as squared lengths of the final p, after any scaling. A zero
    // gradient reports a relative residual of 0 instead of dividing by it.
    s.code = code;
    s.relRes = gNorm > 0.0 ? resNorm / gNorm : 0.0;
    s.q = q;
    s.pSq = pSq;
    s.tMax = tMax;
    s.its = b;
}

}  // namespace zq::driver
