// MMFF94 set-up of a molecule's angle bends, stretch-bends and out-of-plane terms.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/forcefield/mmff_terms.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::isMetalElement;
using zq::molecule::mmPrintLevel;

namespace zq::forcefield {

namespace {

using zq::molecule::getIcBondValue;

// Returned by run() and passed on unchanged by setupMmffAngleTerms(). 12 is also what
// growCosineAngleArrays() returns when an allocation fails.
enum AngleStatus : int { kAnglesOk = 0, kAnglesNoMemory = 12 };

using zq::units::kRadPerDegShort;
using zq::units::kDegPerRadShort;
// Compared with theta0 after its conversion to radians. A reference angle of 180 degrees passes
// and gets a linear record, while 175 degrees stays a normal one.
constexpr double kLinearTheta = 3.1384510609362035;  // rad, 179.82 degrees
// Lies below kLinearTheta, so an angle set to it is stored as a normal record and not as a linear
// one.
constexpr double kTsTheta = 2.792526803190927;       // rad, 160 degrees
constexpr int kCosineGrowth = 16;                    // records added when the cosine list is full
// Negative on purpose: findAngleRow() orders negative first types as 0, so these rows are found at
// the front of their centre's rows.
constexpr int kMetalWildcard = -1000;                // ANG outer type standing for any metal
constexpr int kStarMark = -33;                       // chargeMark of a "*" type

// Step marks of an angle: 0-5 the step-down step of the table entry, or one of these.
constexpr int kMarkEmpirical = -1;  // "*"
constexpr int kMarkGeometry = -2;   // "x"

// run() tests this for kNone alone. Which record is written follows from Angle::cosine and theta0,
// because ligandEndsAllowed() can still turn the cosine form on afterwards.
enum class AngleForm { kNone, kNormal, kCosine };

// Outer-atom factor z and centre factor c of the empirical bending constant, by atomic number; 0 for the
// elements not listed.
struct ElementFactor {
    int z;
    double value;
};
// An element missing here makes factorOf() return 0, which zeroes the product in empiricalKa() and
// sends it to its fallback constant.
constexpr ElementFactor kOuterFactors[] = {{1, 1.395},  {6, 2.494},  {7, 2.711}, {8, 3.045},
                                           {9, 2.847},  {14, 2.35},  {15, 2.35}, {16, 2.98},
                                           {17, 2.909}, {35, 3.017}, {53, 3.086}};
constexpr ElementFactor kCentreFactors[] = {{5, 0.704},  {6, 1.016},  {7, 1.113},  {8, 1.337}, {14, 0.811},
                                            {15, 1.068}, {16, 1.249}, {17, 1.078}, {33, 0.825}};

// The array length N is deduced from the argument, so a table can gain rows without a change here.
template <size_t N>
double factorOf(const ElementFactor (&table)[N], int z) {
    for (const ElementFactor& f : table)
        if (f.z == z) return f.value;
    return 0.0;
}

// Rows [begin, end) of one section of a table whose start-index arrays hold absolute row numbers.
struct RowRange {
    // Half-open, so begin == end means the section has no rows.
    size_t begin = 0, end = 0;
};

// A section begins at its smallest non-negative slot value and ends where the nearest later
// section begins. With 100 rows and smallest slots 0, 40 and none, the ranges are [0,40), [40,100)
// and [100,100).
RowRange sectionRows(const MmffStartIndex& start, size_t s, size_t rows) {
    auto firstOf = [&](size_t sec) {
        // Starting from the row count makes a section without entries sort behind all rows, so it
        // cannot shorten the section before it.
        size_t first = rows;
        for (int32_t v : start[sec])
            if (v >= 0) first = std::min(first, static_cast<size_t>(v));
        return first;
    };
    RowRange r;
    r.begin = firstOf(s);
    r.end = rows;
    // All later sections are looked at, not just the next one, because the next one may be empty.
    for (size_t t = s + 1; t < start.size(); ++t) r.end = std::min(r.end, firstOf(t));
    if (r.begin > r.end) r.begin = r.end;
    return r;
}

// Rows of one OOP section: there a slot holds the last entry of its centre, so a section ends at its
// largest slot value and the next one starts behind it.
RowRange oopSectionRows(const MmffStartIndex& start, size_t s) {
    // Yields -1 for a section in which no slot is used.
    auto lastOf = [&](size_t sec) {
        int64_t last = -1;
        for (int32_t v : start[sec]) last = std::max<int64_t>(last, v);
        return last;
    };
    RowRange r;
    int64_t before = -1;
    // The highest row used by any earlier section marks where this one starts. If the largest
    // slots are 11 and 29, section 0 is [0,12) and section 1 is [12,30).
    for (size_t t = 0; t < s; ++t) before = std::max(before, lastOf(t));
    r.begin = static_cast<size_t>(before + 1);
    // The max keeps an unused section empty: its last entry of -1 would otherwise put the end
    // before the begin.
    r.end = static_cast<size_t>(std::max(lastOf(s) + 1, before + 1));
    return r;
}

// First ANG or STBN row of (t1, centre, t3) with the class, over all sections; -1 when none. Rows are sorted
// by centre, then first type (a negative first type sorts as 0, which also places the metal wildcard).
int findAngleRow(const MmffAngleTable& t, int t1, int centre, int t3, int cls) {
    // The slot depends on the centre and the first type together, so the caller must pass the
    // outer types in the order the table uses, smaller one first.
    const int slot = mmffAngleSlot(centre, t1);
    if (slot < 0) return -1;
    const int key1 = std::max(t1, 0);
    // Sections are tried in index order and the first hit is returned, so a row in an earlier
    // section takes precedence over an equal one in a later section.
    for (size_t s = 0; s < t.start.size(); ++s) {
        const int32_t first = t.start[s][static_cast<size_t>(slot)];
        if (first < 0) continue;
        const RowRange range = sectionRows(t.start, s, t.i.size());
        for (size_t r = static_cast<size_t>(first); r < range.end; ++r) {
            // The sort order makes this stop valid: once the centre or the first type has passed
            // the wanted one, no later row of the section can match. An unsorted table would lose
            // rows here.
            if (t.j[r] > centre || std::max(t.i[r], 0) > key1) break;
            // The comparison is literal. A type of 0, a negative type or class -1 matches just
            // rows holding that same value, so callers that want a wildcard row must ask for it
            // explicitly.
            if (t.i[r] == t1 && t.j[r] == centre && t.k[r] == t3 && t.termClass[r] == cls)
                return static_cast<int>(r);
        }
    }
    return -1;
}

// Per-molecule working view of the record.
class AngleSetup {
  public:
    // Keeps a reference to *ff and the bare pointers, so ff must not be null and all of them must
    // outlive the object. The out-of-plane table variant is fixed here for the whole run.
    AngleSetup(TypeProperty* props, const double* coords, uint32_t molFlags, MmForceField* ff)
        : props_(props),
          coords_(coords),
          molFlags_(molFlags),
          ff_(*ff),
          tables_(mmffTermTables()),
          variant_(mmffVariant(*ff)) {}

    // Call it once per object: the counters in ff_ start again from zero, but the mark lists are
    // appended to and report() indexes them by record number.
    int run();

  private:
    // One candidate angle i-j-k with j at the centre. run() creates it with i < k; bij and bkj are
    // indices of the two bond terms, and ti, tj, tk the atom types.
    struct Angle {
        int i = 0, j = 0, k = 0, bij = 0, bkj = 0;
        // at is the sum of the two bond classes, mapped to other values in three- and
        // four-membered rings, or 9 when a bond has a negative class. ringSize is 0 outside rings.
        int at = 0, ringSize = 0;
        int ti = 0, tj = 0, tk = 0;
        // A ka of 0 means no constant has been found yet, which is what run() checks before it
        // computes an empirical one.
        double ka = 0.0, theta0 = 0.0;  // theta0 in degrees until stored
        // Set by a table entry, by the empirical rules or by a ligand end; once true it takes
        // precedence over the linear and the normal form.
        bool cosine = false;
        int stepMark = 0;
    };
    // What report() prints beside a record. Entry n belongs to the n-th stored record, so a mark
    // must be pushed whenever a record is written.
    struct ReportMarks {
        int stepMark = 0;
        char sbMark = ' ';
    };

    // An out-of-range type or a null props table yields a shared default entry, so lookups for
    // unknown types need no check by the caller.
    const TypeProperty& prop(int type) const {
        static const TypeProperty kNone{};
        return type >= 0 && type <= kMaxTypeNumber && props_ ? props_[type] : kNone;
    }
    int typeOf(int atom) const { return ff_.atomType[static_cast<size_t>(atom)]; }
    int elementOfType(int type) const { return prop(type).element; }
    // The per-atom element array wins when present; the element of the atom's type is just the
    // fallback.
    bool atomHasElement(int atom) const {
        return ff_.element ? ff_.element[atom] != 0 : elementOfType(typeOf(atom)) != 0;
    }

    std::vector<int> neighbours(int atom) const;
    int smallestRing(int a, int b, int c) const;
    bool inTsGroup(int atom) const;
    double currentAngle(const Angle& a) const;

    bool searchTable(Angle& a) const;
    AngleForm empiricalTheta(Angle& a, bool& needKa);
    double empiricalKa(const Angle& a) const;
    bool ligandEndsAllowed(Angle& a) const;
    int stretchBendClass(const Angle& a) const;
    int orderedStretchBendClass(const Angle& a, bool allEqualPairs) const;
    void stretchBend(const Angle& a, double& kbaIJK, double& kbaKJI, char& mark) const;
    void outOfPlane(const Angle& a);

    void writeRecord(size_t r, const Angle& a, double kbaIJK, double kbaKJI);
    int storeNormal(const Angle& a, double kbaIJK, double kbaKJI, char sbMark);
    int storeLinear(const Angle& a);
    int storeCosine(const Angle& a);
    bool roomForAngle();
    // Collects the outer pair of an angle that ends up without a bending term.
    void addShortPair(int i, int k) { zq::molecule::addAtomPair(ff_.pairsShortExtra, i, k); }

    void report() const;

    TypeProperty* props_;
    const double* coords_;
    uint32_t molFlags_;
    MmForceField& ff_;
    const MmffTermTables& tables_;
    int variant_;

    // Parallel to the normal and the linear records, in the order of storing.
    std::vector<ReportMarks> normalMarks_, linearMarks_;
    // Parallel to the out-of-plane terms: how far the chosen row was from an exact match, 0 being
    // exact.
    std::vector<int> oopPenalty_;
    // One flag per atom, set once its out-of-plane term is stored. A centre whose attempt failed
    // stays unset, so a later angle at it tries again.
    std::vector<char> oopDone_;
};

// The connection table counts atoms from 1 and this code from 0, hence the shift on the way in and
// on the way out. Without a table the list is empty and run() finds no angles.
std::vector<int> AngleSetup::neighbours(int atom) const {
    std::vector<int> out;
    if (!ff_.icTable) return out;
    int list[zq::molecule::kIcMaxListed] = {};
    int count = 0;
    const int one = atom + 1;
    zq::molecule::getIcNeighbours(ff_.icTable, &one, &count, list);
    // The second bound keeps the loop inside the local array even if the reported count is larger.
    for (int n = 0; n < count && n < zq::molecule::kIcMaxListed; ++n) out.push_back(list[n] - 1);
    return out;
}

// Size of the smallest ring holding all three atoms, 0 when none.
int AngleSetup::smallestRing(int a, int b, int c) const {
    // Turns the ring index, or -1, into a size. Molecules without ring data thus behave as if no
    // angle were in a ring.
    const int r =
        smallestCommonRing(ff_.atomRings.empty() ? nullptr : ff_.atomRings.data(), ff_.rings, a, b, c);
    return r >= 0 ? ff_.rings[static_cast<size_t>(r)].size : 0;
}

bool AngleSetup::inTsGroup(int atom) const {
    if (!ff_.inputType || !ff_.molecule) return false;
    const char* name = zq::molecule::getHintEntryByCode(ff_.inputType[atom], &ff_.molecule->hintNames);
    // Compares at most kMmHintWidth characters, so the name need not be terminated within its
    // field.
    return name && strncmp(name, "TS", kMmHintWidth) == 0;
}

double AngleSetup::currentAngle(const Angle& a) const {
    // Without coordinates the angle reads as 0. Rules that copy it into theta0 then give a
    // reference near zero, and run() records the pair instead of storing a term.
    if (!coords_) return 0.0;
    return zq::geometry::getAngle(coords_ + 3 * a.i, coords_ + 3 * a.j, coords_ + 3 * a.k) * kDegPerRadShort;
}

// ANG lookup with step-down; fills ka, theta0 and the step.
bool AngleSetup::searchTable(Angle& a) const {
    // Tries the full types first and then steadily more general ones; the first row found wins.
    // The step number is kept for the report and tells run() whether a zero constant may be
    // replaced.
    const TypeProperty &pi = prop(a.ti), &pj = prop(a.tj), &pk = prop(a.tk);
    struct Probe {
        int i, j, k, step;
    };
    // The centre stops at its second level while the outer types go on to the fifth. Step 4 occurs
    // twice because the two ends can be generalised one at a time, giving two different pairs.
    const Probe probes[] = {
        {a.ti, a.tj, a.tk, 0},
        {pi.defLevel2, pj.defLevel2, pk.defLevel2, 1},
        {pi.defLevel3, pj.defLevel2, pk.defLevel3, 2},
        {pi.defLevel4, pj.defLevel2, pk.defLevel4, 3},
        {pi.defLevel4, pj.defLevel2, pk.defLevel5, 4},
        {pi.defLevel5, pj.defLevel2, pk.defLevel4, 4},
        {pi.defLevel5, pj.defLevel2, pk.defLevel5, 5},
    };
    for (const Probe& p : probes) {
        // Table rows hold the smaller outer type first, and step-down can reverse the order of the
        // pair, so it is sorted anew for each probe.
        const int row = findAngleRow(tables_.angles, std::min(p.i, p.k), p.j, std::max(p.i, p.k), a.at);
        if (row < 0) continue;
        a.ka = tables_.angles.value0[static_cast<size_t>(row)];
        a.theta0 = tables_.angles.value1[static_cast<size_t>(row)];
        a.stepMark = p.step;
        // A negative table angle asks for the cosine form. Values from -5 up to 0 become -90,
        // which storeCosine() reads as its special case; a value such as -120 becomes a reference
        // of 120 degrees.
        if (a.theta0 < 0.0) {
            a.cosine = true;
            a.theta0 = a.theta0 >= -5.0 ? -90.0 : std::fabs(a.theta0);
        }
        return true;
    }
    return false;
}

// Theta0 without a table entry. kNone: no term (pairs already recorded).
AngleForm AngleSetup::empiricalTheta(Angle& a, bool& needKa) {
    // Stays true unless a branch supplies its own final constant. A ka of 4.0 set further down
    // survives as well, since run() computes one just when ka is still 0.
    needKa = true;
    const TypeProperty& pj = prop(a.tj);
    // A centre without an element gets neither a term nor a recorded pair.
    if (pj.element == 0) return AngleForm::kNone;
    // Class 9 means a bond without a usable class, so no angle can be chosen and the outer pair is
    // recorded instead.
    if (a.at == 9) {
        addShortPair(a.i, a.k);
        return AngleForm::kNone;
    }
    const int zi = elementOfType(a.ti), zj = pj.element, zk = elementOfType(a.tk);

    // Centres with an xClass take their angle from that class and the coordination number and
    // return from this block; the neighbour and ring rules further down do not apply to them.
    if (pj.xClass != 0) {
        if (molFlags_ & kMmDefZero) return AngleForm::kNone;
        a.stepMark = kMarkEmpirical;
        const double current = currentAngle(a);
        // Keeps the angle found in the input geometry, with a fixed constant, instead of an
        // idealised one.
        if (molFlags_ & kMmFMissing) {
            a.theta0 = current;
            a.ka = 4.0;
            return AngleForm::kNormal;
        }
        switch (pj.xClass) {
            case 2:
                a.theta0 = 180.0;
                break;
            case 3:
                a.theta0 = 120.0;
                break;
            case 4:
                a.theta0 = 109.471;
                break;
            // Here the class of the angle tells the positions apart, so the reference depends on
            // coordination number and bond classes together.
            case 5:
                if (pj.crd == 5) {
                    a.theta0 = a.at == 0 ? 120.0 : a.at == 1 ? 90.0 : a.at == 2 ? 180.0 : 109.0;
                } else if (pj.crd == 4) {
                    if (a.at == 0) {
                        a.theta0 = 105.0;
                    } else if (a.at == 2) {
                        a.theta0 = 175.0;
                    } else if (a.at != 1) {
                        // Mixed case at four-coordination. The order of tests matters: for a
                        // centre of atomic number 28, outer elements 7 and 8 give 85 degrees, 17
                        // and 17 give 95, and 7 with 17 gives 88.5. A centre above 37 gives 85
                        // whatever the ends are.
                        a.theta0 = 109.0;
                    } else if (zj > 37 || (zi < 10 && zk < 10)) {
                        a.theta0 = 85.0;
                    } else {
                        a.theta0 = (zj == 37 || (zi >= 10 && zk >= 10)) ? 95.0 : 88.5;
                    }
                } else if (pj.crd > 5) {
                    if (a.at == 1) {
                        a.theta0 = 90.0;
                    } else if (a.at == 2) {
                        a.theta0 = 180.0;
                    } else if (a.at == 0) {
                        // Spreads crd - 2 ligands evenly over a circle: 90 degrees for
                        // six-coordination, 72 for seven, 60 for eight.
                        a.theta0 = 360.0 / (pj.crd - 2);
                        // Tells neighbours in the circle from ligands further apart. At
                        // six-coordination the limit is 135 degrees, so an angle near 180 gets no
                        // term and its pair is recorded, rather than being pulled towards 90.
                        if (current > 1.5 * a.theta0) {
                            addShortPair(a.i, a.k);
                            return AngleForm::kNone;
                        }
                    } else {
                        a.theta0 = 100.0;
                    }
                } else {
                    // Coordination below four: -90 selects the special cosine case in
                    // storeCosine().
                    a.theta0 = -90.0;
                    a.cosine = true;
                }
                break;
            case 6:
            case 8:
                a.theta0 = -90.0;
                a.cosine = true;
                break;
            case 50:
                // Unless the flag is set, the outer atoms go to the pairs14Extra set and the angle
                // has no term.
                if (!(molFlags_ & kMmMaintainD0)) {
                    zq::molecule::addAtomPair(ff_.pairs14Extra, a.i, a.k);
                    return AngleForm::kNone;
                }
                // Snaps to the nearby ideal value: 172 becomes 180 and 85 becomes 90, while 120 is
                // kept as it is.
                a.theta0 = current >= 170.0 ? 180.0 : (current > 80.0 && current < 100.0) ? 90.0 : current;
                a.ka = 4.0;
                break;
            default:
                printMsg("WARNING: unknown x-atom type %d.  Corrupted input file?\n", pj.xClass);
                a.theta0 = 120.0;
                break;
        }
        return a.cosine ? AngleForm::kCosine : AngleForm::kNormal;
    }

    // An angle over a bond with a zero force constant is dropped without recording its pair.
    if (ff_.bondK[static_cast<size_t>(a.bij)] == 0.0 || ff_.bondK[static_cast<size_t>(a.bkj)] == 0.0)
        return AngleForm::kNone;
    a.stepMark = kMarkEmpirical;
    // Counts the entries of the connection table, not the bond terms. The count picks a first
    // guess that the ring and mark rules below may replace.
    const int nNb = static_cast<int>(neighbours(a.j).size());
    switch (nNb) {
        case 4:
            a.theta0 = 109.45;
            break;
        case 2:
            // The first test that holds decides: atomic number 8 gives 105, any other centre above
            // 10 gives 95, a linear type 180 and the rest 120.
            a.theta0 = zj == 8 ? 105.0 : zj > 10 ? 95.0 : pj.lin ? 180.0 : 120.0;
            break;
        case 3:
            // Three neighbours are planar unless the type has no multiple bond and a valence of 3;
            // then atomic number 7 gives 107 and other centres 92.
            a.theta0 = (pj.mltb != 0 || pj.val != 3) ? 120.0 : zj == 7 ? 107.0 : 92.0;
            break;
        default:
            a.theta0 = 120.0;
            break;
    }
    const bool centreStar = pj.chargeMark == kStarMark;
    const bool allStar =
        centreStar && prop(a.ti).chargeMark == kStarMark && prop(a.tk).chargeMark == kStarMark;
    // An angle of class 1 is made straight with a small fixed constant. run() then finds theta0
    // above kLinearTheta and stores a linear record.
    auto markedCentre = [&]() {
        if (a.at == 1) {
            a.theta0 = 180.0;
            a.ka = 0.037500000000000006;
            needKa = false;
        }
    };
    // Small rings override the guess from the neighbour count. If all three types are starred, the
    // angle is left out and just its outer pair is kept.
    if (a.ringSize == 4) {
        a.theta0 = 90.0;
        if (centreStar) {
            if (allStar) {
                addShortPair(a.i, a.k);
                return AngleForm::kNone;
            }
            markedCentre();
        }
    } else if (a.ringSize == 3) {
        a.theta0 = 60.0;
        if (allStar) {
            addShortPair(a.i, a.k);
            return AngleForm::kNone;
        }
    } else if (centreStar) {
        markedCentre();
    }
    // Last group of rules, so it can overrule the angle, the constant and the form chosen so far.
    if (pj.chargeMark == 1 && nNb >= 2) {
        const bool bothMetal = isMetalElement(zi) && isMetalElement(zk);
        if (a.ringSize == 0) {
            // Straight unless both outer atoms are metals. needKa is left as it was, so the
            // constant still comes from empiricalKa().
            if (pj.lin == 1 && !bothMetal) {
                a.theta0 = 180.0;
                a.stepMark = kMarkGeometry;
            } else if (nNb > 2 && pj.arom != 0) {
                a.theta0 = 130.0;
                a.ka = 0.15000000000000002;
                a.cosine = true;
                a.stepMark = kMarkGeometry;
                needKa = false;
            }
        } else if ((a.ringSize == 3 || a.ringSize == 4) && nNb > 2 && bothMetal) {
            // Two metals on one centre within a small ring share a single wildcard row per centre
            // type and class. If it is missing, fixed values in the cosine form take its place.
            const int row = findAngleRow(tables_.angles, kMetalWildcard, a.tj, kMetalWildcard, a.at);
            if (row >= 0) {
                a.ka = tables_.angles.value0[static_cast<size_t>(row)];
                a.theta0 = tables_.angles.value1[static_cast<size_t>(row)];
            } else {
                a.theta0 = 100.0;
                a.ka = a.ringSize == 3 ? 0.15000000000000002 : 0.675;
                a.cosine = true;
                a.stepMark = kMarkGeometry;
            }
            needKa = false;
        }
    }
    return a.cosine ? AngleForm::kCosine : AngleForm::kNormal;
}

// Multiplies the element factors and divides by the bond length sum and the squared angle. For
// three carbons with bonds of 1.5 and 109.45 degrees: 1.75 * 2.494^2 * 1.016 / (3.0 * 1.910^2),
// about 1.01. Expects theta0 in degrees, so run() must call it before converting.
double AngleSetup::empiricalKa(const Angle& a) const {
    // Small rings soften the constant: 1.4875 is 85 percent and 0.0875 is 5 percent of the usual
    // 1.75.
    double beta = a.ringSize == 4 ? 1.4875 : a.ringSize == 3 ? 0.08750000000000001 : 1.75;
    const int zj = elementOfType(a.tj);
    const int series = transitionSeries(zj);
    // Lowers the factor for transition metal centres, to 0.38 of its value in series 1 and 0.34 in
    // series 3.
    if (series > 0) beta *= 0.4 - 0.02 * series;
    const double r1 = ff_.bondR0[static_cast<size_t>(a.bij)];
    const double r2 = ff_.bondR0[static_cast<size_t>(a.bkj)];
    const double sum = r1 + r2;
    const double theta = a.theta0 * kRadPerDegShort;
    double ka = 0.0;
    // Keeps a missing bond length or a zero angle from causing a division by zero; ka then stays 0
    // and the fallback applies.
    if (sum != 0.0 && theta != 0.0) {
        const double d = (r1 - r2) * (r1 - r2) / (sum * sum);
        ka = beta * factorOf(kOuterFactors, elementOfType(a.ti)) *
             factorOf(kOuterFactors, elementOfType(a.tk)) * factorOf(kCentreFactors, zj) *
             std::exp(-2.0 * d) / (sum * theta * theta);
    }
    // Reached as well when an element has no factor. Outside small rings and transition metals
    // this gives 0.75 * 1.75 = 1.3125.
    return ka == 0.0 ? 0.75 * beta : ka;
}

// An element-less outer atom needs a non-zero bond to the centre; a bond value of 1 turns the cosine form on.
bool AngleSetup::ligandEndsAllowed(Angle& a) const {
    // Atoms that have an element pass without a look at the bond. The call may change the form, so
    // run() makes it before choosing where to store the angle.
    for (int outer : {a.i, a.k}) {
        if (elementOfType(typeOf(outer)) != 0) continue;
        const int v = getIcBondValue(ff_.icTable, a.j, outer);
        if (v == 0) return false;
        if (v == 1) a.cosine = true;
    }
    return true;
}

// Maps the angle class to the finer stretch-bend class, which also tells which of the two bonds
// has the non-zero class. The result is relative to the i-j-k order, not yet to the order of the
// types.
int AngleSetup::stretchBendClass(const Angle& a) const {
    const int bi = ff_.bondClass[static_cast<size_t>(a.bij)];
    const int bk = ff_.bondClass[static_cast<size_t>(a.bkj)];
    switch (a.at) {
        case 1:
            // For example, class 1 from a non-zero i-j bond gives 1, and from a non-zero k-j bond
            // gives 2.
            return bi != 0 ? 1 : 2;
        case 2:
            return 3;
        case 3:
            return 5;
        case 4:
            return 4;
        case 5:
            return bk != 0 ? 7 : bi != 0 ? 6 : 0;
        case 6:
            return 8;
        case 7:
            return bk != 0 ? 10 : bi != 0 ? 9 : 0;
        case 8:
            return 11;
        case 9:
            return 12;
        default:
            return 0;
    }
}

// The class for the outer types in ascending order. With equal outer types the search turns only class 2
// (to 1); the stored class turns the ring classes 7 and 10 too, as the reference logs list them.
int AngleSetup::orderedStretchBendClass(const Angle& a, bool allEqualPairs) const {
    const int sbt = stretchBendClass(a);
    // Turning the angle round exchanges the bonds, so the paired classes change places. Types 6
    // and 1 with class 1 are looked up as 1 and 6 with class 2. Classes that treat both bonds
    // alike are unchanged.
    if (a.tk < a.ti) {
        switch (sbt) {
            case 1:
                return 2;
            case 2:
                return 1;
            case 6:
                return 7;
            case 7:
                return 6;
            case 9:
                return 10;
            case 10:
                return 9;
            default:
                return sbt;
        }
    }
    if (a.ti != a.tk) return sbt;
    // With equal outer types both directions describe the same row, and the table is searched
    // under class 1.
    if (sbt == 2) return 1;
    if (allEqualPairs && (sbt == 7 || sbt == 10)) return sbt - 1;
    return sbt;
}

// Tries in turn the exact row, the row with wildcard ends in the same class, the wildcard row for
// any class, the defaults by periodic row and last some fixed constants. The mark stays blank for
// a parameter table hit.
void AngleSetup::stretchBend(const Angle& a, double& kbaIJK, double& kbaKJI, char& mark) const {
    const TypeProperty& pj = prop(a.tj);
    const int sbt = stretchBendClass(a);
    mark = ' ';
    if (pj.chargeMark != kStarMark) {
        const int cls = orderedStretchBendClass(a, false);
        const MmffAngleTable& t = tables_.stretchBends;
        int row = findAngleRow(t, std::min(a.ti, a.tk), a.tj, std::max(a.ti, a.tk), cls);
        // Outer type 0 is the table's own wildcard. Class 2 is searched as 1 because both ends are
        // alike here.
        if (row < 0) row = findAngleRow(t, 0, a.tj, 0, sbt == 2 ? 1 : sbt);
        if (row < 0) row = findAngleRow(t, 0, a.tj, 0, -1);
        if (row >= 0) {
            const double f1 = t.value0[static_cast<size_t>(row)], f2 = t.value1[static_cast<size_t>(row)];
            // Rows hold the constant of the smaller type's bond first, so it must be turned back
            // to the i-j-k order of the angle.
            bool swap = !(a.ti < a.tk);
            // Equal types leave the order to the bond classes: the first value belongs to the bond
            // with the non-zero class. For class 1 that is i-j and f1 stays with it; for class 2
            // the swap remains and k-j gets f1.
            if (sbt == 1 && t.termClass[static_cast<size_t>(row)] == 1 && a.ti == a.tk) swap = !swap;
            kbaIJK = swap ? f2 : f1;
            kbaKJI = swap ? f1 : f2;
            return;
        }
        // Coarser defaults know just the periodic rows of the three elements, again with the
        // smaller outer row first. Class 9 has no defaults.
        if (a.at != 9) {
            const int ri = elementRow(elementOfType(a.ti));
            const int rj = elementRow(pj.element);
            const int rk = elementRow(elementOfType(a.tk));
            const MmffDefaultStretchBendTable& d = tables_.defaultStretchBends;
            for (size_t r = 0; r < d.rowI.size(); ++r) {
                if (d.rowI[r] != std::min(ri, rk) || d.rowJ[r] != rj || d.rowK[r] != std::max(ri, rk))
                    continue;
                const bool swap = !(ri < rk);
                kbaIJK = swap ? d.fKJI[r] : d.fIJK[r];
                kbaKJI = swap ? d.fIJK[r] : d.fKJI[r];
                mark = '*';
                return;
            }
        }
    }
    mark = '*';
    // No coupling remains for starred centres, class 9 or an atom without an element; the others
    // get a general constant.
    kbaIJK = kbaKJI = 0.0;
    if (atomHasElement(a.i) && atomHasElement(a.j) && atomHasElement(a.k) && a.at != 9 &&
        pj.chargeMark != kStarMark) {
        kbaIJK = kbaKJI = 0.25;
        if (pj.xClass != 0) {
            if (pj.element == 0) kbaIJK = kbaKJI = 0.02;
            mark = 'x';
        }
    }
}

// One out-of-plane term at the centre of an angle that got a term.
void AngleSetup::outOfPlane(const Angle& a) {
    // Several angles share a centre, and this keeps the first one that succeeds from being
    // followed by duplicates.
    if (oopDone_[static_cast<size_t>(a.j)]) return;
    if (!atomHasElement(a.i) || !atomHasElement(a.j) || !atomHasElement(a.k)) return;
    std::vector<int> bound;
    for (int nb : neighbours(a.j))
        if (atomHasElement(nb) && getIcBondValue(ff_.icTable, a.j, nb) > 0) bound.push_back(nb);
    // The term needs exactly three bound neighbours with an element; bonds of value 0 and
    // element-less neighbours do not count.
    if (bound.size() != 3) return;
    int l = -1;
    // Picks the third neighbour, the one that is not part of the current angle.
    for (int nb : bound)
        if (nb != a.i && nb != a.k) {
            l = nb;
            break;
        }
    if (l < 0) return;
    int blj = -1;
    // A bond term may list its atoms in either order, so both are compared.
    for (int b = 0; b < ff_.nBondTerms; ++b) {
        const int b0 = ff_.bondAtoms[2 * static_cast<size_t>(b)],
                  b1 = ff_.bondAtoms[2 * static_cast<size_t>(b) + 1];
        if ((b0 == a.j && b1 == l) || (b0 == l && b1 == a.j)) {
            blj = b;
            break;
        }
    }
    if (blj < 0) {
        printMsg("Unable to find bond connecting '%s' and '%s' in OOP\n", atomLabelOf(ff_, a.j).c_str(),
                 atomLabelOf(ff_, l).c_str());
        return;
    }

    const MmffOopTable& t = tables_.oop[variant_];
    const int tl = typeOf(l);
    const TypeProperty &pi = prop(a.ti), &pj = prop(a.tj), &pk = prop(a.tk), &pl = prop(tl);
    // Each level replaces the three outer types together by more general ones, while the centre
    // changes once, at level 1.
    const std::array<std::array<int, 3>, 4> levels = {{{a.ti, a.tk, tl},
                                                       {pi.defLevel2, pk.defLevel2, pl.defLevel2},
                                                       {pi.defLevel3, pk.defLevel3, pl.defLevel3},
                                                       {pi.defLevel4, pk.defLevel4, pl.defLevel4}}};
    int best = -1, bestPenalty = 0, bestScore = 0;
    for (int level = 0; level < 4; ++level) {
        std::array<int, 3> o = levels[static_cast<size_t>(level)];
        // Table rows list the outer types in ascending order, so the types must be sorted again at
        // each level.
        std::sort(o.begin(), o.end());
        const int centre = level == 0 ? a.tj : pj.defLevel2;
        const int slot = mmffOopSlot(centre);
        if (slot < 0) continue;
        bool full = false;
        for (size_t s = 0; s < t.start.size(); ++s) {
            if (t.start[s][static_cast<size_t>(slot)] < 0) continue;
            const RowRange range = oopSectionRows(t.start, s);
            for (size_t r = range.begin; r < range.end && r < t.j.size() && t.j[r] <= centre; ++r) {
                if (t.j[r] != centre) continue;
                const int e[3] = {t.i[r], t.k[r], t.l[r]};
                // One point for the centre and one for each outer type named by the row; a 0 in
                // the row fits any type but earns nothing. A score of 4 is a match without
                // wildcards.
                int score = 1;
                bool match = true;
                for (int m = 0; m < 3; ++m) {
                    if (e[m] == 0) continue;
                    if (e[m] != o[static_cast<size_t>(m)]) {
                        match = false;
                        break;
                    }
                    ++score;
                }
                if (!match) continue;
                // Lower is better. A full match at level 0 costs 0, a row of wildcards at level 0
                // costs 3, and a full match at level 1 costs 4.
                const int penalty = 4 * level + 4 - score;
                // A full match replaces a partial one even at a higher penalty: the level 1 match
                // at 4 beats the level 0 wildcards at 3. On equal penalties the earlier row is
                // kept.
                if (best < 0 || penalty < bestPenalty || (score == 4 && bestScore < 4)) {
                    best = static_cast<int>(r);
                    bestPenalty = penalty;
                    bestScore = score;
                }
                if (score == 4) full = true;
            }
        }
        // More general levels could not improve on a full match, but the sections of the current
        // level are finished first.
        if (full) break;
    }
    if (best < 0) return;
    const double koop = t.koop[static_cast<size_t>(best)];
    // A zero constant stores nothing and leaves the centre unmarked.
    if (koop == 0.0) return;

    // Sorting pairs keeps each bond index with its atom. Atoms 7, 3, 5 with bonds 2, 0, 4 become
    // 3, 5, 7 with bonds 0, 4, 2.
    std::array<std::pair<int, int>, 3> outer = {{{a.i, a.bij}, {a.k, a.bkj}, {l, blj}}};
    std::sort(outer.begin(), outer.end());
    if (ff_.nOopTerms >= ff_.oopCapacity) {
        // The estimate counts every possible centre; more terms than that mean a changed table.
        ff_.oopCapacity = ff_.nOopTerms + 16;
        ff_.oopAtoms.resize(8 * static_cast<size_t>(ff_.oopCapacity), 0);
        ff_.oopParams.resize(static_cast<size_t>(ff_.oopCapacity), 0.0);
    }
    // Eight integers per term: first outer atom, centre, the two other outer atoms, then the three
    // bonds in the order of the outer atoms, and a zero.
    int32_t* rec = ff_.oopAtoms.data() + 8 * static_cast<size_t>(ff_.nOopTerms);
    rec[0] = outer[0].first;
    rec[1] = a.j;
    rec[2] = outer[1].first;
    rec[3] = outer[2].first;
    rec[4] = outer[0].second;
    rec[5] = outer[1].second;
    rec[6] = outer[2].second;
    rec[7] = 0;
    ff_.oopParams[static_cast<size_t>(ff_.nOopTerms)] = koop;
    oopPenalty_.push_back(bestPenalty);
    ++ff_.nOopTerms;
    oopDone_[static_cast<size_t>(a.j)] = 1;
}

// Normal and linear records share the arrays; when they meet, the arrays grow and the linear block moves.
bool AngleSetup::roomForAngle() {
    // Normal records fill the arrays from the front and linear ones from the back, so space is
    // left as long as the two counts together stay below the slot count.
    if (ff_.nAngleTerms + ff_.nLinAngleTerms < ff_.nAngleSlots) return true;
    const int oldSlots = ff_.nAngleSlots;
    const int newSlots = oldSlots + 16;
    const size_t front = static_cast<size_t>(ff_.nAngleTerms), lin = static_cast<size_t>(ff_.nLinAngleTerms);
    // The linear block must stay at the very end because its records are addressed from there.
    // With 20 slots and 5 linear records, the block moves from slots 15-19 to 31-35.
    const size_t oldFirst = static_cast<size_t>(oldSlots) - lin,
                 newFirst = static_cast<size_t>(newSlots) - lin;
    // Copies the front and the back block separately and leaves the new slots between them zeroed.
    // width is the number of values per record, which differs between the three arrays.
    auto regrow = [&](auto& v, size_t width) {
        std::remove_reference_t<decltype(v)> grown(width * static_cast<size_t>(newSlots));
        std::copy_n(v.begin(), width * front, grown.begin());
        std::copy_n(v.begin() + width * oldFirst, width * lin, grown.begin() + width * newFirst);
        v.swap(grown);
    };
    try {
        regrow(ff_.angleAtoms, 5);
        regrow(ff_.angleParams, 4);
        regrow(ff_.angleClass, 2);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to store in Angle/Oop tables\n");
        return false;
    }
    // Updated after the three arrays have grown, since the position of a linear record is computed
    // from it.
    ff_.nAngleSlots = newSlots;
    return true;
}

// Writes record r of the angle arrays: bonds, atoms, theta0, ka and the two stretch-bend constants.
void AngleSetup::writeRecord(size_t r, const Angle& a, double kbaIJK, double kbaKJI) {
    int32_t* rec = ff_.angleAtoms.data() + 5 * r;
    rec[0] = a.bij;
    rec[1] = a.bkj;
    rec[2] = a.i;
    rec[3] = a.j;
    rec[4] = a.k;
    double* p = ff_.angleParams.data() + 4 * r;
    // In radians by now; run() has converted it.
    p[0] = a.theta0;
    p[1] = a.ka;
    p[2] = kbaIJK;
    p[3] = kbaKJI;
    // The second value of the pair, the stretch-bend class, is filled in by the caller.
    ff_.angleClass[2 * r] = a.at;
}

int AngleSetup::storeNormal(const Angle& a, double kbaIJK, double kbaKJI, char sbMark) {
    // Must come before the record number is taken, because growing replaces the arrays.
    if (!roomForAngle()) return kAnglesNoMemory;
    const size_t r = static_cast<size_t>(ff_.nAngleTerms++);
    writeRecord(r, a, kbaIJK, kbaKJI);
    ff_.angleClass[2 * r + 1] = orderedStretchBendClass(a, true);
    normalMarks_.push_back({a.stepMark, sbMark});
    return kAnglesOk;
}

int AngleSetup::storeLinear(const Angle& a) {
    if (!roomForAngle()) return kAnglesNoMemory;
    // The count goes up first, so the first linear record lands in the last slot: with 20 slots,
    // records go to 19, then 18.
    ++ff_.nLinAngleTerms;
    const size_t r = static_cast<size_t>(ff_.nAngleSlots - ff_.nLinAngleTerms);
    writeRecord(r, a, 0.0, 0.0);
    ff_.angleClass[2 * r + 1] = orderedStretchBendClass(a, true);
    linearMarks_.push_back({a.stepMark, ' '});
    return kAnglesOk;
}

int AngleSetup::storeCosine(const Angle& a) {
    // The arrays may have room for constraint records behind the capacity, so the test is against
    // the capacity and not the array size.
    if (ff_.nAngleB >= ff_.angleBCapacity && growCosineAngleArrays(kCosineGrowth, &ff_) != 0)
        return kAnglesNoMemory;
    double k = a.ka;
    int ends[2] = {a.i, a.k};
    for (int& e : ends) {
        // An element-less end stands for a group of ligand atoms. The constant is divided by the
        // number of members and the end is replaced by the group's index.
        if (elementOfType(typeOf(e)) != 0) continue;
        for (int g = 0; g < ff_.nCentroidGroups; ++g) {
            const size_t base = static_cast<size_t>(g) * kFfCentroidWidth;
            if (base + 1 >= ff_.centroidGroups.size() || ff_.centroidGroups[base] != e) continue;
            const int members = ff_.centroidGroups[base + 1];
            if (members > 0) k /= members;
            // The complement makes the group number negative, group 0 becoming -1 and group 2
            // becoming -3, so it cannot be confused with an atom index.
            e = ~g;
            break;
        }
    }
    double c0 = 0.0, c1 = 0.0, c2 = 0.0, c4 = 0.0;
    // theta0 is in radians here, so the special value of -90 degrees arrives as about -1.57 and
    // takes the other branch.
    if (a.theta0 >= -0.5) {
        const double s = std::fabs(std::sin(a.theta0));
        if (s >= 0.01) {
            // Chosen so that the energy is zero at the reference angle. For 120 degrees: c2 =
            // 0.333, c1 = 0.667, c0 = 0.5, and 0.5 - 0.333 - 0.167 = 0.
            c2 = 1.0 / (4.0 * s * s);
            c1 = -4.0 * c2 * std::cos(a.theta0);
            c0 = c2 * (2.0 * std::cos(a.theta0) * std::cos(a.theta0) + 1.0);
        } else {
            // Close to a straight angle the sine vanishes and the formula above would divide by
            // almost nothing. 1 - cos(2*theta) is zero at 180 degrees and needs no division.
            c0 = 1.0;
            c1 = 0.0;
            c2 = -1.0;
        }
    } else {
        c4 = 1.0;
        k *= 0.125;
    }
    const size_t r = static_cast<size_t>(ff_.nAngleB++);
    int32_t* rec = ff_.angleBAtoms.data() + 5 * r;
    rec[0] = a.bij;
    rec[1] = a.bkj;
    rec[2] = ends[0];
    rec[3] = a.j;
    rec[4] = ends[1];
    double* p = ff_.angleBParams.data() + 5 * r;
    p[0] = k;
    p[1] = c0;
    p[2] = c1;
    p[3] = c2;
    p[4] = c4;
    return kAnglesOk;
}

char stepMarkChar(int mark) {
    // Step 0, an exact table match, prints as a blank.
    return mark > 0 && mark <= 9    ? static_cast<char>('0' + mark)
           : mark == kMarkEmpirical ? '*'
           : mark == kMarkGeometry  ? 'x'
                                    : ' ';
}

void AngleSetup::report() const {
    auto label = [&](int atom) { return atomLabelOf(ff_, atom); };
    printMsg("\nAngle Terms Used:");
    printMsg("%21s    F2      Angle        aKij     aKji\n", " k*th'^2*(1+th'/0.007)");
    // Indexes normalMarks_ by record number, which holds because storeNormal() adds both together.
    for (int n = 0; n < ff_.nAngleTerms; ++n) {
        const int32_t* rec = ff_.angleAtoms.data() + 5 * static_cast<size_t>(n);
        const double* p = ff_.angleParams.data() + 4 * static_cast<size_t>(n);
        const ReportMarks& m = normalMarks_[static_cast<size_t>(n)];
        printMsg("%5d : %4s -%4s -%4s [%2d-%2d] ) =>", n + 1, label(rec[2]).c_str(), label(rec[3]).c_str(),
                 label(rec[4]).c_str(), rec[0] + 1, rec[1] + 1);
        printMsg(" %8.4f , %7.3f, ", p[1], p[0] * kDegPerRadShort);
        printMsg("%c", stepMarkChar(m.stepMark));
        printMsg(" %8.4f  %8.4f ", p[2], p[3]);
        printMsg("%c\n", m.sbMark);
    }
    if (ff_.nLinAngleTerms > 0) {
        printMsg("\nLinear Angle Terms Used: k*(1+cos(theta))\n");
        for (int n = 0; n < ff_.nLinAngleTerms; ++n) {
            // Walks backwards from the last slot, which is the order of storing and so the order
            // of linearMarks_.
            const size_t r = static_cast<size_t>(ff_.nAngleSlots - 1 - n);
            const int32_t* rec = ff_.angleAtoms.data() + 5 * r;
            const double* p = ff_.angleParams.data() + 4 * r;
            printMsg("%5d : %4s -%4s -%4s (%3d -%3d ) => %8.4f , %6.2f ", n + 1, label(rec[2]).c_str(),
                     label(rec[3]).c_str(), label(rec[4]).c_str(), rec[0] + 1, rec[1] + 1, p[1], 180.0);
            const char c = stepMarkChar(linearMarks_[static_cast<size_t>(n)].stepMark);
            if (c == ' ')
                printMsg("\n");
            else
                printMsg("%c\n", c);
        }
    }
    if (ff_.nAngleB > 0) {
        printMsg("\nTerms of Form U: k*(C0 + C1*cos(theta) + C2*cos(2*theta)) + C3*cos^2(2*theta)\n");
        for (int n = 0; n < ff_.nAngleB; ++n) {
            const int32_t* rec = ff_.angleBAtoms.data() + 5 * static_cast<size_t>(n);
            const double* p = ff_.angleBParams.data() + 5 * static_cast<size_t>(n);
            // Negative ends are group numbers written by storeCosine() and have no atom label.
            auto end = [&](int a) { return a >= 0 ? label(a) : std::string("Lig"); };
            printMsg("%5d : %4s -%4s -%4s => %8.4f , %6.2f %6.2f %6.2f %6.2f", n + 1, end(rec[2]).c_str(),
                     label(rec[3]).c_str(), end(rec[4]).c_str(), p[0], p[1], p[2], p[3], p[4]);
            if (p[4] != 0.0) {
                printMsg(" (90/180)\n");
            } else {
                double ref = 180.0;
                if (p[3] != 0.0) {
                    // Recovers the reference angle from the coefficients, as c1 = -4 * c2 *
                    // cos(theta0). With 0.667 and 0.333 the cosine is -0.5, giving 120 degrees.
                    // The clamp keeps rounding from leaving the domain of acos.
                    ref = std::acos(std::clamp(-p[2] / (4.0 * p[3]), -1.0, 1.0)) * kDegPerRadShort;
                }
                printMsg(" (%6.2f)\n", ref);
            }
        }
    }
    if (ff_.nOopTerms > 0) {
        printMsg("\nOOP Terms Used:\n");
        for (int n = 0; n < ff_.nOopTerms; ++n) {
            const int32_t* rec = ff_.oopAtoms.data() + 8 * static_cast<size_t>(n);
            printMsg("%5d : %4s -%4s -%4s;%4s => %8.4f *<wilson-angle>^2 ", n + 1, label(rec[0]).c_str(),
                     label(rec[1]).c_str(), label(rec[2]).c_str(), label(rec[3]).c_str(),
                     ff_.oopParams[static_cast<size_t>(n)]);
            const int penalty = oopPenalty_[static_cast<size_t>(n)];
            if (penalty != 0)
                printMsg("%d\n", penalty);
            else
                printMsg(" \n");
        }
    }
}

int AngleSetup::run() {
    const int n = ff_.nAtoms;
    // With no atoms or too few atom types nothing is touched, not even the counters, and the call
    // counts as a success.
    if (n <= 0 || static_cast<int>(ff_.atomType.size()) < n) return kAnglesOk;

    // The bond set-up left the angle estimate in nAngleTerms and the cosine estimate in angleBCapacity.
    ff_.nAngleSlots = std::max(ff_.nAngleTerms, 1);
    // The estimate has to be read into nAngleSlots before this reset, because both use the same
    // field.
    ff_.nAngleTerms = 0;
    ff_.nLinAngleTerms = 0;
    ff_.oopCapacity = std::max(ff_.oopCapacity, 1);
    ff_.nOopTerms = 0;
    ff_.nAngleB = 0;
    ff_.angleBCapacity = std::max(ff_.angleBCapacity, 0);
    // Extra cosine records behind the capacity, kept for angle constraints.
    // growCosineAngleArrays() inserts new space in front of them.
    const size_t consRoom = static_cast<size_t>(std::max(ff_.nConsByKind[1], 0));
    try {
        ff_.angleAtoms.assign(5 * static_cast<size_t>(ff_.nAngleSlots), 0);
        ff_.angleParams.assign(4 * static_cast<size_t>(ff_.nAngleSlots), 0.0);
        ff_.angleClass.assign(2 * static_cast<size_t>(ff_.nAngleSlots), 0);
        ff_.oopAtoms.assign(8 * static_cast<size_t>(ff_.oopCapacity), 0);
        ff_.oopParams.assign(static_cast<size_t>(ff_.oopCapacity), 0.0);
        ff_.angleBAtoms.assign(5 * (static_cast<size_t>(ff_.angleBCapacity) + consRoom), 0);
        ff_.angleBParams.assign(5 * (static_cast<size_t>(ff_.angleBCapacity) + consRoom), 0.0);
        oopDone_.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to store in Angle/Oop tables\n");
        return kAnglesNoMemory;
    }
    // Sets that are already initialised are kept, so pairs recorded earlier stay in them.
    if (ff_.pairsShortExtra.keyBase <= 0) zq::molecule::initAtomPairSet(ff_.pairsShortExtra, n, 16);
    if (ff_.pairs14Extra.keyBase <= 0) zq::molecule::initAtomPairSet(ff_.pairs14Extra, n, 16);

    const int32_t* firstBond = ff_.atomFirstBond.empty() ? nullptr : ff_.atomFirstBond.data();
    for (int b = 0; b < ff_.nBondTerms; ++b) {
        const int atomA = ff_.bondAtoms[2 * static_cast<size_t>(b)];
        const int atomB = ff_.bondAtoms[2 * static_cast<size_t>(b) + 1];
        // Takes each end of the bond in turn as the centre, which reaches the angles on both
        // sides.
        for (int pass = 0; pass < 2; ++pass) {
            const int j = pass == 0 ? atomB : atomA;
            const int i = pass == 0 ? atomA : atomB;
            for (int k : neighbours(j)) {
                // Requiring k > i yields an angle once although both its bonds are visited. For
                // 2-5-9 the bond 2-5 finds k = 9, while the bond 5-9 sees 2 and skips it. The test
                // also drops i itself.
                if (k <= i || k < 0 || k >= n) continue;
                const int bkj = findBondTerm(j, k, ff_.bondAtoms.data(), ff_.nBondTerms, firstBond);
                // A neighbour without a bond term has no index or class to work with, so it forms
                // no angle.
                if (bkj < 0) continue;
                Angle a;
                a.i = i;
                a.j = j;
                a.k = k;
                a.bij = b;
                a.bkj = bkj;
                a.ti = typeOf(i);
                a.tj = typeOf(j);
                a.tk = typeOf(k);
                const int ci = ff_.bondClass[static_cast<size_t>(b)];
                const int ck = ff_.bondClass[static_cast<size_t>(bkj)];
                // Bond classes 0 and 1 give 1, and 1 and 1 give 2.
                a.at = (ci < 0 || ck < 0) ? 9 : ci + ck;
                a.ringSize = smallestRing(i, j, k);
                if (a.ringSize == 3 || a.ringSize == 4) {
                    // In a small ring an unclassed bond drops the angle at once, before the table
                    // search and without recording the pair.
                    if (a.at == 9) continue;
                    static const int kRing3Class[3] = {3, 5, 6}, kRing4Class[3] = {4, 7, 8};
                    // The plain sums 0, 1, 2 become 3, 5, 6 in three-membered rings and 4, 7, 8 in
                    // four-membered ones. Larger sums are left as they are.
                    if (a.at <= 2) a.at = (a.ringSize == 3 ? kRing3Class : kRing4Class)[a.at];
                }

                bool needKa = false;
                AngleForm form = AngleForm::kNormal;
                const bool found = searchTable(a);
                if (found) {
                    // Just rows found at step 4 or 5 may have a zero constant replaced; a zero
                    // from a more specific row is taken as given.
                    needKa = a.stepMark >= 4;
                    if (a.cosine) form = AngleForm::kCosine;
                } else {
                    form = empiricalTheta(a, needKa);
                }
                if (form == AngleForm::kNone) continue;
                // Still in degrees: a reference within one degree of zero stands for no angle. The
                // special value -90 passes because the square is tested.
                if (a.theta0 * a.theta0 <= 1.0) {
                    addShortPair(i, k);
                    continue;
                }
                // Has to precede the conversion to radians on the next line, as empiricalKa()
                // converts the angle itself.
                if (needKa && a.ka == 0.0) a.ka = empiricalKa(a);
                a.theta0 *= kRadPerDegShort;
                // Done before the form is chosen, so a straight angle at a centre in a TS group
                // becomes a normal record at 160 degrees.
                if (a.theta0 >= kLinearTheta && atomHasElement(j) && inTsGroup(j)) a.theta0 = kTsTheta;
                if (!ligandEndsAllowed(a)) continue;

                int status = kAnglesOk;
                // The cosine test comes first, so a cosine angle with a reference of 180 degrees
                // does not end up among the linear records.
                if (a.cosine) {
                    status = storeCosine(a);
                } else if (a.theta0 >= kLinearTheta) {
                    status = storeLinear(a);
                } else {
                    double kbaIJK = 0.0, kbaKJI = 0.0;
                    char sbMark = ' ';
                    stretchBend(a, kbaIJK, kbaKJI, sbMark);
                    status = storeNormal(a, kbaIJK, kbaKJI, sbMark);
                }
                if (status != kAnglesOk) return status;
                // Runs after any stored angle, whichever form it took, and skips centres that
                // already have their term.
                outOfPlane(a);
            }
        }
    }
    if (mmPrintLevel(molFlags_) >= 3) report();
    return kAnglesOk;
}

}  // namespace

// Returns the index of the smallest ring that contains a, b and c, or -1. Of equally small rings
// the first one found is kept.
int smallestCommonRing(const int32_t* atomRings, const std::vector<MmRing>& rings, int a, int b, int c) {
    if (!atomRings) return -1;
    auto holds = [&](const MmRing& ring, int atom) {
        return std::find(ring.ringAtoms.begin(), ring.ringAtoms.end(), atom) != ring.ringAtoms.end();
    };
    int best = -1;
    // The ring lists of all three atoms are searched, since a list holds at most kFfRingsPerAtom
    // rings and a shared ring may be missing from one of them.
    for (int atom : {a, b, c}) {
        if (atom < 0) continue;
        for (int s = 0; s < kFfRingsPerAtom; ++s) {
            const int r = atomRings[static_cast<size_t>(atom) * kFfRingsPerAtom + s];
            // A negative entry ends an atom's list.
            if (r < 0) break;
            if (r >= static_cast<int>(rings.size())) continue;
            const MmRing& ring = rings[static_cast<size_t>(r)];
            if (!holds(ring, a) || !holds(ring, b) || !holds(ring, c)) continue;
            if (best < 0 || ring.size < rings[static_cast<size_t>(best)].size) best = r;
        }
    }
    return best;
}

int growCosineAngleArrays(int add, MmForceField* ff) {
    // Nothing to do counts as success.
    if (!ff || add <= 0) return 0;
    // Records behind the capacity (applied angle constraints) move up with it.
    const size_t oldCap = static_cast<size_t>(std::max(ff->angleBCapacity, 0));
    try {
        // New space goes in at the old capacity, not at the end of the array, so the records in
        // use keep their index and those behind are shifted. The min covers arrays shorter than
        // the capacity.
        ff->angleBAtoms.insert(ff->angleBAtoms.begin() +
                                   static_cast<std::ptrdiff_t>(std::min(5 * oldCap, ff->angleBAtoms.size())),
                               5 * static_cast<size_t>(add), 0);
        ff->angleBParams.insert(ff->angleBParams.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(5 * oldCap, ff->angleBParams.size())),
                                5 * static_cast<size_t>(add), 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space to store in angle tables\n");
        return 12;
    }
    // Follows the shifted constraint records: with a capacity of 8, constraints starting at 8 and
    // 16 records added, they start at 24.
    if (ff->nConsAngleTerms > 0 && ff->angleBConsStart >= static_cast<int>(oldCap))
        ff->angleBConsStart += add;
    // Set last, because the insertion point and the constraint test both rely on the old capacity.
    ff->angleBCapacity = static_cast<int32_t>(oldCap) + add;
    return 0;
}

int setupMmffAngleTerms(MmffParamFile& file, TypeProperty* props, const double* coords, uint32_t& molFlags,
                        MmForceField* ff) {
    (void)file;  // the term tables were read with the rest of the file
    // A missing force field is not an error; AngleSetup dereferences the pointer and so relies on
    // this check.
    if (!ff) return 0;
    // The flags are passed by value, so the caller's molFlags stay unchanged.
    AngleSetup setup(props, coords, molFlags, ff);
    return setup.run();
}

}  // namespace zq::forcefield
