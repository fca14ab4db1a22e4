// Cell-method diagnostics and the atom-level neighbour pair update of the cell grid.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/nonbonded/nb_cells.h"
#include "runtime/messages.h"

namespace zq::nonbonded {

void scanCellClassRanges(double width) {
    if (!(width > 0.0)) return;
    for (double b = width; b < 5.0 * width; b += 0.5)
        buildRelativeCellLists(width, -1.0, b, -1.0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               1);
}

void scanSeparationRatio(double width, double alpha) {
    const double h = 0.5 * width, d = 1.73 * h;
    const double reach = alpha * d + 2.0 * d;
    if (!(h > 0.0) || !std::isfinite(reach / h) || reach / h > 1e3) {
        printMsg(" Alpha = %5.2f %3d [%7.4f %7.4f]\n", alpha, 0, 0.0, 0.0);
        return;
    }
    const int steps = static_cast<int>(reach / h) + 3;
    int count = 0;
    double largest = 0.0, bound = 0.0;
    for (int z = -steps; z <= steps; ++z)
        for (int y = -steps; y <= steps; ++y)
            for (int x = -steps; x <= steps; ++x) {
                const double D = h * std::sqrt(static_cast<double>(x * x + y * y + z * z));
                // Farthest corner pair of two cells of half-width h whose centres lie D apart.
                const double corner = D + 2.0 * d;
                if (alpha * d > D - 2.0 * d) {
                    ++count;
                    largest = std::max(largest, corner);
                } else {
                    bound = std::max(bound, std::max(0.0, D - 2.0 * d));
                }
            }
    printMsg(" Alpha = %5.2f %3d [%7.4f %7.4f]\n", alpha, count, largest, bound);
}

int updateCellNeighbourPairs(int nAtoms, const AtomPairSet& current, AtomPairSet& vanished,
                             AtomPairSet& added, const MmCellGrid& grid, const MmForceField& ff) {
    const int nCells = grid.nx * grid.ny * grid.nz;
    if (nAtoms <= 0 || nCells <= 0 || grid.itemCell.size() < static_cast<size_t>(nAtoms) ||
        grid.nextAtom.size() < static_cast<size_t>(nAtoms) ||
        grid.firstAtom.size() < static_cast<size_t>(nCells))
        return 0;
    int found = 0;
    std::vector<int> partners, excluded;
    std::vector<char> seen;
    for (int i = 0; i < nAtoms; ++i) {
        const int cell = grid.itemCell[static_cast<size_t>(i)];
        if (cell < 0 || cell >= nCells) continue;
        const int x = cell % grid.nx, y = (cell / grid.nx) % grid.ny, z = cell / grid.cellsPerLayer;
        partners.clear();
        excluded.clear();
        if (current.keyBase > i) zq::molecule::findAtomPairsOf(current, i, partners);
        if (ff.shortRangePairs.keyBase > i) zq::molecule::findAtomPairsOf(ff.shortRangePairs, i, excluded);
        seen.assign(partners.size(), 0);
        for (int cz = std::max(z - 1, 0); cz <= std::min(z + 1, grid.nz - 1); ++cz)
            for (int cy = std::max(y - 1, 0); cy <= std::min(y + 1, grid.ny - 1); ++cy)
                for (int cx = std::max(x - 1, 0); cx <= std::min(x + 1, grid.nx - 1); ++cx) {
                    const int c = cx + grid.nx * cy + grid.cellsPerLayer * cz;
                    for (int j = grid.firstAtom[static_cast<size_t>(c)]; j >= 0;
                         j = grid.nextAtom[static_cast<size_t>(j)]) {
                        if (j <= i || j >= nAtoms) continue;
                        if (std::binary_search(excluded.begin(), excluded.end(), j)) continue;
                        ++found;
                        const auto it = std::lower_bound(partners.begin(), partners.end(), j);
                        if (it != partners.end() && *it == j)
                            seen[static_cast<size_t>(it - partners.begin())] = 1;
                        else
                            zq::molecule::addAtomPair(added, i, j);
                    }
                }
        for (size_t k = 0; k < partners.size(); ++k)
            if (!seen[k]) zq::molecule::addAtomPair(vanished, i, partners[k]);
    }
    return found;
}

}  // namespace zq::nonbonded
