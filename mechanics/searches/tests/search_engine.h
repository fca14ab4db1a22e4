// What the search tests need of the engine, which sits above the searches: its services installed as the
// engine installs them, with a calculation kind that runs a search of the record's method or an optimisation
// (the engine's kind adds dynamics and the periodic box, which no search test asks for), and its search entry
// without the energy-profile methods.
#pragma once

#include <mutex>

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/call_seams_install.h"
#include "mechanics/searches/conf_search.h"

namespace zq::searches::fixture {

inline int doConfSearch(MmMolecule* mol) {
    return zq::searches::runConfSearch(mol, nullptr);
}

inline int searchOrOptimise(MmMolecule* mol) {
    return zq::molecule::activeSearchType(mol) != 0 ? doConfSearch(mol) : zq::driver::optimizeMmMolecule(mol);
}

inline void installEngineServices() {
    static std::once_flag once;
    std::call_once(once, [] { zq::driver::installCallSeams(&searchOrOptimise); });
}

}  // namespace zq::searches::fixture
