// The engine's kind choice reaches the runs the driver starts.
#include "mechanics/engine/calc_dispatch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/engine/engine_services.h"

namespace {

// The engine's start-up installs its choice; installing again, from the slot pool's number of threads at
// once, leaves the one choice in place.
TEST(CalcDispatchTest, EngineChoiceInstalledOnce) {
    zq::engine::installEngineServices();
    const zq::driver::CalculationKind installed = zq::driver::installedCalculationKind();
    EXPECT_NE(installed, &zq::driver::optimisationOnly);
    EXPECT_EQ(installed, &zq::engine::runChosenKind);
    std::vector<std::thread> threads;
    for (int k = 0; k < 16; ++k) threads.emplace_back([] { zq::engine::installEngineServices(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(zq::driver::installedCalculationKind(), installed);
}

}  // namespace
