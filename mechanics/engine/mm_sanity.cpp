// The exported check before a run: what the driver checks before it starts one.
#include "mechanics/driver/run_modes.h"
#include "mechanics/engine/mm_engine.h"

extern "C" int checkMmSanity(MmMolecule* mol) {
    return zq::driver::checkRun(mol);
}
