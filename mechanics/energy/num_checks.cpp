// Numerical Hessian by central differences of the analytic gradient, the gradient, Hessian, product and
// preconditioner checks against it, and third-derivative statistics.
#include "mechanics/energy/num_checks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "mechanics/energy/calc_g.h"
#include "mechanics/energy/hessian_store.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/centre_tables.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/input_order.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"
#include "runtime/text_utils.h"

using zq::molecule::atomLabelOf;
using zq::molecule::ffFamily;
using zq::molecule::mmPrintLevel;

namespace zq::energy {

namespace {

using zq::units::kAngstromPerBohr;
using zq::units::kBohrPerAngstrom;
// OR-ed into the force-field code by calcNumHessian for a run without gradient or Hessian check,
// and taken out again when the saved code is restored.
constexpr int kMm4Bit = 8;
// Tested before the counter is raised, so a step can double eight times, to 256 times its first
// size, before the loop stops trying.
constexpr int kMaxResizes = 7;
constexpr int kPropClassReals = 4;
// An element is flagged beyond 0.5 % of a value of 1 and above, or 0.005 below.
constexpr double kBlockTolerance2 = 2.5e-5;

bool mm4Code(int code) {
    return ffFamily(code).mm4();
}

// Atom of reduced coordinate b.
int coordAtom(const MmForceField& ff, int b) {
    // coordClass is read in groups of three with the atom index in the middle: coordinate 5 lies
    // in entry 1, whose atom is in slot 4. Without reduced coordinates, or when the table is too
    // short for the entry, coordinate 5 simply belongs to atom 1.
    const size_t e = static_cast<size_t>(b / 3);
    if (ff.nReduced > 0 && 3 * e + 1 < ff.coordClass.size()) return ff.coordClass[3 * e + 1];
    return b / 3;
}

std::string label(const MmForceField& ff, int atom) {
    std::string s = atomLabelOf(ff, atom);
    // An atom without a label is shown by its number counted from 1, so index 0 prints as 1.
    if (s.empty()) s = std::to_string(atom + 1);
    return s;
}

// The dipole derivatives of the reduced coordinates (3 a coordinate) as rows of each atom's x, y and z in
// the caller's atom order (rows: 9 per atom, zero on entry); atoms no coordinate moves (frozen ones among
// them) keep rows of zeros.
void dipoleRowsByInputAtom(const MmMolecule& mol, const MmForceField& ff,
                           const std::vector<double>& byCoordinate, int count, std::vector<double>& rows) {
    const int n = ff.nAtoms;
    const std::vector<int> order = zq::molecule::atomsInInputOrder(mol, n);
    // Inverts the order list, which maps place to atom, into one that maps atom to place: order
    // {2, 0, 1} gives positions {1, 2, 0}, so the values of atom 2 land in the first nine.
    std::vector<int> inputPosition(static_cast<size_t>(n), -1);
    for (size_t k = 0; k < order.size(); ++k)
        inputPosition[static_cast<size_t>(order[k])] = static_cast<int>(k);
    for (int e = 0; e < count / 3; ++e) {
        const int atom = coordAtom(ff, 3 * e);
        // An entry whose atom index is out of range is dropped, and its values appear nowhere in
        // rows.
        if (atom < 0 || atom >= n) continue;
        // Nine values belong to an atom: three displacements with three dipole components each.
        const size_t to = 9 * static_cast<size_t>(inputPosition[static_cast<size_t>(atom)]);
        std::copy_n(byCoordinate.begin() + 9 * static_cast<std::ptrdiff_t>(e), 9,
                    rows.begin() + static_cast<std::ptrdiff_t>(to));
    }
}

// Running worst and sum of squares of a family of comparisons.
struct ErrorStats {
    double worst = 0.0;
    double sum2 = 0.0;
    int count = 0;
    int bad = 0;
    int zeros = 0;
    // flagged is 0 or 1 as compareHessianBlock returns it, so bad counts blocks and not elements.
    // worst starts at 0, which suits errors that are never negative. zeros is not touched here;
    // compareAnalytic raises it itself.
    void add(double e, int flagged) {
        worst = std::max(worst, e);
        sum2 += e * e;
        ++count;
        bad += flagged;
    }
};

// Holds squares so that the sign drops out; the root is taken on printing. Adding -3 and then 2
// leaves largest at 9 and sum at 13.
struct SquareStats {
    double largest = 0.0;
    double sum = 0.0;
    void add(double v) {
        const double v2 = v * v;
        largest = std::max(largest, v2);
        sum += v2;
    }
};

// Work arrays of one numerical Hessian.
struct Work {
    // h and product are n3 by n3, row b belonging to displaced coordinate b. dipoleDeriv holds
    // three values for a reduced coordinate, dipoleRows nine for an atom, and the rest one for a
    // coordinate. The sizes follow the full atom count even when fewer coordinates are free.
    std::vector<double> h, product, x0, x, gPlus, gMinus, unit, prod, dipoleDeriv, dipoleRows, analytic;
};

// Returns false when memory runs out, which the caller turns into kNumCheckNoMemory. product stays
// empty unless asked for, because the square arrays dominate: 1000 atoms need 9 million doubles,
// 72 MB, for each.
bool allocate(Work& w, size_t n3, bool withProduct) {
    try {
        w.h.assign(n3 * n3, 0.0);
        if (withProduct) w.product.assign(n3 * n3, 0.0);
        for (auto* v : {&w.x0, &w.x, &w.gPlus, &w.gMinus, &w.unit, &w.prod}) v->assign(n3, 0.0);
        w.dipoleDeriv.assign(3 * n3, 0.0);
        w.dipoleRows.assign(3 * n3, 0.0);
        w.analytic.assign(n3, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Copies the 3 by 3 block of atoms i and j out of a row-major matrix with row length n3. For i =
// 1, j = 2 and n3 = 9 the first element is at 3 * 9 + 6 = 33.
void block(const double* m, size_t n3, int i, int j, double b[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) b[3 * r + c] = m[(3 * static_cast<size_t>(i) + r) * n3 + 3 * j + c];
}

// Root mean square; an empty family with denominator 0 gives 0 instead of a division by zero.
double average(double sum2, double denominator) {
    return denominator > 0.0 ? std::sqrt(sum2 / denominator) : 0.0;
}

// The analytic Hessian held by the store against the numerical one, block by block.
void compareAnalytic(const MmForceField& ff, const double* coords, const double* num, size_t n3,
                     ErrorStats& st) {
    const int n = ff.nAtoms;
    const bool store = hasHessianStore(ff) != 0;
    std::vector<int> partners;
    for (int i = 0; i < n; ++i) {
        double nb[9], ab[9], e = 0.0;
        double d[6] = {};
        fullHessianDiagonal(ff, i, d);
        // The six values are the upper triangle row by row; mirroring them to nine lets the
        // diagonal block pass through the same comparison as a pair block.
        const double diag[9] = {d[0], d[1], d[2], d[1], d[3], d[4], d[2], d[4], d[5]};
        block(num, n3, i, i, nb);
        const int flaggedDiag = compareHessianBlock(&ff, coords, kPcgClassOwn, i, i, nb, diag, 1, &e);
        st.add(e, flaggedDiag);
        partners.clear();
        if (store) {
            const int32_t first = ff.pcgRowStart[i];
            // The first slot of a row is passed over and the pcgRowCount slots behind it are read,
            // hence the start at first + 1 and the inclusive upper end.
            for (int32_t k = first + 1; k <= first + ff.pcgRowCount[i]; ++k) {
                const int j = ff.pcgColumn[k];
                // Only partners above i are compared, so a pair stored from both sides is counted
                // once.
                if (j <= i || j >= n) continue;
                partners.push_back(j);
                patternHessianBlock(ff, i, j, ab);
                block(num, n3, i, j, nb);
                const bool zero = std::all_of(ab, ab + 9, [](double v) { return v == 0.0; });
                st.zeros += zero ? 1 : 0;
                const int flagged = compareHessianBlock(&ff, coords, ff.pcgPairClass[k], i, j, nb, ab, 1, &e);
                st.add(e, flagged);
            }
        }
        // Below print level 8 the sweep over unlisted pairs is left out, so the count covers just
        // the diagonal and the listed blocks.
        if (mmPrintLevel(&ff) < 8) continue;
        // Pairs outside the pattern should have nothing in the numerical Hessian either.
        const double zeroBlock[9] = {};
        for (int j = i + 1; j < n; ++j) {
            if (std::find(partners.begin(), partners.end(), j) != partners.end()) continue;
            block(num, n3, i, j, nb);
            const int flagged = compareHessianBlock(&ff, coords, kPcgClassOther, i, j, nb, zeroBlock, 1, &e);
            st.add(e, flagged);
        }
    }
}

// The central-difference gradient, printed six to a line, against the analytic one.
struct GradientCheck {
    double worstD = 0.0, sumD2 = 0.0;
    std::string line;
    int lineCount = 0;

    // One coordinate from the energies a step either side of e0; analytic (may be null) is its analytic
    // gradient. True when the two disagree.
    bool add(const MmForceField& ff, double e0, double ePlus, double eMinus, double step,
             const double* analytic, int atom, char axis) {
        // gn is the mean of the forward and backward slopes, and u, its distance from the forward
        // one, measures how far they disagree. With e0 = 10, ePlus = 10.3, eMinus = 9.9 and step
        // 0.1 the slopes are 3 and 1, so gn = 2 and u = 1.
        const double forward = (ePlus - e0) / step;
        const double gn = ((e0 - eMinus) / step + forward) / 2.0;
        const double u = std::fabs(gn - forward);
        if (mmPrintLevel(&ff) > 3) {
            char text[32];
            std::snprintf(text, sizeof text, "%14.8g ", gn);
            line += text;
            // A full line is printed here; a shorter remainder stays in line, and calcNumHessian
            // prints it after the last coordinate.
            if (++lineCount == 6) {
                printMsg("%s\n", line.c_str());
                line.clear();
                lineCount = 0;
            }
        }
        if (!analytic) return false;
        const double ga = *analytic;
        const double d = gn - ga;
        sumD2 += d * d;
        // worstD keeps its sign, so the comparison is made on magnitudes.
        if (std::fabs(d) > std::fabs(worstD)) worstD = d;
        // The tolerance scales with the analytic value, but one that is tiny beside the numerical
        // value would make it vanish, so half the numerical value takes over: ga = 0 and gn = 2
        // give m = 1.
        double m = std::fabs(ga);
        if (std::fabs(ga) < 0.005 * std::fabs(gn)) m = 0.5 * std::fabs(gn);
        // A warning needs all three: more than 0.5 % of m, more than 0.0005 outright, and more
        // than the spread u of the difference itself.
        if (std::fabs(d) > 0.005 * m && std::fabs(d) > 0.0005 && d * d > u * u) {
            printMsg(" GRADIENT WARNING: %4s (%c) %#14.8g +-%5.1e <-n|a-> %#14.8g   %8.2e\n",
                     label(ff, atom).c_str(), axis, gn, u, ga, d);
            return true;
        }
        return false;
    }
};

// Symmetrise; means too small to tell from rounding become 0.
void symmetriseHessian(std::vector<double>& h, size_t n3) {
    // h[i][j] and h[j][i] come from displacing different coordinates and so differ slightly; their
    // mean replaces both. Means below 1e-6 in size become 0. The diagonal is not visited and keeps
    // its value, however small.
    for (size_t i = 0; i < n3; ++i) {
        for (size_t j = 0; j < i; ++j) {
            double m = 0.5 * (h[i * n3 + j] + h[j * n3 + i]);
            if (m * m < 1e-12) m = 0.0;
            h[i * n3 + j] = h[j * n3 + i] = m;
        }
    }
}

// The Hessian over the reduced coordinates placed at its atoms' rows and columns of the full one.
void scatterToAtoms(const MmForceField& ff, const std::vector<double>& h, int count, size_t n3,
                    double* hessianOut) {
    const int n = ff.nAtoms;
    const int entries = count / 3;
    // Both matrices have row length n3, and only the block positions change: if entry 1 belongs to
    // atom 4, rows 3 to 5 of h go to rows 12 to 14. Blocks of atoms without an entry are not
    // written, so hessianOut has to be zeroed beforehand.
    for (int e = 0; e < entries; ++e) {
        const int ae = coordAtom(ff, 3 * e);
        if (ae < 0 || ae >= n) continue;
        for (int f = 0; f < entries; ++f) {
            const int af = coordAtom(ff, 3 * f);
            if (af < 0 || af >= n) continue;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    hessianOut[(3 * static_cast<size_t>(ae) + r) * n3 + 3 * af + c] =
                        h[(3 * static_cast<size_t>(e) + r) * n3 + 3 * f + c];
        }
    }
}

// The analytic Hessian, the Hessian-vector products (product: their columns, or null) and the PCG store's
// blocks against the numerical Hessian, and the sizes of its diagonal and off-diagonal blocks.
void printHessianChecks(const MmMolecule& mol, MmForceField* ff, const double* hessianOut, size_t n3,
                        const double* product, const SquareStats& diagStats, const SquareStats& offStats,
                        const SquareStats& uncStats) {
    const int n = ff->nAtoms;
    const double* coords = mol.coords.data();
    const double m3 = static_cast<double>(n3);
    ErrorStats analytic;
    compareAnalytic(*ff, coords, hessianOut, n3, analytic);
    // Twice the sum over m3 * m3 + m3 equals the sum over the number of elements in an upper
    // triangle with its diagonal: 21 for n3 = 6.
    printMsg(" Error in Analytical Hessian : worst = %10s, average = %10s (%d blocks, %d zeros)",
             fmtRealRing(2, analytic.worst), fmtRealRing(7, average(2.0 * analytic.sum2, m3 * m3 + m3)),
             analytic.count, analytic.zeros);
    if (analytic.bad) printMsg(" [%d bad]", analytic.bad);
    printMsg("\n");
    if (product) {
        ErrorStats used, ignored;
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                double pb[9], nb[9], e = 0.0;
                block(product, n3, i, j, pb);
                block(hessianOut, n3, i, j, nb);
                double s2 = 0.0;
                for (double v : pb) s2 += v * v;
                // A product block that is exactly zero is taken as one calcHD left out. The whole
                // numerical block is then the error, collected without a printed warning, and
                // reported apart from the blocks in use.
                if (s2 == 0.0) {
                    const int flagged = compareHessianBlock(ff, coords, 9, i, j, nb, pb, 0, &e);
                    ignored.add(e, flagged);
                } else {
                    const int flagged = compareHessianBlock(ff, coords, 8, i, j, nb, pb, 1, &e);
                    used.add(e, flagged);
                }
            }
        }
        printMsg(" Error in Analytical HD-calc : worst = %10s, average = %10s (%d blocks)",
                 fmtRealRing(2, used.worst), fmtRealRing(7, average(2.0 * used.sum2, used.count)),
                 used.count);
        if (used.bad) printMsg(" [%d bad]", used.bad);
        printMsg("\n");
        if (ignored.count > 0)
            printMsg(" Error in ignored Hess blocks: worst = %10s, average = %10s (%d blocks)\n",
                     fmtRealRing(2, ignored.worst),
                     fmtRealRing(7, average(2.0 * ignored.sum2, ignored.count)), ignored.count);
        else
            printMsg(" No ignored blocks in Analytical HD-calc.\n");
    }
    ErrorStats scalar;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double sb[9], nb[9], e = 0.0;
            // Pairs for which getPcgHessianBlock returns zero are passed over, so the averages
            // rest only on blocks it supplied.
            if (!getPcgHessianBlock(i, j, sb, ff)) continue;
            block(hessianOut, n3, i, j, nb);
            const int flagged = compareHessianBlock(ff, coords, 8, i, j, nb, sb, 1, &e);
            scalar.add(e, flagged);
        }
    }
    printMsg(" Error in Analytical PCG-Hess: worst = %10s, average = %10s (%d blocks)",
             fmtRealRing(2, scalar.worst), fmtRealRing(7, average(2.0 * scalar.sum2, scalar.count)),
             scalar.count);
    if (scalar.bad) printMsg(" [%d bad]", scalar.bad);
    printMsg("\n");
    const double nd = static_cast<double>(n);
    // The added 1e-7 puts a floor of about 3.2e-4 under the printed roots. The sum is spread over
    // nine elements for each of the n diagonal blocks.
    printMsg(" Block Diagonal Hessian      : Max   = %10s, average = %10s\n",
             fmtRealRing(2, std::sqrt(diagStats.largest + 1e-7)),
             fmtRealRing(2, std::sqrt((diagStats.sum + 1e-7) / (9.0 * nd))));
    // There are n * n - n ordered pairs of different atoms; the lower bound of 1 avoids dividing
    // by zero for a single atom.
    printMsg(" Off Diagonal Hessian        : Max   = %10s, average = %10s\n",
             fmtRealRing(2, std::sqrt(offStats.largest + 1e-7)),
             fmtRealRing(2, std::sqrt((offStats.sum + 1e-7) / (9.0 * std::max(nd * nd - nd, 1.0)))));
    // These sums fill only when an analytic gradient was passed in; otherwise just the floor is
    // printed.
    printMsg(" Unc. in Numerical Hessian   : Max   = %10s, average = %10s\n",
             fmtRealRing(2, std::sqrt(uncStats.largest + 1e-7)),
             fmtRealRing(2, std::sqrt((uncStats.sum + 1e-7) / (9.0 * nd * nd))));
    printMsg("\n");
}

}  // namespace

// The step grows with the size of the coordinates: sumSquares = 100 and count = 9 give 301 *
// 3e-10, about 9e-8. It is capped at 5e-05, so for an MM4 code the later minimum of 0.0005 decides
// the result. A non-zero userStep replaces all of this, limits included.
double numDerivativeStep(double sumSquares, int count, int ffCode, double userStep) {
    double step = (sumSquares * std::sqrt(static_cast<double>(std::max(count, 0))) + 1.0) * 3e-08 * 0.01;
    step = std::min(step, 5e-05);
    if (mm4Code(ffCode)) step = std::max(step, 0.0005);
    return userStep != 0.0 ? userStep : step;
}

// Returns 1 when at least one of the nine elements is out of tolerance, else 0. *error is set in
// both cases, so callers can gather statistics from good blocks too. print only controls the
// message.
int compareHessianBlock(const MmForceField* ff, const double* coords, int classCode, int i, int j,
                        const double* numBlock, const double* anaBlock, int print, double* error) {
    double diff[9];
    char flag[9];
    double worst2 = 0.0;
    bool any = false;
    for (int k = 0; k < 9; ++k) {
        diff[k] = anaBlock[k] - numBlock[k];
        const double d2 = diff[k] * diff[k];
        const double num2 = numBlock[k] * numBlock[k];
        // Squares are compared to avoid roots: a numerical value of 10 allows a difference of
        // 0.05, and a value of 0.5 allows 0.005. At exactly 1 both limits agree.
        const bool bad = num2 >= 1.0 ? d2 > kBlockTolerance2 * num2 : d2 > kBlockTolerance2;
        flag[k] = bad ? '*' : ' ';
        any = any || bad;
        worst2 = std::max(worst2, d2);
    }
    const double err = std::sqrt(worst2);
    if (error) *error = err;
    if (!any) return 0;
    if (!print) return 1;
    double r = 0.0;
    // The distance is only for the message; without coordinates, or for a diagonal block, it
    // prints as 0.
    if (coords) {
        double r2 = 0.0;
        for (int c = 0; c < 3; ++c) r2 += std::pow(coords[3 * i + c] - coords[3 * j + c], 2);
        r = r2 > 1e-30 ? std::sqrt(r2) : 0.0;
    }
    const std::string li = ff ? label(*ff, i) : std::to_string(i + 1);
    const std::string lj = ff ? label(*ff, j) : std::to_string(j + 1);
    printMsg(" HESSIAN WARNING: %4s x %4s  < %d > r= %8.4f ( %8.1e )\n", li.c_str(), lj.c_str(), classCode, r,
             err);
    for (int row = 0; row < 3; ++row) {
        const double* nr = numBlock + 3 * row;
        const double* ar = anaBlock + 3 * row;
        if (row == 0)
            printMsg("n [ %#12.6f %#12.6f %#12.6f ] A [ %#12.6f %#12.6f %#12.6f ]", nr[0], nr[1], nr[2],
                     ar[0], ar[1], ar[2]);
        else
            printMsg("  [ %#12.6f %#12.6f %#12.6f ]   [ %#12.6f %#12.6f %#12.6f ]", nr[0], nr[1], nr[2],
                     ar[0], ar[1], ar[2]);
        const double* d = diff + 3 * row;
        const char* f = flag + 3 * row;
        printMsg(row == 0 ? " e %s%c %s%c %s%c\n" : "   %s%c %s%c %s%c\n", fmtRealRing(-3, d[0]), f[0],
                 fmtRealRing(-3, d[1]), f[1], fmtRealRing(-3, d[2]), f[2]);
    }
    printMsg("\n");
    return 1;
}

// Displaces one coordinate at a time by plus and minus a step, and makes the difference of the two
// calcG gradients one Hessian row, so a run takes at least two gradient evaluations a coordinate.
// Rows are built over the reduced coordinates, symmetrised, and only then spread to atoms, the
// layout the checks read. hessianOut must have room for the square of 3 * nAtoms values.
int calcNumHessian(MmMolecule* mol, MmForceField* ff, int gradCheck, int hessCheck, int thirdCheck,
                   const double* analyticGrad, double* hessianOut) {
    // Missing input or an empty molecule counts as nothing to do: the result is kNumCheckOk and
    // hessianOut keeps its old contents.
    if (!mol || !ff || !hessianOut || ff->nAtoms <= 0) return kNumCheckOk;
    const int n = ff->nAtoms;
    const size_t n3 = 3 * static_cast<size_t>(n);
    // With reduced coordinates fewer rows are computed, but the arrays keep row length n3, so
    // count may not exceed it.
    const int count =
        ff->nReduced > 0 ? std::min<int>(ff->nReduced, static_cast<int>(n3)) : static_cast<int>(n3);
    if (mol->coords.size() < n3) return kNumCheckOk;
    const bool productCheck = hessCheck && mmPrintLevel(ff) >= 3;
    Work w;
    if (!allocate(w, n3, productCheck)) {
        printMsg("Unable to allocate memory for FREQ calculation.\n");
        return kNumCheckNoMemory;
    }
    std::fill(hessianOut, hessianOut + n3 * n3, 0.0);

    // Reference geometry and step.
    if (ff->nReduced > 0)
        gatherClassCoords(ff, mol->coords.data(), w.x0.data());
    else
        std::copy(mol->coords.begin(), mol->coords.begin() + static_cast<std::ptrdiff_t>(n3), w.x0.begin());
    double sumSquares = 0.0;
    for (int b = 0; b < count; ++b) sumSquares += w.x0[b] * w.x0[b];
    // The code may be altered below, so each later exit has to write this value back.
    const int savedCode = mol->options.forceFieldCode;
    const double delta = numDerivativeStep(sumSquares, count, savedCode, mol->options.numGradStep);
    if (mmPrintLevel(mol) > 1) {
        printMsg("\n  Calculating 2nd Derivatives Using Central Differences.\n");
        printMsg("  With a step size of %f\n\n", delta);
    }
    const bool haveAnalytic = analyticGrad != nullptr;
    if (haveAnalytic) std::copy(analyticGrad, analyticGrad + count, w.analytic.begin());
    if (gradCheck && haveAnalytic && mmPrintLevel(ff) > 3) {
        printMsg("\n\nAnalytical Gradient\n");
        for (int b = 0; b < count; ++b) {
            printMsg("%14.8g ", analyticGrad[b]);
            if ((b + 1) % 6 == 0) printMsg("\n");
        }
        printMsg("\n\nNumerical Gradient  (delta = %8.2e)\n", delta);
    }
    // Comes after the step was chosen from the unaltered code, and applies only to plain runs, so
    // the checks see the energy with the code as the caller set it.
    if (!gradCheck && !hessCheck && mm4Code(savedCode)) mol->options.forceFieldCode = savedCode | kMm4Bit;

    int interval = 0;
    if (count >= 301 && mmPrintLevel(ff) >= 3) {
        // Aims at a report every few coordinates, in multiples of six: count = 3000 gives m = 500,
        // then 50, then 5, and so an interval of 30.
        int m = count / 6;
        while (m > 25) m /= 10;
        interval = 6 * m;
    }

    int result = kNumCheckOk;
    int sinceReport = 0;
    double lastStep = delta;
    GradientCheck gradient;
    SquareStats diagStats, offStats, uncStats;
    double energy[kFfEnergyTerms];
    // A charge table shorter than the atom count is treated as absent, which also suppresses the
    // DIPDERIV record at the end.
    const double* charges = ff->atomCharge.size() >= static_cast<size_t>(n) ? ff->atomCharge.data() : nullptr;

    for (int b = 0; b < count; ++b) {
        double step = delta;
        int resizes = 0;
        bool precision = false;
        double ePlus = 0.0, eMinus = 0.0;
        bool firstPass = true;
        // Repeats with a doubled step only in a gradient check; otherwise the first pass is final.
        for (;;) {
            double mu[2][3];
            for (int side = 0; side < 2; ++side) {
                // Starting again from x0 keeps displacements from adding up between sides, passes
                // and coordinates.
                w.x = w.x0;
                w.x[b] += side == 0 ? step : -step;
                int flags = 1, status = 0;
                const int answer = calcG(count, w.x.data(), energy, side == 0 ? w.gPlus.data() : w.gMinus.data(),
                                         nullptr, nullptr, nullptr, &flags, &status, ff);
                // A failed evaluation ends the run with calcG's own code; hessianOut is then still
                // all zeros, as nothing has been spread to it yet.
                if (answer != kCalcOk) {
                    mol->options.forceFieldCode = savedCode;
                    return answer;
                }
                (side == 0 ? ePlus : eMinus) = energy[kETotal];
                // The dipole needs all atoms, so with reduced coordinates it relies on fullCoords
                // holding the geometry just evaluated.
                const double* full = ff->nReduced > 0 ? ff->fullCoords.data() : w.x.data();
                zq::molecule::chargeDipole(n, full, charges, nullptr, mu[side]);
            }
            // Assigned and not summed, so after a doubled step only the last pair of geometries
            // counts.
            for (int c = 0; c < 3; ++c)
                w.dipoleDeriv[3 * static_cast<size_t>(b) + c] =
                    (mu[0][c] - mu[1][c]) / (2.0 * step * kBohrPerAngstrom);
            // Only the first pass advances the counter, or repeated steps would make progress
            // reports come too early.
            if (firstPass && interval > 0 && ++sinceReport >= interval) {
                printMsg("  Frequency calculation %%%5.1f\n", 100.0 * b / count);
                sinceReport = 0;
            }
            firstPass = false;
            if (!gradCheck) break;
            const double e0 = mol->energy;
            // An energy change of at least 0.5 % of the reference is accepted; for an energy of
            // -40 that is 0.2. A reference of exactly 0 gives no scale, so the step is taken as it
            // is.
            if (e0 == 0.0 || std::fabs(ePlus - eMinus) >= 0.005 * std::fabs(e0)) break;
            precision = true;
            // Hessian and third-derivative checks note the poor precision but keep the step, so
            // all their rows share the same one.
            if (hessCheck || thirdCheck || resizes > kMaxResizes) break;
            ++resizes;
            step *= 2.0;
            if (mmPrintLevel(ff) >= 3) printMsg("   Resize Step to %f\n", step);
        }
        lastStep = step;
        const int atom = coordAtom(*ff, b);
        const char axis = "xyz"[b % 3];
        if (gradCheck && gradient.add(*ff, mol->energy, ePlus, eMinus, step,
                                      haveAnalytic ? &w.analytic[b] : nullptr, atom, axis))
            result = kNumCheckGradientWarning;
        if (precision && mmPrintLevel(ff) >= 6)
            printMsg(" ..Precision problems suspected with Energy %4s(%c) [%d]\n", label(*ff, atom).c_str(),
                     axis, resizes);
        double* row = &w.h[static_cast<size_t>(b) * n3];
        for (int k = 0; k < count; ++k) {
            row[k] = (w.gPlus[k] - w.gMinus[k]) / (2.0 * step);
            (b / 3 == k / 3 ? diagStats : offStats).add(row[k]);
            if (haveAnalytic) {
                const double g0 = w.analytic[k];
                // Half the gap between the forward and backward slopes: gradients 1.3, 1 and 0.9
                // at step 0.1 give slopes 3 and 1, an uncertainty of 1.
                uncStats.add(((w.gPlus[k] - g0) / step - (g0 - w.gMinus[k]) / step) / 2.0);
            }
        }
        if (productCheck) {
            // A unit vector picks out column b of the Hessian behind calcHD; it is stored as row
            // b. The entry must return to 0 afterwards, or the next product would mix two columns.
            w.unit[b] = 1.0;
            calcHD(static_cast<int>(n3), w.unit.data(), w.prod.data(), ff);
            std::copy(w.prod.begin(), w.prod.end(), w.product.begin() + static_cast<std::ptrdiff_t>(b * n3));
            w.unit[b] = 0.0;
        }
    }
    if (!gradient.line.empty()) printMsg("%s\n", gradient.line.c_str());
    if (mmPrintLevel(ff) > 3 && (count / 3) % 6 != 1 && (interval > 0 || gradCheck)) printMsg("\n");
    if (gradCheck)
        printMsg("\n Error in Analytical Gradient: worst = %10s, average = %10s\n",
                 fmtRealRing(2, gradient.worstD), fmtRealRing(2, average(gradient.sumD2, count)));

    symmetriseHessian(w.h, n3);
    scatterToAtoms(*ff, w.h, count, n3, hessianOut);

    if (hessCheck)
        printHessianChecks(*mol, ff, hessianOut, n3, productCheck ? w.product.data() : nullptr, diagStats,
                           offStats, uncStats);
    // The step passed on equals delta, because a third-derivative check never doubles it. The
    // nested Hessian runs have all checks off, so they do not come back here.
    if (thirdCheck) calcNum3rdDerivs(mol, ff, hessianOut, lastStep);
    if ((mol->flags & kMmDoPropArc) && charges) {
        for (double& v : w.dipoleDeriv) v *= kAngstromPerBohr;
        // The builder reads the rows by atom and axis in its own atom order: a frozen block moved behind
        // the other atoms, or frozen atoms without coordinates, would shift every row after them.
        dipoleRowsByInputAtom(*mol, *ff, w.dipoleDeriv, count, w.dipoleRows);
        addPropRec("DIPDERIV", static_cast<int>(n3), 3, kPropClassReals, w.dipoleRows.data(), nullptr,
                   mol->propList.get());
    }
    mol->options.forceFieldCode = savedCode;
    return result;
}

int checkNumGradientWrap(MmMolecule* mol, MmForceField* ff, int gradCheck, int hessCheck, int thirdCheck,
                         const double* analyticGrad, double* hessianOut) {
    return calcNumHessian(mol, ff, gradCheck, hessCheck, thirdCheck, analyticGrad, hessianOut);
}

// Differences whole numerical Hessians over each coordinate, with hessian0 as the middle point.
// mol->coords is displaced in place and put back before a result is examined, so an early return
// leaves the geometry unchanged.
void calcNum3rdDerivs(MmMolecule* mol, MmForceField* ff, const double* hessian0, double delta) {
    if (!mol || !ff || !hessian0 || ff->nAtoms <= 0) return;
    printMsg(" Calculating Numerical 3rd Derivatives\n");
    const size_t n3 = 3 * static_cast<size_t>(ff->nAtoms);
    const size_t reduced = ff->nReduced > 0 ? static_cast<size_t>(ff->nReduced) : n3;
    // The tensors are indexed by all 3 * nAtoms coordinates, so a reduced set cannot be handled
    // and ends the calculation with a message.
    if (reduced != n3) {
        printMsg("Warning! nd3!=nat3, symmetry must be in place.\n");
        printMsg("Unable to calculatate 3rd derivatives\n");
        return;
    }
    // The outer step is far wider than the inner one: a delta of 1e-6 becomes 0.005.
    const double delta3 = 5000.0 * delta;
    printMsg(" New delta = %g\n", delta3);
    const size_t m2 = n3 * n3;
    const size_t m3 = m2 * n3;
    // Memory grows with the cube of the coordinates: 100 atoms give 300 coordinates and 27 million
    // doubles, 216 MB, for each of the two tensors. The limit applies to one tensor.
    if (m3 > kMaxThirdDerivTensorBytes / sizeof(double)) {
        constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
        printMsg("Unable to calculatate 3rd derivatives: %zu coordinates need %.2f GiB per tensor", n3,
                 static_cast<double>(m3) * sizeof(double) / kGiB);
        printMsg(" (limit %.0f GiB)\n", static_cast<double>(kMaxThirdDerivTensorBytes) / kGiB);
        return;
    }
    std::vector<double> third, fourth, hPlus, hMinus, saved;
    try {
        third.assign(m3, 0.0);
        fourth.assign(m3, 0.0);
        hPlus.assign(m2, 0.0);
        hMinus.assign(m2, 0.0);
        saved.assign(mol->coords.begin(), mol->coords.end());
    } catch (const std::bad_alloc&) {
        printMsg("Ran out of memory while calculating numerical 3rd derivatives\n");
        return;
    }
    if (mol->coords.size() < n3) return;
    SquareStats tStats, wStats, fStats;
    for (size_t i = 0; i < n3; ++i) {
        mol->coords[i] = saved[i] + delta3;
        const int sp = calcNumHessian(mol, ff, 0, 0, 0, nullptr, hPlus.data());
        mol->coords[i] = saved[i] - delta3;
        const int sm = calcNumHessian(mol, ff, 0, 0, 0, nullptr, hMinus.data());
        // Writes back the saved value instead of undoing the step by arithmetic, which could leave
        // a rounding error.
        mol->coords[i] = saved[i];
        if (sp == kNumCheckNoMemory || sm == kNumCheckNoMemory) {
            printMsg("Ran out of memory while calculating numerical 3rd derivatives\n");
            return;
        }
        // Any other failure is the energy's, which the Hessian at the start already met and reported.
        if (sp != kNumCheckOk || sm != kNumCheckOk) return;
        if (mmPrintLevel(ff) >= 1) {
            printMsg(".");
            if ((i + 1) % 75 == 0 || i + 1 == n3)
                printMsg(" (%d/%d)\n", static_cast<int>(i + 1), static_cast<int>(n3));
        }
        for (size_t kl = 0; kl < m2; ++kl) {
            // u and t are the forward and backward slopes; T is their mean and v half their gap.
            // Elements 1.3, 1 and 0.9 with delta3 = 0.1 give u = 3, t = 1, T = 2 and v = 1.
            const double u = (hPlus[kl] - hessian0[kl]) / delta3;
            const double t = (hessian0[kl] - hMinus[kl]) / delta3;
            double T = (u + t) / 2.0;
            double v = (u - t) / 2.0;
            double wv = v * v;
            // When the gap exceeds ten times the mean, the element is treated as noise and all
            // three values are cleared, so it adds nothing to the statistics.
            if (wv > 100.0 * T * T) T = v = wv = 0.0;
            // Formed only where T is at least about 0.07 in size; smaller elements are stored as
            // 0.
            const double F = T * T >= 0.005 ? v / delta3 : 0.0;
            third[i * m2 + kl] = T;
            fourth[i * m2 + kl] = F;
            tStats.add(T);
            // wv is already a square, so it goes in directly; add would square it again.
            wStats.largest = std::max(wStats.largest, wv);
            wStats.sum += wv;
            fStats.add(F);
        }
    }
    const double cube = static_cast<double>(m3);
    // The averages are taken over all n3 cubed elements, including those set to 0.
    printMsg(" Numerical 3rd Derivatives :   Max   = %15.7g, average = %15.7g\n",
             std::sqrt(tStats.largest + 1e-7), std::sqrt((tStats.sum + 1e-7) / cube));
    printMsg(" Uncertainty in 3rd Derivs :   Max   = %15.7g, average = %15.7g\n",
             std::sqrt(wStats.largest + 1e-7), std::sqrt((wStats.sum + 1e-7) / cube));
    printMsg(" Numerical 4th Derivatives :   Max   = %15.7g, average = %15.7g\n",
             std::sqrt(fStats.largest + 1e-7), std::sqrt((fStats.sum + 1e-7) / cube));
}

}  // namespace zq::energy
