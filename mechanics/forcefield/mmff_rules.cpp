// The compiled-in MMFF94 type rules: pattern texts turned into rule records once, at start-up.
#include "mechanics/forcefield/mmff_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "mechanics/forcefield/field_scan.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "runtime/messages.h"

namespace zq::forcefield {

namespace {

// A text and the number it stands for. Both the element symbols and the end markers use this
// shape, so one lookup serves the two tables.
struct Symbol {
    const char* text;
    int32_t z;
};

// Elements the rule texts name.
const Symbol kSymbols[] = {{"H", 1},   {"Li", 3},  {"Be", 4},  {"B", 5},   {"C", 6},   {"N", 7},
                           {"O", 8},   {"F", 9},   {"Na", 11}, {"Mg", 12}, {"Al", 13}, {"Si", 14},
                           {"P", 15},  {"S", 16},  {"Cl", 17}, {"K", 19},  {"Ca", 20}, {"Fe", 26},
                           {"Cu", 29}, {"Zn", 30}, {"Se", 34}, {"Br", 35}, {"I", 53}};

// These words stand in the element column, and that column alone decides the marker; the name
// column does not. "END@   0 END4 -" gives a record named END@ whose element is kRuleTableEnd,
// because END4 is the word looked up.
const Symbol kMarkers[] = {{"END1", kRuleSectionEnd},     {"END2", kRuleSectionEndAlt},
                           {"END3", kRuleBuiltInEnd},     {"END4", kRuleTableEnd},
                           {"END@", kRuleTypeDefinition}, {"ENDL", kRuleTypeDefinition},
                           {"DEF", kRuleTypeDefinition}};

// Linear search with an exact, case-sensitive comparison. On a miss, out keeps its value, so the
// parser can try the markers and then the elements on the same field.
bool lookup(const Symbol* table, size_t n, const std::string& text, int32_t& out) {
    for (size_t i = 0; i < n; ++i) {
        if (text == table[i].text) {
            out = table[i].z;
            return true;
        }
    }
    return false;
}

// Accepts a decimal number only if it uses up the whole text: "12a" and a lone "-" fail. A sign is
// allowed, which the type -1 of the dummy rules and options such as lp=-10 rely on.
bool parseNumber(const std::string& text, int32_t& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    out = static_cast<int32_t>(v);
    return true;
}

// A count: "n" exact, ">=m" at least m (stored as -m).
bool parseCount(const std::string& text, int32_t& out) {
    // ">=1" is stored as -1 and "1" as 1, so the sign alone tells a minimum from an exact count.
    if (text.rfind(">=", 0) == 0) {
        int32_t m = 0;
        if (!parseNumber(text.substr(2), m) || m < 0) return false;
        out = -m;
        return true;
    }
    // A plain negative number is refused, since it would read back as a minimum.
    return parseNumber(text, out) && out >= 0;
}

// Turns one neighbour code of a class list into its number. The keywords come first, then T with a
// type number, then the element symbols; T32 becomes -32 and O becomes 8.
bool parseCode(const std::string& text, int32_t& out) {
    if (text == "0") {
        out = 0;
    } else if (text == "X") {
        out = kCodeNotHydrogen;
    } else if (text == "M") {
        out = kCodeMetal;
    } else if (text == "@") {
        out = kCodeMmffElement;
    } else if (text == "OFS") {
        out = kCodeOFSClBrI;
    } else if (text == "CH") {
        out = kCodeCarbonOrH;
    } else if (text == "HAL") {
        out = kCodeHalogenNotAt;
    } else if (text.size() > 1 && text[0] == 'T') {
        int32_t t = 0;
        // T0 has to fail: its negation is 0, which is already the value of the code "0".
        if (!parseNumber(text.substr(1), t) || t <= 0) return false;
        out = -t;
    } else {
        return lookup(kSymbols, sizeof kSymbols / sizeof kSymbols[0], text, out);
    }
    return true;
}

}  // namespace

// Reads "name type element bonds" followed by options and bond classes in any order. "HN=O  23 N 2
// s1:H d1:O" gives type 23, element 7, two bonds, sigmaCount 1 with code 1 and doubleCount 1 with
// code 8. On false, error holds the reason and rule may be partly filled, so callers must not use
// it; on success error is left as it was.
bool parseMmffRuleText(const std::string& text, TypeRule& rule, std::string& error) {
    rule = TypeRule{};
    std::string rest = text;
    std::string name;
    // A quoted name keeps its spaces ("COO ").
    if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string::npos) {
            error = "unterminated name";
            return false;
        }
        name = rest.substr(1, close - 1);
        rest = rest.substr(close + 1);
    }
    std::vector<std::string> words = splitWords(rest.c_str());
    // Without a quoted name the first word is the name and is taken off the list, so that words[0]
    // is the type number in both cases. An empty quoted name ends up here too.
    if (name.empty()) {
        if (words.empty()) {
            error = "empty rule";
            return false;
        }
        name = words.front();
        words.erase(words.begin());
    }
    if (name.size() > static_cast<size_t>(kRuleNameWidth)) {
        error = "name too long";
        return false;
    }
    setRuleName(rule, name.c_str());
    if (words.size() < 3) {
        error = "needs type, element and bonds";
        return false;
    }
    if (!parseNumber(words[0], rule.typeNumber)) {
        error = "bad type '" + words[0] + "'";
        return false;
    }
    const std::string& el = words[1];
    if (el == "*") {
        // The "*" element is stored as 0, which no entry of kSymbols uses.
        rule.element = 0;
    } else if (el.size() > 1 && el[0] == 'T' && std::isdigit(static_cast<unsigned char>(el[1]))) {
        int32_t t = 0;
        if (!parseNumber(el.substr(1), t) || t <= 0 || t >= 600) {
            error = "bad typed element '" + el + "'";
            return false;
        }
        rule.element = -t;
    } else if (!lookup(kMarkers, sizeof kMarkers / sizeof kMarkers[0], el, rule.element) &&
               !lookup(kSymbols, sizeof kSymbols / sizeof kSymbols[0], el, rule.element)) {
        error = "bad element '" + el + "'";
        return false;
    }
    // "-" states no bond count and leaves totalBonds as TypeRule{} set it. It needs its own test
    // because parseCount would reject it.
    if (words[2] != "-" && !parseCount(words[2], rule.totalBonds)) {
        error = "bad bond count '" + words[2] + "'";
        return false;
    }
    for (size_t k = 3; k < words.size(); ++k) {
        const std::string& w = words[k];
        const size_t eq = w.find('=');
        // An "=" marks an option only when no ">" stands right before it: "p=3" is an option,
        // while "s>=2" is a bond class with a minimum count and goes on to the switch. The eq > 0
        // test keeps w[eq - 1] inside the word.
        if (eq != std::string::npos && w[0] != '>' && eq > 0 && w[eq - 1] != '>') {
            const std::string key = w.substr(0, eq);
            int32_t v = 0;
            if (!parseNumber(w.substr(eq + 1), v)) {
                error = "bad option '" + w + "'";
                return false;
            }
            if (key == "p") {
                rule.priority = v;
            } else if (key == "g") {
                rule.geometryClass = v;
            } else if (key == "lig") {
                rule.ligandCount = v;
            } else if (key == "lp") {
                rule.lonePairCount = v;
            } else {
                error = "unknown option '" + w + "'";
                return false;
            }
            continue;
        }
        // The class letter picks the count, the code array and its capacity, so the code below the
        // switch serves the five bond classes alike.
        int32_t* count = nullptr;
        int32_t* codes = nullptr;
        int slots = 0;
        switch (w[0]) {
            case 's':
                count = &rule.sigmaCount, codes = rule.sigmaElements, slots = kSigmaSlots;
                break;
            case 'd':
                count = &rule.doubleCount, codes = rule.doubleElements, slots = kDoubleSlots;
                break;
            case 't':
                count = &rule.tripleCount, codes = rule.tripleElements, slots = kTripleSlots;
                break;
            case 'q':
                count = &rule.quadCount, codes = rule.quadElements, slots = kQuadSlots;
                break;
            case 'a':
                count = &rule.aromaticCount, codes = rule.aromaticElements, slots = kAromaticSlots;
                break;
            default:
                error = "bad bond class '" + w + "'";
                return false;
        }
        const size_t colon = w.find(':');
        // The count is the text between the class letter and the colon, or up to the end of the
        // word without one: in "s2:T54" the colon is at 2 and the substring is "2".
        if (!parseCount(w.substr(1, colon == std::string::npos ? std::string::npos : colon - 1), *count)) {
            error = "bad class count '" + w + "'";
            return false;
        }
        // A class without a list, such as "s2", sets its count only; the codes keep their initial
        // values.
        if (colon == std::string::npos) continue;
        std::string list = w.substr(colon + 1);
        int n = 0;
        size_t pos = 0;
        // The "<=" lets the loop run once more at the end of the text, so that an empty list
        // ("s1:") or a trailing comma yields an empty code, which parseCode rejects.
        while (pos <= list.size()) {
            const size_t comma = list.find(',', pos);
            const std::string code =
                list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
            // The slot test must come first, as it stops codes[n] from being written past the
            // array. The number of codes is not compared with the count: "s4:T32,T32" stores a
            // count of 4 and two codes.
            if (n >= slots || !parseCode(code, codes[n])) {
                error = "bad neighbour code '" + code + "' in '" + w + "'";
                return false;
            }
            ++n;
            if (comma == std::string::npos) break;
            pos = comma + 1;
        }
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------------------------------------
// The general table. Section 1 types atoms from their own bonds, element group by element group; each group
// ends with the definitions of the types the ring stage gives. Sections 2 and 3 look at the types their
// neighbours got in the sections before. The extra rules are tried on every atom after the passes.
const char* const kGeneralRules[] = {
#include "mechanics/forcefield/mmff_general_rules.inc"
};

// Matched against a hydrogen's heavy partner; the last match wins.
const char* const kHydrogenRules[] = {
    "H_     5 * >=1",         "HC     5 C >=1",       "HOR   21 O 2 s2", "HOH   31 T70 -",
    "HO+   50 T49 -",         "HO=+  52 T51 -",       "HOM   21 T35 -",  "HNR   23 T8 -",
    "HN=   27 T9 -",          "HNx=  28 T10 -",       "HNCC  28 T40 -",  "HNC%  28 T42 -",
    "HNSO  28 T48 -",         "HNx   28 T43 -",       "HNR+  36 T34 -",  "HPYL  23 T39 -",
    "HN=O  23 N 2 s1:H d1:O", "HN+   36 T54 -",       "HNN+  36 T55 -",  "HGD+  36 T56 -",
    "HPD+  36 T58 -",         "HNM   23 T62 -",       "HNOX  23 T67 -",  "HNOX  23 T68 -",
    "HN5+  36 T81 -",         "HS    71 S >=1",       "HS-   71 S 1 s2", "HSP2  28 S 2 s2 d1",
    "HS=N  71 S 4 s3 d1:N",   "HS=N  71 S 3 s2 d1:N", "HP    71 P >=1",  "HSi    5 Si >=1",
    "HX     5 Cl >=1",        "HX     5 F >=1",       "HX     5 I >=1",  "HX     5 Br >=1",
    "END@   0 END4 -",
};

// Matched against the atom on the far side of a hydroxyl oxygen.
const char* const kHydroxylRules[] = {
    "HOCO  24 C 3 s2:O d1:O", "HOCC  29 C 3 s2:O d1:C", "HOCC  29 C 3 s1:O a2:C", "HOCN  29 C 3 s2:O d1:N",
    "HOCN  29 C 3 s1:O a2:N", "HOS   33 S >=1",         "HOP   24 P >=1",         "END@   0 END4 -",
};

// Atoms without element: ligand points and lone pairs. Record 0 is not scanned.
const char* const kDummyRules[] = {
    "****   0 * 0",
    "Lig_  -1 * 0",
    "Lge1  -1 * 1 s1:M lig=1",
    "Lge2  -1 * 1 s1:M lig=2",
    "Lge3  -1 * 1 s1:M lig=3",
    "Lge4  -1 * 1 s1:M lig=4",
    "Lge5  -1 * 1 s1:M lig=5",
    "Lge6  -1 * 1 s1:M lig=6",
    "Lge7  -1 * 1 s1:M lig=7",
    "Lge8  -1 * 1 s1:M lig=8",
    "LP_   -1 * 0 lp=1",
    "LPq   -1 * 0 lp=-10",
    "LPq   -1 * 0 lp=-14",
    "ENDL   0 ENDL -",
};

// Refinement tables: each is matched against one neighbour of an oxygen or nitrogen.
const char* const kOxygenOnN[] = {
    "****   0 * 0",
    "O3N   32 N 3 s3:T32,T32,T32",
    "O3N   32 N 3 s2:T32,T32 d1:T32",
    "O3N   32 N 3 s1:T32 d2:T32,T32",
    "O3N   32 N 3 d3:T32,T32,T32",
    "O3N   32 N 3 a3:T32,T32,T32",
    "O3N   32 N 3 s1:T32 a2:T32,T32",
    "O3N   32 N 3 d3:T7,T7,T7",
    "O3N   32 N 3 d3:T7,T7,T32",
    "O3N   32 N 3 d3:T7,T32,T32",
    "END@   0 END@ -",
};

// T32 and T7 in the lists are atom types, stored as -32 and -7, while a bare O is the element,
// stored as 8. "OSMS  32 T1 -" puts a type in the element column instead: its element becomes -1
// and its bond count stays unset.
const char* const kOxygenOnS[] = {
    "****   0 * 0",
    "O2S   32 S 4 s4:T32,T32",
    "O2S   32 S 3 s1:T32 d2:O",
    "O2S   32 S 3 s2:T32,T32 d1:C",
    "O2S   32 S 4 s2 a2:T32,T32",
    "O2S   32 S 4 s2 d2:O,O",
    "O3S   32 S 3 s3:T32,T32,T32",
    "O3S   32 S 3 s3:T7,T32,T32",
    "O3S   32 S 3 s3:T7,T7,T32",
    "O3S   32 S 3 s3:T7,T7,T7",
    "O3S   32 S 3 s2:T32,T32 d1:O",
    "O3S   32 S 3 s2:T32,T7 d1:O",
    "O3S   32 S 3 s2:T7,T7 d1:T7",
    "O3S   32 S 3 s2:T7,T7 d1:T32",
    "O3S   32 S 3 s2:T7,T32 d1:T7",
    "O3S   32 S 3 s2:T7,T32 d1:T32",
    "O3S   32 S 3 s2:T32,T32 d1:T7",
    "O3S   32 S 3 s2:T7,T7 d1:T7",
    "O3S   32 S 3 d3:T7,T7,T7",
    "O3S   32 S 3 d3:T7,T7,T32",
    "O3S   32 S 3 d3:T7,T32,T32",
    "O3S   32 S 3 d3:T32,T32,T32",
    "O3S   32 S 3 a3:T32,T32,T32",
    "O3S   32 S 4 s2:T32,T32 d2:O,O",
    "O3S   32 S 4 s1 a3:T32,T32,T32",
    "O4S   32 S 4 s4:T32,T32,T32,T32",
    "O4S   32 S 4 s2:T32,T32 d2:O,O",
    "O4S   32 S 4 a4:T32,T32,T32,T32",
    "OSMS  32 T1 -",
    "END@   0 END@ -",
};

// A class count can exceed its list: "O2P   32 P 4 s3:T32 d1:O" stores sigmaCount 3 with the
// single code -32, then doubleCount 1 with code 8.
const char* const kOxygenOnP[] = {
    "****   0 * 0",
    "O2P   32 P 4 s4:T32,T32",
    "O2P   32 P 4 s3:T32 d1:O",
    "O2P   32 P 4 s2 a2:T32,T32",
    "O3P   32 P 4 s4:T32,T32,T32",
    "O3P   32 P 4 s1 a2:T32,T32",
    "O3P   32 P 4 s3:T32,T32 d1:O",
    "O4P   32 P 4 s4:T32,T32,T32,T32",
    "O4P   32 P 4 s3:T32,T32,T32 d1:O",
    "O4P   32 P 4 a2:T32,T32",
    "END@   0 END@ -",
};

const char* const kOxygenOnCl[] = {
    "****   0 * 0",
    "O4CL  32 Cl 4 s4:T32,T32,T32,T32",
    "O4CL  32 Cl 4 a4:T32,T32,T32,T32",
    "END@   0 END@ -",
};

// The p= option fills the priority of the record: 5 for the NC=O row, 3 for the other rows between
// the first and the end record. mmffNamedType does not search this table; names such as NC=C are
// found through their own rows in kNamedTypes.
const char* const kNitrogenOnCX[] = {
    "****   0 * 0",
    "NC=C  40 C 3 s1 a2 p=3",
    "NC=O  10 C 3 s2 d1:O p=5",
    "NC=C  40 T37 - p=3",
    "NC=C  40 T37 - p=3",
    "NC=N  40 T37 - p=3",
    "NC=C  40 C 3 s2:N d1:C p=3",
    "NC=C  40 C 3 s2:O,N d1:C p=3",
    "NC=C  40 C 3 s2:S,N d1:C p=3",
    "NC=N  40 C 3 s2 d1:N p=3",
    "NC=S  10 C 3 s2 d1:S p=3",
    "NC=P  40 C 3 s2 d1:P p=3",
    "END@   0 END@ -",
};

// The shortest refinement table: one pattern between the "****" record and the end record, so its
// reported size is 3.
const char* const kNitrogenOnCTriple[] = {
    "****   0 * 0",
    "NC%N  43 C 2 s1 t1:N",
    "END@   0 END@ -",
};

// In the N,T32 lists the two kinds of code mix: N is stored as element 7 and T32 as -32.
const char* const kNitrogenOnP[] = {
    "****   0 * 0",
    "NPO2  43 P 4 s3:N,T32 d1:T32",
    "NPO2  43 P 4 s4:N,T32,T32",
    "NPO2  43 P 4 s2:N d2:T32,T32",
    "NPO2  43 P 4 s2:N a2:T32,T32",
    "END@   0 END@ -",
};

// The XXX+ rows carry the type number -1 instead of an atom type. A class without a list, like the
// s1 in "NCN+  55 C 3 s1 a2:N,N", records the count without naming the neighbour.
const char* const kNitrogenOnCation[] = {
    "****   0 * 0",
    "NCN+  55 C 3 s3:T54,T55",
    "NCN+  55 C 3 s2:T54 d1:T55",
    "NCN+  55 C 3 s2:T40 d1:T55",
    "NCN+  55 C 3 s2:T8 d1:T55",
    "NCN+  55 C 3 s2:T54 d1:T54",
    "NCN+  55 C 3 s2:T40 d1:T54",
    "NCN+  55 C 3 s2:T8 d1:T54",
    "NCN+  55 C 3 s2:N d1:N",
    "NCN+  55 C 3 s1 a2:N,N",
    "NGD+  56 C 3 s3:N,N,N",
    "NGD+  56 C 3 s2:N,N d1:N",
    "NGD+  56 C 3 a3:T55,T55,T55",
    "XXX+  -1 C 3 s1:N a2:N,N",
    "XXX+  -1 C 3 s1:N a2:C,N",
    "XXX+  -1 C 3 s1:N a2:C,C",
    "XXX+  -1 C 3 s1:N a2:C,C",
    "END@   0 END@ -",
};

// Types the procedure gives directly, by name.
const char* const kNamedTypes[] = {
    "O2CM  32 O -",     "NN=N  10 N - p=2", "NCN+  55 N - p=4", "CNN+  57 C - p=4", "NGD+  56 N - p=4",
    "CGD+  57 C - p=4", "C-   154 C -",     "C+   141 C -",     "CBr   37 C -",     "C:N+   3 C -",
    "N+:C  54 N -",     "NC=N  40 N - p=3", "NC=C  40 N - p=3", "NN=C  10 N -",     "NPOX  69 N -",
    "N+=C  54 N -",     "C=N+   3 C -",     "NSSO  43 N -",     "NSO   48 N -",
};

// The types the ring stage gives to small rings that are not aromatic, also by name.
const char* const kSmallRingTypes[] = {
    "CR4R  20 C - p=1", "CE4R  30 C -", "CR3R  22 C - p=2",
    "C3c+ 171 C - p=2", "C3d+ 172 C -", "H3r+ 173 * - p=2",
};

// One table's texts and their number. It owns nothing; the arrays it points to live as long as the
// program.
struct RuleTexts {
    const char* const* texts;
    size_t count;
};

// Takes the row count from the array's type, so a row added to a table is counted without a second
// edit.
template <size_t N>
constexpr RuleTexts textsOf(const char* const (&texts)[N]) {
    return {texts, N};
}

// The compiled-in tables in the image's order: general, hydrogen, hydroxyl, dummy, named, the refinement
// tables in their enumeration's order, then the small-ring types.
constexpr int kFirstRefineTable = 5;
// Follows the refinement tables, so its index moves with kRefineTableCount. A new enumerator needs
// its own entry in kTables at the same place, or this index would no longer meet kSmallRingTypes.
constexpr int kSmallRingTable = kFirstRefineTable + kRefineTableCount;
// The position in this list is the table's number for copyCompiledTable and also fixes where its
// records lie in the image. Reordering the entries therefore affects the literal indexes 0 to 4
// used below as well as the image.
const RuleTexts kTables[kSmallRingTable + 1] = {
    textsOf(kGeneralRules),     textsOf(kHydrogenRules),  textsOf(kHydroxylRules),     textsOf(kDummyRules),
    textsOf(kNamedTypes),       textsOf(kOxygenOnN),      textsOf(kOxygenOnS),         textsOf(kOxygenOnP),
    textsOf(kOxygenOnCl),       textsOf(kNitrogenOnCX),   textsOf(kNitrogenOnCTriple), textsOf(kNitrogenOnP),
    textsOf(kNitrogenOnCation), textsOf(kSmallRingTypes),
};
// The assertion pins the first and the last enumerator; the entries between them have to be kept
// in the enumeration's order by hand.
static_assert(kRefineOxygenOnN == 0 && kRefineNitrogenOnCation == kRefineTableCount - 1,
              "the refinement tables follow their enumeration");

// Replaces the contents of out with one record per text in the same order, so row i of a table is
// record i.
void compile(const char* const* texts, size_t count, std::vector<TypeRule>& out) {
    out.clear();
    for (size_t i = 0; i < count; ++i) {
        TypeRule rule{};
        std::string error;
        if (!parseMmffRuleText(texts[i], rule, error)) {
            // A bad compiled-in rule is a programming error; make it loud in every build.
            std::fprintf(stderr, "bad compiled MMFF94 rule '%s': %s\n", texts[i], error.c_str());
            std::abort();
        }
        out.push_back(rule);
    }
}

}  // namespace

// Weak: a program without the image leaves it undefined (address null) and parses the texts.
extern const MmffRuleImage zqMmffRuleImage __attribute__((weak));

namespace {

// The first slots of one table's rules, at most slots of them: copied from the program's image when it holds
// every table, else parsed. Returns how many were written.
size_t copyCompiledTable(int table, TypeRule* out, size_t slots) {
    // The address is null when no linked object defines the weak symbol, which is why it is tested
    // before any field is read.
    const MmffRuleImage* image = &zqMmffRuleImage;
    size_t first = 0, total = 0;
    // first adds up the rows of the tables before the wanted one, and total adds up all of them.
    // For the dummy table (3), first is the general row count plus 37 hydrogen and 8 hydroxyl
    // rows.
    for (int k = 0; k < static_cast<int>(sizeof kTables / sizeof kTables[0]); ++k) {
        if (k < table) first += kTables[k].count;
        total += kTables[k].count;
    }
    // With fewer slots than rows the last rows are left out, the end record among them; with more,
    // the slots past n are not touched.
    const size_t n = std::min(slots, kTables[table].count);
    // The total must match because first is computed from the row counts of the texts: with
    // another number of records the offsets could hit the wrong table. Only the number is
    // compared, so an image has to be built from the same texts.
    if (!image || !image->bytes || image->count != total) {
        std::vector<TypeRule> parsed;
        compile(kTables[table].texts, kTables[table].count, parsed);
        std::copy(parsed.begin(), parsed.begin() + static_cast<std::ptrdiff_t>(n), out);
    } else if (n) {
        // The image holds TypeRule records back to back as raw bytes, so its layout must be that
        // of the TypeRule compiled here. A copy of zero records is skipped, so out is not used
        // then.
        std::memcpy(out, image->bytes + first * sizeof(TypeRule), n * sizeof(TypeRule));
    }
    return n;
}

// Sizes the vector to the full row count first, so the copy is never cut short and the end record
// is kept.
void compileTable(int table, std::vector<TypeRule>& out) {
    out.resize(kTables[table].count);
    copyCompiledTable(table, out.data(), out.size());
}

// The tables that stay fixed while the program runs. The general and hydrogen tables (0 and 1) are
// not kept here, as fillCompiledMmffRules writes them into the caller's arrays.
struct StaticTables {
    std::vector<TypeRule> hydroxyl, dummy, named, smallRing;
    std::vector<TypeRule> refine[kRefineTableCount];
    StaticTables() {
        // The literals 2, 3 and 4 are positions in kTables and must change with it.
        compileTable(2, hydroxyl);
        compileTable(3, dummy);
        compileTable(4, named);
        for (int k = 0; k < kRefineTableCount; ++k) compileTable(kFirstRefineTable + k, refine[k]);
        compileTable(kSmallRingTable, smallRing);
    }
};

// Built on the first call; C++ makes that initialisation happen once even when threads arrive
// together. The vectors do not change afterwards, so the pointers handed out below stay valid
// until static objects are destroyed at exit.
const StaticTables& tables() {
    static const StaticTables t;
    return t;
}

}  // namespace

// Parses the texts without looking at the image. The result follows the order of kTables, the same
// order copyCompiledTable assumes for the image's records.
std::vector<TypeRule> parseCompiledMmffRules() {
    std::vector<TypeRule> all, one;
    for (const RuleTexts& t : kTables) {
        compile(t.texts, t.count, one);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

// Negative slot counts are raised to 0 before the cast, since -1 would turn into a huge size_t.
// Slots behind the copied rows keep what the caller had in them.
void fillCompiledMmffRules(TypeRule* general, int generalSlots, TypeRule* hydrogen, int hydrogenSlots) {
    copyCompiledTable(0, general, static_cast<size_t>(std::max(generalSlots, 0)));
    copyCompiledTable(1, hydrogen, static_cast<size_t>(std::max(hydrogenSlots, 0)));
}

// No size is offered for this table, so a scan has to stop at the last record, whose element is
// kRuleTableEnd.
const TypeRule* hydroxylHydrogenRules() {
    return tables().hydroxyl.data();
}

// This table ends with a record whose element is kRuleTypeDefinition, from ENDL, and not with the
// kRuleTableEnd that closes the hydrogen and hydroxyl tables.
const TypeRule* dummyTypeRules() {
    return tables().dummy.data();
}

// The enumerator is used directly as an index, without a range check, so it must be below
// kRefineTableCount.
const TypeRule* refinementRuleTable(MmffRefinementTable which) {
    return tables().refine[which].data();
}

// The size includes the leading "****" record and the end record: the chlorine table gives 4 for
// two patterns.
int refinementRuleTableSize(MmffRefinementTable which) {
    return static_cast<int>(tables().refine[which].size());
}

// There is no end record in this table, so a loop over it has to be bounded by namedTypeRuleCount.
const TypeRule* namedTypeRules() {
    return tables().named.data();
}

int namedTypeRuleCount() {
    return static_cast<int>(tables().named.size());
}

// Like the named types, these records have no end record and need smallRingTypeRuleCount as their
// bound.
const TypeRule* smallRingTypeRules() {
    return tables().smallRing.data();
}

int smallRingTypeRuleCount() {
    return static_cast<int>(tables().smallRing.size());
}

// Searches the named types first and then the small-ring types, and the first match wins. It
// returns null for a null or unknown name; otherwise the result points into the shared tables and
// must not be freed.
const TypeRule* mmffNamedType(const char* name) {
    if (!name) return nullptr;
    for (const std::vector<TypeRule>* table : {&tables().named, &tables().smallRing}) {
        for (const TypeRule& r : *table) {
            // At most kRuleNameWidth characters are compared, the longest name the parser accepts;
            // characters of the argument beyond that width do not count.
            if (std::strncmp(r.name, name, kRuleNameWidth) == 0) return &r;
        }
    }
    return nullptr;
}

}  // namespace zq::forcefield
