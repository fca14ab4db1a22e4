// The external field along z in the runs a user asks for: its energy in a single point and in an optimisation
// against the field's formula computed here, and its gradient against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/tests/suite_run.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_setup.h"
#include "testsupport/finite_difference.h"

// Its own namespace: the unity build joins this file with other tests of the module.
namespace zq::driver::field_test {
using fixture::preparedRun;

namespace {

// Masses of the most abundant isotopes, u (NIST, Atomic Weights and Isotopic Compositions): the masses a
// dynamics run gives its atoms, and so the gravity field's.
double isotopeMass(int element) {
    switch (element) {
        case 1:
            return 1.00782503207;
        case 6:
            return 12.0;
        case 8:
            return 15.99491461956;
        default:
            return 0.0;
    }
}

// The field's energy at the molecule's coordinates: the weight times the height above the box floor for
// gravity, the charge times z for the electric field (the force field's charges), kcal/mol.
double fieldEnergy(const MmMolecule& mol, const std::vector<int>& element, double strength) {
    double e = 0.0;
    for (size_t i = 0; i < element.size(); ++i) {
        const double z = mol.coords[3 * i + 2];
        if (mol.options.externalField == kFieldGravity)
            e += isotopeMass(element[i]) * strength * (z + 0.5 * mol.boxZ);
        else
            e += mol.forceField->atomCharge[i] * strength * z;
    }
    return e;
}

struct FieldCase {
    const char* base;   // the run without the field
    const char* field;  // the field's keywords
    double strength;
};

class ExternalFieldTest : public ShippedMmffTest {};

// A single point with the default keywords: the field adds its formula, in a box with the floor's offset.
TEST_F(ExternalFieldTest, SinglePointAddsTheFieldEnergy) {
    const FieldCase kCases[] = {
        {"NOOPT MMFF94", "EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.5", 0.5},
        {"NOOPT MMFF94", "EXTERNAL_FIELD=1 FIELD_STRENGTH=-2", -2.0},
        {"NOOPT MMFF94 CUBE=20", "EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.5", 0.5},
        {"NOOPT MMFF94", "EXTERNAL_FIELD=ELECTRIC FIELD_STRENGTH=3", 3.0},
        {"NOOPT MMFF94 FREQ", "EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.5", 0.5},
    };
    const zq::test::SuiteMolecule m = fixture::distortedEthanol();
    for (const FieldCase& c : kCases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.field);
        auto base = preparedRun(m, c.base);
        auto field = preparedRun(m, std::string(c.base) + " " + c.field);
        ASSERT_TRUE(base && field);
        ASSERT_EQ(optimizeMmMolecule(base.get()), 0);
        ASSERT_EQ(optimizeMmMolecule(field.get()), 0);
        // The field acts in the input's frame: the molecule is neither moved to its centre nor turned.
        for (int k = 0; k < 27; ++k) ASSERT_EQ(field->coords[k], m.xyz[k]);
        const double expected = fieldEnergy(*field, m.element, c.strength);
        EXPECT_GT(std::fabs(expected), 0.1);  // a geometry where the field shows
        EXPECT_NEAR(field->energy - base->energy, expected, 1e-6);
    }
}

// The gradient calcG returns with the field is the derivative of its energy.
TEST_F(ExternalFieldTest, GradientMatchesFiniteDifferences) {
    for (const char* keywords : {"NOOPT MMFF94 POSTSOLVENT=NONE EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.5",
                                 "NOOPT MMFF94 POSTSOLVENT=NONE EXTERNAL_FIELD=ELECTRIC FIELD_STRENGTH=3"}) {
        SCOPED_TRACE(keywords);
        auto mol = preparedRun(fixture::distortedEthanol(), keywords);
        ASSERT_TRUE(mol);
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0);
        MmForceField* ff = mol->forceField.get();
        ASSERT_TRUE(ff);
        ASSERT_TRUE(ff->nReduced == 0 || ff->nReduced == 27);
        auto evaluate = [ff](std::vector<double> x, std::vector<double>* g) {
            double e[30] = {};
            int flags = g ? 1 : 0, status = 0;
            EXPECT_EQ(zq::energy::calcG(ff->nReduced, x.data(), e, g ? g->data() : nullptr, nullptr, nullptr, nullptr,
                              &flags, &status, ff), zq::energy::kCalcOk);
            return e[0];
        };
        const std::vector<double> x(mol->coords.begin(), mol->coords.begin() + 27);
        std::vector<double> g(x.size(), 0.0);
        evaluate(x, &g);
        const std::vector<double> numeric =
            zq::test::numericGradient([&](const std::vector<double>& y) { return evaluate(y, nullptr); }, x);
        EXPECT_LT(zq::test::maxScaledDiff(g, numeric), 1e-6);
    }
}

// An optimisation in the field ends at a minimum of the energy with the field in it: the reported energy is
// the force field's plus the formula at the result, the result is a stationary point of that sum, and it lies
// below where the molecule would rest without the field.
TEST_F(ExternalFieldTest, OptimisationMinimisesWithTheField) {
    // The cycles a job read from an input file gets for 9 atoms (12n + n²): these molecules get their
    // keywords before their atoms, which would leave them the record's 25.
    const FieldCase kCases[] = {
        // Held by its hydroxyl hydrogen (the last atom, so no atom moves in the record).
        {"OPT MMFF94 OPTCYCLE=189 FREEZE=9-9", "EXTERNAL_FIELD=GRAVITY FIELD_STRENGTH=0.5", 0.5},
        // Neutral: the field only turns the molecule.
        {"OPT MMFF94 OPTCYCLE=189", "EXTERNAL_FIELD=ELECTRIC FIELD_STRENGTH=3", 3.0},
    };
    const zq::test::SuiteMolecule m = fixture::distortedEthanol();
    for (const FieldCase& c : kCases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.field);
        auto free = preparedRun(m, c.base);
        auto mol = preparedRun(m, std::string(c.base) + " " + c.field);
        ASSERT_TRUE(free && mol);
        capturing() = true;
        ASSERT_EQ(optimizeMmMolecule(free.get()), 0) << capturedText();
        ASSERT_EQ(optimizeMmMolecule(mol.get()), 0) << capturedText();
        capturing() = false;
        EXPECT_LT(mol->run.sharedGradient, mol->options.gradientTolerance);

        // Single points at the result, with and without the field.
        zq::test::SuiteMolecule result = m;
        std::copy(mol->coords.begin(), mol->coords.begin() + 27, result.xyz.begin());
        auto bare = preparedRun(result, "NOOPT MMFF94");
        ASSERT_TRUE(bare);
        ASSERT_EQ(optimizeMmMolecule(bare.get()), 0);
        EXPECT_NEAR(mol->energy, bare->energy + fieldEnergy(*mol, m.element, c.strength), 1e-6);

        // The molecule where it rests without the field, in the field: higher than the result.
        zq::test::SuiteMolecule rest = m;
        std::copy(free->coords.begin(), free->coords.begin() + 27, rest.xyz.begin());
        auto restField = preparedRun(rest, std::string("NOOPT MMFF94 ") + c.field);
        ASSERT_TRUE(restField);
        ASSERT_EQ(optimizeMmMolecule(restField.get()), 0);
        EXPECT_LT(mol->energy, restField->energy - 0.1);
    }
}

}  // namespace
}  // namespace zq::driver::field_test
