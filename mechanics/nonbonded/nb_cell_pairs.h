// Pairs of points within a reach, found cell pair by cell pair with one image shift each (linear time).
#pragma once

#include <cstdint>
#include <vector>

namespace zq::nonbonded {

// Points binned into cells at least half the reach wide, wrapped into the box on periodic axes and laid out
// in cell order. Each pair of neighbouring cells is met once, with the shift of the image it sees the other
// cell in, so no pair is folded on its own and the distances of a cell pair are one vectorised loop.
class CellPairs {
  public:
    // edge[k] > 0 makes axis k periodic with that length. False when this way does not apply (a periodic
    // axis narrower than five cells, where the stencil would meet a cell twice, or a point that is not
    // finite) or the room cannot be had; the caller then searches point by point.
    bool build(const double* points, int count, const double edge[3], double reach);

    // Rows over the points: row i holds, ascending, i itself when withSelf and every k > i within the reach
    // (distance of the minimum image), as compressed rows (rowStart count + 1 entries). False past limit
    // entries or without memory.
    bool rows(bool withSelf, int64_t limit, std::vector<int32_t>& rowStart, std::vector<int32_t>& partners);

  private:
    // Appends the pairs of slots a (cell ca) and b (cell cb seen shifted by s) within the reach.
    void cellPair(int64_t ca, int64_t cb, const double s[3], bool same);
    void reserveForPairs();

    int count_ = 0;
    double reach2_ = 0.0;
    int32_t cells_[3] = {1, 1, 1};
    double edge_[3] = {0.0, 0.0, 0.0};
    std::vector<int32_t> cellOf_, start_, fill_, id_;
    std::vector<double> x_, y_, z_;  // wrapped coordinates in slot order
    std::vector<double> wrappedByPoint_;
    std::vector<int32_t> first_, second_;  // pairs found (point numbers, first < second)
    std::vector<int32_t> sortedFirst_;     // the first points in the order of the second
    std::vector<int32_t> hits_;
};

}  // namespace zq::nonbonded
