// MMFF94 bond stretches: bond-type index, table parameters with one step-down, empirical r0 and kb.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/mmff_bonds_internal.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::atomLabelOf;
using zq::molecule::getIcBondValue;
using zq::molecule::getIcNeighbours;
using zq::molecule::isMetalElement;
using zq::molecule::kIcMaxListed;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

constexpr int kStatusOk = 0;
// One code covers null arguments, more bonds than the arrays hold, and a failed allocation.
constexpr int kStatusMemory = 12;

// Sizes both element tables and bounds their lookups, so atomic numbers 0 to 111 can be read.
constexpr int kElementTableSize = 112;

// Covalent radii (Å) and electronegativities by atomic number; entry 0 is unused. The electronegativities
// are Allred and Rochow's; carbon's is 2.5 (the table we started from had 2.0, below hydrogen's, which made
// every empirical C-X length 0.02-0.05 Å off the published rule's, e.g. cyclopropyl C-P).
// clang-format off
constexpr double kCovalentRadius[kElementTableSize] = {
    0.0,  // 0
    0.334, 0.849, 1.336, 1.074, 0.81, 0.773, 0.733, 0.724, 0.7422, 0.92,  // 1-10
    1.539, 1.421, 1.244, 1.154, 1.09501, 1.03, 1.01, 1.032, 1.953, 1.761,  // 11-20
    1.513, 1.412, 1.402, 1.345, 1.382, 1.27, 1.241, 1.164, 1.302, 1.193,  // 21-30
    1.26, 1.197, 1.211, 1.19, 1.15, 1.147, 2.26, 2.052, 1.698, 1.567,  // 31-40
    1.473, 1.467, 1.322, 1.478, 1.332, 1.338, 1.386, 1.403, 1.459, 1.398,  // 41-50
    1.407, 1.386, 1.33, 1.267, 2.57, 2.277, 1.943, 1.841, 1.823, 1.816,  // 51-60
    1.801, 1.78, 1.771, 1.735, 1.732, 1.71, 1.696, 1.673, 1.66, 1.637,  // 61-70
    1.671, 1.611, 1.511, 1.526, 1.38, 1.372, 1.371, 1.364, 1.262, 1.34,  // 71-80
    1.518, 1.459, 1.512, 1.5, 1.545, 1.42, 2.88, 2.512, 1.983, 1.721,  // 81-90
    1.711, 1.684, 1.666, 1.657, 1.66, 1.801, 1.761, 1.75, 1.724, 1.712,  // 91-100
    1.689, 1.679, 1.398, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0,  // 101-110
    0.0,  // 111
};
constexpr double kElectronegativity[kElementTableSize] = {
    0.0,  // 0
    2.2, 2.1, 0.97, 1.47, 1.6, 2.5, 3.07, 3.5, 4.1, 4.0,  // 1-10
    1.01, 1.23, 1.47, 1.74, 2.06, 2.44, 2.83, 3.0, 0.91, 1.04,  // 11-20
    1.2, 1.32, 1.45, 1.56, 1.6, 1.64, 1.7, 1.75, 1.75, 1.66,  // 21-30
    1.82, 1.51, 2.23, 2.51, 2.74, 2.8, 0.89, 0.99, 1.11, 1.22,  // 31-40
    1.23, 1.3, 1.35, 1.42, 1.54, 1.35, 1.42, 1.46, 1.49, 1.72,  // 41-50
    1.72, 2.72, 2.21, 2.5, 0.86, 0.97, 1.08, 1.08, 1.07, 1.07,  // 51-60
    1.07, 1.07, 1.01, 1.11, 1.1, 1.1, 1.1, 1.11, 1.11, 1.06,  // 61-70
    1.14, 1.23, 1.33, 1.4, 1.46, 0.5, 1.55, 1.5, 1.44, 1.44,  // 71-80
    1.44, 1.55, 1.67, 1.67, 2.0, 2.2, 0.84, 0.95, 1.0, 1.06,  // 81-90
    1.05, 1.05, 1.05, 1.5, 1.0, 1.1, 1.08, 1.08, 1.08, 1.09,  // 91-100
    1.09, 1.04, 1.12, 0.22, 1.33, 1.44, 1.44, 1.5, 1.55, 0.0,  // 101-110
    0.0,  // 111
};
// clang-format on

// Badger's distances (Å) by the smaller and larger periodic row; only s <= l is read.
constexpr double kBadgerRows[7][7] = {
    {0.025, 0.3, 0.38, 0.49, 0.51, 0.25, 0.25}, {0.0, 0.68, 0.74, 0.85, 0.68, 0.97, 0.97},
    {0.0, 0.0, 1.18, 1.02, 1.28, 0.84, 0.84},   {0.0, 0.0, 0.0, 1.41, 0.86, 1.14, 1.14},
    {0.0, 0.0, 0.0, 0.0, 1.62, 1.25, 1.25},     {0.0, 0.0, 0.0, 0.0, 0.0, 1.25, 1.25},
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.25},
};
// Badger's distances when the heavier atom is a transition metal, rows 0 and 1 by series 1 to 4.
constexpr double kBadgerSeries[2][4] = {{0.15, 0.62, 0.97, 0.97}, {1.14, 1.17, 1.17, 1.17}};

// Numerator of the reference-free force constant in empiricalBond: 1.86 over the cube of the
// uncorrected length less Badger's distance.
constexpr double kBadgerA = 1.86;

// Source codes of a term: r0 in the units and tens, kb in the hundreds.
enum BondSource : int {
    kSrcTable = 0,
    kSrcEmpirical = 1,
    kSrcStepDown = 2,
    // Pairs with a noble gas or a metal, whose length shift uses its own constants.
    kSrcEmpiricalSpecial = 11,
    // Negative bond values. This replaces the code chosen from the elements, before the kb part is
    // added.
    kSrcNegative = 21,
    // Replaces the whole code, kb part included, so a line so marked no longer shows where its kb
    // came from.
    kSrcTransition = 25,
    // The kb codes are added to the r0 code: 1 + 200 = 201 is an ordinary empirical length with a
    // Badger force constant.
    kSrcKbReference = 100,
    kSrcKbBadger = 200,
    kSrcKbNone = 300,
};

// A single bond between two such types needs the type-pair rules; if either end fails this test,
// bondTypeIndex looks at xClass alone.
bool isConjugable(const TypeProperty& p) {
    return p.mltb >= 2 || p.arom != 0;
}

int elementOfType(const TypeProperty* props, int type) {
    if (type < 0 || type >= kTypeTableSize) return 0;
    return props[type].element;
}

// An out-of-range type yields a shared default record rather than a null, so callers can read
// fields without a check and may hold the reference.
const TypeProperty& propsOf(const TypeProperty* props, int type) {
    static const TypeProperty kNone{};
    if (type < 0 || type >= kTypeTableSize) return kNone;
    return props[type];
}

// The single-bond rule between two conjugable types a (lower atom) and b.
int conjugatedSingleBondIndex(int a, int b, const TypeProperty* props) {
    // The fallback once no type exception applies: a one-coordinate type at either end gives index
    // 0, otherwise 1. Two types 2 with crd 3 pass every exception below and end here with 1.
    const auto neighbourRule = [&]() {
        return (propsOf(props, a).crd == 1 || propsOf(props, b).crd == 1) ? 0 : 1;
    };
    const int ea = elementOfType(props, a);
    const int eb = elementOfType(props, b);
    // The rules run in sequence, and this records where to resume. Types are tested by position,
    // so a and b can't be swapped freely.
    enum class Next { kRule3, kRule5, kRule5Second } next = Next::kRule3;

    if (a == 17) {
        if (eb == 6) return 0;
        if (b == 17) return elementOfType(props, 17) == 6 ? 0 : neighbourRule();
        next = Next::kRule3;
    } else if ((b == 17 && ea == 6) || ((a == 45 || a == 46) && eb == 6)) {
        // Type 17, 45 or 46 next to carbon is an ordinary single bond. The mirrored case, with 45
        // or 46 as b, is settled in the next block.
        return 0;
    }

    if (next == Next::kRule3) {
        // With 45 or 46 in second place, a carbon partner gives 0. Most of what remains needs
        // oxygen at an end before the coordination test is consulted.
        if (b == 45 || b == 46) {
            if (ea == 6) return 0;
            if (a == 45) {
                if (eb != 8) return 0;
                if (b == 46) {
                    next = Next::kRule5;
                } else {
                    return ea == 8 ? neighbourRule() : 0;
                }
            } else {
                if (b == 46) {
                    next = Next::kRule5Second;
                } else {
                    return (ea == 8 && a != 61) ? neighbourRule() : 0;
                }
            }
        } else {
            if (a == 45 && eb != 8) return 0;
            next = Next::kRule5;
        }
    }

    if (next == Next::kRule5) {
        // Type 61 reaches the coordination test only when paired with type 60; any other partner
        // gives 0. The line after this block applies the same rule with the positions reversed.
        if (b == 61) return a == 60 ? neighbourRule() : 0;
    }
    if (a == 61) return b == 60 ? neighbourRule() : 0;
    return neighbourRule();
}

// Row index of one section's end (the first row of a later section, or the table's end).
size_t sectionEnd(const MmffStartIndex& start, size_t section, size_t rows) {
    // A section without rows has only negative entries, so the search moves on until a later
    // section has one. The smallest start is taken because slot order need not be row order.
    for (size_t s = section + 1; s < start.size(); ++s) {
        size_t first = rows;
        for (int32_t v : start[s])
            if (v >= 0) first = std::min(first, static_cast<size_t>(v));
        if (first < rows) return first;
    }
    return rows;
}

// Whether a row's class fits the pair's bond-type index.
bool classFits(int rowClass, int bt, const TypeProperty& pa, const TypeProperty& pb, bool onlyMinusOne) {
    if (onlyMinusOne) return rowClass == -1;
    // A negative index accepts the generic class -1 as well as its own value, so -3 matches rows
    // of class -1 or -3.
    if (bt < 0) return rowClass == -1 || rowClass == bt;
    // Two double-bonded or two aromatic types can have separate rows for single and multiple
    // bonds, so the class must match exactly.
    if ((pa.mltb >= 2 && pb.mltb >= 2) || (pa.arom != 0 && pb.arom != 0)) return rowClass == bt;
    // When neither type has xClass 5, the class is ignored and the first row for the pair is
    // accepted. With such a type present, 0 and 1 must match exactly.
    if (pa.xClass != 5 && pb.xClass != 5) return true;
    if (bt == 1) return rowClass == 1;
    if (bt == 0) return rowClass == 0;
    return false;
}

// The connection table counts atoms from 1: the index is raised for the call, and the returned
// list stays 1-based. A rejected argument reads as no neighbours, and the count is capped so that
// callers stay inside their list.
int neighbourList(const zq::molecule::BondConnectionTable* ic, int atom, int* list) {
    int count = 0;
    const int one = atom + 1;
    if (getIcNeighbours(ic, &one, &count, list) == zq::molecule::kIcBadArgument) return 0;
    return std::min(count, kIcMaxListed);
}

// Carbon and chlorine lie in rows 1 and 2, giving 0.74. Carbon and iron lie in rows 1 and 3, but
// iron is in series 1, so the other table applies and gives 1.14.
double badgerDistance(int zi, int zk) {
    const int ri = elementRow(zi);
    const int rk = elementRow(zk);
    const int s = std::min(ri, rk);
    const int l = std::max(ri, rk);
    // On equal rows zk is taken, which does no harm: the series table is used only when the
    // smaller row is 0 or 1, and those rows contain no transition metal.
    const int heavier = ri > rk ? zi : zk;
    const int series = transitionSeries(heavier);
    if (s <= 1 && series >= 1 && series <= 4) return kBadgerSeries[s][series - 1];
    return kBadgerRows[s][l];
}

// Whether an atom's group record is named "TS".
bool inTransitionGroup(const MmForceField& ff, int atom) {
    if (!ff.inputType || !ff.molecule) return false;
    const int code = ff.inputType[atom];
    // Codes from -2999 to -2000 refer to group records; any other code means the atom has no such
    // record.
    if (code > -2000 || code < -2999) return false;
    const char* entry = zq::molecule::getHintEntryByCode(code, &ff.molecule->hintNames);
    if (!entry) return false;
    // The entry has a fixed width and may fill it without a terminator, so its length is bounded
    // before it is copied.
    const std::string text(entry, strnlen(entry, kMmHintWidth));
    return stricmpNoCase(text.c_str(), "TS") == 0;
}

// The remainder by 100 removes the kb part: 201 prints as "* " here, while kbMark turns its 2 into
// "+".
const char* sourceMark(int source) {
    switch (source % 100) {
        case kSrcTable:
            return "  ";
        case kSrcEmpirical:
            return "* ";
        case kSrcStepDown:
            return "1 ";
        case kSrcEmpiricalSpecial:
            return "*u";
        case kSrcNegative:
            return "*3";
        case kSrcTransition:
            return "*T";
        default:
            return "? ";
    }
}

// Table values and reference-based force constants both print a blank. Each mark also ends the
// output line.
const char* kbMark(int source) {
    switch (source / 100) {
        case 0:
        case 1:
            return " \n";
        case 2:
            return "+\n";
        case 3:
            return "+l\n";
        case 4:
            return "+0\n";
        default:
            return "+?\n";
    }
}

}  // namespace

// Rows count from 0 so that they index Badger's table directly; atomic number 0 falls in row 0.
int elementRow(int atomicNumber) {
    if (atomicNumber <= 2) return 0;
    if (atomicNumber <= 10) return 1;
    if (atomicNumber <= 18) return 2;
    if (atomicNumber <= 36) return 3;
    if (atomicNumber <= 54) return 4;
    if (atomicNumber <= 86) return 5;
    return 6;
}

// The third range takes in the lanthanides, and the fourth has no upper limit. Elements outside
// the ranges give -1, which sends badgerDistance to the plain row table.
int transitionSeries(int atomicNumber) {
    if (atomicNumber >= 21 && atomicNumber <= 30) return 1;
    if (atomicNumber >= 39 && atomicNumber <= 48) return 2;
    if (atomicNumber >= 57 && atomicNumber <= 80) return 3;
    if (atomicNumber >= 89) return 4;
    return -1;
}

// Relies on the order setupBondStretches creates: terms ascend by lower atom, and atomFirstBond
// holds the first term of each. The scan starts there and stops once the lower atom changes.
// Either argument order works, but the smaller index must lie inside atomFirstBond.
int findBondTerm(int a, int b, const int32_t* bondAtoms, int nBondTerms, const int32_t* atomFirstBond) {
    if (!bondAtoms || !atomFirstBond || a < 0 || b < 0) return -1;
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    for (int t = atomFirstBond[lo]; t >= 0 && t < nBondTerms && bondAtoms[2 * t] <= lo; ++t)
        if (bondAtoms[2 * t] == lo && bondAtoms[2 * t + 1] == hi) return t;
    return -1;
}

namespace mmff_detail {

double covalentRadius(int atomicNumber) {
    return atomicNumber >= 0 && atomicNumber < kElementTableSize ? kCovalentRadius[atomicNumber] : 0.0;
}

double electronegativity(int atomicNumber) {
    return atomicNumber >= 0 && atomicNumber < kElementTableSize ? kElectronegativity[atomicNumber] : 0.0;
}

// Values 0 and -1 give index 1, lower values pass through unchanged (-3 stays -3), and multiple
// bonds give 0. Only a value of 1 depends on the types, whose order matters when both are
// conjugable.
int bondTypeIndex(int bondValue, int a, int b, const TypeProperty* props) {
    if (bondValue == 0 || bondValue == -1) return 1;
    if (bondValue < -1) return bondValue;
    if (bondValue != 1) return 0;
    const TypeProperty& pa = propsOf(props, a);
    const TypeProperty& pb = propsOf(props, b);
    if (!isConjugable(pa) || !isConjugable(pb)) return (pa.xClass == 5 || pb.xClass == 5) ? 1 : 0;
    return conjugatedSingleBondIndex(a, b, props);
}

// Rows hold the smaller type first, so the pair is sorted before the lookup. Sections are tried in
// order and the first fitting row wins, which gives earlier sections priority. A negative slot
// means the pair can't be looked up.
int searchBondTable(const MmffBondTable& table, int typeA, int typeB, int bt, const TypeProperty* props,
                    bool onlyMinusOne) {
    const int t1 = std::min(typeA, typeB);
    const int t2 = std::max(typeA, typeB);
    const int slot = mmffBondSlot(t1, t2);
    if (slot < 0) return -1;
    const TypeProperty& pa = propsOf(props, typeA);
    const TypeProperty& pb = propsOf(props, typeB);
    const size_t rows = table.i.size();
    for (size_t s = 0; s < table.start.size(); ++s) {
        const int32_t first = table.start[s][static_cast<size_t>(slot)];
        if (first < 0) continue;
        // Without this bound the scan would run on into the next section, where the type order
        // starts afresh.
        const size_t end = sectionEnd(table.start, s, rows);
        for (size_t r = static_cast<size_t>(first); r < end && table.i[r] <= t1; ++r) {
            if (table.i[r] != t1) continue;
            // Within one first type the second types ascend, so the pair can't appear later in
            // this section. The break ends this section alone; later ones are still searched.
            if (table.j[r] > t2) break;
            if (table.j[r] == t2 && classFits(table.bondClass[r], bt, pa, pb, onlyMinusOne))
                return static_cast<int>(r);
        }
    }
    return -1;
}

EmpiricalBond empiricalBond(int bondValue, int typeI, int typeK, bool elementI, bool elementK,
                            const TypeProperty* props, const MmffBondRefTable& refs) {
    EmpiricalBond out;
    const TypeProperty& pi = propsOf(props, typeI);
    const TypeProperty& pk = propsOf(props, typeK);
    // Maps mltb to a hybridisation number: 1 and 2 give 2, 3 gives 1, anything else gives 3. It
    // serves only the single-bond shortening below.
    const auto hybrid = [](int mltb) { return (mltb == 1 || mltb == 2) ? 2 : (mltb == 3 ? 1 : 3); };
    const int hi = hybrid(pi.mltb);
    const int hk = hybrid(pk.mltb);

    int value = bondValue;
    // Types 32 and 72 count as singly bonded when the length correction is chosen. The caller's
    // bondValue is kept, since the negative-bond scaling and the final kb factor still use it.
    if (value != 1 && (typeI == 32 || typeI == 72 || typeK == 32 || typeK == 72)) value = 1;
    // The tests run from general to specific, each overriding the last. Classes 4 and 5 stand for
    // partly double bonds and shorten by 0.15 and 0.08, against 0.2 for a full double bond.
    int cls = value < 0 ? 1 : value;
    if (pi.mltb == 1 && pk.mltb == 1) cls = 4;
    if ((pi.mltb == 1 && pk.mltb == 2) || (pi.mltb == 2 && pk.mltb == 1)) cls = 5;
    if (pi.arom == 1 && pk.arom == 1 && value != 1) cls = (pi.pilp != 0 || pk.pilp != 0) ? 5 : 4;

    const int zi = pi.element;
    const int zk = pk.element;
    double ri = covalentRadius(zi);
    double rk = covalentRadius(zk);
    // A hydrogen with more than one neighbour is bridging, so its radius grows by a fifth, from
    // 0.334 to 0.4008.
    if (zi == 1 && pi.crd > 1) ri *= 1.2;
    if (zk == 1 && pk.crd > 1) rk *= 1.2;
    if (zi <= 18 && pi.xClass > 4) ri *= 1.04;
    if (zk <= 18 && pk.xClass > 4) rk *= 1.04;

    // Kept apart from the corrected length because the force constant needs the radius sum without
    // the bond-order shortening.
    const double plain = ri + rk;
    double corrected = plain;
    switch (cls) {
        case 2:
            corrected = plain - 0.2;
            break;
        case 3:
            corrected = plain - 0.34;
            break;
        case 4:
            corrected = plain - 0.15;
            break;
        case 5:
            corrected = plain - 0.08;
            break;
        case 1:
            // Single bonds between unsaturated atoms shorten according to hybridisation. Two
            // carbons with mltb 2 give 1.546 - 0.03 - 0.03 = 1.486. Negative values share class 1
            // but skip this.
            if (pi.mltb != 0 && pk.mltb != 0 && value > 0) {
                const auto cut = [](int h) { return h == 1 ? 0.08 : (h == 2 ? 0.03 : 0.0); };
                corrected = plain - cut(hi) - cut(hk);
            }
            break;
        default:
            break;
    }

    double c = 0.0, delta = 0.0;
    if (!isMetalElement(zi) && !isMetalElement(zk)) {
        if (isNobleGas(zi) || isNobleGas(zk)) {
            c = 0.04;
            delta = 0.008;
            out.source = kSrcEmpiricalSpecial;
        } else {
            c = (zi == 1 || zk == 1) ? 0.05 : 0.085;
            delta = 0.008;
            out.source = kSrcEmpirical;
        }
    } else {
        // The negative delta lengthens metal bonds slightly: with equal electronegativities r0
        // gains 0.008, where other pairs lose it.
        c = (isHalogen(zi) || isHalogen(zk)) ? 0.08 : 0.01;
        delta = -0.008;
        out.source = kSrcEmpiricalSpecial;
    }
    // Polar bonds shorten with the electronegativity difference. For C-O the difference is 1.0, so
    // the shift is 0.008 + 0.085 = 0.093, and saturated types with unscaled radii get 1.497 -
    // 0.093 = 1.404.
    const double shift = delta + c * std::pow(std::fabs(electronegativity(zi) - electronegativity(zk)), 1.4);
    out.r0 = corrected - shift;
    const double re = plain - shift;

    // Must come after re is fixed and before kb is computed: stretching r0 alone lowers the
    // (re/r0)^6 factor, so the bond weakens as it lengthens. A factor of 1.02 leaves about 0.89 of
    // kb, and 1.6 about 0.06.
    if (bondValue < 0) {
        out.source = kSrcNegative;
        if (bondValue >= -3)
            out.r0 *= 1.02;
        else
            out.r0 *= (zi == 1 || zk == 1) ? 1.6 : 1.1;
    }

    int ref = -1;
    for (size_t e = 0; e < refs.elementI.size(); ++e) {
        // Reference rows hold an element pair in one order, so both are compared; the first match
        // wins.
        if ((refs.elementI[e] == zi && refs.elementJ[e] == zk) ||
            (refs.elementI[e] == zk && refs.elementJ[e] == zi)) {
            ref = static_cast<int>(e);
            break;
        }
    }
    if (ref >= 0) {
        // Scales the reference force constant by the sixth power of the length ratio, so a bond
        // longer than its reference comes out softer.
        out.kb = refs.kb[static_cast<size_t>(ref)] * std::pow(refs.r[static_cast<size_t>(ref)] / out.r0, 6.0);
        out.source += kSrcKbReference;
    } else if (bondValue != 0 && elementI && elementK && typeI > 0 && typeK > 0) {
        const double d = badgerDistance(zi, zk);
        // Used when no reference row fits. For the two mltb 2 carbons above, re = 1.538, d = 0.68
        // and r0 = 1.478, giving 1.86 / 0.858^3 * (1.538 / 1.478)^6, about 3.74.
        out.kb = kBadgerA / std::pow(re - d, 3.0) * std::pow(re / out.r0, 6.0);
        out.source += kSrcKbBadger;
    } else {
        // A zero bond value, an atom without an element or a type that isn't positive leaves the
        // term with a length but no force.
        out.kb = 0.0;
        out.source += kSrcKbNone;
    }
    // Multiple bonds stiffen in proportion to their order, whichever rule supplied kb.
    if (bondValue >= 2 && bondValue <= 4) out.kb *= bondValue;
    return out;
}

// Bond terms and the size estimates of the later set-ups.
int setupBondStretches(const TypeProperty* props, uint32_t molFlags, MmForceField* ff) {
    const MmffTermTables& tables = mmffTermTables();
    const int n = ff->nAtoms;
    const auto* ic = ff->icTable;
    const int32_t* types = ff->atomType.data();
    // If the type array is shorter than the atom count, every atom is treated as type 0 instead of
    // reading past the end.
    const bool hasTypes = static_cast<int>(ff->atomType.size()) >= n;
    const auto typeOf = [&](int atom) { return hasTypes ? types[atom] : 0; };
    const auto hasElement = [&](int atom) { return ff->element && ff->element[atom] != 0; };

    // Neighbour lists once, for the estimates.
    std::vector<std::vector<int>> neighbours(static_cast<size_t>(n));
    int list[kIcMaxListed + 1];
    int candidates = 0;
    for (int i = 0; i < n; ++i) {
        const int count = neighbourList(ic, i, list);
        for (int m = 0; m < count; ++m) {
            // Entries outside 1 to n are dropped, and the rest become 0-based. Counting only
            // higher neighbours counts each connection once, from its lower atom.
            if (list[m] < 1 || list[m] > n) continue;
            neighbours[static_cast<size_t>(i)].push_back(list[m] - 1);
            if (list[m] - 1 > i) ++candidates;
        }
    }
    // Without an estimate from the caller, room for every connection.
    const int capacity = ff->termCapacity > 0 ? ff->termCapacity : std::max(candidates, 1);

    // Sized once up front; the fill loop below never grows these arrays, hence its capacity test.
    // In atomFirstBond, -1 marks an atom that is the lower end of no term.
    ff->bondAtoms.assign(2 * static_cast<size_t>(capacity), 0);
    ff->bondK.assign(static_cast<size_t>(capacity), 0.0);
    ff->bondR0.assign(static_cast<size_t>(capacity), 0.0);
    ff->bondClass.assign(static_cast<size_t>(capacity), 0);
    ff->atomFirstBond.assign(static_cast<size_t>(std::max(n, 1)), -1);
    std::vector<int> source(static_cast<size_t>(capacity), 0);

    int nTerms = 0;
    int angleEstimate = 0, oopEstimate = 0, torsionEstimate = 0, cosineEstimate = 0;
    for (int i = 0; i < n; ++i) {
        const auto& ni = neighbours[static_cast<size_t>(i)];
        int heavyBound = 0;
        for (int k : ni)
            if (hasElement(k) && getIcBondValue(ic, i, k) > 0) ++heavyBound;
        // Exactly three positively bonded neighbours with an element make a possible out-of-plane
        // centre, counted once per atom.
        if (heavyBound == 3) ++oopEstimate;
        const int xClass = propsOf(props, typeOf(i)).xClass;
        if (xClass == 5) cosineEstimate += 10;
        if (xClass == 6) cosineEstimate += 16;

        for (int k : ni) {
            // Each bond is handled from its lower atom, which avoids duplicates and gives the
            // ascending order findBondTerm needs.
            if (k <= i) continue;
            const auto& nk = neighbours[static_cast<size_t>(k)];
            // Angles i-k-m with m > i and k-i-m with m > k: each angle is met once over all bonds.
            for (int m : nk) {
                if (m <= i) continue;
                ++angleEstimate;
                if (!hasElement(i) || !hasElement(m)) ++cosineEstimate;
            }
            for (int m : ni) {
                if (m <= k) continue;
                ++angleEstimate;
                if (!hasElement(k) || !hasElement(m)) ++cosineEstimate;
            }
            // Every other neighbour of i pairs with every other neighbour of k: two atoms with
            // four neighbours each add 3 * 3 = 9, and a terminal atom makes the product 0.
            torsionEstimate += (static_cast<int>(ni.size()) - 1) * (static_cast<int>(nk.size()) - 1);

            const int value = getIcBondValue(ic, i, k);
            // A zero-valued connection between two real atoms gets no stretch term, yet its angles
            // and torsions are already in the estimates. If either atom lacks an element, the term
            // is kept.
            if (value == 0 && hasElement(i) && hasElement(k)) continue;
            // Returns before the counts at the end are stored, so the arrays may hold terms that
            // nBondTerms doesn't reflect.
            if (nTerms + 1 > capacity) {
                printMsg("Warning: Too many bonds: %d > %d\n", nTerms + 1, capacity);
                return kStatusMemory;
            }
            const int a = typeOf(i);
            const int b = typeOf(k);
            const int bt = bondTypeIndex(value, a, b, props);
            const size_t t = static_cast<size_t>(nTerms);
            ff->bondAtoms[2 * t] = i;
            ff->bondAtoms[2 * t + 1] = k;
            ff->bondClass[t] = bt;
            // Only the first term of each lower atom is recorded; its others follow directly, so
            // findBondTerm can scan from here.
            if (ff->atomFirstBond[static_cast<size_t>(i)] < 0)
                ff->atomFirstBond[static_cast<size_t>(i)] = nTerms;

            int row = -1;
            int src = kSrcTable;
            // Negative bonds prefer a row of class -1; the second search then accepts whatever
            // classFits allows.
            if (value < 0) row = searchBondTable(tables.bonds, a, b, bt, props, true);
            if (row < 0) row = searchBondTable(tables.bonds, a, b, bt, props, false);
            if (row < 0) {
                // The step-down swaps both types for their defLevel2 equivalents but keeps the
                // index bt of the original types. If neither type changes, the search would only
                // repeat, so it is skipped.
                const int a2 = propsOf(props, a).defLevel2;
                const int b2 = propsOf(props, b).defLevel2;
                if (a2 != a || b2 != b) {
                    if (value < 0) row = searchBondTable(tables.bonds, a2, b2, bt, props, true);
                    if (row < 0) row = searchBondTable(tables.bonds, a2, b2, bt, props, false);
                    // Set even if the second search fails; the empirical branch then overwrites it
                    // with its own code.
                    src = kSrcStepDown;
                }
            }
            if (row >= 0) {
                // In this table value0 is the force constant and value1 the length.
                ff->bondK[t] = tables.bonds.value0[static_cast<size_t>(row)];
                ff->bondR0[t] = tables.bonds.value1[static_cast<size_t>(row)];
            } else {
                const EmpiricalBond e =
                    empiricalBond(value, a, b, hasElement(i), hasElement(k), props, tables.bondRefs);
                ff->bondK[t] = e.kb;
                ff->bondR0[t] = e.r0;
                src = e.source;
            }
            // A bond of value 3 with both ends in "TS" groups is lengthened by 5 percent, wherever
            // its parameters came from. Its force constant stays as computed for the unstretched
            // length.
            if (value == 3 && hasElement(k) && inTransitionGroup(*ff, i) && inTransitionGroup(*ff, k)) {
                ff->bondR0[t] *= 1.05;
                src = kSrcTransition;
            }
            source[t] = src;
            ++nTerms;
        }
    }

    ff->nBondTerms = nTerms;
    // The loop above produces no angle, out-of-plane or torsion terms; these fields carry its
    // estimates on to the set-ups that follow.
    ff->nAngleTerms = angleEstimate;
    ff->nAngleSlots = angleEstimate;
    ff->oopCapacity = oopEstimate;
    ff->nTorsionTerms = torsionEstimate;
    ff->angleBCapacity = cosineEstimate;

    if (mmPrintLevel(molFlags) >= 3) {
        printMsg("\nBond-Stretch Terms Used: (k*dr^2*( 1 + cs*dr +(7/12)*(cs*dr)^2))\n");
        for (int t = 0; t < nTerms; ++t) {
            const size_t u = static_cast<size_t>(t);
            const std::string li = atomLabelOf(*ff, ff->bondAtoms[2 * u]);
            const std::string lk = atomLabelOf(*ff, ff->bondAtoms[2 * u + 1]);
            printMsg("%5d : %4s -%4s (%2d) -> %8.4f * (Rij - %8.4f)^2 ", t + 1, li.c_str(), lk.c_str(),
                     ff->bondClass[u], ff->bondK[u], ff->bondR0[u]);
            printMsg("%s%s", sourceMark(source[u]), kbMark(source[u]));
        }
    }
    return kStatusOk;
}

}  // namespace mmff_detail

// Bond terms are built first, and a non-zero status from them ends the set-up before charges are
// attempted. The bond step gets a copy of molFlags, so only the charge step can change the
// caller's flags.
int setupMmffBondTerms(MmffParamFile& /*file*/, TypeProperty* props, uint32_t& molFlags, MmForceField* ff) {
    if (!ff || !props) return kStatusMemory;
    int status = kStatusOk;
    try {
        status = mmff_detail::setupBondStretches(props, molFlags, ff);
    } catch (const std::bad_alloc&) {
        // The bond step allocates its arrays through standard containers, so an allocation failure
        // arrives as an exception and is turned into a status code here.
        printMsg("Unable to allocate space to read in bond tables\n");
        return kStatusMemory;
    }
    if (status != kStatusOk) return status;
    return mmff_detail::setupChargesAndNonbonded(props, molFlags, ff);
}

}  // namespace zq::forcefield
