// Keyword vocabulary tests: method, basis, task, pre-step, property and graphics words.
#include "runtime/keyword_vocab.h"

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

#include "runtime/text_utils.h"

namespace {

// Decides which family a keyword word belongs to by cutting it out of the argument and looking it
// up in constant tables. The exported functions at the end read a null argument as empty text,
// then use the helpers above them. Method questions go through classifyMethod, which tries the
// whole word first and, if that is unknown, tries again without its prefix and parenthesis text.
// Task and pre-step words have one shared lookup each, while basis, property and graphics words
// are compared directly with their tables. No state is kept between calls, and text results go
// into buffers the caller must make large enough.
enum : int {
    kWordLimit = 47,      // characters of a keyword word read at most
    kMaxMethodWord = 45,  // a longer method word is no method
    kMaxParenText = 127,
    kMaxTableWord = 31,  // property and graphics words
    kTableCell = 20,
};

// The cast matters: bytes of UTF-8 letters can be negative as char, and std::isspace is undefined
// for such values.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Changes only a to z, whatever the locale, so "ωb97-d" becomes "ωB97-D" with the bytes of the
// omega untouched.
char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Stops at the terminating NUL, which is no white space, so an all-blank text yields a pointer to
// its end.
const char* skipSpace(const char* p) {
    while (isSpace(*p)) ++p;
    return p;
}

// Reads at most `limit` characters up to white space or one of `stops`; *end is where reading stopped.
std::string takeWord(const char* p, int limit, const char* stops, bool upperCase,
                     const char** end = nullptr) {
    std::string w;
    // With empty `stops`, only white space, the end of the text or the limit ends the word. The
    // limit counts bytes.
    while (*p && !isSpace(*p) && !std::strchr(stops, *p) && static_cast<int>(w.size()) < limit) {
        w += upperCase ? upperAscii(*p) : *p;
        ++p;
    }
    // Lets the caller see which character ended the word; prestep and classifyMethod go on reading
    // from there.
    if (end) *end = p;
    return w;
}

// Compares only as many characters as the prefix has, so the text may go on after it.
bool beginsNoCase(const char* text, const char* prefix) {
    return strnicmpNoCase(text, prefix, static_cast<int>(std::strlen(prefix))) == 0;
}

// The comparison is exact and case-sensitive, so callers pass a word already in upper case and the
// lists must be written that way.
template <std::size_t N>
bool inList(const std::string& w, const char* const (&list)[N]) {
    for (const char* s : list)
        if (w == s) return true;
    return false;
}

// Copies the text with its NUL and checks no size; a null dst means the caller does not want this
// result.
void putText(char* dst, const std::string& text) {
    if (dst) std::memcpy(dst, text.c_str(), text.size() + 1);
}

void clearText(char* dst) {
    if (dst) dst[0] = '\0';
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

// Method word lists; "M05"-family words in both written forms, digit zero and letter O.
constexpr const char* kMechanicsWords[] = {"MMFF", "MMFF94", "MMFF94S", "MMFF94AQ", "MERCK",    "SYBYL",
                                           "MM2",  "MM3",    "CHARMM",  "MMFFUB",   "MMFF94UB", "MMFF94SUB",
                                           "MM4",  "AMBER",  "AMBER98", "AMBER99"};
// "RM1" relies on the whole word being tried first; otherwise its R would come off as a prefix and
// leave "M1".
constexpr const char* kSemiEmpiricalWords[] = {"AM1", "AM1D", "PM3", "PM3D", "MNDO", "MNDOD", "RM1", "PM6"};
constexpr const char* kHartreeFockWords[] = {"HF"};
// The omega functionals are UTF-8 bytes, which upper-casing leaves as they are.
// clang-format off
constexpr const char* kDensityFunctionalWords[] = {
    "LOCAL", "SVWN", "BP", "BLYP", "B3LYP", "B3LYP2", "B3LYP5", "B3PW91", "B3P", "LSDA/VWN", "BMK", "M05",
    "M052X", "M06L", "M06HF", "M06", "M062X", "PW92", "MO52X", "MO6L", "MO6HF", "MO6", "MO62X", "DFT", "WB97",
    "WB97X", "WB97X-D", "ωB97-D", "ΩB97X-D", "EDF1", "EDF2", "PW91", "PW", "B97", "B97-1", "B97-2"};
// clang-format on
constexpr const char* kMollerPlessetWords[] = {"MP2", "LMP2", "LOCALMP2", "RIMP2", "RI-MP2"};
constexpr const char* kCorrelatedWords[] = {"MP3",   "MP4",   "MP4SDQ", "CCD", "VOD",
                                            "VQCCD", "QCISD", "CCSD",   "OD",  "QCCD"};
// These can match only as whole words in the first pass, because the second pass ends the method
// word at the parenthesis.
constexpr const char* kCorrelatedPerturbativeWords[] = {"CCD(2)", "CCSD(T)", "CCSD(2)",  "QCISD(T)", "OD(T)",
                                                        "OD(2)",  "VOD(2)",  "VQCCD(2)", "QCCD(2)"};
constexpr const char* kThermoRecipeWords[] = {"G1",   "G2",       "G3",        "G3(MP2)",  "G3X",
                                              "G3SX", "G3X(MP2)", "G3SX(MP2)", "G3X(MP3)", "G3SX(MP3)",
                                              "T0",   "T1",       "T2"};
// Forms listed with their R, such as "RCIS", hit in the first pass and report no prefix. "UCIS" is
// not listed, so it is found as prefix "U" and method "CIS".
constexpr const char* kConfigInteractionWords[] = {"CIS", "CIS(D)", "RCIS",      "XCIS",    "RXCIS",
                                                   "RPA", "RRPA",   "RI-CIS(D)", "RICIS(D)"};
// Shares its code with the configuration interaction words; only the class name tells the two
// apart.
constexpr const char* kPerturbativeDftWords[] = {"PBP", "P-BP86"};

// The eleven tests in order; the list tests look at `w`, the pattern tests at the whole argument.
int classifyPattern(const std::string& w, const char* arg, const char** className) {
    // Sets the class name together with the code, so the two cannot disagree.
    auto hit = [className](int code, const char* name) {
        *className = name;
        return code;
    };
    // Words that begin with MMFF_CN_TO are excepted from the MMFF* pattern. The exception reads
    // the argument from its very first character, without skipping blanks or a tag.
    if (inList(w, kMechanicsWords) || matchKeyword("AMBER*", arg) ||
        (matchKeyword("MMFF*", arg) && !beginsNoCase(arg, "MMFF_CN_TO")) || matchKeyword("MM4*", arg) ||
        matchKeyword("MECH", arg))
        return hit(kMethodMechanics, "Molecular Mechanics");
    if (inList(w, kSemiEmpiricalWords)) return hit(kMethodSemiEmpirical, "Semi-Empirical");
    if (inList(w, kHartreeFockWords)) return hit(kMethodHartreeFock, "Hartree-Fock");
    if (inList(w, kDensityFunctionalWords) ||
        matchKeyword("HTCH|HTCH-*|HC_O3LYP|MPW*|PBEOP|PW6B95|PWB6K", arg))
        return hit(kMethodDensityFunctional, "Density-Functional");
    if (inList(w, kMollerPlessetWords)) return hit(kMethodMollerPlesset, "Moller Plesset");
    // This list and the next give the same class name but different codes. IsDensityBad needs the
    // difference: it consults a list of words for the first and answers 2 for the second.
    if (inList(w, kCorrelatedWords)) return hit(kMethodCorrelated, "Advanced Correlated");
    if (inList(w, kCorrelatedPerturbativeWords))
        return hit(kMethodCorrelatedPerturbative, "Advanced Correlated");
    if (inList(w, kThermoRecipeWords)) return hit(kMethodThermoRecipe, "Thermochemical Recipes");
    if (inList(w, kConfigInteractionWords)) return hit(kMethodExcitedState, "Config. Interaction");
    if (inList(w, kPerturbativeDftWords)) return hit(kMethodExcitedState, "Perturbative DFT");
    // Clears the name as well, so an unknown word does not leave an older class name behind.
    return hit(kMethodNone, "");
}

// Start of a method word: leading white space and a one-character tag with its colon skipped.
const char* methodWordStart(const char* arg) {
    const char* p = skipSpace(arg);
    // For " X:MP2" the result points at "MP2". Testing p[0] first keeps p[1] inside the text when
    // the argument is empty.
    if (p[0] != '\0' && p[1] == ':') p += 2;
    return p;
}

// The word of the density and localisation tests: ends only at white space, prefix kept.
std::string densityWord(const char* arg) {
    // Since nothing is stripped here, "RMP2" stays "RMP2" and "MP2(FC)" stays whole. Neither
    // equals "MP2" in the callers' tests, although classifyMethod recognises both.
    return takeWord(methodWordStart(arg), kMaxMethodWord, "", true);
}

struct TaskEntry {
    // Must be upper case, because findTask upper-cases the argument before comparing.
    const char* word;
    int code;
    const char* name;
};

// Words are compared whole, so "OPT" does not catch "SOPT" or "TSOPT" and the order of rows has no
// effect. Two words share kTaskConformer and differ only in the displayed name.
constexpr TaskEntry kTasks[] = {
    {"SOPT", kTaskSinglePoint, "Single Point Energy"},
    {"OPT", kTaskOptimise, "Equilibrium Geometry"},
    {"TSOPT", kTaskTransitionState, "Transition State Geometry"},
    {"SCONFANAL", kTaskConformer, "Equilibrium Conformer"},
    {"SLCONFANAL", kTaskConformer, "Build Conformer Library"},
    {"CONFANAL", kTaskConformerDistribution, "Conformer Distribution"},
    {"DYNCON", kTaskEnergyProfile, "Energy Profile"},
    {"SDYNCON", kTaskExtremum, "Extremum"},
    {"ALIGN", kTaskAlign, "Align"},
    {"DYNAMICS", kTaskDynamics, "Dynamics Simulation"},
};

// The word ends at "=", so "opt=5" finds the "OPT" row. The result points into the constant table
// and stays valid; null means no such task.
const TaskEntry* findTask(const char* word) {
    const std::string w = takeWord(skipSpace(orEmpty(word)), kWordLimit, "=", true);
    for (const TaskEntry& t : kTasks)
        if (w == t.word) return &t;
    return nullptr;
}

// Splits "KEY=value", with the key in any case. Returns 1, 2 or 3 for a known key and 0 otherwise;
// text is written only for a known key.
int prestep(const char* word, std::string* text) {
    const char* end = nullptr;
    const std::string key = takeWord(skipSpace(orEmpty(word)), kWordLimit, "=", true, &end);
    // A blank before the "=", a key of more than 47 characters or an empty value ends here with 0.
    // Reading end[1] is within bounds because *end is known to be "=".
    if (*end != '=' || end[1] == '\0') return 0;
    // The value is the rest of the argument in its own case, blanks and further "=" signs
    // included.
    const std::string value = end + 1;
    int code = 0;
    std::string shown = value;
    if (key == "PREOPT") {
        code = 1;
    } else if (key == "FINDBEST") {
        code = 2;
        // The value is compared with case, so "findbest=MMFF" shows "MMFF Conformer" while
        // "findbest=mmff" shows plain "mmff".
        if (value == "MMFF")
            shown = "MMFF Conformer";
        else if (value == "MMFFAQ" || value == "MMFFaq")
            shown = "MMFFaq Conformer";
    } else if (key == "FINDTS") {
        code = 3;
    }
    if (code && text) *text = shown;
    return code;
}

// Basis families, tried top to bottom.
struct BasisRow {
    // What IsBasis returns for a hit in this row. Codes need not be unique: two rows carry 4.
    int code;
    // Beginnings of names, compared without regard to case; whatever follows them is accepted.
    const char* const* begins;
    std::size_t beginCount;
    // Names that must match in full, again without regard to case. May be null when nameCount is
    // 0.
    const char* const* names;
    std::size_t nameCount;
};

constexpr const char* kAllElectronBegins[] = {"STO-3G",    "6-311",     "6-31", "3-21", "STO-",  "4-31",
                                              "SV+",       "SV*",       "SV(",  "D95",  "DZ+",   "DZ*",
                                              "DZ(",       "TZ+",       "TZ*",  "TZ(",  "CC-PV", "CC-PCV",
                                              "AUG-CC-PV", "AUG-CC-PC", "TZV",  "VDZ",  "VTZ"};
// Kept out of the beginnings because they are too short to stand for whatever follows: "DZ" alone
// matches here, but "DZVP" does not.
constexpr const char* kAllElectronNames[] = {"SV", "DZ", "TZ", "G3LARGE", "G3MP2LARGE"};
constexpr const char* kHwmbBegins[] = {"HWMB", "CRENBS"};
constexpr const char* kSbkjcBegins[] = {"SBKJC"};
constexpr const char* kLanl2dzBegins[] = {"LANL2DZ", "STEVENS", "SRLC"};
constexpr const char* kCrenblBegins[] = {"CRENBL", "SRSC"};
// As a full name "STUTT" gives code 5, since this row comes before the one that has it as a
// beginning. A longer name such as "STUTTGART" passes this row and gets 4 there.
constexpr const char* kCrenblNames[] = {"STUTT"};
constexpr const char* k631laBegins[] = {"631LA"};
constexpr const char* kEcpBegins[] = {"ECP-", "LAV", "LACV", "STUTT"};
constexpr const char* kEcpNames[] = {"SHC", "SEC", "HWVDZ"};

// Takes the length from the array type at compile time, so the counts in kBasisRows follow when a
// list grows or shrinks.
template <std::size_t N>
constexpr std::size_t countOf(const char* const (&)[N]) {
    return N;
}

// The order of rows is part of the result, because IsBasis returns at the first hit. A new row
// with a beginning that also fits a later row would take names away from it.
const BasisRow kBasisRows[] = {
    {1, kAllElectronBegins, countOf(kAllElectronBegins), kAllElectronNames, countOf(kAllElectronNames)},
    {2, kHwmbBegins, countOf(kHwmbBegins), nullptr, 0},
    {3, kSbkjcBegins, countOf(kSbkjcBegins), nullptr, 0},
    {4, kLanl2dzBegins, countOf(kLanl2dzBegins), nullptr, 0},
    {5, kCrenblBegins, countOf(kCrenblBegins), kCrenblNames, countOf(kCrenblNames)},
    {6, k631laBegins, countOf(k631laBegins), nullptr, 0},
    {4, kEcpBegins, countOf(kEcpBegins), kEcpNames, countOf(kEcpNames)},
};

// Fixed cells ended by an empty one; the position in the property table is what ListProp counts.
constexpr char kPropKeywords[kPropKeywordCount + 1][kTableCell] = {"PRINTMO",
                                                                   "POSTHF",
                                                                   "NBO",
                                                                   "MULPOP",
                                                                   "POP",
                                                                   "DEORTHOG",
                                                                   "DIPOLE",
                                                                   "PRINTMODE",
                                                                   "BONDORDER",
                                                                   "ELCHARGE",
                                                                   "TEMPERATURE",
                                                                   "TEMPRANGE",
                                                                   "PRESSURE",
                                                                   "APPROXFREQ",
                                                                   "PRINTNBO",
                                                                   "FSCALE",
                                                                   "QSAR",
                                                                   "MOMENTS",
                                                                   "ELP",
                                                                   "WT",
                                                                   "BTABLE",
                                                                   "NEAREST",
                                                                   "SOLVRAD",
                                                                   "PRINTS",
                                                                   "ORBE",
                                                                   "PRINTORBE",
                                                                   "VPTS",
                                                                   "AARCS",
                                                                   "APTS",
                                                                   "PRINTFREQ",
                                                                   "TIDYSYM",
                                                                   "SVD",
                                                                   "SHELL",
                                                                   "WITHIN",
                                                                   "SVDTHRESH",
                                                                   "NOQSAR",
                                                                   "NODIPOLE",
                                                                   "NOMULPOP",
                                                                   "NOPOP",
                                                                   "NOFREQ",
                                                                   "THERMO",
                                                                   "LOGP",
                                                                   "PRINTIR",
                                                                   "AVGMASS",
                                                                   "PROPPRINT",
                                                                   "PROPPRINTLEV",
                                                                   "PRINTCOORDS",
                                                                   "FREQSCALE",
                                                                   "MAXVOLSIZE",
                                                                   "CHELPXTRA",
                                                                   "CHELPEXTRA",
                                                                   "PRUNEARCHIVE",
                                                                   "PRUNEVIRTUAL",
                                                                   "PROPRERUN",
                                                                   "CHELPPOINTS",
                                                                   "CHELPWEIGHTS",
                                                                   "DROPVIBS",
                                                                   "NOELCHARGE",
                                                                   "NONATCHARGE",
                                                                   "NOMULCHARGE",
                                                                   "CHELPPRINT",
                                                                   "TESTPROPS",
                                                                   "PARCFORMAT",
                                                                   "DEFUNITS",
                                                                   "CHELPDENSITY",
                                                                   "REPRUNECONFS",
                                                                   "USEBADWAVEFN",
                                                                   "CLAMPTHERMO",
                                                                   "PRINTOVERLAP",
                                                                   "PRINTVIB*",
                                                                   "PRINTVIBS",
                                                                   "PRINTVIBCOORD",
                                                                   "PRINTVIBCOORDS",
                                                                   "MAXPROPW*",
                                                                   "MAXPROPWEIGHT",
                                                                   "MAXPROPWEIGHT",
                                                                   "NOAREAVOL*",
                                                                   "NOAREAVOLUME",
                                                                   "NOAREAVOLGXTHERMO",
                                                                   "CHELPGRID",
                                                                   "CHELPXTND",
                                                                   "PRINTEIG",
                                                                   "PRINTXCSF",
                                                                   "NOSOLVENT",
                                                                   "NOCTSOLVENT",
                                                                   "POSTSOLVENT",
                                                                   "NOPOSTSOLVENT",
                                                                   "DOEPN",
                                                                   "PRINTCHG",
                                                                   "PRINTCHARGE",
                                                                   "EXTCHAR",
                                                                   "KEEPVERBOSE",
                                                                   "PRUNEMOS",
                                                                   "PRUNEMOX",
                                                                   ""};

// The empty last cell ends the search in IsWordGraph, so new words go before it. A word may have
// at most 19 characters to leave room for its NUL.
constexpr char kGraphKeywords[][kTableCell] = {
    "GRAPHPRINT", "GRAPHPRINTLEV", "SOLVENT_RADIUS", "DUMPVOLUME",  "NEW_MC",
    "GRAPHRERUN", "PRUNEBYVDW",    "ISA_SCALE",      "USEPRUNEARC", ""};

}  // namespace

// Traced for "UB3LYP": the whole word is in no list, then "U" comes off and "B3LYP" gives
// kMethodDensityFunctional. For "MP2(FC)" the second pass finds "MP2" with parenText "FC". A
// caller that needs only the code may pass null for parts.
int classifyMethod(const char* word, MethodParts* parts) {
    MethodParts local;
    MethodParts& out = parts ? *parts : local;
    // Clears what an earlier call left in a record that the caller uses again.
    out = MethodParts{};
    const char* arg = orEmpty(word);
    const char* start = methodWordStart(arg);

    // Only "=" and white space end the word here, so that "CCSD(T)" keeps its parentheses for the
    // list lookup.
    const std::string w = takeWord(start, kWordLimit, "=", true);
    // The reading limit of 47 lies above the maximum of 45, so an overlong word shows up as 46 or
    // 47 characters instead of being cut to an acceptable one. The record stays empty then.
    if (static_cast<int>(w.size()) > kMaxMethodWord) return kMethodNone;
    out.methodWord = w;
    out.code = classifyPattern(w, arg, &out.className);
    if (out.code != kMethodNone) return out.code;

    // Second pass: a prefix (upper case only, so "rhf" stays unknown) and a parenthesis text come off.
    const char* p = start;
    std::string prefix;
    // "RO" has to be tried before "R"; otherwise "ROHF" would split into "R" and "OHF" and stay
    // unknown.
    if (p[0] == 'R' && p[1] == 'O')
        prefix = "RO";
    else if (p[0] == 'R' || p[0] == 'U')
        prefix = std::string(1, p[0]);
    p += prefix.size();
    const char* end = nullptr;
    // Reading again from after the prefix, the word now also ends at "(" or ";". *end then tells
    // whether a parenthesis text follows.
    const std::string method = takeWord(p, kWordLimit, "(;=", true, &end);
    std::string paren;
    // The text runs to the first ")" with its case and blanks kept. Without a closing one it ends
    // with the argument, or after 127 characters.
    if (*end == '(')
        for (const char* q = end + 1; *q && *q != ')' && static_cast<int>(paren.size()) < kMaxParenText; ++q)
            paren += *q;
    // Nothing came off, so a second lookup has no ground. methodWord still holds the word of the
    // first pass.
    if (prefix.empty() && paren.empty()) return kMethodNone;
    // The parts are stored before the lookup, so they are reported for an unknown method too:
    // "UXYZ" gives prefix "U", methodWord "XYZ" and kMethodNone.
    out.prefix = prefix;
    out.parenText = paren;
    out.methodWord = method;
    // A bare prefix names no method.
    if (method.empty()) return kMethodNone;
    // The patterns see the same whole argument as in the first pass, where they did not hit. What
    // is new is the shorter word, so this pass works through the list tests.
    out.code = classifyPattern(method, arg, &out.className);
    return out.code;
}

extern "C" {

int IsWordMethod(const char* word) {
    return classifyMethod(word, nullptr);
}

int IsMethod(const char* word, char* className) {
    return IsMethod4(word, className, nullptr, nullptr, nullptr);
}

// Mind the order of arguments: IsMethod4 takes methodWord before parenText, and null there leaves
// the method word out.
int IsMethod3(const char* word, char* className, char* prefix, char* parenText) {
    return IsMethod4(word, className, prefix, nullptr, parenText);
}

// Each buffer that is not null is written, also when the method is unknown. With the NUL,
// className needs up to 23 bytes, prefix 3, methodWord 46 and parenText 128.
int IsMethod4(const char* word, char* className, char* prefix, char* methodWord, char* parenText) {
    MethodParts parts;
    const int code = classifyMethod(word, &parts);
    putText(className, parts.className);
    putText(prefix, parts.prefix);
    putText(methodWord, parts.methodWord);
    putText(parenText, parts.parenText);
    return code;
}

// Gives 1 only for flag 0 and the bare word "MP2", in any case and with an optional tag. "RIMP2"
// and "RMP2" give 0.
int IsMethodLocalizable(int flag, const char* word) {
    return flag == 0 && densityWord(orEmpty(word)) == "MP2" ? 1 : 0;
}

// Three answers: 2 for a method of the correlated or excited-state classes that is in none of the
// short lists, 1 for a listed one when flag is 0, and 0 otherwise. So "MP2" gives 1 with flag 0
// and 0 with flag 1, while "LMP2" gives 2 with either.
int IsDensityBad(int flag, const char* word) {
    constexpr const char* kRelaxedMp[] = {"MP2", "RIMP2", "RI-MP2"};
    constexpr const char* kRelaxedCorrelated[] = {"VOD", "VQCCD", "OD", "QCCD"};
    constexpr const char* kRelaxedCi[] = {"CIS"};
    const int negated = flag == 0 ? 1 : 0;
    const std::string w = densityWord(orEmpty(word));
    switch (classifyMethod(word, nullptr)) {
        case kMethodMollerPlesset:
            return inList(w, kRelaxedMp) ? negated : 2;
        case kMethodCorrelated:
            return inList(w, kRelaxedCorrelated) ? negated : 2;
        case kMethodCorrelatedPerturbative:
        case kMethodThermoRecipe:
            return 2;
        case kMethodExcitedState:
            return inList(w, kRelaxedCi) ? negated : 2;
        // Mechanics, semi-empirical, Hartree-Fock and density functional methods end here, and so
        // do unknown words.
        default:
            return 0;
    }
}

// Goes by the class of the method, so prefixed forms such as "UHF" count as well.
int IsNMRAvailable(const char* word) {
    const int code = classifyMethod(word, nullptr);
    return code == kMethodHartreeFock || code == kMethodDensityFunctional ? 1 : 0;
}

int IsUVAvailable(const char* word) {
    return IsNMRAvailable(word);
}

// "SOPT" does not count in spite of its spelling, since the task table lists it as a single point
// energy.
int IsOpt(const char* word) {
    const int code = IsWordTask(word);
    return code == kTaskOptimise || code == kTaskTransitionState ? 1 : 0;
}

int IsWordTask(const char* word) {
    const TaskEntry* t = findTask(word);
    return t ? t->code : kTaskNone;
}

// The name is cleared first, so an unknown word leaves an empty text. The longest name,
// "Transition State Geometry", needs 26 bytes.
int IsTask(const char* word, char* displayName) {
    clearText(displayName);
    const TaskEntry* t = findTask(word);
    if (!t) return kTaskNone;
    putText(displayName, t->name);
    return t->code;
}

int IsWordPrestep(const char* word) {
    return prestep(word, nullptr);
}

// The buffer must hold the whole value, whose length is not limited here, and the shown text can
// be longer than what was given: "MMFF" becomes "MMFF Conformer", 15 bytes with the NUL.
int IsPrestep(const char* word, char* prestepText) {
    clearText(prestepText);
    std::string text;
    const int code = prestep(word, &text);
    if (code) putText(prestepText, text);
    return code;
}

// Leading blanks are not skipped. "6-31G*" gives 1 through the beginning "6-31", "LACVP" fails the
// first six rows and gives 4 through "LACV", and a name that fits no row gives 0.
int IsBasis(const char* basisName) {
    const char* name = orEmpty(basisName);
    for (const BasisRow& row : kBasisRows) {
        for (std::size_t i = 0; i < row.beginCount; ++i)
            if (beginsNoCase(name, row.begins[i])) return row.code;
        for (std::size_t i = 0; i < row.nameCount; ++i)
            if (stricmpNoCase(name, row.names[i]) == 0) return row.code;
    }
    return 0;
}

// Unlike IsBasis this compares with case, so "6-31g" gives 0. "6-311G" gives 0 too, because a "1"
// stands where the prefixes have "G" or "+".
int IsPseudoAvailable(const char* basisName) {
    const char* name = orEmpty(basisName);
    for (const char* prefix : {"6-31G", "6-31+G", "6-31++G"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return 1;
    return 0;
}

int IsProp(const char* word) {
    const char* text = orEmpty(word);
    if (beginsNoCase(text, "PROP:")) return 1;
    // Cuts the word before "=" or after 31 characters. Its case is left as given, and the
    // comparison is up to matchKeyword, since some table entries are patterns ending in "*".
    const std::string w = takeWord(text, kMaxTableWord, "=", false);
    for (const auto& entry : kPropKeywords) {
        if (entry[0] == '\0') break;
        if (matchKeyword(entry, w.c_str())) return 1;
    }
    return 0;
}

// Counts from 1: index 1 gives "PRINTMO". Index 0, negative values and values past the count give
// null, so a caller can step up until null and never gets the empty end cell.
const char* ListProp(int index) {
    if (index < 1 || index > kPropKeywordCount) return nullptr;
    return kPropKeywords[index - 1];
}

int IsWordGraph(const char* word) {
    const char* text = orEmpty(word);
    if (beginsNoCase(text, "GRAPH:")) return 1;
    // Accepts one character between the word and the colon, as in "GRAPH1:". The test of text[5]
    // must come first, because text[6] lies past the NUL when the text is just "GRAPH".
    if (beginsNoCase(text, "GRAPH") && text[5] != '\0' && text[6] == ':') return 1;
    const std::string w = takeWord(text, kMaxTableWord, "=", false);
    for (const auto& entry : kGraphKeywords) {
        if (entry[0] == '\0') break;
        // Compared as a whole word without regard to case, so "graphprint=2" matches "GRAPHPRINT".
        if (stricmpNoCase(entry, w.c_str()) == 0) return 1;
    }
    return 0;
}

}  // extern "C"
