// Electrostatic smoothing coefficients and the van der Waals tail fits.
#include "mechanics/nonbonded/nb_smoothing.h"

#include <cmath>

#include "mechanics/geometry/dense_solve.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::nonbonded {

namespace {

// The conditions at rOff give the coefficients in closed form: the zero second derivative ties e
// to d, the zero slope then fixes d, and the zero energy fixes B. The code needs d first because e
// and B are built from it. For rOn 8, rOff 10 and delta 0, span is 2 and r is 10, so d =
// 0.0028333, e = -0.26471 and B = 0.11067.
void setSmoothing(double rOn, double rOff, double delta, bool off, MmForceField& ff) {
    if (off) {
        // Entries 0 and 1 keep what they held before, so they mean nothing in this state.
        ff.chargeSmooth[2] = 0.0;
        return;
    }
    const double r = rOff + delta;
    const double span = rOff - rOn;
    // Written as a negation so that a NaN span also lands here; d and e below divide by span.
    if (!(span > 0.0)) {
        // No switching region: only the shift, so the energy still ends at zero.
        ff.chargeSmooth[0] = 0.0;
        ff.chargeSmooth[1] = 0.0;
        ff.chargeSmooth[2] = 1.0 / r;
        return;
    }
    const double d = (1.0 + (2.0 / 3.0) * span / r) / (span * span * r * r);
    const double e = -(1.0 + 1.0 / (3.0 * d * span * r * r * r)) / (2.0 * span);
    const double b = 1.0 / r + d * span * span * span * (1.0 + e * span);
    if (mmPrintLevel(&ff) >= 4 && 6.0 * d > 6.0 / (r * r * r))
        printMsg(
            "\ns The force constant in the smoothed electrstatic potential\n has an inflexion point.\n\n");
    ff.chargeSmooth[0] = d;
    ff.chargeSmooth[1] = e;
    ff.chargeSmooth[2] = b;
}

}  // namespace

void setBufferedChargeSmoothing(double rOn, double rOff, MmForceField& ff) {
    setSmoothing(rOn, rOff, 0.05, rOn > 1e32, ff);
}

void setChargeSmoothing(double rOn, double rOff, MmForceField& ff) {
    setSmoothing(rOn, rOff, 0.0, rOn >= 1e32, ff);
}

int checkVdwSwitching(const double values[3], double out[3], int printLevel, double rSwitch, double rCut) {
    const double c = rCut - rSwitch;
    const double c2 = c * c, c3 = c2 * c, c4 = c3 * c, c5 = c4 * c;
    // Rows: P, dP/dr, d2P/dr2 at rSwitch; columns: a3, a4, a5 (row-major).
    double a[9] = {c3, c4, c5, -3.0 * c2, -4.0 * c3, -5.0 * c4, 6.0 * c, 12.0 * c2, 20.0 * c3};
    // Holds the right-hand side going in and the solution coming out.
    double x[3] = {values[0], values[1], values[2]};
    int pivots[3];
    const bool solved = zq::geometry::solveSmallDense(3, a, x, pivots);
    // Three zero values solve to a3 = 0 and end here with a zero tail. The 0 returned therefore
    // does not prove that a tail was fitted.
    if (!solved || !(x[0] * x[0] > 1e-20)) {
        if (printLevel > 3) {
            printMsg("WARNING: Switching function is degenerate\n");
            printMsg("         Derivatives will be discontinous\n");
        }
        out[0] = out[1] = out[2] = 0.0;
        return 0;
    }
    const double a3 = x[0], a4 = x[1], a5 = x[2];
    out[0] = a3;
    out[1] = a4;
    out[2] = a5;
    if (a5 == 0.0) return 0;  // the roots below need a quintic term

    int result = 0;
    // P' = t^2 (3 a3 + 4 a4 t + 5 a5 t^2); the roots are divided by c, so 0 is rCut and 1 is
    // rSwitch. For values (1, 0, 0) and c = 2 the tail is (1.25, -0.9375, 0.1875), disc is 0 and
    // both roots are 1, an end point that does not count.
    const double disc = 16.0 * a4 * a4 - 60.0 * a3 * a5;
    if (disc >= 0.0) {
        const double root = std::sqrt(disc);
        const double up = (root - 4.0 * a4) / (10.0 * a5 * c), um = (-4.0 * a4 - root) / (10.0 * a5 * c);
        if (up > 0.0 && up < 1.0) {
            if (printLevel > 2) printMsg("WARNING: VdW Switching function has extrema\n");
            result = 1;
        } else if (um > 0.0 && um < 1.0) {
            if (printLevel > 2) printMsg("WARNING: Switching function has extrema\n");
            result = 1;
        }
    }
    // The same test on P'' = t (6 a3 + 12 a4 t + 20 a5 t^2). The example above gives disc2 =
    // 14.0625 and roots 1 and 0.5; the second lies inside, so the result is 1.
    const double disc2 = 144.0 * a4 * a4 - 480.0 * a3 * a5;
    if (disc2 >= 0.0) {
        const double root = std::sqrt(disc2);
        const double vp = (root - 12.0 * a4) / (40.0 * a5 * c), vm = (-12.0 * a4 - root) / (40.0 * a5 * c);
        if (vp > 0.0 && vp < 1.0) {
            if (printLevel > 3) printMsg("WARNING: Switching derivatives (2) have extrema\n");
            result = 1;
        } else if (vm > 0.0 && vm < 1.0) {
            if (printLevel > 3) printMsg("WARNING: Switching derivatives (1) have extrema\n");
            result = 1;
        }
    }
    return result;
}

void buildVdwPairTable(int nTypes, const double* pairR, const double* pairEps, double* tail, double rSwitch,
                       double rCut, const MmForceField& ff) {
    if (nTypes <= 0 || !pairR || !pairEps || !tail) return;
    const int code = ff.molecule ? ff.molecule->options.forceFieldCode : 10;
    for (int i = 0; i < nTypes; ++i) {
        for (int j = i; j < nTypes; ++j) {
            // Smaller class first: with 10 types, classes 2 and 5 use cell 25 and tail entries 75
            // to 77. Cells with i > j are never written, so a reader has to order the classes the
            // same way.
            const int p = i * nTypes + j;
            double e[3];
            vdwPairRadial(code, pairR[p], pairEps[p], rSwitch, e);
            checkVdwSwitching(e, tail + 3 * static_cast<size_t>(p), mmPrintLevel(&ff), rSwitch, rCut);
        }
    }
}

}  // namespace zq::nonbonded
