// Builds the per-atom bonding records and matches atoms against type rules.
#include "mechanics/forcefield/type_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mechanics/molecule/force_field.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::BondConnectionTable;
using zq::molecule::isMetalElement;

namespace zq::forcefield {

// The functions here turn a connection table into one bonding record per atom and match those
// records against type rules. buildAtomBonding comes first and sorts the partners of each atom by
// bond value; matchTypeRule compares the counts and partners, and findBestTypeRule picks among the
// matches by priority. Geometry classes are computed from the same partner lists but only
// returned, so the caller must store them in the record before rules that ask for a class can
// match. buildLigandGroups adds links to the connection table, which records built earlier do not
// show. Partner numbers count from 1, record indices from 0.
int isNobleGas(int32_t z) {
    return z == 2 || z == 10 || z == 18 || z == 36 || z == 54 || z == 86 || z == 118;
}

int isHalogen(int32_t z) {
    return z == 9 || z == 17 || z == 35 || z == 53 || z == 85;
}

int isMetalOrBoron(int32_t z) {
    return z == 5 || isMetalElement(z);
}

// The four halogens share class 5. Astatine is not among them, although isHalogen accepts it; like
// hydrogen and the metals it gets -1.
int ruleElementClass(int32_t z) {
    switch (z) {
        case 6:
            return 0;
        case 8:
            return 1;
        case 7:
            return 2;
        case 16:
            return 3;
        case 15:
            return 4;
        case 9:
        case 17:
        case 35:
        case 53:
            return 5;
        default:
            return -1;
    }
}

void ruleNameText(const TypeRule& rule, char out[kRuleNameWidth + 1]) {
    // The name field has no terminator when all its characters are used, so the length search must
    // stop at the field width.
    const size_t n = strnlen(rule.name, kRuleNameWidth);
    std::memcpy(out, rule.name, n);
    out[n] = '\0';
}

void setRuleName(TypeRule& rule, const char* text) {
    // Clearing the field first keeps the tail of a longer old name from showing behind a shorter
    // new one. Text beyond the field width is cut off, and a null text leaves the name empty.
    std::memset(rule.name, 0, kRuleNameWidth);
    if (text) std::memcpy(rule.name, text, strnlen(text, kRuleNameWidth));
}

namespace {

// Takes an index from 0 but shows the number from 1, so index 4 without a label reads "5".
std::string labelFor(const MmForceField* ff, int atom) {
    std::string label = ff ? atomLabelOf(*ff, atom) : std::string();
    if (label.empty()) label = std::to_string(atom + 1);
    return label;
}

// Appends a partner when the class has room; false when it is full.
bool addPartner(int32_t& count, int32_t* slots, int capacity, int partner) {
    if (count >= capacity) return false;
    slots[count++] = partner;
    return true;
}

}  // namespace

void buildAtomBonding(int n, const int32_t* element, const BondConnectionTable* ic, AtomBonding* records,
                      int dump, const MmForceField* ff) {
    if (!records || n <= 0) return;
    // Done before the check of the other inputs, so a caller without elements or connections still
    // gets empty records. Rules and geometry classes stored earlier are lost here and must be set
    // again.
    for (int i = 0; i < n; ++i) records[i] = AtomBonding{};
    if (!element || !ic) return;
    if (dump) printMsg("Dumping Bonding Table\n");
    int list[zq::molecule::kIcMaxListed];
    for (int i = 0; i < n; ++i) {
        AtomBonding& b = records[i];
        b.element = element[i];
        const int atom = i + 1;
        int count = 0;
        zq::molecule::getIcNeighbours(ic, &atom, &count, list);
        if (dump) printMsg(" Atom %-5s : ", labelFor(ff, i).c_str());
        for (int k = 0; k < count; ++k) {
            const int p = list[k];
            // Partner numbers outside the molecule are dropped, because p - 1 indexes the element
            // array below.
            if (p < 1 || p > n) continue;
            // getIcNeighbours works with numbers from 1, but this call takes both atoms counted
            // from 0.
            const int v = zq::molecule::getIcBondValue(ic, i, p - 1);
            if (dump) printMsg("(%d, %-5s)", v, labelFor(ff, p - 1).c_str());
            const std::string label = labelFor(ff, i);
            // Quadruple bonds and ligand links share the quad slots, in connection order.
            const int shared = b.quadCount + b.ligandCount;
            switch (v) {
                case 0:
                    // A link of value 0 is kept only when exactly one of its ends is a ligand
                    // point, that is, has element 0. It adds to ligandCount but not to totalBonds.
                    if ((element[i] == 0) == (element[p - 1] == 0)) break;
                    if (b.quadCount > 0)
                        printMsg("!!Warning, Atom %s quad-bond and ligand points\n", label.c_str());
                    if (shared >= kQuadSlots) {
                        printMsg("!!Warning, Atom %s has too many ligand points\n", label.c_str());
                        break;
                    }
                    b.quadPartners[shared] = p;
                    ++b.ligandCount;
                    break;
                case 1:
                case -1:
                    // Counted before the test for room, so totalBonds can exceed the number of
                    // partners listed. Value -1 is treated as a single bond as well.
                    ++b.totalBonds;
                    if (!addPartner(b.sigmaCount, b.sigmaPartners, kSigmaSlots, p)) {
                        printMsg("!!Warning, Atom %s has too many sigma bonds", label.c_str());
                        printMsg("           Do you need to use Ligand points and bonds?\n");
                    }
                    break;
                case 2:
                    ++b.totalBonds;
                    if (!addPartner(b.doubleCount, b.doublePartners, kDoubleSlots, p))
                        printMsg("!!Warning, Atom %s has too many double bonds", label.c_str());
                    break;
                case 3:
                    // Here the test for room comes first: a triple bond that does not fit is left
                    // out of totalBonds too.
                    if (b.tripleCount >= kTripleSlots) {
                        printMsg("!!Warning, Atom %s has too many triple bonds", label.c_str());
                        break;
                    }
                    ++b.totalBonds;
                    b.triplePartners[b.tripleCount++] = p;
                    break;
                case 4:
                    if (b.ligandCount > 0)
                        printMsg("!!Warning, Atom %s has quad bond & ligand points\n", label.c_str());
                    ++b.totalBonds;
                    if (shared >= kQuadSlots) {
                        printMsg("!!Warning, Atom %s has too many quad bonds\n", label.c_str());
                        break;
                    }
                    b.quadPartners[shared] = p;
                    ++b.quadCount;
                    break;
                case 5:
                    ++b.totalBonds;
                    if (!addPartner(b.aromaticCount, b.aromaticPartners, kAromaticSlots, p))
                        printMsg("!!Warning, Atom %s has too many aromatic/delocalized bonds", label.c_str());
                    break;
                case -100:
                    // Lone-pair links have a list of their own and do not count as bonds.
                    if (!addPartner(b.lonePairCount, b.lonePairPartners, kLonePairSlots, p))
                        printMsg("!!Warning, Atom %s has too many lone pairs\n", label.c_str());
                    break;
                // Other values, such as the -5 that buildLigandGroups gives the links of a
                // five-member group, enter no list and no count.
                default:
                    break;
            }
        }
        if (dump) printMsg("\n");
    }
}

// Makes one cleared row per dummy atom, the most groups that can arise. On failure nCentroidGroups
// is not reset, so the caller must stop on false.
bool allocateLigandGroups(MmForceField& ff) {
    const size_t points = static_cast<size_t>(ff.nDummyAtoms);
    try {
        ff.centroidK.assign(points, 0.0);
        ff.centroidFlags.assign(points, 0);
        ff.centroidGroups.assign(points * kFfCentroidWidth, 0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate memory for eta/ligand list\n");
        return false;
    }
    ff.nCentroidGroups = 0;
    return true;
}

// Returns 0 when done or when there are no dummy atoms, kLigandNoMemory when the lists cannot be
// allocated, and otherwise the code of the failed addIcBond. The records must have been built from
// the same connection table beforehand.
int buildLigandGroups(int n, const int32_t* element, const AtomBonding* bonding, BondConnectionTable* ic,
                      MmForceField* ff) {
    constexpr int kMembers = kFfCentroidWidth - 2;  // after the point and the member count
    if (!ff || ff->nDummyAtoms == 0) return 0;
    if (!allocateLigandGroups(*ff)) return kLigandNoMemory;
    // The second condition keeps the row index inside the nDummyAtoms rows allocated above.
    for (int p = 0; p < n && ff->nCentroidGroups < ff->nDummyAtoms; ++p) {
        const AtomBonding& pb = bonding[p];
        // A point without a sigma partner gets no group, so row numbers and point numbers can
        // differ; the first entry of a row tells which point it belongs to.
        if (element[p] != 0 || pb.sigmaCount == 0) continue;
        // A row holds the point, the member count and then the members, with all atoms counted
        // from 0.
        int32_t* group =
            ff->centroidGroups.data() + static_cast<size_t>(ff->nCentroidGroups) * kFfCentroidWidth;
        group[0] = p;
        int members = 0, count = 0;
        int list[zq::molecule::kIcMaxListed + 1] = {};
        const int atom = p + 1;
        zq::molecule::getIcNeighbours(ic, &atom, &count, list);
        for (int k = 0; k < count; ++k) {
            // Only a member left out is warned about; the point's sigma partners are no members.
            if (zq::molecule::findIcBond(ic, &atom, &list[k]) != 0) continue;
            if (members >= kMembers) {
                printMsg("WARNING: too many bonds to ligand point %s\n", labelFor(ff, p).c_str());
                continue;
            }
            group[2 + members++] = list[k] - 1;
        }
        group[1] = members;
        ++ff->nCentroidGroups;
        // The value encodes the group size. A point with five members and one sigma partner yields
        // five links from that partner to the members, each of value -5.
        const int linkValue = -members;
        // Partners come from the record made earlier, so the links added in this loop do not
        // change what it runs over.
        for (int s = 0; s < pb.sigmaCount; ++s) {
            const int sAtom = pb.sigmaPartners[s];
            for (int m = 0; m < members; ++m) {
                const int mAtom = group[2 + m] + 1;
                if (const int rc = zq::molecule::addIcBond(ic, &sAtom, &mAtom, &linkValue)) {
                    printMsg("Error adding ligand/eta bonds (ran out of space?)\n");
                    // Stops at the first failure. Links added so far stay in the table, and the
                    // group is already counted.
                    return rc;
                }
            }
        }
    }
    return 0;
}

namespace {

bool inSet(int z, const int* set, int n) {
    return std::find(set, set + n, z) != set + n;
}

bool mmffElement(int z) {
    static const int kSet[] = {1, 6, 7, 8, 9, 14, 15, 16, 17, 35, 53};
    // The length is given by hand and must follow the set when an element is added or removed.
    return inSet(z, kSet, 11);
}

}  // namespace

// Compares the partners of one bond kind with the codes of a rule. A positive patternCount asks
// for exactly that many partners, a negative one for at least that many: with -2, an atom with
// four partners passes if two of them satisfy the two codes.
int matchNeighbourSet(const AtomBonding* records, int nRecords, int count, const int32_t* partners,
                      int patternCount, const int32_t* codes) {
    int m = patternCount;
    if (patternCount < 0) {
        m = -patternCount;
        if (count < m) return 0;
    } else if (count != patternCount) {
        return 0;
    }
    // Reached only when the atom has no partners either, since any other count was turned away
    // above.
    if (patternCount == 0) return 1;
    constexpr int kMaxTaken = 26;
    bool taken[kMaxTaken] = {};
    // Limits both loops to the size of the taken array; partners after the 26th are not looked at.
    count = std::min(count, kMaxTaken);
    m = std::min(m, count);
    auto elementOf = [&](int k) {
        const int p = partners[k];
        // A partner without a record gets -1, which equals no element code and also fails the test
        // for "not hydrogen".
        return (p >= 1 && p <= nRecords) ? records[p - 1].element : -1;
    };
    // Each code takes the first free partner that fits and never gives it back, so narrow codes
    // belong before broad ones. With partners carbon and hydrogen, the codes 6 and then
    // kCodeCarbonOrH match; in reverse order the broad code takes the carbon and 6 finds nothing.
    for (int c = 0; c < m; ++c) {
        const int code = codes[c];
        // A code of 0 ends the list early and leaves the remaining partners open.
        if (code == 0) return 1;
        int found = -1;
        if (code == kCodeMmffElement) {
            int first = -1;
            // This code tests just the first free partner and fails if that one is outside the
            // set, without trying the others.
            for (int k = 0; k < count && first < 0; ++k)
                if (!taken[k]) first = k;
            if (first < 0) continue;  // every partner is taken: satisfied
            if (!mmffElement(elementOf(first))) return 0;
            found = first;
        } else {
            for (int k = 0; k < count && found < 0; ++k) {
                if (taken[k]) continue;
                const int z = elementOf(k);
                bool ok = false;
                if (code > 0) {
                    ok = z == code;
                } else if (code == kCodeNotHydrogen) {
                    ok = z >= 0 && z != 1;
                } else if (code == kCodeMetal) {
                    ok = isMetalElement(z) != 0;
                } else if (code == kCodeOFSClBrI) {
                    static const int kSet[] = {8, 9, 16, 17, 35, 53};
                    ok = inSet(z, kSet, 6);
                } else if (code == kCodeCarbonOrH) {
                    ok = z == 6 || z == 1;
                } else if (code == kCodeHalogenNotAt) {
                    ok = z == 9 || z == 17 || z == 35 || z == 53;
                } else {
                    const int p = partners[k];
                    // Any other negative code is a negated type number, compared with the rule
                    // already given to the partner. A partner without a rule fails, so such rules
                    // depend on the order in which atoms are typed.
                    const TypeRule* r = (p >= 1 && p <= nRecords) ? records[p - 1].rule : nullptr;
                    ok = r && r->typeNumber == -code;
                }
                if (ok) found = k;
            }
        }
        if (found < 0) return 0;
        // A partner serves one code only, so the codes 1, 1 need two hydrogens.
        taken[found] = true;
    }
    return 1;
}

int matchTypeRule(const AtomBonding* records, int nRecords, const AtomBonding& atom, const TypeRule& rule) {
    // A rule's element read from an input may be INT_MIN, whose negation overflowed.
    if (rule.element < 0) return atom.rule && atom.rule->typeNumber == -static_cast<int64_t>(rule.element);
    // Element 0 in a rule accepts atoms of any element.
    if (rule.element > 0 && rule.element != atom.element) return 0;
    if (rule.element == 0 && rule.totalBonds == 0 && rule.lonePairCount == 0 && rule.ligandCount != 0)
        return 1;

    if (rule.totalBonds >= 0) {
        // A totalBonds of 0 or more asks for equal counts in every bond kind.
        if (atom.totalBonds != rule.totalBonds || atom.sigmaCount != rule.sigmaCount ||
            atom.doubleCount != rule.doubleCount || atom.tripleCount != rule.tripleCount ||
            atom.quadCount != rule.quadCount || atom.aromaticCount != rule.aromaticCount)
            return 0;
    } else {
        // A negative total is a minimum: -3 accepts three or more bonds. If the rule gives no
        // counts by kind, the match ends here, before ligands, lone pairs and geometry are
        // considered.
        if (atom.totalBonds < -rule.totalBonds) return 0;
        if (rule.sigmaCount == 0 && rule.doubleCount == 0 && rule.tripleCount == 0 && rule.quadCount == 0 &&
            rule.aromaticCount == 0)
            return 1;
    }
    struct Class {
        int count;
        const int32_t* partners;
        int pattern;
        const int32_t* codes;
    };
    const Class classes[] = {
        {atom.sigmaCount, atom.sigmaPartners, rule.sigmaCount, rule.sigmaElements},
        {atom.doubleCount, atom.doublePartners, rule.doubleCount, rule.doubleElements},
        {atom.tripleCount, atom.triplePartners, rule.tripleCount, rule.tripleElements},
        {atom.quadCount, atom.quadPartners, rule.quadCount, rule.quadElements},
        {atom.aromaticCount, atom.aromaticPartners, rule.aromaticCount, rule.aromaticElements},
    };
    for (const Class& c : classes) {
        // For rules with exact totals the counts are already known to agree, so this step decides
        // on the partner codes alone.
        if (c.count > 0 && !matchNeighbourSet(records, nRecords, c.count, c.partners, c.pattern, c.codes))
            return 0;
    }
    // Ligand links are compared only when both sides have some, so a rule with 0 accepts an atom
    // with any number of them. The partners are read from the quad slots, where buildAtomBonding
    // puts them.
    if (atom.ligandCount != 0 && rule.ligandCount != 0) {
        if (atom.ligandCount != rule.ligandCount) return 0;
        if (!matchNeighbourSet(records, nRecords, atom.ligandCount, atom.quadPartners, rule.ligandCount,
                               rule.quadElements))
            return 0;
    }
    if (atom.lonePairCount != 0 && rule.lonePairCount != 0) {
        // A negative count looks from the other end: -2 fits an atom whose single lone-pair
        // partner has two such links itself.
        if (rule.lonePairCount < 0 && atom.lonePairCount == 1) {
            const int p = atom.lonePairPartners[0];
            if (p < 1 || p > nRecords) return 0;
            if (records[p - 1].lonePairCount != -rule.lonePairCount) return 0;
        } else if (atom.lonePairCount != rule.lonePairCount) {
            return 0;
        }
    }
    // Class 0 in a rule accepts every geometry.
    if (rule.geometryClass != 0 && rule.geometryClass != atom.geometryClass) return 0;
    return 1;
}

// Scans from start and keeps the matching rule of highest priority; pick decides whether the first
// or the last one wins a tie. Returns null when nothing fits or an argument is out of range.
const TypeRule* findBestTypeRule(const AtomBonding* records, int nRecords, const TypeRule* table,
                                 int tableSize, int start, int atom, RulePick pick) {
    if (!table || !records || atom < 0 || atom >= nRecords || start < 0 || start >= kRuleScanLimit)
        return nullptr;
    const AtomBonding& b = records[atom];
    const TypeRule* best = nullptr;
    const int end = std::min(kRuleScanLimit, tableSize);
    // An element of -600 or less ends the table, so rules that name a type by a negative element
    // can use numbers up to 599.
    for (int k = start; k < end && table[k].element > -600; ++k) {
        const TypeRule& r = table[k];
        if (!matchTypeRule(records, nRecords, b, r)) continue;
        // Type number -1 counts as a result only for ligand points.
        if (r.typeNumber > 0 || (r.typeNumber == -1 && b.element == 0)) {
            if (!best || r.priority > best->priority ||
                (r.priority == best->priority && pick == RulePick::kLastAtPriority))
                best = &r;
        } else {
            // A matching rule without a usable number discards the pick so far, whatever its
            // priority. Later matches start afresh: priorities 3, then such a rule, then 1 give
            // the rule with priority 1.
            best = nullptr;
        }
    }
    return best;
}

int chargesAgree(double a, double b) {
    // Both limits are exclusive, and a NaN on either side fails the comparison, giving 0.
    return b - 0.001 < a && a < b + 0.001;
}

// Expects three values per neighbour, as vectors from the centre. Each pair of neighbours adds one
// angle, so four neighbours give six angles to count and sum.
int classifyGeometry(int count, const double* v, int extra) {
    if (count > 9) return kGeomUnclassified;
    if (count <= 0) return kGeomNone;
    int linear = 0, right = 0, nearRight = 0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        for (int j = i + 1; j < count; ++j) {
            const double* a = v + 3 * i;
            const double* b = v + 3 * j;
            const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            const double norms = std::sqrt((a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) *
                                           (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
            double angle = 0.0;  // degrees
            // A vanishing dot product counts as 0 degrees, as the classic classifier does.
            if (dot * dot >= 1e-6 && norms > 0.0) {
                const double c = dot / norms;
                // Rounding can push the cosine slightly past 1 or -1, where acos would return NaN.
                angle = c >= 1.0 ? 0.0 : std::acos(std::max(-1.0, c)) * 57.29577951;
            }
            sum += angle;
            if (angle > 169.5) ++linear;
            if (angle > 80.0 && angle < 95.0) ++right;
            if (angle >= 95.0 && angle <= 102.0) ++nearRight;
        }
    }
    switch (count) {
        case 1:
            return kGeomTerminal;
        case 2:
            return linear == 1 ? kGeomLinear : kGeomTetrahedral;
        case 3:
            // This and the other tests for extra == 4 matter only to callers that pass 4;
            // classifyBondGeometry passes 0.
            if (right + nearRight >= 2 && extra == 4) return kGeomHigh6;
            // Three bonds in a plane add up to 360 degrees. A pyramid with angles of 107 reaches
            // only 321 and counts as tetrahedral.
            return (sum >= 345.0 && sum <= 375.0) ? kGeomTrigonal : kGeomTetrahedral;
        case 4:
            // A square plane has two linear pairs and goes to class 6, one linear pair gives class
            // 5, and methane with none stays tetrahedral.
            if (linear >= 2 || right >= 5 || extra == 4) return kGeomHigh6;
            if (linear == 1 || right == 4) return kGeomHigh5;
            return kGeomTetrahedral;
        case 5:
            // A trigonal bipyramid has one linear pair and at most six right angles, just under
            // the limit of 7, so it falls through to class 5. A square pyramid has two linear
            // pairs and is caught here.
            if (right >= 7 || linear >= 2 || extra == 4) return kGeomHigh6;
            return linear == 1 ? kGeomHigh5 : kGeomUnclassified;
        case 6:
            if (linear >= 2 || right >= 5 || extra == 4) return kGeomHigh6;
            return kGeomUnclassified;
        case 7:
        case 8:
            if (linear == 1 && right > 9) return kGeomHigh5;
            if (linear >= 2) return kGeomHigh6;
            return kGeomUnclassified;
        default:
            return kGeomUnclassified;
    }
}

namespace {
// This table and the next are indexed by SYBYL type number. The lookups below compare with a
// literal 32, which must change together with the array sizes.
constexpr int kSybylGeometry[32] = {0, 4, 3, 3, 2, 4, 3, 2, 4, 3, 4, 3, 4, 1, 1, 1,
                                    1, 1, 3, 3, 0, 1, 1, 2, 1, 3, 0, 4, 3, 4, 4, 4};
constexpr int kSybylElement[32] = {1, 6,  6,  6, 6, 7,  7,  7,  8, 8,  16, 7,  15, 1,  35, 17,
                                   9, 53, 16, 7, 0, 11, 19, 20, 3, 13, 0,  14, 7,  16, 16, 7};
}  // namespace

int sybylGeometryClass(int index) {
    // A negative index carries the class itself: -4 gives 4, while anything beyond -50 gives 0.
    // Indices of 32 and more also give 0.
    if (index < 0) return -index <= 50 ? -index : 0;
    return index >= 32 ? 0 : kSybylGeometry[index];
}

int sybylElement(int index) {
    // A negative index is a negated atomic number. INT32_MIN has no positive counterpart, so it is
    // handled separately. Indices of 32 and more count as carbon.
    if (index < 0) return index == INT32_MIN ? 0 : -index;
    return index >= 32 ? 6 : kSybylElement[index];
}

int classifyBondGeometry(const AtomBonding& a, int i, int n, const int32_t* element, const double* coords) {
    // One more than the nine neighbours classifyGeometry accepts. An atom with ten or more thus
    // arrives with a count of 10 and is reported as unclassified, not judged by its first nine.
    constexpr int kMaxVectors = 10;
    double vectors[3 * kMaxVectors];
    int count = 0;
    auto add = [&](int p) {
        // Ligand points are left out, as they are not real atoms and would distort the angles. The
        // range test protects both arrays indexed by p - 1.
        if (p < 1 || p > n || count >= kMaxVectors || element[p - 1] == 0) return;
        for (int k = 0; k < 3; ++k) vectors[3 * count + k] = coords[3 * (p - 1) + k] - coords[3 * i + k];
        ++count;
    };
    // The order of the lists affects only which vectors are kept when more than ten are offered.
    // Lone-pair partners are not used.
    for (int k = 0; k < a.sigmaCount; ++k) add(a.sigmaPartners[k]);
    for (int k = 0; k < a.doubleCount; ++k) add(a.doublePartners[k]);
    for (int k = 0; k < a.tripleCount; ++k) add(a.triplePartners[k]);
    for (int k = 0; k < a.quadCount; ++k) add(a.quadPartners[k]);
    for (int k = 0; k < a.aromaticCount; ++k) add(a.aromaticPartners[k]);
    return classifyGeometry(count, vectors, 0);
}

}  // namespace zq::forcefield
