// The flip lists the search methods walk: rotatable bonds, ring flips and out-of-plane centres.
#include "mechanics/conformers/flips.h"

#include <algorithm>
#include <vector>

#include "mechanics/conformers/conf_topology.h"
#include "mechanics/conformers/flip_selection.h"
#include "mechanics/conformers/ring_list.h"
#include "mechanics/geometry/rotations.h"
#include "runtime/messages.h"

namespace zq::conformers {

int setupFlips(MmMolecule* mol, const int32_t* bondFolds, int32_t* atomCodes) {
    if (!mol) return kNoStructure;
    for (int32_t index : mol->search.rotBonds)
        if (index >= 0 && index < static_cast<int>(mol->bonds.size()))
            mol->bonds[static_cast<size_t>(index)].movingSide = {};
    mol->search.rotBonds = {};
    mol->search.nRotBonds = 0;
    mol->search.flipAtoms = {};
    mol->search.nRingFlips = 0;
    mol->search.nPyramidFlips = 0;
    for (AtomPath& ring : mol->search.confRings) ring.flipFold = 0, ring.partner = -1;
    if (!mol->search.confRingsBuilt && buildMmRingList(mol) != 1) return kNoStructure;
    const int v = flipVerbosity(mol);

    if (bondFolds) {
        const int count = std::min(mol->bondCount, static_cast<int>(mol->bonds.size()));
        for (int b = 0; b < count; ++b) {
            MmBond& bond = mol->bonds[static_cast<size_t>(b)];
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
        if (atomCodes[i] < 0) {
            atomCodes[i] = -atomCodes[i];
            continue;
        }
        AtomPath& r = mol->search.confRings[static_cast<size_t>(ring)];
        mol->search.flipAtoms.push_back(i);
        r.flipFold = atomCodes[i];
        if (r.count() == 6) {
            const std::vector<int32_t>& a = r.atoms;
            if (atomCodes[a[3]] != 0 && atomCodes[a[1]] == 0 && atomCodes[a[2]] == 0 &&
                atomCodes[a[4]] == 0 && atomCodes[a[5]] == 0) {
                r.partner = findRingStartingAt(mol, a[3]);
                atomCodes[a[3]] = -atomCodes[a[3]];
            }
        }
    }
    mol->search.nRingFlips = static_cast<int32_t>(mol->search.flipAtoms.size());
    if (v > 1 && mol->search.nRingFlips) printMsg("Found %d ring flips\n", mol->search.nRingFlips);
    return 1;
}

}  // namespace zq::conformers
