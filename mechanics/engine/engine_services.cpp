// The engine's services for the modules below it.
#include "mechanics/engine/engine_services.h"

#include <mutex>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/engine/calc_dispatch.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/properties/logp_model.h"

using zq::properties::carryOutLogPRequest;

namespace zq::engine {

void installEngineServices() {
    static std::once_flag once;  // constant-initialised: no dependence on the order of static set-up
    std::call_once(once, [] {
        zq::molecule::setLogPRequestRunner(&carryOutLogPRequest);
        zq::molecule::installCalculationKind(&runChosenKind);
        zq::molecule::setSpinSoftStopHook(&MM_set_soft_kill);
        zq::driver::installPcgRunServices();
    });
}

}  // namespace zq::engine
