// AMBER parameter file: compiled-in templates, the sectioned file reader and the per-type records.
#include "mechanics/forcefield/amber_params.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_rules.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

constexpr int kTypeNumberLimit = 299;  // a PROP or VDW type number must stay below this
constexpr int kAliasLines = 10;
constexpr int kAliasesPerLine = 18;
// Words of a VDWALIAS line are cut to these widths: the key to 7 characters, each alias to 3.
constexpr int kAliasKeyWidth = 7;
constexpr int kAliasWidth = 3;
constexpr int kAdjustEntries = 98;
// The "%32s" that reads the section name in loadAmberParams must stay in step with this value.
constexpr int kSectionNameMax = 32;

// The compiled-in templates. IM and HS, Ar and C0 have their own numbers here so that each type keeps its
// own per-type record; a numeric hint -1045 still finds IM among the general templates.
const char* const kGeneralTemplates[] = {
    "****  0 * 0",
    "CA    3 C >=1",
    "CT    1 C 4 s4",
    "C     2 C 3 s2 d1:O p=1",  // a carbonyl carbon before the generic trigonal CA that follows
    "CA    3 C 3 s2 d1",
    "CA    3 C 3 s1 a2",
    "CZ    4 C 2 s1 t1",
    "OS   15 O >=1",
    "OS   15 O 2 s2:X,X",
    "OH   16 O 2 s2:X,H",
    "O    17 O 1 d1",
    "OW   18 O 2 s2:H,H",
    "NT   20 N >=1",
    "NT   20 N 3 s3:H",
    "N*   21 N 2 s1 d2",
    "N*   21 N 2 s1 a1",
    "N*   21 N 2 a2",
    "N3   22 N 4 s4",
    "S    25 S >=1",
    "S    25 S 2 s2:O",
    "SZ   26 S 3 s2 d1",
    "SH   27 S 2 s2:H",
    "Br   31 Br 1 s1",
    "I    32 I 1 s1",
    "F    33 F 1 s1",
    "CL   34 Cl 1 s1",
    "END1  0 END1 -",
    "SH   27 S 2 s2:H,T1",
    "END2  0 END2 -",
    "END3  0 END3 -",
    "IM   45 Cl 0",
    "Na   46 Na >=1",
    "Ar   47 * 0",  // element set below: argon is no symbol of the rule texts
    "C0   49 Ca >=1",
    "END4  0 END4 -",
};
// Position of the Ar row in kGeneralTemplates, counted from 0. Adding or removing a row above it
// means changing this number, or fillCompiledAmberTemplates puts element 18 on another template.
constexpr int kArgonTemplate = 32;

// Rows that share a number share one per-type record: HC stands in four rows, all with 54. That is
// also the highest number in the two compiled tables.
const char* const kHydrogenTemplates[] = {
    "HC   54 * >=1",
    "H    42 N >=3",
    "HO   43 O >=1",
    "HW   44 O 2 s2:H,H",
    "HS   48 S >=1",
    "HZ   50 C 2 s1:H d1",
    "HZ   50 C 2 s1:H t1",
    "HC   54 C 4 s4",
    "H3   51 C 4 s4:OFS,OFS,OFS,H",
    "H2   52 C 4 s4:OFS,OFS,H,H",
    "H1   53 C 4 s4:OFS,H,H,H",
    "H1   53 C 4 s4:OFS,C,H,H",
    "H1   53 C 4 s4:T21,H,H,0",
    "HC   54 C 4 s4:T2,H,H,0",
    "HC   54 C 4 s4:T16,H,H,0",
    "END4  0 END4 -",
};

// Compiles the rule texts into a table whose slots are all blanked first, so nothing of an earlier
// filling remains. A text that does not parse is an error in the program itself and not in a
// user's file, hence the abort.
void compileTable(const char* const* texts, int count, TypeRule* table, int slots, int* builtIn) {
    for (int i = 0; i < slots; ++i) table[i] = TypeRule{};
    for (int i = 0; i < count && i < slots; ++i) {
        std::string error;
        if (!parseMmffRuleText(texts[i], table[i], error)) {
            std::fprintf(stderr, "bad compiled AMBER template '%s': %s\n", texts[i], error.c_str());
            std::abort();
        }
    }
    *builtIn = count - 1;  // the end record is overwritten by the file's templates
}

std::string lineText(const char* line) {
    return amberLineText(line ? line : "");
}

// Compares without regard to case and maps synonyms to one code, for example MASS to PROP, DIHE to
// TOR and NONBON to VDW. An unknown name gives -1, which loadAmberParams takes as the end of any
// open section.
int sectionCode(const char* name) {
    struct Named {
        const char* name;
        int code;
    };
    static const Named kNames[] = {
        {"SYMB", kAmberSecSymb},  {"HDEF", kAmberSecHdef},         {"DEF", kAmberSecDef},
        {"PROP", kAmberSecProp},  {"MASS", kAmberSecProp},         {"BOND", kAmberSecBond},
        {"ANG", kAmberSecAngle},  {"ANGLE", kAmberSecAngle},       {"OOP", kAmberSecOop},
        {"TOR", kAmberSecTor},    {"DIHE", kAmberSecTor},          {"VDW", kAmberSecVdw},
        {"NONBON", kAmberSecVdw}, {"CHG", kAmberSecChg},           {"CHARGE", kAmberSecChg},
        {"PBCI", kAmberSecPbci},  {"VDWALIAS", kAmberSecVdwAlias},
    };
    for (const Named& n : kNames)
        if (stricmpNoCase(name, n.name) == 0) return n.code;
    return -1;
}

// A file read whole, each line cut at kAmberLineMax characters as the line service reads it.
bool readAllLines(const char* path, std::vector<std::string>& out) {
    FILE* f = std::fopen(path, "rb");
    // Failure means only that the file could not be opened, and out is then left as it was. An
    // empty file succeeds with no lines.
    if (!f) return false;
    out.clear();
    char buf[kAmberLineMax + 2];
    while (readLine(buf, sizeof buf, f)) out.emplace_back(buf);
    std::fclose(f);
    return true;
}

// The index is not checked here; readCharge tests the range before it calls.
TypeProperty& recordOf(int type) {
    return amberStatics().types[static_cast<size_t>(type)].p;
}

// Reads a name, a mass and an optional polarisability. An unknown name is entered in the
// dictionary under the next free number, so this section can introduce types that no template
// mentions.
int readProp(AmberStatics& s, const char* line) {
    char name[17] = {};
    double mass = 0.0, pol = 0.0;
    const int items = std::sscanf(line, "%16s %lf %lf", name, &mass, &pol);
    if (items < 2) {
        printMsg("cannot parse template MASS/POL/PROP section\n>> %s\n", lineText(line).c_str());
        return kAmberFailed;
    }
    int type = lookupTypeName(name, s.dict.get());
    if (type == kTypeDictNotFound) {
        // With maxType at 60 the new type becomes 61. Number 298 is the last one given out; 299 is
        // refused.
        type = s.maxType + 1;
        if (type >= kTypeNumberLimit) {
            printMsg("Type number '%d' is too large.  Max is %d\n>>%s\n", type, kMaxTypeNumber,
                     lineText(line).c_str());
            return kAmberFailed;
        }
        if (addTypeName(name, type, s.dict.get()) < 0) return kAmberFailed;
        s.maxType = type;
    }
    if (type < 0 || type >= kAmberTypeRecords) return kAmberFailed;
    // The whole record is reset, which also drops radius, well depth and charge. The PROP line of
    // a type must therefore come before its VDW and CHG lines.
    s.types[static_cast<size_t>(type)] = AmberTypeRecord{};
    if (items >= 3) s.types[static_cast<size_t>(type)].polarisability = pol;
    return kAmberOk;
}

// Stores the two van der Waals numbers of a type that must already be known, then copies the
// finished record to the types listed as its aliases. Unlike readProp it adds no names.
int readVdw(AmberStatics& s, const char* line) {
    char name[kAmberLineMax + 1] = {};
    double r = 0.0, eps = 0.0, pol = 0.0;
    // The width 130 must not exceed kAmberLineMax, which sizes the name buffer.
    const int items = std::sscanf(line, "%130s %lf %lf %lf", name, &r, &eps, &pol);
    if (items < 3) {
        printMsg("cannot parse template in VDW section\n>> %s\n", lineText(line).c_str());
        return kAmberFailed;
    }
    const int type = lookupTypeName(name, s.dict.get());
    if (type >= kTypeNumberLimit) {
        printMsg("Type number '%d' is too large.  Max is %d\n>>%s\n", type, kMaxTypeNumber,
                 lineText(line).c_str());
        return kAmberFailed;
    }
    if (type < 0) {
        printMsg("Could not find atom type '%s' in AMBER file\n>>%s\n", name, lineText(line).c_str());
        return kAmberFailed;
    }
    AmberTypeRecord& rec = s.types[static_cast<size_t>(type)];
    rec.p.vdwA = r;
    rec.p.vdwG = eps;
    rec.p.vdwAlpha = 0.0;
    rec.p.vdwN = 0.0;
    rec.p.vdwDA = 0;
    // A line without a fourth number sets the polarisability to 0, even if a PROP line gave one
    // before.
    rec.polarisability = items >= 4 ? pol : 0.0;
    // Aliases take effect only at this moment, so a VDWALIAS line must be read before the VDW line
    // of its key. The copy takes the entire record, charge included, and replaces what the alias
    // type held; alias names missing from the dictionary are passed over.
    for (const AmberVdwAlias& a : s.aliases) {
        if (a.key != name) continue;
        for (const std::string& alias : a.aliases) {
            const int t = lookupTypeName(alias.c_str(), s.dict.get());
            if (t >= 0 && t < kAmberTypeRecords && t != type) s.types[static_cast<size_t>(t)] = rec;
        }
    }
    return kAmberOk;
}

// Splits the line at white space into a key and its aliases for readVdw to use later. A line with
// fewer than two words names no alias and is accepted without effect.
int readAlias(AmberStatics& s, const char* line) {
    std::vector<std::string> words;
    const std::string text = lineText(line);
    // Collecting stops at 22 words, a key and 21 aliases. That is enough for the test against 18
    // below to notice a line that is too long.
    for (size_t p = 0; p < text.size() && words.size() < 22;) {
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        const size_t start = p;
        while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        if (p > start) words.push_back(text.substr(start, p - start));
    }
    if (words.size() < 2) return kAmberOk;
    if (s.aliases.size() >= static_cast<size_t>(kAliasLines)) {
        printMsg("\n Too many VDW-RENAME records in file\n>> %s\n", text.c_str());
        return kAmberFailed;
    }
    const int nAliases = static_cast<int>(words.size()) - 1;
    if (nAliases > kAliasesPerLine) {
        printMsg("\n Too many VDW-RENAME aliases (%d)\n>> %s\n", nAliases, text.c_str());
        printMsg("...break into two lines.\n");
        return kAmberFailed;
    }
    AmberVdwAlias a;
    a.key = words[0].substr(0, kAliasKeyWidth);
    for (size_t k = 1; k < words.size(); ++k) a.aliases.push_back(words[k].substr(0, kAliasWidth));
    s.aliases.push_back(std::move(a));
    return kAmberOk;
}

// Sets the charge of a known type. An unknown name ends the load, because a charge line does not
// create types.
int readCharge(AmberStatics& s, const char* line) {
    char name[kAmberLineMax + 1] = {};
    double q = 0.0;
    const int items = std::sscanf(line, "%130s %lf", name, &q);
    if (items < 2) {
        printMsg("Unable to parse Charge line\n>>%s\n", lineText(line).c_str());
        return kAmberFailed;
    }
    const int type = lookupTypeName(name, s.dict.get());
    if (type < 0 || type >= kAmberTypeRecords) {
        printMsg(" Bad type name '%s'\n", name);
        printMsg("Unable to parse Charge line\n>>%s\n", lineText(line).c_str());
        return kAmberFailed;
    }
    recordOf(type).formalCharge = q;
    return kAmberOk;
}

// Appends one template after those already in the table. The first end mark shows where the used
// part stops, and it moves one slot on with each template.
int readTemplateLine(AmberStatics& s, const char* line, bool hydrogen) {
    TypeRule* table = hydrogen ? s.hydrogen : s.general;
    const int slots = hydrogen ? kAmberHydrogenSlots : kAmberGeneralSlots;
    int used = 0;
    while (used < slots && table[used].element != kRuleTableEnd) ++used;
    // Two slots are needed, one for the rule and one for the new end mark. A table without any end
    // mark stops the search at slots and is refused here too.
    if (used + 1 >= slots) {
        printMsg(hydrogen ? "Too many general hydrogen types (%d)\n" : "Too many general atomic types (%d)\n",
                 slots);
        printMsg(">> %s\n", lineText(line).c_str());
        return kAmberFailed;
    }
    // Parsed into a local rule first, so a line that fails leaves the table and its end mark
    // untouched.
    TypeRule rule{};
    if (readTemplate(line, &rule, s.dict.get()) != kTemplateOk) return kAmberFailed;
    table[used] = rule;
    table[used + 1] = TypeRule{};
    table[used + 1].element = kRuleTableEnd;
    // Keeps maxType at or above every template number accepted here, so that readProp does not
    // give a new name a number already taken.
    if (rule.typeNumber > s.maxType && rule.typeNumber < kAmberTypeRecords) s.maxType = rule.typeNumber;
    return kAmberOk;
}

int readDataLine(AmberStatics& s, int code, const char* line) {
    switch (code) {
        case kAmberSecSymb:
            return readTemplateLine(s, line, false);
        case kAmberSecHdef:
            return readTemplateLine(s, line, true);
        case kAmberSecProp:
            return readProp(s, line);
        case kAmberSecVdw:
            return readVdw(s, line);
        case kAmberSecChg:
            return readCharge(s, line);
        case kAmberSecVdwAlias:
            return readAlias(s, line);
        // Lines of the other sections, such as BOND, ANG and TOR, are accepted unread. Only their
        // place is kept, in sectionLine and sectionFile, so a malformed line there raises no error
        // during the load.
        default:
            return kAmberOk;
    }
}

// A word of letters, digits and "_": the only user-file words that may go into a path.
bool plainWord(const char* w) {
    if (!w || !*w) return false;
    for (; *w; ++w)
        if (!std::isalnum(static_cast<unsigned char>(*w)) && *w != '_') return false;
    return true;
}

// Entries of the tagged property ADJUST_FF: R*, epsilon and polarisability by type name.
void applyAdjustments(AmberStatics& s, const MmPropList* props) {
    if (!props) return;
    // The property is optional: if it is absent or of another class, the values from the files
    // stand.
    const MmProp* p = findProp(props, "ADJUST_FF");
    if (!p || p->propClass != PROP_TAGGED_REALS) return;
    const int rows = std::min(p->rows, kAdjustEntries);
    for (int r = 0; r < rows; ++r) {
        if (static_cast<size_t>(r) >= p->strings.size()) break;
        int types[1] = {0};
        int pos = 0;
        // The added blank is needed because parseAmberParamLine ignores a name that runs to the
        // end of its text: "CT" would give no type, "CT " gives one.
        const std::string tag = p->strings[static_cast<size_t>(r)] + " ";
        if (parseAmberParamLine(tag.c_str(), s.dict.get(), types, 1, &pos) != 1) continue;
        if (types[0] < 0 || types[0] >= kAmberTypeRecords) continue;
        // Values lie row by row: with 3 columns, row 2 and column 1 are at 2 * 3 + 1 = 7. A column
        // that is absent reads as 0 and still overwrites the record, so a row replaces all three
        // numbers.
        auto value = [&](int c) {
            const size_t at =
                static_cast<size_t>(r) * static_cast<size_t>(std::max(p->cols, 0)) + static_cast<size_t>(c);
            return c < p->cols && at < p->values.size() ? p->values[at] : 0.0;
        };
        AmberTypeRecord& rec = s.types[static_cast<size_t>(types[0])];
        rec.p.vdwA = value(0);
        rec.p.vdwG = value(1);
        rec.polarisability = value(2);
    }
}

}  // namespace

namespace {
// Lets amberStaticsBuilt answer without calling amberStatics, which would build the tables just to
// be asked about them.
std::atomic<bool> g_amberBuilt{false};
}  // namespace

AmberStatics::AmberStatics() : types(kAmberTypeRecords) {
    int g = 0, h = 0;
    // The counts are dropped on purpose: generalBuiltIn is set by loadAmberParams, which reads a
    // negative value there as "dictionary not built yet".
    fillCompiledAmberTemplates(general, &g, hydrogen, &h);
    // Stored last with release order, so a thread that sees true through the acquire load also
    // sees the filled templates.
    g_amberBuilt.store(true, std::memory_order_release);
}

bool amberStaticsBuilt() {
    return g_amberBuilt.load(std::memory_order_acquire);
}

// One instance for the process, built at the first call. The language makes that construction
// thread-safe, but later changes to the contents take no lock here.
AmberStatics& amberStatics() {
    static AmberStatics s;
    return s;
}

void fillCompiledAmberTemplates(TypeRule* general, int* generalCount, TypeRule* hydrogen,
                                int* hydrogenCount) {
    compileTable(kGeneralTemplates, static_cast<int>(sizeof kGeneralTemplates / sizeof kGeneralTemplates[0]),
                 general, kAmberGeneralSlots, generalCount);
    // Has to follow compileTable, which blanks and refills every slot.
    general[kArgonTemplate].element = 18;
    compileTable(kHydrogenTemplates,
                 static_cast<int>(sizeof kHydrogenTemplates / sizeof kHydrogenTemplates[0]), hydrogen,
                 kAmberHydrogenSlots, hydrogenCount);
}

int getMaxAmberType() {
    return amberStatics().maxType;
}

// An index out of range yields an all-default record instead of an error. Otherwise the reference
// points into the shared table, so a later load changes what the caller sees through it.
const AmberTypeRecord& amberTypeRecord(int type) {
    static const AmberTypeRecord kNone{};
    if (type < 0 || type >= kAmberTypeRecords) return kNone;
    return amberStatics().types[static_cast<size_t>(type)];
}

std::string amberTypeName(int type) {
    char out[kTypeNumberText] = {};
    formatTypeNumber(out, type, amberStatics().dict.get());
    return out;
}

void closeAmberFiles(AmberFileState& file) {
    for (int f = 0; f < kAmberFiles; ++f) {
        file.open[f] = false;
        file.lines[f].clear();
        // clear() alone would keep the capacity; this asks for the memory of the file's text to be
        // given back.
        file.lines[f].shrink_to_fit();
    }
}

// Reads up to maxTypes names separated by blanks or "-" and sets pos just past the last one, where
// the numbers begin. "CT-HC 340.0 1.09" with maxTypes 2 gives two types and pos 5. The caller must
// ask for the right number: a line with fewer names has its first number taken as a name.
int parseAmberParamLine(const char* line, const TypeDictionary* dict, int* types, int maxTypes, int* pos) {
    if (pos) *pos = 0;
    if (!line) return 0;
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '#') return 0;
    int count = 0;
    while (count < maxTypes) {
        while (*p == ' ' || *p == '\t' || *p == '-') ++p;
        if (!*p || *p == '\n' || *p == '\r') break;
        const char* start = p;
        while (*p && *p != '-' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') ++p;
        // A name that runs to the end of the line is no name: its numbers are missing.
        if (!*p || *p == '\n' || *p == '\r') break;
        char name[11] = {};
        // Names are cut to 10 characters, leaving the last byte of the buffer as the terminator.
        std::memcpy(name, start, std::min<size_t>(static_cast<size_t>(p - start), 10));
        // A name the dictionary lacks is counted all the same, with the lookup's not-found value,
        // so callers have to check each type and not just the count.
        types[count++] = lookupTypeName(name, dict);
        if (pos) *pos = static_cast<int>(p - line);
    }
    return count;
}

// Reads the parameter file and an optional user file into memory, builds the dictionary once, then
// feeds each section's lines to its reader. The per-type records are shared by the process, and a
// failure part way leaves the changes of the lines already read in place.
int loadAmberParams(AmberFileState& file, TypeRule* general, TypeRule* hydrogen, uint32_t molFlags,
                    uint32_t flags2, const MmPropList* props, const char* userWord) {
    AmberStatics& s = amberStatics();
    // The state is started afresh except for this one field, which is carried across the reset.
    const int loaded = file.loaded;
    closeAmberFiles(file);
    file = AmberFileState{};
    file.loaded = loaded;
    const int printLevel = mmPrintLevel(molFlags);

    // 1-3. The files.
    std::string path = jobFilePath("AMBER");
    if (path.size() > static_cast<size_t>(kAmberPathMax - 1)) path.resize(kAmberPathMax - 1);
    std::string openPath = path;
    const size_t first99 = path.find("AMBER99");
    // Without the variant flag a path containing "AMBER99" is opened as "AMBER98": the two
    // characters after "AMBER" are exchanged. A path without that text is opened as it stands.
    if (!(flags2 & kMm2FfVariant) && first99 != std::string::npos) openPath.replace(first99 + 5, 2, "98");
    if (!readAllLines(openPath.c_str(), file.lines[0])) {
        printMsg("Error opening AMBER parameter file (0)\n");
        return kAmberFailed;
    }
    file.open[0] = true;
    if (userWord && *userWord) {
        if (!plainWord(userWord)) {
            printMsg("Bad AMBER file word '%s': letters, digits and '_' only\n", userWord);
            return kAmberFailed;
        }
        // Built from the original path and not from openPath, so "AMBER99" is still there to find.
        // The user word replaces the "99" and may be longer or shorter: the word "MINE" gives
        // "AMBERMINE".
        const size_t last = path.rfind("AMBER99");
        if (last == std::string::npos || last < 2) {
            printMsg("Badly formed path name for AMBER file '%s'\n", path.c_str());
            return kAmberFailed;
        }
        std::string userPath = path;
        userPath.replace(last + 5, 2, userWord);
        if (userPath.size() > static_cast<size_t>(kAmberPathMax - 1) ||
            !readAllLines(userPath.c_str(), file.lines[1])) {
            printMsg("Error opening AMBER parameter file '%s'\n", userPath.c_str());
            return kAmberFailed;
        }
        file.open[1] = true;
    }

    // 4. The dictionary and the compiled-in names, on the first load only.
    if (s.generalBuiltIn < 0) {
        try {
            s.dict = std::make_unique<TypeDictionary>();
        } catch (const std::bad_alloc&) {
            printMsg("Not able to allocate basic AMBER parts\n");
            return kAmberNoMemory;
        }
        addTypeName("LP", kAmberLpType, s.dict.get());
        addTypeName("X", 0, s.dict.get());
        int g = 0, h = 0;
        fillCompiledAmberTemplates(general, &g, hydrogen, &h);
        s.maxType = kAmberLpType;
        char name[kRuleNameWidth + 1];
        for (int k = 0; k < kAmberGeneralSlots && general[k].element != kRuleTableEnd; ++k) {
            // Section marks and the "****" row carry type number 0 and must not enter the
            // dictionary as names.
            if (general[k].element <= 0 || general[k].typeNumber == 0) continue;
            ruleNameText(general[k], name);
            addTypeName(name, general[k].typeNumber, s.dict.get());
            s.maxType = std::max(s.maxType, static_cast<int>(general[k].typeNumber));
        }
        for (int k = 0; k < kAmberHydrogenSlots && hydrogen[k].element != kRuleTableEnd; ++k) {
            if (hydrogen[k].typeNumber <= 0) continue;
            ruleNameText(hydrogen[k], name);
            addTypeName(name, hydrogen[k].typeNumber, s.dict.get());
            // After both loops maxType is at least 54, the number of HC, so types added by the
            // files are numbered above the compiled ones.
            s.maxType = std::max(s.maxType, static_cast<int>(hydrogen[k].typeNumber));
        }
        s.generalBuiltIn = g;
        s.hydrogenBuiltIn = h;
    }

    // 5-11. Every line of every file.
    for (int f = 0; f < kAmberFiles; ++f) {
        if (!file.open[f]) continue;
        int current = kAmberSecNone;
        const std::vector<std::string>& lines = file.lines[f];
        for (size_t li = 0; li < lines.size(); ++li) {
            const char* line = lines[li].c_str();
            // Comment and blank lines are left out of lineCount as well.
            if (line[0] == '#' || line[0] == '*' || line[0] == '\n' || line[0] == '\0') continue;
            if (line[0] == '$') {
                if (amberStartsNoCase(line, "$BEGIN")) {
                    char name[kSectionNameMax + 1] = {};
                    std::sscanf(line + 6, "%32s", name);
                    const int code = sectionCode(name);
                    if (code < 0) {
                        if (printLevel & 1) printMsg("unexpected section '%s' in params.MERK\n", name);
                        current = kAmberSecNone;  // a section left open ends here
                        continue;
                    }
                    const int ordinal = file.sectionCount[code];
                    if (ordinal >= kAmberSectionsPerCode) {
                        printMsg("Too many (%d) seperate '%s' sections\n", kAmberSectionsPerCode, name);
                        current = kAmberSecNone;
                        continue;
                    }
                    // The index plus one is both the line number of $BEGIN counted from 1 and the
                    // index of the first line after it: $BEGIN at lines[4] stores 5, and the
                    // section's content starts at lines[5].
                    file.sectionLine[code][ordinal] = static_cast<int>(li) + 1;
                    file.sectionFile[code][ordinal] = f;
                    file.sectionCount[code] = ordinal + 1;
                    current = code;
                } else if (amberStartsNoCase(line, "$END")) {
                    current = kAmberSecNone;
                } else if (amberStartsNoCase(line, "$EXTEND")) {
                    // Ends the reading of this file only; the next file is still read. With
                    // kMmFfFallback set, the lines after $EXTEND are read as well.
                    if (!(molFlags & kMmFfFallback)) break;
                } else {
                    // Other lines starting with "$" are counted but never reach a section reader.
                    ++file.lineCount[current];
                }
                continue;
            }
            // Lines outside any section count under kAmberSecNone, so that code must be a valid
            // index of lineCount.
            ++file.lineCount[current];
            if (current != kAmberSecNone && readDataLine(s, current, line) != kAmberOk) return kAmberFailed;
        }
    }

    // 12. The molecule's own adjustments.
    applyAdjustments(s, props);
    return kAmberOk;
}

// Strips line ends of either style so that messages can add their own newline.
std::string amberLineText(const std::string& line) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A text shorter than the prefix is handled by its terminator, which differs from the next prefix
// character and ends the loop before anything beyond it is read.
bool amberStartsNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::toupper(static_cast<unsigned char>(*text)) !=
            std::toupper(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

}  // namespace zq::forcefield
