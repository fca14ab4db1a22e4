// MMFF94 and MMFF94s validation suite: total energies by the pair-list method against the reference totals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "mechanics/energy/tests/nb_suite_setup.h"

namespace {

using namespace zq::nonbonded;
using zq::test::setUpNonbonded;
using zq::test::totalEnergy;

const std::string kSuiteSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";

// TOUCH, NEAR, FAR, BUFFER, VDW, VDW2, FARELECT, FARELECT2, GRID_STEP, GRID_ALPHA as LONGVDW leaves them.
constexpr double kLongVdw[kFfNbRanges] = {1.2, 15.0, 100.0, 0.001, 50.0, 80.0, 2e32, 4e32, 4.0, 0.5};

// Number of connected fragments of the bond terms.
int fragmentCount(const MmForceField& ff) {
    std::vector<int> root(static_cast<size_t>(ff.nAtoms));
    for (int i = 0; i < ff.nAtoms; ++i) root[i] = i;
    auto find = [&](int a) {
        while (root[a] != a) a = root[a] = root[root[a]];
        return a;
    };
    int count = ff.nAtoms;
    for (int b = 0; b < ff.nBondTerms; ++b) {
        const int i = find(ff.bondAtoms[2 * b]), j = find(ff.bondAtoms[2 * b + 1]);
        if (i != j) {
            root[i] = j;
            --count;
        }
    }
    return count;
}

class NbSuiteTest : public ShippedMmffTest {};

struct Variant {
    const char* sdf;
    const char* energies;
    bool mmff94s;
    int minWithin4;  // molecules that must agree within 0.0001 kcal/mol
};

const Variant kVariants[] = {{"MMFF94_hypervalent", "MMFF94.energies", false, 755},
                             {"MMFF94s_hypervalent", "MMFF94s.energies", true, 265}};

// Every molecule of both suites, with the pair-list method under LONGVDW and no electrostatic cut-off,
// within 0.01 kcal/mol of the OPTIMOL total; nearly all within 0.0001. Complexes of separate fragments
// (ions with water, salts) count their interactions between fragments.
TEST_F(NbSuiteTest, TotalsMatchTheReference) {
    for (const Variant& v : kVariants) {
        const auto suite = zq::test::readSuiteSdf(kSuiteSuite + v.sdf + ".sdf.gz");
        const auto want = zq::test::readOptimolTotals(kSuiteSuite + v.energies);
        ASSERT_FALSE(suite.empty()) << v.sdf;
        int within4 = 0, within2 = 0, complexes = 0, complexesWithin4 = 0;
        double worst = 0.0;
        std::ostringstream report;
        for (const auto& m : suite) {
            const auto it = want.find(m.name);
            ASSERT_NE(it, want.end()) << m.name;
            const auto s = zq::test::setUpSuiteMolecule(m, v.mmff94s);
            ASSERT_EQ(s.status, 0) << m.name;
            MmForceField& ff = *s.ff;
            ASSERT_EQ(setUpNonbonded(ff, m.xyz.data(), kLongVdw), 0) << m.name;
            const double diff = std::fabs(totalEnergy(ff, m.xyz) - it->second);
            worst = std::max(worst, diff);
            within4 += diff <= 1e-4;
            within2 += diff <= 1e-2;
            if (fragmentCount(ff) > 1) {
                ++complexes;
                complexesWithin4 += diff <= 1e-4;
            }
            if (diff > 1e-4) report << m.name << " off by " << diff << "\n";
        }
        EXPECT_EQ(within2, static_cast<int>(suite.size())) << v.sdf << "\n" << report.str();
        EXPECT_GE(within4, v.minWithin4) << v.sdf << "\n" << report.str();
        EXPECT_GT(complexes, 0) << v.sdf;
        EXPECT_EQ(complexesWithin4, complexes) << v.sdf << "\n" << report.str();
        RecordProperty(std::string(v.sdf) + "_within_0.0001", within4);
        RecordProperty(std::string(v.sdf) + "_worst_difference", std::to_string(worst));
    }
}

// The class bounds only decide which kernel call evaluates a pair: the total stays the same (to rounding)
// for touch, near and far settings that keep near >= 5 (1 + 2b) touch, far >= (1 + 2b) near and
// far >= (1 + 2b) VDW2. A sample of both suites, the fragment complexes among them.
TEST_F(NbSuiteTest, TotalDoesNotDependOnClassBounds) {
    struct Bounds {
        double touch, nearRange, farRange;
    };
    const Bounds kBounds[] = {
        {0.5, 2.6, 80.2}, {2.0, 10.1, 81.0}, {3.0, 15.1, 90.0}, {1.0, 60.0, 200.0}, {4.0, 80.0, 80.2}};
    for (const Variant& v : kVariants) {
        const auto suite = zq::test::readSuiteSdf(kSuiteSuite + v.sdf + ".sdf.gz");
        ASSERT_FALSE(suite.empty()) << v.sdf;
        int checked = 0;
        for (size_t k = 0; k < suite.size(); ++k) {
            const auto& m = suite[k];
            const auto base = zq::test::setUpSuiteMolecule(m, v.mmff94s);
            ASSERT_EQ(base.status, 0) << m.name;
            ASSERT_EQ(setUpNonbonded(*base.ff, m.xyz.data(), kLongVdw), 0) << m.name;
            if (k % 7 != 0 && fragmentCount(*base.ff) == 1) continue;
            ++checked;
            const double reference = totalEnergy(*base.ff, m.xyz);
            const int touching = base.ff->pairSets[kClassTouching].count;
            bool classesMoved = false;
            for (const Bounds& b : kBounds) {
                double ranges[kFfNbRanges];
                std::copy(kLongVdw, kLongVdw + kFfNbRanges, ranges);
                ranges[kTouchFactor] = b.touch;
                ranges[kNearRange] = b.nearRange;
                ranges[kFarRange] = b.farRange;
                const auto s = zq::test::setUpSuiteMolecule(m, v.mmff94s);
                ASSERT_EQ(setUpNonbonded(*s.ff, m.xyz.data(), ranges), 0) << m.name;
                classesMoved = classesMoved || s.ff->pairSets[kClassTouching].count != touching;
                const double got = totalEnergy(*s.ff, m.xyz);
                EXPECT_NEAR(got, reference, 1e-10 * std::max(1.0, std::fabs(reference)))
                    << m.name << " touch " << b.touch << " near " << b.nearRange << " far " << b.farRange;
            }
            // A molecule too small to have non-bonded pairs has nothing to move.
            if (base.ff->nbPairTotal > 0) {
                EXPECT_TRUE(classesMoved) << m.name;
            }
        }
        EXPECT_GT(checked, 20) << v.sdf;
    }
}

}  // namespace
