// SYBYL atom typing from the compiled rule table, with the trigonal-nitrogen refinement and x-types for
// atoms no rule fits.
#include "mechanics/forcefield/sybyl_typing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/rule_templates.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

constexpr int kBlockEnd = -600;  // element codes at or below end a block scan
// Strictly exceeded before anything is dumped, so a print level of 5 stays quiet and 6 prints.
constexpr int kDumpLevel = 5;

// Bonds of each order that a rule asks for. The rule list fills it by position, so the field order
// matters: {1, 0, 0, 0, 2} means one sigma and two aromatic bonds.
struct Counts {
    int sigma = 0, dbl = 0, triple = 0, quad = 0, aromatic = 0;
};

// Builds one table entry from zeroed storage, so unset counts and unused double-bond elements stay
// 0. In the rule list, total is the sum of the five counts, as in S.O2 with 4 = 2 sigma + 2
// double; keep the two in step when editing a rule.
TypeRule makeRule(const char* name, int type, int element, int total = 0, Counts c = {},
                  std::initializer_list<int> doubleElements = {}) {
    TypeRule r{};
    // Names are padded with blanks to four characters ("C.3 ", "H   ").
    char padded[kRuleNameWidth + 1] = {};
    // snprintf pads short names and cuts those longer than kRuleNameWidth, and it terminates the
    // buffer either way.
    std::snprintf(padded, sizeof padded, "%-4s", name);
    setRuleName(r, padded);
    r.typeNumber = type;
    r.element = element;
    r.totalBonds = total;
    r.sigmaCount = c.sigma;
    r.doubleCount = c.dbl;
    r.tripleCount = c.triple;
    r.quadCount = c.quad;
    r.aromaticCount = c.aromatic;
    int k = 0;
    // Copied without a bounds check, so a rule must not list more elements than doubleElements has
    // room for. The longest list here is S.O2 with two oxygens.
    for (int e : doubleElements) r.doubleElements[k++] = e;
    return r;
}

// Separators and section ends share the array with real rules. The code sits in the element field,
// which is what the scan and dump loops test to find where to stop.
TypeRule marker(const char* name, int code) {
    return makeRule(name, 0, code);
}

// The rule table plus the two rules that only the nitrogen refinement hands out. Slot positions
// are part of its contract: blockStart and end3 refer to rules by index, so inserting one carbon
// rule would move the oxygen block from 9 to 10 and END3 from 35 to 36, and all later numbers
// would need the same shift.
struct SybylTables {
    std::array<TypeRule, kSybylRuleSlots> rules{};
    // Outcomes of the trigonal-nitrogen refinement. The amide outcome (N.am with connection value 4 to its
    // C.2 partner) is not made: it would change the connection table under later typings.
    TypeRule nAmine, nPlanar;
    int end3 = 0;
    SybylTables() {
        const std::vector<TypeRule> list = {
            marker("****", 0),
            makeRule("C.3", kSybC3, 6, 4, {4, 0, 0, 0, 0}),
            makeRule("C.2", kSybC2, 6, 3, {2, 1, 0, 0, 0}),
            makeRule("C.ar", kSybCar, 6, 3, {1, 0, 0, 0, 2}),
            makeRule("C.ar", kSybCar, 6, 3, {0, 0, 0, 0, 3}),
            makeRule("C.1", kSybC1, 6, 2, {1, 0, 0, 0, 1}),
            makeRule("C.1", kSybC1, 6, 2, {1, 0, 0, 1, 0}),
            makeRule("C.1", kSybC1, 6, 2, {1, 0, 1, 0, 0}),
            marker("...", kRuleTypeDefinition),
            makeRule("O.3", kSybO3, 8, 2, {2, 0, 0, 0, 0}),
            makeRule("O.2", kSybO2, 8, 1, {1, 0, 0, 0, 0}),
            makeRule("O.2", kSybO2, 8, 1, {0, 1, 0, 0, 0}),
            makeRule("O.2", kSybO2, 8, 1, {0, 0, 0, 0, 1}),
            marker("...", kRuleTypeDefinition),
            makeRule("N.4", kSybN4, 7, 4, {4, 0, 0, 0, 0}),
            makeRule("N.3_", kSybNpl3, 7, 3, {3, 0, 0, 0, 0}),
            makeRule("N.pl3", kSybNpl3, 7, 3, {1, 0, 0, 0, 2}),
            makeRule("N.pl3", kSybNpl3, 7, 3, {0, 0, 0, 0, 3}),
            makeRule("N.ar", kSybNar, 7, 2, {0, 0, 0, 0, 2}),
            makeRule("N.ar", kSybNar, 7, 2, {1, 0, 0, 0, 1}),
            makeRule("N.2", kSybN2, 7, 2, {1, 1, 0, 0, 0}),
            makeRule("N.1", kSybN1, 7, 1, {0, 0, 1, 0, 0}),
            marker("...", kRuleTypeDefinition),
            makeRule("S.O2", kSybSO2, 16, 4, {2, 2, 0, 0, 0}, {8, 8}),
            makeRule("S.O", kSybSO, 16, 3, {2, 1, 0, 0, 0}, {8}),
            makeRule("S.3", kSybS3, 16, 2, {2, 0, 0, 0, 0}),
            makeRule("S.2", kSybS2, 16, 1, {0, 1, 0, 0, 0}),
            marker("...", kRuleTypeDefinition),
            makeRule("F", kSybF, 9, 1, {1, 0, 0, 0, 0}),
            makeRule("Cl", kSybCl, 17, 1, {1, 0, 0, 0, 0}),
            makeRule("Br", kSybBr, 35, 1, {1, 0, 0, 0, 0}),
            makeRule("I", kSybI, 53, 1, {1, 0, 0, 0, 0}),
            marker("...", kRuleTypeDefinition),
            marker("END1", kRuleSectionEnd),
            marker("END2", kRuleSectionEndAlt),
            marker("END3", kRuleBuiltInEnd),
            makeRule("H", kSybH, 1, 1, {1, 0, 0, 0, 0}),
            makeRule("Li", kSybLi, 3, 1, {1, 0, 0, 0, 0}),
            makeRule("Na", kSybNa, 11, 1, {1, 0, 0, 0, 0}),
            makeRule("Al", kSybAl, 13, 4, {4, 0, 0, 0, 0}),
            makeRule("Si", kSybSi, 14, 4, {4, 0, 0, 0, 0}),
            makeRule("P.3", kSybP3, 15, 3, {3, 0, 0, 0, 0}),
            makeRule("K", kSybK, 19, 1, {1, 0, 0, 0, 0}),
            makeRule("Ca", kSybCa, 20, 2, {2, 0, 0, 0, 0}),
            marker("END4", kRuleTableEnd),
        };
        // The copy does not check for room, so the list must not outgrow kSybylRuleSlots.
        std::copy(list.begin(), list.end(), rules.begin());
        // Unused slots become end markers, because a zero-filled slot would have element 0 and
        // read as a rule instead of stopping a loop.
        for (size_t k = list.size(); k < rules.size(); ++k) rules[k] = marker("END4", kRuleTableEnd);
        // Slot of the END3 marker. The second scan starts one past it, at H in slot 36.
        end3 = 35;
        nAmine = makeRule("N.3 ", kSybN3, 7, 3, {3, 0, 0, 0, 0});
        nPlanar = makeRule("N.pl3", kSybNpl3, 7, 3, {3, 0, 0, 0, 0});
    }
};

// Built on first use and kept for the rest of the run, so the rule pointers stored in atom records
// and returned by sybylTypeRules stay valid.
const SybylTables& tables() {
    static const SybylTables t;
    return t;
}

// First rule of the element's block in pass section 0; -1 for elements without one.
int blockStart(int element) {
    // The numbers are slots in the rule list, each the first rule after a separator. The four
    // halogens share one block, so a chlorine scan starts at the F rule in slot 28 and
    // matchTypeRule has to tell them apart.
    switch (element) {
        case 6:
            return 1;
        case 8:
            return 9;
        case 7:
            return 14;
        case 16:
            return 23;
        case 9:
        case 17:
        case 35:
        case 53:
            return 28;
        default:
            return -1;
    }
}

// Every matching rule from start up to the block end replaces the atom's rule: the last one wins.
void scanBlock(std::vector<AtomBonding>& records, int atom, int start) {
    // A scan without any match leaves the atom's rule as it was, which lets a later pass add to
    // the results of an earlier one.
    const auto& rules = tables().rules;
    const int n = static_cast<int>(records.size());
    for (int s = start; s < kSybylRuleSlots && rules[static_cast<size_t>(s)].element > kBlockEnd; ++s) {
        const TypeRule& r = rules[static_cast<size_t>(s)];
        if (matchTypeRule(records.data(), n, records[static_cast<size_t>(atom)], r))
            records[static_cast<size_t>(atom)].rule = &r;
    }
}

// Needs a non-null rule. The name is compared because N.3_ and N.pl3 carry the same type number.
bool isNamed(const TypeRule* rule, const char* name) {
    char text[kRuleNameWidth + 1];
    ruleNameText(*rule, text);
    return std::strcmp(text, name) == 0;
}

}  // namespace

// Points at the first of kSybylRuleSlots entries of the shared static table; the caller must not
// free it.
const TypeRule* sybylTypeRules() {
    return tables().rules.data();
}

// Types atoms in stages that must keep their order: bonding records, element blocks, nitrogen
// refinement, the rules after END3, then x-types for atoms still without a rule. Results are
// written only at the end. Returns 0 when each atom got a rule or n is not positive, 12 when the
// records cannot be allocated, and otherwise minus the number of untyped atoms, so -3 means three
// were left.
int typeSybylAtoms(int n, const int32_t* element, const zq::molecule::BondConnectionTable* ic,
                   uint32_t molFlags, int32_t* atomType, char* typeLabel, MmForceField* ff,
                   const double* coords) {
    if (n <= 0) return 0;
    std::vector<AtomBonding> records;
    try {
        records.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate atoms list\n");
        return 12;
    }
    // atomType is input as well as output: its n entries must be set on entry, since they go to
    // the x-type search as each atom's input type.
    const std::vector<int32_t> inputTypes(atomType, atomType + n);
    const bool dump = mmPrintLevel(molFlags) > kDumpLevel;
    if (dump) {
        printMsg("Dumping Sybyl Rules\n");
        dumpSybylRules();
    }
    // Has to come before any scan, because rule matching and the nitrogen refinement both work
    // from these bonding records.
    buildAtomBonding(n, element, ic, records.data(), dump ? 1 : 0, ff);
    const SybylTables& t = tables();

    for (int i = 0; i < n; ++i) {
        const int start = blockStart(element[i]);
        if (start >= 0) scanBlock(records, i, start);
    }
    // N.3_ is a provisional match for nitrogen with three sigma bonds, settled here by its
    // neighbours. A partner with a double or aromatic bond makes it planar, as for a nitrogen on
    // an aromatic ring carbon; with three C.3 partners it becomes N.3. Only bond counts are read,
    // not the partners' rules, so atom order does not affect the result.
    for (int i = 0; i < n; ++i) {
        AtomBonding& b = records[static_cast<size_t>(i)];
        if (element[i] != 7 || !b.rule || b.rule->typeNumber != kSybNpl3 || !isNamed(b.rule, "N.3_"))
            continue;
        bool conjugated = false;
        for (int m = 0; m < std::min(b.sigmaCount, 3); ++m) {
            // Partner numbers start at 1, hence the p - 1 below; values outside 1 to n are skipped
            // rather than used as an index.
            const int p = b.sigmaPartners[m];
            if (p < 1 || p > n) continue;
            const AtomBonding& partner = records[static_cast<size_t>(p - 1)];
            if (partner.doubleCount + partner.aromaticCount > 0) conjugated = true;
        }
        b.rule = conjugated ? &t.nPlanar : &t.nAmine;
    }
    // Runs over all atoms without an element lookup, and is where H, Li, Na, Al, Si, P, K and Ca
    // get their rules. A match here would replace a rule from the first pass.
    for (int i = 0; i < n; ++i) scanBlock(records, i, t.end3 + 1);

    const int printLevel = mmPrintLevel(ff);
    for (int i = 0; i < n; ++i) {
        AtomBonding& b = records[static_cast<size_t>(i)];
        if (b.rule) continue;
        const TypeRule* made = nullptr;
        int type = 0;
        // Taken before the call so that a changed counter reveals a newly made x-type; reusing an
        // existing one is not reported.
        const int before = xTypeCounter();
        // The first fitting x-type of the highest priority, where the other typings take the last.
        findOrCreateXType(records.data(), n, i, coords, &made, &type, inputTypes[static_cast<size_t>(i)],
                          RulePick::kFirstAtPriority);
        // Reported when no existing x-type fitted: a new one was made, or none could be.
        if ((!made || xTypeCounter() != before) && printLevel > 2) {
            const std::string label = ff ? atomLabelOf(*ff, i) : std::string();
            printMsg("  Unknown atom type %s (%d).  Using X-type\n", label.c_str(), i + 1);
        }
    }

    int untyped = 0;
    for (int i = 0; i < n; ++i) {
        const AtomBonding& b = records[static_cast<size_t>(i)];
        // Labels are optional: a null typeLabel gives type numbers only. Otherwise it must hold n
        // slots of kFfTypeLabelWidth characters.
        char* slot = typeLabel ? typeLabel + static_cast<size_t>(i) * kFfTypeLabelWidth : nullptr;
        if (b.rule) {
            if (slot) std::memcpy(slot, b.rule->name, kFfTypeLabelWidth);
            // Element 0 gets the ligand type number whatever its rule says, while its label still
            // comes from the rule.
            atomType[i] = element[i] == 0 ? kSybylLigandType : b.rule->typeNumber;
        } else {
            // Without a rule the atom keeps its incoming type number, and the label is derived
            // from that number and the element.
            if (slot) {
                char name[zq::molecule::kLabelBuffer] = "";
                zq::molecule::getSybylTypeName(atomType[i], element[i], name);
                std::memset(slot, 0, kFfTypeLabelWidth);
                // Shorter names leave zeros behind them, but a name that fills the slot has no
                // terminator, so read labels by width.
                std::memcpy(slot, name, strnlen(name, kFfTypeLabelWidth));
            }
            ++untyped;
        }
    }
    return -untyped;
}

// Prints the table in slot order up to the table end. Separators take no number, so printed
// numbers fall behind the slots: N.4 sits in slot 14 but prints as 13.
void dumpSybylRules() {
    printMsg("\n Rules used in typing Sybyl atoms:\n");
    printMsg("Generic:\n");
    const auto& rules = tables().rules;
    int number = 0;
    bool dots = false;
    for (int s = 0; s < kSybylRuleSlots && rules[static_cast<size_t>(s)].element >= -39999; ++s) {
        const TypeRule& r = rules[static_cast<size_t>(s)];
        if (r.element >= -699) {
            // The line break after a separator's dot waits for the next rule, so consecutive dots
            // share one line.
            if (dots) printMsg("\n");
            dots = false;
            printMsg("%3d) ", ++number);
            printTypeRule(r);
        } else if (r.element == kRuleTypeDefinition) {
            printMsg(".");
            dots = true;
        } else if (r.element < -32767) {
            printMsg("\n");
        }
    }
    printMsg("\n");
}

}  // namespace zq::forcefield
