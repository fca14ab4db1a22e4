// The alignment objective: exact derivatives against finite differences, the in-range status, the smooth
// form's limits, the canonical frame and the clash count.
#include "mechanics/alignment/align_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "testsupport/finite_difference.h"

namespace zq::alignment {
namespace {

// Relative agreement of analytic and central-difference derivatives; the five-point stencil's error at
// h = 1e-4 is near 1e-10 here, far below it.
constexpr double kDerivativeTol = 1e-6;

struct Cloud {
    std::vector<double> a, b, r, w;
    std::vector<uint8_t> status;
    AlignProblem problem(int form) {
        AlignProblem p;
        p.n = static_cast<int>(r.size());
        p.reference = a.data();
        p.moving = b.data();
        p.radius = r.data();
        p.weight = w.data();
        p.status = status.data();
        p.form = form;
        return p;
    }
};

// Points displaced from their partners by up to 0.87 r, so both pieces of the smooth form (s = a at 0.6 r)
// are met.
Cloud randomCloud(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-3.0, 3.0), radius(0.8, 2.0), weight(0.5, 2.0), d(-0.5, 0.5);
    Cloud c;
    for (int j = 0; j < n; ++j) {
        const double rj = radius(rng);
        for (int k = 0; k < 3; ++k) {
            const double x = u(rng);
            c.a.push_back(x);
            c.b.push_back(x + d(rng) * rj);
        }
        c.r.push_back(rj);
        c.w.push_back(weight(rng));
    }
    c.status.assign(static_cast<size_t>(n), 9);
    return c;
}

TEST(AlignScore, GradientAndHessianMatchCentralDifferences) {
    Cloud c = randomCloud(12, 38);
    const std::vector<std::vector<double>> kParameters = {
        {0.3, -0.7, 1.1, 0.2, -0.4, 0.5}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {2.9, 1.4, -2.2, 1.0, 0.3, -1.5}};
    for (int form = 1; form <= 2; ++form) {
        const AlignProblem p = c.problem(form);
        // Both sides of s = a must be present for the smooth form to be tested on both pieces.
        int below = 0, above = 0;
        for (const auto& x : kParameters) {
            double v[2], g[6], h[36];
            alignScore(6, x.data(), v, g, h, kEvalHessian, p);
            const std::vector<double> grad(g, g + 6), hess(h, h + 36);
            const auto value = [&](const std::vector<double>& y) {
                double vv[2];
                alignScore(6, y.data(), vv, nullptr, nullptr, kEvalValue, p);
                return vv[0];
            };
            const auto gradient = [&](const std::vector<double>& y, std::vector<double>& out) {
                double vv[2];
                out.resize(6);
                alignScore(6, y.data(), vv, out.data(), nullptr, kEvalGradient, p);
            };
            EXPECT_LT(zq::test::maxScaledDiff(grad, zq::test::numericGradient(value, x)), kDerivativeTol) << form;
            EXPECT_LT(zq::test::maxScaledDiff(hess, zq::test::numericHessian(gradient, x)), kDerivativeTol) << form;
            for (int j = 0; j < p.n; ++j) {
                double rot[9], moved[3], s = 0.0;
                rotationXYZ(x[0], x[1], x[2], rot);
                for (int r = 0; r < 3; ++r) {
                    moved[r] = x[3 + r];
                    for (int k = 0; k < 3; ++k) moved[r] += rot[3 * r + k] * c.b[3 * j + k];
                    s += (c.a[3 * j + r] - moved[r]) * (c.a[3 * j + r] - moved[r]);
                }
                const double a = 0.36 * c.r[j] * c.r[j];
                (s < a ? below : above)++;
            }
        }
        EXPECT_GT(below, 0);
        EXPECT_GT(above, 0);
    }
}

TEST(AlignScore, StatusAndTermsByDistance) {
    // One point of radius 1 (a = 0.36) at distance d; the smooth form's value and the status.
    struct Case {
        double d;
        int status;
        double smooth;  // term of weight 1
    };
    const double a = 0.36;
    const auto far = [&](double s) { return 1.0 - a / s + a * a / (3.0 * s * s); };
    const Case kCases[] = {
        {0.3, 0, 0.09 / (3 * a)},     // inside: s/(3a)
        {0.6, 0, 1.0 / 3.0},          // s = a: a third of the weight
        {1.0, 0, far(1.0)},           // s = 1 < 3a = 1.08
        {1.04, 1, far(1.04 * 1.04)},  // 1.04 r: just beyond 3a
        {2.0, 1, far(4.0)},           // below 12a = 4.32
        {2.1, 2, far(2.1 * 2.1)},     // 2.1 r: far out
        {1000.0, 2, far(1e6)},        // tends to the full weight
    };
    for (const Case& c : kCases) {
        double ref[3] = {0, 0, 0}, mov[3] = {c.d, 0, 0}, radius = 1.0;
        uint8_t status = 9;
        AlignProblem p;
        p.n = 1;
        p.reference = ref;
        p.moving = mov;
        p.radius = &radius;
        p.status = &status;
        p.form = 2;
        double v[2];
        alignScore(6, nullptr, v, nullptr, nullptr, kEvalValue, p);
        EXPECT_EQ(status, c.status) << c.d;
        EXPECT_EQ(v[1], c.status ? 1.0 : 0.0) << c.d;
        EXPECT_NEAR(v[0], c.smooth, 1e-12) << c.d;
        p.form = 1;
        alignScore(6, nullptr, v, nullptr, nullptr, kEvalValue, p);
        EXPECT_NEAR(v[0], c.d * c.d / a, 1e-9 * c.d * c.d) << c.d;
    }
    EXPECT_GT(far(1e6), 0.9999);
}

TEST(AlignScore, CanonicalFramePlacesTheThreeRolesAndKeepsDistances) {
    Cloud c = randomCloud(7, 5);
    const int kRoles[][3] = {{0, 1, 2}, {4, 2, 6}, {6, 0, 3}};
    for (const auto& roles : kRoles) {
        std::vector<double> p = c.b;
        double frame[6];
        toCanonicalFrame(p.data(), 7, roles[0], roles[1], roles[2], frame);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(frame[k], -c.b[3 * roles[0] + k]);
        EXPECT_NEAR(std::hypot(p[3 * roles[0]], std::hypot(p[3 * roles[0] + 1], p[3 * roles[0] + 2])), 0.0,
                    1e-12);
        EXPECT_GT(p[3 * roles[1]], 0.0);
        EXPECT_NEAR(p[3 * roles[1] + 1], 0.0, 1e-12);
        EXPECT_NEAR(p[3 * roles[1] + 2], 0.0, 1e-12);
        EXPECT_GT(p[3 * roles[2] + 1], 0.0);
        EXPECT_NEAR(p[3 * roles[2] + 2], 0.0, 1e-12);
        // The frame's own record reproduces the move: Q·(b + t).
        double q[9];
        rotationXYZ(frame[3], frame[4], frame[5], q);
        for (int j = 0; j < 7; ++j)
            for (int r = 0; r < 3; ++r) {
                double x = 0.0;
                for (int k = 0; k < 3; ++k) x += q[3 * r + k] * (c.b[3 * j + k] + frame[k]);
                EXPECT_NEAR(p[3 * j + r], x, 1e-12);
            }
    }
    // Fewer points than roles read nothing beyond the list.
    double one[3] = {1, 2, 3}, frame[6];
    toCanonicalFrame(one, 1, 0, 1, 2, frame);
    EXPECT_EQ(one[0], 0.0);
    EXPECT_EQ(frame[3], 0.0);
    toCanonicalFrame(nullptr, 0, 0, 1, 2, frame);
    EXPECT_EQ(frame[0], 0.0);
}

TEST(AlignScore, ClashesCountPairsCloserThanTheirRadii) {
    const double a[] = {0, 0, 0, 5, 0, 0}, b[] = {1.5, 0, 0, 3.9, 0, 0, 10, 0, 0};
    const double ra[] = {1.0, 0.3}, rb[] = {0.6, 0.7, 1.0};
    double count = -1;
    countClashes(2, a, ra, 3, b, rb, 0, &count);
    EXPECT_EQ(count, 1.0);  // (0, 0) at 1.5 < 1.6; (1, 1) at 1.1 is not below 1.0
    countClashes(2, a, nullptr, 3, b, rb, 0, &count);
    EXPECT_EQ(count, 2.0);  // radius 1 for a: (1, 1) at 1.1 < 1.7 now clashes too
}

}  // namespace
}  // namespace zq::alignment
