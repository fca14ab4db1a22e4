// Release of the force-field terms that constraints were turned into: overridden terms get their values
// back, added terms are taken off, moved pairs return to their class sets and dropped terms are counted in.
#include "mechanics/nonbonded/nb_constraints_release.h"

#include <algorithm>
#include <cmath>

#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/nonbonded/nb_ranges.h"

using zq::molecule::ffFamily;

namespace zq::nonbonded {

namespace {

// Decides which arrays and counter hold the angle terms, both when a value is restored and when
// dropped terms are counted in.
bool classicCode(int code) {
    return ffFamily(code).harmonicAngles;
}

// Slots of ff->droppedCounts; the order must agree with the code that fills them.
enum DroppedCounter : int { kDropAngles, kDropLinear, kDropTorsions, kDropOop, kDropBonds, kDropThirdList };

}  // namespace

// termIndex[c] says what a constraint did: zero or more is the index of an overridden term, a
// negative value an added one. For a bond, -2 .. -5 also names the class set its pair came from.
// savedValues holds two numbers per constraint and must be present when a bond, angle or
// out-of-plane term was overridden.
int releaseConstraintTerms(MmForceField* ff, const int32_t* nConstraints, const MmConstraint* constraints,
                           int32_t* termIndex, const double* savedValues, const double* coords,
                           int lastCount) {
    if (!ff) return 0;
    MmMolecule* mol = ff->molecule;
    const int code = mol ? mol->options.forceFieldCode : 0;
    // Rigid bonds were dropped by negating their force constants.
    for (double& k : ff->bondK) k = std::fabs(k);

    const int n = nConstraints ? *nConstraints : 0;
    // With 10 constraints and lastCount 3 the walk starts at 7; a lastCount above n starts at 0.
    const int first = lastCount > 0 ? std::max(0, n - lastCount) : 0;
    for (int c = first; c < n && constraints && termIndex; ++c) {
        const MmConstraint& con = constraints[c];
        const int v = termIndex[c];
        if (v < 0) {
            switch (con.kind) {
                case 1:
                case 6:  // NOE bounds are constraint bonds as well and go with them
                    ff->nConsBondTerms = std::max(0, ff->nConsBondTerms - 1);
                    // -4, for example, gives pairSets[2]. Constraint atoms count from 1 and pair
                    // sets from 0 with the lower atom first, hence the - 1 and the min and max.
                    if (con.kind == 1 && v <= -2 && -v - 2 < 4) {
                        const int a = con.atoms[0] - 1, b = con.atoms[1] - 1;
                        zq::molecule::removeAtomPair(ff->shortRangePairs, std::min(a, b), std::max(a, b));
                        zq::molecule::addAtomPair(ff->pairSets[-v - 2], std::min(a, b), std::max(a, b));
                        // Forgets the class set, so that a further release does not move the pair
                        // again.
                        termIndex[c] = -1;
                    }
                    break;
                case 4:
                    ff->nOopTerms = std::max(0, ff->nOopTerms - 1);
                    break;
                default:
                    break;
            }
            continue;
        }
        termIndex[c] = -1;
        const size_t t = static_cast<size_t>(v);
        switch (con.kind) {
            case 1:
                if (2 * t + 1 < 2 * ff->bondK.size() && t < ff->bondR0.size()) {
                    // Written after the fabs pass above, so the saved constant stands exactly as
                    // it was saved.
                    ff->bondK[t] = savedValues[2 * c];
                    ff->bondR0[t] = savedValues[2 * c + 1];
                }
                ff->nConsBondTerms = std::max(0, ff->nConsBondTerms - 1);
                break;
            case 2:
                // Outside the classic family the index alone does not tell the list. An entry of
                // angleBParams equal to the negated saved value marks the term as one of that
                // list; otherwise it belongs to angleParams. A saved zero is kept out of the test
                // because 0 equals -0 and would match a zero entry by chance.
                if (classicCode(code)) {
                    if (2 * t + 1 < ff->harmAngleParams.size())
                        ff->harmAngleParams[2 * t + 1] = savedValues[2 * c];
                } else if (5 * t < ff->angleBParams.size() &&
                           ff->angleBParams[5 * t] == -savedValues[2 * c] && savedValues[2 * c] != 0.0) {
                    ff->angleBParams[5 * t] = savedValues[2 * c];
                } else if (4 * t + 1 < ff->angleParams.size()) {
                    ff->angleParams[4 * t + 1] = savedValues[2 * c];
                }
                if (ff->nConsAngleTerms > 0) --ff->nConsAngleTerms;
                break;
            case 3:
            case 8:
            case 9:  // every dihedral kind moved its overridden torsion behind the active ones
                // No parameters are copied: the higher count takes in the term that lies right
                // behind the active ones.
                ++ff->nTorsionTerms;
                if (ff->nConsTorsionTerms > 0) --ff->nConsTorsionTerms;
                break;
            case 4:
                if (t < ff->oopParams.size()) ff->oopParams[t] = savedValues[2 * c];
                break;
            default:
                break;
        }
    }
    if (lastCount <= 0) {
        ff->nConsAngleTerms = 0;
        ff->nConsTorsionTerms = 0;
    }
    if (mol) {
        // Takes the smaller of the stated count and the whole records of 8 values present, so a
        // short array is not overrun.
        const size_t pins =
            std::min(static_cast<size_t>(std::max(mol->nPinned, 0)), mol->pinnedData.size() / 8);
        for (size_t p = 0; p < pins; ++p) mol->pinnedData[8 * p + 4] = 0.0;
    }
    // The dropped pairs must be back before the grid is built below; the zeroed count keeps a
    // later release from merging them twice.
    if (ff->pairs14Dropped.count > 0) {
        zq::molecule::mergeAtomPairSets(ff->pairSets[kClass14], ff->pairs14Dropped);
        ff->pairs14Dropped.count = 0;
    }
    if (ff->pairs15xDropped.count > 0) {
        zq::molecule::mergeAtomPairSets(ff->pairs15x, ff->pairs15xDropped);
        ff->pairs15xDropped.count = 0;
    }
    // Released pairs are sorted into their classes again; a grid that could not be made ends the run.
    const int grid = coords ? buildNbGrid(ff, coords) : 0;

    // Only counters grow here, so the dropped terms must still lie behind the active ones in their
    // arrays. This happens even when the grid failed.
    if (classicCode(code))
        ff->nHarmAngleTerms += ff->droppedCounts[kDropAngles];
    else
        ff->nAngleTerms += ff->droppedCounts[kDropAngles];
    ff->nLinAngleTerms += ff->droppedCounts[kDropLinear];
    ff->nTorsionTerms += ff->droppedCounts[kDropTorsions];
    ff->nOopTerms += ff->droppedCounts[kDropOop];
    ff->nAngleB += ff->droppedCounts[kDropThirdList];
    // Cleared so that a second release adds nothing.
    std::fill(ff->droppedCounts, ff->droppedCounts + 6, 0);
    // After a partial release the remaining constraints keep their torsion data, so the arrays are
    // emptied on a full one alone.
    if (lastCount <= 0) {
        ff->consTorsionAtoms.clear();
        ff->consTorsionParams.clear();
    }
    return grid;
}

}  // namespace zq::nonbonded
