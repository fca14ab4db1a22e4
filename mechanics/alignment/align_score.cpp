// The alignment objective over a rigid motion, the canonical frame of three points and the clash count.
#include "mechanics/alignment/align_score.h"

#include <cmath>

namespace zq::alignment {

namespace {

// Scores how well a rigid motion carries the moving points onto their reference points, with the
// derivatives a Newton step needs. The rotation and its derivative matrices are built once per
// call; each point then adds a term that depends only on its squared distance s, and the chain
// rule turns slopes in s into slopes in the six parameters. Separate helpers bring a point set
// into a standard frame, using the same rotation convention, and count overlapping pairs.
constexpr double kRangeFactor = 0.6;  // a = (0.6 r)²: the "in range" scale of a point's radius
constexpr double kOutOfRange = 3.0;   // s > 3a: out of range
constexpr double kFarOut = 12.0;      // s > 12a: far out of range

void mul3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// The intermediate product needs its own buffer because mul3 writes out while still reading its
// inputs.
void mul33(const double* a, const double* b, const double* c, double* out) {
    double ab[9];
    mul3(a, b, ab);
    mul3(ab, c, out);
}

// The axis rotation and its first two derivatives, rows of three.
void axisRotation(int axis, double t, double* m, double* d1, double* d2) {
    const double c = std::cos(t), s = std::sin(t);
    for (int i = 0; i < 9; ++i) m[i] = d1[i] = d2[i] = 0.0;
    // The cyclic choice gives all three axes the same sign pattern. Axis 1 yields p = 2 and q = 0,
    // which puts +sin in row 0, column 2, as a turn about y requires.
    const int p = (axis + 1) % 3, q = (axis + 2) % 3;  // the plane the rotation turns
    m[4 * axis] = 1.0;
    m[3 * p + p] = c;
    m[3 * p + q] = -s;
    m[3 * q + p] = s;
    m[3 * q + q] = c;
    d1[3 * p + p] = -s;
    d1[3 * p + q] = -c;
    d1[3 * q + p] = c;
    d1[3 * q + q] = -s;
    d2[3 * p + p] = -c;
    d2[3 * p + q] = s;
    d2[3 * q + p] = -s;
    d2[3 * q + q] = -c;
}

void apply3(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

}  // namespace

void rotationXYZ(double t0, double t1, double t2, double* r) {
    double x[9], y[9], z[9], d1[9], d2[9];
    axisRotation(0, t0, x, d1, d2);
    axisRotation(1, t1, y, d1, d2);
    axisRotation(2, t2, z, d1, d2);
    mul33(x, y, z, r);
}

// gradient and hessian may be null when mode does not ask for them. A status array is rewritten on
// every call, value-only ones included, so it reflects the last point evaluated.
void alignScore(int n, const double* parameters, double* value, double* gradient, double* hessian, int mode,
                const AlignProblem& problem) {
    const int level = mode & 7;
    const bool wantGradient = level >= kEvalGradient, wantHessian = level >= kEvalHessian;
    value[0] = 0.0;
    value[1] = 0.0;
    if (wantGradient)
        for (int i = 0; i < 6; ++i) gradient[i] = 0.0;
    if (wantHessian)
        for (int i = 0; i < 36; ++i) hessian[i] = 0.0;
    (void)n;  // the six parameters are fixed

    // R, its first derivatives dR[k] and second derivatives d2R[k][l] (k <= l) by angle. Without
    // parameters the moving points stand as they are: the motion is zero.
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    const double* par = parameters ? parameters : zero;
    double rot[9], dR[3][9], d2R[3][3][9];
    double m[3][9], d1[3][9], d2[3][9];
    for (int k = 0; k < 3; ++k) axisRotation(k, par[k], m[k], d1[k], d2[k]);
    mul33(m[0], m[1], m[2], rot);
    mul33(d1[0], m[1], m[2], dR[0]);
    mul33(m[0], d1[1], m[2], dR[1]);
    mul33(m[0], m[1], d1[2], dR[2]);
    if (wantHessian) {
        mul33(d2[0], m[1], m[2], d2R[0][0]);
        mul33(d1[0], d1[1], m[2], d2R[0][1]);
        mul33(d1[0], m[1], d1[2], d2R[0][2]);
        mul33(m[0], d2[1], m[2], d2R[1][1]);
        mul33(m[0], d1[1], d1[2], d2R[1][2]);
        mul33(m[0], m[1], d2[2], d2R[2][2]);
    }
    const double* t = par + 3;

    for (int j = 0; j < problem.n; ++j) {
        const double* a = problem.reference + 3 * j;
        const double* b = problem.moving + 3 * j;
        double x[3];
        apply3(rot, b, x);
        double e[3];
        for (int k = 0; k < 3; ++k) e[k] = a[k] - (x[k] + t[k]);
        const double s = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
        const double r = kRangeFactor * problem.radius[j];
        // A radius of 1 gives aa = 0.36, so a point is out of range beyond a distance of about
        // 1.04 and far out beyond about 2.08. The radius must not be zero, as aa is a divisor
        // below.
        const double aa = r * r;

        if (s > kOutOfRange * aa) {
            value[1] += 1.0;
            if (problem.status) problem.status[j] = s > kFarOut * aa ? 2 : 1;
        } else if (problem.status) {
            problem.status[j] = 0;
        }

        // slope and curvature are the first and second derivatives of term with respect to s; a
        // change to any formula for term must be carried into both.
        double term, slope, curvature;
        if (problem.form < 2) {
            term = s / aa;
            slope = 1.0 / aa;
            curvature = 0.0;
        } else if (s <= aa) {
            term = s / (3.0 * aa);
            slope = 1.0 / (3.0 * aa);
            curvature = 0.0;
        } else {
            // At s = aa, q is 1 and this branch gives 1/3, 1/(3aa) and 0, exactly what the inner
            // one gives, so the Hessian has no jump there. For large s the term tends to 1, which
            // limits the pull of a distant point; at s = 3aa it is about 0.704.
            const double q = aa / s;
            term = 1.0 - q + q * q / 3.0;
            slope = q / s - 2.0 * q * q / (3.0 * s);
            curvature = 2.0 * q * q / (s * s) - 2.0 * q / (s * s);
        }
        if (problem.weight) {
            const double w = problem.weight[j];
            term *= w;
            slope *= w;
            curvature *= w;
        }
        value[0] += term;
        if (!wantGradient) continue;

        // dx'/dp: rotation columns from dR·b, translation the unit vectors.
        double dx[3][3];
        for (int k = 0; k < 3; ++k) apply3(dR[k], b, dx[k]);
        double ds[6];
        // e is reference minus moved point, so moving along dx changes s by -2 e·dx.
        for (int k = 0; k < 3; ++k) ds[k] = -2.0 * (e[0] * dx[k][0] + e[1] * dx[k][1] + e[2] * dx[k][2]);
        for (int m = 0; m < 3; ++m) ds[3 + m] = -2.0 * e[m];
        for (int p = 0; p < 6; ++p) gradient[p] += slope * ds[p];
        if (!wantHessian) continue;

        for (int p = 0; p < 6; ++p) {
            // Only q >= p is computed, which is why d2R is filled for k <= l alone; the lower
            // triangle is mirrored after the loop. Translation enters linearly, so pairs involving
            // it have no second-derivative term in e.
            for (int q = p; q < 6; ++q) {
                double d2s;
                if (q < 3) {
                    double x2[3];
                    apply3(d2R[p][q], b, x2);
                    d2s = 2.0 * (dx[p][0] * dx[q][0] + dx[p][1] * dx[q][1] + dx[p][2] * dx[q][2]) -
                          2.0 * (e[0] * x2[0] + e[1] * x2[1] + e[2] * x2[2]);
                } else if (p < 3) {
                    d2s = 2.0 * dx[p][q - 3];
                } else {
                    d2s = p == q ? 2.0 : 0.0;
                }
                hessian[6 * p + q] += slope * d2s + curvature * ds[p] * ds[q];
            }
        }
    }
    if (wantHessian)
        for (int p = 0; p < 6; ++p)
            for (int q = 0; q < p; ++q) hessian[6 * p + q] = hessian[6 * q + p];
}

// The indices must lie below count. One point is only translated, and with two the roll about x
// stays 0.
void toCanonicalFrame(double* points, int count, int i0, int i1, int i2, double* frame) {
    for (int k = 0; k < 6; ++k) frame[k] = 0.0;
    if (count < 1) return;  // nothing to read
    for (int k = 0; k < 3; ++k) frame[k] = -points[3 * i0 + k];
    for (int j = 0; j < count; ++j)
        for (int k = 0; k < 3; ++k) points[3 * j + k] += frame[k];
    if (count < 2) return;

    const double* p1 = points + 3 * i1;
    // The z turn acts first and removes y, then the y turn removes z; the x turn found later
    // leaves this point on the axis. A point at (0, 2, 0) gets alpha2 = -π/2 and lands on (2, 0,
    // 0).
    const double alpha2 = -std::atan2(p1[1], p1[0]);
    const double alpha1 = std::atan2(p1[2], std::sqrt(p1[0] * p1[0] + p1[1] * p1[1]));
    double alpha0 = 0.0;
    if (count >= 3) {
        double r[9], p2[3];
        rotationXYZ(0.0, alpha1, alpha2, r);
        apply3(r, points + 3 * i2, p2);
        alpha0 = -std::atan2(p2[2], p2[1]);
    }
    frame[3] = alpha0;
    frame[4] = alpha1;
    frame[5] = alpha2;
    double r[9];
    rotationXYZ(alpha0, alpha1, alpha2, r);
    for (int j = 0; j < count; ++j) {
        // The rotated point goes through a buffer, since writing in place would overwrite
        // coordinates that later rows still need.
        double p[3];
        apply3(r, points + 3 * j, p);
        for (int k = 0; k < 3; ++k) points[3 * j + k] = p[k];
    }
}

void countClashes(int nA, const double* a, const double* radiusA, int nB, const double* b,
                  const double* radiusB, int /*ignored*/, double* count) {
    int clashes = 0;
    for (int p = 0; p < nA; ++p) {
        const double ra = radiusA ? radiusA[p] : 1.0;
        for (int q = 0; q < nB; ++q) {
            double d2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                const double d = a[3 * p + k] - b[3 * q + k];
                d2 += d * d;
            }
            // Comparing squares avoids a root. Pairs that just touch do not count: radii 1.0 and
            // 1.5 with d2 = 6.25 are no clash.
            const double limit = radiusB[q] + ra;
            if (d2 < limit * limit) ++clashes;
        }
    }
    *count = clashes;
}

}  // namespace zq::alignment
