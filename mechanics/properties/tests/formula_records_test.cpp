// Formulas over a molecule: atom labels, charges, geometry, orbital energies and record fetches from a
// property archive read through the runtime's reader, the energy and the molecular weight.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/properties/prop_formula.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/prop_archive.h"
#include "runtime/prop_list.h"
#include "mechanics/properties/tests/formula_molecule.h"

using zq::molecule::mmAtomLabel;

namespace {

using zq::test::makeFormulaMolecule;

constexpr double kAny = -12345.0;  // a value the case does not check

struct Case {
    const char* formula;
    int status;
    double value;  // exact, or kAny
};

// The caller owns the returned list: SetUp passes it on to setMMpropDict, while the global-list
// test empties and deletes it itself. ZQ_TEST_DATA must be a string literal, as it is joined to
// the path by adjacency.
MmPropList* readFixture() {
    auto* list = new MmPropList;
    FILE* file = std::fopen(ZQ_TEST_DATA "/formula_records.proparc", "r");
    EXPECT_NE(file, nullptr);
    int count = 0;
    EXPECT_EQ(readPropArc(file, list, &count, nullptr), kPropArcOk);
    std::fclose(file);
    return list;
}

void checkCases(const std::vector<Case>& cases, MmMolecule* mol) {
    for (const Case& c : cases) {
        char text[32];
        // Starts at a number no case expects, so the 0.0 expected beside a failing status proves
        // that the call wrote to the caller's real.
        double value = -99.0;
        const int status = evalPropFormula(c.formula, text, 0, &value, mol);
        EXPECT_EQ(status, c.status) << c.formula;
        if (c.status != 0) {
            EXPECT_STREQ(text, formulaStatusText(c.status)) << c.formula;
        }
        if (c.value != kAny) {
            EXPECT_EQ(value, c.value) << c.formula;
        }
    }
}

class FormulaRecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The global property list outlives a test, and one test below fills it. Resetting before
        // and after keeps those records away from other tests, whatever order they run in.
        resetPropState();
        mol_ = makeFormulaMolecule();
        ASSERT_EQ(setMMpropDict(mol_.get(), readFixture()), 0);
    }
    void TearDown() override { resetPropState(); }
    MmMoleculePtr mol_;
};

TEST_F(FormulaRecordsTest, OrbitalEnergiesAndCounts) {
    // An offset outside the stored orbitals answers 4, as do 1e300 and 0/0, which fit no index.
    // Arguments -7 and -8 are not plain offsets: they give values although -5 and -6 answer 4.
    // Text that stops before the bracket is 2, a wrong bracket is 1, and an error within the
    // argument keeps its own status.
    checkCases(
        {
            {"=@HOMO", 0, -0.375},        {"=@LUMO", 0, 0.125},           {"=@HOMO(0)", 0, -0.375},
            {"=@LUMO(0)", 0, 0.125},      {"=@LUMO(-1)", 0, -0.375},      {"=@HOMO(-1)", 0, -0.5},
            {"=@HOMO(0.9)", 0, -0.375},   {"=@HOMO(-0.9)", 0, -0.375},    {"=@HOMO(-7)", 0, 10.0},
            {"=@HOMO(-8)", 0, 1.0},       {"=@HOMO(-6)", 4, 0.0},         {"=@HOMO(-5)", 4, 0.0},
            {"=@HOMO(6)", 4, 0.0},        {"=@HOMO(5)", 0, 2.75},         {"=@HOMO(1e300)", 4, 0.0},
            {"=@HOMO(0/0)", 4, 0.0},      {"=@HOMO(1", 2, 0.0},           {"=@HOMO(1]", 1, 0.0},
            {"=@HOMOBETA", 4, 0.0},       {"=@LUMOBETA+1", 0, 1.3},       {"=@HOMOBETA(0)", 0, -1.0},
            {"=@LUMOBETA(0)", 0, 0.25},   {"=@LUMOBETA(1)", 0, 0.5},      {"=@HOMOBETA(-1)", 0, -1.25},
            {"=@HOMOBETA(0.9)", 0, -1.0}, {"=@HOMOBETA(-5)", 4, 0.0},     {"=@HOMOBETA(-7)", 0, 10.0},
            {"=@HOMOBETA(-8)", 0, 2.0},   {"=@HOMOBETA(-6)", 4, 0.0},     {"=@HOMOBETA(1", 2, 0.0},
            {"=@HOMOBETA(1]", 1, 0.0},    {"=@HOMOBETA(@FOO+1)", 3, 0.0},
        },
        mol_.get());
}

// Labels match whole and by letter case: c1, CARBONY and CARBONYLX all answer 5. A label is looked
// up before the text after it is read, so @MULLIKEN(X9 without its bracket is 5 while @MULLIKEN(C1
// is 2.
TEST_F(FormulaRecordsTest, AtomLabelsChargesAndGeometry) {
    // Blanks are refused on either side of a label. Too few atoms before the closing bracket is a
    // malformed call (1); text that stops while more is due is 2.
    checkCases(
        {
            {"=@MULLIKEN(C1)", 0, -0.5},
            {"=@MULLIKEN(O3)*2", 0, -0.25},
            {"=@ELECTROSTATIC(\"H4\")", 0, 0.1875},
            {"=@NATURAL(C1)", 4, 0.0},
            {"=@MULLIKEN(C1", 2, 0.0},
            {"=@MULLIKEN(X9)", 5, 0.0},
            {"=@MULLIKEN(X9", 5, 0.0},
            {"=@MULLIKEN(1)", 1, 0.0},
            {"=@MULLIKEN(c1)", 5, 0.0},
            {"=@MULLIKEN", 2, 0.0},
            {"=@MULLIKEN[C1)", 1, 0.0},
            {"=@MULLIKEN(", 2, 0.0},
            {"=@ANGLE(C1,C2,O3)", 0, 90.0},
            {"=@DIHEDRAL(C1,C2,O3,H4)", 0, kAny},
            {"=@DIH360(C1,C2,O3,H4)", 0, kAny},
            {"=@DIH360(C1,C2,O3,H6)", 0, 0.0},
            {"=@ANGLE(O3,C2)", 1, 0.0},
            {"=@ANGLE(O3,C2,", 2, 0.0},
            {"=@ANGLE(O3,Q7,C2)", 5, 0.0},
            {"=@ANGLE(O3,Q7", 5, 0.0},
            {"=@ANGLE( O3,C2,C1)", 1, 0.0},
            {"=@ANGLE(O3,C2,C1", 2, 0.0},
            {"=@DIHEDRAL(C1,C2,O3)", 1, 0.0},
            // Distances are in Å, as the coordinates are.
            {"=@DISTANCE(C1,C2)", 0, 1.0},
            {"=@DISTANCE(C1,C1)", 0, 0.0},
            {"=@DISTANCE(\"C2\",CARBONYL)", 0, 5.0},
            {"=@DISTANCE(C2,CARBONYLX)", 5, 0.0},
            {"=@DISTANCE(C2,CARBONY)", 5, 0.0},
            {"=@DISTANCE(C1 ,C2)", 1, 0.0},
            {"=@DISTANCE(C1,C2", 2, 0.0},
            {"=@DISTANCE(C1,", 2, 0.0},
            {"=@DISTANCE", 2, 0.0},
        },
        mol_.get());
    double dihedral = 0.0, dih360 = 0.0;
    EXPECT_EQ(evalPropFormula("=@DIHEDRAL(C1,C2,O3,H4)", nullptr, 0, &dihedral, mol_.get()), 0);
    EXPECT_EQ(evalPropFormula("=@DIH360(C1,C2,O3,H4)", nullptr, 0, &dih360, mol_.get()), 0);
    // Both forms describe one angle: DIHEDRAL is signed and DIH360 lifts a negative one by a full
    // turn, here -90 + 360 = 270. The tolerance absorbs rounding that the table's exact comparison
    // would refuse.
    EXPECT_NEAR(dihedral, -90.0, 1e-12);
    EXPECT_NEAR(dih360, 270.0, 1e-12);

    // An empty quoted name matches an atom whose label is blank.
    EXPECT_EQ(evalPropFormula("=@DISTANCE(C2,\"\")", nullptr, 0, nullptr, mol_.get()), 5);
    // Copies two bytes, the blank and its terminator. The formula that has just answered 5 now
    // finds this atom, at the same 5.0 that CARBONYL gave in the table.
    std::memcpy(mmAtomLabel(mol_.get(), 4), " ", 2);
    double distance = 0.0;
    EXPECT_EQ(evalPropFormula("=@DISTANCE(C2,\"\")", nullptr, 0, &distance, mol_.get()), 0);
    EXPECT_EQ(distance, 5.0);
}

// @ENERGYAQ is the SM54A figure turned from kcal to hartree: 10 / 627.5095602 = 0.015936. With
// both solvation records present, the 20.0 of @SM54P is left out.
TEST_F(FormulaRecordsTest, NamedFetches) {
    // Status 11 marks a logP record that holds text, 4 a value that cannot be fetched. In
    // =0&@LOGPV the left side already settles the answer, yet the status is 11, because &
    // evaluates its right side regardless.
    checkCases(
        {
            {"=@ENERGYAQ", 0, 0.015936012188902424},
            {"=@ENTROPY", 0, 6.5},
            {"=@CPKAREA", 0, 150.25},
            {"=@CPKVOLUME", 0, 130.5},
            {"=@FREEENERGY", 0, -12.5},
            {"=@SM54A", 0, 10.0},
            {"=@SM54P", 0, 20.0},
            {"=@AM1AQ", 0, -5.25},
            {"=@AM1HD", 4, 0.0},
            {"=@AM1OCT", 4, 0.0},
            {"=@AM1SM2", 4, 0.0},
            {"=@ZEROPOINT", 4, 0.0},
            {"=@LOGPV", 11, 0.0},
            {"=@LOGPC", 0, 1.75},
            {"=@LOGPH", 4, 0.0},
            {"=0&@LOGPV", 11, 0.0},
        },
        mol_.get());
}

// Rows and columns count from 1 and are cut toward zero, so 2.7 reads row 2. Arguments -2 and -3
// ask for the row and column counts instead of a cell: with 2 rows, index 3 is refused with 5.
TEST_F(FormulaRecordsTest, PropReadsRowsColumnsLabelsAndCounts) {
    // A blank is accepted before an index but not before the record name. An unknown atom label
    // answers 1 here, unlike the 5 of @MULLIKEN. In the last case > binds tighter than &: 2 > 1
    // and 0.875 > 0.8 give 1.
    checkCases(
        {
            {"@PROP(PHARM_MATCH_COUNT)", 0, 2.0},
            {"@PROP(\"pharm_match_count\")", 0, 2.0},
            {"@PROP(PHARM_MATCH_COUNT,7,3)", 0, 2.0},  // a single real answers every cell
            {"@PROP(PHARM_MATCH_SCORES,1,1)", 0, 0.875},
            {"@PROP(PHARM_MATCH_SCORES,2,3)", 0, 6.0},
            {"@PROP(PHARM_MATCH_SCORES, 2)", 0, 0.5},
            {"@PROP(PHARM_MATCH_SCORES,2.7)", 0, 0.5},
            {"@PROP(PHARM_MATCH_SCORES,1, +3e0)", 0, 2.0},
            {"@PROP(PHARM_MATCH_SCORES,-2)", 0, 2.0},
            {"@PROP(PHARM_MATCH_SCORES,-2.5)", 0, 2.0},
            {"@PROP(PHARM_MATCH_SCORES,-3)", 0, 5.0},
            {"@PROP(PHARM_MATCH_SCORES,-1)", 5, 0.0},
            {"@PROP(PHARM_MATCH_SCORES,3)", 5, 0.0},
            {"@PROP(PHARM_MATCH_SCORES,0)", 5, 0.0},
            {"@PROP(PHARM_MATCH_SCORES,1e300)", 5, 0.0},
            {"@PROP(NOPE)", 5, 0.0},
            {"@PROP(NOPE,1,1)", 5, 0.0},
            {"@PROP(NOPE,-2)", 5, 0.0},
            {"@PROP(LOGP_V)", 5, 0.0},
            {"@PROP(MULCHARGES,O3)", 0, -0.125},
            {"@PROP(MULCHARGES,\"H6\")", 0, 0.625},
            {"@PROP(MULCHARGES,CARBONYL)", 0, 0.0},
            {"@PROP(MULCHARGES,O9)", 1, 0.0},
            {"@PROP(MULCHARGES,\"O3", 1, 0.0},
            {"@PROP( PHARM_MATCH_SCORES)", 1, 0.0},
            {"@PROP(PHARM_MATCH_SCORES,)", 1, 0.0},
            {"@PROP(PHARM_MATCH_SCORES,1,1,1)", 1, 0.0},
            {"@PROP(PHARM_MATCH_SCORES;1)", 1, 0.0},
            {"@PROP(PHARM_MATCH_SCORES,1;1)", 1, 0.0},
            {"@PROP[X)", 1, 0.0},
            {"@PROP", 2, 0.0},
            {"@PROP(", 2, 0.0},
            {"@PROP(X", 2, 0.0},
            {"@PROP(\"X", 2, 0.0},
            {"@PROP(X,", 2, 0.0},
            {"@PROP(X,+", 2, 0.0},
            {"@PROP(X,+)", 1, 0.0},
            {"@PROP(X,1", 2, 0.0},
            {"@PROP(X,1,", 2, 0.0},
            {"@PROP(X,1,2", 2, 0.0},
            {"=@PROP(PHARM_MATCH_COUNT)>1&@PROP(PHARM_MATCH_SCORES,1,1)>0.8", 0, 1.0},
        },
        mol_.get());
}

// Records come from the job's global list when the molecule has none, or an empty one, or no molecule.
TEST_F(FormulaRecordsTest, GlobalListStandsInForAnEmptyOne) {
    MmPropList* fixture = readFixture();
    for (auto& record : fixture->props) globalPropList().props.push_back(std::move(record));
    delete fixture;
    MmMoleculePtr bare = makeFormulaMolecule();
    MmMoleculePtr empty = makeFormulaMolecule();
    ASSERT_EQ(setMMpropDict(empty.get(), new MmPropList), 0);
    // The cast gives the three entries one type; with a bare nullptr the braced list would have no
    // common element type and the loop would not compile.
    for (MmMolecule* mol : {bare.get(), empty.get(), static_cast<MmMolecule*>(nullptr)}) {
        double value = 0.0;
        EXPECT_EQ(evalPropFormula("@PROP(PHARM_MATCH_COUNT)", nullptr, 0, &value, mol), 0);
        EXPECT_EQ(value, 2.0);
        EXPECT_EQ(evalPropFormula("@HOMO(0)", nullptr, 0, &value, mol), 0);
        EXPECT_EQ(value, -0.375);
        // Atom labels need the molecule.
        EXPECT_EQ(evalPropFormula("@MULLIKEN(O3)", nullptr, 0, &value, mol), mol ? 0 : 5);
    }
}

// ENERGYAQ, ENTROPY and the logP fetches over the records that may be missing or hold text.
TEST(FormulaFetchTest, MissingAndTextRecords) {
    struct Record {
        const char* name;
        double value;  // NAN: a text record
    };
    struct FetchCase {
        std::vector<Record> records;
        const char* formula;
        int status;
        double value;
    };
    // SOLV_SM54_P serves when SOLV_SM54_A is missing or text: 20 / 627.5095602 = 0.031872. The
    // entropy terms must be added from the left, since (0.1 + 0.2) + 0.3 is 0.6000000000000001 but
    // 0.1 + (0.2 + 0.3) is 0.6, and the comparison is exact.
    const FetchCase kCases[] = {
        {{{"SOLV_SM54_P", 20}}, "@ENERGYAQ", 0, 0.03187202437780485},
        {{{"SOLV_SM54_A", NAN}, {"SOLV_SM54_P", 20}}, "@ENERGYAQ", 0, 0.03187202437780485},
        {{{"SOLV_SM54_A", NAN}}, "@ENERGYAQ", 4, 0.0},
        {{}, "@ENERGYAQ", 4, 0.0},
        {{{"S_TRAN", 1}, {"S_ROT", 2}}, "@ENTROPY", 4, 0.0},
        {{{"S_TRAN", 1}, {"S_ROT", 2}, {"S_VIB", NAN}}, "@ENTROPY", 4, 0.0},
        {{{"S_TRAN", 0.1}, {"S_ROT", 0.2}, {"S_VIB", 0.3}}, "@ENTROPY", 0, (0.1 + 0.2) + 0.3},
        {{{"LOGP_DIXON", NAN}}, "@LOGPH", 11, 0.0},
        {{{"LOGP_GC", NAN}}, "@LOGPC", 11, 0.0},
        {{{"LOGP_V", -0.5}}, "@LOGPV", 0, -0.5},
        {{{"CPKAREA", NAN}}, "@CPKAREA", 4, 0.0},
        {{{"E_HOMO", NAN}}, "@HOMO", 4, 0.0},
        {{{"MO_ENERGY", 3}}, "@HOMO(0)", 4, 0.0},  // no HOMO_N
        {{{"NATCHARGES", NAN}}, "@NATURAL(C1)", 4, 0.0},
    };
    for (const FetchCase& c : kCases) {
        resetPropState();
        MmMoleculePtr mol = makeFormulaMolecule();
        auto* list = new MmPropList;
        for (const Record& r : c.records) {
            // NAN compares unequal even to itself, so the marker can only be recognised with
            // isnan.
            if (std::isnan(r.value)) {
                addPropToList(list, r.name, 1, 1, PROP_TEXT, nullptr, "Failed");
            } else {
                addPropToList(list, r.name, 1, 1, PROP_REAL, &r.value, nullptr);
            }
        }
        ASSERT_EQ(setMMpropDict(mol.get(), list), 0);
        double value = -1.0;
        EXPECT_EQ(evalPropFormula(c.formula, nullptr, 0, &value, mol.get()), c.status) << c.formula;
        EXPECT_EQ(value, c.value) << c.formula;
    }
    // A plain TEST has no TearDown, so the state must be reset here for the tests that follow.
    resetPropState();
}

}  // namespace
