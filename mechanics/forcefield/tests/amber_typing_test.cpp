// AMBER atom typing with the shipped AMBER99 file: types of small molecules, hints, x-types, per-type
// records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mechanics/forcefield/amber_params.h"
#include "mechanics/forcefield/tests/amber_fixture.h"
#include "runtime/job_settings.h"

using zq::forcefield::amberStatics;
using zq::forcefield::amberTypeRecord;
using zq::forcefield::freeAmberStatics;
using zq::forcefield::kFirstXTypeBase;
using zq::forcefield::lookupTypeName;
using zq::forcefield::TypeDictionary;

namespace {

using zq::test::setUpAmber;
using zq::test::smallMolecule;
using zq::test::SuiteMolecule;

class AmberTyping : public ::testing::Test {
  protected:
    void SetUp() override {
        freeAmberStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    void TearDown() override { freeAmberStatics(); }
};

SuiteMolecule water() {
    return smallMolecule({8, 1, 1}, {0, 0, 0, 0.96, 0, 0, -0.24, 0.93, 0}, {{1, 2, 1}, {1, 3, 1}});
}
SuiteMolecule acetone() {
    return smallMolecule(
        {6, 6, 6, 8, 1, 1, 1, 1, 1, 1},
        {0,   0,    0,   1.5, 0,    0,     -0.75, 1.3, 0, -0.6,  -1.05, 0,    2.0,   0.9, 0.3,
         1.9, -0.8, 0.6, 1.9, -0.3, -0.95, -1.85, 1.2, 0, -0.45, 1.9,   0.85, -0.45, 1.9, -0.85},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 2}, {2, 5, 1}, {2, 6, 1}, {2, 7, 1}, {3, 8, 1}, {3, 9, 1}, {3, 10, 1}});
}
// Methanediol: the carbon's hydrogens see two oxygens.
SuiteMolecule methanediol() {
    return smallMolecule(
        {6, 8, 8, 1, 1, 1, 1},
        {0, 0, 0, 1.4, 0, 0, -0.5, 1.3, 0, -0.4, -0.5, 0.9, -0.4, -0.5, -0.9, 1.7, 0.9, 0, -1.45, 1.3, 0.1},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}, {2, 6, 1}, {3, 7, 1}});
}
// Benzene written with aromatic bonds.
SuiteMolecule aromaticBenzene() {
    SuiteMolecule m = zq::test::amberSdf("benzene");
    for (size_t b = 0; b < m.bondOrder.size(); ++b)
        if (m.element[static_cast<size_t>(m.bondA[b] - 1)] == 6 &&
            m.element[static_cast<size_t>(m.bondB[b] - 1)] == 6)
            m.bondOrder[b] = 5;
    return m;
}
// Chloromethane whose chlorine carries a numeric hint.
SuiteMolecule hintedChloromethane() {
    SuiteMolecule m = smallMolecule(
        {6, 17, 1, 1, 1}, {0, 0, 0, 1.78, 0, 0, -0.36, 1.03, 0, -0.36, -0.51, 0.89, -0.36, -0.51, -0.89},
        {{1, 2, 1}, {1, 3, 1}, {1, 4, 1}, {1, 5, 1}});
    m.hints = {"", "45", "", "", ""};
    return m;
}
// An iron atom between two methyls: no template fits the iron.
SuiteMolecule ironDimethyl() {
    return smallMolecule(
        {26, 6, 6, 1, 1, 1, 1, 1, 1},
        {0,    0,   0,    2.0,   0,    0,   -2.0, 0,    0,    2.4,  1.0,  0,    2.4,  -0.5,
         0.87, 2.4, -0.5, -0.87, -2.4, 1.0, 0,    -2.4, -0.5, 0.87, -2.4, -0.5, -0.87},
        {{1, 2, 1}, {1, 3, 1}, {2, 4, 1}, {2, 5, 1}, {2, 6, 1}, {3, 7, 1}, {3, 8, 1}, {3, 9, 1}});
}

TEST_F(AmberTyping, SmallMoleculesGetTheirAmberTypes) {
    struct Case {
        const char* name;
        SuiteMolecule molecule;
        std::vector<std::string> types;
        int status;
    };
    const Case cases[] = {
        {"methane", zq::test::methane(), {"CT", "HC", "HC", "HC", "HC"}, 0},
        {"water", water(), {"OW", "HW", "HW"}, 0},
        {"acetone", acetone(), {"C", "CT", "CT", "O", "HC", "HC", "HC", "HC", "HC", "HC"}, 0},
        // parm99 has no OH-CT-OH angle: typed, then the angle set-up fails.
        {"methanediol", methanediol(), {"CT", "OH", "OH", "H2", "H2", "HO", "HO"}, 6},
        {"aromatic benzene",
         aromaticBenzene(),
         {"CA", "CA", "CA", "CA", "CA", "CA", "HA", "HA", "HA", "HA", "HA", "HA"},
         0},
        // The hint wins over the pattern: the first template with type 45 is IM (the chloride).
        {"hinted chlorine", hintedChloromethane(), {"CT", "IM", "H1", "H1", "H1"}, 6},
        // The iron gets an x-type; AMBER has no bond rule for it, so the set-up then fails.
        {"iron", ironDimethyl(), {"", "CT", "CT", "HC", "HC", "HC", "HC", "HC", "HC"}, 6},
    };
    for (const Case& c : cases) {
        zq::test::MessageCapture capture;
        const zq::test::AmberRun r = setUpAmber(c.molecule, "AMBER99 POSTSOLVENT=NONE");
        ASSERT_TRUE(r.mol) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << capture.text();
        ASSERT_EQ(r.types.size(), c.types.size()) << c.name;
        for (size_t a = 0; a < c.types.size(); ++a) {
            if (c.types[a].empty()) {
                // An x-type: a generated number above the AMBER types and a label of its own.
                EXPECT_GT(r.ff->atomType[a], kFirstXTypeBase) << c.name << " atom " << a + 1;
                continue;
            }
            EXPECT_EQ(r.types[a], c.types[a]) << c.name << " atom " << a + 1;
        }
    }
}

// IM and HS, Ar and C0 each keep their own per-type record: the HS van der Waals line does not overwrite
// the chloride's.
TEST_F(AmberTyping, TypesOfSharedNumbersKeepTheirOwnRecords) {
    const zq::test::AmberRun r = setUpAmber(zq::test::methane(), "AMBER99 POSTSOLVENT=NONE");
    ASSERT_EQ(r.status, 0);
    const TypeDictionary* dict = amberStatics().dict.get();
    ASSERT_NE(dict, nullptr);
    struct Case {
        const char* name;
        double rStar;  // Å, from the GROMACS port
    };
    const Case cases[] = {{"IM", 2.4700}, {"HS", 0.6000}, {"C0", 1.7131}, {"CL", 2.4700}};
    std::vector<int> numbers;
    for (const Case& c : cases) {
        const int type = lookupTypeName(c.name, dict);
        ASSERT_GT(type, 0) << c.name;
        numbers.push_back(type);
        EXPECT_NEAR(amberTypeRecord(type).p.vdwA, c.rStar, 1e-3) << c.name;
    }
    EXPECT_NE(numbers[0], numbers[1]);
}

// A hydrogen bridging two borons gets the boron-boron bond added before typing.
TEST_F(AmberTyping, BridgingHydrogenBondsItsPartners) {
    const SuiteMolecule diborane = smallMolecule(
        {5, 5, 1, 1, 1, 1, 1, 1}, {-0.89, 0, 0,    0.89, 0, 0,     0,   0.98, 0,    0,   -0.98, 0,
                                   -1.5,  0, 1.05, -1.5, 0, -1.05, 1.5, 0,    1.05, 1.5, 0,     -1.05},
        {{1, 3, 1}, {2, 3, 1}, {1, 4, 1}, {2, 4, 1}, {1, 5, 1}, {1, 6, 1}, {2, 7, 1}, {2, 8, 1}});
    zq::test::MessageCapture capture;
    const zq::test::AmberRun r = setUpAmber(diborane, "AMBER99 POSTSOLVENT=NONE");
    ASSERT_TRUE(r.mol);
    EXPECT_EQ(zq::molecule::getIcBondValue(r.mol->ic.get(), 0, 1), 1);
}

// The ligand-point step, shared with the MMFF94 typing, is tested for both in mmff_typing_test.cpp.

}  // namespace
