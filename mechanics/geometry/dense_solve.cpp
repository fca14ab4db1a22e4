// Small dense linear systems: Gaussian elimination with partial pivoting and back substitution.
#include "mechanics/geometry/dense_solve.h"

#include <cmath>
#include <utility>

namespace zq::geometry {

// Applies each elimination step to b along with A, so the multipliers are not kept; on false, both
// are left partly reduced.
bool solveSmallDense(int n, double* A, double* b, int* pivots) {
    for (int k = 0; k < n; ++k) {
        int piv = k;
        for (int r = k + 1; r < n; ++r)
            if (std::fabs(A[r * n + k]) > std::fabs(A[piv * n + k])) piv = r;
        pivots[k] = piv;
        if (A[piv * n + k] == 0.0) return false;
        if (piv != k) {
            for (int c = 0; c < n; ++c) std::swap(A[k * n + c], A[piv * n + c]);
            std::swap(b[k], b[piv]);
        }
        for (int r = k + 1; r < n; ++r) {
            // Taken before the inner loop, whose first step at c = k overwrites the entry it is
            // read from.
            const double m = A[r * n + k] / A[k * n + k];
            for (int c = k; c < n; ++c) A[r * n + c] -= m * A[k * n + c];
            b[r] -= m * b[k];
        }
    }
    // Runs upwards because b[c] for c > k must already hold solution values. Rows (0 2), (4 0)
    // with b = (6, 8) swap to (4 0), (0 2) with (8, 6), giving 3 for the last unknown, then 2.
    for (int k = n - 1; k >= 0; --k) {
        double s = b[k];
        for (int c = k + 1; c < n; ++c) s -= A[k * n + c] * b[c];
        b[k] = s / A[k * n + k];
    }
    return true;
}

}  // namespace zq::geometry
