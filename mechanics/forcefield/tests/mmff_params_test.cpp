// Tests of the MMFF94 parameter-file reader over the shipped file and hand-made fixtures.
#include "mechanics/forcefield/mmff_params.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"
#include "testsupport/test_support.h"

using zq::forcefield::freeMmffStatics;
using zq::forcefield::generalTypeRules;
using zq::forcefield::getMaxExtendedType;
using zq::forcefield::hydrogenTypeRules;
using zq::forcefield::kMmffGeneralRuleSlots;
using zq::forcefield::kMmffHydrogenRuleSlots;
using zq::forcefield::kMmffSecAng;
using zq::forcefield::kMmffSecArom;
using zq::forcefield::kMmffSecBndk;
using zq::forcefield::kMmffSecBond;
using zq::forcefield::kMmffSecChg;
using zq::forcefield::kMmffSecDef;
using zq::forcefield::kMmffSecDfsb;
using zq::forcefield::kMmffSecHdef;
using zq::forcefield::kMmffSecNone;
using zq::forcefield::kMmffSecOop;
using zq::forcefield::kMmffSecPbci;
using zq::forcefield::kMmffSecProp;
using zq::forcefield::kMmffSecSolvent;
using zq::forcefield::kMmffSecStbn;
using zq::forcefield::kMmffSecSymb;
using zq::forcefield::kMmffSecTor;
using zq::forcefield::kMmffSecVdw;
using zq::forcefield::kRuleNameWidth;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::loadMmffParams;
using zq::forcefield::MmffParamFile;
using zq::forcefield::mmffParamFile;
using zq::forcefield::readMmffParamFile;
using zq::forcefield::ruleNameText;
using zq::forcefield::TypeProperty;
using zq::forcefield::typePropertyTable;
using zq::forcefield::TypeRule;

namespace {

const std::string kFixtures = std::string(ZQ_TEST_DATA) + "/mmff";
// The folder holds params.MMFF94 itself, so it can serve directly as a program root.
const std::string kShippedFolder = std::string(ZQ_TEST_DATA) + "/../../../../data";

// A name may fill all kRuleNameWidth characters and then has no terminator in the record, so the
// buffer is one longer and ruleNameText makes the C string.
std::string typeRuleName(const TypeRule& rule) {
    char text[kRuleNameWidth + 1];
    ruleNameText(rule, text);
    return text;
}

// Index of a table's end record: where the file's rules go, behind the compiled-in ones.
int endRecord(const TypeRule* table, int slots) {
    // The scan takes the first end record, so the result is also the number of rules in front of
    // it. A table without one gives slots, which is one past the last valid index.
    for (int i = 0; i < slots; ++i)
        if (table[i].element == kRuleTableEnd) return i;
    return slots;
}

// Captures the messages and points the "MMFF94" key at a file of a fresh program root.
class MmffParamsTest : public ::testing::Test {
  protected:
    // The parameter record, the rule tables and the load mark belong to the process, not to the
    // fixture. Without this release a test would find the tables of an earlier load and its own
    // file would never be read.
    void SetUp() override { freeMmffStatics(); }
    void TearDown() override {
        freeMmffStatics();
        setProgramRoot("");
    }
    // Serves the given file as the program root's params.MMFF94.
    void useFile(const std::string& path) {
        // The copy always gets the same name, so a second call replaces the file of the first.
        // Tables already in memory stay as they are: a test that wants the new file loaded must
        // call freeMmffStatics as well.
        zq::test::writeFile(dir_ / "params.MMFF94", zq::test::readFile(path));
        setProgramRoot(dir_.path().c_str());
    }
    std::string output() const { return messages_.snapshot(); }

    zq::test::MessageCapture messages_;
    zq::test::TempDir dir_{"zq_mmff"};
};

// Data lines of the recorded sections of a kind whose first integers equal the key.
std::vector<std::vector<double>> rowsOf(const MmffParamFile& pf, int kind, const std::vector<int>& key) {
    std::vector<std::vector<double>> rows;
    // Only recorded sections can be searched. Lines of a section beyond the recording limit are in
    // lineCount, but no start offset leads to them.
    for (int s = 0; s < pf.sectionCount[kind]; ++s) {
        // The offset was stored by the load, and the stream is the one the load left open. The
        // caller therefore needs a successful load, and the stream's position is changed here.
        std::fseek(pf.file, static_cast<long>(pf.sectionStart[kind][s]), SEEK_SET);
        char buf[132];
        // A section ends at a "$END" in the first column, in upper or lower case, or at the end of
        // the file. An indented one is passed on as a data line.
        while (readLine(buf, sizeof buf, pf.file) && strnicmpNoCase(buf, "$END", 4) != 0) {
            if (buf[0] == '*' || buf[0] == '#') continue;
            std::istringstream in(buf);
            std::vector<double> values;
            std::string word;
            while (in >> word) {
                char* end = nullptr;
                const double v = std::strtod(word.c_str(), &end);
                // The first word that is not a number from end to end closes the row, so a source
                // label behind the values is dropped while the numbers before it are kept.
                if (*end) break;
                values.push_back(v);
            }
            // The length test comes first because the loop below indexes values by the key's
            // positions. A row shorter than the key is no match, and comparing doubles with ints
            // is exact for such small whole numbers.
            bool match = values.size() >= key.size();
            for (size_t i = 0; match && i < key.size(); ++i) match = values[i] == key[i];
            if (match) rows.push_back(values);
        }
    }
    return rows;
}

// The shipped solvation sections: SASA_CT for SM50R and SM50RCHEAP (H, C, N, O, F, S, Cl, Br by element,
// then per-type rows), SASA_FG for SASA_FG (also P and I), each read as the solvation kind of its methods.
TEST_F(MmffParamsTest, ShippedSolvationSections) {
    setProgramRoot(kShippedFolder.c_str());
    const struct {
        uint32_t method;
        int rows;
        std::vector<int> elements;
    } kCases[] = {{2, 17, {1, 6, 7, 8, 9, 16, 17, 35}},
                  {3, 17, {1, 6, 7, 8, 9, 16, 17, 35}},
                  {1, 47, {1, 6, 7, 8, 9, 15, 16, 17, 35, 53}}};
    for (const auto& c : kCases) {
        // Each method needs its own reading of the file, since a load that finds the tables in
        // memory returns without reading.
        freeMmffStatics();
        MmffParamFile& pf = mmffParamFile();
        ASSERT_EQ(loadMmffParams(0, c.method, 0), 0) << output();
        EXPECT_EQ(pf.lineCount[kMmffSecSolvent], c.rows) << c.method;
        EXPECT_EQ(pf.sectionCount[kMmffSecSolvent], 1) << c.method;
        // The two solvation sections have 17 + 47 = 64 rows together. Methods 2 and 3 take 17 and
        // leave 47 outside, method 1 takes 47 and leaves 17.
        EXPECT_EQ(pf.lineCount[kMmffSecNone], 64 - c.rows) << c.method;  // the other model's section
        // The element rows come first, one per covered element, in order of atomic number.
        std::ifstream in(kShippedFolder + "/params.MMFF94");
        std::string line;
        const std::string begin = c.method == 1 ? "$BEGIN SASA_FG" : "$BEGIN SASA_CT";
        // The header must equal the whole line. If it is not found, the stream is exhausted, the
        // list below stays empty and the comparison fails.
        while (std::getline(in, line) && line != begin) {
        }
        std::vector<int> elements;
        while (std::getline(in, line) && line.rfind("$END", 0) != 0) {
            // A negative first number marks an element row, so -6 stands for carbon and is stored
            // as 6. Per-type rows start with a positive number, and a blank line gives 0, so
            // neither is collected.
            const int type = std::atoi(line.c_str());
            if (line[0] != '*' && type < 0) elements.push_back(-type);
        }
        EXPECT_EQ(elements, c.elements) << c.method;
    }
}

TEST_F(MmffParamsTest, ShippedFileCountsAndValues) {
    setProgramRoot(kShippedFolder.c_str());
    MmffParamFile& pf = mmffParamFile();
    ASSERT_EQ(loadMmffParams(0, 0, 0), 0) << output();
    // The mark is 0 after a release, 1 after a failed load and 2 after a successful one.
    EXPECT_EQ(pf.loadedMark, 2);
    ASSERT_NE(pf.file, nullptr);

    // Rows per table: those of the reference tables, plus the MMFF94s rows in OOP (11) and TOR (42).
    const struct {
        int kind;
        int lines;
    } counts[] = {{kMmffSecDef, 95},   {kMmffSecProp, 95}, {kMmffSecVdw, 95},  {kMmffSecPbci, 99},
                  {kMmffSecBond, 493}, {kMmffSecBndk, 58}, {kMmffSecChg, 498}, {kMmffSecAng, 2342},
                  {kMmffSecStbn, 282}, {kMmffSecDfsb, 30}, {kMmffSecOop, 128}, {kMmffSecTor, 968},
                  {kMmffSecSymb, 0},   {kMmffSecHdef, 0},  {kMmffSecArom, 0}};
    for (const auto& c : counts) {
        EXPECT_EQ(pf.lineCount[c.kind], c.lines) << "kind " << c.kind;
        // A kind without lines must not have a section either, so the expected section count
        // follows from the line count.
        EXPECT_EQ(pf.sectionCount[c.kind], c.lines ? 1 : 0) << "kind " << c.kind;
    }
    // Without a solvent method both solvation sections are sections of no kind: SASA_CT's 17 rows and
    // SASA_FG's 47 count outside.
    EXPECT_EQ(pf.lineCount[kMmffSecNone], 17 + 47);
    EXPECT_EQ(pf.sectionCount[kMmffSecSolvent], 0);
    EXPECT_EQ(getMaxExtendedType(), 99);

    // This pointer and pf are used again after the release and the second load below, so the test
    // also relies on both keeping their storage and being refilled in place.
    const TypeProperty* t = typePropertyTable();
    EXPECT_EQ(t[22].defLevel2, 22);  // CR3R 22 22 22 1 0
    EXPECT_EQ(t[22].defLevel4, 1);
    EXPECT_EQ(t[22].defLevel5, 0);
    EXPECT_EQ(t[37].element, 6);  // CB: crd 3, val 4, mltb 2, arom 1, sbmb 1
    EXPECT_EQ(t[37].crd, 3);
    EXPECT_EQ(t[37].mltb, 2);
    EXPECT_EQ(t[37].arom, 1);
    EXPECT_EQ(t[37].sbmb, 1);
    EXPECT_EQ(t[56].val, 34);
    // One third has no exact binary form, hence the tolerance. The charges listed below are whole
    // numbers or halves and can be compared exactly.
    EXPECT_NEAR(t[56].formalCharge, 1.0 / 3.0, 1e-15);
    const struct {
        int type;
        double charge;
    } charges[] = {{34, 1},   {49, 1},   {51, 1},   {54, 1},   {35, -1},  {62, -1},  {55, 0.5},
                   {32, 990}, {58, 990}, {61, 990}, {72, 990}, {76, 990}, {81, 990}, {87, 2},
                   {88, 3},   {89, -1},  {92, 1},   {99, 2},   {1, 0}};
    for (const auto& c : charges) EXPECT_EQ(t[c.type].formalCharge, c.charge) << "type " << c.type;
    // Exact equality holds because both sides are the double nearest to the decimal text. A detour
    // through float would break these checks.
    EXPECT_EQ(t[89].vdwAlpha, 1.4);  // 89 1.4 3.48 3.890 1.282 A F-
    EXPECT_EQ(t[89].vdwN, 3.48);
    EXPECT_EQ(t[89].vdwG, 1.282);
    EXPECT_EQ(t[89].vdwDA, 'A');
    EXPECT_EQ(t[1].vdwDA, '-');
    EXPECT_EQ(t[2].pbci, -0.135);
    EXPECT_EQ(t[87].pbci, 0.0);    // the table's ionic charge went to PROP
    EXPECT_EQ(t[141].element, 0);  // behind "$EXTEND"

    // Term rows, against the reference tables.
    const struct {
        int kind;
        std::vector<int> key;
        std::vector<double> values;
    } rows[] = {
        {kMmffSecBond, {0, 1, 1}, {4.258, 1.508}},
        {kMmffSecAng, {0, 1, 1, 1}, {0.851, 109.608}},
        {kMmffSecTor, {0, 1, 1, 1, 1}, {0.103, 0.681, 0.332}},
        {kMmffSecStbn, {0, 1, 1, 2}, {0.136, 0.197}},
        {kMmffSecBndk, {1, 6}, {1.084, 5.15}},
    };
    for (const auto& r : rows) {
        const auto found = rowsOf(pf, r.kind, r.key);
        // Exactly one row may carry the key. The assertion also protects the access to found[0] in
        // the loop below.
        ASSERT_EQ(found.size(), 1u) << "kind " << r.kind;
        // The values follow the key in the row. For the bond key 0 1 1 the key size is 3, so 4.258
        // is expected at index 3 and 1.508 at index 4.
        for (size_t i = 0; i < r.values.size(); ++i) EXPECT_EQ(found[0][r.key.size() + i], r.values[i]);
    }
    // MMFF94 row then its MMFF94s row (MMFFTOR.PAR 0.427, MMFFSTOR.PAR 0.418; OOP -0.02 and 0.015).
    const auto tor = rowsOf(pf, kMmffSecTor, {0, 5, 1, 1, 10});
    ASSERT_EQ(tor.size(), 2u);
    // The five key integers take indices 0 to 4, so index 7 is the third value of the row. The
    // out-of-plane key below has four integers, so its value is at index 4.
    EXPECT_EQ(tor[0][7], 0.427);
    EXPECT_EQ(tor[1][7], 0.418);
    const auto oop = rowsOf(pf, kMmffSecOop, {1, 10, 1, 3});
    ASSERT_EQ(oop.size(), 2u);
    EXPECT_EQ(oop[0][4], -0.02);
    EXPECT_EQ(oop[1][4], 0.015);

    // The extended types are read only with the keyword EXTEND.
    freeMmffStatics();
    // The checks after the release show that it closes the file, resets the mark and clears the
    // type table, not just the mark. Only then does the next load read again with its new flags.
    EXPECT_EQ(pf.loadedMark, 0);
    EXPECT_EQ(pf.file, nullptr);
    EXPECT_EQ(typePropertyTable()[2].pbci, 0.0);
    ASSERT_EQ(loadMmffParams(kMmFfFallback, 0, 0), 0) << output();
    EXPECT_EQ(getMaxExtendedType(), 173);
    // One DEF section stands before "$EXTEND" and one behind it. Likewise PBCI grows from 99 to
    // 108 rows, one for each of the nine types listed below.
    EXPECT_EQ(pf.sectionCount[kMmffSecDef], 2);
    EXPECT_EQ(pf.lineCount[kMmffSecPbci], 108);
    const int extended[] = {141, 143, 145, 154, 158, 170, 171, 172, 173};
    for (int type : extended) {
        EXPECT_EQ(t[type].element, 6) << type;
        EXPECT_GT(t[type].vdwAlpha, 0.0) << type;
        EXPECT_NE(t[type].defLevel2, 0) << type;
    }
    EXPECT_EQ(t[141].formalCharge, 1.0);
    EXPECT_EQ(t[154].formalCharge, -1.0);
}

TEST_F(MmffParamsTest, EdgeCasesOfTheTypeSections) {
    useFile(kFixtures + "/good_edge_cases.par");
    MmffParamFile& pf = mmffParamFile();
    // Both bases must be taken before the load. Afterwards the end records have moved behind the
    // appended rules, and the file's first rule could no longer be located.
    const int generalBase = endRecord(generalTypeRules(), kMmffGeneralRuleSlots);
    const int hydrogenBase = endRecord(hydrogenTypeRules(), kMmffHydrogenRuleSlots);
    ASSERT_GT(generalBase, 1);
    ASSERT_GT(hydrogenBase, 1);
    ASSERT_EQ(loadMmffParams(5, 0, 0), 0) << output();
    const std::string out = output();
    EXPECT_NE(out.find("unexpected section 'NOSUCH' in params.MERK\n"), std::string::npos);
    EXPECT_NE(out.find("Too many (4) seperate 'BOND' sections\n"), std::string::npos);
    // A charge that cannot be parsed is only reported: the load above still returned 0. The bad
    // lines of the next test, by contrast, end the reading with status 6.
    EXPECT_NE(out.find("cannot parse charge dative bond '?' in PROP section\n>> "), std::string::npos);
    EXPECT_NE(out.find("cannot parse charge in PROP section\n>> "), std::string::npos);

    // Five BOND sections: four recorded, lines of all counted; an indented "$END" is a data line.
    EXPECT_EQ(pf.sectionCount[kMmffSecBond], 4);
    EXPECT_EQ(pf.lineCount[kMmffSecBond], 3);
    EXPECT_EQ(pf.lineCount[kMmffSecNone], 1);
    EXPECT_EQ(pf.lineCount[kMmffSecSymb], 3);  // lower-case control words and names
    EXPECT_EQ(pf.lineCount[kMmffSecDef], 0);   // behind "$EXTEND"
    // The highest type before "$EXTEND" is 21. Type 150 stands behind it and appears only in the
    // load with EXTEND at the end of this test.
    EXPECT_EQ(getMaxExtendedType(), 21);

    const TypeRule* g = generalTypeRules() + generalBase;
    EXPECT_EQ(typeRuleName(g[0]), "CHX");
    EXPECT_EQ(g[0].typeNumber, 12);
    EXPECT_EQ(g[0].element, 6);
    EXPECT_EQ(g[0].totalBonds, 4);
    EXPECT_EQ(g[0].sigmaCount, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g[0].sigmaElements[k], 1);
    EXPECT_EQ(g[0].priority, 0);
    EXPECT_EQ(typeRuleName(g[1]), "CNEG");
    EXPECT_EQ(g[1].typeNumber, 12);
    EXPECT_EQ(g[1].priority, -1);
    EXPECT_EQ(g[1].sigmaCount, 0);
    EXPECT_EQ(std::memcmp(g[2].name, "ABCDEFGH", 8), 0);  // full width, no terminator
    EXPECT_EQ(typeRuleName(g[2]), "ABCDEFGH");
    EXPECT_EQ(g[2].typeNumber, 16);
    EXPECT_EQ(g[2].geometryClass, 3);
    // Three rules were appended, so the end record now sits in the fourth slot from the base.
    // Whoever scans the table for its end depends on it moving along.
    EXPECT_EQ(g[3].element, kRuleTableEnd);
    const TypeRule* h = hydrogenTypeRules() + hydrogenBase;
    EXPECT_EQ(h[0].ligandCount, 2);
    // The ligand elements are kept in quadElements while quadCount stays 0. The two uses share one
    // array, which is why a rule with both quad bonds and ligand bonds is rejected as a bad line.
    EXPECT_EQ(h[0].quadCount, 0);
    EXPECT_EQ(h[0].quadElements[0], 7);
    EXPECT_EQ(h[0].quadElements[1], 7);
    EXPECT_EQ(h[1].element, kRuleTableEnd);

    const TypeProperty* t = typePropertyTable();
    const struct {
        int type, mark;
        double charge;
        int xClass;
    } props[] = {{12, -1, 0.0, 3}, {16, 0, 1.0, 0},   {17, 0, 1.0, 0}, {18, 0, 0.5, 0},
                 {19, 0, 0.0, 0},  {20, -33, 0.0, 0}, {21, 0, 0.0, 0}};
    for (const auto& p : props) {
        EXPECT_EQ(t[p.type].chargeMark, p.mark) << p.type;
        EXPECT_EQ(t[p.type].formalCharge, p.charge) << p.type;
        EXPECT_EQ(t[p.type].xClass, p.xClass) << p.type;
    }

    // A second load appends nothing; after the release the appended rules are gone.
    ASSERT_EQ(loadMmffParams(5, 0, 0), 0);
    // Had the second load appended again, this slot would hold a rule instead of the end record.
    EXPECT_EQ(g[3].element, kRuleTableEnd);
    freeMmffStatics();
    // The release puts the end record back at the base, so the compiled-in rules in front of it
    // are the whole table again.
    EXPECT_EQ(g[0].element, kRuleTableEnd);
    EXPECT_EQ(t[12].chargeMark, 0);

    // With EXTEND the type behind "$EXTEND" exists; reading again fills the same rule slots.
    ASSERT_EQ(loadMmffParams(kMmFfFallback, 0, 0), 0);
    EXPECT_EQ(t[150].defLevel2, 150);
    EXPECT_EQ(getMaxExtendedType(), 150);
    EXPECT_EQ(typeRuleName(g[0]), "CHX");
    EXPECT_EQ(g[3].element, kRuleTableEnd);
}

TEST_F(MmffParamsTest, BadLinesFailWithTheirMessageAndKeepNothing) {
    const struct {
        const char* file;
        // Messages are looked for as substrings, letter for letter, including the spacing, which
        // differs between the sections. An entry that stops after ">> " checks only that the
        // offending line is introduced, not its text.
        const char* message;
    } cases[] = {
        {"bad_def_short.par", "cannot parse template in DEF section\n>>    C=C     2    2\n"},
        {"bad_def_type_299.par", "Type number '299' is too large.  Max is 300\n>>   "},
        {"bad_pbci_negative_type.par", "cannot parse template in PBCI section\n>> 0   -4"},
        {"bad_pbci_short.par", "cannot parse template in PBCI section\n>> "},
        {"bad_prop_long_word.par", "cannot parse template PROP section\n>> "},
        {"bad_prop_short.par", "cannot parse template PROP section\n>> "},
        {"bad_vdw_short.par", "cannot parse template in VDW section\n>> "},
        {"bad_symb_quad_ligand.par", "  Type may not have quad-bonds && ligand bonds\n>> CQL"},
        {"bad_symb_too_many_ints.par", "cannot parse template in template\n>> CLONG"},
        {"bad_symb_sigma_overflow.par", "cannot parse template in template\n>> C 1"},
        {"bad_symb_short.par", "cannot parse template in template\n>> C9 1 6\n"},
        {"bad_hdef_type_300.par", "Type number '300' is too large. Max is 300\n>>HX"},
        // Rules read before the bad line are not appended either.
        {"rules then a bad line", "cannot parse template in DEF section\n>>    C=C     2    2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // A blank in the name marks the case that is composed here. All others name a fixture
        // file.
        if (std::strchr(c.file, ' ')) {
            // Two complete rule sections come before the bad DEF line, so valid rules have been
            // read when the failure occurs. In the first rule, CHX has type 12, element 6, four
            // bonds in total and four sigma partners, each of element 1.
            zq::test::writeFile(dir_ / "params.MMFF94",
                                "$BEGIN SYMB\nCHX 12 6 4 4 1 1 1 1\n$END\n$BEGIN HDEF\n"
                                "HLIG 5 1 1 1 6 0 0 0 0 2 7 7\n$END\n" +
                                    zq::test::readFile(kFixtures + "/bad_def_short.par"));
            setProgramRoot(dir_.path().c_str());
        } else {
            useFile(kFixtures + "/" + c.file);
        }
        // The first and the last case expect the same message, so text left from an earlier case
        // could make a later one pass.
        messages_.clear();
        // The reader is called directly with a local record and local rule tables, which bypasses
        // the load mark and lets every case start afresh. The type property table is still the one
        // of the process, so the checks below look there too.
        MmffParamFile pf;
        std::vector<TypeRule> general(kMmffGeneralRuleSlots), hydrogen(kMmffHydrogenRuleSlots);
        // An end record in slot 0 makes both tables empty. A rule appended by mistake would
        // overwrite it and be seen by the checks below.
        general[0].element = hydrogen[0].element = kRuleTableEnd;
        EXPECT_EQ(readMmffParamFile(pf, general.data(), hydrogen.data(), 0, 0, 0), 6);
        EXPECT_NE(output().find(c.message), std::string::npos) << output();
        // Nothing of the failed pass stays.
        EXPECT_EQ(pf.file, nullptr);
        EXPECT_EQ(pf.lineCount[kMmffSecDef] + pf.lineCount[kMmffSecSymb], 0);
        EXPECT_EQ(general[0].element, kRuleTableEnd);
        EXPECT_EQ(hydrogen[0].element, kRuleTableEnd);
        EXPECT_EQ(typePropertyTable()[5].defLevel2, 0);
        EXPECT_EQ(typePropertyTable()[1].element, 0);
        EXPECT_EQ(getMaxExtendedType(), 0);
    }

    // A failed load is not retried until the release.
    useFile(kFixtures + "/bad_def_short.par");
    EXPECT_EQ(loadMmffParams(0, 0, 0), 6);
    EXPECT_EQ(mmffParamFile().loadedMark, 1);
    useFile(kFixtures + "/good_edge_cases.par");
    // The good file is already in place, yet the stored failure is returned because the mark is
    // still set. Only the release makes the next call open the file.
    EXPECT_EQ(loadMmffParams(0, 0, 0), 6);
    freeMmffStatics();
    EXPECT_EQ(loadMmffParams(0, 0, 0), 0);
}

TEST_F(MmffParamsTest, MissingFileAndUnknownSolventMethod) {
    setProgramRoot(dir_.path().c_str());  // holds no params.MMFF94
    MmffParamFile pf;
    EXPECT_EQ(readMmffParamFile(pf, generalTypeRules(), hydrogenTypeRules(), 6, 0, 0), 6);
    const std::string out = output();
    EXPECT_NE(out.find(" Error opening parameter file '" + dir_.path()), std::string::npos) << out;
    EXPECT_NE(out.find("  Reading '"), std::string::npos);
    EXPECT_NE(out.find("Error opening MMFF94 parameter file\n"), std::string::npos);

    useFile(kFixtures + "/good_edge_cases.par");
    messages_.clear();
    // An unknown method gives status 1, distinct from the 6 of a missing file or a bad line. The
    // whole output is compared, so no other message may accompany it.
    EXPECT_EQ(readMmffParamFile(pf, generalTypeRules(), hydrogenTypeRules(), 0, 0, 4), 1);
    EXPECT_EQ(output(), "Unknown solvent method 4\n");
    // The record's solvent bits win over the molecule's method.
    EXPECT_EQ(readMmffParamFile(pf, generalTypeRules(), hydrogenTypeRules(), 0, 1, 4), 0);
    // This record is local, so freeMmffStatics does not know its stream and the test has to close
    // it.
    if (pf.file) std::fclose(pf.file);
}

TEST_F(MmffParamsTest, ConcurrentFirstLoadsReadTheFileOnce) {
    useFile(kFixtures + "/good_edge_cases.par");
    const int generalBase = endRecord(generalTypeRules(), kMmffGeneralRuleSlots);
    int setups = 0;  // guarded by the load lock
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the vector needs no lock. The initial -1 would
    // reveal a thread that never stored a result.
    std::vector<int> results(8, -1);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. The other variables are captured by reference, and the joins below come before any
        // of them goes out of scope.
        threads.emplace_back([&, i] {
            results[i] = loadMmffParams(6, 0, 0, [&] {
                ++setups;
                return 0;
            });
        });
    }
    for (std::thread& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 0);
    EXPECT_EQ(setups, 1);
    const std::string out = output();
    // The first and the last position agree when the text occurs no more than once.
    EXPECT_EQ(out.find("  Reading '"), out.rfind("  Reading '"));
    // Three rules from one reading leave the end record here. A second reading would have appended
    // its rules from this slot on.
    EXPECT_EQ(generalTypeRules()[generalBase + 3].element, kRuleTableEnd);
    EXPECT_EQ(mmffParamFile().loadedMark, 2);
}

}  // namespace
