// Keywords for run control, constraints, the minimiser, frequencies, stereo checks and convergence.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "mechanics/molecule/keyword_parser.h"
#include "runtime/messages.h"

namespace zq::molecule {

namespace {

using KO = KeywordOutcome;

// Pairs each run keyword with a small handler and hands the table out through runKeywords. A
// handler receives the parse context, changes the molecule's flag words or options, or a value the
// context carries, and returns an outcome. Plain switches go through setFlags, single numbers
// through intInto and realInto, and keywords with limits or several effects have their own
// function. The handlers write straight into shared bits, so when two keywords touch the same
// field the one applied later decides.
constexpr uint32_t kOpt = 0x200;
constexpr uint32_t kSecond = 0x8;
constexpr uint32_t kNoSym = 0x10;
constexpr uint32_t kStereoCheck = 0x20;
constexpr uint32_t kEcho = 0x100;
constexpr uint32_t kConstrain = 0x800;
constexpr uint32_t kFrozen = 0x2000;
constexpr uint32_t kBuilder = 0x4000;
constexpr uint32_t kProcMask = 0x70000;
constexpr uint32_t kFreqMask = 0x3000000;
constexpr uint32_t kFreqNumeric = 0x1000000;
// Same value as kFreqNumeric but a bit of flags2; applied to flags it would select numerical
// frequencies instead.
constexpr uint32_t k2NoNegHess = 0x1000000;

// Sets the bits of word that are in set after clearing those in clear.
inline void change(uint32_t& word, uint32_t clear, uint32_t set) {
    // Clearing comes first, so a bit named in both masks ends up set. Multi-bit fields depend on
    // the clear: STEPPED_MIN after THAW must replace 0x20000 by 0x40000, since merely adding it
    // would give 0x60000, the value of THAW_NON_HS.
    word = (word & ~clear) | set;
}

// Reaches only the first flag word; keywords whose bits live in flags2 or flags3 write them in
// their own handlers.
KO setFlags(KeywordContext& c, uint32_t clear, uint32_t set) {
    change(c.mol->flags, clear, set);
    return KO::kAccepted;
}

// An integer value into dst, or "Invalid option" and return at once.
KO intInto(KeywordContext& c, int32_t* dst) {
    return readIntValue(c.value, dst) ? KO::kAccepted : invalidOption(c);
}

KO realInto(KeywordContext& c, double* dst) {
    return readRealValue(c.value, dst) ? KO::kAccepted : invalidOption(c);
}

KO thaw(KeywordContext& c) {
    // The procedure field is emptied before 0x20000 goes in, so an earlier STEPPED_MIN or
    // NO_HUGEHESS does not mix with it. Constraints are switched on in the same step.
    change(c.mol->flags, kProcMask, kConstrain | 0x20000);
    c.mol->options.consBase = 0;
    return KO::kAccepted;
}

// Shared by CHECK_HESS and NUM_GRAD_STEP. Both turn optimisation off, replace the frequency choice
// by the numerical one and set the no-symmetry bit; they differ only in which option takes the
// value.
KO checkHessian(KeywordContext& c, bool numericalStep) {
    MmOptions& o = c.mol->options;
    c.mol->flags &= ~kOpt;
    if (numericalStep) {
        // A check mode chosen earlier is kept: CHECK_HESS=3 followed by NUM_GRAD_STEP leaves 3,
        // while NUM_GRAD_STEP with the mode still 0 puts 99 there.
        if (o.checkHess == 0) o.checkHess = 99;
        o.numGradStep = lenientReal(c.value);
    } else {
        // The bare keyword has an empty value and means mode 2.
        o.checkHess = c.value[0] != '\0' ? basedInt(c.value) : 2;
    }
    change(c.mol->flags, kFreqMask, kFreqNumeric | kNoSym);
    return KO::kAccepted;
}

KO pinHeavy(KeywordContext& c) {
    MmOptions& o = c.mol->options;
    o.pinMode = 2;
    c.mol->flags |= kConstrain;
    // PINHEAVY without a value takes the default force, which lies above the 0.01 floor applied to
    // given values.
    if (c.value[0] == '\0') {
        o.pinForce = 0.02;
        return KO::kAccepted;
    }
    if (!readRealValue(c.value, &o.pinForce)) return invalidOption(c);
    // The floor itself is allowed: 0.01 passes, 0.005 stops with code 4.
    if (o.pinForce < 0.01) {
        printMsg("\n Pinning force %g refused (below 0.01) in '%s'\n", o.pinForce, c.word);
        return failWith(c, 4);
    }
    return KO::kAccepted;
}

KO tsOpt(KeywordContext& c) {
    // 0x10200 is kOpt together with the 0x10000 bit of the procedure field, so the keyword also
    // requests optimisation.
    c.mol->flags |= 0x10200;
    // Index 5 is the character right after TSOPT. The table pattern is open-ended, so a word
    // without "=" there is accepted and the stored fraction stays as it was.
    if (c.word[5] != '=') return KO::kAccepted;
    double fraction = 0.0;
    const bool read = readRealValue(c.value, &fraction);
    // Both ends of 0 to 1 are valid. The value sits in a local until it passes, so a refused one
    // never replaces the stored fraction.
    if (!read || fraction < 0.0 || fraction > 1.0) {
        printMsg("\nInvlaid value for TSOPT keyword (%f)\n", fraction);
        return failWith(c, 4);
    }
    c.mol->options.tsOptFraction = fraction;
    return KO::kAccepted;
}

// The limit goes to two places, the caller's counter and the record's options, and only after the
// number has been read. cycleLimit must point to a valid integer, as it is written without a test.
KO cycles(KeywordContext& c) {
    int32_t n = 0;
    if (!readIntValue(c.value, &n)) return invalidOption(c);
    *c.cycleLimit = n;
    c.mol->options.optCycles = n;
    // Zero cycles means no optimisation, so the bit goes too. A nonzero count does not set it;
    // that takes OPT or another keyword.
    if (n == 0) c.mol->flags &= ~kOpt;
    return KO::kAccepted;
}

KO builderParent(KeywordContext& c) {
    c.mol->flags |= kBuilder;
    // A level of 2 or more survives only while echo is on: level 3 with echo stays 3, level 3
    // without it drops to 0.
    if (mmPrintLevel(c.mol) >= 2 && (c.mol->flags & kEcho))
        printMsg(" [ignore PRINTLEV=0 in BUILDER CMD] ");
    else
        setMmPrintLevel(c.mol, 0);
    return KO::kAccepted;
}

// In the patterns "|" separates alternative spellings and "*" leaves the ending open. Bare and
// valued forms such as THAW and THAW=* have separate rows where their handlers differ.
const KeywordEntry kRunTable[] = {
    // Run control.
    {"BUILDER_PARENT", builderParent},
    {"NOT_INTERACTIVE", [](KeywordContext& c) { return setFlags(c, kBuilder, 0); }},
    {"NO_ARCHIVE", [](KeywordContext& c) { return setFlags(c, 0, 0x80000); }},
    {"OPT", [](KeywordContext& c) { return setFlags(c, 0, kOpt); }},
    {"NOOPT", [](KeywordContext& c) { return setFlags(c, kOpt, 0); }},
    {"SOPT",
     [](KeywordContext& c) {
         // Takes back both an optimisation and a dynamics request, which sit in different flag
         // words, and resets the search type with them.
         c.mol->flags &= ~kOpt;
         c.mol->flags2 &= ~static_cast<uint32_t>(kMm2Dynamics);
         c.mol->searchType = 0;
         return KO::kAccepted;
     }},
    // Constraints and frozen atoms.
    {"CONSTRAIN", [](KeywordContext& c) { return setFlags(c, 0, kConstrain); }},
    {"NOCONSTR*", [](KeywordContext& c) { return setFlags(c, kConstrain | kFrozen, 0); }},
    {"NOBONDCONSTR*", [](KeywordContext& c) { return setFlags(c, kConstrain, 0); }},
    {"HONOR_NOES|CONSTRAIN_NOES",
     [](KeywordContext& c) {
         c.mol->flags2 |= 0x2000000;
         return KO::kAccepted;
     }},
    {"PARTIAL|USEFROZ*|FREEZE", [](KeywordContext& c) { return setFlags(c, 0, kFrozen); }},
    {"NOFROZ*", [](KeywordContext& c) { return setFlags(c, kFrozen, 0); }},
    {"FREEZE=*",
     [](KeywordContext& c) {
         c.mol->flags |= kFrozen;
         readRange(c.value, &c.mol->options.firstFrozenAtom, &c.mol->options.lastFrozenAtom);
         return KO::kAccepted;
     }},
    {"PINHEAVY|PINHEAVY=*", pinHeavy},
    {"THAW", thaw},
    {"THAW=*",
     [](KeywordContext& c) {
         // thaw must run first because it zeroes consBase; called after the read it would wipe out
         // the number just given.
         thaw(c);
         return intInto(c, &c.mol->options.consBase);
     }},
    {"THAW_NON_HS", [](KeywordContext& c) { return setFlags(c, kProcMask, kFrozen | 0x60000); }},
    {"USEONLY=*",
     [](KeywordContext& c) {
         // Stores only the two ends of the range; no flag bit goes with it.
         readRange(c.value, &c.mol->options.useOnly[0], &c.mol->options.useOnly[1]);
         return KO::kAccepted;
     }},
    // Minimiser and symmetry.
    {"CHECK_HESS|CHECK_HESS=*", [](KeywordContext& c) { return checkHessian(c, false); }},
    {"NUM_GRAD_STEP=*", [](KeywordContext& c) { return checkHessian(c, true); }},
    {"SECOND", [](KeywordContext& c) { return setFlags(c, 0, kSecond); }},
    {"NOSYMTRY|NOMOVE", [](KeywordContext& c) { return setFlags(c, 0, kNoSym); }},
    {"MIN2SYM", [](KeywordContext& c) { return setFlags(c, 0, kSecond | kNoSym); }},
    {"NO_OPT_MACRO", [](KeywordContext& c) { return setFlags(c, kProcMask, 0); }},
    {"STEPPED_MIN", [](KeywordContext& c) { return setFlags(c, kProcMask, 0x40000); }},
    {"SIMPLE_MIN", [](KeywordContext& c) { return setFlags(c, 0, kProcMask); }},
    {"NO_HUGEHESS|NOHUGEHESS", [](KeywordContext& c) { return setFlags(c, kProcMask, 0x50000); }},
    {"PCGMETHOD=*", [](KeywordContext& c) { return intInto(c, &c.mol->options.pcgMethod); }},
    {"UNROTATE", [](KeywordContext& c) { return setFlags(c, 0, 0x10000000); }},
    {"TSOPT*", tsOpt},
    {"MAXSYMATOMS=*", [](KeywordContext& c) { return intInto(c, &c.mol->options.maxSymAtoms); }},
    {"TERM_ZMAT", [](KeywordContext& c) { return setFlags(c, 0x4000000, 0); }},
    {"NO_TERM_ZMAT", [](KeywordContext& c) { return setFlags(c, 0, 0x4000000); }},
    {"RAND_SEED=*|ISEED=*|CONFSEED=*",
     [](KeywordContext& c) {
         readIntValue(c.value, &c.mol->randomSeed);  // a seed that does not read is left as it was
         return KO::kAccepted;
     }},
    // Frequencies.
    {"NOFREQ", [](KeywordContext& c) { return setFlags(c, kFreqMask, 0); }},
    {"FREQ_APPROX", [](KeywordContext& c) { return setFlags(c, kFreqMask, 0x2000000); }},
    {"FREQ_ANA*", [](KeywordContext& c) { return setFlags(c, 0, kFreqMask); }},
    {"FREQ|NUMERICALFRE*", [](KeywordContext& c) { return setFlags(c, kFreqMask, kFreqNumeric); }},
    {"NO_NEG_HESS",
     [](KeywordContext& c) {
         c.mol->flags2 |= k2NoNegHess;
         return KO::kAccepted;
     }},
    {"AVOID_SYMTS",
     [](KeywordContext& c) {
         // Starting from flags 0x2000010 (approximate frequencies, no symmetry) this ends at
         // 0x1000208: optimisation and SECOND on, the no-symmetry bit gone and the frequency field
         // switched to numerical.
         c.mol->flags2 |= k2NoNegHess;
         c.mol->flags |= kOpt | kSecond;
         return setFlags(c, kFreqMask | kNoSym, kFreqNumeric);
     }},
    {"UNDOSECOND",
     [](KeywordContext& c) {
         // Takes back NO_NEG_HESS as well as SECOND, but leaves the optimisation and frequency
         // bits that AVOID_SYMTS may have set.
         c.mol->flags2 &= ~k2NoNegHess;
         return setFlags(c, kSecond, 0);
     }},
    {"MMTHERMO",
     [](KeywordContext& c) {
         c.mol->flags2 |= 0x8000;
         return KO::kAccepted;
     }},
    // Checks before and after the run.
    {"TRACK_NB_FROZEN_E", [](KeywordContext& c) { return setFlags(c, 0, 0x202000); }},
    {"ISOMERCHECK", [](KeywordContext& c) { return setFlags(c, 0, kStereoCheck); }},
    {"NOISOMERCHECK", [](KeywordContext& c) { return setFlags(c, kStereoCheck, 0); }},
    {"TRACK_CHIRAL=N*",
     [](KeywordContext& c) {
         // The bit has the opposite sense of the keyword: set means chirality is not tracked, so N
         // sets it and Y clears it. TRACK_DOUBLE works the same way with 0x40.
         c.mol->flags3 |= 0x20;
         return KO::kAccepted;
     }},
    {"TRACK_CHIRAL=Y*",
     [](KeywordContext& c) {
         c.mol->flags3 &= ~0x20u;
         return KO::kAccepted;
     }},
    {"TRACK_DOUBLE=N*",
     [](KeywordContext& c) {
         c.mol->flags3 |= 0x40;
         return KO::kAccepted;
     }},
    {"TRACK_DOUBLE=Y*",
     [](KeywordContext& c) {
         c.mol->flags3 &= ~0x40u;
         return KO::kAccepted;
     }},
    {"TRACK_3CHIRAL|TRACK_3CHIRAL=Y*",
     [](KeywordContext& c) {
         // Here a set bit means tracking is on, unlike the two keywords above, and the bare word
         // counts as yes.
         c.mol->flags3 |= 0x10;
         return KO::kAccepted;
     }},
    {"TRACK_3CHIRAL=N*",
     [](KeywordContext& c) {
         c.mol->flags3 &= ~0x10u;
         return KO::kAccepted;
     }},
    // Cycles and convergence.
    {"GEOMETRYCY*|OPTCYCLE*", cycles, kKwPassOn},
    {"TOLE=*", [](KeywordContext& c) { return realInto(c, &c.mol->options.energyTolerance); }},
    {"GRADIENTOL*|GRADIENTTOL*|TOLG=*",
     [](KeywordContext& c) { return realInto(c, &c.mol->options.gradientTolerance); }},
    {"DISTANCETOL*|TOLB*", [](KeywordContext& c) { return realInto(c, &c.mol->options.baseTolerance); }},
    {"STOLERANCE=*|TOLSYM=*",
     [](KeywordContext& c) { return realInto(c, &c.mol->options.symmetryTolerance); }},
    {"UPTOL=*", [](KeywordContext& c) { return realInto(c, &c.tolScale); }},
    {"INITIALE=*|INITIAL=*", [](KeywordContext& c) { return realInto(c, &c.mol->options.initialEnergy); }},
    {"CPUCNT=*",
     [](KeywordContext& c) {
         // The count stays text, cut to seven characters, so "12345678" is stored as "1234567". It
         // is not checked as a number here.
         std::snprintf(c.mol->threadText, sizeof c.mol->threadText, "%.7s", c.value);
         return KO::kAccepted;
     }},
};

}  // namespace

// The count comes from the array itself, so a new row needs no other change.
KeywordTable runKeywords() {
    return {kRunTable, std::size(kRunTable)};
}

}  // namespace zq::molecule
