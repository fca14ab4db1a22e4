// Stand-in for the conformer search until it is built.
#include "mechanics/driver/calc_kinds.h"
#include "runtime/messages.h"

int doConfSearch(MmMolecule* mol) {
    (void)mol;
    printMsg("Conformer search is not built yet\n");
    return kMmNotBuilt;
}
