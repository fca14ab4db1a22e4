// Tests of the induced-dipole solver: fixed point, energy gradient, coupling scales and convergence report.
#include "mechanics/nonbonded/nb_polarisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "testsupport/finite_difference.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace {

using namespace zq::nonbonded;
using zq::molecule::addAtomPair;
using zq::molecule::AtomPairSet;
using zq::molecule::initAtomPairSet;

// Converged dipoles (change below 1e-15) leave the energy stationary to far below this.
constexpr double kDerivTolPolarisation = 1e-6;

// Atoms with charges and polarizabilities; pairs spread over the four coupling sets, the rest far.
struct PolarSystem {
    MmForceField ff;
    AtomPairSet sets[kFfPairSets];
    std::vector<double> x = {0.0, 0.0, 0.0, 2.4, 0.9, -0.5, -1.2, 3.1, 1.3, 3.3, -2.8, 2.2, -3.1, -2.4, -2.6};
    std::vector<double> q = {0.42, -0.31, 0.18, -0.55, 0.27};
    std::vector<double> alpha = {1.2, 0.8, 1.5, 0.0, 1.0};
    std::vector<int32_t> types = std::vector<int32_t>(5, 0);
    double pairR = 3.0, pairEps = 0.05;
    std::vector<double> dipoles;
    int n = 5;

    PolarSystem(std::vector<std::vector<std::pair<int, int>>> pairs = {
                    {{0, 3}}, {{0, 1}}, {{1, 2}, {0, 2}}, {{2, 3}, {1, 3}, {3, 4}}}) {
        ff.nVdwClasses = 1;
        const double ranges[10] = {1.2, 8.5, 12.0, 0.001, 7.0, 9.5, 2e32, 4e32, 4.0, 0.5};
        std::copy(ranges, ranges + 10, ff.nbRanges);
        setChargeSmoothing(ff.nbRanges[6], ff.nbRanges[7], ff);
        for (int s = 0; s < kFfPairSets; ++s) initAtomPairSet(sets[s], n, 8);
        for (size_t s = 0; s < pairs.size(); ++s)
            for (auto [i, j] : pairs[s]) addAtomPair(sets[s], i, j);
        dipoles.assign(12 * n, 0.0);
    }

    // Field stores from the class kernels, then the solver; its gradient goes to g when given.
    double solve(const std::vector<double>& xs, std::vector<double>* g, int* status = nullptr) {
        std::vector<double> field(6 * n, 0.0), fieldGrad(6 * n, 0.0);
        int total = 0;
        for (int s = 0; s < 4; ++s) total += sets[s].count;
        std::vector<double> blocks(12 * total, 0.0);
        int pos = 0;
        for (int s = 0; s < 4; ++s) {
            PolarStores st;
            st.permanentField = field.data();
            st.permanentFieldGrad = fieldGrad.data();
            st.pairBlocks = blocks.data() + 12 * pos;
            NbListArgs a;
            a.pairs = &sets[s];
            a.coords = xs.data();
            a.atomCharges = q.data();
            a.vdwTypeOfAtom = types.data();
            a.vdwPairR = &pairR;
            a.vdwPairEps = &pairEps;
            a.polar = &st;
            a.ff = &ff;
            if (s == 0) {
                a.elecScale = 0.5;
                a.vdwScale = 0.5;
                calcNbList14Polar(a);
            } else {
                calcNbListPolar(a);
            }
            pos += sets[s].count;
        }
        double energy = -1.0;
        const int st =
            solveInducedDipoles(n, xs.data(), alpha.data(), field.data(), fieldGrad.data(), blocks.data(),
                                dipoles.data(), sets, g ? g->data() : nullptr, energy, ff);
        if (status) *status = st;
        lastField = field;
        return energy;
    }
    std::vector<double> lastField;
};

TEST(InducedDipoles, GradientAgreesWithFiniteDifferences) {
    PolarSystem sys;
    auto energy = [&](const std::vector<double>& xs) { return sys.solve(xs, nullptr); };
    std::vector<double> g(15, 0.0);
    int status = -1;
    const double e = sys.solve(sys.x, &g, &status);
    EXPECT_EQ(status, kDipolesConverged);
    EXPECT_LT(e, 0.0);
    EXPECT_LT(zq::test::maxScaledDiff(g, zq::test::numericGradient(energy, sys.x)), kDerivTolPolarisation);
}

// The result solves mu_i = alpha_i (E0_i + f sum_j T_ij mu_j) with f = 0.833 for the 1-4 set, 1 for the
// others, and nothing from pairs outside the four sets.
TEST(InducedDipoles, FixedPointAndCouplingScales) {
    struct Case {
        int set;  // set holding the one pair (0, 1); -1: a far pair
        double f;
    };
    const Case cases[] = {{0, 0.833}, {1, 1.0}, {3, 1.0}, {-1, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        std::vector<std::vector<std::pair<int, int>>> pairs(4);
        if (c.set >= 0) pairs[c.set] = {{0, 1}};
        PolarSystem sys(pairs);
        std::vector<double> field(30, 0.0), fieldGrad(30, 0.0);
        for (int k = 0; k < 3; ++k) field[k] = 0.01 * (k + 1), field[3 + k] = -0.02 * (k + 2);
        double energy = 0.0;
        ASSERT_EQ(solveInducedDipoles(5, sys.x.data(), sys.alpha.data(), field.data(), fieldGrad.data(),
                                      nullptr, sys.dipoles.data(), sys.sets, nullptr, energy, sys.ff),
                  kDipolesConverged);
        const double* mu = sys.dipoles.data();
        double d[3], r2 = 0.0;
        for (int a = 0; a < 3; ++a) d[a] = sys.x[a] - sys.x[3 + a], r2 += d[a] * d[a];
        const double r5 = r2 * r2 * std::sqrt(r2);
        for (int i = 0; i < 2; ++i) {
            const double* other = mu + 3 * (1 - i);
            const double dm = d[0] * other[0] + d[1] * other[1] + d[2] * other[2];
            for (int a = 0; a < 3; ++a) {
                const double t = (3.0 * d[a] * dm - r2 * other[a]) / r5;
                EXPECT_NEAR(mu[3 * i + a], sys.alpha[i] * (field[3 * i + a] + c.f * t), 1e-14);
            }
        }
        double dot = 0.0;
        for (int k = 0; k < 15; ++k) dot += mu[k] * field[k];
        EXPECT_NEAR(energy, -166.0358 * dot, 1e-12);
        for (int k = 15; k < 30; ++k) EXPECT_EQ(field[k], 0.0);  // the second run is cleared
    }
}

TEST(InducedDipoles, ZeroPolarizabilitiesGiveNothing) {
    PolarSystem sys;
    sys.alpha.assign(5, 0.0);
    std::vector<double> g(15, 1.0);
    int status = -1;
    EXPECT_EQ(sys.solve(sys.x, &g, &status), 0.0);
    EXPECT_EQ(status, kDipolesConverged);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(sys.dipoles[k], 0.0);
    for (double v : g) EXPECT_EQ(v, 1.0);
}

// One touching pair, alpha on atom 0 only, fourth run zero: mu_0 = alpha E0 at once; the converged call
// leaves run 2 in run 4 for the next one.
TEST(InducedDipoles, SinglePolarizableAtom) {
    PolarSystem sys({{}, {{0, 1}}, {}, {}});
    sys.alpha = {1.3, 0.0, 0.0, 0.0, 0.0};
    int status = -1;
    sys.solve(sys.x, nullptr, &status);
    EXPECT_EQ(status, kDipolesConverged);
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(sys.dipoles[a], 1.3 * sys.lastField[a]);
        EXPECT_EQ(sys.dipoles[3 + a], 0.0);
    }
    for (int k = 0; k < 15; ++k) EXPECT_EQ(sys.dipoles[45 + k], sys.dipoles[15 + k]);
}

// Dipoles that still change after the last sweep are reported as such, with a warning above print level 0.
TEST(InducedDipoles, NonConvergenceIsReported) {
    for (int level : {0, 1}) {
        PolarSystem sys;
        sys.alpha = {25.0, 25.0, 25.0, 25.0, 25.0};  // alpha T well above 1: the sweeps diverge
        setMmPrintLevel(sys.ff.molFlags, level);
        zq::test::MessageCapture capture;
        int status = -1;
        sys.solve(sys.x, nullptr, &status);
        EXPECT_EQ(status, kDipolesNotConverged);
        EXPECT_EQ(capture.text().find("not converged") != std::string::npos, level > 0);
    }
}

TEST(InducedDipoles, NoAtoms) {
    MmForceField ff;
    AtomPairSet sets[4];
    double energy = 5.0;
    EXPECT_EQ(solveInducedDipoles(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, sets, nullptr,
                                  energy, ff),
              kDipolesConverged);
    EXPECT_EQ(energy, 0.0);
}

}  // namespace
