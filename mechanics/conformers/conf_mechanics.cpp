// One in-process mechanics minimisation of a molecule (the least the periodic-box minimiser needs).
#include "mechanics/conformers/conf_mechanics.h"

#include <cstdio>

#include "mechanics/molecule/mm_setup.h"
#include "runtime/messages.h"

int runConformerMechanics(MmMolecule* mol, int /*mode*/, void* /*record*/) {
    const int level = mol->printLevel;
    const int runLevel = level >= 3 ? level - 2 : 0;
    char keys[48];
    std::snprintf(keys, sizeof keys, "PRINTLEV=%d\n", runLevel);
    setMmKeys(mol, keys);
    if (runLevel > 0) printMsg("\n------ Begin Mechanics Run ------\n");
    if (mol->confEngineMode == 0) {
        // Enough cycles for a search's relaxation of any size.
        std::snprintf(keys, sizeof keys, "OPTCYCLE=%d", static_cast<int>(2.5 * mol->nAtoms) + 50);
        setMmKeys(mol, keys);
    }
    if (checkMmSanity(mol) != 0) {
        printMsg(" Problem with mechanics keywords\n");
        std::snprintf(keys, sizeof keys, "PRINTLEV=%d\n", level);
        setMmKeys(mol, keys);
        return kConfKeywordFailure;
    }
    int status = startMmMinimize2(mol, kRunInThread8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (status == 2 || status == 13 || status == 20) status = kConfNotConverged;
    // An exact 0 marks a deleted entry in the searches' conformer lists.
    if (mol->energy * mol->energy <= 1e-32) mol->energy = 1e-24;
    if (runLevel > 0) printMsg("\n------ End Mechanics Run ------\n");
    std::snprintf(keys, sizeof keys, "PRINTLEV=%d\n", level);
    setMmKeys(mol, keys);
    checkMmSanity(mol);
    return status;
}
