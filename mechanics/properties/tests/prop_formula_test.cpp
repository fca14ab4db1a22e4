// The formula grammar, the primaries without records, the result texts and the exported entry on threads.
#include "mechanics/properties/prop_formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "runtime/prop_list.h"

using zq::properties::evalPropFormula;
using zq::properties::formulaStatusText;
using zq::properties::kFormulaMaxDepth;
using zq::properties::kFormulaTextMax;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kAnyFormula = -12345.0;  // a value the case does not check

struct CaseFormula {
    const char* formula;
    int status;
    const char* text;
    double value;  // exact, or kAny
};

// The defaults are values no evaluation here should produce, so an output the call leaves
// unwritten shows up as a mismatch.
struct Outcome {
    int status = -1;
    std::string text;
    double value = -99.0;
};

Outcome evaluate(const char* formula, MmMolecule* mol = nullptr) {
    Outcome o;
    char text[32];
    // Filling the buffer with a visible character means that a terminator found within the first
    // kFormulaTextMax + 1 bytes was written by the call and not left over from the stack.
    std::memset(text, '#', sizeof text);
    o.status = evalPropFormula(formula, text, 0, &o.value, mol);
    EXPECT_NE(std::memchr(text, '\0', kFormulaTextMax + 1), nullptr) << formula;
    o.text = text;
    return o;
}

void checkCasesFormula(const std::vector<CaseFormula>& cases, MmMolecule* mol = nullptr) {
    for (const CaseFormula& c : cases) {
        const Outcome o = evaluate(c.formula, mol);
        EXPECT_EQ(o.status, c.status) << c.formula;
        EXPECT_EQ(o.text, c.text) << c.formula;
        if (c.value != kAnyFormula) {
            EXPECT_EQ(o.value, c.value) << c.formula;
        }
    }
}

class PropFormulaTest : public ::testing::Test {
  protected:
    void SetUp() override { resetPropState(); }
    void TearDown() override { resetPropState(); }
};

// Operators of equal rank group from the left, powers included: 2^3^2 is 8^2 = 64, not 2^9. A
// leading minus binds tighter than the power, so -2^2 is (-2)^2 = 4. Two minus signs in a row are
// accepted and a third is not; a leading plus is accepted before a number but not before a
// function.
TEST_F(PropFormulaTest, GrammarNumbersOperatorsAndStatuses) {
    // Status 2 means that the text stopped where more was due, 1 that a character did not fit;
    // both share one text. & binds tighter than |: 1|0&0 is 1|(0&0) = 1, where grouping from the
    // left would give 0. Comparisons chain on their 0 or 1 result, so 1<2<3 is 1<3. Overflow
    // reports 9 yet keeps the signed infinity, while underflow, as in 1e-999, is an ordinary 0.
    checkCasesFormula({
        {"5", 0, "5.00000000", 5.0},
        {"=5", 0, "5.00000000", 5.0},
        {"=1/3", 0, "0.333333333", 1.0 / 3.0},
        {"", 6, " ", 0.0},
        {"=", 6, " ", 0.0},
        {"=1 + 2", 1, "Bad formula", 0.0},
        {" 5", 1, "Bad formula", 0.0},
        {"=1+", 2, "Bad formula", 0.0},
        {"=@", 2, "Bad formula", 0.0},
        {"=(1+2", 2, "Bad formula", 0.0},
        {"=(1+2]", 1, "Bad formula", 0.0},
        {"=\"abc", 2, "Bad formula", 0.0},
        {"=2)", 1, "Bad formula", 0.0},
        {"=(", 2, "Bad formula", 0.0},
        {"=-", 2, "Bad formula", 0.0},
        {"=2^3^2", 0, "64.0000000", 64.0},
        {"=8-2-1", 0, "5.00000000", 5.0},
        {"=-2^2", 0, "4.00000000", 4.0},
        {"=2^-1", 0, "0.500000000", 0.5},
        {"=-(1+2)*2", 0, "-6.00000000", -6.0},
        {"=--5", 0, "5.00000000", 5.0},
        {"=---5", 1, "Bad formula", 0.0},
        {"=+5", 0, "5.00000000", 5.0},
        {"=+@ENERGY", 1, "Bad formula", 0.0},
        {"=+", 2, "Bad formula", 0.0},
        {"=1e3", 0, "1000.00000", 1000.0},
        {"=.5+5.", 0, "5.50000000", 5.5},
        {"=1e", 1, "Bad formula", 0.0},
        {"=0x10", 1, "Bad formula", 0.0},
        {"=1+2*3", 0, "7.00000000", 7.0},
        {"=2*3^2", 0, "18.0000000", 18.0},
        {"=1+2*3+4", 0, "11.0000000", 11.0},
        {"=1/0", 9, "Huge!", kInf},
        {"=-1/0", 9, "Huge!", -kInf},
        {"=1e999", 9, "Huge!", kInf},
        {"=1e-999", 0, "0.00000000", 0.0},
        {"=3>2", 0, "1.00000000", 1.0},
        {"=3<2", 0, "0.00000000", 0.0},
        {"=2<=2", 0, "1.00000000", 1.0},
        {"=2>=3", 0, "0.00000000", 0.0},
        {"=1<2<3", 0, "1.00000000", 1.0},
        {"=1+1<3", 0, "1.00000000", 1.0},
        {"=2==2", 0, "1.00000000", 1.0},
        {"=2!=2", 0, "0.00000000", 0.0},
        {"=2=2", 1, "Bad formula", 0.0},
        {"=2=", 2, "Bad formula", 0.0},
        {"=1!2", 1, "Bad formula", 0.0},
        {"=1!", 2, "Bad formula", 0.0},
        {"=1&0", 0, "0.00000000", 0.0},
        {"=0|2", 0, "1.00000000", 1.0},
        {"=1|0&0", 0, "1.00000000", 1.0},
        {"=0&1|1", 0, "1.00000000", 1.0},
        {"=1==1&2>1", 0, "1.00000000", 1.0},
        {"=ENERGY", 5, "Label?", 0.0},
        {"=\"quoted label\"", 5, "Label?", 0.0},
        {"=-x", 5, "Label?", 0.0},
        {"=1+x_2", 5, "Label?", 0.0},
        {"=[", 1, "Bad formula", 0.0},
        {"==5", 1, "Bad formula", 0.0},
        {"=1.5e+308*10", 9, "Huge!", kInf},
        {"=-1.5e+308*10", 9, "Huge!", -kInf},
        {"=-1.23456789e+308", 0, "-1.23456789e+308", -1.23456789e+308},
        {"=-4.9e-324", 0, "-4.94065646e-324", -4.9e-324},
    });
    // Not a number: the caller's real keeps it.
    const Outcome nan = evaluate("=0/0");
    // This case stands outside the table because NaN equals nothing, itself included, so the exact
    // comparison there could not pass.
    EXPECT_EQ(nan.status, 10);
    EXPECT_EQ(nan.text, "Bad Number!");
    EXPECT_TRUE(std::isnan(nan.value));
}

TEST_F(PropFormulaTest, StatusTexts) {
    const char* const kTexts[] = {"Bad formula", "Bad formula",   "Function?", "Pending", "Label?",
                                  " ",           "Recursive!",    "Domain!",   "Huge!",   "Bad Number!",
                                  "Failed!",     "Not Displayed", "N/A"};
    // Texts are indexed from status 1. Statuses 1 and 2 share a text, so a caller that must tell
    // them apart needs the number; an empty formula (6) shows as a single blank.
    for (int status = 1; status <= 13; ++status) {
        EXPECT_STREQ(formulaStatusText(status), kTexts[status - 1]) << status;
        EXPECT_LE(std::strlen(formulaStatusText(status)), static_cast<size_t>(kFormulaTextMax));
    }
}

TEST_F(PropFormulaTest, EntryWithoutBuffersOrFormula) {
    double value = 3.0;
    EXPECT_EQ(evalPropFormula("=2*3", nullptr, 0, &value, nullptr), 0);
    EXPECT_EQ(value, 6.0);
    EXPECT_EQ(evalPropFormula("=2*3", nullptr, 0, nullptr, nullptr), 0);
    char text[32] = "unchanged";
    value = 3.0;
    // A null formula is handled like an empty one: status 6, a blank text and a real set to 0, so
    // neither buffer keeps its earlier content.
    EXPECT_EQ(evalPropFormula(nullptr, text, 0, &value, nullptr), 6);
    EXPECT_STREQ(text, " ");
    EXPECT_EQ(value, 0.0);
    // A failing status leaves the caller's real at 0.
    value = 3.0;
    // A domain error hands back 0, unlike a plain division such as 1/0, which hands back the
    // infinity along with status 9.
    EXPECT_EQ(evalPropFormula("=@SQRT(-1)", text, 0, &value, nullptr), 8);
    EXPECT_EQ(value, 0.0);
}

// Angles are in degrees and converted with rounded factors, 0.017453293 one way and 57.29578 the
// other. That is why @COS(60) shows 0.499999975 and not 0.5; a more precise factor in the
// evaluator would break these exact expectations.
TEST_F(PropFormulaTest, MathFunctionsAndTheirDomains) {
    // An unknown name at the very end of the text counts as unfinished, so @FOO is 2, and only
    // when something follows, as in @FOO+1, is it 3. Overflow inside a function gives 9 with a
    // value of 0, unlike 1/0. NaN is a domain error for SQRT, LOG-type @LN included, but passes
    // through ACOS to end as 10.
    checkCasesFormula({
        {"@cos(60)", 0, "0.499999975", std::cos(0.017453293 * 60)},
        {"@COS(60)", 0, "0.499999975", std::cos(0.017453293 * 60)},
        {"@COS(90)", 0, "-4.32051034e-08", std::cos(0.017453293 * 90)},
        {"@SIN(30)", 0, "0.500000012", std::sin(0.017453293 * 30)},
        {"@TAN(45)", 0, "1.00000004", std::tan(0.017453293 * 45)},
        {"@ACOS(0.5)", 0, "60.0000005", std::acos(0.5) * 57.29578},
        {"@ACOS(1)", 0, "0.00000000", 0.0},
        {"@ATAN(2)", 0, "63.4349494", std::atan(2.0) * 57.29578},
        {"@ACOS(2)", 8, "Domain!", 0.0},
        {"@ASIN(-1.5)", 8, "Domain!", 0.0},
        {"@SQRT(-1)", 8, "Domain!", 0.0},
        {"@SQRT(0)", 0, "0.00000000", 0.0},
        {"@SQRT(0/0)", 8, "Domain!", 0.0},
        {"@LOG(0)", 8, "Domain!", 0.0},
        {"@LN(-1)", 8, "Domain!", 0.0},
        {"@LN(0/0)", 8, "Domain!", 0.0},
        {"@LOG(1000)", 0, "3.00000000", 3.0},
        {"@LN(1/0)", 9, "Huge!", 0.0},
        {"@EXP(1000)", 9, "Huge!", 0.0},
        {"@EXP(0)", 0, "1.00000000", 1.0},
        {"@ABS(-2.5)", 0, "2.50000000", 2.5},
        {"@ACOS(0/0)", 10, "Bad Number!", kAnyFormula},
        {"=@COS", 2, "Bad formula", 0.0},
        {"=@COS (0)", 1, "Bad formula", 0.0},
        {"=@COS[0)", 1, "Bad formula", 0.0},
        {"=@COS(30", 2, "Bad formula", 0.0},
        {"=@COS(30]", 1, "Bad formula", 0.0},
        {"=@COS()", 1, "Bad formula", 0.0},
        {"=@COS(", 2, "Bad formula", 0.0},
        {"=@\"COS\"(0)", 0, "1.00000000", 1.0},
        {"=@\"COS", 2, "Bad formula", 0.0},
        {"=@1", 1, "Bad formula", 0.0},
        {"=@COSX(0)", 3, "Function?", 0.0},
        {"=@CO", 2, "Bad formula", 0.0},
        {"@FOO", 2, "Bad formula", 0.0},
        {"@FOO+1", 3, "Function?", 0.0},
        {"=@SQRT(@ABS(-16))+@COS(@ACOS(1))", 0, "5.00000000", 5.0},
    });
    // Both sides go through the same rounded degree factor, so the comparison isolates what it is
    // after: a minus before a function equals a negative literal.
    EXPECT_EQ(evaluate("=@COS(-@PI)").value, evaluate("=@COS(-3.141592653589793)").value);
}

// The value column matters more than the text here: 2625.4999998768003 is displayed as 2625.50000,
// so a constant slightly off could still print correctly. The figures hang together, for example
// 627.5095602 * 4.184 = 2625.4999998768.
TEST_F(PropFormulaTest, UnitConstantsAreTheStoredDoubles) {
    checkCasesFormula({
        {"@HART2KCAL", 0, "627.509560", 627.5095602},
        {"@HART2KJ", 0, "2625.50000", 2625.4999998768003},
        {"@HART2EV", 0, "27.2113961", 27.2113961},
        {"@KCAL2HART", 0, "0.00159360122", 0.0015936012188902426},
        {"@KCAL2KJ", 0, "4.18400000", 4.184},
        {"@KCAL2EV", 0, "0.0433641140", 0.043364113992665196},
        {"@KJ2HART", 0, "0.000380879832", 0.0003808798324307463},
        {"@KJ2KCAL", 0, "0.239005736", 0.2390057361376673},
        {"@KJ2EV", 0, "0.0103642720", 0.010364271986774663},
        {"@EV2HART", 0, "0.0367493089", 0.03674930886769165},
        {"@EV2KCAL", 0, "23.0605426", 23.060542645219144},
        {"@EV2KJ", 0, "96.4853104", 96.48531042759691},
        {"@pi", 0, "3.14159265", 3.141592653589793},
    });
    // Each factor is rounded on its own, so their product may miss 1 by a last bit and needs a
    // tolerance.
    EXPECT_NEAR(evaluate("@KCAL2KJ*@KJ2KCAL").value, 1.0, 1e-15);
}

// The names that answer 4 or 8 do so without reading an argument list, so even @MIN( with its open
// bracket is 4. @FIT does check its brackets but ignores what stands between them and yields 0,
// hence @FIT(anything)+1 = 1.
TEST_F(PropFormulaTest, FixedAnswersAndNamesNotComputed) {
    // What is missing decides the status: an energy, weight or orbital record gives 4, an atom
    // label or a record named in PROP gives 5.
    checkCasesFormula({
        {"@SUM(1,2)", 4, "Pending", 0.0},
        {"@STDEV", 4, "Pending", 0.0},
        {"@AVG", 4, "Pending", 0.0},
        {"@MAX", 4, "Pending", 0.0},
        {"@MIN(", 4, "Pending", 0.0},
        {"@DIPOLE", 4, "Pending", 0.0},
        {"@ROW", 8, "Domain!", 0.0},
        {"@COL", 8, "Domain!", 0.0},
        {"@NUM", 8, "Domain!", 0.0},
        {"@SAREA", 8, "Domain!", 0.0},
        {"@SVOLUME", 8, "Domain!", 0.0},
        {"@REF", 2, "Bad formula", 0.0},
        {"@FIT(anything)+1", 0, "1.00000000", 1.0},
        {"@FIT(\"a b\")", 0, "0.00000000", 0.0},
        {"@FIT()", 1, "Bad formula", 0.0},
        {"@FIT", 2, "Bad formula", 0.0},
        {"@FIT(", 2, "Bad formula", 0.0},
        {"@FIT(x", 2, "Bad formula", 0.0},
        {"@FIT[x)", 1, "Bad formula", 0.0},
        {"@FIT(x]", 1, "Bad formula", 0.0},
        // Without a molecule there is no energy, no weight and no atom.
        {"=@energy*@hart2kj", 4, "Pending", 0.0},
        {"@WEIGHT", 4, "Pending", 0.0},
        {"@DISTANCE(C1,C1)", 5, "Label?", 0.0},
        {"@ANGLE(C1,C2,C3)", 5, "Label?", 0.0},
        {"@MULLIKEN(C1)", 5, "Label?", 0.0},
        // Records come from the job's global list, which is empty here.
        {"@HOMO", 4, "Pending", 0.0},
        {"@PROP(PHARM_MATCH_COUNT)", 5, "Label?", 0.0},
        {"=0&@LOGPV", 4, "Pending", 0.0},
    });
}

// Texts of any length are consumed whole; over-long names and labels name nothing.
TEST_F(PropFormulaTest, OverlongTextsNameNothing) {
    const std::string label1023(1023, 'a'), label1024(1024, 'b'), name256(256, 'C');
    std::string ones;
    for (int i = 0; i < 2500; ++i) ones += "1+";
    struct LongCase {
        std::string formula;
        int status;
    };
    // The lengths sit at and around 1,023 label and 255 name characters. A long unknown name
    // behaves like a short one: 2 at the end of the text, 3 when more follows. A 1 with 100,000
    // zeros overflows to 9, while the same number of zeros after the point underflows to an
    // accepted 0.
    const LongCase kCases[] = {
        {"=" + label1023, 5},
        {"=" + label1024, 5},
        {"=" + label1024 + "+1", 5},
        {"=\"" + label1024 + "\"", 5},
        {"=@" + name256, 2},
        {"=@" + name256 + "+1", 3},
        {"=@\"" + name256 + "\"(1)", 3},
        {"=@PROP(" + std::string(81, 'P') + ")", 5},
        {"=@PROP(\"" + std::string(500, 'P') + "\",-2)", 5},
        {"=@PROP(" + std::string(100000, 'P') + ",1,1)", 5},
        {"=@DISTANCE(" + label1024 + ",x)", 5},
        {"=1" + std::string(100000, '0'), 9},
        {"=0." + std::string(100000, '0') + "1", 0},
        {ones + "1", 2},  // without "=", only the first 1,022 characters count: they end in "+"
        {"=" + ones + "1", 0},
        {"=" + std::string(2000, '-') + "1", 1},
    };
    for (const LongCase& c : kCases) {
        const Outcome o = evaluate(c.formula.c_str());
        // Only the first 40 characters go into a failure message, since some formulas here run to
        // 100,000.
        EXPECT_EQ(o.status, c.status) << c.formula.substr(0, 40);
        EXPECT_LE(o.text.size(), static_cast<size_t>(kFormulaTextMax));
    }
    // The 2,500 repeats of 1+ and the final 1 add up to 2501, which shows that a text starting
    // with = is evaluated to its end.
    EXPECT_EQ(evaluate(("=" + ones + "1").c_str()).value, 2501.0);
}

// Nesting is bounded so that no formula exhausts the stack; ordinary depths evaluate.
TEST_F(PropFormulaTest, DeepNestingIsRefusedNotOverflowed) {
    // Puts depth openings before a single 1 and as many closings after it: depth 2 with round
    // brackets gives =((1)).
    auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string f = "=";
        for (int i = 0; i < depth; ++i) f += open;
        f += "1";
        for (int i = 0; i < depth; ++i) f += close;
        return f;
    };
    EXPECT_EQ(evaluate(nested(50, "(", ")").c_str()).status, 0);
    EXPECT_EQ(evaluate(nested(50, "@ABS(", ")").c_str()).status, 0);
    // One level past the limit is already refused, as a malformed formula (1) and not with a
    // status of its own.
    EXPECT_EQ(evaluate(nested(kFormulaMaxDepth + 1, "(", ")").c_str()).status, 1);
    EXPECT_EQ(evaluate(nested(1000000, "(", ")").c_str()).status, 1);
    // Evaluated to the end, this would take the root of a negative number and answer 8, as
    // -@SQRT(-@SQRT(1)) does. The 1 shows that the depth limit stops it first.
    EXPECT_EQ(evaluate(nested(1000000, "-@SQRT(", ")").c_str()).status, 1);
}

// Calls without a molecule from two threads at once get the answers one thread gets.
TEST_F(PropFormulaTest, TwoThreadsWithoutMoleculeAgreeWithOne) {
    const double count = 3.0;
    // Added before the threads start, so the workers only read the global list.
    addProp("PHARM_MATCH_COUNT", 1, 1, PROP_REAL, &count, nullptr);
    const char* const kFormulas[] = {"=@COS(60)*@HART2KJ", "=1/3",   "@PROP(PHARM_MATCH_COUNT)",
                                     "=(2^10-1)/7",        "=@HOMO", "=x",
                                     "=@ACOS(2)",          "=1 + 2"};
    std::vector<Outcome> expected;
    for (const char* f : kFormulas) expected.push_back(evaluate(f));
    // Guards the comparison itself: if the record were not found, one thread and two would still
    // agree, on a failure.
    EXPECT_EQ(expected[2].value, 3.0);

    auto worker = [&](int* mismatches) {
        for (int round = 0; round < 2000; ++round) {
            for (size_t i = 0; i < expected.size(); ++i) {
                char text[32];
                double value = 0.0;
                const int status = evalPropFormula(kFormulas[i], text, 0, &value, nullptr);
                // Values are compared with !=, which NaN would fail even against itself, so a
                // formula that yields NaN cannot be added to the list as it stands.
                if (status != expected[i].status || text != expected[i].text || value != expected[i].value)
                    ++*mismatches;
            }
        }
    };
    // Each thread counts into its own integer, so no lock is needed; the totals may be read only
    // after both joins.
    int mismatchesA = 0, mismatchesB = 0;
    std::thread a(worker, &mismatchesA), b(worker, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

}  // namespace
