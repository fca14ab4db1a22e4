// Tests of the numerical Hessian, the derivative checks and the third-derivative statistics.
#include "mechanics/energy/num_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/tests/term_fixtures.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/prop_list.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace zq::energy {
namespace {

int occurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A five-atom branched molecule with MMFF94 stretches, bends with stretch-bends, two torsions and an
// out-of-plane term; no angle near linear and no torsion near its switch band. With bondsOnly, one bond.
struct CheckRecord {
    MmMolecule mol;
    MmForceField ff;
    std::vector<double> grad;

    explicit CheckRecord(bool bondsOnly = false) {
        mol.options.forceFieldCode = 10;
        ff.molecule = &mol;
        ff.pcgPatternLevel = 6;
        if (bondsOnly) {
            mol.coords = {0.1, -0.2, 0.05, 1.3, 0.4, -0.3};
            ff.bondAtoms = {0, 1};
            ff.bondK = {4.5};
            ff.bondR0 = {1.2};
            ff.nBondTerms = 1;
        } else {
            mol.coords = {-0.9, 1.1, 0.2, 0.0, 0.0, 0.0, 1.5, 0.1, -0.1, 2.2, 1.3, 0.3, -0.4, -0.9, 0.9};
            ff.bondAtoms = {0, 1, 1, 2, 2, 3, 1, 4};
            ff.bondK = {4.8, 4.2, 5.0, 4.6};
            ff.bondR0 = {1.45, 1.5, 1.4, 1.1};
            ff.nBondTerms = 4;
            // Angles 0-1-2, 1-2-3, 0-1-4, 2-1-4: bond indices, then the atoms.
            ff.angleAtoms = {0, 1, 0, 1, 2, 1, 2, 1, 2, 3, 0, 3, 0, 1, 4, 1, 3, 2, 1, 4};
            ff.angleParams = {1.95, 0.8, 0.2,  0.3, 1.9,  0.7, 0.1, -0.2,
                              1.9,  0.6, 0.15, 0.1, 1.92, 0.5, 0.0, 0.2};
            ff.nAngleSlots = ff.nAngleTerms = 4;
            ff.torsionAtoms = {0, 1, 2, 3, 0, 1, 2, 0, 4, 1, 2, 3, 3, 1, 2, 0};
            ff.torsionV = {0.5, -1.0, 0.8, 0.0, 0.3, 0.6, -0.4, 0.0};
            ff.nTorsionTerms = 2;
            ff.oopAtoms = {0, 1, 2, 4, 0, 0, 0, 0};
            ff.oopParams = {0.06};
            ff.nOopTerms = 1;
        }
        mol.nAtoms = ff.nAtoms = static_cast<int>(mol.coords.size() / 3);
        ff.nCoords = 3 * ff.nAtoms;
        EXPECT_EQ(buildPcgHessianPattern(&ff), 0);
        // The analytic energy, gradient and Hessian at the reference geometry, as the driver leaves them.
        std::vector<double> x = mol.coords;
        grad.assign(x.size(), 0.0);
        double e[kFfEnergyTerms];
        int flags = 2, status = 0;
        EXPECT_EQ(calcG(0, x.data(), e, grad.data(), nullptr, nullptr, nullptr, &flags, &status, &ff), zq::energy::kCalcOk);
        mol.energy = e[0];
    }
};

TEST(NumChecks, BondedHessianAndGradientAgreeWithoutWarnings) {
    CheckRecord rec;
    setMmPrintLevel(rec.ff.molFlags, 3);  // also the Hessian-vector product check
    const size_t n3 = rec.grad.size();
    std::vector<double> out(n3 * n3, -1.0);
    std::string text;
    int rc = 0;
    {
        zq::test::MessageCapture capture;
        rc = calcNumHessian(&rec.mol, &rec.ff, 1, 1, 0, rec.grad.data(), out.data());
        text = capture.text();
    }
    EXPECT_EQ(rc, kNumCheckOk);
    EXPECT_EQ(text.find("GRADIENT WARNING"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad]"), std::string::npos) << text;
    EXPECT_EQ(text.find("HESSIAN WARNING"), std::string::npos) << text;
    EXPECT_NE(text.find(" Error in Analytical Hessian : worst = "), std::string::npos);
    EXPECT_NE(text.find(" Error in Analytical HD-calc : worst = "), std::string::npos);
    EXPECT_NE(text.find(" Error in Analytical Gradient: worst = "), std::string::npos);
    EXPECT_NE(text.find(" Unc. in Numerical Hessian   : Max   = "), std::string::npos);
    // The output Hessian is the store's, symmetric, in atom order.
    const auto h = test::denseFromStore(rec.ff);
    for (size_t k = 0; k < h.size(); ++k) EXPECT_NEAR(out[k], h[k], 1e-4 * (1.0 + std::fabs(h[k]))) << k;

    // The gradient check alone resizes its steps and still finds nothing wrong.
    setMmPrintLevel(rec.ff.molFlags, 0);
    {
        zq::test::MessageCapture capture;
        rc = checkNumGradientWrap(&rec.mol, &rec.ff, 1, 0, 0, rec.grad.data(), out.data());
        text = capture.text();
    }
    EXPECT_EQ(rc, kNumCheckOk);
    EXPECT_EQ(text.find("GRADIENT WARNING"), std::string::npos) << text;
}

TEST(NumChecks, WrongAnalyticGradientIsReported) {
    CheckRecord rec;
    std::vector<double> wrong = rec.grad;
    wrong[4] += 0.5;
    std::vector<double> out(wrong.size() * wrong.size());
    zq::test::MessageCapture capture;
    EXPECT_EQ(calcNumHessian(&rec.mol, &rec.ff, 1, 0, 0, wrong.data(), out.data()), kNumCheckGradientWarning);
    EXPECT_EQ(occurrences(capture.text(), " GRADIENT WARNING: "), 1);
    EXPECT_NE(capture.text().find("   2 (y) "), std::string::npos) << capture.text();
}

TEST(NumChecks, WrongAnalyticHessianBlockIsReported) {
    CheckRecord rec;
    setMmPrintLevel(rec.ff.molFlags, 3);
    const double bump[9] = {0.5, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(addHessianBlock(rec.ff, 0, 2, bump), 1);
    std::vector<double> out(rec.grad.size() * rec.grad.size());
    zq::test::MessageCapture capture;
    EXPECT_EQ(calcNumHessian(&rec.mol, &rec.ff, 0, 1, 0, nullptr, out.data()), kNumCheckOk);
    const std::string& text = capture.text();
    EXPECT_EQ(occurrences(text, " HESSIAN WARNING:    1 x    3  < 3 > r= "), 1) << text;  // the pattern block
    EXPECT_EQ(occurrences(text, " HESSIAN WARNING:    1 x    3  < 8 > r= "), 1) << text;  // its product
    EXPECT_NE(text.find("(15 blocks, 0 zeros) [1 bad]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("(15 blocks) [1 bad]\n"), std::string::npos) << text;
}

TEST(NumChecks, StepSizeAndResizing) {
    EXPECT_DOUBLE_EQ(numDerivativeStep(0.0, 6, 10, 0.0), 3e-10);
    EXPECT_DOUBLE_EQ(numDerivativeStep(0.0, 6, 128, 0.0), 0.0005);
    EXPECT_DOUBLE_EQ(numDerivativeStep(1e9, 6, 10, 0.0), 5e-05);
    EXPECT_DOUBLE_EQ(numDerivativeStep(0.0, 6, 10, 0.02), 0.02);

    // An energy difference that stays below 0.5 % of the current energy: eight doublings, then kept.
    struct Case {
        double currentEnergy;
        int resizes;
    };
    for (const Case c : {Case{1e12, 8}, Case{0.0, 0}}) {
        CheckRecord rec(true);
        setMmPrintLevel(rec.ff.molFlags, 6);
        rec.mol.energy = c.currentEnergy;
        std::vector<double> out(36);
        zq::test::MessageCapture capture;
        EXPECT_EQ(calcNumHessian(&rec.mol, &rec.ff, 1, 0, 0, nullptr, out.data()), kNumCheckOk);
        EXPECT_EQ(occurrences(capture.text(), "   Resize Step to "), 6 * c.resizes);
        EXPECT_EQ(occurrences(capture.text(), " ..Precision problems suspected with Energy "),
                  c.resizes ? 6 : 0);
        if (c.resizes) {
            EXPECT_NE(capture.text().find("(x) [8]\n"), std::string::npos) << capture.text();
        }
    }
}

TEST(NumChecks, CompareHessianBlockThresholds) {
    struct Case {
        double num, diff;
        int flagged;
    };
    const Case kCases[] = {{10.0, 0.049, 0}, {10.0, 0.051, 1},  {0.1, 0.0049, 0},
                           {0.1, 0.0051, 1}, {-3.0, -0.016, 1}, {0.0, 0.0, 0}};
    for (const auto& c : kCases) {
        double num[9] = {}, ana[9] = {};
        num[4] = c.num;
        ana[4] = c.num + c.diff;
        double error = -1.0;
        zq::test::MessageCapture capture;
        EXPECT_EQ(compareHessianBlock(nullptr, nullptr, 4, 0, 1, num, ana, 1, &error), c.flagged) << c.num;
        EXPECT_NEAR(error, std::fabs(c.diff), 1e-12);
        EXPECT_EQ(capture.text().find(" HESSIAN WARNING:    1 x    2  < 4 > r=   0.0000"),
                  c.flagged ? 0 : std::string::npos)
            << capture.text();
    }
}

TEST(NumChecks, ThirdDerivatives) {
    {
        // A Morse-like stretch has third derivatives; the three statistics lines appear.
        CheckRecord rec(true);
        setMmPrintLevel(rec.ff.molFlags, 1);
        std::vector<double> h0(36);
        zq::test::MessageCapture capture;
        EXPECT_EQ(calcNumHessian(&rec.mol, &rec.ff, 0, 0, 1, nullptr, h0.data()), kNumCheckOk);
        const std::string& text = capture.text();
        EXPECT_NE(text.find(" Calculating Numerical 3rd Derivatives\n"), std::string::npos);
        EXPECT_NE(text.find("...... (6/6)\n"), std::string::npos) << text;
        EXPECT_NE(text.find(" Numerical 3rd Derivatives :   Max   = "), std::string::npos);
        EXPECT_NE(text.find(" Numerical 4th Derivatives :   Max   = "), std::string::npos);
        // The molecule's coordinates are restored.
        const std::vector<double> x0 = {0.1, -0.2, 0.05, 1.3, 0.4, -0.3};
        EXPECT_EQ(rec.mol.coords, x0);
    }
    {
        // Symmetry-reduced coordinates: only the two warnings.
        CheckRecord rec(true);
        rec.ff.nReduced = 3;
        std::vector<double> h0(36);
        zq::test::MessageCapture capture;
        calcNum3rdDerivs(&rec.mol, &rec.ff, h0.data(), 1e-6);
        EXPECT_EQ(capture.text(),
                  " Calculating Numerical 3rd Derivatives\n"
                  "Warning! nd3!=nat3, symmetry must be in place.\n"
                  "Unable to calculatate 3rd derivatives\n");
    }
    {
        // 216 atoms need two tensors of 2.03 GiB each: refused before anything is allocated or evaluated.
        MmMolecule mol;
        MmForceField ff;
        ff.molecule = &mol;
        ff.nAtoms = mol.nAtoms = 216;
        ff.nCoords = 648;
        mol.coords.assign(648, 0.0);
        std::vector<double> h0(648 * 648, 0.0);
        zq::test::MessageCapture capture;
        calcNum3rdDerivs(&mol, &ff, h0.data(), 1e-6);
        EXPECT_NE(capture.text().find("648 coordinates need 2.03 GiB per tensor (limit 2 GiB)"),
                  std::string::npos)
            << capture.text();
        EXPECT_EQ(capture.text().find("Numerical 3rd Derivatives :"), std::string::npos);
        EXPECT_EQ(ff.nEnergyCalls, 0);
    }
}

// Rows by atom and axis in the caller's atom order: with atom maps that swap the two atoms (as a frozen
// block moved behind the others leaves them) the rows swap too.
TEST(NumChecks, DipoleDerivativesProperty) {
    struct Case {
        std::vector<int32_t> callerNumber;  // atomMapInverse; empty: the orders agree
        int engineAtomOfRow[2];             // the engine atom each caller atom's rows belong to
    };
    const Case kCases[] = {{{}, {0, 1}}, {{1, 0}, {1, 0}}};
    for (const Case& k : kCases) {
        CheckRecord rec(true);
        rec.ff.atomCharge = {0.4, -0.4};
        rec.mol.atomMapInverse = k.callerNumber;
        rec.mol.flags |= kMmDoPropArc;
        rec.mol.propList = std::make_unique<MmPropList>();
        std::vector<double> out(36);
        EXPECT_EQ(calcNumHessian(&rec.mol, &rec.ff, 0, 0, 0, nullptr, out.data()), kNumCheckOk);
        const MmProp* prop = findProp(rec.mol.propList.get(), "DIPDERIV");
        ASSERT_NE(prop, nullptr);
        EXPECT_EQ(prop->rows, 6);
        EXPECT_EQ(prop->cols, 3);
        ASSERT_EQ(prop->values.size(), 18u);
        // Point charges: d(mu)/dx of atom a along axis c is q_a (in e·bohr per bohr) on axis c only.
        for (int b = 0; b < 6; ++b) {
            for (int c = 0; c < 3; ++c) {
                const double q = rec.ff.atomCharge[static_cast<size_t>(k.engineAtomOfRow[b / 3])];
                const double expect = b % 3 == c ? q * 4.80256555632 / 1.889762 * 0.529177249 : 0.0;
                EXPECT_NEAR(prop->values[3 * b + c], expect, 1e-6) << b << " " << c;
            }
        }
    }
}

}  // namespace
}  // namespace zq::energy
