// The keyword parser: word loop, comments and jumps, fall-backs, word lists, echo, run and output keywords.
#include "mechanics/molecule_io/keyword_parser.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mechanics/molecule/dev_flags.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/file_utils.h"
#include "runtime/job_settings.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::mmPrintLevel;

using zq::molecule::testDebugFlag;
using zq::molecule::testDebugFlagRef;
using zq::molecule::testDebugFlagWrap;
using zq::molecule_io::checkMmKeywords;
using zq::molecule_io::closeMmDebugStream;
using zq::molecule_io::parseMmKeywords;
using zq::molecule_io::testErf;

namespace {

using zq::test::captureOutput;
// A reference to the one shared capture string, so text left by an earlier parse is still there at
// the next one. The loops that compare output therefore clear it before they call the parser.
std::string& g_output = zq::test::capturedOutput();

// Gives each case its own record with the defaults filled in. Flags, word lists and their
// capacities stay with a record from one parse to the next, so sharing one between cases would
// make a row depend on the rows before it.
std::unique_ptr<MmMolecule> freshRecordKeywordParser() {
    auto mol = std::make_unique<MmMolecule>();
    initMmDefaults(mol.get());
    return mol;
}

// Common ground of the parser tests. Settings live in the record that a test makes for itself,
// while the development switches live in one process-wide word, which a new record does not reset.
// The fixture therefore zeroes that word around each test.
class KeywordParser : public ::testing::Test {
  protected:
    // As a member it lives exactly as long as one test. EchoLayoutAndListLimits reads the output
    // of its first parse without clearing it, so the captured text must be empty when a test
    // starts.
    zq::test::MessageCapture messages_;
    // Zeroed before as well as after: a DEVFLAG word sets bits that outlast the test, and tests
    // such as WorkersParseAtOnce compare the whole switch word.
    void SetUp() override { zq::molecule::mmDebugFlags().store(0); }
    void TearDown() override { zq::molecule::mmDebugFlags().store(0); }
    // Parses text into mol and returns the parser's status, 0 for an accepted string and mostly 4
    // for a refused word. A caller that does not care about the cycle limit leaves cycles null and
    // the number goes to a local that is dropped.
    int parse(MmMolecule* mol, const char* text, int32_t* cycles = nullptr) {
        int32_t scratch = 0;
        // The hint list, its count and its capacity are the record's own fields, so they stay
        // consistent with each other across several parses of one record.
        return parseMmKeywords(text, mol, cycles ? cycles : &scratch, &mol->hintNames, &mol->hintCount,
                               &mol->hintCapacity);
    }
};

// Keyword lines against the three flag words of a fresh record: (word & mask) must equal value.
struct FlagCaseKeywordParser {
    const char* text;
    // 0 when the whole string was accepted, 4 when a word was refused and the rest of the string
    // was not read.
    int status;
    // A mask of 0 with a value of 0 leaves that flag word unchecked, since anything & 0 is 0. The
    // value may hold only bits that are also in the mask, otherwise the row can never pass.
    uint32_t mask1, value1;
    uint32_t mask2, value2;
    uint32_t mask3, value3;
};

// Each row parses one line into a fresh record and looks at chosen bits of its three flag words.
// Bits that are in the mask but not in the value matter as much as the set ones: they show what a
// later word cleared.
TEST_F(KeywordParser, FlagWordsOfRunAndOutputKeywords) {
    // Some keywords replace a whole bit field and others add to it. DEFUNITS=KJ then DEFUNITS=EV
    // leaves 0 in 0x70000000, but DEFUNITS=CGS then DEFUNITS=KJ leaves 0x50000000, the CGS bit
    // 0x40000000 together with the KJ value 0x10000000. PRINTLEV=5 gives 0x8005, the level in the
    // low three bits plus the bit that PRINTCOORDS sets, and a following PRINTLEV=0 clears both.
    const FlagCaseKeywordParser kCases[] = {
        {"OPT", 0, 0x200, 0x200, 0, 0, 0, 0},
        {"OPT NOOPT", 0, 0x200, 0, 0, 0, 0, 0},
        {"NOOPT OPT", 0, 0x200, 0x200, 0, 0, 0, 0},
        {"OPT MM:MMFF94 BE:FOO", 0, 0xffffffff, 0x200, 0xffffffff, 0, 0xffffffff, 0},
        {"OPT SOPT", 0, 0x200, 0, 0x8, 0, 0, 0},
        {"CONSTRAIN FREEZE NOCONSTRAINTS", 0, 0x2800, 0, 0, 0, 0, 0},
        {"CONSTRAIN FREEZE NOBONDCONSTRAINTS", 0, 0x2800, 0x2000, 0, 0, 0, 0},
        {"USEFROZEN", 0, 0x2000, 0x2000, 0, 0, 0, 0},
        {"PARTIAL NOFROZEN", 0, 0x2000, 0, 0, 0, 0, 0},
        {"HONOR_NOES", 0, 0, 0, 0x2000000, 0x2000000, 0, 0},
        {"THAW", 0, 0x70800, 0x20800, 0, 0, 0, 0},
        {"THAW_NON_HS", 0, 0x72000, 0x62000, 0, 0, 0, 0},
        {"SIMPLE_MIN STEPPED_MIN", 0, 0x70000, 0x40000, 0, 0, 0, 0},
        {"SIMPLE_MIN NO_HUGEHESS", 0, 0x70000, 0x50000, 0, 0, 0, 0},
        {"SIMPLE_MIN NO_OPT_MACRO", 0, 0x70000, 0, 0, 0, 0, 0},
        {"MIN2SYM", 0, 0x18, 0x18, 0, 0, 0, 0},
        {"NOMOVE UNROTATE", 0, 0x10000010, 0x10000010, 0, 0, 0, 0},
        {"OPT CHECK_HESS", 0, 0x3000210, 0x1000010, 0, 0, 0, 0},
        {"FREQ FREQ_ANALYTIC", 0, 0x3000000, 0x3000000, 0, 0, 0, 0},
        {"FREQ_ANALYTIC FREQ", 0, 0x3000000, 0x1000000, 0, 0, 0, 0},
        {"FREQ_APPROX", 0, 0x3000000, 0x2000000, 0, 0, 0, 0},
        {"FREQ NOFREQ", 0, 0x3000000, 0, 0, 0, 0, 0},
        {"NOSYMTRY AVOID_SYMTS", 0, 0x3000218, 0x1000208, 0x1000000, 0x1000000, 0, 0},
        {"AVOID_SYMTS UNDOSECOND", 0, 0x8, 0, 0x1000000, 0, 0, 0},
        {"NO_TERM_ZMAT", 0, 0x4000000, 0x4000000, 0, 0, 0, 0},
        {"NO_TERM_ZMAT TERM_ZMAT", 0, 0x4000000, 0, 0, 0, 0, 0},
        {"TRACK_NB_FROZEN_E ISOMERCHECK", 0, 0x202020, 0x202020, 0, 0, 0, 0},
        {"ISOMERCHECK NOISOMERCHECK", 0, 0x20, 0, 0, 0, 0, 0},
        {"TRACK_CHIRAL=NO TRACK_DOUBLE=NO TRACK_3CHIRAL", 0, 0, 0, 0, 0, 0x70, 0x70},
        {"TRACK_CHIRAL=NO TRACK_CHIRAL=YES TRACK_3CHIRAL=YES TRACK_3CHIRAL=NO", 0, 0, 0, 0, 0, 0x70, 0},
        {"TRACK_CHIRAL=N", 4, 0, 0, 0, 0, 0x20, 0},  // the "*" needs a character after N
        {"MMTHERMO NO_NEG_HESS", 0, 0, 0, 0x1008000, 0x1008000, 0, 0},
        {"BUILDER_PARENT", 0, 0x4007, 0x4000, 0, 0, 0, 0},
        {"BUILDER_PARENT NOT_INTERACTIVE NO_ARCHIVE", 0, 0x84000, 0x80000, 0, 0, 0, 0},
        // Output keywords.
        {"PRINTCOORDS", 0, 0x8000, 0x8000, 0, 0, 0, 0},
        {"PRINTCOORDS NOCOORDS", 0, 0x8000, 0, 0, 0, 0, 0},
        {"TYPE_ATOMS", 0, 0x8000, 0x8000, 0x4000000, 0x4000000, 0, 0},
        {"SMIRC XXXDEBUG", 0, 0xc0000000, 0xc0000000, 0, 0, 0, 0},
        {"KEEPVERBOSE", 0, 0, 0, 0x10, 0x10, 0, 0},
        {"KEEPVERBOSE DELETEVERBOSE", 0, 0, 0, 0x10, 0, 0, 0},
        {"KEEPVERB", 4, 0, 0, 0x10, 0, 0, 0},
        {"PRINTLEV=VERBOSE", 0, 0x7, 3, 0, 0, 0, 0},
        {"PRINTLEV=5", 0, 0x8007, 0x8005, 0, 0, 0, 0},
        {"PRINTLEV=5 PRINTLEV=0", 0, 0x8007, 0, 0, 0, 0, 0},
        {"PRINTLEV=NORMAL", 0, 0x7, 1, 0, 0, 0, 0},
        {"PRINTLEV=3 PRINTLEV=TERSE", 0, 0x7, 0, 0, 0, 0, 0},
        {"PRINTLEV=8", 4, 0x7, 0, 0, 0, 0, 0},
        {"PRINTLEV=ABC", 4, 0x7, 0, 0, 0, 0, 0},
        {"DEFUNITS=KJ", 0, 0, 0, 0x70000000, 0x10000000, 0, 0},
        {"DEFUNITS=HARTREE", 0, 0, 0, 0x70000000, 0x20000000, 0, 0},
        {"DEFUNITS=AU", 0, 0, 0, 0x70000000, 0x20000000, 0, 0},
        {"DEFUNITS=MKS", 0, 0, 0, 0x70000000, 0x30000000, 0, 0},
        {"DEFUNITS=KJ DEFUNITS=EV", 0, 0, 0, 0x70000000, 0, 0, 0},
        {"DEFUNITS=CGS", 0, 0, 0, 0x70000000, 0x40000000, 0, 0},
        {"DEFUNITS=CGS DEFUNITS=KJ", 0, 0, 0, 0x70000000, 0x50000000, 0, 0},
        {"DEFUNITS=KCAL", 0, 0, 0, 0x70000000, 0, 0, 0},
        {"MMTYPETABLE DUMP_XTRA IGNORE_WARNINGS", 0, 0, 0, 0x2880, 0x2880, 0, 0},
        {"DOPROPARC", 0, 0x80, 0x80, 0, 0, 0, 0},
        {"DO_PROPARC NO_PROPARC", 0, 0x80, 0, 0, 0, 0, 0},
        {"ONLYPROPIN", 0, 0x8000080, 0x8000080, 0, 0, 0, 0},
        {"TABULATE_WHNEVER", 0, 0x80, 0x80, 0x20, 0x20, 0, 0},
        {"NOBADKEYWORDS", 0, 0x20000000, 0x20000000, 0, 0, 0, 0},
        {"NOBADKEYWORDS FLAGBADKEYWORDS", 0, 0x20000000, 0, 0, 0, 0, 0},
        {"DUMPKEYS", 0, 0x100, 0x100, 0, 0, 0, 0},
        {"PRIVATE_IO", 0, 0x100, 0x100, 0, 0, 0, 0},
        // Prefix patterns take one or more further characters, never the stem itself.
        {"ABORTONS", 4, 0, 0, 0, 0, 0, 0},
        {"TSOPT", 4, 0x10200, 0, 0, 0, 0, 0},
        {"TSOPTIMIZE", 0, 0x70200, 0x10200, 0, 0, 0, 0},
        {"FREQ_ANA", 4, 0x3000000, 0, 0, 0, 0, 0},
        {"OPTCYCLES", 4, 0, 0, 0, 0, 0, 0},  // no "=": the empty value is no integer
        // Later words win; a failing word ends the string, earlier effects stay.
        {"OPT OPTCYCLE=0", 0, 0x200, 0, 0, 0, 0, 0},
        {"OPTCYCLE=0 OPT", 0, 0x200, 0x200, 0, 0, 0, 0},
        {"OPT FOO SECOND", 4, 0x208, 0x200, 0, 0, 0, 0},
        {"-DFOO", 4, 0, 0, 0, 0, 0, 0},
    };
    for (const FlagCaseKeywordParser& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        // A refused string does not end the case: the flags are checked as well, because words
        // before the refused one keep their effect. OPT FOO SECOND returns 4 with 0x200 set by OPT
        // and 0x8 still clear, as SECOND was never reached.
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        // For OPT CHECK_HESS the mask 0x3000210 includes 0x200 but the value 0x1000010 does not,
        // so the row passes only if CHECK_HESS took back the bit that OPT had set.
        EXPECT_EQ(mol->flags & c.mask1, c.value1);
        EXPECT_EQ(mol->flags2 & c.mask2, c.value2);
        EXPECT_EQ(mol->flags3 & c.mask3, c.value3);
    }
}

// Lines against the text of the accepted list, the pass-on list and the printed messages.
struct TextCase {
    const char* text;
    int status;
    // The accepted words in the order read, in capitals and each followed by one blank, so a list
    // that is not empty ends in a blank.
    const char* accepted;
    // The complete printed text, compared exactly; an empty string means that nothing may be
    // printed.
    const char* output;
};

TEST_F(KeywordParser, WordListsCommentsJumpsAndMessages) {
    // Tags compare with their letter case and by their beginning: after #@SKIP the word ##skip is
    // not a match, so the rest of the string is dropped with a message and status 0, while
    // ##SKIPPED does end the jump. A bare SUB: ends the string without an error, so OPT SUB:
    // SECOND accepts just OPT. Words such as GUESS=HUCKEL are taken without being listed.
    const TextCase kCases[] = {
        {"", 0, "", ""},
        {"   \n\t ", 0, "", ""},
        {"OPT MM:MMFF94 BE:FOO", 0, "OPT ", ""},
        {"C OPT", 0, "OPT ", ""},
        {"OPT # comment NOOPT\nSECOND", 0, "OPT SECOND ", ""},
        {"OPT # comment NOOPT", 0, "OPT ", ""},
        {"OPT ## NOOPT", 0, "OPT ", ""},
        {"OPT #junk SECOND", 0, "OPT SECOND ", ""},
        {"OPT #@SKIP NOOPT ##SKIP SECOND", 0, "OPT SECOND ", ""},
        {"OPT #@SKIP NOOPT ##skip SECOND", 0, "OPT ",
         "ERROR: tag 'SKIP' not found.  Ignoring remaining keywords.\n"},
        {"OPT #@SKIP NOOPT # ##SKIPPED SECOND", 0, "OPT SECOND ", ""},
        {"FOO", 4, "", "\nInvalid QUORVEL Mechanics option: FOO\n"},
        {"OPT foo SECOND", 4, "OPT ", "\nInvalid QUORVEL Mechanics option: FOO\n"},
        {"NOBADKEYWORDS FOO", 0, "NOBADKEYWORDS FOO ", ""},
        {"AMBER", 4, "", "\nInvalid QUORVEL Mechanics option: AMBER\n"},
        {"NOBADKEYWORDS AMBER", 0, "NOBADKEYWORDS AMBER ", ""},
        {"MM:", 4, "", "\nInvalid QUORVEL Mechanics option: MM:\n"},
        {"SUB:", 0, "", ""},
        {"OPT SUB: SECOND", 0, "OPT ", ""},
        {"GUESS=HUCKEL quorvel LIQUIDS_SOLVENT EXECUTE=X TEMP_MIN=3 OPT", 0, "OPT ", ""},
        {"Quorvel", 0, "", ""},
        {"READKEYS=FILE READX DUMPINPUT OPT", 0, "OPT ", ""},
        {"TOLE=abc", 4, "", "\n Invalid option for 'TOLE=ABC'\n"},
        {"OPT PINHEAVY=abc", 4, "OPT ", "\n Invalid option for 'PINHEAVY=ABC'\n"},
        {"TSOPT=1.5", 4, "", "\nInvlaid value for TSOPT keyword (1.500000)\n"},
        {"PRINTLEV=8", 4, "", "\nInvalid print level '8' (8)\n"},
        {"PRINT_SIM=200", 4, "", " Bad argument for PRINT_SIM=200 \n"},
        {"PRINT_FOO", 4, "", " Unrecognized Printing keyword PRINT_FOO \n"},
        {"PRINT_SYMMETRY PRINT_CHARGES PRINT_SIM PRINT_BRSELECT", 4,
         "PRINT_SYMMETRY PRINT_CHARGES PRINT_SIM ", " Only 3 'PRINT_' keywords allowed (BRSELECT)\n"},
        {"PRINT_SIM=2 PRINT_CHARGES=3", 4, "PRINT_SIM=2 ",
         " Only one 'PRINT_' keyword may have an argument (CHARGES)\n"},
        {"DEVFLAG=OLD_FAR", 4, "", "\nInvlaid value for TSOPT DEVFLAG (0.000000)\n"},
        {"DEBUGEG=1", 0, "DEBUGEG=1 ", "DEBUGEG not implemented in optimized version\n"},
        {"XXXTESTDERF OPT", 0, "XXXTESTDERF OPT ", "\nDERF passed test\n"},
        {"OPT DUMPKEYS SECOND", 0, "OPT DUMPKEYS SECOND ", "KEYWORDS: OPT  DUMPKEYS SECOND \n"},
        {"OPT #@T ##T DUMPKEYS", 0, "OPT DUMPKEYS ", "KEYWORDS: OPT #@T ##T  DUMPKEYS \n"},
        {"DUMPKEYS #@T OPT ##T", 0, "DUMPKEYS ", "KEYWORDS: DUMPKEYS [tag: T] \n"},
        {"DUMPKEYS FOO", 4, "DUMPKEYS ", "KEYWORDS: DUMPKEYS \nInvalid QUORVEL Mechanics option: FOO\n\n"},
    };
    for (const TextCase& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        // Parser messages are appended to the capture, so without this the exact comparison below
        // would also see the text of the earlier rows.
        g_output.clear();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        EXPECT_EQ(mol->acceptedKeywords, c.accepted);
        EXPECT_EQ(g_output, c.output);
        // No row sets a conformer search or carries a word after SUB:, so nothing may end up on
        // the list for sub-calculations.
        EXPECT_EQ(mol->passOnKeywords, "");
    }
}

// Values as the keywords get them: a file path keeps its letter case, quoted or not, whatever the case of its
// keyword (the cLogP model's paths: properties' tests); every other value is read in capitals. USEPHAR and
// USEPHARM are one keyword; MINSCORE's default.
TEST_F(KeywordParser, KeywordValues) {
    using Field = std::string (*)(const MmMolecule&);
    // Each reader turns one setting into text, which lets a single table check strings, flags and
    // numbers alike. The lambdas capture nothing, as they must to convert to the plain function
    // pointer Field.
    const Field accepted = [](const MmMolecule& m) { return m.acceptedKeywords; };
    const Field boxFile = [](const MmMolecule& m) { return std::string(m.solventBoxFile); };
    // Joins two results of one keyword: 1 if all bits of kMm3UsePharm are set, then
    // alignSettings[1]. The expected "1,1" is the same for usephar=2, so the value after the
    // equals sign does not reach that setting.
    const Field pharm = [](const MmMolecule& m) {
        return std::to_string((m.flags3 & kMm3UsePharm) == kMm3UsePharm) + "," +
               std::to_string(m.options.alignSettings[1]);
    };
    // std::to_string writes a double with six decimals, hence the default 0.7 is expected as
    // "0.700000".
    const Field minScore = [](const MmMolecule& m) { return std::to_string(m.options.minScore); };
    // Compares just the low three bits; whatever else the field holds is outside this test.
    const Field solvent = [](const MmMolecule& m) { return std::to_string(m.options.postSolventModel & 7); };
    struct Case {
        const char* text;
        int status;
        Field field;
        const char* value;   // what field reads
        const char* output;  // printed text it must hold ("" for none)
    };
    // The quoted path contains a blank and still counts as one word: MMFF94 after it is read as a
    // keyword of its own. It is also the only word listed, so ADD2SOLVBOX is applied without being
    // recorded, whereas PRIVATEIO is recorded with its path as written.
    const Case kCases[] = {
        {"ADD2SOLVBOX=/Data/Boxes/Water_TIP3P.xyz MMFF94", 0, boxFile, "/Data/Boxes/Water_TIP3P.xyz", ""},
        {"add2solvbox=/data/Box.XYZ", 0, boxFile, "/data/Box.XYZ", ""},
        {"ADD2SOLVBOX='/tmp/Water Box.xyz' MMFF94", 0, accepted, "MMFF94 ", ""},
        {"OPT PRIVATEIO=/tmp/Debug.Txt", 0, accepted, "OPT PRIVATEIO=/tmp/Debug.Txt ",
         "KEYWORDS: OPT  PRIVATEIO=/tmp/Debug.Txt \n"},
        {"READKEYS=/home/Keys.txt OPT", 0, accepted, "OPT ", ""},
        // Values that are no paths still compare in capitals.
        {"postsolvent=sasa_fg", 0, solvent, "1", ""},
        {"OPT cut_off=abc", 4, accepted, "OPT ", "\n Invalid option for 'CUT_OFF=ABC'\n"},
        {"USEPHAR", 0, pharm, "1,1", ""},
        {"USEPHARM", 0, pharm, "1,1", ""},
        {"usephar=2", 0, pharm, "1,1", ""},
        {"", 0, minScore, "0.700000", ""},
        {"MINSCORE=0", 0, minScore, "0.000000", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        g_output.clear();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        EXPECT_EQ(c.field(*mol), c.value);
        // An empty expectation means silence and is compared exactly. Searching for an empty
        // string would succeed in any output and prove nothing.
        if (c.output[0] == '\0')
            EXPECT_EQ(g_output, "");
        else
            EXPECT_NE(g_output.find(c.output), std::string::npos) << g_output;
    }
}

// A word after SUB: is meant for the sub-calculations: it is recorded on both lists without its
// prefix, but this record's own flags must not change.
TEST_F(KeywordParser, SubWordsPassOnWithoutEffect) {
    auto mol = freshRecordKeywordParser();
    EXPECT_EQ(parse(mol.get(), "SUB:OPT SUB:SECOND"), 0);
    EXPECT_EQ(mol->flags & (kMmSecond | kMmOptimise), 0u);
    EXPECT_EQ(mol->acceptedKeywords, "OPT SECOND ");
    // The two lists separate their words differently: the accepted list puts a blank after each
    // word, the pass-on list one before it. Code that joins or compares them must allow for that.
    EXPECT_EQ(mol->passOnKeywords, " OPT SECOND");
    // Both lists were made for the first string and are never grown.
    EXPECT_EQ(mol->acceptedKeywordsCapacity, 18 + 1040);
    // 18 is the length of the parsed string, 7 for SUB:OPT, 1 for the blank and 10 for SUB:SECOND.
    // The 1040 on top is the spare room that later strings share.
    EXPECT_EQ(mol->passOnKeywordsCapacity, 18 + 1040);
}

TEST_F(KeywordParser, MethodBasisAndPassOnWords) {
    auto mol = freshRecordKeywordParser();
    // A second method replaces the first, so HF is gone, and the basis is joined to the method
    // with a blank. Neither kind of word shows up in the accepted list.
    EXPECT_EQ(parse(mol.get(), "HF B3LYP 6-31G* OPT"), 0);
    EXPECT_STREQ(mol->options.methodText, "B3LYP 6-31G*");
    EXPECT_EQ(mol->acceptedKeywords, "OPT ");

    // A basis before any method is no keyword.
    auto bare = freshRecordKeywordParser();
    EXPECT_EQ(parse(bare.get(), "6-31G*"), 4);
    EXPECT_STREQ(bare->options.methodText, "");

    // methodText holds at most 30 characters.
    auto full = freshRecordKeywordParser();
    g_output.clear();
    // The method takes 5 characters, the blank 1 and the basis 26, so the joined text would need
    // 32 and does not fit in 30. The basis is refused as a whole and the method stays as it was,
    // not cut short.
    EXPECT_EQ(parse(full.get(), "B3LYP 6-311++G(3DF,3PD)(3DF,3PD) OPT"), 4);
    EXPECT_EQ(g_output, "\nTo many characters in : '6-311++G(3DF,3PD)(3DF,3PD)' (B3LYP)\n");
    EXPECT_STREQ(full->options.methodText, "B3LYP");
    // OPT stands after the refused word, so it must not have been applied.
    EXPECT_EQ(full->flags & kMmOptimise, 0u);

    // A conformer search with a method: unknown words go on to the sub-calculations, property words do not;
    // cycle limits are handed on too.
    auto search = freshRecordKeywordParser();
    // Has to be set before the parse: with a search under way and a method given, FOO is accepted
    // and handed on, although the same word is refused on a plain record.
    search->search.searchType = 1;
    int32_t cycles = 0;
    // The words part ways here. B3LYP goes into the method text and onto neither list, FOO,
    // OPTCYCLE=7 and BAR onto both, PROP:DIPOLE onto the accepted list alone, and PROP:CONF:X onto
    // neither.
    EXPECT_EQ(parse(search.get(), "B3LYP FOO PROP:DIPOLE OPTCYCLE=7 PROP:CONF:X BAR", &cycles), 0);
    EXPECT_EQ(search->acceptedKeywords, "FOO PROP:DIPOLE OPTCYCLE=7 BAR ");
    EXPECT_EQ(search->passOnKeywords, " FOO OPTCYCLE=7 BAR");
    // The cycle limit is delivered twice, through the caller's pointer and in the record's
    // options, and the two must agree.
    EXPECT_EQ(cycles, 7);
    EXPECT_EQ(search->options.optCycles, 7);

    // With the input reader recording the lines itself, nothing is recorded or passed on.
    auto raw = freshRecordKeywordParser();
    raw->search.searchType = 1;
    // Set by hand before the parse to stand for a reader that keeps the lines. The same kind of
    // search as above then leaves both lists empty.
    raw->flags |= kMmRawKeywordLines;
    EXPECT_EQ(parse(raw.get(), "B3LYP FOO OPT"), 0);
    EXPECT_EQ(raw->acceptedKeywords, "");
    EXPECT_EQ(raw->passOnKeywords, "");
    // Only the recording is switched off: the keywords themselves still act on the record.
    EXPECT_TRUE(raw->flags & kMmOptimise);
}

// Covers how the echo is laid out and where words and lists are cut off. These limits protect
// fixed capacities, so the expected texts are written out to the character.
TEST_F(KeywordParser, EchoLayoutAndListLimits) {
    auto mol = freshRecordKeywordParser();
    // With the echo already on, printing starts at the first word. The DUMPKEYS rows above switch
    // it on in the middle of a string instead.
    mol->flags |= kMmEcho;
    EXPECT_EQ(parse(mol.get(), "OPT OPT OPT OPT OPT OPT OPT OPT OPT OPT SECOND"), 0);
    // Eleven words make lines of five, five and one; each continuation line begins with six blanks
    // and three dots.
    EXPECT_EQ(g_output,
              "KEYWORDS: OPT OPT OPT OPT OPT \n      ... OPT OPT OPT OPT OPT \n      ... SECOND \n");

    // A second string applied to the record names the strings whose words were not echoed.
    auto again = freshRecordKeywordParser();
    // A count of 3 leads to a message about 2 missing strings, so the one being parsed is not
    // among them.
    again->keysApplied = 3;
    g_output.clear();
    EXPECT_EQ(parse(again.get(), "PRIVATEIO"), 0);
    EXPECT_EQ(g_output, " [Missing at least 2 keywords] KEYWORDS: PRIVATEIO \n");

    // A 200-character word is read as two words, the first of 127 characters.
    auto longWord = freshRecordKeywordParser();
    // 127 characters go into the first word and the remaining 73 into the second. NOBADKEYWORDS is
    // needed because neither half is a keyword and the string would otherwise be refused at the
    // first.
    const std::string word(200, 'A');
    EXPECT_EQ(parse(longWord.get(), ("NOBADKEYWORDS " + word).c_str()), 0);
    EXPECT_EQ(longWord->acceptedKeywords,
              "NOBADKEYWORDS " + word.substr(0, 127) + " " + word.substr(127) + " ");

    // The accepted list never grows past the capacity made for the first string.
    auto small = freshRecordKeywordParser();
    // This short first string fixes the capacity of the list; the long one that follows has to
    // make do with it.
    EXPECT_EQ(parse(small.get(), "OPT"), 0);
    std::string many;
    // 400 words of 7 characters with their blank come to 2800 characters, far more than a list
    // made for a 3-character string can take.
    for (int i = 0; i < 400; ++i) many += "SECOND ";
    // Running out of room in the list is no error: the status stays 0 and the list ends in a
    // marker instead.
    EXPECT_EQ(parse(small.get(), many.c_str()), 0);
    const std::string& list = small->acceptedKeywords;
    EXPECT_LE(list.size(), static_cast<size_t>(small->acceptedKeywordsCapacity));
    // The marker is a blank and six dots, 7 characters in all, and it must fit within the capacity
    // too.
    EXPECT_EQ(list.substr(list.size() - 7), " ......");
    // find returns the first place the marker occurs. That place being the end of the list rules
    // out an earlier one, so words dropped later did not add another.
    EXPECT_EQ(list.find(" ......"), list.size() - 7);  // appended once
}

// Checks the values that keywords store in the options, one table per type of field, and the
// keywords that work together on one setting.
TEST_F(KeywordParser, ValuesOfRunKeywords) {
    struct RangeCase {
        const char* text;
        // Both ends count. A single number n stands for atoms 1 to n, so FREEZE=12 gives 1 and 12.
        int32_t first, last;
    };
    // "a,b" is the range a to b, as the record's own bond set-up writes it (it used to freeze 1 to a).
    const RangeCase kFreeze[] = {
        {"FREEZE=12", 1, 12},     {"FREEZE=3-7", 3, 7},   {"FREEZE=3~7", 3, 7},       {"FREEZE=3,4", 3, 4},
        {"FREEZE=13,19", 13, 19}, {"FREEZE=0x10", 1, 16}, {"FREEZE=010-0x20", 8, 32},
    };
    // The numbers follow the C prefixes: 0x10 is 16 and 010 is octal 8, so FREEZE=010-0x20 runs
    // from 8 to 32.
    for (const RangeCase& c : kFreeze) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        EXPECT_EQ(parse(mol.get(), c.text), 0);
        EXPECT_TRUE(mol->flags & kMmFrozenAtoms);
        EXPECT_EQ(mol->options.firstFrozenAtom, c.first);
        EXPECT_EQ(mol->options.lastFrozenAtom, c.last);
    }
    // Any other text refused with the keyword's message, and so is a range that names no atom (reversed,
    // negative, 0: they froze nothing without a word); the frozen atoms stay as they were.
    for (const char* text : {"FREEZE=3x", "FREEZE=X", "FREEZE=3-4x", "FREEZE=3,", "FREEZE=1e3", "FREEZE=3;4",
                             "FREEZE=5-3", "FREEZE=-2", "FREEZE=0", "FREEZE=0-4", "FREEZE=-2-5"}) {
        SCOPED_TRACE(text);
        auto mol = freshRecordKeywordParser();
        g_output.clear();
        EXPECT_EQ(parse(mol.get(), text), 4);
        // The flag and the range have to stay unset together, since the flag with an empty range
        // would announce frozen atoms that do not exist.
        EXPECT_FALSE(mol->flags & kMmFrozenAtoms);
        EXPECT_EQ(mol->options.lastFrozenAtom, 0);
        EXPECT_NE(g_output.find(" Bad value for 'FREEZE="), std::string::npos) << g_output;
    }
    auto use = freshRecordKeywordParser();
    EXPECT_EQ(parse(use.get(), "USEONLY=4~9"), 0);
    EXPECT_EQ(use->options.useOnly[0], 4);
    EXPECT_EQ(use->options.useOnly[1], 9);

    struct RealCase {
        const char* text;
        int status;
        // A pointer to a member lets one loop read whichever option the row names. It can only
        // name a double, so the integer options have their own table.
        double MmOptions::*field;
        double expected;
    };
    // UPTOL scales the tolerances when the string ends, not where it stands: UPTOL=10 before
    // TOLE=0.001 still gives 0.01, and TOLB=0.004 with UPTOL=0.5 gives 0.002. If a later word is
    // refused that last step does not happen, so TOLE=0.001 UPTOL=10 FOO leaves 0.001.
    const RealCase kReals[] = {
        {"PINHEAVY", 0, &MmOptions::pinForce, 0.02},
        {"PINHEAVY=0.5", 0, &MmOptions::pinForce, 0.5},
        {"PINHEAVY=0.001", 4, &MmOptions::pinForce, 0.001},
        {"TSOPT=0.3", 0, &MmOptions::tsOptFraction, 0.3},
        {"TSOPTIMIZE", 0, &MmOptions::tsOptFraction, 0.5},
        {"TSOPT=X", 4, &MmOptions::tsOptFraction, 0.5},
        {"UPTOL=10 TOLE=0.001", 0, &MmOptions::energyTolerance, 0.01},
        {"TOLE=0.001 UPTOL=10 FOO", 4, &MmOptions::energyTolerance, 0.001},
        {"GRADIENTTOL=0.2", 0, &MmOptions::gradientTolerance, 0.2},
        {"TOLG=0.3", 0, &MmOptions::gradientTolerance, 0.3},
        {"DISTANCETOL=0.002", 0, &MmOptions::baseTolerance, 0.002},
        {"TOLB=0.004 UPTOL=0.5", 0, &MmOptions::baseTolerance, 0.002},
        {"TOLSYM=0.01", 0, &MmOptions::symmetryTolerance, 0.01},
        {"INITIALE=-12.5", 0, &MmOptions::initialEnergy, -12.5},
        {"NUM_GRAD_STEP=0.01", 0, &MmOptions::numGradStep, 0.01},
    };
    for (const RealCase& c : kReals) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        // Some expected values are products such as 0.001 * 10, so the comparison allows the few
        // last-place units by which a rounded result may differ.
        EXPECT_DOUBLE_EQ(mol->options.*c.field, c.expected);
    }
    // PINHEAVY does more than store its force: it also selects a pin mode and turns on the
    // constraints flag, without which the other two settings would be incomplete.
    auto pin = freshRecordKeywordParser();
    EXPECT_EQ(parse(pin.get(), "PINHEAVY=0.5"), 0);
    EXPECT_EQ(pin->options.pinMode, 2);
    EXPECT_TRUE(pin->flags & kMmApplyConstraints);

    struct IntCase {
        const char* text;
        int status;
        int32_t MmOptions::*field;
        int32_t expected;
    };
    // Several rows show settings that depend on one another. NUM_GRAD_STEP puts 99 into checkHess,
    // but not over a value that CHECK_HESS gave: with CHECK_HESS=3 in front it stays 3. A plain
    // THAW after THAW=5 puts the base back to 0, and SAVEFILES=2 is stored as 3.
    const IntCase kInts[] = {
        {"THAW=5", 0, &MmOptions::consBase, 5},
        {"THAW=5 THAW", 0, &MmOptions::consBase, 0},
        {"THAW=X", 4, &MmOptions::consBase, 0},
        {"CHECK_HESS", 0, &MmOptions::checkHess, 2},
        {"CHECK_HESS=0x10", 0, &MmOptions::checkHess, 16},
        {"NUM_GRAD_STEP=0.01", 0, &MmOptions::checkHess, 99},
        {"CHECK_HESS=3 NUM_GRAD_STEP=0.01", 0, &MmOptions::checkHess, 3},
        {"PCGMETHOD=2", 0, &MmOptions::pcgMethod, 2},
        {"MAXSYMATOMS=40", 0, &MmOptions::maxSymAtoms, 40},
        {"MAXSYMATOMS=X", 4, &MmOptions::maxSymAtoms, 175},
        {"GEOMETRYCYCLES=40", 0, &MmOptions::optCycles, 40},
        {"PRINT=3", 0, &MmOptions::printEvery, 3},
        {"SAVEFILES=2", 0, &MmOptions::saveFiles, 3},
    };
    for (const IntCase& c : kInts) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        EXPECT_EQ(mol->options.*c.field, c.expected);
    }

    auto seed = freshRecordKeywordParser();
    // A value set by hand, so that a seed which was left alone can be told from one that was
    // overwritten.
    seed->randomSeed = -1;
    // Text that is no number at all is accepted and ignored here, unlike RAND_SEED=5abc, which
    // begins as a number and is refused in NumbersAfterAStemAreReadWhole.
    EXPECT_EQ(parse(seed.get(), "RAND_SEED=abc"), 0);
    EXPECT_EQ(seed->randomSeed, -1);
    EXPECT_EQ(parse(seed.get(), "CONFSEED=77"), 0);
    EXPECT_EQ(seed->randomSeed, 77);

    auto cpu = freshRecordKeywordParser();
    EXPECT_EQ(parse(cpu.get(), "CPUCNT=123456789"), 0);
    EXPECT_STREQ(cpu->threadText, "1234567");

    auto level = freshRecordKeywordParser();
    // Reads the level back through the accessor instead of the flag bits, so the parser and
    // mmPrintLevel must agree on where the level is kept.
    EXPECT_EQ(parse(level.get(), "PRINTLEV=6"), 0);
    EXPECT_EQ(mmPrintLevel(level.get()), 6);
}

// The end-of-string rules that words of other tables ask for: conformer analysis and simulation time.
TEST_F(KeywordParser, EndOfStringRules) {
    struct Case {
        const char* text;
        uint32_t noPropsBit;  // flags3 0x800
    };
    // CONFANAL alone turns on the skip bit when the string ends. Asking for properties with
    // DOPROPS or naming a method such as B3LYP keeps it off, which can be decided only after all
    // the words are known.
    const Case kCases[] = {
        {"CONFANAL", 0x800},
        {"NOBADKEYWORDS CONFANAL DOPROPS", 0},
        {"B3LYP CONFANAL", 0},
        {"CONFANAL FOO", 0},  // a failed string skips the rule
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        // The status is not checked because the last row fails on purpose; what counts is the flag
        // that is left behind.
        parse(mol.get(), c.text);
        EXPECT_EQ(mol->flags3 & kMm3SkipProp, c.noPropsBit);
    }

    auto dyn = freshRecordKeywordParser();
    int32_t cycles = 0;
    // The step count is worked out from the two times: 10 / 0.002 is 5000, and 2 more are added to
    // give 5002. SIM_TIME comes before DYN_STEP in the string, so the division has to wait until
    // both are read.
    EXPECT_EQ(parse(dyn.get(), "DYNAMICS SIM_TIME=10 DYN_STEP=0.002", &cycles), 0);
    EXPECT_EQ(cycles, 5002);
    EXPECT_EQ(dyn->options.optCycles, 5002);

    auto still = freshRecordKeywordParser();
    cycles = 0;
    EXPECT_EQ(parse(still.get(), "SIM_TIME=10", &cycles), 0);
    // Without DYNAMICS the simulation time changes no cycle limit, and the option keeps 25.
    EXPECT_EQ(still->options.optCycles, 25);
}

// Up to three PRINT_ requests and one argument are packed into a single 32-bit word, and the rows
// give that word in full.
TEST_F(KeywordParser, PrintRequestWord) {
    struct Case {
        const char* text;
        int status;
        // The low three bytes hold the request codes in the order read, the lowest first, and the
        // top byte holds the argument less one. PRINT_CHARGES PRINT_SIM=3 gives 0x02000203: code
        // 2, then code 3, no third request, and 3 - 1 = 2 on top.
        uint32_t word;
    };
    const Case kCases[] = {
        {"PRINT_CHARGES PRINT_SIM=3", 0, 0x02000203},
        {"PRINT_SYMMETRY PRINT_CHARGES PRINT_SIMM", 0, 0x00030201},
        {"DEBUGPRINT_CHARGES print_brselect", 0, 0x00000402},
        {"PRINT_9CHARGES", 0, 0x00000002},   // a leading digit of the name is skipped
        {"PRINT_CHARGES=1", 0, 0x00000002},  // argument 1 is stored as 0: no argument
        {"PRINT_CHARGES PRINT_CLEAR PRINT_SIM", 0, 0x00000003},
        {"PRINT_SIM=0", 4, 0},
        {"PRINT_HELP", 4, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        // PRINT_CLEAR empties the word and parsing goes on, so only the code of PRINT_SIM after it
        // remains. PRINT_SIM=0 and PRINT_HELP end with status 4 and leave the word at 0.
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        EXPECT_EQ(mol->debugPrintFlags, c.word);
    }
    auto help = freshRecordKeywordParser();
    g_output.clear();
    // The help request prints its table and then returns 4 like a refused word, so nothing after
    // it in a string would be read.
    EXPECT_EQ(parse(help.get(), "PRINT_HELP"), 4);
    // The table prints names with their codes: PRINT_SIM and PRINT_SIMM are two names for 3, and
    // the negative codes belong to the two words that make no request of their own. A new PRINT_
    // keyword has to be added to this text.
    EXPECT_EQ(g_output,
              "\n  Listing of PRINT_* keywords:\n"
              "     PRINT_CLEAR                 -1\n"
              "     PRINT_SYMMETRY               1\n"
              "     PRINT_CHARGES                2\n"
              "     PRINT_SIM                    3\n"
              "     PRINT_SIMM                   3\n"
              "     PRINT_BRSELECT               4\n"
              "     PRINT_HELP                  -2\n"
              "\n");
}

// DEVFLAG words act on the process-wide switch word, not on the record. A leading ! or ~ clears
// the named switch, and either sign alone clears them all.
TEST_F(KeywordParser, DevelopmentSwitches) {
    struct Case {
        const char* text;
        // The complete switch word after the parse: NEW_ZMAT is 1, NEW_ORDER is 2 and NEW_FAR is
        // 4. Setting the first two and then clearing NEW_ZMAT leaves 2.
        uint32_t flags;
    };
    const Case kCases[] = {
        {"DEVFLAG=NEW_FAR", 4},
        {"DEVFLAG=NEW_FAR DEVFLAG=!NEW_FAR", 0},
        {"DEVFLAG=NEW_ZMAT DEVFLAG=NEW_ORDER DEVFLAG=~NEW_ZMAT", 2},
        {"DEVFLAG=NEW_ZMAT DEVFLAG=NEW_FAR DEVFLAG=~", 0},
        {"DEVFLAG=new_order DEVFLAG=!", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // A fresh record does not reset this word, so each row has to start it from zero itself.
        zq::molecule::mmDebugFlags().store(0);
        auto mol = freshRecordKeywordParser();
        EXPECT_EQ(parse(mol.get(), c.text), 0);
        EXPECT_EQ(zq::molecule::mmDebugFlags().load(), c.flags);
    }
    // 5 is 4 + 1, so bits 4 and 1 are on while 2 and 8 are off. A mask passes as soon as one of
    // its bits is on: 6 is 4 + 2 and gives 1 although 2 is off.
    zq::molecule::mmDebugFlags().store(5);
    const uint32_t mask = 4;
    EXPECT_EQ(testDebugFlag(4), 1);
    EXPECT_EQ(testDebugFlag(2), 0);
    EXPECT_EQ(testDebugFlagRef(&mask), 1);
    EXPECT_EQ(testDebugFlagWrap(6), 1);
    EXPECT_EQ(testDebugFlagWrap(8), 0);
}

TEST_F(KeywordParser, CheckAndErfHelpers) {
    // This check returns 1 for a good string and 0 for a bad one, the other way round from the
    // parser's status. An empty string counts as good.
    EXPECT_EQ(checkMmKeywords("OPT FREEZE=3-7 PRINTLEV=2"), 1);
    EXPECT_EQ(checkMmKeywords("OPT FOO"), 0);
    EXPECT_EQ(checkMmKeywords(""), 1);
    // code starts at -1 so that the 0 expected below can only come from the call having written
    // it.
    int ignored = 0, code = -1;
    EXPECT_EQ(testErf(&ignored, &code), &code);
    EXPECT_EQ(code, 0);
}

// Job-slot workers parse their own records at the same time; the process-wide switch word is shared.
TEST_F(KeywordParser, WorkersParseAtOnce) {
    constexpr int kWorkers = 8;
    constexpr int kRounds = 200;
    // One counter per worker. Each thread writes to its own element and the vector never changes
    // size, so no lock is needed; the totals are read after the threads are joined.
    std::vector<int> failures(kWorkers, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // w is captured by value because the loop changes it while the thread runs. failures is
        // captured by reference and outlives the threads, as they are joined before the test
        // returns.
        workers.emplace_back([w, &failures] {
            for (int r = 0; r < kRounds; ++r) {
                auto mol = freshRecordKeywordParser();
                int32_t cycles = 0;
                // The values differ by worker and by round: worker 0 freezes 1-2 and worker 7
                // freezes 1-9, with cycle limits from 1 to 200. A value that slipped from one
                // thread's parse into another's would then show.
                const std::string text = "OPT DEVFLAG=NEW_ZMAT FREEZE=1-" + std::to_string(w + 2) +
                                         " PRINT_CHARGES OPTCYCLE=" + std::to_string(r + 1);
                // The three hint arguments may be null together, for a caller that keeps no hint
                // list.
                const int status =
                    parseMmKeywords(text.c_str(), mol.get(), &cycles, nullptr, nullptr, nullptr);
                // The words are parted by single blanks and the list adds one after the last word,
                // so its length must be that of the text plus 1. Mismatches are counted here and
                // reported from the main thread.
                if (status != 0 || mol->options.lastFrozenAtom != w + 2 || cycles != r + 1 ||
                    mol->acceptedKeywords.size() != text.size() + 1)
                    ++failures[w];
            }
        });
    }
    for (std::thread& t : workers) t.join();
    for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[w], 0) << "worker " << w;
    // All threads set the same switch, NEW_ZMAT, so the shared word must come out as exactly 1
    // whatever the order in which they ran.
    EXPECT_EQ(zq::molecule::mmDebugFlags().load(), 1u);
}

// Descriptors of this process open on files under the folder.
int openFilesUnder(const std::string& folder) {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    // Where the folder cannot be opened the result is -1, not 0, so a comparison with 0 fails
    // instead of passing without having counted anything.
    if (!fds) return -1;
    while (dirent* e = readdir(fds)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not end its text with a zero byte, so one byte is kept back for the
        // terminator written below.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The entries . and .. are no links and readlink fails on them; they are passed over, as
        // is a descriptor that was closed in the meantime.
        if (n <= 0) continue;
        target[n] = '\0';
        // rfind with position 0 can only match at the very start, so this asks whether the target
        // begins with the folder.
        if (std::string(target).rfind(folder, 0) == 0) ++count;
    }
    closedir(fds);
    return count;
}

// Workers applying PRIVATEIO strings at once each open a debug file; none is lost unclosed (the leak checker
// would report it) and every record gets its words.
TEST_F(KeywordParser, WorkersOpenDebugFilesAtOnce) {
    zq::test::TempDir dir("zq_kwdebug");
    constexpr int kWorkers = 8;
    constexpr int kRounds = 40;
    std::vector<int> failures(kWorkers, 0);
    std::vector<std::thread> workers;
    // Set before the first thread starts and left alone until all are joined: the job settings are
    // shared by the process and the workers only have to read the folder.
    copyField(jobSettings().workDir, dir.path().c_str());  // named debug files go into the job folder
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([w, &failures] {
            for (int r = 0; r < kRounds; ++r) {
                auto mol = freshRecordKeywordParser();
                // Worker and round are both part of the name, so no two parses ask for the same
                // file.
                const std::string text =
                    "PRIVATEIO=dbg" + std::to_string(w) + "_" + std::to_string(r) + ".txt OPT";
                if (setMmKeys(mol.get(), text.c_str()) != 0 || !(mol->flags & (kMmEcho | kMmOptimise)))
                    ++failures[w];
            }
        });
    }
    for (std::thread& t : workers) t.join();
    // Must come after the join, when no worker can open another file, and before the count, since
    // the last debug file opened is still open until then.
    closeMmDebugStream(captureOutput);
    // Puts back the shared settings so that later tests do not write into a folder that is removed
    // when this test ends.
    resetJobSettings();
    for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(failures[w], 0) << "worker " << w;
    // The count is taken while the folder still exists. A descriptor dropped when one worker's
    // file took the place of another's would still be listed here.
    EXPECT_EQ(openFilesUnder(dir.path()), 0);
    // The last round, 39, of the last worker, 7: its file must be in the job folder, which shows
    // that the name was resolved there.
    EXPECT_TRUE(fileExists((dir / "dbg7_39.txt").c_str()));
}

TEST_F(KeywordParser, TrapTestEndsTheJob) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this test again from its start and ends through the trap, past every
    // destructor: it works in the parent's folder (named in the environment it inherits), not one of its own.
    constexpr const char* kFolderVariable = "ZQ_KWTRAP_TEST_DIR";
    // Stays empty in the child, which therefore has no folder to remove. The parent's object
    // deletes the folder when this test returns.
    std::unique_ptr<zq::test::TempDir> own;
    std::string folder;
    // The variable decides which process this is: it is absent in the parent's first pass and
    // present in the child that inherits it.
    if (const char* inherited = std::getenv(kFolderVariable)) {
        folder = inherited;
    } else {
        own = std::make_unique<zq::test::TempDir>("zq_kwtrap");
        folder = own->path();
        // Has to happen before the death test starts its child, since a child receives the
        // environment as it is at that moment.
        setenv(kFolderVariable, folder.c_str(), 1);
    }
    copyField(jobSettings().workDir, (folder + "/").c_str());
    auto mol = freshRecordKeywordParser();
    // The trap must end the process with exit code 111; a crash by signal or a normal return from
    // the parser fails. The empty pattern accepts any text on the error stream.
    EXPECT_EXIT(parse(mol.get(), "XXXSIG=ASSERT"), ::testing::ExitedWithCode(111), "");
    // Without this a repeated run of the test in the same process would take itself for the child
    // and use a folder that is already gone.
    unsetenv(kFolderVariable);
    resetJobSettings();
}

}  // namespace

namespace {

// Numeric values that used to run without a word: each is refused (the words before keep their effect) or,
// where the keyword documents that such a value has no effect, accepted with a warning naming it.
TEST_F(KeywordParser, HostileNumericValues) {
    using Field = double (*)(const MmMolecule&);
    const Field gradTol = [](const MmMolecule& m) { return m.options.gradientTolerance; };
    const Field energyTol = [](const MmMolecule& m) { return m.options.energyTolerance; };
    const Field vdw2 = [](const MmMolecule& m) { return m.options.vdwCutoff2; };
    // The thread count is kept as text. atof makes 0 of an empty string, which is why the refused
    // rows expect 0.0.
    const Field threads = [](const MmMolecule& m) { return std::atof(m.threadText); };
    const Field units = [](const MmMolecule& m) { return double(m.flags2 & kMm2EnergyUnitMask); };
    const Field iterations = [](const MmMolecule& m) { return double(m.search.maxIterations); };
    const Field cycles = [](const MmMolecule& m) { return double(m.options.optCycles); };
    const Field useOnly = [](const MmMolecule& m) { return double(m.options.useOnly[0]); };
    const Field pin = [](const MmMolecule& m) { return m.options.pinForce; };
    const Field window = [](const MmMolecule& m) { return m.search.energyWindow; };
    const Field tsFraction = [](const MmMolecule& m) { return m.options.tsOptFraction; };
    struct Case {
        const char* text;
        int status;
        Field field;
        double value;        // the field afterwards (a fresh record's value where refused)
        const char* output;  // printed text it must hold
    };
    // The unchanged values are read from an untouched record instead of being written as numbers,
    // so a new default does not break the rows for refused words.
    const auto freshRecord = freshRecordKeywordParser();
    const MmMolecule& fresh = *freshRecord;
    const double tolG = fresh.options.gradientTolerance, tolE = fresh.options.energyTolerance;
    const double vdw = fresh.options.vdwCutoff2, win = fresh.search.energyWindow;
    // There are two kinds of refusal: text that does not begin a number gives "Invalid option",
    // while a number out of range or with something after it gives "Bad value". NAN counts as text
    // for the whole-number MAXITER but as a number out of range for TOLG. MAXCONFS=200000e-5 is
    // exactly 2 and is still refused, because whole numbers take no exponent.
    const Case kCases[] = {
        {"TOLG=nan", 4, gradTol, tolG, " Bad value for 'TOLG=NAN': must lie from 0 to 1000000\n"},
        {"TOLG=inf", 4, gradTol, tolG, " Bad value for 'TOLG=INF'"},
        {"TOLG=0.01 TOLE=-1", 4, gradTol, 0.01, " Bad value for 'TOLE=-1': must lie from 0"},
        {"TOLE=-1", 4, energyTol, tolE, " Bad value for 'TOLE=-1'"},
        {"TOLE=x", 4, energyTol, tolE, "\n Invalid option for 'TOLE=X'\n"},
        {"UPTOL=-2", 4, energyTol, tolE, " Bad value for 'UPTOL=-2'"},
        {"CUT_OFF=-8", 0, vdw2, vdw,
         " Warning: CUT_OFF=-8 is not above 2 A and leaves the cut-offs as they were\n"},
        {"CUT_OFF=inf", 4, vdw2, vdw, " Bad value for 'CUT_OFF=INF'"},
        {"CUT_OFF=12", 0, vdw2, 12.0, ""},
        {"VDW2=-1", 4, vdw2, vdw, " Bad value for 'VDW2=-1'"},
        {"CPUCNT=-3", 4, threads, 0.0, " Bad value for 'CPUCNT=-3': must lie from 0"},
        {"CPUCNT=MANY", 4, threads, 0.0, "\n Invalid option for 'CPUCNT=MANY'\n"},
        {"CPUCNT=4", 0, threads, 4.0, ""},
        {"DEFUNITS=FURLONGS", 0, units, 0.0,
         " Warning: DEFUNITS=FURLONGS names no energy unit; energies are reported in kcal/mol\n"},
        {"DEFUNITS=KJ", 0, units, double(kUnitKj), ""},
        {"MAXITER=1e20", 4, iterations, 0.0, " Bad value for 'MAXITER=1E20'"},
        {"MAXITER=nan", 4, iterations, 0.0, "\n Invalid option for 'MAXITER=NAN'\n"},
        {"MAXITER=abc", 4, iterations, 0.0, "\n Invalid option for 'MAXITER=ABC'\n"},
        {"MAXITER=500", 0, iterations, 500.0, ""},
        {"OPTCYCLE=-5", 4, cycles, double(fresh.options.optCycles), " Bad value for 'OPTCYCLE=-5'"},
        {"USEONLY=abc", 4, useOnly, 0.0, " Bad value for 'USEONLY=ABC': a range of atom lines"},
        {"USEONLY=5-2", 4, useOnly, 0.0, " Bad value for 'USEONLY=5-2'"},
        {"USEONLY=2-5", 0, useOnly, 2.0, ""},
        {"PINHEAVY=1e300", 4, pin, fresh.options.pinForce, " Bad value for 'PINHEAVY=1E300'"},
        {"PINHEAVY=nan", 4, pin, fresh.options.pinForce,
         " Bad value for 'PINHEAVY=NAN': must lie from 0.01 to 1000000\n"},
        {"TSOPT=nan", 4, tsFraction, fresh.options.tsOptFraction,
         "\nInvlaid value for TSOPT keyword (nan)\n"},
        {"WINDOW=-1", 4, window, win, " Bad value for 'WINDOW=-1'"},
        {"CONFSEXAMINED=-3", 0, iterations, 0.0, " Warning: CONFSEXAMINED=-3 asks for no conformers"},
        {"PHARMSCALESTEPS=2,-1", 4, [](const MmMolecule& m) { return m.options.scaleSteps[0]; }, 0.0,
         " Bad value for 'PHARMSCALESTEPS=2,-1'"},
        // Checked as one number and used as another, or cut at trailing text: refused with the word.
        {"OPTCYCLE=0x10", 4, cycles, double(fresh.options.optCycles),
         " Bad value for 'OPTCYCLE=0X10': must be one whole number in decimal digits and nothing after it\n"},
        {"OPTCYCLE=1e3", 4, cycles, double(fresh.options.optCycles),
         " Bad value for 'OPTCYCLE=1E3': must be one"},
        {"MAXCONFS=1e3", 4, [](const MmMolecule& m) { return double(m.search.maxConformers); },
         double(fresh.search.maxConformers), " Bad value for 'MAXCONFS=1E3'"},
        {"CPUCNT=1e1", 4, threads, 0.0, " Bad value for 'CPUCNT=1E1'"},
        {"TIME_STEP=1,5", 4, [](const MmMolecule& m) { return m.options.timeStep; }, fresh.options.timeStep,
         " Bad value for 'TIME_STEP=1,5': must be one number, with a decimal point and nothing after it\n"},
        {"TOLG=0,5", 4, gradTol, tolG, " Bad value for 'TOLG=0,5'"},
        {"MAXITER=5abc", 4, iterations, 0.0, " Bad value for 'MAXITER=5ABC'"},
        {"CHECK_HESS=1e3", 4, [](const MmMolecule& m) { return double(m.options.checkHess); }, 0.0,
         " Bad value for 'CHECK_HESS=1E3': must be one whole number (decimal, 0x hexadecimal or 0 octal)"},
        {"TOLG=1e-3", 0, gradTol, 1e-3, ""},
        {"MAXCONFS=200000e-5", 4, [](const MmMolecule& m) { return double(m.search.maxConformers); },
         double(fresh.search.maxConformers), " Bad value for 'MAXCONFS=200000E-5'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        g_output.clear();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        // This also catches a NaN that got into the record, since NaN compares unequal to any
        // expected value.
        EXPECT_DOUBLE_EQ(c.field(*mol), c.value);
        if (c.output[0] == '\0')
            EXPECT_EQ(g_output, "");
        else
            EXPECT_NE(g_output.find(c.output), std::string::npos) << g_output;
    }
}

// Calls visit with every entry of the keyword tables and each alternative of its pattern.
void forEachAlternative(
    const std::function<void(const zq::molecule_io::KeywordEntry&, const std::string&)>& visit) {
    // The walk uses the parser's own four tables, so a keyword added to one of them is tested
    // without being listed here.
    const zq::molecule_io::KeywordTable tables[] = {
        zq::molecule_io::runKeywords(), zq::molecule_io::forceFieldKeywords(), zq::molecule_io::dynamicsKeywords(),
        zq::molecule_io::outputKeywords()};
    for (const auto& table : tables) {
        for (const auto& entry : table) {
            const std::string pattern = entry.pattern;
            // For "AB|CD" the bar at 2 gives AB, then start is 3 and the end of the text gives CD,
            // and start becomes 6, past the size of 5. The <= lets an empty last alternative be
            // visited as well.
            for (size_t start = 0; start <= pattern.size();) {
                size_t bar = pattern.find('|', start);
                if (bar == std::string::npos) bar = pattern.size();
                visit(entry, pattern.substr(start, bar - start));
                start = bar + 1;
            }
        }
    }
}

// Every keyword that takes a value after "=": "nan" and "-1e300" are refused or answered with a message,
// never taken without a word; only the keywords whose value is text or documented as ignored when it does
// not read are exempt.
TEST_F(KeywordParser, NoValueKeywordTakesANonNumberSilently) {
    const std::vector<std::string> kTextValued = {
        "RAND_SEED=", "ISEED=",       "CONFSEED=",  // a seed that does not read is left as it was
        "LOGP=",      "ADD2SOLVBOX=", "READKEYS=", "PRIVATEIO=",
        "DEBUGEG=",   "XXXSIG="};  // the signal-trap test, which ends the process whatever its value
    int checked = 0;
    forEachAlternative([&](const zq::molecule_io::KeywordEntry&, const std::string& alt) {
        // Keeps just the alternatives of the form NAME=*; the size check comes first so that the
        // subtraction cannot go below zero.
        if (alt.size() < 3 || alt.compare(alt.size() - 2, 2, "=*") != 0) return;
        // Drops the star and keeps the equals sign, so TOLG=* becomes TOLG= and a value can be
        // added directly.
        const std::string stem = alt.substr(0, alt.size() - 1);
        if (std::find(kTextValued.begin(), kTextValued.end(), stem) != kTextValued.end()) return;
        for (const char* value : {"nan", "-1e300"}) {
            const std::string text = stem + value;
            auto mol = freshRecordKeywordParser();
            g_output.clear();
            const int status = parse(mol.get(), text.c_str());
            // Either answer will do, a failing status or a printed message with status 0. Only
            // acceptance in silence fails.
            EXPECT_TRUE(status != 0 || !g_output.empty()) << text;
            ++checked;
        }
    });
    // Guards against a walk that finds nothing and so passes. Each keyword counts twice, once per
    // value, so more than 50 keywords must have been tried.
    EXPECT_GT(checked, 100);
}

// Every field a keyword word sets, as text: two parses that leave the same text left the same settings (the
// word lists are left out, since they hold the word as written).
std::string keywordState(const MmMolecule& m, int status, int32_t cycles) {
    std::ostringstream out;
    // 17 significant digits are enough to tell any two different doubles apart, so equal text
    // means equal values.
    out.precision(17);
    const MmOptions& o = m.options;
    const auto& s = m.search;
    // The status comes first and is followed by a blank, because the caller recognises a result by
    // its start, "0 " or "4 ". A field that a new keyword sets must be added to this text, or the
    // comparisons will not notice it.
    out << status << ' ' << cycles << ' ' << m.flags << ' ' << m.flags2 << ' ' << m.flags3 << '|'
        << o.baseTolerance << ' ' << o.energyTolerance << ' ' << o.gradientTolerance << ' '
        << o.symmetryTolerance << ' ' << o.optCycles << ' ' << o.maxSymAtoms << ' ' << o.touchRange << ' '
        << o.nearRange << ' ' << o.farRange << ' ' << o.bufferPercent << ' ' << o.vdwCutoff << ' '
        << o.vdwCutoff2 << ' ' << o.farElectRange << ' ' << o.farElect2Range << ' ' << o.gridStep << ' '
        << o.gridAlpha << ' ' << o.aromOopSum << ' ' << o.printEvery << ' ' << o.refreshTime << ' '
        << o.initialEnergy << ' ' << o.timeStep << ' ' << o.initialTemperature << ' ' << o.pressure << ' '
        << o.hEnsemble << ' ' << o.ensembleKind << ' ' << o.shakeMode << ' ' << o.wallSigma << ' '
        << o.wallEpsilon << ' ' << o.externalField << ' ' << o.fieldStrength << ' ' << o.tsOptFraction << ' '
        << o.consBase << ' ' << o.forceFieldCode << ' ' << o.ffVariant << ' ' << o.pcgMethod << ' '
        << o.useOnly[0] << ' ' << o.useOnly[1] << ' ' << o.firstFrozenAtom << ' ' << o.lastFrozenAtom << ' '
        << o.addFrozenLp << ' ' << o.postSolventModel << ' ' << o.checkHess << ' ' << o.numGradStep << ' '
        << o.minScore << ' ' << o.pinMode << ' ' << o.pinForce << ' ' << o.saveFiles << ' ' << o.methodText
        << '|';
    for (int32_t a : o.alignSettings) out << a << ' ';
    for (double x : o.scaleSteps) out << x << ' ';
    for (double x : m.genSteps) out << x << ' ';
    out << '|' << s.searchType << ' ' << s.searchFlag << ' ' << s.maxConformers << ' ' << s.maxIterations
        << ' ' << s.maxMatches << ' ' << s.energyWindow << ' ' << s.startTemperature << ' ' << s.dynconMethod
        << ' ' << s.saveInPropArc << ' ' << s.sparseFraction << ' ' << s.pruneMethod << ' '
        << s.confSelectionRule << ' ' << s.distanceMeasure << ' ' << s.pruneTolerance << '|'
        << m.dynamics.multiStepRecipe << ' ' << m.dynamics.multiStepInnerCount << ' ' << m.dynamics.nhcTime
        << ' ' << m.dynamics.barostatTime << ' ' << m.dynamics.shakeTolerance << ' ' << m.run.checkpointEvery
        << ' ' << m.run.maxCheckpoints << '|' << m.randomSeed << ' ' << m.threadText << ' ' << m.boxX << ' '
        << m.boxY << ' ' << m.boxZ << ' ' << m.pbcSelector << ' ' << m.debugPrintFlags << ' '
        << m.solventBoxFile << ' ' << m.logPRequests.size() << ' ' << m.hintCount;
    return out.str();
}

std::string upper(std::string text) {
    // toupper is defined only for values an unsigned char can hold and for EOF, so a negative char
    // has to be converted first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Every keyword that takes "=value", walked over its own table: a number is read once, whole, by its kind's
// reader, and what the check saw is what the record gets. A numeric keyword takes a probe as the number its
// kind's reader makes of it (the same settings as the plain decimal) or refuses it with its " Bad value"
// message; a keyword that reads its value itself (names, lists, ranges) never takes a probe as the number
// its first characters make (0x10 as 0, 1e3 as 1, 5abc as 5, 1,5 as 1).
TEST_F(KeywordParser, EveryNumericValueIsReadOnceAndWhole) {
    using zq::molecule_io::ValueKind;
    struct Probe {
        const char* value;
        // Null where no reader takes the probe whole. It is used only after one of the three flags
        // below has allowed the probe, so the null is never joined to a word.
        const char* decimal;        // the same number in decimal digits
        const char* prefix;         // the number a reader that stops early makes of it
        bool integer, based, real;  // which kinds' readers take it whole
    };
    const Probe kProbes[] = {
        {"0x10", "16", "0", false, true, true},
        {"1e3", "1000", "1", false, false, true},
        {"5abc", nullptr, "5", false, false, false},
        {"1,5", nullptr, "1", false, false, false},  // a decimal comma
    };
    // They act when read: the signal-trap test ends the process, the monitor spin waits the seconds it reads.
    const std::vector<std::string> kActing = {"XXXSIG=", "SPIN_AND_WATCH="};

    // Returns the record's settings as text and leaves the messages of that one run in g_output.
    // The next call clears them, so a caller has to copy what it still needs.
    auto run = [this](const std::string& text) {
        auto mol = freshRecordKeywordParser();
        int32_t cycles = 0;
        g_output.clear();
        const int status = parse(mol.get(), text.c_str(), &cycles);
        return keywordState(*mol, status, cycles);
    };
    int numeric = 0, readByHandler = 0;
    forEachAlternative([&](const zq::molecule_io::KeywordEntry& entry, const std::string& alt) {
        // The parser hands an integer kind's number on as 32 bits: its range must lie within them.
        if (entry.range && (entry.kind == ValueKind::kInteger || entry.kind == ValueKind::kBasedInteger)) {
            // A bound outside 32 bits would let a number pass the range check and then change its
            // value on the way to the handler.
            EXPECT_GE(entry.range->low, static_cast<double>(INT32_MIN)) << entry.pattern;
            EXPECT_LE(entry.range->high, static_cast<double>(INT32_MAX)) << entry.pattern;
        }
        if (entry.range) {
            EXPECT_NE(entry.kind, ValueKind::kText) << entry.pattern << ": a range needs a reader";
        }
        // Without a star at its end an alternative is a fixed word and has no place for a value.
        if (alt.empty() || alt.back() != '*') return;
        const bool valued = alt.size() >= 2 && alt[alt.size() - 2] == '=';
        if (!valued && entry.kind == ValueKind::kText) return;  // OPTCYCLE* reads OPTCYCLE=n
        // Both forms end up as NAME=: for OPTCYCLE=* only the star goes, while for a numeric
        // OPTCYCLE* the star is replaced by the equals sign.
        const std::string stem = alt.substr(0, alt.size() - 1) + (valued ? "" : "=");
        if (std::find(kActing.begin(), kActing.end(), stem) != kActing.end()) return;
        for (const Probe& p : kProbes) {
            const std::string word = stem + p.value;
            SCOPED_TRACE(word);
            const std::string got = run(word);
            // Copied at once, because the comparisons below call run again and that clears the
            // output.
            const std::string printed = g_output;
            if (entry.kind != ValueKind::kText) {
                // Picks the probe's flag for the reader of this entry: 0x10 suits the based
                // integer and the real reader, 1e3 only the real one, and 5abc and 1,5 none of
                // them.
                const bool takes = entry.kind == ValueKind::kInteger        ? p.integer
                                   : entry.kind == ValueKind::kBasedInteger ? p.based
                                                                            : p.real;
                if (takes) {
                    // Equal settings show that the value reached the record as that number:
                    // NAME=0x10 must leave what NAME=16 leaves. Should 16 itself be out of range,
                    // both are refused and still match.
                    EXPECT_EQ(got, run(stem + p.decimal));
                } else {
                    EXPECT_EQ(got, run(stem + "!"));  // refused: nothing changed, as for a non-number
                    EXPECT_NE(got.rfind("4 ", 0), std::string::npos) << got;
                    // Messages quote the word in capitals, so 5abc has to be looked for as 5ABC.
                    EXPECT_NE(printed.find(" Bad value for '" + upper(word) + "'"), std::string::npos)
                        << printed;
                }
                ++numeric;
            } else {
                // Keywords that read their own value may answer in their own way, so the test only
                // rules out one result: success with the same settings as the shortened number.
                // The run with 2 shows whether the value matters at all; if 2 leaves the same
                // settings as the prefix, equality proves nothing.
                const std::string asPrefix = run(stem + p.prefix);
                const bool tookPrefix =
                    got.rfind("0 ", 0) == 0 && got == asPrefix && asPrefix != run(stem + "2");
                EXPECT_FALSE(tookPrefix) << "read as " << stem << p.prefix;
                ++readByHandler;
            }
        }
    });
    // Both counts show that the walk got as far as the two kinds of entry, so an empty table or a
    // wrong filter cannot make the test pass.
    EXPECT_GT(numeric, 150);  // the walk reached the tables
    EXPECT_GT(readByHandler, 40);
}

// Numbers in words whose pattern has no "=*" (the keyword reads the value after its stem itself).
TEST_F(KeywordParser, NumbersAfterAStemAreReadWhole) {
    struct Case {
        const char* text;
        int status;
        const char* output;  // printed text it must hold
    };
    // These handlers do their own reading and have their own messages. The status differs too:
    // DYNCONMETHOD answers 1 where the others answer 4.
    const Case kCases[] = {
        {"TSOPT=0.5abc", 4, "\nInvlaid value for TSOPT keyword"},
        {"TSOPT=0,5", 4, "\nInvlaid value for TSOPT keyword"},
        {"ALIGNPHARM=2,5abc", 4, " Bad value for 'ALIGNPHARM=2,5ABC'"},
        {"TESTALIGN=1e3", 4, " Bad value for 'TESTALIGN=1E3'"},
        {"PRINT_CHARGES=5abc", 4, " Bad argument for PRINT_CHARGES"},
        {"DYNCONMETHOD=PBC_CUBE5X", 1, " Bad value for DYNCON method"},
        {"RAND_SEED=5abc", 4, " Bad value for 'RAND_SEED=5ABC'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        auto mol = freshRecordKeywordParser();
        g_output.clear();
        EXPECT_EQ(parse(mol.get(), c.text), c.status);
        EXPECT_NE(g_output.find(c.output), std::string::npos) << g_output;
    }
    // The counterpart to the refusals: two whole numbers parted by a comma are accepted, the first
    // in hexadecimal. They go to alignSettings[0] and [2], not to the [1] that the USEPHAR rows
    // read.
    auto align = freshRecordKeywordParser();
    EXPECT_EQ(parse(align.get(), "TESTALIGN=0x10,3"), 0);
    EXPECT_EQ(align->options.alignSettings[0], 16);
    EXPECT_EQ(align->options.alignSettings[2], 3);
}

}  // namespace
