// The generic X force field: every term from elements, period rows, connection values and geometry classes.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "mechanics/forcefield/ff_setups.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/forcefield/xff_rules.h"
#include "mechanics/forcefield/xff_terms.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;
using zq::molecule::typeLabelOf;

namespace zq::forcefield {

namespace {

// Working state passed through the three steps. The force field is held by reference, so terms
// land in the caller's object, while the topology is a copy with 0-based atoms.
struct XContext {
    MmForceField& ff;
    const double* xBondTable;
    uint32_t molFlags;
    const double* coords;
    XffTopology topo;
    bool print;
    // Valid as a class only because setupXForceField has replaced the input types with geometry
    // classes before the context is used.
    int classOf(int atom) const { return ff.inputType[atom]; }
    int elementOf(int atom) const { return ff.element[atom]; }
};

// Writes one bond term per connection and the van der Waals tables by element. While walking the
// bonds it also counts the angles, torsions and out-of-plane centres to expect, which size the
// arrays of the two later steps.
int xBondsAndVdw(XContext& c) {
    MmForceField& ff = c.ff;
    const int n = ff.nAtoms;
    if (beginBondTerms(ff) != kXffOk) return kXffNoMemory;
    XffEstimates est;
    int nTerms = 0;
    for (int i = 0; i < n; ++i) {
        const auto& ni = c.topo.neighbours[static_cast<size_t>(i)];
        const int withElement =
            static_cast<int>(std::count_if(ni.begin(), ni.end(), [&](int k) { return hasElement(ff, k); }));
        if (withElement == 3) ++est.oop;
        for (size_t m = 0; m < ni.size(); ++m) {
            const int j = ni[m];
            // A connection is listed under both of its atoms, so it is taken from the lower index
            // only. Without this test each bond would be stored and estimated twice.
            if (j <= i) continue;
            addPairEstimates(c.topo, i, j, est);
            double r0 = 0.0, k = 0.0;
            getXBondParams(i + 1, j + 1, ff.element, c.classOf(i), c.classOf(j),
                           c.topo.values[static_cast<size_t>(i)][m], c.coords, c.xBondTable, r0, k);
            // The constant is stored in mdyn/Å: a single bond keeps 640 / 143.9325, about 4.447.
            // The printout multiplies the unit back.
            appendBondTerm(ff, nTerms, i, j, r0, k / kXBondKUnit);
        }
    }

    // Van der Waals classes by element, in order of first appearance.
    std::vector<int> classElement;
    try {
        ff.vdwClass.assign(static_cast<size_t>(std::max(n, 1)), 0);
        for (int i = 0; i < n; ++i) {
            // Class numbers follow the first appearance of an element: atoms O, H, H get classes
            // 0, 1, 1. The tables then need only one row per element present instead of one per
            // atom.
            auto it = std::find(classElement.begin(), classElement.end(), c.elementOf(i));
            if (it == classElement.end()) it = classElement.insert(classElement.end(), c.elementOf(i));
            ff.vdwClass[static_cast<size_t>(i)] = static_cast<int32_t>(it - classElement.begin());
        }
        // At least one cell is allocated even without atoms. The class count taken after the
        // allocation may still be 0, and the loops over it then do nothing.
        const size_t nc = std::max<size_t>(classElement.size(), 1);
        ff.vdwRTable.assign(nc * nc, 0.0);
        ff.vdwEpsTable.assign(nc * nc, 0.0);
        ff.vdwPairTable.assign(3 * nc * nc, 0.0);
    } catch (const std::bad_alloc&) {
        printMsg("Unable to allocate space for VDW tables\n");
        return kXffNoMemory;
    }
    const int nc = static_cast<int>(classElement.size());
    for (int a = 0; a < nc; ++a) {
        for (int b = a; b < nc; ++b) {
            const int ea = classElement[static_cast<size_t>(a)], eb = classElement[static_cast<size_t>(b)];
            // Either element being 0 makes the whole pair a dummy pair, so the same mark is passed
            // for both sides.
            const int dummy = (ea == 0 || eb == 0) ? kXVdwDummyMark : 0;
            double r = 0.0, eps = 0.0;
            getXVdwPair(ea, eb, dummy, dummy, r, eps);
            // Both triangles are filled, so a lookup needs no ordering of the two classes. On the
            // diagonal the two cells coincide and are written twice with equal values.
            for (const size_t cell : {static_cast<size_t>(a * nc + b), static_cast<size_t>(b * nc + a)}) {
                ff.vdwRTable[cell] = r;
                ff.vdwEpsTable[cell] = eps;
            }
        }
    }

    if (c.print) {
        printMsg("\nBond-Stretch Terms Used: (Hookian)\n");
        for (int t = 0; t < nTerms; ++t)
            printMsg("%5d : %3d -%3d -> %8.3f * (Rij - %8.4f)^2 \n", t + 1, ff.bondAtoms[2 * t] + 1,
                     ff.bondAtoms[2 * t + 1] + 1, ff.bondK[t] * kXBondKUnit, ff.bondR0[t]);
        printMsg("\nPossible Vdw-Type Pairs:  eps*       Rij* (6-12)\n");
        for (int a = 0; a < nc; ++a)
            for (int b = a; b < nc; ++b)
                printMsg("%5d : %3d -%3d => %10.5f , %8.4f A\n", a * nc + b + 1,
                         classElement[static_cast<size_t>(a)], classElement[static_cast<size_t>(b)],
                         ff.vdwEpsTable[static_cast<size_t>(a * nc + b)],
                         ff.vdwRTable[static_cast<size_t>(a * nc + b)]);
    }
    // BondTermIndex reads this count in both later steps, so it has to be set before they run.
    ff.nHarmBondTerms = nTerms;
    ff.nVdwClasses = nc;
    // These three are estimates, not final counts. beginAngleTerms and beginTorsionTerms read them
    // as array sizes, and the real counts replace or clear them afterwards.
    ff.nAngleTerms = est.angles;
    ff.oopCapacity = est.oop;
    ff.nTorsionTerms = est.torsions;
    return kXffOk;
}

// Builds angles from pairs of bonds that share a centre, and at most one out-of-plane term per
// centre. Needs the finished bond terms, and leaves the angle terms that xTorsions looks up for
// its reference angles.
int xAnglesAndOop(XContext& c) {
    MmForceField& ff = c.ff;
    if (beginAngleTerms(ff) != kXffOk) return kXffNoMemory;
    const BondTermIndex bonds(ff);
    std::vector<char> hasOop(static_cast<size_t>(std::max(ff.nAtoms, 1)), 0);
    int nAngles = 0, nOop = 0;
    for (int b = 0; b < ff.nHarmBondTerms; ++b) {
        const int p = ff.bondAtoms[2 * static_cast<size_t>(b)],
                  q = ff.bondAtoms[2 * static_cast<size_t>(b) + 1];
        // Each bond is visited twice, with either atom as the centre, since it can be an arm of
        // angles at both ends.
        for (const auto& [centre, end] : {std::pair<int, int>{q, p}, std::pair<int, int>{p, q}}) {
            const auto& nc = c.topo.neighbours[static_cast<size_t>(centre)];
            for (int other : nc) {
                // Keeps each angle once, from the bond to its lower end atom. For a centre with
                // neighbours 2, 7 and 9, the bond to 2 gives the ends 2-7 and 2-9, the bond to 7
                // gives 7-9, and the bond to 9 gives none.
                if (other <= end) continue;
                // Record layout is the two bond terms, then end, centre and other end. The index
                // search gives -1 if the second arm has no bond term.
                const int32_t record[5] = {b, bonds.find(centre, other), end, centre, other};
                const double theta = currentAngleDegrees(c.coords, end, centre, other);
                double theta0 = 0.0, k = 0.0;
                getXAngleParams(c.elementOf(end), c.elementOf(centre), c.elementOf(other), c.classOf(end),
                                c.classOf(centre), c.classOf(other), theta, theta0, k, c.molFlags);
                // A reference of exactly zero arises for a class 7 centre whose current angle is
                // 0, as when there are no coordinates. Such an angle is not stored.
                if (theta0 != 0.0)
                    appendAngleTerm(ff, nAngles, record, theta0 * kXDegToRad, k * kXAngleKUnit);

                if (!hasElement(ff, end) || !hasElement(ff, centre) || !hasElement(ff, other)) continue;
                // The mark is set only after a term has been stored, so the remaining angles of
                // the same centre cannot add it again.
                if (hasOop[static_cast<size_t>(centre)]) continue;
                const auto withElement =
                    std::count_if(nc.begin(), nc.end(), [&](int a) { return hasElement(ff, a); });
                // Partners without an element are not counted. A centre with three real partners
                // and one dummy still qualifies, and the dummy is never picked as the third
                // partner.
                if (withElement != 3) continue;
                int l = -1;
                for (int a : nc)
                    if (a != end && a != other && hasElement(ff, a)) {
                        l = a;
                        break;
                    }
                if (l < 0) continue;
                const int bondL = bonds.find(centre, l);
                if (bondL < 0) {
                    printMsg("Unable to find bond connecting '%s' and '%s' in OOP\n",
                             typeLabelOf(ff, centre).c_str(), typeLabelOf(ff, l).c_str());
                    continue;
                }
                int sorted[3] = {end, other, l};
                // Sorting makes the order of the partner atoms independent of which angle reached
                // the centre first.
                std::sort(sorted, sorted + 3);
                const double koop =
                    getXOopParam(c.elementOf(sorted[0]), c.elementOf(centre), c.elementOf(sorted[1]),
                                 c.elementOf(sorted[2]), c.classOf(centre));
                if (koop == 0.0) continue;
                const int32_t oop[7] = {sorted[0], centre, sorted[1], sorted[2], b, record[1], bondL};
                // Half the constant is stored, so 480 becomes 240. The printout doubles it again.
                appendOopTerm(ff, nOop, oop, 0.5 * koop);
                hasOop[static_cast<size_t>(centre)] = 1;
            }
        }
    }
    if (c.print) {
        printMsg("\nAngle Terms Used: ");
        printMsg("%21s  F2      Angle\n", "k*(theta - theta0)^2");
        for (int t = 0; t < nAngles; ++t) {
            const int32_t* r = ff.harmAngleAtoms.data() + 5 * t;
            printMsg("%5d : %3d -%3d -%3d (%3d -%3d ) =>", t + 1, r[2] + 1, r[3] + 1, r[4] + 1, r[0] + 1,
                     r[1] + 1);
            printMsg(" %8.4f , %7.3f\n", ff.harmAngleParams[2 * t + 1] / kXAngleKUnit,
                     ff.harmAngleParams[2 * t] * kXRadToDeg);
        }
        printMsg("\nOOP Terms Used:  k*dist(j, plane(i,k,l))^2\n");
        for (int t = 0; t < nOop; ++t) {
            const int32_t* r = ff.oopAtoms.data() + 8 * t;
            printMsg("%5d : %3d -%3d -%3d;%3d => %8.4f *dist(j-plane(i,k,l))^2\n", t + 1, r[0] + 1, r[1] + 1,
                     r[2] + 1, r[3] + 1, 2.0 * ff.oopParams[static_cast<size_t>(t)]);
        }
    }
    // AngleIndex and cleanPairs14 loop up to this count, so it must be set before the torsion step
    // starts.
    ff.nHarmAngleTerms = nAngles;
    ff.nOopTerms = nOop;
    return kXffOk;
}

// Takes each bond as the middle of torsions and combines every neighbour of one end with every
// neighbour of the other. Along the way it collects the 1-4 pairs, which are cleaned once all
// bonds are done.
int xTorsions(XContext& c) {
    MmForceField& ff = c.ff;
    if (beginTorsionTerms(ff) != kXffOk) return kXffNoMemory;
    const BondTermIndex bonds(ff);
    const AngleIndex angles(ff);
    int nTerms = 0;
    for (int b = 0; b < ff.nHarmBondTerms; ++b) {
        const int j = ff.bondAtoms[2 * static_cast<size_t>(b)],
                  k = ff.bondAtoms[2 * static_cast<size_t>(b) + 1];
        const int value = c.topo.valueOf(j, k);
        for (int i : c.topo.neighbours[static_cast<size_t>(j)]) {
            if (i == k) continue;
            for (int l : c.topo.neighbours[static_cast<size_t>(k)]) {
                // Skips going back along the middle bond, and three-membered rings, where both
                // outer atoms are the same one.
                if (l == j || l == i) continue;
                // The pair is recorded before the barrier is known, because the 1-4 interaction
                // exists even where the torsion itself is dropped for a zero barrier.
                zq::molecule::addAtomPair(ff.pairSets[0], i, l);
                const int32_t record[7] = {
                    i, j, k, l, std::max(bonds.find(i, j), 0), b, std::max(bonds.find(k, l), 0)};
                // The fallback of 0 degrees lies below the 175 degree limit, so a missing angle
                // term does not suppress the torsion.
                const double a1 = angles.theta0Degrees(j, i, k, 0.0);
                const double a2 = angles.theta0Degrees(k, j, l, 0.0);
                int fold = 3;
                double barrier = 0.0;
                getXTorsionParams(c.classOf(i), c.classOf(j), c.classOf(k), c.classOf(l), a1, a2, value, fold,
                                  barrier);
                if (barrier == 0.0) continue;
                // A middle atom of class 1 reads fold 0 from the table and ends here as 3. The
                // range also protects the index into the four slots below.
                if (fold < 1 || fold > 4) fold = 3;
                double v[4] = {};
                // Only the slot of the fold is filled: fold 3 with barrier 0.2 gives {0, 0, 0.2,
                // 0}.
                v[fold - 1] = barrier;
                appendTorsionTerm(ff, nTerms, record, v, 0.0);
            }
        }
    }
    ff.nTorsionTerms = nTerms;
    ff.torsionBase = 0.0;
    cleanPairs14(ff);
    if (c.print) {
        printMsg("\nTorsion Terms Used:\n");
        for (int t = 0; t < nTerms; ++t) {
            const int32_t* r = ff.torsionAtoms.data() + 8 * t;
            const double* v = ff.torsionV.data() + 4 * t;
            double shown = 0.0;
            const int fold = torsionFoldShown(v, shown);
            printMsg("%5d: %3d - %3d - %3d - %3d (%3d- %3d- %3d) ==> %8.3f (%d)\n", t + 1, r[0] + 1, r[1] + 1,
                     r[2] + 1, r[3] + 1, r[4] + 1, r[5] + 1, r[6] + 1, shown, fold);
        }
        printMsg("\n1-4 Charge Interactions:\n");
        const auto& pairs = ff.pairSets[0];
        for (int p = 0; p < pairs.count; ++p) {
            const auto key = pairs.keys[static_cast<size_t>(p)];
            printMsg("%5d: %3d - %3d \n", p + 1, static_cast<int>(key / pairs.keyBase) + 1,
                     static_cast<int>(key % pairs.keyBase) + 1);
        }
    }
    return kXffOk;
}

}  // namespace

// Replaces the input types by geometry classes, then runs bonds, angles and torsions in that
// order, since each step reads the terms of the one before. Coordinates may be null: lengths and
// current angles then count as 0. On failure the terms written so far remain in the force field.
int setupXForceField(const double* xBondTable, uint32_t& molFlags, const double* coords, MmForceField* ff) {
    if (!ff || !ff->inputType || !ff->element || !xBondTable) return kXffFailed;
    const int n = ff->nAtoms;
    for (int i = 0; i < n; ++i) {
        // Atoms beyond the end of the type list are treated as type 0.
        const int type =
            static_cast<size_t>(i) < ff->atomType.size() ? ff->atomType[static_cast<size_t>(i)] : 0;
        ff->inputType[i] = sybylGeometryClass(type);
    }
    if (ff->typeLabel.size() < static_cast<size_t>(n) * kFfTypeLabelWidth)
        ff->typeLabel.assign(static_cast<size_t>(n) * kFfTypeLabelWidth, '\0');
    // Labels are made before any terms because the messages of the angle step print them.
    zq::molecule::makeTypeLabels(n, ff->inputType, ff->element, ff->typeLabel.data());

    XContext c{*ff, xBondTable, molFlags, coords, buildXffTopology(*ff), mmPrintLevel(molFlags) > 2};
    if (xBondsAndVdw(c) != kXffOk) {
        printMsg("Error in X\n");
        return kXffFailed;
    }
    ff->nBondTerms = 0;
    // Adds room for the constraints of kind 3 behind the generated terms. It must come before the
    // angle step, which allocates from this capacity.
    ff->oopCapacity += ff->nConsByKind[3];
    if (xAnglesAndOop(c) != kXffOk) {
        printMsg("Error finding parameters\n");
        return kXffFailed;
    }
    // Clears the estimate only now, after beginAngleTerms has used it. The generated angles are
    // counted in nHarmAngleTerms.
    ff->nAngleTerms = 0;
    if (xTorsions(c) != kXffOk) {
        printMsg("Error finding parameters\n");
        return kXffFailed;
    }
    return kXffOk;
}

}  // namespace zq::forcefield
