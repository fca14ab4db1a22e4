// AMBER term rules from the parameter file's term sections and the bonded terms, charges and van der Waals
// classes they give a molecule.
#include "mechanics/forcefield/amber_terms.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/vec_math.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/rings.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::ffFamily;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

// Where a bond without a rule is tolerated and the file has fewer than two BOND rules,
// setupAmberBonds takes this constant. It is in the stored unit, as the rule constants are: 300 /
// 71.96625 is about 4.17 mdyn/Å.
constexpr double kDefaultBondK = 300.0 * kAmberBondFactor;  // a bond without rule when the file has < 2
constexpr double kMdyn = 143.9325;

// Names the section kind a line comes from, because the kinds differ in which lines are passed
// over instead of parsed.
enum class Skip { kBond, kPbci, kAngle, kTorsion };

// BOND and PBCI lines may be indented, so their first non-blank character decides and blank lines
// drop out. In the other sections the character in column one decides, and of those TOR alone
// passes over empty lines; an empty ANGLE or OOP line goes on to the parser and counts as a rule
// line. Reading line[0] of an empty string is defined and gives the terminating zero.
bool skipped(const std::string& line, Skip mode) {
    const char* p = line.c_str();
    if (mode == Skip::kBond || mode == Skip::kPbci) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p || *p == '\n' || *p == '!' || *p == '#' || *p == '*') return true;
        return mode == Skip::kBond && line[0] == '$';
    }
    if (line[0] == '#' || line[0] == '*' || line[0] == '$') return true;
    return mode == Skip::kTorsion && (line.empty() || line[0] == '\n');
}

// Calls fn(line, ordinal) for every rule line of every section of the code, in file order. A section whose
// "$END" is missing runs on into what follows; reading stops with status 6 once more lines were read than
// the loader counted for the code.
template <typename Fn>
int forEachRuleLine(AmberStatics& s, int code, const char* kind, Skip mode, Fn fn) {
    const AmberFileState& f = s.file;
    // Runs on across all sections of the code, since lineCount is one total per code and not a
    // count per section.
    int read = 0;
    // The ordinal o is both the index into the section tables, hence the second bound, and the
    // number handed to fn, which the ANGLE and OOP readers use to pick the section's own rule
    // table.
    for (int o = 0; o < f.sectionCount[code] && o < kAmberSectionsPerCode; ++o) {
        const int file = f.sectionFile[code][o];
        if (file < 0 || file >= kAmberFiles || !f.open[file]) continue;
        const std::vector<std::string>& lines = f.lines[file];
        // sectionLine already points behind "$BEGIN", so the first line looked at is the first one
        // of the section's contents.
        for (size_t li = static_cast<size_t>(std::max(f.sectionLine[code][o], 0)); li < lines.size(); ++li) {
            const std::string& line = lines[li];
            // This test has to come before skipped(), which drops lines starting with '$' in all
            // modes but PBCI; the other way round the end of the section would be passed over and
            // reading would run into the next one.
            if (amberStartsNoCase(line.c_str(), "$END")) break;
            if (skipped(line, mode)) continue;
            // With a count of 3 the first three rule lines reach fn and a fourth ends the read
            // with status 6. Lines passed over above do not count.
            if (++read > f.lineCount[code]) {
                printMsg("More lines in the %s sections than counted (a missing $END?)\n>> %s\n", kind,
                         amberLineText(line).c_str());
                return kAmberFailed;
            }
            // A callback that wants to ignore a line returns kAmberOk; any other status ends the
            // whole read and becomes the reader's result.
            const int rc = fn(line, o);
            if (rc != kAmberOk) return rc;
        }
    }
    return kAmberOk;
}

// Neighbours (0-based) of a 0-based atom with their bond values.
struct Neighbour {
    int atom;
    int value;
};
// The connection table counts atoms from 1 and takes its arguments by address, so the atom goes in
// as atom + 1 and the neighbours come back reduced by 1. List entries below 1 name no atom and are
// dropped. The result keeps the table's order, which fixes the order in which the set-up functions
// create their terms.
std::vector<Neighbour> neighboursOf(const zq::molecule::BondConnectionTable* ic, int atom) {
    std::vector<Neighbour> out;
    int list[zq::molecule::kIcMaxListed + 1] = {};
    int count = 0;
    const int a1 = atom + 1;
    zq::molecule::getIcNeighbours(ic, &a1, &count, list);
    for (int k = 0; k < count; ++k) {
        if (list[k] < 1) continue;
        out.push_back({list[k] - 1, zq::molecule::findIcBond(ic, &a1, &list[k])});
    }
    return out;
}

// An atom outside the type array gives type 0, so callers can look up any neighbour without a
// bounds check of their own. Negative types are possible too and are handled apart, as in the van
// der Waals tables.
int typeAt(const MmForceField& ff, int atom) {
    return atom >= 0 && static_cast<size_t>(atom) < ff.atomType.size()
               ? ff.atomType[static_cast<size_t>(atom)]
               : 0;
}
// False for element number 0 as well as for a missing element array or an index out of range. Such
// atoms still get bonds and angles, but they take no charge increments and are left out when a
// centre's three neighbours are counted for an improper.
bool hasElement(const MmForceField& ff, int atom) {
    return ff.element && atom >= 0 && atom < ff.nAtoms && ff.element[atom] != 0;
}
// The array marks free atoms, so 0 means frozen; without the array no atom counts as frozen. Terms
// made up entirely of frozen atoms may lack a rule when kMmFrozenAtoms is set.
bool frozen(const MmForceField& ff, int atom) {
    return ff.atomFree && atom >= 0 && atom < ff.nAtoms && ff.atomFree[atom] == 0;
}
// Falls back to the atom's number counted from 1, so a message or table row still identifies an
// atom that has no label.
std::string label(const MmForceField& ff, int atom) {
    std::string l = atomLabelOf(ff, atom);
    return l.empty() ? std::to_string(atom + 1) : l;
}
std::string typeText(int type) {
    return amberTypeName(type);
}

// Coordinates lie as consecutive x, y, z triples, so atom a starts at 3 * a; atom 4 starts at
// element 12.
double distance(const double* x, int a, int b) {
    return zq::geometry::getDistance(x + 3 * a, x + 3 * b);
}

// The angle at the middle atom b. The result is stored as theta0 next to rule angles that were
// converted to radians, so it has to be in radians as well.
double angleAt(const double* x, int a, int b, int c) {
    return zq::geometry::getAngle(x + 3 * a, x + 3 * b, x + 3 * c);
}

// Bond terms are stored with the lower atom first, hence the min and max. Callers pass the count
// of the bonds proper, which keeps the 1-3 stretches appended behind them out of the search. A
// negative result means no such bond; before setupAmberBonds has sized atomFirstBond that is the
// answer for every pair.
int bondTermOf(const MmForceField& ff, int nBonds, int a, int b) {
    if (ff.atomFirstBond.size() < static_cast<size_t>(ff.nAtoms)) return -1;
    return findBondTerm(std::min(a, b), std::max(a, b), ff.bondAtoms.data(), nBonds, ff.atomFirstBond.data());
}

// One entry per centre type from 0 to maxType + 20, each -1 for "no rule yet". The size depends on
// the highest type number, so the types must be loaded before the ANGLE and OOP rules are read.
std::vector<int> centreIndex(int maxType) {
    return std::vector<int>(static_cast<size_t>(std::max(maxType, 0) + 21), -1);
}

}  // namespace

// ---- Rule readers ---------------------------------------------------------------------------------------

int readAmberBondRules(AmberStatics& s) {
    // Both lists are emptied first, so a repeated read cannot double the rules. Lines are appended
    // in file order and setupAmberBonds searches from the back, which makes a later line for the
    // same pair of types override an earlier one.
    AmberRuleTables& r = s.rules;
    r.bonds.clear();
    r.pbci.clear();
    int rc = forEachRuleLine(s, kAmberSecBond, "BOND", Skip::kBond, [&](const std::string& line, int) {
        int t[2] = {0, 0};
        int pos = 0;
        double k = 0.0, r0 = 0.0;
        const int n = parseAmberParamLine(line.c_str(), s.dict.get(), t, 2, &pos);
        // A line needs two type names with numbers of at least 1 and, from where the names end,
        // both the force constant and the length. Anything less ends the read with a message
        // showing the line.
        if (n < 2 || t[0] <= 0 || t[1] < 1 || std::sscanf(line.c_str() + pos, "%lf %lf", &k, &r0) != 2) {
            printMsg("Couldn't parse line in BOND section.\n>> %s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // The pair is stored in ascending order because the look-up compares it with the sorted
        // types of a bond. The constant is converted here once: 340 in the file becomes about
        // 4.724.
        r.bonds.push_back({std::min(t[0], t[1]), std::max(t[0], t[1]), k * kAmberBondFactor, r0});
        return static_cast<int>(kAmberOk);
    });
    if (rc != kAmberOk) return rc;
    const size_t pbciCapacity = static_cast<size_t>(s.file.lineCount[kAmberSecPbci]) + 1;
    rc = forEachRuleLine(s, kAmberSecPbci, "PBCI", Skip::kPbci, [&](const std::string& line, int) {
        int t[2] = {0, 0};
        int pos = 0, kind = 0;
        double inc = 0.0;
        const int n = parseAmberParamLine(line.c_str(), s.dict.get(), t, 2, &pos);
        // Unlike a BOND line, a PBCI line may name type 0. The bond kind stands before the
        // increment, and kind 0 later matches a bond of any value.
        if (n < 2 || t[0] < 0 || t[1] < 0 || std::sscanf(line.c_str() + pos, "%d %lf", &kind, &inc) != 2) {
            printMsg("Couldn't parse line in PBCI section.\n>> %s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        if (r.pbci.size() >= pbciCapacity) {
            printMsg("Too manh PBCI lines\n");
            return static_cast<int>(kAmberFailed);
        }
        // The increment has a direction, so swapping the two types turns its sign. A line for
        // types 20 and 10 with 0.1 is stored as 10, 20, -0.1; in setupAmberBonds the atom of type
        // 10 then gains 0.1 and the atom of type 20 loses 0.1, just as the line's own order would
        // have it.
        if (t[1] < t[0])
            r.pbci.push_back({kind, t[1], t[0], -inc});
        else
            r.pbci.push_back({kind, t[0], t[1], inc});
        return static_cast<int>(kAmberOk);
    });
    // Set after both sections were read, so one flag covers bonds and increments. The caller
    // counts the AMBER tables as loaded only when this flag and those of the angle and torsion
    // readers are set.
    if (rc == kAmberOk) r.bondsRead = true;
    return rc;
}

int readAmberAngleRules(AmberStatics& s) {
    AmberRuleTables& r = s.rules;
    // One table per section, indexed by the ordinal that forEachRuleLine passes on. Keeping the
    // sections apart lets the look-up search a later section first and lets a centre type appear
    // again in another section.
    r.angles.assign(static_cast<size_t>(s.file.sectionCount[kAmberSecAngle]), AmberAngleSection{});
    r.oops.assign(static_cast<size_t>(s.file.sectionCount[kAmberSecOop]), AmberOopSection{});
    for (auto& sec : r.angles) sec.firstOfCentre = centreIndex(s.maxType);
    for (auto& sec : r.oops) sec.firstOfCentre = centreIndex(s.maxType);
    // These two carry the run of the current centre from line to line, for the check that all
    // rules of a centre stand together within a section.
    int previousCentre = -1, previousSection = -1;
    int rc = forEachRuleLine(s, kAmberSecAngle, "ANGLE", Skip::kAngle, [&](const std::string& line, int o) {
        int t[3] = {0, 0, 0};
        int pos = 0;
        double k = 0.0, theta = 0.0;
        const int n = parseAmberParamLine(line.c_str(), s.dict.get(), t, 3, &pos);
        if (n < 3 || t[0] <= 0 || t[1] <= 0 || t[2] <= 0 ||
            std::sscanf(line.c_str() + pos, "%lf %lf", &k, &theta) != 2) {
            printMsg("Couldn't parse line in ANG section.\n>> %s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // A new section starts a new run, otherwise a centre that ended one section and opens the
        // next would be taken for a continued run.
        if (o != previousSection) previousCentre = -1, previousSection = o;
        // A positive k gets both factors and is then ready for use as a bending constant. A
        // negative k marks a 1-3 stretch and gets the first factor alone; setupAmberAngles
        // multiplies it by kAmberRadSqPerDegSq and applies the bond factor instead.
        k *= kAmberDegSqPerRadSq;
        if (k > 0.0) k *= kAmberBendFactor;
        // Rules whose third name is the lone pair are dropped. This happens before the run is
        // tracked, so such a line does not interrupt the run of the centre around it.
        if (t[2] == kAmberLpType) return static_cast<int>(kAmberOk);
        AmberAngleSection& sec = r.angles[static_cast<size_t>(o)];
        const int centre = t[1];
        // A centre type beyond the index could not be found by findAngleRule, so its rule is
        // passed over without an error.
        if (centre >= static_cast<int>(sec.firstOfCentre.size())) return static_cast<int>(kAmberOk);
        int& first = sec.firstOfCentre[static_cast<size_t>(centre)];
        // The centre has rules already but the line before belonged to another centre, so its run
        // is broken. Centres 1, 1, 2, 1 fail at the fourth line. findAngleRule stops at the first
        // change of centre and would miss the rules of a second run.
        if (centre != previousCentre && first >= 0) {
            printMsg("  All Angle Terms with same Central atom\n");
            printMsg("  ..must occur consecutively.\n  ..>%s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // Taken before the push below, so the size is the index that this rule is about to get.
        if (first < 0) first = static_cast<int>(sec.rules.size());
        previousCentre = centre;
        sec.rules.push_back({std::min(t[0], t[2]), centre, std::max(t[0], t[2]), k, theta});
        return static_cast<int>(kAmberOk);
    });
    if (rc != kAmberOk) return rc;
    rc = forEachRuleLine(s, kAmberSecOop, "OOP", Skip::kAngle, [&](const std::string& line, int o) {
        int t[4] = {0, 0, 0, 0};
        int pos = 0;
        double v = 0.0, phase = 0.0, period = 0.0;
        const int n = parseAmberParamLine(line.c_str(), s.dict.get(), t, 4, &pos);
        // The types are not checked against a lower limit here, because an improper rule may carry
        // wildcard names; the look-up tries wildcards in its own fixed order.
        if (n < 4 || std::sscanf(line.c_str() + pos, "%lf %lf %lf", &v, &phase, &period) != 3) {
            printMsg("Couldn't parse line in OOP section.\n>> %s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // The rule keeps a single twofold constant and has no room for a phase or a periodicity,
        // so anything but 180 degrees and order 2, within rounding, is refused.
        if (phase < 179.99 || phase > 180.01 || period < 1.99 || period > 2.001) {
            printMsg("Only imporoper torsion of order 2 and 180 degrees allowed.\n>> %s\n",
                     amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // The third name on the line is the centre. The other three are interchangeable and are
        // sorted, as findOopRule sorts the types it looks for, so the order in the file does not
        // matter.
        int outer[3] = {t[0], t[1], t[3]};
        std::sort(outer, outer + 3);
        // Stored doubled: 1.1 in the file becomes 2.2, and the table of terms prints half of it
        // again.
        r.oops[static_cast<size_t>(o)].rules.push_back({outer[0], outer[1], t[2], outer[2], 2.0 * v});
        return static_cast<int>(kAmberOk);
    });
    if (rc != kAmberOk) return rc;
    // Rules of one centre are searched as a run: regroup each section by centre, keeping file order.
    for (AmberOopSection& sec : r.oops) {
        // The sort must be stable: findOopRule returns the first match within a centre, so of two
        // equal rules in a section the one earlier in the file has to stay in front.
        std::stable_sort(sec.rules.begin(), sec.rules.end(),
                         [](const AmberOopRule& a, const AmberOopRule& b) { return a.centre < b.centre; });
        // Walks the sorted rules and notes where each centre's run begins; the test for a negative
        // entry keeps the first index. Centres outside the index stay in the list but are out of
        // reach of the look-up, which applies the same bounds.
        for (size_t k = 0; k < sec.rules.size(); ++k) {
            const int c = sec.rules[k].centre;
            if (c >= 0 && c < static_cast<int>(sec.firstOfCentre.size()) &&
                sec.firstOfCentre[static_cast<size_t>(c)] < 0)
                sec.firstOfCentre[static_cast<size_t>(c)] = static_cast<int>(k);
        }
    }
    r.anglesRead = true;
    return kAmberOk;
}

int readAmberTorsionRules(AmberStatics& s) {
    AmberRuleTables& r = s.rules;
    r.torsions.clear();
    bool previousLine = false;
    const int rc = forEachRuleLine(s, kAmberSecTor, "TOR", Skip::kTorsion, [&](const std::string& line, int) {
        int t[4] = {0, 0, 0, 0};
        int pos = 0, divider = 0, period = 0;
        double barrier = 0.0, phase = 0.0;
        const int n = parseAmberParamLine(line.c_str(), s.dict.get(), t, 4, &pos);
        // Order on the line is divider, barrier, phase, periodicity. A zero divider is refused
        // because the barrier is divided by it. The periodicity is read last and as an integer, so
        // "-3." gives -3 and the trailing point does no harm.
        if (n < 4 ||
            std::sscanf(line.c_str() + pos, "%d %lf %lf %d", &divider, &barrier, &phase, &period) != 4 ||
            divider == 0) {
            printMsg("Couldn't parse line in TOR section.\n>> %s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // fold has five places, for periodicities 0 to 4, and the absolute value is used as its
        // index below.
        if (period < -4 || period > 4) {
            printMsg("Torsion periodicity %d is outside -4..4.\n>> %s\n", period,
                     amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        if (t[3] == kAmberLpType) return static_cast<int>(kAmberOk);
        // The same canonical order as the look-up, ties included: with equal middle types the smaller end
        // goes first, else a rule such as HC-CT-CT-OH is never found for the torsion it names.
        if (t[2] < t[1] || (t[2] == t[1] && t[3] < t[0])) std::swap(t[0], t[3]), std::swap(t[1], t[2]);
        // Consecutive lines with the same four types build one rule together, each line filling
        // the place of its own periodicity. If another rule stands between them, a second rule is
        // created, and as the look-up runs from the back it finds that later one and not the two
        // combined.
        const bool same = previousLine && !r.torsions.empty() && std::equal(t, t + 4, r.torsions.back().t);
        if (!same) {
            AmberTorsionRule rule{};
            std::copy(t, t + 4, rule.t);
            r.torsions.push_back(rule);
        }
        previousLine = true;
        // Only the sign of a term can be stored, not an arbitrary phase, so offsets between 0 and
        // 180 degrees end the read.
        if (phase > 0.0 && phase < 179.999) {
            printMsg("Torsions offsets of 0 and 180 are not (yet) implemented.\n");
            printMsg(">> %s\n", amberLineText(line).c_str());
            return static_cast<int>(kAmberFailed);
        }
        // The factor 2 comes first, which also keeps the division by the integer divider in
        // floating point. A phase of 180 degrees turns the sign, and the twofold term is stored
        // with the opposite sign to the others. Divider 4, barrier 14.5, phase 180, periodicity 2
        // gives 7.25, then -7.25, then 7.25; divider 9, barrier 1.4, phase 0, periodicity 3 gives
        // about 0.311.
        double value = 2.0 * barrier / divider;
        if (phase > 179.999) value = -value;
        const int fold = std::abs(period);
        if (fold == 2) value = -value;
        // Assigned, not added: a second line with the same types and periodicity directly after
        // the first replaces its value.
        r.torsions.back().fold[fold] = value;
        return static_cast<int>(kAmberOk);
    });
    if (rc == kAmberOk) r.torsionsRead = true;
    return rc;
}

// ---- Bonds, charges, van der Waals ------------------------------------------------------------------------

int setupAmberBonds(AmberStatics& s, uint32_t molFlags, MmForceField* ff) {
    if (!ff) return kAmberFailed;
    // The rules are kept per process, so the file is read for the first molecule and later set-ups
    // go straight to the terms.
    if (!s.rules.bondsRead) {
        const int rc = readAmberBondRules(s);
        if (rc != kAmberOk) return rc;
    }
    const int printLevel = mmPrintLevel(molFlags);
    if (printLevel >= 6)
        printMsg("   Reading in %d bond-stretch rules\n", static_cast<int>(s.rules.bonds.size()));
    const int n = ff->nAtoms;
    const size_t un = static_cast<size_t>(n);
    // Needed only for bonds without a rule, which take their present length as r0; without a
    // molecule that length becomes 0.
    const double* x = ff->molecule ? ff->molecule->coords.data() : nullptr;
    std::vector<int32_t> atoms;
    std::vector<double> ks, r0s;
    int oopEstimate = 0, angleEstimate = 0, torsionEstimate = 0;
    try {
        // Atoms that are not the lower end of any bond keep -1. At least one entry is kept so that
        // the array's data can be used for an empty molecule too.
        ff->atomFirstBond.assign(std::max<size_t>(un, 1), -1);
        for (int i = 0; i < n; ++i) {
            const std::vector<Neighbour> around = neighboursOf(ff->icTable, i);
            int withElement = 0;
            for (const Neighbour& nb : around)
                if (hasElement(*ff, nb.atom) && nb.value > 0) ++withElement;
            // Exactly three neighbours with an element and a positive bond value make a possible
            // trigonal centre. This is the condition under which setupAmberAngles looks for an
            // improper.
            if (withElement == 3) ++oopEstimate;
            for (const Neighbour& nb : around) {
                const int j = nb.atom;
                // A bond shows up in the lists of both its atoms and is taken from the lower one.
                // The terms therefore come out grouped by ascending first atom, which is what lets
                // atomFirstBond give the start of an atom's bonds.
                if (j <= i || j >= n) continue;
                const int ta = std::min(typeAt(*ff, i), typeAt(*ff, j)),
                          tb = std::max(typeAt(*ff, i), typeAt(*ff, j));
                const AmberBondRule* rule = nullptr;
                // From the back, so the last matching line of the file wins.
                for (auto it = s.rules.bonds.rbegin(); it != s.rules.bonds.rend() && !rule; ++it)
                    if (it->a == ta && it->b == tb) rule = &*it;
                double k = 0.0, r0 = 0.0;
                if (rule) {
                    k = rule->k;
                    r0 = rule->r0;
                } else if ((molFlags & kMmFMissing) ||
                           ((molFlags & kMmFrozenAtoms) && frozen(*ff, i) && frozen(*ff, j))) {
                    // A tolerated bond without a rule is made stiff and set to its present length,
                    // so it starts without strain. Its constant is five times that of the second
                    // BOND rule, if there is one.
                    k = s.rules.bonds.size() >= 2 ? 5.0 * s.rules.bonds[1].k : kDefaultBondK;
                    r0 = x ? distance(x, i, j) : 0.0;
                } else {
                    printMsg("WARNING: No parameters for bond '%s'-'%s' (%d-%d)a\n",
                             typeText(typeAt(*ff, i)).c_str(), typeText(typeAt(*ff, j)).c_str(),
                             typeAt(*ff, i), typeAt(*ff, j));
                    return kAmberFailed;
                }
                if (ff->atomFirstBond[static_cast<size_t>(i)] < 0)
                    ff->atomFirstBond[static_cast<size_t>(i)] = static_cast<int32_t>(ks.size());
                atoms.push_back(i);
                atoms.push_back(j);
                ks.push_back(k);
                r0s.push_back(r0);
                const int ni = static_cast<int>(around.size());
                const int nj = static_cast<int>(neighboursOf(ff->icTable, j).size());
                // Upper estimates for sizing. A bond gives at most (ni - 1) * (nj - 1) torsions: 3
                // * 3 = 9 for the C-C bond of ethane and 3 * 0 = 0 for each C-H bond. The sum of
                // both neighbour counts leaves more than enough room for the angles, since an
                // angle may also turn into a 1-3 stretch behind the bonds.
                torsionEstimate += std::max(ni - 1, 0) * std::max(nj - 1, 0);
                angleEstimate += ni + nj;
            }
        }
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in bond tables\n");
        return kAmberNoMemory;
    }
    const int nBonds = static_cast<int>(ks.size());
    // The bonds are harmonic terms and are counted as such. The angle and torsion counts hold
    // estimates for now: setupAmberTorsions sizes its pair set by the one for torsions, and both
    // are replaced once the real terms exist. The caller adds its out-of-plane constraints to
    // oopCapacity before the angles are set up.
    ff->nBondTerms = 0;
    ff->nHarmBondTerms = nBonds;
    ff->nOopTerms = 0;
    ff->oopCapacity = oopEstimate;
    ff->nAngleTerms = angleEstimate;
    ff->nTorsionTerms = torsionEstimate;

    // Charges: bond increments and the type's own charge.
    try {
        ff->atomCharge.assign(std::max<size_t>(un, 1), 0.0);
        // Cleared here and filled again below from the type records, so the values that typing
        // left in it do not survive this step.
        ff->atomFormalCharge.assign(std::max<size_t>(un, 1), 0.0);
        const int code = ff->molecule ? ff->molecule->options.forceFieldCode : 0;
        const bool polar = ffFamily(code).polarStores;
        if (polar) ff->polAlpha.assign(un, 0.0);
        for (int i = 0; i < n; ++i) {
            const int ti = typeAt(*ff, i);
            double q = 0.0;
            if (hasElement(*ff, i)) {
                for (const Neighbour& nb : neighboursOf(ff->icTable, i)) {
                    const int tj = typeAt(*ff, nb.atom);
                    const int a = std::min(ti, tj), b = std::max(ti, tj);
                    double inc = 0.0;
                    // Searched from the back like the bond rules. An entry applies if its kind is
                    // 0 or equals the value of this bond; a pair without an entry contributes 0
                    // and is not an error.
                    for (auto it = s.rules.pbci.rbegin(); it != s.rules.pbci.rend(); ++it) {
                        if (it->a == a && it->b == b && (it->kind == 0 || it->kind == nb.value)) {
                            inc = it->increment;
                            break;
                        }
                    }
                    // The stored increment is for the ascending order of types, so the atom with
                    // the lower type loses it and the other gains it. With 10, 20, 0.1 the atom of
                    // type 10 gets -0.1 and that of type 20 gets +0.1, and the bond adds nothing
                    // to the total charge.
                    q -= (ti <= tj ? 1.0 : -1.0) * inc;
                }
            }
            // A type outside the table, such as a negative one, gives the zero record, so it adds
            // no charge and no polarisability.
            const AmberTypeRecord& rec = amberTypeRecord(ti);
            ff->atomCharge[static_cast<size_t>(i)] = q + rec.p.formalCharge;
            if (rec.p.formalCharge != 0.0) ff->atomFormalCharge[static_cast<size_t>(i)] = rec.p.formalCharge;
            if (polar) ff->polAlpha[static_cast<size_t>(i)] = rec.polarisability;
        }
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in bond type data\n");
        return kAmberNoMemory;
    }

    // Van der Waals classes: one per distinct type, in order of first appearance.
    std::vector<int> classTypes;
    try {
        ff->vdwClass.assign(std::max<size_t>(un, 1), 0);
        for (int i = 0; i < n; ++i) {
            const int t = typeAt(*ff, i);
            // Types 5, 7, 5 give the classes 0, 1, 0. The linear search is enough because a
            // molecule has few distinct types compared with its atoms.
            auto it = std::find(classTypes.begin(), classTypes.end(), t);
            if (it == classTypes.end()) it = classTypes.insert(classTypes.end(), t);
            ff->vdwClass[static_cast<size_t>(i)] = static_cast<int32_t>(it - classTypes.begin());
        }
        // At least 1, so the tables have an element even when the molecule has no atoms;
        // nVdwClasses still holds the true number.
        const size_t nc = std::max<size_t>(classTypes.size(), 1);
        ff->nVdwClasses = static_cast<int32_t>(classTypes.size());
        ff->vdwRTable.assign(nc * nc, 0.0);
        ff->vdwEpsTable.assign(nc * nc, 0.0);
        ff->vdwPairTable.assign(3 * nc * nc, 0.0);
        for (size_t a = 0; a < classTypes.size(); ++a) {
            // Only pairs with a <= b are filled; the mirrored places stay 0. A reader of the
            // tables must put the lower class first.
            for (size_t b = a; b < classTypes.size(); ++b) {
                const int ta = classTypes[a], tb = classTypes[b];
                // A ligand point typed by a dummy rule has no per-type record: R* 0.
                const AmberTypeRecord& ra = amberTypeRecord(ta);
                const AmberTypeRecord& rb = amberTypeRecord(tb);
                // Geometric mean of the two well depths, with the product held at 0 or above so
                // that the square root is defined.
                double eps = std::sqrt(std::max(ra.p.vdwG * rb.p.vdwG, 0.0));
                // For a negative type the zero record would make the mean 0, so a small fixed
                // depth replaces it: 1e-05 if both types are negative, 2e-05 if one is.
                if (ta < 0 && tb < 0)
                    eps = 1e-05;
                else if (ta < 0 || tb < 0)
                    eps = 2e-05;
                // The R* values are added, so two types with 1.908 give a minimum distance of
                // 3.816 Å.
                ff->vdwRTable[a * nc + b] = (ta < 0 ? 0.0 : ra.p.vdwA) + (tb < 0 ? 0.0 : rb.p.vdwA);
                ff->vdwEpsTable[a * nc + b] = eps;
            }
        }
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space for VDW tables\n");
        return kAmberNoMemory;
    }

    // Printed while atoms, ks and r0s still hold the terms; they are moved into the record further
    // down.
    if (printLevel >= 3) {
        printMsg("\nBond-Stretch Terms Used: k*dr^2\n");
        for (int b = 0; b < nBonds; ++b)
            printMsg("%5d : %4s -%4s -> %7.2f * (Rij - %8.4f)^2  \n", b + 1,
                     label(*ff, atoms[static_cast<size_t>(2 * b)]).c_str(),
                     label(*ff, atoms[static_cast<size_t>(2 * b + 1)]).c_str(),
                     ks[static_cast<size_t>(b)] * kMdyn * 0.5, r0s[static_cast<size_t>(b)]);
        printMsg("\nPossible Vdw-Type Pairs:  eps*       Rij*  (6-12)\n");
        const size_t nc = classTypes.size();
        // The number printed is the place in the square table plus 1, so it jumps where the unused
        // half is left out: three classes give 1, 2, 3, 5, 6, 9.
        for (size_t a = 0; a < nc; ++a)
            for (size_t b = a; b < nc; ++b)
                printMsg("%5d : %3s -%3s => %10.5f , %8.4f A\n", static_cast<int>(a * nc + b + 1),
                         typeText(classTypes[b]).c_str(), typeText(classTypes[a]).c_str(),
                         ff->vdwEpsTable[a * nc + b], ff->vdwRTable[a * nc + b]);
    }

    // Room for the 1-3 stretches and the constraints behind the bonds.
    try {
        // setupAmberAngles writes its 1-3 stretches directly behind the bonds without enlarging
        // the arrays, so the room for them and for the constraints has to be made here. The extra
        // places are zero and are not counted in nHarmBondTerms.
        const int consCapacity = ff->molecule ? ff->molecule->constraintCapacity : 0;
        const size_t size = static_cast<size_t>(angleEstimate + nBonds + consCapacity + 1);
        atoms.resize(2 * size, 0);
        ks.resize(size, 0.0);
        r0s.resize(size, 0.0);
        ff->bondAtoms = std::move(atoms);
        ff->bondK = std::move(ks);
        ff->bondR0 = std::move(r0s);
        ff->bondClass.assign(size, 0);
        // This one only grows, as it may already be larger than the bonds need.
        if (ff->termGeom.size() < 2 * size) ff->termGeom.resize(2 * size, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to re-allocate space to read in bond tables\n");
        return kAmberNoMemory;
    }
    return kAmberOk;
}

// ---- Angles, 1-3 stretches, impropers ------------------------------------------------------------------

namespace {

// Sections are searched from the last to the first, so a later section overrides an earlier one;
// within a section the first match counts. The outer types are sorted as the reader stored them.
// The inner loop ends where the centre changes, which relies on each centre's rules forming one
// run.
const AmberAngleRule* findAngleRule(const AmberStatics& s, int o1, int centre, int o2) {
    const int a = std::min(o1, o2), b = std::max(o1, o2);
    for (auto sec = s.rules.angles.rbegin(); sec != s.rules.angles.rend(); ++sec) {
        if (centre < 0 || centre >= static_cast<int>(sec->firstOfCentre.size())) continue;
        const int first = sec->firstOfCentre[static_cast<size_t>(centre)];
        if (first < 0) continue;
        for (size_t k = static_cast<size_t>(first); k < sec->rules.size() && sec->rules[k].centre == centre;
             ++k)
            if (sec->rules[k].outer1 == a && sec->rules[k].outer2 == b) return &sec->rules[k];
    }
    return nullptr;
}

// Works like findAngleRule, with three outer types. They are sorted here after the caller has put
// in its wildcards, so a wildcard lands in the same place as in the stored rule, whatever its
// number.
const AmberOopRule* findOopRule(const AmberStatics& s, int centre, int t1, int t2, int t3) {
    int t[3] = {t1, t2, t3};
    std::sort(t, t + 3);
    for (auto sec = s.rules.oops.rbegin(); sec != s.rules.oops.rend(); ++sec) {
        if (centre < 0 || centre >= static_cast<int>(sec->firstOfCentre.size())) continue;
        const int first = sec->firstOfCentre[static_cast<size_t>(centre)];
        if (first < 0) continue;
        for (size_t k = static_cast<size_t>(first); k < sec->rules.size() && sec->rules[k].centre == centre;
             ++k) {
            const AmberOopRule& r = sec->rules[k];
            if (r.outer1 == t[0] && r.outer2 == t[1] && r.outer3 == t[2]) return &r;
        }
    }
    return nullptr;
}

}  // namespace

// Must follow setupAmberBonds, whose bond terms it walks and whose spare places it fills. Each
// bond is taken with either end as the centre and joined with the centre's other neighbours; an
// angle becomes a bending term or a 1-3 stretch, and a centre with three neighbours may get an
// improper as well.
int setupAmberAngles(AmberStatics& s, const double* coords, uint32_t molFlags, MmForceField* ff) {
    if (!ff) return kAmberFailed;
    if (!s.rules.anglesRead) {
        const int rc = readAmberAngleRules(s);
        if (rc != kAmberOk) return rc;
    }
    const int printLevel = mmPrintLevel(molFlags);
    if (printLevel >= 6) {
        size_t na = 0, no = 0;
        for (const auto& sec : s.rules.angles) na += sec.rules.size();
        for (const auto& sec : s.rules.oops) no += sec.rules.size();
        printMsg("   Reading in %d angle rules\n", static_cast<int>(na));
        printMsg("   Reading in %d out-of-plane rules\n", static_cast<int>(no));
    }
    const int n = ff->nAtoms;
    // Fixed before the loop, because nHarmBondTerms grows with every 1-3 stretch added and the
    // stretches must not be walked as bonds.
    const int nBonds = ff->nHarmBondTerms;
    std::vector<int32_t> angleAtoms, oopAtoms;
    std::vector<double> angleParams, oopParams;
    std::vector<int> stretchTerms;  // bond-term indices of the 1-3 stretches
    std::vector<int> oopWildcards;  // per improper record
    std::vector<char> handled(static_cast<size_t>(std::max(n, 1)), 0);
    try {
        for (int b = 0; b < nBonds; ++b) {
            const int a0 = ff->bondAtoms[static_cast<size_t>(2 * b)],
                      a1 = ff->bondAtoms[static_cast<size_t>(2 * b + 1)];
            for (int dir = 0; dir < 2; ++dir) {
                const int centre = dir == 0 ? a1 : a0, other = dir == 0 ? a0 : a1;
                const std::vector<Neighbour> around = neighboursOf(ff->icTable, centre);
                for (const Neighbour& nb : around) {
                    const int c = nb.atom;
                    // An angle is met from both of its bonds and is kept from the one whose outer
                    // atom has the lower index; for atoms 2-7-9 that is the bond 2-7. Neighbours
                    // with bond value 0 or below -1 form no angle, while -1 does.
                    if (c <= other || c == centre || c >= n || nb.value == 0 || nb.value < -1) continue;
                    const int to = typeAt(*ff, other), tc = typeAt(*ff, centre), t2 = typeAt(*ff, c);
                    const AmberAngleRule* rule = findAngleRule(s, to, tc, t2);
                    if (rule && rule->k < 0.0) {
                        // The next free place behind the bonds and the stretches added so far.
                        const size_t at = static_cast<size_t>(ff->nHarmBondTerms);
                        if (at >= ff->bondK.size()) continue;
                        ff->bondAtoms[2 * at] = std::min(other, c);
                        ff->bondAtoms[2 * at + 1] = std::max(other, c);
                        // Takes the sign and the angle conversion off the stored constant and
                        // applies the bond factor, so the stretch has the same unit as the bonds
                        // around it. The rule's theta0 is a length here and goes in without
                        // conversion to radians.
                        ff->bondK[at] = -rule->k * kAmberRadSqPerDegSq * kAmberBondFactor;
                        ff->bondR0[at] = rule->theta0;
                        stretchTerms.push_back(ff->nHarmBondTerms);
                        ++ff->nHarmBondTerms;
                    } else {
                        double theta0 = 0.0, k = 0.0;
                        if (rule) {
                            theta0 = rule->theta0 * kAmberDegToRad;
                            k = rule->k;
                        } else if ((molFlags & kMmDefZero) ||
                                   ((molFlags & kMmFrozenAtoms) && frozen(*ff, other) &&
                                    frozen(*ff, centre) && frozen(*ff, c))) {
                            // A tolerated angle without a rule takes its present value and keeps k
                            // at 0, so the term exists in the list but has no stiffness.
                            theta0 = coords ? angleAt(coords, other, centre, c) : 0.0;
                        } else {
                            printMsg("Unable to find angle rule for %s-%s-%s (%d,%d,%d)\n",
                                     typeText(to).c_str(), typeText(tc).c_str(), typeText(t2).c_str(), to, tc,
                                     t2);
                            return kAmberFailed;
                        }
                        // A record is five numbers: the two bond terms, then the three atoms with
                        // the centre in the middle. The matching parameters are the angle in
                        // radians followed by k.
                        angleAtoms.insert(angleAtoms.end(),
                                          {b, bondTermOf(*ff, nBonds, centre, c), other, centre, c});
                        angleParams.insert(angleParams.end(), {theta0, k});
                    }

                    // The improper torsion of a trigonal centre, once per centre.
                    if (!hasElement(*ff, other) || !hasElement(*ff, centre) || !hasElement(*ff, c)) continue;
                    // The same centre comes up once for each of its angles, three times if it is
                    // trigonal, so the mark keeps its improper from being added again.
                    if (handled[static_cast<size_t>(centre)]) continue;
                    // Counts the neighbours with an element and a positive bond value and picks
                    // the one that is not part of the present angle. Four such neighbours, or two,
                    // rule the centre out.
                    int trig = 0, third = -1;
                    for (const Neighbour& x : around) {
                        if (!hasElement(*ff, x.atom) || x.value <= 0) continue;
                        ++trig;
                        if (third < 0 && x.atom != other && x.atom != c) third = x.atom;
                    }
                    if (trig != 3 || third < 0) continue;
                    handled[static_cast<size_t>(centre)] = 1;
                    const int bThird = bondTermOf(*ff, nBonds, centre, third),
                              bC = bondTermOf(*ff, nBonds, centre, c);
                    if (bThird < 0 || bC < 0) {
                        printMsg("Unable to find bond connecting '%s' and '%s' in OOP\n",
                                 label(*ff, centre).c_str(), label(*ff, bThird < 0 ? third : c).c_str());
                        continue;
                    }
                    // Sorted by atom index, so the records do not depend on which of the centre's
                    // angles came first.
                    int nbAtoms[3] = {other, c, third};
                    std::sort(nbAtoms, nbAtoms + 3);
                    int t[3] = {typeAt(*ff, nbAtoms[0]), typeAt(*ff, nbAtoms[1]), typeAt(*ff, nbAtoms[2])};
                    std::sort(t, t + 3);
                    const int w = kAmberWildcard;
                    // From specific to general: all three types, then one wildcard in each place,
                    // then two. The first hit ends the search, and its position gives the number
                    // of wildcards shown in the printout.
                    const int attempts[7][3] = {{t[0], t[1], t[2]}, {w, t[1], t[2]}, {t[0], w, t[2]},
                                                {t[0], t[1], w},    {t[0], w, w},    {w, t[1], w},
                                                {w, w, t[2]}};
                    const AmberOopRule* rule2 = nullptr;
                    int wildcards = 0;
                    for (int a = 0; a < 7 && !rule2; ++a) {
                        rule2 = findOopRule(s, tc, attempts[a][0], attempts[a][1], attempts[a][2]);
                        wildcards = a == 0 ? 0 : a < 4 ? 1 : 2;
                    }
                    // A rule with constant 0 gives no term, and because the search has already
                    // stopped at it, it also keeps a more general wildcard rule from applying.
                    if (!rule2 || rule2->v2 == 0.0) continue;
                    const int first = nbAtoms[0], second = nbAtoms[1], thirdAtom = nbAtoms[2];
                    // Three records per centre, so that each neighbour stands last once:
                    // neighbours 2, 5, 9 give 5-9-2, 9-2-5 and 2-5-9 around the same centre.
                    const int recs[3][3] = {
                        {second, thirdAtom, first}, {thirdAtom, first, second}, {first, second, thirdAtom}};
                    for (const auto& rr : recs) {
                        // Eight numbers per record: two neighbours, the centre, the last
                        // neighbour, -1, the bond terms of the second and the last neighbour to
                        // the centre, and 0. Of the four parameters the second holds the twofold
                        // constant.
                        oopAtoms.insert(oopAtoms.end(), {rr[0], rr[1], centre, rr[2], -1,
                                                         bondTermOf(*ff, nBonds, rr[1], centre),
                                                         bondTermOf(*ff, nBonds, centre, rr[2]), 0});
                        oopParams.insert(oopParams.end(), {0.0, rule2->v2, 0.0, 0.0});
                        oopWildcards.push_back(wildcards);
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to store in Angle/Oop tables\n");
        return kAmberNoMemory;
    }
    // The counts come from the sizes while the vectors still hold the terms alone; after the
    // resizing below they would include the spare places.
    ff->nHarmAngleTerms = static_cast<int32_t>(angleParams.size() / 2);
    ff->nAngleTerms = 0;
    ff->nAngleSlots = 0;
    ff->nOopTerms = static_cast<int32_t>(oopParams.size() / 4);
    ff->oopCapacity = std::max(ff->oopCapacity, ff->nOopTerms);
    // Leaves room behind the angles for the angle constraints, plus one. It is worked out before
    // angleParams is moved away.
    const size_t angleRoom =
        angleParams.size() / 2 + static_cast<size_t>(std::max(ff->nConsByKind[1], 0)) + 1;
    const size_t oopRoom = static_cast<size_t>(std::max(ff->oopCapacity, ff->nOopTerms) + 1);
    ff->harmAngleAtoms = std::move(angleAtoms);
    ff->harmAngleParams = std::move(angleParams);
    ff->harmAngleAtoms.resize(5 * angleRoom, 0);
    ff->harmAngleParams.resize(2 * angleRoom, 0.0);
    ff->oopAtoms = std::move(oopAtoms);
    ff->oopParamsFourier = std::move(oopParams);
    ff->oopAtoms.resize(8 * oopRoom, 0);
    ff->oopParamsFourier.resize(4 * oopRoom, 0.0);
    ff->oopParams.assign(oopRoom, 0.0);

    if (printLevel >= 3) {
        printMsg("\nAngle Terms Used:\n");
        for (int a = 0; a < ff->nHarmAngleTerms; ++a) {
            const int32_t* r = &ff->harmAngleAtoms[static_cast<size_t>(5 * a)];
            printMsg(
                "%5d : %4s-%4s-%4s ->  %8.4f * ( %7.3f - t )^2\n", a + 1, label(*ff, r[2]).c_str(),
                label(*ff, r[3]).c_str(), label(*ff, r[4]).c_str(),
                ff->harmAngleParams[static_cast<size_t>(2 * a + 1)] * 57.29577951 * 57.29577951 * 0.021922,
                ff->harmAngleParams[static_cast<size_t>(2 * a)] * 57.295779512896175);
        }
        for (size_t k = 0; k < stretchTerms.size(); ++k) {
            const size_t b = static_cast<size_t>(stretchTerms[k]);
            printMsg("%5d :   %4s-%4s   ->  %7.2f * (Rij - %8.4f)^2\n", static_cast<int>(k + 1),
                     label(*ff, ff->bondAtoms[2 * b]).c_str(), label(*ff, ff->bondAtoms[2 * b + 1]).c_str(),
                     ff->bondK[b] * kMdyn * 0.5, ff->bondR0[b]);
        }
        printMsg("\nOOP Terms Used:\n");
        for (int o = 0; o < ff->nOopTerms; ++o) {
            const int32_t* r = &ff->oopAtoms[static_cast<size_t>(8 * o)];
            // Prints half the stored constant, which is the barrier as it stands in the OOP
            // section. A note such as "2X" after it tells how many wildcards the rule needed.
            printMsg("%5d : %4s -%4s -%4s;%4s => %8.4f", o + 1, label(*ff, r[0]).c_str(),
                     label(*ff, r[1]).c_str(), label(*ff, r[2]).c_str(), label(*ff, r[3]).c_str(),
                     ff->oopParamsFourier[static_cast<size_t>(4 * o + 1)] * 0.5);
            const int w = oopWildcards[static_cast<size_t>(o)];
            if (w == 0)
                printMsg(" \n");
            else
                printMsg("  %dX\n", w);
        }
    }
    return kAmberOk;
}

// ---- Torsions and 1-4 pairs -----------------------------------------------------------------------------

int setupAmberTorsions(AmberStatics& s, MmForceField* ff) {
    if (!ff) return kAmberFailed;
    if (!s.rules.torsionsRead) {
        const int rc = readAmberTorsionRules(s);
        if (rc != kAmberOk) return rc;
    }
    const int n = ff->nAtoms;
    const uint32_t molFlags = ff->molFlags;
    // The torsion count still holds the estimate made by setupAmberBonds; it sizes the set of 1-4
    // pairs and is replaced by the true number at the end.
    const int estimate = std::max(ff->nTorsionTerms, 0);
    zq::molecule::AtomPairSet& pairs14 = ff->pairSets[0];
    if (!zq::molecule::initAtomPairSet(pairs14, n, estimate + 3)) {
        printMsg("Could not allocate memory for list of 1-4 interactions\n");
        return kAmberNoMemory;
    }
    std::vector<int32_t> atoms, reps;
    std::vector<double> values;
    // Marks atoms that already end a chosen representative torsion. It is kept across all bonds.
    std::vector<char> used(static_cast<size_t>(std::max(n, 1)), 0);
    double base = 0.0;
    // Without a ring table of full size no ring look-up is made, and the ends of a torsion then
    // count as a 1-4 pair whatever rings they are in.
    const int32_t* ringTable = ff->atomRings.size() >= static_cast<size_t>(n) * kFfRingsPerAtom && n > 0
                                   ? ff->atomRings.data()
                                   : nullptr;
    // Only the bonds proper: the 1-3 stretches behind them are no connections.
    int nBonds = 0;
    // The bonds come first in the list, so the first term whose atoms are not connected begins the
    // 1-3 stretches and ends the count.
    for (int b = 0; b < ff->nHarmBondTerms; ++b) {
        const int j = ff->bondAtoms[static_cast<size_t>(2 * b)],
                  k = ff->bondAtoms[static_cast<size_t>(2 * b + 1)];
        if (zq::molecule::getIcBondValue(ff->icTable, j, k) == 0) break;
        nBonds = b + 1;
    }
    try {
        for (int b = 0; b < nBonds; ++b) {
            const int j = ff->bondAtoms[static_cast<size_t>(2 * b)],
                      k = ff->bondAtoms[static_cast<size_t>(2 * b + 1)];
            // Index of the first torsion about this bond, so the choice of representatives below
            // can go through this bond's records alone.
            const int firstOfBond = static_cast<int>(values.size() / 4);
            const std::vector<Neighbour> aroundJ = neighboursOf(ff->icTable, j),
                                         aroundK = neighboursOf(ff->icTable, k);
            for (const Neighbour& ni : aroundJ) {
                const int i = ni.atom;
                if (i == k || i >= n || ni.value == 0 || ni.value < -1) continue;
                for (const Neighbour& nl : aroundK) {
                    const int l = nl.atom;
                    // In a three-membered ring the two ends can be the same atom, which makes no
                    // torsion; l == i leaves that case out.
                    if (l == j || l == i || l >= n || nl.value == 0 || nl.value < -1) continue;
                    int r3 = -1, r4 = -1, r5 = -1, r6 = -1;
                    if (ringTable)
                        zq::molecule::getCommonSmallRingsEx(ringTable, ff->rings, i, j, k, l, &r3, &r4, &r5,
                                                            &r6);
                    // The pair is entered before any rule is looked up, so a torsion without a
                    // barrier still gives its 1-4 pair. Ends that share a ring of five or fewer
                    // are left out: across a five-membered ring they are also just two bonds apart
                    // the other way round. A common ring of six does not exclude them.
                    if (typeAt(*ff, j) != -1 && typeAt(*ff, k) != -1 && r3 < 0 && r4 < 0 && r5 < 0)
                        zq::molecule::addAtomPair(pairs14, i, l);
                    int t[4] = {typeAt(*ff, i), typeAt(*ff, j), typeAt(*ff, k), typeAt(*ff, l)};
                    // Brings the types into the order the reader stored: types 8, 1, 1, 3 become
                    // 3, 1, 1, 8. The atoms i, j, k, l keep their own order.
                    if (t[2] < t[1] || (t[2] == t[1] && t[3] < t[0]))
                        std::swap(t[0], t[3]), std::swap(t[1], t[2]);
                    const AmberTorsionRule* rule = nullptr;
                    // A rule naming all four types goes before one with wildcards at both ends,
                    // wherever they stand in the file; within each group the last one read wins.
                    for (auto it = s.rules.torsions.rbegin(); it != s.rules.torsions.rend() && !rule; ++it)
                        if (std::equal(t, t + 4, it->t)) rule = &*it;
                    const int w[4] = {kAmberWildcard, std::min(t[1], t[2]), std::max(t[1], t[2]),
                                      kAmberWildcard};
                    for (auto it = s.rules.torsions.rbegin(); it != s.rules.torsions.rend() && !rule; ++it)
                        if (std::equal(w, w + 4, it->t)) rule = &*it;
                    double v[4] = {0.0, 0.0, 0.0, 0.0};
                    if (rule) {
                        // Periodicities 1 to 4 become the four values of the term. The constant of
                        // periodicity 0 is not part of it and goes into base.
                        std::copy(rule->fold + 1, rule->fold + 5, v);
                    } else if (!(molFlags & kMmDefZero) &&
                               !((molFlags & kMmFrozenAtoms) && frozen(*ff, i) && frozen(*ff, j) &&
                                 frozen(*ff, k) && frozen(*ff, l))) {
                        printMsg(" Unable to find torsion parameter for %s-%s-%s-%s\n",
                                 typeText(typeAt(*ff, i)).c_str(), typeText(typeAt(*ff, j)).c_str(),
                                 typeText(typeAt(*ff, k)).c_str(), typeText(typeAt(*ff, l)).c_str());
                        return kAmberFailed;
                    }
                    // Also ends the case of a tolerated torsion without a rule, whose values are
                    // all 0, so rule is set in the lines that follow. A rule with nothing but a
                    // periodicity 0 constant gives no term either, and that constant is not added
                    // to base.
                    if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0 && v[3] == 0.0) continue;
                    // Eight numbers per record: the four atoms, the terms of the three bonds along
                    // the chain, and 0.
                    atoms.insert(atoms.end(), {i, j, k, l, bondTermOf(*ff, nBonds, i, j), b,
                                               bondTermOf(*ff, nBonds, k, l), 0});
                    values.insert(values.end(), v, v + 4);
                    base += rule->fold[0];
                }
            }
            const int kept = static_cast<int>(values.size() / 4);
            bool taken = false;
            // Picks the torsions that stand for this bond in repTorsions. One whose end atoms have
            // both been used already is passed over, so the first choice for a bond usually brings
            // in new ends.
            for (int tr = firstOfBond; tr < kept; ++tr) {
                const int32_t* rec = &atoms[static_cast<size_t>(tr) * 8];
                if ((used[static_cast<size_t>(rec[0])] && used[static_cast<size_t>(rec[3])]) ||
                    typeAt(*ff, rec[0]) == 5 || typeAt(*ff, rec[1]) == 5)
                    continue;
                used[static_cast<size_t>(rec[0])] = used[static_cast<size_t>(rec[3])] = 1;
                reps.insert(reps.end(), rec, rec + 8);
                taken = true;
            }
            // If none was chosen although the bond has torsions, the last one is taken, so every
            // bond with torsion terms has at least one representative.
            if (!taken && kept > firstOfBond) {
                const int32_t* rec = &atoms[static_cast<size_t>(kept - 1) * 8];
                reps.insert(reps.end(), rec, rec + 8);
            }
        }
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in torsion type data\n");
        return kAmberNoMemory;
    }
    // Both counts are taken from the sizes before the vectors are moved into the record.
    ff->nTorsionTerms = static_cast<int32_t>(values.size() / 4);
    ff->torsionAtoms = std::move(atoms);
    ff->torsionV = std::move(values);
    ff->torsionBase = base;
    ff->nRepTorsions = static_cast<int32_t>(reps.size() / 8);
    ff->repTorsions = std::move(reps);

    const int p = mmPrintLevel(ff);
    if (p > 2) {
        printMsg("\nTorsion Terms Used:\n");
        for (int tr = 0; tr < ff->nTorsionTerms; ++tr) {
            const int32_t* r = &ff->torsionAtoms[static_cast<size_t>(8 * tr)];
            const double* v = &ff->torsionV[static_cast<size_t>(4 * tr)];
            printMsg("%5d: %4s - %4s - %4s - %4s ", tr + 1, label(*ff, r[0]).c_str(),
                     label(*ff, r[1]).c_str(), label(*ff, r[2]).c_str(), label(*ff, r[3]).c_str());
            if (p > 5) printMsg("(%3d- %3d- %3d) ", r[4] + 1, r[5] + 1, r[6] + 1);
            printMsg("==> [ %8.3f %8.3f %8.3f %8.3f ]", v[0], v[1], v[2], v[3]);
            printMsg("%5s", " ");
            printMsg("\n");
        }
    }
    if (p > 3) {
        printMsg("\n1-4 Charge Interactions:\n");
        int count = 0;
        for (int i = 0; i < n; ++i) {
            std::vector<int> partners;
            zq::molecule::findAtomPairsOf(pairs14, i, partners);
            for (int l : partners) {
                // Skips partners with a lower index, so a pair listed under both of its atoms is
                // printed once.
                if (l < i) continue;
                printMsg("%5d: %5s - %5s     ", count + 1, label(*ff, i).c_str(), label(*ff, l).c_str());
                if (++count % 3 == 0) printMsg("\n");
            }
        }
        // Ends the last row when it holds fewer than three pairs.
        if (count % 3 != 0) printMsg("\n");
        if (ff->nCentroidGroups > 0) {
            printMsg("\nLigand Points:\n");
            for (int g = 0; g < ff->nCentroidGroups; ++g) {
                // A group starts with the point itself and the number of its members, and the
                // members follow from the third place. The loop below is held to the width of the
                // group as well as to that number.
                const int32_t* grp = &ff->centroidGroups[static_cast<size_t>(g) * kFfCentroidWidth];
                printMsg(" %5s : ", label(*ff, grp[0]).c_str());
                const double kc = ff->centroidK[static_cast<size_t>(g)];
                if (kc > 0.0)
                    printMsg("[%8.3f ] ", kc);
                else
                    printMsg(" %8s   ", "Centered");
                for (int m = 0; m < grp[1] && m < kFfCentroidWidth - 2; ++m)
                    printMsg("%5s ", label(*ff, grp[2 + m]).c_str());
                printMsg("\n");
            }
        }
    }
    return kAmberOk;
}

}  // namespace zq::forcefield
