// Adding one term's gradient and Hessian blocks into the molecule's gradient and sparse block store.
#include "mechanics/energy/bonded_kernels.h"
#include "mechanics/energy/hessian_store.h"

namespace zq::energy {

namespace {

void addDiagonal(MmForceField& ff, int atom, const double* block) {
    const double upper[6] = {block[0], block[1], block[2], block[4], block[5], block[8]};
    addHessianDiagonal(ff, atom, upper);
}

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
                addHessianBlock(*ff, atoms[e], atoms[f], block);
                continue;
            }
            if (f != e) {
                // One atom in two places of the term: both cross blocks belong to its diagonal.
                double sym[9];
                for (int r = 0; r < 3; ++r) {
                    for (int c = 0; c < 3; ++c) sym[3 * r + c] = block[3 * r + c] + block[3 * c + r];
                }
                addDiagonal(*ff, atoms[e], sym);
            } else {
                addDiagonal(*ff, atoms[e], block);
            }
        }
    }
}

void scatterTerm(int count, const int32_t* atoms, const double* grad, const double* hess, double* gradOut,
                 MmForceField* ff) {
    constexpr int kMaxAtoms = 4;
    static constexpr int kPoints[kMaxAtoms] = {0, 1, 2, 3};
    static constexpr double kOnes[kMaxAtoms] = {1.0, 1.0, 1.0, 1.0};
    scatterExpanded(count, atoms, kPoints, kOnes, count, grad, hess, gradOut, ff);
}

}  // namespace zq::energy
