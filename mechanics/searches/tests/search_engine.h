// What the search tests need of the engine, which sits above the searches: its services installed as the
// engine installs them, with a calculation kind that runs a search of the record's method or an optimisation
// (the engine's kind adds dynamics and the periodic box, which no search test asks for), and its search entry
// without the energy-profile methods.
#pragma once

#include <mutex>

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_progress.h"
#include "mechanics/molecule/call_seams.h"
#include "mechanics/properties/logp_model.h"
#include "mechanics/searches/conf_search.h"

namespace zq::searches::fixture {

inline int doConfSearch(MmMolecule* mol) {
    return zq::searches::runConfSearch(mol, nullptr);
}

inline int searchOrOptimise(MmMolecule* mol) {
    return activeSearchType(mol) != 0 ? doConfSearch(mol) : zq::driver::optimizeMmMolecule(mol);
}

inline void installEngineServices() {
    static std::once_flag once;
    std::call_once(once, [] {
        zq::molecule::setLogPRequestRunner(&zq::properties::carryOutLogPRequest);
        zq::molecule::installCalculationKind(&searchOrOptimise);
        zq::molecule::setSpinSoftStopHook(&MM_set_soft_kill);
        zq::driver::installPcgRunServices();
    });
}

}  // namespace zq::searches::fixture
