// The CHARMM parameter file, its process-wide tables and the CHARMM set-up (bond stretches, van der Waals).
#include "mechanics/forcefield/charmm_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mechanics/forcefield/ff_setups.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/job_files.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

// Reads the CHARMM parameter file into process-wide tables and turns a typed molecule into
// harmonic bond terms and van der Waals tables. A set-up takes the lock, loads the file if no
// earlier set-up completed a load, types the atoms, then looks up bond rules and pair values by
// type number. The file is used twice: one pass stores templates and van der Waals rows and notes
// where sections start, and the bond rows are read later from those positions. It must therefore
// stay open until the bond set-up is done.
constexpr int kPathLimit = 2048;
constexpr int kVdwTypeLimit = kCharmmVdwTypes;  // type numbers below this have a van der Waals record
// Harmonic bond terms hold k with E = (143.9325 / 2) k dr^2; CHARMM's E = K dr^2 needs k = 2 K / 143.9325.
constexpr double kHarmonicPerCharmmK = 2.0 / kCharmmBondUnit;

// Codes must be non-zero, because sectionCode returns 0 for a word that opens no section.
struct SectionWord {
    const char* word;
    int code;
};
const SectionWord kSections[] = {{"SYMB", kCharmmSymb},         {"HDEF", kCharmmHdef},
                                 {"AROM", kCharmmArom},         {"BONDS", kCharmmBonds},
                                 {"ANGLES", kCharmmAngles},     {"IMPROPER", kCharmmImproper},
                                 {"DIHEDRAL", kCharmmDihedral}, {"NONBONDED", kCharmmNonbonded}};
// Lines that begin with one of these words are neither counted nor parsed as rows.
const char* const kIgnoredWords[] = {"CUTNB", "NBFIX", "HBOND", "END"};

// Drops the line end so that a quoted line does not break the message it is printed in.
std::string lineText(const char* line) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The whole word has to agree, in either case: "bonds" opens a section, "BOND" does not.
int sectionCode(const char* word) {
    for (const SectionWord& s : kSections)
        if (stricmpNoCase(word, s.word) == 0) return s.code;
    return 0;
}

// Stops at a newline or the terminator, which lets the caller recognise an empty line.
const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    return p;
}

std::string typeName(const TypeDictionary* dict, int type) {
    if (!dict || type < 0 || type >= kDictTypes) return std::to_string(type);
    // A name may fill its slot without a terminator, hence the bounded length. Numbers outside the
    // dictionary are printed as numbers by the line above.
    return std::string(dict->namesByNumber[type], strnlen(dict->namesByNumber[type], kDictNameWidth));
}

// The dictionary of the compiled rules' names, and "DUM"; built once per process.
int buildDictionary(CharmmTables& t) {
    try {
        t.dictionary = std::make_unique<TypeDictionary>();
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for charmm dictionary\n");
        return kCharmmNoMemory;
    }
    TypeDictionary& d = *t.dictionary;
    d.nextFree = 1;
    auto enter = [&d](const TypeRule& r) {
        char name[kRuleNameWidth + 1];
        ruleNameText(r, name);
        // A name already entered with the same number is accepted as it is, so rules that share a
        // name and number do not fail.
        if (lookupTypeName(name, &d) == r.typeNumber) return true;
        return addTypeName(name, r.typeNumber, &d) >= 0;
    };
    for (int k = 0; k < t.compiledGeneral && k < kCharmmGeneralRules; ++k) {
        const TypeRule& r = t.typeRules[k];
        // Negative elements are table markers and carry no type name.
        if (r.element < 0) continue;
        if (!enter(r)) return kCharmmFailed;
    }
    for (int k = 0; k < t.compiledHydrogen; ++k)
        if (!enter(t.hydrogenRules[k])) return kCharmmFailed;
    if (addTypeName("DUM", 99, &d) < 0) return kCharmmFailed;
    return kCharmmOk;
}

// One NONBONDED row into the record of its type.
int readVdwRow(CharmmTables& t, const char* line) {
    char name[kCharmmLineSize] = "";
    double eps = 0.0, rmin = 0.0, eps14 = 0.0, rmin14 = 0.0;
    // The starred fields are read but neither stored nor counted, so got covers the name and four
    // values at most. The width 133 has to stay below kCharmmLineSize to leave room for the
    // terminator.
    const int got = std::sscanf(line, "%133s %*f %lf %lf %*f %lf %lf", name, &eps, &rmin, &eps14, &rmin14);
    if (got < 3) {
        printMsg("cannot parse template in VDW section\n>> %s\n", lineText(line).c_str());
        return kCharmmFailed;
    }
    // Missing 1-4 values fall back to the ordinary ones. A row "X 0.0 -0.08 2.06" gives got = 3,
    // so eps14 becomes -0.08 and rmin14 becomes 2.06.
    if (got < 4) eps14 = eps;
    if (got < 5) rmin14 = rmin;
    const int type = lookupTypeName(name, t.dictionary.get());
    // Records exist for type numbers below kVdwTypeLimit only; a larger number has nowhere to go.
    if (type < 1 || type >= kVdwTypeLimit) {
        printMsg("Bad type name '%s' on line:\n>>%s\n", name, lineText(line).c_str());
        return kCharmmFailed;
    }
    // The table is flat with kCharmmVdwWidth values per type number. A second row for the same
    // type overwrites the first.
    double* rec = &t.vdwTable[static_cast<size_t>(type) * kCharmmVdwWidth];
    rec[kCharmmEps] = eps;
    rec[kCharmmRminHalf] = rmin;
    rec[kCharmmEps14] = eps14;
    rec[kCharmmRminHalf14] = rmin14;
    return kCharmmOk;
}

// Appends one SYMB or HDEF template behind the table's rules and moves the end record.
int appendTemplate(TypeRule* table, int capacity, int& next, const char* fullFormat, const char* line) {
    // The last slot keeps the end record.
    if (next >= capacity - 1) {
        printMsg(fullFormat, capacity);
        printMsg(">> %s\n", lineText(line).c_str());
        return kCharmmFailed;
    }
    // Parsed into a local first, so a bad line leaves the table and its end record unchanged.
    TypeRule rule{};
    const int status = readTemplate(line, &rule, nullptr);
    if (status != kTemplateOk) return status;
    table[next++] = rule;
    // The end record has to follow the new template at once, since searches stop at it and slots
    // behind it may hold old content.
    table[next] = TypeRule{};
    setRuleName(table[next], "END4");
    table[next].element = kRuleTableEnd;
    return kCharmmOk;
}

// The BONDS rows of every recorded section.
int readBondRules(CharmmTables& t, uint32_t molFlags) {
    const int verbosity = mmPrintLevel(molFlags);
    CharmmParams& p = t.params;
    const int rows = p.lineCount[kCharmmBonds];
    if (verbosity >= 6) printMsg("   Reading in %d bond-stretch rules\n", rows);
    // Clearing first keeps a repeated read from adding the rows twice.
    t.bondRules.clear();
    try {
        t.bondRules.reserve(static_cast<size_t>(std::max(rows, 1)));
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in bond type data\n");
        return kCharmmNoMemory;
    }
    FILE* f = p.file.get();
    if (!f) return kCharmmOk;
    char line[kCharmmLineSize];
    // The counter runs on past the positions that were stored, so it is cut to the number of slots
    // before it is used as an index limit.
    const int opened = std::min(p.sectionCount[kCharmmBonds], kCharmmSectionSlots);
    for (int s = 0; s < opened; ++s) {
        if (std::fseek(f, p.sectionStart[kCharmmBonds][s], SEEK_SET) != 0) continue;
        while (readLine(line, sizeof line, f)) {
            const char* q = skipBlanks(line);
            // An empty line ends the section.
            if (*q == '\0' || *q == '\n') break;
            if (*q == '#' || *q == '*' || *q == '!') continue;
            // The two named markers have to be tested before the general skip of '$' lines below,
            // which would otherwise swallow them.
            if (strnicmpNoCase(line, "$END", 4) == 0) break;
            // Rows behind the extension marker exist only for molecules with extensions.
            if (strnicmpNoCase(line, "$EXTEND", 7) == 0 && !(molFlags & kMmFfFallback)) break;
            if (line[0] == '$') continue;
            char a[kCharmmLineSize] = "", b[kCharmmLineSize] = "";
            // A section that runs into the next one without a blank line ends there.
            if (std::sscanf(line, "%133s", a) == 1 && (sectionCode(a) != 0 || stricmpNoCase(a, "END") == 0))
                break;
            double k = 0.0, r0 = 0.0;
            const int got = std::sscanf(line, "%133s %133s %lf %lf", a, b, &k, &r0);
            const int ta = got >= 2 ? lookupTypeName(a, t.dictionary.get()) : -1;
            const int tb = got >= 2 ? lookupTypeName(b, t.dictionary.get()) : -1;
            // Types below 1 were not found. The row count of the first pass is also the upper
            // limit here, so the vector does not outgrow its reservation.
            if (got < 4 || ta < 1 || tb < 1 || static_cast<int>(t.bondRules.size()) >= rows) {
                printMsg("Couldn't parse line in BOND section.\n>> %s\n", lineText(line).c_str());
                return kCharmmFailed;
            }
            CharmmBondRule rule;
            // Stored with the smaller type first, so a row "7 3" and a bond "3-7" meet in one
            // comparison.
            rule.typeLow = std::min(ta, tb);
            rule.typeHigh = std::max(ta, tb);
            // Kept divided by the unit; setupCharmmBondsAndVdw multiplies it back.
            rule.k = k / kCharmmBondUnit;
            rule.r0 = r0;
            t.bondRules.push_back(rule);
        }
    }
    return kCharmmOk;
}

// Takes a zero-based atom, but the numbers written to list are one-based. A rejected argument
// counts as no neighbours, and list needs room for kIcMaxListed entries.
int neighbourList(const zq::molecule::BondConnectionTable* ic, int atom, int* list) {
    int count = 0;
    const int one = atom + 1;
    if (zq::molecule::getIcNeighbours(ic, &one, &count, list) == zq::molecule::kIcBadArgument) return 0;
    return std::min(count, zq::molecule::kIcMaxListed);
}

// Without angle and torsion terms nothing else tells the non-bonded code which pairs are 1-3 (excluded)
// and which are 1-4: both come from the bond terms here.
void markShortRangePairs(MmForceField& ff, int nTerms) {
    const int n = ff.nAtoms;
    // A positive keyBase means the set is already in use, and pairs entered earlier are kept.
    if (ff.pairsShortExtra.keyBase <= 0) zq::molecule::initAtomPairSet(ff.pairsShortExtra, n, 16);
    if (ff.pairs14Extra.keyBase <= 0) zq::molecule::initAtomPairSet(ff.pairs14Extra, n, 16);
    // Neighbour lists come from the bond terms, not from the connection table, so bonds that made
    // no term do not count.
    std::vector<std::vector<int>> bonded(static_cast<size_t>(std::max(n, 0)));
    for (int t = 0; t < nTerms; ++t) {
        const int i = ff.bondAtoms[2 * static_cast<size_t>(t)],
                  j = ff.bondAtoms[2 * static_cast<size_t>(t) + 1];
        bonded[static_cast<size_t>(i)].push_back(j);
        bonded[static_cast<size_t>(j)].push_back(i);
    }
    auto isBonded = [&bonded](int a, int b) {
        const auto& l = bonded[static_cast<size_t>(a)];
        return std::find(l.begin(), l.end(), b) != l.end();
    };
    auto isOneThree = [&bonded, &isBonded](int a, int b) {
        for (int m : bonded[static_cast<size_t>(a)])
            if (isBonded(m, b)) return true;
        return false;
    };
    // Two neighbours of one atom j form a 1-3 pair unless they are bonded themselves, as in a
    // three-membered ring. In a chain 0-1-2-3 this gives 0-2 and 1-3.
    for (int j = 0; j < n; ++j) {
        const auto& l = bonded[static_cast<size_t>(j)];
        for (size_t x = 0; x < l.size(); ++x)
            for (size_t y = x + 1; y < l.size(); ++y)
                if (!isBonded(l[x], l[y])) zq::molecule::addAtomPair(ff.pairsShortExtra, l[x], l[y]);
    }
    // Takes the term j-k as the middle bond and pairs the outer neighbours: in the chain 0-1-2-3
    // the bond 1-2 gives the pair 0-3.
    for (int t = 0; t < nTerms; ++t) {
        const int j = ff.bondAtoms[2 * static_cast<size_t>(t)],
                  k = ff.bondAtoms[2 * static_cast<size_t>(t) + 1];
        for (int i : bonded[static_cast<size_t>(j)]) {
            if (i == k) continue;
            for (int l : bonded[static_cast<size_t>(k)]) {
                // Small rings make the ends closer than 1-4: the same atom in a three-membered
                // ring, bonded in a four-membered one, 1-3 in a five-membered one. The closer
                // relation takes precedence.
                if (l == j || l == i || isBonded(i, l) || isOneThree(i, l)) continue;
                zq::molecule::addAtomPair(ff.pairs14Extra, i, l);
            }
        }
    }
}

}  // namespace

CharmmTables& charmmTables() {
    static CharmmTables tables;  // process-wide; every user holds charmmLock()
    return tables;
}

// The mutex is not recursive, so code that holds it must not call setupCharmmForceField or
// freeCharmmParams, which both lock it.
std::mutex& charmmLock() {
    static std::mutex lock;
    return lock;
}

// One pass over the file. SYMB, HDEF and NONBONDED rows go straight into their tables, while rows
// of the other sections are only counted and their sections' positions noted. The compiled rules
// must have been filled before the call, and the rule arrays must be those of charmmTables(). The
// file stays open on return, also after a bad row, and the caller closes it.
int readCharmmParams(CharmmParams& params, TypeRule* generalRules, TypeRule* hydrogenRules,
                     uint32_t molFlags) {
    CharmmTables& t = charmmTables();
    const int mark = params.loadedMark;
    params.file.reset();
    std::memset(params.sectionStart, 0, sizeof params.sectionStart);
    std::memset(params.sectionCount, 0, sizeof params.sectionCount);
    std::memset(params.lineCount, 0, sizeof params.lineCount);
    params.loadedMark = mark;

    char path[kPathLimit] = "";
    getJobFilePathN("CHARMM", path, nullptr, kPathLimit);
    // Binary mode makes the positions from ftell plain byte offsets that fseek can return to
    // later.
    params.file.reset(std::fopen(path, "rb"));
    if (!params.file) {
        printMsg("Error opening CHARMM parameter file\n");
        return kCharmmFailed;
    }
    if (mmPrintLevel(molFlags) >= 6) printMsg("  Reading '%s' for CHARMM parameters\n", path);

    // The dictionary doubles as the sign that the one-time allocations are done, so the van der
    // Waals table is created along with it.
    if (!t.dictionary) {
        try {
            t.vdwTable.assign(static_cast<size_t>(kCharmmVdwTypes) * kCharmmVdwWidth, 0.0);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate memory for charmm dictionary\n");
            return kCharmmNoMemory;
        }
        const int status = buildDictionary(t);
        if (status != kCharmmOk) {
            // A partly filled dictionary would be taken for a finished one by the next read.
            t.dictionary.reset();
            return status;
        }
    }
    // A read starts from the compiled rules and no van der Waals rows.
    std::fill(t.vdwTable.begin(), t.vdwTable.end(), 0.0);
    // Counting restarts at the compiled rules, so templates of an earlier read are overwritten
    // rather than followed by a second copy.
    int nextGeneral = t.compiledGeneral, nextHydrogen = t.compiledHydrogen;
    fillCompiledCharmmRules(t);

    FILE* f = params.file.get();
    char line[kCharmmLineSize];
    int section = 0;
    while (readLine(line, sizeof line, f)) {
        char word[kCharmmLineSize] = "";
        // Empty lines have no word and are skipped without closing the section.
        if (std::sscanf(line, "%133s", word) != 1) continue;
        if (word[0] == '!' || word[0] == '#' || word[0] == '*') continue;
        const int code = sectionCode(word);
        if (code != 0) {
            // Counted even when no slot is left; readBondRules allows for that.
            const int opened = params.sectionCount[code]++;
            if (opened < kCharmmSectionSlots) {
                // The heading has just been read, so this is the position of the first line below
                // it.
                params.sectionStart[code][opened] = std::ftell(f);
            } else {
                printMsg("Too many (%d) seperate '%s' sections\n", kCharmmSectionSlots, word);
            }
            section = code;
            continue;
        }
        // The marker ends a file for molecules without extensions; for the others it is no row.
        if (strnicmpNoCase(word, "$EXTEND", 7) == 0) {
            if (!(molFlags & kMmFfFallback)) break;
            continue;
        }
        bool ignored = false;
        for (const char* w : kIgnoredWords) ignored = ignored || stricmpNoCase(word, w) == 0;
        // Text before the first heading belongs to no section.
        if (ignored || section == 0) continue;
        // For BONDS this count sizes the rule table and limits it later on.
        ++params.lineCount[section];
        int status = kCharmmOk;
        if (section == kCharmmSymb) {
            status = appendTemplate(generalRules, kCharmmGeneralRules, nextGeneral,
                                    "Too many general atomic types (%d)\n", line);
        } else if (section == kCharmmHdef) {
            status = appendTemplate(hydrogenRules, kCharmmHydrogenRules, nextHydrogen,
                                    "Too many general hydrogen types (%d)\n", line);
        } else if (section == kCharmmNonbonded) {
            status = readVdwRow(t, line);
        }
        if (status != kCharmmOk) return status;
    }
    return kCharmmOk;
}

// Builds the bond terms and van der Waals tables from ff->atomType, which must already be filled,
// and from the record's connection table. The bond terms come first, because the excluded and 1-4
// pairs are derived from them. The caller must hold charmmLock().
int setupCharmmBondsAndVdw(CharmmParams& params, uint32_t molFlags, MmForceField* ff) {
    CharmmTables& t = charmmTables();
    const int verbosity = mmPrintLevel(molFlags);
    const int n = ff->nAtoms;
    const auto* ic = ff->icTable;
    const int capacity = std::max(ff->termCapacity, 1);
    // Sized for the capacity, not for the terms found; only the first nHarmBondTerms entries are
    // meaningful afterwards.
    try {
        ff->bondAtoms.assign(2 * static_cast<size_t>(capacity), 0);
        ff->bondK.assign(static_cast<size_t>(capacity), 0.0);
        ff->bondR0.assign(static_cast<size_t>(capacity), 0.0);
        ff->bondClass.assign(static_cast<size_t>(capacity), 0);
        ff->atomFirstBond.assign(static_cast<size_t>(std::max(n, 1)), -1);
        ff->atomCharge.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in bond tables\n");
        return kCharmmNoMemory;
    }
    // Once a set-up has completed, the rules stay in memory and no file is open, so they are
    // reused as they are.
    if (params.loadedMark < 2) {
        const int status = readBondRules(t, molFlags);
        if (status != kCharmmOk) return status;
    }

    const int32_t* type = ff->atomType.data();
    auto hasElement = [ff](int a) { return ff->element && ff->element[a] != 0; };
    int list[zq::molecule::kIcMaxListed + 1];
    int nTerms = 0, oopEstimate = 0;
    for (int i = 0; i < n; ++i) {
        const int count = neighbourList(ic, i, list);
        int bound = 0;
        for (int m = 0; m < count; ++m) {
            const int j = list[m] - 1;
            // Only real bonds to atoms with an element count here; neighbours with a value of 0 or
            // less, or without element, do not.
            if (j >= 0 && j < n && hasElement(j) && zq::molecule::getIcBondValue(ic, i, j) > 0) ++bound;
        }
        // An atom with exactly three such bonds is a possible out-of-plane centre. The total only
        // goes into oopCapacity; no such terms are built here.
        if (bound == 3) ++oopEstimate;
        for (int m = 0; m < count; ++m) {
            const int j = list[m] - 1;
            // Taking only partners with a higher index makes one term per bond and keeps the terms
            // grouped by their first atom.
            if (j <= i || j >= n) continue;
            const int value = zq::molecule::getIcBondValue(ic, i, j);
            if (value < 0) {
                printMsg("WARNING: Ligand Points not implemented in CHARMM\n");
                return kCharmmFailed;
            }
            if (value == 0) continue;
            const int lo = std::min(type[i], type[j]), hi = std::max(type[i], type[j]);
            // The first rule for the pair wins if the file lists it more than once.
            const auto rule = std::find_if(
                t.bondRules.begin(), t.bondRules.end(),
                [lo, hi](const CharmmBondRule& r) { return r.typeLow == lo && r.typeHigh == hi; });
            if (rule == t.bondRules.end()) {
                printMsg("WARNING: no parameters for bond '%s'-'%s'\n",
                         typeName(t.dictionary.get(), lo).c_str(), typeName(t.dictionary.get(), hi).c_str());
                return kCharmmFailed;
            }
            // Tested before the writes below, since the arrays end at capacity.
            if (nTerms >= capacity) {
                printMsg("Warning: Too many bonds: %d > %d\n", nTerms + 1, capacity);
                return kCharmmNoMemory;
            }
            const size_t u = static_cast<size_t>(nTerms);
            ff->bondAtoms[2 * u] = i;
            ff->bondAtoms[2 * u + 1] = j;
            ff->bondClass[u] = value;
            // With K = 340 and a unit of 143.9325 the rule holds 2.3622 and the term gets 4.7244;
            // half the unit times 4.7244 is 340 again.
            ff->bondK[u] = rule->k * kCharmmBondUnit * kHarmonicPerCharmmK;
            ff->bondR0[u] = rule->r0;
            // Bonds 0-1, 0-2 and 1-2 become terms 0, 1 and 2. Atom 0 then starts at term 0 and
            // atom 1 at term 2, while atom 2 is first in no term and keeps -1.
            if (ff->atomFirstBond[static_cast<size_t>(i)] < 0)
                ff->atomFirstBond[static_cast<size_t>(i)] = nTerms;
            ++nTerms;
        }
    }

    markShortRangePairs(*ff, nTerms);

    // Van der Waals classes: distinct types by first appearance.
    std::vector<int> classTypes;
    ff->vdwClass.assign(static_cast<size_t>(std::max(n, 1)), 0);
    for (int i = 0; i < n; ++i) {
        // Types 5, 3, 5 give classes 0, 1, 0. The tables then grow with the types in this molecule
        // and not with the range of type numbers.
        auto it = std::find(classTypes.begin(), classTypes.end(), type[i]);
        if (it == classTypes.end()) it = classTypes.insert(classTypes.end(), type[i]);
        ff->vdwClass[static_cast<size_t>(i)] = static_cast<int32_t>(it - classTypes.begin());
    }
    const int nc = static_cast<int>(classTypes.size());
    // A square table with at least one cell, so it is not empty for a molecule without atoms.
    const size_t cells = static_cast<size_t>(std::max(nc, 1)) * static_cast<size_t>(std::max(nc, 1));
    try {
        ff->vdwRTable.assign(cells, 0.0);
        ff->vdwEpsTable.assign(cells, 0.0);
        ff->vdwPairTable.assign(3 * cells, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space for VDW tables\n");
        return kCharmmNoMemory;
    }
    // Null for a type number that has no slot in the table; the pair loop then uses zeros for it.
    auto record = [&t](int ty) -> const double* {
        if (ty < 0 || ty >= kVdwTypeLimit || t.vdwTable.empty()) return nullptr;
        return &t.vdwTable[static_cast<size_t>(ty) * kCharmmVdwWidth];
    };
    for (int ty : classTypes) {
        const double* r = record(ty);
        // A type without NONBONDED row has no van der Waals interaction.
        if (!r || (r[kCharmmEps] == 0.0 && r[kCharmmRminHalf] == 0.0))
            printMsg("WARNING: no van der Waals parameters for type '%s'\n",
                     typeName(t.dictionary.get(), ty).c_str());
    }

    if (verbosity >= 3) {
        printMsg("\nBond-Stretch Terms Used: (K*dr^2)\n");
        for (int k = 0; k < nTerms; ++k) {
            const size_t u = static_cast<size_t>(k);
            // Dividing by the conversion factor prints K in the file's own terms again.
            printMsg("%5d : %4s -%4s (%2d) -> %8.4f * (Rij - %8.4f)^2 ", k + 1,
                     atomLabelOf(*ff, ff->bondAtoms[2 * u]).c_str(),
                     atomLabelOf(*ff, ff->bondAtoms[2 * u + 1]).c_str(), ff->bondClass[u],
                     ff->bondK[u] / kHarmonicPerCharmmK, ff->bondR0[u]);
            printMsg(" \n");
        }
        printMsg("\nPossible Vdw-Type Pairs:  eps*       Rij*  (Lennard-Jones 6-12)\n");
    }
    for (int a = 0; a < nc; ++a) {
        // Only cells with a <= b are filled and the mirrored ones stay 0, so a lookup needs the
        // smaller class first. With three classes the pair 1, 2 is in cell 1 * 3 + 2 = 5.
        for (int b = a; b < nc; ++b) {
            const double* ra = record(classTypes[static_cast<size_t>(a)]);
            const double* rb = record(classTypes[static_cast<size_t>(b)]);
            // The file holds half distances per type, so they add up: 2.0 and 1.5 give 3.5.
            const double rStar = (ra ? ra[kCharmmRminHalf] : 0.0) + (rb ? rb[kCharmmRminHalf] : 0.0);
            const double product = (ra ? ra[kCharmmEps] : 0.0) * (rb ? rb[kCharmmEps] : 0.0);
            // Geometric mean of the depths. Two negative file values have a positive product:
            // -0.08 and -0.02 give 0.04. A zero or a mixed sign gives no interaction.
            const double eps = product > 0.0 ? std::sqrt(product) : 0.0;
            const size_t cell = static_cast<size_t>(a) * static_cast<size_t>(nc) + static_cast<size_t>(b);
            ff->vdwRTable[cell] = rStar;
            ff->vdwEpsTable[cell] = eps;
            if (verbosity >= 3)
                printMsg("%5d : %3d -%3d => %10.5f , %8.4f A\n", static_cast<int>(cell) + 1,
                         classTypes[static_cast<size_t>(a)], classTypes[static_cast<size_t>(b)], eps, rStar);
        }
    }

    ff->nBondTerms = 0;
    // All bonds are counted as harmonic terms, and the counts left at zero keep leftovers of
    // another set-up from being evaluated.
    ff->nHarmBondTerms = nTerms;
    ff->nVdwClasses = nc;
    ff->oopCapacity = oopEstimate;
    ff->nAngleTerms = ff->nAngleSlots = ff->nHarmAngleTerms = ff->nOopTerms = ff->nTorsionTerms = 0;
    return kCharmmOk;
}

// Drops the bond rules and closes the file. With the mark back at 0 the next set-up reads the file
// again, while the dictionary and the van der Waals table stay allocated and are reused.
void freeCharmmParams() {
    std::lock_guard<std::mutex> hold(charmmLock());
    printMsg("DEBUG: charmm parameters not freed!\n");
    CharmmTables& t = charmmTables();
    t.bondRules.clear();
    t.params.file.reset();
    t.params.loadedMark = 0;
}

// Runs load, typing and term building under one lock held to the end, because the tables and the
// open file are shared by the process. It returns kCharmmOk even if some atoms are outside the
// parameter set, and reports that through extended.
int setupCharmmForceField(int& n, const int32_t* element, int32_t* atomType,
                          zq::molecule::BondConnectionTable* ic, const double* coords, uint32_t& molFlags,
                          int& extended, MmForceField* ff) {
    extended = 0;
    if (!ff) return kCharmmFailed;
    std::lock_guard<std::mutex> hold(charmmLock());
    CharmmTables& t = charmmTables();
    CharmmParams& params = t.params;
    // Has to come before the read, which builds its dictionary from the compiled rules and appends
    // behind them.
    if (t.compiledGeneral == 0) fillCompiledCharmmRules(t);
    // A failed load is read again by the next set-up rather than used half-read.
    if (params.loadedMark < 2) {
        // Mark 1 stands for a load under way and 2 for a complete one. It is raised only at the
        // end, because the bond rules are read during the set-up itself.
        params.loadedMark = 1;
        const int status = readCharmmParams(params, t.typeRules, t.hydrogenRules, molFlags);
        if (status != kCharmmOk) {
            printMsg("Error finding charmm parameters\n");
            params.file.reset();
            extended = 1;
            return kCharmmFailed;
        }
    }
    const size_t atoms = static_cast<size_t>(std::max(n, 0));
    try {
        ff->atomFormalCharge.assign(std::max<size_t>(atoms, 1), 0.0);
        // A buffer that is already large enough is kept.
        if (ff->typeLabel.size() < atoms * kFfTypeLabelWidth)
            ff->typeLabel.assign(atoms * kFfTypeLabelWidth, '\0');
    } catch (const std::bad_alloc&) {
        printMsg("Unable to create memory for Merck Charges\n");
        return kCharmmNoMemory;
    }
    MmMolecule* mol = ff->molecule;
    // CHARMM keeps 1-4 pairs whole (its separate 1-4 van der Waals values have no place in the pair tables).
    if (mol) {
        // A negative option means not set and gives the full 1.0; 0 is a valid choice that
        // switches the 1-4 term off.
        mol->elec14Scale = mol->options.scale14Elec >= 0.0 ? mol->options.scale14Elec : 1.0;
        mol->vdw14Scale = mol->options.scale14Vdw >= 0.0 ? mol->options.scale14Vdw : 1.0;
    }
    const char* hints = mol && !mol->hintNames.empty() ? mol->hintNames.data() : nullptr;
    // The names lie back to back in records of kMmHintWidth characters, so the length divided by
    // the width is their number.
    const int hintCount = mol ? static_cast<int>(mol->hintNames.size() / kMmHintWidth) : 0;
    const int typed =
        typeCharmmAtoms(params, n, element, ic, molFlags, coords, atomType, ff->typeLabel.data(),
                        ff->atomFormalCharge.data(), hints, hintCount, ff);
    // A negative result is the count of atoms without parameters, and the set-up goes on. Only a
    // positive one is an error.
    if (typed < 0) {
        if (mmPrintLevel(ff) > 1)
            printMsg("Notice: %d atoms are not found in current parameter set\n", -typed);
        extended = 1;
    } else if (typed > 0) {
        printMsg("Error in assigning types\n");
        params.file.reset();
        return typed == kCharmmNoMemory ? kCharmmNoMemory : kCharmmFailed;
    }
    // The bond set-up reads the types from the record, so they are copied there if the caller
    // typed into an array of its own.
    if (ff->atomType.data() != atomType && ff->atomType.size() >= atoms)
        std::copy(atomType, atomType + atoms, ff->atomType.begin());
    const int status = setupCharmmBondsAndVdw(params, molFlags, ff);
    if (status != kCharmmOk) {
        printMsg("Error finding parameters\n");
        params.file.reset();
        return status == kCharmmNoMemory ? kCharmmNoMemory : kCharmmFailed;
    }
    // Added after the bond set-up, which assigns this field and would wipe out an earlier
    // addition.
    ff->oopCapacity += ff->nConsByKind[3];
    params.file.reset();
    // Reached only when the templates and the bond rules were both read without error, so later
    // set-ups can skip the file.
    if (params.loadedMark == 1) params.loadedMark = 2;
    printMsg(
        "Notice: CHARMM angle, out-of-plane and torsion terms are not built; "
        "the energy holds bond stretches and van der Waals terms only\n");
    return kCharmmOk;
}

}  // namespace zq::forcefield
