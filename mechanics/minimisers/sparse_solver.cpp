// Sparse symmetric solver: minimum-degree ordering, symmetric reorder, symbolic factorisation, numeric
// factorisation with modified pivots, and the triangular solves.
#include "mechanics/minimisers/sparse_solver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "mechanics/geometry/vector_clones.h"

namespace zq::minimisers {

int SparseWorkspace::reserve(int32_t reals) {
    if (reals <= nsp && rsp.size() >= static_cast<size_t>(std::max(reals, 0))) return 0;
    try {
        rsp.resize(static_cast<size_t>(std::max(reals, 0)) + 2);
        isp.resize(2 * (static_cast<size_t>(std::max(reals, 0)) + 2));
    } catch (const std::bad_alloc&) {
        return 1;
    }
    nsp = reals;
    return 0;
}

namespace {

// Four doubles as one value (GCC and Clang vector extension).
typedef double Lanes4 __attribute__((vector_size(32)));
typedef double Lanes8 __attribute__((vector_size(64)));
typedef int64_t Bits4 __attribute__((vector_size(32)));

// The vector of W lanes (double for one).
template <int W>
struct LanesOf;
template <>
struct LanesOf<8> {
    using type = Lanes8;
};
template <>
struct LanesOf<4> {
    using type = Lanes4;
};
template <>
struct LanesOf<1> {
    using type = double;
};
template <int W>
using Width = std::integral_constant<int, W>;

template <typename V>
__attribute__((always_inline)) inline void loadLanes(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}
template <typename V>
__attribute__((always_inline)) inline void storeLanes(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// body(j, Width<W>{}) for j = 0 .. len - 1 in runs of eight lanes, then four, then one, so that a loop over
// a short row leaves at most three entries to scalar code. Every lane does what the scalar form does.
template <typename Body>
__attribute__((always_inline)) inline void overLanes(int len, Body&& body) {
    int j = 0;
    for (; j + 7 < len; j += 8) body(j, Width<8>{});
    if (j + 3 < len) {
        body(j, Width<4>{});
        j += 4;
    }
    for (; j < len; ++j) body(j, Width<1>{});
}

bool sameInts(const std::vector<int32_t>& kept, const int32_t* given, int64_t count) {
    return count >= 0 && kept.size() == static_cast<size_t>(count) &&
           std::equal(kept.begin(), kept.end(), given);
}

// Element-model minimum degree on the quotient graph. Vertices are 0-based here; the result p/ip 1-based.
// Returns 0 or the 1-based vertex at which the adjacency room (maxEntries integers) ran out.
// True when the pattern couples every pair of vertices (each pair listed once or more, in either triangle)
// and the adjacency fits in maxEntries integers.
bool completePattern(int n, const int32_t* ia, const int32_t* ja, int64_t maxEntries) {
    const int64_t pairs = static_cast<int64_t>(n) * (n - 1) / 2;
    // The upper triangle with each row its diagonal and then every later column in order, as the minimiser's
    // store gives it for a molecule coupling every pair: complete without counting the pairs.
    bool upper = true;
    for (int i = 0; i < n && upper; ++i) {
        const int32_t first = ia[i] - 1;
        if (ia[i + 1] - 1 - first != n - i) {
            upper = false;
            break;
        }
        int off = 0;  // no early exit, so that the test vectorises
        for (int32_t e = 0; e < n - i; ++e) off |= ja[first + e] != i + 1 + e;
        upper = off == 0;
    }
    if (upper) return 2 * pairs <= maxEntries;
    int64_t listed = 0;
    for (int i = 0; i < n; ++i)
        for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) {
            const int j = ja[e] - 1;
            if (j == i || j < 0 || j >= n) continue;
            ++listed;
        }
    if (listed < pairs || 2 * listed > maxEntries) return false;
    std::vector<uint64_t> seen((static_cast<size_t>(pairs) + 63) / 64, 0);
    int64_t distinct = 0;
    for (int i = 0; i < n; ++i)
        for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) {
            const int j = ja[e] - 1;
            if (j == i || j < 0 || j >= n) continue;
            const int64_t lo = std::min(i, j), hi = std::max(i, j);
            const int64_t bit = hi * (hi - 1) / 2 + lo;
            uint64_t& word = seen[static_cast<size_t>(bit / 64)];
            const uint64_t mask = uint64_t{1} << (bit % 64);
            if (!(word & mask)) ++distinct;
            word |= mask;
        }
    return distinct == pairs;
}

int minimumDegreeOrder(int n, const int32_t* ia, const int32_t* ja, int64_t maxEntries, int32_t* p,
                       int32_t* ip) {
    // Every vertex of a complete graph has the same degree: the elimination below takes the last vertex
    // first, and its element then holds all the others, which go in ascending order. Drug-sized molecules
    // couple every atom pair, so their order is known without the element lists.
    if (completePattern(n, ia, ja, maxEntries)) {
        for (int k = 0; k < n; ++k) {
            const int v = k == 0 ? n - 1 : k - 1;
            p[k] = v + 1;
            ip[v] = k + 1;
        }
        return 0;
    }
    std::vector<std::vector<int32_t>> vars(n), elems(n), elemVars(n);
    int64_t used = 0;
    for (int i = 0; i < n; ++i) {
        for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) {
            const int j = ja[e] - 1;
            if (j == i || j < 0 || j >= n) continue;
            used += 2;
            if (used > maxEntries) return i + 1;
        }
    }
    // Each vertex's neighbours, ascending and without repeats: the entries taken both ways are bucketed by
    // neighbour and then, keeping that order, by vertex (two counting passes instead of a sort per vertex).
    // Every entry is taken both ways, so a vertex owns as many links as it is the neighbour of: the two
    // bucketings share their starts.
    {
        const size_t links = static_cast<size_t>(used);
        // Both written in full before they are read.
        std::vector<int32_t, UnsetAllocator<int32_t>> owner(links), byV(links);
        std::vector<int32_t> start(static_cast<size_t>(n) + 1, 0);
        auto forEachLink = [&](auto&& take) {
            for (int i = 0; i < n; ++i)
                for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) {
                    const int j = ja[e] - 1;
                    if (j == i || j < 0 || j >= n) continue;
                    take(i, j);
                    take(j, i);
                }
        };
        forEachLink([&](int, int u) { ++start[u + 1]; });
        for (int u = 0; u < n; ++u) start[u + 1] += start[u];
        std::vector<int32_t> fill(start.begin(), start.end() - 1);
        forEachLink([&](int v, int u) { owner[static_cast<size_t>(fill[u]++)] = v; });
        std::copy(start.begin(), start.end() - 1, fill.begin());
        for (int u = 0; u < n; ++u)
            for (int32_t q = start[u]; q < start[u + 1]; ++q) byV[static_cast<size_t>(fill[owner[q]]++)] = u;
        for (int v = 0; v < n; ++v) {
            const int32_t* first = byV.data() + start[v];
            const int32_t* end = std::unique(byV.data() + start[v], byV.data() + start[v + 1]);
            vars[v].assign(first, end);
        }
    }
    std::vector<int32_t> degree(n), head(n + 2, -1), next(n, -1), last(n, -1), mark(n, 0);
    std::vector<char> done(n, 0), active(n, 0);
    int tag = 0;
    for (int v = 0; v < n; ++v) degree[v] = 1 + static_cast<int>(vars[v].size());
    auto unlink = [&](int v) {
        if (last[v] >= 0)
            next[last[v]] = next[v];
        else
            head[degree[v]] = next[v];
        if (next[v] >= 0) last[next[v]] = last[v];
        next[v] = last[v] = -1;
    };
    auto link = [&](int v) {
        const int d = std::min(degree[v], n + 1);
        degree[v] = d;
        next[v] = head[d];
        last[v] = -1;
        if (head[d] >= 0) last[head[d]] = v;
        head[d] = v;
    };
    for (int v = 0; v < n; ++v) link(v);

    int k = 0, dmin = 1;
    std::vector<int32_t> boundary;
    auto number = [&](int v) {
        done[v] = 1;
        p[k] = v + 1;
        ip[v] = k + 1;
        ++k;
    };
    while (k < n) {
        while (dmin <= n + 1 && head[dmin] < 0) ++dmin;
        if (dmin > n + 1) break;  // cannot happen: every remaining vertex sits in a bucket
        const int v = head[dmin];
        unlink(v);
        number(v);
        // The new element: uneliminated neighbours and the boundaries of the adjacent elements, which it
        // absorbs.
        ++tag;
        boundary.clear();
        mark[v] = tag;
        for (int u : vars[v])
            if (!done[u] && mark[u] != tag) {
                mark[u] = tag;
                boundary.push_back(u);
            }
        for (int e : elems[v]) {
            if (!active[e]) continue;
            active[e] = 0;
            for (int u : elemVars[e])
                if (!done[u] && mark[u] != tag) {
                    mark[u] = tag;
                    boundary.push_back(u);
                }
            std::vector<int32_t>().swap(elemVars[e]);
        }
        std::vector<int32_t>().swap(vars[v]);
        std::vector<int32_t>().swap(elems[v]);
        elemVars[v] = boundary;
        active[v] = 1;
        // Purge: inactive elements and variables now covered by the element leave the neighbours' lists.
        for (int u : boundary) {
            auto& ev = elems[u];
            ev.erase(std::remove_if(ev.begin(), ev.end(), [&](int e) { return !active[e]; }), ev.end());
            ev.push_back(v);
            auto& vv = vars[u];
            vv.erase(std::remove_if(vv.begin(), vv.end(), [&](int w) { return done[w] || mark[w] == tag; }),
                     vv.end());
        }
        // Mass elimination: neighbours adjacent to nothing but the new element.
        for (int u : boundary) {
            if (done[u] || !vars[u].empty() || elems[u].size() != 1) continue;
            unlink(u);
            number(u);
            std::vector<int32_t>().swap(elems[u]);
        }
        // Degrees of the element's remaining vertices.
        for (int u : boundary) {
            if (done[u]) continue;
            ++tag;
            mark[u] = tag;
            int d = 1;
            for (int w : vars[u])
                if (!done[w] && mark[w] != tag) {
                    mark[w] = tag;
                    ++d;
                }
            for (int e : elems[u])
                for (int w : elemVars[e])
                    if (!done[w] && mark[w] != tag) {
                        mark[w] = tag;
                        ++d;
                    }
            unlink(u);
            degree[u] = d;
            link(u);
            dmin = std::min(dmin, std::min(d, n + 1));
        }
        if (tag > (1 << 30)) {
            std::fill(mark.begin(), mark.end(), 0);
            tag = 0;
        }
    }
    return 0;
}

// Every off-diagonal entry goes to the row of whichever end comes first in the new order; rows keep their
// input numbers. Returns 0, or 1 when memory runs out.
int reorderSymmetric(int n, int32_t* ia, int32_t* ja, double* a, const int32_t* ip, bool diagFirst,
                     int32_t* placedAt = nullptr) {
    const int32_t entries = ia[n] - 1;
    try {
        // Every place of these is written before it is read: no zero-filling.
        std::vector<int32_t, UnsetAllocator<int32_t>> newJa(entries);
        std::vector<double, UnsetAllocator<double>> newA(entries);
        std::vector<int32_t> count(n + 1, 0);
        // Entry e of row i goes to the row of whichever end comes first; both ends are found again where
        // they are needed rather than kept per entry.
        auto forEachEntry = [&](auto&& take) {
            for (int i = 0; i < n; ++i)
                for (int32_t e = ia[i] - 1; e < ia[i + 1] - 1; ++e) {
                    const int j = ja[e] - 1;
                    const bool keep = j == i || ip[i] < ip[j];
                    take(e, keep ? i : j, keep ? j : i);
                }
        };
        forEachEntry([&](int32_t, int owner, int) { ++count[owner + 1]; });
        for (int i = 0; i < n; ++i) count[i + 1] += count[i];
        std::vector<int32_t> fill(count.begin(), count.end() - 1);
        auto place = [&](int32_t e, int owner, int col) {
            const int32_t at = fill[owner]++;
            newJa[at] = col + 1;
            newA[at] = a[e];
            if (placedAt) placedAt[e] = at;
        };
        // Diagonal entries first when asked, the others in their input order.
        if (diagFirst)
            forEachEntry([&](int32_t e, int owner, int col) {
                if (owner == col) place(e, owner, col);
            });
        forEachEntry([&](int32_t e, int owner, int col) {
            if (!diagFirst || owner != col) place(e, owner, col);
        });
        for (int i = 0; i <= n; ++i) ia[i] = count[i] + 1;
        std::copy(newJa.begin(), newJa.end(), ja);
        std::copy(newA.begin(), newA.end(), a);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}

// Largest order whose factor turns dense when it fills in more than half (a molecule of 1000 atoms).
constexpr int kDenseFromSparseMax = 3000;

// Offsets of the integer layout (0-based).
struct IntLayout {
    int n;
    int32_t iju() const { return 0; }
    int32_t iu() const { return n; }
    int32_t jl() const { return 2 * n + 1; }
    int32_t ju() const { return 3 * n + 1; }
};

int factorSymbolic(int n, const int32_t* p, const int32_t* ip, const int32_t* ia, const int32_t* ja, int nsp,
                   SparseWorkspace& ws) {
    const IntLayout L{n};
    int32_t* isp = ws.isp.data();
    int32_t* iju = isp + L.iju();
    int32_t* iu = isp + L.iu();
    int32_t* jl = isp + L.jl();
    int32_t* ju = isp + L.ju();
    const int64_t jumax = static_cast<int64_t>(nsp) - 5 * static_cast<int64_t>(n) - 1;
    // The reals' layout after the juUsed subscripts.
    auto finishLayout = [&](int64_t juUsed, bool dense) {
        ws.juEnd = L.ju() + static_cast<int32_t>(juUsed);
        const int32_t jEnd = (ws.juEnd + 1) / 2;
        ws.tmpStart = jEnd;
        ws.dStart = jEnd + n;
        ws.uStart = jEnd + 2 * n;
        ws.factorN = n;
        ws.denseFactor = dense;
        return 0;
    };
    int32_t* mark = isp + (nsp - 2 * n);
    int32_t* list = isp + (nsp - n);
    std::fill(mark, mark + n, 0);
    // A pattern whose rows each hold every later column once (in the new order) fills in nothing: each row's
    // subscripts are those of the row before less its first, which is how the rows below share one list.
    // Input row `row`, placed k-th, hands its columns placed after k (1-based) to take, each once; false
    // on a repeat.
    auto laterColumns = [&](int k, int row, auto&& take) {
        for (int32_t e = ia[row] - 1; e < ia[row + 1] - 1; ++e) {
            const int col = ja[e] - 1;
            if (col == row) continue;
            const int nk = ip[col];
            if (nk < k) continue;
            if (mark[nk - 1] == k) return false;
            mark[nk - 1] = k;
            take(nk);
        }
        return true;
    };
    if (n - 1 <= jumax) {
        bool complete = true;  // a repeat is reported below
        for (int k = 1; k <= n && complete; ++k) {
            int later = 0;
            complete = laterColumns(k, p[k - 1] - 1, [&](int) { ++later; }) && later == n - k;
        }
        if (complete) {
            for (int j = 0; j < n - 1; ++j) ju[j] = j + 2;
            iu[0] = 1;
            for (int k = 1; k <= n; ++k) {
                iju[k - 1] = k;
                iu[k] = iu[k - 1] + (n - k);
            }
            return finishLayout(n - 1, true);
        }
        std::fill(mark, mark + n, 0);
    }
    std::fill(jl, jl + n, 0);       // list heads, 1-based rows, 0 = empty
    std::vector<int32_t> linkNext;  // rows chained under one head
    linkNext.assign(n + 1, 0);
    int64_t juUsed = 0;
    iu[0] = 1;
    for (int k = 1; k <= n; ++k) {
        const int row = p[k - 1] - 1;
        int len = 0;
        if (!laterColumns(k, row, [&](int nk) { list[len++] = nk; })) return 2 * n + row + 1;
        for (int i = jl[k - 1]; i != 0; i = linkNext[i]) {
            for (int32_t e = iu[i - 1] - 1; e < iu[i] - 1; ++e) {
                const int c = ju[iju[i - 1] - 1 + (e - (iu[i - 1] - 1))];
                if (c == k || mark[c - 1] == k) continue;
                mark[c - 1] = k;
                list[len++] = c;
            }
        }
        std::sort(list, list + len);
        // A row whose subscripts are those of an earlier row less its first (k) shares that row's list.
        int shared = 0;
        for (int i = jl[k - 1]; i != 0 && !shared; i = linkNext[i])
            if (iu[i] - iu[i - 1] - 1 == len) shared = i;
        if (shared) {
            iju[k - 1] = iju[shared - 1] + 1;
        } else {
            if (juUsed + len > jumax) return 6 * n + k;
            iju[k - 1] = static_cast<int32_t>(juUsed) + 1;
            std::copy(list, list + len, ju + juUsed);
            juUsed += len;
        }
        iu[k] = iu[k - 1] + len;
        if (len > 0) {
            linkNext[k] = jl[list[0] - 1];
            jl[list[0] - 1] = k;
        }
    }
    // Small molecules with every pair in the pattern fill in completely: the rows of U are then the
    // ascending columns k + 1 .. n, which the numeric stage and the solve can run as dense loops.
    const int64_t full = static_cast<int64_t>(n) * (n - 1) / 2;
    bool dense = iu[n] - 1 == full;
    for (int k = 0; dense && k < n; ++k) {
        const int32_t* row = ju + (iju[k] - 1);
        for (int32_t e = 0; e < iu[k + 1] - iu[k]; ++e)
            if (row[e] != k + 2 + e) {
                dense = false;
                break;
            }
    }
    // A factor filled in more than half is cheaper as the full triangle (its zeros stay zeros; the room it
    // needs is reported as for any factor): one subscript list 2 .. n serves every row.
    if (!dense && n > 1 && n <= kDenseFromSparseMax && 2 * (static_cast<int64_t>(iu[n]) - 1) >= full &&
        n - 1 <= jumax) {
        for (int j = 0; j < n - 1; ++j) ju[j] = j + 2;
        for (int k = 1; k <= n; ++k) {
            iju[k - 1] = k;
            iu[k] = iu[k - 1] + (n - k);
        }
        juUsed = n - 1;
        dense = true;
    }
    return finishLayout(juUsed, dense);
}

// Four rows' updates by one block of four earlier rows x0 .. x3 (their entries from one column on): wr[j] +=
// m[0][r] * x0[j] + m[1][r] * x1[j] + m[2][r] * x2[j] + m[3][r] * x3[j], each x read once for the four rows.
inline void updateFourRows(int len, const double (&m)[4][4], const double* __restrict x0,
                           const double* __restrict x1, const double* __restrict x2,
                           const double* __restrict x3, double* __restrict w0, double* __restrict w1,
                           double* __restrict w2, double* __restrict w3) {
    double* const w[4] = {w0, w1, w2, w3};
    overLanes(len, [&](int j, auto width) __attribute__((always_inline)) {
        using V = typename LanesOf<decltype(width)::value>::type;
        V a0, a1, a2, a3;
        loadLanes(a0, x0 + j);
        loadLanes(a1, x1 + j);
        loadLanes(a2, x2 + j);
        loadLanes(a3, x3 + j);
        for (int r = 0; r < 4; ++r) {
            V wr;
            loadLanes(wr, w[r] + j);
            storeLanes(w[r] + j, wr + (m[0][r] * a0 + m[1][r] * a1 + m[2][r] * a2 + m[3][r] * a3));
        }
    });
}

// Two blocks' updates in one pass: wr[j] takes block x's sum and then block y's, in the order two calls of
// updateFourRows would add them, but is read and written once for both.
inline void updateFourRowsTwice(int len, const double (&m)[4][4], const double (&q)[4][4],
                                const double* __restrict x0, const double* __restrict x1,
                                const double* __restrict x2, const double* __restrict x3,
                                const double* __restrict y0, const double* __restrict y1,
                                const double* __restrict y2, const double* __restrict y3,
                                double* __restrict w0, double* __restrict w1, double* __restrict w2,
                                double* __restrict w3) {
    double* const w[4] = {w0, w1, w2, w3};
    overLanes(len, [&](int j, auto width) __attribute__((always_inline)) {
        using V = typename LanesOf<decltype(width)::value>::type;
        V a0, a1, a2, a3, b0, b1, b2, b3;
        loadLanes(a0, x0 + j);
        loadLanes(a1, x1 + j);
        loadLanes(a2, x2 + j);
        loadLanes(a3, x3 + j);
        loadLanes(b0, y0 + j);
        loadLanes(b1, y1 + j);
        loadLanes(b2, y2 + j);
        loadLanes(b3, y3 + j);
        for (int r = 0; r < 4; ++r) {
            V wr;
            loadLanes(wr, w[r] + j);
            storeLanes(w[r] + j, (wr + (m[0][r] * a0 + m[1][r] * a1 + m[2][r] * a2 + m[3][r] * a3)) +
                                     (q[0][r] * b0 + q[1][r] * b1 + q[2][r] * b2 + q[3][r] * b3));
        }
    });
}

// The end of row k of a dense factor: wk[j] takes the S earlier rows' terms mult[s] * from[s][j] in turn and
// goes to uk[j], wk is cleared for the next group, and the largest |wk[j]| (exact in any order) is returned.
template <int S>
__attribute__((always_inline)) inline double finishRow(int len, const double* const (&from)[3],
                                                       const double (&mult)[3], double* __restrict wk,
                                                       double* __restrict uk) {
    Lanes8 most8 = {};
    Lanes4 most4 = {};
    double most = 0.0;
    overLanes(len, [&](int j, auto width) __attribute__((always_inline)) {
        constexpr int W = decltype(width)::value;
        using V = typename LanesOf<W>::type;
        V v, t;
        loadLanes(v, wk + j);
        if constexpr (S > 0) {
            loadLanes(t, from[0] + j);
            v = v + mult[0] * t;
        }
        if constexpr (S > 1) {
            loadLanes(t, from[1] + j);
            v = v + mult[1] * t;
        }
        if constexpr (S > 2) {
            loadLanes(t, from[2] + j);
            v = v + mult[2] * t;
        }
        storeLanes(uk + j, v);
        const V zero{};
        storeLanes(wk + j, zero);
        const V mag = v < zero ? -v : v;
        if constexpr (W == 8)
            most8 = most8 < mag ? mag : most8;
        else if constexpr (W == 4)
            most4 = most4 < mag ? mag : most4;
        else
            most = most < mag ? mag : most;
    });
    for (int l = 0; l < 8; ++l) most = std::max(most, most8[l]);
    for (int l = 0; l < 4; ++l) most = std::max(most, most4[l]);
    return most;
}

// The numeric stage of factorNumericModified for a dense U (rows packed, row k at iu[k] - 1 holding the
// columns k + 1 .. n - 1, 0-based): the same eliminations and pivot rule as contiguous loops. Row k takes the
// earlier rows in blocks of four (wk[j] += m0 * r0[j] + m1 * r1[j] + m2 * r2[j] + m3 * r3[j]) up to the last
// multiple of four below k, then the rest one at a time. Rows g .. g + 3 (g a multiple of four) take the same
// blocks, so they take them together, each block read once for the four rows; then each in turn takes the
// group's earlier rows singly and is pivoted.
ZQ_VECTOR_CLONES int factorNumericDense(int n, const int32_t* p, const int32_t* ip, const int32_t* ia,
                                        const int32_t* ja, const double* a, double invBeta2, double delta,
                                        const int32_t* target, const int32_t* runFrom, SparseWorkspace& ws) {
    const int32_t* iu = ws.isp.data() + n;
    double* dinv = ws.rsp.data() + ws.dStart;
    double* u = ws.rsp.data() + ws.uStart;
    double* w = ws.denseRows.data();  // row g + r of the group being built at w + r * n, by column
    std::fill(w, w + 4 * static_cast<size_t>(n), 0.0);
    auto entry = [&](int i, int col) -> double* { return u + (iu[i] - 1) + (col - i - 1); };  // col > i
    double largestChange = 0.0;
    int changedRow = 0;
    for (int g = 0; g < n; g += 4) {
        const int rows = std::min(4, n - g);
        double c[4] = {0.0, 0.0, 0.0, 0.0};
        for (int r = 0; r < rows; ++r) {
            const int k = g + r, row = p[k] - 1;
            double* wr = w + r * n;
            if (target) {  // the same places, looked up once for the pattern
                if (runFrom[k] >= 0) {
                    const int32_t first = ia[row] - 1, len = ia[row + 1] - 2 - first;
                    c[r] += a[first];
                    const double* from = a + first + 1;
                    double* to = wr + runFrom[k];
                    for (int32_t j = 0; j < len; ++j) to[j] += from[j];
                    continue;
                }
                for (int32_t e = ia[row] - 1; e < ia[row + 1] - 1; ++e) {
                    const int32_t t = target[e];
                    if (t >= 0)
                        wr[t] += a[e];
                    else if (t == -1)
                        c[r] += a[e];
                }
                continue;
            }
            for (int32_t e = ia[row] - 1; e < ia[row + 1] - 1; ++e) {
                const int col = ja[e] - 1;
                if (col == row) {
                    c[r] += a[e];
                    continue;
                }
                const int nk = ip[col] - 1;
                if (nk > k) wr[nk] += a[e];
            }
        }
        // Multipliers from a block's entries in the group's columns, m[l][r] for block row l and group row r,
        // which the updates still read as entries; they take the multipliers' places afterwards. A full
        // group's four are contiguous in each block row and run as one vector, lane r as row g + r would.
        auto multipliers = [&](int i, double(&m)[4][4]) {
            if (rows == 4) {
                Lanes4 cv = {c[0], c[1], c[2], c[3]};
                for (int l = 0; l < 4; ++l) {
                    Lanes4 uik;
                    std::memcpy(&uik, entry(i + l, g), sizeof uik);
                    const Lanes4 mult = -uik * dinv[i + l];
                    cv += mult * uik;
                    std::memcpy(m[l], &mult, sizeof mult);
                }
                for (int r = 0; r < 4; ++r) c[r] = cv[r];
                return;
            }
            for (int r = 0; r < rows; ++r)
                for (int l = 0; l < 4; ++l) {
                    const double uik = *entry(i + l, g + r);
                    m[l][r] = -uik * dinv[i + l];
                    c[r] += m[l][r] * uik;
                }
        };
        auto storeMultipliers = [&](int i, const double(&m)[4][4]) {
            for (int l = 0; l < 4; ++l)
                if (rows == 4)
                    std::memcpy(entry(i + l, g), m[l], 4 * sizeof(double));
                else
                    for (int r = 0; r < rows; ++r) *entry(i + l, g + r) = m[l][r];
        };
        int blk = 0;
        // A full group takes the blocks two at a time (see updateFourRowsTwice); a block's stored multipliers
        // sit in its own rows, which the other block's update does not read.
        for (; rows == 4 && blk + 7 < g; blk += 8) {
            double m[4][4] = {}, q[4][4] = {};
            multipliers(blk, m);
            multipliers(blk + 4, q);
            updateFourRowsTwice(n - g - 1, m, q, entry(blk, g + 1), entry(blk + 1, g + 1),
                                entry(blk + 2, g + 1), entry(blk + 3, g + 1), entry(blk + 4, g + 1),
                                entry(blk + 5, g + 1), entry(blk + 6, g + 1), entry(blk + 7, g + 1),
                                w + g + 1, w + n + g + 1, w + 2 * n + g + 1, w + 3 * n + g + 1);
            storeMultipliers(blk, m);
            storeMultipliers(blk + 4, q);
        }
        for (; blk + 3 < g; blk += 4) {
            double m[4][4] = {};
            multipliers(blk, m);
            if (rows == 4) {
                // From column g + 1 for every row: row g + r's columns up to its own are written but never
                // read (each row reads only the columns after its own, and no later group's row reads these).
                updateFourRows(n - g - 1, m, entry(blk, g + 1), entry(blk + 1, g + 1), entry(blk + 2, g + 1),
                               entry(blk + 3, g + 1), w + g + 1, w + n + g + 1, w + 2 * n + g + 1,
                               w + 3 * n + g + 1);
            } else {
                for (int r = 0; r + 1 < rows; ++r)  // the group's own columns after row g + r
                    for (int col = g + r + 1; col < g + rows; ++col)
                        w[r * n + col] += m[0][r] * *entry(blk, col) + m[1][r] * *entry(blk + 1, col) +
                                          m[2][r] * *entry(blk + 2, col) + m[3][r] * *entry(blk + 3, col);
            }
            storeMultipliers(blk, m);
        }
        for (int r = 0; r < rows; ++r) {
            const int k = g + r;
            double* wk = w + r * n + k + 1;
            const int len = n - k - 1;
            // The group's earlier rows' multipliers in turn, then one pass that adds their terms, finds the
            // largest magnitude and moves the row into U.
            double mult[3] = {0.0, 0.0, 0.0};
            const double* from[3] = {nullptr, nullptr, nullptr};
            for (int i = g; i < k; ++i) {
                double* ui = entry(i, k);
                const double uik = *ui;
                mult[i - g] = -uik * dinv[i];
                c[r] += mult[i - g] * uik;
                *ui = mult[i - g];
                from[i - g] = ui + 1;
            }
            double* uk = u + (iu[k] - 1);
            const double theta = r == 0   ? finishRow<0>(len, from, mult, wk, uk)
                                 : r == 1 ? finishRow<1>(len, from, mult, wk, uk)
                                 : r == 2 ? finishRow<2>(len, from, mult, wk, uk)
                                          : finishRow<3>(len, from, mult, wk, uk);
            const double d = std::max({theta * theta * invBeta2, delta, std::fabs(c[r])});
            dinv[k] = 1.0 / d;
            const double change = d - c[r];
            if (change > 0.0 && change > largestChange) {
                largestChange = change;
                changedRow = p[k];
            }
        }
    }
    return changedRow ? -changedRow : 0;
}

ZQ_VECTOR_CLONES int factorNumericModified(int n, const int32_t* p, const int32_t* ip, const int32_t* ia,
                                           const int32_t* ja, const double* a, int nsp, SparseWorkspace& ws) {
    const IntLayout L{n};
    const int32_t* isp = ws.isp.data();
    const int32_t* iju = isp + L.iju();
    const int32_t* iu = isp + L.iu();
    const int32_t* ju = isp + L.ju();
    // Subscript of U entry e (0-based) of row r (0-based).
    auto sub = [&](int r, int32_t e) { return ju[iju[r] - 1 + (e - (iu[r] - 1))]; };
    const int64_t umax = static_cast<int64_t>(nsp) - ws.uStart;
    if (umax < iu[n] - 1) return 7 * n + 1;
    int32_t* jl = ws.isp.data() + L.jl();
    int32_t* il = ws.isp.data() + ws.juEnd;  // IL sits where the solve's TMP will be
    double* w = ws.rsp.data() + ws.tmpStart;
    double* dinv = ws.rsp.data() + ws.dStart;
    double* u = ws.rsp.data() + ws.uStart;

    // The largest diagonal and off-diagonal magnitudes, in running maxima of four lanes (exact in any order;
    // a magnitude of the other kind counts as 0, which neither maximum is below), with no branch per entry.
    // A row whose one diagonal entry comes first, as the reorder leaves them, takes it alone and the rest as
    // off-diagonal magnitudes.
    double diagLanes[4] = {0.0, 0.0, 0.0, 0.0}, offLanes[4] = {0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < n; ++i) {
        int32_t e = ia[i] - 1;
        const int32_t end = ia[i + 1] - 1;
        int later = 0;  // diagonal entries after the first, no early exit so that the test vectorises
        for (int32_t f = e + 1; f < end; ++f) later |= ja[f] - 1 == i;
        if (e < end && ja[e] - 1 == i && !later) {
            const double v = std::fabs(a[e]);
            diagLanes[0] = diagLanes[0] < v ? v : diagLanes[0];
            for (++e; e + 3 < end; e += 4)
                for (int l = 0; l < 4; ++l) {
                    const double ov = std::fabs(a[e + l]);
                    offLanes[l] = offLanes[l] < ov ? ov : offLanes[l];
                }
            for (; e < end; ++e) {
                const double ov = std::fabs(a[e]);
                offLanes[0] = offLanes[0] < ov ? ov : offLanes[0];
            }
            continue;
        }
        for (; e + 3 < end; e += 4)
            for (int l = 0; l < 4; ++l) {
                const double v = std::fabs(a[e + l]);
                const bool diag = ja[e + l] - 1 == i;
                const double dv = diag ? v : 0.0, ov = diag ? 0.0 : v;
                diagLanes[l] = diagLanes[l] < dv ? dv : diagLanes[l];
                offLanes[l] = offLanes[l] < ov ? ov : offLanes[l];
            }
        for (; e < end; ++e) {
            const double v = std::fabs(a[e]);
            const bool diag = ja[e] - 1 == i;
            const double dv = diag ? v : 0.0, ov = diag ? 0.0 : v;
            diagLanes[0] = diagLanes[0] < dv ? dv : diagLanes[0];
            offLanes[0] = offLanes[0] < ov ? ov : offLanes[0];
        }
    }
    const double gamma = std::max(std::max(diagLanes[0], diagLanes[1]), std::max(diagLanes[2], diagLanes[3]));
    const double xi = std::max(std::max(offLanes[0], offLanes[1]), std::max(offLanes[2], offLanes[3]));
    const double invBeta2 = 1.0 / std::max({xi / n < 1e-6 ? 1e-6 : xi / n, 1e-6, gamma});
    const double delta = std::max(1e-6 * std::max(gamma, xi), 1e-6);
    if (ws.denseFactor) {
        try {
            ws.denseRows.resize(4 * static_cast<size_t>(n));
        } catch (const std::bad_alloc&) {
            return 10 * n + 1;
        }
        // The entries' places when the pattern is the one the symbolic stage saw.
        const SparseWorkspace::SymbolicMemo& memo = ws.symbolicMemo;
        const bool known = memo.n == n && !memo.target.empty() && sameInts(memo.p, p, n) &&
                           sameInts(memo.ip, ip, n) && sameInts(memo.ia, ia, int64_t{n} + 1) &&
                           sameInts(memo.ja, ja, int64_t{ia[n]} - 1);
        return factorNumericDense(n, p, ip, ia, ja, a, invBeta2, delta, known ? memo.target.data() : nullptr,
                                  known ? memo.runFrom.data() : nullptr, ws);
    }
    std::vector<int32_t> linkNext(n + 1, 0);

    std::fill(jl, jl + n, 0);
    std::fill(w, w + n, 0.0);
    double largestChange = 0.0;
    int changedRow = 0;
    for (int k = 1; k <= n; ++k) {
        const int row = p[k - 1] - 1;
        double c = 0.0;
        for (int32_t e = ia[row] - 1; e < ia[row + 1] - 1; ++e) {
            const int col = ja[e] - 1;
            if (col == row) {
                c += a[e];
                continue;
            }
            const int nk = ip[col];
            if (nk > k) w[nk - 1] += a[e];
        }
        // Rows with an entry in column k, each moved on to its next column afterwards.
        int i = jl[k - 1];
        while (i != 0) {
            const int nextRow = linkNext[i];
            const int32_t pos = il[i - 1];
            const double uik = u[pos];
            const double mult = -uik * dinv[i - 1];
            c += mult * uik;
            const int32_t end = iu[i] - 1;
            for (int32_t e = pos + 1; e < end; ++e) w[sub(i - 1, e) - 1] += mult * u[e];
            u[pos] = mult;
            if (pos + 1 < end) {
                il[i - 1] = pos + 1;
                const int col = sub(i - 1, pos + 1);
                linkNext[i] = jl[col - 1];
                jl[col - 1] = i;
            }
            i = nextRow;
        }
        double theta = 0.0;
        const int32_t first = iu[k - 1] - 1, end = iu[k] - 1;
        for (int32_t e = first; e < end; ++e) theta = std::max(theta, std::fabs(w[sub(k - 1, e) - 1]));
        const double d = std::max({theta * theta * invBeta2, delta, std::fabs(c)});
        dinv[k - 1] = 1.0 / d;
        const double change = d - c;
        if (change > 0.0 && change > largestChange) {
            largestChange = change;
            changedRow = row + 1;
        }
        for (int32_t e = first; e < end; ++e) {
            u[e] = w[sub(k - 1, e) - 1];
            w[sub(k - 1, e) - 1] = 0.0;
        }
        if (end > first) {
            il[k - 1] = first;
            const int col = sub(k - 1, first);
            linkNext[k] = jl[col - 1];
            jl[col - 1] = k;
        }
    }
    return changedRow ? -changedRow : 0;
}

// Four rows' forward steps at once: each later entry takes the four rows' terms in row order, read and
// written once for the four.
inline void forwardFourRows(int len, const double* __restrict u0, const double* __restrict u1,
                            const double* __restrict u2, const double* __restrict u3, double t0, double t1,
                            double t2, double t3, double* __restrict rest) {
    for (int j = 0; j < len; ++j) rest[j] = rest[j] + u0[j] * t0 + u1[j] * t1 + u2[j] * t2 + u3[j] * t3;
}

// Eight rows' forward steps in one pass, each entry taking the first four rows' terms and then the next
// four's in row order, as two calls of forwardFourRows would add them.
inline void forwardEightRows(int len, const double* const (&u)[8], const double (&t)[8],
                             double* __restrict rest) {
    const double* __restrict u0 = u[0];
    const double* __restrict u1 = u[1];
    const double* __restrict u2 = u[2];
    const double* __restrict u3 = u[3];
    const double* __restrict u4 = u[4];
    const double* __restrict u5 = u[5];
    const double* __restrict u6 = u[6];
    const double* __restrict u7 = u[7];
    const double t0 = t[0], t1 = t[1], t2 = t[2], t3 = t[3], t4 = t[4], t5 = t[5], t6 = t[6], t7 = t[7];
    overLanes(len, [&](int j, auto width) __attribute__((always_inline)) {
        using V = typename LanesOf<decltype(width)::value>::type;
        V r, a0, a1, a2, a3, a4, a5, a6, a7;
        loadLanes(r, rest + j);
        loadLanes(a0, u0 + j);
        loadLanes(a1, u1 + j);
        loadLanes(a2, u2 + j);
        loadLanes(a3, u3 + j);
        loadLanes(a4, u4 + j);
        loadLanes(a5, u5 + j);
        loadLanes(a6, u6 + j);
        loadLanes(a7, u7 + j);
        storeLanes(rest + j, r + a0 * t0 + a1 * t1 + a2 * t2 + a3 * t3 + a4 * t4 + a5 * t5 + a6 * t6 + a7 * t7);
    });
}

// The head of four rows k .. k + 3 of the forward solve: their values once the earlier of them are applied.
inline void forwardHead(const double* u0, const double* u1, const double* u2, double* tk, double (&t)[4]) {
    t[0] = tk[0];
    t[1] = tk[1] += u0[0] * t[0];
    tk[2] += u0[1] * t[0];
    t[2] = tk[2] += u1[0] * t[1];
    tk[3] += u0[2] * t[0];
    tk[3] += u1[1] * t[1];
    t[3] = tk[3] += u2[0] * t[2];
}

// The triangular solves with a dense U (see factorNumericDense), on tmp in the new order.
ZQ_VECTOR_CLONES void solveDense(int n, const int32_t* iu, const double* u, const double* dinv, double* tmp) {
    int k = 0;
    // Rows k .. k + 7 at once: the first four's terms reach rows k + 4 .. k + 7 before those rows' own head,
    // then one pass takes all eight rows' terms to the later entries.
    for (; k + 7 < n; k += 8) {
        const double* r[8];
        for (int l = 0; l < 8; ++l) r[l] = u + (iu[k + l] - 1);
        double a[4], b[4];
        forwardHead(r[0], r[1], r[2], tmp + k, a);
        for (int j = 0; j < 4; ++j)
            tmp[k + 4 + j] = tmp[k + 4 + j] + r[0][3 + j] * a[0] + r[1][2 + j] * a[1] + r[2][1 + j] * a[2] +
                             r[3][j] * a[3];
        forwardHead(r[4], r[5], r[6], tmp + k + 4, b);
        const double* const from[8] = {r[0] + 7, r[1] + 6, r[2] + 5, r[3] + 4,
                                       r[4] + 3, r[5] + 2, r[6] + 1, r[7]};
        const double t[8] = {a[0], a[1], a[2], a[3], b[0], b[1], b[2], b[3]};
        forwardEightRows(n - k - 8, from, t, tmp + k + 8);
    }
    for (; k + 3 < n; k += 4) {
        const double* u0 = u + (iu[k] - 1);
        const double* u1 = u + (iu[k + 1] - 1);
        const double* u2 = u + (iu[k + 2] - 1);
        const double* u3 = u + (iu[k + 3] - 1);
        double t[4];
        forwardHead(u0, u1, u2, tmp + k, t);
        forwardFourRows(n - k - 4, u0 + 3, u1 + 2, u2 + 1, u3, t[0], t[1], t[2], t[3], tmp + k + 4);
    }
    for (; k < n; ++k) {
        const double t = tmp[k];
        const double* uk = u + (iu[k] - 1);
        double* rest = tmp + k + 1;
        for (int j = 0; j < n - k - 1; ++j) rest[j] += uk[j] * t;
    }
    for (int k = 0; k < n; ++k) tmp[k] *= dinv[k];
    // The back-substitution's dot products keep four running sums, lane l taking the entries j = l mod 4, as
    // one vector (left to the compiler, the four sums became scalar chains).
    for (int k = n - 1; k >= 0; --k) {
        const double* uk = u + (iu[k] - 1);
        const double* rest = tmp + k + 1;
        const int len = n - k - 1;
        Lanes4 part = {0.0, 0.0, 0.0, 0.0};
        int j = 0;
        for (; j + 3 < len; j += 4) {
            Lanes4 x, y;
            std::memcpy(&x, uk + j, sizeof x);
            std::memcpy(&y, rest + j, sizeof y);
            part += x * y;
        }
        double s = tmp[k] + ((part[0] + part[1]) + (part[2] + part[3]));
        for (; j < len; ++j) s += uk[j] * rest[j];
        tmp[k] = s;
    }
}

void solveFactored(int n, const int32_t* p, const double* b, double* z, SparseWorkspace& ws) {
    const IntLayout L{n};
    const int32_t* iju = ws.isp.data() + L.iju();
    const int32_t* iu = ws.isp.data() + L.iu();
    const int32_t* ju = ws.isp.data() + L.ju();
    auto sub = [&](int r, int32_t e) { return ju[iju[r] - 1 + (e - (iu[r] - 1))]; };
    double* tmp = ws.rsp.data() + ws.tmpStart;
    const double* dinv = ws.rsp.data() + ws.dStart;
    const double* u = ws.rsp.data() + ws.uStart;
    for (int k = 0; k < n; ++k) tmp[k] = b[p[k] - 1];
    if (ws.denseFactor) {
        solveDense(n, iu, u, dinv, tmp);
        for (int k = 0; k < n; ++k) z[p[k] - 1] = tmp[k];
        return;
    }
    for (int k = 0; k < n; ++k) {
        const double t = tmp[k];
        for (int32_t e = iu[k] - 1; e < iu[k + 1] - 1; ++e) tmp[sub(k, e) - 1] += u[e] * t;
    }
    for (int k = 0; k < n; ++k) tmp[k] *= dinv[k];
    for (int k = n - 1; k >= 0; --k) {
        double s = tmp[k];
        for (int32_t e = iu[k] - 1; e < iu[k + 1] - 1; ++e) s += u[e] * tmp[sub(k, e) - 1];
        tmp[k] = s;
    }
    for (int k = 0; k < n; ++k) z[p[k] - 1] = tmp[k];
}

}  // namespace

namespace {

// Path 4 on the pattern the memo was made from: its order and structure, the values moved as they were.
bool repeatOrder(int n, int32_t* ia, int32_t* ja, double* a, int32_t* p, int32_t* ip, int nsp,
                 SparseWorkspace::OrderMemo& memo) {
    if (memo.n != n || memo.nsp != nsp || !sameInts(memo.inIa, ia, int64_t{n} + 1) ||
        !sameInts(memo.inJa, ja, int64_t{ia[n]} - 1))
        return false;
    const size_t entries = memo.inJa.size();
    double* moved = memo.values.data();
    for (size_t e = 0; e < entries; ++e) moved[memo.placedAt[e]] = a[e];
    std::copy(moved, moved + entries, a);
    std::copy(memo.ia.begin(), memo.ia.end(), ia);
    std::copy(memo.ja.begin(), memo.ja.end(), ja);
    std::copy(memo.p.begin(), memo.p.end(), p);
    std::copy(memo.ip.begin(), memo.ip.end(), ip);
    return true;
}

// The places of factorNumericDense for each entry (see SymbolicMemo::target); none unless the factor is dense
// and every row comes once in the order.
void placeEntries(int n, const int32_t* p, const int32_t* ip, const int32_t* ia, const int32_t* ja,
                  bool dense, std::vector<int32_t>& target, std::vector<int32_t>& runFrom) {
    target.clear();
    runFrom.clear();
    if (!dense) return;
    target.assign(static_cast<size_t>(ia[n] - 1), -2);
    std::vector<char> placed(static_cast<size_t>(n), 0);
    for (int k = 0; k < n; ++k) {
        const int row = p[k] - 1;
        if (row < 0 || row >= n || placed[row]) {
            target.clear();
            return;
        }
        placed[row] = 1;
        for (int32_t e = ia[row] - 1; e < ia[row + 1] - 1; ++e) {
            const int col = ja[e] - 1;
            if (col == row) {
                target[e] = -1;
                continue;
            }
            const int nk = ip[col] - 1;
            if (nk > k) target[e] = nk;
        }
    }
    runFrom.assign(static_cast<size_t>(n), -1);
    for (int k = 0; k < n; ++k) {
        const int32_t first = ia[p[k] - 1] - 1, end = ia[p[k]] - 1;
        if (end - first < 2 || target[first] != -1 || target[first + 1] < 0) continue;
        bool run = true;
        for (int32_t e = first + 2; e < end && run; ++e) run = target[e] == target[e - 1] + 1;
        if (run) runFrom[k] = target[first + 1];
    }
}

}  // namespace

void orderSparseSystem(int n, int32_t* ia, int32_t* ja, double* a, int32_t* p, int32_t* ip, int nsp,
                       SparseWorkspace& ws, int path, int* flag) {
    *flag = 0;
    if (path < 1 || path > 5) {
        *flag = 11 * n + 1;
        return;
    }
    SparseWorkspace::OrderMemo& memo = ws.orderMemo;
    const bool memoPath = path == kOrderReorderDiagFirst && n > 0 && ia[n] - 1 >= 0;
    if (memoPath && repeatOrder(n, ia, ja, a, p, ip, nsp, memo)) return;
    memo.n = -1;
    const int64_t entries = n > 0 ? int64_t{ia[n]} - 1 : 0;
    bool keep = false;  // the memo takes this ordering if it succeeds
    if (memoPath) {
        try {
            memo.inIa.assign(ia, ia + n + 1);
            memo.inJa.assign(ja, ja + entries);
            memo.placedAt.resize(static_cast<size_t>(entries));
            memo.values.resize(static_cast<size_t>(entries));
            keep = true;
        } catch (const std::bad_alloc&) {
        }
    }
    if (path == 1 || path == 2 || path == 4) {
        const int64_t max = (static_cast<int64_t>(nsp) - n) / 2;
        if (max < n) {
            *flag = 10 * n + 1;
            return;
        }
        const int at = minimumDegreeOrder(n, ia, ja, max - n, p, ip);
        if (at != 0) {
            *flag = 9 * n + at;
            return;
        }
    }
    if (path == 1) return;
    if (static_cast<int64_t>(n) + ia[n] - 1 > nsp ||
        reorderSymmetric(n, ia, ja, a, ip, path >= 4, keep ? memo.placedAt.data() : nullptr) != 0) {
        *flag = 10 * n + 1;
        return;
    }
    if (!keep) return;
    try {
        memo.p.assign(p, p + n);
        memo.ip.assign(ip, ip + n);
        memo.ia.assign(ia, ia + n + 1);
        memo.ja.assign(ja, ja + entries);
        memo.n = n;
        memo.nsp = nsp;
    } catch (const std::bad_alloc&) {
    }
}

void solveSymmetricSystem(int n, const int32_t* p, const int32_t* ip, const int32_t* ia, const int32_t* ja,
                          const double* a, const double* b, double* z, int nsp, SparseWorkspace& ws, int* esp,
                          int path, int* flag) {
    *flag = 0;
    if (path < 1 || path > 6) {
        *flag = 11 * n + 1;
        return;
    }
    if (ws.reserve(nsp) != 0) {
        *flag = 10 * n + 1;
        return;
    }
    if (path == 1 || path == 4 || path == 5) {
        if (static_cast<int64_t>(nsp) - 5 * static_cast<int64_t>(n) - 1 <= 0) {
            *flag = 10 * n + 1;
            return;
        }
        // The same inputs as the last symbolic factorisation, whose layout the later stages leave as it is.
        SparseWorkspace::SymbolicMemo& memo = ws.symbolicMemo;
        const bool again = memo.n == n && memo.nsp == nsp && ws.factorN == n && sameInts(memo.p, p, n) &&
                           sameInts(memo.ip, ip, n) && sameInts(memo.ia, ia, int64_t{n} + 1) &&
                           sameInts(memo.ja, ja, int64_t{ia[n]} - 1);
        if (!again) {
            memo.n = -1;
            const int f = factorSymbolic(n, p, ip, ia, ja, nsp, ws);
            if (f != 0) {
                ws.factorN = 0;
                *flag = f;
                return;
            }
            try {
                memo.p.assign(p, p + n);
                memo.ip.assign(ip, ip + n);
                memo.ia.assign(ia, ia + n + 1);
                memo.ja.assign(ja, ja + (ia[n] - 1));
                placeEntries(n, p, ip, ia, ja, ws.denseFactor, memo.target, memo.runFrom);
                memo.n = n;
                memo.nsp = nsp;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    if (ws.factorN != n) {  // no symbolic factorisation to reuse
        *flag = 10 * n + 1;
        return;
    }
    const int64_t umax = static_cast<int64_t>(nsp) - ws.uStart;
    const int32_t* iu = ws.isp.data() + n;
    const int64_t excess = umax - (iu[n] - 1);
    if (esp) *esp = static_cast<int>(std::max<int64_t>(std::min<int64_t>(excess, 1 << 30), -(1 << 30)));
    if (path == 4) {
        if (excess <= 0) *flag = 12 * n + 1 + static_cast<int>((-excess) / n);
        return;
    }
    if (path == 1 || path == 2 || path == 5 || path == 6) {
        if (umax <= 0) {
            *flag = 10 * n + 1;
            return;
        }
        const int f = factorNumericModified(n, p, ip, ia, ja, a, nsp, ws);
        if (f > 0) {
            *flag = f;
            return;
        }
        *flag = f;
    }
    if (path == 1 || path == 2 || path == 3) {
        if (umax <= 0) {
            *flag = 10 * n + 1;
            return;
        }
        solveFactored(n, p, b, z, ws);
    }
}

SparseFactorView sparseFactorView(int n, const SparseWorkspace& ws) {
    SparseFactorView v;
    if (ws.factorN != n || n <= 0) return v;
    const int32_t* iju = ws.isp.data();
    const int32_t* iu = ws.isp.data() + n;
    const int32_t* ju = ws.isp.data() + 3 * n + 1;
    for (int k = 0; k < n; ++k) {
        v.d.push_back(1.0 / ws.rsp[ws.dStart + k]);
        for (int32_t e = iu[k] - 1; e < iu[k + 1] - 1; ++e) {
            v.row.push_back(k + 1);
            v.column.push_back(ju[iju[k] - 1 + (e - (iu[k] - 1))]);
            v.value.push_back(-ws.rsp[ws.uStart + e]);
        }
    }
    return v;
}

}  // namespace zq::minimisers
