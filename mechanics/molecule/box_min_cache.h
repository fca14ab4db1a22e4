// The periodic-box minimiser's cache a molecule record carries.
#pragma once

#include <cstdint>
#include <vector>

// Relaxed geometries: slots A and B, each a start and an end geometry (3 per atom), a box vector and an
// energy; boxCacheState 0 slot A is current, -1 slot B, other neither.
struct BoxMinCache {
    std::vector<double> pbcWork;  // the minimiser's work area
    std::vector<double> boxCoordCache, boxEdgeCache;
    double boxEnergyA = 0.0, boxEnergyB = 0.0;  // kcal/mol
    int32_t boxCacheState = 0;
};
