// Keywords for dynamics, the periodic box, energy profiles, conformer search and pharmacophore alignment.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/molecule/dynamics_limits.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule_io/keyword_parser.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::molecule_io {
namespace {

using Outcome = KeywordOutcome;
constexpr Outcome kOk = KeywordOutcome::kAccepted;
constexpr int kStatusError = 4;
constexpr int kStatusBadValue = 1;

constexpr double kEverything = 9.999e100;  // an energy window that keeps every conformer
constexpr double kSparseDefault = 5000.0;

enum SearchType : int32_t {
    kConfAnal = 1,
    kSystematic = 2,
    kMonteCarlo = 3,
    kProfile = 4,
    kFfTest = 5,
    kReread = 6,
    kRotateTest = 7,
};

enum DynconMethod : int32_t {
    kSequential = 0,
    kGrid = 1,
    kTogether = 2,
    kXxx = 3,
    kGroup = 4,
    kPbcCube = 90
};

// The physical range of a dynamics value; a value outside it (or not finite) would run on to NaN coordinates
// that the archive keeps as the result, so the string fails with a message instead.
using Bounds = ValueRange;

constexpr Bounds kTimeStepFs = {kMinTimeStepPs * 1000.0, kMaxTimeStepPs * 1000.0};  // TIME_STEP=, fs
constexpr Bounds kTimeStepPs = {kMinTimeStepPs, kMaxTimeStepPs};                    // DYN_STEP=, ps
constexpr Bounds kSimTimePs = {0.0, 1e9, false};           // SIM_TIME=, ps
constexpr Bounds kTemperatureK = {0.0, 1e5, false};        // K
constexpr Bounds kPressureAtm = {0.0, 1e6, false};         // atm; 1e6 atm is 100 GPa
constexpr Bounds kWallSigmaA = {0.0, 100.0, true};         // Å added to R*
constexpr Bounds kWallEpsilon = {0.0, 1000.0, true};       // kcal/mol
constexpr Bounds kBoxEdgeA = {0.0, 1e6, true};             // Å
constexpr Bounds kCouplingTime = {0.0, 1e6, false};        // ps; 0 takes the default
constexpr Bounds kShakeTolerance = {0.0, 1.0, true};       // relative
constexpr Bounds kFieldStrength = {-1000.0, 1000.0, false};  // kcal/mol/Å per amu or per charge
// EXTERNAL_FIELD= by number: the kinds the energy has (0 clears, a row of its own); another number would
// leave the field out of every run.
constexpr Bounds kFieldKinds = {static_cast<double>(kFieldGravity), static_cast<double>(kFieldElectric),
                                false};
constexpr Bounds kCheckpointCount = {0.0, 1e5, false};     // stored checkpoints
constexpr Bounds kCheckpointEvery = {0.0, 2147483647.0, false};  // steps
constexpr Bounds kRefreshSeconds = {0.0, 1e6, false};            // s between progress publications and saves
// Any whole number: a recipe without a row is said at the run's first step, which then takes recipe 0.
constexpr Bounds kRecipe = {-2147483648.0, 2147483647.0, false};
constexpr Bounds kRecipeInner = {0.0, 1000.0, false};            // inner steps of a multi-step level
constexpr Bounds kConfsKept = {0.0, 100000.0, false};            // conformer folders a search may leave
constexpr Bounds kMcSteps = {0.0, 1e6, false};                   // MCCONFS=: ten times the automatic bound
constexpr Bounds kStepsAsked = {-1e6, 2147483647.0, false};      // MAXITR=; negative: exact Monte-Carlo steps

constexpr Bounds kEnergyWindow = {0.0, kEverything};         // kcal/mol above the best conformer
constexpr Bounds kPruneTolerance = {0.0, 1e6};                // Å
constexpr Bounds kSearchTemperature = {0.0, 1e6};             // K
constexpr Bounds kScore = {-1e6, 1e6};
constexpr Bounds kIntValue = {-2147483648.0, 2147483647.0};
constexpr Bounds kConfsExamined = {-2147483647.0, 2147483647.0};  // 0 or below: no effect, with a warning
constexpr Bounds kScaleStep = {0.0, 1e6, true};              // PHARMSCALESTEPS= factors

bool within(double v, const Bounds& b) {
    return withinRange(v, b);
}

Outcome outOfBounds(KeywordContext& ctx, const Bounds& b) {
    return outOfRange(ctx, b);
}

// A whole number of kind at the start of text, up to a separator or the end: the position after it, or null
// (5abc is no number, and 1.5 no integer).
const char* numberBefore(const char* text, ValueKind kind, double* out, const char* separators) {
    const char* end = scanNumber(text, kind, out);
    if (!end || (*end != '\0' && !std::strchr(separators, *end))) return nullptr;
    return end;
}

// Callers pick the status and whether the string ends now.
void badValue(const KeywordContext& ctx) {
    printMsg(" Bad value for '%s'\n", ctx.word);
}

bool startsWithDigit(const char* text) {
    return std::isdigit(static_cast<unsigned char>(text[0])) != 0;
}

// The whole text as one decimal integer of 32 bits into *out; false (and *out untouched) otherwise.
bool wholeInt(const char* text, int32_t* out) {
    double v = 0.0;
    if (!numberBefore(text, ValueKind::kInteger, &v, "") || !within(v, kIntValue)) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

// Dynamics

Outcome simTime(KeywordContext& ctx) {
    const double t = ctx.number;
    ctx.simTime = t;
    // -1 marks the cycle limit as owed to the simulation time, which only dynamics settles at the end of
    // the string; without dynamics the caller's limit stays as it was.
    if (t > 0.0 && (ctx.mol->flags2 & kMm2Dynamics)) *ctx.maxCycles = -1;
    return kOk;
}

// Dynamics asked for after the simulation time: the cycle limit becomes owed to it unless a count was given.
Outcome dynamics(KeywordContext& ctx) {
    ctx.mol->flags2 |= kMm2Dynamics;
    ctx.mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
    if (ctx.simTime > 0.0 && *ctx.maxCycles == 0) *ctx.maxCycles = -1;
    return kOk;
}

// "r" or "r,k": an integer recipe, then a based integer after the comma.
Outcome multiStep(KeywordContext& ctx) {
    double recipe = 0.0, inner = 0.0;
    const char* end = numberBefore(ctx.value, ValueKind::kInteger, &recipe, ",");
    if (!end)
        return scanNumber(ctx.value, ValueKind::kInteger, &recipe) ? notOneNumber(ctx, ValueKind::kInteger)
                                                                   : invalidOption(ctx);
    if (*end == ',' && !numberBefore(end + 1, ValueKind::kBasedInteger, &inner, ""))
        return notOneNumber(ctx, ValueKind::kBasedInteger);
    // A row of the recipe table; its inner count sets how many partial steps pass between full ones. A
    // number without a row is not refused here: the run's first step says so and takes recipe 0.
    if (!within(recipe, kRecipe)) return outOfBounds(ctx, kRecipe);
    if (*end == ',') {
        if (!within(inner, kRecipeInner)) return outOfBounds(ctx, kRecipeInner);
        ctx.mol->dynamics.multiStepInnerCount = static_cast<int32_t>(inner);
    }
    ctx.mol->dynamics.multiStepRecipe = static_cast<int32_t>(recipe);
    return kOk;
}

// A box size given without a box kind puts a soft wall round the molecule.
void setBox(MmMolecule* mol, double x, double y, double z) {
    mol->boxX = x;
    mol->boxY = y;
    mol->boxZ = z;
    if ((mol->flags2 & kMm2BoxMask) == 0) mol->flags2 |= kMm2SoftWall;
}

void setBoxKind(MmMolecule* mol, uint32_t kind) {
    mol->flags2 = (mol->flags2 & ~kMm2BoxMask) | kind;
}

Outcome cube(KeywordContext& ctx) {
    setBox(ctx.mol, ctx.number, ctx.number, ctx.number);
    return kOk;
}

// Three reals joined by commas, and nothing else.
Outcome boxXyz(KeywordContext& ctx) {
    double edge[3] = {0.0, 0.0, 0.0};
    const char* p = ctx.value;
    for (int k = 0; k < 3 && p; ++k) {
        p = numberBefore(p, ValueKind::kReal, &edge[k], k < 2 ? "," : "");
        if (p && k < 2) p = *p == ',' ? p + 1 : nullptr;
    }
    if (!p) {
        printMsg(" Bad value for %s\n", ctx.word);
        return failWith(ctx, kStatusError);
    }
    for (double e : edge)
        if (!within(e, kBoxEdgeA)) return outOfBounds(ctx, kBoxEdgeA);
    setBox(ctx.mol, edge[0], edge[1], edge[2]);
    return kOk;
}

Outcome ensemble(KeywordContext& ctx) {
    struct Kind {
        const char* pattern;
        int32_t code;
    };
    static const Kind kKinds[] = {{"NVE", 0}, {"NVT", 1},   {"NPH", 2},
                                  {"NPT", 3}, {"NVT2", 11}, {"NVTCOL*", 12}};
    for (const Kind& k : kKinds) {
        if (matchKeyword(k.pattern, ctx.word)) {
            ctx.mol->options.ensembleKind = k.code;
            break;
        }
    }
    ctx.mol->options.hEnsemble = -1;
    return kOk;
}

Outcome hEnsemble(KeywordContext& ctx) {
    static const char* const kKinds[] = {"H_NVE", "H_NVT", "H_NPH", "H_NPT"};
    for (int k = 0; k < 4; ++k)
        if (std::strcmp(ctx.word, kKinds[k]) == 0) ctx.mol->options.hEnsemble = k + 1;
    return kOk;
}

Outcome noseHoover(KeywordContext& ctx) {
    int32_t v = 0;
    const Outcome read = readInt(ctx, ctx.value, ValueKind::kInteger, &v);
    if (read != kOk) return read;
    printMsg(" Internal keyword '%s' not implemented.\n", ctx.word);
    return failWith(ctx, kStatusError);
}

Outcome shake(KeywordContext& ctx) {
    static const char* const kModes[] = {"NO_SHAKE", "SHAKE_BOND", "SHAKE_ANGLE_BOND", "SHAKE_H_BOND",
                                         "SHAKE_H_ANGLE_BOND"};
    for (int k = 0; k < 5; ++k)
        if (std::strcmp(ctx.word, kModes[k]) == 0) ctx.mol->options.shakeMode = k;
    return kOk;
}

Outcome externalField(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    if (matchKeyword("GRAVITY", ctx.value)) {
        mol->options.externalField = kFieldGravity;
    } else if (matchKeyword("ELEC*", ctx.value)) {
        mol->options.externalField = kFieldElectric;
    } else {
        int32_t kind = 0;
        const Outcome read = readInt(ctx, ctx.value, ValueKind::kInteger, &kind);
        if (read != kOk) return read;
        if (!withinRange(kind, kFieldKinds)) return outOfRange(ctx, kFieldKinds);
        mol->options.externalField = kind;
    }
    mol->flags2 |= kMm2ExternalField;
    return kOk;
}

// Energy profiles

Outcome dyncon(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.searchType = kProfile;
    mol->flags |= kMmOptimise;
    mol->search.energyWindow = 5.0;
    mol->search.maxConformers = 100;
    if (ctx.word[0] == 'S') mol->search.searchFlag = 1;
    const char* v = ctx.value;
    if (v[0] == '\0') return kOk;
    if (matchKeyword("GRID", v)) {
        mol->search.dynconMethod = kGrid;
    } else if (matchKeyword("TOGETHER", v)) {
        mol->search.dynconMethod = kTogether;
    } else if (matchKeyword("GROUP", v)) {
        mol->search.dynconMethod = kGroup;
    } else if (matchKeyword("SEQ|SEQ*", v)) {
        mol->search.dynconMethod = kSequential;
    } else if (matchKeyword("XXX", v)) {
        mol->search.dynconMethod = kXxx;
    } else if (matchKeyword("PBC_CUBE", v)) {
        mol->search.dynconMethod = kPbcCube;
    } else if (int32_t variant = 0; matchKeyword("PBC_CUBE*", v) && wholeInt(v + 8, &variant)) {
        mol->search.dynconMethod = variant;
    } else {
        printMsg(" Bad value for DYNCON method '%s'\n", ctx.word);
        return returnNow(ctx, kStatusBadValue);
    }
    // The dispatcher reads the method from here: 90 to 110 run the periodic-box minimisation.
    mol->pbcSelector = mol->search.dynconMethod;
    return kOk;
}

Outcome ffTest(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.dynconMethod = kGrid;
    if (std::strcmp(ctx.word, "FFTEST") == 0) mol->search.searchFlag = 1;
    mol->search.searchType = kFfTest;
    mol->flags |= kMmOptimise;
    return kOk;
}

// Half-widths of the force-field test profile: distance (Å), angle and dihedral (degrees). Not positive takes
// the default; a larger one would walk the coordinate to meaningless or non-finite targets.
constexpr Bounds kGenStepBounds[3] = {{-10.0, 10.0, false}, {-180.0, 180.0, false}, {-180.0, 180.0, false}};

// Up to three reals joined by commas, semicolons or blanks (more are not read); a word that is no number is
// refused and leaves the steps as they were.
Outcome genSteps(KeywordContext& ctx) {
    double steps[3];
    std::copy(ctx.mol->genSteps, ctx.mol->genSteps + 3, steps);
    const char* p = ctx.value;
    for (int k = 0; k < 3 && *p; ++k) {
        const char* end = numberBefore(p, ValueKind::kReal, &steps[k], ",; ");
        if (!end) return notOneNumber(ctx, ValueKind::kReal);
        if (!within(steps[k], kGenStepBounds[k])) return outOfBounds(ctx, kGenStepBounds[k]);
        p = *end ? end + 1 : end;
    }
    std::copy(steps, steps + 3, ctx.mol->genSteps);
    return kOk;
}

// Conformer search

Outcome confAnal(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.searchType = kConfAnal;
    mol->flags |= kMmOptimise | kMmIsomerCheck;
    mol->search.energyWindow = 10.0;
    mol->search.maxConformers = 100;
    ctx.confAnal = true;
    return kOk;
}

Outcome sConfAnal(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.searchType = kConfAnal;
    mol->search.searchFlag = 1;
    mol->flags |= kMmOptimise;
    mol->search.energyWindow = 5.0;
    mol->search.maxConformers = 100;
    return kOk;
}

Outcome searchMethod(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    const char* v = ctx.value;
    if (matchKeyword("MONTE|MONTE*|MC", v)) {
        mol->search.searchType = kMonteCarlo;
    } else if (matchKeyword("SYST|SYST*", v)) {  // "*" needs a further character
        mol->search.searchType = kSystematic;
    } else if (matchKeyword("THO*", v)) {
        mol->search.searchType = kSystematic;
        mol->search.energyWindow = kEverything;
        mol->flags3 |= kMm3Thorough | kMm3KeepAllConfs;
    } else if (matchKeyword("SPARS*", v)) {
        mol->search.searchType = kSystematic;
        // An iteration count given earlier becomes the number of conformers to examine.
        if (mol->search.sparseFraction == 0.0 && mol->search.maxIterations > 0) {
            mol->search.sparseFraction = mol->search.maxIterations;
            mol->search.maxIterations = 0;
        } else {
            mol->search.sparseFraction = kSparseDefault;
        }
    } else if (matchKeyword("REREAD", v)) {
        mol->search.searchType = kReread;
    } else if (matchKeyword("ROTATEON*", v)) {
        mol->search.searchType = kRotateTest;
    } else {
        printMsg("Unknown conformational method '%s'.\n", v);
    }
    return kOk;
}

Outcome sparse(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.searchType = kSystematic;
    double x = 0.0;
    const char* end = scanNumber(ctx.value, ValueKind::kReal, &x);
    if (!end || *end != '\0' || !(x > 0.0) || !std::isfinite(x)) {
        badValue(ctx);
        return failWith(ctx, kStatusBadValue);
    }
    mol->search.sparseFraction = x;
    mol->search.maxIterations = 0;
    return kOk;
}

Outcome slConfAnal(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.searchFlag = 1;
    mol->search.searchType = kSystematic;
    mol->flags |= kMmOptimise;
    mol->search.sparseFraction = kSparseDefault;
    mol->search.pruneTolerance = 0.075;
    mol->search.energyWindow = kEverything;
    mol->search.saveInPropArc = 2;
    mol->flags3 |= kMm3SlConfAnal | kMm3KeepAllConfs;
    mol->search.pruneMethod = 11;
    mol->search.distanceMeasure = 15;
    mol->search.maxConformers = 99999;
    return kOk;
}

Outcome saveInPropArc(KeywordContext& ctx) {
    const char* v = ctx.value;
    if (v[0] == '\0') {
        ctx.mol->search.saveInPropArc = 2;
    } else if (startsWithDigit(v) && wholeInt(v, &ctx.mol->search.saveInPropArc)) {
    } else {
        badValue(ctx);
        return failWith(ctx, kStatusError);
    }
    return kOk;
}

Outcome keepAll(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    mol->search.energyWindow = kEverything;
    mol->flags3 |= kMm3KeepAllConfs;
    mol->search.pruneMethod = 0;
    mol->search.maxMatches = 0;
    mol->search.maxConformers = 99999;
    return kOk;
}

Outcome pruneMethod(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    const char* v = ctx.value;
    mol->search.energyWindow = kEverything;
    if (v[0] == '\0') {
        mol->search.pruneMethod = 0;
    } else if (startsWithDigit(v) && wholeInt(v, &mol->search.pruneMethod)) {
    } else if (std::strncmp(v, "NO", 2) == 0) {
        mol->search.pruneMethod = 99;
    } else {
        badValue(ctx);
        return returnNow(ctx, kStatusBadValue);
    }
    return kOk;
}

// The first rule given stays; later words leave it.
Outcome confSelectionRule(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    if (mol->search.confSelectionRule != 0) return kOk;
    const char* v = ctx.value;
    int32_t rule = 0;
    if (v[0] == '\0') {
        rule = 1;
    } else if (wholeInt(v, &rule) && rule > 0) {
    } else if (strnicmpNoCase(v, "NORM", 4) == 0) {
        rule = 2;
    } else if (strnicmpNoCase(v, "TRIM", 4) == 0) {
        rule = 3;
    } else if (strnicmpNoCase(v, "THOR", 4) == 0 || strnicmpNoCase(v, "THOU", 4) == 0 ||
               strnicmpNoCase(v, "EXHA", 4) == 0) {
        rule = 4;
    } else if (stricmpNoCase(v, "CALYXEN") == 0 || std::strncmp(v, "NOH", 3) == 0) {
        rule = 1;
    } else {
        badValue(ctx);
        return returnNow(ctx, kStatusBadValue);
    }
    mol->search.confSelectionRule = rule;
    return kOk;
}

Outcome distanceMeasure(KeywordContext& ctx) {
    const char* v = ctx.value;
    if (v[0] == '\0') {
        ctx.mol->search.distanceMeasure = 0;
    } else if (startsWithDigit(v) && wholeInt(v, &ctx.mol->search.distanceMeasure)) {
    } else {
        badValue(ctx);
        return failWith(ctx, kStatusBadValue);
    }
    return kOk;
}

Outcome confsExamined(KeywordContext& ctx) {
    MmMolecule* mol = ctx.mol;
    const int32_t n = ctx.integer;
    if (n <= 0) {
        warnNoEffect(ctx, "asks for no conformers and leaves the search as it was");
        return kOk;
    }
    if (mol->flags3 & kMm3SlConfAnal)
        mol->search.sparseFraction = n;
    else
        mol->search.maxIterations = n;
    return kOk;
}

Outcome maxMatches(KeywordContext& ctx) {
    const char* v = ctx.value;
    int32_t n = 0;
    if (stricmpNoCase(v, "ALL") == 0 || stricmpNoCase(v, "NONE") == 0) {
        ctx.mol->search.maxMatches = 0;
    } else if (wholeInt(v, &n) && n >= 0) {
        ctx.mol->search.maxMatches = n;
    } else {
        badValue(ctx);
        return returnNow(ctx, kStatusBadValue);
    }
    return kOk;
}

// Pharmacophore alignment

// "a" or "a,b" as based integers; b is left alone when not given. false, with a, b untouched, for any other
// value.
bool readPair(const char* value, int32_t* a, int32_t* b) {
    double x = 0.0, y = 0.0;
    const char* end = numberBefore(value, ValueKind::kBasedInteger, &x, ",");
    if (!end || !within(x, kIntValue)) return false;
    const bool pair = *end == ',';
    if (pair && (!numberBefore(end + 1, ValueKind::kBasedInteger, &y, "") || !within(y, kIntValue)))
        return false;
    *a = static_cast<int32_t>(x);
    if (pair) *b = static_cast<int32_t>(y);
    return true;
}

Outcome alignPharm(KeywordContext& ctx) {
    int32_t* settings = ctx.mol->options.alignSettings;
    if (ctx.value[0] == '\0') {
        settings[1] = 0;
        settings[0] = 0;
    } else if (!readPair(ctx.value, &settings[1], &settings[0])) {
        return notOneNumber(ctx, ValueKind::kBasedInteger);
    }
    ctx.mol->flags2 |= kMm2AlignPharm;
    return kOk;
}

Outcome testAlign(KeywordContext& ctx) {
    int32_t* settings = ctx.mol->options.alignSettings;
    int32_t pair[2] = {0, 1};
    if (ctx.value[0] != '\0' && !readPair(ctx.value, &pair[0], &pair[1]))
        return notOneNumber(ctx, ValueKind::kBasedInteger);
    ctx.mol->flags2 |= kMm2AlignPharm;
    settings[1] = 1;
    settings[0] = pair[0];
    settings[2] = pair[1];
    return kOk;
}

// Up to six reals joined by commas (more are not read); a 0 ends the list. A word that is no number is
// refused and leaves the steps as they were.
Outcome pharmScaleSteps(KeywordContext& ctx) {
    double steps[6] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    const char* p = ctx.value;
    for (int i = 0; i < 6 && *p; ++i) {
        double v = 0.0;
        const char* end = numberBefore(p, ValueKind::kReal, &v, ",");
        if (!end) return notOneNumber(ctx, ValueKind::kReal);
        if (v == 0.0) break;
        if (!within(v, kScaleStep)) return outOfBounds(ctx, kScaleStep);
        steps[i] = v;
        p = *end ? end + 1 : end;
    }
    std::copy(steps, steps + 6, ctx.mol->options.scaleSteps);
    return kOk;
}

const KeywordEntry kEntries[] = {
    // Dynamics
    {"DO_DYN*|DYNAMIC*", dynamics},
    ranged(
        "DYN_STEP=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.timeStep); }, kTimeStepPs,
        ValueKind::kReal),
    ranged(
        "TIME_STEP=*",
        [](KeywordContext& c) {
            c.mol->options.timeStep = c.number * 0.001;  // fs to ps
            return kOk;
        },
        kTimeStepFs, ValueKind::kReal),
    ranged("SIM_TIME=*", simTime, kSimTimePs, ValueKind::kReal),
    ranged(
        "DYN_TEMP=*|TEMP_INIT=*",
        [](KeywordContext& c) { return takeNumber(c, &c.mol->options.initialTemperature); }, kTemperatureK,
        ValueKind::kReal),
    {"MULTISTEP=*", multiStep},
    ranged(
        "PRESSURE=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.pressure); }, kPressureAtm,
        ValueKind::kReal),
    {"VACUME|VAC",
     [](KeywordContext& c) {
         setBoxKind(c.mol, 0);
         return kOk;
     }},
    {"BOXPBC|PBC",
     [](KeywordContext& c) {
         setBoxKind(c.mol, kMm2PeriodicBox);
         return kOk;
     }},
    {"SOFTWALL",
     [](KeywordContext& c) {
         setBoxKind(c.mol, kMm2SoftWall);
         return kOk;
     }},
    ranged(
        "WALL_SIGMA=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.wallSigma); },
        kWallSigmaA, ValueKind::kReal),
    ranged(
        "WALL_EPS=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.wallEpsilon); },
        kWallEpsilon, ValueKind::kReal),
    ranged("CUBE=*", cube, kBoxEdgeA, ValueKind::kReal),
    {"BOX_XYZ=*", boxXyz},
    flagRow("NEW_VEL*", FlagWord::kFlags, 0, kMmNewVelocities),
    {"NVE|NVT|NPH|NPT|NVT2|NVTCOL*", ensemble},
    {"H_NVE|H_NVT|H_NPH|H_NPT", hEnsemble},
    {"NOSE_HOOVER=*", noseHoover},
    ranged(
        "BAROSTAT=*|NH_W=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->dynamics.barostatTime); },
        kCouplingTime, ValueKind::kReal),
    ranged(
        "THERMOSTAT=*|NH_Q=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->dynamics.nhcTime); },
        kCouplingTime, ValueKind::kReal),
    {"NO_SHAKE|SHAKE_BOND|SHAKE_ANGLE_BOND|SHAKE_H_BOND|SHAKE_H_ANGLE_BOND", shake},
    ranged(
        "SHAKE_TOL=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->dynamics.shakeTolerance); },
        kShakeTolerance, ValueKind::kReal),
    flagRow("EXTERNAL_FIELD=NONE|EXTERNAL_FIELD=0", FlagWord::kFlags2, kMm2ExternalField, 0),
    {"EXTERNAL_FIELD=*", externalField},
    ranged(
        "FIELD_STRENGTH=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.fieldStrength); },
        kFieldStrength, ValueKind::kReal),
    ranged(
        "CHECKPOINT=*|CHECKPOINTS=*",
        [](KeywordContext& c) { return takeInteger(c, &c.mol->run.checkpointEvery); }, kCheckpointEvery,
        ValueKind::kInteger),
    ranged(
        "MAX_CHECKPOINT=*|MAX_CHECKPOINTS=*",
        [](KeywordContext& c) { return takeInteger(c, &c.mol->run.maxCheckpoints); }, kCheckpointCount,
        ValueKind::kInteger),
    {"REFRESH_TIME",
     [](KeywordContext& c) {
         c.mol->options.refreshTime = 0.25;
         return kOk;
     }},
    ranged(
        "REFRESH_TIME=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.refreshTime); },
        kRefreshSeconds, ValueKind::kReal),
    ranged(
        "SAVETEMP=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.refreshTime); },
        kRefreshSeconds, ValueKind::kInteger),
    // Conformer search, with the energy-profile rows in their places
    {"CONFANAL", confAnal},
    {"SCONFANAL", sConfAnal},
    {"DYNCON|DYNCONMETHOD=*|SDYNCON", dyncon},
    flagRow("KEEPSYM*", FlagWord::kFlags3, 0, kMm3KeepSym),
    flagRow("SKIPPROP|SKIPPROP*", FlagWord::kFlags3, 0, kMm3SkipProp),
    flagRow("DOPROPS", FlagWord::kFlags3, kMm3SkipProp, 0),
    {"SEARCHMETHOD=*|CMETHOD=*|METHOD=*", searchMethod},
    {"3DPLOT",
     [](KeywordContext& c) {
         c.mol->search.dynconMethod = kGrid;
         return kOk;
     }},
    {"SPARSE=*", sparse},
    {"SLCONFANAL", slConfAnal},
    {"DRYRUN|EXECUTE=SINGLEC*",
     [](KeywordContext& c) {
         c.mol->flags3 |= kMm3DryRun;
         c.mol->search.searchFlag = 1;
         return kOk;
     }},
    flagRow("NOMECHPREOPT", FlagWord::kFlags3, 0, kMm3NoMechPreopt),
    flagRow("DOMECHPREOPT", FlagWord::kFlags3, kMm3NoMechPreopt, 0),
    {"RIGIDONLY",
     [](KeywordContext& c) {
         c.mol->flags &= ~static_cast<uint32_t>(kMmOptimise);
         c.mol->flags3 |= kMm3NoMechPreopt;
         return kOk;
     }},
    {"SAVEINPROPARC|SAVEINPROPARC=*", saveInPropArc},
    {"FFTEST|FFGEN|FFGEN*", ffTest},
    {"GENSTEPS=*", genSteps},
    ranged(
        "WINDOW=*|MAXENERGY=*",
        [](KeywordContext& c) {
            c.mol->search.energyWindow = c.number;
            return kOk;
        },
        kEnergyWindow, ValueKind::kReal),
    {"KEEPALL", keepAll},
    flagRow("KEEPDEGE*", FlagWord::kFlags3, 0, kMm3KeepDegenerate),
    flagRow("IGNORESP*", FlagWord::kFlags3, 0, kMm3IgnoreSp),
    flagRow("TRACKSP*", FlagWord::kFlags3, kMm3IgnoreSp, 0),
    {"PRUNEMETHOD|PRUNEMETHOD=*", pruneMethod},
    {"USEPHAR|USEPHAR*",
     [](KeywordContext& c) {
         c.mol->flags3 |= kMm3UsePharm;
         c.mol->options.alignSettings[1] = 1;
         return kOk;
     }},
    flagRow("USESTRUCT*", FlagWord::kFlags3, 0, kMm3UseStruct),
    {"FINDBOA*",
     [](KeywordContext& c) {
         c.mol->search.energyWindow *= 1.5;
         c.mol->flags3 |= kMm3FindBoa;
         return kOk;
     }},
    flagRow("SKIPBOA*", FlagWord::kFlags3, kMm3FindBoa, 0),
    {"CONF_SELECTION_RULE|CONF_SELECTION_RULE=*", confSelectionRule},
    flagRow("IGNORE_USERSEL*|IGNOREUSERSEL*", FlagWord::kFlags3, 0, kMm3IgnoreUserSel),
    {"DISTANCEMEASURE|DISTANCEMEASURE=*", distanceMeasure},
    ranged(
        "PRUNETOL=*|PRUNETOLERANCE=*",
        [](KeywordContext& c) {
            c.mol->search.pruneTolerance = c.number;
            return kOk;
        },
        kPruneTolerance, ValueKind::kReal),
    ranged("CONFSEXAMINED=*", confsExamined, kConfsExamined, ValueKind::kInteger),
    ranged(
        "MAXITR=*|MAXITER=*|MAXITERS=*|MAXITRS=*",
        [](KeywordContext& c) { return takeInteger(c, &c.mol->search.maxIterations); }, kStepsAsked,
        ValueKind::kInteger),
    ranged(
        "MCCONFS=*",
        [](KeywordContext& c) {
            c.mol->search.maxIterations = -c.integer;
            return kOk;
        },
        kMcSteps, ValueKind::kInteger),
    ranged(
        "MAXCONFS=*|MAXCONF=*|CONFSKEPT=*",
        [](KeywordContext& c) { return takeInteger(c, &c.mol->search.maxConformers); }, kConfsKept,
        ValueKind::kInteger),
    {"MAXMATCHES=*", maxMatches},
    ranged(
        "STARTTEMPERATURE=*",
        [](KeywordContext& c) {
            c.mol->search.startTemperature = c.number;
            return kOk;
        },
        kSearchTemperature, ValueKind::kReal),
    flagRow("IGNORENOE|IGNORENOES", FlagWord::kFlags3, 0, kMm3IgnoreNoes),
    ranged(
        "MINSCORE=*", [](KeywordContext& c) { return takeNumber(c, &c.mol->options.minScore); }, kScore,
        ValueKind::kReal),
    flagRow("MATCHENANTIOMER", FlagWord::kFlags3, 0, kMm3MatchEnantiomers),
    flagRow("KEEPENANTIOMER", FlagWord::kFlags3, kMm3MatchEnantiomers, 0),
    // Pharmacophore alignment
    {"ALIGNPH*", alignPharm},
    {"TESTALIGN*", testAlign},
    {"PHARMSCALESTEPS=*", pharmScaleSteps},
    {"NOCFDALIGN",
     [](KeywordContext& c) {
         c.mol->flags2 &= ~kMm2AlignPharm;
         int32_t* settings = c.mol->options.alignSettings;
         settings[0] = settings[1] = settings[2] = 0;
         return kOk;
     }},
};

}  // namespace

KeywordTable dynamicsKeywords() {
    return {kEntries, sizeof kEntries / sizeof kEntries[0]};
}

}  // namespace zq::molecule_io
