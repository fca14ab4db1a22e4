// Points binned into cells at least a reach wide, for neighbour searches in linear time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zq::nonbonded {

// Cells are at least half the reach wide: every point within the reach of point i (the distance folded by
// whole edges on periodic axes) lies in i's cell or in the two cells on either side of it along each axis,
// so the candidates of a point are those cells' points (about 15 reach cubes, where cells a reach wide
// would give 27). Cells hold copies of the points in cell order, so a search reads memory in runs.
class PointCells {
  public:
    // edge[k] > 0 makes axis k periodic with that length; the reach is positive. False when the cells
    // cannot be had (memory).
    bool build(const double* points, int count, const double edge[3], double reach);

    // Calls visit(k, xk) once for every point k in the cells around point i (i itself included), xk its
    // coordinates as given to build.
    template <class Visit>
    void forCandidates(int i, Visit&& visit) const {
        walk(i, false, visit);
    }

    // The same, for the points k > i only: each cell holds its points in ascending order, so the walk starts
    // at the first one above i and visits half the candidates.
    template <class Visit>
    void forCandidatesAbove(int i, Visit&& visit) const {
        walk(i, true, visit);
    }

  private:
    template <class Visit>
    void walk(int i, bool onlyAbove, Visit& visit) const {
        const int32_t* c = &cellOf_[3 * static_cast<size_t>(i)];
        const int32_t* nx = &near_[0][kNear * static_cast<size_t>(c[0])];
        const int32_t* ny = &near_[1][kNear * static_cast<size_t>(c[1])];
        const int32_t* nz = &near_[2][kNear * static_cast<size_t>(c[2])];
        const int32_t* ids = id_.data();
        for (int a = 0; a < kNear && nx[a] >= 0; ++a)
            for (int b = 0; b < kNear && ny[b] >= 0; ++b)
                for (int d = 0; d < kNear && nz[d] >= 0; ++d) {
                    const int64_t cell =
                        (static_cast<int64_t>(nx[a]) * count_[1] + ny[b]) * count_[2] + nz[d];
                    const int32_t end = start_[cell + 1];
                    const int32_t* first = ids + start_[cell];
                    if (onlyAbove) first = std::upper_bound(first, ids + end, i);
                    for (int32_t s = static_cast<int32_t>(first - ids); s < end; ++s)
                        visit(ids[s], &sorted_[3 * static_cast<size_t>(s)]);
                }
    }

    static constexpr int kNear = 5;  // cells searched along an axis: the own and two on either side
    int32_t count_[3] = {1, 1, 1};
    std::vector<int32_t> cellOf_;   // three cell indices a point
    std::vector<int32_t> start_;    // first slot of each cell, then the total
    std::vector<int32_t> id_;       // point of each slot
    std::vector<double> sorted_;    // coordinates of each slot
    std::vector<int32_t> near_[3];  // per axis and cell: up to kNear distinct cells to search, -1 unused
};

}  // namespace zq::nonbonded
