// Symmetric eigen solver: Householder tridiagonalisation, Wilkinson-shifted QR sweeps, ascending sort.
#include "mechanics/geometry/sym_eigen.h"

#include <lapacke.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <new>

#include "mechanics/geometry/lapack_loader.h"
#include "runtime/counted_alloc.h"
#include "runtime/messages.h"

namespace zq::geometry {

namespace {

// Deflation: the last off-diagonal of the active block counts as zero once its square is at most this
// (|e| <= 1e-9) ...
constexpr double kDeflateSquare = 1e-18;
// ... or once it is below rounding of the tridiagonal matrix's norm. For norms under about 1e6 the first test
// is the looser one and decides alone; above, 1e-9 is below what double precision can resolve and the sweeps
// would never end (entries near 1e9).
constexpr double kDeflateRelative = 4.0 * DBL_EPSILON;
// First rotation of a sweep: F² + e[1]² below this is treated as zero (no rotation, e[1] cleared).
constexpr double kFirstRotationFloor = 1e-8;
// Both squared floors above are absolute for norms of 1 and more, and shrink with the norm² below that: a
// matrix of norm 1e-6 would otherwise have every off-diagonal dropped as "zero".

// An array seen from 1, as the algorithm counts.
template <typename T>
struct From1 {
    T* data;
    T& operator[](std::ptrdiff_t k) const { return data[k - 1]; }
};

// Real work areas of one solve, n reals each.
struct Arrays {
    From1<double> e, d, e2, u;
};

// The calling thread's status of its last call, and its sweep limit per eigenvalue.
thread_local int t_status = kSymEigenOk;
thread_local int t_maxSweeps = kSymEigenMaxSweeps;

// One workspace cache per thread: a solve on one thread can never see a block another thread replaces.
class WorkCache {
  public:
    WorkCache() = default;
    WorkCache(const WorkCache&) = delete;
    WorkCache& operator=(const WorkCache&) = delete;
    ~WorkCache() { release(); }

    const SymEigenWork& view() const { return view_; }
    double* block() const { return block_; }

    // Replaces the block by one for order n; on failure keeps the old one and returns false.
    bool reserve(int n) {
        if (n > (INT_MAX - 10) / 5) return reportNoMemory(symEigenCacheSize(n));
        const int size = static_cast<int>(symEigenCacheSize(n));
        double* fresh = allocCounted(&size);
        if (!fresh) return reportNoMemory(size);
        release();  // only this thread ever used it, and no solve of this thread is running
        block_ = fresh;
        view_.block = fresh;
        view_.order = n;
        view_.size = size;
        return true;
    }

  private:
    static bool reportNoMemory(long long reals) {
        printMsg(" WARNING: no memory for the eigen solver's workspace of %lld reals\n", reals);
        return false;
    }

    void release() {
        if (block_) freeCounted(&block_, &view_.size);
        view_ = SymEigenWork{};
    }

    double* block_ = nullptr;
    SymEigenWork view_;
};

thread_local WorkCache t_cache;

int finish(int status) {
    t_status = status;
    return status;
}

// Steps 1 to 3: eigenvalues (unsorted) into lambda, eigenvectors into the blocks of a; n >= 1.
// Returns the number of eigenvalues left unconverged at the sweep limit.
int reduceAndSweep(int n, double* a, double* lambda, const Arrays& w) {
    const std::ptrdiff_t ld = n;
    auto A = [a, ld](int i, int j) -> double& { return a[(j - 1) * ld + (i - 1)]; };
    const From1<double> e = w.e, d = w.d, e2 = w.e2, u = w.u;

    // 1. Householder reduction to tridiagonal form, reflections kept below the diagonal.
    d[1] = A(1, 1);
    for (int i = 1; i <= n - 2; ++i) {
        const double x = A(i + 1, i);
        double sigma = 0.0;
        for (int k = i + 2; k <= n; ++k) sigma += A(k, i) * A(k, i);
        if (sigma > 0.0) {
            const double alpha = std::sqrt(sigma + x * x);
            const double sign = x >= 0.0 ? 1.0 : -1.0;
            const double v = sign / (2.0 * alpha);
            const double wv = std::sqrt(x * v + 0.5);
            u[i + 1] = wv;
            A(i + 1, i) = wv;
            for (int k = i + 2; k <= n; ++k) {
                u[k] = A(k, i) * v / wv;
                A(k, i) = u[k];
            }
            e[i] = -sign * alpha;

            // B := (I - 2uu')B(I - 2uu') on the trailing block, lower triangle only. p = Bu (then q) is
            // formed in e2[], which is not filled before the reduction ends.
            const From1<double> p = e2;
            for (int r = i + 1; r <= n; ++r) {
                double sum = 0.0;
                for (int c = i + 1; c <= r; ++c) sum += A(r, c) * u[c];
                for (int c = r + 1; c <= n; ++c) sum += A(c, r) * u[c];
                p[r] = sum;
            }
            double kk = 0.0;
            for (int r = i + 1; r <= n; ++r) kk += u[r] * p[r];
            for (int r = i + 1; r <= n; ++r) p[r] -= kk * u[r];  // q
            for (int c = i + 1; c <= n; ++c) {
                const double uc = u[c], qc = p[c];
                for (int r = c; r <= n; ++r) A(r, c) -= 2.0 * (u[r] * qc + p[r] * uc);
            }
        } else {
            A(i + 1, i) = 0.0;
            e[i] = x;
        }
        d[i + 1] = A(i + 1, i + 1);
    }
    if (n >= 2) {
        e[n - 1] = A(n, n - 1);
        d[n] = A(n, n);
    }
    for (int k = 1; k < n; ++k) e2[k] = e[k] * e[k];
    e[n] = 0.0;
    e2[n] = 0.0;

    // 2. Accumulate Q = H(1)···H(n-2) in place of A.
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= j; ++i) A(i, j) = 0.0;
        A(j, j) = 1.0;
    }
    for (int i = n - 2; i >= 1; --i) {
        const double wv = A(i + 1, i);
        for (int j = i + 2; j <= n; ++j) {
            double s = 0.0;
            for (int r = i + 1; r <= n; ++r) s += A(r, i) * A(r, j);
            for (int r = i + 1; r <= n; ++r) A(r, j) -= 2.0 * A(r, i) * s;
        }
        for (int r = i + 1; r <= n; ++r) A(r, i + 1) = -2.0 * wv * A(r, i);
        A(i + 1, i + 1) += 1.0;
    }
    for (int r = 2; r <= n; ++r) A(r, 1) = 0.0;

    // 3. Shifted QR sweeps on the tridiagonal matrix, rotations applied to the columns of Z = A.
    double norm = 0.0;
    for (int k = 1; k <= n; ++k) {
        const double row = std::fabs(d[k]) + std::fabs(e[k]) + (k > 1 ? std::fabs(e[k - 1]) : 0.0);
        if (row > norm) norm = row;
    }
    const double relativeFloor = kDeflateRelative * norm;
    const double scaleSq = norm < 1.0 ? norm * norm : 1.0;
    const double deflateSquare = kDeflateSquare * scaleSq;
    const double firstRotationFloor = kFirstRotationFloor * scaleSq;
    const int maxSweeps = t_maxSweeps;
    int unconverged = 0;
    double shift = 0.0;  // d[k] are held relative to it
    for (int m = n; m >= 2; --m) {
        int sweeps = 0;
        while (e2[m - 1] > deflateSquare && !(std::fabs(e[m - 1]) <= relativeFloor)) {
            if (++sweeps > maxSweeps) {
                ++unconverged;
                break;
            }
            const double ha = d[m - 1] / 2.0;
            const double hb = d[m] / 2.0;
            const double r0 = std::sqrt((ha - hb) * (ha - hb) + e2[m - 1]);
            const double plus = ha + hb + r0;
            const double minus = ha + hb - r0;
            const double mu = std::fabs(d[m] - plus) < std::fabs(d[m] - minus) ? plus : minus;

            double f = d[1] - mu;
            double jj = f * f + e2[1];
            if (jj < firstRotationFloor) jj = 0.0;
            double rr = std::sqrt(jj);
            double cPrev = 1.0;
            double l = f;
            for (int j = 1; j <= m - 1; ++j) {
                const double ej = e[j];
                double c = 1.0, s = 0.0, s2 = 0.0;
                if (jj != 0.0) {
                    s = ej / rr;
                    c = f / rr;
                    s2 = e2[j] / jj;
                    double* zj = &A(1, j);
                    double* zk = &A(1, j + 1);
                    for (int r = 0; r < n; ++r) {
                        const double a0 = zj[r], a1 = zk[r];
                        zj[r] = c * a0 + s * a1;
                        zk[r] = -s * a0 + c * a1;
                    }
                }
                const double delta = d[j + 1] - mu;
                const double uu = s2 * (delta + l);
                d[j] = l + uu;
                l = delta - uu;
                f = c * delta - ej * s * cPrev;
                if (j == m - 1) {
                    e[j] = s * f;
                    e2[j] = s2 * f * f;
                    break;
                }
                jj = f * f + e2[j + 1];
                e2[j] = s2 * jj;
                rr = std::sqrt(jj);
                e[j] = s * rr;
                cPrev = c;
            }
            d[m] = l;
            shift += mu;
        }
        lambda[m - 1] = d[m] + shift;
        e[m - 1] = 0.0;
        e2[m - 1] = 0.0;
    }
    lambda[0] = d[1] + shift;
    return unconverged;
}

// Step 4: ascending bubble sort (equal values keep their order), then the blocks follow the permutation.
// The three integer arrays hold n entries each.
void sortEigen(int n, double* a, double* lambda, From1<int> first, From1<int> second, From1<int> third) {
    const std::ptrdiff_t ld = n;
    auto A = [a, ld](int i, int j) -> double& { return a[(j - 1) * ld + (i - 1)]; };
    // first[pos]: original index of the block now at pos; second[orig]: where block orig now stands;
    // third[pos]: original index of the eigenvalue sorted to pos.
    for (int k = 1; k <= n; ++k) first[k] = second[k] = third[k] = k;
    for (int last = n; last >= 2; --last) {
        for (int k = 1; k < last; ++k) {
            if (lambda[k - 1] - lambda[k] > 0.0) {
                const double t = lambda[k - 1];
                lambda[k - 1] = lambda[k];
                lambda[k] = t;
                const int p = third[k];
                third[k] = third[k + 1];
                third[k + 1] = p;
            }
        }
    }
    for (int k = 1; k < n; ++k) {
        const int want = third[k];
        const int at = second[want];
        if (at == k) continue;
        double* bk = &A(1, k);
        double* ba = &A(1, at);
        for (int r = 0; r < n; ++r) {
            const double t = bk[r];
            bk[r] = ba[r];
            ba[r] = t;
        }
        const int displaced = first[k];
        first[at] = displaced;
        second[displaced] = at;
        first[k] = want;
        second[want] = k;
    }
}

int convergenceStatus(int unconverged, int n) {
    if (unconverged == 0) return kSymEigenOk;
    printMsg(" WARNING: eigen solver: %d of %d eigenvalues not converged after %d sweeps each\n", unconverged,
             n, t_maxSweeps);
    return kSymEigenNoConvergence;
}

// Starts n ints in storage that held reals (the sort reuses the free e, d and e2 areas).
int* intsOver(double* area, int n) {
    int* ints = reinterpret_cast<int*>(area);
    for (int k = 0; k < n; ++k) ::new (static_cast<void*>(ints + k)) int(0);
    return ints;
}

int solveInBlock(int n, double* matrix, double* eigenvalues, double* work) {
    // Block layout, from 0: e [0, n), d [n, 2n), e2 [2n + 1, 3n + 1), u [3n + 2, 4n + 2).
    const std::ptrdiff_t nn = n;
    for (std::ptrdiff_t k = 0; k < 4 * nn + 2; ++k) ::new (static_cast<void*>(work + k)) double(0.0);
    const Arrays w{{work}, {work + nn}, {work + 2 * nn + 1}, {work + 3 * nn + 2}};
    const int unconverged = reduceAndSweep(n, matrix, eigenvalues, w);
    // The eigenvalues are out: the integer arrays of the sort take the starts of the e, d and e2 areas.
    int* first = intsOver(work, n);
    int* second = intsOver(work + nn, n);
    int* third = intsOver(work + 2 * nn + 1, n);
    sortEigen(n, matrix, eigenvalues, {first}, {second}, {third});
    return convergenceStatus(unconverged, n);
}

}  // namespace

const SymEigenWork& symEigenWork() {
    return t_cache.view();
}

int symEigenStatus() {
    return t_status;
}

int setSymEigenMaxSweeps(int sweeps) {
    const int previous = t_maxSweeps;
    t_maxSweeps = sweeps >= 1 ? sweeps : kSymEigenMaxSweeps;
    return previous;
}

int symEigenReserve(const int* n) {
    if (*n < 0) return finish(kSymEigenBadArgument);
    return finish(t_cache.reserve(*n) ? kSymEigenOk : kSymEigenNoMemory);
}

int symEigenBlock(const int* n, double* matrix, double* eigenvalues, double* work) {
    if (*n < 1) return finish(kSymEigenOk);
    return finish(solveInBlock(*n, matrix, eigenvalues, work));
}

int symEigen(const int* n, double* matrix, double* eigenvalues) {
    if (*n < 1) return finish(kSymEigenOk);
    if (t_cache.view().order < *n && !t_cache.reserve(*n)) return finish(kSymEigenNoMemory);
    return finish(solveInBlock(*n, matrix, eigenvalues, t_cache.block()));
}

int symEigenArrays(const int* n, double* matrix, double* eigenvalues, double* e, double* d, double* e2,
                   int* first, int* second, int* third, double* u) {
    if (*n < 1) return finish(kSymEigenOk);
    const Arrays w{{e}, {d}, {e2}, {u}};
    const int unconverged = reduceAndSweep(*n, matrix, eigenvalues, w);
    sortEigen(*n, matrix, eigenvalues, {first}, {second}, {third});
    return finish(convergenceStatus(unconverged, *n));
}

int symEigenLapack(const int* n, double* matrix, double* eigenvalues) {
    if (*n < 1) return finish(kSymEigenOk);
    // LAPACK is loaded at the first such call (lapack_loader.h).
    const auto dsyev = reinterpret_cast<decltype(&LAPACKE_dsyev_work)>(lapackSymbol("LAPACKE_dsyev_work"));
    if (!dsyev) {
        printMsg(" ERROR: the LAPACK library (liblapacke.so.3) could not be loaded\n");
        return finish(kSymEigenNoLapack);
    }
    if (t_cache.view().order < *n && !t_cache.reserve(*n)) return finish(kSymEigenNoMemory);
    const lapack_int info =
        dsyev(LAPACK_COL_MAJOR, 'V', 'L', *n, matrix, *n, eigenvalues, t_cache.block(), t_cache.view().size);
    if (info > 0) {
        printMsg(" WARNING: eigen solver (DSYEV): %d off-diagonal elements did not converge\n",
                 static_cast<int>(info));
        return finish(kSymEigenNoConvergence);
    }
    return finish(info < 0 ? kSymEigenBadArgument : kSymEigenOk);
}

}  // namespace zq::geometry
