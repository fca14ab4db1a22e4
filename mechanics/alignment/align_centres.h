// Superposition of centre pairs whose correspondence is known: defaults, the must-fit pre-check and the
// alignment search.
#pragma once

#include <cstdint>

// One pair of the list given to alignCent. The trailing real is read by nothing; it keeps the 80-byte record
// that the conformer similarity code has always passed (and passes as the record size, which is ignored).
struct AlignCentrePair {
    int32_t atomicNumber = 0;            // selects the default radius and weight
    int32_t priority = 0;                // 1: must match
    double first[3] = {0.0, 0.0, 0.0};   // Å, in the first structure (the reference list)
    double second[3] = {0.0, 0.0, 0.0};  // Å, in the second structure (the moving list)
    double radius = 0.0;                 // Å; 0 or less takes the default
    double weight = 0.0;                 // 0 or less takes the default
    double unused = 0.0;
};
static_assert(sizeof(AlignCentrePair) == 80, "pair records keep an 80-byte stride");

enum AlignCentreResult : int { kAlignCentreSkipped = -1, kAlignCentreNoMemory = 1 };

extern "C" {

// fitMode = |mode|; a positive mode also brings the reference list to its own canonical frame first. score,
// second, transform (16 reals) and passed may be null. Returns 1 when a work list cannot be allocated, else
// searchCenterMatch's result.
int alignCent(int n, const AlignCentrePair* pairs, int mode, double* score, double* second, double* transform,
              int* passed, int printLevel);
// alignCent with print level 1; recordSize is ignored.
int alignCentDefault(int n, const AlignCentrePair* pairs, int recordSize, int mode, double* score,
                     double* second, double* transform, int* passed);
int alignCentWithMode(int n, const AlignCentrePair* pairs, int recordSize, int mode, double* score,
                      double* second, double* transform, int* passed, int printLevel);

// -1 (skipped: score 0, second -1, passed -1, identity transform) when two must-match pairs among the first
// mustEnd cannot both fit by their distances; otherwise alignCoords's result, the score scaled for fit
// modes 2 and above.
int searchCenterMatch(int n, int fitMode, int flag, const double* first, double* second, const double* radii,
                      const int* priorities, int mustCount, int mustEnd, const double* weights, double scale,
                      double* work1, double* work2, uint8_t* work3, double* score, double* secondScore,
                      double* transform, int* passed, int printLevel);

}  // extern "C"

namespace zq::alignment {

// The defaults of a pair: the element's built-in van der Waals radius (1.6 outside the table) and weight.
double defaultCentreRadius(int atomicNumber);
double defaultCentreWeight(int atomicNumber, int priority, int fitMode);

// Debug statistics of the searches (process-wide counters).
struct AlignCentreStats {
    int skipped;
    int searches;
};
AlignCentreStats alignCentreStats();

}  // namespace zq::alignment
