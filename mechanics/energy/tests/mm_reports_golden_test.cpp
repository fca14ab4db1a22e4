// The mechanics reports of real MMFF94 evaluations: golden outputs in kcal/mol and kJ/mol, printed totals
// against the validation suite's reference energies, and printed components that add up to the total.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/energy/tests/nb_suite_setup.h"
#include "mechanics/molecule/print_level.h"
#include "testsupport/test_support.h"

using zq::molecule::setMmPrintLevel;

namespace {

using zq::test::SuiteMolecule;

const std::string kSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";
const std::string kGolden = std::string(ZQ_TEST_DATA) + "/reports/";

// TOUCH, NEAR, FAR, BUFFER, VDW, VDW2, FARELECT, FARELECT2, GRID_STEP, GRID_ALPHA as LONGVDW leaves them.
constexpr double kLongVdw[kFfNbRanges] = {1.2, 15.0, 100.0, 0.001, 50.0, 80.0, 2e32, 4e32, 4.0, 0.5};
constexpr double kKjPerKcal = 4.184;
constexpr uint32_t kUnitKjBits = kUnitKj;
// The suite lists totals to 5 decimals; the evaluation agrees with them to 1e-4 kcal/mol for these small
// molecules (the suite test holds the same bound for nearly all molecules).
constexpr double kSuiteAgreement = 1e-4;

SuiteMolecule water() {
    SuiteMolecule m;
    m.name = "water";
    m.element = {8, 1, 1};
    m.xyz = {0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692};
    m.bondA = {1, 1};
    m.bondB = {2, 3};
    m.bondOrder = {1, 1};
    return m;
}

SuiteMolecule ethaneMmReportsGolden() {
    SuiteMolecule m;
    m.name = "ethane";
    m.element = {6, 6, 1, 1, 1, 1, 1, 1};
    const double h = 1.0940, c = 0.7650, ang = 111.0 * M_PI / 180.0;
    const double rz = h * std::cos(M_PI - ang), rr = h * std::sin(M_PI - ang);
    m.xyz = {0, 0, c, 0, 0, -c};
    for (int k = 0; k < 3; ++k) {
        const double t = 2 * M_PI * k / 3;
        m.xyz.insert(m.xyz.end(), {rr * std::cos(t), rr * std::sin(t), c + rz});
    }
    for (int k = 0; k < 3; ++k) {
        const double t = 2 * M_PI * k / 3 + M_PI / 3;
        m.xyz.insert(m.xyz.end(), {rr * std::cos(t), rr * std::sin(t), -c - rz});
    }
    m.bondA = {1, 1, 1, 1, 2, 2, 2};
    m.bondB = {2, 3, 4, 5, 6, 7, 8};
    m.bondOrder = std::vector<int>(7, 1);
    return m;
}

const SuiteMolecule* findSuite(const std::vector<SuiteMolecule>& suite, const std::string& name) {
    for (const auto& m : suite)
        if (m.name == name) return &m;
    return nullptr;
}

// A distance restraint on atoms a and b (0-based) appended as the record's constraint stretch range.
void addDistanceConstraint(MmForceField& ff, int a, int b, double k, double r0) {
    const size_t at = static_cast<size_t>(ff.nBondTerms + ff.nHarmBondTerms + ff.nConsBondTerms);
    ff.bondAtoms.resize(std::max(ff.bondAtoms.size(), 2 * at + 2));
    ff.bondK.resize(std::max(ff.bondK.size(), at + 1));
    ff.bondR0.resize(std::max(ff.bondR0.size(), at + 1));
    ff.bondClass.resize(std::max(ff.bondClass.size(), at + 1));
    ff.termGeom.resize(std::max(ff.termGeom.size(), 2 * at + 2));
    ff.bondAtoms[2 * at] = std::min(a, b);
    ff.bondAtoms[2 * at + 1] = std::max(a, b);
    ff.bondK[at] = k;
    ff.bondR0[at] = r0;
    ++ff.nConsBondTerms;
}

// Reports of one evaluated molecule at a print level and unit.
std::string reports(MmForceField& ff, const std::vector<double>& x, int level, uint32_t unitBits) {
    setMmPrintLevel(ff.molFlags, level);
    ff.molFlags2 = (ff.molFlags2 & ~static_cast<uint32_t>(kMm2EnergyUnitMask)) | unitBits;
    ShippedMmffTest::capturedText().clear();
    ShippedMmffTest::capturing() = true;
    zq::molecule::printAtomTable(&ff, x.data());
    zq::molecule::printTermCounts(&ff);
    zq::molecule::printEnergyComponents(&ff);
    ShippedMmffTest::capturing() = false;
    return ShippedMmffTest::capturedText();
}

using zq::test::numbersAfter;
using zq::test::Printed;

// Level 2 collapses the classes into one column: components are the four bonded energies, the 1-4 and far
// electrostatic and van der Waals energies, and the constraint energy.
void expectComponentsSumToTotal(const std::string& text, const std::string& what) {
    double sum = 0.0, slack = 0.0;
    int values = 0;
    for (const char* label : {"  Stretching   ", "  Bending      ", "Tors.  ", "  Stretch-Bend ", "Elect. ",
                              "  Out-Of-Plane ", "VdW    ", "  Constraint E "}) {
        for (const Printed& p : numbersAfter(text, label)) {
            sum += p.value;
            slack += p.rounding;
            ++values;
            if (std::string(label) == "  Stretching   " || std::string(label) == "  Bending      " ||
                std::string(label) == "  Stretch-Bend " || std::string(label) == "  Out-Of-Plane ")
                break;  // the rest of those lines belongs to the next label
        }
    }
    EXPECT_GE(values, 9) << what << "\n" << text;  // four bonded, torsion, 1-4 and far pairs of both kinds
    const auto total = numbersAfter(text, "    Totals     ");
    ASSERT_FALSE(total.empty()) << what << "\n" << text;
    EXPECT_NEAR(sum, total[0].value, slack + total[0].rounding + 1e-12) << what << "\n" << text;
}

class ReportGoldenTest : public ShippedMmffTest {};

// Golden outputs at print level 3 in both units: written once and checked line by line against the report
// formats; a change of layout shows here.
TEST_F(ReportGoldenTest, GoldenOutputs) {
    const auto suite = zq::test::readSuiteSdf(kSuite + "MMFF94_hypervalent.sdf.gz");
    ASSERT_FALSE(suite.empty());
    struct Case {
        const char* file;
        SuiteMolecule molecule;
        bool constraint;
    };
    const Case cases[] = {
        {"water", water(), false}, {"ethane", ethaneMmReportsGolden(), false}, {"ethane_constrained", ethaneMmReportsGolden(), true}};
    const bool write = std::getenv("ZQ_WRITE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        auto s = zq::test::setUpSuiteMolecule(c.molecule, false);
        ASSERT_EQ(s.status, 0) << c.file;
        MmForceField& ff = *s.ff;
        ASSERT_EQ(zq::test::setUpNonbonded(ff, c.molecule.xyz.data(), kLongVdw), 0);
        if (c.constraint) addDistanceConstraint(ff, 0, 1, 5.0, 1.60);
        std::vector<double> x = c.molecule.xyz;
        zq::test::totalEnergy(ff, x);
        for (const auto& [suffix, bits] :
             {std::pair<const char*, uint32_t>{"kcal", 0u}, {"kJ", kUnitKjBits}}) {
            const std::string text = reports(ff, x, 3, bits);
            const std::string path = kGolden + c.file + "_" + suffix + ".txt";
            if (write) {
                std::ofstream(path) << text;
                continue;
            }
            std::ifstream in(path);
            ASSERT_TRUE(in) << path;
            std::stringstream want;
            want << in.rdbuf();
            EXPECT_EQ(text, want.str()) << path;
            expectComponentsSumToTotal(reports(ff, x, 2, bits), std::string(c.file) + " " + suffix);
        }
    }
}

// Printed totals against the suite's reference energies, in kcal/mol and (× 4.184) in kJ/mol; with a
// constraint the total is the reference plus the constraint energy.
TEST_F(ReportGoldenTest, TotalsMatchTheSuite) {
    const auto suite = zq::test::readSuiteSdf(kSuite + "MMFF94_hypervalent.sdf.gz");
    const auto want = zq::test::readOptimolTotals(kSuite + "MMFF94.energies");
    struct Case {
        const char* name;
        bool constraint;
    };
    const Case cases[] = {
        {"SR01A", false}, {"AN05A", false}, {"HL13A", false}, {"OH10A", false}, {"AN05A", true}};
    for (const Case& c : cases) {
        const SuiteMolecule* m = findSuite(suite, c.name);
        ASSERT_NE(m, nullptr) << c.name;
        const auto ref = want.find(c.name);
        ASSERT_NE(ref, want.end()) << c.name;
        auto s = zq::test::setUpSuiteMolecule(*m, false);
        ASSERT_EQ(s.status, 0) << c.name;
        MmForceField& ff = *s.ff;
        ASSERT_EQ(zq::test::setUpNonbonded(ff, m->xyz.data(), kLongVdw), 0);
        if (c.constraint) addDistanceConstraint(ff, 0, 1, 5.0, 1.0);
        std::vector<double> x = m->xyz;
        zq::test::totalEnergy(ff, x);
        const double constraint = ff.energy[kEConstraints];
        if (c.constraint) {
            EXPECT_GT(constraint, 0.0) << c.name;
        }
        for (const auto& [factor, bits] : {std::pair<double, uint32_t>{1.0, 0u}, {kKjPerKcal, kUnitKjBits}}) {
            for (int level : {1, 2, 3, 4}) {
                const std::string text = reports(ff, x, level, bits);
                const auto total = numbersAfter(text, "    Totals     ");
                ASSERT_FALSE(total.empty()) << c.name << "\n" << text;
                EXPECT_NEAR(total[0].value, (ref->second + constraint) * factor,
                            kSuiteAgreement * factor + total[0].rounding)
                    << c.name << " level " << level;
                if (level == 2) expectComponentsSumToTotal(text, c.name);
                if (c.constraint && level >= 2) {
                    EXPECT_NE(text.find("  Constraint E "), std::string::npos) << text;
                }
            }
        }
    }
}

}  // namespace
