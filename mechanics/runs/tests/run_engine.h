// What the run tests need of the engine, which sits above the runs: its services installed as the engine
// installs them, with a calculation kind that runs the periodic-box minimisation a record selects or an
// optimisation (the engine's kind adds dynamics and the searches, which no run test asks for).
#pragma once

#include <mutex>

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/call_seams_install.h"
#include "mechanics/runs/pbc_min.h"

namespace zq::runs::fixture {

inline int boxOrOptimise(MmMolecule* mol) {
    int result = 0;
    if (activeSearchType(mol) != 0 && runSelectedPbcMin(mol, &result)) return result;
    return zq::driver::optimizeMmMolecule(mol);
}

inline void installEngineServices() {
    static std::once_flag once;
    std::call_once(once, [] { zq::driver::installCallSeams(&boxOrOptimise); });
}

}  // namespace zq::runs::fixture
