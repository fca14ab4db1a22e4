// Eigenvalues and eigenvectors of a real symmetric matrix: Householder reduction and shifted QR sweeps.
#pragma once

namespace zq::geometry {

// By-reference numeric module: every argument by address, rows and columns counted from 1. The matrix is
// n blocks of n reals, element (i, j) at (j - 1)·n + (i - 1); only i >= j is read. On return eigenvalues
// ascend and block k of the matrix holds the unit eigenvector of eigenvalue k (sign as the sweeps leave it).
//
// Every entry returns a status that existing callers may ignore; the calling thread's last status is also
// kept for symEigenStatus(). On non-convergence the results are still filled (best estimates).
enum SymEigenResult : int {
    kSymEigenOk = 0,
    kSymEigenNoConvergence =
        2,  // a sweep limit was reached (or DSYEV reported INFO > 0); a warning was printed
    kSymEigenBadArgument = 3,  // DSYEV rejected an argument (INFO < 0)
    kSymEigenNoMemory = 12,    // the workspace could not be allocated; nothing was touched
    kSymEigenNoLapack = 13,    // symEigenLapack: the LAPACK library could not be loaded; nothing was touched
};

// Sweeps allowed for one eigenvalue before the solver gives up on it (with Wilkinson shifts 2 or 3 is usual).
constexpr int kSymEigenMaxSweeps = 30;
// Sets the calling thread's limit (below 1: back to kSymEigenMaxSweeps); returns the previous one.
int setSymEigenMaxSweeps(int sweeps);

// Reals needed by symEigenBlock for order n, and held by the cache for order n.
constexpr long long symEigenBlockSize(long long n) {
    return 4 * n + 2;
}
constexpr long long symEigenCacheSize(long long n) {
    return 5 * n + 10;
}

// The workspace cache, one per thread (thread_local), so solves on different threads never share a block.
// Blocks come from allocCounted; a superseded block is released, the last one when the thread ends.
struct SymEigenWork {
    const double* block = nullptr;
    int order = 0;  // largest n the block serves
    int size = 0;   // reals in the block, 5·order + 10
};
const SymEigenWork& symEigenWork();  // the calling thread's cache

// Solves in the calling thread's cache, first growing it (as symEigenReserve) when it serves less than n.
int symEigen(const int* n, double* matrix, double* eigenvalues);
// Always replaces the calling thread's block by one for order n.
int symEigenReserve(const int* n);
// Solves in the caller's block of at least 4n + 2 reals.
int symEigenBlock(const int* n, double* matrix, double* eigenvalues, double* work);
// Solves in the caller's arrays: e, d, e2 (squares of e) and u of n reals, first..third of n integers.
int symEigenArrays(const int* n, double* matrix, double* eigenvalues, double* e, double* d, double* e2,
                   int* first, int* second, int* third, double* u);
// The same problem through LAPACK's DSYEV (JOBZ "V", UPLO "L") in the calling thread's cache; LAPACK is
// loaded at the first call (lapack_loader.h), kSymEigenNoLapack when it cannot be.
int symEigenLapack(const int* n, double* matrix, double* eigenvalues);

// The calling thread's status from its last call of any entry above.
int symEigenStatus();

}  // namespace zq::geometry
