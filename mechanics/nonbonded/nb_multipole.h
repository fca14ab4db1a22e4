// Multipole expansions of the oct-tree: solid harmonics, translations and local expansions to degree 7.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"

// An expansion holds the complex coefficients (l, m), l = 0..7, m = 0..l, as 72 reals (real, imaginary) with
// (l, m) at l(l+1)/2 + m; negative orders follow by conjugate symmetry. R(l, m)(v) = r^l norm(l, m)
// P(l, m)(cos θ) e^(-imφ) with the Condon-Shortley phase in P. A multipole about c holds Σ q R(x - c); a
// local expansion L about c gives the potential Σ_j [L(j,0) R(j,0)(d) + 2 Re Σ_k L(j,k) conj(R(j,k)(d))],
// d = x - c, in e/Å.
namespace zq::nonbonded {

constexpr int kMultipoleDegree = 7;
constexpr int kMultipoleTerms = 36;  // complex coefficients
constexpr int kMultipoleReals = 72;

// Normalisation tables, indexed like an expansion: A = (-1)^(l+m) / sqrt((l+m)!(l-m)!), its reciprocal and
// norm = sqrt((l-m)!/(l+m)!); degreeStart(l) = l(l+1)/2 for l = 0..8.
struct MultipoleTables {
    int degreeStart[kMultipoleDegree + 2] = {};
    double a[kMultipoleTerms] = {};
    double invA[kMultipoleTerms] = {};
    double norm[kMultipoleTerms] = {};
};

// Fills the process-wide tables (once; later calls do nothing) and returns them.
const MultipoleTables& initMultipoleTables();

// R(l, m) of the vector (x, y, z) into out (72 reals).
void calcSolidHarmonics(double* out, double x, double y, double z);

// The expansion of the same sources about c + shift, given theirs about c (exact to degree 7).
void translateMultipole(const double* in, double* out, const double shift[3]);

// Local expansion about c_t of a multipole about c_s, v = c_t - c_s, truncated at j + n <= 7. A zero v
// prints "DEBUG: WARNING!! R=0 in M2L\n" and gives zeros. out is written, not added to.
void multipoleToLocal(const double* multipole, double* out, const double v[3]);

// Atoms of the items filed in the grid: inclusive ranges per group, or the atoms themselves when first is
// null.
struct OctItems {
    int nAtoms = 0;
    int nGroups = 0;
    const int32_t* first = nullptr;
    const int32_t* last = nullptr;
};

// Upward pass over the whole tree: every leaf from the charged atoms of its items (expansion centre the
// q^2-weighted mean of their positions), every parent from its charged children by translation.
void buildTreeMultipoles(MmCellGrid& grid, const OctItems& items, const double* coords,
                         const double* charges);

// Evaluates the local expansion (about centre) at the charged atoms of the items of the leaf whose first
// item is head: energy += ½ · 332.0716 · Σ q Φ; with gradient, the atom's entry += 332.0716 q ∇Φ.
void evalLocalExpansion(const MmCellGrid& grid, int head, const double centre[3], const double* local,
                        const OctItems& items, const double* coords, const double* charges, double& energy,
                        double* gradient);

}  // namespace zq::nonbonded
