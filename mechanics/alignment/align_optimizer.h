// The Newton-type optimiser of one alignment start.
#pragma once

#include <cstdint>

#include "mechanics/alignment/align_score.h"
#include "mechanics/geometry/units.h"

namespace zq::alignment {

// Radians to printed degrees (180/3.14159, as the alignment has always printed them).
using zq::units::kAlignDegrees;

// Optimises the motion from zero parameters; writes entries 6 to 14 of fit.
void runAlignOptimizer(const AlignProblem& problem, double* fit, int printLevel);

// The start line "       ... i j k {x  x} score".
void printStartLine(int i, int j, int k, int n, const uint8_t* status, const double* fit);

}  // namespace zq::alignment
