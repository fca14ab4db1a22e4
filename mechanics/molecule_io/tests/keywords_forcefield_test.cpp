// Tests of the force-field, non-bonded range, solvation and logP keywords, read through the keyword parser.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/call_seams.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/tests/keyword_records.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule::mmPrintLevel;

using zq::molecule_io::parseMmKeywords;

namespace {

using zq::molecule::FfFamily;
using zq::molecule::ffFamily;
using zq::molecule::FfNbKernel;
using zq::molecule::FfTyping;
using zq::test::MessageCapture;
using namespace zq::test::keywords;

// Each row is parsed into its own fresh record and checked for status, code, flag bits, variant
// name and printed text. Rows with two words show that words act from left to right on one record:
// MMFF94S followed by MMFF94 ends with the variant bit clear, while MMFF94S followed by MMFF keeps
// it set.
TEST(ForceFieldKeywords, CodeVariantAndFallback) {
    struct Case {
        const char* keywords;
        int status;
        // Rows that fail expect 0, the value a fresh record still holds when no force-field word
        // has taken effect.
        int code;
        // The two bits live in different words: kFallback is tested in flags and kVariant in
        // flags2.
        bool fallback, variant;
        const char* ffVariant;
        const char* message;  // expected inside the printed text; "" when nothing is printed
    };
    // Numbered forms add to a base code: MMFFUB=3 gives 10 + 3 = 13 and bare MMFFUB counts as 1,
    // giving 11. MM4INT3 gives 128 + 3 = 131, and bare MM4 lands on 130. MM4EXT and MM4INT0 share
    // code 128, so the fall-back bit is all that separates their rows.
    const Case kCases[] = {
        {"MMFF94", 0, 10, true, false, "", ""},
        {"MERCK", 0, 10, true, false, "", ""},
        {"MMFF94S", 0, 10, true, true, "", ""},
        {"MMFF94S MMFF", 0, 10, true, true, "", ""},  // MMFF leaves the variant
        {"MMFF94S MMFF94", 0, 10, true, false, "", ""},
        {"MMFFUB", 0, 11, true, true, "", ""},
        {"MMFFUB=3", 0, 13, true, true, "", ""},
        {"MM4EXT", 0, 128, false, false, "", ""},
        {"MM4INT0", 0, 128, true, false, "", ""},
        {"MM4INT1", 0, 129, true, false, "", ""},
        {"MM4INT3", 0, 131, true, false, "", ""},
        {"MM4", 0, 130, true, false, "", ""},
        {"SYBYL", 0, 20, true, false, "", ""},
        {"SBYLX", 0, 20, true, false, "", ""},
        {"XONLY", 0, 1, true, false, "", ""},
        {"CHARMM", 0, 40, true, false, "", ""},
        {"amber99=parm", 0, 52, false, true, "PARM", ""},
        {"AMBER99SB", 0, 52, false, true, "", ""},
        {"MMFF94S AMBER98", 0, 50, true, false, "", ""},  // AMBER clears the variant, keeps the fall-back
        {"AMBER97", 4, 0, false, false, "", " Bad AMBER keyword 'AMBER97'\n"},
        {"AMBER9", 4, 0, false, false, "", " Bad AMBER keyword 'AMBER9'\n"},
        // "AMBER" needs its version: it is no keyword and no method word either.
        {"AMBER", 4, 0, false, false, "", "\nInvalid QUORVEL Mechanics option: AMBER\n"},
        {"MMFF94 NOEXTEND", 0, 10, false, false, "", ""},
        {"NOEXTEND PURE USE_X", 0, 0, true, false, "", ""},
        {"PURE EXTEND", 0, 0, true, false, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        // One capture per row, created before the parse, so the text compared below belongs to
        // this row alone.
        MessageCapture capture;
        auto mol = freshRecord();
        EXPECT_EQ(parse(mol.get(), c.keywords), c.status);
        EXPECT_EQ(mol->options.forceFieldCode, c.code);
        EXPECT_EQ((mol->flags & kFallback) != 0, c.fallback);
        EXPECT_EQ((mol->flags2 & kVariant) != 0, c.variant);
        EXPECT_STREQ(mol->options.ffVariant, c.ffVariant);
        expectPrinted(capture, c.message);
        // Holds for failing rows too: a rejected AMBER must not be left behind as method text.
        EXPECT_STREQ(mol->options.methodText, "");
    }
}

// With kMmAcceptUnknownWords set, the word that gives status 4 in the table above goes into the
// accepted list instead, and parsing carries on, so MMFF94 still sets code 10.
TEST(ForceFieldKeywords, BareAmberWithNoBadKeywordsIsRecordedWithoutEffect) {
    MessageCapture capture;
    // The three starting values go to flags, flags2 and postSolventModel, in that order.
    auto mol = freshRecord({kMmAcceptUnknownWords, 0, 0});
    EXPECT_EQ(parse(mol.get(), "AMBER MMFF94"), 0);
    EXPECT_EQ(mol->options.forceFieldCode, 10);
    EXPECT_STREQ(mol->options.methodText, "");
    EXPECT_EQ(mol->acceptedKeywords, "AMBER MMFF94 ");
    EXPECT_EQ(capture.text(), "");
}

// One flag word after a keyword string; which word, the mask looked at, the bits expected under it.
struct FlagCase {
    const char* keywords;
    int word;  // 1 flags, 2 flags2, 3 flags3
    // Only bits under the mask are compared, so a mask wider than the expected value also checks
    // that bits stay clear. ADD_H2 with mask 0x300000 and expected 0x200000 fails if 0x100000 is
    // set as well.
    uint32_t mask, expected;
};

// Any number other than 1 or 2 selects flags3, so a mistyped word number in a row reads flags3
// without complaint.
uint32_t flagWord(const MmMolecule& mol, int word) {
    return word == 1 ? mol.flags : word == 2 ? mol.flags2 : mol.flags3;
}

// FARMPM=n is OR-ed into bits 8 to 10 as n times 0x100, and the bare word acts as 2. FARMPM=3 then
// FARMPM=4 gives 0x300 | 0x400 = 0x700, whereas FARMPM=5 then FARMPM=1 stays at 0x500 because
// 0x100 is already set.
TEST(ForceFieldKeywords, FlagBits) {
    const FlagCase kCases[] = {
        {"FMISSING", 1, 0x1000, 0x1000},
        {"DEFZERO", 1, 0x400, 0x400},
        {"MMFF_CN_TORSION_FIX", 2, 0x1000, 0x1000},
        {"ADD_H2", 2, 0x300000, 0x200000},
        {"ADD_H1 ADD_H2", 2, 0x300000, 0x300000},  // OR-ed, not replaced
        {"MMFFAQ", 3, 0x400000, 0x400000},
        {"MMFFAQ", 2, kVariant, 0},
        {"TEST_CLOGP", 2, 0x800000, 0x800000},
        {"LOGP=MMFF94", 2, 0x800000, 0x800000},
        {"LOGP=XLOGP", 2, 0x800000, 0},
        {"USE_MASA_NB", 2, 0x400000, 0x400000},
        {"USE_MASA_NB USE_SORTED_NB", 2, 0x400000, 0},
        {"FARMPM", 2, 0x700, 0x200},
        {"FARMPM=1", 2, 0x700, 0x100},
        {"FARMPM=2", 2, 0x700, 0x200},
        {"FARMPM=5", 2, 0x700, 0x500},
        // The far-field words accumulate: nothing clears the method bits before a word.
        {"FARMPM=3 FARMPM=4", 2, 0x700, 0x700},
        {"FARMPM=5 FARMPM=1", 2, 0x700, 0x500},
        {"FARMPM=1 FARMPM=2", 2, 0x700, 0x300},
        {"FARMPM=2 FARMPM=4", 2, 0x700, 0x600},
    };
    for (const FlagCase& c : kCases) {
        SCOPED_TRACE(c.keywords);
        auto mol = freshRecord();
        // A failed ASSERT leaves the whole test, so the rows after it are not run; the trace above
        // names the row that stopped it.
        ASSERT_EQ(parse(mol.get(), c.keywords), 0);
        EXPECT_EQ(flagWord(*mol, c.word) & c.mask, c.expected);
    }
}

TEST(ForceFieldKeywords, RangesAndReals) {
    struct Case {
        const char* keywords;
        // A pointer to member lets one table check a different option in each row, and lets a
        // keyword that sets several options have one row for each of them.
        double MmOptions::*field;
        double expected;
    };
    // CUT_OFF=12 sets both cut-offs, the first 2 below the second: 10 and 12. The CUT_OFF=1.5 rows
    // therefore show the starting values, 7 and 9.5. Likewise the FARELECT2=40 row for
    // farElectRange checks that the other range keeps its 2e32.
    const Case kCases[] = {
        {"CUT_OFF=12", &MmOptions::vdwCutoff, 10.0},
        {"CUT_OFF=12", &MmOptions::vdwCutoff2, 12.0},
        {"CUT_OFF=1.5", &MmOptions::vdwCutoff, 7.0},  // 2 Å or less changes nothing
        {"CUT_OFF=1.5", &MmOptions::vdwCutoff2, 9.5},
        {"VDW=6.5", &MmOptions::vdwCutoff, 6.5},
        {"VDW2=8.25", &MmOptions::vdwCutoff2, 8.25},
        {"BUFFER=0.3", &MmOptions::bufferPercent, 0.3},
        {"TOUCH=1.5", &MmOptions::touchRange, 1.5},
        {"NEAR=9", &MmOptions::nearRange, 9.0},
        {"FAR=14", &MmOptions::farRange, 14.0},
        {"LONGVDW", &MmOptions::vdwCutoff, 50.0},
        {"LONGVDW", &MmOptions::vdwCutoff2, 80.0},
        {"LONGVDW", &MmOptions::nearRange, 15.0},
        {"LONGVDW", &MmOptions::farRange, 100.0},
        {"KEEPFARELECT", &MmOptions::farElectRange, 2e34},
        {"KEEPFARELECT", &MmOptions::farElect2Range, 4e36},
        {"FARELECT=20", &MmOptions::farElectRange, 20.0},
        {"FARELECT2=40", &MmOptions::farElect2Range, 40.0},
        {"FARELECT2=40", &MmOptions::farElectRange, 2e32},
        {"FARELECT", &MmOptions::farElectRange, -1.0},
        {"AROMOOPSUM=4.5", &MmOptions::aromOopSum, 4.5},
        {"GRID_STEP=2", &MmOptions::gridStep, 2.0},
        {"GRID_ALPHA=0.25", &MmOptions::gridAlpha, 0.25},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        auto mol = freshRecord();
        ASSERT_EQ(parse(mol.get(), c.keywords), 0);
        // The .* operator binds more loosely than -> and the plain dot, so this reads the member
        // chosen by c.field from mol->options without parentheses.
        EXPECT_DOUBLE_EQ(mol->options.*c.field, c.expected);
    }

    // One record is parsed twice here, because the second call has to undo settings left by the
    // first.
    auto mol = freshRecord();
    ASSERT_EQ(parse(mol.get(), "MAINTAIND0 ADDFROZENLP FLAG_COLLISIONS FLAG_HBONDS"), 0);
    EXPECT_EQ(mol->options.d0Mode, 1);
    EXPECT_EQ(mol->options.addFrozenLp, 1);
    EXPECT_EQ(mol->periodic.flagCollisions, 1);
    EXPECT_EQ(mol->periodic.flagHBonds, 1);
    // Order matters: FLAG_NONE comes first, so the FLAG_HYDROGEN after it leaves flagHBonds at 1
    // while flagCollisions drops to 0.
    ASSERT_EQ(parse(mol.get(), "FREED0 FLAG_NONE FLAG_HYDROGEN"), 0);
    EXPECT_EQ(mol->options.d0Mode, 0);
    EXPECT_EQ(mol->periodic.flagCollisions, 0);
    EXPECT_EQ(mol->periodic.flagHBonds, 1);
}

TEST(ForceFieldKeywords, ValuesThatDoNotReadEndTheCallAtOnce) {
    const char* const kWords[] = {"CUT_OFF=abc", "VDW=x", "FARELECT2=none", "AROMOOPSUM=?"};
    for (const char* words : kWords) {
        SCOPED_TRACE(words);
        MessageCapture capture;
        auto mol = freshRecord();
        mol->flags |= kMmEcho;  // echo on: returning at once prints no closing newline
        // The bad word sits between two force-field words with different codes, 10 for MMFF94 and
        // 20 for SYBYL, so the final code tells how far the parser got.
        const std::string text = std::string("MMFF94 ") + words + " SYBYL";
        EXPECT_EQ(parse(mol.get(), text.c_str()), 4);
        EXPECT_EQ(mol->options.forceFieldCode,
                  10);  // the word before keeps its effect, the one after is not read
        std::string upper = words;
        // The message quotes the word after the parser has upper-cased it, so CUT_OFF=abc is
        // reported as CUT_OFF=ABC. The cast to unsigned char is needed because toupper is
        // undefined for negative char values.
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const std::string expected = "\n Invalid option for '" + upper + "'\n";
        // Without this check a shorter text would make the unsigned subtraction below wrap around,
        // and substr would throw. Only the end is compared, so earlier output is allowed but
        // anything printed after the message fails the test.
        ASSERT_GE(capture.text().size(), expected.size());
        EXPECT_EQ(capture.text().substr(capture.text().size() - expected.size()), expected);
    }
}

// The solvent model is a small number: NONE 0, SASA_FG 1, SM50R or SM5OR 2, SM50RCHEAP 3,
// EXPLICIT_WATER 4. SOLVENT= and ADDSOLVENT= store it in flags2 and POSTSOLVENT= stores it in
// postSolventModel, and the NONE rows show that clearing flags2 and clearing postSolventModel take
// different words or starting values.
TEST(ForceFieldKeywords, Solvation) {
    constexpr uint32_t kOpt = kMmOptimise;
    constexpr uint32_t kNoBad = kMmAcceptUnknownWords;
    // Printed when a SOLVENT= word is dropped while kMmOptimise or kMm2Dynamics is set. The status
    // stays 0, so callers cannot tell from the return value that the word had no effect.
    const char* const kWarning =
        "\nWARNING: Ignoring SOLVENT keyword.\n         Try ADDSOLVENT or turn off optimization\n";
    struct Case {
        Pre pre;
        const char* keywords;
        int status;
        uint32_t solvent;  // flags2 bits 0-2 after
        int postSolvent;   // low bits of postSolventModel after
        const char* message;
        const char* accepted;
    };
    // With kMmAcceptUnknownWords set as well, the warning is replaced by silence, and by the DEBUG
    // line if bit 0 of flags is also on. The same flag makes POSTSOLVENT=FOO succeed: the word is
    // recorded and the earlier model 2 stays in place.
    const Case kCases[] = {
        {{}, "DEFUNITS=KJ POSTSOLVENT=SM50R", 0, 0, 2, "", "DEFUNITS=KJ POSTSOLVENT=SM50R "},
        {{0, 0, 2}, "SOLVENT=SASA_FG", 0, 1, 0, "", "SOLVENT=SASA_FG "},
        {{0, 0, 2}, "ADDSOLVENT=SM5OR", 0, 2, 0, "", "ADDSOLVENT=SM5OR "},
        {{}, "SOLVENT=SM50RCHEAP", 0, 3, 0, "", "SOLVENT=SM50RCHEAP "},
        {{}, "SOLVENT=EXPLICIT_WATER", 0, 4, 0, "", "SOLVENT=EXPLICIT_WATER "},
        {{0, 3, 2}, "SOLVENT=NONE", 0, 0, 0, "", "SOLVENT=NONE "},
        {{0, 3, 2}, "POSTSOLVENT=NONE", 0, 3, 0, "", "POSTSOLVENT=NONE "},
        {{0, 0, 0x10}, "POSTSOLVENT=SASA_FG", 0, 0, 0x11, "", "POSTSOLVENT=SASA_FG "},
        // While the geometry moves a SOLVENT= word is ignored, not recorded; ADDSOLVENT= still applies.
        {{kOpt, 1, 0}, "SOLVENT=SM50R", 0, 1, 0, kWarning, ""},
        {{0, kMm2Dynamics, 0}, "SOLVENT=SM50R", 0, 0, 0, kWarning, ""},
        {{kOpt, 0, 2}, "ADDSOLVENT=SM50R", 0, 2, 0, "", "ADDSOLVENT=SM50R "},
        {{kOpt | kNoBad, 0, 0}, "SOLVENT=SM50R", 0, 0, 0, "", ""},
        {{kOpt | kNoBad | 1, 0, 0},
         "SOLVENT=SM50R",
         0,
         0,
         0,
         "DEBUG: property SOLVENT keyword ignored\n",
         ""},
        {{}, "POSTSOLVENT=FOO", 4, 0, 0, "\nInvalid Solvation Method 'FOO'  (POSTSOLVENT=FOO)\n", ""},
        {{}, "SOLVENT=sm50r", 0, 2, 0, "", "SOLVENT=SM50R "},  // upper-cased outside quotes
        {{kNoBad, 0, 2}, "POSTSOLVENT=FOO", 0, 0, 2, "", "POSTSOLVENT=FOO "},
        // A quoted value keeps its case, and the model names are compared exactly.
        {{}, "SOLVENT='sm50r'", 4, 0, 0, "\nInvalid Solvation Method 'sm50r'", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MessageCapture capture;
        auto mol = freshRecord(c.pre);
        EXPECT_EQ(parse(mol.get(), c.keywords), c.status);
        EXPECT_EQ(mol->flags2 & 7u, c.solvent);
        // The whole field is compared, not just the model number, so bits above it must survive:
        // starting from 0x10, SASA_FG gives 0x10 | 1 = 0x11.
        EXPECT_EQ(mol->options.postSolventModel, c.postSolvent);
        expectPrinted(capture, c.message);
        // For rows that fail, the empty accepted string is only a filler and is not compared.
        if (c.status == 0) {
            EXPECT_EQ(mol->acceptedKeywords, c.accepted);
        }
    }
}

TEST(ForceFieldKeywords, IgnoredSolventWordIsNotEchoed) {
    MessageCapture capture;
    auto mol = freshRecord({kMmOptimise | 0x100, 0, 0});
    EXPECT_EQ(parse(mol.get(), "SOLVENT=SM50R MMFF94"), 0);
    EXPECT_NE(capture.text().find("KEYWORDS: MMFF94 \n"), std::string::npos) << capture.text();
    // The warning mentions SOLVENT too, but without the value and the trailing space that follow
    // an echoed word, so this search can only match the echo.
    EXPECT_EQ(capture.text().find("SOLVENT=SM50R "), std::string::npos) << capture.text();
}

TEST(ForceFieldKeywords, FfHint) {
    {
        MessageCapture capture;
        auto mol = freshRecord();
        // The value must contain ~~; without it the call fails and no hint is counted.
        EXPECT_EQ(parse(mol.get(), "FFHINT=1.2"), 4);
        EXPECT_EQ(capture.text(), "Expected a double ~~ in 'FFHINT=1.2'\n");
        EXPECT_EQ(mol->hintCount, 0);
    }
    auto mol = freshRecord();
    ASSERT_EQ(parse(mol.get(), "FFHINT=c~~1.2"), 0);
    ASSERT_EQ(mol->hintCount, 1);
    // The hint is kept as one string, separator and number included, after upper-casing, which
    // turns c into C.
    EXPECT_STREQ(mol->hintNames.data(), "C~~1.2");
    // Without the record's hint table the word has no effect.
    int32_t cycles = 0;
    // Calls the parser directly so that null can be passed for the trailing arguments. The count
    // stays at the 1 left by the parse above rather than rising to 2, and the call still succeeds.
    EXPECT_EQ(parseMmKeywords("FFHINT=N~~2", mol.get(), &cycles, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(mol->hintCount, 1);
}

// The quoted path keeps its case and its space, and it does not end the word early: MMFF94 after
// it is still read and is the only word in the accepted list.
TEST(ForceFieldKeywords, SolventBoxFileIsNotRecorded) {
    auto mol = freshRecord();
    ASSERT_EQ(parse(mol.get(), "ADD2SOLVBOX='/tmp/Water Box.xyz' MMFF94"), 0);
    EXPECT_STREQ(mol->solventBoxFile, "/tmp/Water Box.xyz");
    EXPECT_EQ(mol->acceptedKeywords, "MMFF94 ");
}

// What the runner of the parser's logP requests saw, and when: the record's print level at the call tells
// whether the words after the request had been applied.
struct SeenRequest {
    zq::molecule::LogPRequestKind kind;
    // Held as own strings because the record's request list is empty again by the time the test
    // looks at them.
    std::string text, argument;
    bool logD;
    double trainValue;
    int printLevel;
};
std::vector<SeenRequest> g_seen;
// The runner receives only the request, so the record it reads the print level from is handed over
// here. It must point at the record being parsed before each parse that can reach the runner.
MmMolecule* g_watched = nullptr;
int g_failAt = -1;  // the request (from 0) that fails with 7

// The request is stored before the index is compared, so size minus 1 is its own position and a
// failing request is still counted in g_seen. A g_failAt of -1 matches no position, so every
// request succeeds.
int recordingRunner(const zq::molecule::LogPRequest& r) {
    g_seen.push_back({r.kind, r.text, r.argument, r.logD, r.trainValue, mmPrintLevel(g_watched)});
    return static_cast<int>(g_seen.size()) - 1 == g_failAt ? 7 : 0;
}

// The handler only records: the requests of a text reach the runner in order once the whole text is parsed,
// the record keeps none of them, and the force-field part applies at the word as before.
TEST(ForceFieldKeywords, LogPRequestsRunAfterTheText) {
    using Kind = zq::molecule::LogPRequestKind;
    zq::molecule::setLogPRequestRunner(&recordingRunner);
    g_seen.clear();
    g_failAt = -1;
    auto mol = freshRecord();
    g_watched = mol.get();
    MessageCapture capture;
    ASSERT_EQ(parse(mol.get(), "MMFF94_LOGP=StartModel MMFF94_LOGD=SETMODEL:My.lgp MMFF94_LOGP=-2.25 "
                               "MMFF94_LOGP=write:/tmp/Out.lgp MMFF94_LOGP=BUILDMODEL PRINTLEV=3"),
              0);
    EXPECT_EQ(capture.text(), "");
    // Stops the test on a wrong count, since the checks below index g_seen directly.
    ASSERT_EQ(g_seen.size(), 5u);
    const Kind kinds[] = {Kind::kStartModel, Kind::kSetModel, Kind::kTrainValue, Kind::kWriteModel,
                          Kind::kBuildModel};
    // The text is the value with its case kept, even without quotes, while the kind is recognised
    // in either case: StartModel and BUILDMODEL both match.
    const char* const texts[] = {"StartModel", "SETMODEL:My.lgp", "-2.25", "write:/tmp/Out.lgp", "BUILDMODEL"};
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_seen[i].kind, kinds[i]);
        EXPECT_EQ(g_seen[i].text, texts[i]);
        EXPECT_EQ(g_seen[i].printLevel, 3);  // PRINTLEV=3 came last in the text
    }
    EXPECT_EQ(g_seen[1].argument, "My.lgp");
    // The MMFF94_LOGD spelling is what sets logD; the kind of request is worked out the same way
    // for both words.
    EXPECT_TRUE(g_seen[1].logD);
    EXPECT_DOUBLE_EQ(g_seen[2].trainValue, -2.25);
    EXPECT_EQ(g_seen[3].argument, "/tmp/Out.lgp");
    EXPECT_TRUE(mol->logPRequests.empty());
    EXPECT_EQ(mol->options.forceFieldCode, 10);

    // A request that fails ends the rest with the problem message and status 4; its word and those after it
    // leave the word list, as when the parse stopped at it. Requests before a word that ends the parse at once
    // are still carried out.
    g_seen.clear();
    // Position 1 is BuildModel, so 1.5 and BuildModel reach the runner and 2.5 does not. NOSYMTRY
    // is dropped from the accepted list as well, although it is not a request.
    g_failAt = 1;
    auto failing = freshRecord();
    g_watched = failing.get();
    MessageCapture failCapture;
    EXPECT_EQ(parse(failing.get(), "OPT MMFF94_LOGP=1.5 MMFF94_LOGP=BuildModel MMFF94_LOGP=2.5 NOSYMTRY"), 4);
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(failing->acceptedKeywords, "OPT MMFF94_LOGP=1.5 ");
    EXPECT_NE(failCapture.text().find("\nProblem setting up LOGP calculation (7) 'BuildModel'\n"),
              std::string::npos)
        << failCapture.text();
    g_seen.clear();
    // With the runner succeeding again, the status 4 below can only come from the unreadable
    // CUT_OFF value.
    g_failAt = -1;
    auto stopped = freshRecord();
    g_watched = stopped.get();
    EXPECT_EQ(parse(stopped.get(), "MMFF94_LOGP=STARTMODEL CUT_OFF=ABC"), 4);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].kind, Kind::kStartModel);

    // Without a runner (a program that installed no engine) a request fails with its own message.
    zq::molecule::setLogPRequestRunner(nullptr);
    auto bare = freshRecord();
    MessageCapture bareCapture;
    EXPECT_EQ(parse(bare.get(), "MMFF94_LOGP=STARTMODEL"), 4);
    EXPECT_NE(bareCapture.text().find("No cLogP model in this program for 'STARTMODEL'"), std::string::npos);
    EXPECT_EQ(parse(bare.get(), "MMFF94_LOGP"), 0);  // no value: nothing to carry out
}

// The families of every force-field code the keyword parser produces.
TEST(FfFamily, EveryKeywordCodeFallsInItsFamilies) {
    using T = FfTyping;
    using K = FfNbKernel;
    struct Case {
        const char* keywords;
        int code;
        FfTyping typing;
        FfNbKernel kernel;
        // These are separate from the kernel: codes 56 and 59 have polarStores set although their
        // kernel is kBuffered.
        bool polarStores, harmonicAngles;
    };
    // MMFFUB=n sets code 10 + n, which reaches codes that have no keyword of their own and tests
    // both sides of a boundary. From 55 to 56 the typing changes from kAmber to kOther, and from
    // 59 to 60 polarStores goes off.
    const Case kCases[] = {
        {"PURE", 0, T::kMmff, K::kBuffered, false, false},
        {"XONLY", 1, T::kXOnly, K::kBuffered, false, false},
        {"MMFF94", 10, T::kMmff, K::kBuffered, false, false},
        {"MMFF94S", 10, T::kMmff, K::kBuffered, false, false},
        {"MMFFUB", 11, T::kMmff, K::kPlain, false, false},
        {"MMFFUB=0", 10, T::kMmff, K::kBuffered, false, false},
        {"MMFFUB=2", 12, T::kMmff, K::kPolar, true, false},
        {"MMFFUB=3", 13, T::kOther, K::kBuffered, false, false},
        {"MMFFUB=9", 19, T::kOther, K::kBuffered, false, false},
        {"SYBYL", 20, T::kSybyl, K::kSybyl, false, true},
        {"CHARMM", 40, T::kCharmm, K::kPlain, false, true},
        {"AMBER98", 50, T::kAmber, K::kPlain, false, true},
        {"MMFFUB=41", 51, T::kAmber, K::kPolar, true, true},
        {"AMBER99", 52, T::kAmber, K::kPolar, true, true},
        {"MMFFUB=45", 55, T::kAmber, K::kPolar, true, true},
        {"MMFFUB=46", 56, T::kOther, K::kBuffered, true, false},
        {"MMFFUB=49", 59, T::kOther, K::kBuffered, true, false},
        {"MMFFUB=50", 60, T::kOther, K::kBuffered, false, false},
        {"MM4EXT", 128, T::kMm4External, K::kBuffered, false, false},
        {"MM4INT0", 128, T::kMm4External, K::kBuffered, false, false},
        {"MM4INT1", 129, T::kMm4External, K::kBuffered, false, false},
        {"MM4", 130, T::kMm4, K::kBuffered, false, false},
        {"MM4INT3", 131, T::kMm4, K::kBuffered, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        MessageCapture capture;
        auto mol = freshRecord();
        ASSERT_EQ(parse(mol.get(), c.keywords), 0);
        // Checked before the families, so a wrong code from the parser is not mistaken for a wrong
        // classification.
        ASSERT_EQ(mol->options.forceFieldCode, c.code);
        // The families depend on the code alone, so MMFF94 and MMFF94S, which share code 10 and
        // differ in the variant bit, get the same answer.
        const FfFamily f = ffFamily(c.code);
        EXPECT_EQ(f.typing, c.typing);
        EXPECT_EQ(f.kernel, c.kernel);
        EXPECT_EQ(f.polarStores, c.polarStores);
        EXPECT_EQ(f.harmonicAngles, c.harmonicAngles);
    }
}

}  // namespace
