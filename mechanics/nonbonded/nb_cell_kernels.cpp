// Group-pair kernels of the cell method: one pair physics for touching, near-list, cell-list and grid pairs.
#include <algorithm>
#include <cmath>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/nonbonded/nb_cells.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "mechanics/nonbonded/nb_ranges.h"

namespace zq::nonbonded {

namespace {

// With this term the well at r = R is not exactly -eps: the 6-12 part gives -eps and the extra
// term adds eps/30, so the energy there is about -0.967 eps.
constexpr double kBuffer18 = 0.05 * 2.0 / 3.0;  // eps/30: weight of the 18th-power repulsion

// How a member treats its group pairs.
enum class PairMode {
    kTouch,    // never switched, no cut-off, full 6-12 for every atom pair
    kRegions,  // switched and cut at the group centres, three van der Waals regions
    kElec,     // switched and cut, electrostatics only
    kUncut,    // switched and cut, full 6-12 for every atom pair of a group pair within the cut-off
};

// Everything one kernel call needs, gathered once so that the pair loop reads plain pointers. It
// owns nothing: the force field, stores and coordinates must outlive it, and resizing a
// force-field table while a kernel runs would leave its pointers dangling. makeCtx fills it by
// position, so the order of the fields matters.
struct Ctx {
    const MmForceField& ff;
    const NbCellState& cs;
    const CellKernelStores& st;
    const double* x;
    const double* q;
    const int32_t* types;
    const double* pairR;
    const double* pairEps;
    // Three coefficients per class pair, or null when the table is too short. With null, atom
    // pairs beyond vOn get no van der Waals energy in kRegions mode.
    const double* tail;
    int nTypes;
    CellBox box;
    // Window of the switch, measured between group centres, so all atom pairs of a group pair
    // share one switch value.
    double on, off, on2, off2, width;
    // Bounds of the van der Waals regions, measured between atoms, unlike on and off.
    double vOn, vOff;
    bool frozenRule;
    // hess is set only together with grad, because the second derivatives are formed after the
    // gradient step of the same atom pair.
    bool grad, hess;
    PairMode mode;
};

// Checks the sizes of the tables that the pair loop indexes without bounds tests. Negative counts
// are clamped to zero first, and zero van der Waals classes count as not ready. The tail table is
// left out because makeCtx turns a short one into a null pointer.
bool tablesReady(const MmForceField& ff, const NbCellState& cs) {
    const size_t n = static_cast<size_t>(std::max(ff.nAtoms, 0));
    const size_t t = static_cast<size_t>(std::max(ff.nVdwClasses, 0));
    return cs.nGroups > 0 && cs.groupCentre.size() >= 3 * static_cast<size_t>(cs.nGroups) &&
           ff.atomCharge.size() >= n && ff.vdwClass.size() >= n && t > 0 && ff.vdwRTable.size() >= t * t &&
           ff.vdwEpsTable.size() >= t * t;
}

// Dereferences ff.cellState unconditionally, so ready() must have succeeded first.
Ctx makeCtx(const MmForceField& ff, const CellKernelStores& st, const double* coords, PairMode mode) {
    const NbCellState& cs = *ff.cellState;
    const size_t t = static_cast<size_t>(std::max(ff.nVdwClasses, 0));
    Ctx c{ff,
          cs,
          st,
          coords,
          ff.atomCharge.data(),
          ff.vdwClass.data(),
          ff.vdwRTable.data(),
          ff.vdwEpsTable.data(),
          ff.vdwPairTable.size() >= 3 * t * t ? ff.vdwPairTable.data() : nullptr,
          ff.nVdwClasses,
          cellBoxOf(ff),
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          false,
          false,
          false,
          mode};
    c.on = ff.nbRanges[kElecCutoff];
    c.off = ff.nbRanges[kElecCutoff2];
    c.on2 = c.on * c.on;
    c.off2 = c.off * c.off;
    c.width = c.off - c.on;
    c.vOn = ff.nbRanges[kVdwSwitchOn];
    c.vOff = ff.nbRanges[kVdwCutoff];
    c.frozenRule = (ff.molFlags & kMmFrozenAtoms) && ff.atomFree;
    c.grad = st.gradient != nullptr;
    c.hess = c.grad && st.hessian;
    return c;
}

// The six values are the upper triangle of a symmetric 3x3 block in the order xx, xy, xz, yy, yz,
// zz. Every six-value block in these kernels uses that order.
void addDiag(double* blocks, int a, const double h[6]) {
    double* b = blocks + 6 * static_cast<size_t>(a);
    for (int k = 0; k < 6; ++k) b[k] += h[k];
}

// Sparse store: diagonal block at the row's start, off-diagonal blocks found by a scan bounded by the row.
bool sparseRow(const MmForceField& ff, int a) {
    // A negative index becomes a huge unsigned value here and fails the size tests.
    const size_t ua = static_cast<size_t>(a);
    return ua < ff.pcgValueStart.size() && ua < ff.pcgRowCount.size() && ua < ff.pcgRowStart.size() &&
           ff.pcgValueStart[ua] >= 0;
}

// An atom's three rows are stored one after another, with only the upper triangle of the diagonal
// block. For m off-diagonal columns the rows hold 3 + 3m, 2 + 3m and 1 + 3m values. With m = 2, xx
// is at s, yy at s + 9 and zz at s + 17, 24 values in all.
void sparseDiag(const MmForceField& ff, double* v, int a, const double h[6]) {
    if (!sparseRow(ff, a)) return;
    const int32_t s = ff.pcgValueStart[static_cast<size_t>(a)], m = ff.pcgRowCount[static_cast<size_t>(a)];
    v[s] += h[0];
    v[s + 1] += h[1];
    v[s + 2] += h[2];
    v[s + 3 + 3 * m] += h[3];
    v[s + 4 + 3 * m] += h[4];
    v[s + 5 + 6 * m] += h[5];
}

void sparseOffDiag(const MmForceField& ff, double* v, int a, int b, const double h[6]) {
    // A pair is stored once, in the row of its lower atom. The block is symmetric, so exchanging
    // the atoms needs no transpose.
    if (a > b) std::swap(a, b);
    if (!sparseRow(ff, a)) return;
    const int32_t first = ff.pcgRowStart[static_cast<size_t>(a)], m = ff.pcgRowCount[static_cast<size_t>(a)];
    // The columns of the row occupy first + 1 to first + m. The end is also clamped to the last
    // element of pcgColumn, so a row count that is too large cannot read past it.
    const int32_t end = std::min<int64_t>(first + m, static_cast<int64_t>(ff.pcgColumn.size()) - 1);
    int32_t col = -1;
    for (int32_t k = first + 1; k <= end; ++k)
        if (ff.pcgColumn[static_cast<size_t>(k)] == b) {
            col = k - first - 1;
            break;
        }
    if (col < 0) return;  // the pattern lacks the pair: nothing to add it to
    const int32_t s = ff.pcgValueStart[static_cast<size_t>(a)];
    // The three pointers skip the diagonal values of their own row and all of the rows before it.
    // With m = 2 and col = 1 they are s + 6, s + 14 and s + 21.
    double* rx = v + s + 3 + 3 * col;
    double* ry = v + s + 5 + 3 * m + 3 * col;
    double* rz = v + s + 6 + 6 * m + 3 * col;
    // Subtracted because the mixed second derivative of a function of the distance is the negative
    // of the diagonal contribution.
    rx[0] -= h[0], rx[1] -= h[1], rx[2] -= h[2];
    ry[0] -= h[1], ry[1] -= h[3], ry[2] -= h[4];
    rz[0] -= h[2], rz[1] -= h[4], rz[2] -= h[5];
}

// Finds the 3x3 block of two atoms in the same group. Blocks are packed as the strict upper
// triangle, row by row: in a group of four, pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) get
// indices 0 to 5. Null comes back for a missing store, a negative group start or equal atoms, and
// then transposed is left unset.
double* groupBlock(const Ctx& c, int g, int m, int mp, bool& transposed) {
    const int32_t start = c.cs.groupBlockStart[static_cast<size_t>(g)];
    if (!c.st.groupBlocks || start < 0 || m == mp) return nullptr;
    transposed = m > mp;
    const int first = c.cs.groupFirst[static_cast<size_t>(g)];
    const int k = c.cs.groupLast[static_cast<size_t>(g)] - first + 1;
    const int p = std::min(m, mp) - first, qq = std::max(m, mp) - first;
    const size_t idx =
        static_cast<size_t>(start) + static_cast<size_t>(p * (k - 1) - p * (p - 1) / 2 + (qq - p - 1));
    return c.st.groupBlocks + 9 * idx;
}

// Adds a ⊗ b (row atom m, column atom mp) to the intra-group block of (m, mp).
void addOuterToGroupBlock(const Ctx& c, int g, int m, int mp, const double a[3], const double b[3]) {
    bool t = false;
    double* blk = groupBlock(c, g, m, mp, t);
    if (!blk) return;
    // The block is stored with the lower atom as its row. When m is the higher atom the transposed
    // product b ⊗ a is added instead.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) blk[3 * i + j] += t ? b[i] * a[j] : a[i] * b[j];
}

// Adds e S to the diagonal blocks of every atom of a group and to its intra-group blocks.
void addGroupSwitchBlocks(const Ctx& c, int g, const double sym[6]) {
    const int a0 = c.cs.groupFirst[static_cast<size_t>(g)], a1 = c.cs.groupLast[static_cast<size_t>(g)];
    if (c.st.diagBlocks)
        for (int a = a0; a <= a1; ++a) addDiag(c.st.diagBlocks, a, sym);
    const double full[9] = {sym[0], sym[1], sym[2], sym[1], sym[3], sym[4], sym[2], sym[4], sym[5]};
    for (int a = a0; a <= a1; ++a)
        for (int b = a + 1; b <= a1; ++b) {
            bool t = false;
            double* blk = groupBlock(c, g, a, b, t);
            // Here a < b always holds, so a null block means that the store or the group start is
            // missing. That applies to the whole group, and the loop can stop at once.
            if (!blk) return;
            for (int k = 0; k < 9; ++k) blk[k] += full[k];
        }
}

// One group pair: every atom pair of g and h. entryBlocks: near-list blocks of the entry, or null.
void evalGroupPair(const Ctx& c, int g, int h, bool filters, double* entryBlocks, CellKernelOut& acc) {
    const NbCellState& cs = c.cs;
    const size_t ug = static_cast<size_t>(g), uh = static_cast<size_t>(h);
    if (filters && excludedGroupPair(c.ff, cs, g, h)) return;
    // Only the first atom of each group is tested, so a group counts as frozen or free as a whole.
    if (c.frozenRule && c.ff.atomFree[cs.groupFirst[ug]] == 0 && c.ff.atomFree[cs.groupFirst[uh]] == 0)
        return;
    double D[3] = {cs.groupCentre[3 * ug] - cs.groupCentre[3 * uh],
                   cs.groupCentre[3 * ug + 1] - cs.groupCentre[3 * uh + 1],
                   cs.groupCentre[3 * ug + 2] - cs.groupCentre[3 * uh + 2]};
    double shift[3];
    // The periodic shift is chosen once from the centres and then added to every atom difference
    // below. Choosing it per atom pair could place atoms of one group in different images and make
    // the atom distances disagree with the switch distance.
    groupImageShift(c.box, D, shift);
    for (int k = 0; k < 3; ++k) D[k] += shift[k];
    double sw = 1.0, s1 = 0.0, s2 = 0.0, R = 0.0;
    bool switched = false;
    if (c.mode != PairMode::kTouch) {
        const double R2 = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
        // Within the inner radius sw stays 1 and its derivatives stay 0. Since any pair beyond
        // off2 returns first, the divisions by width below are not reached by finite distances
        // when on equals off.
        if (!(R2 <= c.on2)) {
            if (R2 > c.off2) return;
            switched = true;
            R = std::sqrt(R2);
            // t runs from -1 at on to +1 at off, and sw is a fifth-degree polynomial in it: 1 at t
            // = -1, 0.5 at t = 0 and 0 at t = +1. s1 and s2 are its first and second derivatives
            // in R, and both vanish at the two ends, so energy, force and curvature join smoothly.
            // At the midpoint s1 is -1.875 / width.
            const double t = 2.0 * (R - (c.on + 0.5 * c.width)) / c.width;
            const double t2 = t * t;
            sw = 0.5 + (-15.0 * t + 10.0 * t2 * t - 3.0 * t2 * t2 * t) * 0.0625;
            s1 = (30.0 * t2 - 15.0 - 15.0 * t2 * t2) * 0.125 / c.width;
            s2 = c.hess ? 0.25 * 60.0 * (t - t2 * t) / (c.width * c.width) : 0.0;
        }
    }
    const int g0 = cs.groupFirst[ug], g1 = cs.groupLast[ug], h0 = cs.groupFirst[uh], h1 = cs.groupLast[uh];
    const double invG = cs.groupInvSize[ug], invH = cs.groupInvSize[uh];
    // The monopole shift of the group pair is spread evenly over its atom pairs. Groups of 3 and 4
    // atoms give each of the 12 pairs one twelfth, so a full double loop adds it exactly once. It
    // is constant in the coordinates and therefore enters the energy but not the Coulomb
    // derivative.
    const double shiftE = kCoulomb * cs.groupCharge[ug] * cs.groupCharge[uh] / c.off * invG * invH;
    const bool elecOnly = c.mode == PairMode::kElec;
    const bool fullOnly = c.mode == PairMode::kTouch || c.mode == PairMode::kUncut;
    const size_t nAtoms = static_cast<size_t>(c.ff.nAtoms);
    // Switched pairs with Hessian: the per-group switch gradients σ and their second derivatives S.
    const bool switchHess = switched && c.hess && c.st.switchTerms;
    // A centre moves by 1/n of an atom's displacement, hence the inverse group sizes. The signs
    // differ because D points from h to g.
    double sigG[3] = {}, sigH[3] = {};
    if (switched)
        for (int k = 0; k < 3; ++k) {
            sigG[k] = s1 * D[k] / R * invG;
            sigH[k] = -s1 * D[k] / R * invH;
        }
    // Unswitched pairs assign their entry blocks, whereas switched pairs write none further down,
    // so the whole entry is cleared here.
    if (switched && entryBlocks && c.grad && c.st.nearBlocks)
        std::fill(entryBlocks, entryBlocks + 9 * static_cast<size_t>(g1 - g0 + 1) * (h1 - h0 + 1), 0.0);
    double eSum = 0.0;  // sum of e over the atom pairs with derivatives, for the switch's chain rule
    int pairIndex = -1;
    for (int j = g0; j <= g1; ++j) {
        const double* xj = c.x + 3 * static_cast<size_t>(j);
        const double qj = c.q[j];
        for (int k = h0; k <= h1; ++k) {
            // Advanced before any continue so that it keeps matching the block position (j - g0) *
            // (size of h) + (k - h0). With three atoms in h, the second atom of g and the first of
            // h give index 3.
            ++pairIndex;
            const double* xk = c.x + 3 * static_cast<size_t>(k);
            const double d[3] = {xj[0] - xk[0] + shift[0], xj[1] - xk[1] + shift[1],
                                 xj[2] - xk[2] + shift[2]};
            const double qq = qj * c.q[k];
            ++acc.pairCount;
            // A zero charge product adds nothing, but only where no monopole shift is owed either, so that a
            // group pair's energy is the same whichever class meets it.
            if (elecOnly && qq == 0.0 && shiftE == 0.0) continue;
            // The guard is added after the square root, so coincident atoms divide by the guard
            // and not by zero. The direction still comes from the unguarded d.
            const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + kPairGuard;
            const double u = 1.0 / r;
            const double ec = kCoulomb * qq * u;
            const double e = ec - shiftE;
            const double eEl = sw * e;
            double ev = 0.0, dv = 0.0, d2v = 0.0, coef = 0.0;
            if (!elecOnly) {
                const int ta = c.types[j], tb = c.types[k];
                // The smaller class selects the row, so both atom orders read the same element:
                // with five classes, types 3 and 1 give 3 + 5 * 1 = 8 either way.
                const size_t p = static_cast<size_t>(std::max(ta, tb) + c.nTypes * std::min(ta, tb));
                const double eps = c.pairEps[p];
                if (fullOnly || (r <= c.vOn && eps != 0.0)) {
                    // w is R/r, rho its 6th power and rho3 its 18th, which avoids any call to pow.
                    const double w = c.pairR[p] * u, w2 = w * w, rho = w2 * w2 * w2, rho3 = rho * rho * rho;
                    ev = eps * rho * (rho - 2.0) + kBuffer18 * eps * rho3;
                    // First and second derivatives in r of the energy above. The factor 342 is 18
                    // * 19, from differentiating the 18th power twice.
                    dv = -12.0 * eps * rho * (rho - 1.0) * u - 18.0 * kBuffer18 * eps * rho3 * u;
                    d2v = 12.0 * eps * rho * u * u * (13.0 * rho - 7.0) +
                          342.0 * kBuffer18 * eps * rho3 * u * u;
                    // coef carries no energy. It only marks that this pair has a van der Waals
                    // contribution, so the test before the gradient does not skip it when the
                    // electrostatic part is zero.
                    coef = eps;
                } else if (r < c.vOff && eps != 0.0 && c.tail) {
                    const double* a = c.tail + 3 * p;
                    // The tail table holds the polynomial a3 F^3 + a4 F^4 + a5 F^5, F = cut-off - r.
                    const double F = c.vOff - r;
                    // F shrinks as r grows, so dv changes sign against the derivative in F while
                    // d2v does not. With coefficients 1, 0, 0 and F = 0.5 this gives ev = 0.125,
                    // dv = -0.75 and d2v = 3. All three go to zero at the cut-off.
                    ev = F * F * F * (a[0] + F * (a[1] + F * a[2]));
                    dv = -F * F * (3.0 * a[0] + F * (4.0 * a[1] + 5.0 * F * a[2]));
                    d2v = F * (6.0 * a[0] + F * (12.0 * a[1] + 20.0 * F * a[2]));
                    coef = (a[0] != 0.0 || a[1] != 0.0 || a[2] != 0.0) ? F : 0.0;
                }
            }
            acc.elecEnergy += eEl;
            // The group switch scales only the electrostatic part; the van der Waals part fades
            // through its own atom-distance regions.
            acc.vdwEnergy += ev;
            // Each atom takes half of the pair energy, so the shares add up to the totals. The
            // array needs 2 * nAtoms elements: electrostatic shares first, van der Waals shares
            // after them.
            if (c.st.shares) {
                c.st.shares[j] += 0.5 * eEl;
                c.st.shares[k] += 0.5 * eEl;
                c.st.shares[nAtoms + j] += 0.5 * ev;
                c.st.shares[nAtoms + k] += 0.5 * ev;
            }
            if (!c.grad || (eEl == 0.0 && coef == 0.0)) continue;
            // G is the derivative of the pair energy in r at a fixed switch value. The part that
            // comes from the changing switch is added once per group pair after the loops.
            const double G = -sw * ec * u + dv;
            const double f = G * u;
            for (int a = 0; a < 3; ++a) {
                c.st.gradient[3 * static_cast<size_t>(j) + a] += f * d[a];
                c.st.gradient[3 * static_cast<size_t>(k) + a] -= f * d[a];
            }
            // Uses e before switching and with its shift, because the derivative of sw * e through
            // the centres is the switch gradient times exactly this e.
            if (switched) eSum += e;
            if (!c.hess) continue;
            if (!switched) {
                // Here sw is 1, so the plain second derivative suffices. The block is (G2 -
                // G/r)/r² times d dᵀ, plus G/r on the diagonal.
                const double G2 = 2.0 * ec * u * u + d2v;
                const double a = (G2 - G * u) * u * u, b = G * u;
                const double H[6] = {a * d[0] * d[0] + b, a * d[0] * d[1], a * d[0] * d[2],
                                     a * d[1] * d[1] + b, a * d[1] * d[2], a * d[2] * d[2] + b};
                if (entryBlocks) {
                    if (c.st.nearBlocks) {
                        // The entry holds the cross block between atom j and atom k, which is the
                        // negative of the diagonal contribution. It is assigned and not
                        // accumulated, so an entry must belong to one group pair only.
                        double* blk = entryBlocks + 9 * static_cast<size_t>(pairIndex);
                        const double full[9] = {H[0], H[1], H[2], H[1], H[3], H[4], H[2], H[4], H[5]};
                        for (int m = 0; m < 9; ++m) blk[m] = -full[m];
                    }
                    if (c.st.diagBlocks) {
                        addDiag(c.st.diagBlocks, j, H);
                        addDiag(c.st.diagBlocks, k, H);
                    }
                } else if (c.st.sparse && c.st.pcgValues) {
                    // The sparse store takes diagonal and cross blocks together. The branch after
                    // it, for callers with diagonal blocks alone, drops the cross block.
                    sparseDiag(c.ff, c.st.pcgValues, j, H);
                    sparseDiag(c.ff, c.st.pcgValues, k, H);
                    sparseOffDiag(c.ff, c.st.pcgValues, j, k, H);
                } else if (c.st.diagBlocks) {
                    addDiag(c.st.diagBlocks, j, H);
                    addDiag(c.st.diagBlocks, k, H);
                }
            } else if (switchHess) {
                // Electrostatic part only: s times the Coulomb block plus the cross terms with the switch.
                const double ecp = -ec * u, ec2 = 2.0 * ec * u * u;
                const double a = (ec2 - ecp * u) * u * u * sw, b = ecp * u * sw;
                // Gradient of the bare Coulomb term on each atom, without the factor sw, because
                // the product rule pairs it with the switch gradient.
                const double gj[3] = {ecp * u * d[0], ecp * u * d[1], ecp * u * d[2]};
                const double gk[3] = {-gj[0], -gj[1], -gj[2]};
                double Hj[6], Hk[6];
                const int idx[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
                for (int m = 0; m < 6; ++m) {
                    const int r0 = idx[m][0], r1 = idx[m][1];
                    const double base = a * d[r0] * d[r1] + (r0 == r1 ? b : 0.0);
                    // Product rule for sw * e on one atom: sw times the Coulomb block plus both
                    // mixed products, which keep the result symmetric. The term with the second
                    // derivative of sw needs the sum over all pairs and follows after the loops.
                    Hj[m] = base + sigG[r0] * gj[r1] + gj[r0] * sigG[r1];
                    Hk[m] = base + sigH[r0] * gk[r1] + gk[r0] * sigH[r1];
                }
                if (c.st.diagBlocks) {
                    addDiag(c.st.diagBlocks, j, Hj);
                    addDiag(c.st.diagBlocks, k, Hk);
                }
                // Every atom of the group moves the centre, so moving atom m changes the force on
                // atom j even though m is not in this pair. These products go to the intra-group
                // blocks.
                for (int m = g0; m <= g1; ++m)
                    if (m != j) addOuterToGroupBlock(c, g, m, j, sigG, gj);
                for (int m = h0; m <= h1; ++m)
                    if (m != k) addOuterToGroupBlock(c, h, m, k, sigH, gk);
            }
        }
    }
    if (!switched || !c.grad || eSum == 0.0) return;
    // All atoms of a group receive the same vector, since each shifts the centre equally. Doing
    // this once with eSum replaces a loop over the group for every atom pair.
    for (int m = g0; m <= g1; ++m)
        for (int a = 0; a < 3; ++a) c.st.gradient[3 * static_cast<size_t>(m) + a] += eSum * sigG[a];
    for (int m = h0; m <= h1; ++m)
        for (int a = 0; a < 3; ++a) c.st.gradient[3 * static_cast<size_t>(m) + a] += eSum * sigH[a];
    if (!switchHess) return;
    // e S for every atom of each group: S = (1/n²)[s'' D Dᵀ/R² + s' (I - D Dᵀ/R²)/R].
    for (int side = 0; side < 2; ++side) {
        // The sign of D cancels in the squared terms, so the two groups differ only in their size
        // factor.
        const double inv = side == 0 ? invG : invH;
        const double a = eSum * inv * inv * (s2 - s1 / R) / (R * R), b = eSum * inv * inv * s1 / R;
        const double S[6] = {a * D[0] * D[0] + b, a * D[0] * D[1], a * D[0] * D[2],
                             a * D[1] * D[1] + b, a * D[1] * D[2], a * D[2] * D[2] + b};
        addGroupSwitchBlocks(c, side == 0 ? g : h, S);
    }
}

// Pairs every group in the chain at head with every group in each listed chain. A chain follows
// nextAtom, whose indices are used as group numbers here, and ends at a negative value. Index
// order is not checked here. The result replaces out, so a caller that visits several cells has to
// add up the results itself.
void runCellList(const Ctx& c, const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                 CellKernelOut& out) {
    if (head < 0) return;
    CellKernelOut acc;
    for (int l = 0; l < nHeads; ++l) {
        if (heads[l] < 0) continue;
        for (int g = head; g >= 0; g = grid.nextAtom[static_cast<size_t>(g)])
            for (int h = heads[l]; h >= 0; h = grid.nextAtom[static_cast<size_t>(h)])
                evalGroupPair(c, g, h, true, nullptr, acc);
    }
    out = acc;
}

// Evaluates a stored set of group pairs, each packed as g * keyBase + h: with base 1000, key 12034
// means groups 12 and 34. The exclusion filter is off because the set itself decides which pairs
// count.
void runTouch(const AtomPairSet& set, const Ctx& c, CellKernelOut& out) {
    CellKernelOut acc;
    // Avoids a division by zero when the set has no base.
    const int64_t base = set.keyBase > 0 ? set.keyBase : 1;
    for (int32_t k = 0; k < set.count; ++k) {
        const int64_t key = set.keys[static_cast<size_t>(k)];
        const int g = static_cast<int>(key / base), h = static_cast<int>(key % base);
        if (g < 0 || h < 0 || g >= c.cs.nGroups || h >= c.cs.nGroups) continue;
        evalGroupPair(c, g, h, false, nullptr, acc);
    }
    out = acc;
}

// Walks the near list row by row. Selector 1 keeps entries whose nearGroupOff is zero, 2 keeps
// those where it is nonzero, and other values take both. The row starts need one element more than
// there are rows.
void runNear(int selector, const Ctx& c, double* blocks, CellKernelOut& out) {
    CellKernelOut acc;
    const MmForceField& ff = c.ff;
    for (int row = 0; row < ff.nearGroupRows; ++row) {
        const int g = ff.nearGroupOwner[static_cast<size_t>(row)];
        for (int e = ff.nearGroupRowStart[static_cast<size_t>(row)];
             e < ff.nearGroupRowStart[static_cast<size_t>(row) + 1]; ++e) {
            const bool touching = ff.nearGroupOff[static_cast<size_t>(e)] != 0;
            if ((selector == 1 && touching) || (selector == 2 && !touching)) continue;
            // nearGroupBlock counts 3x3 blocks, hence the factor 9. It addresses the first atom
            // pair of the entry, and evalGroupPair steps on from there.
            double* entry = blocks
                                ? blocks + 9 * static_cast<size_t>(ff.nearGroupBlock[static_cast<size_t>(e)])
                                : nullptr;
            evalGroupPair(c, g, ff.nearGroupPartner[static_cast<size_t>(e)], false, entry, acc);
        }
    }
    out = acc;
}

void runGrid(const Ctx& c, const MmCellGrid& grid, CellKernelOut& out) {
    CellKernelOut acc;
    const int nCells = grid.nx * grid.ny * grid.nz;
    int cells[kShellCellsMax];
    for (int cell = 0; cell < nCells && static_cast<size_t>(cell) < grid.firstAtom.size(); ++cell) {
        // Visiting half of the neighbour shell lets each cell pair be met from one side only.
        const int nShell = halfShellCells(grid, c.box.periodic, cell, cells);
        for (int m = grid.firstAtom[static_cast<size_t>(cell)]; m >= 0;
             m = grid.nextAtom[static_cast<size_t>(m)])
            for (int s = 0; s < nShell; ++s)
                for (int p = grid.firstAtom[static_cast<size_t>(cells[s])]; p >= 0;
                     p = grid.nextAtom[static_cast<size_t>(p)]) {
                    // Shell position 0 is treated as the cell itself, where both chains are the
                    // same, so lower partners are skipped to avoid counting a pair twice. The case
                    // p == m passes this test and is left to the filters in evalGroupPair.
                    if (s == 0 && p < m) continue;
                    evalGroupPair(c, m, p, true, nullptr, acc);
                }
    }
    out = acc;
}

// Common entry check. On failure it clears out, so the caller reads zero energies and not values
// from an earlier call.
bool ready(const MmForceField& ff, const double* coords, CellKernelOut& out) {
    if (!coords || !ff.cellState || !tablesReady(ff, *ff.cellState)) {
        out = CellKernelOut{};
        return false;
    }
    return true;
}

}  // namespace

void calcNbTouchGroups(const AtomPairSet& groupPairs, const double* coords, const CellKernelStores& st,
                       CellKernelOut& out, const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    runTouch(groupPairs, makeCtx(ff, st, coords, PairMode::kTouch), out);
}

// The stores, not the function name, decide what is computed: second derivatives appear only if st
// asks for them. The same holds for the other forwarding variants below.
void calcNbTouchGroupsHess(const AtomPairSet& groupPairs, const double* coords, const CellKernelStores& st,
                           CellKernelOut& out, const MmForceField& ff) {
    calcNbTouchGroups(groupPairs, coords, st, out, ff);
}

void calcNbTouchGroupsAtom(const AtomPairSet& groupPairs, const double* coords, const CellKernelStores& st,
                           CellKernelOut& out, const MmForceField& ff) {
    calcNbTouchGroups(groupPairs, coords, st, out, ff);
}

void calcNbNearGroups(int selector, const double* coords, const CellKernelStores& st, CellKernelOut& out,
                      const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    // Works on a copy so that the caller's stores keep their Hessian flags while this call
    // computes energy and gradient only.
    CellKernelStores plain = st;
    plain.hessian = 0;
    plain.nearBlocks = 0;
    runNear(selector, makeCtx(ff, plain, coords, PairMode::kRegions), nullptr, out);
}

// The force field is not const because the cross blocks are written into its nearGroupBlocks. If
// they are not requested or not allocated, a null pointer is passed and evalGroupPair uses the
// sparse or diagonal store instead.
void calcNbNearGroupsHess(int selector, const double* coords, const CellKernelStores& st, CellKernelOut& out,
                          MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    const bool blocks = st.nearBlocks && !ff.nearGroupBlocks.empty();
    runNear(selector, makeCtx(ff, st, coords, PairMode::kRegions),
            blocks ? ff.nearGroupBlocks.data() : nullptr, out);
}

void calcNbNearCells(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads, const double* coords,
                     const CellKernelStores& st, CellKernelOut& out, const MmForceField& ff) {
    // An empty cell returns before the readiness check and leaves out untouched, unlike a failed
    // check, which clears it. The electrostatic variant below does the same.
    if (head < 0) return;
    if (!ready(ff, coords, out)) return;
    runCellList(makeCtx(ff, st, coords, PairMode::kRegions), grid, head, heads, nHeads, out);
}

void calcNbNearCellsHess(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                         const double* coords, const CellKernelStores& st, CellKernelOut& out,
                         const MmForceField& ff) {
    calcNbNearCells(grid, head, heads, nHeads, coords, st, out, ff);
}

// Same walk as calcNbNearCells but without van der Waals terms, so it fits only cells whose atoms
// lie beyond the van der Waals cut-off.
void calcNbElecCells(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads, const double* coords,
                     const CellKernelStores& st, CellKernelOut& out, const MmForceField& ff) {
    if (head < 0) return;
    if (!ready(ff, coords, out)) return;
    runCellList(makeCtx(ff, st, coords, PairMode::kElec), grid, head, heads, nHeads, out);
}

void calcNbElecCellsHess(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                         const double* coords, const CellKernelStores& st, CellKernelOut& out,
                         const MmForceField& ff) {
    calcNbElecCells(grid, head, heads, nHeads, coords, st, out, ff);
}

void calcNbElecCellsAtom(const MmCellGrid& grid, int head, const int32_t* heads, int nHeads,
                         const double* coords, const CellKernelStores& st, CellKernelOut& out,
                         const MmForceField& ff) {
    calcNbElecCells(grid, head, heads, nHeads, coords, st, out, ff);
}

void calcNbGrid(const MmCellGrid& grid, const double* coords, const CellKernelStores& st, CellKernelOut& out,
                const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    CellKernelStores plain = st;
    plain.hessian = 0;
    runGrid(makeCtx(ff, plain, coords, PairMode::kRegions), grid, out);
}

void calcNbGridHess(const MmCellGrid& grid, const double* coords, const CellKernelStores& st,
                    CellKernelOut& out, const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    runGrid(makeCtx(ff, st, coords, PairMode::kRegions), grid, out);
}

// Differs from calcNbGridHess in the van der Waals part alone: the full form applies at every atom
// distance, while the group switch and cut-off still act on the centres.
void calcNbGridHessUncut(const MmCellGrid& grid, const double* coords, const CellKernelStores& st,
                         CellKernelOut& out, const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    runGrid(makeCtx(ff, st, coords, PairMode::kUncut), grid, out);
}

void calcNbPartialEnergy(const AtomPairSet& groupPairs, const double* coords, int wantGradient,
                         double* gradient, double* shares, CellKernelOut& out, const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    CellKernelStores st;
    // A null gradient makes the kernel stop after the energies and shares. A non-null shares array
    // must hold 2 * nAtoms values, and they are added to what it already contains.
    st.gradient = wantGradient ? gradient : nullptr;
    st.shares = shares;
    runTouch(groupPairs, makeCtx(ff, st, coords, PairMode::kTouch), out);
}

void calcNbPartialEnergy2(int selector, const double* coords, int wantGradient, double* gradient,
                          double* shares, CellKernelOut& out, const MmForceField& ff) {
    if (!ready(ff, coords, out)) return;
    CellKernelStores st;
    st.gradient = wantGradient ? gradient : nullptr;
    st.shares = shares;
    // The near list is evaluated in touch mode, so neither the switch nor any cut-off applies, in
    // contrast to calcNbNearGroups on the same entries.
    runNear(selector, makeCtx(ff, st, coords, PairMode::kTouch), nullptr, out);
}

}  // namespace zq::nonbonded
