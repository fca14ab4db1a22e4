// Adding one term's gradient and Hessian blocks into the molecule's gradient and sparse block store.
#include <algorithm>

#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/hessian_store.h"

namespace zq::energy {

namespace {

// The block store of a record checked once per term (or once per list by the walker, storeReady): the
// adders below then reach the rows directly.
class StoreAccess {
  public:
    explicit StoreAccess(MmForceField& ff, bool storeReady = false)
        : ff_(ff), held_(storeReady || hasHessianStore(ff) != 0), values_(ff.pcgValues.data()) {}

    // Adds the upper triangle of a symmetric 3x3 block to atom i's diagonal.
    void addDiagonal(int i, const double* block) {
        if (!held_ || i < 0 || i >= ff_.nAtoms) return;
        const int32_t a = ff_.pcgRowCount[i], s = ff_.pcgValueStart[i];
        const int32_t y = hessRowYStart(s, a), z = hessRowZStart(s, a);
        values_[s] += block[0];
        values_[s + 1] += block[1];
        values_[s + 2] += block[2];
        values_[y] += block[4];
        values_[y + 1] += block[5];
        values_[z] += block[8];
    }

    // Adds block b (rows = axes of i, row r at b + r * stride) of the pair (i, j), i != j, when the pattern
    // holds it.
    void addBlock(int i, int j, const double* b, int stride = 3) {
        const int lo = std::min(i, j), hi = std::max(i, j);
        if (!held_ || lo < 0 || hi >= ff_.nAtoms || lo == hi) return;
        const int32_t rowStart = ff_.pcgRowStart[lo];
        const int32_t* begin = ff_.pcgColumn.data() + rowStart + 1;
        const int32_t* end = begin + ff_.pcgRowCount[lo];
        // Columns ascend; where the row holds consecutive atoms (every pair of a drug-sized molecule is in
        // the pattern) the partner sits at its offset from the first, which one comparison confirms.
        const int64_t guess = int64_t{hi} - (begin < end ? *begin : hi);
        const int32_t* at = guess >= 0 && guess < end - begin && begin[guess] == hi
                                ? begin + guess
                                : std::lower_bound(begin, end, hi);
        if (at == end || *at != hi) return;
        const int32_t k = static_cast<int32_t>(at - ff_.pcgColumn.data()) - rowStart;
        const int32_t a = ff_.pcgRowCount[lo], s = ff_.pcgValueStart[lo];
        double* rows[3] = {values_ + s + 3 * k, values_ + s + 3 * a + 3 * k + 2,
                           values_ + s + 6 * a + 3 * k + 3};
        if (i < j) {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) rows[r][c] += b[stride * r + c];
        } else {
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) rows[c][r] += b[stride * r + c];
        }
    }

  private:
    MmForceField& ff_;
    bool held_;
    double* values_;
};

}  // namespace

void scatterExpanded(int count, const int32_t* atoms, const int* points, const double* weights,
                     int pointCount, const double* grad, const double* hess, double* gradOut,
                     MmForceField* ff) {
    if (gradOut && grad) {
        for (int e = 0; e < count; ++e) {
            for (int c = 0; c < 3; ++c) gradOut[3 * atoms[e] + c] += weights[e] * grad[3 * points[e] + c];
        }
    }
    if (!ff || !hess) return;
    StoreAccess store(*ff);
    const int n = 3 * pointCount;
    for (int e = 0; e < count; ++e) {
        for (int f = e; f < count; ++f) {
            const double w = weights[e] * weights[f];
            const int pe = points[e];
            const int pf = points[f];
            double block[9];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) block[3 * r + c] = w * hess[(3 * pe + r) * n + 3 * pf + c];
            }
            if (atoms[e] != atoms[f]) {
                store.addBlock(atoms[e], atoms[f], block);
                continue;
            }
            if (f != e) {
                // One atom in two places of the term: both cross blocks belong to its diagonal.
                double sym[9];
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) sym[3 * r + c] = block[3 * r + c] + block[3 * c + r];
                }
                store.addDiagonal(atoms[e], sym);
            } else {
                store.addDiagonal(atoms[e], block);
            }
        }
    }
}

MmForceField* readyHessianStore(MmForceField* ff) {
    return ff && hasHessianStore(*ff) ? ff : nullptr;
}

namespace {

// scatterTerm for Count atoms, a constant here so the loops unroll (each element gets the same single
// addition). Distinct atoms have weights of one: the blocks go in straight from the term's Hessian, the
// same sums as the expanded form without its copies (a product with 1.0 is exact).
template <int Count>
void scatterCount(const int32_t* atoms, const double* grad, const double* hess, double* gradOut,
                  MmForceField* ff, bool storeReady) {
    static constexpr int kPoints[4] = {0, 1, 2, 3};
    static constexpr double kOnes[4] = {1.0, 1.0, 1.0, 1.0};
    bool distinct = true;
    for (int e = 0; e < Count; ++e)
        for (int f = e + 1; f < Count; ++f) distinct = distinct && atoms[e] != atoms[f];
    if (!distinct) {
        scatterExpanded(Count, atoms, kPoints, kOnes, Count, grad, hess, gradOut, ff);
        return;
    }
    if (gradOut && grad)
        for (int e = 0; e < Count; ++e)
            for (int c = 0; c < 3; ++c) gradOut[3 * atoms[e] + c] += grad[3 * e + c];
    if (!ff || !hess) return;
    StoreAccess store(*ff, storeReady);
    constexpr int n = 3 * Count;
    for (int e = 0; e < Count; ++e) {
        const double* he = hess + 3 * e * n + 3 * e;
        const double diag[9] = {he[0],     he[1],     he[2],         he[n],        he[n + 1],
                                he[n + 2], he[2 * n], he[2 * n + 1], he[2 * n + 2]};
        store.addDiagonal(atoms[e], diag);
        for (int f = e + 1; f < Count; ++f) store.addBlock(atoms[e], atoms[f], hess + 3 * e * n + 3 * f, n);
    }
}

}  // namespace

void scatterTerm(int count, const int32_t* atoms, const double* grad, const double* hess, double* gradOut,
                 MmForceField* ff, bool storeReady) {
    switch (count) {
        case 1: return scatterCount<1>(atoms, grad, hess, gradOut, ff, storeReady);
        case 2: return scatterCount<2>(atoms, grad, hess, gradOut, ff, storeReady);
        case 3: return scatterCount<3>(atoms, grad, hess, gradOut, ff, storeReady);
        case 4: return scatterCount<4>(atoms, grad, hess, gradOut, ff, storeReady);
        default: return;  // more than four atoms: not a term of these kernels
    }
}

}  // namespace zq::energy
