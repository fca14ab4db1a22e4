// Stand-ins for dynamics and the conformer search until they are built.
#include "mechanics/driver/calc_kinds.h"
#include "runtime/messages.h"

int doDynamics(MmMolecule* mol) {
    (void)mol;
    printMsg("Dynamics is not built yet\n");
    return kMmNotBuilt;
}

int doConfSearch(MmMolecule* mol) {
    (void)mol;
    printMsg("Conformer search is not built yet\n");
    return kMmNotBuilt;
}
