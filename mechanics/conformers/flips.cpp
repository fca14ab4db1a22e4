// Rotatable bonds from fold settings, the bond lookup and the release of the conformer ring list.
#include "mechanics/conformers/flips.h"

#include <algorithm>

#include "runtime/messages.h"

int setupFlips(MmMolecule* mol, const int32_t* bondValues, const int32_t* /*atomValues*/) {
    if (!mol) return 0;
    mol->rotBonds = {};
    mol->nRotBonds = 0;
    mol->flipAtoms = {};
    for (MmBond& bond : mol->bonds) bond.movingSide = {};
    if (bondValues) {
        const int count = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
        for (int b = 0; b < count; ++b) {
            MmBond& bond = mol->bonds[static_cast<size_t>(b)];
            bond.foldCount = bondValues[b];
            if (bondValues[b] != 0) mol->rotBonds.push_back(b);
        }
        mol->nRotBonds = static_cast<int32_t>(mol->rotBonds.size());
        if ((mol->flags & kMmPrintLevelMask) > 1) printMsg("  Flipping %d conformer bonds\n", mol->nRotBonds);
    }
    // Out-of-plane atoms and ring flips need the conformer search's ring analysis; the atom values wait
    // for it.
    return 0;
}

int findBondIndex(const MmMolecule* mol, int atomA, int atomB) {
    if (!mol) return kNoSuchBond;
    const int count = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
    for (int b = 0; b < count; ++b) {
        const MmBond& bond = mol->bonds[static_cast<size_t>(b)];
        if ((bond.atomA == atomA && bond.atomB == atomB) || (bond.atomA == atomB && bond.atomB == atomA))
            return b;
    }
    return kNoSuchBond;
}

void freeMmRingList(MmMolecule* mol) {
    if (!mol) return;
    mol->confRings = {};
    mol->nConfRings = 0;
}
