// The engine's kind choice reaches the runs the driver starts.
#include "mechanics/engine/calc_dispatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mechanics/driver/calc_kinds.h"

namespace {

// Linking the engine installs its choice before main; installing again, from the slot pool's number of
// threads at once, leaves the one choice in place.
TEST(CalcDispatchTest, EngineChoiceInstalledOnce) {
    const zq::driver::CalculationKind installed = zq::driver::installedCalculationKind();
    EXPECT_NE(installed, &zq::driver::optimisationOnly);
    std::vector<std::thread> threads;
    for (int k = 0; k < 16; ++k) threads.emplace_back([] { zq::engine::installCalculationKinds(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(zq::driver::installedCalculationKind(), installed);
}

}  // namespace
