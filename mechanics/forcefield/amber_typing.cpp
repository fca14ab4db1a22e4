// AMBER atom typing: section passes over the templates, extra templates, x-types, hydrogens and hints.
#include "mechanics/forcefield/amber_typing.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/rings.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

// Assigns a force-field template to atoms by running an ordered series of passes over shared
// bonding records. The records come from the connection table and are rebuilt when bridge bonds
// are added. A pass stores its choice in the record's rule pointer and a later pass may overwrite
// it, so the order of the passes decides which template wins. Table templates come first, then
// x-types for atoms left over, then hydrogens from their partner, then hints. Names and type
// numbers are copied out of the chosen rules at the end, when the rings also move into the
// force-field record.
constexpr int kClassCount = 6;  // C, O, N, S, P, halogens
constexpr int kSections = 3;

// Slots with an element of -600 or lower separate parts of a table and are no templates, so the
// searches here skip them before matching.
bool isMarker(const TypeRule& r) {
    return r.element <= -600;
}

// Without a record or a label the one-based number stands in: atom 0 prints as "1".
std::string labelOf(const MmForceField* ff, int atom) {
    std::string l = ff ? atomLabelOf(*ff, atom) : std::string();
    return l.empty() ? std::to_string(atom + 1) : l;
}

std::string nameOf(const TypeRule& r) {
    char name[kRuleNameWidth + 1];
    ruleNameText(r, name);
    return name;
}

// Working state of one typing run. It owns the bonding records and only borrows the other
// pointers, so the caller's arrays must outlive it. Atom indices given to its methods are
// zero-based, while sigmaPartners holds one-based numbers, valid from 1 to n.
struct Typing {
    int n = 0;
    const int32_t* element = nullptr;
    zq::molecule::BondConnectionTable* ic = nullptr;
    const double* coords = nullptr;
    std::vector<AtomBonding> bonding;
    MmForceField* ff = nullptr;
    AtomBonding& rec(int atom) { return bonding[static_cast<size_t>(atom)]; }
    // The record a hydrogen template is matched against: the hydrogen's one neighbour.
    const AtomBonding* hydrogenPartner(int atom) {
        const AtomBonding& h = rec(atom);
        // A hydrogen with two partners, or none, has no single neighbour to stand for it and so
        // fits no hydrogen template.
        if (h.sigmaCount != 1) return nullptr;
        const int p = h.sigmaPartners[0];
        return p >= 1 && p <= n ? &rec(p - 1) : nullptr;
    }
    // Hydrogen templates are tested against the neighbour's record, the others against the atom's
    // own, so the flag must agree with the table that r comes from.
    bool matches(int atom, const TypeRule& r, bool hydrogenTable) {
        if (hydrogenTable) {
            const AtomBonding* p = hydrogenPartner(atom);
            return p && matchTypeRule(bonding.data(), n, *p, r);
        }
        return matchTypeRule(bonding.data(), n, rec(atom), r);
    }
};

void classifyFromBonds(Typing& t, int i) {
    AtomBonding& a = t.rec(i);
    // Without coordinates the geometry class keeps the value it had.
    if (!t.coords) return;
    a.geometryClass = classifyBondGeometry(a, i, t.n, t.element, t.coords);
}

// The template a hint names, or null.
const TypeRule* hintedTemplate(Typing& t, AmberStatics& s, int i, int code, const char* text) {
    const bool hydrogen = t.element[i] == 1;
    if (text) {
        // A leading sign makes the text a fragment to be found anywhere in a rule name, sign
        // included: "+2" fits a name that contains "+2". Other texts must equal the whole name.
        const bool partial = text[0] == '+' || text[0] == '-';
        const TypeRule* matched = nullptr;
        const TypeRule* first = nullptr;
        for (int k = 0; k < kAmberGeneralSlots && s.general[k].element != kRuleTableEnd; ++k) {
            const TypeRule& r = s.general[k];
            if (isMarker(r)) continue;
            const std::string name = nameOf(r);
            const bool named = partial ? name.find(text) != std::string::npos : name == text;
            if (!named) continue;
            if (!first) first = &r;
            // No early exit: the last template that has the name and also matches the bonding
            // wins.
            if (t.matches(i, r, false)) matched = &r;
        }
        // An exact name is obeyed even if no template of that name matches the atom, by taking the
        // first one. A fragment is too vague for that and yields null.
        return matched ? matched : partial ? nullptr : first;
    }
    // Numeric hints are stored as -(1000 + type number), so code -1005 asks for type 5. Hydrogens
    // look it up in their own table.
    const int number = -code - 1000;
    const TypeRule* table = hydrogen ? s.hydrogen : s.general;
    const int slots = hydrogen ? kAmberHydrogenSlots : kAmberGeneralSlots;
    const TypeRule* matched = nullptr;
    const TypeRule* first = nullptr;
    for (int k = 0; k < slots && table[k].element != kRuleTableEnd; ++k) {
        const TypeRule& r = table[k];
        if (isMarker(r) || r.typeNumber != number) continue;
        if (!first) first = &r;
        if (t.matches(i, r, hydrogen)) matched = &r;
    }
    // As with exact names, a template with the right number is used even when the bonding does not
    // match.
    return matched ? matched : first;
}

}  // namespace

int typeAmberAtoms(AmberStatics& s, int n, const int32_t* element, zq::molecule::BondConnectionTable* ic,
                   uint32_t molFlags, const double* coords, int32_t* atomType, char* typeLabel,
                   double* formalCharge, const char* labelTable, int labelCount, MmForceField* ff) {
    const int printLevel = mmPrintLevel(molFlags);
    const bool verbose = printLevel >= 3;
    const int ffPrint = mmPrintLevel(ff);
    Typing t;
    t.n = n;
    t.element = element;
    t.ic = ic;
    t.coords = coords;
    t.ff = ff;

    // 1. Bonding records.
    try {
        t.bonding.assign(static_cast<size_t>(n) + 2, AtomBonding{});
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate atoms list\n");
        return kAmberNoMemory;
    }

    // 2. Where each element class starts in each section, and where the extra templates start.
    int start[kClassCount][kSections];
    // Stays -1 for a class without templates in a section; step 6 then skips that class.
    for (auto& row : start) std::fill(row, row + kSections, -1);
    int extraStart = -1;
    {
        int section = 0, previous = -1;
        for (int k = 1; k < kAmberGeneralSlots; ++k) {
            const int32_t e = s.general[k].element;
            if (e == kRuleTableEnd) break;
            if (e == kRuleBuiltInEnd) {
                extraStart = k + 1;
                break;
            }
            if (e <= kRuleSectionEnd) {
                ++section;
                // Forgetting the class lets a section that opens with the same class as the last
                // one ended with still record its own start.
                previous = -1;
                if (section >= kSections) break;
                continue;
            }
            const int c = e > 0 ? ruleElementClass(e) : -1;
            // Only the first slot of a run of one class is noted, because the search walks on from
            // there by itself.
            if (c >= 0 && c != previous) start[c][section] = k;
            previous = c;
        }
    }

    // 3. Outputs cleared, bonding built.
    std::fill(atomType, atomType + n, 0);
    if (formalCharge) std::fill(formalCharge, formalCharge + n, 0.0);
    buildAtomBonding(n, element, ic, t.bonding.data(), printLevel >= 6 ? 1 : 0, ff);

    // 4. Bridging atoms: their two partners get a bond of their own.
    {
        bool added = false;
        for (int i = 0; i < n; ++i) {
            const AtomBonding& x = t.rec(i);
            if (x.sigmaCount != 2) continue;
            const int z = x.element;
            // Hydrogen or halogen with two sigma partners and two bonds in total, or carbon with
            // two sigma partners, three bonds in total and one of them triple.
            const bool bridge = ((z == 1 || z == 9 || z == 17 || z == 35 || z == 53) && x.totalBonds == 2) ||
                                (z == 6 && x.totalBonds == 3 && x.tripleCount == 1);
            if (!bridge) continue;
            const int a = x.sigmaPartners[0], b = x.sigmaPartners[1];
            // Partners outside 1 to n and pairs for which the lookup returns non-zero are passed
            // over, so two bridges over the same pair do not add its bond twice.
            if (a < 1 || a > n || b < 1 || b > n || zq::molecule::findIcBond(ic, &a, &b) != 0) continue;
            const int one = 1;
            const int rc = zq::molecule::addIcBond(ic, &a, &b, &one);
            if (rc != 0) return rc;
            added = true;
        }
        // The records still describe the table as it was before the insertions, so they are built
        // again before anything is matched against them.
        if (added) buildAtomBonding(n, element, ic, t.bonding.data(), 0, ff);
    }

    // 5. Ligand points.
    if (const int rc = buildLigandGroups(n, element, t.bonding.data(), ic, ff)) return rc;

    // 6. The section passes; a later pass that finds a template replaces the earlier one.
    for (int sec = 0; sec < kSections; ++sec) {
        for (int i = 0; i < n; ++i) {
            const int c = ruleElementClass(element[i]);
            // Slot 0 is not scanned in step 2, so a usable start is at least 1.
            if (c < 0 || start[c][sec] < 1) continue;
            if (const TypeRule* best =
                    findBestTypeRule(t.bonding.data(), n, s.general, kAmberGeneralSlots, start[c][sec], i))
                t.rec(i).rule = best;
        }
    }

    // 7. Atoms without element.
    for (int i = 0; i < n; ++i) {
        if (element[i] != 0) continue;
        if (const TypeRule* best =
                findBestTypeRule(t.bonding.data(), n, dummyTypeRules(), kRuleScanLimit, 1, i))
            t.rec(i).rule = best;
    }

    // 8. Extra templates (the compiled-in tail and the file's SYMB templates), two passes.
    if (extraStart > 0 && extraStart < kAmberGeneralSlots) {
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < n; ++i) {
                AtomBonding& a = t.rec(i);
                // Singly bonded hydrogens get their template in step 12, and atoms without element
                // had theirs in step 7.
                if ((element[i] == 1 && a.totalBonds == 1) || element[i] == 0) continue;
                if (!a.rule && a.geometryClass == 0) classifyFromBonds(t, i);
                const TypeRule* best =
                    findBestTypeRule(t.bonding.data(), n, s.general, kAmberGeneralSlots, extraStart, i);
                // On equal priority the extra template replaces the earlier one: 5 against 5
                // switches, 4 against 5 does not.
                if (best && (!a.rule || best->priority >= a.rule->priority)) a.rule = best;
            }
        }
    }

    // 9. X-types for the atoms no template fits.
    int xCount = 0;
    const int32_t* input = ff ? ff->inputType : nullptr;
    for (int i = 0; i < n; ++i) {
        AtomBonding& a = t.rec(i);
        if (a.rule || (element[i] == 1 && a.totalBonds == 1)) continue;
        // Counted before the attempt, so the atom shows in the result even when no x-type could be
        // made.
        ++xCount;
        const TypeRule* made = nullptr;
        int type = 0;
        if (findOrCreateXType(t.bonding.data(), n, i, coords, &made, &type, input ? input[i] : 0) == 0 &&
            made)
            a.rule = made;
        if (verbose || (printLevel != 0 && !(molFlags & kMmFfFallback)))
            printMsg("  Unknown atom type %s (%d).  Using X-type\n", labelOf(ff, i).c_str(), i + 1);
    }

    // 10-11. Rings and the per-atom ring table (the ring service prints the rings and fragments).
    std::vector<MmRing> rings;
    std::vector<int32_t> fragments, order, atomRings;
    int nRings = 0, nFragments = 0;
    try {
        // The -1 fill marks unused ring places. One atom's worth is allocated even for n = 0, so
        // the ring search gets a real buffer.
        atomRings.assign(static_cast<size_t>(std::max(n, 1)) * kFfRingsPerAtom, -1);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate atoms list\n");
        return kAmberNoMemory;
    }
    {
        const char* labels = ff ? ff->atomLabel : nullptr;
        const int width = ff ? ff->labelStride : 0;
        const int rc =
            zq::molecule::findRingsAndFragments(n, molFlags, ic, element, &rings, &fragments, &order,
                                                atomRings.data(), &nRings, &nFragments, labels, width);
        // The ring data is still local here, so leaving early does not touch the rings already
        // held in the record.
        if (rc != 0) return rc;  // the ring service has said why
    }

    // 12. Hydrogens, matched against their partner; the last matching template wins.
    for (int i = 0; i < n; ++i) {
        // This replaces what earlier passes gave the hydrogen. Hydrogens without exactly one sigma
        // partner keep their earlier rule.
        if (element[i] != 1 || t.rec(i).sigmaCount != 1) continue;
        const TypeRule* found = nullptr;
        for (int k = 0; k < kAmberHydrogenSlots && s.hydrogen[k].element != kRuleTableEnd; ++k)
            if (!isMarker(s.hydrogen[k]) && t.matches(i, s.hydrogen[k], true)) found = &s.hydrogen[k];
        if (!found) {
            if (verbose)
                printMsg("Couldn't type hydrogen atom %s (%d).  Defaulting to H_.\n", labelOf(ff, i).c_str(),
                         i + 1);
            // Slot 0 of the hydrogen table must therefore hold the default template.
            found = &s.hydrogen[0];
        }
        t.rec(i).rule = found;
    }

    // 13. Hints, then atoms still without a type.
    for (int i = 0; i < n; ++i) {
        AtomBonding& a = t.rec(i);
        const int code = input ? input[i] : 0;
        // Codes -1001 to -1999 name a type number and -2000 to -2999 a text record. Hints come
        // after the hydrogen pass so that they can override it.
        if (element[i] != 0 && code < -1000 && code >= -2999) {
            const char* text = nullptr;
            bool usable = true;
            if (code <= -2000) {
                // Code -2001 is text record 0; code -2000 gives -1 and ends in the warning.
                const int record = -code - 2001;
                if (record < 0 || record >= labelCount || !labelTable) {
                    printMsg("WARNING: unknown hint for atom %s (%d)\n", labelOf(ff, i).c_str(), record);
                    usable = false;
                } else {
                    // text is used after this block has ended, so the buffer needs storage that
                    // outlives it; being thread_local, it is not shared between threads.
                    static thread_local char hint[kMmHintWidth + 1];
                    std::memcpy(hint, labelTable + static_cast<size_t>(record) * kMmHintWidth, kMmHintWidth);
                    // The hint texts are fixed-width records, so the copy gets a terminator of its
                    // own.
                    hint[kMmHintWidth] = '\0';
                    text = hint;
                }
            }
            if (usable) {
                const TypeRule* r = hintedTemplate(t, s, i, code, text);
                if (r) {
                    a.rule = r;
                    if (ffPrint > 1) {
                        if (text)
                            printMsg("  Using hint '%s' for atom %4s(%4s)\n", text, labelOf(ff, i).c_str(),
                                     nameOf(*r).c_str());
                        else
                            printMsg("  Using hint '%d' for atom %4s(%4s)\n", -code - 1000,
                                     labelOf(ff, i).c_str(), nameOf(*r).c_str());
                    }
                } else if (text) {
                    printMsg("  Cannot use hint '%s'for atom '%s'\n", text, labelOf(ff, i).c_str());
                } else {
                    printMsg("  Cannot use hint '%d'for %s\n", -code - 1000, labelOf(ff, i).c_str());
                }
            }
        }
        // Catches atoms passed over by the steps above, such as a singly bonded hydrogen whose
        // record has no single sigma partner, and those whose x-type failed in step 9.
        if (!a.rule) {
            ++xCount;
            if (ffPrint > 2) printMsg("  Unknown atom #%d.  Creating x-type\n", i + 1);
            const TypeRule* made = nullptr;
            int type = 0;
            if (createXType(t.bonding.data(), n, i, coords, &made, &type, xTypeRules(), xTypeRuleCount(),
                            kXTypeCapacity, code) == 0 &&
                made)
                a.rule = made;
        }
    }

    // 14. Outputs.
    std::memset(typeLabel, 0, static_cast<size_t>(n) * kFfTypeLabelWidth);
    for (int i = 0; i < n; ++i) {
        const TypeRule* r = t.rec(i).rule;
        if (!r) continue;
        // Copies the full fixed width, so a label that fills all its characters has no terminator.
        std::memcpy(typeLabel + static_cast<size_t>(i) * kFfTypeLabelWidth, r->name, kFfTypeLabelWidth);
        atomType[i] = r->typeNumber;
    }
    if (ffPrint > 4) {
        printMsg("\nInitial atom typing\n");
        printMsg(" %3s   %4s  %6s  %3s\n", "#", "Name", "Type", "T#");
        for (int i = 0; i < n; ++i) {
            const TypeRule* r = t.rec(i).rule;
            printMsg(" %3d ) %4s  %6s %3d\n", i + 1, labelOf(ff, i).c_str(), r ? nameOf(*r).c_str() : "",
                     atomType[i]);
        }
    }

    // 15. Rings into the record.
    if (ff) {
        // Done last, so a run that failed in between leaves the record's rings alone.
        ff->nRings = nRings;
        ff->rings = std::move(rings);
        ff->atomRings = std::move(atomRings);
    }
    // A negative result is a usable typing with x-types: three such atoms give -3. Failures return
    // positive values.
    return xCount > 0 ? -xCount : 0;
}

}  // namespace zq::forcefield
