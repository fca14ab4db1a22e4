// The exported release of the force fields' process-wide tables.
#include "mechanics/engine/mm_engine.h"
#include "mechanics/forcefield/amber_params.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/molecule/mm_setup.h"

using zq::forcefield::freeAmberStatics;
using zq::forcefield::freeMmffStatics;

extern "C" {

void freeFFstatics(void) {
    freeMmffStatics();
    freeAmberStatics();
}

}  // extern "C"
