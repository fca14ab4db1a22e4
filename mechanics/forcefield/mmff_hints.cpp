// MMFF94 typing, last stage: per-atom hints, x-types, hypervalent and ionic bonds, formal and natural
// charges.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

using zq::geometry::getAngle;
using zq::molecule::addIcBond;
using zq::molecule::getIcBondValue;
using zq::molecule::getIcNeighbours;
using zq::molecule::kIcMaxListed;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

// Input-code ranges of the molecule's per-atom hints.
constexpr int kCodeNoHintFloor = -1000;  // this and above: no hint
constexpr int kCodeTypeLast = -1999;     // numeric type hints -1001 .. -1999
constexpr int kCodeTextFirst = -2000;    // text hints -2000 .. -2999 (-2000 names no record)
constexpr int kCodeTextLast = -2999;
constexpr int kCodeChargeFirst = -3000;  // encoded charge hints -3000 .. -6999
constexpr int kCodeChargeLast = -6999;
constexpr int kChargeZeroCode = -5000;
// Halves, thirds, quarters, fifths and sixths of a charge are whole numbers of steps, so they
// survive the integer code.
constexpr double kChargeSteps = 360.0;  // encoded charges are in 1/360 e
constexpr int kChargeCodeLimit = 2000;  // largest |charge| × 360 that fits the code range

constexpr double kDefaultChargeLimit = 99.0;      // default charges above this depend on the environment
// Sums of thirds are not exact in binary, so charges are compared with this slack.
constexpr double kChargeTolerance = 0.001;        // e
constexpr double kHypervalentAngle = 100.0;       // degrees
constexpr double kDegree = 0.017453292519943295;  // rad
constexpr int kXClassHypervalent = 5;

bool isChargeCode(int code) {
    return code <= kCodeChargeFirst && code >= kCodeChargeLast;
}

// Charges count downwards from -5000: -5180 is 180 steps, or +0.5 e, and -4640 is -1 e.
double chargeOfCode(int code) {
    return (kChargeZeroCode - code) / kChargeSteps;
}

// Message gates: the record's print level, or its debug word selecting the typing reports.
bool debugSelected(const MmffTyping& t) {
    if (!t.ff) return false;
    const uint32_t d = t.ff->debugLevels;
    const uint32_t low = d & 0xffu, second = (d >> 8) & 0xffu, third = (d >> 16) & 0xffu, top = d >> 24;
    // The three low bytes each hold a selector, and 2 in one of them turns the reports on. A top
    // byte of 255 mutes the lowest byte but not the other two.
    return (low == 2 && top != 255) || second == 2 || third == 2;
}

bool atLevel(const MmffTyping& t, int level) {
    return mmPrintLevel(t.ff) >= level;
}

bool atLevelOrDebug(const MmffTyping& t, int level) {
    return atLevel(t, level) || debugSelected(t);
}

std::string nameOf(const TypeRule* rule) {
    if (!rule) return std::string();
    char text[kRuleNameWidth + 1];
    ruleNameText(*rule, text);
    return text;
}

// Case-insensitive name test over len characters (0: the whole name).
bool nameIs(const TypeRule* rule, const char* text, int len = 0) {
    if (!rule) return false;
    const std::string name = nameOf(rule);
    if (len == 0) return stricmpNoCase(name.c_str(), text) == 0;
    return strnicmpNoCase(name.c_str(), text, len) == 0;
}

std::string label(const MmffTyping& t, int atom) {
    return typingAtomLabel(t, atom);
}

const TypeProperty& propsOfAtom(const MmffTyping& t, int atom) {
    return typeProps(t, typeOf(t, atom));
}

// Connection partners of an atom (0-based in and out), with their connection values.
struct Partner {
    int atom;
    int value;
};

// The list is a copy taken at the time of the call, so callers may change connections with
// addIcBond while going through it. Entries outside the molecule are dropped.
std::vector<Partner> partnersOf(const MmffTyping& t, int atom) {
    std::vector<Partner> out;
    if (!t.ic) return out;
    int list[kIcMaxListed];
    int count = 0;
    const int one = atom + 1;
    getIcNeighbours(t.ic, &one, &count, list);
    for (int k = 0; k < count; ++k) {
        const int p = list[k] - 1;
        if (p < 0 || p >= t.n) continue;
        out.push_back({p, getIcBondValue(t.ic, atom, p)});
    }
    return out;
}

// Bond order a connection value stands for in the charge sums: -1 is single; lone-pair, ligand and
// removed links carry none.
int orderOfValue(int v) {
    if (v == -1) return 1;
    return v > 0 ? v : 0;
}

// Hints.

// The hint text of a text code, at most one record long; false when the code names no record.
bool hintText(const MmffTyping& t, int code, std::string& text) {
    // Code -2001 names record 0. Code -2000 gives index -1 and is refused.
    const int index = kCodeTextFirst - 1 - code;
    if (!t.labelTable || index < 0 || index >= t.labelCount) return false;
    const char* record = t.labelTable + static_cast<size_t>(index) * kMmHintWidth;
    // A record that fills its whole width has no ending zero, so the length is limited to the
    // width.
    text.assign(record, strnlen(record, kMmHintWidth));
    return true;
}

void assignRule(MmffTyping& t, int atom, const TypeRule* rule) {
    t.bonding[static_cast<size_t>(atom)].rule = rule;
}

// General rules in scan order: index below the table size, until the table's end marker.
template <typename Visit>
void forEachGeneralRule(Visit visit) {
    const TypeRule* table = generalTypeRules();
    if (!table) return;
    for (int k = 0; k < kMmffGeneralRuleSlots && table[k].element > kRuleTableEnd; ++k) visit(table[k]);
}

void announceTextHint(const MmffTyping& t, int atom, const std::string& text, const TypeRule* old,
                      const TypeRule* now) {
    if (!atLevel(t, 2)) return;
    printMsg("  Using hint '%s' for atom %4s(%4s) ", text.c_str(), label(t, atom).c_str(),
             nameOf(now).c_str());
    if (old) printMsg(" was '%s'", nameOf(old).c_str());
    printMsg("\n");
}

void applyNumericHint(MmffTyping& t, int atom, int type) {
    const AtomBonding& self = t.bonding[static_cast<size_t>(atom)];
    const TypeRule* chosen = nullptr;
    auto consider = [&](const TypeRule& rule) {
        if (rule.typeNumber != type || rule.element < 0) return;
        // The first rule of the requested number is kept as a fallback, and later ones replace it
        // when they fit the atom's surroundings. The last fitting rule therefore wins, and if no
        // later one fits, the first is used regardless.
        if (!chosen || matchTypeRule(t.bonding.data(), t.n, self, rule)) chosen = &rule;
    };
    if (t.element[atom] == 1) {
        const TypeRule* table = hydrogenTypeRules();
        for (int k = 0; table && k < kMmffHydrogenRuleSlots && table[k].element > -600; ++k)
            consider(table[k]);
    } else {
        forEachGeneralRule(consider);
    }
    if (!chosen) {
        printMsg("  Cannot use hint '%d' for %s\n", type, label(t, atom).c_str());
        return;
    }
    assignRule(t, atom, chosen);
    if (atLevel(t, 2))
        printMsg("  Using hint '%d' for atom %4s(%4s)\n", type, label(t, atom).c_str(),
                 nameOf(chosen).c_str());
}

void applyNameHint(MmffTyping& t, int atom, const std::string& text) {
    const AtomBonding& self = t.bonding[static_cast<size_t>(atom)];
    const TypeRule* chosen = nullptr;
    if (!text.empty()) {
        forEachGeneralRule([&](const TypeRule& rule) {
            if (rule.element < 0 || !nameIs(&rule, text.c_str())) return;
            // Same choice as for numeric hints, with the first rule of that name as fallback. The
            // rule's element is not compared with the atom's here, so a name hint can force the
            // type of another element.
            if (!chosen || matchTypeRule(t.bonding.data(), t.n, self, rule)) chosen = &rule;
        });
    }
    if (chosen) {
        const TypeRule* old = ruleOf(t, atom);
        assignRule(t, atom, chosen);
        announceTextHint(t, atom, text, old, chosen);
        return;
    }
    if (stricmpNoCase(text.c_str(), "TS") == 0) return;
    if (text.size() >= 2 && (text[0] == 'X' || text[0] == 'x') &&
        std::isdigit(static_cast<unsigned char>(text[1]))) {
        // An X hint sets nothing here: it is compared with the x-class of the atom's present type,
        // and "X5" on an atom of another class is reported.
        if (propsOfAtom(t, atom).xClass != std::atoi(text.c_str() + 1))
            printMsg("  Unable to use X hint '%s' for atom '%s'\n", text.c_str(), label(t, atom).c_str());
        return;
    }
    printMsg("  Cannot use hint '%s' for atom '%s'\n", text.c_str(), label(t, atom).c_str());
}

bool isDigitAt(const std::string& s, size_t k) {
    return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]));
}

// Whether a rule name carries a charge text. A bare sign must not be followed by a digit; a sign that was
// written as sign and 1 also finds the sign followed by a single 1 (CU+1 for "+1").
bool nameCarriesCharge(const std::string& name, const std::string& text, bool fromOne) {
    if (text.size() != 1) return name.find(text) != std::string::npos;
    for (size_t k = 0; k < name.size(); ++k) {
        if (name[k] != text[0]) continue;
        // A lone "+" is not found in "FE+3", since a digit follows; with fromOne set, "+1" is
        // accepted but "+12" is not.
        if (!isDigitAt(name, k + 1)) return true;
        if (fromOne && name[k + 1] == '1' && !isDigitAt(name, k + 2)) return true;
    }
    return false;
}

// Overwrites the atom's input code, which is how the charge reaches applyChargeHints later. v is
// in 1/360 e: 120 steps, a third of a charge, gives -5120.
void setChargeCode(MmffTyping& t, int atom, int v) {
    t.inputType[atom] = kChargeZeroCode - v;
}

// A fraction is stored straight away. Otherwise three ways are tried in turn: the present rule's
// name, a fitting rule whose name carries the charge, and last a coded charge. The text is taken
// by value because it is shortened here.
void applyChargeHint(MmffTyping& t, int atom, std::string text) {
    if (text.size() > static_cast<size_t>(kMmffHintTextMax)) text.resize(kMmffHintTextMax);
    // "+1" and "-1" are reduced to the sign; fromOne remembers the digit so that names with either
    // spelling are found.
    const bool fromOne = text.size() == 2 && text[1] == '1';
    if (fromOne) text.resize(1);

    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const double num = std::atof(text.substr(0, slash).c_str());
        const double den = std::atof(text.c_str() + slash + 1);
        const double x = num / den * kChargeSteps;
        // The range test comes before the cast because converting a NaN, infinite or too large
        // double to int is undefined. "+1/2" gives 180; a zero denominator gives 0 here, which the
        // next test rejects.
        const int v = std::isfinite(x) && std::fabs(x) < 1e9 ? static_cast<int>(x) : 0;
        if (v > -kChargeCodeLimit && v < kChargeCodeLimit && v != 0)
            setChargeCode(t, atom, v);
        else
            printMsg("ERROR, bad charge value in hint %s [%d %f]\n", text.c_str(), v, v / kChargeSteps);
        return;
    }

    const TypeRule* current = ruleOf(t, atom);
    const bool bareSign = text.size() == 1;
    // For the present rule a sign typed alone is satisfied by any occurrence, so "+" accepts
    // "CU+2", while "+1" needs a sign followed by no digit or by a single 1.
    const bool carried =
        current && (bareSign && !fromOne ? nameOf(current).find(text) != std::string::npos
                                         : nameCarriesCharge(nameOf(current), text, fromOne));
    if (carried) {
        if (atLevel(t, 3))
            printMsg("  Charge hint '%s' unneeded for '%s', already '%s'\n", text.c_str(),
                     label(t, atom).c_str(), nameOf(current).c_str());
        return;
    }

    const AtomBonding& self = t.bonding[static_cast<size_t>(atom)];
    const TypeRule* chosen = nullptr;
    forEachGeneralRule([&](const TypeRule& rule) {
        // Unlike the name hints, this scan requires the atom's own element and a fit with its
        // surroundings, and has no fallback; the last fitting rule wins.
        if (rule.element <= 0 || rule.element != t.element[atom]) return;
        const std::string name = nameOf(&rule);
        if (!nameCarriesCharge(name, text, fromOne)) return;
        // An oxygen is not moved to the plain "O-" rule; if nothing else fits, its charge is
        // stored as a code below.
        if (t.element[atom] == 8 && name == "O-") return;
        if (matchTypeRule(t.bonding.data(), t.n, self, rule)) chosen = &rule;
    });
    if (chosen) {
        assignRule(t, atom, chosen);
        announceTextHint(t, atom, text, current, chosen);
        return;
    }

    const double number = bareSign ? (text[0] == '-' ? -1.0 : 1.0) : std::atof(text.c_str());
    const double x = number * kChargeSteps;
    // An unusable number becomes one more than the limit and so ends in the error message. "+2"
    // gives 720 steps and code -5720.
    const int v = std::isfinite(x) && std::fabs(x) < 1e9 ? static_cast<int>(x) : kChargeCodeLimit + 1;
    if (std::abs(v) <= kChargeCodeLimit)
        setChargeCode(t, atom, v);
    else
        printMsg("ERROR, bad charge value int hint  %s (%f too large)\n", text.c_str(), v / kChargeSteps);
}

void applyHint(MmffTyping& t, int atom) {
    const int code = t.inputType[atom];
    if (code >= kCodeNoHintFloor || code < kCodeChargeLast) return;
    if (code >= kCodeTypeLast) {
        applyNumericHint(t, atom, kCodeNoHintFloor - code);
        return;
    }
    if (code < kCodeTextLast) return;  // an encoded charge: used with the formal charges
    std::string text;
    if (!hintText(t, code, text)) {
        printMsg("WARNING: unknown hint for atom %s (%d)\n", label(t, atom).c_str(),
                 kCodeTextFirst - 1 - code);
        return;
    }
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        applyChargeHint(t, atom, text);
    else
        applyNameHint(t, atom, text);
}

// Formal charges by type.

// The atom an oxygen or sulfur hangs on: first sigma, else aromatic, else double partner; -1 when none.
int centreOf(const MmffTyping& t, int atom) {
    const AtomBonding& b = t.bonding[static_cast<size_t>(atom)];
    int p = 0;
    if (b.sigmaCount > 0)
        p = b.sigmaPartners[0];
    else if (b.aromaticCount > 0)
        p = b.aromaticPartners[0];
    else if (b.doubleCount > 0)
        p = b.doublePartners[0];
    return (p >= 1 && p <= t.n) ? p - 1 : -1;
}

// m: partners of the centre typed 32 or 72; b: the bond orders to the others.
struct CentreCounts {
    int m = 0;
    int b = 0;
    int partners = 0;
};

CentreCounts countCentre(const MmffTyping& t, int centre, bool sulfur) {
    CentreCounts c;
    for (const Partner& p : partnersOf(t, centre)) {
        ++c.partners;
        const int type = typeOf(t, p.atom);
        if (type == 32 || type == 72) {
            ++c.m;
            continue;
        }
        const int order = orderOfValue(p.value);
        // Beside sulfur, a partner of type 48 counts as doubly bonded whatever its value below 5.
        // In the other branch, values above 4 count as one bond.
        if (sulfur && type == 48 && p.value < 5)
            c.b += 2;
        else
            c.b += order > 4 ? 1 : order;
    }
    return c;
}

double phosphorusShare(const MmffTyping& t, int atom, bool needTwo) {
    const int centre = centreOf(t, atom);
    if (centre < 0) return 0.0;
    const CentreCounts c = countCentre(t, centre, false);
    if (c.m == 0 || (needTwo && c.m < 2)) return 0.0;
    // Phosphorus starts with 5, less the orders to the other partners and 2 for each counted
    // partner of type 32 or 72; the remainder is split evenly. With m = 2 and b = 2 each gets (5 -
    // 6) / 2 = -0.5. An m of 0 would divide by zero and returns earlier.
    return (5.0 - (c.b + 2.0 * c.m)) / c.m;
}

double sulfurShare(const MmffTyping& t, int atom) {
    const int centre = centreOf(t, atom);
    if (centre < 0) return 0.0;
    const CentreCounts c = countCentre(t, centre, true);
    if (c.m == 0) return 0.0;
    // The base is 4 for a centre with three partners and few bonds, else 6. Three partners with m
    // = 2, b = 1 give (4 - 5) / 2 = -0.5; four partners with m = 3, b = 1 give (6 - 7) / 3 = -1/3.
    const double big = (c.partners == 3 && c.m + c.b < 4) ? 4.0 : 6.0;
    return (big - (c.b + 2.0 * c.m)) / c.m;
}

// The first ring of the given size the atom lies in, or null.
const MmRing* firstRingOfSize(const MmffTyping& t, int atom, size_t size) {
    const size_t base = static_cast<size_t>(atom) * kFfRingsPerAtom;
    if (t.atomRings.size() < base + kFfRingsPerAtom) return nullptr;
    for (int k = 0; k < kFfRingsPerAtom; ++k) {
        const int r = t.atomRings[base + k];
        if (r < 0 || r >= static_cast<int>(t.rings.size())) continue;
        if (t.rings[static_cast<size_t>(r)].ringAtoms.size() == size) return &t.rings[static_cast<size_t>(r)];
    }
    return nullptr;
}

double oxygenCharge(const MmffTyping& t, int atom, const TypeRule* rule) {
    // The order of the tests matters because many are prefixes. The whole name "OP" shares the
    // phosphorus charge, and the later two-letter prefix test gives 0 to longer names that start
    // with it.
    if (nameIs(rule, "O2CM", 4) || nameIs(rule, "O4S", 3) || nameIs(rule, "OSMS", 4)) return -0.5;
    if (nameIs(rule, "O3C+", 4) || nameIs(rule, "OC+")) return -1.0;
    if (nameIs(rule, "O4CL", 4)) return -0.25;
    if (nameIs(rule, "O2S", 3) || nameIs(rule, "O-S", 3) || nameIs(rule, "O3S", 3))
        return sulfurShare(t, atom);
    if (nameIs(rule, "O2P", 3) || nameIs(rule, "O3P", 3) || nameIs(rule, "O4P", 3) || nameIs(rule, "OP"))
        return phosphorusShare(t, atom, true);
    if (nameIs(rule, "ONX", 3) || nameIs(rule, "O=N", 3) || nameIs(rule, "O2N", 3) ||
        nameIs(rule, "O2NO", 4) || nameIs(rule, "OP", 2) || nameIs(rule, "O3ZT", 4))
        return 0.0;
    if (nameIs(rule, "O3N", 3)) return -1.0 / 3.0;
    // Names not listed above are judged by bonding: one single bond gives -1, while one double or
    // two single bonds sum to 2 and give 0.
    int sum = 0;
    for (const Partner& p : partnersOf(t, atom)) sum += orderOfValue(p.value);
    return sum == 1 ? -1.0 : 0.0;
}

double threeRingCationCharge(const MmffTyping& t, int atom, const TypeRule* rule) {
    const MmRing* ring = firstRingOfSize(t, atom, 3);
    if (ring) {
        bool cc = false;
        int cations = 0, others = 0;
        for (int a : ring->ringAtoms) {
            const int type = (a >= 0 && a < t.n) ? typeOf(t, a) : 0;
            if (type == 145) cc = true;
            // Types 170 to 172 share one positive charge, so three of them get 1/3 each. A ring
            // atom that is neither one of these nor type 143 or 145 blocks the sharing, and the
            // full 1.0 is returned.
            if (type >= 170 && type <= 172)
                ++cations;
            else if (type != 143)
                ++others;
        }
        if (cc) {
            printMsg("Atom %d should/might be Cc, but is '%s'\n", atom + 1, nameOf(rule).c_str());
            return 0.0;
        }
        if (others == 0 && cations > 0) return 1.0 / cations;
    }
    if (atLevelOrDebug(t, 4))
        printMsg("Cannot determine formal charge on '%s' ['%s' (#%d)]\n", label(t, atom).c_str(),
                 nameOf(rule).c_str(), rule->typeNumber);
    return 1.0;
}

double formalChargeByType(const MmffTyping& t, int atom) {
    const TypeRule* rule = ruleOf(t, atom);
    const int type = rule->typeNumber;
    const double def = typeProps(t, type).formalCharge;
    // A table value up to 99 is the charge itself; a larger one marks types whose charge depends
    // on the rule name or the neighbours, and these go through the switch. The atom must have a
    // rule, since it is read without a test.
    if (def <= kDefaultChargeLimit) return def;
    switch (type) {
        case 72:
            if (nameIs(rule, "SM", 2)) return -1.0;
            if (nameIs(rule, "SSMO", 4) || nameIs(rule, "S2CM")) return -0.5;
            if (nameIs(rule, "S-P")) return phosphorusShare(t, atom, false);
            return 0.0;
        case 81:
            if (nameIs(rule, "NIM+", 4)) return 0.5;
            if (nameIs(rule, "NIG+", 4)) return 1.0 / 3.0;
            return 1.0;
        case 58:
            if (nameIs(rule, "NPD+2", 5)) return 0.5;
            if (nameIs(rule, "NIG+3", 5)) return 1.0 / 3.0;
            return 1.0;
        case 76: {
            const MmRing* ring = firstRingOfSize(t, atom, 5);
            // The negative charge is spread over the type 76 atoms of the first five-membered
            // ring: four of them carry -0.25 each. Without such a ring the atom takes -1.
            int k = 0;
            if (ring)
                for (int a : ring->ringAtoms)
                    if (a >= 0 && a < t.n && typeOf(t, a) == 76) ++k;
            return -1.0 / (k > 0 ? k : 1);
        }
        case 32:
            return oxygenCharge(t, atom, rule);
        case 61: {
            const AtomBonding& b = t.bonding[static_cast<size_t>(atom)];
            if (b.tripleCount != 1) return 0.0;
            const int p = b.triplePartners[0];
            return (p >= 1 && p <= t.n && typeOf(t, p - 1) == 42) ? 1.0 : 0.0;
        }
        case 170:
        case 171:
        case 172:
            return threeRingCationCharge(t, atom, rule);
        case 173:
            return nameIs(rule, "H3r+") ? 1.0 / 3.0 : 0.0;
        default:
            printMsg("No formal charge can be selected for '%s' (type %d), atom %s (#%d)\n",
                     nameOf(rule).c_str(), type, label(t, atom).c_str(), atom + 1);
            return 0.0;
    }
}

// Natural charges, charge groups, charge hints and the total charge.

struct ChargeWork {
    std::vector<double> natural;
    std::vector<int> group;
    std::vector<double> groupCharge;
    std::vector<int> head;
    std::vector<int> holder;  // per key: the atom whose entry carries the merged group's charge, -1 none
    std::vector<double> hintSum;
    std::vector<int> partnerCount;
    // Atoms of each group key in ascending order, members[memberStart[g]] up to members[memberStart[g + 1]]:
    // listed once the groups stand, so that no group is found by a scan over all atoms.
    std::vector<int> memberStart;
    std::vector<int> members;

    explicit ChargeWork(int n)
        : natural(n, 0.0),
          group(n),
          groupCharge(n, 0.0),
          head(n, -1),
          holder(n, -1),
          hintSum(n, 0.0),
          partnerCount(n, 0) {
        for (int i = 0; i < n; ++i) group[i] = i;
    }
};

void computeNaturalCharges(const MmffTyping& t, ChargeWork& w) {
    for (int i = 0; i < t.n; ++i) {
        // Counted before atoms without an element are skipped, because the grouping reads this
        // count for each partner.
        w.partnerCount[i] = static_cast<int>(partnersOf(t, i).size());
        if (t.element[i] == 0) continue;
        int byValue[7] = {};
        for (const Partner& p : partnersOf(t, i)) {
            if (t.element[p.atom] == 0) continue;
            const int v = p.value == -1 ? 1 : p.value;
            if (v >= 1 && v <= 6) ++byValue[v];
        }
        char text[64] = "";
        w.natural[i] = getDefFormalCharge(t.element[i], byValue[1], byValue[5], byValue[2], byValue[6],
                                          byValue[3], byValue[4], 0, text);
        if (!atLevelOrDebug(t, 4)) continue;
        const bool hinted = t.inputType && isChargeCode(t.inputType[i]);
        const double hint = hinted ? chargeOfCode(t.inputType[i]) : 0.0;
        const double def = propsOfAtom(t, i).formalCharge;
        if (w.natural[i] == 0.0 && hint == 0.0 && def == 0.0) continue;
        printMsg("  Natural 'formal' charge : %5s %5s (%+6.3f kekule)", label(t, i).c_str(), text,
                 w.natural[i]);
        if (hinted && std::fabs(hint) >= 0.01) printMsg("   User-set Charge %+.1f", hint);
        if (def != 0.0) printMsg("   Default Charge %+.1f", def);
        printMsg("\n");
    }
}

// Key of the group a charged atom joins, or -1 when it keeps its charge alone.
int groupKeyOf(const MmffTyping& t, const ChargeWork& w, int i) {
    const std::vector<Partner> partners = partnersOf(t, i);
    // A terminal atom takes its one neighbour as key, so the ends of a common centre meet there.
    if (partners.size() == 1) return partners[0].atom;
    const std::vector<double>& fc = t.formalCharge;
    int candidate = -1, nonTerminal = 0, chargedTerminal = 0;
    for (const Partner& p : partners) {
        const int j = p.atom;
        if (w.partnerCount[j] < 2) {
            if (w.natural[j] != 0.0) ++chargedTerminal;
            continue;
        }
        ++nonTerminal;
        if (candidate < 0) {
            candidate = j;
            continue;
        }
        const int c = candidate;
        // Of two inner partners the earlier choice stays unless it has already joined another
        // group while the new one has not, or is uncharged while the new one has the sign of atom
        // i. The extra test below prefers a lower index after i when both have that sign.
        const bool keep = (w.group[c] == c || w.group[j] != j) && (fc[c] != 0.0 || fc[j] * fc[i] <= 0.0);
        if (!keep || (j < c && j > i && fc[j] * fc[i] > 0.0 && fc[c] * fc[i] > 0.0)) candidate = j;
    }
    // With a charged end beside it the atom is its own key, the same key those ends use, so they
    // meet in one group.
    if (chargedTerminal > 0) return i;
    if (nonTerminal == 1 || (nonTerminal > 1 && fc[candidate] * fc[i] > 0.0)) return candidate;
    return -1;
}

// The first atom under a key just waits as head with its charge in its own entry. The second one
// forms the group and settles which entry holds the sum; later ones add to that entry. Two ends of
// -0.5 at one centre g leave -1.0 in the first end's entry, and holder[g] points to it.
void joinGroup(const MmffTyping& t, ChargeWork& w, int i, int g, double q) {
    if (w.holder[g] >= 0) {
        w.group[i] = g;
        w.groupCharge[static_cast<size_t>(w.holder[g])] += q;
        return;
    }
    const int h = w.head[g];
    if (h < 0) {
        w.head[g] = i;
        w.groupCharge[i] = q;
        return;
    }
    // An end can be merged into the head's entry as long as the head still has just its formal
    // charge; otherwise the sum moves to the key atom's entry.
    if (w.partnerCount[i] == 1 && w.groupCharge[h] == t.formalCharge[h]) {
        w.group[i] = w.group[h] = g;
        w.groupCharge[h] += q;
        w.holder[g] = h;
        return;
    }
    const double moved = w.groupCharge[h];
    // Cleared before the key's entry is written, so that the step also works when the head is the
    // key atom itself.
    w.groupCharge[h] = 0.0;
    w.groupCharge[g] = moved;
    w.group[h] = w.group[i] = g;
    w.groupCharge[g] += q;
    w.holder[g] = g;
}

void listGroupMembers(ChargeWork& w) {
    const size_t n = w.group.size();
    // A counting sort: counts go one slot ahead, and the running sum turns them into start
    // positions. Groups {2, 1, 2} give memberStart {0, 0, 1, 3} and members {1, 0, 2}.
    w.memberStart.assign(n + 1, 0);
    for (int g : w.group) ++w.memberStart[static_cast<size_t>(g) + 1];
    for (size_t g = 0; g < n; ++g) w.memberStart[g + 1] += w.memberStart[g];
    std::vector<int> next(w.memberStart.begin(), w.memberStart.end() - 1);
    w.members.assign(n, 0);
    for (size_t j = 0; j < n; ++j) w.members[static_cast<size_t>(next[static_cast<size_t>(w.group[j])]++)] =
        static_cast<int>(j);
}

struct MemberRange {
    const int* first;
    const int* last;
    const int* begin() const { return first; }
    const int* end() const { return last; }
    int size() const { return static_cast<int>(last - first); }
};

MemberRange membersOf(const ChargeWork& w, int g) {
    const int* base = w.members.data();
    return {base + w.memberStart[static_cast<size_t>(g)], base + w.memberStart[static_cast<size_t>(g) + 1]};
}

const char* signOf(double charge) {
    return charge > 0.0 ? "(+)" : (charge < 0.0 ? "(-)" : "   ");
}

void printGroups(const MmffTyping& t, const ChargeWork& w) {
    if (!atLevelOrDebug(t, 4)) return;
    std::vector<bool> isHead(static_cast<size_t>(t.n), false);
    for (int g = 0; g < t.n; ++g)
        if (w.head[g] >= 0) isHead[static_cast<size_t>(w.head[g])] = true;
    int number = 0;
    for (int a = 0; a < t.n; ++a) {
        const double gc = w.groupCharge[a];
        const bool charged = gc != 0.0;
        if (!charged && !isHead[static_cast<size_t>(a)]) continue;
        if (number == 0) printMsg("\n");
        ++number;
        if (charged)
            printMsg(" Charge Group %3d : %5.2f %4s", number, gc, label(t, a).c_str());
        else
            printMsg(" Neutral Group %2d : %5.2f %4s", number, gc, label(t, a).c_str());
        printMsg("%s", signOf(w.natural[a]));
        for (int j : membersOf(w, w.group[a])) {
            if (j != a) printMsg(" %4s%s", label(t, j).c_str(), signOf(w.natural[j]));
        }
        printMsg("\n");
    }
    if (number > 0) printMsg("\n");
}

void buildChargeGroups(const MmffTyping& t, ChargeWork& w) {
    for (int i = 0; i < t.n; ++i) {
        if (t.element[i] == 0) continue;
        const double q = t.formalCharge[i] != 0.0 ? t.formalCharge[i] : w.natural[i];
        if (q == 0.0) continue;
        // Charges above 1 in size and atoms without partners stay on their own atom and join no
        // group.
        if (std::fabs(q) > 1.0 || w.partnerCount[i] == 0) {
            w.groupCharge[i] = q;
            continue;
        }
        const int g = groupKeyOf(t, w, i);
        if (g < 0) {
            w.groupCharge[i] = q;
            continue;
        }
        joinGroup(t, w, i, g, q);
    }
    // Sums of halves, thirds or quarters are snapped to exact whole charges, so three times -1/3
    // is stored as -1.
    for (double& gc : w.groupCharge) {
        for (double whole : {-2.0, -1.0, 1.0, 2.0})
            if (std::fabs(gc - whole) < kChargeTolerance) gc = whole;
    }
    // Has to follow the last joinGroup, since the list is a picture of the groups at this moment;
    // the size test below and chargeOfGroup read it.
    listGroupMembers(w);
    for (int g = 0; g < t.n; ++g)
        if (w.head[g] >= 0 && membersOf(w, g).size() < 2) w.head[g] = -1;
    printGroups(t, w);
}

double chargeOfGroup(const ChargeWork& w, int g) {
    double sum = 0.0;
    for (int j : membersOf(w, g)) sum += w.groupCharge[j];
    return sum;
}

void applyChargeHints(MmffTyping& t, ChargeWork& w) {
    if (!t.inputType) return;
    std::vector<int> hinted;
    for (int i = 0; i < t.n; ++i)
        if (t.element[i] != 0 && isChargeCode(t.inputType[i])) hinted.push_back(i);
    if (hinted.empty()) return;
    // All hints of a group are summed before any is judged. Two atoms at -0.5 with hints -1 and 0
    // add up to the group's -1, so both hints count as already met and the charges stay spread.
    for (int i : hinted) w.hintSum[static_cast<size_t>(w.group[i])] += chargeOfCode(t.inputType[i]);
    for (int i : hinted) {
        const double hint = chargeOfCode(t.inputType[i]);
        double& fc = t.formalCharge[i];
        if (std::fabs(hint - fc) < kChargeTolerance) {
            if (atLevelOrDebug(t, 3))
                printMsg(" Charge hints are not needed for atom '%s' (%d), charge already %f\n",
                         label(t, i).c_str(), i, fc);
            continue;
        }
        const int g = w.group[i];
        const double groupCharge = chargeOfGroup(w, g);
        if (std::fabs(groupCharge - w.hintSum[static_cast<size_t>(g)]) < kChargeTolerance) {
            if (atLevelOrDebug(t, 3))
                printMsg(" Charge hints are not needed for atom '%s' (%d), group charge matches %f\n",
                         label(t, i).c_str(), i, groupCharge);
            continue;
        }
        const int type = typeOf(t, i);
        // Atoms without a rule and types above the x-type base take the hint without a warning,
        // and their group charge is not changed.
        if (!ruleOf(t, i) || type > kFirstXTypeBase) {
            fc = hint;
            continue;
        }
        if (mmPrintLevel(t.molFlags) != 0)
            printMsg("WARNING: Overriding default MMFF94 charges for atom '%s'(%d) %f -> %f\n",
                     label(t, i).c_str(), i, fc, hint);
        fc = hint;
        w.groupCharge[static_cast<size_t>(g)] += hint;
    }
}

double sumFormal(const MmffTyping& t) {
    double s = 0.0;
    for (double q : t.formalCharge) s += q;
    return s;
}

// The named carbon type that brings the formal charges closer to the molecule's, or null.
const TypeRule* chargeShiftTarget(const TypeRule* rule, int d) {
    if (d >= 2) {
        if (nameIs(rule, "C-")) return mmffNamedType("C+");
    } else if (d == 1) {
        if (nameIs(rule, "C-")) return mmffNamedType("CBr");
    } else if (d == -1) {
        if (nameIs(rule, "CBrad")) return mmffNamedType("CBr");
    } else if (d <= -2) {
        if (nameIs(rule, "C+")) return mmffNamedType("C-");
        if (nameIs(rule, "CBrad")) return mmffNamedType("CBr");
    }
    return nullptr;
}

double matchTotalCharge(MmffTyping& t, ChargeWork& w) {
    double s = sumFormal(t);
    const int total = t.totalCharge;
    // A total of 0 is not enforced: neither a change of type nor the warning follows, whatever the
    // sum.
    if (total == 0 || std::fabs(s - total) < kChargeTolerance) return s;
    // With a sum near zero d is the total itself, because the cast cuts off: a sum of 0.0004
    // against a total of 1 would give 0. Otherwise a total of 1 and a sum of -1 give d = 2.
    int d = std::fabs(s) < kChargeTolerance ? total : static_cast<int>(total - s);
    for (int i = 0; i < t.n && std::fabs(s - total) >= kChargeTolerance; ++i) {
        if (t.element[i] != 6 || d == 0) continue;
        const TypeRule* old = ruleOf(t, i);
        const TypeRule* now = chargeShiftTarget(old, d);
        if (!now) continue;
        const double q = typeProps(t, now->typeNumber).formalCharge;
        if (q > kDefaultChargeLimit) continue;
        if (mmPrintLevel(t.ff) > 0)
            printMsg(" Chaning atom %4s to match global charge. '%s'->'%s' \n", label(t, i).c_str(),
                     nameOf(old).c_str(), nameOf(now).c_str());
        assignRule(t, i, now);
        const double diff = q - t.formalCharge[i];
        t.formalCharge[i] = q;
        s += diff;
        d -= static_cast<int>(diff);
        w.groupCharge[i] += q;
    }
    if (std::fabs(s - total) >= kChargeTolerance)
        printMsg("Warning: global charge (%+.2f) does not match input file (%+d)\n", s, total);
    return s;
}

// Brings the natural charges in line with the formal ones group by group. Where the sums differ, a
// neutral group is set to 0 and a charged one takes groupCharge, which puts a merged charge on its
// holding atom. Keys whose own atom went to another group are passed over.
void naturalChargesOfGroups(const MmffTyping& t, ChargeWork& w) {
    for (int g = 0; g < t.n; ++g) {
        if (w.group[g] != g) continue;
        double natural = 0.0, formal = 0.0;
        for (int j : membersOf(w, g)) {
            natural += w.natural[j];
            formal += t.formalCharge[j];
        }
        if (std::fabs(natural - formal) < kChargeTolerance) continue;
        const bool neutral = std::fabs(formal) < kChargeTolerance;
        for (int j : membersOf(w, g)) w.natural[j] = neutral ? 0.0 : w.groupCharge[j];
    }
}

}  // namespace

int applyTypeHints(MmffTyping& t) {
    int xTyped = 0;
    for (int i = 0; i < t.n; ++i) {
        // The hint comes first because it may supply a rule and spare the atom an x-type.
        if (t.element[i] != 0 && t.inputType) applyHint(t, i);
        if (ruleOf(t, i)) continue;
        const TypeRule* rule = nullptr;
        int type = 0;
        // Read after applyHint, which may have replaced a text code by a charge code.
        const int hint = t.inputType ? t.inputType[i] : 0;
        createXType(t.bonding.data(), t.n, i, t.coords, &rule, &type, xTypeRules(), xTypeRuleCount(),
                    kXTypeCapacity, hint);
        assignRule(t, i, rule);
        ++xTyped;
        if (atLevel(t, 3))
            printMsg("  Unknown atom #%d.  Creating x-type '%s'\n", i + 1, nameOf(rule).c_str());
    }
    return xTyped;
}

void adjustHypervalentAndIonicBonds(MmffTyping& t) {
    const double limit = kHypervalentAngle * kDegree;
    for (int i = 0; i < t.n && t.coords && t.ic; ++i) {
        const AtomBonding& b = t.bonding[static_cast<size_t>(i)];
        if (!ruleOf(t, i) || propsOfAtom(t, i).xClass != kXClassHypervalent) continue;
        const int nSigma = std::min<int>(b.sigmaCount, kSigmaSlots);
        // Applies to atoms with sigma bonds alone and at least three of them, so that something is
        // left beside the widest pair.
        if (b.totalBonds != b.sigmaCount || nSigma <= 2) continue;
        double widest = -1.0;
        int pa = -1, pb = -1;
        for (int a = 0; a < nSigma; ++a) {
            for (int c = a + 1; c < nSigma; ++c) {
                const int p = b.sigmaPartners[a], q = b.sigmaPartners[c];
                if (p < 1 || p > t.n || q < 1 || q > t.n) continue;
                const double angle =
                    getAngle(t.coords + 3 * (p - 1), t.coords + 3 * i, t.coords + 3 * (q - 1));
                if (angle > widest) {
                    widest = angle;
                    pa = a;
                    pb = c;
                }
            }
        }
        if (widest <= limit) continue;
        const int self = i + 1, delocalised = 5;
        // The widest pair keeps its connections and the others get value 5. With four partners and
        // the widest angle between slots 0 and 2, slots 1 and 3 are changed. In assignCharges,
        // estimates for such connections are scaled down.
        for (int a = 0; a < nSigma; ++a) {
            if (a == pa || a == pb) continue;
            addIcBond(t.ic, &self, &b.sigmaPartners[a], &delocalised);
        }
    }

    // Single connections between type 34 and types 32, 89, 90 or 91 are set to 0, which
    // orderOfValue and the natural charge counts treat as no bond.
    for (int i = 0; i < t.n && t.ic; ++i) {
        if (typeOf(t, i) != 34) continue;
        for (const Partner& p : partnersOf(t, i)) {
            const int type = typeOf(t, p.atom);
            if (p.value != 1 || (type != 89 && type != 90 && type != 91 && type != 32)) continue;
            const int a = i + 1, c = p.atom + 1, removed = 0;
            addIcBond(t.ic, &a, &c, &removed);
            if (atLevelOrDebug(t, 2))
                printMsg("removing ionic bond '%s' '%s'\n", label(t, i).c_str(), label(t, p.atom).c_str());
        }
    }
}

// The steps build on each other: grouping needs the natural charges and partner counts, hints need
// the finished groups, and the match to the total comes after the hints so that it sees their
// result. The natural charges are settled last, from the formal charges reached by then.
void assignMmffFormalCharges(MmffTyping& t) {
    t.formalCharge.assign(static_cast<size_t>(t.n), 0.0);
    for (int i = 0; i < t.n; ++i)
        if (ruleOf(t, i)) t.formalCharge[i] = formalChargeByType(t, i);

    ChargeWork w(t.n);
    computeNaturalCharges(t, w);
    buildChargeGroups(t, w);
    applyChargeHints(t, w);
    const double s = matchTotalCharge(t, w);
    naturalChargesOfGroups(t, w);

    // The square catches both signs: -2 gives 4 and passes, while 1 gives 1 and does not. The
    // formal charges are cleared after the natural ones were settled, so the stored property is
    // not affected.
    if (s * s > 3.0 && (t.molFlags2 & 7u) != 0) {
        if (mmPrintLevel(t.molFlags) != 0)
            printMsg("  System has net-charge.  Solvent method is neutralizing!\n");
        std::fill(t.formalCharge.begin(), t.formalCharge.end(), 0.0);
    }

    MmMolecule* mol = t.ff ? t.ff->molecule : nullptr;
    if (mol && mol->propList && t.n > 0) {
        // In the input's atom order, as every per-atom record.
        const std::vector<int> order = zq::molecule::atomsInInputOrder(*mol, t.n);
        std::vector<double> rows(static_cast<size_t>(t.n));
        zq::molecule::gatherAtoms(order, w.natural.data(), rows.data(), 1);
        addPropToList(mol->propList.get(), "MM_KFORMAL_CHARGE", t.n, 1, PROP_ATOM_REALS, rows.data(),
                      PropText{});
    }
}

}  // namespace zq::forcefield
