// The engine's choice of calculation kind, and the conformer search's method, between the driver's start and
// end of a search. Both are here because dynamics and coordinate driving sit above the driver.
#include "mechanics/engine/calc_dispatch.h"

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/runs/pbc_min.h"
#include "mechanics/dynamics/coordinate_driving.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/searches/conf_search.h"
#include "mechanics/searches/monte_carlo.h"
#include "mechanics/searches/rot_invariance.h"
#include "mechanics/searches/systematic_search.h"
#include "runtime/messages.h"

namespace {

constexpr int kPbcFirst = 90, kPbcLast = 110;

// Ends a search's method with a message.
int refuse(const char* message) {
    printMsg("%s", message);
    return 1;
}

}  // namespace

int zq::engine::runChosenKind(MmMolecule* mol) {
    if (mol->flags2 & kMm2Dynamics) return doDynamics(mol);
    if (activeSearchType(mol) != 0) {
        if (mol->pbcSelector >= kPbcFirst && mol->pbcSelector <= kPbcLast) {
            const int mode = mol->pbcSelector - kPbcFirst;
            mol->search.searchType = 0;
            mol->pbcSelector = 0;
            // Its answer is passed on: a minimisation that failed must not be reported as a success.
            return pbcMinWrapper(mol, mode);
        }
        return doConfSearch(mol);
    }
    return optimizeMmMolecule(mol);
}

namespace {

int runSearchMethod(MmMolecule* mol, int method, MmConfList* list) {
    switch (method) {
        case kConfSystematic:
            return setupSystematicSearch(mol, list);
        case kConfMonteCarlo:
            return doMonteCarloSearch(mol, list);
        case kConfRotateTest:
            return testRotInvariance(mol, list);
        case kConfProfile:
        case kConfFfTest:
            return runDynconProfile(mol, list);
        case kConfReread:
            return refuse("ReRead_CONFS not implmented\n");
        default:
            return refuse("Unknown conformation method\n");
    }
}

}  // namespace

int doMmCalculation(MmMolecule* mol) {
    return zq::driver::runCalculation(mol, &zq::engine::runChosenKind);
}

int doConfSearch(MmMolecule* mol) {
    zq::searches::ConfSearch search;
    int result = 0;
    if (!zq::searches::beginConfSearch(mol, search, &result)) return result;
    if (result == 0) result = runSearchMethod(mol, search.method, search.list.get());
    return zq::searches::endConfSearch(mol, search, result);
}
