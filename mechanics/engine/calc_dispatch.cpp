// The engine's choice of calculation kind, and its conformer-search entry with the energy-profile methods,
// which sit above the searches.
#include "mechanics/engine/calc_dispatch.h"

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/runs/pbc_min.h"
#include "mechanics/dynamics/coordinate_driving.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/searches/conf_search.h"
#include "runtime/messages.h"

using zq::molecule::activeSearchType;

int zq::engine::runChosenKind(MmMolecule* mol) {
    if (mol->flags2 & kMm2Dynamics) return doDynamics(mol);
    if (activeSearchType(mol) != 0) {
        int result = 0;
        if (zq::runs::runSelectedPbcMin(mol, &result)) return result;
        return doConfSearch(mol);
    }
    return zq::driver::optimizeMmMolecule(mol);
}

int doMmCalculation(MmMolecule* mol) {
    return zq::driver::runCalculation(mol, &zq::engine::runChosenKind);
}

int doConfSearch(MmMolecule* mol) {
    return zq::searches::runConfSearch(mol, &runDynconProfile);
}
