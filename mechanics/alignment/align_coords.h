// The multi-start rigid alignment of two lists of the same points.
#pragma once

#include <cstdint>

namespace zq::alignment {

enum AlignCoordsResult : int { kAlignDone = 0, kAlignRequiredMissed = -1, kAlignOutOfMemory = 3 };

// Lays the moving points onto the reference points. method 0: canonical frames only; 1 plain least squares,
// one start; 2 smooth form, one start; 3 smooth, multi-start; 4 and 5 multi-start with required points.
// transform (16 reals, rows of four, translation in the fourth row) maps a moving point as passed in into
// the reference frame. On return moving and referenceWork hold the points in the canonical frame of the last
// start made (of the best one when second is given). status gets 0 in range, 1 out, 2 far out per point.
int alignCoords(int n, int method, int nRequired, int frameReference, const double* reference, double* moving,
                const double* radius, const double* weight, const int* required, double* movingSave,
                double* referenceWork, uint8_t* status, double* score, double* second, double* transform,
                int* inRange, int printLevel);

// Calls of alignCoords so far (the summary line's counter).
int alignCoordsCalls();

namespace testing {
// The next count work-list allocations of the calling thread fail as if memory had run out.
void failNextAllocations(int count);
// Throws std::bad_alloc when a failure was asked for; the allocating code calls it first.
void allocationCheckpoint();
}  // namespace testing

}  // namespace zq::alignment
