// Tests of the symmetric eigen solver: LAPACK agreement, its edge cases, workspace, threads and failures.
#include "mechanics/geometry/sym_eigen.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runtime/counted_alloc.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

namespace zq::geometry {
namespace {

// Acceptance figures, relative to the Frobenius norm of A:
constexpr double kEigenvalueTol = 1e-10;  // |lambda - lambda(dsyev)|
// Ten times looser than the eigenvalue figure: a small off-diagonal remainder e turns an
// eigenvector by about e/gap, but moves its eigenvalue only by about e^2/gap when the eigenvalues
// are well separated.
constexpr double kResidualTol =
    1e-9;                            // |Av - lambda v|: the sweeps stop once |e| <= 1e-9 (scaled when small)
constexpr double kOrthoTol = 1e-10;  // |v_i . v_j - delta_ij|, absolute (unit vectors)

using Matrix = std::vector<double>;  // n blocks of n, element (i, j) at j·n + i from 0

// Symmetric matrix with entries base + spread·U(-1, 1).
Matrix randomSymmetric(int n, double base, double spread, unsigned seed) {
    // The engine depends on the seed alone, so a failing case can be run again with the same
    // matrix.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    Matrix a(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        // One draw serves (i, j) and (j, i), which makes the matrix symmetric to the bit; n = 3
        // takes 6 draws for 9 elements.
        for (int i = j; i < n; ++i) a[j * n + i] = a[i * n + j] = base + spread * uniform(rng);
    }
    return a;
}

// Root of the sum of squares over both triangles. It bounds the largest |lambda| from above, so
// tolerances multiplied by it follow the scale of the matrix.
double frobenius(const Matrix& a) {
    double sum = 0.0;
    for (double x : a) sum += x * x;
    return std::sqrt(sum);
}

// Takes the matrix by value because dsyev overwrites its input, even with 'N' (eigenvalues only).
// 'L' reads the lower triangle, and w comes back ascending, so callers can compare index by index.
std::vector<double> lapackEigenvalues(Matrix a, int n) {
    std::vector<double> w(n);
    EXPECT_EQ(LAPACKE_dsyev(LAPACK_COL_MAJOR, 'N', 'L', n, a.data(), n, w.data()), 0);
    return w;
}

// Residual and orthonormality of the eigenpairs in `vectors`/`values` for the original matrix `a`.
void expectEigenpairs(const Matrix& a, int n, const Matrix& vectors, const std::vector<double>& values,
                      const std::string& what) {
    // The floor keeps the division below defined for a zero matrix: 0 / min gives 0, where 0 / 0
    // would give a NaN.
    const double norm = std::max(frobenius(a), std::numeric_limits<double>::min());
    double worstResidual = 0.0, worstOrtho = 0.0;
    std::vector<double> av(n);
    for (int k = 0; k < n; ++k) {
        const double* v = &vectors[static_cast<size_t>(k) * n];
        std::fill(av.begin(), av.end(), 0.0);
        for (int j = 0; j < n; ++j) {
            // Adds v[j] times column j, so A·v is built along the storage order. Both triangles of
            // a are read; it must be the full symmetric matrix as it was before the solver
            // overwrote its copy.
            for (int i = 0; i < n; ++i) av[i] += a[j * n + i] * v[j];
        }
        double r2 = 0.0;
        for (int i = 0; i < n; ++i) r2 += (av[i] - values[k] * v[i]) * (av[i] - values[k] * v[i]);
        worstResidual = std::max(worstResidual, std::sqrt(r2) / norm);
        // l runs up to and including k: each pair is taken once, and l == k checks the unit
        // length.
        for (int l = 0; l <= k; ++l) {
            const double* w = &vectors[static_cast<size_t>(l) * n];
            double dot = 0.0;
            for (int i = 0; i < n; ++i) dot += v[i] * w[i];
            worstOrtho = std::max(worstOrtho, std::fabs(dot - (k == l ? 1.0 : 0.0)));
        }
    }
    EXPECT_LE(worstResidual, kResidualTol) << what;
    EXPECT_LE(worstOrtho, kOrthoTol) << what;
}

TEST(SymEigen, AgreesWithLapackOnRandomMatrices) {
    struct Case {
        int n;
        double base, spread;  // entries base + spread·U(-1, 1)
        const char* what;
    };
    // The spread of scales tests that the solver's stopping rule is relative. For order 25 and
    // spread 1e-6 the norm is about 25·1e-6/sqrt(3) = 1.4e-5, so the residual may be only about
    // 1.4e-14; stopping at an absolute 1e-9 would not reach that.
    const Case kCases[] = {
        {1, 0.0, 1.0, "order 1"},           {2, 0.0, 1.0, "order 2"},
        {3, 0.0, 1.0, "order 3"},           {7, 0.0, 1.0, "order 7"},
        {40, 0.0, 1.0, "order 40"},         {120, 0.0, 100.0, "order 120, Hessian-sized entries"},
        {300, 0.0, 1.0, "order 300"},       {25, 0.0, 1e-6, "small norm"},
        {25, 1e9, 1e7, "entries near 1e9"}, {12, 1e9, 1.0, "entries 1e9, differing in the last digits"},
        {25, 0.0, 1e12, "large norm"},
    };
    unsigned seed = 1;
    for (const auto& c : kCases) {
        const Matrix a = randomSymmetric(c.n, c.base, c.spread, seed++);
        const double norm = frobenius(a);
        // The solver replaces the matrix by its eigenvectors, so it gets a copy; a is still needed
        // for the norm, the reference and the residual.
        Matrix vectors = a;
        std::vector<double> values(c.n);
        int n = c.n;
        ASSERT_EQ(symEigen(&n, vectors.data(), values.data()), kSymEigenOk) << c.what;
        EXPECT_EQ(symEigenStatus(), kSymEigenOk);

        const std::vector<double> reference = lapackEigenvalues(a, c.n);
        for (int k = 0; k < c.n; ++k) {
            EXPECT_NEAR(values[k], reference[k], kEigenvalueTol * norm) << c.what << ", eigenvalue " << k;
            // The order is checked exactly, without tolerance; equal neighbours are allowed.
            if (k > 0) {
                EXPECT_LE(values[k - 1], values[k]) << c.what;
            }
        }
        expectEigenpairs(a, c.n, vectors, values, c.what);
    }
}

TEST(SymEigen, EveryEntryGivesTheSameContract) {
    const int order = 31;
    const Matrix a = randomSymmetric(order, 0.0, 1.0, 77);
    using Entry = std::function<int(int*, double*, double*)>;
    struct Case {
        const char* what;
        Entry solve;
    };
    const Case kCases[] = {
        {"symEigen", [](int* n, double* m, double* w) { return symEigen(n, m, w); }},
        {"symEigenBlock",
         [](int* n, double* m, double* w) {
             // Allocated to the exact size, so that a write past the end leaves the heap block and
             // a memory checker can see it.
             std::vector<double> block(symEigenBlockSize(*n));  // exactly the documented size
             return symEigenBlock(n, m, w, block.data());
         }},
        {"symEigenArrays",
         [](int* n, double* m, double* w) {
             // Seven separate arrays of n elements each, four real and three integer, in place of
             // the single block.
             std::vector<double> e(*n), d(*n), e2(*n), u(*n);
             std::vector<int> first(*n), second(*n), third(*n);
             return symEigenArrays(n, m, w, e.data(), d.data(), e2.data(), first.data(), second.data(),
                                   third.data(), u.data());
         }},
    };
    // Reference run with the cached workspace; the other entries are compared with it below.
    Matrix ownVectors = a;
    std::vector<double> ownValues(order);
    int n = order;
    ASSERT_EQ(symEigen(&n, ownVectors.data(), ownValues.data()), kSymEigenOk);
    for (const auto& c : kCases) {
        // The system's own algorithm: the same numbers to the bit, signs included, whatever the workspace.
        Matrix vectors = a;
        std::vector<double> values(order);
        ASSERT_EQ(c.solve(&n, vectors.data(), values.data()), kSymEigenOk) << c.what;
        EXPECT_EQ(values, ownValues) << c.what;
        EXPECT_EQ(vectors, ownVectors) << c.what;
    }

    // DSYEV: the same eigenvalues and eigenpairs up to sign.
    Matrix vectors = a;
    std::vector<double> values(order);
    ASSERT_EQ(symEigenLapack(&n, vectors.data(), values.data()), kSymEigenOk);
    for (int k = 0; k < order; ++k) EXPECT_NEAR(values[k], ownValues[k], kEigenvalueTol * frobenius(a));
    // An eigenvector is defined only up to its sign, so the DSYEV vectors are judged by residual
    // and orthonormality and not compared element by element.
    expectEigenpairs(a, order, vectors, values, "symEigenLapack");
}

TEST(SymEigen, NeedsNoSweepWhenOffDiagonalIsNegligible) {
    // Diagonal or tridiagonal input with |off-diagonal| <= 1e-9: no reflection, no sweep, so the eigenvalues
    // are the diagonal exactly and the blocks exact unit vectors, in the stable ascending order.
    struct Case {
        std::vector<double> diagonal;
        double offDiagonal;
        std::vector<int> rowOfBlock;  // block k holds the unit vector of this row (from 0)
    };
    // Example: diagonal {3, 1, 2} sorts to 1, 2, 3, which stood in rows 1, 2, 0.
    const Case kCases[] = {
        {{3, 1, 2}, 0.0, {1, 2, 0}},
        {{2, 1, 2, 1}, 0.0, {1, 3, 0, 2}},  // equal eigenvalues keep their order
        {{5, 4, 3, 2, 1}, 0.0, {4, 3, 2, 1, 0}},
        {{4, -1, 2, 0.5}, 1e-10, {1, 3, 2, 0}},
        {{-7, 7}, -1e-9, {0, 1}},
    };
    for (const auto& c : kCases) {
        int n = static_cast<int>(c.diagonal.size());
        Matrix a(static_cast<size_t>(n) * n, 0.0);
        for (int i = 0; i < n; ++i) a[i * n + i] = c.diagonal[i];
        for (int i = 0; i + 1 < n; ++i) a[i * n + i + 1] = a[(i + 1) * n + i] = c.offDiagonal;
        std::vector<double> values(n);
        ASSERT_EQ(symEigen(&n, a.data(), values.data()), kSymEigenOk);
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(values[k], c.diagonal[c.rowOfBlock[k]]) << "eigenvalue " << k;
            // Exact comparison shows that no rotation took place. With 4 and -1 coupled by 1e-10,
            // even one would tilt the vectors by about 1e-10/5 = 2e-11, while the eigenvalues
            // would move by only 2e-21, which rounding hides.
            for (int i = 0; i < n; ++i) EXPECT_EQ(a[k * n + i], i == c.rowOfBlock[k] ? 1.0 : 0.0);
        }
    }
}

TEST(SymEigen, OrdersZeroAndOne) {
    const double kSentinel = -123.0;
    for (int order : {0, -3}) {
        double matrix = kSentinel, value = kSentinel;
        EXPECT_EQ(symEigen(&order, &matrix, &value), kSymEigenOk);
        EXPECT_EQ(symEigenLapack(&order, &matrix, &value), kSymEigenOk);
        // A null block is accepted here because an order of 0 or less returns before any workspace
        // is used.
        EXPECT_EQ(symEigenBlock(&order, &matrix, &value, nullptr), kSymEigenOk);
        EXPECT_EQ(matrix, kSentinel);
        EXPECT_EQ(value, kSentinel);
    }
    int one = 1;
    double matrix = -2.5, value = 0.0;
    EXPECT_EQ(symEigen(&one, &matrix, &value), kSymEigenOk);
    EXPECT_EQ(value, -2.5);
    // The single element is overwritten too: -2.5 goes out as the eigenvalue and the unit vector
    // (1) takes its place.
    EXPECT_EQ(matrix, 1.0);
}

TEST(SymEigen, ReadsOnlyTheLowerTriangle) {
    const int order = 9;
    const Matrix a = randomSymmetric(order, 0.0, 1.0, 5);
    Matrix garbled = a;
    for (int j = 0; j < order; ++j) {
        // In block j the rows i < j lie above the diagonal. NaN spreads through arithmetic, so
        // reading one of these elements would show in the results.
        for (int i = 0; i < j; ++i) garbled[j * order + i] = std::numeric_limits<double>::quiet_NaN();
    }
    for (auto solve : {symEigen, symEigenLapack}) {
        Matrix clean = a, dirty = garbled;
        std::vector<double> cleanValues(order), dirtyValues(order);
        int n = order;
        solve(&n, clean.data(), cleanValues.data());
        solve(&n, dirty.data(), dirtyValues.data());
        EXPECT_EQ(cleanValues, dirtyValues);
        // NaN is unequal to itself, so this also proves that no planted NaN is left in the output.
        EXPECT_EQ(clean, dirty);
    }
}

TEST(SymEigen, WorkspaceCacheGrowsAndReleases) {
    // A fresh thread starts with an empty cache; run the whole sequence there.
    std::thread([] {
        const int kCurrent = 1;
        // Taken before the first reservation, so memory already counted elsewhere drops out of the
        // differences below.
        const int64_t before = allocStat(&kCurrent);
        EXPECT_EQ(symEigenWork().order, 0);

        int n = 50;
        ASSERT_EQ(symEigenReserve(&n), kSymEigenOk);
        const double* block = symEigenWork().block;
        EXPECT_EQ(symEigenWork().order, 50);
        // The size is 5n + 10 reals: 5·50 + 10 = 260.
        EXPECT_EQ(symEigenWork().size, 260);

        n = 10;  // smaller order: the same block serves
        Matrix a = randomSymmetric(n, 0.0, 1.0, 3);
        std::vector<double> w(n);
        ASSERT_EQ(symEigen(&n, a.data(), w.data()), kSymEigenOk);
        EXPECT_EQ(symEigenWork().block, block);
        EXPECT_EQ(symEigenWork().size, 260);

        n = 60;  // larger order: a new block, the old one released
        a = randomSymmetric(n, 0.0, 1.0, 4);
        w.resize(n);
        ASSERT_EQ(symEigen(&n, a.data(), w.data()), kSymEigenOk);
        EXPECT_EQ(symEigenWork().order, 60);
        EXPECT_EQ(symEigenWork().size, 310);
        // Only the new block of 5·60 + 10 = 310 reals may remain counted; had the old one been
        // kept, the difference would be 570 reals.
        EXPECT_EQ(allocStat(&kCurrent) - before, 310 * int64_t{sizeof(double)});

        n = 70;  // the DSYEV entry grows the same cache
        a = randomSymmetric(n, 0.0, 1.0, 5);
        w.resize(n);
        ASSERT_EQ(symEigenLapack(&n, a.data(), w.data()), kSymEigenOk);
        EXPECT_EQ(symEigenWork().size, 360);

        n = 5;  // reserving always replaces, even with a smaller block
        ASSERT_EQ(symEigenReserve(&n), kSymEigenOk);
        EXPECT_EQ(symEigenWork().size, 35);
        EXPECT_EQ(allocStat(&kCurrent) - before, 35 * int64_t{sizeof(double)});
    }).join();
}

TEST(SymEigen, ThreadsSolveInTheirOwnWorkspace) {
    // Each thread grows, shrinks and uses its cache; a shared block would corrupt the results (or trip ASan).
    constexpr int kThreads = 6;
    constexpr int kRounds = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::mt19937 rng(100 + t);
            for (int round = 0; round < kRounds; ++round) {
                // Orders 4 to 43, so the cache of a thread meets both larger and smaller orders
                // from round to round.
                int n = 4 + static_cast<int>(rng() % 40);
                // Rounds 3, 7 and 11 replace the cache by one for order 2 (20 reals); the solve
                // that follows needs at least order 4 and has to grow it again.
                if (round % 4 == 3) {
                    int small = 2;
                    symEigenReserve(&small);
                }
                const Matrix a = randomSymmetric(n, 0.0, 1.0, 1000 * t + round);
                Matrix vectors = a;
                std::vector<double> values(n);
                // Workers count failures in an atomic, and the main thread asserts once after the
                // joins.
                if (symEigen(&n, vectors.data(), values.data()) != kSymEigenOk) ++failures;
                const std::vector<double> reference = lapackEigenvalues(a, n);
                for (int k = 0; k < n; ++k) {
                    if (std::fabs(values[k] - reference[k]) > kEigenvalueTol * frobenius(a)) ++failures;
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(SymEigen, SweepLimitWarnsAndSetsStatus) {
    const int order = 12;
    const Matrix a = randomSymmetric(order, 0.0, 1.0, 9);
    Matrix vectors = a;
    std::vector<double> values(order);
    int n = order;
    {
        zq::test::MessageCapture capture;
        // The setter returns the previous limit, here the default.
        EXPECT_EQ(setSymEigenMaxSweeps(1), kSymEigenMaxSweeps);
        EXPECT_EQ(symEigen(&n, vectors.data(), values.data()), kSymEigenNoConvergence);
        // Must be undone before the later solve, which is expected to converge.
        setSymEigenMaxSweeps(0);  // back to the default
        EXPECT_EQ(symEigenStatus(), kSymEigenNoConvergence);
        EXPECT_NE(capture.text().find("not converged after 1 sweeps"), std::string::npos) << capture.text();
    }
    // Best estimates are still delivered, finite and ascending.
    for (int k = 0; k < order; ++k) {
        EXPECT_TRUE(std::isfinite(values[k]));
        if (k > 0) {
            EXPECT_LE(values[k - 1], values[k]);
        }
    }
    // The failed run left its estimates in vectors, so the input is loaded again.
    vectors = a;
    EXPECT_EQ(symEigen(&n, vectors.data(), values.data()), kSymEigenOk);
    EXPECT_EQ(symEigenStatus(), kSymEigenOk);
}

TEST(SymEigen, WorkspaceThatCannotBeHadIsReported) {
    std::thread([] {
        zq::test::MessageCapture capture;
        int n = 4;
        ASSERT_EQ(symEigenReserve(&n), kSymEigenOk);
        // Snapshot of the block's address and size, to compare with after the refused requests.
        const SymEigenWork kept = symEigenWork();

        // 5n + 10 reals do not fit the allocator's count: reported, the old block kept, nothing touched.
        int huge = INT_MAX / 4;
        const double kSentinel = 42.0;
        // One double stands in for a huge matrix, so the entries have to refuse before they touch
        // either argument.
        double matrix = kSentinel, value = kSentinel;
        EXPECT_EQ(symEigenReserve(&huge), kSymEigenNoMemory);
        EXPECT_EQ(symEigen(&huge, &matrix, &value), kSymEigenNoMemory);
        EXPECT_EQ(symEigenStatus(), kSymEigenNoMemory);
        EXPECT_EQ(symEigenLapack(&huge, &matrix, &value), kSymEigenNoMemory);
        EXPECT_EQ(matrix, kSentinel);
        EXPECT_EQ(value, kSentinel);
        EXPECT_EQ(symEigenWork().block, kept.block);
        EXPECT_EQ(symEigenWork().size, kept.size);
        EXPECT_NE(capture.text().find("no memory for the eigen solver"), std::string::npos) << capture.text();

        // Reserving rejects a negative order, whereas the solvers treat it as an empty problem and
        // return kSymEigenOk.
        int negative = -1;
        EXPECT_EQ(symEigenReserve(&negative), kSymEigenBadArgument);
        EXPECT_EQ(symEigenWork().block, kept.block);
    }).join();
}

}  // namespace
}  // namespace zq::geometry
