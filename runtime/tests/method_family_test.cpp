// Tests of the method family bits and the method display text.
#include "runtime/method_family.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs pairs of method and basis through the parser, which splits off prefix, word and parenthesis
// text and combines family bits, and through the routine that builds the display text. Both take
// their texts in two forms: a length of 0 means a null-terminated string, a positive length a
// fixed field padded with blanks. The tests cover each form, then the way bits from method and
// basis combine. Output buffers are filled beforehand, so missing writes and writes past a field
// show up.
TEST(MethodFamily, TerminatedTexts) {
    struct Case {
        const char* method;
        const char* basis;
        const char* prefix;
        const char* word;
        const char* paren;
        int family;
        const char* display;
    };
    // The basis can decide the family: "B3LYP" alone gives 1, but with "PM3" as basis it gets the
    // same 29 as "AM1". Basis names count only in upper case, so "LACVP**" adds 32 and "lacvp"
    // adds nothing. In the display text HF and MECH give way to the basis ("ROHF" with "6-31G*"
    // shows "6-31G*") and stand alone only when there is none.
    const Case kCases[] = {
        {"UB3LYP", "6-31G*", "U", "B3LYP", "", 1, "B3LYP/6-31G*"},
        {"ROHF", "6-31G*", "RO", "HF", "", 1, "6-31G*"},
        {"ROHF", "", "RO", "HF", "", 1, "HF"},
        {"MP2(FC)", "6-31G*", "", "MP2", "FC", 1 | 2, "MP2/6-31G*"},
        {"CIS;3", "", "", "CIS", "", 1 | 2, "CIS"},
        {"CIS", "", "", "CIS", "", 1, "CIS"},
        {"AM1", "", "", "AM1", "", 29, "AM1"},
        {"B3LYP", "PM3", "", "B3LYP", "", 29, "B3LYP/PM3"},
        {"B3LYP", "MND", "", "B3LYP", "", 29, "B3LYP/MND"},
        {"MMFF94", "MMFF", "", "MMFF94", "", 8, "MMFF94/MMFF"},
        {"MECH", "SYBYL", "", "MECH", "", 8, "SYBYL"},
        {"MM2", "", "", "MM2", "", 8, "MM2"},
        {"MMX", "", "", "MMX", "", 8, "MMX"},
        {"MM22", "", "", "MM22", "", 8, "MM22"},
        {"MM2X", "", "", "MM2X", "", 1, "MM2X"},
        {"mmff", "", "", "MMFF", "", 8, "MMFF"},
        {"", "", "", "", "", 1, "QM?"},
        {"", "6-31G*", "", "", "", 1, "6-31G*"},
        {"G3(MP2)", "6-31G*", "", "G3", "MP2", 1 | 2, "G3"},
        {"X:UB3LYP", "6-31G*", "U", "B3LYP", "", 1, "B3LYP/6-31G*"},
        {"B3LYP", "LACVP**", "", "B3LYP", "", 1 | 32, "B3LYP/LACVP**"},
        {"HF", "LAC", "", "HF", "", 1 | 32, "LAC"},
        {"B3LYP", "LAV3P*", "", "B3LYP", "", 1 | 16, "B3LYP/LAV3P*"},
        {"B3LYP", "DN*", "", "B3LYP", "", 1 | 256, "B3LYP/DN*"},
        {"B3LYP", "lacvp", "", "B3LYP", "", 1, "B3LYP/lacvp"},
        {"B3LYP", "dn*", "", "B3LYP", "", 1, "B3LYP/dn*"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.method) + " / " + c.basis);
        char prefix[32] = "junk";
        char word[32] = "junk";
        char paren[32] = "junk";
        // No row expects -1, so a family that is never written cannot pass by chance.
        int family = -1;
        getMethodFamily(c.method, c.basis, prefix, word, paren, &family, 0, 0, 0, 0, 0);
        EXPECT_STREQ(prefix, c.prefix);
        EXPECT_STREQ(word, c.word);
        EXPECT_STREQ(paren, c.paren);
        EXPECT_EQ(family, c.family);
        char display[64] = "junk";
        getMethodFamilyText(c.method, c.basis, display, 0, 0, 0);
        EXPECT_STREQ(display, c.display);
    }
    // "DN " survives only outside the display routine, which drops blanks.
    int family = 0;
    // The three text outputs may be null when only the family is wanted.
    parseMethodFamily("B3LYP", "DN **", nullptr, nullptr, nullptr, &family, 0, 0, 0, 0, 0);
    EXPECT_EQ(family, 1 | 256);
}

// A sum of the bits would carry a semi-empirical method with an LAV basis into the LACV bit, and a
// mechanics method with a semi-empirical basis out of the kcal/mol bit.
TEST(MethodFamily, BitsAreCombinedNotSummed) {
    int family = 0;
    parseMethodFamily("AM1", "LAV3P*", nullptr, nullptr, nullptr, &family, 0, 0, 0, 0, 0);
    // 29 is 16 + 8 + 4 + 1, so it already holds the LAV bit, 16. Combining leaves it at 29; adding
    // would give 45, which is 32 + 8 + 4 + 1, with the LACV bit set and the LAV bit gone.
    EXPECT_EQ(family, 29);
    EXPECT_TRUE(family & kFamilyKcal);
    EXPECT_TRUE(family & kFamilyLav);
    EXPECT_FALSE(family & kFamilyLacv);

    parseMethodFamily("MECH", "AM1", nullptr, nullptr, nullptr, &family, 0, 0, 0, 0, 0);
    // The semi-empirical set lacks the quantum bit, so a mechanics method does not gain that bit
    // from an AM1 basis.
    EXPECT_EQ(family, kFamilySemiEmpiricalSet);
    EXPECT_TRUE(family & kFamilyKcal);
    EXPECT_FALSE(family & kFamilyQuantum);
}

// RM1 and RPA start with the R prefix letter; taking it off must not lose their families.
TEST(MethodFamily, MethodsThatBeginWithAPrefixLetter) {
    // "RRM1" and "URPA" carry a real prefix in front of such a name: one letter comes off and the
    // rest must still be recognised. "RHF" is the ordinary case, where HF remains and gives 1.
    const std::pair<const char*, int> cases[] = {{"RM1", 29}, {"RRM1", 29}, {"RPA", 3}, {"URPA", 3}, {"RHF", 1}};
    for (const auto& c : cases) {
        int family = 0;
        parseMethodFamily(c.first, "", nullptr, nullptr, nullptr, &family, 0, 0, 0, 0, 0);
        EXPECT_EQ(family, c.second) << c.first;
    }
}

TEST(MethodFamily, FixedLengthTexts) {
    struct Case {
        const char* method;
        int methodLength;
        const char* basis;
        int basisLength;
        int prefixLength, wordLength, parenLength;
        const char* prefix;  // exactly the given lengths
        const char* word;
        const char* paren;
        int family;
    };
    // A missing prefix is reported as "R" here, where the terminated form leaves it empty. The
    // given length decides what is read: "MNDX" cut to 3 is MND and gives 29, at 4 it is unknown
    // and gives 1. The family comes from the full word, not from the copy cut to fit: "MP2"
    // returned as "MP" still has bit 2.
    const Case kCases[] = {
        {"UB3LYP  ", 8, "LACVP   ", 8, 2, 8, 4, "U ", "B3LYP   ", "    ", 1 | 32},
        {"HF(FC)xxxx", 6, "LAC ", 3, 2, 4, 3, "R ", "HF  ", "FC ", 1 | 32},
        {"HF", 2, "LACX", 4, 1, 2, 1, "R", "HF", " ", 1},
        {"ROHF", 4, "MNDX", 3, 1, 2, 1, "R", "HF", " ", 29},
        {"B3LYP", 5, "MNDX", 4, 1, 5, 1, "R", "B3LYP", " ", 1},
        {"B3LYP", 5, "AM1", 2, 1, 5, 1, "R", "B3LYP", " ", 1},
        // A cut method word did not end at the parenthesis.
        {"B3LYP(5)", 8, "", 1, 1, 3, 2, "R", "B3L", "  ", 1},
        {"MP2", 3, "", 1, 1, 2, 1, "R", "MP", " ", 1 | 2},
    };
    constexpr char kCanary = '#';
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.method);
        // Sixteen bytes exceed the longest field in the table, 8, so there is room for a canary
        // behind each one.
        char prefix[16], word[16], paren[16];
        std::memset(prefix, kCanary, sizeof prefix);
        std::memset(word, kCanary, sizeof word);
        std::memset(paren, kCanary, sizeof paren);
        int family = -1;
        parseMethodFamily(c.method, c.basis, prefix, word, paren, &family, c.methodLength, c.basisLength,
                          c.prefixLength, c.wordLength, c.parenLength);
        // Fixed fields have no terminator, so the string is built from the length.
        EXPECT_EQ(std::string(prefix, c.prefixLength), c.prefix);
        EXPECT_EQ(std::string(word, c.wordLength), c.word);
        EXPECT_EQ(std::string(paren, c.parenLength), c.paren);
        // The byte right behind each field must be untouched; even a terminating null there would
        // be an overrun in a caller's fixed-length record.
        EXPECT_EQ(prefix[c.prefixLength], kCanary);
        EXPECT_EQ(word[c.wordLength], kCanary);
        EXPECT_EQ(paren[c.parenLength], kCanary);
        EXPECT_EQ(family, c.family);
    }
}

TEST(MethodFamily, DisplayText) {
    struct Case {
        const char* method;
        int methodLength;
        const char* basis;
        int basisLength;
        int displayLength;
        std::string display;
    };
    const std::string longBasis(40, 'b');
    // Blanks inside method and basis are removed before joining. "B3LYP/6-31G*" has 12 characters,
    // so a display length of 10 cuts it to "B3LYP/6-31" and 16 adds four blanks. With no length
    // given, the basis is still limited to 31 characters.
    const Case kCases[] = {
        {" U B3LYP ", 0, " 6-31G *", 0, 0, "B3LYP/6-31G*"},
        {"UB3LYP", 0, "6-31G*", 0, 10, "B3LYP/6-31"},
        {"UB3LYP", 0, "6-31G*", 0, 16, "B3LYP/6-31G*    "},
        {"B3LYPxx", 5, "6-31G*xx", 6, 0, "B3LYP/6-31G*"},
        {"", 0, "", 0, 4, "QM? "},
        {"B3LYP", 0, longBasis.c_str(), 0, 0, "B3LYP/" + longBasis.substr(0, 31)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.method);
        char display[80];
        std::memset(display, '#', sizeof display);
        // The arguments are not in the order of the table's columns: the three texts come first,
        // then their lengths.
        getMethodFamilyText(c.method, c.basis, display, c.methodLength, c.basisLength, c.displayLength);
        if (c.displayLength > 0) {
            EXPECT_EQ(std::string(display, c.displayLength), c.display);
            // A fixed-length display gets no terminator, so the byte behind it keeps its fill;
            // only the form with length 0 can be read as a plain string, as below.
            EXPECT_EQ(display[c.displayLength], '#');
        } else {
            EXPECT_EQ(std::string(display), c.display);
        }
    }
}

}  // namespace
