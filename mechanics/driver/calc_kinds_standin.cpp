// Stand-ins for dynamics, the conformer search and the periodic-box minimisation until they are built, and
// the MMFF94 record the optimisation passes set up until the force-field set-up driver takes over.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "mechanics/driver/calc_kinds.h"
#include "mechanics/driver/run_modes.h"
#include "mechanics/energy/calc_g.h"
#include "mechanics/forcefield/force_field.h"
#include "mechanics/forcefield/mmff_setup.h"
#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/mm_reports.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/nonbonded/nb_ranges.h"
#include "mechanics/nonbonded/nb_smoothing.h"
#include "runtime/messages.h"

namespace {

enum : int { kOutOfMemory = 12 };

}  // namespace

int doDynamics(MmMolecule* mol) {
    (void)mol;
    printMsg("Dynamics is not built yet\n");
    return kMmNotBuilt;
}

int doConfSearch(MmMolecule* mol) {
    (void)mol;
    printMsg("Conformer search is not built yet\n");
    return kMmNotBuilt;
}

int pbcMinWrapper(MmMolecule* mol, int mode) {
    (void)mol;
    printMsg("Periodic-box minimisation (mode %d) is not built yet\n", mode);
    return kMmNotBuilt;
}
