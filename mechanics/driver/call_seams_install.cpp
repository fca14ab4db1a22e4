// The one function that installs every call seam.
#include "mechanics/driver/call_seams_install.h"

#include "mechanics/driver/run_progress.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/properties/logp_model.h"

namespace zq::driver {

void installCallSeams(zq::molecule::CalculationKind kind) {
    zq::molecule::setLogPRequestRunner(&carryOutLogPRequest);
    zq::molecule::installCalculationKind(kind);
    zq::molecule::setSpinSoftStopHook(&MM_set_soft_kill);
    installPcgRunServices();
}

}  // namespace zq::driver
