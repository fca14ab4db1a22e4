// Cell-method routines that the engine does not call: diagnostics, the atom-level neighbour pair update and
// the atom-level cell kernel.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "runtime/messages.h"

namespace zq::nonbonded {

namespace {

// The atoms of a cell's list from head; at most n, so that a list that runs in a circle ends.
template <typename Visit>
void forCellAtoms(const MmCellGrid& grid, int head, int n, Visit&& visit) {
    int steps = 0;
    // An index outside 0 .. n - 1 ends the walk too, so a negative link serves as the end mark.
    for (int a = head; a >= 0 && a < n && steps < n; a = grid.nextAtom[static_cast<size_t>(a)], ++steps)
        visit(a);
}

}  // namespace

// The step of 0.5 is absolute, not a share of width: width 4 gives b = 4.0, 4.5 ... 19.5, which is
// 32 builds. A width that is zero, negative or NaN builds nothing.
void scanCellClassRanges(double width) {
    if (!(width > 0.0)) return;
    for (double b = width; b < 5.0 * width; b += 0.5)
        buildRelativeCellLists(width, -1.0, b, -1.0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               1);
}

// Walks cell offsets on a lattice of half widths and counts those too close for the ratio alpha.
// With width 2 and alpha 1, h = 1, d = 1.73 and reach = 5.19, so steps = 8 and offsets with D
// below 5.19 count.
void scanSeparationRatio(double width, double alpha) {
    const double h = 0.5 * width, d = 1.73 * h;
    const double reach = alpha * d + 2.0 * d;
    // reach / h comes to 1.73 * (alpha + 2), so this limit depends on alpha alone. It has to be
    // tested before the cast to int, which is undefined for NaN or an oversized value.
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
                // D - 2 * d is the gap between spheres of radius d around the two cells. For width
                // 2 and alpha 1, offset (5, 1, 0) has a gap of 1.639, below 1.73, and counts; (3,
                // 3, 3) has 1.736 and does not.
                if (alpha * d > D - 2.0 * d) {
                    ++count;
                    largest = std::max(largest, corner);
                } else {
                    bound = std::max(bound, std::max(0.0, D - 2.0 * d));
                }
            }
    printMsg(" Alpha = %5.2f %3d [%7.4f %7.4f]\n", alpha, count, largest, bound);
}

// Compares the pairs met in the grid with each atom's row in current, which is left unchanged. If
// atom 5 lists 7 and 9 and the walk meets 9 and 12, found grows by 2, pair 5-12 goes to added and
// 5-7 to vanished.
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
        // Inverse of the index formed for c below, which needs cellsPerLayer = nx * ny. With nx =
        // 4 and ny = 3, cell 18 gives x = 2, y = 1, z = 1, and 2 + 4 + 12 is 18 again.
        const int x = cell % grid.nx, y = (cell / grid.nx) % grid.ny, z = cell / grid.cellsPerLayer;
        partners.clear();
        excluded.clear();
        // Keys use keyBase as the row stride, so a set whose base is not above i has no row for
        // this atom.
        if (current.keyBase > i) zq::molecule::findAtomPairsOf(current, i, partners);
        if (ff.shortRangePairs.keyBase > i) zq::molecule::findAtomPairsOf(ff.shortRangePairs, i, excluded);
        seen.assign(partners.size(), 0);
        // The ranges are clipped at the grid's edges and do not wrap to the opposite side. A
        // listed pair whose atoms lie more than one cell apart is not met and so counts as
        // vanished.
        for (int cz = std::max(z - 1, 0); cz <= std::min(z + 1, grid.nz - 1); ++cz)
            for (int cy = std::max(y - 1, 0); cy <= std::min(y + 1, grid.ny - 1); ++cy)
                for (int cx = std::max(x - 1, 0); cx <= std::min(x + 1, grid.nx - 1); ++cx) {
                    const int c = cx + grid.nx * cy + grid.cellsPerLayer * cz;
                    for (int j = grid.firstAtom[static_cast<size_t>(c)]; j >= 0;
                         j = grid.nextAtom[static_cast<size_t>(j)]) {
                        if (j <= i || j >= nAtoms) continue;
                        // An excluded pair is left before it can be marked as seen, so one that
                        // current still lists ends up in vanished.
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

// Works one-sided: gradient and diagonal blocks are written for the atoms of head alone, and each
// pair gives half its energy. The other half comes when the partner's cell is run as head with
// this cell among its heads. The return value counts pairs as seen from head.
int calcNbCellAtomPairs(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                        const AtomPairSet& skip, const double* coords, const double* atomCharges,
                        const int32_t* vdwTypeOfAtom, const double* vdwPairR, const double* vdwPairEps,
                        const double* vdwTailCoeffs, int wantGradient, int wantHessian, double& elecEnergy,
                        double& vdwEnergy, double* gradient, double* diagBlocks, const MmForceField& ff) {
    const int n = static_cast<int>(std::min<size_t>(std::max(ff.nAtoms, 0), grid.nextAtom.size()));
    if (head < 0 || n == 0 || (nHeads > 0 && !heads) || !coords || !atomCharges || !vdwTypeOfAtom ||
        !vdwPairR || !vdwPairEps)
        return 0;
    const double vOn = vdwSwitchOn(ff), vOff = vdwCutoff(ff);
    const int nTypes = ff.nVdwClasses;
    const bool grad = wantGradient && gradient, hess = wantHessian && diagBlocks;
    int count = 0;
    double elec = 0.0, vdw = 0.0;
    std::vector<int> partners;
    forCellAtoms(grid, head, n, [&](int a) {
        partners.clear();
        if (skip.keyBase > a) zq::molecule::findAtomPairsOf(skip, a, partners);
        const double* xa = coords + 3 * static_cast<size_t>(a);
        for (int h = 0; h < nHeads; ++h) {
            forCellAtoms(grid, heads[h], n, [&](int l) {
                // An atom never meets itself (at the guard distance its Coulomb term would be ~1e18).
                if (l == a) return;
                // Pairs are stored under their lower atom: partners is row a and answers for l >
                // a, while a lower l needs a lookup in its own row.
                const bool skipped = l > a ? std::binary_search(partners.begin(), partners.end(), l)
                                           : zq::molecule::hasAtomPair(skip, l, a) != 0;
                if (skipped) return;
                ++count;
                const double* xl = coords + 3 * static_cast<size_t>(l);
                const double d[3] = {xa[0] - xl[0], xa[1] - xl[1], xa[2] - xl[2]};
                const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + kPairGuard;
                const double t = kCoulomb * atomCharges[a] * atomCharges[l] / r;
                // Value, first and second derivative by r; the van der Waals derivatives are added
                // to the last two, so that one projection serves both terms.
                double e[3] = {t, -t / r, 2.0 * t / (r * r)};
                if (r < vOff) {
                    const int ta = vdwTypeOfAtom[a], tl = vdwTypeOfAtom[l];
                    // Larger type first makes the index symmetric: types 3 and 7 of 10 give 7 + 10
                    // * 3 = 37 in either order.
                    const size_t p = static_cast<size_t>(std::max(ta, tl) + nTypes * std::min(ta, tl));
                    double v[3] = {0.0, 0.0, 0.0};
                    // Between vOn and vOff the tail form takes over, with the distance left to
                    // vOff as its argument; without tail coefficients v stays zero there.
                    if (r <= vOn)
                        vdwPairRadial(0, vdwPairR[p], vdwPairEps[p], r, v);
                    else if (vdwTailCoeffs)
                        vdwTailRadial(vdwTailCoeffs + 3 * p, vOff - r, v);
                    vdw += 0.5 * v[0];
                    for (int k = 1; k < 3; ++k) e[k] += v[k];
                }
                elec += 0.5 * t;
                const double over = e[1] / r;
                if (grad)
                    for (int k = 0; k < 3; ++k) gradient[3 * static_cast<size_t>(a) + k] += over * d[k];
                if (!hess) return;
                // The block is c * d * d^T + over * I, stored as xx, xy, xz, yy, yz, zz. For d =
                // (2, 0, 0) and t = 8, e[1] = -4 and e[2] = 4, so over = -2, c = 1.5, xx = 4 and
                // yy = zz = -2.
                const double c = (e[2] - over) / (r * r);
                double* b = diagBlocks + 6 * static_cast<size_t>(a);
                b[0] += c * d[0] * d[0] + over;
                b[1] += c * d[0] * d[1];
                b[2] += c * d[0] * d[2];
                b[3] += c * d[1] * d[1] + over;
                b[4] += c * d[1] * d[2];
                b[5] += c * d[2] * d[2] + over;
            });
        }
    });
    // The sums are added to the caller's totals, so these must be set before the first cell.
    elecEnergy += elec;
    vdwEnergy += vdw;
    return count;
}

}  // namespace zq::nonbonded
