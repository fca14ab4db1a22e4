// Text form of type rules (template lines), the type-name dictionary and the rule printouts.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/forcefield/type_rules.h"

namespace zq::forcefield {

enum TemplateStatus : int {
    kTemplateOk = 0,
    kTemplateError = 6,
};

constexpr int kTemplateTokenMax = 11;  // characters of one template token
constexpr int kDictGroups = 5;         // H, C, O, N, everything else
constexpr int kDictGroupEntries = 83;
constexpr int kDictTypes = 300;  // type numbers 0 .. 299
constexpr int kDictNameWidth = 8;
constexpr int kTypeNumberText = 12;  // characters formatTypeNumber may write, terminator included
constexpr int kSymbWordMax = 39;     // characters of a word of a parameter-file rule line
constexpr int kSymbPatternMax = 17;  // pattern integers of a parameter-file rule line
constexpr int kTypeDictNotFound = -999;

struct TypeDictEntry {
    char rest[kDictNameWidth];  // the name without its group letter; not terminated when full
    int32_t type;               // 0 ends the group
};

// Symbolic type names of one force field, both ways.
struct TypeDictionary {
    int32_t nextFree = 0;
    TypeDictEntry groups[kDictGroups][kDictGroupEntries] = {};
    char namesByNumber[kDictTypes][kDictNameWidth] = {};
};

// Template line of the AMBER and CHARMM files: 0 with the rule filled (all fields the line does not set are
// 0), or 6 after its message with the rule untouched.
int readTemplate(const char* line, TypeRule* rule, TypeDictionary* dict);
int parseTemplateToken(const char* token, const TypeDictionary* dict);

int lookupTypeName(const char* name, const TypeDictionary* dict);
// The type, or -1 on a conflict or a full group (message printed).
int addTypeName(const char* name, int type, TypeDictionary* dict);
// Writes at most kTypeNumberText characters (terminator included) into out.
void formatTypeNumber(char* out, int type, const TypeDictionary* dict);

// One rule line of the MMFF94 file's SYMB and HDEF sections (integer tokens only): 0, or 6 after its message.
// The rule is filled only on success.
int readMmffRuleLine(const char* line, TypeRule* rule);

// The rules of one parameter-file pass for one table. Rules are staged and written into the table, behind
// its compiled-in rules and followed by the end record, only by commit(): a pass that fails part way leaves
// the table as the last complete pass left it.
class RuleTablePass {
  public:
    // capacity: records of the table; fullFormat: the "%d" message printed when a line finds it full.
    RuleTablePass(TypeRule* table, int capacity, int builtIn, const char* fullFormat);
    // Parses one line into the next slot; 0, or 6 after a message (table full or bad line).
    int addLine(const char* line);
    // Writes the staged rules and the end record, and gives each rule's type in the property table the
    // rule's element while that is still 0; returns the number of rules in the table.
    int commit();
    int staged() const { return static_cast<int>(rules_.size()); }
    const TypeRule& stagedRule(int k) const { return rules_[static_cast<size_t>(k)]; }

  private:
    TypeRule* table_;
    int capacity_;
    int builtIn_;
    const char* fullFormat_;
    std::vector<TypeRule> rules_;
};

// Rule printouts.
void printTypeRule(const TypeRule& rule);
void printTypeRuleSybyl(const TypeRule& rule);
// Prints a table from its first record up to its end record (or 600 records); number runs on across tables.
void printRuleTable(const TypeRule* table, int tableSize, int* number);

}  // namespace zq::forcefield
