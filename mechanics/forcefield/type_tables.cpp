// The per-type property table, the type counter and the creation of x-types.
#include "mechanics/forcefield/type_tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mechanics/forcefield/rule_templates.h"
#include "mechanics/forcefield/xff_rules.h"
#include "mechanics/molecule/atom_order.h"
#include "runtime/messages.h"

namespace zq::forcefield {

namespace {

// Process-wide tables, shared by every typing; x-type creation and lookup hold xTypeMutex.
// In the heap, as the rule tables (mmff_params.cpp).
const std::unique_ptr<TypeProperty[]> gTypePropertyStore(new TypeProperty[kTypeTableSize]());  // freed on unload
TypeProperty* const gTypeProperties = gTypePropertyStore.get();
// Atomic because xTypeCounter and raiseXTypeCounter touch it without taking gXTypeMutex. Zero
// means that no type number has been handed out or reported yet.
std::atomic<int> gXTypeCounter{0};
// Constant-initialised: no start-up code writes (and so touches) its pages.
struct XRuleTable {
    // One record more than the capacity, so the end record still has a place when all 110 rules
    // are in use.
    TypeRule rules[kXTypeCapacity + 1] = {};
    // With the end marker in slot 0 an empty table already ends a scan at its first record.
    constexpr XRuleTable() { rules[0].element = kRuleTableEnd; }
};
XRuleTable gXRuleTable;
TypeRule* const gXTypeRules = gXRuleTable.rules;
int gXTypeCount = 0;
// Not recursive: createLocked expects it to be held already and must not lock it again.
std::mutex gXTypeMutex;

// Van der Waals radii of the generic force field (Å), atomic numbers 0 to 86.
constexpr double kElementRadius[87] = {
    0.01, 1.2,  1.4,  1.82, 1.78, 1.74, 1.7,  1.55, 1.52, 1.47, 1.54, 2.27, 2.22, 2.16, 2.1,
    1.8,  1.8,  1.75, 1.88, 2.75, 2.57, 2.56, 2.54, 2.52, 2.5,  2.48, 2.46, 2.44, 2.42, 2.41,
    2.4,  2.4,  2.1,  1.85, 1.9,  1.85, 2.02, 3.1,  2.8,  2.77, 2.74, 2.71, 2.68, 2.65, 2.62,
    2.59, 2.56, 2.53, 2.51, 2.5,  2.2,  2.1,  2.06, 1.98, 2.16, 3.45, 3.03, 2.98, 2.98, 2.98,
    2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.98, 2.94, 2.9,  2.86,
    2.82, 2.78, 2.74, 2.7,  2.65, 2.62, 2.6,  2.3,  2.35, 2.22, 2.11, 2.3};

// Elements beyond the table take the radius of the heaviest one listed.
double elementRadius(int z) {
    // Negative numbers share entry 0 (0.01 Å), and anything above 86 reads entry 86 (2.3 Å), so
    // the index stays inside the table.
    if (z < 0) return kElementRadius[0];
    return kElementRadius[std::min(z, 86)];
}

// Turns the bonding record of one atom into a rule that describes the same environment, plus a
// property record for the new type number. The caller holds gXTypeMutex, and table must have room
// for capacity + 1 records.
int createLocked(AtomBonding* records, int nRecords, int atom, const double* coords, const TypeRule** outRule,
                 int* outType, TypeRule* table, int* count, int capacity, int hint) {
    // Both outputs are set before any check, so a refusal leaves a null rule and the unchanged
    // counter.
    if (outRule) *outRule = nullptr;
    if (outType) *outType = gXTypeCounter.load();
    if (!records || atom < 0 || atom >= nRecords || !table || !count) return kXTypeRefused;
    records[atom].rule = nullptr;
    // The type number indexes gTypeProperties, whose last record is 300, so numbers can run out
    // before the slots of the table do.
    if (gXTypeCounter.load() >= kMaxTypeNumber || *count >= capacity || *count < 0) {
        printMsg("WARNING: Maximum number of Forcefield types have been used\n");
        printMsg("         %d maximum types, %d maximum x-types\n", kMaxTypeNumber, capacity);
        return kXTypeRefused;
    }
    // From an untouched counter the first x-type is 101. A counter already raised, say to 150, is
    // kept and the next type is 151.
    if (gXTypeCounter.load() == 0) gXTypeCounter.store(kFirstXTypeBase);
    const int t = ++gXTypeCounter;

    const AtomBonding& b = records[atom];
    TypeRule& r = table[*count];
    // The priority already in the slot survives the wipe, so a caller can preset it in its own
    // table.
    const int32_t priority = r.priority;
    r = TypeRule{};
    r.priority = priority;
    r.typeNumber = t;
    // The end record moves one slot on before the count grows, so the table stays terminated after
    // each creation.
    table[*count + 1] = TypeRule{};
    table[*count + 1].element = kRuleTableEnd;

    r.element = b.element;
    r.totalBonds = b.totalBonds;
    r.sigmaCount = b.sigmaCount;
    r.doubleCount = b.doubleCount;
    r.tripleCount = b.tripleCount;
    r.quadCount = b.quadCount;
    r.aromaticCount = b.aromaticCount;
    r.ligandCount = b.ligandCount;
    r.lonePairCount = b.lonePairCount;
    std::copy(std::begin(b.lonePairPartners), std::end(b.lonePairPartners), r.lonePairs);
    r.geometryClass = b.geometryClass;

    std::vector<double> vectors;
    // Writes the element of each partner as the pattern code and, when coordinates are given,
    // collects the bond vector for the geometry. A partner number outside 1 to nRecords gives code
    // 0 and no vector.
    auto convert = [&](const int32_t* partners, int n, int32_t* codes) {
        for (int k = 0; k < n; ++k) {
            const int p = partners[k];
            codes[k] = (p >= 1 && p <= nRecords) ? records[p - 1].element : 0;
            if (coords && p >= 1 && p <= nRecords) {
                for (int d = 0; d < 3; ++d) vectors.push_back(coords[3 * (p - 1) + d] - coords[3 * atom + d]);
            }
        }
    };
    // The limits protect the fixed partner arrays; the counts stored in the rule above stay as the
    // record has them.
    const int nSigma = std::min<int>(b.sigmaCount, kSigmaSlots);
    const int nDouble = std::min<int>(b.doubleCount, kDoubleSlots);
    const int nTriple = std::min<int>(b.tripleCount, kTripleSlots);
    const int nQuadShared = std::min<int>(b.quadCount + b.ligandCount, kQuadSlots);
    const int nAromatic = std::min<int>(b.aromaticCount, kAromaticSlots);
    convert(b.sigmaPartners, nSigma, r.sigmaElements);
    convert(b.doublePartners, nDouble, r.doubleElements);
    convert(b.triplePartners, nTriple, r.tripleElements);
    convert(b.quadPartners, nQuadShared, r.quadElements);  // quadruple bonds and ligand links
    convert(b.aromaticPartners, nAromatic, r.aromaticElements);
    // Bond orders are summed: two sigma bonds and one double bond give 2 + 2 * 1 = 4.
    int valence = nSigma + 2 * nDouble + 3 * nTriple + 4 * b.quadCount;
    int multiple = 0;
    // The highest bond order present wins, but aromatic bonds, tested last, set it back to 2.
    if (nDouble > 0) multiple = 2;
    if (nTriple > 0) multiple = 3;
    if (b.quadCount > 0) multiple = 4;
    int aromatic = 0;
    if (nAromatic > 0) {
        multiple = 2;
        aromatic = 1;
    }
    valence += b.aromaticCount / 2;

    int g = 0;
    // A hint from -1 to -299 names the class directly, so -3 gives class 3, trigonal. Otherwise
    // the class comes from the bond vectors, and the low four bits of a positive hint are passed
    // on as the extra argument: 20 gives 4.
    if (hint >= -299 && hint <= -1) {
        g = -hint;
    } else {
        g = classifyGeometry(static_cast<int>(vectors.size() / 3), vectors.data(),
                             hint > 0 ? (hint & 15) : 0);
    }
    char label[32];
    zq::molecule::formatTypeLabel(g, b.element, label, sizeof label);
    setRuleName(r, label);

    TypeProperty& p = gTypeProperties[t];
    p = TypeProperty{};
    // Pointing the step-down levels at the type itself also marks the record as an x-type for
    // dumpXTypes, which stops at the first number where defLevel2 differs.
    p.defLevel2 = p.defLevel3 = p.defLevel4 = t;
    p.element = b.element;
    p.crd = b.totalBonds;
    p.val = valence;
    p.mltb = multiple;
    p.arom = aromatic;
    p.lin = g == kGeomLinear ? 1 : 0;
    p.sbmb = (multiple != 0 && nSigma > 0) ? 1 : 0;
    p.chargeMark = b.ligandCount > 0 ? 1 : 0;
    // Twice the radius, the separation of two like atoms: carbon gives 2 * 1.7 = 3.4 Å.
    const double rStar = 2.0 * elementRadius(b.element);  // Å
    const double eps = 0.12;                              // kcal/mol
    p.vdwAlpha = 1.0;
    p.vdwN = 2.5;
    p.vdwA = rStar;
    // Chosen so that the buffered 14-7 combination gives the well depth eps at R*.
    p.vdwG = std::sqrt(eps * std::pow(rStar, 6) * 2.0 * std::sqrt(1.0 / p.vdwN) * 0.005519982336056525);
    p.vdwDA = '-';
    p.xClass = g;

    // The record borrows a pointer into table, so the table must stay in place as long as the
    // records are used.
    records[atom].rule = &r;
    ++*count;
    if (outRule) *outRule = &r;
    if (outType) *outType = t;
    return kXTypeOk;
}

}  // namespace

double xElementRadius(int atomicNumber) {
    return elementRadius(atomicNumber);
}

TypeProperty* typePropertyTable() {
    return gTypeProperties;
}

int xTypeCounter() {
    return gXTypeCounter.load();
}

// A failed exchange reloads current, so the loop ends either when the store succeeds or when
// another thread has already reached highest. The counter is therefore never lowered here.
void raiseXTypeCounter(int highest) {
    int current = gXTypeCounter.load();
    while (highest > current && !gXTypeCounter.compare_exchange_weak(current, highest)) {
    }
}

TypeRule* xTypeRules() {
    return gXTypeRules;
}

int* xTypeRuleCount() {
    return &gXTypeCount;
}

// The lock is needed even for a caller's own table, because the type counter and the property
// table are shared by all of them.
int createXType(AtomBonding* records, int nRecords, int atom, const double* coords, const TypeRule** outRule,
                int* outType, TypeRule* table, int* count, int capacity, int hint) {
    std::lock_guard<std::mutex> lock(gXTypeMutex);
    return createLocked(records, nRecords, atom, coords, outRule, outType, table, count, capacity, hint);
}

int findOrCreateXType(AtomBonding* records, int nRecords, int atom, const double* coords,
                      const TypeRule** outRule, int* outType, int hint, RulePick pick) {
    // Search and creation share one lock. If it were released in between, two threads with the
    // same environment could both find nothing and each make a type.
    std::lock_guard<std::mutex> lock(gXTypeMutex);
    const TypeRule* found = findBestTypeRule(records, nRecords, gXTypeRules, gXTypeCount, 0, atom, pick);
    // A match uses up no type number, and hint plays no part in it.
    if (found) {
        records[atom].rule = found;
        if (outRule) *outRule = found;
        if (outType) *outType = found->typeNumber;
        return kXTypeOk;
    }
    return createLocked(records, nRecords, atom, coords, outRule, outType, gXTypeRules, &gXTypeCount,
                        kXTypeCapacity, hint);
}

// count only decides whether anything is printed; the listing itself follows the type numbers.
void dumpXTypes(int count, const TypeProperty* table) {
    if (count <= 0 || !table) return;
    std::lock_guard<std::mutex> lock(gXTypeMutex);
    printMsg("\nDumping X-Types created:\n");
    printMsg(" ..Type Patterns\n");
    int number = 0;
    printRuleTable(gXTypeRules, kXTypeCapacity + 1, &number);
    printMsg("\n");
    printMsg(" ..Default Params\n");
    printMsg("  PROP %29s VDW %28s PBCI %11sX DEF\n", " ", " ", " ");
    printMsg(
        "* type anum c v p m a l s d   chrg   alpha   N-i    A-i    G-i  A/D   pbci   fcadj    x   1   2   3 "
        "  4   "
        "5\n");
    // Walks consecutive numbers from the type of the first rule. With 101 and 102 created it stops
    // at 103, whose zeroed defLevel2 is not 103; without rules the start is 0 and nothing is
    // listed.
    for (int t = gXTypeRules[0].typeNumber; t > 0 && t < kTypeTableSize && table[t].defLevel2 == t; ++t) {
        const TypeProperty& p = table[t];
        std::string line;
        char cell[96];
        std::snprintf(cell, sizeof cell, "  %3d  %3d %2d %1d %1d %1d %1d %1d %1d ", t, p.element, p.crd,
                      p.val, p.pilp, p.mltb, p.arom, p.lin, p.sbmb);
        line += cell;
        if (p.chargeMark == 0) {
            line += "   ";
        } else if (p.chargeMark == 1) {
            line += " + ";
        } else if (p.chargeMark == -1) {
            line += " - ";
        } else {
            std::snprintf(cell, sizeof cell, " %1d ", p.chargeMark);
            line += cell;
        }
        if (p.formalCharge == 990.0) {
            line += " ";
        } else {
            std::snprintf(cell, sizeof cell, "%+6.3f", p.formalCharge);
            line += cell;
        }
        // A zero vdwDA is printed as a space, since a null character would end the text of the
        // cell early.
        std::snprintf(cell, sizeof cell, "  %6.3f %6.3f %6.3f %6.3f %c ", p.vdwAlpha, p.vdwN, p.vdwA, p.vdwG,
                      p.vdwDA ? p.vdwDA : ' ');
        line += cell;
        std::snprintf(cell, sizeof cell, " %7.3f %7.3f  %2d", p.pbci, p.fcadj, p.xClass);
        line += cell;
        std::snprintf(cell, sizeof cell, " %3d %3d %3d %3d %3d", t, p.defLevel2, p.defLevel3, p.defLevel4,
                      p.defLevel5);
        line += cell;
        printMsg("%s\n", line.c_str());
    }
    printMsg("\n");
}

// Records typed earlier may still point at these rules, which are blanked in place, so their
// typing must be finished with before this call.
void resetTypeTables() {
    std::lock_guard<std::mutex> lock(gXTypeMutex);
    std::fill(gTypeProperties, gTypeProperties + kTypeTableSize, TypeProperty{});
    std::fill(std::begin(gXRuleTable.rules), std::end(gXRuleTable.rules), TypeRule{});
    // The fill also wiped the end marker, which an empty table needs in slot 0.
    gXTypeRules[0].element = kRuleTableEnd;
    gXTypeCount = 0;
    gXTypeCounter.store(0);
}

}  // namespace zq::forcefield
