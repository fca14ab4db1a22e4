// Stand-in for the periodic-box minimisation until it is built.
#include "mechanics/driver/calc_kinds.h"
#include "runtime/messages.h"

int pbcMinWrapper(MmMolecule* mol, int mode) {
    (void)mol;
    printMsg("Periodic-box minimisation (mode %d) is not built yet\n", mode);
    return kMmNotBuilt;
}
