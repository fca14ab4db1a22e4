// Stand-in for the AMBER set-up until it is built: it answers that it is not built.
#include "mechanics/forcefield/ff_setup_driver.h"
#include "mechanics/forcefield/ff_setups.h"
#include "runtime/messages.h"

int setupAmberForceField(int&, const int32_t*, int32_t*, zq::molecule::BondConnectionTable*, const double*,
                         double&, uint32_t&, int&, MmForceField*) {
    printMsg("The %s force field is not built yet\n", "AMBER");
    return kFfSetupNotBuilt;
}
