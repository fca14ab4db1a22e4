// Points binned into cells at least a reach wide: counting sort by cell, neighbouring cells per axis.
#include "mechanics/nonbonded/nb_point_cells.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace zq::nonbonded {

namespace {

// Cells a little wider than the reach, so rounding at a cell wall never hides a pair at exactly the reach.
constexpr double kWidthMargin = 1e-9;

}  // namespace

// Bins by counting sort: count the points of each cell, turn the counts into starts, then place
// the points. Afterwards cell c owns the places start_[c] up to start_[c + 1]. A positive edge
// makes an axis periodic. After false the members are only partly rebuilt and must not be used.
bool PointCells::build(const double* points, int count, const double edge[3], double reach) {
    const size_t n = static_cast<size_t>(std::max(count, 0));
    // At most about eight cells a point, however sparse the points are.
    const int axisCap = std::max(1, static_cast<int>(std::cbrt(8.0 * static_cast<double>(n))) + 1);
    // Cells are just over half the reach wide, so points within reach lie at most two cells apart
    // on an axis, which kNear / 2 steps have to cover. The added constant keeps the width positive
    // for a reach of 0.
    const double width0 = 0.5 * reach * (1.0 + kWidthMargin) + kWidthMargin;
    double lo[3] = {0.0, 0.0, 0.0}, width[3] = {1.0, 1.0, 1.0};
    bool periodic[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
        periodic[k] = edge[k] > 0.0;
        double span = 0.0;
        if (periodic[k]) {
            span = edge[k];
        } else {
            double a = 0.0, b = 0.0;
            bool any = false;
            for (size_t p = 0; p < n; ++p) {
                const double v = points[3 * p + k];
                if (!std::isfinite(v)) continue;
                a = any ? std::min(a, v) : v;
                b = any ? std::max(b, v) : v;
                any = true;
            }
            lo[k] = a;
            span = b - a;
        }
        // With width0 = 5, an open span of 12 gives 2 + 1 = 3 cells, the last partly filled; a
        // periodic edge of 12 gives 2 cells, stretched to 6 each.
        const double fit = std::floor(span / width0) + (periodic[k] ? 0.0 : 1.0);
        count_[k] = static_cast<int32_t>(std::clamp(fit, 1.0, static_cast<double>(axisCap)));
        // If the cap cut the count, the cells widen so that they still cover the span.
        width[k] = periodic[k] ? edge[k] / count_[k] : std::max(width0, span / count_[k]);
    }
    std::vector<int32_t> fill;
    try {
        const int64_t cells = static_cast<int64_t>(count_[0]) * count_[1] * count_[2];
        cellOf_.resize(3 * n);
        start_.assign(static_cast<size_t>(cells) + 1, 0);
        id_.resize(n);
        sorted_.resize(3 * n);
        fill.resize(static_cast<size_t>(cells));
        for (int k = 0; k < 3; ++k) {
            const int32_t nc = count_[k];
            near_[k].assign(kNear * static_cast<size_t>(nc), -1);
            for (int32_t c = 0; c < nc; ++c) {
                int32_t* out = &near_[k][kNear * static_cast<size_t>(c)];
                int used = 0;
                for (int32_t step = -kNear / 2; step <= kNear / 2; ++step) {
                    int32_t m = c + step;
                    if (periodic[k])
                        m = (m % nc + nc) % nc;
                    else if (m < 0 || m >= nc)
                        continue;
                    // On a short periodic axis several steps wrap to the same cell; with 2 cells,
                    // -1 and +1 do. Listing it once keeps its pairs from being met twice. Unused
                    // entries stay -1.
                    if (std::find(out, out + used, m) == out + used) out[used++] = m;
                }
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    for (size_t p = 0; p < n; ++p) {
        for (int k = 0; k < 3; ++k) {
            double v = points[3 * p + k];
            // A coordinate that is not finite is filed at the lower edge, so each point has a
            // cell.
            if (!std::isfinite(v)) v = lo[k];
            if (periodic[k]) v -= std::floor(v / edge[k]) * edge[k];
            const double at = std::floor((v - lo[k]) / width[k]);
            cellOf_[3 * p + k] =
                static_cast<int32_t>(std::clamp(at, 0.0, static_cast<double>(count_[k] - 1)));
        }
        const int32_t* c = &cellOf_[3 * p];
        // Counted one place ahead, so the running sum gives starts: counts 2, 0, 3 become 0, 2, 2,
        // 5.
        ++start_[(static_cast<size_t>(c[0]) * count_[1] + c[1]) * count_[2] + c[2] + 1];
    }
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    // The placing pass advances this copy, leaving start_ intact.
    std::copy(start_.begin(), start_.end() - 1, fill.begin());
    for (size_t p = 0; p < n; ++p) {
        const int32_t* c = &cellOf_[3 * p];
        const int32_t s = fill[(static_cast<size_t>(c[0]) * count_[1] + c[1]) * count_[2] + c[2]]++;
        id_[static_cast<size_t>(s)] = static_cast<int32_t>(p);
        // Copies the coordinates as given; the periodic wrap above served only to choose the cell.
        std::copy(points + 3 * p, points + 3 * p + 3, &sorted_[3 * static_cast<size_t>(s)]);
    }
    return true;
}

}  // namespace zq::nonbonded
