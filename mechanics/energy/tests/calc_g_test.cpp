// Tests of the energy and gradient dispatcher and the reduced-coordinate expansion.
#include "mechanics/energy/calc_g.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/tests/term_fixtures.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "testsupport/finite_difference.h"
#include "testsupport/test_support.h"

using zq::molecule::freePcgHessianWrap;

namespace zq::energy {
namespace {

constexpr double kSentinel = 7.25;  // a value no term produces, to see what a call leaves alone

// A branched eight-atom chain with every bonded family (MMFF94 stretches and bends, a harmonic stretch, a
// harmonic and a cosine bend, torsions, out-of-plane terms), away from linear angles.
struct Record {
    MmMolecule mol;
    MmForceField ff;
    std::vector<double> x;

    Record() {
        const int n = 8;
        mol.nAtoms = n;
        mol.options.forceFieldCode = 10;
        ff.molecule = &mol;
        ff.nAtoms = n;
        ff.nCoords = 3 * n;
        ff.pcgPatternLevel = 6;
        x = {0.0, 0.0, 0.0, 1.5, 0.1,  0.0, 2.1, 1.4,  0.2,  3.6, 1.5, 0.4,
             4.2, 2.8, 0.3, 1.9, -0.9, 0.8, 2.2, -0.8, -1.0, 1.1, 2.3, 0.9};
        ff.bondAtoms = {0, 1, 1, 2, 2, 3, 3, 4, 1, 5, 1, 6, 2, 7};
        ff.nBondTerms = 5;
        ff.nHarmBondTerms = 2;
        ff.bondK = {5.0, 4.5, 4.0, 5.2, 4.8, 3.0, 3.5};
        ff.bondR0 = {1.5, 1.45, 1.5, 1.4, 1.1, 1.2, 1.1};
        ff.angleAtoms = {0, 1, 0, 1, 2, 1, 2, 1, 2, 3};
        ff.angleParams = {1.9, 0.8, 0.2, 0.3, 2.0, 0.7, 0.1, -0.2};
        ff.nAngleSlots = 2;
        ff.nAngleTerms = 2;
        ff.harmAngleAtoms = {-1, -1, 3, 2, 7};
        ff.harmAngleParams = {1.9, 0.6};
        ff.nHarmAngleTerms = 1;
        ff.angleBAtoms = {0, -1, 0, 1, 5};
        ff.angleBParams = {0.4, 0.3, -0.2, 0.5, 0.1};
        ff.nAngleB = 1;
        ff.torsionAtoms = {0, 1, 2, 3, 0, 1, 2, 0, 1, 2, 3, 4, 1, 2, 3, 0, 5, 1, 2, 7, 4, 1, 6, 0};
        ff.torsionV = {0.5, -1.0, 0.8, 0.1, 0.0, 2.0, 0.5, 0.0, 1.0, 0.2, -0.3, 0.4};
        ff.nTorsionTerms = 3;
        ff.oopAtoms = {0, 1, 5, 6, 0, 4, 5, 0, 1, 2, 7, 3, 1, 6, 2, 0};
        ff.oopParams = {0.05, 0.03};
        ff.nOopTerms = 2;
        EXPECT_EQ(buildPcgHessianPattern(&ff), 0);
    }

    // Energy (total) and gradient of one call with the given flags.
    double eval(std::vector<double>& coords, int flags, std::vector<double>* grad, double* energy = nullptr) {
        double e[kFfEnergyTerms];
        int status = -1;
        EXPECT_EQ(calcG(ff.nReduced, coords.data(), energy ? energy : e, grad ? grad->data() : nullptr, nullptr,
              nullptr, nullptr, &flags, &status, &ff), zq::energy::kCalcOk);
        EXPECT_EQ(status, 0);
        return (energy ? energy : e)[0];
    }
};

TEST(CalcG, GradientAndHessianMatchFiniteDifferences) {
    Record rec;
    std::vector<double> g(24, 0.0);
    double e[kFfEnergyTerms];
    const double total = rec.eval(rec.x, 2, &g, e);
    double sum = 0.0;
    for (int k = 1; k < kFfEnergyTerms; ++k) sum += e[k];
    EXPECT_DOUBLE_EQ(total, sum);
    EXPECT_EQ(rec.ff.energy[kETotal], total);
    for (int k : {1, 2, 3, 4, 5}) EXPECT_NE(e[k], 0.0) << k;
    EXPECT_EQ(rec.ff.nEnergyCalls, 1);
    EXPECT_EQ(rec.ff.nGradCalls, 1);
    EXPECT_EQ(rec.ff.nHessCalls, 1);

    const auto h = test::denseFromStore(rec.ff);
    auto energyAt = [&](const std::vector<double>& y) {
        std::vector<double> c = y;
        return rec.eval(c, 0, nullptr);
    };
    EXPECT_LE(zq::test::maxScaledDiff(g, zq::test::numericGradient(energyAt, rec.x)), test::kDerivTol);
    std::vector<double> h0 = h;
    const auto numH = zq::test::numericHessian(
        [&](const std::vector<double>& y, std::vector<double>& gy) {
            std::vector<double> c = y;
            rec.eval(c, 1, &gy);
        },
        rec.x);
    EXPECT_LE(zq::test::maxScaledDiff(h0, numH), test::kDerivTol);
}

TEST(CalcG, LevelZeroAndMissingPatternLeaveWhatTheyDoNotCompute) {
    // Level 0: energy only, the caller's gradient and the non-bonded buffers untouched.
    Record rec;
    std::vector<double> g(24, kSentinel);
    for (int m = 3; m <= 5; ++m) rec.ff.gradParts[m].assign(24, kSentinel);
    const double e0 = rec.eval(rec.x, 0, &g);
    for (double v : g) EXPECT_EQ(v, kSentinel);
    for (int m = 3; m <= 5; ++m)
        for (double v : rec.ff.gradParts[m]) EXPECT_EQ(v, kSentinel);
    EXPECT_EQ(rec.ff.nGradCalls, 0);
    for (int m = 3; m <= 5; ++m) rec.ff.gradParts[m].assign(24, 0.0);
    std::vector<double> g1(24);
    EXPECT_DOUBLE_EQ(rec.eval(rec.x, 1, &g1), e0);

    // No Hessian pattern: level 3 gives energy and gradient only, the scalar matrix is not touched.
    Record bare;
    freePcgHessianWrap(&bare.ff);
    bare.ff.pcgPairCount = -1;
    for (int m = 3; m <= 5; ++m) bare.ff.gradParts[m].assign(24, 0.0);
    std::vector<double> g3(24, kSentinel);
    double scalar[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    const int32_t rows[2] = {1, 2}, cols[1] = {1};
    int flags = 3, status = -1;
    double e[kFfEnergyTerms];
    EXPECT_EQ(calcG(0, bare.x.data(), e, g3.data(), scalar, rows, cols, &flags, &status, &bare.ff), zq::energy::kCalcOk);
    EXPECT_DOUBLE_EQ(e[0], e0);
    EXPECT_EQ(bare.ff.nHessCalls, 0);
    for (double v : scalar) EXPECT_EQ(v, kSentinel);
    for (size_t c = 0; c < g3.size(); ++c) EXPECT_NEAR(g3[c], g1[c], 1e-12) << c;
}

// Level 3 assembles the blocks into the caller's scalar matrix; level 2 leaves it alone.
TEST(CalcG, LevelThreeAssemblesTheScalarMatrix) {
    Record rec;
    MmForceField& ff = rec.ff;
    const int rows = 3 * ff.nAtoms;
    ff.pcgScalarCapacity = ff.pcgScalarNeed + 3 * ff.nAtoms;
    std::vector<int32_t> rowStart(rows + 1, 0), column(ff.pcgScalarCapacity, 0);
    std::vector<double> values(ff.pcgScalarCapacity, 0.0), expect(ff.pcgScalarCapacity, 0.0);
    ASSERT_EQ(dumpPcgHessianPattern(rows, values.data(), rowStart.data(), column.data(), &ff), 0);
    std::vector<double> g(24);
    double e[kFfEnergyTerms];
    int flags = 2, status = 0;
    EXPECT_EQ(calcG(0, rec.x.data(), e, g.data(), values.data(), rowStart.data(), column.data(), &flags, &status, &ff), zq::energy::kCalcOk);
    for (double v : values) EXPECT_EQ(v, 0.0);
    calcHessianBlocks(rowStart.data(), column.data(), expect.data(), &ff);
    flags = 3;
    EXPECT_EQ(calcG(0, rec.x.data(), e, g.data(), values.data(), rowStart.data(), column.data(), &flags, &status, &ff), zq::energy::kCalcOk);
    EXPECT_EQ(values, expect);
    double largest = 0.0;
    for (double v : values) largest = std::max(largest, std::fabs(v));
    EXPECT_GT(largest, 1.0);
}

// Terms that a call skips contribute 0, not their last values; the non-bonded methods' own components and
// buffers (3 to 5) are theirs to keep.
TEST(CalcG, SkippedTermsContributeNothing) {
    // Reference: the stretches alone.
    Record ref;
    std::vector<double> gFull(24);
    double eFull[kFfEnergyTerms];
    ref.eval(ref.x, 1, &gFull, eFull);
    const int nb = ref.ff.nBondTerms;
    std::vector<double> gStretch(24, 0.0);
    double es1 = 0.0, es2 = 0.0;
    calcMmffStretch(nb, ref.x.data(), ref.ff.bondAtoms.data(), ref.ff.bondR0.data(), ref.ff.bondK.data(), 1,
                    0, ref.ff.termGeom.data(), &es1, gStretch.data(), nullptr);
    calcHarmonicStretch(ref.ff.nHarmBondTerms, ref.x.data(), ref.ff.bondAtoms.data() + 2 * nb,
                        ref.ff.bondR0.data() + nb, ref.ff.bondK.data() + nb, 1, 0,
                        ref.ff.termGeom.data() + 2 * nb, &es2, gStretch.data(), nullptr);

    struct Case {
        int flags;
        bool anglesRun, torsionsRun, nbRuns;  // the non-bonded stand-in writes 0 into its components
        const char* what;
    };
    const Case kCases[] = {
        {0x0201, false, false, false, "0x0200 without a selector: stretches only"},
        {0x0301, false, false, false, "the same with stretching in its own buffer"},
        {0x0601, false, false, false, "0x0400 without a selector"},
        {0x10001, true, false, true, "torsions skipped"},
        {0x5201, false, true, true, "0x0200 with a selector: torsions still run"},
    };
    for (const auto& c : kCases) {
        Record rec;
        std::vector<double> g(24);
        rec.eval(rec.x, 1, &g);  // every component and buffer holds a value now
        for (int m = 3; m <= 5; ++m) rec.ff.gradParts[m].assign(24, 0.0);
        rec.ff.gradParts[4][5] = kSentinel;
        for (int k = 6; k <= 16; ++k) rec.ff.energy[k] = 0.0;
        rec.ff.energy[9] = kSentinel;
        double e[kFfEnergyTerms];
        const double total = rec.eval(rec.x, c.flags, &g, e);
        EXPECT_NEAR(e[1], es1 + es2, 1e-12) << c.what;
        for (int k : {2, 3, 4}) EXPECT_EQ(e[k] != 0.0, c.anglesRun) << c.what << " component " << k;
        EXPECT_EQ(e[5] != 0.0, c.torsionsRun) << c.what;
        EXPECT_EQ(e[9], c.nbRuns ? 0.0 : kSentinel) << c.what;
        double expectTotal = e[1] + (c.nbRuns ? 0.0 : kSentinel);
        if (c.anglesRun) expectTotal += eFull[2] + eFull[3] + eFull[4];
        if (c.torsionsRun) expectTotal += eFull[5];
        EXPECT_NEAR(total, expectTotal, 1e-10) << c.what;
        if (!c.anglesRun && !c.torsionsRun) {
            for (size_t k = 0; k < g.size(); ++k)
                EXPECT_NEAR(g[k], gStretch[k] + (k == 5 ? kSentinel : 0.0), 1e-12) << c.what << " " << k;
        }
    }
}

// A dynamics step with bond stretching in buffer 6 followed by one without: the stretches count once.
TEST(CalcG, OwnStretchBufferDoesNotLingerIntoTheNextCall) {
    Record rec;
    std::vector<double> gRef(24), g(24);
    rec.eval(rec.x, 1, &gRef);
    for (int flags : {0x101, 0x1}) rec.eval(rec.x, flags, &g);
    for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], gRef[k], 1e-12) << k;
    rec.eval(rec.x, 0x101, &g);
    for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], gRef[k], 1e-12) << k;
}

// Reduced coordinates: one entry per atom, atom 3 carried without gradient (class 9), and symmetry
// weighting with a fixed axis.
TEST(CalcG, ReducedCoordinatesWeightingAndCarriedAtoms) {
    Record rec;
    std::vector<double> gFull(24);
    rec.eval(rec.x, 1, &gFull);

    MmForceField& ff = rec.ff;
    ff.nReduced = 24;
    ff.coordClass.clear();
    ff.atomCoordClass.assign(24, 0);
    const int order[8] = {7, 6, 5, 4, 3, 2, 1, 0};  // entries in reverse atom order
    for (int e = 0; e < 8; ++e) {
        ff.coordClass.insert(ff.coordClass.end(), {e == 4 ? 9 : 0, order[e], e});
        ff.atomCoordClass[3 * order[e]] = 1;
        ff.atomCoordClass[3 * order[e] + 2] = e;
    }
    std::vector<double> red(24);
    gatherClassCoords(&ff, rec.x.data(), red.data());
    for (int e = 0; e < 8; ++e)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(red[3 * e + c], rec.x[3 * order[e] + c]);

    // Weighting needs fewer unique atoms than atoms and more than one operation.
    ff.nSymUnique = 4;
    ff.nSymOps = 2;
    ff.symRotation = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    ff.symImage.assign(16, -1);
    ff.symMultiplicity.assign(8, 1.0);
    ff.symMultiplicity[2] = 2.0;
    ff.frozenAxes.assign(8, 0);
    ff.frozenAxes[1] = 2;      // y of entry 1 fixed
    ff.frozenAxes[2] = 1 | 4;  // x and z of entry 2 fixed

    struct Case {
        uint32_t molFlags;
        bool weighted;
    };
    for (const Case c : {Case{0, true}, Case{0x10, false}}) {
        ff.molFlags = c.molFlags;
        std::vector<double> g(24, kSentinel);
        std::vector<double> coords = red;
        rec.eval(coords, 1, &g);
        for (int e = 0; e < 8; ++e) {
            for (int axis = 0; axis < 3; ++axis) {
                const double v = g[3 * e + axis];
                const double full = gFull[3 * order[e] + axis];
                if (e == 4) {
                    EXPECT_EQ(v, kSentinel) << "class 9 keeps its slot";
                } else if (c.weighted && (ff.frozenAxes[e] & (1 << axis))) {
                    EXPECT_EQ(v, 0.0) << e << " " << axis;
                } else {
                    const double mult = c.weighted ? ff.symMultiplicity[e] : 1.0;
                    EXPECT_NEAR(v, mult * full, 1e-12) << e << " " << axis;
                }
            }
        }
    }
    // Per-buffer squares of the last call: the bonded buffer carries the largest share.
    EXPECT_GT(ff.gradPartSum[0], 0.0);
    EXPECT_GE(ff.gradPartSum[0], ff.gradPartMax[0]);
    // Bit for bit the per-atom sums of squares of each buffer over the entries of atoms, in entry order.
    double sum[kFfGradientParts] = {}, max[kFfGradientParts] = {};
    for (int e = 0; e < 8; ++e) {
        if (e == 4) continue;  // class 9
        for (int m = 0; m < kFfGradientParts; ++m) {
            double sq = 0.0;
            for (int axis = 0; axis < 3; ++axis) {
                const double v = ff.gradParts[m][3 * order[e] + axis];
                sq += v * v;
            }
            sum[m] += sq;
            max[m] = std::max(max[m], sq);
        }
    }
    for (int m = 0; m < kFfGradientParts; ++m) {
        EXPECT_EQ(ff.gradPartSum[m], sum[m]) << m;
        EXPECT_EQ(ff.gradPartMax[m], max[m]) << m;
    }
}

TEST(CalcG, CopyReducedCoordsExpandsImagesAndLigandPoints) {
    MmForceField ff;
    ff.nAtoms = 4;
    ff.nCoords = 12;
    ff.nSymOps = 2;
    // Operation 1: C2 about z.
    ff.symRotation = {1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, -1, 0, 0, 0, 1};
    // Entry 0: atom 0 (class 5) with image atom 1; entry 1: atom 2 (class 0). Atom 3 is a ligand point at the
    // centroid of atoms 0 and 2.
    ff.coordClass = {5, 0, 0, 0, 2, 1};
    ff.symImage = {-1, 1, -1, -1};
    ff.frozenAxes = {0, 0};
    ff.atomCoordClass = {1, 0, 0, 0, 0, -1, 1, 0, 1, 0, 0, -1};
    ff.nCentroidGroups = 1;
    ff.centroidK = {0.0};
    ff.centroidGroups.assign(kFfCentroidWidth, 0);
    ff.centroidGroups[0] = 3;
    ff.centroidGroups[1] = 2;
    ff.centroidGroups[2] = 0;
    ff.centroidGroups[3] = 2;
    std::vector<double> red = {1.0, 2.0, 3.0, -1.0, 0.5, 1.0};
    std::vector<double> full(12, kSentinel);
    copyReducedCoords(6, red.data(), 4, full.data(), &ff);
    const double expect[12] = {1.0, 2.0, 3.0, -1.0, -2.0, 3.0, -1.0, 0.5, 1.0, 0.0, 1.25, 2.0};
    for (int k = 0; k < 12; ++k) EXPECT_DOUBLE_EQ(full[k], expect[k]) << k;

    // A fixed-axis mask makes image components that are rounding noise exactly 0.
    ff.frozenAxes = {1, 0};
    red[0] = 1e-11;
    copyReducedCoords(6, red.data(), 4, full.data(), &ff);
    EXPECT_EQ(full[3], 0.0);
    EXPECT_EQ(full[4], -2.0);

    // A ligand point that has a coordinate of its own receives the centroid in the reduced array too.
    ff.coordClass.insert(ff.coordClass.end(), {0, 3, 2});
    ff.atomCoordClass[9] = 1;
    ff.atomCoordClass[11] = 2;
    red.resize(9, kSentinel);
    copyReducedCoords(9, red.data(), 4, full.data(), &ff);
    EXPECT_DOUBLE_EQ(red[6], 0.5 * (1e-11 - 1.0));
    EXPECT_DOUBLE_EQ(red[7], 1.25);

    // Rigid-group entries are reported and skipped.
    zq::test::MessageCapture capture;
    ff.coordClass[3] = 3;
    copyReducedCoords(6, red.data(), 4, full.data(), &ff);
    EXPECT_NE(capture.text().find("DEBUG: rigid groups not yet implmented in calcEG\n"), std::string::npos);
}

// Constraints, pins, walls and the field fill their own buffers; the grouped mode runs without a Hessian.
TEST(CalcG, RestraintsWallsAndGroupedMode) {
    Record rec;
    MmMolecule& mol = rec.mol;
    MmForceField& ff = rec.ff;
    mol.nPinned = 1;
    mol.pinnedAtoms = {4};
    mol.pinnedData = {4.0, 3.5, 0.3, 0.2, 2.0, 2.0, 0.0, 0.0};
    ff.molFlags2 = kMm2SoftWall | kMm2ExternalField;
    mol.boxX = mol.boxY = mol.boxZ = 12.0;
    mol.options.wallSigma = 0.1;
    mol.options.wallEpsilon = 0.5;
    mol.options.externalField = 2;
    mol.options.fieldStrength = 0.3;
    ff.atomCharge = {0.1, -0.2, 0.3, -0.1, 0.2, -0.3, 0.05, -0.05};
    ff.nVdwClasses = 1;
    ff.vdwClass.assign(8, 0);
    ff.vdwRTable = {3.0};
    mol.atomEnergy.assign(8, 0.0);

    std::vector<double> g(24);
    double e[kFfEnergyTerms];
    rec.eval(rec.x, 2, &g, e);
    EXPECT_GT(e[17], 0.0);
    EXPECT_NE(e[19], 0.0);
    EXPECT_GT(mol.wallVirial, 0.0);
    // The virial takes the wall virial off and the field's energy on (linear in the coordinates).
    double field = 0.0;
    for (int a = 0; a < 8; ++a) field += 0.3 * ff.atomCharge[a] * rec.x[3 * a + 2];
    EXPECT_NEAR(mol.virial, field - mol.wallVirial, 1e-12);
    auto energyAt = [&](const std::vector<double>& y) {
        std::vector<double> c = y;
        return rec.eval(c, 0, nullptr);
    };
    EXPECT_LE(zq::test::maxScaledDiff(g, zq::test::numericGradient(energyAt, rec.x)), test::kDerivTol);

    // Switching walls, field and pins off zeroes their components and buffers.
    ff.molFlags2 = 0;
    mol.nPinned = 0;
    rec.eval(rec.x, 1, &g, e);
    EXPECT_EQ(e[17], 0.0);
    EXPECT_EQ(e[19], 0.0);
    for (int m : {6, 8})
        for (double v : ff.gradParts[m]) EXPECT_EQ(v, 0.0);

    // Grouped mode: no Hessian, no assembly; the stand-in non-bonded sums add nothing.
    ff.molFlags2 = kMm2SecondPairSet;
    const int hessBefore = ff.nHessCalls;
    std::vector<double> g2(24);
    rec.eval(rec.x, 3, &g2, e);
    EXPECT_EQ(ff.nHessCalls, hessBefore);
    for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g2[k], g[k], 1e-12);
}

}  // namespace
}  // namespace zq::energy
