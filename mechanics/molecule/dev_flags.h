// The development switch word: bits that DEVFLAG= sets and the mechanics code tests.
#pragma once

#include <atomic>
#include <cstdint>

namespace zq::molecule {

// The switches (process-wide, starts 0; atomic: job-slot workers parse keywords at once).
std::atomic<uint32_t>& mmDebugFlags();
// 1 when any bit of mask is set, else 0.
int testDebugFlag(uint32_t mask);
int testDebugFlagRef(const uint32_t* mask);  // the mask by reference
int testDebugFlagWrap(uint32_t mask);        // the mask by value

}  // namespace zq::molecule
