// Far-class kernels: the all-pairs electrostatic pass over every pair that no class set holds.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "mechanics/geometry/vector_clones.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/nonbonded/nb_kernels.h"
#include "runtime/messages.h"

namespace zq::nonbonded {

namespace {

// The pass works on tiles: the marks of kRowBlock rows are made at once, and each row of the block walks the
// same kColumnWords x 64 partners while their coordinates, charges and sums are still in the cache.
constexpr int kRowBlock = 32;
constexpr int kColumnWords = 16;
constexpr int kLanes = 64;  // partners a word of marks covers

// The sets whose pairs the far class leaves out, with one forward-moving cursor each (keys ascend).
struct FarSets {
    AtomPairSet* set[5] = {};
    int32_t cursor[5] = {};
    int count = 0;
};

FarSets farSets(MmForceField& ff) {
    FarSets s;
    s.set[s.count++] = &ff.shortRangePairs;
    if (ff.pairsClassified)
        for (int k = 0; k < 4; ++k) s.set[s.count++] = &ff.pairSets[k];
    return s;
}

bool rigidGroupsOn(const MmForceField& ff, int n) {
    return (ff.ffFlags2 & kFfRigidGroups) && ff.rigidGroupOf.size() >= static_cast<size_t>(n);
}

// The words of row i whose set bits are its far partners l (i < l < n): the partners some set holds, and
// those of the row atom's rigid group, are cleared. Returns the first word that can hold a partner.
size_t openWords(FarSets& sets, const MmForceField& ff, bool rigid, int i, int n, size_t words,
                 uint64_t* open) {
    const size_t first = static_cast<size_t>(i + 1) >> 6;
    if (first >= words) return first;  // the last atom of a whole word: no partner above it
    for (size_t w = first; w < words; ++w) open[w] = ~uint64_t{0};
    for (int s = 0; s < sets.count; ++s) {
        const AtomPairSet& set = *sets.set[s];
        const int64_t* keys = set.keys.data();
        const int32_t count = set.count;
        const int64_t rowKey = static_cast<int64_t>(i) * set.keyBase, rowEnd = rowKey + n;
        int32_t& at = sets.cursor[s];
        while (at < count && keys[at] < rowKey + i + 1) ++at;
        int32_t k = at;
        for (; k < count && keys[k] < rowEnd; ++k) {
            const uint64_t l = static_cast<uint64_t>(keys[k] - rowKey);
            open[l >> 6] &= ~(uint64_t{1} << (l & 63));
        }
        // The keys just read lie below the next row's first key: the next row starts past them.
        if (set.keyBase >= n) at = k;
    }
    open[first] &= ~uint64_t{0} << ((i + 1) & 63);
    if (n % kLanes) open[words - 1] &= (uint64_t{1} << (n % kLanes)) - 1;
    if (rigid && ff.rigidGroupOf[static_cast<size_t>(i)] > 0) {
        const int32_t g = ff.rigidGroupOf[static_cast<size_t>(i)];
        for (int l = i + 1; l < n; ++l)
            if (ff.rigidGroupOf[static_cast<size_t>(l)] == g) open[l >> 6] &= ~(uint64_t{1} << (l & 63));
    }
    return first;
}

// Marks of whole molecules are kept up to this many words (8 bytes each); a larger molecule's rows are made
// at each pass, which costs little beside its pairs. Process-wide, set by setFarMarksKeptLimit.
std::atomic<size_t> g_keptMarkWords{kFarMarksKeptWords};

// The marks of rows i0 .. i1 - 1 into open (row i at open + (i - i0) * words), words below a row's first
// left as they were; the sets' cursors move on. Returns whether any pair is open.
bool markRows(FarSets& sets, const MmForceField& ff, bool rigid, int i0, int i1, int n, size_t words,
              uint64_t* open) {
    uint64_t any = 0;
    for (int i = i0; i < i1; ++i) {
        uint64_t* row = open + static_cast<size_t>(i - i0) * words;
        for (size_t w = openWords(sets, ff, rigid, i, n, words, row); w < words; ++w) any |= row[w];
    }
    return any != 0;
}

// Whether the kept marks were made for n atoms and the sets and rigid groups as they are now (the sets'
// stamps are taken here); stamps gets the sets' stamps.
bool marksCurrent(MmForceField& ff, int n, const FarSets& sets, bool rigid, uint64_t* stamps) {
    const FarPairMarks& kept = ff.farMarks;
    bool same = kept.state != FarPairMarks::kNone && kept.nAtoms == n && kept.nSets == sets.count &&
                kept.rigid == rigid;
    for (int k = 0; k < sets.count; ++k) {
        stamps[k] = zq::molecule::atomPairSetStamp(*sets.set[k]);
        same = same && stamps[k] == kept.setStamps[k];
    }
    return same && (!rigid || std::equal(kept.rigidGroups.begin(), kept.rigidGroups.end(),
                                         ff.rigidGroupOf.begin(), ff.rigidGroupOf.begin() + n));
}

// Makes the kept marks for the sets and rigid groups as they are now: every row's when they fit, else only
// what they were made from (state kRowsNotKept: the rows are made at each pass). False when not even that
// can be held: the marks are then left unmade.
bool keepMarks(MmForceField& ff, int n, FarSets& sets, bool rigid, const uint64_t* stamps) {
    FarPairMarks& kept = ff.farMarks;
    kept.state = FarPairMarks::kNone;
    const size_t words = (static_cast<size_t>(n) + kLanes - 1) / kLanes;
    const size_t blocks = (static_cast<size_t>(n) + kRowBlock - 1) / kRowBlock;
    const bool fits = words * static_cast<size_t>(n) <= g_keptMarkWords.load(std::memory_order_relaxed);
    try {
        kept.rigidGroups.assign(rigid ? ff.rigidGroupOf.begin() : ff.rigidGroupOf.end(),
                                rigid ? ff.rigidGroupOf.begin() + n : ff.rigidGroupOf.end());
        if (fits) {
            kept.open.assign(words * static_cast<size_t>(n), 0);
            kept.blockOpen.assign(blocks, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    kept.nAtoms = n;
    kept.nSets = sets.count;
    std::copy(stamps, stamps + sets.count, kept.setStamps);
    kept.rigid = rigid;
    if (!fits) {
        std::vector<uint64_t>().swap(kept.open);
        std::vector<uint8_t>().swap(kept.blockOpen);
        kept.state = FarPairMarks::kRowsNotKept;
        return true;
    }
    bool found = false;
    for (int i0 = 0; i0 < n; i0 += kRowBlock) {
        const int i1 = std::min(n, i0 + kRowBlock);
        const bool any = markRows(sets, ff, rigid, i0, i1, n, words, kept.open.data() + i0 * words);
        kept.blockOpen[static_cast<size_t>(i0 / kRowBlock)] = any;
        found = found || any;
    }
    kept.state = found ? FarPairMarks::kRowsKept : FarPairMarks::kNoneOpen;
    return true;
}

#ifndef NDEBUG
// The kept rows against rows made afresh (debug builds): a set changed by a writer that left its stamp
// would show here.
bool keptRowsMatch(MmForceField& ff, int n, bool rigid, size_t words) {
    FarSets sets = farSets(ff);
    std::vector<uint64_t> fresh(static_cast<size_t>(kRowBlock) * words);
    for (int i0 = 0; i0 < n; i0 += kRowBlock) {
        const int i1 = std::min(n, i0 + kRowBlock);
        const bool any = markRows(sets, ff, rigid, i0, i1, n, words, fresh.data());
        if (any != (ff.farMarks.blockOpen[static_cast<size_t>(i0 / kRowBlock)] != 0)) return false;
        for (int i = i0; i < i1; ++i) {
            const uint64_t* kept = ff.farMarks.open.data() + static_cast<size_t>(i) * words;
            const uint64_t* made = fresh.data() + static_cast<size_t>(i - i0) * words;
            const size_t first = static_cast<size_t>(i + 1) >> 6;
            if (first < words && !std::equal(kept + first, kept + words, made + first)) return false;
        }
    }
    return true;
}
#endif

// Every far pair of the molecule, a row block at a time: tile(i0, i1, open) gets the open words of rows
// i0 .. i1 - 1 (row i at open + (i - i0) * words; words below a row's first word hold nothing). The marks
// come from the record while its sets and rigid groups stay as they were. Returns false when no far pair
// was found.
template <typename Tile>
bool forEachFarBlock(int n, MmForceField& ff, Tile&& tile) {
    if (n <= 1) return false;
    FarSets sets = farSets(ff);
    const bool rigid = rigidGroupsOn(ff, n);
    const size_t words = (static_cast<size_t>(n) + kLanes - 1) / kLanes;
    uint64_t stamps[5] = {};
    const bool current = marksCurrent(ff, n, sets, rigid, stamps);
    const bool kept = current || keepMarks(ff, n, sets, rigid, stamps);
    FarPairMarks& marks = ff.farMarks;
    if (kept && marks.state == FarPairMarks::kNoneOpen) return false;
    if (kept && marks.state == FarPairMarks::kRowsKept) {
        assert(keptRowsMatch(ff, n, rigid, words) && "far marks kept past a change of their pair sets");
        for (int i0 = 0; i0 < n; i0 += kRowBlock)
            if (marks.blockOpen[static_cast<size_t>(i0 / kRowBlock)])
                tile(i0, std::min(n, i0 + kRowBlock), marks.open.data() + i0 * words, words);
        return true;
    }
    // Rows made at this pass.
    sets = farSets(ff);
    thread_local std::vector<uint64_t> openStore;
    try {
        if (openStore.size() < kRowBlock * words) openStore.resize(kRowBlock * words);
    } catch (const std::bad_alloc&) {
        printMsg(" no room for the far-class marks\n");
        return false;
    }
    bool found = false;
    for (int i0 = 0; i0 < n; i0 += kRowBlock) {
        const int i1 = std::min(n, i0 + kRowBlock);
        if (!markRows(sets, ff, rigid, i0, i1, n, words, openStore.data())) continue;
        found = true;
        tile(i0, i1, openStore.data(), words);
    }
    // A pass without a far pair finds none again while the sets stay.
    if (kept && !found) marks.state = FarPairMarks::kNoneOpen;
    return found;
}

// The molecule by columns, padded to whole words: coordinates, charges times the Coulomb factor, and the
// partners' gradient and diagonal-block sums. Kept per thread and reused, so that a pass touches no new page.
struct FarColumns {
    std::vector<double> x, y, z, q, gx, gy, gz, h[6];
};

// Each lane's bit of a word of marks, read from a table: a shift by the lane index keeps the compiler from
// running the lanes side by side.
struct LaneBits {
    uint64_t bit[kLanes];
};
constexpr LaneBits makeLaneBits() {
    LaneBits b{};
    for (int t = 0; t < kLanes; ++t) b.bit[t] = uint64_t{1} << t;
    return b;
}
alignas(64) constexpr LaneBits kLaneBits = makeLaneBits();

struct FarConstants {
    double rOn = 0.0, rOff = 0.0, c0 = 0.0, c1 = 0.0, c2 = 0.0;
    double len[3] = {}, half[3] = {};  // box edges and half edges (infinite half: no image on that axis)
};

// Sums of one row atom over its partners.
struct RowSums {
    double e = 0.0, g[3] = {}, h[6] = {};
};

struct RowAtom {
    double x, y, z, q;
};

// Brought into [-L/2, L/2] by whole box lengths as the list kernels' wrap; both shifts are formed for every
// lane and taken only beyond half an edge, so that the lanes need no branch.
inline double wrapLane(double d, double len, double half) {
    const double up = d - len * std::ceil((d - half) / len);
    d = d > half ? up : d;
    const double down = d + len * std::ceil((-half - d) / len);
    return d < -half ? down : d;
}

// One row atom against the open partners of words w0 .. w1 - 1. A lane takes part when its bit is set and
// the pair lies within rOff; every term is formed for every lane and then taken or not, so that the lanes
// run side by side without a branch. r of every lane goes to rOut (64 a word) for the move tests.
template <bool kBuffered, bool kBox, int kDerivs>
[[gnu::always_inline]] inline void rowWords(const RowAtom& a, FarColumns& c, const FarConstants& k,
                                            const uint64_t* open, size_t w0, size_t w1, RowSums& s,
                                            double* rOut) {
    const double* __restrict x = c.x.data();
    const double* __restrict y = c.y.data();
    const double* __restrict z = c.z.data();
    const double* __restrict q = c.q.data();
    double* __restrict gx = c.gx.data();
    double* __restrict gy = c.gy.data();
    double* __restrict gz = c.gz.data();
    double* __restrict h0 = c.h[0].data();
    double* __restrict h1 = c.h[1].data();
    double* __restrict h2 = c.h[2].data();
    double* __restrict h3 = c.h[3].data();
    double* __restrict h4 = c.h[4].data();
    double* __restrict h5 = c.h[5].data();
    const double ax = a.x, ay = a.y, az = a.z, aq = a.q;
    const double lx = k.len[0], ly = k.len[1], lz = k.len[2];
    const double hx = k.half[0], hy = k.half[1], hz = k.half[2];
    const double rOn = k.rOn, rOff = k.rOff, c0 = k.c0, c1 = k.c1, c2 = k.c2;
    const double c2x4 = 4.0 * c2, c2x12 = 12.0 * c2;
    double e = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0;
    for (size_t w = w0; w < w1; ++w) {
        const uint64_t bits = open[w];
        if (!bits) continue;
        double* __restrict rl = rOut + kLanes * (w - w0);
        const size_t l0 = kLanes * w;
#pragma omp simd reduction(+ : e, sx, sy, sz, s0, s1, s2, s3, s4, s5)
        for (int t = 0; t < kLanes; ++t) {
            const size_t l = l0 + static_cast<size_t>(t);
            double dx = ax - x[l], dy = ay - y[l], dz = az - z[l];
            if constexpr (kBox) {
                dx = wrapLane(dx, lx, hx);
                dy = wrapLane(dy, ly, hy);
                dz = wrapLane(dz, lz, hz);
            }
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz) + kPairGuard;
            rl[t] = r;
            const bool on = ((bits & kLaneBits.bit[t]) != 0) & (r <= rOff);
            const double jq = aq * q[l];
            const double u = kBuffered ? 1.0 / (r + 0.05) : 1.0 / r;
            const double ar = r - rOn;
            const bool smooth = r > rOn;
            const double near0 = jq * u;
            const double far0 = jq * u + jq * c1 * ar * ar * ar * (c2 * ar + 1.0);
            const double e0 = smooth ? far0 : near0;
            const double term = e0 - c0 * jq;
            e += on ? term : 0.0;
            if constexpr (kDerivs > 0) {
                const double near1 = -jq * u * u;
                const double far1 = -jq * u * u + jq * c1 * ar * ar * (c2x4 * ar + 3.0);
                const double e1 = smooth ? far1 : near1;
                const bool pull = on & (jq != 0.0);
                const double over = e1 / r;
                const double f = pull ? over : 0.0;
                const double fx = f * dx, fy = f * dy, fz = f * dz;
                sx += fx;
                sy += fy;
                sz += fz;
                gx[l] -= fx;
                gy[l] -= fy;
                gz[l] -= fz;
                if constexpr (kDerivs > 1) {
                    const double near2 = 2.0 * jq * u * u * u;
                    const double far2 = 2.0 * jq * u * u * u + jq * c1 * ar * (c2x12 * ar + 6.0);
                    const double e2 = smooth ? far2 : near2;
                    const double curve = (e2 - f) / (r * r);
                    const double cc = pull ? curve : 0.0;
                    const double b0 = cc * dx * dx + f, b1 = cc * dx * dy, b2 = cc * dx * dz;
                    const double b3 = cc * dy * dy + f, b4 = cc * dy * dz, b5 = cc * dz * dz + f;
                    s0 += b0, s1 += b1, s2 += b2, s3 += b3, s4 += b4, s5 += b5;
                    h0[l] += b0, h1[l] += b1, h2[l] += b2, h3[l] += b3, h4[l] += b4, h5[l] += b5;
                }
            }
        }
    }
    s.e += e;
    s.g[0] += sx, s.g[1] += sy, s.g[2] += sz;
    s.h[0] += s0, s.h[1] += s1, s.h[2] += s2, s.h[3] += s3, s.h[4] += s4, s.h[5] += s5;
}

// The lane pass of one row over words w0 .. w1 - 1, compiled for each vector width the processor may have;
// the forms are chosen here, outside the lanes.
ZQ_VECTOR_CLONES void farRowPass(bool buffered, bool box, int derivs, const RowAtom& a, FarColumns& c,
                                 const FarConstants& k, const uint64_t* open, size_t w0, size_t w1,
                                 RowSums& s, double* rOut) {
    if (buffered) {
        if (box) {
            if (derivs == 0) rowWords<true, true, 0>(a, c, k, open, w0, w1, s, rOut);
            else if (derivs == 1) rowWords<true, true, 1>(a, c, k, open, w0, w1, s, rOut);
            else rowWords<true, true, 2>(a, c, k, open, w0, w1, s, rOut);
        } else {
            if (derivs == 0) rowWords<true, false, 0>(a, c, k, open, w0, w1, s, rOut);
            else if (derivs == 1) rowWords<true, false, 1>(a, c, k, open, w0, w1, s, rOut);
            else rowWords<true, false, 2>(a, c, k, open, w0, w1, s, rOut);
        }
    } else {
        if (box) {
            if (derivs == 0) rowWords<false, true, 0>(a, c, k, open, w0, w1, s, rOut);
            else if (derivs == 1) rowWords<false, true, 1>(a, c, k, open, w0, w1, s, rOut);
            else rowWords<false, true, 2>(a, c, k, open, w0, w1, s, rOut);
        } else {
            if (derivs == 0) rowWords<false, false, 0>(a, c, k, open, w0, w1, s, rOut);
            else if (derivs == 1) rowWords<false, false, 1>(a, c, k, open, w0, w1, s, rOut);
            else rowWords<false, false, 2>(a, c, k, open, w0, w1, s, rOut);
        }
    }
}

// The box of a periodic molecule: edges and half edges, an axis without a positive edge left unfolded.
bool farBox(const MmForceField& ff, FarConstants& k) {
    if ((ff.molFlags2 & kMm2BoxMask) != kMm2PeriodicBox || !ff.molecule) return false;
    const double edges[3] = {ff.molecule->boxX, ff.molecule->boxY, ff.molecule->boxZ};
    for (int a = 0; a < 3; ++a) {
        k.len[a] = edges[a];
        k.half[a] = edges[a] > 0.0 ? 0.5 * edges[a] : std::numeric_limits<double>::infinity();
    }
    return true;
}

// Columns for n atoms padded to whole words; the padding lanes are never open. False when memory runs out.
bool prepareColumns(FarColumns& c, int n, const double* coords, const double* charges, int derivs) {
    const size_t padded = (static_cast<size_t>(n) + kLanes - 1) / kLanes * kLanes;
    try {
        for (std::vector<double>* v : {&c.x, &c.y, &c.z, &c.q})
            if (v->size() < padded) v->resize(padded);
        if (derivs > 0)
            for (std::vector<double>* v : {&c.gx, &c.gy, &c.gz})
                if (v->size() < padded) v->resize(padded);
        if (derivs > 1)
            for (std::vector<double>& v : c.h)
                if (v.size() < padded) v.resize(padded);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int l = 0; l < n; ++l) {
        c.x[l] = coords[3 * l];
        c.y[l] = coords[3 * l + 1];
        c.z[l] = coords[3 * l + 2];
        c.q[l] = charges[l];
    }
    std::fill(c.x.begin() + n, c.x.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
    std::fill(c.y.begin() + n, c.y.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
    std::fill(c.z.begin() + n, c.z.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
    std::fill(c.q.begin() + n, c.q.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
    if (derivs > 0)
        for (std::vector<double>* v : {&c.gx, &c.gy, &c.gz})
            std::fill(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
    if (derivs > 1)
        for (std::vector<double>& v : c.h) std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(padded), 0.0);
    return true;
}

void runFar(bool buffered, int n, const double* coords, const double* charges, int wantGradient,
            int wantHessian, int reclassify, AtomPairSet* farMoves, double bound, double& energy,
            double* gradient, double* diagBlocks, MmForceField& ff) {
    energy = 0.0;
    if (n <= 1 || !coords || !charges) return;
    FarConstants k;
    k.rOn = elecCutoff(ff), k.rOff = elecCutoff2(ff);
    k.c0 = elecShift(ff), k.c1 = elecSmoothCubic(ff), k.c2 = elecSmoothQuartic(ff);
    const bool box = farBox(ff, k);
    const bool grad = wantGradient && gradient;
    const int derivs = grad ? (wantHessian && diagBlocks ? 2 : 1) : 0;
    const bool moves = reclassify && farMoves;
    thread_local FarColumns columns;
    if (!prepareColumns(columns, n, coords, charges, derivs)) {
        printMsg(" no room for the far-class columns\n");
        return;
    }
    double sum = 0.0;
    RowSums rows[kRowBlock];
    double rLanes[kColumnWords * kLanes];
    const bool found = forEachFarBlock(n, ff, [&](int i0, int i1, const uint64_t* open, size_t words) {
        for (RowSums& s : rows) s = RowSums{};
        const size_t firstWord = static_cast<size_t>(i0 + 1) >> 6;
        for (size_t cw = firstWord; cw < words; cw += kColumnWords) {
            const size_t cwEnd = std::min(words, cw + kColumnWords);
            for (int i = i0; i < i1; ++i) {
                const uint64_t* row = open + static_cast<size_t>(i - i0) * words;
                const size_t w0 = std::max(cw, static_cast<size_t>(i + 1) >> 6);
                if (w0 >= cwEnd) continue;
                const RowAtom a{columns.x[i], columns.y[i], columns.z[i], kCoulomb * charges[i]};
                RowSums& s = rows[i - i0];
                farRowPass(buffered, box, derivs, a, columns, k, row, w0, cwEnd, s, rLanes);
                if (!moves) continue;
                for (size_t w = w0; w < cwEnd; ++w)
                    for (uint64_t bits = row[w]; bits; bits &= bits - 1) {
                        const int t = __builtin_ctzll(bits);
                        if (rLanes[kLanes * (w - w0) + static_cast<size_t>(t)] < bound)
                            zq::molecule::addAtomPair(*farMoves, i, static_cast<int>(kLanes * w) + t);
                    }
            }
        }
        for (int i = i0; i < i1; ++i) {
            const RowSums& s = rows[i - i0];
            sum += s.e;
            if (derivs == 0) continue;
            for (int a = 0; a < 3; ++a) gradient[3 * i + a] += s.g[a];
            if (derivs > 1)
                for (int m = 0; m < 6; ++m) diagBlocks[6 * static_cast<size_t>(i) + m] += s.h[m];
        }
    });
    if (found && derivs > 0)
        for (int l = 0; l < n; ++l) {
            gradient[3 * l] += columns.gx[l];
            gradient[3 * l + 1] += columns.gy[l];
            gradient[3 * l + 2] += columns.gz[l];
            if (derivs > 1)
                for (int m = 0; m < 6; ++m) diagBlocks[6 * static_cast<size_t>(l) + m] += columns.h[m][l];
        }
    energy = sum;
}

}  // namespace

void calcNbFarBuffered(int n, const double* coords, const double* atomCharges, int wantGradient,
                       int wantHessian, int reclassify, AtomPairSet* farMoves, double farMoveBound,
                       double& energy, double* gradient, double* diagBlocks, MmForceField& ff) {
    runFar(true, n, coords, atomCharges, wantGradient, wantHessian, reclassify, farMoves, farMoveBound,
           energy, gradient, diagBlocks, ff);
}

void calcNbFarPlain(int n, const double* coords, const double* atomCharges, int wantGradient, int wantHessian,
                    int reclassify, AtomPairSet* farMoves, double farMoveBound, double& energy,
                    double* gradient, double* diagBlocks, MmForceField& ff) {
    runFar(false, n, coords, atomCharges, wantGradient, wantHessian, reclassify, farMoves, farMoveBound,
           energy, gradient, diagBlocks, ff);
}

void findNbFarMoves(int n, const double* coords, AtomPairSet* farMoves, double farMoveBound,
                    MmForceField& ff) {
    if (!farMoves || !coords) return;
    FarConstants k;
    const bool box = farBox(ff, k);
    const double bound2 = farMoveBound * farMoveBound;
    forEachFarBlock(n, ff, [&](int i0, int i1, const uint64_t* open, size_t words) {
        for (int i = i0; i < i1; ++i) {
            const uint64_t* row = open + static_cast<size_t>(i - i0) * words;
            for (size_t w = static_cast<size_t>(i + 1) >> 6; w < words; ++w)
                for (uint64_t bits = row[w]; bits; bits &= bits - 1) {
                    const int l = static_cast<int>(kLanes * w) + __builtin_ctzll(bits);
                    double d[3] = {coords[3 * i] - coords[3 * l], coords[3 * i + 1] - coords[3 * l + 1],
                                   coords[3 * i + 2] - coords[3 * l + 2]};
                    if (box)
                        for (int a = 0; a < 3; ++a) d[a] = wrapLane(d[a], k.len[a], k.half[a]);
                    if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < bound2)
                        zq::molecule::addAtomPair(*farMoves, i, l);
                }
        }
    });
}

size_t setFarMarksKeptLimit(size_t words) {
    return g_keptMarkWords.exchange(words);
}

int extrapolateNbFar(int n, const double* coords, double refEnergy, const std::vector<double>& refCoords,
                     const std::vector<double>& refGradient, const std::vector<double>& refDiagBlocks,
                     int wantGradient, double& energy, double* gradient) {
    const size_t n3 = 3 * static_cast<size_t>(std::max(n, 0));
    if (n <= 0 || refCoords.size() < n3 || refGradient.size() < n3 || refDiagBlocks.size() < 2 * n3) return 0;
    double e = refEnergy;
    for (int i = 0; i < n; ++i) {
        const double* x0 = &refCoords[3 * i];
        const double* g0 = &refGradient[3 * i];
        const double* b = &refDiagBlocks[6 * i];
        const double d[3] = {coords[3 * i] - x0[0], coords[3 * i + 1] - x0[1], coords[3 * i + 2] - x0[2]};
        const double bd[3] = {b[0] * d[0] + b[1] * d[1] + b[2] * d[2],
                              b[1] * d[0] + b[3] * d[1] + b[4] * d[2],
                              b[2] * d[0] + b[4] * d[1] + b[5] * d[2]};
        // Weight 1/2 on the quadratic term, so that the gradient written below is this energy's own.
        for (int a = 0; a < 3; ++a) e += g0[a] * d[a] + 0.5 * d[a] * bd[a];
        if (wantGradient && gradient)
            for (int a = 0; a < 3; ++a) gradient[3 * i + a] = g0[a] + bd[a];
    }
    energy = e;
    return 1;
}

}  // namespace zq::nonbonded
