// Neighbour and bond-list access shared by the conformer code.
#include "mechanics/conformers/conf_topology.h"

#include "mechanics/molecule/connection_table.h"

namespace zq::conformers {

std::vector<int32_t> bondListNeighbours(const MmMolecule* mol, int atom) {
    std::vector<int32_t> out;
    if (!hasBondLists(mol) || !validAtom(mol, atom)) return out;
    for (int32_t b : atomBonds(mol, atom)) {
        // Indices outside the bond array are dropped, so the result can be shorter than the atom's
        // own bond list.
        if (b < 0 || b >= static_cast<int>(mol->bonds.size())) continue;
        out.push_back(otherBondAtom(mol->bonds[static_cast<size_t>(b)], atom));
    }
    return out;
}

std::vector<int32_t> tableNeighbours(const MmMolecule* mol, int atom) {
    std::vector<int32_t> out;
    if (!mol || !mol->ic || !validAtom(mol, atom)) return out;
    int list[zq::molecule::kIcMaxListed];
    int count = 0;
    // The table call takes a 1-based atom number through a pointer and lists 1-based neighbours,
    // so atom 0 goes in as 1 and a listed 5 comes out as 4.
    const int one = atom + 1;
    zq::molecule::getIcNeighbours(mol->ic.get(), &one, &count, list);
    for (int k = 0; k < count; ++k)
        if (list[k] >= 1 && list[k] <= mol->nAtoms) out.push_back(list[k] - 1);
    return out;
}

bool tableBonded(const MmMolecule* mol, int a, int b) {
    // Unlike getIcNeighbours, this lookup gets the 0-based indices unchanged, after both have
    // passed the range check.
    return mol && mol->ic && validAtom(mol, a) && validAtom(mol, b) &&
           zq::molecule::getIcBondValue(mol->ic.get(), a, b) != 0;
}

}  // namespace zq::conformers
