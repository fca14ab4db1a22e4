// The MMFF94 type names by number and the printout of every MMFF94 rule table, alone and from the MMFF94
// and CHARMM typings.
#include "mechanics/forcefield/mmff_type_names.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "mechanics/forcefield/charmm_params.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/tests/amber_fixture.h"
#include "mechanics/forcefield/tests/mmff_fixture.h"
#include "mechanics/forcefield/tests/mmff_suite.h"
#include "mechanics/molecule/mm_flags.h"

using zq::forcefield::buildTypeNameList;
using zq::forcefield::charmmLock;
using zq::forcefield::CharmmParams;
using zq::forcefield::charmmTables;
using zq::forcefield::dumpMmffRules;
using zq::forcefield::fillCompiledCharmmRules;
using zq::forcefield::freeMmffStatics;
using zq::forcefield::getMaxExtendedType;
using zq::forcefield::getXTypeName;
using zq::forcefield::loadMmffTables;
using zq::forcefield::typeCharmmAtoms;

namespace {

class MmffTypeNamesTest : public ShippedMmffTest {
  protected:
    void SetUp() override {
        ShippedMmffTest::SetUp();
        freeMmffStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
        ASSERT_EQ(loadMmffTables(0, 0, 0), 0);
    }
    void TearDown() override {
        freeMmffStatics();
        setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    }
    template <typename F>
    static std::string printed(F&& f) {
        capturing() = true;
        capturedText().clear();
        f();
        capturing() = false;
        return capturedText();
    }
    static std::string dumpText() {
        return printed([] { dumpMmffRules(); });
    }
};

struct NameCase {
    int type;
    const char* name;
};

void expectNames(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) EXPECT_EQ(getXTypeName(c.type), c.name) << "type " << c.type;
}

// Each table in its turn names the types no earlier table named.
TEST_F(MmffTypeNamesTest, NamesComeFromTheFirstTableThatHasTheType) {
    expectNames({
        {1, "CR"},    {6, "-O-"},   {43, "NSO2"},               // the general table, first rule of the type
        {20, "CR4R"}, {22, "CR3R"}, {30, "CE4R"},               // small rings
        {21, "HOR"},  {23, "HNR"},                              // hydrogens
        {24, "HOCO"}, {29, "HOCC"},                             // hydroxyl hydrogens
        {39, "NPYL"}, {63, "C5A"},                              // aromatic descriptors
        {55, "NCN+"},                                           // refinement by a cationic carbon
        {5, "HC"},    {37, "CB"},   {40, "NC="},  {54, "N+="},  // primary spellings
        {0, ""},      {83, ""},                                 // no rule gives these types
        {-1, ""},     {100, ""},  // negative, above the file's highest type (99)
    });
    // The extended part of the file raises the highest type: the small-ring cations and the types given
    // by name get their names.
    freeMmffStatics();
    ASSERT_EQ(loadMmffTables(kMmFfFallback, 0, 0), 0);
    ASSERT_EQ(getMaxExtendedType(), 173);
    expectNames({{141, "C+"}, {154, "C-"}, {171, "C3c+"}, {173, "H3r+"}, {170, ""}, {174, ""}});
}

// A rule of the file names a type; the list follows each loading of the file, not only the first.
TEST_F(MmffTypeNamesTest, ListFollowsTheLoadedFile) {
    buildTypeNameList();
    EXPECT_EQ(getXTypeName(83), "");
    zq::test::TempDir dir("zq_type_names");
    zq::test::writeMmffParamCopy(dir.path(), "$BEGIN SYMB\nXN83 83 7 3 3\n$END\n");
    freeMmffStatics();
    setProgramRoot(dir.path().c_str());
    ASSERT_EQ(loadMmffTables(0, 0, 0), 0);
    EXPECT_EQ(getXTypeName(83), "XN83");
    EXPECT_EQ(getXTypeName(1), "CR");  // the compiled rules come first
    freeMmffStatics();
    setProgramRoot(ZQ_SHIPPED_DATA_DIR);
    ASSERT_EQ(loadMmffTables(0, 0, 0), 0);
    EXPECT_EQ(getXTypeName(83), "");
}

TEST_F(MmffTypeNamesTest, DumpPrintsEveryTableUnderItsHeadingWithOneRunningNumber) {
    const std::string text = dumpText();
    ASSERT_EQ(text.rfind("\n Rules used in typing merck atoms:\nGeneric:\n  1) ****     0   0   0 0:", 0), 0u)
        << text.substr(0, 200);
    // Each heading once, in this order, each followed by its first rule.
    const struct {
        const char* heading;
        const char* firstRule;  // null: not a rule table
    } kHeadings[] = {
        {"\n st1    :\n", "****"},
        {"\n st2    :\n", "****"},
        {"\n st3    :\n", "****"},
        {"\n st4    :\n", "****"},
        {"\n st5    :\n", "****"},
        {"\n st6    :\n", "****"},
        {"\n st7    :\n", "****"},
        {"\n st8    :\n", "****"},
        {"\ncRings :\n", "CR4R"},
        {"\nhTypes :\n", "H_  "},
        {"\nhoTypes:\n", "HOCO"},
        {"\nAromatic:\n", "CB  "},
        {"\n\nType Names:(primary names, multiple other spellings exist)\n", nullptr},
    };
    size_t at = 0;
    for (const auto& h : kHeadings) {
        const size_t found = text.find(h.heading, at);
        ASSERT_NE(found, std::string::npos) << h.heading;
        EXPECT_EQ(text.find(h.heading, found + 1), std::string::npos) << h.heading;
        at = found + std::strlen(h.heading);
        if (h.firstRule) {
            EXPECT_EQ(text.substr(at + 5, 4), h.firstRule) << h.heading;
        }
    }
    // The refinement tables close with their END@ marker, printed as ".".
    EXPECT_NE(text.find(".\n st2    :\n"), std::string::npos);
    EXPECT_NE(text.find(".\ncRings :\n"), std::string::npos);

    // Rules and aromatic descriptors are numbered 1, 2, 3, ... across all tables.
    std::istringstream lines(text.substr(0, text.find("\nType Names:")));
    int expected = 0;
    for (std::string line; std::getline(lines, line);) {
        int number = 0;
        char close = 0;
        if (std::sscanf(line.c_str(), "%d%c", &number, &close) == 2 && close == ')') {
            EXPECT_EQ(number, ++expected) << line;
        }
    }
    EXPECT_GT(expected, 400);

    // A built-in descriptor: rule name, type and element, its own name, element, ring size, L5 position,
    // imidazolium and anion flags.
    EXPECT_NE(text.find(") NPYL    39   7   (N*    )   <  7  5  1  0  0 >\n"), std::string::npos);
    EXPECT_NE(text.find(") N5M     76   7   (NM    )   <  7  5  1  0  1 >\n"), std::string::npos);
}

// Ten columns by type number modulo ten; the columns before a name are blank, a line without names is not
// printed, and the last line ends however far it got.
TEST_F(MmffTypeNamesTest, TypeNamesGrid) {
    const std::string blank(11, ' ');
    std::string text = dumpText();
    std::string grid = text.substr(text.find("exist)\n") + 7);
    EXPECT_EQ(grid.substr(0, 2 * 110 + 2),
              blank +
                  "  1)    CR   2)   C=C   3)   C=O   4)   CSP   5)    HC   6)   -O-   7)    O=   8)    NR "
                  "  9)   N=C \n"
                  " 10)  NC=x  11)     F  12)    CL  13)    BR  14)     I  15)     S  16)   S=C  17)   S=O "
                  " 18)   SO2  19)    SI \n");
    EXPECT_NE(grid.find("\n 80)  CIM+  81)  NIM+  82)  N5AX " + blank + blank + blank + blank +
                        " 87)  FE+2  88)  FE+3  89)    F- \n"),
              std::string::npos);
    EXPECT_EQ(grid.substr(grid.size() - 24), " 98)  CU+2  99)  MG+2 \n\n");

    freeMmffStatics();
    ASSERT_EQ(loadMmffTables(kMmFfFallback, 0, 0), 0);
    text = dumpText();
    grid = text.substr(text.find("exist)\n") + 7);
    EXPECT_NE(grid.find("\n" + blank + "141)    C+ \n" + blank + blank + blank + blank + "154)    C- \n"),
              std::string::npos);
    // 170 has no name; 173 ends an unfinished line.
    const std::string tail = "\n" + blank + "171)  C3c+ 172)  C3d+ 173)  H3r+ \n\n";
    ASSERT_GT(grid.size(), tail.size());
    EXPECT_EQ(grid.substr(grid.size() - tail.size()), tail);
}

// The MMFF94 and the CHARMM typings both print the whole MMFF94 dump at print level 6, and not below.
TEST_F(MmffTypeNamesTest, TypingsDumpTheMmffRulesAtPrintLevelSix) {
    const std::string expected = "Dumping MMFF Rules\n" + dumpText();
    const struct {
        const char* keywords;
        bool dumps;
    } kLevels[] = {{"PRINTLEV=5", false}, {"PRINTLEV=6", true}};
    for (const auto& level : kLevels) {
        zq::test::SuiteMolecule m = zq::test::methane();
        m.keywords = level.keywords;
        int status = -1;
        const std::string text = printed([&] { status = zq::test::setUpSuiteMolecule(m, false).status; });
        EXPECT_EQ(status, 0) << level.keywords;
        EXPECT_EQ(text.find(expected) != std::string::npos, level.dumps) << level.keywords;
    }

    // A free chloride ion typed by CHARMM's compiled rules.
    {
        std::lock_guard<std::mutex> hold(charmmLock());
        if (charmmTables().compiledGeneral == 0) fillCompiledCharmmRules(charmmTables());
    }
    for (uint32_t level : {5u, 6u}) {
        CharmmParams params;
        const int32_t element[] = {17};
        const double xyz[] = {0, 0, 0};
        auto ic = zq::molecule::allocIcTable(1, 4, 1.5f);
        int32_t type[1] = {};
        char label[kFfTypeLabelWidth] = {};
        double charge[1] = {};
        int status = -1;
        const std::string text = printed([&] {
            status = typeCharmmAtoms(params, 1, element, ic.get(), level, xyz, type, label, charge, nullptr,
                                     0, nullptr);
        });
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(type[0], 90);
        EXPECT_EQ(text.rfind(expected, 0) == 0, level == 6) << text.substr(0, 200);
    }
}

}  // namespace
