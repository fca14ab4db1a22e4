// Reads type rules from template lines, keeps the type-name dictionaries and prints rules.
#include "mechanics/forcefield/rule_templates.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/forcefield/type_tables.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::forcefield {

namespace {

// The line as the messages show it: without its line end.
std::string lineText(const char* line) {
    std::string s = line ? line : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Group index and the part of the name kept in the group.
int dictGroup(const char* name, const char** handled) {
    // The cast keeps characters above 127 from reaching toupper as negative values, for which it
    // is undefined. Only this first letter is folded: "CT" and "cT" both give group 1 with "T",
    // while "Ct" leaves "t" and is a different name.
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    static const char kLetters[] = "HCON";
    for (int g = 0; g < 4; ++g) {
        if (first == kLetters[g]) {
            *handled = name + 1;
            return g;
        }
    }
    *handled = name;
    return 4;
}

bool sameText(const char stored[kDictNameWidth], const char* handled) {
    const size_t n = std::strlen(handled);
    if (n >= kDictNameWidth) return false;
    return strnlen(stored, kDictNameWidth) == n && std::memcmp(stored, handled, n) == 0;
}

std::string storedText(const char stored[kDictNameWidth]) {
    return std::string(stored, strnlen(stored, kDictNameWidth));
}

// Leading decimal integer of a token (after blanks and a sign); 0 when none.
long leadingInteger(const char* token) {
    // strtol sets errno on a range error but never clears it, so an old ERANGE would otherwise
    // turn a good number into 0.
    errno = 0;
    const long v = std::strtol(token, nullptr, 10);
    // Callers cast the result to int, so a value beyond int counts as no number. Text behind the
    // digits is ignored: "12C" gives 12.
    return (errno == ERANGE || v > INT_MAX || v < INT_MIN) ? 0 : v;
}

}  // namespace

// The sign tells what was found. A non-zero leading number is returned as it stands, so "6" gives
// 6 and "-12" gives -12. With a dictionary, other words are looked up as type names: a name of
// type 12 gives -12 and an unknown one the positive 999. Element symbols and the special words are
// tried only without a dictionary, and a word that is none of these gives 0.
int parseTemplateToken(const char* token, const TypeDictionary* dict) {
    if (!token || !*token) return 0;
    const long number = leadingInteger(token);
    if (number != 0) return static_cast<int>(number);
    if (dict) {
        const int type = lookupTypeName(token, dict);
        return type == kTypeDictNotFound ? 999 : -type;
    }
    const int z = atomSymbolToNum(token);
    if (z > 0) return z;
    if (stricmpNoCase(token, "NONH") == 0) return kCodeNotHydrogen;
    if (stricmpNoCase(token, "METAL") == 0) return kCodeMetal;
    if (stricmpNoCase(token, "LIGAND") == 0) return kCodeLigand;
    if (stricmpNoCase(token, "MMFFA") == 0) return kCodeMmffElement;
    return 0;
}

// Splits off the group letter as addTypeName does and searches only that group. Entries are filled
// from the front, so the first one with type 0 ends the search.
int lookupTypeName(const char* name, const TypeDictionary* dict) {
    if (!name || !dict) return kTypeDictNotFound;
    const char* handled = nullptr;
    const int g = dictGroup(name, &handled);
    for (const TypeDictEntry& e : dict->groups[g]) {
        if (e.type == 0) break;
        if (sameText(e.rest, handled)) return e.type;
    }
    return kTypeDictNotFound;
}

// Walks the name's group until it meets the same type number or a free entry. A number already
// there must come with the same name, and then nothing is changed and the type is returned; a
// different name is a conflict. The number is compared within this one group only.
int addTypeName(const char* name, int type, TypeDictionary* dict) {
    if (!name || !dict || type < 0 || type >= kDictTypes) return -1;
    const char* handled = nullptr;
    const int g = dictGroup(name, &handled);
    for (TypeDictEntry& e : dict->groups[g]) {
        if (e.type == 0) {
            std::memset(e.rest, 0, kDictNameWidth);
            std::memcpy(e.rest, handled, strnlen(handled, kDictNameWidth));
            e.type = type;
            std::memset(dict->namesByNumber[type], 0, kDictNameWidth);
            std::memcpy(dict->namesByNumber[type], name, strnlen(name, kDictNameWidth));
            return type;
        }
        if (e.type != type) continue;
        if (strnlen(handled, kDictNameWidth + 1) <= kDictNameWidth &&
            storedText(e.rest) == std::string(handled)) {
            return type;
        }
        const std::string letter = g < 4 ? std::string(1, "HCON"[g]) : std::string();
        printMsg("   Atom type '%s%s' and '%s' have some type # (%d)\n", letter.c_str(),
                 storedText(e.rest).c_str(), name, type);
        return -1;
    }
    printMsg("   Too many atom types allready found in\n");
    printMsg("   parameter file at '%s' (%d)\n", name, type);
    return -1;
}

// Searches all groups, since a number does not tell the letter its name begins with. Type 12
// stored in group 1 as "T" is written as "CT"; a type without a name, type 0 or a null dictionary
// gives the decimal number. One letter, eight characters and the terminator need 10 of the 12
// characters, and the longest int, "-2147483648", needs exactly 12.
void formatTypeNumber(char* out, int type, const TypeDictionary* dict) {
    if (!out) return;
    if (dict && type != 0) {
        for (int g = 0; g < kDictGroups; ++g) {
            for (const TypeDictEntry& e : dict->groups[g]) {
                if (e.type == 0) break;
                if (e.type != type) continue;
                const std::string letter = g < 4 ? std::string(1, "HCON"[g]) : std::string();
                std::snprintf(out, kTypeNumberText, "%s%s", letter.c_str(), storedText(e.rest).c_str());
                return;
            }
        }
    }
    std::snprintf(out, kTypeNumberText, "%d", type);
}

namespace {

// Fills the rule field by field, so it may be half set when an error is returned; readTemplate
// therefore passes a local one. "CT 12 6 4 1 6 x3" gives name CT, type 12, element 6, four total
// bonds, one sigma code 6 and geometry class 3, and enters CT for type 12 in the dictionary if
// that number has no name yet.
int parseTemplate(const char* line, TypeRule* rule, TypeDictionary* dict) {
    const std::string text = lineText(line);

    // Tokens up to the end of the line, a "#" or a ",".
    std::vector<std::string> tokens;
    for (const char* p = text.c_str(); *p && *p != '#' && *p != ',';) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        const char* start = p;
        while (*p && *p != ',' && *p != '#' && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        std::string token(start, static_cast<size_t>(p - start));
        if (token.size() > kTemplateTokenMax) {
            printMsg("Bad token '%s' in parameter file\n>> %s\n", token.c_str(), text.c_str());
            return kTemplateError;
        }
        tokens.push_back(std::move(token));
    }
    if (tokens.empty()) {
        printMsg("Unexpected Blank line in in template\n>> %s\n", text.c_str());
        return kTemplateError;
    }
    if (tokens.size() < 4) {
        printMsg("cannot parse template in template\n>> %s\n", text.c_str());
        return kTemplateError;
    }
    constexpr size_t kGroupTokens = 18;
    std::vector<std::string> groups(
        tokens.begin() + 4,
        tokens.begin() + 4 + static_cast<long>(std::min(kGroupTokens, tokens.size() - 4)));
    setRuleName(*rule, tokens[0].c_str());

    // The geometry class stands last, as in "x3", and must be taken off before the groups are
    // read, or it would be used as a count or code. Of several such tokens the leftmost sets the
    // class, because the loop runs from the back.
    while (!groups.empty() && groups.back()[0] == 'x') {
        rule->geometryClass = static_cast<int32_t>(leadingInteger(groups.back().c_str() + 1));
        groups.pop_back();
    }

    const char* type = tokens[1].c_str();
    // The minus sign is not part of the number: "-12" gives type 12 with priority -1.
    if (*type == '-') {
        ++type;
        rule->priority = -1;
    }
    const bool numeric = std::isdigit(static_cast<unsigned char>(*type)) != 0;
    if (numeric) {
        rule->typeNumber = static_cast<int32_t>(leadingInteger(type));
    } else {
        // A type given by name must already be in the dictionary. Its code is negative, such as
        // -12, and is turned round to type 12. A positive code is an unknown name or, without a
        // dictionary, an element.
        const int code = parseTemplateToken(type, dict);
        if (code > 0) {
            printMsg("Expected type a type name in template, but found '%s'\n>>  %s\n", type, text.c_str());
            return kTemplateError;
        }
        if (code == 0) return kTemplateError;
        rule->typeNumber = -code;
    }
    if (rule->typeNumber > kDictTypes - 1) {
        printMsg("Type number '%d' is too large. Max is %d\n>>%s\n", rule->typeNumber, kDictTypes,
                 text.c_str());
        return kTemplateError;
    }
    if (dict && numeric && rule->typeNumber >= 0 && dict->namesByNumber[rule->typeNumber][0] == '\0') {
        if (addTypeName(tokens[0].c_str(), rule->typeNumber, dict) < 0) return kTemplateError;
    }
    rule->element = parseTemplateToken(tokens[2].c_str(), dict);
    rule->totalBonds = static_cast<int32_t>(leadingInteger(tokens[3].c_str()));

    struct Group {
        int32_t* count;
        int32_t* slots;
        int capacity;
        bool sigma;
    };
    // Counts and codes stand in this order in the text. The ligand group writes into the quad
    // slots, so a rule can hold codes for only one of the two.
    const Group order[] = {
        {&rule->sigmaCount, rule->sigmaElements, kSigmaSlots, true},
        {&rule->doubleCount, rule->doubleElements, kDoubleSlots, false},
        {&rule->tripleCount, rule->tripleElements, kTripleSlots, false},
        {&rule->quadCount, rule->quadElements, kQuadSlots, false},
        {&rule->aromaticCount, rule->aromaticElements, kAromaticSlots, false},
        {&rule->ligandCount, rule->quadElements, kQuadSlots, false},
    };
    size_t at = 0;
    for (size_t gi = 0; gi < 6; ++gi) {
        // A line may stop after any group; the counts left out keep the 0 of the fresh rule.
        if (at >= groups.size()) return kTemplateOk;
        const Group& g = order[gi];
        *g.count = static_cast<int32_t>(leadingInteger(groups[at++].c_str()));
        // By now the quad codes are in the shared slots, and ligand codes behind this count would
        // overwrite them. A ligand count with nothing behind it passes.
        if (gi == 5 && at < groups.size() && rule->quadCount != 0) {
            printMsg("  Type may not have quad-bonds && ligand bonds\n>> %s\n", text.c_str());
            return kTemplateError;
        }
        // A sigma count may be negative and still be followed by codes: -1 takes one code. In the
        // other groups a negative count takes none.
        int want = g.sigma ? std::abs(*g.count) : std::max(*g.count, 0);
        want = std::min(want, g.capacity);
        for (int k = 0; k < want && at < groups.size(); ++k) {
            const int code = parseTemplateToken(groups[at++].c_str(), dict);
            g.slots[k] = code;
            if (code == 0) break;
        }
    }
    return kTemplateOk;
}

}  // namespace

int readTemplate(const char* line, TypeRule* rule, TypeDictionary* dict) {
    if (!rule) return kTemplateError;
    TypeRule parsed{};
    const int status = parseTemplate(line, &parsed, dict);
    if (status == kTemplateOk) *rule = parsed;
    return status;
}

namespace {

// Whole-token integer with automatic base; false when the token is not one.
bool wholeInteger(const std::string& token, long* value) {
    if (token.empty()) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 also accepts "0x1F" as 31 and "010" as 8, unlike leadingInteger, which reads decimal
    // digits only.
    const long v = std::strtol(token.c_str(), &end, 0);
    if (end == token.c_str() || *end != '\0' || errno == ERANGE || v > INT_MAX || v < INT_MIN) return false;
    *value = v;
    return true;
}

}  // namespace

// Collects the leading integers of the line first and deals them out to the fields afterwards. "AB
// 5 6 2 1 6 1 8" gives type 5, element 6, two total bonds, one sigma code 6 and one double-bond
// code 8.
int readMmffRuleLine(const char* line, TypeRule* out) {
    if (!out) return kTemplateError;
    const std::string text = lineText(line);
    auto bad = [&]() {
        printMsg("cannot parse template in template\n>> %s\n", text.c_str());
        return kTemplateError;
    };
    std::vector<std::string> words;
    for (const char* p = text.c_str(); *p;) {
        if (std::isspace(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        const char* start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
        words.emplace_back(start, static_cast<size_t>(p - start));
        if (words.back().size() > kSymbWordMax) return bad();
    }
    if (words.empty()) return bad();

    TypeRule rule{};
    setRuleName(rule, words[0].c_str());
    std::vector<long> ints;
    size_t k = 1;
    long v = 0;
    // Collecting stops at the first word that is not an integer. That word is used only if it is a
    // geometry class such as "x3"; anything else from there on is ignored.
    for (; k < words.size() && wholeInteger(words[k], &v); ++k) ints.push_back(v);
    if (k < words.size() && words[k].size() > 1 && words[k][0] == 'x') {
        long g = 0;
        if (wholeInteger(words[k].substr(1), &g) && g != 0) rule.geometryClass = static_cast<int32_t>(g);
    }
    // Type, element and total bonds are required, and at most 17 pattern integers may follow, so 3
    // to 20 in all.
    if (ints.size() < 3 || ints.size() > 3 + kSymbPatternMax) return bad();
    rule.typeNumber = static_cast<int32_t>(ints[0]);
    rule.element = static_cast<int32_t>(ints[1]);
    rule.totalBonds = static_cast<int32_t>(ints[2]);
    if (rule.typeNumber < 0) {
        rule.priority = -1;
        rule.typeNumber = -rule.typeNumber;
    }
    if (rule.typeNumber > kDictTypes - 1) {
        printMsg("Type number '%d' is too large. Max is %d\n>>%s\n", rule.typeNumber, kDictTypes,
                 text.c_str());
        return kTemplateError;
    }
    struct Group {
        int32_t* count;
        int32_t* slots;
        int capacity;
        bool sigma;
    };
    const Group order[] = {
        {&rule.sigmaCount, rule.sigmaElements, kSigmaSlots, true},
        {&rule.doubleCount, rule.doubleElements, kDoubleSlots, false},
        {&rule.tripleCount, rule.tripleElements, kTripleSlots, false},
        {&rule.quadCount, rule.quadElements, kQuadSlots, false},
        {&rule.aromaticCount, rule.aromaticElements, kAromaticSlots, false},
        {&rule.ligandCount, rule.quadElements, kQuadSlots, false},
    };
    size_t at = 3;
    for (const Group& g : order) {
        if (at >= ints.size()) break;
        *g.count = static_cast<int32_t>(ints[at++]);
        const int want = g.sigma ? std::abs(*g.count) : std::max(*g.count, 0);
        // More codes than the group holds: the surplus would be read as the next group's count.
        if (want > g.capacity) return bad();
        for (int c = 0; c < want && at < ints.size(); ++c) {
            g.slots[c] = static_cast<int32_t>(ints[at++]);
            if (g.slots[c] == 0) break;
        }
    }
    // Both groups share quadElements. Unlike in parseTemplate, two non-zero counts are enough for
    // the error, with or without codes behind them.
    if (rule.quadCount != 0 && rule.ligandCount != 0) {
        printMsg("  Type may not have quad-bonds && ligand bonds\n>> %s\n", text.c_str());
        return kTemplateError;
    }
    *out = rule;
    return kTemplateOk;
}

// Keeps the pointers only, so the table and the format text must outlive the pass.
RuleTablePass::RuleTablePass(TypeRule* table, int capacity, int builtIn, const char* fullFormat)
    : table_(table), capacity_(capacity), builtIn_(builtIn), fullFormat_(fullFormat) {}

// Nothing is written to the table here. With capacity 10 and 4 built-in rules, five lines are
// accepted and the sixth is refused, since 4 + 5 reaches 9 and the last record is needed for the
// end mark.
int RuleTablePass::addLine(const char* line) {
    // One slot stays for the end record.
    if (!table_ || builtIn_ + staged() >= capacity_ - 1) {
        if (fullFormat_) printMsg(fullFormat_, capacity_);
        printMsg(">> %s\n", lineText(line).c_str());
        return kTemplateError;
    }
    TypeRule rule{};
    const int status = readMmffRuleLine(line, &rule);
    if (status != kTemplateOk) return status;
    rules_.push_back(rule);
    return kTemplateOk;
}

int RuleTablePass::commit() {
    if (!table_) return 0;
    std::copy(rules_.begin(), rules_.end(), table_ + builtIn_);
    // A type that no property line has given an element takes its rule's.
    TypeProperty* properties = typePropertyTable();
    // For a type with several staged rules the first non-zero element wins, since later rules find
    // the field already set.
    for (const TypeRule& r : rules_) {
        if (r.typeNumber >= 0 && r.typeNumber < kTypeTableSize && properties[r.typeNumber].element == 0)
            properties[r.typeNumber].element = r.element;
    }
    const int end = builtIn_ + staged();
    table_[end] = TypeRule{};
    table_[end].element = kRuleTableEnd;
    // Another commit() without new lines would put the end record straight behind the built-in
    // rules and so cut these rules off.
    rules_.clear();
    return end;
}

namespace {

void printRuleBody(const TypeRule& rule) {
    char name[kRuleNameWidth + 1];
    ruleNameText(rule, name);
    std::string line;
    char cell[32];
    std::snprintf(cell, sizeof cell, "%-6s %3d %3d %3d ", name, rule.typeNumber, rule.element,
                  rule.totalBonds);
    line += cell;
    struct Group {
        int32_t count;
        const int32_t* slots;
        int shown;
        int capacity;
    };
    const Group groups[] = {
        {rule.sigmaCount, rule.sigmaElements, 4, kSigmaSlots},
        {rule.doubleCount, rule.doubleElements, 2, kDoubleSlots},
        {rule.tripleCount, rule.tripleElements, 1, kTripleSlots},
        {rule.quadCount, rule.quadElements, 1, kQuadSlots},
        {rule.aromaticCount, rule.aromaticElements, 2, kAromaticSlots},
    };
    for (const Group& g : groups) {
        std::snprintf(cell, sizeof cell, "%1d: ", g.count);
        line += cell;
        const long count = g.count < 0 ? -static_cast<long>(g.count) : g.count;
        // At least the usual number of cells is printed so that the rules line up, and no more
        // than there are slots. A double-bond count of 0 still prints two cells, left blank where
        // the code is 0.
        const int n = static_cast<int>(std::min<long>(std::max<long>(g.shown, count), g.capacity));
        for (int k = 0; k < n; ++k) {
            if (g.slots[k] == 0) {
                line += "     ";
            } else {
                std::snprintf(cell, sizeof cell, "%4d ", g.slots[k]);
                line += cell;
            }
        }
    }
    printMsg("%s\n", line.c_str());
}

}  // namespace

void printTypeRule(const TypeRule& rule) {
    printRuleBody(rule);
}

void printTypeRuleSybyl(const TypeRule& rule) {
    printRuleBody(rule);
}

void printRuleTable(const TypeRule* table, int tableSize, int* number) {
    if (!table) return;
    int local = 0;
    int& n = number ? *number : local;
    bool newLine = false;
    const int end = std::min(tableSize, kRuleScanLimit);
    for (int k = 0; k < end && table[k].element > kRuleTableEnd; ++k) {
        const TypeRule& r = table[k];
        // Records with special element codes are not rules and take no number. A section end gives
        // a line break, a type definition one dot, and other codes below kRuleTypeDefinition are
        // passed over.
        if (r.element <= kRuleSectionEnd) {
            printMsg("\n");
            continue;
        }
        if (r.element == kRuleTypeDefinition) {
            printMsg(".");
            newLine = true;
            continue;
        }
        if (r.element < kRuleTypeDefinition) continue;
        if (newLine) printMsg("\n");
        newLine = false;
        printMsg("%3d) ", ++n);
        printTypeRule(r);
    }
}

}  // namespace zq::forcefield
