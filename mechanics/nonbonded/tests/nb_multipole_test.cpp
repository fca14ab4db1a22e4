// Tests of the multipole expansions: tables, solid harmonics, exact translation, multipole-to-local and the
// evaluation at the atoms of grouped leaves against direct Coulomb sums.
#include "mechanics/nonbonded/nb_multipole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "mechanics/nonbonded/nb_grid.h"
#include "testsupport/test_support.h"

namespace {

using namespace zq::nonbonded;
using Complex = std::complex<double>;

constexpr double kCoulomb = 332.0716;
constexpr double kRoundOff = 1e-12;  // relative, for exact identities evaluated in double precision

Complex coeff(const double* e, int l, int m) {
    const int i = l * (l + 1) / 2 + m;
    return {e[2 * i], e[2 * i + 1]};
}

// Direct sum Σ q R(x - c) over point charges.
std::vector<double> directMultipole(const std::vector<double>& x, const std::vector<double>& q,
                                    const double c[3]) {
    std::vector<double> out(kMultipoleReals, 0.0), r(kMultipoleReals);
    for (size_t a = 0; a < q.size(); ++a) {
        calcSolidHarmonics(r.data(), x[3 * a] - c[0], x[3 * a + 1] - c[1], x[3 * a + 2] - c[2]);
        for (int i = 0; i < kMultipoleReals; ++i) out[i] += q[a] * r[i];
    }
    return out;
}

TEST(NbMultipoleTest, TablesAndSolidHarmonicsMatchClosedForms) {
    const MultipoleTables& t = initMultipoleTables();
    EXPECT_EQ(t.degreeStart[8], 36);
    EXPECT_EQ(t.degreeStart[3], 6);
    struct TableCase {
        int index;
        double a, norm;
    };
    const TableCase tables[] = {{0, 1.0, 1.0},
                                {1, -1.0, 1.0},                                      // (1,0)
                                {2, 1.0 / std::sqrt(2.0), 1.0 / std::sqrt(2.0)},     // (1,1)
                                {4, -1.0 / std::sqrt(6.0), 1.0 / std::sqrt(6.0)},    // (2,1)
                                {5, 1.0 / std::sqrt(24.0), 1.0 / std::sqrt(24.0)}};  // (2,2)
    for (const TableCase& c : tables) {
        EXPECT_NEAR(t.a[c.index], c.a, 1e-15) << c.index;
        EXPECT_NEAR(t.invA[c.index] * c.a, 1.0, 1e-15) << c.index;
        EXPECT_NEAR(t.norm[c.index], c.norm, 1e-15) << c.index;
    }
    // R(1,0) = z, R(1,1) = -(x - iy)/√2, R(2,0) = (3z² - r²)/2, R(2,2) = √6/4 (x - iy)², R(3,0) = z(5z² -
    // 3r²)/2.
    const double vectors[][3] = {
        {0.3, -1.2, 0.7}, {0.0, 0.0, 2.0}, {0.0, 0.0, -1.5}, {-2.0, 0.5, 0.0}, {0, 0, 0}};
    for (const auto& v : vectors) {
        double r[kMultipoleReals];
        calcSolidHarmonics(r, v[0], v[1], v[2]);
        const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        const Complex w(v[0], -v[1]);
        EXPECT_NEAR(std::abs(coeff(r, 0, 0) - 1.0), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(coeff(r, 1, 0) - v[2]), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(coeff(r, 1, 1) + w / std::sqrt(2.0)), 0.0, 1e-14);
        EXPECT_NEAR(std::abs(coeff(r, 2, 0) - 0.5 * (3 * v[2] * v[2] - r2)), 0.0, 1e-13);
        EXPECT_NEAR(std::abs(coeff(r, 2, 2) - std::sqrt(6.0) / 4.0 * w * w), 0.0, 1e-13);
        EXPECT_NEAR(std::abs(coeff(r, 3, 0) - 0.5 * v[2] * (5 * v[2] * v[2] - 3 * r2)), 0.0, 1e-13);
    }
}

TEST(NbMultipoleTest, TranslationIsExactAndReversible) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> x(3 * 12), q(12);
    for (double& v : x) v = 1.5 * u(rng);
    for (double& v : q) v = u(rng);
    const double c[3] = {0.1, -0.2, 0.3};
    const std::vector<double> m = directMultipole(x, q, c);
    const double shifts[][3] = {{0.0, 0.0, 0.0}, {2.0, -1.0, 0.5}, {0.0, 0.0, -3.0}, {1e-3, 0.0, 0.0}};
    for (const auto& s : shifts) {
        double moved[kMultipoleReals], back[kMultipoleReals];
        translateMultipole(m.data(), moved, s);
        const double c2[3] = {c[0] + s[0], c[1] + s[1], c[2] + s[2]};
        const std::vector<double> want = directMultipole(x, q, c2);
        double scale = 0.0;
        for (double v : want) scale = std::max(scale, std::fabs(v));
        for (int i = 0; i < kMultipoleReals; ++i) EXPECT_NEAR(moved[i], want[i], kRoundOff * scale) << i;
        const double minus[3] = {-s[0], -s[1], -s[2]};
        translateMultipole(moved, back, minus);
        for (int i = 0; i < kMultipoleReals; ++i) EXPECT_NEAR(back[i], m[i], kRoundOff * scale) << i;
    }
}

TEST(NbMultipoleTest, LocalExpansionOfAPointChargeAndZeroVector) {
    // A unit charge at its expansion centre has only (0,0) = 1; seen from r along z its local (0,0) is 1/r
    // and its (j,0) coefficients are 1/r^(j+1) (P(j,0)(1) = 1, norm 1).
    const double origin[3] = {0.0, 0.0, 0.0};
    const std::vector<double> m = directMultipole({0.0, 0.0, 0.0}, {1.0}, origin);
    for (int i = 2; i < kMultipoleReals; ++i) EXPECT_EQ(m[i], 0.0) << i;
    EXPECT_EQ(m[0], 1.0);
    for (double r : {2.0, 5.0, 11.0}) {
        double local[kMultipoleReals];
        const double v[3] = {0.0, 0.0, r};  // target centre above the source
        multipoleToLocal(m.data(), local, v);
        for (int j = 0; j <= kMultipoleDegree; ++j) {
            // Source below the target: P(j,0)(cos π) = (-1)^j.
            const double want = ((j & 1) ? -1.0 : 1.0) / std::pow(r, j + 1);
            EXPECT_NEAR(coeff(local, j, 0).real(), want, 1e-15 / r) << r << " " << j;
        }
    }
    double local[kMultipoleReals];
    std::fill(local, local + kMultipoleReals, 7.0);
    const double zero[3] = {0.0, 0.0, 0.0};
    std::string output;
    {
        zq::test::MessageCapture capture;
        multipoleToLocal(m.data(), local, zero);
        output = capture.text();
    }
    EXPECT_EQ(output, "DEBUG: WARNING!! R=0 in M2L\n");
    for (double v : local) EXPECT_EQ(v, 0.0);
}

// Two grouped clusters in two leaves of a grid: the upward pass over every atom of each group, one
// translation each way and the evaluation at the atoms give the direct Coulomb energy and gradient to the
// truncation error of degree 7, and the leaf sums hold every atom's charge.
TEST(NbMultipoleTest, TwoClustersMatchDirectCoulomb) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Groups of three atoms, every fourth atom uncharged (skipped by both passes).
    const int perCluster = 5, groupSize = 3, n = 2 * perCluster * groupSize;
    std::vector<double> x(3 * n), q(n);
    for (int a = 0; a < n; ++a) {
        const double base = a < n / 2 ? 1.0 : 13.0;  // 12 Å apart along x
        x[3 * a] = base + 0.9 * u(rng);
        x[3 * a + 1] = 1.0 + 0.9 * u(rng);
        x[3 * a + 2] = 1.0 + 0.9 * u(rng);
        q[a] = (a % 4 == 3) ? 0.0 : u(rng);
    }
    std::vector<int32_t> first, last;
    for (int g = 0; g < n / groupSize; ++g) {
        first.push_back(g * groupSize);
        last.push_back(g * groupSize + groupSize - 1);
    }
    MmCellGrid grid;
    const double bounds[6] = {-1.0, -1.0, -1.0, 15.0, 3.0, 3.0};  // periodic layout: no margin, cells of 4 Å
    ASSERT_EQ(buildOctGrid(grid, static_cast<int>(first.size()), first.data(), last.data(), n, x.data(), 4.0,
                           bounds, 0x300, 1),
              0);
    const OctItems items{n, static_cast<int>(first.size()), first.data(), last.data()};
    buildTreeMultipoles(grid, items, x.data(), q.data());
    const OctLevel& leaves = grid.levels[grid.nLevels - 1];
    const int cellA = octCellOf(grid, &x[0]), cellB = octCellOf(grid, &x[3 * (n - 1)]);
    ASSERT_NE(cellA, cellB);
    double qa = 0.0, qb = 0.0;
    for (int a = 0; a < n; ++a) (a < n / 2 ? qa : qb) += q[a];
    EXPECT_NEAR(leaves.cells[cellA].charge, qa, 1e-14);
    EXPECT_NEAR(leaves.cells[cellB].charge, qb, 1e-14);
    double total = 0.0;
    for (const OctLevel& lev : grid.levels) {
        if (lev.nCells == 1) {
            EXPECT_NEAR(lev.cells[0].charge, qa + qb, 1e-13);
        }
    }

    double energy = 0.0;
    std::vector<double> grad(3 * n, 0.0);
    for (const auto& [t, s] : {std::pair{cellA, cellB}, std::pair{cellB, cellA}}) {
        const OctCell& target = leaves.cells[t];
        const OctCell& source = leaves.cells[s];
        double local[kMultipoleReals];
        const double v[3] = {target.expCentre[0] - source.expCentre[0],
                             target.expCentre[1] - source.expCentre[1],
                             target.expCentre[2] - source.expCentre[2]};
        multipoleToLocal(source.multipole, local, v);
        evalLocalExpansion(grid, grid.firstAtom[t], target.expCentre, local, items, x.data(), q.data(),
                           energy, grad.data());
    }
    std::vector<double> want(3 * n, 0.0);
    for (int i = 0; i < n / 2; ++i)
        for (int j = n / 2; j < n; ++j) {
            double d[3], r2 = 0.0;
            for (int k = 0; k < 3; ++k) {
                d[k] = x[3 * i + k] - x[3 * j + k];
                r2 += d[k] * d[k];
            }
            const double r = std::sqrt(r2), e = kCoulomb * q[i] * q[j] / r;
            total += e;
            for (int k = 0; k < 3; ++k) {
                want[3 * i + k] -= e * d[k] / r2;
                want[3 * j + k] += e * d[k] / r2;
            }
        }
    // Clusters of radius ~1.6 Å at 12 Å: (1.6·2/12)^8 ≈ 3e-5 of the pair scale bounds the truncation.
    const double scale = kCoulomb / 12.0;
    EXPECT_NEAR(energy, total, 1e-4 * scale);
    for (int i = 0; i < 3 * n; ++i) EXPECT_NEAR(grad[i], want[i], 1e-4 * scale) << i;
}

}  // namespace
