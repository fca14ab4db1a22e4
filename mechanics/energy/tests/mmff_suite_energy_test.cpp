// Bonded MMFF94 and MMFF94s component energies of the validation suite against the reference programs.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"

namespace {

const std::string kSuite = std::string(ZQ_MMFF_SUITE_DIR) + "/";

// Stretch, bend, stretch-bend, out-of-plane and torsion energies (kcal/mol) of a set-up record.
void components(MmForceField& ff, const double* x, double out[5]) {
    using namespace zq::energy;
    // Two doubles per bond term. The max with 1 keeps the vector non-empty, so geom.data() points
    // at real storage even for a molecule without bond terms.
    std::vector<double> geom(static_cast<size_t>(2 * std::max(ff.nBondTerms, 1)), 0.0);
    calcMmffStretch(ff.nBondTerms, x, ff.bondAtoms.data(), ff.bondR0.data(), ff.bondK.data(), 0, 0,
                    geom.data(), &out[0], nullptr, &ff);
    // One call fills two slots, bend in out[1] and stretch-bend in out[2]. The bond reference
    // lengths go in because stretch-bend couples the angle to the stretch of its two bonds.
    calcMmffBend(ff.nAngleTerms, ff.nLinAngleTerms, ff.nAngleSlots, x, ff.angleAtoms.data(),
                 ff.angleParams.data(), ff.bondR0.data(), 0, 0, &out[1], &out[2], nullptr, &ff);
    calcMmffOop(ff.nOopTerms, x, ff.oopAtoms.data(), ff.oopParams.data(), 0, 0, &out[3], nullptr, &ff);
    calcFourierTorsion(ff.nTorsionTerms, x, ff.torsionAtoms.data(), ff.torsionV.data(), ff.torsionBase, 0, 0,
                       &out[4], nullptr, &ff);
}

class MmffSuiteEnergyTest : public ShippedMmffTest {};

// Same order as the out slots of components() and as the reference arrays compared with them;
// reordering one means reordering all.
const char* const kNames[5] = {"stretch", "bend", "stretch-bend", "out-of-plane", "torsion"};

// Both variants in one process: MMFF94 against BatchMin (6-decimal geometries, 0.001) and the trimmed log
// (SDF geometries, 0.01); MMFF94s against its trimmed log (0.001).
TEST_F(MmffSuiteEnergyTest, BondedComponentsMatchTheReference) {
    struct Variant {
        const char* sdf;
        const char* reference;
        bool mmff94s;
    };
    for (const Variant& v : {Variant{"MMFF94_hypervalent", "MMFF94_reference", false},
                             Variant{"MMFF94s_hypervalent", "MMFF94s_reference", true}}) {
        const auto suite = zq::test::readSuiteSdf(kSuite + v.sdf + ".sdf.gz");
        const auto refs = zq::test::readReferenceLog(kSuite + v.reference + ".txt.gz");
        // Molecules and log entries are paired by index, so the counts must match here and the
        // names must match at each step.
        ASSERT_EQ(suite.size(), refs.size()) << v.sdf;
        int wrong = 0, checked = 0;
        std::ostringstream report;
        for (size_t k = 0; k < suite.size(); ++k) {
            const auto& m = suite[k];
            const auto& ref = refs[k];
            ASSERT_EQ(m.name, ref.name);
            // Null coords select the molecule's own SDF coordinates. Each call sets up a new
            // record, so an MMFF94 molecule is set up and counted twice, an MMFF94s one once.
            auto check = [&](const double* coords, const double* want, double tolerance, const char* what) {
                const auto s = zq::test::setUpSuiteMolecule(m, v.mmff94s, coords);
                double got[5] = {};
                // After a failed set-up got stays zero and the status alone makes the check fail.
                if (s.status == 0) components(*s.ff, coords ? coords : m.xyz.data(), got);
                ++checked;
                bool ok = s.status == 0;
                // The test is written as <= so that a NaN energy fails it. With tolerance 0.001, a
                // difference of 0.0004 passes and 0.002 fails.
                for (int c = 0; c < 5; ++c) ok = ok && std::fabs(got[c] - want[c]) <= tolerance;
                // The short circuit raises wrong only on a failure. The 41st failure is still
                // counted but adds no text to the report.
                if (!ok && ++wrong <= 40) {
                    report << v.sdf << " " << m.name << " " << what << " status " << s.status << ":";
                    for (int c = 0; c < 5; ++c)
                        if (std::fabs(got[c] - want[c]) > tolerance)
                            report << " " << kNames[c] << " " << got[c] << " want " << want[c];
                    report << "\n";
                }
            };
            if (!v.mmff94s) {
                ASSERT_TRUE(ref.hasComponents) << m.name;
                // The logged geometry replaces the SDF one coordinate for coordinate, so both need
                // the same length.
                ASSERT_EQ(ref.xyz.size(), m.xyz.size()) << m.name;
                check(ref.xyz.data(), ref.components, 0.001, "6-decimal geometry vs BatchMin");
                check(nullptr, ref.totals, 0.01, "SDF geometry vs trimmed log");
            } else {
                check(nullptr, ref.totals, 0.001, "SDF geometry vs trimmed log");
            }
        }
        // Judged once per variant, after the loop, so one mismatch doesn't hide later ones.
        EXPECT_EQ(wrong, 0) << checked << " checks\n" << report.str();
    }
}

}  // namespace
