// Tests of the dynamics, periodic box, energy profile, conformer search and alignment keywords.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "runtime/messages.h"
#include "testsupport/test_support.h"

using zq::molecule_io::parseMmKeywords;

namespace {

using zq::test::MessageCapture;

// Builds one record per keyword string, so a value left by one row can't satisfy or spoil the
// next. The caller owns it through the unique_ptr, and it is freed at the end of the loop pass.
std::unique_ptr<MmMolecule> freshRecordKeywordsDynamics() {
    auto mol = std::make_unique<MmMolecule>();
    // Defaults have to be in place before parsing. Rows with a refused keyword still compare a
    // field afterwards, as SAVETEMP=2.9 does with a refresh time of 0.25, and the full-word row in
    // FlagBits needs flags3 to start without stray bits.
    initMmDefaults(mol.get());
    return mol;
}

// Hands back the parser's status unchanged. The hint list's pointer, count and capacity go in by
// address from the same record, so the three stay in step if the parser changes them. Callers that
// don't care about the cycle limit leave cycles null and a local zero takes its place. A caller
// that passes a pointer must set the value first, since the parser may leave it as it was.
int parse(MmMolecule* mol, const char* text, int32_t* cycles = nullptr) {
    int32_t scratch = 0;
    return parseMmKeywords(text, mol, cycles ? cycles : &scratch, &mol->hintNames, &mol->hintCount,
                           &mol->hintCapacity);
}

// The energy window expected after METHOD=THOROUGH, KEEPALL and PRUNEMETHOD=3. It is finite but
// far above a real conformer energy, so it works as no window at all. It is compared like the
// other doubles, so it has to match the value the parser stores.
constexpr double kEverything = 9.999e100;

// One value of the record after a keyword string, read as a double.
struct ValueCase {
    // The whole string goes to the parser in one call, so a row can test how keywords affect each
    // other and whether their order matters.
    const char* keywords;
    int status;
    // A plain function pointer, which a lambda without captures converts to. Integer fields are
    // multiplied by 1.0 to fit the double result. Some getters pack several fields into one
    // number: GENSTEPS=1,2;3 reads as 1 + 10*2 + 100*3 = 321, so swapped slots would show.
    double (*get)(const MmMolecule&);
    // Compared whatever the status is. In a row that expects a refusal this is what the field must
    // still hold: 7.5 after WINDOW=7.5 MAXENERGY=abc.
    double expected;
};

// The checks are EXPECTs, so one wrong row doesn't hide the rows after it, and the trace names the
// keyword string that failed. The array reaches this function as a pointer, which is why its
// length comes separately.
void runValueCases(const ValueCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ValueCase& c = cases[i];
        SCOPED_TRACE(c.keywords);
        MessageCapture capture;  // keeps the expected refusals off the test output
        auto mol = freshRecordKeywordsDynamics();
        EXPECT_EQ(parse(mol.get(), c.keywords), c.status);
        // Equality within a few units in the last place, because values such as TIME_STEP=2
        // becoming 0.002 go through decimal conversion or scaling. A NaN in the record fails here,
        // since it equals nothing.
        EXPECT_DOUBLE_EQ(c.get(*mol), c.expected);
    }
}

// Keyword strings whose printed text is checked; "" means nothing is printed.
struct MessageCase {
    const char* keywords;
    int status;
    // The complete output, not a fragment: leading spaces or newlines, the final newline and the
    // bounds as printed are all part of the comparison. Rewording a parser message means changing
    // its row here.
    const char* message;
};

void runMessageCases(const MessageCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const MessageCase& c = cases[i];
        SCOPED_TRACE(c.keywords);
        // Has to exist before the parser runs, because its text is read back right after. It is
        // declared inside the loop so that output from one row isn't counted in the next.
        MessageCapture capture;
        auto mol = freshRecordKeywordsDynamics();
        EXPECT_EQ(parse(mol.get(), c.keywords), c.status);
        EXPECT_EQ(capture.text(), c.message);
    }
}

struct FlagCaseKeywordsDynamics {
    const char* keywords;
    int word;  // 1 flags, 2 flags2, 3 flags3
    // Bits outside mask are ignored; bits inside it that expected leaves out must be clear. A mask
    // wider than the expected value therefore proves an absence: USEPHARM must give 0x1800000
    // under 0x5800000, so bit 0x4000000 stays off, while USESTRUCTURE turns on all three bits.
    uint32_t mask, expected;
};

// Checks which bits a keyword sets, and which it takes back from keywords before it. The box bits
// 0x10000 and 0x20000 replace one another, so the later of PBC and SOFTWALL wins and VACUME clears
// both. A size such as CUBE=20 gives way to an earlier PBC: the result is 0x10000, not 0x20000.
TEST(DynamicsKeywords, FlagBits) {
    // The row with mask 0xFFFFFFFF compares the whole of flags3. KEEPSYMMETRY sets 0x80,
    // IGNORESPIRO 0x8 and FINDBOATS 0x400; SKIPBOATS then removes 0x400, which leaves 0x88. A new
    // default bit in flags3 would break that row even if these keywords still worked.
    const FlagCaseKeywordsDynamics kCases[] = {
        {"OPT DYNAMICS", 2, kMm2Dynamics, kMm2Dynamics},
        {"OPT DO_DYNAMICS", 1, kMmOptimise, 0},
        {"NEW_VELOCITIES", 1, 0x100000, 0x100000},
        {"PBC", 2, 0x30000, 0x10000},
        {"SOFTWALL BOXPBC", 2, 0x30000, 0x10000},
        {"PBC SOFTWALL", 2, 0x30000, 0x20000},
        {"PBC VACUME", 2, 0x30000, 0},
        {"SOFTWALL VAC", 2, 0x30000, 0},
        {"CUBE=20", 2, 0x30000, 0x20000},  // a size alone puts up a soft wall
        {"PBC CUBE=20", 2, 0x30000, 0x10000},
        {"BOX_XYZ=10,20,30", 2, 0x30000, 0x20000},
        {"EXTERNAL_FIELD=GRAVITY", 2, 0x40000, 0x40000},
        {"EXTERNAL_FIELD=GRAVITY EXTERNAL_FIELD=NONE", 2, 0x40000, 0},
        {"EXTERNAL_FIELD=2 EXTERNAL_FIELD=0", 2, 0x40000, 0},
        {"CONFANAL", 1, 0x220, 0x220},
        {"CONFANAL", 3, 0x800, 0x800},  // no properties after a plain conformer analysis
        {"CONFANAL DOPROPS", 3, 0x800, 0},
        {"KEEPSYMMETRY", 3, 0x80, 0x80},
        {"SKIPPROPS", 3, 0x800, 0x800},
        {"SKIPPROP DOPROPS", 3, 0x800, 0},
        {"METHOD=THOROUGH", 3, 0x4200, 0x4200},
        {"SLCONFANAL", 3, 0x200200, 0x200200},
        {"DRYRUN", 3, 0x20000, 0x20000},
        {"EXECUTE=SINGLECONF", 3, 0x20000, 0x20000},
        {"NOMECHPREOPT", 3, 0x10000, 0x10000},
        {"NOMECHPREOPT DOMECHPREOPT", 3, 0x10000, 0},
        {"OPT RIGIDONLY", 1, kMmOptimise, 0},
        {"RIGIDONLY", 3, 0x10000, 0x10000},
        {"KEEPALL", 3, 0x200, 0x200},
        {"KEEPDEGENERATE", 3, 0x2000000, 0x2000000},
        {"IGNORESPIRO", 3, 0x8, 0x8},
        {"IGNORESPIRO TRACKSPIRO", 3, 0x8, 0},
        {"USEPHARM", 3, 0x5800000, 0x1800000},
        {"USESTRUCTURE", 3, 0x5800000, 0x5800000},
        {"FINDBOATS", 3, 0x400, 0x400},
        // SKIPBOA* takes back only what FINDBOA* set.
        {"KEEPSYMMETRY IGNORESPIRO FINDBOATS SKIPBOATS", 3, 0xFFFFFFFF, 0x88},
        {"IGNORE_USERSELECTION", 3, 0x80000, 0x80000},
        {"IGNOREUSERSELECTION", 3, 0x80000, 0x80000},
        {"IGNORENOES", 3, 0x1000, 0x1000},
        {"MATCHENANTIOMER", 3, 0x8000000, 0x8000000},
        {"MATCHENANTIOMER KEEPENANTIOMER", 3, 0x8000000, 0},
        {"ALIGNPHARM", 2, 0x8000000, 0x8000000},
        {"TESTALIGNMENT NOCFDALIGN", 2, 0x8000000, 0},
        {"DYNCON", 1, kMmOptimise, kMmOptimise},
        {"FFGEN", 1, kMmOptimise, kMmOptimise},
    };
    for (const FlagCaseKeywordsDynamics& c : kCases) {
        SCOPED_TRACE(c.keywords);
        auto mol = freshRecordKeywordsDynamics();
        // An ASSERT, so the first string that isn't accepted ends the test and later rows don't
        // run. Only accepted strings belong in this table.
        ASSERT_EQ(parse(mol.get(), c.keywords), 0);
        // A word other than 1 or 2 reads flags3, so a mistyped selector isn't reported as such; it
        // compares the wrong word.
        const uint32_t word = c.word == 1 ? mol->flags : c.word == 2 ? mol->flags2 : mol->flags3;
        EXPECT_EQ(word & c.mask, c.expected);
    }
}

// The cycle limit follows the simulation time only with dynamics; without it the caller's limit is left.
TEST(DynamicsKeywords, SimulationTimeSetsTheCycleLimitOnlyWithDynamics) {
    struct Case {
        const char* keywords;
        // cycleLimit is what the parser writes through the caller's pointer, optCycles what it
        // leaves in the record. They agree when the keywords give a limit. When they give none,
        // the caller's 0 is untouched while the record holds 25.
        int32_t cycleLimit, optCycles;
    };
    // The count is time over step, both in picoseconds, plus 2: 10 / 0.002 = 5000, giving 5002.
    // TIME_STEP is in femtoseconds, so 0.5 with a time of 1e7 asks for 2e10 steps and is held at
    // INT32_MAX. The row just under the limit gives 2147.483644 / 1e-6 = 2147483644, plus 2, one
    // below INT32_MAX. DYNAMICS may come before or after the time with the same result, so the
    // count can't be settled when SIM_TIME is read.
    const Case kCases[] = {
        {"DYNAMICS SIM_TIME=10 DYN_STEP=0.002", 5002, 5002},
        {"SIM_TIME=10 DYN_STEP=0.002 DYNAMICS", 5002, 5002},
        {"TIME_STEP=3 DYNAMICS SIM_TIME=1", 335, 335},  // 333.33 steps, truncated, plus 2
        // Past the step counter the count saturates, for the run's set-up check to refuse.
        {"TIME_STEP=0.5 DYNAMICS SIM_TIME=1e7", INT32_MAX, INT32_MAX},
        {"DYN_STEP=1e-6 DYNAMICS SIM_TIME=2147.483644", INT32_MAX - 1, INT32_MAX - 1},
        {"SIM_TIME=10", 0, 25},
        {"SIM_TIME=10 DYN_STEP=0.002", 0, 25},
        {"DYNAMICS SIM_TIME=0", 0, 25},
        {"SIM_TIME=10 OPTCYCLE=50 DYNAMICS", 50, 50},  // a count given after the time stays
        {"DYNAMICS SIM_TIME=10 OPTCYCLE=50", 50, 50},
        {"DYNAMICS SIM_TIME=10 SOPT", 0, 25},  // dynamics turned off again: the usual limit
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        auto mol = freshRecordKeywordsDynamics();
        // Zero stands for no limit given. Finding it still zero after the parse shows that the
        // parser didn't write a limit of its own.
        int32_t cycles = 0;
        ASSERT_EQ(parse(mol.get(), c.keywords, &cycles), 0);
        EXPECT_EQ(cycles, c.cycleLimit);
        EXPECT_EQ(mol->options.optCycles, c.optCycles);
    }

    // Through setMmKeys: with no limit from the keywords the usual one from the atom count applies.
    auto plain = freshRecordKeywordsDynamics();
    // Set before setMmKeys because the usual limit is worked out from it during that call. With 10
    // atoms the expected limit is 120 + 100 = 220.
    plain->maxAtoms = 10;
    ASSERT_EQ(setMmKeys(plain.get(), "SIM_TIME=10"), 0);
    EXPECT_EQ(plain->maxCycles, 12 * 10 + 10 * 10);
    auto dynamics = freshRecordKeywordsDynamics();
    dynamics->maxAtoms = 10;
    ASSERT_EQ(setMmKeys(dynamics.get(), "DYNAMICS SIM_TIME=10 DYN_STEP=0.002"), 0);
    // The same 10 atoms would give 220, so 5002 shows that a limit derived from the simulation
    // time takes precedence over the one from the atom count.
    EXPECT_EQ(dynamics->maxCycles, 5002);
}

// Checks the stored value, its unit and what a repeated or refused keyword leaves behind.
// TIME_STEP=2 is stored as 0.002 while DYN_STEP=0.004 is stored as given. BAROSTAT and NH_W write
// one field, THERMOSTAT and NH_Q another, so within such a pair the keywords are two spellings of
// one setting.
TEST(DynamicsKeywords, DynamicsAndBoxValues) {
    // A missing second number in MULTISTEP leaves the earlier one: 4,7 followed by 5 keeps the
    // inner count 7. BOX_XYZ with two sizes is refused before boxX is written. NVT resets
    // hEnsemble to -1, so H_NPT ahead of it is lost, whereas H_NPH after it gives 3 and leaves
    // ensembleKind at 1. SAVETEMP shares refreshTime with REFRESH_TIME but takes whole numbers, so
    // 2.9 is refused rather than cut to 2.
    const ValueCase kCases[] = {
        {"TIME_STEP=2", 0, [](const MmMolecule& m) { return m.options.timeStep; }, 0.002},
        {"DYN_STEP=0.004", 0, [](const MmMolecule& m) { return m.options.timeStep; }, 0.004},
        {"DYN_TEMP=310", 0, [](const MmMolecule& m) { return m.options.initialTemperature; }, 310.0},
        {"TEMP_INIT=250", 0, [](const MmMolecule& m) { return m.options.initialTemperature; }, 250.0},
        {"MULTISTEP=4,2", 0, [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepRecipe; }, 4.0},
        {"MULTISTEP=4,2", 0, [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepInnerCount; }, 2.0},
        {"MULTISTEP=4,0x10", 0, [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepInnerCount; },
         16.0},
        {"MULTISTEP=4,7 MULTISTEP=5", 0,
         [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepInnerCount; }, 7.0},
        {"MULTISTEP=x", 4, [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepRecipe; }, 0.0},
        {"MULTISTEP=9", 0, [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepRecipe; }, 9.0},
        {"MULTISTEP=-3,4", 0, [](const MmMolecule& m) { return 1.0 * m.dynamics.multiStepInnerCount; }, 4.0},
        {"PRESSURE=1.5", 0, [](const MmMolecule& m) { return m.options.pressure; }, 1.5},
        {"WALL_SIGMA=0.2", 0, [](const MmMolecule& m) { return m.options.wallSigma; }, 0.2},
        {"WALL_EPS=0.01", 0, [](const MmMolecule& m) { return m.options.wallEpsilon; }, 0.01},
        {"CUBE=20", 0, [](const MmMolecule& m) { return m.boxX + m.boxY + m.boxZ; }, 60.0},
        {"BOX_XYZ=10,20,30", 0, [](const MmMolecule& m) { return m.boxY; }, 20.0},
        {"BOX_XYZ=10,20", 4, [](const MmMolecule& m) { return m.boxX; }, 0.0},
        {"NVE", 0, [](const MmMolecule& m) { return 1.0 * m.options.ensembleKind; }, 0.0},
        {"NPT", 0, [](const MmMolecule& m) { return 1.0 * m.options.ensembleKind; }, 3.0},
        {"NVT2", 0, [](const MmMolecule& m) { return 1.0 * m.options.ensembleKind; }, 11.0},
        {"NVTCOLL", 0, [](const MmMolecule& m) { return 1.0 * m.options.ensembleKind; }, 12.0},
        {"H_NPT NVT", 0, [](const MmMolecule& m) { return 1.0 * m.options.hEnsemble; }, -1.0},
        {"NVT H_NPH", 0, [](const MmMolecule& m) { return 1.0 * m.options.hEnsemble; }, 3.0},
        {"NVT H_NPH", 0, [](const MmMolecule& m) { return 1.0 * m.options.ensembleKind; }, 1.0},
        {"BAROSTAT=2.5", 0, [](const MmMolecule& m) { return m.dynamics.barostatTime; }, 2.5},
        {"NH_W=3", 0, [](const MmMolecule& m) { return m.dynamics.barostatTime; }, 3.0},
        {"THERMOSTAT=0.3", 0, [](const MmMolecule& m) { return m.dynamics.nhcTime; }, 0.3},
        {"NH_Q=0.4", 0, [](const MmMolecule& m) { return m.dynamics.nhcTime; }, 0.4},
        {"SHAKE_H_BOND", 0, [](const MmMolecule& m) { return 1.0 * m.options.shakeMode; }, 3.0},
        {"SHAKE_H_ANGLE_BOND", 0, [](const MmMolecule& m) { return 1.0 * m.options.shakeMode; }, 4.0},
        {"SHAKE_BOND NO_SHAKE", 0, [](const MmMolecule& m) { return 1.0 * m.options.shakeMode; }, 0.0},
        {"SHAKE_TOL=1e-6", 0, [](const MmMolecule& m) { return m.dynamics.shakeTolerance; }, 1e-6},
        {"EXTERNAL_FIELD=GRAVITY", 0, [](const MmMolecule& m) { return 1.0 * m.options.externalField; }, 1.0},
        {"EXTERNAL_FIELD=ELECTRIC", 0, [](const MmMolecule& m) { return 1.0 * m.options.externalField; },
         2.0},
        {"EXTERNAL_FIELD=2", 0, [](const MmMolecule& m) { return 1.0 * m.options.externalField; }, 2.0},
        // A kind the energy does not have would leave the field out of every run.
        {"EXTERNAL_FIELD=7", 4, [](const MmMolecule& m) { return 1.0 * m.options.externalField; }, 0.0},
        {"EXTERNAL_FIELD=-1", 4, [](const MmMolecule& m) { return 1.0 * m.options.externalField; }, 0.0},
        {"EXTERNAL_FIELD=3", 4,
         [](const MmMolecule& m) { return (m.flags2 & kMm2ExternalField) ? 1.0 : 0.0; }, 0.0},
        {"EXTERNAL_FIELD=FOO", 4, [](const MmMolecule& m) { return 1.0 * m.options.externalField; }, 0.0},
        {"FIELD_STRENGTH=0.5", 0, [](const MmMolecule& m) { return m.options.fieldStrength; }, 0.5},
        {"CHECKPOINTS=5", 0, [](const MmMolecule& m) { return 1.0 * m.run.checkpointEvery; }, 5.0},
        {"MAX_CHECKPOINT=3", 0, [](const MmMolecule& m) { return 1.0 * m.run.maxCheckpoints; }, 3.0},
        {"REFRESH_TIME=1.5 REFRESH_TIME", 0, [](const MmMolecule& m) { return m.options.refreshTime; }, 0.25},
        {"REFRESH_TIME=1.5", 0, [](const MmMolecule& m) { return m.options.refreshTime; }, 1.5},
        {"SAVETEMP=3", 0, [](const MmMolecule& m) { return m.options.refreshTime; }, 3.0},
        {"SAVETEMP=2.9", 4, [](const MmMolecule& m) { return m.options.refreshTime; }, 0.25},
    };
    // The count comes from the array itself, so adding a row needs no other change. This works
    // here because kCases is still an array in this scope, not a pointer.
    runValueCases(kCases, sizeof kCases / sizeof kCases[0]);
}

// Covers the profile keywords and the search settings they bring along. DYNCON sets type 4, a
// window of 5 and 100 conformers, but it doesn't replace a method chosen before it: GRID followed
// by DYNCON stays 1. Digits after PBC_CUBE become the method number, 95 for PBC_CUBE95, and
// without digits it is 90.
TEST(DynamicsKeywords, ProfileValues) {
    // GENSTEPS accepts commas and semicolons and fills its slots from the left. A later, shorter
    // list overwrites just the slots it names: 1,2,3 and then 4 gives 4 + 20 + 300 = 324. Signs
    // are kept, so -1,90;-180 gives -1 + 900 - 18000 = -17101. Limits depend on the slot: 10.5 is
    // refused in the first while 90 passes in the second. Refusal rows read the slot that had the
    // bad number, to show it wasn't stored.
    const ValueCase kCases[] = {
        {"DYNCONMETHOD=PBC_CUBE95", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 95.0},
        {"DYNCONMETHOD=PBC_CUBE", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 90.0},
        {"DYNCONMETHOD=GRID", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 1.0},
        {"DYNCONMETHOD=TOGETHER", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 2.0},
        {"DYNCONMETHOD=XXX", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 3.0},
        {"DYNCONMETHOD=GROUP", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 4.0},
        {"3DPLOT DYNCONMETHOD=SEQUENTIAL", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; },
         0.0},
        {"DYNCONMETHOD=GRID DYNCON", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 1.0},
        {"DYNCONMETHOD=FOO", 1, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 2.0},
        {"DYNCON", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 4.0},
        {"DYNCON", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, 5.0},
        {"DYNCON", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxConformers; }, 100.0},
        {"DYNCON", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchFlag; }, 0.0},
        {"SDYNCON", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchFlag; }, 1.0},
        {"3DPLOT", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 1.0},
        {"FFTEST", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 5.0},
        {"FFTEST", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchFlag; }, 1.0},
        {"FFGENERATE", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchFlag; }, 0.0},
        {"FFGEN", 0, [](const MmMolecule& m) { return 1.0 * m.search.dynconMethod; }, 1.0},
        {"GENSTEPS=1,2;3", 0,
         [](const MmMolecule& m) { return m.genSteps[0] + 10 * m.genSteps[1] + 100 * m.genSteps[2]; }, 321.0},
        {"GENSTEPS=1,2,3 GENSTEPS=4", 0,
         [](const MmMolecule& m) { return m.genSteps[0] + 10 * m.genSteps[1] + 100 * m.genSteps[2]; }, 324.0},
        {"GENSTEPS=X", 4, [](const MmMolecule& m) { return m.genSteps[0]; }, 0.0},
        // Half-widths past a bond's, angle's or dihedral's meaning, or not finite, walked to NaN targets.
        {"GENSTEPS=-1,90;-180", 0,
         [](const MmMolecule& m) { return m.genSteps[0] + 10 * m.genSteps[1] + 100 * m.genSteps[2]; },
         -17101.0},
        {"GENSTEPS=nan", 4, [](const MmMolecule& m) { return m.genSteps[0]; }, 0.0},
        {"GENSTEPS=0.01,1e308", 4, [](const MmMolecule& m) { return m.genSteps[1]; }, 0.0},
        {"GENSTEPS=0.01,1,inf", 4, [](const MmMolecule& m) { return m.genSteps[2]; }, 0.0},
        {"GENSTEPS=10.5", 4, [](const MmMolecule& m) { return m.genSteps[0]; }, 0.0},
    };
    runValueCases(kCases, sizeof kCases / sizeof kCases[0]);
}

// Many of these keywords share fields, so the table is mostly about who wins. CONF_SELECTION_RULE
// keeps the first rule given: TRIM then NORM stays 3. MAXMATCHES takes the last: 7 then 0 gives 0.
// A METHOD name the search doesn't know, such as B3LYP, is accepted with status 0 and leaves the
// search type at 0.
TEST(DynamicsKeywords, ConformerSearchValues) {
    // sparseFraction holds a count of conformers here, not a share. METHOD=SPARSE moves an earlier
    // MAXITER into it, so 300 ends up there and maxIterations drops to 0; without one it is 5000.
    // CONFSEXAMINED follows the same split: after SLCONFANAL it goes to sparseFraction, on its own
    // to maxIterations, and a 0 leaves an earlier MAXITR=9 alone. MCCONFS shares maxIterations too
    // but stores its count negated, so 40 becomes -40.
    const ValueCase kCases[] = {
        {"CONFANAL", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 1.0},
        {"CONFANAL", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, 10.0},
        {"SCONFANAL", 0, [](const MmMolecule& m) { return m.search.energyWindow + m.search.searchFlag; },
         6.0},
        {"METHOD=MC", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 3.0},
        {"CMETHOD=MONTECARLO", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 3.0},
        {"SEARCHMETHOD=SYSTEMATIC", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 2.0},
        {"SEARCHMETHOD=SYST", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 2.0},
        {"SEARCHMETHOD=MONTE", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 3.0},
        {"METHOD=THOROUGH", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, kEverything},
        {"METHOD=SPARSE", 0, [](const MmMolecule& m) { return m.search.sparseFraction; }, 5000.0},
        {"MAXITER=300 METHOD=SPARSE", 0, [](const MmMolecule& m) { return m.search.sparseFraction; }, 300.0},
        {"MAXITER=300 METHOD=SPARSE", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxIterations; },
         0.0},
        {"METHOD=REREAD", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 6.0},
        {"METHOD=ROTATEONLY", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 7.0},
        {"METHOD=B3LYP", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchType; }, 0.0},
        {"SPARSE=250", 0, [](const MmMolecule& m) { return m.search.sparseFraction + m.search.searchType; },
         252.0},
        {"SPARSE=0", 4, [](const MmMolecule& m) { return m.search.sparseFraction; }, 0.0},
        {"SLCONFANAL", 0, [](const MmMolecule& m) { return m.search.pruneTolerance; }, 0.075},
        {"SLCONFANAL", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.pruneMethod + m.search.distanceMeasure; }, 26.0},
        {"SLCONFANAL", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.maxConformers + m.search.saveInPropArc; }, 100001.0},
        {"SLCONFANAL CONFSEXAMINED=500", 0, [](const MmMolecule& m) { return m.search.sparseFraction; },
         500.0},
        {"CONFSEXAMINED=500", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxIterations; }, 500.0},
        {"MAXITR=9 CONFSEXAMINED=0", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxIterations; },
         9.0},
        {"DRYRUN", 0, [](const MmMolecule& m) { return 1.0 * m.search.searchFlag; }, 1.0},
        {"SAVEINPROPARC", 0, [](const MmMolecule& m) { return 1.0 * m.search.saveInPropArc; }, 2.0},
        {"SAVEINPROPARC=5", 0, [](const MmMolecule& m) { return 1.0 * m.search.saveInPropArc; }, 5.0},
        {"SAVEINPROPARC=X", 4, [](const MmMolecule& m) { return 1.0 * m.search.saveInPropArc; }, 0.0},
        {"WINDOW=7.5", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, 7.5},
        // A number keyword without a number is refused, not read as 0 (a window of 0 keeps one conformer).
        {"WINDOW=7.5 MAXENERGY=abc", 4, [](const MmMolecule& m) { return m.search.energyWindow; }, 7.5},
        {"WINDOW=10 FINDBOATS", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, 15.0},
        {"KEEPALL", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, kEverything},
        {"MAXMATCHES=5 KEEPALL", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.maxMatches + m.search.maxConformers; }, 99999.0},
        {"PRUNEMETHOD=3", 0, [](const MmMolecule& m) { return 1.0 * m.search.pruneMethod; }, 3.0},
        {"PRUNEMETHOD=3", 0, [](const MmMolecule& m) { return m.search.energyWindow; }, kEverything},
        {"PRUNEMETHOD=NONE", 0, [](const MmMolecule& m) { return 1.0 * m.search.pruneMethod; }, 99.0},
        {"PRUNEMETHOD=3 PRUNEMETHOD", 0, [](const MmMolecule& m) { return 1.0 * m.search.pruneMethod; }, 0.0},
        {"CONF_SELECTION_RULE=TRIM CONF_SELECTION_RULE=NORM", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 3.0},
        {"CONF_SELECTION_RULE", 0, [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 1.0},
        {"CONF_SELECTION_RULE=5", 0, [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; },
         5.0},
        {"CONF_SELECTION_RULE='thorough'", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 4.0},
        {"CONF_SELECTION_RULE=EXHAUSTIVE", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 4.0},
        {"CONF_SELECTION_RULE=NORMAL", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 2.0},
        {"CONF_SELECTION_RULE=CALYXEN", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 1.0},
        {"CONF_SELECTION_RULE=NOHYDROGENS", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.confSelectionRule; }, 1.0},
        {"DISTANCEMEASURE=4", 0, [](const MmMolecule& m) { return 1.0 * m.search.distanceMeasure; }, 4.0},
        {"DISTANCEMEASURE=4 DISTANCEMEASURE", 0,
         [](const MmMolecule& m) { return 1.0 * m.search.distanceMeasure; }, 0.0},
        {"PRUNETOL=0.2", 0, [](const MmMolecule& m) { return m.search.pruneTolerance; }, 0.2},
        {"PRUNETOLERANCE=0.3", 0, [](const MmMolecule& m) { return m.search.pruneTolerance; }, 0.3},
        {"MAXITERS=77", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxIterations; }, 77.0},
        {"MCCONFS=40", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxIterations; }, -40.0},
        {"CONFSKEPT=12", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxConformers; }, 12.0},
        {"MAXCONF=13", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxConformers; }, 13.0},
        {"MAXMATCHES=7", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxMatches; }, 7.0},
        {"MAXMATCHES=7 MAXMATCHES=0", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxMatches; }, 0.0},
        {"MAXMATCHES=7 MAXMATCHES=ALL", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxMatches; },
         0.0},
        {"MAXMATCHES=7 MAXMATCHES=none", 0, [](const MmMolecule& m) { return 1.0 * m.search.maxMatches; },
         0.0},
        {"STARTTEMPERATURE=4000", 0, [](const MmMolecule& m) { return m.search.startTemperature; }, 4000.0},
        {"MINSCORE=0.8", 0, [](const MmMolecule& m) { return m.options.minScore; }, 0.8},
        {"USEPHARM=3", 0, [](const MmMolecule& m) { return 1.0 * m.options.alignSettings[1]; }, 1.0},
    };
    runValueCases(kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(DynamicsKeywords, AlignmentValues) {
    // A type of its own because one keyword here writes several slots. Comparing all nine numbers
    // also catches a value that lands in the wrong slot or a slot that should have been left
    // alone.
    struct Case {
        const char* keywords;
        int status;
        int32_t settings[3];
        double scaleSteps[6];
    };
    // The two keywords place their numbers differently: ALIGNPH=3,5 stores 5, 3, 0, while
    // TESTALIGN=3,5 stores 3, 1, 5, with 1 in the last slot if the second number is missing. In
    // PHARMSCALESTEPS a zero ends the list and the remaining slots become 1, so 1.4,1.2,0,1.1
    // drops the 1.1. With seven numbers the first six are kept and the seventh is ignored without
    // an error.
    const Case kCases[] = {
        {"ALIGNPH=3,5", 0, {5, 3, 0}, {0, 0, 0, 0, 0, 0}},
        {"ALIGNPH=0x10", 0, {0, 16, 0}, {0, 0, 0, 0, 0, 0}},
        {"ALIGNPH=3,5 ALIGNPHARM", 0, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"TESTALIGN=3,5", 0, {3, 1, 5}, {0, 0, 0, 0, 0, 0}},
        {"TESTALIGN=3", 0, {3, 1, 1}, {0, 0, 0, 0, 0, 0}},
        {"TESTALIGNMENT", 0, {0, 1, 1}, {0, 0, 0, 0, 0, 0}},
        {"TESTALIGNMENT NOCFDALIGN", 0, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"PHARMSCALESTEPS=1.4,1.2,0,1.1", 0, {0, 0, 0}, {1.4, 1.2, 1, 1, 1, 1}},
        {"PHARMSCALESTEPS=2,3,4,5,6,7,8", 0, {0, 0, 0}, {2, 3, 4, 5, 6, 7}},
        // Text after a number (a semicolon, a word) is refused and leaves the steps.
        {"PHARMSCALESTEPS=2;3", 4, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"PHARMSCALESTEPS=X", 4, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"PHARMSCALESTEPS=1.5abc", 4, {0, 0, 0}, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.keywords);
        auto mol = freshRecordKeywordsDynamics();
        EXPECT_EQ(parse(mol.get(), c.keywords), c.status);
        // The slot index is added to the failure text, since the trace names just the keyword
        // string.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(mol->options.alignSettings[i], c.settings[i]) << i;
        for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(mol->options.scaleSteps[i], c.scaleSteps[i]) << i;
    }
}

// Status 1 "at once" is returned as it stands; status 1 that ends the string comes back as 4.
TEST(DynamicsKeywords, RefusedValues) {
    // Messages quote the keyword in upper case even when it was typed in lower case, so 1e-300
    // comes back as 1E-300. Rows with status 0 and an empty message prove silence, not just
    // acceptance. TIME_STEP's range of 0.001 to 100 fs is DYN_STEP's 1e-06 to 0.1 ps in other
    // units, and both ends are allowed. MCCONFS is stored negated, so its top of 1000000
    // corresponds to the lower bound of -1000000 that MAXITER accepts. MULTISTEP checks its two
    // numbers separately: the first may be any 32-bit integer, the second runs from 0 to 1000.
    const MessageCase kCases[] = {
        {"DYNCONMETHOD=FOO", 1, " Bad value for DYNCON method 'DYNCONMETHOD=FOO'\n"},
        {"PRUNEMETHOD=X", 1, " Bad value for 'PRUNEMETHOD=X'\n"},
        {"CONF_SELECTION_RULE=FOO", 1, " Bad value for 'CONF_SELECTION_RULE=FOO'\n"},
        {"MAXMATCHES=-2", 1, " Bad value for 'MAXMATCHES=-2'\n"},
        {"SPARSE=0", 4, " Bad value for 'SPARSE=0'\n"},
        {"DISTANCEMEASURE=X", 4, " Bad value for 'DISTANCEMEASURE=X'\n"},
        {"SAVEINPROPARC=X", 4, " Bad value for 'SAVEINPROPARC=X'\n"},
        {"BOX_XYZ=10,20", 4, " Bad value for BOX_XYZ=10,20\n"},
        {"NOSE_HOOVER=2", 4, " Internal keyword 'NOSE_HOOVER=2' not implemented.\n"},
        {"NOSE_HOOVER=X", 4, "\n Invalid option for 'NOSE_HOOVER=X'\n"},
        {"SIM_TIME=LONG", 4, "\n Invalid option for 'SIM_TIME=LONG'\n"},
        {"METHOD=B3LYP", 0, "Unknown conformational method 'B3LYP'.\n"},
        // The first rule given stays, so a later bad value is not even looked at.
        {"CONF_SELECTION_RULE=2 CONF_SELECTION_RULE=FOO", 0, ""},
        // Values that drive a loop, a save or a count past what they can mean.
        {"REFRESH_TIME=-1", 4, " Bad value for 'REFRESH_TIME=-1': must lie from 0 to 1000000\n"},
        {"REFRESH_TIME=NAN", 4, " Bad value for 'REFRESH_TIME=NAN': must lie from 0 to 1000000\n"},
        {"SAVETEMP=-5", 4, " Bad value for 'SAVETEMP=-5': must lie from 0 to 1000000\n"},
        // A step below an attosecond moves nothing (1e-300 fs once asked for 2^31 steps of 1e-303 ps).
        {"TIME_STEP=1e-300", 4, " Bad value for 'TIME_STEP=1E-300': must lie from 0.001 to 100\n"},
        {"DYN_STEP=9e-7", 4, " Bad value for 'DYN_STEP=9E-7': must lie from 1e-06 to 0.1\n"},
        {"TIME_STEP=0.001 DYN_STEP=0.1", 0, ""},
        // A recipe number without a row is the run's to report (it takes recipe 0), not the parser's.
        {"MULTISTEP=7", 0, ""},
        {"MULTISTEP=-1", 0, ""},
        {"MULTISTEP=1,100000", 4, " Bad value for 'MULTISTEP=1,100000': must lie from 0 to 1000\n"},
        // Whole-number bounds in full, in a sentence (they printed as -2.14748e+09 and 2.14748e+09).
        {"MULTISTEP=2147483648", 4,
         " Bad value for 'MULTISTEP=2147483648': must lie from -2147483648 to 2147483647\n"},
        {"MULTISTEP=NAN", 4, "\n Invalid option for 'MULTISTEP=NAN'\n"},
        {"MULTISTEP=1,5X", 4,
         " Bad value for 'MULTISTEP=1,5X': must be one whole number (decimal, 0x hexadecimal or 0 octal) and "
         "nothing after it\n"},
        {"MAXCONFS=1000000", 4, " Bad value for 'MAXCONFS=1000000': must lie from 0 to 100000\n"},
        {"CONFSKEPT=-1", 4, " Bad value for 'CONFSKEPT=-1': must lie from 0 to 100000\n"},
        {"MCCONFS=2147483648", 4, " Bad value for 'MCCONFS=2147483648': must lie from 0 to 1000000\n"},
        {"MAXITER=-2147483648", 4,
         " Bad value for 'MAXITER=-2147483648': must lie from -1000000 to 2147483647\n"},
    };
    runMessageCases(kCases, sizeof kCases / sizeof kCases[0]);
}

}  // namespace
