// MMFF94 type names by number, taken from the rule tables, and the printout of every MMFF94 rule table.
#include "mechanics/forcefield/mmff_type_names.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/forcefield/rule_templates.h"
#include "runtime/messages.h"

namespace zq::forcefield {

namespace {

constexpr int kGridColumns = 10;
constexpr char kEmptyCell[] = "           ";  // the width of one "%3d) %5s " cell

// The list and the rule tables it was taken from; one per process, every access under the lock.
struct TypeNameList {
    std::mutex lock;
    bool built = false;
    int generation = 0;               // mmffRuleTablesGeneration() when built
    std::vector<std::string> byType;  // kTypeTableSize names, "" none
};

TypeNameList& typeNameList() {
    static TypeNameList list;
    return list;
}

std::string nameOf(const TypeRule& rule) {
    char text[kRuleNameWidth + 1];
    ruleNameText(rule, text);
    return text;
}

// Every rule with a type whose entry is still empty names it; the table ends at its end record.
void takeNames(std::vector<std::string>& names, const TypeRule* table, int size) {
    for (int k = 0; k < std::min(size, kRuleScanLimit) && table[k].element > kRuleTableEnd; ++k) {
        const int type = table[k].typeNumber;
        if (type > 0 && type < static_cast<int>(names.size()) && names[static_cast<size_t>(type)].empty())
            names[static_cast<size_t>(type)] = nameOf(table[k]);
    }
}

std::vector<std::string> collectNames() {
    std::vector<std::string> names(kTypeTableSize);
    takeNames(names, generalTypeRules(), kMmffGeneralRuleSlots);
    takeNames(names, smallRingTypeRules(), smallRingTypeRuleCount());
    takeNames(names, hydrogenTypeRules(), kMmffHydrogenRuleSlots);
    takeNames(names, hydroxylHydrogenRules(), kRuleScanLimit);
    for (const AromaticTypeDescriptor& d : aromaticDescriptorsInUse()) takeNames(names, &d.rule, 1);
    for (int t = 0; t < kRefineTableCount; ++t) {
        const auto table = static_cast<MmffRefinementTable>(t);
        takeNames(names, refinementRuleTable(table), refinementRuleTableSize(table));
    }
    // The other types given by name belong with the refinements: without them the carbanion and carbenium
    // types of the extended file would have no name.
    takeNames(names, namedTypeRules(), namedTypeRuleCount());
    // The primary spellings where the tables list another name first.
    static const struct {
        int type;
        const char* name;
    } kPrimary[] = {{5, "HC"}, {37, "CB"}, {40, "NC="}, {54, "N+="}};
    for (const auto& p : kPrimary) names[static_cast<size_t>(p.type)] = p.name;
    return names;
}

// Under the list's lock.
void buildLocked(TypeNameList& list) {
    const int generation = mmffRuleTablesGeneration();
    if (list.built && list.generation == generation) return;
    try {
        list.byType = collectNames();
        list.built = true;
        list.generation = generation;
    } catch (const std::bad_alloc&) {
        list.byType.clear();  // every name empty; tried again on the next call
        list.built = false;
    }
}

// A copy for printing; empty when memory runs out (the dump then shows no names).
std::vector<std::string> currentNames() {
    TypeNameList& list = typeNameList();
    std::lock_guard<std::mutex> hold(list.lock);
    buildLocked(list);
    try {
        return list.byType;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void printAromaticDescriptors(int* number) {
    std::vector<AromaticTypeDescriptor> rows;
    try {
        rows = aromaticDescriptorsInUse();
    } catch (const std::bad_alloc&) {
        return;  // a diagnostic: left out rather than ending the typing
    }
    for (const AromaticTypeDescriptor& d : rows) {
        const std::string own(d.name, strnlen(d.name, sizeof d.name));
        printMsg("%3d) %-6s %3d %3d   (%-6s)   < %2d %2d %2d %2d %2d >\n", ++*number, nameOf(d.rule).c_str(),
                 d.rule.typeNumber, d.rule.element, own.c_str(), d.element, d.ringSize, d.l5, d.imCat,
                 d.n5Anion);
    }
}

// Types 1 to the highest file type, ten columns by type number modulo ten; a line is printed once full.
void printNameGrid(const std::vector<std::string>& names) {
    const int highest = std::min(getMaxExtendedType(), static_cast<int>(names.size()) - 1);
    std::string line;
    int printed = 0;  // columns of the line written so far, blanks included
    for (int t = 1; t <= highest; ++t) {
        const std::string& name = names[static_cast<size_t>(t)];
        const int column = t % kGridColumns;
        if (!name.empty() && name[0] != '?') {
            for (; printed < column; ++printed) line += kEmptyCell;
            char cell[32];
            std::snprintf(cell, sizeof cell, "%3d) %5s ", t, name.c_str());
            line += cell;
            printed = column + 1;
        }
        if (column == kGridColumns - 1 && printed > 0) {
            printMsg("%s\n", line.c_str());
            line.clear();
            printed = 0;
        }
    }
    if (printed > 0) printMsg("%s\n", line.c_str());
}

}  // namespace

void buildTypeNameList() {
    TypeNameList& list = typeNameList();
    std::lock_guard<std::mutex> hold(list.lock);
    buildLocked(list);
}

std::string getXTypeName(int type) {
    if (type < 0 || type > getMaxExtendedType()) return std::string();
    TypeNameList& list = typeNameList();
    std::lock_guard<std::mutex> hold(list.lock);
    buildLocked(list);
    return type < static_cast<int>(list.byType.size()) ? list.byType[static_cast<size_t>(type)]
                                                       : std::string();
}

void dumpMmffRules() {
    const std::vector<std::string> names = currentNames();
    int number = 0;
    printMsg("\n Rules used in typing merck atoms:\n");
    printMsg("Generic:\n");
    printRuleTable(generalTypeRules(), kMmffGeneralRuleSlots, &number);
    printMsg("\n");
    for (int t = 0; t < kRefineTableCount; ++t) {
        const auto table = static_cast<MmffRefinementTable>(t);
        printMsg("\n st%d    :\n", t + 1);
        printRuleTable(refinementRuleTable(table), refinementRuleTableSize(table), &number);
    }
    printMsg("\ncRings :\n");
    printRuleTable(smallRingTypeRules(), smallRingTypeRuleCount(), &number);
    printMsg("\nhTypes :\n");
    printRuleTable(hydrogenTypeRules(), kMmffHydrogenRuleSlots, &number);
    printMsg("\nhoTypes:\n");
    printRuleTable(hydroxylHydrogenRules(), kRuleScanLimit, &number);
    printMsg("\nAromatic:\n");
    printAromaticDescriptors(&number);
    printMsg("\n");
    printMsg("Type Names:(primary names, multiple other spellings exist)\n");
    printNameGrid(names);
    printMsg("\n");
}

}  // namespace zq::forcefield
