// MMFF94 atom typing driver: rule passes, refinement by neighbours, extra rules, rings, hydrogens, outputs.
#include "mechanics/forcefield/mmff_typing.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mechanics/forcefield/env_code.h"
#include "mechanics/forcefield/mmff_rules.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/forcefield/mmff_type_names.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/rings.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/timers.h"

using zq::molecule::activeSearchType;
using zq::molecule::atomLabelOf;
using zq::molecule::BondConnectionTable;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

// Row count of the section-start table. ruleElementClass gives the row, and an element with a
// negative class gets no rule from the three passes.
constexpr int kClassCount = 6;    // C, O, N, S, P, halogens
constexpr int kSectionSlots = 4;  // three passes and the extra rules
// Above this many atoms the verbose setting alone no longer brings out the SMILE codes; print
// level 7 still does.
constexpr int kSmileAtomLimit = 99;

// Takes a 0-based atom and checks no range. The partner lists inside a record hold 1-based numbers
// with 0 for none, so a partner p is reached as rec(t, p - 1).
AtomBonding& rec(MmffTyping& t, int atom) {
    return t.bonding[static_cast<size_t>(atom)];
}

// Best rule of a refinement table for a neighbour (1-based partner number), or null.
const TypeRule* refineAgainst(MmffTyping& t, MmffRefinementTable table, int partner) {
    // The search matches the table against the partner's record, not against the atom being
    // refined. Partner 0 or a number above n gives null, which replaceIfNotLower takes as no
    // change.
    if (partner < 1 || partner > t.n) return nullptr;
    return findBestTypeRule(t.bonding.data(), t.n, refinementRuleTable(table), refinementRuleTableSize(table),
                            1, partner - 1);
}

// Replaces the atom's rule when the candidate's priority is not lower.
void replaceIfNotLower(MmffTyping& t, int atom, const TypeRule* best) {
    // A tie goes to the candidate: with a current priority of 5, a candidate of 5 replaces it and
    // one of 4 does not. An atom without a rule takes any candidate.
    AtomBonding& a = rec(t, atom);
    if (best && (!a.rule || best->priority >= a.rule->priority)) a.rule = best;
}

// An empty or out-of-range partner gives 0, a value that none of the comparisons below look for,
// so callers need no check of their own.
int partnerType(const MmffTyping& t, int partner) {
    return (partner >= 1 && partner <= t.n) ? typeOf(t, partner - 1) : 0;
}

// Passing the text's length makes ruleNamed compare only a prefix; a null rule gives false.
bool nameBegins(const TypeRule* rule, const char* text) {
    return rule && ruleNamed(rule, text, static_cast<int>(std::strlen(text)));
}

// Sets the rule whatever the priority of the present one. A name that mmffNamedType does not know
// leaves the atom as it was.
void setNamed(MmffTyping& t, int atom, const char* name) {
    if (const TypeRule* r = mmffNamedType(name)) rec(t, atom).rule = r;
}

// Step 10.1: terminal oxygens refined by the atom they sit on.
void refineOxygen(MmffTyping& t, int i) {
    AtomBonding& a = rec(t, i);
    // The rule cannot be null here, because refineByNeighbours passes over every atom without one
    // except carbons.
    const int type = a.rule->typeNumber;
    if (type != 32 && type != 7) return;
    // Takes the first partner from the first list that is not empty: sigma, then aromatic, then
    // double. An oxygen with none of these keeps its rule.
    const int nb = a.sigmaCount      ? a.sigmaPartners[0]
                   : a.aromaticCount ? a.aromaticPartners[0]
                   : a.doubleCount   ? a.doublePartners[0]
                                     : 0;
    if (!nb) return;
    const TypeRule* r = a.rule;
    // One character longer than the name field, so that a name filling the whole field still ends
    // in a zero.
    char name[kRuleNameWidth + 1];
    ruleNameText(*r, name);
    auto first = [&](const char* text, size_t len) { return std::strncmp(name, text, len) == 0; };
    // Types 32 and 7 cover oxygens on several elements, so the rule's name picks the table: O2N
    // leads to the nitrogen table, O=P to the phosphorus one. "O-" is compared whole, because as a
    // prefix it would also catch O-S, which belongs to sulfur.
    int table = -1;
    if (first("ON", 2) || first("O2N", 3) || std::strcmp(name, "O-") == 0 || first("O=N", 3) ||
        first("O3N", 3)) {
        table = kRefineOxygenOnN;
    } else if (first("O-S", 3) || first("OSMS", 3) || first("O=S", 3)) {
        table = kRefineOxygenOnS;
    } else if (first("OP", 2) || first("O=P", 3)) {
        table = kRefineOxygenOnP;
    } else if (first("OCl", 3)) {
        table = kRefineOxygenOnCl;
    }
    // Names outside these groups, such as O=C or O2CM, have no table and stay as they are.
    if (table < 0) return;
    replaceIfNotLower(t, i, refineAgainst(t, static_cast<MmffRefinementTable>(table), nb));
}

// Step 10.3: a carbon whose nitrogens make it cationic (amidinium, guanidinium, iminium through a hint).
void refineCationicCarbon(MmffTyping& t, int i) {
    AtomBonding& c = rec(t, i);
    // totalBonds counts bonds, not bond orders, so a carbon with two single bonds and one double
    // bond has 3 and passes.
    if (c.totalBonds != 3) return;
    struct Listed {
        int atom;  // 0-based
        bool multiple;
    };
    // The three-bonded nitrogens found on this carbon. How many there are decides below which set
    // of names is given.
    std::vector<Listed> listed;
    bool cationic = false;
    // Returns false only to end the whole refinement; a partner that merely does not count returns
    // true, and the search goes on.
    auto look = [&](int partner, bool multiple) -> bool {
        if (partner < 1 || partner > t.n) return true;
        const AtomBonding& p = rec(t, partner - 1);
        if (!p.rule) return true;
        // An oxygen with no other bond rules out the cation, so an amide or carboxylate carbon
        // leaves here before any nitrogen is renamed.
        if (p.element == 8 && p.totalBonds == 1) return false;
        if (p.element == 7 && p.totalBonds == 3 && p.rule->typeNumber != 67 && p.rule->typeNumber != 82) {
            listed.push_back({partner - 1, multiple});
            const int ty = p.rule->typeNumber;
            // A double or aromatic bond to a nitrogen of type 54, 55 or 56 already shows the
            // charge, and then no hint is needed.
            if (multiple && (ty == 54 || ty == 55 || ty == 56)) cationic = true;
        }
        return true;
    };
    for (int k = 0; k < std::min(c.sigmaCount, 3); ++k)
        if (!look(c.sigmaPartners[k], false)) return;
    for (int k = 0; k < std::min(c.aromaticCount, 3); ++k)
        if (!look(c.aromaticPartners[k], true)) return;
    if (c.doubleCount > 0 && !look(c.doublePartners[0], true)) return;
    // With three single bonds nothing in the bonding shows the charge, so the hint decides: "+" or
    // "+1" makes the carbon cationic, while "+0" or a leading minus does not. At least one listed
    // nitrogen is still required.
    if (!cationic && !listed.empty() && c.sigmaCount == 3) {
        const char* hint = hintTextOf(t, i);
        if (hint && hint[0] != '-' && std::strncmp(hint, "+0", 2) != 0) cationic = true;
    }
    if (!cationic) return;
    // setNamed ignores priorities, so these names replace whatever the passes gave. Two nitrogens
    // give CNN+ with NCN+, three give CGD+ with NGD+. A single nitrogen counts only when all three
    // bonds of the carbon are sigma.
    if (listed.size() == 2) {
        for (const Listed& l : listed) setNamed(t, l.atom, "NCN+");
        setNamed(t, i, "CNN+");
    } else if (listed.size() == 3) {
        for (const Listed& l : listed) setNamed(t, l.atom, "NGD+");
        setNamed(t, i, "CGD+");
    } else if (listed.size() == 1 && c.sigmaCount == 3) {
        setNamed(t, i, "C:N+");
        setNamed(t, listed[0].atom, "N+:C");
        // The bond table takes 1-based numbers by address, and the last value is the bond order.
        // The bonding records are not rebuilt here, so both atoms still list each other as sigma
        // partners.
        const int a = i + 1, b = listed[0].atom + 1, two = 2;
        zq::molecule::addIcBond(t.ic, &a, &b, &two);
    }
}

// The NC%N rule of a nitrogen of type 10 or 40 with three sigma partners, one a cyano carbon and none a
// cationic carbon (the cationic-carbon refinement types those); null otherwise.
const TypeRule* cyanoRule(MmffTyping& t, const AtomBonding& a) {
    const int ty = a.rule->typeNumber;
    if ((ty != 10 && ty != 40) || a.sigmaCount != 3) return nullptr;
    const TypeRule* found = nullptr;
    // The loop goes on after a cyano carbon is found, because a partner of type 57 or 80 in a
    // later slot must still cancel the result.
    for (int k = 0; k < 3; ++k) {
        const int pt = partnerType(t, a.sigmaPartners[k]);
        if (pt == 57 || pt == 80) return nullptr;
        if (pt == 4 && !found) found = refineAgainst(t, kRefineNitrogenOnCTriple, a.sigmaPartners[k]);
    }
    // The table can also return a rule of another type; only type 43 counts as the cyano case.
    return found && found->typeNumber == 43 ? found : nullptr;
}

void refineNitrogen(MmffTyping& t, int i) {
    // A reference, so each step below tests the rule left by the step before it. Changing the
    // order of the steps changes which rule wins.
    AtomBonding& a = rec(t, i);
    if (!a.rule) return;
    // 10.4: on phosphorus.
    if (a.rule->typeNumber == 8 && a.sigmaCount == 3) {
        // Every phosphorus partner is tried. With two of them the rule of higher priority stays,
        // and on a tie the later one.
        for (int k = 0; k < 3; ++k)
            if (partnerType(t, a.sigmaPartners[k]) == 25)
                replaceIfNotLower(t, i, refineAgainst(t, kRefineNitrogenOnP, a.sigmaPartners[k]));
    }
    // 10.5: on C=X.
    if ((a.rule->typeNumber == 10 || a.rule->typeNumber == 40) && a.sigmaCount == 3) {
        for (int k = 0; k < 3; ++k) {
            const int pt = partnerType(t, a.sigmaPartners[k]);
            if (pt != 2 && pt != 3) continue;
            const TypeRule* best = refineAgainst(t, kRefineNitrogenOnCX, a.sigmaPartners[k]);
            // The comparison is with the current rule, which an earlier partner may have just set,
            // so the best over all three partners remains and a tie goes to the last.
            if (!best || best->priority < a.rule->priority) continue;
            // An amide or thioamide nitrogen that also sits on a C=C carbon must stay one, even
            // where the type 40 rule has an equal or higher priority.
            if (best->typeNumber == 40 && (ruleNamed(a.rule, "NC=O") || ruleNamed(a.rule, "NC=S"))) continue;
            a.rule = best;
        }
    }
    // 10.6: N-N=N.
    {
        const int ty = a.rule->typeNumber;
        if ((ty == 8 || ty == 10 || ty == 40) && a.sigmaCount == 3) {
            for (int k = 0; k < 3; ++k) {
                const int p = a.sigmaPartners[k];
                if (partnerType(t, p) != 9) continue;
                const AtomBonding& pb = rec(t, p - 1);
                // The neighbour's own double bond must lead to another nitrogen; in N-N=C it leads
                // to carbon and the rule is kept.
                if (pb.doubleCount > 0 && pb.doublePartners[0] >= 1 && pb.doublePartners[0] <= t.n &&
                    rec(t, pb.doublePartners[0] - 1).element == 7) {
                    const TypeRule* nnn = mmffNamedType("NN=N");
                    if (nnn && a.rule->priority <= nnn->priority) a.rule = nnn;
                }
                // Only the first partner of type 9 is examined, whether or not it changed the
                // rule.
                break;
            }
        }
    }
    // Of the three branches that follow just one runs: NC%C first, then the cyano case, and the
    // cationic carbon only when neither applies.
    const TypeRule* cyano = nullptr;
    if (ruleNamed(a.rule, "NC%C")) {
        // 10.7: on a triple-bonded carbon.
        for (int k = 0; k < std::min(a.sigmaCount, 3); ++k) {
            if (partnerType(t, a.sigmaPartners[k]) == 4) {
                replaceIfNotLower(t, i, refineAgainst(t, kRefineNitrogenOnCTriple, a.sigmaPartners[k]));
                break;
            }
        }
    } else if ((cyano = cyanoRule(t, a)) != nullptr) {
        // A cyano group outranks the C=X partner found above, as a sulfonyl does (N-acyl and N-vinyl
        // sulfonamides are NSO2 in the validation suite): a cyanoguanidine or N-cyanoamide N is NC%N.
        a.rule = cyano;
    } else {
        // 10.8: on a cationic carbon.
        const int ty = a.rule->typeNumber;
        // Nitrogens of other types are not tested against a cationic carbon.
        if (ty == 54 || ty == 55 || ty == 10 || ty == 40 || ty == 39) {
            auto cationicC = [&](int p) {
                const int pt = partnerType(t, p);
                return pt == 57 || pt == 80;
            };
            // A 1-based number, with 0 for not found yet. The double partner is tried first, then
            // the sigma ones, then the aromatic ones; each loop stops as soon as a partner is set.
            int partner = 0;
            if (a.doubleCount > 0 && cationicC(a.doublePartners[0])) partner = a.doublePartners[0];
            for (int k = 0; !partner && k < std::min(a.sigmaCount, 3); ++k)
                if (cationicC(a.sigmaPartners[k])) partner = a.sigmaPartners[k];
            for (int k = 0; !partner && k < std::min(a.aromaticCount, 2); ++k)
                if (cationicC(a.aromaticPartners[k])) partner = a.aromaticPartners[k];
            // Without a partner of type 57 or 80, the first sigma partner that has no rule yet is
            // tried. This can work because the table is matched on the partner's record rather
            // than on its type number.
            if (!partner && a.sigmaCount == 3) {
                for (int k = 0; k < 3; ++k) {
                    const int p = a.sigmaPartners[k];
                    if (p >= 1 && p <= t.n && !rec(t, p - 1).rule) {
                        partner = p;
                        break;
                    }
                }
            }
            if (partner) replaceIfNotLower(t, i, refineAgainst(t, kRefineNitrogenOnCation, partner));
        }
    }
    // 10.9: nitrogen on sulfur.
    const int ty = a.rule->typeNumber;
    // A nitrogen with a single bond to type 18 and a double bond to type 17 gets NSSO. This is
    // tested before the NSO case, which would otherwise also see its type 18 partner.
    if (ty == 9 && a.sigmaCount == 1 && a.doubleCount == 1 && partnerType(t, a.sigmaPartners[0]) == 18 &&
        partnerType(t, a.doublePartners[0]) == 17) {
        setNamed(t, i, "NSSO");
    } else if (ty == 9 || ty == 62) {
        // The type number is not enough here: type 18 also belongs to rules with other names, so
        // the name SNO is checked as well.
        auto isSno = [&](int p) {
            if (p < 1 || p > t.n) return false;
            const TypeRule* r = rec(t, p - 1).rule;
            return r && r->typeNumber == 18 && ruleNamed(r, "SNO");
        };
        if ((a.sigmaCount >= 1 && isSno(a.sigmaPartners[0])) ||
            (a.sigmaCount == 2 && isSno(a.sigmaPartners[1])) ||
            (a.doubleCount == 1 && isSno(a.doublePartners[0])))
            setNamed(t, i, "NSO");
    }
}

void refineByNeighbours(MmffTyping& t) {
    // One sweep in atom order, with changes made in place. A nitrogen sees the refined type of a
    // carbon with a lower number but the earlier type of one with a higher number; when that
    // carbon's turn comes, refineCationicCarbon renames its nitrogens itself.
    for (int i = 0; i < t.n; ++i) {
        AtomBonding& a = rec(t, i);
        // A carbon without a rule can still be made cationic by its nitrogens or its hint.
        if (!a.rule && a.element != 6) continue;
        if (a.element == 8) {
            refineOxygen(t, i);
        } else if (a.element == 6) {
            // ruleNamed returns false for a null rule, so a carbon without a rule goes on to
            // refineCationicCarbon.
            if (ruleNamed(a.rule, "CO2M")) {
                int count = 0;
                int list[zq::molecule::kIcMaxListed + 1] = {};
                const int atom = i + 1;
                zq::molecule::getIcNeighbours(t.ic, &atom, &count, list);
                for (int k = 0; k < count; ++k) {
                    const int p = list[k];
                    if (p < 1 || p > t.n) continue;
                    const TypeRule* r = rec(t, p - 1).rule;
                    // Both oxygens of a carboxylate get the same name, however the charge was
                    // drawn. refineOxygen has no table for O2CM, so the name holds when the sweep
                    // reaches an oxygen later.
                    if (nameBegins(r, "OM2") || nameBegins(r, "O=C")) setNamed(t, p - 1, "O2CM");
                }
            } else {
                refineCationicCarbon(t, i);
            }
        } else if (a.element == 7) {
            refineNitrogen(t, i);
        }
    }
}

// Geometry class of an atom from a hint text or its bond vectors (step 11.1).
void setGeometryClass(MmffTyping& t, int i) {
    // A class that is already set is kept. Hints count only for atoms without a rule; whatever
    // they leave at 0 is worked out from the coordinates.
    AtomBonding& a = rec(t, i);
    if (!a.rule && a.geometryClass == 0) {
        if (const char* hint = hintTextOf(t, i)) {
            if (a.element == 6 && a.sigmaCount == 3) {
                // For a carbon with three sigma bonds, "+" and "+1" give class 3 and so a flat
                // cation, while "-" and "+0" give class 4.
                if (hint[0] == '+' && hint[1] != '0' && hint[1] != '\0') {
                    a.geometryClass = 3;
                } else if (hint[0] == '+' && hint[1] == '\0') {
                    a.geometryClass = 3;
                } else if (hint[0] == '-' || std::strncmp(hint, "+0", 2) == 0) {
                    a.geometryClass = 4;
                }
            }
            // The digits are the class itself, so "X4" gives 4. "X0" leaves the class at 0, and
            // the coordinates then decide.
            if ((hint[0] == 'X' || hint[0] == 'x') && hint[1] >= '0' && hint[1] <= '9')
                a.geometryClass = std::atoi(hint + 1);
        }
    }
    // Without coordinates the class stays 0.
    if (a.geometryClass != 0 || !t.coords) return;
    a.geometryClass = classifyBondGeometry(a, i, t.n, t.element, t.coords);
}

// Returns 0 for an atom in no ring. Otherwise it is the smallest size, cut to 9: an atom shared by
// rings of 6 and 5 gives 5, one in a ring of 12 gives 9.
int smallestRing(const MmffTyping& t, int i) {
    int best = 0;
    for (int k = 0; k < kFfRingsPerAtom; ++k) {
        const int r = t.atomRings[static_cast<size_t>(i * kFfRingsPerAtom + k)];
        // Unused slots hold -1 and are passed over.
        if (r < 0 || r >= static_cast<int>(t.rings.size())) continue;
        const int size = t.rings[static_cast<size_t>(r)].size;
        if (best == 0 || size < best) best = size;
    }
    return std::min(best, 9);
}

// Number after an 'X' or 'x' hint (1 to 50), else 0.
int xHintNumber(const char* hint) {
    // "X12" gives 12; "X", "X0" and "X51" all give 0, the same as no hint.
    if (!hint || (hint[0] != 'X' && hint[0] != 'x') || hint[1] < '0' || hint[1] > '9') return 0;
    const int v = std::atoi(hint + 1);
    return (v >= 1 && v <= 50) ? v : 0;
}

std::string labelOf(const MmffTyping& t, int atom) {
    return typingAtomLabel(t, atom);
}

// Step 16: the walk to a chain end and the code of each fragment.
int writeSmileCodes(MmffTyping& t, const std::vector<int32_t>& fragments, const std::vector<int32_t>& order,
                    int nFragments) {
    for (int f = 0; f < nFragments; ++f) {
        // Each fragment takes two entries in the list; the first is the position in order where
        // its atoms begin.
        const size_t at = static_cast<size_t>(2 * f);
        if (at >= fragments.size()) break;
        const int pos = fragments[at];
        if (pos < 0 || pos >= static_cast<int>(order.size())) continue;
        int cur = order[static_cast<size_t>(pos)];
        if (cur < 0 || cur >= t.n) continue;
        // Gives a 0-based atom, or -1 when the sigma, double and triple lists are all empty.
        auto onlyPartner = [&](int atom) {
            const AtomBonding& a = rec(t, atom);
            const int p = a.sigmaCount    ? a.sigmaPartners[0]
                          : a.doubleCount ? a.doublePartners[0]
                          : a.tripleCount ? a.triplePartners[0]
                                          : 0;
            return p - 1;
        };
        // The atom just left, so that the walk does not turn back; -1 before the first move.
        int prev = -1;
        if (rec(t, cur).totalBonds == 1) {
            const int p = onlyPartner(cur);
            if (p >= 0) prev = cur, cur = p;
        }
        // Takes two steps at most, which also ends the walk in a ring whose atoms all have two
        // bonds.
        for (int step = 0; step < 2 && rec(t, cur).totalBonds == 2; ++step) {
            const AtomBonding& a = rec(t, cur);
            int partners[2] = {-1, -1};
            int np = 0;
            auto collect = [&](const int32_t* list, int count) {
                for (int k = 0; k < count && np < 2; ++k) partners[np++] = list[k] - 1;
            };
            collect(a.sigmaPartners, a.sigmaCount);
            collect(a.doublePartners, a.doubleCount);
            collect(a.triplePartners, a.tripleCount);
            collect(a.aromaticPartners, a.aromaticCount);
            // With prev at -1 the first partner is taken; afterwards it is the one the walk did
            // not come from.
            const int next = partners[0] != prev ? partners[0] : partners[1];
            if (next < 0) break;
            prev = cur;
            cur = next;
        }
        // A walk that ends on a terminal atom goes back to its partner. In a chain 0-1-2-3 started
        // at 0, it moves through 1 and 2 to 3, and the code is then made from 2.
        if (rec(t, cur).totalBonds == 1) {
            const int p = onlyPartner(cur);
            if (p >= 0) cur = p;
        }
        std::string code;
        try {
            code = makeSmileCode(t.bonding.data(), t.n, cur, 0, kSmileSymbols);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate memory for SMILE conversion\n");
            // The typing outputs were written before this step, so the caller's arrays are already
            // filled when this code is returned.
            return kMmffTypingNoMemory;
        }
        printMsg(" SMILE(qv) code      : %s\n", code.c_str());
        // The code is printed in any case, but stored only when the molecule has a property list.
        if (t.ff && t.ff->molecule && t.ff->molecule->propList)
            addPropToList(t.ff->molecule->propList.get(), "SMILE_QV", 1, 1, PROP_TEXT, nullptr, code.c_str());
    }
    return 0;
}

}  // namespace

bool ruleNamed(const TypeRule* rule, const char* text, int len) {
    if (!rule || !text) return false;
    // A positive len compares that many characters, so "O=C" with 3 also matches a longer name
    // beginning with O=C. With 0 or less the whole name must be equal.
    if (len > 0) {
        const int n = std::min(len, kRuleNameWidth);
        return std::strncmp(rule->name, text, static_cast<size_t>(n)) == 0 &&
               (len <= kRuleNameWidth || text[kRuleNameWidth] == '\0');
    }
    char name[kRuleNameWidth + 1];
    ruleNameText(*rule, name);
    return std::strcmp(name, text) == 0;
}

const TypeProperty& typeProps(const MmffTyping& t, int type) {
    // A default-constructed entry shared by all failed lookups. It is static so that the returned
    // reference stays valid, and callers need no null test.
    static const TypeProperty kNone{};
    if (!t.props || type < 0 || type >= kTypeTableSize) return kNone;
    return t.props[type];
}

std::string typingAtomLabel(const MmffTyping& t, int atom) {
    std::string label = t.ff ? atomLabelOf(*t.ff, atom) : std::string();
    // Without a label the 1-based number is used, so atom 0 becomes "1".
    if (label.empty()) label = std::to_string(atom + 1);
    return label;
}

const char* hintTextOf(const MmffTyping& t, int atom) {
    if (!t.inputType || !t.labelTable || atom < 0 || atom >= t.n) return nullptr;
    const int code = t.inputType[atom];
    // Hints are coded as input types from -2001 down to -2999. Code -2001 is the first text of the
    // table and -2005 gives index 4, found four hint widths in.
    if (code > -2001 || code < -2999) return nullptr;
    const int index = -2001 - code;
    if (index >= t.labelCount) return nullptr;
    const char* text = t.labelTable + static_cast<size_t>(index) * kMmHintWidth;
    // An empty text counts as no hint, so a returned pointer has at least one character.
    return text[0] ? text : nullptr;
}

namespace {

// Where each element group starts in each section of the general table; returns the end of the built-in
// rules.
int findRuleSectionStarts(const TypeRule* general, int (&start)[kClassCount][kSectionSlots]) {
    // -1 marks a class with no rules in a section; the passes then skip it.
    for (auto& row : start) std::fill(row, row + kSectionSlots, -1);
    int builtInEnd = kMmffGeneralRuleSlots;
    int section = 0, previous = -1;
    for (int k = 1; k < kMmffGeneralRuleSlots; ++k) {
        const int32_t e = general[k].element;
        if (e == kRuleBuiltInEnd) {
            builtInEnd = k;
            break;
        }
        // A separator record moves on to the next section, and any beyond the last section stay in
        // it. Clearing previous lets the same element class start again there.
        if (e < -32767) {
            section = std::min(section + 1, kSectionSlots - 1);
            previous = -1;
            continue;
        }
        const int c = e > 0 ? ruleElementClass(e) : -1;
        if (c < 0) continue;
        // Only the first rule of a class in a section is recorded; a later run of the same class
        // does not move the start.
        if (c != previous && start[c][section] < 0) start[c][section] = k;
        previous = c;
    }
    // Without an end record this is the full table size, and step 11 then finds no room for extra
    // rules.
    return builtInEnd;
}

// Bonds between metals (or boron) bridged by hydrogen, a halogen or an acetylide carbon.
void addBridgedMetalBonds(MmffTyping& t, int n, const int32_t* element, BondConnectionTable* ic,
                          MmForceField* ff) {
    bool added = false;
    for (int i = 0; i < n; ++i) {
        const AtomBonding& x = rec(t, i);
        if (x.sigmaCount != 2) continue;
        // Each kind of bridge has two sigma bonds. The carbon has a triple bond as well, hence its
        // total of 3.
        const bool bridge = (x.element == 1 && x.totalBonds == 2) ||
                            (isHalogen(x.element) && x.totalBonds == 2) ||
                            (x.element == 6 && x.totalBonds == 3 && x.tripleCount == 1);
        if (!bridge) continue;
        const int a = x.sigmaPartners[0], b = x.sigmaPartners[1];
        if (a < 1 || a > n || b < 1 || b > n) continue;
        if (!isMetalOrBoron(element[a - 1]) || !isMetalOrBoron(element[b - 1])) continue;
        // Two metals that share two bridging atoms meet this test twice; the second time the bond
        // exists and is not added again.
        if (zq::molecule::findIcBond(ic, &a, &b) != 0) continue;
        const int one = 1;
        zq::molecule::addIcBond(ic, &a, &b, &one);
        added = true;
    }
    // The records are rebuilt once, after the loop, so the bonds added here do not affect the test
    // of later atoms. Without the rebuild the rule passes would not see them.
    if (added) buildAtomBonding(n, element, ic, t.bonding.data(), 0, ff);
}

// Hydrogens, from their partner's type.
void typeHydrogens(MmffTyping& t, int n) {
    // Hydrogen rules are matched on the atom that carries the hydrogen, so this runs after the
    // heavy atoms have been through the rule passes and x-typing.
    const TypeRule* hydrogen = hydrogenTypeRules();
    const TypeRule* fallback = nullptr;
    for (int k = 0; k < kMmffHydrogenRuleSlots && hydrogen[k].element > -600; ++k)
        if (ruleNamed(&hydrogen[k], "H_")) {
            fallback = &hydrogen[k];
            break;
        }
    const TypeRule* hydroxyl = hydroxylHydrogenRules();
    for (int i = 0; i < n; ++i) {
        AtomBonding& h = rec(t, i);
        if (h.element != 1 || h.sigmaCount != 1) continue;
        const int p = h.sigmaPartners[0];
        if (p < 1 || p > n) continue;
        const TypeRule* found = nullptr;
        // There is no break: the last matching rule wins, so the order of the table matters. An
        // element of -600 or below ends it.
        for (int k = 0; k < kMmffHydrogenRuleSlots && hydrogen[k].element > -600; ++k)
            if (matchTypeRule(t.bonding.data(), n, rec(t, p - 1), hydrogen[k])) found = &hydrogen[k];
        if (!found) {
            if (t.verbose)
                printMsg("Couldn't type hydrogen atom %s (%d).  Defaulting to H_.\n", labelOf(t, i).c_str(),
                         i + 1);
            // Still null if the table has no H_ rule, and the hydrogen then stays without a type.
            found = fallback;
        }
        h.rule = found;
        const AtomBonding& o = rec(t, p - 1);
        if (found && found->typeNumber == 21 && o.element == 8 && o.sigmaCount == 2) {
            // Picks the oxygen's partner that is not this hydrogen. For hydrogen number 5 with
            // partners 3 and 5, that is 3.
            const int other = o.sigmaPartners[0] == i + 1 ? o.sigmaPartners[1] : o.sigmaPartners[0];
            if (other < 1 || other > n) continue;
            // The hydroxyl table is matched on the atom beyond the oxygen. Here too the last match
            // wins, and with no match the type 21 rule stays.
            for (int k = 0; k < kRuleScanLimit && hydroxyl[k].element > -600; ++k)
                if (matchTypeRule(t.bonding.data(), n, rec(t, other - 1), hydroxyl[k])) h.rule = &hydroxyl[k];
        }
    }
}

// Atoms that no rule fits get x-types; true when one cannot be made.
bool assignXTypes(MmffTyping& t, int n, const double* coords, uint32_t molFlags) {
    bool refused = false;
    for (int i = 0; i < n; ++i) {
        AtomBonding& a = rec(t, i);
        // Hydrogens with one bond are left to typeHydrogens, which runs later.
        if (a.rule || (a.element == 1 && a.totalBonds == 1)) continue;
        ++t.xTypeCount;
        const TypeRule* xrules = xTypeRules();
        // The count is read again for every atom because createXType may have added a rule for the
        // one before. Atoms that match an x-type already made share it.
        const int xcount = std::min(*xTypeRuleCount(), kXTypeCapacity);
        for (int k = 0; k < xcount; ++k)
            if (matchTypeRule(t.bonding.data(), n, a, xrules[k])) a.rule = &xrules[k];
        if (a.rule) continue;
        const char* hint = hintTextOf(t, i);
        const int xNumber = xHintNumber(hint);
        // The sign tells the two sources apart: hint "X5" passes -5, while an atom without a
        // numbered hint in a five-membered ring passes 5, or 0 outside rings.
        const int hintValue = xNumber ? -xNumber : smallestRing(t, i);
        const TypeRule* made = nullptr;
        int type = 0;
        if (createXType(t.bonding.data(), n, i, coords, &made, &type, xTypeRules(), xTypeRuleCount(),
                        kXTypeCapacity, hintValue) == 0 &&
            made) {
            a.rule = made;
        } else {
            // The loop goes on, so the remaining atoms are still typed and reported; buildRingDS
            // turns this into an error at its end.
            refused = true;
        }
        // With kMmFfFallback set, the message appears only in verbose mode.
        if (t.verbose || (mmPrintLevel(t.molFlags) != 0 && !(molFlags & kMmFfFallback)))
            printMsg("  Unknown atom type %s (%d).  Using X-type\n", labelOf(t, i).c_str(), i + 1);
    }
    return refused;
}

// The types, labels, charges and rings into the caller's arrays and the force-field record.
void writeTypingOutputs(MmffTyping& t, int n, int32_t* atomType, char* typeLabel, double* formalCharge,
                        MmForceField* ff, int nRings) {
    std::memset(typeLabel, 0, static_cast<size_t>(n) * kFfTypeLabelWidth);
    for (int i = 0; i < n; ++i) {
        const TypeRule* r = rec(t, i).rule;
        // Such an atom keeps the blank label from the line above and the type 0 that buildRingDS
        // wrote at its start.
        if (!r) continue;
        // The name is copied at the fixed label width with no terminator added, so readers must
        // stop at kFfTypeLabelWidth.
        std::memcpy(typeLabel + static_cast<size_t>(i) * kFfTypeLabelWidth, r->name, kFfTypeLabelWidth);
        atomType[i] = r->typeNumber;
    }
    for (int i = 0; i < n && i < static_cast<int>(t.formalCharge.size()); ++i)
        formalCharge[i] = t.formalCharge[i];
    if (ff) {
        ff->nRings = nRings;
        ff->rings = t.rings;
        ff->atomRings = t.atomRings;
    }
}
}  // namespace

int buildRingDS(MmffParamFile& paramFile, int& n, const int32_t* element, BondConnectionTable* ic,
                uint32_t& molFlags, const double* coords, double& planarTolerance, int32_t* atomType,
                char* typeLabel, double* formalCharge, const char* labelTable, int labelCount,
                MmForceField* ff, TypeProperty* props) {
    // All steps share this record, and each one reads the rules the earlier ones left in
    // t.bonding. The result is 0, minus the number of x-typed and hinted atoms, or the code of the
    // step that failed.
    MmffTyping t;
    t.paramFile = &paramFile;
    t.n = n;
    t.element = element;
    t.ic = ic;
    t.coords = coords;
    t.planarTolerance = planarTolerance;
    t.props = props;
    t.ff = ff;
    t.labelTable = labelTable;
    t.labelCount = labelCount;
    t.molFlags = molFlags;
    MmMolecule* mol = ff ? ff->molecule : nullptr;
    if (ff) {
        t.inputType = ff->inputType;
        t.molFlags2 = ff->molFlags2;
    }
    if (mol) t.totalCharge = mol->totalCharge;

    // 1. Print options.
    t.verbose = mmPrintLevel(t.molFlags) >= 3;
    // Level 4 gives ring detail 1 and level 6 gives 3; below 4 it is 0.
    t.ringDetail = mmPrintLevel(t.molFlags) >= 4 ? mmPrintLevel(t.molFlags) - 3 : 0;
    t.dumping = mmPrintLevel(t.molFlags) >= 6;

    // 2. Bonding records.
    try {
        t.bonding.assign(static_cast<size_t>(n) + 2, AtomBonding{});
        t.formalCharge.assign(static_cast<size_t>(n), 0.0);
        // -1 marks a free ring slot, which smallestRing relies on.
        t.atomRings.assign(static_cast<size_t>(n) * kFfRingsPerAtom, -1);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate atoms list\n");
        return kMmffTypingNoMemory;
    }

    // 3. Where each element group starts in each section of the general table.
    const TypeRule* general = generalTypeRules();
    int start[kClassCount][kSectionSlots];
    const int builtInEnd = findRuleSectionStarts(general, start);

    // 4. Aromatic descriptors of the parameter file.
    if (readAromSection(paramFile) != 0) return kMmffTypingArom;

    // 5. Clear the outputs and build the bonding records.
    std::fill(atomType, atomType + n, 0);
    // The caller's arrays are first touched in this step, so a failure in the steps above leaves
    // them unchanged.
    std::fill(formalCharge, formalCharge + n, 0.0);
    if (t.dumping) {
        printMsg("Dumping MMFF Rules\n");
        dumpMmffRules();
    }
    buildAtomBonding(n, element, ic, t.bonding.data(), t.dumping ? 1 : 0, ff);

    // 6. Bonds between metals (or boron) bridged by hydrogen, a halogen or an acetylide carbon.
    addBridgedMetalBonds(t, n, element, ic, ff);

    // 7. Ligand points and their links to the atoms they stand for.
    if (const int rc = buildLigandGroups(n, element, t.bonding.data(), ic, ff)) return rc;

    // 8. The three rule passes.
    for (int s = 0; s < 3; ++s) {
        // A match in a later pass replaces the rule of an earlier one without comparing
        // priorities; no match keeps the earlier rule.
        for (int i = 0; i < n; ++i) {
            const int c = ruleElementClass(element[i]);
            if (c < 0) continue;
            const int k = start[c][s];
            // A start of -1 means that the section has no rules for this class.
            if (k < 1 || k >= kMmffGeneralRuleSlots || general[k].element <= -600) continue;
            if (const TypeRule* best =
                    findBestTypeRule(t.bonding.data(), n, general, kMmffGeneralRuleSlots, k, i))
                rec(t, i).rule = best;
        }
    }

    // 9. Atoms without element.
    {
        const TypeRule* dummies = dummyTypeRules();
        for (int i = 0; i < n; ++i) {
            if (element[i] != 0) continue;
            if (const TypeRule* best = findBestTypeRule(t.bonding.data(), n, dummies, kRuleScanLimit, 1, i))
                rec(t, i).rule = best;
        }
    }

    // 10. Refinement by neighbours.
    refineByNeighbours(t);

    // 11. Geometry classes and the extra rules, two rounds.
    for (int round = 0; round < 2; ++round) {
        // In the first round an atom's higher-numbered neighbours have no geometry class from this
        // step yet. The second round starts with those classes and with the rules the first one
        // gave.
        for (int i = 0; i < n; ++i) {
            const AtomBonding& a = rec(t, i);
            if (a.element == 1 && a.totalBonds == 1 && a.ligandCount == 0) continue;
            setGeometryClass(t, i);
            // The geometry class is set even when the table has no room for extra rules after the
            // built-in ones.
            if (builtInEnd + 1 >= kMmffGeneralRuleSlots) continue;
            const TypeRule* best =
                findBestTypeRule(t.bonding.data(), n, general, kMmffGeneralRuleSlots, builtInEnd + 1, i);
            // On equal priority the extra rule replaces the built-in one.
            if (best && (!a.rule || a.rule->priority <= best->priority)) rec(t, i).rule = best;
        }
    }

    // 12. Rings and fragments.
    std::vector<int32_t> fragments, order;
    int nRings = 0, nFragments = 0;
    {
        const double t0 = getCpuTime();
        const char* labels = ff ? ff->atomLabel : nullptr;
        const int width = ff ? ff->labelStride : 0;
        // Must come before assignXTypes, which takes ring sizes from t.rings and t.atomRings.
        const int rc =
            zq::molecule::findRingsAndFragments(n, molFlags, ic, element, &t.rings, &fragments, &order,
                                                t.atomRings.data(), &nRings, &nFragments, labels, width);
        if (t.ringDetail > 0)
            printMsg(" found %d rings in buildRingDS, %8.3f s\n", nRings, getCpuTime() - t0);
        if (rc != 0) return rc;
        // Only this kind of conformer search is stopped by several fragments; with kMm2IgnoreWarn
        // set it goes on after a message.
        if (mol && mol->search.searchFlag == 1 && (mol->flags3 & kMm3SlConfAnal) &&
            activeSearchType(mol) == 2 && nFragments > 1) {
            printMsg("\n");
            if (!(mol->flags2 & kMm2IgnoreWarn)) {
                printMsg(" Multiple Fragments.  CONFORMER search aborted\n");
                printMsg("   (to ignore use the keyeword IGNORE_WARNINGS)\n\n");
                return kMmffTypingFragments;
            }
            printMsg(" Multiple Fragments, search expected to be ineffecient\n");
        }
    }

    // 13. Atoms that no rule fits get x-types.
    bool refused = assignXTypes(t, n, coords, molFlags);

    // Ring aromaticity and the nitrogen clean-up.
    perceiveAromaticRings(t);
    cleanUpNitrogens(t);

    // 14. Hydrogens, from their partner's type.
    typeHydrogens(t, n);

    // Hints, bond adjustments, formal charges.
    const int hinted = applyTypeHints(t);
    // Hinted atoms count with the x-types, so hints alone already make the result negative.
    t.xTypeCount += hinted;
    // Checked again only now because a hint may have changed a rule. Hydrogens with one bond and
    // atoms without element may stay untyped without failing the run.
    for (int i = 0; i < n; ++i)
        if (element[i] != 0 && !rec(t, i).rule && !(element[i] == 1 && rec(t, i).totalBonds == 1))
            refused = true;
    adjustHypervalentAndIonicBonds(t);
    assignMmffFormalCharges(t);

    // 15. Outputs.
    writeTypingOutputs(t, n, atomType, typeLabel, formalCharge, ff, nRings);
    // The steps worked on the copy in t, so the caller's tolerance is updated only when the typing
    // gets this far.
    planarTolerance = t.planarTolerance;

    // 16. The SMILES-like code.
    if ((molFlags & kMmDebugWalk) && nFragments > 0 &&
        ((t.verbose && n <= kSmileAtomLimit) || mmPrintLevel(t.molFlags) == 7)) {
        const int rc = writeSmileCodes(t, fragments, order, nFragments);
        if (rc) return rc;
    }

    // 17. Done.
    if (t.dumping) dumpXTypes(*xTypeRuleCount(), props);
    // An atom left without a type (the x-type table was full) makes the typing fail, not succeed quietly.
    if (refused) return kMmffTypingArom;
    // Three x-typed atoms and one hinted atom give -4. A negative result is thus a finished
    // typing, not an error.
    return t.xTypeCount > 0 ? -t.xTypeCount : 0;
}

}  // namespace zq::forcefield
