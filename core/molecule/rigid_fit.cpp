// Rigid fits (Horn's quaternion method) and principal axes through the symmetric eigen solver.
#include "core/molecule/rigid_fit.h"

#include <algorithm>
#include <cmath>

#include "core/base/vec3_math.h"
#include "mechanics/geometry/sym_eigen.h"

using namespace vec3math;

namespace {

// Needs at least one point, as it divides by the count; both callers return early on an empty
// list.
Vec3 centroidOf(const std::vector<Vec3>& p) {
    Vec3 c{0, 0, 0};
    for (const Vec3& v : p) c = add(c, v);
    return scaled(c, 1.0 / static_cast<double>(p.size()));
}

void identity(double r[9]) {
    std::fill(r, r + 9, 0.0);
    r[0] = r[4] = r[8] = 1;
}

// Eigenvectors (blocks, ascending eigenvalues) of the symmetric n x n matrix `a` (row-major, full).
bool eigen(int n, const double* a, double* vectors, double* values) {
    // The solver works in place: `vectors` goes in as the matrix and comes back as the
    // eigenvectors, so `a` is left intact.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) vectors[j * n + i] = a[i * n + j];
    const int status = zq::geometry::symEigen(&n, vectors, values);
    return status == zq::geometry::kSymEigenOk || status == zq::geometry::kSymEigenNoConvergence;
}

}  // namespace

// Finds the turn r (by rows) and shift t that bring `from` closest to `to`, point by point with
// equal weight: to = r from + t. False means unequal or empty lists, with r the identity and t
// zero.
bool RigidFit(const std::vector<Vec3>& from, const std::vector<Vec3>& to, double r[9], Vec3& t) {
    identity(r);
    t = {0, 0, 0};
    if (from.size() != to.size() || from.empty()) return false;
    const Vec3 cf = centroidOf(from), ct = centroidOf(to);
    // The answer for each early `return true` below: no turn, just the shift between centroids. A
    // single point or points that all coincide fix no rotation.
    t = sub(ct, cf);
    if (from.size() < 2) return true;
    double s[3][3] = {};  // s[a][b] = sum of from_a * to_b about the centroids
    for (size_t i = 0; i < from.size(); ++i) {
        const Vec3 a = sub(from[i], cf), b = sub(to[i], ct);
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y) s[x][y] += a[x] * b[y];
    }
    const double n[16] = {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0],
                          s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2],
                          s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1],
                          s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]};
    double scale = 0;
    for (double v : n) scale = std::max(scale, std::fabs(v));
    if (!(scale > 0) || !std::isfinite(scale)) return true;
    double vectors[16], values[4];
    if (!eigen(4, n, vectors, values)) return true;
    // Four blocks of four in ascending order, so the last starts at 12.
    const double* q = vectors + 12;  // the largest eigenvalue's: the best turn as a unit quaternion
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double len = w * w + x * x + y * y + z * z;
    if (!(len > 0) || !std::isfinite(len)) return true;
    // Dividing by the squared length keeps m a pure rotation even if q is not exactly of unit
    // length.
    const double m[9] = {(w * w + x * x - y * y - z * z) / len, 2 * (x * y - w * z) / len, 2 * (x * z + w * y) / len,
                         2 * (x * y + w * z) / len, (w * w - x * x + y * y - z * z) / len, 2 * (y * z - w * x) / len,
                         2 * (x * z - w * y) / len, 2 * (y * z + w * x) / len, (w * w - x * x - y * y + z * z) / len};
    std::copy(m, m + 9, r);
    const Vec3 turned{m[0] * cf[0] + m[1] * cf[1] + m[2] * cf[2], m[3] * cf[0] + m[4] * cf[1] + m[5] * cf[2],
                      m[6] * cf[0] + m[7] * cf[1] + m[8] * cf[2]};
    // The shift must now allow for the turn. If the turn takes centroid (1, 0, 0) to (0, 1, 0) and
    // the target's is (0, 1, 5), t is (0, 0, 5).
    t = sub(ct, turned);
    return true;
}

// The rows of `axes` are the directions of spread about the centroid, widest first. If the solver
// fails it still returns true, with the centroid and identity axes.
bool PrincipalAxes(const std::vector<Vec3>& points, double axes[9], Vec3& centre) {
    identity(axes);
    centre = {0, 0, 0};
    if (points.empty()) return false;
    centre = centroidOf(points);
    double c[9] = {};
    for (const Vec3& p : points) {
        const Vec3 d = sub(p, centre);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c[i * 3 + j] += d[i] * d[j];
    }
    double vectors[9], values[3];
    if (!eigen(3, c, vectors, values)) return true;
    // Ascending spread: the largest is the last block.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) axes[k * 3 + i] = vectors[(2 - k) * 3 + i];
    // A proper turn: the third row is the cross product of the first two.
    const Vec3 a{axes[0], axes[1], axes[2]}, b{axes[3], axes[4], axes[5]};
    // An eigenvector's sign is arbitrary, so the three as solved could form a mirror image; the
    // cross product rules that out.
    const Vec3 n = cross(a, b);
    for (int i = 0; i < 3; ++i) axes[6 + i] = n[i];
    return true;
}
