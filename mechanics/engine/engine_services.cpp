// The engine's services for the modules below it.
#include "mechanics/engine/engine_services.h"

#include <mutex>

#include "mechanics/driver/call_seams_install.h"
#include "mechanics/engine/calc_dispatch.h"

namespace zq::engine {

void installEngineServices() {
    static std::once_flag once;  // constant-initialised: no dependence on the order of static set-up
    std::call_once(once, [] { zq::driver::installCallSeams(&runChosenKind); });
}

}  // namespace zq::engine
