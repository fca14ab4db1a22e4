// Pairs of points within a reach through cells half the reach wide, one image shift a cell pair.
#include "mechanics/nonbonded/nb_cell_pairs.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "mechanics/geometry/units.h"
#include "mechanics/molecule/atom_pair_set.h"

namespace zq::nonbonded {

namespace {

// Cells a little wider than half the reach, so rounding at a cell wall never hides a pair at the reach.
constexpr double kWidthMargin = 1e-9;
constexpr int kStencil = 2;  // cells searched on either side along an axis

}  // namespace

bool CellPairs::build(const double* points, int count, const double edge[3], double reach) {
    count_ = std::max(count, 0);
    reach2_ = reach * reach;
    const size_t n = static_cast<size_t>(count_);
    if (!(reach > 0.0) || !points) return false;
    for (size_t v = 0; v < 3 * n; ++v)
        if (!std::isfinite(points[v])) return false;
    // At most about eight cells a point, however sparse the points are.
    const int axisCap = std::max(1, static_cast<int>(std::cbrt(8.0 * static_cast<double>(n))) + 1);
    const double width0 = 0.5 * reach * (1.0 + kWidthMargin) + kWidthMargin;
    double lo[3] = {0.0, 0.0, 0.0}, width[3] = {1.0, 1.0, 1.0};
    for (int k = 0; k < 3; ++k) {
        edge_[k] = edge[k] > 0.0 ? edge[k] : 0.0;
        if (edge_[k] > 0.0) {
            cells_[k] = static_cast<int32_t>(std::min(std::floor(edge_[k] / width0), double(axisCap)));
            if (cells_[k] < 2 * kStencil + 1) return false;
            width[k] = edge_[k] / cells_[k];
            continue;
        }
        double a = n ? points[k] : 0.0, b = a;
        for (size_t p = 0; p < n; ++p) {
            a = std::min(a, points[3 * p + k]);
            b = std::max(b, points[3 * p + k]);
        }
        lo[k] = a;
        cells_[k] =
            static_cast<int32_t>(std::clamp(std::floor((b - a) / width0) + 1.0, 1.0, double(axisCap)));
        width[k] = std::max(width0, (b - a) / cells_[k]);
    }
    const size_t cells = static_cast<size_t>(cells_[0]) * cells_[1] * cells_[2];
    try {
        cellOf_.resize(n);
        start_.assign(cells + 1, 0);
        fill_.resize(cells);
        id_.resize(n);
        x_.resize(n);
        y_.resize(n);
        z_.resize(n);
    } catch (const std::exception&) {
        return false;
    }
    double* wrapped[3] = {x_.data(), y_.data(), z_.data()};
    // Wrapped coordinates in point order first, then in their slots.
    std::vector<double>& at = wrappedByPoint_;
    try {
        at.resize(3 * n);
    } catch (const std::exception&) {
        return false;
    }
    for (size_t p = 0; p < n; ++p) {
        int64_t cell = 0;
        for (int k = 0; k < 3; ++k) {
            double v = points[3 * p + k];
            if (edge_[k] > 0.0) v -= std::floor(v / edge_[k]) * edge_[k];
            at[3 * p + k] = v;
            const double c = std::clamp(std::floor((v - lo[k]) / width[k]), 0.0, double(cells_[k] - 1));
            cell = cell * cells_[k] + static_cast<int64_t>(c);
        }
        cellOf_[p] = static_cast<int32_t>(cell);
        ++start_[static_cast<size_t>(cell) + 1];
    }
    for (size_t c = 1; c <= cells; ++c) start_[c] += start_[c - 1];
    std::copy(start_.begin(), start_.end() - 1, fill_.begin());
    for (size_t p = 0; p < n; ++p) {
        const size_t s = static_cast<size_t>(fill_[static_cast<size_t>(cellOf_[p])]++);
        id_[s] = static_cast<int32_t>(p);
        for (int k = 0; k < 3; ++k) wrapped[k][s] = at[3 * p + k];
    }
    return true;
}

void CellPairs::cellPair(int64_t ca, int64_t cb, const double s[3], bool same) {
    const double* __restrict x = x_.data();
    const double* __restrict y = y_.data();
    const double* __restrict z = z_.data();
    const int32_t bEnd = start_[static_cast<size_t>(cb) + 1];
    for (int32_t a = start_[static_cast<size_t>(ca)]; a < start_[static_cast<size_t>(ca) + 1]; ++a) {
        // b's image sits at x_b + s, so the difference is (x_a - s) - x_b.
        const double px = x[a] - s[0], py = y[a] - s[1], pz = z[a] - s[2];
        const int32_t bBegin = same ? a + 1 : start_[static_cast<size_t>(cb)];
        if (bBegin >= bEnd) continue;
        if (hits_.size() < static_cast<size_t>(bEnd - bBegin))
            hits_.resize(static_cast<size_t>(bEnd - bBegin));
        int32_t* hits = hits_.data();
        size_t h = 0;
        for (int32_t b = bBegin; b < bEnd; ++b) {
            const double dx = px - x[b], dy = py - y[b], dz = pz - z[b];
            hits[h] = b;
            h += static_cast<size_t>(dx * dx + dy * dy + dz * dz <= reach2_);
        }
        const int32_t i = id_[static_cast<size_t>(a)];
        for (size_t t = 0; t < h; ++t) {
            const int32_t k = id_[static_cast<size_t>(hits[t])];
            first_.push_back(std::min(i, k));
            second_.push_back(std::max(i, k));
        }
    }
}

void CellPairs::reserveForPairs() {
    // In a box the pairs a point has within the reach follow from the mean density: room for them (and a
    // little more) taken at once spares the copies of growing pair by pair, and its pages are made
    // resident in one call where each would fault on its first write. Kept between builds.
    if (!(edge_[0] > 0.0 && edge_[1] > 0.0 && edge_[2] > 0.0)) return;
    const double n = count_;
    const double expected = 0.5 * n * n / (edge_[0] * edge_[1] * edge_[2]) * 4.0 / 3.0 * zq::units::kPi *
                            reach2_ * std::sqrt(reach2_) * 1.05;
    if (!(expected <= 0.25 * n * n) || expected <= static_cast<double>(first_.capacity())) return;
    const size_t room = static_cast<size_t>(expected);
    try {
        first_.reserve(room);
        second_.reserve(room);
    } catch (const std::exception&) {
        return;  // grown pair by pair instead
    }
    zq::molecule::populateForWrite(first_.data(), room * sizeof(int32_t));
    zq::molecule::populateForWrite(second_.data(), room * sizeof(int32_t));
}

bool CellPairs::rows(bool withSelf, int64_t limit, std::vector<int32_t>& rowStart,
                     std::vector<int32_t>& partners) {
    const size_t n = static_cast<size_t>(count_);
    try {
        first_.clear();
        second_.clear();
        reserveForPairs();
        int32_t c[3];
        for (c[0] = 0; c[0] < cells_[0]; ++c[0])
            for (c[1] = 0; c[1] < cells_[1]; ++c[1])
                for (c[2] = 0; c[2] < cells_[2]; ++c[2]) {
                    const int64_t ca = (static_cast<int64_t>(c[0]) * cells_[1] + c[1]) * cells_[2] + c[2];
                    if (start_[static_cast<size_t>(ca)] == start_[static_cast<size_t>(ca) + 1]) continue;
                    // Half the stencil: the offsets after (0, 0, 0) in lexicographic order, and the cell
                    // itself.
                    for (int ox = 0; ox <= kStencil; ++ox)
                        for (int oy = ox ? -kStencil : 0; oy <= kStencil; ++oy)
                            for (int oz = ox || oy ? -kStencil : 0; oz <= kStencil; ++oz) {
                                const int o[3] = {ox, oy, oz};
                                double s[3] = {0.0, 0.0, 0.0};
                                int64_t cb = 0;
                                bool inside = true;
                                for (int k = 0; k < 3; ++k) {
                                    int32_t m = c[k] + o[k];
                                    if (m < 0 || m >= cells_[k]) {
                                        if (!(edge_[k] > 0.0)) inside = false;
                                        s[k] = m < 0 ? -edge_[k] : edge_[k];
                                        m += m < 0 ? cells_[k] : -cells_[k];
                                    }
                                    cb = cb * cells_[k] + m;
                                }
                                if (inside) cellPair(ca, cb, s, ox == 0 && oy == 0 && oz == 0);
                            }
                }
        const size_t pairs = first_.size();
        const size_t total = pairs + (withSelf ? n : 0);
        if (static_cast<int64_t>(total) > limit) return false;
        // A stable counting sort by the second point keeps only the first points (the seconds are the
        // buckets); walking the buckets in order then fills each row ascending.
        sortedFirst_.resize(pairs);
        fill_.assign(n + 1, 0);
        for (size_t e = 0; e < pairs; ++e) ++fill_[static_cast<size_t>(second_[e]) + 1];
        for (size_t p = 1; p <= n; ++p) fill_[p] += fill_[p - 1];
        for (size_t e = 0; e < pairs; ++e)
            sortedFirst_[static_cast<size_t>(fill_[static_cast<size_t>(second_[e])]++)] = first_[e];
        // fill_[s] now ends bucket s, so bucket s runs from fill_[s - 1] (0 for s = 0).
        rowStart.assign(n + 1, 0);
        for (size_t e = 0; e < pairs; ++e) ++rowStart[static_cast<size_t>(sortedFirst_[e]) + 1];
        if (withSelf)
            for (size_t p = 0; p < n; ++p) ++rowStart[p + 1];
        for (size_t p = 1; p <= n; ++p) rowStart[p] += rowStart[p - 1];
        partners.resize(total);
        std::vector<int32_t>& next = second_;  // the row cursors; the seconds are no longer needed
        next.assign(rowStart.begin(), rowStart.end() - 1);
        if (withSelf)
            for (size_t p = 0; p < n; ++p)
                partners[static_cast<size_t>(next[p]++)] = static_cast<int32_t>(p);
        size_t e = 0;
        for (size_t sec = 0; sec < n; ++sec)
            for (const size_t end = static_cast<size_t>(fill_[sec]); e < end; ++e)
                partners[static_cast<size_t>(next[static_cast<size_t>(sortedFirst_[e])]++)] =
                    static_cast<int32_t>(sec);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace zq::nonbonded
