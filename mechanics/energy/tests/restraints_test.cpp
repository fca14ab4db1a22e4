// Restraints: pinned atoms, ligand points at their centroids, dihedral and plane restraints.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/tests/term_fixtures.h"

namespace zq::energy {
namespace {

using test::expectDerivativesMatch;
using test::GeometryMaker;
using test::kDeg;
using test::kPi;

TEST(PinnedAtom, ZonesAndDerivatives) {
    const double pin[3] = {0.2, -0.1, 0.4};
    const double radius = 2.0, k = 3.0;
    const double dir[3] = {0.6, 0.0, -0.8};
    struct Case {
        double r, expected;
    };
    const Case kCases[] = {
        {0.9 * radius, 0.0},                         // inside 95 % of the radius
        {0.95 * radius + 0.5, 71.96625 * k * 0.25},  // harmonic zone
        {0.95 * radius + 3.0, 71.96625 * k * 5.0},   // linear zone
    };
    for (const auto& c : kCases) {
        const double x[3] = {pin[0] + c.r * dir[0], pin[1] + c.r * dir[1], pin[2] + c.r * dir[2]};
        EXPECT_NEAR(pinnedAtomTerm(x, pin, radius, k, nullptr, nullptr), c.expected, 1e-9) << c.r;
        EXPECT_EQ(pinnedAtomTerm(x, pin, radius, 0.0, nullptr, nullptr), 0.0);  // removed constraint
    }
    // Derivatives in both zones, away from the joins at 0.95 R and 0.95 R + 1.
    GeometryMaker geo(3);
    for (int n = 0; n < 200; ++n) {
        double u[3];
        geo.unitVector(u);
        double r = geo.uniform(0.5, 6.0);
        if (std::fabs(r - 1.9) < 1e-3 || std::fabs(r - 2.9) < 1e-3) r += 0.01;
        const std::vector<double> x = {pin[0] + r * u[0], pin[1] + r * u[1], pin[2] + r * u[2]};
        expectDerivativesMatch(
            [&](const double* p, double* g, double* h) { return pinnedAtomTerm(p, pin, radius, k, g, h); }, x,
            true, "pin");
    }
    // An atom on its pin with a zero radius: no direction, no force.
    double g[3], h[9];
    EXPECT_EQ(pinnedAtomTerm(pin, pin, 0.0, k, g, h), 0.0);
    EXPECT_TRUE(test::allFinite(g, 3) && test::allFinite(h, 9));

    // The walker reads atom, position, radius and constant from the table.
    const int32_t atoms[1] = {1};
    const double table[8] = {0, 0, 0, 1.0, 2.0, 2.0, 0, 0};
    const double coords[6] = {5, 5, 5, 0, 0, 0.95 + 0.5};
    double e = -1.0, grad[6] = {};
    calcPinnedAtomRestraint(1, atoms, table, coords, 1, 0, &e, grad, nullptr);
    EXPECT_NEAR(e, 71.96625 * 2.0 * 0.25, 1e-9);
    EXPECT_NEAR(grad[5], 143.9325 * 2.0 * 0.5, 1e-9);
    EXPECT_EQ(grad[0], 0.0);
}

// A ligand point (atom 0) restrained to the centroid of atoms 1 to 3; atom 4 is a bystander.
TEST(LigandPoint, RestraintOverTheRecord) {
    GeometryMaker geo(8);
    const int n = 5;
    std::vector<double> x = geo.randomPoints(n, 1.5);
    std::vector<int32_t> groups(64, 0);
    groups[0] = 0, groups[1] = 3, groups[2] = 1, groups[3] = 2, groups[4] = 3;
    groups[32] = 4, groups[33] = 2, groups[34] = 1, groups[35] = 2;  // second point, not restrained
    const double centroidK[2] = {0.7, 0.0};
    MmForceField ff;
    ff.nAtoms = n;
    ff.pcgPatternLevel = 6;
    ff.nCentroidGroups = 2;
    ff.centroidGroups = groups;
    ff.centroidK.assign(centroidK, centroidK + 2);
    ASSERT_EQ(buildPcgHessianPattern(&ff), 0);
    auto eval = [&](const std::vector<double>& y, std::vector<double>* g, bool hess) {
        double e = -1.0;
        calcLigandPointRestraint(2, y.data(), centroidK, groups.data(), g ? 1 : 0, hess ? 1 : 0, &e,
                                 g ? g->data() : nullptr, &ff);
        return e;
    };
    // Energy: 0.5 * 71.96625 k |x_p - centroid|^2.
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) d2 += std::pow(x[c] - (x[3 + c] + x[6 + c] + x[9 + c]) / 3.0, 2);
    EXPECT_NEAR(eval(x, nullptr, false), 0.5 * 71.96625 * 0.7 * d2, 1e-9);
    std::vector<double> g(3 * n, 0.0);
    test::clearStore(ff);
    eval(x, &g, true);
    EXPECT_LE(zq::test::maxScaledDiff(
                  g, zq::test::numericGradient([&](const auto& y) { return eval(y, nullptr, false); }, x)),
              test::kDerivTol);
    const auto numH = zq::test::numericHessian([&](const auto& y, auto& gy) { eval(y, &gy, false); }, x);
    EXPECT_LE(zq::test::maxScaledDiff(test::denseFromStore(ff), numH), test::kDerivTol);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(g[12 + c], 0.0);  // the unrestrained point's atom
    // At the centroid: no energy, no force.
    for (int c = 0; c < 3; ++c) x[c] = (x[3 + c] + x[6 + c] + x[9 + c]) / 3.0;
    std::fill(g.begin(), g.end(), 0.0);
    EXPECT_NEAR(eval(x, &g, false), 0.0, 1e-20);
    for (double v : g) EXPECT_NEAR(v, 0.0, 1e-12);
}

// Restraint parameters as the constraint set-up writes them: {phi0, cos phi0 (+2 or +4), sin phi0, k}.
std::vector<double> restraintParams(double phi0Deg, double offset, double k) {
    const double p = phi0Deg * kDeg;
    return {p, std::cos(p) + offset, std::sin(p), k};
}

TEST(DihedralRestraint, WorkedValues) {
    GeometryMaker geo(12);
    struct Case {
        const char* what;
        double phi0Deg, offset, phiDeg, expected;
    };
    const double k = 1.3;
    const Case kCases[] = {
        {"dihedral at target", 60.0, 0.0, 60.0, 0.0},
        {"dihedral opposite", 60.0, 0.0, -120.0, 2.0 * k},
        // Unsigned plane, phi0 30: nothing while the folded angle exceeds 30, k (1 - cos(folded - 30)) below.
        {"unsigned plane 50", 30.0, 2.0, 50.0, 0.0},
        {"unsigned plane 130", 30.0, 2.0, 130.0, 0.0},
        {"unsigned plane 20", 30.0, 2.0, 20.0, k * (1.0 - std::cos(10.0 * kDeg))},
        {"unsigned plane -20", 30.0, 2.0, -20.0, k * (1.0 - std::cos(10.0 * kDeg))},
        {"unsigned plane 160", 30.0, 2.0, 160.0, k * (1.0 - std::cos(10.0 * kDeg))},
        // Signed plane: the window applies only on the target's side.
        {"signed plane 50", 30.0, 4.0, 50.0, 0.0},
        {"signed plane -50", 30.0, 4.0, -50.0, k * (1.0 - std::cos(80.0 * kDeg))},
        {"signed plane 10", 30.0, 4.0, 10.0, k * (1.0 - std::cos(20.0 * kDeg))},
    };
    for (const auto& c : kCases) {
        const auto x = geo.dihedral(105 * kDeg, 115 * kDeg, c.phiDeg * kDeg);
        const auto p = restraintParams(c.phi0Deg, c.offset, k);
        EXPECT_NEAR(dihedralRestraintTerm(x.data(), x.data() + 3, x.data() + 6, x.data() + 9, p.data(),
                                          nullptr, nullptr),
                    c.expected, 1e-9)
            << c.what;
    }
    double e = -1.0;
    calcDihedralRestraint(0, nullptr, nullptr, nullptr, 1, 1, &e, nullptr, nullptr);
    EXPECT_EQ(e, 0.0);
}

TEST(DihedralRestraint, DerivativesMatchFiniteDifferences) {
    GeometryMaker geo(77);
    const double offsets[3] = {0.0, 2.0, 4.0};
    int checked = 0;
    for (int n = 0; n < 300; ++n) {
        const double phi = n % 7 == 0 ? geo.uniform(-1e-3, 1e-3) : geo.uniform(-kPi, kPi);
        const double t1 = (n % 5 == 0 ? geo.uniform(170.0, 178.0) : geo.uniform(20.0, 170.0)) * kDeg;
        const auto x = geo.dihedral(t1, geo.uniform(20.0, 170.0) * kDeg, phi);
        const double offset = offsets[n % 3];
        const auto p = restraintParams(geo.uniform(-85.0, 85.0), offset, geo.uniform(0.5, 5.0));
        // Keep away from the plane kinds' switching points: the window edge |cos phi| = |cos phi0| and the
        // fold at cos phi = 0.
        const double c = std::fabs(p[1] - offset);
        if (offset > 0.0 &&
            (std::fabs(std::fabs(std::cos(phi)) - c) < 1e-3 || std::fabs(std::cos(phi)) < 1e-3)) {
            continue;
        }
        ++checked;
        expectDerivativesMatch(
            [&](const double* y, double* g, double* h) {
                return dihedralRestraintTerm(y, y + 3, y + 6, y + 9, p.data(), g, h);
            },
            x, true, "dihedral restraint");
    }
    EXPECT_GT(checked, 250);
}

TEST(DihedralRestraint, CollinearAtomsGiveNoForce) {
    const double line[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2.5, 1, 0};
    const double bent[12] = {0, 1, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    const auto p = restraintParams(60.0, 0.0, 2.0);
    for (const double* x : {line, bent}) {
        double g[12], h[144];
        const double e = dihedralRestraintTerm(x, x + 3, x + 6, x + 9, p.data(), g, h);
        EXPECT_EQ(e, 0.0);
        for (double v : g) EXPECT_EQ(v, 0.0);
        for (double v : h) EXPECT_EQ(v, 0.0);
    }
}

}  // namespace
}  // namespace zq::energy
