// Non-bonded pair kernels: one walk over a pair set, specialised by electrostatic and van der Waals form.
#include "mechanics/nonbonded/nb_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mechanics/geometry/vector_clones.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/nonbonded/nb_bond_dipoles.h"

using zq::molecule::FfFamily;
using zq::molecule::FfNbKernel;
using zq::molecule::ffFamily;

namespace zq::nonbonded {

namespace {

constexpr double kBuffer18 = 0.05 * 2.0 / 3.0;                       // eps/30 of the 18th-power buffer

enum class Elec { kNone, kBufferedSmoothed, kPlainSmoothed, kPlainFull };
enum class Vdw { kBuffered147, kLj612Buffer, kLj612BufferFull, kLj612 };
enum class Image { kNone, kNearest, kWrap };

// What sets one member of the kernel family apart from the others.
struct KernelForm {
    Elec elec = Elec::kBufferedSmoothed;
    Vdw vdw = Vdw::kBuffered147;
    Image image = Image::kNearest;
    double guard = kPairGuard;
    bool frozenSkip = false;
    bool ownRInMoves = false;  // the pair's R* in the move tests beyond the cut-off too
    bool skipZeroEps = false;  // no van der Waals term at all when eps is exactly 0
    bool moveTests = true;
    double elecScale = 1.0, vdwScale = 1.0;
};

struct Box {
    bool on = false;
    double len[3] = {};
};

Box periodicBox(const MmForceField& ff) {
    Box b;
    if ((ff.molFlags2 & kMm2BoxMask) == kMm2PeriodicBox && ff.molecule) {
        b.on = true;
        b.len[0] = ff.molecule->boxX;
        b.len[1] = ff.molecule->boxY;
        b.len[2] = ff.molecule->boxZ;
    }
    return b;
}

// Nearest image; at exactly half a box the shift is away from zero (the component turns negative).
double nearestImage(double d, double len) {
    if (!(len > 0.0)) return d;
    const double f = d / len;
    const double k = std::trunc(f);
    if (std::fabs(f - k) < 0.5) return d - k * len;
    return f > 0.0 ? d - (k + 1.0) * len : d - (k - 1.0) * len;
}

// Brought into [-L/2, L/2] by whole box lengths; exactly +L/2 stays.
double wrapImage(double d, double len) {
    if (!(len > 0.0)) return d;
    const double h = 0.5 * len;
    if (d > h) d -= len * std::ceil((d - h) / len);
    if (d < -h) d += len * std::ceil((-h - d) / len);
    return d;
}

void applyImage(Image image, const Box& box, double d[3]) {
    if (!box.on || image == Image::kNone) return;
    for (int a = 0; a < 3; ++a)
        d[a] = image == Image::kNearest ? nearestImage(d[a], box.len[a]) : wrapImage(d[a], box.len[a]);
}

// Pair block from the radial derivatives, as xx, xy, xz, yy, yz, zz; over is E'/r.
void pairBlock(const double d[3], double r, double over, double e2, double h[6]) {
    const double c = (e2 - over) / (r * r);
    h[0] = c * d[0] * d[0] + over;
    h[1] = c * d[0] * d[1];
    h[2] = c * d[0] * d[2];
    h[3] = c * d[1] * d[1] + over;
    h[4] = c * d[1] * d[2];
    h[5] = c * d[2] * d[2] + over;
}

void addDiagBlock(double* blocks, int atom, const double h[6]) {
    double* b = blocks + 6 * static_cast<size_t>(atom);
    for (int k = 0; k < 6; ++k) b[k] += h[k];
}

// The sparse store's block rows, read once per kernel call: diagonal xx, xy, xz, yy, yz, zz and the start
// of row x, y, z of the q-th off-diagonal block. Rows beyond the pattern take nothing.
struct SparseRows {
    const int32_t* valueStart = nullptr;
    const int32_t* rowCount = nullptr;
    const int32_t* rowStart = nullptr;
    const int32_t* column = nullptr;
    int64_t nRows = 0, nColumns = 0;
    double* values = nullptr;

    SparseRows(const MmForceField& ff, double* v)
        : valueStart(ff.pcgValueStart.data()),
          rowCount(ff.pcgRowCount.data()),
          rowStart(ff.pcgRowStart.data()),
          column(ff.pcgColumn.data()),
          nRows(static_cast<int64_t>(
              std::min({ff.pcgValueStart.size(), ff.pcgRowCount.size(), ff.pcgRowStart.size()}))),
          nColumns(static_cast<int64_t>(ff.pcgColumn.size())),
          values(v) {}
    bool has(int a) const { return a >= 0 && a < nRows; }
};

inline void addSparseDiag(const SparseRows& rows, int a, const double h[6]) {
    if (!rows.has(a)) return;
    const int32_t s = rows.valueStart[a], m = rows.rowCount[a];
    double* values = rows.values;
    values[s] += h[0];
    values[s + 1] += h[1];
    values[s + 2] += h[2];
    values[s + 3 + 3 * m] += h[3];
    values[s + 4 + 3 * m] += h[4];
    values[s + 5 + 6 * m] += h[5];
}

// Where the last column search of a row stopped: pairs come row by row with ascending columns, so the
// next search of the same row resumes there instead of scanning the row from its start.
struct RowCursor {
    int row = -1;
    int32_t at = 0;
};

// Where block row a lies in the sparse store: its columns (first + 1 to end), count and first value.
struct RowSpan {
    int row = -1;
    int32_t first = 0, m = 0, end = 0, valueStart = 0;
};

inline RowSpan rowSpan(const SparseRows& rows, int a) {
    RowSpan span;
    span.row = a;
    span.first = rows.rowStart[a];
    span.m = rows.rowCount[a];
    span.end = static_cast<int32_t>(std::min<int64_t>(int64_t{span.first} + span.m + 1, rows.nColumns));
    span.valueStart = rows.valueStart[a];
    return span;
}

// Subtracts H from the off-diagonal block of (a, b), a < b, a the row of span (a row of the pattern); a pair
// missing from the pattern adds nothing.
[[gnu::always_inline]] inline void subtractRowOffDiag(const SparseRows& rows, const RowSpan& span, int b,
                                                      const double h[6], RowCursor& cursor) {
    const int a = span.row;
    const int32_t first = span.first, m = span.m, end = span.end;
    const int32_t* column = rows.column;
    // The row's columns ascend: resume at the cursor when b does not lie before it.
    int32_t from = first + 1;
    if (cursor.row == a && cursor.at > from && cursor.at < end && column[cursor.at - 1] < b) from = cursor.at;
    int32_t q = -1;
    for (int32_t k = from; k < end; ++k) {
        if (column[k] == b) {
            q = k - first - 1;
            cursor.row = a;
            cursor.at = k + 1;
            break;
        }
    }
    if (q < 0) return;
    const int32_t s = span.valueStart;
    double* rx = rows.values + s + 3 + 3 * q;
    double* ry = rows.values + s + 5 + 3 * m + 3 * q;
    double* rz = rows.values + s + 6 + 6 * m + 3 * q;
    rx[0] -= h[0], rx[1] -= h[1], rx[2] -= h[2];
    ry[0] -= h[1], ry[1] -= h[3], ry[2] -= h[4];
    rz[0] -= h[2], rz[1] -= h[4], rz[2] -= h[5];
}

inline void subtractSparseOffDiag(const SparseRows& rows, int a, int b, const double h[6],
                                  RowCursor& cursor) {
    if (rows.has(a)) subtractRowOffDiag(rows, rowSpan(rows, a), b, h, cursor);
}

// Tail polynomial P(t) = a3 t^3 + a4 t^4 + a5 t^5, t = cutoff - r, and its radial derivatives.
void tailRadial(const double* a, double t, double scale, double out[3]) {
    const double a3 = scale * a[0], a4 = scale * a[1], a5 = scale * a[2];
    const double t2 = t * t;
    out[0] = t2 * t * (a3 + t * (a4 + t * a5));
    out[1] = -t2 * (3.0 * a3 + t * (4.0 * a4 + 5.0 * t * a5));
    out[2] = t * (6.0 * a3 + t * (12.0 * a4 + 20.0 * t * a5));
}

inline void buffered147(double rStar, double eps, double r, double out[3]) {
    const double r2 = rStar * rStar, r7 = r2 * r2 * r2 * rStar;
    const double x2 = r * r, x5 = x2 * x2 * r, x6 = x5 * r;
    const double dd = 1.0 / (r + 0.07 * rStar);
    const double o = 1.0 / (x6 * r + 0.12 * r7);
    const double d2 = dd * dd, d7 = d2 * d2 * d2 * dd;
    const double pre = kBuffer147 * eps * r7 * d7;
    const double rep = 1.12 * r7 * o;
    const double g = rep - 2.0;
    out[0] = pre * g;
    out[1] = -7.0 * pre * (dd * g + rep * o * x6);
    out[2] = 14.0 * pre * (4.0 * d2 * g + rep * x5 * (7.0 * r * (dd * o + x6 * o * o) - 3.0 * o));
}

void lj612(double rStar, double eps, double r, bool buffer18, double out[3]) {
    const double s = rStar / r, s2 = s * s, w = s2 * s2 * s2;
    const double ir = 1.0 / r;
    out[0] = eps * w * (w - 2.0);
    out[1] = -12.0 * eps * w * (w - 1.0) * ir;
    out[2] = 12.0 * eps * w * (13.0 * w - 7.0) * ir * ir;
    if (buffer18) {
        const double b = kBuffer18 * eps * w * w * w;
        out[0] += b;
        out[1] -= 18.0 * b * ir;
        out[2] += 342.0 * b * ir * ir;
    }
}

// Everything a kernel call reads once before its walk.
struct KernelCall {
    const double* coords;
    const double* charges;
    const int32_t* types;
    const double* pairR;
    const double* pairEps;
    const double* tail;
    int nTypes;
    bool grad, hess, sparse, reclassify;
    AtomPairSet* lowerMoves;
    AtomPairSet* upperMoves;
    double lowerBound, upperBound;
    double* gradient;
    double* pcgValues;
    double* diagBlocks;
    const PolarStores* polar;
    const NbPairTable* table;
};

void accumulatePolar(const PolarStores& p, int i, int j, double qi, double qj, const double d[3], double r,
                     double* block) {
    const double h3 = 1.0 / (r * r * r), h5 = 3.0 * h3 / (r * r);
    if (p.permanentField) {
        for (int a = 0; a < 3; ++a) {
            p.permanentField[3 * i + a] += qj * h3 * d[a];
            p.permanentField[3 * j + a] -= qi * h3 * d[a];
        }
    }
    const double t[6] = {h3 - h5 * d[0] * d[0], -h5 * d[0] * d[1], -h5 * d[0] * d[2],
                         h3 - h5 * d[1] * d[1], -h5 * d[1] * d[2], h3 - h5 * d[2] * d[2]};
    for (int k = 0; k < 6; ++k) {
        if (p.permanentFieldGrad) {
            p.permanentFieldGrad[6 * i + k] += qj * t[k];
            p.permanentFieldGrad[6 * j + k] += qi * t[k];
        }
        if (block) {
            block[k] = -qi * t[k];
            block[6 + k] = -qj * t[k];
        }
    }
}

// Bond-dipole terms of one pair (code 12): their fields into permanentField, their energy (returned) and,
// with gradient, its derivatives through add(atom, v). Plain 1/r^n terms, as the polarisation stores.
template <typename Add>
double bondDipoleTerms(const PolarStores& p, int i, int j, double qi, double qj, const double d[3], double r,
                       double scale, bool gradient, Add&& add) {
    const BondDipoles b{p.bondDipoles, p.dipolePartner};
    const bool hasI = b.has(i), hasJ = b.has(j);
    if (!hasI && !hasJ) return 0.0;
    if (p.permanentField) {
        double field[3];
        if (hasJ) {
            dipoleField(d, r, b.of(j), field);
            for (int a = 0; a < 3; ++a) p.permanentField[3 * i + a] += field[a];
        }
        if (hasI) {
            dipoleField(d, r, b.of(i), field);
            for (int a = 0; a < 3; ++a) p.permanentField[3 * j + a] += field[a];
        }
    }
    return bondDipolePairEnergy(b, i, j, qi, qj, d, r, scale, gradient, add);
}

// The Coulomb terms short of the smoothing (eq[0] unshifted); u is 1/r or the buffered 1/(r + 0.05).
inline void nearCoulomb(double jq, double u, double eq[3]) {
    eq[0] = jq * u;
    eq[1] = -jq * u * u;
    eq[2] = 2.0 * jq * u * u * u;
}

// Pairs a walk takes at a time: first their distances and parameters, then (for the buffered MMFF form) the
// radial terms, E'/r and pair blocks of the chunk's pairs as if every one lay short of the smoothing starts,
// across the chunk, then each pair's sums in order, each taking those values only when it does.
constexpr int kChunk = 32;

struct PairChunk {
    int i[kChunk], j[kChunk], p[kChunk];  // p: the type pair
    double d0[kChunk], d1[kChunk], d2[kChunk], r[kChunk];
    double jq[kChunk], rStar[kChunk], eps[kChunk];
    double h[6][kChunk];
    // The buffered MMFF walk's: the van der Waals energy, the shifted Coulomb energy, E'/r times d and
    // whether a pair lies short of both smoothing starts (kNearPair), then also with derivatives.
    double ev0[kChunk], e[kChunk], fd[3][kChunk];
    int64_t state[kChunk];
};

constexpr int64_t kNearPair = 1, kNearWithDerivs = 2;

// The chunk's pairs: atoms i < j and type pairs (into the chunk, or in a kept table), and charge products
// when kept.
struct ChunkPairs {
    const int32_t* i;
    const int32_t* j;
    const int32_t* p;
    const double* jq;  // null: formed from the charges
};

// The chunk's differences d = x_i - x_j, distances r (plus the guard), charge products and (when pairR is
// given) van der Waals parameters, from the pairs' atoms and type pairs.
ZQ_VECTOR_CLONES void chunkGeometry(int m, ChunkPairs pairs, const double* __restrict coords,
                                    const double* __restrict charges, const double* __restrict pairR,
                                    const double* __restrict pairEps, double elecScale, double vdwScale,
                                    double guard, PairChunk& c) {
    const int32_t* __restrict pi = pairs.i;
    const int32_t* __restrict pj = pairs.j;
    const int32_t* __restrict pp = pairs.p;
    for (int k = 0; k < m; ++k) {
        const int a = 3 * pi[k], b = 3 * pj[k];
        const double d0 = coords[a] - coords[b], d1 = coords[a + 1] - coords[b + 1],
                     d2 = coords[a + 2] - coords[b + 2];
        c.d0[k] = d0, c.d1[k] = d1, c.d2[k] = d2;
        c.r[k] = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2) + guard;
    }
    if (pairR)
        for (int k = 0; k < m; ++k) {
            c.rStar[k] = pairR[pp[k]];
            c.eps[k] = pairEps[pp[k]] * vdwScale;
        }
    if (pairs.jq)
        std::copy(pairs.jq, pairs.jq + m, c.jq);
    else if (charges)
        for (int k = 0; k < m; ++k) c.jq[k] = elecScale * charges[pi[k]] * charges[pj[k]];
    else
        for (int k = 0; k < m; ++k) c.jq[k] = elecScale * 0.0 * 0.0;
}

// Besides the terms, the shifted Coulomb term eq0 - c0 jq, the products E'/r d and each pair's state: short
// of rOn and vOn (and not a pair without a van der Waals term when skipZeroEps), then with derivatives when
// either term is not zero; exactly the values and tests the pair loop would form one pair at a time. The pair
// blocks (and the second derivatives they take) only with kBlocks.
template <bool kBlocks>
inline void bufferedNearPairs(int m, double rOn, double vOn, double c0, bool skipZeroEps, PairChunk& c) {
    for (int k = 0; k < m; ++k) {
        const double r = c.r[k];
        double eq[3], ev[3];
        nearCoulomb(c.jq[k], 1.0 / (r + 0.05), eq);
        buffered147(c.rStar[k], c.eps[k], r, ev);
        const double f = (eq[1] + ev[1]) / r;
        const double d[3] = {c.d0[k], c.d1[k], c.d2[k]};
        if constexpr (kBlocks) {
            double h[6];
            pairBlock(d, r, f, eq[2] + ev[2], h);
            for (int a = 0; a < 6; ++a) c.h[a][k] = h[a];
        }
        c.ev0[k] = ev[0];
        c.e[k] = eq[0] - c0 * c.jq[k];
        for (int a = 0; a < 3; ++a) c.fd[a][k] = f * d[a];
        const bool near = r <= rOn && r <= vOn && !(skipZeroEps && c.eps[k] == 0.0);
        const bool derivs = eq[0] != 0.0 || c.eps[k] != 0.0;
        c.state[k] = near ? (derivs ? kNearWithDerivs : kNearPair) : 0;
    }
}

// The chunk's near-pair values (pair blocks when blocks is set); returns how many pairs are near with
// derivatives.
ZQ_VECTOR_CLONES int bufferedNearChunk(int m, double rOn, double vOn, double c0, bool skipZeroEps,
                                       bool blocks, PairChunk& c) {
    if (blocks)
        bufferedNearPairs<true>(m, rOn, vOn, c0, skipZeroEps, c);
    else
        bufferedNearPairs<false>(m, rOn, vOn, c0, skipZeroEps, c);
    int nearWithDerivs = 0;
    for (int k = 0; k < m; ++k) nearWithDerivs += c.state[k] == kNearWithDerivs ? 1 : 0;
    return nearWithDerivs;
}

// A periodic image for the chunk's differences, and their distances again.
void imageChunk(int m, Image image, const Box& box, double guard, PairChunk& c) {
    for (int q = 0; q < m; ++q) {
        double d[3] = {c.d0[q], c.d1[q], c.d2[q]};
        applyImage(image, box, d);
        c.d0[q] = d[0], c.d1[q] = d[1], c.d2[q] = d[2];
        c.r[q] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) + guard;
    }
}

// One walk over the pair set. The electrostatic and van der Waals forms, whether an image is taken and
// whether polarisation stores or frozen atoms take part are template arguments, so that the pair loop
// carries no tests of them and the radial terms inline.
template <Elec kElec, Vdw kVdw, bool kImage, bool kPolarOrFrozen>
void walkPairs(const KernelForm& form, const AtomPairSet& pairs, const KernelCall& c, const MmForceField& ff,
               double& elecEnergy, double& vdwEnergy) {
    const Box box = periodicBox(ff);
    const double rOn = elecCutoff(ff), rOff = elecCutoff2(ff);
    const double c0 = elecShift(ff), c1 = elecSmoothCubic(ff), c2 = elecSmoothQuartic(ff);
    const double c2x4 = 4.0 * c2, c2x12 = 12.0 * c2;
    const double vOn = vdwSwitchOn(ff), vOff = vdwCutoff(ff);
    const double negLower = -c.lowerBound, negUpper = -c.upperBound;
    const bool frozenSkip = form.frozenSkip && (ff.molFlags & kMmFrozenAtoms) && ff.atomFree;
    const bool skipZeroEps = form.skipZeroEps;
    constexpr bool kBuffered = kElec == Elec::kBufferedSmoothed;
    constexpr bool kSmoothed = kBuffered || kElec == Elec::kPlainSmoothed;
    constexpr bool kFullRange = kVdw == Vdw::kLj612BufferFull;
    constexpr bool kNearChunk = kBuffered && kVdw == Vdw::kBuffered147;
    // The SYBYL form takes gradient and Hessian for every pair, the others only for non-zero terms.
    constexpr bool kDerivAlways = kVdw == Vdw::kLj612;
    const int64_t base = pairs.keyBase > 0 ? pairs.keyBase : 1;
    const bool moveTests = form.moveTests && c.reclassify;
    const double elecScale = kCoulomb * form.elecScale, vdwScale = form.vdwScale;
    const double* coords = c.coords;
    const double* charges = c.charges;
    double* gradient = c.gradient;
    double* diagBlocks = c.diagBlocks;
    const bool grad = c.grad, hess = c.hess, sparse = c.sparse;
    const SparseRows rows(ff, c.pcgValues);

    double elecSum = 0.0, vdwSum = 0.0;
    RowCursor cursor;
    // The row atom's gradient and sparse diagonal block are summed in place while its row lasts: only this
    // row's pairs reach them then (the partner is always the larger atom), so the sums are the same. The
    // row's place in the store is looked up once too.
    const bool rowDiag = hess && sparse;
    int rowAtom = -1;
    double qi = 0.0;
    double gi0 = 0.0, gi1 = 0.0, gi2 = 0.0;  // scalars, so that they stay in registers
    double hi[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double* hiAt[6] = {};
    RowSpan span;
    auto closeRow = [&] {
        if (rowAtom < 0) return;
        if (grad) {
            double* g = gradient + 3 * static_cast<size_t>(rowAtom);
            g[0] = gi0, g[1] = gi1, g[2] = gi2;
        }
        if (hiAt[0])
            for (int a = 0; a < 6; ++a) *hiAt[a] = hi[a];
    };
    auto openRow = [&](int a) {
        rowAtom = a;
        qi = charges ? charges[a] : 0.0;
        if (grad) {
            const double* g = gradient + 3 * static_cast<size_t>(a);
            gi0 = g[0], gi1 = g[1], gi2 = g[2];
        }
        hiAt[0] = nullptr;
        span.row = -1;
        if (rowDiag && rows.has(a)) {
            span = rowSpan(rows, a);
            const int32_t s = span.valueStart, m = span.m;
            const int32_t at[6] = {s, s + 1, s + 2, s + 3 + 3 * m, s + 4 + 3 * m, s + 5 + 6 * m};
            for (int b = 0; b < 6; ++b) {
                hiAt[b] = rows.values + at[b];
                hi[b] = *hiAt[b];
            }
        }
    };
    auto moveTest = [&](int i, int j, double r, double rMove) {
        const bool lower =
            (c.lowerBound > 0.0 && r < c.lowerBound) || (c.lowerBound < 0.0 && r < negLower * rMove);
        if (lower) {
            if (c.lowerMoves) zq::molecule::addAtomPair(*c.lowerMoves, i, j);
        } else if ((c.upperBound > 0.0 && r > c.upperBound) || (c.upperBound < 0.0 && r > negUpper * rMove)) {
            if (c.upperMoves) zq::molecule::addAtomPair(*c.upperMoves, i, j);
        }
    };
    // fd is E'/r times d: + to the row atom i, - to its partner j.
    auto addGradient = [&](int j, const double fd[3]) {
        double* gj = gradient + 3 * static_cast<size_t>(j);
        gi0 += fd[0], gi1 += fd[1], gi2 += fd[2];
        gj[0] -= fd[0], gj[1] -= fd[1], gj[2] -= fd[2];
    };
    // Any atom's gradient; the row atom's is summed in place while its row lasts.
    auto addAt = [&](int a, const double v[3]) {
        if (a == rowAtom) {
            gi0 += v[0], gi1 += v[1], gi2 += v[2];
            return;
        }
        double* g = gradient + 3 * static_cast<size_t>(a);
        g[0] += v[0], g[1] += v[1], g[2] += v[2];
    };
    auto addBlock = [&](int i, int j, const double h[6]) {
        if (sparse) {
            for (int a = 0; a < 6; ++a) hi[a] += h[a];
            addSparseDiag(rows, j, h);
            if (j > i && span.row == i)
                subtractRowOffDiag(rows, span, j, h, cursor);
            else
                subtractSparseOffDiag(rows, std::min(i, j), std::max(i, j), h, cursor);
        } else if (diagBlocks) {
            addDiagBlock(diagBlocks, i, h);
            addDiagBlock(diagBlocks, j, h);
        }
    };
    PairChunk chunk;
    // A pair short of both smoothing starts takes the chunk's values as they stand.
    auto nearPair = [&](int q, int i, int j, bool derivs) __attribute__((always_inline)) {
        elecSum += chunk.e[q];
        vdwSum += chunk.ev0[q];
        if (moveTests) moveTest(i, j, chunk.r[q], chunk.rStar[q]);
        if (!grad || !derivs) return;
        const double fd[3] = {chunk.fd[0][q], chunk.fd[1][q], chunk.fd[2][q]};
        addGradient(j, fd);
        if (!hess) return;
        const double h[6] = {chunk.h[0][q], chunk.h[1][q], chunk.h[2][q],
                             chunk.h[3][q], chunk.h[4][q], chunk.h[5][q]};
        addBlock(i, j, h);
    };
    // Keys ascend, so the row (the smaller atom) is followed rather than divided out for every pair.
    const int32_t* types = c.types;
    const int nTypes = c.nTypes;
    int64_t row = pairs.count > 0 ? pairs.keys[0] / base : 0, rowKey = row * base;
    int ti = pairs.count > 0 ? types[row] : 0;  // the row atom's type
    const NbPairTable* table = c.table && c.table->count == pairs.count ? c.table : nullptr;
    const bool tableCharges = table && charges && table->elecScale == elecScale;
    for (int32_t k0 = 0; k0 < pairs.count; k0 += kChunk) {
        const int chunkSize = static_cast<int>(std::min<int32_t>(kChunk, pairs.count - k0));
        ChunkPairs at{chunk.i, chunk.j, chunk.p, nullptr};
        if (table) {
            at = {table->i.data() + k0, table->j.data() + k0, table->typePair.data() + k0,
                  tableCharges ? table->chargeProduct.data() + k0 : nullptr};
        } else {
            for (int q = 0; q < chunkSize; ++q) {
                const int64_t key = pairs.keys[k0 + q];
                if (static_cast<uint64_t>(key - rowKey) >= static_cast<uint64_t>(base)) {  // another row
                    row = key / base;
                    rowKey = row * base;
                    ti = types[row];
                }
                const int i = static_cast<int>(row), j = static_cast<int>(key - rowKey);
                chunk.i[q] = i;
                chunk.j[q] = j;
                const int tj = types[j];
                chunk.p[q] = std::max(ti, tj) + nTypes * std::min(ti, tj);
            }
        }
        const int32_t* const ci = at.i;
        const int32_t* const cj = at.j;
        chunkGeometry(chunkSize, at, coords, charges, c.pairR, c.pairEps, elecScale, vdwScale, form.guard, chunk);
        if constexpr (kImage) imageChunk(chunkSize, form.image, box, form.guard, chunk);
        if constexpr (kNearChunk && !kPolarOrFrozen) {
            // The common chunk, every pair near with derivatives: the same sums without the tests.
            if (bufferedNearChunk(chunkSize, rOn, vOn, c0, skipZeroEps, hess, chunk) == chunkSize && grad) {
                if (!moveTests && !hess) {  // the gradient alone: nearPair without its tests
                    for (int q = 0; q < chunkSize; ++q) {
                        const int i = ci[q], j = cj[q];
                        if (i != rowAtom) {
                            closeRow();
                            openRow(i);
                        }
                        elecSum += chunk.e[q];
                        vdwSum += chunk.ev0[q];
                        const double fd[3] = {chunk.fd[0][q], chunk.fd[1][q], chunk.fd[2][q]};
                        addGradient(j, fd);
                    }
                    continue;
                }
                for (int q = 0; q < chunkSize; ++q) {
                    const int i = ci[q], j = cj[q];
                    if (i != rowAtom) {
                        closeRow();
                        openRow(i);
                    }
                    nearPair(q, i, j, true);
                }
                continue;
            }
        } else if constexpr (kNearChunk) {
            bufferedNearChunk(chunkSize, rOn, vOn, c0, skipZeroEps, hess, chunk);
        }
        for (int q = 0; q < chunkSize; ++q) {
            const int32_t k = k0 + q;
            const int i = ci[q], j = cj[q];
            if (i != rowAtom) {
                closeRow();
                openRow(i);
            }
            double* block = nullptr;
            if constexpr (kPolarOrFrozen) {
                if (c.polar && c.polar->pairBlocks) block = c.polar->pairBlocks + 12 * static_cast<size_t>(k);
                if (frozenSkip && ff.atomFree[i] == 0 && ff.atomFree[j] == 0) {
                    if (block) std::fill(block, block + 12, 0.0);
                    continue;
                }
            }
            const double r = chunk.r[q];
            if constexpr (kPolarOrFrozen) {
                if (c.polar) {
                    const double d[3] = {chunk.d0[q], chunk.d1[q], chunk.d2[q]};
                    const double qj = charges ? charges[j] : 0.0;
                    accumulatePolar(*c.polar, i, j, qi, qj, d, r, block);
                    if (c.polar->bondDipoles)
                        elecSum += bondDipoleTerms(*c.polar, i, j, qi, qj, d, r, elecScale, grad, addAt);
                }
            }

            if constexpr (kNearChunk) {
                if (chunk.state[q] != 0) {
                    nearPair(q, i, j, chunk.state[q] == kNearWithDerivs);
                    continue;
                }
            }

            const double d[3] = {chunk.d0[q], chunk.d1[q], chunk.d2[q]};
            const double rStar = chunk.rStar[q], eps = chunk.eps[q];
            const bool noTerm = skipZeroEps && eps == 0.0;

            // Electrostatics: eq[0] is the unshifted term.
            double eq[3] = {0.0, 0.0, 0.0};
            if constexpr (kElec != Elec::kNone) {
                double jq = chunk.jq[q];
                const double u = kBuffered ? 1.0 / (r + 0.05) : 1.0 / r;
                if (!kSmoothed || r <= rOn) {
                    nearCoulomb(jq, u, eq);
                } else if (r <= rOff) {
                    const double a = r - rOn;
                    eq[0] = jq * u + jq * c1 * a * a * a * (c2 * a + 1.0);
                    eq[1] = -jq * u * u + jq * c1 * a * a * (c2x4 * a + 3.0);
                    eq[2] = 2.0 * jq * u * u * u + jq * c1 * a * (c2x12 * a + 6.0);
                } else {
                    jq = 0.0;
                }
                elecSum += kSmoothed ? eq[0] - c0 * jq : eq[0];
            }

            // Van der Waals; rMove is the R* the move tests use.
            double ev[3] = {0.0, 0.0, 0.0};
            double prefactor = 0.0;
            double rMove = form.ownRInMoves ? rStar : 0.0;
            if (kFullRange || r <= vOn) {
                rMove = rStar;
                if (!noTerm) {
                    prefactor = eps;
                    if constexpr (kVdw == Vdw::kBuffered147)
                        buffered147(rStar, eps, r, ev);
                    else
                        lj612(rStar, eps, r, kVdw != Vdw::kLj612, ev);
                }
            } else if (r < vOff) {
                rMove = rStar;
                if (!noTerm && c.tail) {
                    const int p = at.p[q];
                    const double t = vOff - r;
                    tailRadial(c.tail + 3 * static_cast<size_t>(p), t, vdwScale, ev);
                    const double* a = c.tail + 3 * static_cast<size_t>(p);
                    prefactor = (a[0] != 0.0 || a[1] != 0.0 || a[2] != 0.0) ? vdwScale * t : 0.0;
                }
            }
            vdwSum += ev[0];

            if (moveTests) moveTest(i, j, r, rMove);

            if (!grad || !(kDerivAlways || eq[0] != 0.0 || prefactor != 0.0)) continue;
            const double f = (eq[1] + ev[1]) / r;
            const double fd[3] = {f * d[0], f * d[1], f * d[2]};
            addGradient(j, fd);
            if (!hess) continue;
            double h[6];
            pairBlock(d, r, f, eq[2] + ev[2], h);
            addBlock(i, j, h);
        }
    }
    closeRow();
    elecEnergy = elecSum;
    vdwEnergy = vdwSum;
}

template <Elec kElec, Vdw kVdw, bool kImage>
void runImage(const KernelForm& form, const AtomPairSet& pairs, const KernelCall& c, const MmForceField& ff,
              double& elecEnergy, double& vdwEnergy) {
    if (c.polar || (form.frozenSkip && (ff.molFlags & kMmFrozenAtoms) && ff.atomFree))
        walkPairs<kElec, kVdw, kImage, true>(form, pairs, c, ff, elecEnergy, vdwEnergy);
    else
        walkPairs<kElec, kVdw, kImage, false>(form, pairs, c, ff, elecEnergy, vdwEnergy);
}

template <Elec kElec, Vdw kVdw>
void runForm(const KernelForm& form, const AtomPairSet& pairs, const KernelCall& c, const MmForceField& ff,
             double& elecEnergy, double& vdwEnergy) {
    if (form.image != Image::kNone && periodicBox(ff).on)
        runImage<kElec, kVdw, true>(form, pairs, c, ff, elecEnergy, vdwEnergy);
    else
        runImage<kElec, kVdw, false>(form, pairs, c, ff, elecEnergy, vdwEnergy);
}

void runKernel(const KernelForm& form, const AtomPairSet& pairs, const KernelCall& c, const MmForceField& ff,
               double& elecEnergy, double& vdwEnergy) {
    if (form.elec == Elec::kBufferedSmoothed && form.vdw == Vdw::kBuffered147)
        runForm<Elec::kBufferedSmoothed, Vdw::kBuffered147>(form, pairs, c, ff, elecEnergy, vdwEnergy);
    else if (form.elec == Elec::kPlainSmoothed && form.vdw == Vdw::kLj612Buffer)
        runForm<Elec::kPlainSmoothed, Vdw::kLj612Buffer>(form, pairs, c, ff, elecEnergy, vdwEnergy);
    else if (form.elec == Elec::kPlainFull && form.vdw == Vdw::kLj612BufferFull)
        runForm<Elec::kPlainFull, Vdw::kLj612BufferFull>(form, pairs, c, ff, elecEnergy, vdwEnergy);
    else
        runForm<Elec::kNone, Vdw::kLj612>(form, pairs, c, ff, elecEnergy, vdwEnergy);
}

// The kernel call of an argument record. The 1-4 kernels take no tail and no move tests (withTailAndMoves
// false), the SYBYL kernel no charges.
KernelCall makeCall(const NbListArgs& a, bool withCharges, bool withTailAndMoves) {
    KernelCall c{};
    c.coords = a.coords;
    c.charges = withCharges ? a.atomCharges : nullptr;
    c.types = a.vdwTypeOfAtom;
    c.pairR = a.vdwPairR;
    c.pairEps = a.vdwPairEps;
    c.tail = withTailAndMoves ? a.vdwTailCoeffs : nullptr;
    c.nTypes = a.ff->nVdwClasses;
    c.grad = a.wantGradient != 0 && a.gradient;
    c.hess = a.wantHessian != 0 && (a.sparseHessian ? a.pcgValues != nullptr : a.diagBlocks != nullptr);
    c.sparse = a.sparseHessian != 0;
    c.reclassify = withTailAndMoves && a.reclassify != 0;
    c.lowerMoves = withTailAndMoves ? a.lowerMoves : nullptr;
    c.upperMoves = withTailAndMoves ? a.upperMoves : nullptr;
    c.lowerBound = withTailAndMoves ? a.lowerBound : 0.0;
    c.upperBound = withTailAndMoves ? a.upperBound : 0.0;
    c.gradient = a.gradient;
    c.pcgValues = a.pcgValues;
    c.diagBlocks = a.diagBlocks;
    c.polar = nullptr;
    c.table = a.table;
    return c;
}

NbListEnergy runList(const KernelForm& form, const NbListArgs& a, const KernelCall& c) {
    NbListEnergy e;
    runKernel(form, *a.pairs, c, *a.ff, e.elec, e.vdw);
    return e;
}

KernelForm listForm() {
    KernelForm f;
    f.elec = Elec::kPlainSmoothed;
    f.vdw = Vdw::kLj612Buffer;
    f.image = Image::kWrap;
    f.frozenSkip = true;
    f.ownRInMoves = true;
    f.skipZeroEps = true;
    return f;
}

KernelForm list14Form(double elecScale, double vdwScale) {
    KernelForm f;
    f.elec = Elec::kPlainFull;
    f.vdw = Vdw::kLj612BufferFull;
    f.image = Image::kWrap;
    f.frozenSkip = true;
    f.moveTests = false;
    f.elecScale = elecScale;
    f.vdwScale = vdwScale;
    return f;
}

}  // namespace

void vdwPairRadial(int ffCode, double rStar, double eps, double r, double out[3]) {
    out[0] = out[1] = out[2] = 0.0;
    const FfFamily family = ffFamily(ffCode);
    if (family.kernel == FfNbKernel::kSybyl) {
        lj612(rStar, eps, r, false, out);
    } else if (family.unbuffered()) {
        if (eps != 0.0) lj612(rStar, eps, r, true, out);
    } else {
        buffered147(rStar, eps, r, out);
    }
}

void vdwTailRadial(const double* coeffs, double t, double out[3]) {
    tailRadial(coeffs, t, 1.0, out);
}

NbListArgs forceFieldListArgs(const MmForceField& ff, const double* coords) {
    NbListArgs a;
    a.coords = coords;
    a.atomCharges = ff.atomCharge.data();
    a.vdwTypeOfAtom = ff.vdwClass.data();
    a.vdwPairR = ff.vdwRTable.data();
    a.vdwPairEps = ff.vdwEpsTable.data();
    a.ff = &ff;
    return a;
}

NbListEnergy calcNbListBuffered(const NbListArgs& args) {
    KernelForm form;
    form.elecScale = args.elecScale;
    return runList(form, args, makeCall(args, true, true));
}

NbListEnergy calcNbList(const NbListArgs& args) {
    return runList(listForm(), args, makeCall(args, true, true));
}

NbListEnergy calcNbList14(const NbListArgs& args) {
    return runList(list14Form(args.elecScale, args.vdwScale), args, makeCall(args, true, false));
}

NbListEnergy calcNbListPolar(const NbListArgs& args) {
    KernelCall c = makeCall(args, true, true);
    c.polar = args.polar;
    return runList(listForm(), args, c);
}

NbListEnergy calcNbList14Polar(const NbListArgs& args) {
    KernelCall c = makeCall(args, true, false);
    c.polar = args.polar;
    return runList(list14Form(args.elecScale, args.vdwScale), args, c);
}

NbListEnergy calcNbListScaledPolar(const NbListArgs& args) {
    KernelCall c = makeCall(args, true, true);
    c.polar = args.polar;
    KernelForm form = listForm();
    form.elecScale = args.elecScale;
    form.vdwScale = args.vdwScale;
    return runList(form, args, c);
}

NbListEnergy calcNbListVdw(const NbListArgs& args) {
    KernelForm form;
    form.elec = Elec::kNone;
    form.vdw = Vdw::kLj612;
    form.image = args.periodic ? Image::kWrap : Image::kNone;
    form.guard = kSybylPairGuard;
    NbListEnergy e = runList(form, args, makeCall(args, false, true));
    e.elec = 0.0;
    return e;
}

}  // namespace zq::nonbonded
