// Sparse symmetric solver of the minimiser's preconditioner: minimum-degree ordering, symbolic and modified
// numeric factorisation, solve.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zq::minimisers {

// Allocator whose resize leaves new elements unset. The workspace is sized generously and every stage writes
// the places it reads first, so zero-filling it only touched pages that were never used.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Row-compressed upper triangle with 1-based indices, stored in 0-based arrays: row k (1..n) starts at
// ia[k - 1], ia[n] is one past the last entry; ja[e - 1] and a[e - 1] are entry e.
//
// The workspace stands for nsp reals that the stages share. Its integer view holds two integers per real;
// the two views are kept in separate arrays so that no value is read through the other's type, but every
// size test counts them as the one shared array.
struct SparseWorkspace {
    std::vector<int32_t, UnsetAllocator<int32_t>> isp;  // 2 * nsp integers, unset until a stage writes them
    std::vector<double, UnsetAllocator<double>> rsp;    // nsp reals, likewise
    int32_t nsp = 0;
    // Layout of the last symbolic factorisation (0-based offsets).
    int32_t juEnd = 0;         // integers used by IJU, IU, JL and JU
    int32_t uStart = 0;        // first real of U
    int32_t dStart = 0;        // first real of D
    int32_t tmpStart = 0;      // first real of TMP
    int32_t factorN = 0;       // order of the symbolic factorisation, 0 before one
    bool denseFactor = false;  // U is the full upper triangle, its rows packed in column order
    // The four rows a dense factorisation builds at a time, by column.
    std::vector<double> denseRows;
    // The last ordering with reorder (path 4) and the last symbolic factorisation that succeeded, with the
    // inputs they came from: a minimiser refreshing an unchanged pattern repeats neither. n < 0: none.
    struct OrderMemo {
        int n = -1, nsp = 0;
        std::vector<int32_t> inIa, inJa;                         // the pattern as given
        std::vector<int32_t> p, ip, ia, ja;                      // the results
        std::vector<int32_t, UnsetAllocator<int32_t>> placedAt;  // where each given entry went
        std::vector<double, UnsetAllocator<double>> values;      // room to move the values
    } orderMemo;
    struct SymbolicMemo {
        int n = -1, nsp = 0;
        std::vector<int32_t> p, ip, ia, ja;
        // For a dense factor, where each given entry goes in its row of the numeric stage: the column in the
        // new order (0-based), -1 for the diagonal, -2 for an entry the stage leaves out; empty when unknown.
        std::vector<int32_t> target;
        // For each row in the new order whose given entries are its diagonal and then entries going to
        // consecutive places: the first of those places; -1 for any other row.
        std::vector<int32_t> runFrom;
    } symbolicMemo;

    // Makes room for nsp reals; keeps the contents when already large enough. 0, or 1 when memory runs out.
    int reserve(int32_t reals);
};

// Paths of orderSparseSystem.
enum : int {
    kOrderOnly = 1,
    kOrderAndReorder = 2,
    kReorderGiven = 3,
    kOrderReorderDiagFirst = 4,
    kReorderGivenDiagFirst = 5,
};
// Paths of solveSymmetricSystem.
enum : int {
    kSolveFull = 1,          // symbolic, numeric, solve
    kSolveNumericSolve = 2,  // numeric, solve
    kSolveOnly = 3,          // solve with the last factors
    kSolveSymbolic = 4,      // symbolic only; shortage of factor room reported as 12n + 1 + k
    kSolveSymbolicNumeric = 5,
    kSolveNumeric = 6,
};

// Minimum-degree ordering (p[k - 1] = input row placed k-th, ip its inverse, 1-based values) and symmetric
// reorder of ia/ja/a in place. Paths 3 and 5 take p/ip as given. flag: 0, 9n+k, 10n+1, 11n+1.
void orderSparseSystem(int n, int32_t* ia, int32_t* ja, double* a, int32_t* p, int32_t* ip, int nsp,
                       SparseWorkspace& ws, int path, int* flag);

// Staged driver: z = M^-1 b on the solving paths. esp receives the excess storage of the symbolic factor.
// flag: 0; -k when pivots were modified (k the input row with the largest change); 2n+k, 6n+k, 7n+1, 10n+1,
// 11n+1, 12n+1+k.
void solveSymmetricSystem(int n, const int32_t* p, const int32_t* ip, const int32_t* ia, const int32_t* ja,
                          const double* a, const double* b, double* z, int nsp, SparseWorkspace& ws, int* esp,
                          int path, int* flag);

// The factor of the last numeric factorisation, for checks: d the pivots (new order), u the unit upper
// triangle's off-diagonal entries as (row, column, value) in the new order, 1-based.
struct SparseFactorView {
    std::vector<double> d;
    std::vector<int32_t> row, column;
    std::vector<double> value;
};
SparseFactorView sparseFactorView(int n, const SparseWorkspace& ws);

}  // namespace zq::minimisers
