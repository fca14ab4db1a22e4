// The engine's choice of calculation kind, and its conformer-search entry with the energy-profile methods,
// which sit above the searches.
#include "mechanics/engine/calc_dispatch.h"

#include "mechanics/conformers/search_size.h"
#include "mechanics/driver/calc_kinds.h"
#include "mechanics/runs/pbc_min.h"
#include "mechanics/dynamics/coordinate_driving.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/molecule/atom_order.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/searches/conf_search.h"
#include "runtime/messages.h"

using zq::molecule::activeSearchType;

namespace zq::engine {
namespace {

// A periodic job of several molecules on the default non-bonded method: what that method does to a liquid.
// Said here, once per job: the box search's relaxations and a search's conformers are runs of their own.
void noteLiquidMethod(const MmMolecule* mol) {
    if ((mol->flags2 & kMm2BoxMask) != kMm2PeriodicBox || (mol->flags2 & kMm2SecondPairSet) || !mol->ic) return;
    int molecules = 0;
    std::vector<int32_t> table, atoms;
    zq::molecule::findComponents(mol->nAtoms, mol->ic.get(), &molecules, &table, &atoms);
    if (molecules < 2) return;
    printMsg(
        "\n Note: %d molecules in a periodic box on the default non-bonded method. It takes each atom pair in\n"
        " its own nearest image with no electrostatic cut-off, so it can see a neighbouring molecule in pieces\n"
        " and a liquid's energy comes out far off. For liquids give USE_MASA_NB, which takes each pair of\n"
        " molecules whole.\n\n",
        molecules);
}

}  // namespace

int runChosenKind(MmMolecule* mol) {
    noteLiquidMethod(mol);
    if (mol->flags2 & kMm2Dynamics) return zq::dynamics::doDynamics(mol);
    if (activeSearchType(mol) != 0) {
        int result = 0;
        if (zq::runs::runSelectedPbcMin(mol, &result)) return result;
        return doConfSearch(mol);
    }
    return zq::driver::optimizeMmMolecule(mol);
}

int doMmCalculation(MmMolecule* mol) {
    return zq::driver::runCalculation(mol, &runChosenKind);
}

int doConfSearch(MmMolecule* mol) {
    return zq::searches::runConfSearch(mol, &zq::dynamics::runDynconProfile);
}

}  // namespace zq::engine
