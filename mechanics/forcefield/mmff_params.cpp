// MMFF94 parameter file: one pass that reads the type sections and records where the term sections start.
#include "mechanics/forcefield/mmff_params.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "mechanics/forcefield/field_scan.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_rules.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_table_image.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/forcefield/rule_templates.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

constexpr int kLineBuffer = 132;   // a line keeps at most 130 characters
constexpr int kPathLimit = 1024;   // resolved path of the "MMFF94" key
constexpr int kFileTypeMax = 298;  // highest type on DEF, PROP, VDW and PBCI lines
constexpr int kRuleTypeMax = 299;  // highest type of a SYMB or HDEF rule
constexpr int kReportedTypeMax = 300;
constexpr int32_t kFileRuleMark = 1;  // reserved field of a rule appended from the file

MmffParamFile g_file;
// The rule tables live in the heap, not among the zeroed statics: in a job process the heap's pages are far
// cheaper to touch first (ZQMech keeps it in huge pages). Built before g_ruleInit below (this file's order).
// Owned here, so that unloading ZQMin frees them.
const std::unique_ptr<TypeRule[]> g_generalRuleStore(new TypeRule[kMmffGeneralRuleSlots]());
const std::unique_ptr<TypeRule[]> g_hydrogenRuleStore(new TypeRule[kMmffHydrogenRuleSlots]());
TypeRule* const g_generalRules = g_generalRuleStore.get();
TypeRule* const g_hydrogenRules = g_hydrogenRuleStore.get();
std::atomic<int> g_highestFileType{0};  // highest type on the type lines of the last complete pass
std::atomic<int> g_tablesGeneration{0};  // counts the passes and releases that changed the rule tables
std::mutex g_loadLock;

// The compiled-in rules, each table closed by its end record; the file's rules go behind them.
struct RuleTableInit {
    RuleTableInit() {
        fillCompiledMmffRules(g_generalRules, kMmffGeneralRuleSlots, g_hydrogenRules, kMmffHydrogenRuleSlots);
    }
} g_ruleInit;

const char* const kSectionNames[] = {"SYMB", "HDEF", "AROM", "DEF", "PROP", "BOND", "BNDK", "ANG",
                                     "STBN", "DFSB", "OOP",  "TOR", "VDW",  "CHG",  "PBCI"};
const int kSectionKinds[] = {kMmffSecSymb, kMmffSecHdef, kMmffSecArom, kMmffSecDef,  kMmffSecProp,
                             kMmffSecBond, kMmffSecBndk, kMmffSecAng,  kMmffSecStbn, kMmffSecDfsb,
                             kMmffSecOop,  kMmffSecTor,  kMmffSecVdw,  kMmffSecChg,  kMmffSecPbci};

// A whole word as a 32-bit integer (base 10, or automatic base when autoBase).
bool parseInt(const std::string& word, int32_t& value, bool autoBase = false) {
    if (word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, autoBase ? 0 : 10);
    if (errno != 0 || *end != '\0' || end == word.c_str() || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool parseReal(const std::string& word, double& value) {
    if (word.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (*end != '\0' || end == word.c_str()) return false;
    value = v;
    return true;
}

// Integers from the front of words until one is not an integer; returns how many were read.
size_t leadingInts(const std::vector<std::string>& words, size_t from, size_t limit, int32_t* out,
                   bool autoBase = false) {
    size_t n = 0;
    while (from + n < words.size() && n < limit && parseInt(words[from + n], out[n], autoBase)) ++n;
    return n;
}

int firstRuleSlot(const TypeRule* table, int slots) {
    for (int i = 0; i < slots; ++i) {
        if (table[i].element == kRuleTableEnd || table[i].reserved == kFileRuleMark) return i;
    }
    return slots;
}

// Drops the rules a pass appended: the end record goes back behind the compiled-in ones. Only the slots up to
// the table's end record are cleared: a pass writes none behind it, and the untouched rest stays unmapped.
void dropFileRules(TypeRule* table, int slots) {
    const int first = firstRuleSlot(table, slots);
    for (int i = first; i < slots; ++i) {
        const bool end = table[i].element == kRuleTableEnd;
        table[i] = TypeRule{};
        if (end) break;
    }
    if (first < slots) table[first].element = kRuleTableEnd;
}

// Writes a pass's rules into a table from its first free slot, each followed by the end record.
void appendRules(TypeRule* table, int first, const std::vector<TypeRule>& rules) {
    for (const TypeRule& rule : rules) {
        table[first++] = rule;
        table[first] = TypeRule{};
        table[first].element = kRuleTableEnd;
    }
}

// Everything one pass builds; put into the caller's tables only when the pass succeeds.
struct PassState {
    MmffParamFile file;
    std::vector<TypeRule> general, hydrogen;  // the rules the file appends
    std::vector<TypeProperty> types;
    int generalBase = 0, hydrogenBase = 0;  // first free slot of each table
    int highestType = 0;
    int messages = 0;  // said without failing the pass
    std::string line;  // current line without its end, for messages
};

int fail(const char* format, const std::string& line) {
    printMsg(format, line.c_str());
    return 6;
}

// Shared range check of the DEF, PROP, VDW and PBCI lines.
int checkFileType(PassState& s, int32_t type, const char* parseMessage) {
    if (type < 0) return fail(parseMessage, s.line);
    if (type > kFileTypeMax) {
        printMsg("Type number '%d' is too large.  Max is %d\n>>%s\n", type, kReportedTypeMax, s.line.c_str());
        return 6;
    }
    if (type > s.highestType) s.highestType = type;
    return 0;
}

int parseRuleLine(PassState& s, bool hydrogenRule) {
    std::vector<TypeRule>& added = hydrogenRule ? s.hydrogen : s.general;
    const int next = (hydrogenRule ? s.hydrogenBase : s.generalBase) + static_cast<int>(added.size());
    const int slots = hydrogenRule ? kMmffHydrogenRuleSlots : kMmffGeneralRuleSlots;
    if (next >= slots - 1) {
        printMsg(
            hydrogenRule ? "Too many general hydrogen types (%d)\n" : "Too many general atomic types (%d)\n",
            slots);
        return fail(">> %s\n", s.line);
    }
    // One parser for rule lines, shared with the template reader.
    TypeRule rule{};
    if (readMmffRuleLine(s.line.c_str(), &rule) != 0) return 6;
    rule.reserved = kFileRuleMark;
    TypeProperty& props = s.types[static_cast<size_t>(rule.typeNumber)];
    if (props.element == 0) props.element = rule.element;
    added.push_back(rule);
    return 0;
}

int parseDefLine(PassState& s) {
    const char* const msg = "cannot parse template in DEF section\n>> %s\n";
    const std::vector<std::string> words = splitWords(s.line.c_str());
    int32_t v[5] = {};
    if (words.empty() || leadingInts(words, 1, 5, v) < 5) return fail(msg, s.line);
    if (int rc = checkFileType(s, v[0], msg)) return rc;
    TypeProperty& t = s.types[static_cast<size_t>(v[0])];
    t.defLevel2 = v[1];
    t.defLevel3 = v[2];
    t.defLevel4 = v[3];
    t.defLevel5 = v[4];
    return 0;
}

bool startsWithCommentMark(const std::string& word) {
    return word[0] == '#' || word[0] == '!';
}

int parsePropLine(PassState& s) {
    const char* const msg = "cannot parse template PROP section\n>> %s\n";
    const std::vector<std::string> words = splitWords(s.line.c_str());
    int32_t v[9] = {};
    if (leadingInts(words, 0, 9, v) < 9) return fail(msg, s.line);
    for (size_t i = 9; i < words.size() && i < 12; ++i) {
        if (words[i].size() > static_cast<size_t>(kMmffWordLimit)) return fail(msg, s.line);
    }
    if (int rc = checkFileType(s, v[0], msg)) return rc;
    TypeProperty& t = s.types[static_cast<size_t>(v[0])];
    t.element = v[1];
    t.crd = v[2];
    t.val = v[3];
    t.pilp = v[4];
    t.mltb = v[5];
    t.arom = v[6];
    t.lin = v[7];
    t.sbmb = v[8];
    t.chargeMark = 0;
    t.formalCharge = 0.0;
    t.xClass = 0;

    const size_t end = words.size() < 12 ? words.size() : 12;
    size_t at = 9;
    if (at >= end || startsWithCommentMark(words[at])) return 0;
    if (words[at].size() == 1) {
        const char c = words[at][0];
        if (c == '+' || c == '-' || c == '*') {
            t.chargeMark = c == '+' ? 1 : c == '-' ? -1 : -33;
            ++at;
        } else if (c < '0' || c > '9') {
            printMsg("cannot parse charge dative bond '%c' in PROP section\n>> %s\n", c, s.line.c_str());
            ++s.messages;
            ++at;
        }
    }
    if (at >= end || startsWithCommentMark(words[at])) return 0;
    if (words[at][0] != 'x') {
        double charge = 0.0;
        if (parseReal(words[at], charge)) {
            t.formalCharge = charge;
        } else {
            printMsg("cannot parse charge in PROP section\n>> %s\n", s.line.c_str());
            ++s.messages;
        }
        ++at;
    }
    if (at < end && words[at].size() > 1 && words[at][0] == 'x' && words[at][1] >= '0' &&
        words[at][1] <= '9') {
        t.xClass = std::atoi(words[at].c_str() + 1);
    }
    return 0;
}

int parseVdwLine(PassState& s) {
    const char* const msg = "cannot parse template in VDW section\n>> %s\n";
    const std::vector<std::string> words = splitWords(s.line.c_str());
    int32_t type = 0;
    double r[4] = {};
    size_t n = 0;
    if (!words.empty() && parseInt(words[0], type)) {
        n = 1;
        while (n < 5 && n < words.size() && parseReal(words[n], r[n - 1])) ++n;
    }
    if (n < 5) return fail(msg, s.line);
    if (int rc = checkFileType(s, type, msg)) return rc;
    TypeProperty& t = s.types[static_cast<size_t>(type)];
    t.vdwAlpha = r[0];
    t.vdwN = r[1];
    t.vdwA = r[2];
    t.vdwG = r[3];
    t.vdwDA = words.size() > 5 ? words[5][0] : '\0';
    return 0;
}

int parsePbciLine(PassState& s) {
    const char* const msg = "cannot parse template in PBCI section\n>> %s\n";
    const std::vector<std::string> words = splitWords(s.line.c_str());
    int32_t v[2] = {};
    double r[2] = {};
    if (leadingInts(words, 0, 2, v) < 2 || words.size() < 4 || !parseReal(words[2], r[0]) ||
        !parseReal(words[3], r[1]))
        return fail(msg, s.line);
    if (int rc = checkFileType(s, v[1], msg)) return rc;
    TypeProperty& t = s.types[static_cast<size_t>(v[1])];
    t.pbci = r[0];
    t.fcadj = r[1];
    t.pbciRow = true;
    return 0;
}

// A "$BEGIN" line: the kind of its section, 0 for none or an unknown name.
int beginSection(PassState& s, const char* solventName, int printLevel, int64_t next) {
    const std::vector<std::string> words = splitWords(s.line.c_str());
    if (words.size() < 2) return -1;  // ignored: the current kind stays
    const std::string& name = words[1];
    const int model = stricmpNoCase(name.c_str(), "SASA_FG") == 0   ? 1
                      : stricmpNoCase(name.c_str(), "SASA_CT") == 0 ? 2
                                                                    : 0;
    if (model && s.file.solventCount[model] < kMmffSectionsPerKind)
        s.file.solventStart[model][s.file.solventCount[model]++] = next;
    int kind = 0;
    if (name.size() <= static_cast<size_t>(kMmffWordLimit)) {
        for (size_t i = 0; i < sizeof kSectionNames / sizeof kSectionNames[0] && !kind; ++i) {
            if (stricmpNoCase(name.c_str(), kSectionNames[i]) == 0) kind = kSectionKinds[i];
        }
        if (!kind && stricmpNoCase(name.c_str(), solventName) == 0) kind = kMmffSecSolvent;
        if (!kind && stricmpNoCase(name.c_str(), "POLX") == 0) kind = kMmffSecPolx;
        if (!kind && stricmpNoCase(name.c_str(), "DIPX") == 0) kind = kMmffSecDipx;
    }
    if (!kind) {
        if (printLevel > 4 && strnicmpNoCase(name.c_str(), "SASA_", 5) != 0) {
            printMsg("unexpected section '%s' in params.MERK\n", name.substr(0, kMmffWordLimit).c_str());
            ++s.messages;
        }
        return 0;
    }
    int32_t& count = s.file.sectionCount[kind];
    if (count < kMmffSectionsPerKind) {
        s.file.sectionStart[kind][count] = next;
        ++count;
    } else {
        printMsg("Too many (%d) seperate '%s' sections\n", kMmffSectionsPerKind, name.c_str());
        ++s.messages;
    }
    return kind;
}

// The rest of an open file, or null when it cannot be read whole; the stream is left at its start.
std::shared_ptr<const std::string_view> readWholeFile(FILE* f) {
    struct stat info {};
    if (fstat(fileno(f), &info) != 0 || info.st_size <= 0) return nullptr;
    struct Owned {
        std::unique_ptr<char[]> bytes;  // not zeroed first: fread fills them
        std::string_view view;
    };
    auto text = std::make_shared<Owned>();
    const size_t size = static_cast<size_t>(info.st_size);
    text->bytes.reset(new char[size]);
    const size_t got = std::fread(text->bytes.get(), 1, size, f);
    std::rewind(f);
    if (got != size) return nullptr;
    text->view = std::string_view(text->bytes.get(), size);
    return std::shared_ptr<const std::string_view>(text, &text->view);
}

// Reads from the text when the file was read whole (positions are then offsets into it), else from f.
int readPass(PassState& s, FILE* f, const std::string_view* text, uint32_t molFlags,
             const char* solventName) {
    const int printLevel = mmPrintLevel(molFlags);
    char buf[kLineBuffer];
    int kind = 0;
    size_t pos = 0;
    while (text ? readLineFrom(buf, kLineBuffer, text->data(), text->size(), &pos)
                : readLine(buf, kLineBuffer, f)) {
        size_t len = std::strlen(buf);
        while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) --len;
        buf[len] = '\0';
        const char* p = buf;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0' || *p == '#' || *p == '*') continue;
        // Lines of the sections only counted here are not kept.
        const bool parsed = kind == kMmffSecSymb || kind == kMmffSecHdef || kind == kMmffSecDef ||
                            kind == kMmffSecProp || kind == kMmffSecVdw || kind == kMmffSecPbci;
        if (buf[0] == '$' || parsed) s.line.assign(buf, len);
        if (buf[0] == '$') {
            if (strnicmpNoCase(p, "$BEGIN", 6) == 0) {
                const int64_t next = text ? static_cast<int64_t>(pos) : static_cast<int64_t>(std::ftell(f));
                const int k = beginSection(s, solventName, printLevel, next);
                if (k >= 0) kind = k;
            } else if (strnicmpNoCase(p, "$END", 4) == 0) {
                kind = 0;
            } else if (strnicmpNoCase(p, "$EXTEND", 7) == 0 && !(molFlags & kMmFfFallback)) {
                return 0;
            }
            continue;
        }
        ++s.file.lineCount[kind];
        int rc = 0;
        switch (kind) {
            case kMmffSecSymb:
                rc = parseRuleLine(s, false);
                break;
            case kMmffSecHdef:
                rc = parseRuleLine(s, true);
                break;
            case kMmffSecDef:
                rc = parseDefLine(s);
                break;
            case kMmffSecProp:
                rc = parsePropLine(s);
                break;
            case kMmffSecVdw:
                rc = parseVdwLine(s);
                break;
            case kMmffSecPbci:
                rc = parsePbciLine(s);
                break;
            default:
                break;
        }
        if (rc) return rc;
    }
    return 0;
}

// A pass starts from the current rule tables, type records and highest type.
void startPass(PassState& s, const TypeRule* general, const TypeRule* hydrogen, const TypeProperty* types,
               int highestType) {
    s.types.assign(types, types + kTypeTableSize);
    s.highestType = highestType;
    s.generalBase = firstRuleSlot(general, kMmffGeneralRuleSlots);
    s.hydrogenBase = firstRuleSlot(hydrogen, kMmffHydrogenRuleSlots);
}

bool isEmptyTypeTable(const TypeProperty* table) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(table);
    const size_t size = sizeof(TypeProperty) * kTypeTableSize;
    uint64_t any = 0;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        any |= word;
    }
    for (size_t i = size / 8 * 8; i < size; ++i) any |= bytes[i];
    return any == 0;
}

// The shipped file in a process whose type table is still empty: the pass's result comes from the program's
// image, as the parse would give it. False, with f where it was and nothing changed, in every other case
// (another file, type records already filled, no room for the file's rules, messages the pass might print).
bool passFromImage(MmffParamFile& state, FILE* f, TypeRule* general, TypeRule* hydrogen, uint32_t molFlags,
                   const char* solventName) {
    const MmffTableImage* image = mmffTableImage();
    if (!image || mmPrintLevel(molFlags) > 4) return false;
    const int section = std::strcmp(solventName, "SASA_FG") == 0   ? 1
                        : std::strcmp(solventName, "SASA_CT") == 0 ? 2
                                                                   : 0;
    const int variant = section + ((molFlags & kMmFfFallback) ? 3 : 0);
    TypeProperty* table = typePropertyTable();
    MmffPassImage pass;
    if (!image->passes[variant] || !isEmptyTypeTable(table) ||
        !unpackMmffPass(image->passes[variant], image->passSizes[variant], pass))
        return false;
    // The room the pass checks rule by rule.
    const int generalBase = firstRuleSlot(general, kMmffGeneralRuleSlots);
    const int hydrogenBase = firstRuleSlot(hydrogen, kMmffHydrogenRuleSlots);
    if (generalBase + static_cast<int>(pass.general.size()) > kMmffGeneralRuleSlots - 1 ||
        hydrogenBase + static_cast<int>(pass.hydrogen.size()) > kMmffHydrogenRuleSlots - 1 ||
        !isImageFile(f, *image))
        return false;
    // Read only: the stream never writes into the image.
    FILE* memory = fmemopen(const_cast<char*>(image->fileText), image->fileSize, "rb");
    if (!memory) return false;
    std::fclose(f);

    if (state.file) std::fclose(state.file);
    MmffParamFile next;
    static_cast<MmffSectionIndex&>(next) = pass.index;
    next.loadedMark = state.loadedMark;
    next.file = memory;
    next.text = std::make_shared<const std::string_view>(image->fileText, image->fileSize);
    state = std::move(next);
    appendRules(general, generalBase, pass.general);
    appendRules(hydrogen, hydrogenBase, pass.hydrogen);
    for (size_t i = 0; i < pass.typeNumbers.size(); ++i)
        table[static_cast<size_t>(pass.typeNumbers[i])] = pass.types[i];
    const int highest = std::max(xTypeCounter(), pass.highestType[0]);
    raiseXTypeCounter(highest);
    g_highestFileType = highest;
    ++g_tablesGeneration;
    return true;
}

}  // namespace

MmffParamFile& mmffParamFile() {
    return g_file;
}
TypeRule* generalTypeRules() {
    return g_generalRules;
}
TypeRule* hydrogenTypeRules() {
    return g_hydrogenRules;
}

const char* mmffSolventSectionName(int method) {
    switch (method) {
        case 0:
            return "SASA_XX";
        case 1:
            return "SASA_FG";
        case 2:
        case 3:
            return "SASA_CT";
        default:
            return nullptr;
    }
}

int readMmffParamFile(MmffParamFile& state, TypeRule* general, TypeRule* hydrogen, uint32_t molFlags,
                      uint32_t molFlags2, int solventMethod) {
    const int method = (molFlags2 & 7u) ? static_cast<int>(molFlags2 & 7u) : solventMethod;
    const char* solventName = mmffSolventSectionName(method);
    if (!solventName) {
        printMsg("Unknown solvent method %d\n", method);
        return 1;
    }

    char path[kPathLimit] = "";
    getJobFilePathN("MMFF94", path, nullptr, kPathLimit);
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        const int err = errno;
        printMsg(" Error opening parameter file '%s' (%d) '%s'\n", path, err,
                 std::generic_category().message(err).c_str());
    }
    if (mmPrintLevel(molFlags) > 5) printMsg("  Reading '%s' for MMFF94 parameters\n", path);
    if (!f) {
        printMsg("Error opening MMFF94 parameter file\n");
        return 6;
    }
    if (passFromImage(state, f, general, hydrogen, molFlags, solventName)) return 0;
    // The whole file is read at once and served from memory: the section readers go back over it many times.
    std::shared_ptr<const std::string_view> text = readWholeFile(f);
    if (text) {
        if (FILE* memory = fmemopen(const_cast<char*>(text->data()), text->size(), "rb")) {
            std::fclose(f);
            f = memory;
        } else {
            text.reset();
        }
    }

    PassState s;
    s.file.loadedMark = state.loadedMark;
    TypeProperty* table = typePropertyTable();
    startPass(s, general, hydrogen, table, xTypeCounter());

    const int rc = readPass(s, f, text.get(), molFlags, solventName);
    if (rc) {
        std::fclose(f);  // nothing of this pass is kept
        return rc;
    }
    if (state.file && state.file != f) std::fclose(state.file);
    s.file.file = f;
    s.file.text = std::move(text);
    state = s.file;
    appendRules(general, s.generalBase, s.general);
    appendRules(hydrogen, s.hydrogenBase, s.hydrogen);
    std::copy(s.types.begin(), s.types.end(), table);
    raiseXTypeCounter(s.highestType);
    g_highestFileType = s.highestType;
    ++g_tablesGeneration;
    return 0;
}

bool makeMmffPass(std::string_view text, int variant, MmffPassImage& pass) {
    if (variant < 0 || variant >= kMmffPassVariants) return false;
    std::vector<TypeRule> general(kMmffGeneralRuleSlots), hydrogen(kMmffHydrogenRuleSlots);
    fillCompiledMmffRules(general.data(), kMmffGeneralRuleSlots, hydrogen.data(), kMmffHydrogenRuleSlots);
    const std::vector<TypeProperty> empty(kTypeTableSize);
    PassState s;
    startPass(s, general.data(), hydrogen.data(), empty.data(), 0);
    const char* const solventName = mmffSolventSectionName(variant % 3);
    const uint32_t molFlags = variant >= 3 ? static_cast<uint32_t>(kMmFfFallback) : 0u;
    if (readPass(s, nullptr, &text, molFlags, solventName) != 0 || s.messages != 0) return false;
    pass = MmffPassImage{};
    pass.index = s.file;
    pass.general = s.general;
    pass.hydrogen = s.hydrogen;
    for (int t = 0; t < kTypeTableSize; ++t) {
        const TypeProperty& filled = s.types[static_cast<size_t>(t)];
        if (std::memcmp(&filled, &empty[static_cast<size_t>(t)], sizeof filled) == 0) continue;
        pass.typeNumbers.push_back(t);
        // Padding too, so that the image's bytes are the same from build to build.
        pass.types.emplace_back();
        std::memcpy(&pass.types.back(), &filled, sizeof filled);
    }
    pass.highestType.assign(1, s.highestType);
    return true;
}

int loadMmffParams(uint32_t molFlags, uint32_t molFlags2, int solventMethod,
                   const std::function<int()>& termSetups) {
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (g_file.loadedMark == 2) return 0;
    if (g_file.loadedMark == 1) return 6;  // a failed load is not retried
    g_file.loadedMark = 1;
    int rc = readMmffParamFile(g_file, g_generalRules, g_hydrogenRules, molFlags, molFlags2, solventMethod);
    if (rc == 0 && termSetups) rc = termSetups();
    if (rc == 0) g_file.loadedMark = 2;
    return rc;
}

void closeMmffParamFile() {
    std::lock_guard<std::mutex> lock(g_loadLock);
    // Written only when open: every set-up calls this, and other threads' typing reads the record meanwhile.
    if (g_file.file) {
        std::fclose(g_file.file);
        g_file.file = nullptr;
    }
    if (g_file.text) g_file.text.reset();
}

int getMaxExtendedType() {
    return g_highestFileType;
}

int mmffRuleTablesGeneration() {
    return g_tablesGeneration;
}

void freeMmffStatics() {
    std::lock_guard<std::mutex> lock(g_loadLock);
    if (g_file.file) std::fclose(g_file.file);
    g_file = MmffParamFile{};
    resetTypeTables();
    resetAromaticDescriptors();
    freeMmffTermTables();
    dropFileRules(g_generalRules, kMmffGeneralRuleSlots);
    dropFileRules(g_hydrogenRules, kMmffHydrogenRuleSlots);
    g_highestFileType = 0;
    ++g_tablesGeneration;
}

}  // namespace zq::forcefield
