// Bounds of a dynamics run that the keyword rows and the run's set-up check share.
#pragma once

#include <cstdint>

// A dynamics run's time step, ps: the keyword rows take it in this range and the set-up check refuses a
// record that holds another. An attosecond is far below any step nuclei need; at 1e-300 fs a step changes
// no coordinate beyond rounding and the constraint virial's 1 / dt² is infinite.
inline constexpr double kMinTimeStepPs = 1e-6;
inline constexpr double kMaxTimeStepPs = 0.1;
// The most cycles a dynamics run may count: its step table shows the counter plus one.
inline constexpr int32_t kMaxDynamicsCycles = INT32_MAX - 1;
