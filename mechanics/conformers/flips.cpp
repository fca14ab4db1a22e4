// The flip lists the search methods walk: rotatable bonds, ring flips and out-of-plane centres.
#include "mechanics/conformers/flips.h"

#include <algorithm>
#include <vector>

#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/fragments.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_flags.h"
#include "runtime/messages.h"

namespace zq::conformers {

// Turns chosen folds and codes into the lists a conformer search walks, and takes constrained
// bonds back out of them. setupFlips drops the old lists and cached moving sides, makes sure a
// ring list exists, then fills bonds, out-of-plane centres and ring flips in that order, because
// the ring pass needs codes whose hundreds digit is already gone. holdConstrainedBonds edits the
// rotBonds list this leaves behind, so it has to run afterwards, and it may also move coordinates.
// The results of both are kept in mol->search.
int setupFlips(MmMolecule* mol, const int32_t* bondFolds, int32_t* atomCodes) {
    if (!mol) return kNoStructure;
    // This has to come before rotBonds is emptied, since the old list tells which bonds to clear.
    // A side kept from an earlier set-up would be reused by rotateBond without a new walk.
    for (int32_t index : mol->search.rotBonds)
        if (index >= 0 && index < static_cast<int>(mol->bonds.size()))
            mol->bonds[static_cast<size_t>(index)].movingSide = {};
    mol->search.rotBonds = {};
    mol->search.nRotBonds = 0;
    mol->search.flipAtoms = {};
    mol->search.nRingFlips = 0;
    mol->search.nPyramidFlips = 0;
    // A ring list that is already built is reused, so folds and partners of the previous set-up
    // must be wiped here.
    for (AtomPath& ring : mol->search.confRings) ring.flipFold = 0, ring.partner = -1;
    if (!mol->search.confRingsBuilt && buildMmRingList(mol) != 1) return kNoStructure;
    const int v = flipVerbosity(mol);

    if (bondFolds) {
        const int count = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
        for (int b = 0; b < count; ++b) {
            MmBond& bond = mol->bonds[static_cast<size_t>(b)];
            // Zero folds are stored too, so a bond that leaves the selection loses its old fold
            // count.
            bond.foldCount = bondFolds[b];
            if (bondFolds[b] != 0) mol->search.rotBonds.push_back(b);
        }
        mol->search.nRotBonds = static_cast<int32_t>(mol->search.rotBonds.size());
        if (v > 1 && mol->search.nRotBonds)
            printMsg("  Flipping %d conformer bonds\n", mol->search.nRotBonds);
    }
    if (!atomCodes) return 1;

    mol->search.pyramidBias = {};
    mol->search.nPyramidBias = 0;
    mol->search.pyramidFlips = {};
    mol->search.pyramidFlipAtoms = {};
    const int n = mol->nAtoms;
    for (int i = 0; i < n; ++i) {
        int32_t& code = atomCodes[i];
        // Takes the hundreds digit and ignores the thousands: 203 gives 2 - 0 = 2 and leaves 3 as
        // the ring fold, while 1203 gives 12 - 10 = 2.
        const int hundreds = code / 100 - code / 1000 * 10;
        MmConstraint record;
        if (hundreds != 0) {
            code -= hundreds * 100;
            std::vector<int32_t> moving;
            int count = 0;
            if (findPyramidalCenters(mol, i, &record, &count, &moving, hundreds) == 1) {
                mol->search.pyramidFlips.push_back(record);
                mol->search.pyramidFlipAtoms.push_back(std::move(moving));
            }
        } else if (findPyramidalCenters(mol, i, &record, nullptr, nullptr, 0) == 1) {
            const auto at = [mol, &record](int slot) {
                return mol->coords.data() + 3 * static_cast<size_t>(record.atoms[slot] - 1);
            };
            // No flip was asked for this centre, so its present dihedral, left in radians, becomes
            // the target of its bias record.
            record.target = zq::geometry::getDihedral(at(0), at(1), at(2), at(3));
            mol->search.pyramidBias.push_back(record);
        }
    }
    mol->search.nPyramidFlips = static_cast<int32_t>(mol->search.pyramidFlips.size());
    mol->search.nPyramidBias = static_cast<int32_t>(mol->search.pyramidBias.size());
    if (v > 1 && mol->search.nPyramidBias)
        printMsg("  Biasing %d out-of-plane atoms\n", mol->search.nPyramidBias);
    if (v > 1 && mol->search.nPyramidFlips)
        printMsg("  Flipping %d  out-of-plane atoms\n", mol->search.nPyramidFlips);

    for (int i = 0; i < n; ++i) {
        if (atomCodes[i] == 0) continue;
        const int ring = findRingStartingAt(mol, i);
        if (ring < 0) return kNoStructure;
        // The ring of this atom is already covered by the atom opposite. The sign is restored and
        // no second flip is listed.
        if (atomCodes[i] < 0) {
            atomCodes[i] = -atomCodes[i];
            continue;
        }
        AtomPath& r = mol->search.confRings[static_cast<size_t>(ring)];
        mol->search.flipAtoms.push_back(i);
        r.flipFold = atomCodes[i];
        if (r.count() == 6) {
            const std::vector<int32_t>& a = r.atoms;
            // Two coded atoms facing each other across a six-membered ring are joined into one
            // flip, provided the other four ring atoms carry no code.
            if (atomCodes[a[3]] != 0 && atomCodes[a[1]] == 0 && atomCodes[a[2]] == 0 &&
                atomCodes[a[4]] == 0 && atomCodes[a[5]] == 0) {
                r.partner = findRingStartingAt(mol, a[3]);
                // The minus sign makes the loop pass over the partner later: with atoms 4 and 7
                // both coded 2, atom 4 is listed, 7 becomes -2, and at i = 7 it returns to 2
                // unlisted.
                atomCodes[a[3]] = -atomCodes[a[3]];
            }
        }
    }
    mol->search.nRingFlips = static_cast<int32_t>(mol->search.flipAtoms.size());
    if (v > 1 && mol->search.nRingFlips) printMsg("Found %d ring flips\n", mol->search.nRingFlips);
    return 1;
}

namespace {

// The applied dihedral constraint whose axis is the bond's (either way round); null when none.
MmConstraint* constraintOnBond(MmMolecule* mol, const MmBond& bond) {
    const size_t n = std::min(static_cast<size_t>(std::max(mol->nConstraints, 0)), mol->constraints.size());
    for (size_t k = 0; k < n; ++k) {
        MmConstraint& c = mol->constraints[k];
        // A record without both end atoms does not define a torsion that could hold the bond.
        // Slots are 1-based, hence the test against 0 here and the subtraction below.
        if (c.kind != 3 || c.atoms[0] <= 0 || c.atoms[3] <= 0) continue;
        const int b = c.atoms[1] - 1, d = c.atoms[2] - 1;
        if ((b == bond.atomA && d == bond.atomB) || (b == bond.atomB && d == bond.atomA)) return &c;
    }
    return nullptr;
}

}  // namespace

int holdConstrainedBonds(MmMolecule* mol) {
    if (!mol || !(mol->flags & kMmApplyConstraints)) return 0;
    const int count = std::min<int>(mol->search.nRotBonds, static_cast<int>(mol->search.rotBonds.size()));
    std::vector<int32_t> kept;
    int held = 0;
    for (int k = 0; k < count; ++k) {
        const int32_t index = mol->search.rotBonds[static_cast<size_t>(k)];
        const MmConstraint* constraint =
            index >= 0 && index < static_cast<int>(mol->bonds.size())
                ? constraintOnBond(mol, mol->bonds[static_cast<size_t>(index)])
                : nullptr;
        if (!constraint) {
            kept.push_back(index);
            continue;
        }
        // Counted before the turn is tried: the bond leaves the list even if rigid moves are off
        // or neither side can move.
        ++held;
        if (mol->flags3 & kMm3NoRigidMoves) continue;
        // The record's own atoms stay as the user gave them; the move may reverse the copy's.
        MmConstraint record = *constraint;
        std::vector<int32_t> side;
        if (findMovingFragment(&record, side, 3, mol).empty()) continue;
        // Read after findMovingFragment, so the atoms match the side that moves. A reversed record
        // has the same dihedral value.
        const int* a = record.atoms;
        const double current =
            zq::geometry::getDihedral(atomCoords(mol, a[0] - 1), atomCoords(mol, a[1] - 1),
                                      atomCoords(mol, a[2] - 1), atomCoords(mol, a[3] - 1)) *
            zq::units::kDegPerRad;
        // Brought into -180 to 180 so the bond turns the short way: target 170 and current -170
        // give 340, which becomes -20.
        double turn = record.target - current;
        while (turn > 180.0) turn -= 360.0;
        while (turn < -180.0) turn += 360.0;
        shiftIntCoord(mol, &record, turn, 3, side);
    }
    if (held == 0) return 0;
    // Entries beyond the counted ones are carried over behind the kept bonds, outside the new
    // nRotBonds.
    for (int k = count; k < static_cast<int>(mol->search.rotBonds.size()); ++k)
        kept.push_back(mol->search.rotBonds[static_cast<size_t>(k)]);
    mol->search.rotBonds = kept;
    mol->search.nRotBonds = count - held;
    return held;
}

}  // namespace zq::conformers
