// Keywords that choose the force field and its variant, the non-bonded ranges, solvation and the logP model.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "mechanics/molecule/atom_labels.h"
#include "mechanics/molecule/logp_requests.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::LogPRequest;
using zq::molecule::LogPRequestKind;
using zq::molecule::mmPrintLevel;
using zq::molecule::registerAtomHint;

namespace zq::molecule_io {
namespace {

using Outcome = KeywordOutcome;
constexpr Outcome kOk = KeywordOutcome::kAccepted;
constexpr int kStatusError = 4;

// The mask covers codes 0 to 7, so the codes of solventCode (0 to 4) fit. A code of 8 or more
// would spill into the higher bits, which each write here takes care to keep.
constexpr int kSolventBits = 7;                 // low bits of postSolventModel
constexpr int kSm50r = 2;

// Ranges of the numeric values (the parser refuses values outside them and values that are not finite).
constexpr ValueRange kVariantNumber = {0.0, 117.0};  // MMFFUB=n: code 10 + n, below the MM4 codes
constexpr ValueRange kRangeA = {0.0, 1e6};           // Å: cut-offs and ranges
// Negative numbers are let through on purpose: the CUT_OFF= row answers them with a warning, where
// a tighter range would refuse the word.
constexpr ValueRange kCutOffA = {-1e6, 1e6};         // Å: 2 or below takes no effect, with a warning
constexpr ValueRange kFarElectA = {-1.0, 1e37};      // Å: -1 the plain FARELECT, KEEPFARELECT 2e34 and 4e36
constexpr ValueRange kBufferPercent = {0.0, 1e4};
constexpr ValueRange kGridA = {0.0, 1e6, true};      // Å, and the grid's Ewald width
constexpr ValueRange kOopSum = {-1e6, 1e6};          // degrees

// Sets the force-field code and allows the set-up to fall back to another one when typing fails.
void chooseForceField(MmMolecule* mol, int32_t code) {
    // The fallback bit is set again by each call, so word order matters: "PURE MMFF94" ends with
    // the fallback allowed, "MMFF94 PURE" without it.
    mol->options.forceFieldCode = code;
    mol->flags |= kMmFfFallback;
}

// One bit serves several families: it tells MMFF94S from MMFF94 and AMBER99 from AMBER98. A row
// that doesn't call this keeps whatever an earlier word left in the bit.
void setVariant(MmMolecule* mol, bool on) {
    if (on)
        mol->flags2 |= kMm2FfVariant;
    else
        mol->flags2 &= ~static_cast<uint32_t>(kMm2FfVariant);
}

// Tells the two parameter sets apart by the sixth and seventh characters; anything after them in
// the word is not checked. The seventh is read only once the sixth is known to be '9', so a short
// word ends at its terminator. The code is stored directly, not through chooseForceField, so the
// fallback bit stays as it was.
Outcome amber(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    // Cleared first so that AMBER98 after AMBER99 drops the bit. A word refused below has then
    // cleared it too.
    setVariant(mol, false);
    // The word is at least six characters long (the pattern takes no bare "AMBER").
    if (ctx.word[5] == '9' && ctx.word[6] == '9') {
        mol->options.forceFieldCode = kFfAmber99;
        setVariant(mol, true);
    } else if (ctx.word[5] == '9' && ctx.word[6] == '8') {
        mol->options.forceFieldCode = kFfAmber98;
    } else {
        printMsg(" Bad AMBER keyword '%s'\n", ctx.word);
        return failWith(ctx, kStatusError);
    }
    // A value longer than the field is cut to fit and still terminated; an empty value wipes the
    // variant text of an earlier word.
    std::snprintf(mol->options.ffVariant, sizeof mol->options.ffVariant, "%s", ctx.value);
    return kOk;
}

// The "~~" may stand anywhere in the value; its presence is the only thing checked here, and the
// rest is left to registerAtomHint.
Outcome ffHint(KeywordContext& ctx) {
    if (!std::strstr(ctx.value, "~~")) {
        printMsg("Expected a double ~~ in '%s'\n", ctx.word);
        return failWith(ctx, kStatusError);
    }
    // Hint storage is optional. Without all three pointers the word is still checked and accepted,
    // but no hint is registered.
    if (ctx.hintNames && ctx.hintCount && ctx.hintCapacity)
        registerAtomHint(-1, ctx.value, ctx.hintNames, ctx.hintCount, ctx.hintCapacity, nullptr);
    return kOk;
}

// "NAME:x" or "NAME=x" with a non-empty x: the text after the separator, else null.
const char* argumentAfter(const char* value, const char* name) {
    const int n = static_cast<int>(std::strlen(name));
    // A match proves that value has at least n characters, which makes reading value[n] below
    // valid; that character may be the terminator.
    if (strnicmpNoCase(value, name, n) != 0) return nullptr;
    if (value[n] != ':' && value[n] != '=') return nullptr;
    // With "SETMODEL:abc" n is 8, value[8] is the colon and the result points at "abc". The
    // pointer runs into value itself, so it lives no longer than that text. "SETMODEL:" with
    // nothing behind it gives null, as if the name had not matched.
    return value[n + 1] != '\0' ? value + n + 1 : nullptr;
}

// The flag and force-field changes apply here; a model operation or training value is recorded for after the
// parse of the text (LogPRequest).
Outcome mmffLogP(KeywordContext& ctx) {
    // These flag changes come before the value is looked at, so they remain even when the value is
    // refused further down.
    MmMolecule* mol = ctx.mol;
    mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
    chooseForceField(mol, kFfMmff94);
    mol->flags2 |= kMm2LogPTest | kMm2TypeAtoms;
    setVariant(mol, false);

    const char* value = ctx.value;
    // The bare word only switches the set-up to the logP test; no request is queued for it.
    if (value[0] == '\0') return kOk;
    LogPRequest request;
    request.text = value;
    if (stricmpNoCase(value, "STARTMODEL") == 0) {
        request.kind = LogPRequestKind::kStartModel;
    } else if (stricmpNoCase(value, "BUILDMODEL") == 0) {
        request.kind = LogPRequestKind::kBuildModel;
    } else if (const char* name = argumentAfter(value, "SETMODEL")) {
        request.kind = LogPRequestKind::kSetModel;
        request.argument = name;
        // The LOGP and LOGD words share this handler, and only the keyword itself tells them
        // apart. The distinction is recorded for SETMODEL alone.
        request.logD = matchKeyword("MMFF94_LOGD=*", ctx.word) != 0;
    } else if (const char* path = argumentAfter(value, "WRITE")) {
        request.kind = LogPRequestKind::kWriteModel;
        request.argument = path;
    } else {
        request.kind = LogPRequestKind::kTrainValue;
        // Whatever matched no operation has to be a number. That includes "WRITE:" without a path,
        // since argumentAfter gave null for it.
        const Outcome read = readNumber(ctx, value, ValueKind::kReal, &request.trainValue);
        // Leaving here keeps a half-filled request out of the queue.
        if (read != kOk) return read;
    }
    // The state of both keyword records is noted at this word, because the request is carried out
    // after the parse, when later words may have changed them.
    request.acceptedLength = mol->acceptedKeywords.size();
    request.acceptedCapacity = mol->acceptedKeywordsCapacity;
    request.passOnLength = mol->passOnKeywords.size();
    request.passOnCapacity = mol->passOnKeywordsCapacity;
    // Requests are appended, so they stay in the order of the words, and a string may queue
    // several.
    mol->logPRequests.push_back(std::move(request));
    return kOk;
}

// Solvation model code of a value; 0 for "NONE", -1 for a value that names no model.
int solventCode(const char* value) {
    struct Model {
        const char* name;
        int code;
    };
    // The spelling with the letter O in place of the zero is taken as the same model. Names are
    // compared exactly, so lower case is not recognised.
    static const Model kModels[] = {{"SASA_FG", 1},    {"SM50R", kSm50r},     {"SM5OR", kSm50r},
                                    {"SM50RCHEAP", 3}, {"EXPLICIT_WATER", 4}, {"NONE", 0}};
    for (const Model& m : kModels)
        if (std::strcmp(value, m.name) == 0) return m.code;
    // Distinct from the 0 of "NONE", which is a valid request to have no solvent; callers must
    // test for a negative code, not for zero.
    return -1;
}

// Serves three words: SOLVENT and ADDSOLVENT set the model in flags2, POSTSOLVENT the one in
// postSolventModel.
Outcome solvent(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    // The first letter singles out SOLVENT from ADDSOLVENT and POSTSOLVENT. The flags are read as
    // they stand at this word, so a dynamics word that comes later in the string does not cause a
    // skip.
    const bool duringRun = ctx.word[0] == 'S' && ((mol->flags & kMmOptimise) || (mol->flags2 & kMm2Dynamics));
    if (duringRun) {
        // A solvent for the property step makes no sense while the geometry moves.
        if (mol->flags & kMmAcceptUnknownWords) {
            if (mmPrintLevel(mol) != 0) printMsg("DEBUG: property SOLVENT keyword ignored\n");
        } else {
            printMsg("\nWARNING: Ignoring SOLVENT keyword.\n");
            printMsg("         Try ADDSOLVENT or turn off optimization\n");
        }
        // The value has not been looked at yet, so a misspelt model name goes unreported in this
        // case.
        return KeywordOutcome::kSkipped;
    }
    const int code = solventCode(ctx.value);
    if (code < 0) {
        // Where unknown words are tolerated, an unknown model counts as accepted and both solvent
        // settings stay unchanged.
        if (mol->flags & kMmAcceptUnknownWords) return kOk;
        printMsg("\nInvalid Solvation Method '%s'  (%s)\n", ctx.value, ctx.word);
        return failWith(ctx, kStatusError);
    }
    if (std::strncmp(ctx.word, "SOLV", 4) == 0 || std::strncmp(ctx.word, "ADDS", 4) == 0) {
        // The code goes in unshifted, so the solvent field has to sit in the lowest bits of
        // flags2. The old code is masked out first, or two models would be ORed into a third.
        mol->flags2 = (mol->flags2 & ~static_cast<uint32_t>(kMm2SolventMask)) | static_cast<uint32_t>(code);
        // A model chosen here also cancels an earlier POSTSOLVENT or the one set by MMFFAQ.
        mol->options.postSolventModel &= ~kSolventBits;
    } else {
        // Only the low three bits change: a stored 25 with SM50R becomes 24 | 2 = 26. The model in
        // flags2 is left alone.
        mol->options.postSolventModel = (mol->options.postSolventModel & ~kSolventBits) | code;
    }
    return kOk;
}

// The far-field words OR their codes into the method bits and nothing clears them first, as the keyword is
// documented: FARMPM=3 FARMPM=4 gives method 7.
void setFarField(MmMolecule* mol, uint32_t method) {
    // Method 3 sets 0x300 and method 4 sets 0x400, together 0x700. By the same rule FARMPM=1 after
    // FARMPM=3 changes nothing, as bit 1 is already set.
    mol->flags2 |= method << 8;
}

const KeywordEntry kEntries[] = {
    // Force field
    {"MMFF94|MERCK",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfMmff94);
         setVariant(c.mol, false);
         return kOk;
     }},
    {"MMFF94S",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfMmff94);
         setVariant(c.mol, true);
         return kOk;
     }},
    {"MMFF",
     [](KeywordContext& c) {
         // The variant bit is not touched, so MMFF after MMFF94S still means the S variant.
         chooseForceField(c.mol, kFfMmff94);
         return kOk;
     }},
    {"MMFFAQ",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfMmff94);
         setVariant(c.mol, false);
         c.mol->flags3 |= kMm3AqueousMmff;
         // Only the property-step model is set, with the higher bits kept; a later POSTSOLVENT= or
         // ADDSOLVENT= replaces it, while the aqueous flag stays.
         c.mol->options.postSolventModel = (c.mol->options.postSolventModel & ~kSolventBits) | kSm50r;
         return kOk;
     }},
    {"MMFFUB",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfMmffUb);
         setVariant(c.mol, true);
         return kOk;
     }},
    ranged(
        "MMFFUB=*",
        [](KeywordContext& c) {
            // MMFFUB=0 gives the same code and variant bit as MMFF94S; the upper limit of 117
            // gives code 127.
            chooseForceField(c.mol, kFfMmff94 + c.integer);
            setVariant(c.mol, true);
            return kOk;
        },
        kVariantNumber, ValueKind::kInteger),
    {"MM4EXT",
     [](KeywordContext& c) {
         // Stored directly, so unlike MM4INT0, which has the same code, this word does not turn
         // the fallback on.
         c.mol->options.forceFieldCode = kFfMm4External;
         return kOk;
     }},
    {"MM4INT0|MM4INT1|MM4INT2|MM4INT3",
     [](KeywordContext& c) {
         // The digit is the seventh character: MM4INT3 gives the external code plus 3. The pattern
         // admits only 0 to 3, so no check is needed.
         chooseForceField(c.mol, kFfMm4External + (c.word[6] - '0'));
         return kOk;
     }},
    {"MM4",
     [](KeywordContext& c) {
         // Plain MM4 is the same choice as MM4INT2.
         chooseForceField(c.mol, kFfMm4External + 2);
         return kOk;
     }},
    flagRow("MMFF_CN_TORSION_FIX", FlagWord::kFlags2, 0, kMm2CnTorsionFix),
    {"SYBYL|SBYLX",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfSybyl);
         return kOk;
     }},
    {"XONLY",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfXOnly);
         return kOk;
     }},
    {"CHARMM",
     [](KeywordContext& c) {
         chooseForceField(c.mol, kFfCharmm);
         return kOk;
     }},
    {"AMBER*", amber},
    flagRow("EXTEND|USE_X", FlagWord::kFlags, 0, kMmFfFallback),
    flagRow("NOEXTEND|PURE", FlagWord::kFlags, kMmFfFallback, 0),
    flagRow("FMISSING", FlagWord::kFlags, 0, kMmFMissing),
    flagRow("DEFZERO", FlagWord::kFlags, 0, kMmDefZero),
    {"MAINTAIND0",
     [](KeywordContext& c) {
         c.mol->options.d0Mode = 1;
         return kOk;
     }},
    {"FREED0",
     [](KeywordContext& c) {
         c.mol->options.d0Mode = 0;
         return kOk;
     }},
    ranged(
        "AROMOOPSUM=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.aromOopSum); }, kOopSum,
        ValueKind::kReal),
    {"FFHINT=*", ffHint},
    flagRow("ADD_H1", FlagWord::kFlags2, 0, kMm2AddH1),
    flagRow("ADD_H2", FlagWord::kFlags2, 0, kMm2AddH2),
    flagRow("ADD_H3", FlagWord::kFlags2, 0, kMm2AddHMask),
    // LogP
    flagRow("TEST_CLOGP", FlagWord::kFlags2, 0, kMm2LogPTest),
    {"LOGP=*",
     [](KeywordContext& c) {
         // Any other value is accepted without effect.
         if (std::strcmp(c.value, "MMFF94") == 0) c.mol->flags2 |= kMm2LogPTest;
         return kOk;
     }},
    {"MMFF94_LOGP|MMFF94_LOGP=*|MMFF94_LOGD=*", mmffLogP, kKwPathValue},
    // Non-bonded ranges (Å)
    ranged(
        "VDW=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.vdwCutoff); }, kRangeA,
        ValueKind::kReal),
    ranged(
        "VDW2=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.vdwCutoff2); }, kRangeA,
        ValueKind::kReal),
    ranged(
        "CUT_OFF=*",
        [](KeywordContext& c) {
            const double x = c.number;
            if (x > 2.0) {
                // CUT_OFF=10 sets the second cut-off to 10 and the first to 8, replacing earlier
                // VDW= and VDW2= values. The test above keeps the first one positive.
                c.mol->options.vdwCutoff2 = x;
                c.mol->options.vdwCutoff = x - 2.0;
            } else {
                warnNoEffect(c, "is not above 2 A and leaves the cut-offs as they were");
            }
            return kOk;
        },
        kCutOffA, ValueKind::kReal),
    ranged(
        "BUFFER=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.bufferPercent); },
        kBufferPercent, ValueKind::kReal),
    ranged(
        "TOUCH=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.touchRange); }, kRangeA,
        ValueKind::kReal),
    ranged(
        "NEAR=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.nearRange); }, kRangeA,
        ValueKind::kReal),
    ranged(
        "FAR=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.farRange); }, kRangeA,
        ValueKind::kReal),
    {"LONGVDW",
     [](KeywordContext& c) {
         // Sets four ranges at once; a VDW=, VDW2=, NEAR= or FAR= later in the string overrides
         // its own one.
         MmOptions& o = c.mol->options;
         o.vdwCutoff = 50.0;
         o.vdwCutoff2 = 80.0;
         o.nearRange = 15.0;
         o.farRange = 100.0;
         return kOk;
     }},
    {"KEEPFARELECT",
     [](KeywordContext& c) {
         c.mol->options.farElectRange = 2e34;
         c.mol->options.farElect2Range = 4e36;
         return kOk;
     }},
    ranged(
        "FARELECT=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.farElectRange); },
        kFarElectA, ValueKind::kReal),
    ranged(
        "FARELECT2=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.farElect2Range); },
        kFarElectA, ValueKind::kReal),
    {"FARELECT",
     [](KeywordContext& c) {
         // Changes the first range only; a value given with FARELECT2= stays.
         c.mol->options.farElectRange = -1.0;
         return kOk;
     }},
    flagRow("USE_MASA_NB", FlagWord::kFlags2, 0, kMm2SecondPairSet),
    flagRow("USE_SORTED_NB", FlagWord::kFlags2, kMm2SecondPairSet, 0),
    {"FLAG_COLL*",
     [](KeywordContext& c) {
         c.mol->periodic.flagCollisions = 1;
         return kOk;
     }},
    {"FLAG_HBON*|FLAG_HYDR*",
     [](KeywordContext& c) {
         c.mol->periodic.flagHBonds = 1;
         return kOk;
     }},
    {"FLAG_NONE",
     [](KeywordContext& c) {
         // Clears both requests, but a FLAG_ word after it can set its own again.
         c.mol->periodic.flagCollisions = 0;
         c.mol->periodic.flagHBonds = 0;
         return kOk;
     }},
    {"ADDFROZENLP",
     [](KeywordContext& c) {
         c.mol->options.addFrozenLp = 1;
         return kOk;
     }},
    // Solvation and far field
    {"SOLVENT=*|ADDSOLVENT=*|POSTSOLVENT=*", solvent},
    {"FARMPM=1",
     [](KeywordContext& c) {
         setFarField(c.mol, 1);
         return kOk;
     }},
    {"FARMPM|FARMPM=2",
     [](KeywordContext& c) {
         setFarField(c.mol, 2);
         return kOk;
     }},
    {"FARMPM=3|FARMPM=4|FARMPM=5",
     [](KeywordContext& c) {
         // The digit follows "FARMPM=", at index 7, and the pattern limits it to 3, 4 or 5.
         setFarField(c.mol, static_cast<uint32_t>(c.word[7] - '0'));
         return kOk;
     }},
    ranged(
        "GRID_STEP=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.gridStep); }, kGridA,
        ValueKind::kReal),
    ranged(
        "GRID_ALPHA=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.gridAlpha); }, kGridA,
        ValueKind::kReal),
    {"ADD2SOLVBOX=*",
     [](KeywordContext& c) {
         // A name too long for the field is cut without a message.
         std::snprintf(c.mol->solventBoxFile, sizeof c.mol->solventBoxFile, "%s", c.value);
         return kOk;
     },
     kKwNotRecorded | kKwPathValue},
};

}  // namespace

// The table refers to the static rows, which live as long as the program, and the count follows
// the array when rows are added.
KeywordTable forceFieldKeywords() {
    return {kEntries, sizeof kEntries / sizeof kEntries[0]};
}

}  // namespace zq::molecule_io
