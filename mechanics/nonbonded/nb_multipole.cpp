// Multipole expansions of the oct-tree: tables, solid harmonics, translations, upward pass, local evaluation.
#include "mechanics/nonbonded/nb_multipole.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>

#include "runtime/messages.h"
#include "mechanics/geometry/units.h"

namespace zq::nonbonded {

namespace {

using Complex = std::complex<double>;

using zq::units::kCoulomb;
constexpr double kTiny2 = 2e-16;             // Å^2, below it a vector has no direction
constexpr double kWeightFloor = 2e-8;        // added to q^2 so that small charges still weigh
// A child that counts adds at least kWeightFloor (2e-8) to the parent's sum, so a sum below this
// limit means that no child had charged atoms.
constexpr double kParentWeightMin = 2e-9;
constexpr int kFull = (kMultipoleDegree + 1) * (kMultipoleDegree + 1);  // orders -l..l of every degree

// Process-wide, filled once before any evaluation reads it.
MultipoleTables gTables;
std::once_flag gTablesOnce;

// Triangular index for 0 <= m <= l, e.g. (3, 2) -> 6 + 2 = 8. Negative orders have no slot here.
int stored(int l, int m) {
    return l * (l + 1) / 2 + m;
}
// Degree l fills slots l*l to l*l + 2l, with order 0 in the middle, e.g. (2, -1) -> 5.
int full(int l, int m) {
    return l * l + l + m;
}

// Internally the scaled harmonics R~(l, m) = r^l P(l, m) e^(imφ) / (l+m)! are used, for which the addition
// theorem is a plain convolution: R~(l,m)(a + b) = Σ R~(j,k)(a) R~(l-j, m-k)(b). They relate to the stored
// ones by R~ = conj(R) |A|, so a multipole is M~ = conj(M) |A| and a local expansion L~ = L / |A|; with the
// irregular I~(l, m) = (l-m)! P(l, m) e^(imφ) / r^(l+1) the potential of M~ is Σ conj(M~) I~ and that of L~
// is Σ L~ R~ (all orders).
double absA(int i) {
    // Needs the tables filled: before that the entry is 0 and the divisions by it give infinities,
    // so the public functions call initMultipoleTables first.
    return std::fabs(gTables.a[i]);
}

// Fills all orders from the stored non-negative ones: X(l, -m) = (-1)^m conj(X(l, m)).
void unfold(const Complex* half, Complex* all) {
    for (int l = 0; l <= kMultipoleDegree; ++l)
        for (int m = 0; m <= l; ++m) {
            const Complex c = half[stored(l, m)];
            all[full(l, m)] = c;
            // For m = 0 this overwrites the slot just written with its conjugate, which changes
            // nothing of note because order-0 coefficients are real up to rounding.
            all[full(l, -m)] = (m & 1) ? -std::conj(c) : std::conj(c);
        }
}

// The stored norm times |A| is 1 / (l+m)!, which is the factor of R~, so one multiplication and a
// conjugation convert between the two conventions.
void scaledRegular(const double d[3], Complex* all) {
    double r[kMultipoleReals];
    calcSolidHarmonics(r, d[0], d[1], d[2]);
    Complex half[kMultipoleTerms];
    for (int i = 0; i < kMultipoleTerms; ++i) half[i] = std::conj(Complex(r[2 * i], r[2 * i + 1])) * absA(i);
    unfold(half, all);
}

void toScaledMultipole(const double* in, Complex* all) {
    Complex half[kMultipoleTerms];
    for (int i = 0; i < kMultipoleTerms; ++i)
        half[i] = std::conj(Complex(in[2 * i], in[2 * i + 1])) * absA(i);
    unfold(half, all);
}

}  // namespace

const MultipoleTables& initMultipoleTables() {
    // Concurrent first callers wait here until the tables are complete, so no thread can read them
    // half filled.
    std::call_once(gTablesOnce, [] {
        int i = 0;
        for (int l = 0; l <= kMultipoleDegree; ++l) {
            gTables.degreeStart[l] = i;
            for (int m = 0; m <= l; ++m, ++i) {
                double fPlus = 1.0, fMinus = 1.0;
                for (int k = 2; k <= l + m; ++k) fPlus *= k;
                for (int k = 2; k <= l - m; ++k) fMinus *= k;
                // Example (2, 1): l + m = 3 is odd, fPlus = 3! = 6 and fMinus = 1! = 1, so a =
                // -1/sqrt(6) = -0.408 and norm = 0.408.
                gTables.a[i] = (((l + m) & 1) ? -1.0 : 1.0) / std::sqrt(fPlus * fMinus);
                gTables.invA[i] = 1.0 / gTables.a[i];
                gTables.norm[i] = std::sqrt(fMinus / fPlus);
            }
        }
        // The end entry (36) lets degreeStart[l + 1] - degreeStart[l] give the l + 1 terms of
        // degree 7 as well.
        gTables.degreeStart[kMultipoleDegree + 1] = kMultipoleTerms;
    });
    return gTables;
}

// Builds three factors separately, cos and sin of mφ, P(l, m)(cos θ) and r^l, each by recurrence
// from the lower orders or degrees, and multiplies them at the end.
void calcSolidHarmonics(double* out, double x, double y, double z) {
    const MultipoleTables& t = initMultipoleTables();
    const double rho2 = x * x + y * y;
    // On the z axis φ is undefined and is taken as 0. The terms with m > 0, the only ones that
    // depend on it, are negligible there.
    double cosPhi = 1.0, sinPhi = 0.0;
    if (rho2 >= kTiny2) {
        const double rho = std::sqrt(rho2);
        cosPhi = x / rho;
        sinPhi = y / rho;
    }
    double cosM[kMultipoleDegree + 1], sinM[kMultipoleDegree + 1];
    cosM[0] = 1.0;
    sinM[0] = 0.0;
    cosM[1] = cosPhi;
    sinM[1] = sinPhi;
    // Uses cos((m+1)φ) = 2 cos φ cos(mφ) - cos((m-1)φ), and the same for sin, so no trigonometric
    // call is needed.
    for (int m = 1; m < kMultipoleDegree; ++m) {
        cosM[m + 1] = 2.0 * cosPhi * cosM[m] - cosM[m - 1];
        sinM[m + 1] = 2.0 * cosPhi * sinM[m] - sinM[m - 1];
    }
    const double r2 = rho2 + z * z;
    // For a zero vector r stays 0, so every degree above 0 vanishes and only R(0, 0) = 1 is left:
    // a charge at the centre is a pure monopole.
    double cosT = 1.0, sinT = 0.0, r = 0.0;
    if (r2 >= kTiny2) {
        r = std::sqrt(r2);
        cosT = z / r;
        // Rounding can take cosT * cosT just above 1; the clamp keeps the root from becoming NaN.
        sinT = std::sqrt(std::max(0.0, 1.0 - cosT * cosT));
    }
    double p[kMultipoleTerms];
    p[stored(0, 0)] = 1.0;
    p[stored(1, 0)] = cosT;
    p[stored(1, 1)] = -sinT;
    // Fills the two highest orders of each degree first, e.g. P(2, 1) = -3 cosT sinT and P(2, 2) =
    // 3 sinT^2. The recurrence below starts from them.
    for (int l = 2; l <= kMultipoleDegree; ++l) {
        p[stored(l, l - 1)] = (2 * l - 1) * cosT * p[stored(l - 1, l - 1)];
        p[stored(l, l)] = -(2 * l - 1) * sinT * p[stored(l - 1, l - 1)];
    }
    // Raises the degree at fixed m from the two degrees below, so l must ascend. For l = 2, m = 0
    // it gives (3 cosT^2 - 1) / 2.
    for (int l = 2; l <= kMultipoleDegree; ++l)
        for (int m = 0; m <= l - 2; ++m)
            p[stored(l, m)] =
                ((2 * l - 1) * cosT * p[stored(l - 1, m)] - (l + m - 1) * p[stored(l - 2, m)]) / (l - m);
    double rl = 1.0;
    for (int l = 0; l <= kMultipoleDegree; ++l, rl *= r)
        for (int m = 0; m <= l; ++m) {
            const int i = stored(l, m);
            const double v = rl * t.norm[i] * p[i];
            out[2 * i] = v * cosM[m];
            out[2 * i + 1] = -v * sinM[m];
        }
}

// Convolves the scaled multipole with the harmonics of -shift, because x - (c + shift) = (x - c) -
// shift. Degree l draws only on source degrees up to l, so truncation loses nothing here.
void translateMultipole(const double* in, double* out, const double shift[3]) {
    initMultipoleTables();
    // The negated test also sends a NaN shift to the plain copy.
    if (!(shift[0] * shift[0] + shift[1] * shift[1] + shift[2] * shift[2] > 0.0)) {
        std::copy(in, in + kMultipoleReals, out);
        return;
    }
    Complex m[kFull], rt[kFull];
    toScaledMultipole(in, m);
    const double back[3] = {-shift[0], -shift[1], -shift[2]};
    scaledRegular(back, rt);
    for (int l = 0; l <= kMultipoleDegree; ++l)
        for (int k = 0; k <= l; ++k) {
            Complex sum = 0.0;
            for (int j = 0; j <= l; ++j)
                for (int q = -j; q <= j; ++q) {
                    const int rest = k - q;
                    // Orders outside the degree l - j do not exist. Without this test full() would
                    // point into a neighbouring degree: (1, 2) and (2, -2) both give index 4.
                    if (rest > l - j || rest < -(l - j)) continue;
                    sum += m[full(j, q)] * rt[full(l - j, rest)];
                }
            const int i = stored(l, k);
            // Undoes the conversion of toScaledMultipole.
            const Complex s = std::conj(sum) / absA(i);
            out[2 * i] = s.real();
            out[2 * i + 1] = s.imag();
        }
}

void multipoleToLocal(const double* multipole, double* out, const double v[3]) {
    initMultipoleTables();
    const double r2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!(r2 > 0.0)) {
        printMsg("DEBUG: WARNING!! R=0 in M2L\n");
        std::fill(out, out + kMultipoleReals, 0.0);
        return;
    }
    double rv[kMultipoleReals];
    calcSolidHarmonics(rv, v[0], v[1], v[2]);
    // conj(I~(n, m)(v)) = R(n, m)(v) / (|A| r^(2n+1)), all orders.
    Complex half[kMultipoleTerms], irr[kFull], m[kFull];
    const double invR2 = 1.0 / r2;
    // Runs through 1/r^(2n+1): for r = 2 it is 1/2, 1/8, 1/32 and so on.
    double scale = 1.0 / std::sqrt(r2);
    for (int n = 0; n <= kMultipoleDegree; ++n, scale *= invR2)
        for (int k = 0; k <= n; ++k) {
            const int i = stored(n, k);
            half[i] = Complex(rv[2 * i], rv[2 * i + 1]) * (scale / absA(i));
        }
    unfold(half, irr);  // holds conj(I~), whose orders obey the same symmetry
    toScaledMultipole(multipole, m);
    // The hot loop of the far field, in plain real arithmetic (no complex-multiply NaN fix-ups).
    double mRe[kFull], mIm[kFull], iRe[kFull], iIm[kFull];
    for (int i = 0; i < kFull; ++i) {
        mRe[i] = m[i].real();
        mIm[i] = m[i].imag();
        iRe[i] = irr[i].real();
        iIm[i] = irr[i].imag();
    }
    for (int j = 0; j <= kMultipoleDegree; ++j)
        for (int k = 0; k <= j; ++k) {
            double re = 0.0, im = 0.0;
            // Source degree l and target degree j together use the irregular harmonic of degree l
            // + j, which is held only up to 7. Since |k + q| <= l + j, the order needs no test.
            for (int l = 0; l <= kMultipoleDegree - j; ++l) {
                const int src = full(l, 0), dst = full(l + j, k);
                for (int q = -l; q <= l; ++q) {
                    const double ar = mRe[src + q], ai = mIm[src + q], br = iRe[dst + q], bi = iIm[dst + q];
                    re += ar * br - ai * bi;
                    im += ar * bi + ai * br;
                }
            }
            const int i = stored(j, k);
            // The sign comes from expanding the source's potential in the displacement at the
            // target. Unit charge, v = (0, 0, 2): 1/(2 + z) = 1/2 - z/4 + ..., so the j = 1 term
            // is negative. The factor |A| turns L~ back into L.
            const double scale = (j & 1) ? -absA(i) : absA(i);
            out[2 * i] = re * scale;
            out[2 * i + 1] = im * scale;
        }
}

namespace {

// Clamps a group's range to the atoms present; if nothing is left, a0 > a1 and the caller's loop
// does not run.
void atomRange(const OctItems& items, int item, int& a0, int& a1) {
    if (items.first && items.last) {
        a0 = std::max(items.first[item], 0);
        a1 = std::min(items.last[item], items.nAtoms - 1);
    } else {
        a0 = a1 = item;
    }
}

// Next item of a cell list, bounded so that a damaged list ends.
int nextItem(const MmCellGrid& grid, int item) {
    const int next = grid.nextAtom[static_cast<size_t>(item)];
    return next >= 0 && static_cast<size_t>(next) < grid.nextAtom.size() ? next : -1;
}

template <typename Visit>
void forChargedAtoms(const MmCellGrid& grid, int head, const OctItems& items, const double* charges,
                     Visit visit) {
    const int nItems = items.first && items.last ? items.nGroups : items.nAtoms;
    // A list without a cycle has at most one entry per item, so this count never cuts a sound list
    // short but ends a circular one.
    int guard = static_cast<int>(grid.nextAtom.size());
    for (int g = head; g >= 0 && g < nItems && guard-- > 0; g = nextItem(grid, g)) {
        int a0 = 0, a1 = -1;
        atomRange(items, g, a0, a1);
        for (int a = a0; a <= a1; ++a)
            if (charges[a] != 0.0) visit(a);
    }
}

}  // namespace

// Works from the leaves up to the root, as a parent reads the finished charge, weight, centre and
// multipole of its children. Each cell is reset first, so the call can be repeated on the same
// tree.
void buildTreeMultipoles(MmCellGrid& grid, const OctItems& items, const double* coords,
                         const double* charges) {
    initMultipoleTables();
    if (grid.nLevels <= 0 || !coords || !charges) return;
    OctLevel& leaves = grid.levels[static_cast<size_t>(grid.nLevels - 1)];
    const size_t cells = std::min(leaves.cells.size(), grid.firstAtom.size());
    for (size_t c = 0; c < leaves.cells.size(); ++c) {
        OctCell& cell = leaves.cells[c];
        cell.charge = 0.0;
        cell.weight = 0.0;
        std::fill(cell.multipole, cell.multipole + kMultipoleReals, 0.0);
        std::copy(cell.centre, cell.centre + 3, cell.expCentre);
        if (c >= cells) continue;
        // Expansion centre first (q^2-weighted mean), then the expansion about it directly.
        double sw = 0.0, swd[3] = {0.0, 0.0, 0.0};
        forChargedAtoms(grid, grid.firstAtom[c], items, charges, [&](int a) {
            // Squared charges cannot cancel as a plain charge-weighted mean could: +0.5 at 0 and
            // -0.5 at 2 have equal weights and give the centre 1.
            const double w = charges[a] * charges[a] + kWeightFloor;
            sw += w;
            for (int k = 0; k < 3; ++k)
                swd[k] += w * (coords[3 * static_cast<size_t>(a) + k] - cell.centre[k]);
        });
        // The weight stays 0, which marks the leaf as having no charged atoms; its parent and the
        // tree walk skip it by that.
        if (!(sw > 0.0)) continue;
        for (int k = 0; k < 3; ++k) cell.expCentre[k] = cell.centre[k] + swd[k] / sw;
        cell.weight = sw;
        double r[kMultipoleReals];
        // A second pass is needed because the harmonics are taken about the centre that the first
        // pass has just fixed.
        forChargedAtoms(grid, grid.firstAtom[c], items, charges, [&](int a) {
            const double* x = coords + 3 * static_cast<size_t>(a);
            calcSolidHarmonics(r, x[0] - cell.expCentre[0], x[1] - cell.expCentre[1],
                               x[2] - cell.expCentre[2]);
            cell.charge += charges[a];
            for (int i = 0; i < kMultipoleReals; ++i) cell.multipole[i] += charges[a] * r[i];
        });
    }
    for (int l = grid.nLevels - 2; l >= 0; --l) {
        const OctLevel& below = grid.levels[static_cast<size_t>(l + 1)];
        for (OctCell& cell : grid.levels[static_cast<size_t>(l)].cells) {
            double sw = 0.0, swc[3] = {0.0, 0.0, 0.0};
            for (int child : cell.children) {
                if (child < 0) continue;
                const OctCell& c = below.cells[static_cast<size_t>(child)];
                if (!(c.weight > 0.0)) continue;
                // Uses the child's net charge, not its summed weight. A neutral child still counts
                // through the floor, so a parent with only neutral children gets the mean of their
                // centres.
                const double w = c.charge * c.charge + kWeightFloor;
                sw += w;
                for (int k = 0; k < 3; ++k) swc[k] += w * c.expCentre[k];
            }
            for (int k = 0; k < 3; ++k)
                cell.expCentre[k] = sw < kParentWeightMin ? cell.centre[k] : swc[k] / sw;
            cell.charge = 0.0;
            cell.weight = 0.0;
            std::fill(cell.multipole, cell.multipole + kMultipoleReals, 0.0);
            double moved[kMultipoleReals];
            for (int child : cell.children) {
                if (child < 0) continue;
                const OctCell& c = below.cells[static_cast<size_t>(child)];
                if (!(c.weight > 0.0)) continue;
                cell.weight += c.weight;
                cell.charge += c.charge;
                const double shift[3] = {cell.expCentre[0] - c.expCentre[0],
                                         cell.expCentre[1] - c.expCentre[1],
                                         cell.expCentre[2] - c.expCentre[2]};
                // Overwrites moved each time, so the sum over the children is kept in the cell's
                // own multipole.
                translateMultipole(c.multipole, moved, shift);
                for (int i = 0; i < kMultipoleReals; ++i) cell.multipole[i] += moved[i];
            }
        }
    }
}

// Computes potential and field together per atom: the derivatives of a degree j harmonic are
// harmonics of degree j - 1, already present in r.
void evalLocalExpansion(const MmCellGrid& grid, int head, const double centre[3], const double* local,
                        const OctItems& items, const double* coords, const double* charges, double& energy,
                        double* gradient) {
    initMultipoleTables();
    if (head < 0 || !local || !coords || !charges) return;
    Complex half[kMultipoleTerms], l[kFull], r[kFull];
    for (int i = 0; i < kMultipoleTerms; ++i) half[i] = Complex(local[2 * i], local[2 * i + 1]) / absA(i);
    unfold(half, l);
    double sum = 0.0;
    forChargedAtoms(grid, head, items, charges, [&](int a) {
        const double* x = coords + 3 * static_cast<size_t>(a);
        const double d[3] = {x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]};
        scaledRegular(d, r);
        // Φ = Σ L~ R~; ∂z R~(j,k) = R~(j-1,k), (∂x + i∂y) R~(j,k) = R~(j-1,k+1): Cartesian derivatives with
        // no polar singularity.
        double phi = 0.0, dz = 0.0;
        Complex dxy = 0.0;
        // Runs over negative orders too, so the imaginary parts of the potential cancel and only
        // real parts are summed.
        for (int j = 0; j <= kMultipoleDegree; ++j)
            for (int k = -j; k <= j; ++k) {
                const Complex lj = l[full(j, k)];
                phi += (lj * r[full(j, k)]).real();
                if (j == 0) continue;
                if (k >= -(j - 1) && k <= j - 1) dz += (lj * r[full(j - 1, k)]).real();
                // The lower bound holds by itself, since k >= -j gives k + 1 >= -(j - 1). As Φ is
                // real, the sum's real part is ∂xΦ and its imaginary part ∂yΦ.
                if (k + 1 <= j - 1) dxy += lj * r[full(j - 1, k + 1)];
            }
        const double q = charges[a];
        sum += q * phi;
        if (gradient) {
            double* g = gradient + 3 * static_cast<size_t>(a);
            g[0] += kCoulomb * q * dxy.real();
            g[1] += kCoulomb * q * dxy.imag();
            g[2] += kCoulomb * q * dz;
        }
    });
    // Only half is added because the partner's side supplies the other half when it is the target.
    // The gradient above is not halved, as it goes to the target's atoms alone.
    energy += 0.5 * kCoulomb * sum;
}

}  // namespace zq::nonbonded
