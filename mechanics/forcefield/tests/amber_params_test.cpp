// AMBER parameter file: sections, aliases, user files and refusals, read from small files in a temporary
// program root.
#include "mechanics/forcefield/amber_params.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/forcefield/tests/amber_fixture.h"
#include "runtime/prop_list.h"

using zq::forcefield::AmberStatics;
using zq::forcefield::amberStatics;
using zq::forcefield::AmberTypeRecord;
using zq::forcefield::amberTypeRecord;
using zq::forcefield::getMaxAmberType;
using zq::forcefield::kRuleTableEnd;
using zq::forcefield::lookupTypeName;

namespace {

using zq::test::AmberParamFolder;
using zq::test::AmberRun;
using zq::test::setUpAmber;

// Enough for methane.
const std::string kNonbon = "$BEGIN NONBON\nCT 1.908 0.1094\nHC 1.487 0.0157\n$END\n";
// Methane has one kind of bond and one kind of angle, so these two lines and kNonbon cover what
// its set-up looks up; without a chain of four atoms it needs no torsion section.
const std::string kTerms = "$BEGIN BOND\nCT-HC 340.0 1.09\n$END\n$BEGIN ANGLE\nHC-CT-HC 35.0 109.5\n$END\n";

// Reads the shared AMBER tables as the last set-up left them, so it must run while the
// AmberParamFolder still lives: the folder's destructor frees them. A type whose record was not
// filled, or was cleared, gives 0.0, which the alias and MASS cases rely on.
double rStar(const char* name) {
    return amberTypeRecord(lookupTypeName(name, amberStatics().dict.get())).p.vdwA;
}

// In the checks below, atom 0 is methane's carbon (CT) and atoms 1 to 4 are its hydrogens (HC).
TEST(AmberParams, SectionsAliasesAndFiles) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // name, text
        const char* keywords;
        const char* userWord;  // the AMBER keyword's value
        int status;
        const char* message;  // expected in the output ("" none)
        std::function<void(const AmberRun&)> check;
    };
    const std::string base = kNonbon + kTerms;
    // BOND sections are counted across both files: the case with a fifth one has one in base, two
    // more appended to params.AMBER99 and two in params.AMBERTWO, against a limit of four.
    const Case cases[] = {
        {"no SYMB or HDEF: the compiled-in templates alone",
         {{"params.AMBER99", base}},
         "AMBER99",
         "",
         0,
         "",
         [](const AmberRun&) {
             const AmberStatics& s = amberStatics();
             EXPECT_EQ(s.general[s.generalBuiltIn].element, kRuleTableEnd);
             EXPECT_EQ(s.hydrogen[s.hydrogenBuiltIn].element, kRuleTableEnd);
         }},
        {"AMBER98 opens the AMBER99 path with 98",
         {{"params.AMBER99", base},
          {"params.AMBER98", kNonbon + "$BEGIN BOND\nCT-HC 340.0 1.10\n$END\n"
                                       "$BEGIN ANGLE\nHC-CT-HC 35.0 109.5\n$END\n"}},
         "AMBER98",
         "",
         0,
         "",
         [](const AmberRun& r) { EXPECT_DOUBLE_EQ(r.ff->bondR0[0], 1.10); }},
        {"the user's file is read after the AMBER file; its later rule wins",
         {{"params.AMBER99", base}, {"params.AMBERTEST_1", "$BEGIN BOND\nCT-HC 340.0 1.11\n$END\n"}},
         "AMBER99",
         "TEST_1",
         0,
         "",
         [](const AmberRun& r) { EXPECT_DOUBLE_EQ(r.ff->bondR0[0], 1.11); }},
        {"a user word that is not a plain word is refused",
         {{"params.AMBER99", base}},
         "AMBER99",
         "../x",
         6,
         "Bad AMBER file word '../x'",
         nullptr},
        {"a missing user file",
         {{"params.AMBER99", base}},
         "AMBER99",
         "NONE",
         6,
         "Error opening AMBER parameter file '",
         nullptr},
        {"an alias before the key's NONBON line copies it; one after it does nothing",
         {{"params.AMBER99",
           "$BEGIN VDWALIAS\nCT C\n$END\n" + kNonbon + "$BEGIN VDWALIAS\nCT CA\n$END\n" + kTerms}},
         "AMBER99",
         "",
         0,
         "",
         [](const AmberRun&) {
             // The first alias section stands before the CT line, so reading that line gives C the
             // same 1.908.
             EXPECT_DOUBLE_EQ(rStar("C"), 1.908);
             // The CT line had already been read when this alias came, and nothing goes back to
             // apply it, so CA keeps 0.0.
             EXPECT_DOUBLE_EQ(rStar("CA"), 0.0);
         }},
        {"CHARGE and NONBON lines of one type both hold",
         {{"params.AMBER99", "$BEGIN CHARGE\nHC 0.05\nCT -0.2\n$END\n" + base}},
         "AMBER99",
         "",
         0,
         "",
         [](const AmberRun& r) {
             // HC has a CHARGE line first and a NONBON line later. If the second cleared the
             // record, the 0.05 would be lost; if it were skipped, the 1.487 would be.
             EXPECT_DOUBLE_EQ(rStar("HC"), 1.487);
             EXPECT_DOUBLE_EQ(r.ff->atomCharge[1], 0.05);
             EXPECT_DOUBLE_EQ(r.ff->atomCharge[0], -0.2);
             EXPECT_DOUBLE_EQ(r.ff->atomFormalCharge[0], -0.2);
         }},
        {"bond charge increments, named in either order, and none for an uncovered pair",
         {{"params.AMBER99", "$BEGIN PBCI\nHC CT 0 -0.05\nCT OH 0 0.3\n$END\n" + base}},
         "AMBER99",
         "",
         0,
         "",
         [](const AmberRun& r) {
             // The file names the pair as HC CT while methane's bonds run carbon first, so the
             // sign has to follow the names. CT, named second, takes -0.05 from each of its four
             // bonds, 4 * -0.05 = -0.2, and each hydrogen gets +0.05, which keeps the total at 0.
             // The CT OH line matches no bond here.
             EXPECT_DOUBLE_EQ(r.ff->atomCharge[0], -0.2);
             for (int h = 1; h < 5; ++h) EXPECT_DOUBLE_EQ(r.ff->atomCharge[static_cast<size_t>(h)], 0.05);
         }},
        {"a PROP line for a new name makes the next type; its NONBON line fills it",
         {{"params.AMBER99", "$BEGIN PROP\nZQ 12.0 1.5\n$END\n$BEGIN NONBON\nZQ 2.0 0.1\n$END\n" + base}},
         "AMBER99",
         "",
         0,
         "",
         [](const AmberRun&) {
             const int type = lookupTypeName("ZQ", amberStatics().dict.get());
             EXPECT_EQ(type, getMaxAmberType());
             EXPECT_DOUBLE_EQ(amberTypeRecord(type).p.vdwA, 2.0);
         }},
        {"a MASS line after the NONBON line clears the record",
         {{"params.AMBER99", base + "$BEGIN MASS\nHC 1.008\n$END\n"}},
         "AMBER99",
         "",
         0,
         "",
         [](const AmberRun&) { EXPECT_DOUBLE_EQ(rStar("HC"), 0.0); }},
        {"a fifth BOND section is ignored with its message",
         {{"params.AMBER99", base + "$BEGIN BOND\n$END\n$BEGIN BOND\n$END\n"},
          {"params.AMBERTWO", "$BEGIN BOND\n$END\n$BEGIN BOND\n$END\n"}},
         "AMBER99",
         "TWO",
         0,
         "Too many (4) seperate 'BOND' sections\n",
         nullptr},
        {"a BOND section without its $END is read only to its counted size",
         {{"params.AMBER99",
           kNonbon + "$BEGIN BOND\nCT-HC 340.0 1.09\n$BEGIN ANGLE\nHC-CT-HC 35.0 109.5\n$END\n"}},
         "AMBER99",
         "",
         6,
         "More lines in the BOND sections than counted",
         nullptr},
        {"a NONBON line for an unknown type",
         {{"params.AMBER99", "$BEGIN NONBON\nQQ 1.0 0.1\n$END\n" + kTerms}},
         "AMBER99",
         "",
         6,
         "Could not find atom type 'QQ' in AMBER file\n>>QQ 1.0 0.1\n",
         nullptr},
    };
    // A fresh folder for each case frees the AMBER tables when it is built and again when it goes,
    // so no case sees what an earlier one loaded. The files must be written before setUpAmber
    // opens them.
    for (const Case& c : cases) {
        AmberParamFolder folder;
        for (const auto& f : c.files) folder.write(f.first, f.second);
        zq::test::MessageCapture capture;
        const std::string word = c.userWord;
        // The AMBER keyword's value reaches the loader through the molecule.
        const AmberRun run = setUpAmber(
            zq::test::methane(), std::string(c.keywords) + " POSTSOLVENT=NONE", [&word](MmMolecule& m) {
                // Runs inside setUpAmber, after the molecule is built and before the force field
                // set-up, so the captured reference to word is still valid.
                std::snprintf(m.options.ffVariant, sizeof m.options.ffVariant, "%s", word.c_str());
            });
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << capture.text();
        // An empty message skips the search; it does not demand that the run prints nothing.
        if (c.message[0]) {
            EXPECT_NE(capture.text().find(c.message), std::string::npos) << c.what << "\n" << capture.text();
        }
        // The checks index the force field's arrays, which a failed set-up need not have filled.
        if (c.check && run.status == 0) c.check(run);
    }
}

// A load that fails leaves the force field unloaded: the next set-up reads the (mended) file again.
TEST(AmberParams, FailedLoadIsReadAgain) {
    AmberParamFolder folder;
    folder.write("params.AMBER99", "$BEGIN NONBON\nQQ 1.0 0.1\n$END\n" + kTerms);
    zq::test::MessageCapture capture;
    EXPECT_EQ(setUpAmber(zq::test::methane(), "AMBER99 POSTSOLVENT=NONE").status, 6);
    EXPECT_EQ(amberStatics().file.loaded, 0);
    // Writing under the same name replaces the old text. No freeAmberStatics runs in between, so
    // only the state left by the failed load can make the next set-up open the file again.
    folder.write("params.AMBER99", kNonbon + kTerms);
    EXPECT_EQ(setUpAmber(zq::test::methane(), "AMBER99 POSTSOLVENT=NONE").status, 0) << capture.text();
    EXPECT_EQ(amberStatics().file.loaded, 2);
    // The term sections were read while the file was there; later set-ups need no file.
    folder.write("params.AMBER99", "");
    // The file is now empty, so reading it again would find no CT-HC bond and no angle; status 0
    // shows that the stored sections were used.
    EXPECT_EQ(setUpAmber(zq::test::methane(), "AMBER99 POSTSOLVENT=NONE").status, 0) << capture.text();
}

// The molecule's ADJUST_FF entries replace R*, epsilon and the polarisability of the types they name; a
// name the dictionary lacks changes nothing.
TEST(AmberParams, AdjustFfEntriesChangeTypeRecords) {
    AmberParamFolder folder;
    folder.write("params.AMBER99", kNonbon + kTerms);
    zq::test::MessageCapture capture;
    const AmberRun r = setUpAmber(zq::test::methane(), "AMBER99 POSTSOLVENT=NONE", [](MmMolecule& m) {
        if (!m.propList) m.propList = std::make_unique<MmPropList>();
        auto p = std::make_unique<MmProp>();
        p->name = "ADJUST_FF";
        p->propClass = PROP_TAGGED_REALS;
        p->rows = 2;
        p->cols = 3;
        // Three values per row, row by row: HC gets R* 1.2, epsilon 0.03 and polarisability 0.5,
        // and the nines belong to QQ, the name the dictionary lacks.
        p->values = {1.2, 0.03, 0.5, 9.0, 9.0, 9.0};
        p->strings = {"HC", "QQ"};
        m.propList->props.push_back(std::move(p));
    });
    ASSERT_EQ(r.status, 0) << capture.text();
    const AmberTypeRecord& hc = amberTypeRecord(lookupTypeName("HC", amberStatics().dict.get()));
    EXPECT_DOUBLE_EQ(hc.p.vdwA, 1.2);
    EXPECT_DOUBLE_EQ(hc.p.vdwG, 0.03);
    EXPECT_DOUBLE_EQ(hc.polarisability, 0.5);
    // CT has no row, so its file value stands; a 9.0 here would mean that QQ's row had landed on
    // the wrong type.
    EXPECT_DOUBLE_EQ(rStar("CT"), 1.908);
    // Code 52 is in the polarisable family: the atoms carry their types' polarisabilities.
    EXPECT_DOUBLE_EQ(r.ff->polAlpha[1], 0.5);
    EXPECT_DOUBLE_EQ(r.ff->polAlpha[0], 0.0);
}

}  // namespace
