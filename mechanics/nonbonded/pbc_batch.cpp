// Pair terms of the periodic fragment driver over a batch of atom pairs.
#include "mechanics/nonbonded/pbc_batch.h"

#include <cmath>

#include "mechanics/geometry/vector_clones.h"
#include "mechanics/nonbonded/nb_kernels.h"

namespace zq::nonbonded {

namespace {
constexpr double kCoulombBuffer = 0.05;  // Å
}  // namespace

// Four lanes where the processor has them, two elsewhere.
ZQ_AVX2_CLONES void bufferedPairTerms(
    size_t count, const double* __restrict x2, const double* __restrict qe, const double* __restrict rStar,
    const double* __restrict eps, double* __restrict elec, double* __restrict vdw,
    double* __restrict factor) {
    for (size_t j = 0; j < count; ++j) {
        const double r = std::sqrt(x2[j]) + kPairGuard;
        const double ib = 1.0 / (kCoulombBuffer + r);
        const double e = qe[j] * ib;
        const double rs = rStar[j];
        const double rs2 = rs * rs, rs7 = rs2 * rs2 * rs2 * rs;
        const double r2 = r * r, r6 = r2 * r2 * r2, r7 = r6 * r;
        const double inear = 1.0 / (0.07 * rs + r);
        const double t = rs * inear, t2 = t * t;
        const double a = t2 * t2 * t2 * t;
        const double iden = 1.0 / (0.12 * rs7 + r7);
        const double bb = 1.12 * rs7 * iden - 2.0;
        const double k = eps[j] * kBuffer147;
        const double da = -7.0 * a * inear;
        const double db = -1.12 * rs7 * 7.0 * r6 * iden * iden;
        elec[j] = e;
        vdw[j] = k * a * bb;
        factor[j] = (-e * ib + k * (da * bb + a * db)) / r;
    }
}

}  // namespace zq::nonbonded
