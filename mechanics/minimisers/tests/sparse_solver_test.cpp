// Tests of the sparse symmetric solver against LAPACK and against a dense modified factorisation.
#include "mechanics/minimisers/sparse_solver.h"

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace zq::minimisers {
namespace {

// Upper triangle, 1-based, row-compressed.
struct Csr {
    int n = 0;
    std::vector<int32_t> ia, ja;
    std::vector<double> a;
};

// Dense symmetric matrix to CSR upper triangle (entries that are exactly 0 off the diagonal are left out).
Csr toCsr(const std::vector<double>& m, int n) {
    Csr c;
    c.n = n;
    c.ia.push_back(1);
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            if (j != i && m[i * n + j] == 0.0) continue;
            c.ja.push_back(j + 1);
            c.a.push_back(m[i * n + j]);
        }
        c.ia.push_back(static_cast<int32_t>(c.ja.size()) + 1);
    }
    return c;
}

// Random sparse symmetric matrix: about `perRow` off-diagonal entries a row in [-1, 1]; diagonal given by
// diag(rowSum) of the absolute off-diagonal sums of the row.
template <typename DiagFn>
std::vector<double> randomSymmetric(int n, int perRow, unsigned seed, DiagFn diag) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::uniform_int_distribution<int> col(0, n - 1);
    std::vector<double> m(static_cast<size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < perRow; ++k) {
            const int j = col(gen);
            if (j == i) continue;
            const double v = val(gen);
            m[i * n + j] = m[j * n + i] = v;
        }
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j)
            if (j != i) s += std::fabs(m[i * n + j]);
        m[i * n + i] = diag(i, s, gen);
    }
    return m;
}

struct Factored {
    Csr csr;  // reordered
    std::vector<int32_t> p, ip;
    SparseWorkspace ws;
    int nsp = 0;
    int orderFlag = 0, flag = 0, esp = 0;
};

// Orders (path 4) and factorises (path 5) a copy of m.
Factored factorise(const std::vector<double>& m, int n) {
    Factored f;
    f.csr = toCsr(m, n);
    f.p.resize(n);
    f.ip.resize(n);
    for (int k = 0; k < n; ++k) f.p[k] = f.ip[k] = k + 1;
    const int entries = f.csr.ia[n] - 1;
    f.nsp = 4 * entries + 3 * n + 10 + n * n;  // generous: dense factor room
    f.ws.reserve(f.nsp);
    orderSparseSystem(n, f.csr.ia.data(), f.csr.ja.data(), f.csr.a.data(), f.p.data(), f.ip.data(), f.nsp,
                      f.ws, kOrderReorderDiagFirst, &f.orderFlag);
    if (f.orderFlag == 0)
        solveSymmetricSystem(n, f.p.data(), f.ip.data(), f.csr.ia.data(), f.csr.ja.data(), f.csr.a.data(),
                             nullptr, nullptr, f.nsp, f.ws, &f.esp, kSolveSymbolicNumeric, &f.flag);
    return f;
}

TEST(SparseSolver, DominantSystemsAgreeWithDposv) {
    struct Case {
        int n, perRow;
        unsigned seed;
    } cases[] = {{1, 0, 1}, {2, 1, 2}, {7, 2, 3}, {40, 3, 4}, {150, 4, 5}, {300, 6, 6}, {30, 400, 7}};
    for (const Case& c : cases) {
        const int n = c.n;
        auto m = randomSymmetric(n, c.perRow, c.seed, [](int, double s, std::mt19937& g) {
            return 1.0 + s * (1.5 + 0.5 * (g() % 3));
        });
        Factored f = factorise(m, n);
        ASSERT_EQ(f.orderFlag, 0) << n;
        ASSERT_EQ(f.flag, 0) << "no pivot of a dominant matrix is modified, n=" << n;
        if (c.perRow >= n) {
            EXPECT_TRUE(f.ws.denseFactor) << "a filled-in factor takes the dense loops";
        }
        std::mt19937 gen(c.seed + 100);
        std::uniform_real_distribution<double> val(-2.0, 2.0);
        std::vector<double> b(n), z(n, 0.0);
        for (double& v : b) v = val(gen);
        int flag = 0, esp = 0;
        solveSymmetricSystem(n, f.p.data(), f.ip.data(), f.csr.ia.data(), f.csr.ja.data(), f.csr.a.data(),
                             b.data(), z.data(), f.nsp, f.ws, &esp, kSolveOnly, &flag);
        ASSERT_EQ(flag, 0);
        std::vector<double> dense = m, x = b;
        ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', n, 1, dense.data(), n, x.data(), 1), 0);
        double scale = 0.0, diff = 0.0;
        for (int i = 0; i < n; ++i) {
            scale = std::max(scale, std::fabs(x[i]));
            diff = std::max(diff, std::fabs(z[i] - x[i]));
        }
        EXPECT_LE(diff, 1e-10 * scale) << "n=" << n;

        // Path 1 from a fresh ordering gives the same solution in one call.
        Csr again = toCsr(m, n);
        std::vector<int32_t> p(n), ip(n);
        for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
        SparseWorkspace ws;
        int fo = 0;
        orderSparseSystem(n, again.ia.data(), again.ja.data(), again.a.data(), p.data(), ip.data(), f.nsp, ws,
                          kOrderReorderDiagFirst, &fo);
        ASSERT_EQ(fo, 0);
        std::vector<double> z2(n, 0.0);
        solveSymmetricSystem(n, p.data(), ip.data(), again.ia.data(), again.ja.data(), again.a.data(),
                             b.data(), z2.data(), f.nsp, ws, &esp, kSolveFull, &flag);
        ASSERT_EQ(flag, 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(z2[i], x[i], 1e-10 * scale);
    }
}

// Dense factorisation with the modified-pivot rule in the new order: the pivots d and the largest change.
struct DenseModified {
    std::vector<double> d;
    int changedNew = 0;  // 1-based position in the new order, 0 none
};

DenseModified denseModified(const std::vector<double>& m, int n, const std::vector<int32_t>& p) {
    std::vector<double> pm(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) pm[i * n + j] = m[(p[i] - 1) * n + (p[j] - 1)];
    double xi = 0.0, gamma = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j)
            (i == j ? gamma : xi) = std::max(i == j ? gamma : xi, std::fabs(pm[i * n + j]));
    const double invBeta2 = 1.0 / std::max({std::max(xi / n, 1e-6), 1e-6, gamma});
    const double delta = std::max(1e-6 * std::max(gamma, xi), 1e-6);
    DenseModified out;
    out.d.assign(n, 0.0);
    std::vector<double> l(static_cast<size_t>(n) * n, 0.0);  // L[k][j] = c_kj / d_k for j > k
    double largest = 0.0;
    for (int k = 0; k < n; ++k) {
        double c = pm[k * n + k];
        for (int i = 0; i < k; ++i) c -= l[i * n + k] * l[i * n + k] * out.d[i];
        double theta = 0.0;
        std::vector<double> row(n, 0.0);
        for (int j = k + 1; j < n; ++j) {
            double v = pm[k * n + j];
            for (int i = 0; i < k; ++i) v -= l[i * n + k] * l[i * n + j] * out.d[i];
            row[j] = v;
            theta = std::max(theta, std::fabs(v));
        }
        const double d = std::max({theta * theta * invBeta2, delta, std::fabs(c)});
        out.d[k] = d;
        if (d - c > 0.0 && d - c > largest) {
            largest = d - c;
            out.changedNew = k + 1;
        }
        for (int j = k + 1; j < n; ++j) l[k * n + j] = row[j] / d;
    }
    return out;
}

TEST(SparseSolver, MostlyFilledFactorsTakeTheDenseLoops) {
    // Every pair but one: the factor misses one entry, runs as the full triangle (the entry an explicit
    // zero) and solves as LAPACK does; a sparse chain keeps the sparse loops.
    for (const bool chain : {false, true}) {
        const int n = 12;
        std::vector<double> m(static_cast<size_t>(n) * n, 0.0);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (i != j && (chain ? std::abs(i - j) == 1 : (i + j != 1)))
                    m[i * n + j] = 0.1 * (1 + (i + j) % 5);
        for (int i = 0; i < n; ++i) m[i * n + i] = 4.0 + i;
        Factored f = factorise(m, n);
        ASSERT_EQ(f.orderFlag, 0);
        ASSERT_EQ(f.flag, 0);
        EXPECT_EQ(f.ws.denseFactor, !chain);
        std::vector<double> b(n), z(n, 0.0);
        for (int i = 0; i < n; ++i) b[i] = 1.0 - 0.3 * i;
        int flag = 0, esp = 0;
        solveSymmetricSystem(n, f.p.data(), f.ip.data(), f.csr.ia.data(), f.csr.ja.data(), f.csr.a.data(),
                             b.data(), z.data(), f.nsp, f.ws, &esp, kSolveOnly, &flag);
        ASSERT_EQ(flag, 0);
        std::vector<double> dense = m, x = b;
        ASSERT_EQ(LAPACKE_dposv(LAPACK_ROW_MAJOR, 'U', n, 1, dense.data(), n, x.data(), 1), 0);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(z[i], x[i], 1e-12) << i << (chain ? " chain" : " full");
    }
}

TEST(SparseSolver, ModifiedPivotsOfIndefiniteSystems) {
    struct Case {
        int n, perRow;
        unsigned seed;
        double diagScale;  // diagonal = diagScale * row sum, sign alternating for the indefinite cases
        bool indefinite;
    } cases[] = {{1, 0, 11, -2.0, true},   {6, 2, 12, 0.3, true},     {30, 3, 13, 0.5, true},
                 {80, 4, 14, 0.2, false},  {120, 3, 15, 1.0, true},   {60, 5, 16, 0.05, false},
                 {24, 400, 17, 0.3, true}, {20, 400, 18, 0.05, false}};
    for (const Case& c : cases) {
        const int n = c.n;
        auto m = randomSymmetric(n, c.perRow, c.seed, [&](int i, double s, std::mt19937&) {
            const double base = c.diagScale * (s + 0.1);
            return c.indefinite && i % 3 == 1 ? -base : base;
        });
        Factored f = factorise(m, n);
        ASSERT_EQ(f.orderFlag, 0);
        if (c.perRow >= n) {
            EXPECT_TRUE(f.ws.denseFactor) << "a filled-in factor takes the dense loops";
        }
        const DenseModified ref = denseModified(m, n, f.p);
        const SparseFactorView v = sparseFactorView(n, f.ws);
        ASSERT_EQ(static_cast<int>(v.d.size()), n);
        for (int k = 0; k < n; ++k) {
            EXPECT_GT(v.d[k], 0.0) << "the factor is positive definite";
            EXPECT_NEAR(v.d[k], ref.d[k], 1e-9 * (1.0 + std::fabs(ref.d[k]))) << "pivot " << k << " n=" << n;
        }
        if (ref.changedNew == 0)
            EXPECT_EQ(f.flag, 0);
        else
            EXPECT_EQ(f.flag, -f.p[ref.changedNew - 1]) << "the row whose pivot changed most, n=" << n;

        // U^T D U equals the permuted matrix off the diagonal and on every unchanged pivot.
        std::vector<double> u(static_cast<size_t>(n) * n, 0.0), pm(static_cast<size_t>(n) * n);
        for (int k = 0; k < n; ++k) u[k * n + k] = 1.0;
        for (size_t e = 0; e < v.value.size(); ++e) u[(v.row[e] - 1) * n + (v.column[e] - 1)] = v.value[e];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) pm[i * n + j] = m[(f.p[i] - 1) * n + (f.p[j] - 1)];
        double scale = 0.0;
        for (double x : pm) scale = std::max(scale, std::fabs(x));
        for (int i = 0; i < n; ++i)
            for (int j = i; j < n; ++j) {
                double s = 0.0;
                for (int k = 0; k <= i; ++k) s += u[k * n + i] * v.d[k] * u[k * n + j];
                if (i != j) {
                    EXPECT_NEAR(s, pm[i * n + j], 1e-10 * scale) << i << "," << j << " n=" << n;
                } else {
                    EXPECT_GE(s - pm[i * n + i], -1e-10 * scale) << "pivots only grow";
                }
            }
    }
}

TEST(SparseSolver, FlagsOfBadInputAndShortRoom) {
    // A 4x4 tridiagonal matrix.
    const int n = 4;
    std::vector<double> m = {4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4, 1, 0, 0, 1, 4};
    {
        Csr c = toCsr(m, n);
        std::vector<int32_t> p(n), ip(n);
        for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
        SparseWorkspace ws;
        int flag = 0, esp = 0;
        orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), 200, ws, 7, &flag);
        EXPECT_EQ(flag, 11 * n + 1);
        orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), 2 * n, ws, 4, &flag);
        EXPECT_EQ(flag, 10 * n + 1) << "room below n for the ordering";
        solveSymmetricSystem(n, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             200, ws, &esp, 9, &flag);
        EXPECT_EQ(flag, 11 * n + 1);
        solveSymmetricSystem(n, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             5 * n + 1, ws, &esp, kSolveSymbolic, &flag);
        EXPECT_EQ(flag, 10 * n + 1) << "no room for the factor's subscripts";
    }
    {
        // Duplicate column in input row 2 (no reorder: identity order).
        Csr c;
        c.ia = {1, 3, 6, 8, 9};
        c.ja = {1, 2, 2, 3, 3, 3, 4, 4};
        c.a = {4, 1, 4, 1, 1, 4, 1, 4};
        std::vector<int32_t> p = {1, 2, 3, 4}, ip = p;
        SparseWorkspace ws;
        int flag = 0, esp = 0;
        solveSymmetricSystem(n, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             200, ws, &esp, kSolveSymbolic, &flag);
        EXPECT_EQ(flag, 2 * n + 2);
        // Every pair, one of them twice in row 2: still the repeat, not a complete factor.
        Csr full;
        full.ia = {1, 5, 9, 11, 12};
        full.ja = {1, 2, 3, 4, 2, 3, 3, 4, 3, 4, 4};
        full.a.assign(full.ja.size(), 1.0);
        solveSymmetricSystem(n, p.data(), ip.data(), full.ia.data(), full.ja.data(), full.a.data(), nullptr,
                             nullptr, 200, ws, &esp, kSolveSymbolic, &flag);
        EXPECT_EQ(flag, 2 * n + 2);
        // Every pair once, with room for n - 2 subscripts: the first row's n - 1 do not fit.
        full.ia = {1, 5, 8, 10, 11};
        full.ja = {1, 2, 3, 4, 2, 3, 4, 3, 4, 4};
        solveSymmetricSystem(n, p.data(), ip.data(), full.ia.data(), full.ja.data(), full.a.data(), nullptr,
                             nullptr, 5 * n + 1 + (n - 2), ws, &esp, kSolveSymbolic, &flag);
        EXPECT_EQ(flag, 6 * n + 1);
    }
    {
        // Path 4 with room for the subscripts but not for U: 12n + 1 + k, from which the caller sizes up.
        const int big = 60;
        auto dense = randomSymmetric(big, 8, 21, [](int, double s, std::mt19937&) { return s + 1.0; });
        Csr c = toCsr(dense, big);
        std::vector<int32_t> p(big), ip(big);
        for (int k = 0; k < big; ++k) p[k] = ip[k] = k + 1;
        SparseWorkspace ws;
        int fo = 0, flag = 0, esp = 0;
        const int roomy = 100000;
        orderSparseSystem(big, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), roomy, ws,
                          kOrderReorderDiagFirst, &fo);
        ASSERT_EQ(fo, 0);
        solveSymmetricSystem(big, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             roomy, ws, &esp, kSolveSymbolic, &flag);
        ASSERT_EQ(flag, 0);
        const int needed = roomy - esp;  // reals the factor needs
        const int nsp = needed - 3 * big - 5;
        solveSymmetricSystem(big, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             nsp, ws, &esp, kSolveSymbolic, &flag);
        ASSERT_GT(flag, 12 * big);
        EXPECT_EQ(flag / big, 12) << flag;
        EXPECT_EQ(flag, 12 * big + 1 + (-esp) / big);
        // Enlarged by (k + 1) units of n + 1 reals, as the minimiser does, the factorisation fits.
        const int k = flag % big;
        const int grown = nsp + (k + 1) * (big + 1);
        solveSymmetricSystem(big, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             grown, ws, &esp, kSolveSymbolicNumeric, &flag);
        EXPECT_EQ(flag, 0);
        // Path 6 on too small a workspace after a successful symbolic run: 7n+1.
        solveSymmetricSystem(big, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             nsp, ws, &esp, kSolveSymbolic, &flag);
        solveSymmetricSystem(big, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             nsp, ws, &esp, kSolveNumeric, &flag);
        EXPECT_EQ(flag, 7 * big + 1);
    }
}

// Fill-in of the factor: entries of U above the diagonal.
int fillOf(const Csr& base, const std::vector<int32_t>* order) {
    Csr c = base;
    const int n = c.n;
    std::vector<int32_t> p(n), ip(n);
    for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
    if (order) {
        p = *order;
        for (int k = 0; k < n; ++k) ip[p[k] - 1] = k + 1;
    }
    SparseWorkspace ws;
    const int nsp = 40 * (c.ia[n] + n) + n * 50;
    int flag = 0, esp = 0;
    orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), nsp, ws,
                      order ? kReorderGivenDiagFirst : kOrderReorderDiagFirst, &flag);
    EXPECT_EQ(flag, 0);
    solveSymmetricSystem(n, p.data(), ip.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr, nsp,
                         ws, &esp, kSolveSymbolic, &flag);
    EXPECT_EQ(flag, 0);
    return static_cast<int>(sparseFactorView(n, ws).value.size());
}

TEST(SparseSolver, MinimumDegreeOrderIsAPermutationAndCutsFill) {
    // Five-point Laplacian of a 12 x 12 grid: the natural order fills the band, minimum degree much less.
    const int side = 12, n = side * side;
    std::vector<double> m(static_cast<size_t>(n) * n, 0.0);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int i = r * side + c;
            m[i * n + i] = 4.0;
            if (c + 1 < side) m[i * n + i + 1] = m[(i + 1) * n + i] = -1.0;
            if (r + 1 < side) m[i * n + i + side] = m[(i + side) * n + i] = -1.0;
        }
    const Csr base = toCsr(m, n);
    Factored f = factorise(m, n);
    ASSERT_EQ(f.orderFlag, 0);
    std::set<int> seen(f.p.begin(), f.p.end());
    EXPECT_EQ(static_cast<int>(seen.size()), n);
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_EQ(*seen.rbegin(), n);
    for (int k = 0; k < n; ++k) EXPECT_EQ(f.ip[f.p[k] - 1], k + 1);
    std::vector<int32_t> natural(n);
    for (int k = 0; k < n; ++k) natural[k] = k + 1;
    const int fillNatural = fillOf(base, &natural);
    const int fillMd = fillOf(base, nullptr);
    EXPECT_LT(fillMd, fillNatural * 3 / 4) << fillMd << " vs " << fillNatural;
    // Every row keeps its diagonal first after the reorder.
    for (int i = 0; i < n; ++i) EXPECT_EQ(f.csr.ja[f.csr.ia[i] - 1], i + 1);
}

// The dense factor and solve in their plain form, one row at a time in the new order: row k takes the earlier
// rows in blocks of four (each entry's four terms summed in row order, then added), then the rest singly; the
// back substitution's dot products in four running sums. The solver's dense loops must give these bit for
// bit.
struct PlainDense {
    std::vector<double> u, dinv;  // u[i * n + j] for j > i: the multiplier where a later row eliminated it
    int changed = 0;              // input row of the largest pivot change, 0 none
};

PlainDense plainDenseFactor(const std::vector<double>& m, int n, const std::vector<int32_t>& p) {
    auto at = [&](int i, int j) { return m[(p[i] - 1) * n + (p[j] - 1)]; };
    double xi = 0.0, gamma = 0.0;
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j)
            if (j == i)
                gamma = std::max(gamma, std::fabs(at(i, j)));
            else if (at(i, j) != 0.0)
                xi = std::max(xi, std::fabs(at(i, j)));
    const double invBeta2 = 1.0 / std::max({xi / n < 1e-6 ? 1e-6 : xi / n, 1e-6, gamma});
    const double delta = std::max(1e-6 * std::max(gamma, xi), 1e-6);
    PlainDense f;
    f.u.assign(static_cast<size_t>(n) * n, 0.0);
    f.dinv.assign(n, 0.0);
    double* u = f.u.data();
    double largest = 0.0;
    for (int k = 0; k < n; ++k) {
        std::vector<double> w(n, 0.0);
        for (int j = k + 1; j < n; ++j) w[j] += at(k, j);
        double c = 0.0 + at(k, k);
        int i = 0;
        for (; i + 3 < k; i += 4) {
            double mult[4];
            for (int l = 0; l < 4; ++l) {
                mult[l] = -u[(i + l) * n + k] * f.dinv[i + l];
                c += mult[l] * u[(i + l) * n + k];
            }
            for (int j = k + 1; j < n; ++j)
                w[j] += mult[0] * u[i * n + j] + mult[1] * u[(i + 1) * n + j] + mult[2] * u[(i + 2) * n + j] +
                        mult[3] * u[(i + 3) * n + j];
            for (int l = 0; l < 4; ++l) u[(i + l) * n + k] = mult[l];
        }
        for (; i < k; ++i) {
            const double mult = -u[i * n + k] * f.dinv[i];
            c += mult * u[i * n + k];
            for (int j = k + 1; j < n; ++j) w[j] += mult * u[i * n + j];
            u[i * n + k] = mult;
        }
        double theta = 0.0;
        for (int j = k + 1; j < n; ++j) theta = std::max(theta, std::fabs(w[j]));
        const double d = std::max({theta * theta * invBeta2, delta, std::fabs(c)});
        f.dinv[k] = 1.0 / d;
        if (d - c > 0.0 && d - c > largest) {
            largest = d - c;
            f.changed = p[k];
        }
        for (int j = k + 1; j < n; ++j) u[k * n + j] = w[j];
    }
    return f;
}

std::vector<double> plainDenseSolve(const PlainDense& f, int n, const std::vector<int32_t>& p,
                                    const std::vector<double>& b) {
    std::vector<double> t(n), z(n);
    for (int k = 0; k < n; ++k) t[k] = b[p[k] - 1];
    for (int k = 0; k < n; ++k)
        for (int j = k + 1; j < n; ++j) t[j] += f.u[k * n + j] * t[k];
    for (int k = 0; k < n; ++k) t[k] *= f.dinv[k];
    for (int k = n - 1; k >= 0; --k) {
        double part[4] = {0.0, 0.0, 0.0, 0.0};
        int j = k + 1;
        for (; j + 3 < n; j += 4)
            for (int l = 0; l < 4; ++l) part[l] += f.u[k * n + j + l] * t[j + l];
        double s = t[k] + ((part[0] + part[1]) + (part[2] + part[3]));
        for (; j < n; ++j) s += f.u[k * n + j] * t[j];
        t[k] = s;
    }
    for (int k = 0; k < n; ++k) z[p[k] - 1] = t[k];
    return z;
}

TEST(SparseSolver, DenseLoopsMatchThePlainRowByRowForm) {
    // Orders around multiples of four (rows built four at a time, earlier blocks taken two at a time, the
    // forward solve's rows eight then four at a time, the last group short), every pair or every pair but one
    // (the factor's explicit zero), definite or indefinite (modified pivots): the factor, the pivots, the
    // changed row and the solution exactly as the plain form gives them.
    for (const int n : {1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 13, 16, 20, 31, 61}) {
        for (const bool missing : {false, true}) {
            for (const bool indefinite : {false, true}) {
                if (missing && n < 3) continue;
                std::mt19937 gen(1000u + n);
                std::uniform_real_distribution<double> val(-1.0, 1.0);
                std::vector<double> m(static_cast<size_t>(n) * n, 0.0);
                for (int i = 0; i < n; ++i)
                    for (int j = i + 1; j < n; ++j)
                        m[i * n + j] = m[j * n + i] = missing && i + j == 1 ? 0.0 : val(gen);
                for (int i = 0; i < n; ++i) m[i * n + i] = indefinite ? val(gen) : 2.0 + n * (1.0 + val(gen));
                Factored f = factorise(m, n);
                ASSERT_EQ(f.orderFlag, 0);
                ASSERT_LE(f.flag, 0);
                SCOPED_TRACE(::testing::Message() << "n=" << n << (missing ? " missing" : "")
                                                  << (indefinite ? " indefinite" : ""));
                if (n > 1) {
                    ASSERT_TRUE(f.ws.denseFactor);
                }
                const PlainDense plain = plainDenseFactor(m, n, f.p);
                EXPECT_EQ(-f.flag, plain.changed);
                if (indefinite && n > 4) {
                    EXPECT_NE(plain.changed, 0) << "the case reaches modified pivots";
                }
                const SparseFactorView view = sparseFactorView(n, f.ws);
                ASSERT_EQ(view.d.size(), static_cast<size_t>(n));
                for (int k = 0; k < n; ++k) EXPECT_EQ(view.d[k], 1.0 / plain.dinv[k]) << k;
                ASSERT_EQ(view.value.size(), static_cast<size_t>(n) * (n - 1) / 2);
                for (size_t e = 0; e < view.value.size(); ++e)
                    EXPECT_EQ(view.value[e], -plain.u[(view.row[e] - 1) * n + view.column[e] - 1])
                        << view.row[e] << "," << view.column[e];
                std::vector<double> b(n), z(n, 0.0);
                for (double& v : b) v = val(gen);
                int flag = 0, esp = 0;
                solveSymmetricSystem(n, f.p.data(), f.ip.data(), f.csr.ia.data(), f.csr.ja.data(),
                                     f.csr.a.data(), b.data(), z.data(), f.nsp, f.ws, &esp, kSolveOnly,
                                     &flag);
                ASSERT_EQ(flag, 0);
                EXPECT_EQ(z, plainDenseSolve(plain, n, f.p, b));
            }
        }
    }
}

TEST(SparseSolver, WhereARowsDiagonalSitsLeavesTheFactorAsItIs) {
    // The pivot rule's largest diagonal and off-diagonal magnitudes are found faster when a row's one
    // diagonal entry comes first; a row with it elsewhere, or split into two entries of which the first leads
    // the row, must give the same factor as the general scan. Given in the natural order (no reorder), each
    // row's entries placed as written; the indefinite diagonal brings modified pivots, which read both
    // maxima.
    const int n = 13;
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<double> m(static_cast<size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) m[i * n + j] = m[j * n + i] = j == i ? 6.0 * val(gen) : val(gen);
    enum Place { kFirst, kLast, kSplitFirst, kSplitSecond };
    auto factor = [&](Place place) {
        Csr c;
        c.n = n;
        c.ia.push_back(1);
        for (int i = 0; i < n; ++i) {
            const double d = m[i * n + i];
            if (place == kFirst || place == kSplitFirst) {
                c.ja.push_back(i + 1);
                c.a.push_back(place == kFirst ? d : 0.25 * d);
            }
            for (int j = i + 1; j < n; ++j) {
                c.ja.push_back(j + 1);
                c.a.push_back(m[i * n + j]);
                if (place == kSplitSecond && j == i + 1) {
                    c.ja.push_back(i + 1);
                    c.a.push_back(0.25 * d);
                }
            }
            if (place == kSplitSecond && i + 1 == n) {
                c.ja.push_back(i + 1);
                c.a.push_back(0.25 * d);
            }
            if (place != kFirst) {
                c.ja.push_back(i + 1);
                c.a.push_back(place == kLast ? d : 0.75 * d);
            }
            c.ia.push_back(static_cast<int32_t>(c.ja.size()) + 1);
        }
        std::vector<int32_t> p(n);
        for (int k = 0; k < n; ++k) p[k] = k + 1;
        const int nsp = 4 * (c.ia[n] - 1) + 3 * n + 10 + n * n;
        SparseWorkspace ws;
        ws.reserve(nsp);
        int flag = 0, esp = 0;
        solveSymmetricSystem(n, p.data(), p.data(), c.ia.data(), c.ja.data(), c.a.data(), nullptr, nullptr,
                             nsp, ws, &esp, kSolveSymbolicNumeric, &flag);
        EXPECT_LT(flag, 0) << "modified pivots";
        const SparseFactorView v = sparseFactorView(n, ws);
        EXPECT_EQ(v.d.size(), static_cast<size_t>(n));
        return std::make_pair(v.d, v.value);
    };
    EXPECT_EQ(factor(kFirst), factor(kLast));
    EXPECT_EQ(factor(kSplitFirst), factor(kSplitSecond));
}

TEST(SparseSolver, AnUnchangedPatternRepeatsItsOrderAndSymbolicFactor) {
    // A minimiser refreshing its Hessian orders and factorises the same pattern again with new values: the
    // workspace repeats the ordering and the symbolic stage it remembers. Everything must come out as from a
    // fresh workspace: order, reordered pattern and values, factor and solution; and a changed pattern or
    // room, or room too short for a stage, must not be taken for the remembered one.
    struct Run {
        std::vector<int32_t> p, ip, ia, ja;
        std::vector<double> a, d, u, z;
        int orderFlag = 0, flag = 0;
    };
    auto run = [](SparseWorkspace& ws, const Csr& given, int nsp) {
        const int n = given.n;
        Run r;
        r.ia = given.ia;
        r.ja = given.ja;
        r.a = given.a;
        r.p.assign(n, 0);
        r.ip.assign(n, 0);
        ws.reserve(nsp);
        orderSparseSystem(n, r.ia.data(), r.ja.data(), r.a.data(), r.p.data(), r.ip.data(), nsp, ws,
                          kOrderReorderDiagFirst, &r.orderFlag);
        if (r.orderFlag != 0) return r;
        int esp = 0;
        solveSymmetricSystem(n, r.p.data(), r.ip.data(), r.ia.data(), r.ja.data(), r.a.data(), nullptr,
                             nullptr, nsp, ws, &esp, kSolveSymbolic, &r.flag);
        if (r.flag > 0) return r;
        std::vector<double> b(n);
        for (int k = 0; k < n; ++k) b[k] = 1.0 + 0.1 * k;
        r.z.assign(n, 0.0);
        solveSymmetricSystem(n, r.p.data(), r.ip.data(), r.ia.data(), r.ja.data(), r.a.data(), b.data(),
                             r.z.data(), nsp, ws, &esp, kSolveNumericSolve, &r.flag);
        const SparseFactorView v = sparseFactorView(n, ws);
        r.d = v.d;
        r.u = v.value;
        return r;
    };
    auto expectSame = [](const Run& got, const Run& want) {
        EXPECT_EQ(got.orderFlag, want.orderFlag);
        EXPECT_EQ(got.flag, want.flag);
        EXPECT_EQ(got.p, want.p);
        EXPECT_EQ(got.ip, want.ip);
        EXPECT_EQ(got.ia, want.ia);
        EXPECT_EQ(got.ja, want.ja);
        EXPECT_EQ(got.a, want.a);
        EXPECT_EQ(got.d, want.d);
        EXPECT_EQ(got.u, want.u);
        EXPECT_EQ(got.z, want.z);
    };
    // A sparse pattern (the general ordering) and a complete one (the dense factor).
    for (const int perRow : {3, 0}) {
        const int n = perRow ? 40 : 13;
        SCOPED_TRACE(perRow ? "sparse" : "complete");
        auto values = [&](unsigned seed) {
            std::vector<double> m = randomSymmetric(n, perRow ? perRow : n, 50,
                                                    [](int, double s, std::mt19937&) { return s + 1.0; });
            std::mt19937 gen(seed);
            std::uniform_real_distribution<double> scale(0.5, 1.5);
            for (int i = 0; i < n; ++i)
                for (int j = i; j < n; ++j)
                    if (m[i * n + j] != 0.0) m[i * n + j] = m[j * n + i] = m[i * n + j] * scale(gen);
            return toCsr(m, n);
        };
        const Csr first = values(1), second = values(2);
        ASSERT_EQ(first.ja, second.ja);
        const int nsp = 4 * (first.ia[n] - 1) + 3 * n + 10 + n * n;
        SparseWorkspace kept;
        const Run once = run(kept, first, nsp);
        ASSERT_EQ(once.orderFlag, 0);
        ASSERT_LE(once.flag, 0);
        {
            SparseWorkspace fresh;
            expectSame(run(kept, second, nsp), run(fresh, second, nsp));
        }
        // Without the first row's first off-diagonal entry, then the first pattern with less room, then room
        // too short for the factor, then the first again.
        Csr fewer = first;
        ASSERT_GE(fewer.ia[1] - fewer.ia[0], 2);
        fewer.ja.erase(fewer.ja.begin() + 1);
        fewer.a.erase(fewer.a.begin() + 1);
        for (int k = 1; k <= n; ++k) fewer.ia[k] -= 1;
        for (const auto& [pattern, room] : {std::pair<const Csr*, int>{&fewer, nsp},
                                            {&first, nsp - 1},
                                            {&first, 5 * n + 2},
                                            {&first, nsp}}) {
            SparseWorkspace fresh;
            expectSame(run(kept, *pattern, room), run(fresh, *pattern, room));
        }
        // The remembered symbolic inputs with room too short for the factor's subscripts.
        Run again = once;
        int keptFlag = 0, freshFlag = 0, esp = 0;
        SparseWorkspace fresh;
        for (auto [ws, flag] : {std::pair<SparseWorkspace*, int*>{&kept, &keptFlag}, {&fresh, &freshFlag}})
            solveSymmetricSystem(n, again.p.data(), again.ip.data(), again.ia.data(), again.ja.data(),
                                 again.a.data(), nullptr, nullptr, 5 * n + 2, *ws, &esp, kSolveSymbolic,
                                 flag);
        EXPECT_GT(freshFlag, 0);
        EXPECT_EQ(keptFlag, freshFlag);
        // The numeric stage on the remembered order with each row's entries given the other way round: the
        // entries' places are not those remembered, and the factor and solution are the same.
        const Run ref = run(kept, first, nsp);
        Csr turned;
        turned.ia = ref.ia;
        for (int i = 0; i < n; ++i)
            for (int32_t e = ref.ia[i + 1] - 2; e >= ref.ia[i] - 1; --e) {
                turned.ja.push_back(ref.ja[e]);
                turned.a.push_back(ref.a[e]);
            }
        std::vector<double> b(n), z(n, 0.0);
        for (int k = 0; k < n; ++k) b[k] = 1.0 + 0.1 * k;
        int flag = 0;
        solveSymmetricSystem(n, ref.p.data(), ref.ip.data(), turned.ia.data(), turned.ja.data(),
                             turned.a.data(), b.data(), z.data(), nsp, kept, &esp, kSolveNumericSolve, &flag);
        EXPECT_EQ(flag, ref.flag);
        const SparseFactorView v = sparseFactorView(n, kept);
        EXPECT_EQ(v.d, ref.d);
        EXPECT_EQ(v.value, ref.u);
        EXPECT_EQ(z, ref.z);
    }
}

TEST(SparseSolver, OrderAndReorderDependOnThePatternAloneAndMoveEntriesAsThePlainForm) {
    // The minimum-degree order sees each vertex's neighbours ascending and once: the same pattern with its
    // entries shuffled within rows, moved to the other triangle or repeated orders the same. The reorder puts
    // every entry in the row of whichever end comes first in the order, the diagonal first when asked, the
    // others in their input order.
    for (const unsigned seed : {3u, 17u, 29u}) {
        const int n = 40;
        const std::vector<double> m =
            randomSymmetric(n, 3, seed, [](int, double s, std::mt19937&) { return s + 1.0; });
        const Csr base = toCsr(m, n);
        std::mt19937 gen(seed);
        auto orderOf = [&](Csr c) {
            std::vector<int32_t> p(n), ip(n);
            for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
            const int nsp = 4 * (c.ia[n] - 1) + 10 * n;
            SparseWorkspace ws;
            int flag = 0;
            orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), nsp, ws,
                              kOrderOnly, &flag);
            EXPECT_EQ(flag, 0);
            return p;
        };
        const std::vector<int32_t> want = orderOf(base);
        // The same pattern scrambled: rows' entries shuffled, about a third taken from the other end's row,
        // every fifth given twice.
        std::vector<std::vector<int32_t>> rows(n);
        int k = 0;
        for (int i = 0; i < n; ++i)
            for (int32_t e = base.ia[i] - 1; e < base.ia[i + 1] - 1; ++e, ++k) {
                const int j = base.ja[e] - 1;
                const bool flip = j != i && gen() % 3 == 0;
                rows[flip ? j : i].push_back((flip ? i : j) + 1);
                if (k % 5 == 0) rows[i].push_back(j + 1);
            }
        Csr scrambled;
        scrambled.ia.push_back(1);
        for (auto& r : rows) {
            std::shuffle(r.begin(), r.end(), gen);
            scrambled.ja.insert(scrambled.ja.end(), r.begin(), r.end());
            scrambled.ia.push_back(static_cast<int32_t>(scrambled.ja.size()) + 1);
        }
        scrambled.a.assign(scrambled.ja.size(), 1.0);
        EXPECT_EQ(orderOf(scrambled), want) << seed;

        // Reorder by a random order, on the scrambled pattern's entries (values their input places).
        std::vector<int32_t> p(n), ip(n);
        for (int q = 0; q < n; ++q) p[q] = q + 1;
        std::shuffle(p.begin(), p.end(), gen);
        for (int q = 0; q < n; ++q) ip[p[q] - 1] = q + 1;
        for (const bool diagFirst : {false, true}) {
            Csr c = scrambled;
            for (size_t e = 0; e < c.a.size(); ++e) c.a[e] = static_cast<double>(e);
            std::vector<std::vector<int32_t>> wantJa(n);
            std::vector<std::vector<double>> wantA(n);
            for (int pass = diagFirst ? 0 : 1; pass < 2; ++pass)
                for (int i = 0; i < n; ++i)
                    for (int32_t e = c.ia[i] - 1; e < c.ia[i + 1] - 1; ++e) {
                        const int j = c.ja[e] - 1;
                        if (diagFirst && (pass == 0) != (j == i)) continue;
                        const int owner = ip[i] <= ip[j] ? i : j;
                        wantJa[owner].push_back((owner == i ? j : i) + 1);
                        wantA[owner].push_back(c.a[e]);
                    }
            std::vector<int32_t> pp = p, ipp = ip;
            SparseWorkspace ws;
            int flag = 0;
            orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), pp.data(), ipp.data(),
                              4 * (c.ia[n] - 1) + 10 * n, ws, diagFirst ? kReorderGivenDiagFirst : kReorderGiven,
                              &flag);
            ASSERT_EQ(flag, 0);
            EXPECT_EQ(pp, p);
            for (int i = 0; i < n; ++i) {
                const std::vector<int32_t> gotJa(c.ja.begin() + c.ia[i] - 1, c.ja.begin() + c.ia[i + 1] - 1);
                const std::vector<double> gotA(c.a.begin() + c.ia[i] - 1, c.a.begin() + c.ia[i + 1] - 1);
                EXPECT_EQ(gotJa, wantJa[i]) << seed << " row " << i << (diagFirst ? " diagonal first" : "");
                EXPECT_EQ(gotA, wantA[i]) << seed << " row " << i;
            }
        }
    }
}

TEST(SparseSolver, CompletePatternsOrderTheLastVertexFirst) {
    // Every vertex of a complete graph has the same degree: the elimination takes the last one and its
    // element then holds all the others, in ascending order. Given as the upper triangle, or with entries
    // repeated and in the lower triangle, the order is the same; short adjacency room still says so.
    for (const int n : {1, 2, 5, 33}) {
        for (const bool repeated : {false, true}) {
            Csr c;
            c.n = n;
            c.ia.push_back(1);
            for (int i = 0; i < n; ++i) {
                for (int j = repeated ? 0 : i; j < n; ++j) {
                    c.ja.push_back(j + 1);
                    c.a.push_back(i == j ? 4.0 + n : 0.1);
                    if (repeated && j == (i + 1) % n && j != i) {
                        c.ja.push_back(j + 1);
                        c.a.push_back(0.1);
                    }
                }
                c.ia.push_back(static_cast<int32_t>(c.ja.size()) + 1);
            }
            std::vector<int32_t> p(n), ip(n);
            for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
            const int entries = c.ia[n] - 1;
            const int nsp = 4 * entries + 3 * n + 10;
            SparseWorkspace ws;
            int flag = 0;
            orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), nsp, ws,
                              kOrderReorderDiagFirst, &flag);
            ASSERT_EQ(flag, 0) << n;
            std::vector<int32_t> want(n);
            for (int k = 0; k < n; ++k) want[k] = k == 0 ? n : k;
            EXPECT_EQ(p, want) << n << (repeated ? " repeated" : "");
            for (int k = 0; k < n; ++k) EXPECT_EQ(ip[p[k] - 1], k + 1);
        }
    }
    const int n = 6;
    Csr c;
    c.ia.push_back(1);
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            c.ja.push_back(j + 1);
            c.a.push_back(1.0);
        }
        c.ia.push_back(static_cast<int32_t>(c.ja.size()) + 1);
    }
    std::vector<int32_t> p(n), ip(n);
    for (int k = 0; k < n; ++k) p[k] = ip[k] = k + 1;
    SparseWorkspace ws;
    int flag = 0;
    orderSparseSystem(n, c.ia.data(), c.ja.data(), c.a.data(), p.data(), ip.data(), 4 * n + 20, ws,
                      kOrderOnly, &flag);
    EXPECT_EQ((flag - 1) / n, 9) << "adjacency room short: " << flag;
}

}  // namespace
}  // namespace zq::minimisers
