// Tests of template lines, parameter-file rule lines, the type dictionary and the rule printout.
#include "mechanics/forcefield/rule_templates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mechanics/forcefield/type_tables.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::forcefield::addTypeName;
using zq::forcefield::formatTypeNumber;
using zq::forcefield::kDictGroupEntries;
using zq::forcefield::kDictNameWidth;
using zq::forcefield::kRuleNameWidth;
using zq::forcefield::kRuleSectionEnd;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::kRuleTypeDefinition;
using zq::forcefield::kTemplateError;
using zq::forcefield::kTemplateOk;
using zq::forcefield::kTypeDictNotFound;
using zq::forcefield::kTypeNumberText;
using zq::forcefield::lookupTypeName;
using zq::forcefield::printRuleTable;
using zq::forcefield::printTypeRule;
using zq::forcefield::readMmffRuleLine;
using zq::forcefield::readTemplate;
using zq::forcefield::resetTypeTables;
using zq::forcefield::ruleNameText;
using zq::forcefield::RuleTablePass;
using zq::forcefield::setRuleName;
using zq::forcefield::TypeDictionary;
using zq::forcefield::typePropertyTable;
using zq::forcefield::TypeRule;

namespace {

using zq::test::capturedOutput;

// The tests in this fixture share a pattern: a text line goes through a reader, the resulting rule
// fields are compared, and the message text in capturedOutput() is compared with the exact
// wording. That text accumulates across calls, so a test that expects one particular message
// clears it first. The dictionary is optional for the template reader, and passing null or dict_
// is part of what the tables vary.
class RuleTemplatesTest : public ::testing::Test {
  protected:
    // A fresh dictionary per test keeps names registered in one test from changing the look-ups of
    // the next. Within a test it is shared between table rows, so an earlier row may already have
    // registered a name.
    void SetUp() override { dict_ = std::make_unique<TypeDictionary>(); }
    std::unique_ptr<TypeDictionary> dict_;
    zq::test::MessageCapture messages_;
};

// The buffer holds one character more than the name field, because an eight-character name fills
// the field and ruleNameText still has to add a terminator.
std::string nameOf(const TypeRule& r) {
    char text[kRuleNameWidth + 1];
    ruleNameText(r, text);
    return text;
}

// Checks accepted lines field by field. Some lines appear both without and with the dictionary
// because the stored neighbour codes can differ: NONH becomes -999 without it and 999 with it, and
// the sigma code 0 of the CT line becomes 999 with it.
TEST_F(RuleTemplatesTest, TemplateLines) {
    // Registered before the loop because the HOH row names OW in its element place. The reader
    // turns such a name into the negated type number, so OW as type 5 gives element -5.
    ASSERT_EQ(addTypeName("OW", 5, dict_.get()), 5);
    struct Case {
        const char* line;
        bool withDict;
        const char* name;
        int type, element, total, sigmaCount;
        std::vector<int> sigma;
        int priority, geometry;
    };
    // In the HOH row the type -31 is stored as type 31 with priority -1. In the C1 rows the sigma
    // count 2 takes the codes 1 and 1, and x4 sets the geometry class; a following x5 does not
    // change it. METAL becomes -1000 and LIGAND becomes -1001, with the comma after it dropped.
    // The ten-character name is cut to eight.
    const Case kCases[] = {
        {"CT 1 6 4 4\n", false, "CT", 1, 6, 4, 4, {0}, 0, 0},
        {"CT 1 6 4 4 0 # any four", false, "CT", 1, 6, 4, 4, {0}, 0, 0},
        {"CT 1 6 4 4 0 # any four", true, "CT", 1, 6, 4, 4, {999, 0}, 0, 0},
        {"OH 16 8 2 2 6 1", false, "OH", 16, 8, 2, 2, {6, 1}, 0, 0},
        {"OH 16 8 2 2 6 1", true, "OH", 16, 8, 2, 2, {6, 1}, 0, 0},
        {"HOH -31 OW 0", true, "HOH", 31, -5, 0, 0, {0}, -1, 0},
        {"C1 5 6 3 2 1 1 x4", false, "C1", 5, 6, 3, 2, {1, 1, 0}, 0, 4},
        {"C1 5 6 3 2 1 1 x4 x5", false, "C1", 5, 6, 3, 2, {1, 1, 0}, 0, 4},
        {"NX 7 7 2 -1 NONH", false, "NX", 7, 7, 2, -1, {-999, 0}, 0, 0},
        {"NX 7 7 2 -1 NONH", true, "NX", 7, 7, 2, -1, {999, 0}, 0, 0},
        {"MX 9 METAL 1 1 LIGAND, 6 6", false, "MX", 9, -1000, 1, 1, {-1001, 0}, 0, 0},
        {"LONGNAME12 3 6 1 1 6", false, "LONGNAME", 3, 6, 1, 1, {6, 0}, 0, 0},
    };
    for (const Case& c : kCases) {
        TypeRule r{};
        r.sigmaElements[5] = 77;  // cleared by the reader
        ASSERT_EQ(readTemplate(c.line, &r, c.withDict ? dict_.get() : nullptr), kTemplateOk) << c.line;
        EXPECT_EQ(nameOf(r), c.name) << c.line;
        EXPECT_EQ(r.typeNumber, c.type) << c.line;
        EXPECT_EQ(r.element, c.element) << c.line;
        EXPECT_EQ(r.totalBonds, c.total) << c.line;
        EXPECT_EQ(r.sigmaCount, c.sigmaCount) << c.line;
        // Only the listed leading codes are compared, so a trailing 0 in a row also shows that the
        // slot behind the last code was left clear.
        for (size_t k = 0; k < c.sigma.size(); ++k) EXPECT_EQ(r.sigmaElements[k], c.sigma[k]) << c.line << k;
        EXPECT_EQ(r.sigmaElements[5], 0) << c.line;
        EXPECT_EQ(r.priority, c.priority) << c.line;
        EXPECT_EQ(r.geometryClass, c.geometry) << c.line;
    }
    // The capture is not cleared inside the loop, so this one check covers the messages of every
    // accepted line.
    EXPECT_EQ(capturedOutput(), "");
}

// After the total, the groups are told apart by position alone: sigma, double, triple, quad,
// aromatic, then ligand, each opened by its count. An earlier group cannot be left out, which is
// why the ligand line writes six zeros, for the total and the five groups before it, ahead of 2 6
// 6.
TEST_F(RuleTemplatesTest, GroupsInOrder) {
    TypeRule r{};
    // Sigma 1 (C), double -2 takes no elements, triple 1 (N), quad 0, aromatic 2 (C, C).
    ASSERT_EQ(readTemplate("X 1 6 4 1 6 -2 1 7 0 2 6 6", &r, nullptr), kTemplateOk);
    EXPECT_EQ(r.sigmaCount, 1);
    EXPECT_EQ(r.sigmaElements[0], 6);
    EXPECT_EQ(r.doubleCount, -2);
    // The -2 is kept as the count, and the next number, 1, is read as the triple count. A sigma
    // count of -1 behaves differently: in the NX line of TemplateLines it still reads one code.
    EXPECT_EQ(r.doubleElements[0], 0);
    EXPECT_EQ(r.tripleCount, 1);
    EXPECT_EQ(r.tripleElements[0], 7);
    EXPECT_EQ(r.quadCount, 0);
    EXPECT_EQ(r.aromaticCount, 2);
    EXPECT_EQ(r.aromaticElements[1], 6);
    // A ligand group: count and its codes go to the quad slots.
    ASSERT_EQ(readTemplate("L 1 26 0 0 0 0 0 0 2 6 6", &r, nullptr), kTemplateOk);
    EXPECT_EQ(r.ligandCount, 2);
    // Ligand codes share the quad slots, so a rule cannot hold both groups; TemplateErrors checks
    // that such a line is refused.
    EXPECT_EQ(r.quadElements[0], 6);
    EXPECT_EQ(r.lonePairCount, 0);
}

// Messages have to match character for character, including the blanks after >>, which differ from
// one message to another. A newline at the end of the input is not doubled: the comment row ends
// in one, and its message still closes with a single newline.
TEST_F(RuleTemplatesTest, TemplateErrors) {
    struct Case {
        const char* line;
        bool withDict;
        const char* message;  // empty: no message
    };
    // The type number 300 is already refused, while the Dictionary test registers 299. Zz and C
    // are reported as failed type names, but the row with "word" fails without a message. The Q
    // row has a quad count of 1 and a ligand count of 1, which would need the same slots.
    const Case kCases[] = {
        {"CT 1 6 4 4 ABCDEFGHIJKL", false,
         "Bad token 'ABCDEFGHIJKL' in parameter file\n>> CT 1 6 4 4 ABCDEFGHIJKL\n"},
        {"   # only a comment\n", false, "Unexpected Blank line in in template\n>>    # only a comment\n"},
        {"CT 1 6", false, "cannot parse template in template\n>> CT 1 6\n"},
        {"CT 300 6 4 4", false, "Type number '300' is too large. Max is 300\n>>CT 300 6 4 4\n"},
        {"CT Zz 6 4 4", true, "Expected type a type name in template, but found 'Zz'\n>>  CT Zz 6 4 4\n"},
        {"CT C 6 4 4", false, "Expected type a type name in template, but found 'C'\n>>  CT C 6 4 4\n"},
        {"CT word 6 4 4", false, ""},
        {"Q 1 6 1 0 0 0 1 6 0 1 6", false,
         "  Type may not have quad-bonds && ligand bonds\n>> Q 1 6 1 0 0 0 1 6 0 1 6\n"},
    };
    for (const Case& c : kCases) {
        capturedOutput().clear();
        TypeRule r{};
        // A marker that differs from the type numbers in the lines, so that a partial write would
        // show.
        r.typeNumber = 55;
        EXPECT_EQ(readTemplate(c.line, &r, c.withDict ? dict_.get() : nullptr), kTemplateError) << c.line;
        EXPECT_EQ(capturedOutput(), c.message) << c.line;
        EXPECT_EQ(r.typeNumber, 55) << "a refused line leaves the rule alone: " << c.line;
    }
}

// Reading a template can change the dictionary: a line with a numeric type also registers its
// name. The order of lines therefore decides which name a number keeps. CA comes first and owns 3;
// the later CA2 line is read correctly, but its name cannot be looked up.
TEST_F(RuleTemplatesTest, NumericTypeRegistersItsName) {
    TypeRule r{};
    ASSERT_EQ(readTemplate("CA 3 6 3 3", &r, dict_.get()), kTemplateOk);
    EXPECT_EQ(lookupTypeName("CA", dict_.get()), 3);
    // Another name for the same number is a conflict.
    capturedOutput().clear();
    EXPECT_EQ(addTypeName("CB", 3, dict_.get()), -1);
    EXPECT_EQ(capturedOutput(), "   Atom type 'CA' and 'CB' have some type # (3)\n");
    // A template whose name conflicts fails; one whose number is named already does not register again.
    ASSERT_EQ(readTemplate("CA2 3 6 3 3", &r, dict_.get()), kTemplateOk);
    EXPECT_EQ(lookupTypeName("CA2", dict_.get()), kTypeDictNotFound);
}

// The dictionary is checked in both directions: lookupTypeName goes from name to number, and
// formatTypeNumber goes from number to name. Entries are grouped by first letter, and a group has
// a fixed number of places.
TEST_F(RuleTemplatesTest, Dictionary) {
    ASSERT_EQ(addTypeName("CT", 1, dict_.get()), 1);
    ASSERT_EQ(addTypeName("ZN", 40, dict_.get()), 40);
    ASSERT_EQ(addTypeName("CT", 1, dict_.get()), 1);  // the same entry again changes nothing
    struct Case {
        const char* name;
        int type;
    };
    // The first letter is matched in either case, so cT finds CT, but the rest has to match
    // exactly: ct and Zn are not found. A mere prefix such as C, or a longer name such as
    // CTTTTTTTT, must not match CT either.
    const Case kCases[] = {{"CT", 1},
                           {"cT", 1},
                           {"ct", kTypeDictNotFound},
                           {"ZN", 40},
                           {"Zn", kTypeDictNotFound},
                           {"C", kTypeDictNotFound},
                           {"CTTTTTTTT", kTypeDictNotFound}};
    for (const Case& c : kCases) EXPECT_EQ(lookupTypeName(c.name, dict_.get()), c.type) << c.name;

    char text[kTypeNumberText];
    formatTypeNumber(text, 1, dict_.get());
    EXPECT_STREQ(text, "CT");
    formatTypeNumber(text, 40, dict_.get());
    EXPECT_STREQ(text, "ZN");
    // A number without a registered name is written in decimal.
    formatTypeNumber(text, 77, dict_.get());
    EXPECT_STREQ(text, "77");
    // The smallest 32-bit int needs eleven characters and a terminator, the longest decimal text
    // the buffer has to hold. It is written as a subtraction because 2147483648 does not fit in an
    // int literal.
    formatTypeNumber(text, -2147483647 - 1, dict_.get());
    EXPECT_STREQ(text, "-2147483648");

    // An eight-character rest is stored without terminator and found by number.
    ASSERT_EQ(addTypeName("HABCDEFGH", 9, dict_.get()), 9);
    formatTypeNumber(text, 9, dict_.get());
    EXPECT_STREQ(text, "HABCDEFGH");
    // namesByNumber keeps the first eight characters without a terminator, so the length is given
    // explicitly. The ninth character, the final H, still comes back through formatTypeNumber
    // above.
    EXPECT_EQ(std::string(dict_->namesByNumber[9], kDictNameWidth), "HABCDEFG");

    // A full group.
    for (int k = 0; k < kDictGroupEntries - 1; ++k) {
        // The loop fills the N group to one below its limit. With 83 entries these are N0 to N81,
        // numbered 100 to 181. CT, ZN and HABCDEFGH start with other letters and take no place
        // here.
        const std::string name = "N" + std::to_string(k);
        ASSERT_EQ(addTypeName(name.c_str(), 100 + k, dict_.get()), 100 + k);
    }
    capturedOutput().clear();
    EXPECT_EQ(addTypeName("NFULL", 299, dict_.get()), 299);  // the 83rd fits
    // 298 is an unused number, so the refusal comes from the full group and not from a number
    // conflict, which has a different message.
    EXPECT_EQ(addTypeName("NOVER", 298, dict_.get()), -1);
    EXPECT_EQ(capturedOutput(),
              "   Too many atom types allready found in\n   parameter file at 'NOVER' (298)\n");
}

// readMmffRuleLine takes no dictionary and returns 0 for an accepted line and 6 for a refused one.
// In the refused rows the field columns are placeholders, because the loop skips them.
TEST_F(RuleTemplatesTest, ParameterFileRuleLines) {
    struct Case {
        const char* line;
        int status;
        int type, element, total, sigmaCount, priority, geometry;
        std::vector<int> sigma;
        const char* message;
    };
    // Forty characters are too long for the name word, so the line cannot be parsed although its
    // numbers are valid. longLine has to outlive kCases, which stores its c_str() pointer.
    const std::string longWord(40, 'W');
    const std::string longLine = longWord + " 1 6 4 4";
    // In the CSP2 row, -2 gives type 2 with priority -1, 0x6 is read as hexadecimal and x3 sets
    // geometry class 3. The first P row reaches the limit of 17 integers after the total: the
    // sigma count 13, its thirteen codes and three zero counts.
    const Case kCases[] = {
        {"CR 1 6 4 4 0\n", 0, 1, 6, 4, 4, 0, 0, {0}, ""},
        {"CSP2 -2 0x6 3 2 6 0 1 8 x3", 0, 2, 6, 3, 2, -1, 3, {6, 0}, ""},
        {"NC=O 10 7 3 3 6 1 1", 0, 10, 7, 3, 3, 0, 0, {6, 1, 1}, ""},
        {"CR 1 6", 6, 0, 0, 0, 0, 0, 0, {}, "cannot parse template in template\n>> CR 1 6\n"},
        {"CR 300 6 4 4",
         6,
         0,
         0,
         0,
         0,
         0,
         0,
         {},
         "Type number '300' is too large. Max is 300\n>>CR 300 6 4 4\n"},
        // 17 pattern integers fit, an 18th does not.
        {"P 1 6 4 13 1 1 1 1 1 1 1 1 1 1 1 1 1 0 0 0", 0, 1, 6, 4, 13, 0, 0, {1, 1}, ""},
        {"P 1 6 4 13 1 1 1 1 1 1 1 1 1 1 1 1 1 0 0 0 0",
         6,
         0,
         0,
         0,
         0,
         0,
         0,
         {},
         "cannot parse template in template\n>> P 1 6 4 13 1 1 1 1 1 1 1 1 1 1 1 1 1 0 0 0 0\n"},
        {longLine.c_str(), 6, 0, 0, 0, 0, 0, 0, {}, nullptr},
        {"Q 1 6 1 0 0 0 1 6 0 1 6",
         6,
         0,
         0,
         0,
         0,
         0,
         0,
         {},
         "  Type may not have quad-bonds && ligand bonds\n>> Q 1 6 1 0 0 0 1 6 0 1 6\n"},
    };
    for (const Case& c : kCases) {
        capturedOutput().clear();
        TypeRule r{};
        r.typeNumber = 55;
        EXPECT_EQ(readMmffRuleLine(c.line, &r), c.status) << c.line;
        if (c.status != 0) {
            EXPECT_EQ(r.typeNumber, 55) << "a refused line leaves the rule alone: " << c.line;
            // A null message marks the long-name row, whose expected text is built here because it
            // contains the generated line.
            const std::string expected =
                c.message ? c.message : "cannot parse template in template\n>> " + longLine + "\n";
            EXPECT_EQ(capturedOutput(), expected);
            continue;
        }
        EXPECT_EQ(r.typeNumber, c.type) << c.line;
        EXPECT_EQ(r.element, c.element) << c.line;
        EXPECT_EQ(r.totalBonds, c.total) << c.line;
        EXPECT_EQ(r.sigmaCount, c.sigmaCount) << c.line;
        EXPECT_EQ(r.priority, c.priority) << c.line;
        EXPECT_EQ(r.geometryClass, c.geometry) << c.line;
        for (size_t k = 0; k < c.sigma.size(); ++k) EXPECT_EQ(r.sigmaElements[k], c.sigma[k]) << c.line;
    }
    TypeRule r{};
    // A similar CSP2 line is read for its double group: the sigma count 2 takes 6 and 0, then the
    // count 1 takes 8.
    ASSERT_EQ(readMmffRuleLine("CSP2 2 6 3 2 6 0 1 8", &r), 0);
    EXPECT_EQ(r.doubleCount, 1);
    EXPECT_EQ(r.doubleElements[0], 8);
}

// A RuleTablePass gathers lines and writes them to the table in commit(). The first pass leaves
// its scope without a commit, so the rule it had accepted never reaches the table. The second
// fills the table: one compiled-in rule, four new ones and the end record use the six places.
TEST_F(RuleTemplatesTest, FailedPassLeavesTableAlone) {
    constexpr int kCapacity = 6;
    TypeRule table[kCapacity] = {};
    table[0].typeNumber = 1;  // one compiled-in rule
    table[0].element = 6;
    table[1].element = kRuleTableEnd;
    {
        // The 1 is the number of rules already in the table, so new rules go in from index 1, over
        // the old end record.
        RuleTablePass pass(table, kCapacity, 1, "Too many general atomic types (%d)\n");
        EXPECT_EQ(pass.addLine("A 2 6 1 1 6"), 0);
        EXPECT_EQ(pass.addLine("B 3 6"), 6);  // the pass fails here and is dropped
    }
    EXPECT_EQ(table[1].element, kRuleTableEnd);
    EXPECT_EQ(table[1].typeNumber, 0);

    RuleTablePass pass(table, kCapacity, 1, "Too many general atomic types (%d)\n");
    for (const char* line : {"A 2 6 1 1 6", "B 3 7 1 1 6", "C 4 8 1 1 6", "D 5 9 1 1 6"})
        ASSERT_EQ(pass.addLine(line), 0);
    capturedOutput().clear();
    // A fifth rule would take the place needed for the end record, so it is refused, and the
    // message prints the capacity, 6. The four lines gathered before it are kept, and the commit
    // below still writes them.
    EXPECT_EQ(pass.addLine("E 6 9 1 1 6"), 6);
    EXPECT_EQ(capturedOutput(), "Too many general atomic types (6)\n>> E 6 9 1 1 6\n");
    EXPECT_EQ(table[1].element, kRuleTableEnd);  // nothing written before the commit
    // The property table is shared between tests, so it is reset before the preset and again after
    // the checks.
    resetTypeTables();
    typePropertyTable()[3].element = 15;
    // The result counts the compiled-in rule too: 1 + 4 = 5. The commit also fills in elements of
    // the property table: types 2 and 5 get 6 and 9, while type 3 keeps its preset 15 although
    // line B gives 7.
    EXPECT_EQ(pass.commit(), 5);
    EXPECT_EQ(typePropertyTable()[2].element, 6);
    EXPECT_EQ(typePropertyTable()[3].element, 15);  // a property line's element stays
    EXPECT_EQ(typePropertyTable()[5].element, 9);
    resetTypeTables();
    EXPECT_EQ(table[4].typeNumber, 5);
    EXPECT_EQ(table[5].element, kRuleTableEnd);
}

TEST_F(RuleTemplatesTest, Printouts) {
    TypeRule r{};
    ASSERT_EQ(readTemplate("OH 16 8 2 2 6 1", &r, nullptr), kTemplateOk);
    printTypeRule(r);
    EXPECT_EQ(capturedOutput(),
              "OH      16   8   2 2:    6    1           0:           0:      0:      0:           \n");

    // An eight-character name has no terminator; the printout stops after eight characters.
    TypeRule full{};
    setRuleName(full, "ABCDEFGHIJ");
    full.typeNumber = 4;
    capturedOutput().clear();
    printTypeRule(full);
    // The first 21 characters cover the name, type, element and total, enough to show where the
    // name ends.
    EXPECT_EQ(capturedOutput().substr(0, 21), "ABCDEFGH   4   0   0 ");

    // The type definition record takes no number and prints a line with a dot behind rule 1. The
    // section end and table end add nothing after rule 2, so the five records leave the counter at
    // 2.
    TypeRule table[5] = {};
    table[0] = r;
    table[1].element = kRuleTypeDefinition;
    table[2] = r;
    table[3].element = kRuleSectionEnd;
    table[4].element = kRuleTableEnd;
    capturedOutput().clear();
    int number = 0;
    printRuleTable(table, 5, &number);
    const std::string line =
        "OH      16   8   2 2:    6    1           0:           0:      0:      0:           \n";
    EXPECT_EQ(capturedOutput(), "  1) " + line + ".\n  2) " + line + "\n");
    EXPECT_EQ(number, 2);
}

}  // namespace
