// Keywords for run control, constraints, the minimiser, frequencies, stereo checks and convergence.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;
using zq::molecule::setMmPrintLevel;

namespace zq::molecule_io {

namespace {

using KO = KeywordOutcome;

// Ranges of the numeric values (the parser refuses values outside them and values that are not finite).
constexpr double kIntMax = 2147483647.0;
constexpr ValueRange kCount = {0.0, kIntMax};                // cycles, atoms, constraint counts
constexpr ValueRange kPcgMethod = {0.0, 1000.0};             // a minimiser variant code
constexpr ValueRange kCheckHessMode = {0.0, 1000.0};         // a derivative check mode (99 numerical)
constexpr ValueRange kGradStep = {0.0, 1.0, true};           // Å
constexpr ValueRange kTolerance = {0.0, 1e6};                // kcal/mol, kcal/mol/Å, Å: 0 asks for no test
constexpr ValueRange kSymmetryTolerance = {0.0, 10.0};       // Å
constexpr ValueRange kEnergy = {-1e30, 1e30};                // kcal/mol
constexpr ValueRange kPinForce = {0.01, 1e6};               // kcal/mol/Å²
constexpr ValueRange kThreads = {0.0, kIntMax};              // worker slots; 0 asks for none
constexpr ValueRange kTsFraction = {0.0, 1.0};

// Sets the bits of word that are in set after clearing those in clear.
inline void change(uint32_t& word, uint32_t clear, uint32_t set) {
    word = (word & ~clear) | set;
}

KO setFlags(KeywordContext& c, uint32_t clear, uint32_t set) {
    change(c.mol->flags, clear, set);
    return KO::kAccepted;
}

KO thaw(KeywordContext& c) {
    change(c.mol->flags, kMmOptProcedureMask, kMmApplyConstraints | kMmOptThaw);
    c.mol->options.consBase = 0;
    return KO::kAccepted;
}

KO checkHessian(KeywordContext& c, bool numericalStep) {
    MmOptions& o = c.mol->options;
    c.mol->flags &= ~kMmOptimise;
    if (numericalStep) {
        if (o.checkHess == 0) o.checkHess = 99;
        o.numGradStep = c.number;
    } else {
        o.checkHess = c.hasNumber ? c.integer : 2;
    }
    change(c.mol->flags, kMmFrequencyMask, kMmFreqNumerical | kMmNoSymmetry);
    return KO::kAccepted;
}

KO pinHeavy(KeywordContext& c) {
    MmOptions& o = c.mol->options;
    o.pinMode = 2;
    c.mol->flags |= kMmApplyConstraints;
    if (c.value[0] == '\0') {
        o.pinForce = 0.02;
        return KO::kAccepted;
    }
    double force = 0.0;
    const KO read = readNumber(c, c.value, ValueKind::kReal, &force);
    if (read != KO::kAccepted) return read;
    if (!(force <= kPinForce.high)) return outOfRange(c, kPinForce);
    o.pinForce = force;  // a force below the range is stored and named in the refusal below
    if (force < 0.01) {
        printMsg("\n Pinning force %g refused (below 0.01) in '%s'\n", force, c.word);
        return failWith(c, 4);
    }
    return KO::kAccepted;
}

KO tsOpt(KeywordContext& c) {
    c.mol->flags |= kMmOptTs | kMmOptimise;
    if (c.word[5] != '=') return KO::kAccepted;
    double fraction = 0.0;
    const char* end = scanNumber(c.value, ValueKind::kReal, &fraction);
    if (!end || *end != '\0' || !withinRange(fraction, kTsFraction)) {
        printMsg("\nInvlaid value for TSOPT keyword (%f)\n", fraction);
        return failWith(c, 4);
    }
    c.mol->options.tsOptFraction = fraction;
    return KO::kAccepted;
}

KO cycles(KeywordContext& c) {
    int32_t maxCycles = 0;
    const KO read = takeInteger(c, &maxCycles);
    if (read != KO::kAccepted) return read;
    *c.maxCycles = maxCycles;
    c.mol->options.optCycles = maxCycles;
    if (maxCycles == 0) c.mol->flags &= ~kMmOptimise;
    return KO::kAccepted;
}

// Atom lines first to last, both from 1: an empty or reversed range (USEONLY=abc, USEONLY=-3) used to skip
// every line and leave a molecule without atoms.
void badAtomRange(const KeywordContext& c) {
    printMsg(" Bad value for '%s': a range of atom lines a-b with 1 <= a <= b\n", c.word);
}

KO useOnly(KeywordContext& c) {
    int32_t first = 0, last = 0;
    if (!readRange(c.value, &first, &last) || first < 1 || last < first) {
        badAtomRange(c);
        return failWith(c, 1);
    }
    c.mol->options.useOnly[0] = first;
    c.mol->options.useOnly[1] = last;
    return KO::kAccepted;
}

KO builderParent(KeywordContext& c) {
    c.mol->flags |= kMmForBuilder;
    if (mmPrintLevel(c.mol) >= 2 && (c.mol->flags & kMmEcho))
        printMsg(" [ignore PRINTLEV=0 in BUILDER CMD] ");
    else
        setMmPrintLevel(c.mol, 0);
    return KO::kAccepted;
}

const KeywordEntry kRunTable[] = {
    // Run control.
    {"BUILDER_PARENT", builderParent},
    flagRow("NOT_INTERACTIVE", FlagWord::kFlags, kMmForBuilder, 0),
    flagRow("NO_ARCHIVE", FlagWord::kFlags, 0, kMmNoPreviousArchive),
    flagRow("OPT", FlagWord::kFlags, 0, kMmOptimise),
    flagRow("NOOPT", FlagWord::kFlags, kMmOptimise, 0),
    {"SOPT",
     [](KeywordContext& c) {
         c.mol->flags &= ~kMmOptimise;
         c.mol->flags2 &= ~static_cast<uint32_t>(kMm2Dynamics);
         c.mol->search.searchType = 0;
         return KO::kAccepted;
     }},
    // Constraints and frozen atoms.
    flagRow("CONSTRAIN", FlagWord::kFlags, 0, kMmApplyConstraints),
    flagRow("NOCONSTR*", FlagWord::kFlags, kMmApplyConstraints | kMmFrozenAtoms, 0),
    flagRow("NOBONDCONSTR*", FlagWord::kFlags, kMmApplyConstraints, 0),
    flagRow("HONOR_NOES|CONSTRAIN_NOES", FlagWord::kFlags2, 0, kMm2HonorNoes),
    flagRow("PARTIAL|USEFROZ*|FREEZE", FlagWord::kFlags, 0, kMmFrozenAtoms),
    flagRow("NOFROZ*", FlagWord::kFlags, kMmFrozenAtoms, 0),
    // "a,b" as "a-b": the record's own bond set-up writes FREEZE=2,3 for atoms 2 and 3; it used to freeze 1
    // to 2. A range that names no atom (5-3, -2, 0) used to freeze nothing without a word; one past the last
    // atom is refused where the atoms are known (the run set-up check).
    {"FREEZE=*",
     [](KeywordContext& c) {
         int32_t first = 0, last = 0;
         if (!readRange(c.value, &first, &last) || first < 1 || last < first) {
             badAtomRange(c);
             return failWith(c, 1);
         }
         c.mol->flags |= kMmFrozenAtoms;
         c.mol->options.firstFrozenAtom = first;
         c.mol->options.lastFrozenAtom = last;
         return KO::kAccepted;
     }},
    {"PINHEAVY|PINHEAVY=*", pinHeavy},
    {"THAW", thaw},
    ranged(
        "THAW=*",
        [](KeywordContext& c) {
            thaw(c);
            return takeInteger(c, &c.mol->options.consBase);
        },
        kCount, ValueKind::kInteger),
    flagRow("THAW_NON_HS", FlagWord::kFlags, kMmOptProcedureMask, kMmFrozenAtoms | kMmOptThawNonHs),
    {"USEONLY=*", useOnly},
    // Minimiser and symmetry.
    ranged(
        "CHECK_HESS|CHECK_HESS=*", [](KeywordContext& c) { return checkHessian(c, false); }, kCheckHessMode,
        ValueKind::kBasedInteger),
    ranged(
        "NUM_GRAD_STEP=*", [](KeywordContext& c) { return checkHessian(c, true); }, kGradStep,
        ValueKind::kReal),
    flagRow("SECOND", FlagWord::kFlags, 0, kMmSecond),
    flagRow("NOSYMTRY|NOMOVE", FlagWord::kFlags, 0, kMmNoSymmetry),
    flagRow("MIN2SYM", FlagWord::kFlags, 0, kMmSecond | kMmNoSymmetry),
    flagRow("NO_OPT_MACRO", FlagWord::kFlags, kMmOptProcedureMask, 0),
    flagRow("STEPPED_MIN", FlagWord::kFlags, kMmOptProcedureMask, kMmOptStepped),
    flagRow("SIMPLE_MIN", FlagWord::kFlags, 0, kMmOptProcedureMask),
    flagRow("NO_HUGEHESS|NOHUGEHESS", FlagWord::kFlags, kMmOptProcedureMask, kMmOptNoHugeHess),
    ranged(
        "PCGMETHOD=*", [](KeywordContext& c) { return takeInteger(c, &c.mol->options.pcgMethod); },
        kPcgMethod, ValueKind::kInteger),
    flagRow("UNROTATE", FlagWord::kFlags, 0, kMmUnrotate),
    {"TSOPT*", tsOpt},
    ranged(
        "MAXSYMATOMS=*", [](KeywordContext& c) { return takeInteger(c, &c.mol->options.maxSymAtoms); },
        kCount, ValueKind::kInteger),
    flagRow("TERM_ZMAT", FlagWord::kFlags, kMmNoTermZmat, 0),
    flagRow("NO_TERM_ZMAT", FlagWord::kFlags, 0, kMmNoTermZmat),
    // A value that is no number at all leaves the seed as it was; a number is read whole (5abc is refused).
    {"RAND_SEED=*|ISEED=*|CONFSEED=*",
     [](KeywordContext& c) {
         double ignored = 0.0;
         if (!scanNumber(c.value, ValueKind::kInteger, &ignored)) return KO::kAccepted;
         return readInt(c, c.value, ValueKind::kInteger, &c.mol->randomSeed);
     }},
    // Frequencies.
    flagRow("NOFREQ", FlagWord::kFlags, kMmFrequencyMask, 0),
    flagRow("FREQ_APPROX", FlagWord::kFlags, kMmFrequencyMask, kMmFreqApprox),
    flagRow("FREQ_ANA*", FlagWord::kFlags, 0, kMmFrequencyMask),
    flagRow("FREQ|NUMERICALFRE*", FlagWord::kFlags, kMmFrequencyMask, kMmFreqNumerical),
    flagRow("NO_NEG_HESS", FlagWord::kFlags2, 0, kMm2NoNegHess),
    {"AVOID_SYMTS",
     [](KeywordContext& c) {
         c.mol->flags2 |= kMm2NoNegHess;
         c.mol->flags |= kMmOptimise | kMmSecond;
         return setFlags(c, kMmFrequencyMask | kMmNoSymmetry, kMmFreqNumerical);
     }},
    {"UNDOSECOND",
     [](KeywordContext& c) {
         c.mol->flags2 &= ~kMm2NoNegHess;
         return setFlags(c, kMmSecond, 0);
     }},
    flagRow("MMTHERMO", FlagWord::kFlags2, 0, kMm2Thermo),
    // Checks before and after the run.
    flagRow("TRACK_NB_FROZEN_E", FlagWord::kFlags, 0, kMmTrackNbFrozenE | kMmFrozenAtoms),
    flagRow("ISOMERCHECK", FlagWord::kFlags, 0, kMmIsomerCheck),
    flagRow("NOISOMERCHECK", FlagWord::kFlags, kMmIsomerCheck, 0),
    flagRow("TRACK_CHIRAL=N*", FlagWord::kFlags3, 0, kMm3NoTrackChiral),
    flagRow("TRACK_CHIRAL=Y*", FlagWord::kFlags3, kMm3NoTrackChiral, 0),
    flagRow("TRACK_DOUBLE=N*", FlagWord::kFlags3, 0, kMm3NoTrackDouble),
    flagRow("TRACK_DOUBLE=Y*", FlagWord::kFlags3, kMm3NoTrackDouble, 0),
    flagRow("TRACK_3CHIRAL|TRACK_3CHIRAL=Y*", FlagWord::kFlags3, 0, kMm3Track3Chiral),
    flagRow("TRACK_3CHIRAL=N*", FlagWord::kFlags3, kMm3Track3Chiral, 0),
    // Cycles and convergence.
    ranged("GEOMETRYCY*|OPTCYCLE*", cycles, kCount, ValueKind::kInteger, kKwPassOn),
    ranged(
        "TOLE=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.energyTolerance); },
        kTolerance, ValueKind::kReal),
    ranged(
        "GRADIENTOL*|GRADIENTTOL*|TOLG=*",
        [](KeywordContext& c) { return takeNumber(c, &c.mol->options.gradientTolerance); }, kTolerance,
        ValueKind::kReal),
    ranged(
        "DISTANCETOL*|TOLB*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.baseTolerance); },
        kTolerance, ValueKind::kReal),
    ranged(
        "STOLERANCE=*|TOLSYM=*",
        [](KeywordContext& c) { return takeNumber(c, &c.mol->options.symmetryTolerance); },
        kSymmetryTolerance, ValueKind::kReal),
    ranged(
        "UPTOL=*", [](KeywordContext& c) { return takeNumber(c, &c.tolScale); }, kTolerance,
        ValueKind::kReal),
    ranged(
        "INITIALE=*|INITIAL=*",
        [](KeywordContext& c) { return takeNumber(c, &c.mol->options.initialEnergy); }, kEnergy,
        ValueKind::kReal),
    // The count the engine's slots read with atoi, written as the number the range saw: a value such as -3,
    // "many" or 1e1 (which atoi takes as 1) used to go there unread.
    ranged(
        "CPUCNT=*",
        [](KeywordContext& c) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%d", c.integer);
            std::snprintf(c.mol->threadText, sizeof c.mol->threadText, "%.7s", digits);
            return KO::kAccepted;
        },
        kThreads, ValueKind::kInteger),
};

}  // namespace

KeywordTable runKeywords() {
    return {kRunTable, std::size(kRunTable)};
}

}  // namespace zq::molecule_io
