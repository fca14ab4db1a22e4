// CHARMM atom typing: the compiled lipid-style rules, the file's extra rules, hints and the ring search.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/charmm_params.h"
#include "mechanics/forcefield/mmff_rules.h"
#include "mechanics/forcefield/mmff_type_names.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/rings.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

// General rules: pass section 0 by element block, then the extra rules behind END3. OT outranks OHL,
// which water also fits; the alkene carbons carry their double bond, without which no atom could fit them.
// clang-format off
const char* const kGeneralRules[] = {
    "CTL1  21 C 4 s4:H",          // 0: carbon block
    "CTL2  22 C 4 s4:H,H",
    "CTL3  23 C 4 s4:H,H,H",
    "CTL5  24 C 4 s4:N,H,H,H",
    "CEL1  25 C 3 s2:H d1:C",
    "CEL2  26 C 3 s2:H,H d1:C",
    "CL    20 C 3 s2:O d1:O",
    "OBL   60 O 1 d1:C",          // 7: oxygen block
    "OCL   61 O 1 a1:C",
    "OT    62 O 2 s2:H,H p=1",
    "OSL   63 O 2 s2:C,X",
    "O2L   64 O 1 d1:S",
    "O2L   64 O 1 d1:P",
    "OHL   65 O 2 s2:H",
    "NTL   40 N 4 s4",            // 14: nitrogen block
    "NH3L  41 N 4 s4:H,H,H",
    "SL    85 S 4 s4",            // 16: sulphur
    "PL    80 P 4 s4",            // 17: phosphorus
    "END1   0 END1 -",
    "END2   0 END2 -",
    "END3   0 END3 -",
    "CLA   90 Cl 0",              // 21: extra rules, tried on every atom
    "SOD   91 Na 0",
    "MG    94 Mg 0",
    "POT   93 K 0",
};
// clang-format on

// Matched against a hydrogen's partner; the last match wins.
const char* const kHydrogenRules[] = {
    "HL     1 * >=1", "HCL    2 T40 -", "HCL    2 T41 -", "HOL    4 O 2 s2:X,H", "HT     3 T62 -",
    "HAL1   5 T21 -", "HAL2   6 T22 -", "HAL3   7 T23 -", "HEL1   8 T25 -",      "HEL2   9 T26 -",
};

// First slot of each element's block in pass section 0.
struct Block {
    int element;
    int start;
};
// Each start is an index into kGeneralRules, so adding or removing a row ahead of a block shifts
// the starts behind it. Oxygen, for example, begins at 7, the OBL row, after the seven carbon rows
// 0 to 6. Elements without a block, such as chlorine, get no rule in the element pass.
const Block kBlocks[] = {{6, 0}, {8, 7}, {7, 14}, {16, 16}, {15, 17}};

TypeRule compileRule(const char* text) {
    TypeRule rule{};
    std::string error;
    if (!parseMmffRuleText(text, rule, error)) {
        // A bad compiled rule is a programming error; make it loud in every build.
        std::fprintf(stderr, "bad compiled CHARMM rule '%s': %s\n", text, error.c_str());
        std::abort();
    }
    return rule;
}

// Walks over the rule tables stop on the element value of this record, not on its name, so both
// tables need one directly behind their last used slot.
TypeRule endRecord() {
    TypeRule r{};
    setRuleName(r, "END4");
    r.element = kRuleTableEnd;
    return r;
}

std::string ruleName(const TypeRule* r) {
    char text[kRuleNameWidth + 1];
    ruleNameText(*r, text);
    return text;
}

// Falls back to the 1-based atom number when there is no label, so atom index 0 is reported as 1.
std::string atomLabel(const MmForceField* ff, int atom) {
    std::string s = ff ? atomLabelOf(*ff, atom) : std::string();
    if (s.empty()) s = std::to_string(atom + 1);
    return s;
}

// Step 4: an H or halogen with two single bonds, or a carbon with two single and one triple bond, stands
// for a bridge; its two partners are bonded to each other.
bool repairBridges(int n, const int32_t* element, zq::molecule::BondConnectionTable* ic,
                   const std::vector<AtomBonding>& b) {
    // The records in b are not refreshed inside the loop, so every atom is judged by its bonding
    // before the repair. A true result tells the caller that b is out of date and has to be
    // rebuilt.
    bool added = false;
    for (int i = 0; i < n; ++i) {
        const AtomBonding& a = b[static_cast<size_t>(i)];
        if (a.sigmaCount != 2) continue;
        const int z = element[i];
        const bool bridge = ((z == 1 || z == 9 || z == 17 || z == 35 || z == 53) && a.totalBonds == 2) ||
                            (z == 6 && a.totalBonds == 3 && a.tripleCount == 1);
        if (!bridge) continue;
        const int p = a.sigmaPartners[0], q = a.sigmaPartners[1];
        // Partner numbers are 1-based here and in the addIcBond call, while getIcBondValue takes
        // 0-based indices; hence the range 1 to n and the subtraction below.
        if (p < 1 || q < 1 || p > n || q > n) continue;
        // Partners that are already bonded are left alone, so an existing bond is neither doubled
        // nor changed.
        if (zq::molecule::getIcBondValue(ic, p - 1, q - 1) != 0) continue;
        const int one = 1;
        if (zq::molecule::addIcBond(ic, &p, &q, &one) == 0) added = true;
    }
    return added;
}

// Step 2: AROM rows into CHARMM's own descriptor list (nothing in the CHARMM typing reads aromaticity, but
// the rows are checked as the file promises).
int readAromRows(CharmmTables& t) {
    CharmmParams& p = t.params;
    FILE* f = p.file.get();
    if (!f) return kCharmmOk;
    // Starting from an empty list keeps rows of an earlier, unfinished load from being entered
    // twice.
    t.aromatic.clear();
    // Positions exist only for the first kCharmmSectionSlots openings, while the count is capped
    // here so that the loop stays inside sectionStart.
    const int opened = std::min(p.sectionCount[kCharmmArom], kCharmmSectionSlots);
    char line[kCharmmLineSize];
    for (int s = 0; s < opened; ++s) {
        if (std::fseek(f, p.sectionStart[kCharmmArom][s], SEEK_SET) != 0) continue;
        while (readLine(line, sizeof line, f)) {
            // This test has to come before the skip of '$' lines; otherwise the end mark would be
            // skipped too and reading would run on into the next section.
            if (strnicmpNoCase(line, "$END", 4) == 0) break;
            if (line[0] == '$' || line[0] == '#' || line[0] == '*') continue;
            char pattern[kCharmmLineSize] = "", type[kCharmmLineSize] = "";
            AromaticTypeDescriptor d{};
            // The width 133 leaves room for the terminator in the 134-byte buffers. The first five
            // fields are required; imCat, n5Anion and extra keep their zero when the row ends
            // early.
            const int got = std::sscanf(line, "%133s %133s %d %d %d %d %d %d", pattern, type, &d.element,
                                        &d.ringSize, &d.l5, &d.imCat, &d.n5Anion, &d.extra);
            if (got < 5) {
                printMsg("Couldn't parse line in AROM section.\n>> %s\n", line);
                return kCharmmFailed;
            }
            // The search begins behind END3, so a row can name a compiled extra rule such as SOD
            // or a rule appended from the file, but not one of the compiled element rules. The
            // first rule with the name is taken.
            const TypeRule* found = nullptr;
            for (int k = t.extraStart; k < kCharmmGeneralRules && t.typeRules[k].element != kRuleTableEnd;
                 ++k) {
                if (std::strncmp(t.typeRules[k].name, type, kRuleNameWidth) == 0) {
                    found = &t.typeRules[k];
                    break;
                }
            }
            if (!found) {
                printMsg("Couldn't not find type \"%s\" in SYMB section.", type);
                printMsg("Parsing line in AROM section.\n>> %s\n", line);
                return kCharmmFailed;
            }
            if (static_cast<int>(t.aromatic.size()) >= kMmffDescriptorSlots) {
                printMsg("Too many aromatic type descriptors\n");
                printMsg("  %d built in, now have %d.\n>> %s\n", 0, static_cast<int>(t.aromatic.size()),
                         line);
                return kCharmmFailed;
            }
            // The descriptor was zero-initialised and at most sizeof name - 1 bytes are copied, so
            // a longer pattern is cut but stays terminated.
            std::memcpy(d.name, pattern, std::min(std::strlen(pattern), sizeof d.name - 1));
            d.rule = *found;
            t.aromatic.push_back(d);
        }
    }
    return kCharmmOk;
}

// Candidate rule of a text hint, or null (step 11).
const TypeRule* textHintRule(const CharmmTables& t, const std::vector<AtomBonding>& b, int n, int atom,
                             const char* text) {
    // A hint starting with '+' or '-' is searched for as a part of the rule name, and the rule
    // must also fit the atom; the last such rule wins. Any other hint needs the whole name. Its
    // first namesake is taken even if it does not fit, and later namesakes replace it only when
    // they fit, so a full name can force a type on an atom. Unlike numericHintRule, the scan
    // starts at extraStart and never reaches the compiled element rules.
    const TypeRule* chosen = nullptr;
    const bool partial = text[0] == '+' || text[0] == '-';
    for (int k = t.extraStart; k < kCharmmGeneralRules; ++k) {
        const TypeRule& r = t.typeRules[k];
        // The end test comes before the skip of negative elements, which passes over separator
        // records inside the table.
        if (r.element == kRuleTableEnd) break;
        if (r.element < 0) continue;
        const std::string name = ruleName(&r);
        const bool fits = matchTypeRule(b.data(), n, b[static_cast<size_t>(atom)], r) != 0;
        if (partial) {
            if (name.find(text) != std::string::npos && fits) chosen = &r;
        } else if (name == text) {
            if (!chosen || fits) chosen = &r;
        }
    }
    return chosen;
}

const TypeRule* numericHintRule(const CharmmTables& t, const std::vector<AtomBonding>& b, int n, int atom,
                                int type) {
    // The element alone picks the table, because type numbers are looked up separately for
    // hydrogens and for other atoms.
    const bool hydrogen = b[static_cast<size_t>(atom)].element == 1;
    const TypeRule* table = hydrogen ? t.hydrogenRules : t.typeRules;
    const int size = hydrogen ? kCharmmHydrogenRules : kCharmmGeneralRules;
    const TypeRule* chosen = nullptr;
    for (int k = 0; k < size; ++k) {
        const TypeRule& r = table[k];
        if (r.element == kRuleTableEnd || (hydrogen && r.element <= -600)) break;
        if (r.typeNumber != type || r.element < 0) continue;
        const bool fits = matchTypeRule(b.data(), n, b[static_cast<size_t>(atom)], r) != 0;
        // Several rules may share a number. For type 64 the O2L row for sulphur is taken first,
        // and the O2L row for phosphorus replaces it if it fits the atom. If none fits, the first
        // row with the number is still returned, so the hint overrules the bonding pattern.
        if (!chosen || fits) chosen = &r;
    }
    return chosen;
}

}  // namespace

// Resets both tables to the compiled state, which also drops any rules appended from the file. The
// 25 general rows fill slots 0 to 24 and the end record goes to 25; the 10 hydrogen rows put
// theirs at 10.
void fillCompiledCharmmRules(CharmmTables& t) {
    int k = 0;
    for (const char* text : kGeneralRules) {
        t.typeRules[k] = compileRule(text);
        // END3 is row 20, so extraStart becomes 21, the CLA row.
        if (t.typeRules[k].element == kRuleBuiltInEnd) t.extraStart = k + 1;
        ++k;
    }
    t.compiledGeneral = k;
    for (int i = k; i < kCharmmGeneralRules; ++i) t.typeRules[i] = TypeRule{};
    // Written after the clearing loop, since slot k lies in the range that loop blanks.
    t.typeRules[k] = endRecord();
    k = 0;
    for (const char* text : kHydrogenRules) t.hydrogenRules[k++] = compileRule(text);
    t.compiledHydrogen = k;
    for (int i = k; i < kCharmmHydrogenRules; ++i) t.hydrogenRules[i] = TypeRule{};
    t.hydrogenRules[k] = endRecord();
}

int typeCharmmAtoms(CharmmParams& params, int n, const int32_t* element,
                    zq::molecule::BondConnectionTable* ic, uint32_t molFlags, const double* coords,
                    int32_t* atomType, char* typeLabel, double* atomFormalCharge, const char* hintTable,
                    int hintCount, MmForceField* ff) {
    (void)coords;
    // Rules are assigned in stages, and each later stage may overwrite an earlier one: element
    // blocks, extra rules, x-type rules, hydrogens, hints. The records hold pointers into the
    // shared tables, so those must not change until the types are copied out at the end. The bond
    // table ic may gain bonds from the bridge repair.
    CharmmTables& t = charmmTables();
    const int verbosity = mmPrintLevel(molFlags);
    const int printLevel = mmPrintLevel(ff);
    if (n <= 0 || !element || !atomType) return kCharmmOk;
    std::vector<AtomBonding> b;
    try {
        b.assign(static_cast<size_t>(n), AtomBonding{});
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate atoms list\n");
        return kCharmmNoMemory;
    }

    // AROM rows are read only while the load is unfinished; with the mark at 2 later calls skip
    // them. The rows are looked up in the rule table, so that must be filled first, and params
    // must be the one inside charmmTables(), which readAromRows uses.
    if (params.loadedMark < 2 && params.file) {
        const int status = readAromRows(t);
        if (status != kCharmmOk) return status;
    }
    // After this point a failing call leaves zeros in atomType, because types are stored only once
    // every atom has a rule.
    std::fill(atomType, atomType + n, 0);
    if (atomFormalCharge) std::fill(atomFormalCharge, atomFormalCharge + n, 0.0);
    if (verbosity >= 6) {
        printMsg("Dumping MMFF Rules\n");
        dumpMmffRules();
    }

    buildAtomBonding(n, element, ic, b.data(), 0, ff);
    if (repairBridges(n, element, ic, b)) {
        // The partner lists and counts predate the added bonds, so the records are cleared and
        // built anew before any rule is matched.
        b.assign(static_cast<size_t>(n), AtomBonding{});
        buildAtomBonding(n, element, ic, b.data(), 0, ff);
    }

    // Element pass (only section 0 has blocks).
    for (int i = 0; i < n; ++i) {
        for (const Block& blk : kBlocks) {
            if (element[i] != blk.element) continue;
            const TypeRule* r = findBestTypeRule(b.data(), n, t.typeRules, kCharmmGeneralRules, blk.start, i);
            if (r) b[static_cast<size_t>(i)].rule = r;
        }
    }
    // Extra rules, twice, so that rules on typed neighbours see the first round.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < n; ++i) {
            const TypeRule* r =
                findBestTypeRule(b.data(), n, t.typeRules, kCharmmGeneralRules, t.extraStart, i);
            AtomBonding& a = b[static_cast<size_t>(i)];
            // With equal priority the extra rule wins, so a rule from the file can replace a
            // compiled element rule without needing a higher priority.
            if (r && (!a.rule || r->priority >= a.rule->priority)) a.rule = r;
        }
    }

    // Atoms that nothing typed: x-type rules made by other typings may still fit; CHARMM makes none.
    int xTyped = 0;
    const TypeRule* xRules = xTypeRules();
    // The x-type table and its count are shared with other typings; the cap keeps the loop inside
    // the table.
    const int xCount = std::min(*xTypeRuleCount(), kXTypeCapacity);
    for (int i = 0; i < n; ++i) {
        AtomBonding& a = b[static_cast<size_t>(i)];
        // Hydrogens with one bond wait for the hydrogen stage, which needs the type of their
        // partner.
        if (a.rule || (element[i] == 1 && a.totalBonds == 1)) continue;
        ++xTyped;
        // There is no early exit, so the last matching x-type rule is the one kept.
        for (int k = 0; k < xCount; ++k)
            if (matchTypeRule(b.data(), n, a, xRules[k])) a.rule = &xRules[k];
        if (!a.rule) {
            printMsg("  Unknown atom type %s (%d).  Using X-type\n", atomLabel(ff, i).c_str(), i + 1);
            return kCharmmFailed;
        }
    }

    // Rings, kept in the record for the reports.
    std::vector<MmRing> rings;
    // One row of kFfRingsPerAtom entries per atom, with -1 marking an unused entry.
    std::vector<int32_t> atomRings(static_cast<size_t>(n) * kFfRingsPerAtom, -1);
    int nRings = 0, nFragments = 0;
    std::vector<int32_t> fragments, order;
    const char* labels = ff && ff->atomLabel ? ff->atomLabel : nullptr;
    const int status = zq::molecule::findRingsAndFragments(n, molFlags, ic, element, &rings, &fragments,
                                                           &order, atomRings.data(), &nRings, &nFragments,
                                                           labels, ff ? ff->labelStride : 0);
    if (status != 0) return status;

    // Hydrogens by their partner.
    for (int i = 0; i < n; ++i) {
        AtomBonding& a = b[static_cast<size_t>(i)];
        // Hydrogens with any other bonding keep whatever rule the stages above gave them.
        if (element[i] != 1 || a.sigmaCount != 1 || a.totalBonds != 1) continue;
        const int p = a.sigmaPartners[0];
        if (p < 1 || p > n) continue;
        const TypeRule* found = nullptr;
        // The rule is matched against the partner, not the hydrogen, so heavy atoms must be typed
        // by now. A hydrogen on a carbon typed 22 by CTL2 first matches the general HL row and
        // then HAL2, and ends with type 6. Hints come later and do not retype hydrogens, so a hint
        // that changes the partner leaves its hydrogens as they are.
        for (int k = 0; k < kCharmmHydrogenRules && t.hydrogenRules[k].element > -600; ++k)
            if (matchTypeRule(b.data(), n, b[static_cast<size_t>(p - 1)], t.hydrogenRules[k]))
                found = &t.hydrogenRules[k];
        if (!found) {
            if (verbosity >= 3)
                printMsg("Couldn't type hydrogen atom %s (%d).  Defaulting to H_.\n",
                         atomLabel(ff, i).c_str(), i + 1);
            // Row 0 is HL with type 1.
            found = &t.hydrogenRules[0];
        }
        a.rule = found;
    }

    // Hints.
    const int32_t* input = ff ? ff->inputType : nullptr;
    for (int i = 0; input && i < n; ++i) {
        if (element[i] == 0) continue;
        AtomBonding& a = b[static_cast<size_t>(i)];
        const int code = input[i];
        // Codes from -2000 down select a text from hintTable: -2001 is entry 0 and -2005 entry 4,
        // while -2000 gives index -1 and is refused below. Codes from -1001 to -1999 carry a type
        // number, so -1062 asks for type 62. Larger values are no hint.
        if (code < -1999) {
            const int index = -2001 - code;
            if (!hintTable || index >= hintCount || index < 0) {
                printMsg("WARNING: unknown hint for atom %s (%d)\n", atomLabel(ff, i).c_str(), index);
                continue;
            }
            // Hint entries have a fixed width and need no terminator of their own; the extra zero
            // byte supplies it.
            char text[kMmHintWidth + 1] = {};
            std::memcpy(text, hintTable + static_cast<size_t>(index) * kMmHintWidth, kMmHintWidth);
            const TypeRule* r = text[0] ? textHintRule(t, b, n, i, text) : nullptr;
            if (r) {
                a.rule = r;
                if (printLevel > 1)
                    printMsg("  Using hint '%s' for atom %4s(%4s)\n", text, atomLabel(ff, i).c_str(),
                             ruleName(r).c_str());
            } else {
                // A hint that cannot be used is only reported, and the atom keeps the rule it
                // already had.
                printMsg("  Cannot use hint '%s'for atom '%s'\n", text, atomLabel(ff, i).c_str());
            }
        } else if (code <= -1001) {
            const int type = -1000 - code;
            const TypeRule* r = numericHintRule(t, b, n, i, type);
            if (r) {
                a.rule = r;
                if (printLevel > 1)
                    printMsg("  Using hint '%d' for atom %4s(%4s)\n", type, atomLabel(ff, i).c_str(),
                             ruleName(r).c_str());
            } else {
                printMsg("  Cannot use hint '%d'for %s\n", type, atomLabel(ff, i).c_str());
            }
        }
    }

    for (int i = 0; i < n; ++i) {
        // Catches what the stages above let through, such as a hydrogen whose single bond is not a
        // sigma bond, or whose partner number is out of range.
        if (!b[static_cast<size_t>(i)].rule) {
            printMsg("  Unknown atom #%d.  Creating x-type\n", i + 1);
            return kCharmmFailed;
        }
    }
    for (int i = 0; i < n; ++i) {
        const TypeRule* r = b[static_cast<size_t>(i)].rule;
        atomType[i] = r->typeNumber;
        // Labels are fixed-width fields without an added terminator; readers must go by the width.
        if (typeLabel)
            std::memcpy(typeLabel + static_cast<size_t>(i) * kFfTypeLabelWidth, r->name, kRuleNameWidth);
    }
    if (ff) {
        // The ring data reaches the record only when typing succeeded, so a failed call leaves the
        // previous rings in place.
        ff->rings = std::move(rings);
        ff->nRings = nRings;
        ff->atomRings = std::move(atomRings);
    }
    // A negative result is still a success: -3 means that all atoms are typed, three of them by
    // x-type rules. Callers must treat only positive values as errors.
    return xTyped > 0 ? -xTyped : kCharmmOk;
}

}  // namespace zq::forcefield
