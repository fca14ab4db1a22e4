// Stand-in for the conformer-folder writer until conformer folders are built: the intermediate saves of a
// running search write nothing yet.
#include "mechanics/conformers/conf_list.h"

int writeConformers(MmMolecule* /*mol*/, MmConfList* /*list*/, const char* /*base*/) {
    return 0;
}
