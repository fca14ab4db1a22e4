// Second derivatives after the optimisation passes: the dense Hessian, its mode reshaping and listing.
#include "mechanics/driver/freq.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/energy/num_checks.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/lapack_loader.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/print_level.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "runtime/messages.h"

using zq::molecule::ffFamily;
using zq::molecule::FfTyping;
using zq::molecule::mmPrintLevel;

using Dgemm = void (*)(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
                       const double* beta, double* c, const int* ldc);

namespace zq::driver {

namespace {

// Returned when the dense matrix or one of the work matrices for the reshaping cannot be
// allocated.
constexpr int kNoMemory = 12;
constexpr int kRefused = 1;
constexpr int kSymTsPushes = 2;           // pushes off a symmetric transition state per driver call
constexpr double kSymTsPush = 0.25;       // Å moved by the atom that moves most along the first mode
constexpr double kFullNearRange = 350.0;  // Å: every pair near, so the sparse Hessian holds them all
constexpr double kFullFarRange = 500.0;
constexpr int kFullPatternLevel = 7;
constexpr int kFullHessianFlags = 0xE05002;

// Such codes get no Hessian from the functions below: both callers test this before they start a
// calculation.
bool isMm4(int code) {
    return ffFamily(code).typing == FfTyping::kMm4External;
}

// A vector of count reals, or false when memory runs out.
bool allocate(std::vector<double>& v, size_t count) {
    try {
        // The zero fill matters to callers: the diagonal matrix of the reshaping is only ever
        // written on its diagonal.
        v.assign(count, 0.0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Ensures mol->hessian holds (3n)² zeros.
bool ensureHessian(MmMolecule* mol, size_t n3) {
    if (allocate(mol->hessian, n3 * n3)) return true;
    // Drops what an earlier calculation left, so that the size and empty() tests of later steps
    // cannot take an old matrix for the new one.
    mol->hessian.clear();
    mol->hessian.shrink_to_fit();
    printMsg("Unable to allocate memory for FREQ calculation.\n");
    return false;
}

// Six values to a row, each row headed by the 1-based number of its first mode: 14 values give
// rows headed 1, 7 and 13.
void printModes(const char* title, const double* values, int count) {
    for (int k = 0; k < count; k += 6) {
        printMsg("%s %4d ", title, k + 1);
        for (int m = k; m < std::min(count, k + 6); ++m) printMsg(" %13.8f ", values[m]);
        printMsg("\n");
    }
}

// Fills mol->hessian through the numerical check of the derivatives. Symmetry, constraints and
// frozen atoms would restrict the displacements, so when one is in force it is switched off and
// the energy evaluated afresh first; the saved flags go back after the check.
int numericalHessian(MmMolecule* mol, MmForceField* ff, double* grad, FreqState* state, int* ending) {
    const uint32_t opt = mol->flags & kMmOptimise;
    const uint32_t noSym = mol->flags & kMmNoSymmetry;
    const uint32_t frozen = mol->flags & kMmFrozenAtoms;
    const int nCons = mol->nConstraints;
    const int mode = mol->options.checkHess;

    // Two characters are compared, so the padded label "C1 " counts as no symmetry.
    const bool symmetric = !noSym && std::strncmp(mol->pointGroup, "C1", 2) != 0;
    // Constraints force the switch only with checkHess 0; frozen atoms and symmetry do so at every
    // checkHess value.
    if (symmetric || ((mol->flags & kMmApplyConstraints) && mode == 0) || frozen) {
        if (mmPrintLevel(mol) > 0)
            printMsg("\n  Turning off symmetry/constraints for frequency calculation\n");
        state->highTolSymCheck = 1;
        // The flags must change before evaluateOnce, which has to see the unrestricted molecule.
        // They stay changed through the derivative check, while the C1 label and the orders of 1
        // last for this one evaluation.
        mol->flags |= kMmNoSymmetry;
        mol->flags &= ~(kMmOptimise | kMmApplyConstraints | kMmFrozenAtoms);
        char label[kMmPointGroupSize];
        std::memcpy(label, mol->pointGroup, sizeof label);
        const int order = mol->pointGroupOrder, symOrder = mol->symmetryCount;
        std::snprintf(mol->pointGroup, sizeof mol->pointGroup, "%s", "C1 ");
        mol->pointGroupOrder = mol->symmetryCount = 1;
        if (state->evaluateOnce) state->evaluateOnce();
        std::memcpy(mol->pointGroup, label, sizeof label);
        mol->pointGroupOrder = order;
        mol->symmetryCount = symOrder;
        // The evaluation may have replaced the molecule's record, so the pointer passed in may no
        // longer be valid and is read again.
        ff = mol->forceField ? mol->forceField.get() : ff;
    }

    const size_t n3 = 3 * static_cast<size_t>(mol->nAtoms);
    if (!ensureHessian(mol, n3)) {
        *ending = kFreqReturnNow;
        return kNoMemory;
    }
    // The levels are cumulative: checkHess 2 asks for the gradient and Hessian checks but not the
    // third one.
    const int gradCheck = mode >= 1, hessCheck = mode >= 2, thirdCheck = mode >= 3;
    int status = 0;
    if (ff)
        status = zq::energy::checkNumGradientWrap(mol, ff, gradCheck, hessCheck, thirdCheck, grad,
                                                  mol->hessian.data());

    // The optimise and frozen bits return only if they were set on entry, and the no-symmetry bit
    // is cleared only if it was clear then.
    if (opt) mol->flags |= kMmOptimise;
    if (!noSym) mol->flags &= ~kMmNoSymmetry;
    if (nCons > 0) {
        mol->flags |= kMmApplyConstraints;
        mol->nConstraints = nCons;
    }
    if (frozen) mol->flags |= kMmFrozenAtoms;

    if (status != 0) {
        printMsg("ERROR: Problem detected in gradients\n");
        *ending = kFreqTailFull;
    }
    return status;
}

// Fill of the sparse pattern in percent of all atom pairs (200 P / (n² - n)).
double patternFill(const MmForceField& ff) {
    const double n = ff.nAtoms;
    // A single atom has no pairs and n² - n would be 0, so the pattern counts as full.
    if (n < 2) return 100.0;
    // Ten atoms have 45 pairs; 9 stored pairs give 200 * 9 / 90 = 20 percent. A negative count is
    // taken as none.
    return 200.0 * std::max(ff.pcgPairCount, 0) / (n * n - n);
}

// Expands the record's sparse second derivatives into mol->hessian. In the approximate mode it
// takes the blocks the record already holds; with all the frequency bits set it first widens the
// ranges, rebuilds grid and pattern and runs calcG, so that distant pairs are in the blocks too.
int analyticHessian(MmMolecule* mol, MmForceField* ff, double* grad, int* ending) {
    const uint32_t mode = mol->flags & kMmFrequencyMask;
    if (mmPrintLevel(mol) >= 2) printMsg("\n  Calculating 2nd Derivatives Analytically\n");
    double fill = std::min(100.0, patternFill(*ff));
    if (mode == kMmFrequencyMask) {
        // The ranges have to be in the record before the grid is built, and the grid before the
        // pattern. Clearing pairsClassified drops the classification made with the former ranges.
        ff->nbRanges[zq::nonbonded::kNearRange] = kFullNearRange;
        ff->nbRanges[zq::nonbonded::kFarRange] = kFullFarRange;
        ff->pairsClassified = 0;
        int status = zq::nonbonded::buildNbGrid(ff, mol->coords.data());
        ff->pcgPatternLevel = kFullPatternLevel;
        if (status == 0) status = zq::energy::buildPcgHessianPattern(ff);
        if (mmPrintLevel(mol) >= 2) printMsg("  Recalculating full hessian\n");
        if (status == 0) {
            // calcG works on the reduced coordinates when the record has them.
            std::vector<double> x;
            if (ff->nReduced > 0) {
                x.assign(static_cast<size_t>(ff->nReduced), 0.0);
                zq::energy::gatherClassCoords(ff, mol->coords.data(), x.data());
            } else {
                x = mol->coords;
            }
            std::vector<double> localGrad;
            double* g = grad;
            // The caller's array serves only if the reduced gradient fits into 3n values;
            // otherwise a local one takes it and the caller's stays untouched.
            if (!g || ff->nReduced > mol->nAtoms * 3) {
                localGrad.assign(std::max<size_t>(x.size(), 1), 0.0);
                g = localGrad.data();
            }
            double energy[kFfEnergyTerms] = {};
            int flags = kFullHessianFlags, calcStatus = 0;
            status = zq::energy::calcG(ff->nReduced, x.data(), energy, g, nullptr, nullptr, nullptr, &flags,
                                       &calcStatus, ff);
        }
        // Catches a failure of the grid, the pattern or calcG alike, since each step runs only
        // while the status is 0.
        if (status != 0) {
            printMsg(" Problem calculating total Analytical gradient\n");
            *ending = kFreqTailFull;
            return status;
        }
        // The pattern has just been rebuilt, so the figure taken on entry no longer describes it.
        fill = patternFill(*ff);
    }
    if (mmPrintLevel(mol) >= 2 && fill < 100.0)
        printMsg("   Using a Sparse Matrix Which Is %%%5.3f filled\n", fill);

    const size_t n3 = 3 * static_cast<size_t>(mol->nAtoms);
    if (!ensureHessian(mol, n3)) {
        *ending = kFreqReturnNow;
        return kNoMemory;
    }
    assembleDenseHessian(*ff, mol->nAtoms, mol->hessian.data());
    return 0;
}

}  // namespace

// Writes the upper triangle from the record's 3x3 blocks and mirrors it at the end. The array must
// hold (3 nAtoms)² values; atoms that the record does not cover keep zero rows and columns.
void assembleDenseHessian(const MmForceField& ff, int nAtoms, double* hessian) {
    const int n = std::min(nAtoms, ff.nAtoms);
    const size_t n3 = 3 * static_cast<size_t>(nAtoms);
    std::fill(hessian, hessian + n3 * n3, 0.0);
    if (!zq::energy::hasHessianStore(ff)) return;
    auto at = [&](int r, int c) -> double& { return hessian[static_cast<size_t>(r) * n3 + c]; };
    for (int i = 0; i < n; ++i) {
        double d[6];
        zq::energy::fullHessianDiagonal(ff, i, d);
        // The six values are the upper triangle of a symmetric 3x3 block, row by row: xx, xy, xz,
        // yy, yz, zz. Row 1, column 2 (yz) is therefore d[4].
        const int idx[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
        for (int r = 0; r < 3; ++r)
            for (int c = r; c < 3; ++c) at(3 * i + r, 3 * i + c) = d[idx[r][c]];
        const int32_t first = ff.pcgRowStart[i];
        // The slot at first is passed over and the neighbours follow it: with first 10 and a count
        // of 3, entries 11 to 13 are read.
        for (int32_t e = first + 1; e <= first + ff.pcgRowCount[i]; ++e) {
            const int j = ff.pcgColumn[e];
            // Pairs with j below i come from the mirroring below, and a column beyond n would fall
            // outside the atoms covered.
            if (j <= i || j >= n) continue;
            double b[9];
            if (!zq::energy::patternHessianBlock(ff, i, j, b)) continue;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) at(3 * i + r, 3 * j + c) = b[3 * r + c];
        }
    }
    for (size_t i = 0; i < n3; ++i)
        for (size_t j = i + 1; j < n3; ++j) hessian[j * n3 + i] = hessian[i * n3 + j];
}

// Chooses the way to the Hessian from the frequency bits. With nothing to calculate it returns 0
// and leaves *ending at kFreqContinue; otherwise *ending tells the caller whether to go on, and
// the returned status says why not.
int calcMmHessian(MmMolecule* mol, double* grad, FreqState* state, int* ending) {
    *ending = kFreqContinue;
    const uint32_t mode = mol->flags & kMmFrequencyMask;
    if (mode == 0 || isMm4(mol->options.forceFieldCode) || mol->nAtoms <= 0) return 0;
    FreqState local;
    // A caller without a state gets a temporary one, so nothing recorded in it outlasts the call.
    if (!state) state = &local;
    MmForceField* ff = mol->forceField.get();
    switch (mode) {
        case kMmFreqNumerical:
            return numericalHessian(mol, ff, grad, state, ending);
        case kMmFreqApprox:
        case kMmFrequencyMask:
            // The analytic ways read their blocks from the record; without one the request ends in
            // the error below. The numerical way is let through, as its evaluation may supply a
            // record.
            if (!ff) break;
            return analyticHessian(mol, ff, grad, ending);
        default:
            break;
    }
    printMsg("ERROR: logical problem: not a valid FREQ calculation\n");
    *ending = kFreqTailSkip;
    return kRefused;
}

// Gives the replacement for one eigenvalue. Calls must go through the modes in ascending order
// with the same counters: -0.5, -0.1, 0, 0.3, 0.30005, 1.2, 5 become 1.6, 1.61, 0, 2.0, 2.0, 2.01,
// 5. The steps of 0.01 keep the replaced modes distinct.
double reshapeEigenvalue(double lambda, int k, double previous, int* neg, int* low) {
    // The square covers both signs: a value within 1e-4 of zero, such as an overall translation,
    // becomes exactly 0 and raises neither counter.
    if (lambda * lambda < 1e-8) return 0.0;
    if (lambda < 0.0) return 1.6 + 0.01 * (*neg)++;
    if (lambda < 2.0) {
        // A degenerate partner of the previous low mode keeps its curvature, so the pair stays degenerate.
        if (k >= 2 && *low >= 1 && lambda - previous < 1e-4) return 2.0 + 0.01 * (*low - 1);
        return 2.0 + 0.01 * (*low)++;
    }
    return lambda;
}

// Diagonalises the Hessian, replaces its negative and low eigenvalues and multiplies it together
// again. mol->hessian is written only in the last step, so each earlier return leaves it as it
// was.
int reshapeMmHessian(MmMolecule* mol, FreqState* state, int* ending) {
    *ending = kFreqContinue;
    const int n3 = 3 * mol->nAtoms;
    const size_t size = static_cast<size_t>(n3) * n3;
    if (!(mol->flags2 & kMm2NoNegHess) || n3 <= 0 || mol->hessian.size() < size) return 0;
    FreqState local;
    if (!state) state = &local;

    std::vector<double> vectors, diag, product, rebuilt, values;
    if (!allocate(vectors, size) || !allocate(diag, size) || !allocate(product, size) ||
        !allocate(rebuilt, size) || !allocate(values, static_cast<size_t>(n3))) {
        printMsg("ERROR: no memory to convert hessian\n");
        *ending = kFreqTailSkip;
        return kNoMemory;
    }
    // symEigen overwrites its input with the eigenvectors, hence the copy.
    std::copy(mol->hessian.begin(), mol->hessian.begin() + static_cast<ptrdiff_t>(size), vectors.begin());
    const int reserve = n3 + 1;
    zq::geometry::symEigenReserve(&reserve);
    zq::geometry::symEigen(&n3, vectors.data(), values.data());
    if (mmPrintLevel(mol) >= 2) printModes("Original Modes:", values.data(), n3);

    int neg = 0, low = 0;
    for (int k = 0; k < n3; ++k) {
        const double previous = k > 0 ? values[k - 1] : 0.0;
        diag[static_cast<size_t>(k) * n3 + k] = reshapeEigenvalue(values[k], k, previous, &neg, &low);
    }
    // With no negative or low mode the rebuilding is skipped, and near-zero modes then keep their
    // small values.
    if (neg + low == 0) return 0;

    const bool symTs =
        (mol->flags & kMmOptimise) && (mol->flags & kMmSecond) && mol->symmetryCount > 1 && neg > 0;
    // The counter rises only for a symmetric transition state. With a limit of 2 the first two
    // finds push the atoms and the third goes on to the reshaping, which keeps the passes from
    // restarting without end.
    if (symTs && ++state->symTsCount <= kSymTsPushes) {
        printMsg("\n  Found a symmetric transition state. [%d imaginary modes]\n", neg);
        printMsg("  Adjusting coordinates.\n\n");
        // Block 0 holds the eigenvector of the lowest mode.
        const double* v = vectors.data();
        double largest = 0.0;
        for (int a = 0; a < mol->nAtoms; ++a) {
            const double m = v[3 * a] * v[3 * a] + v[3 * a + 1] * v[3 * a + 1] + v[3 * a + 2] * v[3 * a + 2];
            largest = std::max(largest, m);
        }
        if (largest > 0.0) {
            // The atom that moves most sets the scale: a largest squared length of 0.04 is 0.2, so
            // the factor is 1.25 and that atom moves 0.25 Å. The Hessian belongs to the old
            // coordinates, so the passes are restarted.
            const double scale = kSymTsPush / std::sqrt(largest);
            for (int c = 0; c < n3; ++c) mol->coords[c] += scale * v[c];
        }
        *ending = kFreqRestartPasses;
        return 0;
    }
    if (symTs) printMsg("DEBUG: too much symmetry .... continuing.\n");

    if (mmPrintLevel(mol) >= 0) printMsg("  Adjusted %d (out of %d) low frequency modes\n", neg + low, n3);
    // The eigenvectors are the columns of V (column-major blocks); H' = V (D Vᵀ).
    const auto dgemm = reinterpret_cast<Dgemm>(zq::geometry::lapackSymbol("dgemm_"));
    if (!dgemm) {
        printMsg("ERROR: the BLAS library could not be loaded to convert the hessian\n");
        *ending = kFreqTailSkip;
        return kRefused;
    }
    // The Fortran interface takes its scalars by address, so they need to be variables.
    const double one = 1.0, zero = 0.0;
    dgemm("N", "T", &n3, &n3, &n3, &one, diag.data(), &n3, vectors.data(), &n3, &zero, product.data(), &n3);
    dgemm("N", "N", &n3, &n3, &n3, &one, vectors.data(), &n3, product.data(), &n3, &zero, rebuilt.data(),
          &n3);
    // rebuilt is column-major; symmetric up to rounding, so average the two triangles.
    double* h = mol->hessian.data();
    for (int i = 0; i < n3; ++i) {
        h[static_cast<size_t>(i) * n3 + i] = rebuilt[static_cast<size_t>(i) * n3 + i];
        for (int j = i + 1; j < n3; ++j) {
            const double v =
                0.5 * (rebuilt[static_cast<size_t>(i) * n3 + j] + rebuilt[static_cast<size_t>(j) * n3 + i]);
            h[static_cast<size_t>(i) * n3 + j] = h[static_cast<size_t>(j) * n3 + i] = v;
        }
    }
    if (mmPrintLevel(mol) >= 2) {
        // The result is already in mol->hessian, so rebuilt may be overwritten here; the listing
        // shows the eigenvalues actually reached.
        zq::geometry::symEigen(&n3, rebuilt.data(), values.data());
        printModes("Modified Modes:", values.data(), n3);
    }
    return 0;
}

void printMmHessian(const MmMolecule* mol) {
    const int n3 = 3 * mol->nAtoms;
    if (mmPrintLevel(mol) < 4 || n3 <= 0 || mol->hessian.size() < static_cast<size_t>(n3) * n3) return;
    printMsg("\n Hessian:\n");
    for (int r = 0; r < n3; ++r) {
        printMsg("%2d : ", r + 1);
        // Placeholders for the columns left of the diagonal keep the x, y, z columns aligned. Row
        // 5 (r = 4) starts with one, and the counter starts at 1 to match.
        for (int k = 0; k < r % 3; ++k) printMsg("%10s ", "...");
        int counter = r % 3;
        for (int c = r; c < n3; ++c, ++counter) {
            printMsg("%10.4g ", mol->hessian[static_cast<size_t>(r) * n3 + c]);
            // Breaks after twelve columns, placeholders included: for r = 4 that is after c = 14.
            // No break follows the last column.
            if (counter % 12 == 11 && c != n3 - 1) printMsg("\n     ");
        }
        printMsg("\n");
    }
}

// Calculates, reshapes and prints in that order, stopping as soon as a step sets *ending to
// something other than kFreqContinue; the status returned is then that step's.
int runMmFrequencies(MmMolecule* mol, double* grad, FreqState* state, int* ending) {
    *ending = kFreqContinue;
    int status = 0;
    if ((mol->flags & kMmFrequencyMask) && !isMm4(mol->options.forceFieldCode)) {
        status = calcMmHessian(mol, grad, state, ending);
        if (*ending != kFreqContinue) return status;
    }
    // A matrix already in the molecule is reshaped and printed even when no frequency bit asked
    // for a new one.
    if (mol->hessian.empty()) return status;
    const int reshaped = reshapeMmHessian(mol, state, ending);
    if (*ending != kFreqContinue) return reshaped;
    printMmHessian(mol);
    return status;
}

}  // namespace zq::driver
