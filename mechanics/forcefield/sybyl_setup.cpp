// The SYBYL force field: typing, then bond, van der Waals, angle, out-of-plane and torsion terms from the
// SYBYL parameter file, with the generic X rules or the current geometry for what the file lacks.
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "mechanics/forcefield/ff_setups.h"
#include "mechanics/forcefield/sybyl_params.h"
#include "mechanics/forcefield/sybyl_typing.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/forcefield/xff_rules.h"
#include "mechanics/forcefield/xff_terms.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::mmPrintLevel;
using zq::molecule::typeLabelOf;

namespace zq::forcefield {

namespace {

// Cannot clash with a type that has a row in the file, 1 to 32, or with the negated elements that
// vdwKey also uses as keys.
constexpr int kPolarHydrogenKey = 913;
constexpr double kAcceptorRadiusScale = 0.7;
constexpr double kDefZeroBondK = 600.0;         // kcal/mol/Å²
constexpr double kDefaultAngleK = 0.02;         // kcal/mol/deg²
constexpr double kDefZeroAngleK = 0.5;          // kcal/mol/deg²
constexpr double kDefaultTorsionV3 = 0.2;       // kcal/mol
constexpr double kMissingTorsionAngle = 120.0;  // degrees

// Decides which hydrogens are polar: vdwKey gives a hydrogen bound to one of these types a class
// of its own.
bool isDonor(int t) {
    return t == kSybN3 || t == kSybN2 || t == kSybO3 || t == kSybF || t == kSybNpl3 || t == kSybNam ||
           t == kSybN4;
}
bool isAcceptor(int t) {
    return t == kSybN3 || t == kSybN2 || t == kSybN1 || t == kSybO3 || t == kSybO2 || t == kSybNar ||
           t == kSybF;
}
// An angle with such an atom at an end is not matched by wildcard rows, and a torsion that
// contains one gets no term.
bool isPointType(int t) {
    return t == -7 || t == -50;
}

// " \n" or "   [%c]\n" behind a report line.
void printMark(char mark, const char* plain, const char* withMark) {
    if (mark)
        printMsg(withMark, mark);
    else
        printMsg("%s", plain);
}

// What the three passes share during one set-up. ff, extended and file are references, so results
// and the file position carry over from pass to pass, while flags is a copy.
struct SybylContext {
    MmForceField& ff;
    uint32_t flags;
    const double* coords;
    const double* xBondTable;
    int& extended;
    SybylParamFile& file;
    XffTopology topo;
    int verbosity;
    // One mark is pushed right after each appended term, so entry t belongs to term t in the
    // printouts: 0 for a file row, '1' or '2' where an angle or torsion row matched with that many
    // wildcard ends, 'x' for the generic rules, 'f' and 'd' for the fixed force constants.
    std::vector<char> bondMark, angleMark, oopMark, torsionMark;

    int typeOf(int atom) const { return ff.atomType[static_cast<size_t>(atom)]; }
    int elementOf(int atom) const { return ff.element[atom]; }
    bool extend() const { return (flags & kMmFfFallback) != 0; }
    bool defZero() const { return (flags & kMmDefZero) != 0; }
    std::string label(int atom) const { return typeLabelOf(ff, atom); }
};

// Van der Waals class key of an atom.
int vdwKey(const SybylContext& c, int atom) {
    // A positive type stands for itself, an atom without one is classed by its negated element (-6
    // for element 6), and a hydrogen whose single neighbour is a donor gets kPolarHydrogenKey.
    const int t = c.typeOf(atom);
    if (t <= 0) return -c.elementOf(atom);
    const auto& nb = c.topo.neighbours[static_cast<size_t>(atom)];
    if (t == kSybH && nb.size() == 1 && isDonor(c.typeOf(nb[0]))) return kPolarHydrogenKey;
    return t;
}

bool keyInFile(int key) {
    return (key >= 1 && key <= kSybylVdwRows) || key == kPolarHydrogenKey;
}

// Opens the file and leaves it open behind the VDW rows for the angle pass. Makes the stretch
// terms, then sorts the atoms into van der Waals classes and fills the tables for each pair of
// classes. The later passes loop over the stretch terms made here, so a bond without a term yields
// no angle and is no torsion's central bond.
int bondsAndVdw(SybylContext& c) {
    MmForceField& ff = c.ff;
    if (!c.file.open()) {
        printMsg("Can't find sybyl parameter file\n");
        return kXffFailed;
    }
    std::vector<SybylStretchRow> stretch;
    SybylVdwTable vdw{};
    int s = readSybylStretch(c.file.get(), stretch, c.verbosity);
    if (s == 0) s = readSybylVdw(c.file.get(), vdw);
    if (s != 0) return s;

    c.extended = 0;
    if (beginBondTerms(ff) != kXffOk) return kXffNoMemory;
    const int n = ff.nAtoms;
    XffEstimates est;
    int nTerms = 0;
    for (int i = 0; i < n; ++i) {
        const auto& ni = c.topo.neighbours[static_cast<size_t>(i)];
        const auto& vi = c.topo.values[static_cast<size_t>(i)];
        // Exactly three partners with an element and a positive connection value make a possible
        // out-of-plane centre; anglesAndOop repeats this test.
        int bound = 0;
        for (size_t m = 0; m < ni.size(); ++m) bound += hasElement(ff, ni[m]) && vi[m] > 0;
        if (bound == 3) ++est.oop;
        for (size_t m = 0; m < ni.size(); ++m) {
            const int j = ni[m];
            if (j <= i) continue;
            addPairEstimates(c.topo, i, j, est);
            const int v = vi[m];
            // A connection of value 0 between two atoms with elements gets no stretch term; one
            // that involves an atom without an element goes on.
            if (v == 0 && hasElement(ff, i) && hasElement(ff, j)) continue;
            const int ti = c.typeOf(i), tj = c.typeOf(j);
            const SybylStretchRow* found = nullptr;
            // There is no early exit, so the last matching row of the file wins, whether exact or
            // wildcard. Type 0 is the wildcard: a row 0-1 fits any bond with a type 1 atom. A row
            // with both types 0 is passed over.
            for (const auto& r : stretch) {
                if (r.bondValue != v || (r.type1 == 0 && r.type2 == 0)) continue;
                const bool exact = (r.type1 == ti && r.type2 == tj) || (r.type1 == tj && r.type2 == ti);
                const bool wild = (r.type1 == 0 && (r.type2 == ti || r.type2 == tj)) ||
                                  (r.type2 == 0 && (r.type1 == ti || r.type1 == tj));
                if (exact || wild) found = &r;
            }
            double r0 = 0.0, k = 0.0;
            char mark = 0;
            if (found) {
                r0 = found->r0;
                k = found->k;
            } else {
                c.extended = 1;
                if (c.verbosity > 1)
                    printMsg(" Missing SYBYL stretch term. atoms %3d-%3d (%2d %2d)\n", i + 1, j + 1, ti, tj);
                // The generic rules come before the fixed constant. With neither option set the
                // bond is left without a term.
                if (c.extend()) {
                    getXBondParams(i + 1, j + 1, ff.element, sybylGeometryClass(ti), sybylGeometryClass(tj),
                                   v, c.coords, c.xBondTable, r0, k);
                    mark = 'x';
                } else if (c.defZero()) {
                    // The present length becomes the rest length, so the term starts with zero
                    // energy and force.
                    r0 = currentDistance(c.coords, i, j);
                    k = kDefZeroBondK;
                    mark = 'f';
                } else {
                    continue;
                }
            }
            // The term keeps the force constant in internal units; the printout below multiplies
            // by the same factor to get the file's units back.
            appendBondTerm(ff, nTerms, i, j, r0, k / kXBondKUnit);
            c.bondMark.push_back(mark);
        }
    }

    // Van der Waals classes by key, in order of first appearance.
    std::vector<int> classKey, classElement;
    try {
        ff.vdwClass.assign(static_cast<size_t>(std::max(n, 1)), 0);
        for (int i = 0; i < n; ++i) {
            const int key = vdwKey(c, i);
            // Class numbers are positions in classKey: atoms with keys 1, 913, 1 get classes 0, 1,
            // 0. classElement keeps the element of the first atom of each class for the generic
            // rules.
            auto it = std::find(classKey.begin(), classKey.end(), key);
            if (it == classKey.end()) {
                classElement.push_back(c.elementOf(i));
                it = classKey.insert(classKey.end(), key);
            }
            ff.vdwClass[static_cast<size_t>(i)] = static_cast<int32_t>(it - classKey.begin());
        }
        // The tables are square: 3 classes give 9 cells, and the pair table has three values for
        // each. One cell is kept even without atoms.
        const size_t cells = std::max<size_t>(classKey.size(), 1) * std::max<size_t>(classKey.size(), 1);
        ff.vdwRTable.assign(cells, 0.0);
        ff.vdwEpsTable.assign(cells, 0.0);
        ff.vdwPairTable.assign(3 * cells, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space for VDW tables\n");
        return kXffNoMemory;
    }
    const int nc = static_cast<int>(classKey.size());
    std::vector<char> pairMark(static_cast<size_t>(std::max(nc * nc, 1)), 0);
    for (int a = 0; a < nc; ++a) {
        for (int b = a; b < nc; ++b) {
            const int ka = classKey[static_cast<size_t>(a)], kb = classKey[static_cast<size_t>(b)];
            double r = 0.0, eps = 0.0;
            char mark = 0;
            if (keyInFile(ka) && keyInFile(kb)) {
                const SybylVdwRow& ra = vdw[static_cast<size_t>(ka == kPolarHydrogenKey ? kSybH : ka)];
                const SybylVdwRow& rb = vdw[static_cast<size_t>(kb == kPolarHydrogenKey ? kSybH : kb)];
                // Radii are added and well depths combined as a geometric mean: radii 1.5 and 1.2
                // give 2.7, depths 0.1 and 0.4 give 0.2. A polar hydrogen facing an acceptor then
                // gets 0.7 of the sum, 1.89 here.
                r = ra.radius + rb.radius;
                eps = std::sqrt(std::max(ra.eps * rb.eps, 0.0));
                if ((ka == kPolarHydrogenKey && isAcceptor(kb)) ||
                    (kb == kPolarHydrogenKey && isAcceptor(ka)))
                    r *= kAcceptorRadiusScale;
            } else {
                c.extended = 1;
                if (c.verbosity > 1)
                    printMsg(" Missing SYBYL VdW terms atom types %3d-%3d\n",
                             ka == kPolarHydrogenKey ? kSybH : ka, kb == kPolarHydrogenKey ? kSybH : kb);
                if (!c.extend() && !c.defZero()) {
                    // With an eps of 0 the pair adds no van der Waals energy, whatever the radius.
                    r = 1.0;
                    eps = 0.0;
                    mark = '0';
                } else {
                    // The element of the class's atoms: x-types carry theirs, not one of the key.
                    const int ea = classElement[static_cast<size_t>(a)],
                              eb = classElement[static_cast<size_t>(b)];
                    getXVdwPair(ea, eb, ea == 0 ? kXVdwDummyMark : 0, eb == 0 ? kXVdwDummyMark : 0, r, eps);
                    mark = 'x';
                }
            }
            // Classes can be looked up in either order, so both halves of the square get the same
            // values. With 3 classes, pair 0-2 goes to cells 2 and 6.
            for (const size_t cell : {static_cast<size_t>(a * nc + b), static_cast<size_t>(b * nc + a)}) {
                ff.vdwRTable[cell] = r;
                ff.vdwEpsTable[cell] = eps;
            }
            pairMark[static_cast<size_t>(a * nc + b)] = mark;
        }
    }

    if (c.verbosity > 1) {
        printMsg("\nBond-Stretch Terms Used: (Hookian)\n");
        for (int t = 0; t < nTerms; ++t) {
            printMsg("%5d : %4s -%4s -> %8.3f * (Rij - %8.4f)^2 ", t + 1,
                     c.label(ff.bondAtoms[2 * t]).c_str(), c.label(ff.bondAtoms[2 * t + 1]).c_str(),
                     ff.bondK[t] * kXBondKUnit, ff.bondR0[t]);
            printMark(c.bondMark[static_cast<size_t>(t)], " \n", "   [%c]\n");
        }
        printMsg("\nPossible Vdw-Type Pairs:  eps*       Rij* (6-12)\n");
        for (int a = 0; a < nc; ++a)
            for (int b = a; b < nc; ++b) {
                const size_t cell = static_cast<size_t>(a * nc + b);
                printMsg("%5d : %3d -%3d => %10.5f , %8.4f A", a * nc + b + 1,
                         classKey[static_cast<size_t>(a)], classKey[static_cast<size_t>(b)],
                         ff.vdwEpsTable[cell], ff.vdwRTable[cell]);
                printMark(pairMark[cell], "\n", "  [%c]\n");
            }
    }
    // The stretch and class counts are final, the other three are estimates. The caller sets
    // nAngleTerms to 0 after the angle pass, and torsions() puts the real count into
    // nTorsionTerms.
    ff.nHarmBondTerms = nTerms;
    ff.nVdwClasses = nc;
    ff.nAngleTerms = est.angles;
    ff.oopCapacity = est.oop;
    ff.nTorsionTerms = est.torsions;
    return 0;
}

// theta0 and k of a missing angle under EXTEND, from the geometry classes and the connection values.
void extendedAngle(const SybylContext& c, int end, int centre, int other, double theta, double& theta0,
                   double& k) {
    // bv1 belongs to end-centre and bv2 to centre-other. Special cases for geometry class 7 come
    // before the general rules: with a class 7 centre, values 0 and 1 in either order give 90
    // degrees and 0.08, and two values of 0 give 60 degrees with k 0. A k of 0 means that
    // anglesAndOop makes no term.
    const int ga = sybylGeometryClass(c.typeOf(end)), gc = sybylGeometryClass(c.typeOf(centre));
    const int gn = sybylGeometryClass(c.typeOf(other));
    const int bv1 = c.topo.valueOf(end, centre), bv2 = c.topo.valueOf(centre, other);
    bool general = false;
    if (gc == 7 && bv1 < 1) {
        if (bv2 > 0) {
            if (bv2 == 1) {
                theta0 = 90.0, k = 0.08;
            } else if (ga == 7) {
                theta0 = 180.0, k = 0.0;
            } else {
                general = true;
            }
        } else {
            theta0 = 60.0, k = 0.0;
        }
    } else if (gc == 7) {
        if (bv2 < 1 && bv1 == 1)
            theta0 = 90.0, k = 0.08;
        else
            general = true;
    } else if (ga == 7 && bv1 <= 0) {
        theta0 = 180.0, k = 0.0;
    } else {
        general = true;
    }
    if (!general) return;
    // The same treatment for the other side: end and other are ordered by atom index, so a class 7
    // atom can be either of them.
    if (gn == 7 && bv2 < 1) {
        theta0 = 180.0, k = 0.0;
        return;
    }
    getXAngleParams(c.elementOf(end), c.elementOf(centre), c.elementOf(other), ga, gc, gn, theta, theta0, k,
                    c.flags);
    // Where the general rules yield no force, the two end atoms are recorded as an extra pair. The
    // special cases return before this and record nothing.
    if (k == 0.0) zq::molecule::addAtomPair(c.ff.pairs14Extra, end, other);
}

// Builds angles from pairs of stretch terms that share a centre, so bondsAndVdw must have run and
// left the file open behind its VDW rows. Out-of-plane terms are found in the same loop, at the
// first suitable angle of a centre.
int anglesAndOop(SybylContext& c) {
    MmForceField& ff = c.ff;
    if (beginAngleTerms(ff) != kXffOk) return kXffNoMemory;
    if (!c.file.isOpen()) return kXffFailed;
    std::vector<SybylBendRow> bends;
    std::vector<SybylOopRow> oops;
    const int s = readSybylBendAndOop(c.file.get(), bends, oops, c.verbosity);
    if (s != 0) return s;
    if (ff.pairs14Extra.keyBase <= 0) zq::molecule::initAtomPairSet(ff.pairs14Extra, ff.nAtoms, 16);

    const BondTermIndex bonds(ff);
    std::vector<char> hasOop(static_cast<size_t>(std::max(ff.nAtoms, 1)), 0);
    const auto counts = [&](int centre, int a) { return hasElement(ff, a) && c.topo.valueOf(centre, a) > 0; };
    int nAngles = 0, nOop = 0;
    for (int b = 0; b < ff.nHarmBondTerms; ++b) {
        const int p = ff.bondAtoms[2 * static_cast<size_t>(b)],
                  q = ff.bondAtoms[2 * static_cast<size_t>(b) + 1];
        // Plain names, not a structured binding: clang 14 cannot capture those in the lambda below.
        for (const std::pair<int, int>& ends : {std::pair<int, int>{q, p}, std::pair<int, int>{p, q}}) {
            const int centre = ends.first, end = ends.second;
            const auto& nc = c.topo.neighbours[static_cast<size_t>(centre)];
            for (int other : nc) {
                // Both ends of a bond serve as centre, and only a higher-numbered third atom is
                // taken, so each angle comes up once: in 0-1-2 the bond 0-1 finds atom 2, while
                // the bond 1-2 finds atom 0 and drops it.
                if (other <= end) continue;
                const int bondN = bonds.find(centre, other);
                if (bondN < 0) continue;
                const int32_t record[5] = {b, bondN, end, centre, other};
                const int ta = c.typeOf(end), tc = c.typeOf(centre), tn = c.typeOf(other);
                const SybylBendRow* found = nullptr;
                int level = 0;
                // The centre type must match exactly. Level 0 is an exact pair of ends in either
                // order, 1 a row whose end1 is 0 and whose end2 fits one end, 2 a row with both
                // ends 0. The last match in the file wins, not the lowest level.
                for (const auto& r : bends) {
                    if (r.centre != tc) continue;
                    int l = -1;
                    if ((r.end1 == ta && r.end2 == tn) || (r.end1 == tn && r.end2 == ta))
                        l = 0;
                    else if (r.end1 == 0 && r.end2 == 0)
                        l = 2;
                    else if (r.end1 == 0 && (r.end2 == ta || r.end2 == tn))
                        l = 1;
                    if (l > 0 && (isPointType(ta) || isPointType(tn))) l = -1;
                    if (l < 0) continue;
                    found = &r;
                    level = l;
                }
                double theta0 = 0.0, k = 0.0;
                char mark = 0;
                if (found) {
                    theta0 = found->theta0;
                    k = found->k;
                    if (level > 0) mark = static_cast<char>('0' + level);
                } else {
                    c.extended = 1;
                    if (c.verbosity > 2)
                        printMsg(" Missing SYBYL Angle term, atoms %3d-%3d-%3d\n", end + 1, centre + 1,
                                 other + 1);
                    const double theta = currentAngleDegrees(c.coords, end, centre, other);
                    // Unlike a bond, an angle without a row gets a term even with neither option
                    // set: the present angle with k 0.02, or with 0.5 under defZero(). Under
                    // extend() the generic rules decide and may return no force.
                    if (!c.extend()) {
                        theta0 = theta;
                        k = c.defZero() ? kDefZeroAngleK : kDefaultAngleK;
                        mark = c.defZero() ? 'f' : 'd';
                    } else {
                        extendedAngle(c, end, centre, other, theta, theta0, k);
                        mark = 'x';
                    }
                }
                // An angle without a force is dropped together with its mark, so terms and marks
                // stay in step. The out-of-plane search below goes on regardless.
                if (theta0 != 0.0 && k != 0.0) {
                    appendAngleTerm(ff, nAngles, record, theta0 * kXDegToRad, k * kXAngleKUnit);
                    c.angleMark.push_back(mark);
                }

                // Out-of-plane term of a centre with three bound partners that have elements.
                if (!hasElement(ff, end) || !hasElement(ff, centre) || !hasElement(ff, other)) continue;
                // A centre comes up in several angles but gets at most one term. The flag is set
                // only when a term is really appended.
                if (hasOop[static_cast<size_t>(centre)]) continue;
                if (std::count_if(nc.begin(), nc.end(), [&](int a) { return counts(centre, a); }) != 3)
                    continue;
                int l = -1;
                for (int a : nc)
                    if (a != end && a != other && counts(centre, a)) {
                        l = a;
                        break;
                    }
                if (l < 0) continue;
                const int bondL = bonds.find(centre, l);
                if (bondL < 0) {
                    printMsg("Unable to find bond connecting '%s' and '%s' in OOP\n", c.label(centre).c_str(),
                             c.label(l).c_str());
                    continue;
                }
                // Sorted, so the outer atoms are stored in ascending order whichever angle led
                // here.
                int sorted[3] = {end, other, l};
                std::sort(sorted, sorted + 3);
                double koop = 0.0;
                char oopMark = 0;
                bool have = false;
                // A row counts even if its constant is 0: have then blocks the generic rule and
                // the centre gets no term. The last row for the type wins.
                for (const auto& r : oops)
                    if (r.centre == tc) {
                        koop = r.k;
                        have = true;
                    }
                if (!have && c.extend() && sybylGeometryClass(tc) == 3) {
                    koop = getXOopParam(c.elementOf(sorted[0]), c.elementOf(centre), c.elementOf(sorted[1]),
                                        c.elementOf(sorted[2]), 3);
                    oopMark = 'x';
                }
                if (koop == 0.0) continue;
                const int32_t oop[7] = {sorted[0], centre, sorted[1], sorted[2], b, bondN, bondL};
                // Half the constant is stored, so a koop of 120 goes in as 60; the printout
                // doubles it again.
                appendOopTerm(ff, nOop, oop, 0.5 * koop);
                c.oopMark.push_back(oopMark);
                hasOop[static_cast<size_t>(centre)] = 1;
            }
        }
    }
    if (c.verbosity > 2) {
        printMsg("\nAngle Terms Used: ");
        printMsg("%24s  F2      Angle\n", "k*(theta - theta0)^2");
        for (int t = 0; t < nAngles; ++t) {
            const int32_t* r = ff.harmAngleAtoms.data() + 5 * t;
            printMsg("%5d : %4s -%4s -%4s (%3d -%3d ) =>", t + 1, c.label(r[2]).c_str(),
                     c.label(r[3]).c_str(), c.label(r[4]).c_str(), r[0] + 1, r[1] + 1);
            printMsg(" %8.4f , %7.3f", ff.harmAngleParams[2 * t + 1] / kXAngleKUnit,
                     ff.harmAngleParams[2 * t] * kXRadToDeg);
            printMark(c.angleMark[static_cast<size_t>(t)], "\n", "   [%c]\n");
        }
        printMsg("\nOOP Terms Used:  k*dist(j, plane(i,k,l))^2\n");
        for (int t = 0; t < nOop; ++t) {
            const int32_t* r = ff.oopAtoms.data() + 8 * t;
            printMsg("%5d : %4s -%4s -%4s;%4s => %8.4f *dist(j-plane(i,k,l))^2", t + 1, c.label(r[0]).c_str(),
                     c.label(r[1]).c_str(), c.label(r[2]).c_str(), c.label(r[3]).c_str(),
                     2.0 * ff.oopParams[static_cast<size_t>(t)]);
            printMark(c.oopMark[static_cast<size_t>(t)], "\n", "   [%c]\n");
        }
    }
    ff.nHarmAngleTerms = nAngles;
    ff.nOopTerms = nOop;
    return 0;
}

// Fourier values and energy offset of a file row; false for periodicities the four values cannot hold.
bool torsionFromRow(const SybylTorsionRow& r, double v[4], double& offset) {
    // The coefficient of the n-fold term goes into v[n - 1]. A barrier of 1.5 gives v[2] = 1.5 for
    // periodicity 3, and v[2] = -1.5 with offset 3.0 for -3. The twofold signs are the other way
    // round: v[1] = 1.5 for -2, and v[1] = -1.5 with offset 3.0 for 2.
    const int n = r.periodicity;
    offset = 0.0;
    // The warning does not end the conversion: -1 and -4 are reported and then still handled
    // below.
    if (n < 1 && n != -2 && n != -3) printMsg("WARNING: Unexpectd order for sybyl torsion. (%d)\n", n);
    if (n == 1 || n == 3 || n == 4) {
        v[n - 1] = r.barrier;
    } else if (n == -2) {
        v[1] = r.barrier;  // the second Fourier term already carries the minus sign
    } else if (n == 2) {
        v[1] = -r.barrier;
        offset = 2.0 * r.barrier;
    } else if (n == -1 || n == -3 || n == -4) {
        // V/2 (1 - cos |n| phi) as -V/2 (1 + cos |n| phi) + V.
        v[-n - 1] = -r.barrier;
        offset = 2.0 * r.barrier;
    } else {
        return false;
    }
    return true;
}

// Takes each stretch term as the central bond j-k and combines the neighbours i of j with the
// neighbours l of k. Its two indexes need the finished stretch and angle terms, so this pass must
// run last.
int torsions(SybylContext& c) {
    MmForceField& ff = c.ff;
    if (beginTorsionTerms(ff) != kXffOk) return kXffNoMemory;
    if (!c.file.isOpen()) return kXffFailed;
    std::vector<SybylTorsionRow> rows;
    const int s = readSybylTorsions(c.file.get(), rows, c.verbosity);
    if (s != 0) return s;

    const BondTermIndex bonds(ff);
    const AngleIndex angles(ff);
    int nTerms = 0;
    double base = 0.0;
    for (int b = 0; b < ff.nHarmBondTerms; ++b) {
        const int j = ff.bondAtoms[2 * static_cast<size_t>(b)],
                  k = ff.bondAtoms[2 * static_cast<size_t>(b) + 1];
        const int v = c.topo.valueOf(j, k);
        for (int i : c.topo.neighbours[static_cast<size_t>(j)]) {
            if (i == k) continue;
            if (c.topo.valueOf(i, j) == 0 && hasElement(ff, i) && hasElement(ff, j)) continue;
            for (int l : c.topo.neighbours[static_cast<size_t>(k)]) {
                // An l equal to i would mean a three-membered ring, which has no dihedral here.
                if (l == j || l == i) continue;
                if (c.topo.valueOf(k, l) == 0 && hasElement(ff, k) && hasElement(ff, l)) continue;
                // Recorded before the type and parameter tests, so the 1-4 pair is entered even
                // where no torsion term follows.
                zq::molecule::addAtomPair(ff.pairSets[0], i, l);
                const int32_t record[7] = {
                    i, j, k, l, std::max(bonds.find(i, j), 0), b, std::max(bonds.find(k, l), 0)};
                const int ti = c.typeOf(i), tj = c.typeOf(j), tk = c.typeOf(k), tl = c.typeOf(l);
                if (isPointType(ti) || isPointType(tj) || isPointType(tk) || isPointType(tl)) continue;
                const SybylTorsionRow* found = nullptr;
                // The bond value must equal that of the central bond, and the middle types must
                // match exactly in one of the two directions; an outer type of 0 fits anything.
                // Types 0 1 1 0 with value 1 fit the torsions about a 1-1 bond of value 1. The
                // last match wins.
                for (const auto& r : rows) {
                    if (r.bondValue != v) continue;
                    const bool forward = r.type2 == tj && r.type3 == tk && (r.type1 == ti || r.type1 == 0) &&
                                         (r.type4 == tl || r.type4 == 0);
                    const bool backward = r.type2 == tk && r.type3 == tj && (r.type1 == tl || r.type1 == 0) &&
                                          (r.type4 == ti || r.type4 == 0);
                    if (forward || backward) found = &r;
                }
                double values[4] = {};
                double offset = 0.0;
                char mark = 0;
                if (found) {
                    torsionFromRow(*found, values, offset);
                    const int zeros = (found->type1 == 0) + (found->type4 == 0);
                    if (zeros > 0) mark = static_cast<char>('0' + zeros);
                } else {
                    if (c.verbosity > 2)
                        printMsg("Missing Torsional Parameter: atoms (%d) %2d %2d (%d)\n", i + 1, j + 1,
                                 k + 1, l + 1);
                    c.extended = 1;
                    if (!c.extend()) {
                        // Without the generic rules a missing torsion is left out under defZero()
                        // and otherwise gets a threefold term of 0.2.
                        if (c.defZero()) continue;
                        if (c.verbosity > 2) printMsg("Using default forces of 0.2\n");
                        values[2] = kDefaultTorsionV3;
                        mark = 'd';
                    } else {
                        // The rest angles at j and k come from the terms of the angle pass. That
                        // pass stores no term for an angle without a force, hence the 120 degrees
                        // handed in for a missing one.
                        const double a1 = angles.theta0Degrees(j, i, k, kMissingTorsionAngle);
                        const double a2 = angles.theta0Degrees(k, j, l, kMissingTorsionAngle);
                        int fold = 3;
                        double barrier = 0.0;
                        getXTorsionParams(sybylGeometryClass(ti), sybylGeometryClass(tj),
                                          sybylGeometryClass(tk), sybylGeometryClass(tl), a1, a2, v, fold,
                                          barrier);
                        if (barrier == 0.0) continue;
                        // values has four entries, so a fold outside 1 to 4 would index beyond it.
                        // Fold 2 with barrier 5 goes into values[1].
                        if (fold < 1 || fold > 4) fold = 3;
                        values[fold - 1] = barrier;
                        mark = 'x';
                    }
                }
                appendTorsionTerm(ff, nTerms, record, values, offset);
                c.torsionMark.push_back(mark);
                base += offset;
            }
        }
    }
    cleanPairs14(ff);
    if (c.verbosity > 2) {
        printMsg("\nTorsion Terms Used:\n");
        for (int t = 0; t < nTerms; ++t) {
            const int32_t* r = ff.torsionAtoms.data() + 8 * t;
            const double* vv = ff.torsionV.data() + 4 * t;
            double shown = 0.0;
            const int fold = torsionFoldShown(vv, shown);
            printMsg("%5d: %4s -%4s -%4s -%4s (%3d- %3d- %3d) ==> %9.4f (%d)", t + 1, c.label(r[0]).c_str(),
                     c.label(r[1]).c_str(), c.label(r[2]).c_str(), c.label(r[3]).c_str(), r[4] + 1, r[5] + 1,
                     r[6] + 1, shown, fold);
            const double offset = ff.torsionAux[static_cast<size_t>(t)];
            if (offset != 0.0)
                printMsg(" + %8.4f", offset);
            else
                printMsg("  ");
            printMark(c.torsionMark[static_cast<size_t>(t)], "\n", "  [%c]\n");
        }
        printMsg("\n1-4 Charge Interactions:\n");
        const auto& pairs = ff.pairSets[0];
        for (int p = 0; p < pairs.count; ++p) {
            // A key is the first atom times keyBase plus the second: with keyBase 100, key 307
            // stands for atoms 3 and 7.
            const auto key = pairs.keys[static_cast<size_t>(p)];
            printMsg("%5d: %5s - %5s     ", p + 1,
                     atomLabelOf(ff, static_cast<int>(key / pairs.keyBase)).c_str(),
                     atomLabelOf(ff, static_cast<int>(key % pairs.keyBase)).c_str());
            if ((p + 1) % 3 == 0) printMsg("\n");
        }
    }
    ff.nTorsionTerms = nTerms;
    ff.torsionBase = base;
    return 0;
}

}  // namespace

// Types the atoms, then runs the bond, angle and torsion passes in this order, each using what the
// one before left in ff and in the open file. A failure in any pass is returned as kXffFailed,
// whatever code the pass gave; kXffNoMemory comes only from the typing and the charge arrays.
int setupSybylForceField(const double* xBondTable, uint32_t& molFlags, const double* coords, int& extended,
                         MmForceField* ff) {
    if (!ff || !ff->element || !xBondTable) return kXffFailed;
    const int n = ff->nAtoms;
    if (ff->atomType.size() < static_cast<size_t>(n)) ff->atomType.resize(static_cast<size_t>(n), 0);
    // The typing starts from the input types (with the element defaults filled in), not from what an
    // earlier, failed typing left.
    if (ff->inputType) std::copy(ff->inputType, ff->inputType + n, ff->atomType.begin());
    if (ff->typeLabel.size() < static_cast<size_t>(n) * kFfTypeLabelWidth)
        ff->typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
    // Only running out of memory stops the typing; atoms without a rule find their parameters missing.
    const int typing = typeSybylAtoms(n, ff->element, ff->icTable, molFlags, ff->atomType.data(),
                                      ff->typeLabel.data(), ff, coords);
    if (typing == kXffNoMemory) return kXffNoMemory;

    if (MmMolecule* mol = ff->molecule) {
        // A negative option means that no scale was chosen and gives the full 1-4 interaction; an
        // option of 0 is kept as a real scale.
        mol->elec14Scale = mol->options.scale14Elec >= 0.0 ? mol->options.scale14Elec : 1.0;
        mol->vdw14Scale = mol->options.scale14Vdw >= 0.0 ? mol->options.scale14Vdw : 1.0;
    }
    try {
        ff->atomCharge.assign(static_cast<size_t>(std::max(n, 1)), 0.0);  // no electrostatics
        ff->atomFormalCharge.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
    } catch (const std::bad_alloc&) {
        return kXffNoMemory;
    }

    // Local to this function, so an early return closes the file as well.
    SybylParamFile file;
    // The values are matched to the members of SybylContext by position, so a new member must be
    // added at the same place in both.
    SybylContext c{*ff,
                   molFlags,
                   coords,
                   xBondTable,
                   extended,
                   file,
                   buildXffTopology(*ff),
                   mmPrintLevel(molFlags),
                   {},
                   {},
                   {},
                   {}};
    if (bondsAndVdw(c) != 0) {
        printMsg("Error in Determining Sybyl Bond terms\n");
        return kXffFailed;
    }
    ff->nBondTerms = 0;
    ff->oopCapacity += ff->nConsByKind[3];
    if (anglesAndOop(c) != 0) {
        printMsg("Error finding parameters\n");
        return kXffFailed;
    }
    // This held only the estimate, which is no longer needed once anglesAndOop has run; the real
    // count is in nHarmAngleTerms.
    ff->nAngleTerms = 0;
    if (torsions(c) != 0) {
        printMsg("Error finding parameters\n");
        return kXffFailed;
    }
    file.close();
    return 0;
}

}  // namespace zq::forcefield
