// The exported release of the force fields' process-wide tables.
#include "mechanics/molecule/mm_services.h"
#include "mechanics/molecule/mm_setup.h"

extern "C" {

void freeFFstatics(void) {
    freeMmffStatics();
    freeAmberStatics();
}

}  // extern "C"
