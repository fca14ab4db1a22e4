// Tests of the frequency step: the dense Hessian of water against a peer's, mode reshaping, the push off a
// symmetric transition state, the listing and the Hessian written into the job archive.
#include "mechanics/driver/freq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/num_checks.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/archive.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/energy/tests/nb_suite_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

using zq::driver::optimizeMmMolecule;
using zq::molecule_io::readPrevArchive;
using zq::molecule_io::writeArchive;

namespace zq::driver {
namespace {

// Water at the MMFF94 minimum of RDKit 2022.09.3 (O, H, H; Å), and the three real modes of RDKit's
// central-difference Hessian there (step 1e-4 Å, masses 15.999 and 1.008), made by
// tests/data/make_water_freq_reference.py.
const double kWaterXyz[9] = {0.006843659915282266, 0.3977561767098688,   0.0,
                             -0.7667767025057621,  -0.18574404951436277, 0.0,
                             0.7599330425904801,   -0.21201212719550547, 0.0};
const double kWaterModes[3] = {1581.52637, 3722.41561, 3782.35027};  // cm-1
const double kWaterMasses[3] = {15.999, 1.008, 1.008};
// The peer's own Hessian is a central difference (error ~1e-8 relative at this step); 0.1 cm-1 at 3700
// cm-1 allows 5e-5 relative in the curvature.
constexpr double kModeTolerance = 0.1;
// sqrt(kcal/mol/Å²/u) in s⁻¹ over 2πc, c in cm/s.
const double kToWavenumbers = std::sqrt(4184.0e23) / (2.0 * M_PI * 2.99792458e10);
constexpr double kLongVdw[kFfNbRanges] = {1.2, 15.0, 100.0, 0.001, 50.0, 80.0, 2e32, 4e32, 4.0, 0.5};

zq::test::SuiteMolecule waterSuiteMolecule() {
    zq::test::SuiteMolecule m;
    m.name = "water";
    m.element = {8, 1, 1};
    m.xyz.assign(kWaterXyz, kWaterXyz + 9);
    m.bondA = {1, 1};
    m.bondB = {2, 3};
    m.bondOrder = {1, 1};
    return m;
}

// Wavenumbers (ascending) of a Hessian in kcal/mol/Å², mass-weighted; negative for imaginary modes.
std::vector<double> wavenumbers(std::vector<double> h, const double* masses) {
    const int n3 = static_cast<int>(std::lround(std::sqrt(static_cast<double>(h.size()))));
    for (int i = 0; i < n3; ++i)
        for (int j = 0; j < n3; ++j)
            h[static_cast<size_t>(i) * n3 + j] /= std::sqrt(masses[i / 3] * masses[j / 3]);
    std::vector<double> values(static_cast<size_t>(n3));
    zq::geometry::symEigen(&n3, h.data(), values.data());
    for (double& v : values) v = (v < 0 ? -1.0 : 1.0) * std::sqrt(std::fabs(v)) * kToWavenumbers;
    return values;
}

// A record of water set up with MMFF94 by hand, its sparse Hessian filled at the given coordinates.
struct WaterRecord {
    zq::test::SuiteSetup setup;
    std::vector<double> grad;

    explicit WaterRecord(const double* xyz) {
        setup = zq::test::setUpSuiteMolecule(waterSuiteMolecule(), false, xyz);
        EXPECT_EQ(setup.status, 0);
        MmForceField& ff = *setup.ff;
        EXPECT_EQ(zq::test::setUpNonbonded(ff, xyz, kLongVdw), 0);
        ff.pcgPatternLevel = 6;
        EXPECT_EQ(zq::energy::buildPcgHessianPattern(&ff), 0);
        std::vector<double> x(xyz, xyz + 9);
        grad.assign(9, 0.0);
        double e[kFfEnergyTerms];
        int flags = 2, status = 0;
        EXPECT_EQ(zq::energy::calcG(0, x.data(), e, grad.data(), nullptr, nullptr, nullptr, &flags, &status, &ff), zq::energy::kCalcOk);
        setup.mol->coords.assign(xyz, xyz + 9);
        setup.mol->energy = e[0];
    }
    std::vector<double> gradientAt(std::vector<double> x) {
        std::vector<double> g(9, 0.0);
        double e[kFfEnergyTerms];
        int flags = 1, status = 0;
        EXPECT_EQ(zq::energy::calcG(0, x.data(), e, g.data(), nullptr, nullptr, nullptr, &flags, &status,
                          setup.ff.get()), zq::energy::kCalcOk);
        return g;
    }
};

class FreqTest : public ShippedMmffTest {};

// The analytic Hessian of water agrees with central differences of the analytic gradient at the minimum
// and away from it, and its modes at the minimum are the peer's.
TEST_F(FreqTest, WaterHessianMatchesDifferencesAndPeerModes) {
    const double kDistorted[9] = {0.05, 0.35, 0.02, -0.80, -0.15, 0.03, 0.72, -0.25, -0.04};
    constexpr double kStep = 1e-4;          // Å
    constexpr double kRelTolerance = 1e-4;  // of the largest element
    for (const double* xyz : {kWaterXyz, kDistorted}) {
        WaterRecord rec(xyz);
        std::vector<double> h(81, 0.0);
        assembleDenseHessian(*rec.setup.ff, 3, h.data());
        double largest = 0.0;
        for (double v : h) largest = std::max(largest, std::fabs(v));
        ASSERT_GT(largest, 100.0);
        for (int k = 0; k < 9; ++k) {
            std::vector<double> plus(xyz, xyz + 9), minus(xyz, xyz + 9);
            plus[k] += kStep;
            minus[k] -= kStep;
            const auto gp = rec.gradientAt(plus), gm = rec.gradientAt(minus);
            for (int j = 0; j < 9; ++j) {
                const double numeric = (gp[j] - gm[j]) / (2.0 * kStep);
                EXPECT_NEAR(h[9 * k + j], numeric, kRelTolerance * largest) << k << "," << j;
                EXPECT_EQ(h[9 * k + j], h[9 * j + k]);
            }
        }
        if (xyz != kWaterXyz) continue;
        const auto modes = wavenumbers(h, kWaterMasses);
        for (int k = 0; k < 6; ++k) EXPECT_LT(std::fabs(modes[k]), 5.0) << k;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(modes[6 + k], kWaterModes[k], kModeTolerance) << k;
    }
}

// The frequency modes through the molecule: numerical (FREQ) and analytic from the present sparse Hessian
// (FREQ_APPROX) give the same Hessian; the archive carries it to the reader within the peer's modes.
TEST_F(FreqTest, FrequencyModesFillTheMoleculeHessianAndTheArchive) {
    WaterRecord rec(kWaterXyz);
    MmMolecule* mol = rec.setup.mol.get();
    // The record belongs to the set-up object; lend it to the molecule for the calls.
    struct Lend {
        MmMolecule* mol;
        ~Lend() { (void)mol->forceField.release(); }
    } lend{mol};
    mol->forceField.reset(rec.setup.ff.get());
    setMmPrintLevel(mol, 0);

    std::vector<double> analytic, numeric, full;
    struct Case {
        uint32_t mode;
        const char* pointGroup;
        int evaluations;  // set-ups without symmetry before the numerical Hessian
        std::vector<double>* out;
    };
    const Case kCases[] = {{0x2000000, "C2v", 0, &analytic},
                           {0x1000000, "C1 ", 0, &numeric},
                           {0x1000000, "C2v", 1, &numeric},
                           {0x3000000, "C1 ", 0, &full}};
    for (const Case& c : kCases) {
        mol->flags = (mol->flags & ~static_cast<uint32_t>(kMmFrequencyMask | kMmNoSymmetry)) | c.mode;
        if (std::string(c.pointGroup) == "C1 ") mol->flags |= kMmNoSymmetry;
        std::snprintf(mol->pointGroup, sizeof mol->pointGroup, "%s", c.pointGroup);
        mol->hessian.clear();
        FreqState state;
        int evaluations = 0;
        std::string groupSeen;
        state.evaluateOnce = [&] {
            ++evaluations;
            groupSeen = mol->pointGroup;
            EXPECT_TRUE(mol->flags & kMmNoSymmetry);
            return 0;
        };
        int ending = -1;
        EXPECT_EQ(runMmFrequencies(mol, rec.grad.data(), &state, &ending), 0) << std::hex << c.mode;
        EXPECT_EQ(ending, kFreqContinue);
        EXPECT_EQ(evaluations, c.evaluations);
        EXPECT_EQ(state.highTolSymCheck, c.evaluations);
        if (c.evaluations) {
            EXPECT_EQ(groupSeen, "C1 ");
        }
        EXPECT_STREQ(mol->pointGroup, c.pointGroup);
        EXPECT_EQ((mol->flags & kMmNoSymmetry) != 0, std::string(c.pointGroup) == "C1 ");
        ASSERT_EQ(mol->hessian.size(), 81u);
        *c.out = mol->hessian;
    }
    double largest = 0.0;
    for (double v : analytic) largest = std::max(largest, std::fabs(v));
    for (size_t k = 0; k < 81; ++k) {
        EXPECT_NEAR(numeric[k], analytic[k], 1e-4 * largest) << k;
        EXPECT_NEAR(full[k], analytic[k], 1e-10 * largest) << k;
    }

    // Nothing for the MM4 codes and without a frequency mode.
    for (int code : {128, 129}) {
        mol->options.forceFieldCode = code;
        mol->hessian.clear();
        int ending = -1;
        EXPECT_EQ(calcMmHessian(mol, rec.grad.data(), nullptr, &ending), 0);
        EXPECT_TRUE(mol->hessian.empty());
    }
    mol->options.forceFieldCode = kFfMmff94;

    zq::test::TempDir dir;
    const std::string path = dir.path() + "/water.archive";
    const int32_t z[3] = {8, 1, 1};
    ASSERT_EQ(writeArchive(path.c_str(), 3, z, kWaterXyz, 0x1000000, mol->energy, 0, analytic.data(), nullptr,
                           "water", "C2v", "MMFF94", 0),
              0);
    const std::string text = zq::test::readFile(path);
    EXPECT_NE(text.find("HESSIAN"), std::string::npos) << text;
    std::vector<double> coords(9, 0.0), back(81, 0.0);
    double energy = 0.0;
    ASSERT_EQ(readPrevArchive(path.c_str(), 3, coords.data(), z, 0, &energy, back.data()), 0);
    const auto modes = wavenumbers(back, kWaterMasses);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(modes[6 + k], kWaterModes[k], kModeTolerance) << k;
}

// Through the optimisation driver: a distorted water optimised with frequencies leaves the Hessian of its
// final geometry, with the peer's modes; the builder's first-step line does the same without solvation lines.
TEST_F(FreqTest, OptimisationWithFrequenciesLeavesTheHessian) {
    const char* kKeywords[] = {"OPT FREQ MMFF94 POSTSOLVENT=NONE",
                               "OPT MMFF94 EXTEND NO_PROPARC NO_NEG_HESS POSTSOLVENT=NONE FREQ AVOID_SYMTS"};
    const double kStart[9] = {0.02, 0.42, 0.01, -0.80, -0.17, -0.02, 0.74, -0.25, 0.03};
    for (const char* keywords : kKeywords) {
        int status = -1;
        MmMoleculePtr mol(createMmMolecule(3, 0, keywords, &status));
        ASSERT_EQ(status, 0);
        const int z[3] = {8, 1, 1};
        for (int a = 0; a < 3; ++a)
            ASSERT_EQ(setMmAtom(mol.get(), a + 1, z[a], nullptr, nullptr, kStart + 3 * a, 0), 0);
        ASSERT_EQ(setMmBond(mol.get(), 1, 2, 1), 0);
        ASSERT_EQ(setMmBond(mol.get(), 1, 3, 1), 0);
        ASSERT_EQ(zq::driver::checkRun(mol.get()), 0);  // as the job road does before the calculation
        std::string text;
        {
            zq::test::MessageCapture capture;
            status = optimizeMmMolecule(mol.get());
            text = capture.text();
        }
        EXPECT_EQ(status, 0) << keywords << "\n" << text;
        ASSERT_EQ(mol->hessian.size(), 81u) << keywords;
        EXPECT_EQ(text.find("Solvation energy"), std::string::npos) << keywords;
        // The numerical Hessian of the final geometry, as the analytic one there says.
        WaterRecord rec(mol->coords.data());
        std::vector<double> h(81, 0.0);
        assembleDenseHessian(*rec.setup.ff, 3, h.data());
        double largest = 0.0;
        for (double v : h) largest = std::max(largest, std::fabs(v));
        for (size_t k = 0; k < 81; ++k) EXPECT_NEAR(mol->hessian[k], h[k], 1e-4 * largest) << keywords << k;
        const auto modes = wavenumbers(mol->hessian, kWaterMasses);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(modes[6 + k], kWaterModes[k], kModeTolerance) << keywords << k;
    }
}

// A symmetric matrix with the given eigenvalues and a random orthonormal basis (row-major).
std::vector<double> hessianWithModes(const std::vector<double>& values, unsigned seed) {
    const int n = static_cast<int>(values.size());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::vector<double>> q(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n)));
    for (int k = 0; k < n; ++k) {
        for (double& v : q[k]) v = u(rng);
        for (int m = 0; m < k; ++m) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i) dot += q[k][i] * q[m][i];
            for (int i = 0; i < n; ++i) q[k][i] -= dot * q[m][i];
        }
        double norm = 0.0;
        for (double v : q[k]) norm += v * v;
        for (double& v : q[k]) v /= std::sqrt(norm);
    }
    std::vector<double> h(static_cast<size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) h[static_cast<size_t>(i) * n + j] += values[k] * q[k][i] * q[k][j];
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) h[static_cast<size_t>(j) * n + i] = h[static_cast<size_t>(i) * n + j];
    return h;
}

std::vector<double> eigenvalues(std::vector<double> h) {
    const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(h.size()))));
    std::vector<double> values(static_cast<size_t>(n));
    zq::geometry::symEigen(&n, h.data(), values.data());
    return values;
}

TEST(FreqReshape, EigenvalueRules) {
    // Ascending eigenvalues as the solver returns them, with their new curvatures.
    struct Step {
        double lambda, expected;
    };
    const Step kSteps[] = {{-0.5, 1.6},    {-0.2, 1.61}, {1e-5, 0.0}, {0.3, 2.0},
                           {0.30005, 2.0}, {0.5, 2.01},  {5.0, 5.0}};
    int neg = 0, low = 0;
    double previous = 0.0;
    for (size_t k = 0; k < std::size(kSteps); ++k) {
        EXPECT_NEAR(reshapeEigenvalue(kSteps[k].lambda, static_cast<int>(k), previous, &neg, &low),
                    kSteps[k].expected, 1e-12)
            << k;
        previous = kSteps[k].lambda;
    }
    EXPECT_EQ(neg, 2);
    EXPECT_EQ(low, 2);  // the degenerate partner does not count
}

// Two atoms; the reshaped Hessian keeps its modes and carries the new curvatures.
TEST(FreqReshape, NegativeAndLowModesBecomeSmallPositiveOnes) {
    struct Case {
        std::vector<double> modes, expected;
        const char* adjusted;  // nullptr: nothing printed, Hessian unchanged
    };
    const Case kCases[] = {
        // The degenerate partner of 0.3 and the zero mode are not counted.
        {{-0.5, 1e-5, 0.3, 0.30005, 5.0, 7.0},
         {0.0, 1.6, 2.0, 2.0, 5.0, 7.0},
         "  Adjusted 2 (out of 6) low frequency modes\n"},
        {{-0.9, -0.4, 1.0, 3.0, 4.0, 6.0},
         {1.6, 1.61, 2.0, 3.0, 4.0, 6.0},
         "  Adjusted 3 (out of 6) low frequency modes\n"},
        {{1e-6, 2.0, 2.5, 3.0, 4.0, 6.0}, {}, nullptr},
    };
    for (const Case& c : kCases) {
        MmMolecule mol;
        mol.nAtoms = 2;
        mol.coords.assign(6, 0.0);
        mol.flags2 = kMm2NoNegHess;
        mol.hessian = hessianWithModes(c.modes, 11);
        const auto before = mol.hessian;
        FreqState state;
        int ending = -1, status = -1;
        std::string text;
        {
            zq::test::MessageCapture capture;
            status = runMmFrequencies(&mol, nullptr, &state, &ending);
            text = capture.text();
        }
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ending, kFreqContinue);
        if (!c.adjusted) {
            EXPECT_EQ(mol.hessian, before);
            EXPECT_EQ(text.find("Adjusted"), std::string::npos);
            continue;
        }
        EXPECT_NE(text.find(c.adjusted), std::string::npos) << "[" << text << "]";
        const auto got = eigenvalues(mol.hessian);
        for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(got[k], c.expected[k], 1e-10) << k;
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) EXPECT_EQ(mol.hessian[6 * i + j], mol.hessian[6 * j + i]);
    }

    // Without NO_NEG_HESS the Hessian stays as it is.
    MmMolecule mol;
    mol.nAtoms = 2;
    mol.hessian = hessianWithModes({-0.5, 1.0, 2.5, 3.0, 4.0, 6.0}, 3);
    const auto before = mol.hessian;
    int ending = -1;
    EXPECT_EQ(reshapeMmHessian(&mol, nullptr, &ending), 0);
    EXPECT_EQ(mol.hessian, before);
}

// OPT and SECOND on a symmetric molecule: pushed along the first mode twice, then reshaped.
TEST(FreqReshape, SymmetricTransitionStatePushesTwiceThenReshapes) {
    MmMolecule mol;
    mol.nAtoms = 2;
    mol.flags = kMmOptimise | kMmSecond;
    mol.flags2 = kMm2NoNegHess;
    mol.symmetryCount = 2;
    mol.coords = {0.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    const std::vector<double> modes = {-0.5, 0.5, 2.5, 3.0, 4.0, 6.0};
    mol.hessian = hessianWithModes(modes, 5);
    const auto before = mol.hessian;
    FreqState state;
    for (int round = 1; round <= 3; ++round) {
        const auto coords = mol.coords;
        int ending = -1;
        std::string text;
        {
            zq::test::MessageCapture capture;
            EXPECT_EQ(runMmFrequencies(&mol, nullptr, &state, &ending), 0);
            text = capture.text();
        }
        if (round <= 2) {
            EXPECT_EQ(ending, kFreqRestartPasses) << round;
            EXPECT_NE(text.find("\n  Found a symmetric transition state. [1 imaginary modes]\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(mol.hessian, before);
            double moved = 0.0;
            for (int a = 0; a < 2; ++a) {
                double d2 = 0.0;
                for (int c = 0; c < 3; ++c) d2 += std::pow(mol.coords[3 * a + c] - coords[3 * a + c], 2);
                moved = std::max(moved, std::sqrt(d2));
            }
            EXPECT_NEAR(moved, 0.25, 1e-12) << round;
        } else {
            EXPECT_EQ(ending, kFreqContinue);
            EXPECT_NE(text.find("DEBUG: too much symmetry .... continuing.\n"), std::string::npos) << text;
            EXPECT_NE(text.find("  Adjusted 2 (out of 6) low frequency modes\n"), std::string::npos) << text;
            EXPECT_EQ(mol.coords, coords);
        }
    }
}

TEST(FreqListing, UpperTriangleInRowsOfTwelve) {
    struct Case {
        int atoms;
        int row;  // 0-based
        const char* expected;
    };
    const Case kCases[] = {
        {2, 0, " 1 :          0          1          2          3          4          5 \n"},
        {2, 5, " 6 :        ...        ...         55 \n"},
        {5, 0,
         " 1 :          0          1          2          3          4          5          6          7       "
         "   8   "
         "       9         10         11 \n             12         13         14 \n"},
        {5, 1,
         " 2 :        ...         11         12         13         14         15         16         17       "
         "  18  "
         "       19         20         21 \n             22         23         24 \n"},
    };
    for (const Case& c : kCases) {
        MmMolecule mol;
        mol.nAtoms = c.atoms;
        setMmPrintLevel(&mol, 4);
        const int n3 = 3 * c.atoms;
        mol.hessian.assign(static_cast<size_t>(n3) * n3, 0.0);
        for (int r = 0; r < n3; ++r)
            for (int col = 0; col < n3; ++col) mol.hessian[static_cast<size_t>(r) * n3 + col] = 10 * r + col;
        std::string text;
        {
            zq::test::MessageCapture capture;
            printMmHessian(&mol);
            text = capture.text();
        }
        EXPECT_EQ(text.rfind("\n Hessian:\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        setMmPrintLevel(&mol, 3);
        zq::test::MessageCapture quiet;
        printMmHessian(&mol);
        EXPECT_TRUE(quiet.text().empty());
    }
}

}  // namespace
}  // namespace zq::driver
