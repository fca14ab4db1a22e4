// The development switch word: bits that DEVFLAG= sets and the mechanics code tests.
#include "mechanics/molecule/dev_flags.h"

namespace zq::molecule {

namespace {

std::atomic<uint32_t> g_mmDebugFlags{0};

}  // namespace

std::atomic<uint32_t>& mmDebugFlags() {
    return g_mmDebugFlags;
}

int testDebugFlag(uint32_t mask) {
    return (mmDebugFlags().load() & mask) != 0 ? 1 : 0;
}

int testDebugFlagRef(const uint32_t* mask) {
    return mask ? testDebugFlag(*mask) : 0;
}

int testDebugFlagWrap(uint32_t mask) {
    return testDebugFlag(mask);
}

}  // namespace zq::molecule
