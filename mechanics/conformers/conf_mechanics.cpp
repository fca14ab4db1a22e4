// The holds of a conformer's varied torsions, the structure checks of its run and its recording.
#include "mechanics/conformers/conf_mechanics.h"

#include <cmath>

#include "mechanics/conformers/centres.h"
#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/forcefield/ff_choice.h"
#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::mmAtomLabel;
using zq::forcefield::kFfSetupInternalError;
using zq::forcefield::kFfSetupMm4;
using zq::forcefield::kFfSetupNoLabel;
using zq::forcefield::kFfSetupNoMemory;
using zq::forcefield::kFfSetupNotPermitted;
using zq::forcefield::kFfSetupTypingFailed;
using zq::molecule::mmAtomLabel;
using zq::molecule::mmPrintLevel;

namespace zq::conformers {

namespace {

using zq::units::kDegPerRad;
// Pins chosen torsions at their present angles, compares a structure with the references saved for
// it, and passes accepted results to the conformer list. checkConformerChange must run once with
// mode 0 to save bond lengths before a later mode can detect stretching. Its checks go from
// clashes through bonds, tracked centres and chirality to held bonds, and the first failure is
// returned. The references live in the molecule: bond lengths, chirality signs, pyramid records
// and fixed dihedrals. Those records number atoms from 1, while the code here indexes from 0.
constexpr double kTooCloseSq = 0.01;  // Å², atoms closer than 0.1 Å
// A bond with a reference of 1.50 Å fails above 1.875 Å.
constexpr double kStretchLimit = 1.25;

double dihedralOf(const MmMolecule* mol, int a, int b, int c, int d) {
    return zq::geometry::getDihedral(atomCoords(mol, a), atomCoords(mol, b), atomCoords(mol, c),
                                     atomCoords(mol, d));
}

// Appends a constraint of the kind on four 0-based atoms at their current dihedral.
int holdCurrent(MmMolecule* mol, int a, int b, int c, int d, int kind) {
    // The target is the angle measured now, converted from radians to degrees, so the constraint
    // starts out satisfied.
    return setMmCons(mol, a + 1, b + 1, c + 1, d + 1, dihedralOf(mol, a, b, c, d) * kDegPerRad, kind);
}

// Whether atom has two or more hydrogen neighbours (its chirality is not tracked).
bool twoHydrogens(const MmMolecule* mol, int atom) {
    int hydrogens = 0;
    for (int32_t b : atomBonds(mol, atom))
        hydrogens +=
            mol->atomicNumber[static_cast<size_t>(otherBondAtom(mol->bonds[static_cast<size_t>(b)], atom))] ==
            1;
    return hydrogens >= 2;
}

// Compares each atom's sign with the stored one. Nothing is checked when tracking is off or the
// sign table is shorter than the atom list.
int checkChirality(MmMolecule* mol, int mode) {
    if ((mol->flags3 & kMm3NoTrackChiral) ||
        mol->search.chiralSigns.size() < static_cast<size_t>(mol->nAtoms))
        return 0;
    for (int atom = 0; atom < mol->nAtoms; ++atom) {
        int32_t& stored = mol->search.chiralSigns[static_cast<size_t>(atom)];
        // Only stored signs 1 and 2 are references; 0 and -10 mean there is none.
        if (stored <= 0 || twoHydrogens(mol, atom)) continue;
        // Mode 4 signs every four-coordinate atom, not just those with four distinct branches.
        const int now = getChiralSign(mol, atom, 4);
        if (now <= 0 || now == stored) continue;
        if (mmPrintLevel(mol) >= 3)
            printMsg("chiral atom %s (%d) changed\n", mmAtomLabel(mol, atom), atom + 1);
        if (mode >= 2) {
            // The 1e38 energy marks the structure as having no usable energy, besides the returned
            // status.
            mol->energy = kNoEnergy;
            return kConfChiralityChanged;
        }
        // Below mode 2 the change is accepted and the new sign becomes the reference for later
        // checks.
        stored = now;
    }
    return 0;
}

// A held multiple or amide bond that crossed from cis to trans or back.
int checkHeldBonds(const MmMolecule* mol) {
    if (mol->flags3 & kMm3NoTrackDouble) return 0;
    for (int k = 0;
         k < mol->search.nFixedDihedrals && k < static_cast<int>(mol->search.fixedDihedrals.size()); ++k) {
        const MmConstraint& r = mol->search.fixedDihedrals[static_cast<size_t>(k)];
        const double phi =
            std::fabs(dihedralOf(mol, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1)) *
            kDegPerRad;
        // Both angles must lie on the same side of 90 degrees. With a target of 180, a bond now at
        // -170 passes because its magnitude is 170, while one at 60 fails.
        if ((r.target >= 90.0) != (phi >= 90.0)) return kConfBrokeBond;
    }
    return 0;
}

}  // namespace

bool searchStartFailed(int status) {
    switch (status) {
        case kFfSetupInternalError:
        case kFfSetupMm4:
        case kFfSetupNoLabel:
        case kFfSetupNotPermitted:
        case kFfSetupTypingFailed:
        case kFfSetupNoMemory:
            return true;
        default:
            return false;
    }
}

int holdRotBondDihedral(MmMolecule* mol, int bond) {
    const MmBond& b = mol->bonds[static_cast<size_t>(bond)];
    // The heaviest neighbour at each end completes the four atoms that define the torsion; a
    // terminal atom has none, so the bond cannot be held.
    const int a = heaviestOtherNeighbour(mol, bond, b.atomA), d = heaviestOtherNeighbour(mol, bond, b.atomB);
    if (a < 0 || d < 0) return -1;
    return holdCurrent(mol, a, b.atomA, b.atomB, d, 3);
}

// Holds two dihedrals that both start at the path's first atom and run opposite ways round. For
// six atoms these are 0-1-2-3 and 0-5-4-3. Fewer than four atoms define no dihedral and count as
// success.
int holdRingFlipDihedrals(MmMolecule* mol, const AtomPath& path) {
    const std::vector<int32_t>& p = path.atoms;
    const size_t m = p.size();
    if (m < 4) return 0;
    const int first = holdCurrent(mol, p[0], p[1], p[2], p[3], 3);
    // A failed first hold returns at once, without adding the second.
    if (first != 0) return first;
    return holdCurrent(mol, p[0], p[m - 1], p[m - 2], p[m - 3], 3);
}

// Uses the record's atoms and kind but not its target; the present angle is held instead.
int holdPyramidFlipDihedral(MmMolecule* mol, const MmConstraint& record) {
    return holdCurrent(mol, record.atoms[0] - 1, record.atoms[1] - 1, record.atoms[2] - 1,
                       record.atoms[3] - 1, record.kind);
}

int checkConformerChange(MmMolecule* mol, int mode) {
    const int n = mol->nAtoms;
    const double* x = mol->coords.data();
    // Every atom pair is compared, bonded or not, in every mode, so the cost grows with the square
    // of the atom count. Squared distances avoid a root per pair.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
            const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                         dz = x[3 * i + 2] - x[3 * j + 2];
            if (dx * dx + dy * dy + dz * dz >= kTooCloseSq) continue;
            if (mmPrintLevel(mol) >= 3)
                printMsg("Atoms too close '%s' '%s'\n", mmAtomLabel(mol, i), mmAtomLabel(mol, j));
            return kConfAtomStrain;
        }
    const int nBonds = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
    for (int k = 0; k < nBonds; ++k) {
        MmBond& b = mol->bonds[static_cast<size_t>(k)];
        const double* p = atomCoords(mol, b.atomA);
        const double* q = atomCoords(mol, b.atomB);
        const double length = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                        (p[2] - q[2]) * (p[2] - q[2]));
        if (mode <= 0) {
            // Overwrites any earlier reference, so each mode 0 call starts a new baseline.
            b.referenceLength = length;
        } else if (b.referenceLength > 0.0 && length > kStretchLimit * b.referenceLength) {
            if (mmPrintLevel(mol) >= 3)
                printMsg("Strained bond %d (%s-%s) %f > 1.25*%f\n", k, mmAtomLabel(mol, b.atomA),
                         mmAtomLabel(mol, b.atomB), length, b.referenceLength);
            return kConfBondStrain;
        }
    }
    if ((mol->flags3 & kMm3Track3Chiral) && mol->search.nPyramidBias > 0) {
        for (int k = 0; k < mol->search.nPyramidBias && k < static_cast<int>(mol->search.pyramidBias.size());
             ++k) {
            const MmConstraint& r = mol->search.pyramidBias[static_cast<size_t>(k)];
            // A negative product means the dihedral now has the opposite sign to its target: a
            // target of 35 with an angle of -30 is an inverted centre. This test runs in mode 0 as
            // well.
            if (dihedralOf(mol, r.atoms[0] - 1, r.atoms[1] - 1, r.atoms[2] - 1, r.atoms[3] - 1) * r.target <
                0.0)
                return kConfInvertedCentre;
        }
    }
    if (const int chiral = checkChirality(mol, mode)) return chiral;
    // Held bonds are left out when only references are being saved.
    return mode <= 0 ? 0 : checkHeldBonds(mol);
}

int recordConformer(MmMolecule* mol, ConfRecord* record, bool skip, MmConfList* list, int /*iteration*/,
                    const std::vector<FlipTorsion>& torsions) {
    // The code is built before the skip test, so the caller's record receives it even when nothing
    // is admitted, and addConformer can compare it with stored codes.
    if (record && !torsions.empty()) record->code = buildConformationCode(mol, torsions, mol->coords.data());
    if (skip) return 1;
    const int r = addConformer(mol, list, record);
    // The positive pruning limit from addConformer is reduced to 1; refusals keep their negative
    // codes.
    return r < 0 ? r : 1;
}

}  // namespace zq::conformers
