// Constraints and pinned atoms as strong harmonic force-field terms, overriding the terms already on the same
// atoms (their values saved for the release).
#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "mechanics/driver/opt_driver.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::atomLabelOf;
using zq::molecule::ffFamily;
using zq::molecule::mmPrintLevel;

namespace zq::driver {

namespace {

using zq::units::kRadPerDegShort;
// Square of degrees per radian, about 3282.8. Multiplying by it turns a force constant per square
// degree into one per square radian, as both angle branches below need because their targets are
// stored in radians.
constexpr double kRadToDeg2 = 57.29577951 * 57.29577951;
using zq::units::kPi;

bool classicCode(int code) {
    return ffFamily(code).harmonicAngles;
}

bool mm4Code(int code) {
    return ffFamily(code).mm4();
}

// A positive sigma is itself the force constant. Zero or a negative sigma is a strength on a scale
// that starts at 500: 0 gives 500, -1 gives 1000, -3 gives 2000. The pinned atoms use the same
// rule.
double distanceConstant(double sigma) {
    return sigma > 0.0 ? sigma : 500.0 * (1.0 - sigma);
}

double torsionConstant(double sigma) {
    if (sigma > 0.0) return sigma;
    if (sigma > -0.99 && sigma < 0.0) return -sigma * 500.0;
    return 500.0 * (1.0 - sigma);
}

// Atoms without a label are shown by their 1-based number, so index 4 prints as 5.
std::string lab(const MmForceField& ff, int atom) {
    std::string s = atomLabelOf(ff, atom);
    return s.empty() ? std::to_string(atom + 1) : s;
}

// Index of the regular bond term (a, b), or -1.
int findBond(const MmForceField& ff, int a, int b) {
    // The match relies on bond records holding the lower atom index first, so the caller may pass
    // the two ends in either order. Harmonic and constraint bonds lie behind nBondTerms and are
    // not searched. The force constant is not looked at, so a bond that is switched off is still
    // found.
    const int lo = std::min(a, b), hi = std::max(a, b);
    for (int t = 0; t < ff.nBondTerms; ++t)
        if (ff.bondAtoms[2 * static_cast<size_t>(t)] == lo &&
            ff.bondAtoms[2 * static_cast<size_t>(t) + 1] == hi)
            return t;
    return -1;
}

// Grows and never shrinks, so appending a constraint term keeps whatever the list already holds.
// Growth can move the storage: pointers and references into the vector must not be used across
// this call.
template <class T>
void ensure(std::vector<T>& v, size_t size) {
    if (v.size() < size) v.resize(size);
}

// Indices into droppedCounts. Bonds have no entry because they are switched off in place, and
// non-bonded pairs have none because the dropped ones are kept in sets of their own.
enum DroppedCounter : int { kDropAngles, kDropLinear, kDropTorsions, kDropOop };

// Rigid: the first atom's group g is neither free (1) nor excluded (< 0), and every other atom shares it.
bool rigidTerm(const int32_t* atomFlags, int nAtoms, const int32_t* atoms, int count) {
    // An atom index outside the molecule counts as free (1), so a term that holds one is not taken
    // for rigid. Flag 0 is a group like 2 or 3: flags 0,0,0 make a rigid angle, while 3,3,1 and
    // 3,3,2 do not.
    auto groupOf = [&](int a) { return a >= 0 && a < nAtoms ? atomFlags[a] : 1; };
    const int g = groupOf(atoms[0]);
    if (g == 1 || g < 0) return false;
    for (int k = 1; k < count; ++k)
        if (groupOf(atoms[k]) != g) return false;
    return true;
}

// Moves record t behind the active records [0, active) of a family stored width by width in each array.
template <class... Arrays>
void moveBehind(int t, int active, Arrays&&... arrays) {
    // The record trades places with the last active one, and the caller must then lower its active
    // count by one. With t = 2 and 6 active, records 2 and 5 are swapped, and a count of 5 leaves
    // the dropped record just past the end. For t = 5 the swap is with itself.
    const int last = active - 1;
    auto swapIn = [&](auto& arr, int width) {
        // An array too short to hold both records is left alone, so a parallel array that is not
        // filled for this family may be passed too. Width 4 with the higher record at 5 needs 24
        // elements.
        if (arr.size() < static_cast<size_t>(width) * static_cast<size_t>(std::max(t, last) + 1)) return;
        for (int k = 0; k < width; ++k)
            std::swap(arr[static_cast<size_t>(width) * t + k], arr[static_cast<size_t>(width) * last + k]);
    };
    (swapIn(arrays.first, arrays.second), ...);
}

// The pair holds a reference to the vector, so the swaps in moveBehind reach the force field's own
// array and not a copy.
template <class T>
std::pair<std::vector<T>&, int> cols(std::vector<T>& v, int width) {
    return {v, width};
}

// Terms whose atoms all lie in one rigid group cannot change: they leave the active lists.
void dropRigidTerms(MmForceField* ff, const int32_t* atomFlags, int code) {
    // Each family leaves in its own way: bonds stay in their slots with a negative constant,
    // bends, out-of-plane terms and torsions are swapped out of the active range, and non-bonded
    // pairs are taken out of their sets.
    const int n = ff->nAtoms;
    const bool classic = classicCode(code);
    // Totals are printed from level 2 on, a line for each dropped term from level 3 on.
    const bool dropLine = mmPrintLevel(ff) > 2, countLine = mmPrintLevel(ff) > 1;

    int bonds = 0;
    // The regular bonds and the harmonic ones behind them are scanned. Constraint bonds follow
    // both and are not reached. The bound also keeps the loop within the constants actually
    // stored.
    const int nb = std::min(ff->nBondTerms + ff->nHarmBondTerms, static_cast<int>(ff->bondK.size()));
    for (int t = 0; t < nb && 2 * static_cast<size_t>(t) + 1 < ff->bondAtoms.size(); ++t) {
        const int32_t* at = &ff->bondAtoms[2 * static_cast<size_t>(t)];
        // Bonds whose constant is already zero or negative are passed over. Without this test a
        // second call would turn a switched-off bond back to positive.
        if (!rigidTerm(atomFlags, n, at, 2) || ff->bondK[static_cast<size_t>(t)] <= 0.0) continue;
        if (dropLine)
            printMsg("Zeroing rigid bond force: %4s -%4s\n", lab(*ff, at[0]).c_str(),
                     lab(*ff, at[1]).c_str());
        // The sign marks the bond as off while its magnitude is kept. The bond is not moved,
        // because angle, torsion and out-of-plane records refer to bonds by index.
        ff->bondK[static_cast<size_t>(t)] = -ff->bondK[static_cast<size_t>(t)];
        ++bonds;
    }
    if (countLine && bonds) printMsg("Dropped %d rigid bond forces\n", bonds);

    auto angleLine = [&](const int32_t* rec) {
        if (dropLine)
            printMsg("Dropping rigid angle force: %4s -%4s -%4s\n", lab(*ff, rec[2]).c_str(),
                     lab(*ff, rec[3]).c_str(), lab(*ff, rec[4]).c_str());
    };
    int angles = 0;
    if (classic) {
        // The scan runs downwards so that the record swapped into slot t has already been
        // examined. With 6 terms of which 3 and 5 are rigid, 5 swaps with itself, 4 stays, 3 swaps
        // with 4, and the four left are the old 0, 1, 2 and 4.
        for (int t = ff->nHarmAngleTerms - 1; t >= 0; --t) {
            if (5 * static_cast<size_t>(t) + 4 >= ff->harmAngleAtoms.size()) continue;
            const int32_t* rec = &ff->harmAngleAtoms[5 * static_cast<size_t>(t)];
            if (!rigidTerm(atomFlags, n, rec + 2, 3)) continue;
            // Must come before the swap: rec points into the slot, which holds another bend
            // afterwards.
            angleLine(rec);
            moveBehind(t, ff->nHarmAngleTerms, cols(ff->harmAngleAtoms, 5), cols(ff->harmAngleParams, 2));
            --ff->nHarmAngleTerms;
            ++ff->droppedCounts[kDropAngles];
            ++angles;
        }
    } else {
        // The same downward scan for the other force fields, whose bends carry four parameters and
        // two class entries each. These arrays have to move together or a bend would be computed
        // with another's parameters.
        for (int t = ff->nAngleTerms - 1; t >= 0; --t) {
            if (5 * static_cast<size_t>(t) + 4 >= ff->angleAtoms.size()) continue;
            const int32_t* rec = &ff->angleAtoms[5 * static_cast<size_t>(t)];
            if (!rigidTerm(atomFlags, n, rec + 2, 3)) continue;
            angleLine(rec);
            moveBehind(t, ff->nAngleTerms, cols(ff->angleAtoms, 5), cols(ff->angleParams, 4),
                       cols(ff->angleClass, 2));
            --ff->nAngleTerms;
            ++ff->droppedCounts[kDropAngles];
            ++angles;
        }
    }
    if (countLine && angles) printMsg("Dropped %d rigid angle forces\n", angles);

    if (!classic) {
        // Linear bends fill the slots [nAngleSlots - nLinAngleTerms, nAngleSlots): the active ones are the
        // last.
        int linear = 0;
        const int end = ff->nAngleSlots;
        // This scan runs upwards because the active range shrinks from its front. With 10 slots
        // and 3 linear bends the range is 7 to 9. If 8 is rigid it trades places with 7, and 8 and
        // 9 stay active. Slot 8 then holds the old 7, which has been examined, so the scan can go
        // on to 9.
        for (int t = end - ff->nLinAngleTerms; t < end && ff->nLinAngleTerms > 0; ++t) {
            if (t < 0 || 5 * static_cast<size_t>(t) + 4 >= ff->angleAtoms.size()) continue;
            const int32_t* rec = &ff->angleAtoms[5 * static_cast<size_t>(t)];
            if (!rigidTerm(atomFlags, n, rec + 2, 3)) continue;
            if (dropLine)
                printMsg("Dropping rigid linear angle: %4s -%4s -%4s\n", lab(*ff, rec[2]).c_str(),
                         lab(*ff, rec[3]).c_str(), lab(*ff, rec[4]).c_str());
            const int first = end - ff->nLinAngleTerms;
            // The first active slot takes it; swapping with slot t keeps the scan on the one moved in.
            for (int k = 0; k < 5; ++k)
                std::swap(ff->angleAtoms[5 * static_cast<size_t>(t) + k],
                          ff->angleAtoms[5 * static_cast<size_t>(first) + k]);
            for (int k = 0; k < 4; ++k)
                std::swap(ff->angleParams[4 * static_cast<size_t>(t) + k],
                          ff->angleParams[4 * static_cast<size_t>(first) + k]);
            if (ff->angleClass.size() >= 2 * static_cast<size_t>(std::max(t, first) + 1))
                for (int k = 0; k < 2; ++k)
                    std::swap(ff->angleClass[2 * static_cast<size_t>(t) + k],
                              ff->angleClass[2 * static_cast<size_t>(first) + k]);
            --ff->nLinAngleTerms;
            ++ff->droppedCounts[kDropLinear];
            ++linear;
        }
        if (countLine && linear) printMsg("Dropped %d rigid linear-angle forces\n", linear);
    }

    int oops = 0;
    // Out-of-plane records are eight wide with their four atoms in front, whereas bend records
    // carry two bond indices before their three atoms.
    for (int t = ff->nOopTerms - 1; t >= 0; --t) {
        if (8 * static_cast<size_t>(t) + 3 >= ff->oopAtoms.size()) continue;
        const int32_t* rec = &ff->oopAtoms[8 * static_cast<size_t>(t)];
        if (!rigidTerm(atomFlags, n, rec, 4)) continue;
        if (dropLine)
            printMsg("Dropping rigid OOP force: %4s -%4s -%4s; %4s\n", lab(*ff, rec[0]).c_str(),
                     lab(*ff, rec[1]).c_str(), lab(*ff, rec[2]).c_str(), lab(*ff, rec[3]).c_str());
        moveBehind(t, ff->nOopTerms, cols(ff->oopAtoms, 8), cols(ff->oopParams, 1),
                   cols(ff->oopParamsFourier, 4));
        --ff->nOopTerms;
        ++ff->droppedCounts[kDropOop];
        ++oops;
    }
    if (countLine && oops) printMsg("Dropped %d rigid OOP forces\n", oops);

    int torsions = 0;
    // Torsions are scanned downwards for the same reason as the bends, and their atoms, four
    // coefficients and auxiliary value move together.
    for (int t = ff->nTorsionTerms - 1; t >= 0; --t) {
        if (8 * static_cast<size_t>(t) + 3 >= ff->torsionAtoms.size()) continue;
        const int32_t* rec = &ff->torsionAtoms[8 * static_cast<size_t>(t)];
        if (!rigidTerm(atomFlags, n, rec, 4)) continue;
        if (dropLine)
            printMsg("Dropping rigid torsion term: %4s -%4s -%4s -%4s\n", lab(*ff, rec[0]).c_str(),
                     lab(*ff, rec[1]).c_str(), lab(*ff, rec[2]).c_str(), lab(*ff, rec[3]).c_str());
        moveBehind(t, ff->nTorsionTerms, cols(ff->torsionAtoms, 8), cols(ff->torsionV, 4),
                   cols(ff->torsionAux, 1));
        --ff->nTorsionTerms;
        ++ff->droppedCounts[kDropTorsions];
        ++torsions;
    }
    if (countLine && torsions) printMsg("Dropped %d rigid torsion forces\n", torsions);

    // Non-bonded pairs.
    int pairs = 0;
    // The pairs are collected into a list first and removed afterwards, so that the set is not
    // changed while its partners are being read. The test for a rigid group is that of rigidTerm:
    // neither free nor excluded, and the same for both atoms.
    auto rigidPairsOf = [&](const zq::molecule::AtomPairSet& set) {
        std::vector<std::pair<int, int>> out;
        std::vector<int> partners;
        for (int i = 0; i < n; ++i) {
            const int g = atomFlags[i];
            if (g == 1 || g < 0) continue;
            zq::molecule::findAtomPairsOf(set, i, partners);
            for (int j : partners)
                if (j >= 0 && j < n && atomFlags[j] == g) out.emplace_back(i, j);
        }
        return out;
    };
    auto pairLine = [&](int tag, int i, int j) {
        if (dropLine)
            printMsg("Dropping rigid nonbonded term: (%d) %4s -%4s\n", tag, lab(*ff, i).c_str(),
                     lab(*ff, j).c_str());
    };
    // Read before any pair is removed, since it sizes the set that receives the dropped ones.
    const int nPairs14 = ff->pairSets[0].count;
    zq::molecule::initAtomPairSet(ff->pairs14Dropped, n, nPairs14 / 2 + 10);
    // Decides which sets hold the pairs to be trimmed: with it, the first pair set and pairs15x,
    // each with a set for its dropped pairs; without it, the four sets of pairSets, where dropped
    // pairs are kept for the first one alone.
    const bool pairLists = (ff->molFlags2 & kFfNbMethodMask) != 0 && ff->nbRanges[6] < 2e16;
    if (pairLists) {
        for (const auto& [i, j] : rigidPairsOf(ff->pairSets[0])) {
            pairLine(14, i, j);
            zq::molecule::removeAtomPair(ff->pairSets[0], i, j);
            zq::molecule::addAtomPair(ff->pairs14Dropped, i, j);
            ++pairs;
        }
        zq::molecule::initAtomPairSet(ff->pairs15xDropped, n, ff->pairs15x.count / 2 + 10);
        for (const auto& [i, j] : rigidPairsOf(ff->pairs15x)) {
            pairLine(15, i, j);
            zq::molecule::removeAtomPair(ff->pairs15x, i, j);
            zq::molecule::addAtomPair(ff->pairs15xDropped, i, j);
            ++pairs;
        }
    } else {
        for (int set = 0; set <= 3; ++set)
            for (const auto& [i, j] : rigidPairsOf(ff->pairSets[set])) {
                pairLine(set + 1, i, j);
                zq::molecule::removeAtomPair(ff->pairSets[set], i, j);
                if (set == 0) zq::molecule::addAtomPair(ff->pairs14Dropped, i, j);
                ++pairs;
            }
    }
    if (countLine && pairs) {
        printMsg("Dropped %d nonbonded terms from lists\n", pairs);
        printMsg("        May drop more long range terms\n");
    }
}

// The ligand point whose own atom is a, unless it is kept out of the search; -1 otherwise.
int ligandPointOf(const MmForceField& ff, int a) {
    // A group record holds its own atom first, then the number of members, then the members. The
    // first record whose own atom is a decides the answer. One with a nonzero flag gives -1 and
    // the search does not go on.
    for (int g = 0; g < ff.nCentroidGroups; ++g) {
        if (kFfCentroidWidth * static_cast<size_t>(g + 1) > ff.centroidGroups.size()) break;
        if (ff.centroidGroups[kFfCentroidWidth * static_cast<size_t>(g)] != a) continue;
        if (static_cast<size_t>(g) < ff.centroidFlags.size() && ff.centroidFlags[static_cast<size_t>(g)] != 0)
            return -1;
        return g;
    }
    return -1;
}

// A constrained ligand point is held by its restraint: 0 becomes 9.5, a switched-off one comes back on.
void switchOnLigandRestraint(MmForceField& ff, int a) {
    // An ordinary atom has no group and is left alone, so callers may pass any constrained atom. A
    // stored -4 becomes 4 and a positive constant stays, which means that several constraints on
    // one point have the same effect as one.
    const int g = ligandPointOf(ff, a);
    if (g < 0 || static_cast<size_t>(g) >= ff.centroidK.size()) return;
    double& k = ff.centroidK[static_cast<size_t>(g)];
    if (k == 0.0)
        k = 9.5;
    else if (k < 0.0)
        k = -k;
}

// A bond constraint on a ligand point switches off the bonds between the other end and its members.
void switchOffLigandBonds(MmForceField& ff, int point, int other) {
    const int g = ligandPointOf(ff, point);
    if (g < 0) return;
    const int32_t* group = &ff.centroidGroups[kFfCentroidWidth * static_cast<size_t>(g)];
    // The member count is capped by the room in the record, its width less the two leading
    // entries, so a larger stored count does not read into the next group.
    const int m = std::min(group[1], kFfCentroidWidth - 2);
    for (int k = 0; k < m; ++k) {
        const int t = findBond(ff, other, group[2 + k]);
        // Only a positive constant is negated. A bond already switched off would otherwise be
        // switched on again by a second constraint on the same point.
        if (t >= 0 && ff.bondK[static_cast<size_t>(t)] > 0.0)
            ff.bondK[static_cast<size_t>(t)] = -ff.bondK[static_cast<size_t>(t)];
    }
}

bool inRange(const MmForceField& ff, int a) {
    return a >= 0 && a < ff.nAtoms;
}

// A distance constraint (kind 1, or 6 an upper limit) as a constraint bond term; kind 1 also switches off
// the bond stretch or the non-bonded pair it replaces.
void addDistanceConstraint(MmForceField* ff, const MmConstraint& c, int j, int code, bool verbose,
                           int32_t* termIndex, double* savedValues) {
    // Constraint atoms count from 1, force-field atoms from 0. A 0 in the constraint becomes -1
    // and fails the range test, in which case no term is added and termIndex keeps the -1 set by
    // the caller.
    const int a0 = c.atoms[0] - 1, b0 = c.atoms[1] - 1;
    const double sigma = c.violationMark;
    if (!inRange(*ff, a0) || !inRange(*ff, b0)) return;
    const int a = std::min(a0, b0), b = std::max(a0, b0);
    if (verbose)
        printMsg(c.kind == 1 ? "    Bond length: %4s -%4s %13s r= %8.3f  sigma = %7.2f\n"
                             : "    Bond length: %4s -%4s %13s r< %8.3f  sigma = %7.2f\n",
                 lab(*ff, a).c_str(), lab(*ff, b).c_str(), "", c.target, sigma);
    // An upper limit (kind 6) replaces nothing: the bond or pair between the two atoms keeps
    // acting beside it.
    if (c.kind == 1) {
        const int t = findBond(*ff, a, b);
        if (t >= 0) {
            if (verbose) printMsg("%22s Overriding previous bond stretch term\n", "");
            // Each constraint owns two saved values, at 2j and 2j + 1: here the constant and the
            // length of the bond. The bond keeps its slot with a zero constant, and termIndex
            // holds that slot.
            savedValues[2 * j] = ff->bondK[static_cast<size_t>(t)];
            savedValues[2 * j + 1] = ff->bondR0[static_cast<size_t>(t)];
            ff->bondK[static_cast<size_t>(t)] = 0.0;
            termIndex[j] = t;
        } else {
            // Atoms that are not bonded lose their non-bonded term instead. The pair moves from
            // the first of three sets that has it into shortRangePairs, and termIndex records the
            // set as -2 - k: a pair from pairSets[1] gives -3. This leaves -1 free to mean that
            // nothing was replaced.
            for (int k = 0; k < 3; ++k) {
                if (!zq::molecule::hasAtomPair(ff->pairSets[k], a, b)) continue;
                zq::molecule::removeAtomPair(ff->pairSets[k], a, b);
                zq::molecule::addAtomPair(ff->shortRangePairs, a, b);
                termIndex[j] = -2 - k;
                break;
            }
        }
    }
    // Either end may be the ligand point, so both directions are tried. The call does nothing for
    // an end that is an ordinary atom.
    if (c.kind == 1 && !classicCode(code)) {
        switchOffLigandBonds(*ff, a, b);
        switchOffLigandBonds(*ff, b, a);
    }
    // Constraint bonds sit behind the regular and the harmonic ones. With 20 regular, 3 harmonic
    // and 1 constraint bond the new one is number 24, its atoms at 48 and 49. The position depends
    // on all three counts, so the first two must not change while constraints are in place.
    const size_t at = static_cast<size_t>(ff->nBondTerms + ff->nHarmBondTerms + ff->nConsBondTerms);
    ensure(ff->bondAtoms, 2 * at + 2);
    ensure(ff->bondK, at + 1);
    ensure(ff->bondR0, at + 1);
    ensure(ff->termGeom, 2 * at + 2);
    ff->bondAtoms[2 * at] = a;
    ff->bondAtoms[2 * at + 1] = b;
    ff->bondK[at] = distanceConstant(sigma);
    // The sign of the length carries the kind: a positive one is a target to be held, a negative
    // one an upper limit. A kind 6 constraint at 3.5 is stored as -3.5.
    ff->bondR0[at] = c.kind == 1 ? c.target : -c.target;
    ++ff->nConsBondTerms;
}

// An angle constraint as a constraint bend term (harmonic for the classic force fields), switching off the
// bend it replaces.
void addAngleConstraint(MmForceField* ff, const MmConstraint& c, int j, int code, bool verbose,
                        int32_t* termIndex, double* savedValues) {
    const int a0 = c.atoms[0] - 1, b0 = c.atoms[1] - 1, c0 = c.atoms[2] - 1;
    const double sigma = c.violationMark;
    if (!inRange(*ff, a0) || !inRange(*ff, b0) || !inRange(*ff, c0)) return;
    // The outer atoms are put in ascending order and the vertex stays in the middle. The angle is
    // the same either way round.
    const int a = std::min(a0, c0), cc = std::max(a0, c0), b = b0;
    if (verbose)
        printMsg("    Bond angle : %4s -%4s -%4s %7sth= %8.3f  sigma = %7.2f\n", lab(*ff, a).c_str(),
                 lab(*ff, b).c_str(), lab(*ff, cc).c_str(), "", c.target, sigma);
    if (classicCode(code)) {
        // One harmonic list holds their bends and, behind them, the constraint bends.
        int32_t rec[5] = {findBond(*ff, a, b), findBond(*ff, b, cc), a, b, cc};
        for (int t = 0; t < ff->nHarmAngleTerms; ++t) {
            const int32_t* r = &ff->harmAngleAtoms[5 * static_cast<size_t>(t)];
            if (r[3] != b || std::min(r[2], r[4]) != a || std::max(r[2], r[4]) != cc) continue;
            if (verbose) printMsg("%22s Overriding previous angle bend term\n", "");
            termIndex[j] = t;
            // Only the constant is saved and zeroed. The reference angle beside it stays in the
            // record, so restoring the one number brings the bend back.
            savedValues[2 * j] = ff->harmAngleParams[2 * static_cast<size_t>(t) + 1];
            ff->harmAngleParams[2 * static_cast<size_t>(t) + 1] = 0.0;
            // The record is copied, bond indices included, because the list may be moved when it
            // grows below and r would then point to freed storage.
            std::copy(r, r + 5, rec);
            break;
        }
        const size_t at = static_cast<size_t>(ff->nHarmAngleTerms + ff->nConsAngleTerms);
        ensure(ff->harmAngleAtoms, 5 * at + 5);
        ensure(ff->harmAngleParams, 2 * at + 2);
        std::copy(rec, rec + 5, &ff->harmAngleAtoms[5 * at]);
        // Degrees become radians, and the constant goes from per square degree to per square
        // radian. A sigma of 0 gives 10 * 3282.8, about 32828; a sigma of 2 gives about 6566.
        ff->harmAngleParams[2 * at] = c.target * kRadPerDegShort;
        ff->harmAngleParams[2 * at + 1] = (sigma > 0.0 ? sigma : 10.0 * (1.0 - sigma)) * kRadToDeg2;
        ++ff->nConsAngleTerms;
        return;
    }
    bool overridden = false;
    // The scan covers all the angle slots, including the linear bends at their end. In these
    // records the constant is the second of four parameters, and it alone is saved and zeroed.
    for (int t = 0; t < ff->nAngleSlots; ++t) {
        const int32_t* r = &ff->angleAtoms[5 * static_cast<size_t>(t)];
        if (r[3] != b || std::min(r[2], r[4]) != a || std::max(r[2], r[4]) != cc) continue;
        if (verbose) printMsg("%22s Overriding previous angle bend term\n", "");
        termIndex[j] = t;
        savedValues[2 * j] = ff->angleParams[4 * static_cast<size_t>(t) + 1];
        ff->angleParams[4 * static_cast<size_t>(t) + 1] = 0.0;
        overridden = true;
        break;
    }
    // The extra list names a ligand point as -1 - its index.
    const int ga = ligandPointOf(*ff, a), gc = ligandPointOf(*ff, cc);
    // The form -1 - index keeps point 0 apart from atom 0: point 0 is written as -1, point 2 as
    // -3. The bond indices are still looked up with the real atom numbers.
    int32_t rec[5] = {findBond(*ff, a, b), findBond(*ff, b, cc), ga >= 0 ? -1 - ga : a, b,
                      gc >= 0 ? -1 - gc : cc};
    // Searched only when no regular bend matched, because a constraint has room for one termIndex.
    // The outer atoms are compared in both orders, as rec may hold negative point numbers that the
    // sorting above did not take into account.
    for (int t = 0; t < ff->nAngleB && !overridden; ++t) {
        const int32_t* r = &ff->angleBAtoms[5 * static_cast<size_t>(t)];
        const bool same =
            r[3] == b && ((r[2] == rec[2] && r[4] == rec[4]) || (r[2] == rec[4] && r[4] == rec[2]));
        if (!same) continue;
        if (verbose) printMsg("%22s Overriding previous angle bend term\n", "");
        termIndex[j] = t;
        double& k = ff->angleBParams[5 * static_cast<size_t>(t)];
        savedValues[2 * j] = k;
        // Switched off by sign, with the absolute value taken so that a bend that was already off
        // stays off. The saved value is the one from before, sign included.
        k = -std::fabs(k);
        std::copy(r, r + 5, rec);
        overridden = true;
    }
    // The first constraint bend fixes where the constraint part of the extra list begins, and
    // later ones follow it: with 12 extra bends the constraints take 12, 13 and so on.
    if (ff->nConsAngleTerms == 0) ff->angleBConsStart = ff->nAngleB;
    const size_t at = static_cast<size_t>(ff->angleBConsStart + ff->nConsAngleTerms);
    ensure(ff->angleBAtoms, 5 * at + 5);
    ensure(ff->angleBParams, 5 * at + 5);
    std::copy(rec, rec + 5, &ff->angleBAtoms[5 * at]);
    const double k = (sigma > 0.0 ? sigma : 5.0 * (1.0 - sigma)) * kRadToDeg2 * 0.01;
    const double th = c.target * kRadPerDegShort, s = std::fabs(std::sin(th)), co = std::cos(th);
    double* p = &ff->angleBParams[5 * at];
    p[0] = k;
    // Coefficients of p[1] + p[2] cos(x) + p[3] cos(2x), which is zero with zero slope and unit
    // curvature at the target angle. For 120 degrees s * s is 0.75 and f is 1/3, giving 0.5, 0.667
    // and 0.333, and 0.5 - 0.333 - 0.167 = 0.
    if (s >= 0.01) {
        const double f = 1.0 / (4.0 * s * s);
        p[1] = (2.0 * co * co + 1.0) * f;
        p[2] = -4.0 * f * co;
        p[3] = f;
    } else {
        // Within about 0.6 degrees of 0 or 180 the division by s * s would blow up. The form 1 -
        // cos(2x) is used instead, which is zero at both of these angles.
        p[1] = 1.0;
        p[2] = 0.0;
        p[3] = -1.0;
    }
    p[4] = 0.0;
    ++ff->nConsAngleTerms;
}

// A dihedral constraint (kind 3, or 8 and 9 the folded forms) as a constraint torsion term; the torsion it
// replaces moves behind the active ones.
void addTorsionConstraint(MmForceField* ff, const MmConstraint& c, int j, int code, bool verbose,
                          int32_t* termIndex) {
    const int a0 = c.atoms[0] - 1, b0 = c.atoms[1] - 1, c0 = c.atoms[2] - 1, d0 = c.atoms[3] - 1;
    const double sigma = c.violationMark;
    if (!inRange(*ff, a0) || !inRange(*ff, b0) || !inRange(*ff, c0) || !inRange(*ff, d0)) return;
    int at4[4] = {a0, b0, c0, d0};
    // Read backwards a dihedral has the same value, so the target needs no change. Atoms 9-7-4-2
    // become 2-4-7-9, and the comparison below can only find torsions stored with the lower
    // central atom second.
    if (at4[2] < at4[1]) std::reverse(at4, at4 + 4);
    if (verbose)
        printMsg("    Dihedral   : %4s -%4s -%4s -%4s %1sth= %8.3f  sigma = %7.2f\n",
                 lab(*ff, at4[0]).c_str(), lab(*ff, at4[1]).c_str(), lab(*ff, at4[2]).c_str(),
                 lab(*ff, at4[3]).c_str(), "", c.target, sigma);
    int32_t rec[8] = {at4[0], at4[1], at4[2], at4[3], -1, -1, -1, 0};
    for (int t = 0; t < ff->nTorsionTerms; ++t) {
        int32_t* r = &ff->torsionAtoms[8 * static_cast<size_t>(t)];
        if (r[0] != at4[0] || r[1] != at4[1] || r[2] != at4[2] || r[3] != at4[3]) continue;
        if (verbose) printMsg("%22s Overriding previous torsion term\n", "");
        termIndex[j] = t;
        // Copied before the swap, since r refers to the slot and not to the torsion.
        std::copy(r, r + 8, rec);
        // Behind the active torsions, with its parameters.
        const int last = ff->nTorsionTerms - 1;
        // With 10 torsions and a match at 3, records 3 and 9 trade places and 9 stay active. The
        // parameters travel with the record, so no saved value is needed. A later constraint may
        // move what this swap put into slot 3, so the old order comes back only if the swaps are
        // undone latest first.
        for (int k = 0; k < 8; ++k) std::swap(r[k], ff->torsionAtoms[8 * static_cast<size_t>(last) + k]);
        for (int k = 0; k < 4; ++k)
            std::swap(ff->torsionV[4 * static_cast<size_t>(t) + k],
                      ff->torsionV[4 * static_cast<size_t>(last) + k]);
        if (ff->torsionAux.size() > static_cast<size_t>(last))
            std::swap(ff->torsionAux[static_cast<size_t>(t)], ff->torsionAux[static_cast<size_t>(last)]);
        --ff->nTorsionTerms;
        break;
    }
    // When a torsion was replaced its record already brought these entries along. Otherwise the
    // three bonds are looked up, with -1 for atoms that are not bonded. For MM4 the entries stay
    // -1.
    if (termIndex[j] < 0 && !mm4Code(code)) {
        rec[4] = findBond(*ff, at4[0], at4[1]);
        rec[5] = findBond(*ff, at4[1], at4[2]);
        rec[6] = findBond(*ff, at4[2], at4[3]);
    }
    double th = c.target * kRadPerDegShort, marker = 0.0;
    // The folded kinds bring the target into -90 to 90 degrees: 150 becomes 30 and -120 becomes
    // -60, which leaves the sine unchanged. The cosine then lies between 0 and 1, so adding 4 for
    // kind 8 or 2 for kind 9 lets one number carry both the cosine and the kind.
    if (c.kind != 3) {
        if (th > kPi / 2) th = kPi - th;
        if (th < -kPi / 2) th = -kPi - th;
        marker = c.kind == 8 ? 4.0 : 2.0;
    }
    // Constraint torsions have arrays of their own and count from 0, unlike the constraint bonds
    // and bends, which share a list with ordinary terms.
    const size_t at = static_cast<size_t>(ff->nConsTorsionTerms);
    ensure(ff->consTorsionAtoms, 8 * at + 8);
    ensure(ff->consTorsionParams, 4 * at + 4);
    std::copy(rec, rec + 8, &ff->consTorsionAtoms[8 * at]);
    double* p = &ff->consTorsionParams[4 * at];
    p[0] = th;
    p[1] = std::cos(th) + marker;
    p[2] = std::sin(th);
    p[3] = torsionConstant(sigma);
    ++ff->nConsTorsionTerms;
}

// A planarity constraint as an out-of-plane term, or the constant of the one it overrides; kOptNoMemory
// when the out-of-plane list is full.
int addPlanarConstraint(MmForceField* ff, const MmConstraint& c, int j, bool verbose, int32_t* termIndex,
                        double* savedValues) {
    const int a0 = c.atoms[0] - 1, b0 = c.atoms[1] - 1, c0 = c.atoms[2] - 1, d0 = c.atoms[3] - 1;
    const double sigma = c.violationMark;
    // Returns 0, not an error: a constraint with an atom outside the molecule is skipped and the
    // rest go on.
    if (!inRange(*ff, a0) || !inRange(*ff, b0) || !inRange(*ff, c0) || !inRange(*ff, d0)) return 0;
    if (verbose)
        printMsg("    Planar     : %4s -%4s -%4s -%4s %1s r= %8.3f  sigma = %7.2f\n", lab(*ff, a0).c_str(),
                 lab(*ff, b0).c_str(), lab(*ff, c0).c_str(), lab(*ff, d0).c_str(), "", c.target, sigma);
    const double k = sigma > 0.0 ? sigma : 10.0 * (1.0 - sigma);
    // The second atom is the centre. The three outer ones are compared as sorted sets because an
    // existing term may list them in another order.
    std::vector<int> outer = {a0, c0, d0};
    std::sort(outer.begin(), outer.end());
    bool found = false;
    for (int t = 0; t < ff->nOopTerms && !found; ++t) {
        const int32_t* r = &ff->oopAtoms[8 * static_cast<size_t>(t)];
        std::vector<int> o = {r[0], r[2], r[3]};
        std::sort(o.begin(), o.end());
        if (r[1] != b0 || o != outer) continue;
        if (verbose) printMsg("%22s Overriding previous torsion term\n", "");
        termIndex[j] = t;
        // No term is added here: the existing one takes over the constraint's constant and the old
        // one is saved. Its atoms and bond indices stay as they are.
        savedValues[2 * j] = ff->oopParams[static_cast<size_t>(t)];
        ff->oopParams[static_cast<size_t>(t)] = k;
        found = true;
    }
    if (found) return 0;
    if (ff->nOopTerms + 1 > std::max(ff->oopCapacity, static_cast<int32_t>(ff->oopParams.size()))) {
        printMsg("WARNING: too many planar constraints\n");
        return kOptNoMemory;
    }
    const size_t at = static_cast<size_t>(ff->nOopTerms);
    ensure(ff->oopAtoms, 8 * at + 8);
    // The centre stays second, and the bond indices run from it to each of the outer atoms, -1
    // where there is no such bond.
    const int32_t rec[8] = {
        a0, b0, c0, d0, findBond(*ff, a0, b0), findBond(*ff, b0, c0), findBond(*ff, b0, d0), 0};
    std::copy(rec, rec + 8, &ff->oopAtoms[8 * at]);
    ff->oopParams[at] = k;
    ++ff->nOopTerms;
    return 0;
}

}  // namespace

// Works in two stages: rigid terms are dropped first, then each constraint j adds its term and
// notes what it replaced in termIndex[j] and savedValues[2j] and [2j + 1]. The order matters
// because the noted slots refer to the lists as shortened by the first stage. The caller provides
// count entries in termIndex and twice as many in savedValues.
int applyMmConstraints(MmForceField* ff, const int32_t* nCons, MmConstraint* constraints, int32_t* termIndex,
                       double* savedValues, const uint32_t* flags, const int32_t* atomFlags) {
    if (!ff || !nCons || !flags) return 0;
    MmMolecule* mol = ff->molecule;
    const int count = *nCons;
    if (!(*flags & kMmFrozenAtoms) && count == 0 && !(*flags & kMmApplyConstraints)) return 0;
    const int code = mol ? mol->options.forceFieldCode : 0;
    if ((*flags & kMmFrozenAtoms) && atomFlags) {
        try {
            dropRigidTerms(ff, atomFlags, code);
        } catch (const std::bad_alloc&) {
            printMsg("Unable to allocate space to store constraints\n");
            return kOptNoMemory;
        }
    }
    // Frozen atoms alone end here: the rigid terms are gone, but termIndex and savedValues have
    // not been written.
    if (!(*flags & kMmApplyConstraints)) return 0;
    const int pins = mol ? mol->nPinned : 0;
    // Pinned atoms need no constraint beside them: with a count of 0 and 2 pins the work goes on
    // to the loop over the pins.
    if (count <= 0 && pins <= 0) return 0;
    const bool verbose = mmPrintLevel(ff) > 2;
    if (verbose) printMsg("\nMinimization performed under the following constraints:\n");

    try {
        for (int j = 0; j < count; ++j) {
            MmConstraint& c = constraints[j];
            // Set before the helpers run, because they leave it alone when they replace nothing,
            // and addTorsionConstraint tests it to learn whether a torsion was found.
            termIndex[j] = -1;
            switch (c.kind) {
                case 1:
                case 6:
                    addDistanceConstraint(ff, c, j, code, verbose, termIndex, savedValues);
                    break;
                case 2:
                    addAngleConstraint(ff, c, j, code, verbose, termIndex, savedValues);
                    break;
                case 3:
                case 8:
                case 9:
                    addTorsionConstraint(ff, c, j, code, verbose, termIndex);
                    break;
                case 4:
                    if (addPlanarConstraint(ff, c, j, verbose, termIndex, savedValues) != 0)
                        return kOptNoMemory;
                    break;
                default:
                    break;  // other kinds are not force-field terms
            }
            // Angle constraints (kind 2) are not in this list, so they leave the restraint of a
            // ligand point as it is. The atoms are tested one by one, so entries outside 1 to
            // nAtoms are passed over.
            const bool heldKind =
                c.kind == 1 || c.kind == 3 || c.kind == 4 || c.kind == 6 || c.kind == 8 || c.kind == 9;
            if (heldKind && !classicCode(code))
                for (int a : c.atoms)
                    if (a >= 1 && a <= ff->nAtoms) switchOnLigandRestraint(*ff, a - 1);
        }
        // Pinned atoms: the force constant from the strength kept beside it.
        if (mol) {
            // The smallest of the stated count and what the two arrays can hold, at eight numbers
            // for each pin.
            const int n = std::min(
                pins, static_cast<int>(std::min(mol->pinnedAtoms.size(), mol->pinnedData.size() / 8)));
            for (int p = 0; p < n; ++p) {
                double* pin = &mol->pinnedData[8 * static_cast<size_t>(p)];
                // The strength in pin[5] is kept and the constant in pin[4] is derived from it, so
                // applying the constraints again gives the same constant: a strength of 0 gives
                // 500 each time.
                pin[4] = distanceConstant(pin[5]);
                if (verbose)
                    printMsg("    Pinned atom: %4s  %4s %13s r< %8.3f  sigma = %7.2f\n",
                             lab(*ff, mol->pinnedAtoms[static_cast<size_t>(p)]).c_str(), "", "", pin[3],
                             pin[4]);
            }
        }
    } catch (const std::bad_alloc&) {
        // Terms added before the failure stay in the lists; nothing is rolled back here.
        printMsg("Unable to allocate space to store constraints\n");
        return kOptNoMemory;
    }
    return 0;
}

}  // namespace zq::driver
