// Bond record lookup by its two atoms.
#include "mechanics/molecule/bond_lookup.h"

#include <algorithm>

namespace zq::molecule {

// Scans the bond records linearly, bounded by the smaller of bondCount and the vector's size, so
// neither can lead past the stored records; a null molecule gives kNoSuchBond.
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

}  // namespace zq::molecule
