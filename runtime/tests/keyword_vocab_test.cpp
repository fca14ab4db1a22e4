// Tests of the keyword vocabulary tests.
#include "runtime/keyword_vocab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Feeds tables of words to the keyword classifiers and compares the returned codes, and the texts
// written to the caller's buffers, with the expected ones. Where several functions answer the same
// question, each row goes through them all, so a change to one that is not made in its siblings
// fails here. Buffers start out holding junk, so a function that leaves one untouched fails even
// where the expected text is empty. The tests share no state and can run in any order.
TEST(KeywordVocab, MethodClassAndParts) {
    struct Case {
        const char* word;
        int code;
        const char* className;
        const char* prefix;
        const char* methodWord;
        const char* paren;
    };
    // The lengths are 5 + 40 = 45 and 5 + 41 = 46 characters. The first is still a mechanics
    // method; the second gives code 0 and even an empty method word. Both strings must outlive the
    // table, whose rows keep pointers into them.
    const std::string amber45 = "AMBER" + std::string(40, 'X');  // longest word still looked at
    const std::string amber46 = "AMBER" + std::string(41, 'X');
    // Pairs of near-equal words pin the rules. "RHF" loses its prefix and gives 3, but "rhf" keeps
    // the lower-case r and so matches nothing. One letter before a colon is dropped ("X:B3LYP"),
    // two are not ("XY:B3LYP"). "CCSD(T)" is matched whole and gives 7, while "UCCSD(T)" is taken
    // apart into U, CCSD and T and gives 6.
    const Case kCases[] = {
        {"mmff94", 1, "Molecular Mechanics", "", "MMFF94", ""},
        {"AMBER99SB", 1, "Molecular Mechanics", "", "AMBER99SB", ""},
        {"MMFF94X", 1, "Molecular Mechanics", "", "MMFF94X", ""},
        {"MM4X", 1, "Molecular Mechanics", "", "MM4X", ""},
        {"mech", 1, "Molecular Mechanics", "", "MECH", ""},
        {"MMFF_CN_TORSION=2", 0, "", "", "MMFF_CN_TORSION", ""},
        {"mmff_cn_torsion=2", 0, "", "", "MMFF_CN_TORSION", ""},
        {"AMBER", 1, "Molecular Mechanics", "", "AMBER", ""},
        {amber45.c_str(), 1, "Molecular Mechanics", "", amber45.c_str(), ""},
        {amber46.c_str(), 0, "", "", "", ""},
        {"PM6", 2, "Semi-Empirical", "", "PM6", ""},
        {"HF", 3, "Hartree-Fock", "", "HF", ""},
        {"ROHF", 3, "Hartree-Fock", "RO", "HF", ""},
        {"RHF", 3, "Hartree-Fock", "R", "HF", ""},
        {"rhf", 0, "", "", "RHF", ""},
        {"UB3LYP", 4, "Density-Functional", "U", "B3LYP", ""},
        {"  b3lyp=x", 4, "Density-Functional", "", "B3LYP", ""},
        {"B3LYP(5)", 4, "Density-Functional", "", "B3LYP", "5"},
        {"X:B3LYP", 4, "Density-Functional", "", "B3LYP", ""},
        {"XY:B3LYP", 0, "", "", "XY:B3LYP", ""},
        {"M06", 4, "Density-Functional", "", "M06", ""},
        {"MO62X", 4, "Density-Functional", "", "MO62X", ""},
        {"LSDA/VWN", 4, "Density-Functional", "", "LSDA/VWN", ""},
        {"WB97X-D", 4, "Density-Functional", "", "WB97X-D", ""},
        {"\xCE\xA9"
         "B97X-D",
         4, "Density-Functional", "",
         "\xCE\xA9"
         "B97X-D",
         ""},
        {"\xCF\x89"
         "b97-d",
         4, "Density-Functional", "",
         "\xCF\x89"
         "B97-D",
         ""},
        {"mpw1pw91", 4, "Density-Functional", "", "MPW1PW91", ""},
        {"HTCH-1", 4, "Density-Functional", "", "HTCH-1", ""},
        {"HTCH-", 0, "", "", "HTCH-", ""},
        {"RI-MP2", 5, "Moller Plesset", "", "RI-MP2", ""},
        {"UMP2", 5, "Moller Plesset", "U", "MP2", ""},
        {"CCSD", 6, "Advanced Correlated", "", "CCSD", ""},
        {"CCSD(T)", 7, "Advanced Correlated", "", "CCSD(T)", ""},
        {"UCCSD(T)", 6, "Advanced Correlated", "U", "CCSD", "T"},
        {"G3(MP2)", 8, "Thermochemical Recipes", "", "G3(MP2)", ""},
        {"RPA", 51, "Config. Interaction", "", "RPA", ""},
        {"P-BP86", 51, "Perturbative DFT", "", "P-BP86", ""},
        // A bare prefix names no method.
        {"R", 0, "", "R", "", ""},
        {"U", 0, "", "U", "", ""},
        {"RO", 0, "", "RO", "", ""},
        {"U(X)", 0, "", "U", "", "X"},
        {"", 0, "", "", "", ""},
        {"   ", 0, "", "", "", ""},
        {"X:", 0, "", "", "", ""},
        {"OPT", 0, "", "", "OPT", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.word);
        char className[kClassNameSize] = "junk";
        // The longest prefix in the table, "RO", needs three bytes with its terminator, which is
        // also what this filler takes.
        char prefix[kMethodPrefixSize] = "jk";
        char methodWord[kMethodWordSize] = "junk";
        char paren[kParenTextSize] = "junk";
        EXPECT_EQ(IsMethod4(c.word, className, prefix, methodWord, paren), c.code);
        EXPECT_STREQ(className, c.className);
        EXPECT_STREQ(prefix, c.prefix);
        EXPECT_STREQ(methodWord, c.methodWord);
        EXPECT_STREQ(paren, c.paren);
        EXPECT_EQ(IsWordMethod(c.word), c.code);
        char className1[kClassNameSize] = "junk";
        EXPECT_EQ(IsMethod(c.word, className1), c.code);
        EXPECT_STREQ(className1, c.className);
        // With all output pointers null the code must stay the same, so callers may leave out the
        // texts they do not need.
        EXPECT_EQ(IsMethod3(c.word, nullptr, nullptr, nullptr), c.code);
    }
    EXPECT_EQ(IsWordMethod(nullptr), 0);
    EXPECT_EQ(IsMethod4(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(KeywordVocab, ParenthesisTextIsCut) {
    // The word of the first pass ends at the blank; the parenthesis text does not.
    std::string inner;
    while (inner.size() < 300) inner += "p ";
    // The loop stops at exactly 300 characters, 150 pairs of "p ". That must stay above
    // kParenTextSize - 1, or nothing would be cut and the length check below would fail.
    const std::string word = "UB3LYP(" + inner + ")";
    char prefix[kMethodPrefixSize];
    // The eight extra bytes are a guard zone behind the size the function may use.
    char paren[kParenTextSize + 8];
    std::memset(paren, '#', sizeof paren);
    EXPECT_EQ(IsMethod3(word.c_str(), nullptr, prefix, paren), 4);
    EXPECT_EQ(std::strlen(paren), static_cast<std::size_t>(kParenTextSize - 1));
    // The terminator belongs at index kParenTextSize - 1, so this is the first byte past the
    // permitted size; a changed '#' means the cut came too late.
    EXPECT_EQ(paren[kParenTextSize], '#');
    // Without a blank the whole text is one over-long word.
    EXPECT_EQ(IsWordMethod(("UB3LYP(" + std::string(300, 'p') + ")").c_str()), 0);
}

TEST(KeywordVocab, DensityAndDerivedTests) {
    struct Case {
        int flag;
        const char* word;
        int densityBad;
        int localizable;
        int nmr;
    };
    // A flag of 1 turns the density answer of "MP2" and "VOD" from 1 to 0. The prefix counts as
    // well: "UMP2" gives 2 where "MP2" gives 1. Plain "MP2" with flag 0, in either case, is the
    // one method here that can be localized; "RI-MP2" and "LMP2" cannot.
    const Case kCases[] = {
        {0, "MP2", 1, 1, 0},    {1, "MP2", 0, 0, 0},   {0, "mp2", 1, 1, 0},     {0, "UMP2", 2, 0, 0},
        {0, "RI-MP2", 1, 0, 0}, {0, "LMP2", 2, 0, 0},  {0, "CCSD(T)", 2, 0, 0}, {0, "VOD", 1, 0, 0},
        {1, "VOD", 0, 0, 0},    {0, "CCSD", 2, 0, 0},  {0, "G2", 2, 0, 0},      {0, "CIS", 1, 0, 0},
        {0, "CIS(D)", 2, 0, 0}, {0, "B3LYP", 0, 0, 1}, {0, "ROHF", 0, 0, 1},    {0, "MMFF", 0, 0, 0},
        {0, "", 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.word) + " flag " + std::to_string(c.flag));
        EXPECT_EQ(IsDensityBad(c.flag, c.word), c.densityBad);
        EXPECT_EQ(IsMethodLocalizable(c.flag, c.word), c.localizable);
        EXPECT_EQ(IsNMRAvailable(c.word), c.nmr);
        // There is no column of its own for this: the UV answer has to equal the NMR answer for
        // every row.
        EXPECT_EQ(IsUVAvailable(c.word), c.nmr);
    }
    EXPECT_EQ(IsDensityBad(0, nullptr), 0);
    EXPECT_EQ(IsMethodLocalizable(0, nullptr), 0);
}

TEST(KeywordVocab, Tasks) {
    struct Case {
        const char* word;
        int code;
        const char* name;
        int opt;
    };
    // The code alone does not fix the name: "slconfanal" and "SCONFANAL" both give 4 but have
    // different names, so both results are checked. Case, leading blanks and the text from '=' on
    // do not matter, yet the word must match to its end, so "OPTX" is no task.
    const Case kCases[] = {
        {"OPT", 2, "Equilibrium Geometry", 1},
        {"tsopt=5", 3, "Transition State Geometry", 1},
        {"SOPT", 1, "Single Point Energy", 0},
        {"  slconfanal", 4, "Build Conformer Library", 0},
        {"SCONFANAL", 4, "Equilibrium Conformer", 0},
        {"CONFANAL", 5, "Conformer Distribution", 0},
        {"DYNCON", 6, "Energy Profile", 0},
        {"SDYNCON", 7, "Extremum", 0},
        {"ALIGN", 8, "Align", 0},
        {"DYNAMICS", 9, "Dynamics Simulation", 0},
        {"OPTX", 0, "", 0},
        {"", 0, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.word);
        char name[kClassNameSize] = "junk";
        EXPECT_EQ(IsTask(c.word, name), c.code);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(IsWordTask(c.word), c.code);
        // In these rows only codes 2 and 3, the two geometry searches, count as optimizations;
        // "SOPT" gives code 1 and does not.
        EXPECT_EQ(IsOpt(c.word), c.opt);
    }
    EXPECT_EQ(IsTask(nullptr, nullptr), 0);
}

TEST(KeywordVocab, Presteps) {
    struct Case {
        const char* word;
        int code;
        const char* text;
    };
    // The keyword matches in any case, but the value is treated more strictly: "MMFFaq" and
    // "MMFFAQ" both become "MMFFaq Conformer", while "mmffaq" is passed on as typed. An empty
    // value, with or without the '=', means no prestep, and a blank inside a value is kept.
    const Case kCases[] = {
        {"FINDBEST", 0, ""},
        {"FINDBEST=", 0, ""},
        {"FINDBEST=MMFF", 2, "MMFF Conformer"},
        {"FINDBEST=MMFFaq", 2, "MMFFaq Conformer"},
        {"findbest=MMFFAQ", 2, "MMFFaq Conformer"},
        {"FINDBEST=mmffaq", 2, "mmffaq"},
        {"preopt=HF", 1, "HF"},
        {" FINDTS=a b", 3, "a b"},
        {"OPT=1", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.word);
        char text[64] = "junk";
        EXPECT_EQ(IsPrestep(c.word, text), c.code);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(IsWordPrestep(c.word), c.code);
    }
}

TEST(KeywordVocab, BasisFamilies) {
    struct Case {
        const char* name;
        int basis;
        int pseudo;
    };
    // Small differences in a name change the result. "6-31G*" has a pseudo form and "6-31g" has
    // none, "sv" is a known basis and "SVP" is not, and "STUTT" gives 5 where "STUTT-RSC" gives 4.
    const Case kCases[] = {
        {"6-31G*", 1, 1}, {"6-31G**", 1, 1}, {"6-31+G*", 1, 1}, {"6-31++G", 1, 1},   {"6-311G", 1, 0},
        {"6-31g", 1, 0},  {"cc-pVTZ", 1, 0}, {"sv", 1, 0},      {"SVP", 0, 0},       {"G3MP2LARGE", 1, 0},
        {"HWMB", 2, 0},   {"CRENBS", 2, 0},  {"SBKJC", 3, 0},   {"lanl2dz", 4, 0},   {"LACVP**", 4, 0},
        {"lav3p", 4, 0},  {"STUTT", 5, 0},   {"stutt", 5, 0},   {"STUTT-RSC", 4, 0}, {"CRENBL", 5, 0},
        {"631LAV", 6, 0}, {"ECP-X", 4, 0},   {"HWVDZ", 4, 0},   {"XYZ", 0, 0},       {"", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsBasis(c.name), c.basis);
        EXPECT_EQ(IsPseudoAvailable(c.name), c.pseudo);
    }
    EXPECT_EQ(IsBasis(nullptr), 0);
    EXPECT_EQ(IsPseudoAvailable(nullptr), 0);
}

TEST(KeywordVocab, PropertyTable) {
    EXPECT_STREQ(ListProp(1), "PRINTMO");
    EXPECT_STREQ(ListProp(70), "PRINTVIB*");
    EXPECT_STREQ(ListProp(94), "PRUNEMOX");
    // Numbering starts at 1 and ends at 94, so the neighbours on both sides and far negative
    // numbers must give null rather than read outside the table.
    for (int n : {0, 95, -1, -1000}) EXPECT_EQ(ListProp(n), nullptr) << n;

    struct Case {
        const char* word;
        int prop;
    };
    // 68 characters, to show that a trailing star accepts a long remainder.
    const std::string longWord = "PRINTVIB" + std::string(60, 'X');
    // The star in "PRINTVIB*" stands for at least one character: "printvibx" matches and bare
    // "PRINTVIB" does not. A leading blank prevents a match (" THERMO"), whereas a blank after the
    // word ends it ("PRINTMO X").
    const Case kCases[] = {
        {"PRINTVIBCOORDS", 1}, {"printvibx", 1}, {"PROP:ANYTHING", 1}, {"prop:x", 1},  {"THERMO=1", 1},
        {"PRINTVIB", 0},       {"MAXPROPW", 0},  {"MAXPROPWX", 1},     {" THERMO", 0}, {"", 0},
        {longWord.c_str(), 1}, {"PRINTMO X", 1}, {"PRUNEMOX", 1},
    };
    for (const Case& c : kCases) EXPECT_EQ(IsProp(c.word), c.prop) << c.word;
    EXPECT_EQ(IsProp(nullptr), 0);
}

TEST(KeywordVocab, GraphicsWords) {
    struct Case {
        const char* word;
        int graph;
    };
    // The colon is part of the match, so "GRAPH:XYZ" counts and bare "GRAPH" does not. Leading
    // blanks are not skipped here, unlike in the method and task tests, and a property word such
    // as "PRINTMO" is not a graphics word.
    const Case kCases[] = {
        {"GRAPH:XYZ", 1},   {"GRAPHS:XYZ", 1}, {"graph:xyz", 1}, {"isa_scale=2", 1},
        {"USEPRUNEARC", 1}, {"PRINTMO", 0},    {"GRAPH", 0},     {"GRAPHS", 0},
        {" ISA_SCALE", 0},  {"=ISA_SCALE", 0}, {"", 0},          {"GRAPHPRINTLEVX", 0},
    };
    for (const Case& c : kCases) EXPECT_EQ(IsWordGraph(c.word), c.graph) << c.word;
    EXPECT_EQ(IsWordGraph(nullptr), 0);
}

}  // namespace
