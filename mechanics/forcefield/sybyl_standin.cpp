// Stand-in for the SYBYL and generic X set-ups until they are built: they answer that they are not built.
#include "mechanics/forcefield/ff_setup_driver.h"
#include "mechanics/forcefield/ff_setups.h"
#include "runtime/messages.h"

void fillXBondTable(double* table) {
    if (!table) return;
    for (int k = 0; k < kXBondTableSize * kXBondTableSize; ++k) table[k] = 0.0;
}

void fillMissingInputTypes(int, int32_t*, const int32_t*, int) {}

int setupSybylForceField(const double*, uint32_t&, const double*, int&, MmForceField*) {
    printMsg("The %s force field is not built yet\n", "SYBYL");
    return kFfSetupNotBuilt;
}

int setupXForceField(const double*, uint32_t&, const double*, MmForceField*) {
    printMsg("The %s force field is not built yet\n", "generic X");
    return kFfSetupNotBuilt;
}
