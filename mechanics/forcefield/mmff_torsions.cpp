// MMFF94 torsion terms: enumeration around the bond terms, parameter step-down, empirical rules, 1-4 pairs.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/molecule/rings.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

using zq::molecule::AtomPairSet;
using zq::molecule::BondConnectionTable;

constexpr int kMmffOk = 0;
constexpr int kMmffNoMemory = 12;
constexpr int kMmffNoRecord = 6;  // no record to set up

// Step codes of the table look-up (0 = the torsion's own types) and the codes of the empirical rules; the
// rule codes print as letters ('b' to 'i', 'x').
enum TorsionCode : int {
    kStepExact = 0,
    kStepLevel2 = 1,
    kStepLevel35 = 2,
    kStepLevel5 = 3,
    kStepClassZero = 4,
    kRuleAromatic = 98,
    kRuleDoubleBond = 99,
    kRuleSp3Sp3 = 100,
    kRuleSp3Other = 101,
    kRuleOtherSp3 = 102,
    kRuleSingleConjugated = 103,
    kRuleOxygenSulfur = 104,
    kRuleType141 = 105,
    kRuleHighCoordination = 120,
};

// Torsion barrier of an element in the empirical rules, kcal/mol.
double elementV(int z) {
    switch (z) {
        case 6:
            return 2.12;
        case 7:
            return 1.5;
        case 8:
            return 0.2;
        case 14:
            return 1.22;
        case 15:
            return 2.4;
        case 16:
            return 0.48;
        case 34:
        case 52:
        case 84:
            return 0.6;
        default:
            return 1.2;
    }
}

// Conjugation barrier scale of an element in the empirical rules, kcal/mol.
double elementU(int z) {
    return z <= 10 ? 2.0 : 1.25;
}

// A type outside the table, such as the -1 of an untyped atom, gets one shared default record, so
// callers can read its fields without a check of their own.
const TypeProperty& typeProps(const TypeProperty* props, int type) {
    static const TypeProperty kNoType{};
    return (props && type >= 0 && type < kTypeTableSize) ? props[type] : kNoType;
}

// The rings all four atoms of a torsion share, by size (-1 none).
struct CommonRings {
    int ring3 = -1, ring4 = -1, ring5 = -1, ring6 = -1;
};

// One parameter set and how it was found.
struct TorsionParams {
    // The first three are the onefold, twofold and threefold terms. Table rows leave the fourth at
    // 0; only the high-coordination rule fills it.
    double v[4] = {0.0, 0.0, 0.0, 0.0};  // kcal/mol
    int torsionType = 0;
    int code = kStepExact;
    bool ruled = false;  // an empirical rule gave the values
};

// Looks a probe up in the torsion sections; the probe is put into the table's canonical order first.
bool findTorsionRow(const MmffTorsionTable& t, int cls, int a, int b, int c, int d, double v[3]) {
    // Puts the smaller middle type first and, when the two are equal, the smaller end type first.
    // A probe 6-2-1-5 becomes 5-1-2-6. The ends must be swapped together with the middle, or the
    // probe would describe another torsion.
    if (c < b || (c == b && d < a)) {
        std::swap(a, d);
        std::swap(b, c);
    }
    const int slot = mmffTorsionSlot(b, c);
    if (slot < 0) return false;
    // The shortest column bounds the walk, so no column is read past its end.
    const int nRows = static_cast<int>(std::min({t.torClass.size(), t.i.size(), t.j.size(), t.k.size(),
                                                 t.l.size(), t.v1.size(), t.v2.size(), t.v3.size()}));
    for (const std::vector<int32_t>& start : t.start) {
        if (static_cast<size_t>(slot) >= start.size()) continue;
        // The start index leads to the first row of the slot, which may hold several type pairs,
        // and the walk stops at the first row whose j or k exceeds the probe's. An empty slot
        // holds -1 and fails the first test. The earliest section with a match wins.
        for (int r = start[static_cast<size_t>(slot)]; r >= 0 && r < nRows && t.j[r] <= b && t.k[r] <= c;
             ++r) {
            if (t.torClass[r] == cls && t.i[r] == a && t.j[r] == b && t.k[r] == c && t.l[r] == d) {
                v[0] = t.v1[r];
                v[1] = t.v2[r];
                v[2] = t.v3[r];
                return true;
            }
        }
    }
    return false;
}

class TorsionBuilder {
  public:
    // Holds references to the record and to the loaded term table of the molecule's variant, so
    // neither may be replaced or freed while the builder is in use.
    TorsionBuilder(MmForceField& ff, const TypeProperty* props, uint32_t molFlags2)
        : ff_(ff), props_(props), table_(mmffTermTables().torsions[mmffVariant(ff)]), molFlags2_(molFlags2) {}

    int type(int atom) const {
        return (atom >= 0 && static_cast<size_t>(atom) < ff_.atomType.size()) ? ff_.atomType[atom] : -1;
    }
    // An outer bond without a term arrives as -1 and counts as class 0, so it cannot make a
    // torsion type 2.
    int bondClassOf(int term) const {
        return (term >= 0 && static_cast<size_t>(term) < ff_.bondClass.size()) ? ff_.bondClass[term] : 0;
    }
    int connection(int a, int b) const { return zq::molecule::getIcBondValue(ff_.icTable, a, b); }

    // Parameters of the torsion i-j-k-l around bond term b; false when it gets none.
    bool assign(int i, int j, int k, int l, int bondIJ, int b, int bondKL, const CommonRings& rings,
                TorsionParams& p) const;

  private:
    int torsionType(int i, int j, int k, int l, int bondIJ, int b, int bondKL,
                    const CommonRings& rings) const;
    bool lookUp(const int t[4], int cls, TorsionParams& p) const;
    bool empiricalRule(int i, int j, int k, int l, int b, TorsionParams& p) const;
    bool linearAngle(int outer1, int centre, int outer2) const;

    MmForceField& ff_;
    const TypeProperty* props_;
    const MmffTorsionTable& table_;
    uint32_t molFlags2_;
};

// The class of the central bond gives the base type, which rings may then override. Type 4
// replaces any base type, while type 5 needs a type 1 atom among the four and never replaces type
// 1. A type 2 torsion in a five-membered ring becomes 5 only if its middle pair is multiply bonded
// or aromatic.
int TorsionBuilder::torsionType(int i, int j, int k, int l, int bondIJ, int b, int bondKL,
                                const CommonRings& rings) const {
    const int tj = type(j), tk = type(k);
    const TypeProperty& pj = typeProps(props_, tj);
    const TypeProperty& pk = typeProps(props_, tk);
    const int central = bondClassOf(b);
    int tt = 0;
    bool doubleBondPair = false;
    if (central == 1) {
        tt = 1;
    } else if (central == 0) {
        if (bondClassOf(bondIJ) == 1 || bondClassOf(bondKL) == 1) tt = 2;
        // A double bond or a bond inside an aromatic ring.
        doubleBondPair = (pj.mltb >= 2 && pk.mltb >= 2) || (pj.arom == 1 && pk.arom == 1);
    }
    // A four-membered cycle around two fused three-membered rings (bicyclobutane) is no four-ring torsion.
    if (rings.ring4 >= 0 && rings.ring3 < 0) {
        tt = 4;
    } else if (rings.ring5 >= 0 && tt != 1 && !(tt == 2 && !doubleBondPair)) {
        if (type(i) == 1 || tj == 1 || tk == 1 || type(l) == 1) tt = 5;
    }
    // Stands after the ring steps so that it touches only a type 2 that survived them. With the
    // flag set, a 55-57 pair whose connection value is 2 is looked up as type 0.
    if (tt == 2 && (molFlags2_ & kMm2CnTorsionFix) && ((tj == 55 && tk == 57) || (tj == 57 && tk == 55)) &&
        connection(j, k) == 2)
        tt = 0;
    return tt;
}

bool TorsionBuilder::lookUp(const int t[4], int cls, TorsionParams& p) const {
    double v[3] = {0.0, 0.0, 0.0};
    // A miss leaves p untouched, so probes that fail leave no trace in the result.
    if (!findTorsionRow(table_, cls, t[0], t[1], t[2], t[3], v)) return false;
    p.v[0] = v[0];
    p.v[1] = v[1];
    p.v[2] = v[2];
    p.v[3] = 0.0;
    return true;
}

bool TorsionBuilder::linearAngle(int outer1, int centre, int outer2) const {
    // Linear angles are the last nLinAngleTerms of the angle slots, five integers each with the
    // atoms at 2, 3 and 4 and the centre in the middle. The angle terms must therefore be set up
    // before the torsions.
    const int last = std::min(ff_.nAngleSlots, static_cast<int>(ff_.angleAtoms.size() / 5));
    for (int r = std::max(0, ff_.nAngleSlots - ff_.nLinAngleTerms); r < last; ++r) {
        const int32_t* a = &ff_.angleAtoms[static_cast<size_t>(r) * 5];
        if (a[3] != centre) continue;
        if ((a[2] == outer1 && a[4] == outer2) || (a[2] == outer2 && a[4] == outer1)) return true;
    }
    return false;
}

bool TorsionBuilder::assign(int i, int j, int k, int l, int bondIJ, int b, int bondKL,
                            const CommonRings& rings, TorsionParams& p) const {
    const int ti = type(i), tj = type(j), tk = type(k), tl = type(l);
    const TypeProperty& pi = typeProps(props_, ti);
    const TypeProperty& pj = typeProps(props_, tj);
    const TypeProperty& pk = typeProps(props_, tk);
    const TypeProperty& pl = typeProps(props_, tl);
    p = TorsionParams{};
    p.torsionType = torsionType(i, j, k, l, bondIJ, b, bondKL, rings);
    const int tt = p.torsionType;

    // The steps go from the exact types to ever more general ones. The middle atoms never go
    // beyond level 2; only the ends are widened further. Levels 3-5 and 5-3 are both needed
    // because they generalise opposite ends, and they share one step code.
    const int exact[4] = {ti, tj, tk, tl};
    const int level2[4] = {pi.defLevel2, pj.defLevel2, pk.defLevel2, pl.defLevel2};
    const int level35[4] = {pi.defLevel3, pj.defLevel2, pk.defLevel2, pl.defLevel5};
    const int level53[4] = {pi.defLevel5, pj.defLevel2, pk.defLevel2, pl.defLevel3};
    const int level5[4] = {pi.defLevel5, pj.defLevel2, pk.defLevel2, pl.defLevel5};
    const struct {
        const int* types;
        int cls;
        int code;
    } probes[] = {
        {exact, tt, kStepExact},     {level2, tt, kStepLevel2}, {level35, tt, kStepLevel35},
        {level53, tt, kStepLevel35}, {level5, tt, kStepLevel5}, {level5, 0, kStepClassZero},
    };
    for (const auto& probe : probes) {
        // The fallback to class 0 exists for type 2 only. Other types go from the level 5 probe
        // straight to the empirical rules.
        if (probe.code == kStepClassZero && tt != 2) break;
        if (lookUp(probe.types, probe.cls, p)) {
            p.code = probe.code;
            // The general row of class 0 stands in, and the torsion is reported with the class it used.
            if (probe.code == kStepClassZero) p.torsionType = 0;
            // The first row found settles the matter. A row of three zeros means no torsion term:
            // the caller drops it, and neither later steps nor the empirical rules are tried.
            return p.v[0] != 0.0 || p.v[1] != 0.0 || p.v[2] != 0.0;
        }
    }
    return empiricalRule(i, j, k, l, b, p);
}

// Reached only when no table row matched. The rules are tried in a fixed order and the first that
// applies decides, sometimes by refusing a barrier, so moving one changes which torsions the later
// ones see.
bool TorsionBuilder::empiricalRule(int i, int j, int k, int l, int b, TorsionParams& p) const {
    const int ti = type(i), tj = type(j), tk = type(k), tl = type(l);
    const TypeProperty& pj = typeProps(props_, tj);
    const TypeProperty& pk = typeProps(props_, tk);
    p.v[0] = p.v[1] = p.v[2] = p.v[3] = 0.0;

    // The set-up lets an outer connection of -1 through, so such a torsion can take a table row,
    // but it gets no rule here.
    if (connection(i, j) <= 0 || connection(j, k) <= 0 || connection(k, l) <= 0) return false;
    if (pj.lin == 1 || pk.lin == 1) return false;
    if (linearAngle(i, j, k) || linearAngle(j, k, l)) return false;

    const bool eitherAromatic = pj.arom != 0 || pk.arom != 0;
    if ((ti < 1 || tj < 1 || tk < 1 || tl < 1 || pj.xClass == 50 || pk.xClass == 50) && !eitherAromatic)
        return false;

    const int central = bondClassOf(b);
    // Both scales are geometric means over the two middle atoms. Carbon with carbon gives uu = 2.0
    // and vv = 2.12; carbon with nitrogen gives vv = sqrt(2.12 * 1.5), about 1.78.
    const double uu = std::sqrt(elementU(pj.element) * elementU(pk.element));
    const double vv = std::sqrt(elementV(pj.element) * elementV(pk.element));
    // The index picks the term that gets the value: 1 is twofold, 2 is threefold. It returns true
    // even for a value of 0, so a ruled torsion is kept, unlike a table row of zeros.
    auto rule = [&p](int code, int index, double value) {
        p.v[index] = value;
        p.code = code;
        p.ruled = true;
        return true;
    };

    // Two aromatic carbons of valence 4 without lone pairs get 6 * 0.5 * 2.0 = 6.0. A neighbour of
    // valence 3 with a lone pair, also of the first row, lowers this to 3 * 0.3 * 2.0 = 1.8.
    if (pj.arom == 1 && pk.arom == 1 && central == 0) {
        const bool val34 = (pj.val == 3 && pk.val == 4) || (pj.val == 4 && pk.val == 3);
        const double beta = val34 ? 3.0 : 6.0;
        const double pi = (pj.pilp == 0 && pk.pilp == 0) ? 0.5 : 0.3;
        return rule(kRuleAromatic, 1, beta * pi * uu);
    }
    // A double bond: a single bond of class 0 between multiple-bonded types (an aryl sulfoxide's C-S, where
    // the sulfur has no sbmb) goes on to the conjugated single-bond rule, as the published E94 rows have it.
    if (central == 0 && connection(j, k) != 1 &&
        ((pj.mltb == 2 && pk.mltb >= 1) || (pj.mltb >= 1 && pk.mltb == 2))) {
        // With mltb 2 on both carbons the barrier is 6 * 1.0 * 2.0 = 12.0; with 2 on one and 1 on
        // the other it is 6 * 0.4 * 2.0 = 4.8.
        const double pi = (pj.mltb == 2 && pk.mltb == 2) ? 1.0 : 0.4;
        return rule(kRuleDoubleBond, 1, 6.0 * pi * uu);
    }
    // Two tetrahedral centres have nine torsions around their bond, so each takes a ninth of the
    // barrier: 2.12 / 9, about 0.236, for carbon with carbon.
    if (pj.crd == 4 && pk.crd == 4) return rule(kRuleSp3Sp3, 2, vv / 9.0);
    // An sp3 centre next to one of lower coordination; unsaturated partners get no barrier.
    auto sp3Partner = [&](const TypeProperty& other, int code) {
        if (other.crd == 3 && (other.val == 4 || other.val == 34 || other.mltb != 0)) return false;
        if (other.crd == 2 && (other.val == 3 || other.mltb != 0)) return false;
        // A two-coordinate oxygen beside a tetrahedral carbon gives sqrt(2.12 * 0.2) / (3 * 1),
        // about 0.217. A one-coordinate partner counts as two, which keeps the divisor from
        // becoming 0.
        const int m = other.crd == 1 ? 2 : other.crd;
        return rule(code, 2, vv / (3.0 * (m - 1)));
    };
    if (pj.crd == 4 && pk.crd <= 3) return sp3Partner(pk, kRuleSp3Other);
    if (pj.crd <= 3 && pk.crd == 4) return sp3Partner(pj, kRuleOtherSp3);
    // Pairs of coordination 4 with 4 or less have returned by now, so a coordination above 3 here
    // means that at least one centre has more than four neighbours.
    if (pj.xClass == 5 || pj.xClass == 6 || pk.xClass == 5 || pk.xClass == 6 || pj.crd > 3 || pk.crd > 3) {
        if (tj == 158 || tk == 158) return false;
        // A one-coordinate end counts as two, as in the other rules, so the denominator never vanishes.
        const int nj = pj.crd == 1 ? 2 : pj.crd, nk = pk.crd == 1 ? 2 : pk.crd;
        return rule(kRuleHighCoordination, 3, vv / ((nj - 1) * (nk - 1)));
    }
    if (central == 1 || connection(j, k) == 1) {
        // Factor of the partial double bond across a single bond between conjugated centres: 0 = none,
        // -1 = not this rule.
        int mj = pj.mltb, mk = pk.mltb, lj = pj.pilp, lk = pk.pilp;
        // The steps below read the pair with the lone-pair centre first; taken the other way round they gave
        // a multiple-bond centre bonded to a lone-pair centre m = 0.15 or 0.4 instead of the 0.3 or 0.5 of
        // the published E94 rows (*-2-43-*, *-2-10-*, *-41-62-*), so the energy hung on the atom numbering.
        if (lj == 0 && lk != 0) {
            std::swap(mj, mk);
            std::swap(lj, lk);
        }
        // True when either atom lies outside elements 3 to 9, which lowers the factor of a
        // lone-pair centre beside a multiple-bond one.
        const bool otherRow = pj.element < 3 || pj.element > 9 || pk.element < 3 || pk.element > 9;
        const bool bothCarbon = pj.element == 6 && pk.element == 6;
        enum { kStep3, kStep4, kNone, kSkip } next = kSkip;
        // After the swap a lone pair on just one side belongs to the first centre. kNone ends the
        // search without a barrier, as for two lone-pair centres, while kSkip lets the rules below
        // have their turn.
        if (mj != 0 && (mk != 0 || lk != 0)) {
            if (lj == 1 && lk == 1)
                next = kNone;
            else if (lj == 0)
                next = kStep4;
            else
                next = kStep3;
        } else {
            if (lj == 0 || mk == 0)
                next = kSkip;
            else if (lj == 1 && lk == 1)
                next = kNone;
            else
                next = kStep3;
        }
        if (next == kNone) return false;
        if (next != kSkip) {
            // Two carbons with mltb 2 and no lone pairs take step 4 and keep 0.15, giving 6 * 0.15
            // * 2.0 = 1.8. A lone-pair centre with mltb 0 beside mltb 2, both from elements 3 to
            // 9, takes step 3 and 0.3, giving 3.6; with mltb 1 on the lone-pair centre the factor
            // is 0.5 and the barrier 6.0.
            double m = 0.15;
            if (next == kStep3 && mk != 0)
                m = mj == 1 ? 0.5 : (otherRow ? 0.15 : 0.3);
            else if (mj == 1 || mk == 1)
                m = bothCarbon ? 0.15 : 0.4;
            return rule(kRuleSingleConjugated, 1, 6.0 * m * uu);
        }
    }
    if (tj == 141 || tk == 141) return rule(kRuleType141, 1, 6.0 * uu);
    const bool ojs = pj.element == 8 || pj.element == 16, oks = pk.element == 8 || pk.element == 16;
    if (ojs && oks) {
        // Lone-pair repulsion of two divalent chalcogens is a twofold barrier.
        const double wj = pj.element == 16 ? 8.0 : 2.0, wk = pk.element == 16 ? 8.0 : 2.0;
        // Gives -2.0 for O-O, -4.0 for O-S and -8.0 for S-S. The negative sign favours a
        // perpendicular arrangement.
        return rule(kRuleOxygenSulfur, 1, -std::sqrt(wj * wk));
    }
    const int nj = pj.crd == 1 ? 2 : pj.crd, nk = pk.crd == 1 ? 2 : pk.crd;
    const double denominator = static_cast<double>((nj - 1) * (nk - 1));
    // The general case shares its code with the chalcogen rule; in the report they differ by the
    // term that is filled, threefold here and twofold there. Two three-coordinate nitrogens give
    // 1.5 / (2 * 2) = 0.375.
    return rule(kRuleOxygenSulfur, 2, denominator != 0.0 ? vv / denominator : 0.0);
}

int neighbours(const BondConnectionTable* ic, int atom, std::vector<int>& out) {
    int list[zq::molecule::kIcMaxListed] = {};
    int count = 0;
    // The connection table counts atoms from 1 and the force field from 0, so the atom is raised
    // by one on the way in and each neighbour lowered by one on the way out. Entries of 0 or less
    // are dropped.
    const int oneBased = atom + 1;
    zq::molecule::getIcNeighbours(ic, &oneBased, &count, list);
    out.clear();
    for (int n = 0; n < count && n < zq::molecule::kIcMaxListed; ++n)
        if (list[n] > 0) out.push_back(list[n] - 1);
    return static_cast<int>(out.size());
}

void printCode(int code) {
    if (code > 9)
        printMsg(" %c\n", static_cast<char>(code));
    else if (code >= 1)
        printMsg(" %d\n", code);
    else
        printMsg("\n");
}

// The two vectors run parallel to the torsion terms and are not kept in the record. The terms must
// already have been moved into ff, because the count, atoms and barriers are read from there.
void printReport(const MmForceField& ff, int p, const std::vector<int>& torsionType,
                 const std::vector<int>& code) {
    const int n = ff.nTorsionTerms;
    if (n == 0)
        printMsg("\nNo Torsion Terms used\n\n");
    else
        printMsg("\nTorsion Terms Used:\n");
    for (int t = 0; t < n; ++t) {
        const int32_t* a = &ff.torsionAtoms[static_cast<size_t>(t) * 8];
        const double* v = &ff.torsionV[static_cast<size_t>(t) * 4];
        printMsg("%5d: %4s - %4s - %4s - %4s ", t + 1, atomLabelOf(ff, a[0]).c_str(),
                 atomLabelOf(ff, a[1]).c_str(), atomLabelOf(ff, a[2]).c_str(), atomLabelOf(ff, a[3]).c_str());
        // Positions 4 to 6 of a record are the bond terms, counted from 1 in print, so a bond
        // without a term shows as 0.
        if (p > 5) printMsg("(%3d- %3d- %3d) ", a[4] + 1, a[5] + 1, a[6] + 1);
        printMsg("==> [ %8.3f %8.3f %8.3f %8.3f ]", v[0], v[1], v[2], v[3]);
        if (torsionType[t] != 0)
            printMsg(" [%d] ", torsionType[t]);
        else
            printMsg("%5s", "");
        printCode(code[t]);
    }
    if (p > 3) {
        const AtomPairSet& pairs = ff.pairSets[0];
        printMsg("\n1-4 Charge Interactions:\n");
        const int count = std::min(pairs.count, static_cast<int>(pairs.keys.size()));
        const int64_t base = pairs.keyBase > 0 ? pairs.keyBase : 1;
        bool cut = false;
        for (int e = 0; e < count; ++e) {
            // Only print level 4 is cut, after 21 pairs or seven full rows; higher levels list
            // them all.
            if (p == 4 && e == 21) {
                printMsg("\n ..... too many terms, increase PRINTLEV to see\n\n");
                cut = true;
                break;
            }
            // A key packs both atoms as lo * base + hi. With base 20, key 65 is the pair 3 and 5.
            const int lo = static_cast<int>(pairs.keys[e] / base),
                      hi = static_cast<int>(pairs.keys[e] % base);
            printMsg("%5d: %5s - %5s     ", e + 1, atomLabelOf(ff, lo).c_str(), atomLabelOf(ff, hi).c_str());
            if ((e + 1) % 3 == 0) printMsg("\n");
        }
        if (!cut && count % 3 != 0) printMsg("\n");
    }
    if (ff.nCentroidGroups > 0) {
        printMsg("\nLigand Points:\n");
        for (int g = 0; g < ff.nCentroidGroups; ++g) {
            const size_t at = static_cast<size_t>(g) * kFfCentroidWidth;
            if (at + 2 > ff.centroidGroups.size()) break;
            const int32_t* group = &ff.centroidGroups[at];
            printMsg(" %5s : ", atomLabelOf(ff, group[0]).c_str());
            const double k = static_cast<size_t>(g) < ff.centroidK.size() ? ff.centroidK[g] : 0.0;
            if (k > 0.0)
                printMsg("[%8.3f ] ", k);
            else
                printMsg(" %8s   ", "Centered");
            // A record holds the atom, its member count and then the members. The clamp keeps a
            // wrong count from running past the record's width into the next group.
            const int members = std::clamp(group[1], 0, kFfCentroidWidth - 2);
            for (int m = 0; m < members; ++m) printMsg("%5s ", atomLabelOf(ff, group[2 + m]).c_str());
            printMsg("\n");
        }
    }
}

}  // namespace

// Needs the atom types, bond terms, angle terms, connection table and rings in ff. For each bond
// it combines the neighbours of both ends, records 1-4 pairs, asks the builder for parameters and
// keeps the torsions that get some. The term arrays are moved into ff only at the end, but the
// pair set and nRepTorsions change along the way, so after a failure the record is not as it was.
int setupMmffTorsions(MmffParamFile& /*file*/, TypeProperty* props, uint32_t& molFlags, uint32_t& molFlags2,
                      MmForceField* ff) {
    if (!ff) return kMmffNoRecord;
    if (!props) props = typePropertyTable();
    const int p = mmPrintLevel(molFlags);
    // On entry nTorsionTerms is an estimate that only sizes the reservations; the number of
    // torsions kept replaces it at the end.
    const int nEstimate = ff->nTorsionTerms > 0 ? ff->nTorsionTerms : 1;
    const int nAtoms = std::max(ff->nAtoms, 0);

    std::vector<int32_t> atoms, reps;
    std::vector<double> values;
    std::vector<int> torsionType, code;
    std::vector<char> used;
    try {
        atoms.reserve(static_cast<size_t>(nEstimate) * 8);
        values.reserve(static_cast<size_t>(nEstimate) * 4);
        reps.reserve(static_cast<size_t>(nEstimate) * 8);
        torsionType.reserve(static_cast<size_t>(nEstimate));
        code.reserve(static_cast<size_t>(nEstimate));
        used.assign(static_cast<size_t>(nAtoms), 0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in Torsion tables\n");
        return kMmffNoMemory;
    }
    AtomPairSet& pairs14 = ff->pairSets[0];
    if (!zq::molecule::initAtomPairSet(pairs14, nAtoms, nEstimate + 3)) {
        printMsg("Could not allocate memory for list of 1-4 interactions\n");
        return kMmffNoMemory;
    }

    TorsionBuilder builder(*ff, props, molFlags2);
    const int nBonds = std::max(0, std::min({ff->nBondTerms, static_cast<int>(ff->bondAtoms.size() / 2),
                                             static_cast<int>(ff->bondClass.size())}));
    // Without a complete first-bond index each outer bond lookup gives -1. Torsions are still
    // built, but their outer bonds then count as class 0.
    const int32_t* firstBond = ff->atomFirstBond.size() >= static_cast<size_t>(nAtoms) && nAtoms > 0
                                   ? ff->atomFirstBond.data()
                                   : nullptr;
    auto bondTerm = [&](int a, int b) {
        return firstBond ? findBondTerm(a, b, ff->bondAtoms.data(), nBonds, firstBond) : -1;
    };
    auto inMolecule = [nAtoms](int a) { return a >= 0 && a < nAtoms; };
    // Without a complete ring table the common rings stay -1, so no torsion gets type 4 or 5 and
    // no 1-4 pair is left out on account of a ring.
    const int32_t* ringTable =
        ff->atomRings.size() >= static_cast<size_t>(nAtoms) * kFfRingsPerAtom && nAtoms > 0
            ? ff->atomRings.data()
            : nullptr;

    try {
        std::vector<int> around[2];
        int kept = 0;
        for (int b = 0; b < nBonds; ++b) {
            const int j = ff->bondAtoms[static_cast<size_t>(b) * 2],
                      k = ff->bondAtoms[static_cast<size_t>(b) * 2 + 1];
            if (!inMolecule(j) || !inMolecule(k)) continue;
            neighbours(ff->icTable, j, around[0]);
            neighbours(ff->icTable, k, around[1]);
            const int firstOfBond = kept;
            for (int i : around[0]) {
                if (i == k || !inMolecule(i)) continue;
                const int vij = builder.connection(i, j);
                if (vij == 0 || vij < -1) continue;
                for (int l : around[1]) {
                    // When l equals i, the path closes a three-membered ring and is no torsion.
                    if (l == j || l == i || !inMolecule(l)) continue;
                    const int vkl = builder.connection(k, l);
                    if (vkl == 0 || vkl < -1) continue;
                    CommonRings rings;
                    if (ringTable)
                        zq::molecule::getCommonSmallRingsEx(ringTable, ff->rings, i, j, k, l, &rings.ring3,
                                                            &rings.ring4, &rings.ring5, &rings.ring6);
                    // The pair is recorded before parameters are sought, so a torsion without a
                    // term still gives its 1-4 pair. Ends that share a ring of three to five with
                    // the middle atoms are left out, while six-membered rings are not excluded.
                    if (builder.type(j) != -1 && builder.type(k) != -1 && rings.ring3 < 0 &&
                        rings.ring4 < 0 && rings.ring5 < 0)
                        zq::molecule::addAtomPair(pairs14, i, l);
                    const int bondIJ = bondTerm(std::min(i, j), std::max(i, j));
                    const int bondKL = bondTerm(std::min(k, l), std::max(k, l));
                    TorsionParams params;
                    if (ff->bondClass[b] < 0 || !builder.assign(i, j, k, l, bondIJ, b, bondKL, rings, params))
                        continue;
                    // Eight integers per torsion: four atoms, the bond terms in path order and a
                    // closing 0. The report and the choice of representatives below rely on this
                    // width.
                    atoms.insert(atoms.end(), {i, j, k, l, bondIJ, b, bondKL, 0});
                    values.insert(values.end(), params.v, params.v + 4);
                    torsionType.push_back(params.torsionType);
                    code.push_back(params.code);
                    ++kept;
                }
            }
            // Representative torsions of this bond: end atoms not yet covered, a hydrogen type 5 never
            // standing first; the last torsion stands in when none qualifies.
            bool taken = false;
            for (int t = firstOfBond; t < kept; ++t) {
                const int32_t* rec = &atoms[static_cast<size_t>(t) * 8];
                // The marks in used last over all bonds, so a torsion qualifies while at least one
                // of its ends has not been covered anywhere in the molecule. If atoms 4 and 9 are
                // covered, 4-1-2-9 is passed over but 4-1-2-10 is taken.
                if (builder.type(rec[0]) == 5 || (used[rec[0]] && used[rec[3]])) continue;
                used[rec[0]] = used[rec[3]] = 1;
                reps.insert(reps.end(), rec, rec + 8);
                taken = true;
            }
            if (!taken && kept > firstOfBond) {
                const int32_t* rec = &atoms[static_cast<size_t>(kept - 1) * 8];
                reps.insert(reps.end(), rec, rec + 8);
            }
            ff->nRepTorsions = static_cast<int32_t>(reps.size() / 8);
        }
        // From here on the local vectors are moved from; only torsionType and code are still
        // valid, and the report uses them.
        ff->nTorsionTerms = kept;
        ff->torsionAtoms = std::move(atoms);
        ff->torsionV = std::move(values);
        ff->repTorsions = std::move(reps);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to read in Torsion tables\n");
        return kMmffNoMemory;
    }

    if (p > 2) printReport(*ff, p, torsionType, code);
    return kMmffOk;
}

}  // namespace zq::forcefield
