// Small dense linear systems: LU with partial pivoting, as LAPACK's DGESV, without loading LAPACK.
#pragma once

namespace zq::geometry {

// Solves A z = b in place (A n×n row-major, overwritten; b becomes z); false when a pivot is exactly zero.
bool solveSmallDense(int n, double* A, double* b, int* pivots);

}  // namespace zq::geometry
