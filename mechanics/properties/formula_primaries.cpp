// The primaries of a property formula: the names after "@" (functions, molecule quantities, orbital
// energies, record fetches and unit constants).
#include <strings.h>

#include <cmath>
#include <cstdint>

#include "mechanics/geometry/vec_math.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule_io/mass_file.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/properties/prop_formula.h"
#include "runtime/prop_list.h"

using zq::molecule_io::kMassMaxElement;
using zq::molecule_io::kMassOk;
using zq::molecule_io::readStandardWeights;

namespace {

// Angle factors of the trigonometric functions, these exact short values (not pi/180 and 180/pi).
using zq::units::kRadPerDegFormula;
using zq::units::kDegPerRadFormula;

// Unit factors, derived from three base values in double arithmetic as written.
using zq::units::kHartreeToKcal;
using zq::units::kHartreeToEv;
using zq::units::kKjPerKcal;

// The names in the order they are tried; the first equal one (letter case aside) decides.
enum Name {
    // The order carries meaning beyond the search: kCos to kAbs must stay together at the front
    // and kHart2Kcal to kPi at the end, because evalFormulaPrimary recognises these two groups by
    // comparing values.
    kCos,
    kSin,
    kTan,
    kAcos,
    kAsin,
    kAtan,
    kSqrt,
    kExp,
    kLog,
    kLn,
    kAbs,
    kSum,
    kStdev,
    kAvg,
    kFit,
    kEnergy,
    kDistance,
    kAngle,
    kDihedral,
    kDih360,
    kElectrostatic,
    kMulliken,
    kNatural,
    kWeight,
    kRow,
    kCol,
    kNum,
    kMax,
    kMin,
    kHomo,
    kLumo,
    kHomoBeta,
    kLumoBeta,
    kDipole,
    kCpkArea,
    kCpkVolume,
    kSArea,
    kSVolume,
    kProp,
    kRef,
    kSm54A,
    kSm54P,
    kEnergyAq,
    kAm1Aq,
    kAm1Hd,
    kAm1Oct,
    kAm1Sm2,
    kEntropy,
    kFreeEnergy,
    kZeroPoint,
    kLogPC,
    kLogPH,
    kLogPV,
    // From here to kPi each entry has its factor at the same position in kConstants. The
    // static_assert there checks only the number of entries, so a swap in one list must be made in
    // the other by hand.
    kHart2Kcal,
    kHart2Kj,
    kHart2Ev,
    kKcal2Hart,
    kKcal2Kj,
    kKcal2Ev,
    kKj2Hart,
    kKj2Kcal,
    kKj2Ev,
    kEv2Hart,
    kEv2Kcal,
    kEv2Kj,
    kPi,
    kNameCount
};

// Indexed by Name, so both lists must change together. A string too many fails to compile, but one
// too few would leave a null pointer at the end, which lookupName would then measure.
const char* const kNames[kNameCount] = {
    "COS",        "SIN",       "TAN",      "ACOS",      "ASIN",          "ATAN",      "SQRT",    "EXP",
    "LOG",        "LN",        "ABS",      "SUM",       "STDEV",         "AVG",       "FIT",     "ENERGY",
    "DISTANCE",   "ANGLE",     "DIHEDRAL", "DIH360",    "ELECTROSTATIC", "MULLIKEN",  "NATURAL", "WEIGHT",
    "ROW",        "COL",       "NUM",      "MAX",       "MIN",           "HOMO",      "LUMO",    "HOMOBETA",
    "LUMOBETA",   "DIPOLE",    "CPKAREA",  "CPKVOLUME", "SAREA",         "SVOLUME",   "PROP",    "REF",
    "SM54A",      "SM54P",     "ENERGYAQ", "AM1AQ",     "AM1HD",         "AM1OCT",    "AM1SM2",  "ENTROPY",
    "FREEENERGY", "ZEROPOINT", "LOGPC",    "LOGPH",     "LOGPV",         "HART2KCAL", "HART2KJ", "HART2EV",
    "KCAL2HART",  "KCAL2KJ",   "KCAL2EV",  "KJ2HART",   "KJ2KCAL",       "KJ2EV",     "EV2HART", "EV2KCAL",
    "EV2KJ",      "PI"};

// Returns the Name value or -1. Lengths are compared first, so only whole names match and COS is
// not found in COSH; the given length also bounds the comparison, as a string_view need not end in
// a NUL.
int lookupName(std::string_view name) {
    if (name.size() > kFormulaNameMax) return -1;
    for (int i = 0; i < kNameCount; ++i) {
        const size_t n = std::char_traits<char>::length(kNames[i]);
        if (n == name.size() && strncasecmp(kNames[i], name.data(), n) == 0) return i;
    }
    return -1;
}

// The constants from HART2KCAL to PI, in the order of the names.
// clang-format off
constexpr double kConstants[] = {
    kHartreeToKcal,                                // HART2KCAL
    kHartreeToKcal * kKjPerKcal,                   // HART2KJ
    kHartreeToEv,                                  // HART2EV
    1 / kHartreeToKcal,                            // KCAL2HART
    kKjPerKcal,                                    // KCAL2KJ
    kHartreeToEv / kHartreeToKcal,                 // KCAL2EV
    1 / kHartreeToKcal / kKjPerKcal,               // KJ2HART
    1 / kKjPerKcal,                                // KJ2KCAL
    kHartreeToEv / (kHartreeToKcal * kKjPerKcal),  // KJ2EV
    1 / kHartreeToEv,                              // EV2HART
    1 / (kHartreeToEv / kHartreeToKcal),           // EV2KCAL
    kHartreeToKcal * kKjPerKcal / kHartreeToEv,    // EV2KJ
    zq::units::kPi};                               // PI
// clang-format on
static_assert(sizeof kConstants / sizeof kConstants[0] == kNameCount - kHart2Kcal);

// Names answered by one record each; a logP record that holds text tells of a failed calculation.
struct RecordName {
    int name;
    const char* record;
    // True selects fetchLogPRecord, which passes kFormulaFailed on for a text cell; false selects
    // fetchRecordValue, which turns every failure into kFormulaPending.
    bool logP;
};
// Only names whose value is the first cell of a single record, unconverted, belong here. ENERGYAQ
// is left to the switch because it tries two records and converts to hartree, and ENTROPY because
// it adds three.
const RecordName kRecordNames[] = {
    {kCpkArea, "CPKAREA", false},     {kCpkVolume, "CPKVOLUME", false}, {kSm54A, "SOLV_SM54_A", false},
    {kSm54P, "SOLV_SM54_P", false},   {kAm1Aq, "SOLV_AM1_AQ", false},   {kAm1Hd, "SOLV_AM1_HD", false},
    {kAm1Oct, "SOLV_AM1_OCT", false}, {kAm1Sm2, "SOLV_SM2", false},     {kFreeEnergy, "G_THERMO", false},
    {kZeroPoint, "ZEROPOINT", false}, {kLogPC, "LOGP_GC", true},        {kLogPH, "LOGP_DIXON", true},
    {kLogPV, "LOGP_V", true}};

}  // namespace

// Reads a parenthesised argument that may be a whole expression. An error inside it is returned
// before the closing parenthesis is looked for. The value may already be written when that
// parenthesis is missing, so callers must test the status first.
int PropFormula::readArgument(double* value) {
    const int status = openParen();
    if (status != kFormulaOk) return status;
    const int inner = parseExpression(value);
    return inner != kFormulaOk ? inner : expect(')');
}

// Handles the names from kCos to kAbs, each with one argument. Angles are in degrees both ways, so
// COS(60) is about 0.5 and ACOS(0.5) about 60.
int PropFormula::evalMathFunction(int which, double* value) {
    double x = 0.0;
    const int status = readArgument(&x);
    if (status != kFormulaOk) return status;
    switch (which) {
        case kCos:
            *value = std::cos(kRadPerDegFormula * x);
            break;
        case kSin:
            *value = std::sin(kRadPerDegFormula * x);
            break;
        case kTan:
            *value = std::tan(kRadPerDegFormula * x);
            break;
        case kAcos:
        case kAsin:
            if (std::fabs(x) > 1.0) return kFormulaDomain;
            *value = (which == kAcos ? std::acos(x) : std::asin(x)) * kDegPerRadFormula;
            break;
        case kAtan:
            *value = std::atan(x) * kDegPerRadFormula;
            break;
        case kSqrt:
            // The negated test also turns away NaN, which x < 0.0 would let through.
            if (!(x >= 0.0)) return kFormulaDomain;
            *value = std::sqrt(x);
            break;
        case kExp:
            *value = std::exp(x);
            // Overflow becomes an error instead of an infinite result: EXP(709) still fits in a
            // double, EXP(710) does not. Underflow towards zero is accepted.
            if (std::isnan(*value) || *value == HUGE_VAL) return kFormulaHuge;
            break;
        case kLog:
        case kLn:
            // Zero is refused along with negative numbers and NaN, since its logarithm would be
            // minus infinity. LOG is the decimal logarithm, so LOG(100) is 2, and LN the natural
            // one.
            if (!(x > 0.0)) return kFormulaDomain;
            *value = which == kLog ? std::log10(x) : std::log(x);
            if (*value == HUGE_VAL) return kFormulaHuge;
            break;
        // Only kAbs is left here, as the caller passes nothing beyond it.
        default:
            *value = std::fabs(x);
            break;
    }
    return kFormulaOk;
}

// Checks the syntax, one name in parentheses, and then gives 0.0 whatever the name was.
int PropFormula::evalFit(double* value) {
    int status = openParen();
    if (status != kFormulaOk) return status;
    std::string_view unused;
    status = readName(&unused);
    if (status == kFormulaOk) status = expect(')');
    if (status == kFormulaOk) *value = 0.0;
    return status;
}

// The molecular weight from the mass file's standard atomic weights; dummy atoms weigh nothing.
int PropFormula::evalWeight(double* value) {
    if (!molecule || atomCount <= 0) return kFormulaPending;
    // Indexed directly by atomic number, hence the extra element for index 0.
    double weights[kMassMaxElement + 1];
    if (readStandardWeights(weights) != kMassOk) return kFormulaPending;
    double sum = 0.0;
    for (int i = 0; i < atomCount; ++i) {
        const int32_t z = molecule->atomicNumber[static_cast<size_t>(i)];
        // Skipping dummies first also keeps negative numbers from indexing the table. A molecule
        // made only of dummies gives 0.0 with kFormulaOk.
        if (z <= 0) continue;
        // One element beyond the table or without a positive weight makes the whole result
        // pending, so a sum that leaves out an atom is never returned.
        if (z > kMassMaxElement || !(weights[z] > 0.0)) return kFormulaPending;
        sum += weights[z];
    }
    *value = sum;
    return kFormulaOk;
}

int PropFormula::evalDistance(double* value) {
    const double* at[2];
    const int status = readAtomList(2, at);
    if (status != kFormulaOk) return status;
    *value = zq::geometry::getDistance(at[0], at[1]);  // Å, as the coordinates are
    return kFormulaOk;
}

// HOMO, LUMO and their beta forms: the frontier record, or an orbital counted from the highest occupied
// one; the indices -2 and -3 ask for the counts of the orbital-energy record.
int PropFormula::evalOrbitalEnergy(bool beta, bool lumo, double* value) {
    const char* frontier = beta ? (lumo ? "E_LUMO_BETA" : "E_HOMO_BETA") : (lumo ? "E_LUMO" : "E_HOMO");
    const char* homoIndex = beta ? "HOMO_N_BETA" : "HOMO_N";
    const char* energies = beta ? "MO_ENERGY_BETA" : "MO_ENERGY";
    // Without a parenthesis the name stands for the frontier orbital itself, which has its own
    // record, so the orbital's number is not needed.
    if (*cursor != '(') return fetchRecordValue(frontier, value);

    double k = 0.0, h = 0.0;
    int status = readArgument(&k);
    if (status == kFormulaOk) status = fetchRecordValue(homoIndex, &h);
    if (status != kFormulaOk) return status;
    int orbital = 0;
    // The argument is an offset from the frontier orbital. With a highest occupied orbital of 5,
    // HOMO(-1) reads row 4, LUMO(0) row 6 and LUMO(1) row 7. Both terms lose their fractions
    // before they are added, and a sum that does not fit an int is pending.
    if (!truncateToInt(std::trunc(k) + std::trunc(lumo ? h + 1.0 : h), &orbital)) return kFormulaPending;
    if (orbital >= 0)
        return fetchCell(energies, orbital, 1, value) == kFormulaOk ? kFormulaOk : kFormulaPending;
    // It is the sum, not the argument, that selects a count: with a highest occupied orbital of 5,
    // HOMO(-7) gives -2 and so the row count, HOMO(-8) gives -3 and so the column count. Other
    // negative sums are pending.
    return fetchCount(energies, orbital, value) ? kFormulaOk : kFormulaPending;
}

// Reads the name and sends it on by its place in Name: the two ranges first, then the
// single-record table, then the switch. Evaluators that take arguments continue from the cursor
// readName has left behind the name.
int PropFormula::evalFormulaPrimary(double* value) {
    std::string_view name;
    const int status = readName(&name);
    if (status != kFormulaOk) return status;
    const int which = lookupName(name);
    // An unknown name that runs to the end of the text counts as an ended formula; with more text
    // after it, it is an unknown function.
    if (which < 0) return atEnd() ? kFormulaEnded : kFormulaNoFunction;

    if (which <= kAbs) return evalMathFunction(which, value);
    if (which >= kHart2Kcal) {
        *value = kConstants[which - kHart2Kcal];
        return kFormulaOk;
    }
    // Must come before the switch, which has no cases for these names and would answer
    // kFormulaNoFunction.
    for (const RecordName& r : kRecordNames)
        if (r.name == which)
            return r.logP ? fetchLogPRecord(r.record, value) : fetchRecordValue(r.record, value);
    switch (which) {
        // The names in this group and the two after it are recognised but answered by a fixed
        // status, without reading any parentheses that follow.
        case kSum:
        case kStdev:
        case kAvg:
        case kMax:
        case kMin:
        case kDipole:
            return kFormulaPending;
        case kRow:
        case kCol:
        case kNum:
        case kSArea:
        case kSVolume:
            return kFormulaDomain;
        case kRef:
            return kFormulaEnded;
        case kFit:
            return evalFit(value);
        case kEnergy:
            // The energy is used only when hasEnergy marks it as present; otherwise the formula is
            // pending.
            if (!hasEnergy) return kFormulaPending;
            *value = energy;
            return kFormulaOk;
        case kWeight:
            return evalWeight(value);
        case kDistance:
            return evalDistance(value);
        case kAngle:
            return evalAngle(value);
        case kDihedral:
        case kDih360:
            return evalDihedral(which == kDih360, value);
        case kElectrostatic:
            // The three charge names differ only in the record they read; the label lookup and row
            // numbering are shared.
            return evalAtomCharge("ESPCHARGES", value);
        case kMulliken:
            return evalAtomCharge("MULCHARGES", value);
        case kNatural:
            return evalAtomCharge("NATCHARGES", value);
        case kHomo:
        case kLumo:
        case kHomoBeta:
        case kLumoBeta:
            return evalOrbitalEnergy(which == kHomoBeta || which == kLumoBeta,
                                     which == kLumo || which == kLumoBeta, value);
        case kProp:
            return evalPropFunction(value);
        case kEnergyAq:
            return fetchAqueousSolvation(value);
        case kEntropy:
            return sumEntropyRecords(value);
        // Each present name is handled above, so this is reached only by a new Name entry that has
        // been given neither a record nor a case.
        default:
            return kFormulaNoFunction;
    }
}
