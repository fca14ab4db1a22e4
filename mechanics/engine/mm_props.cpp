// Exported property reads: a property formula evaluated for a molecule.
#include "mechanics/engine/mm_engine.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/properties/prop_formula.h"

using zq::properties::evalPropFormula;

extern "C" {

int getMmProp(MmMolecule* mol, const char* formula, char* outcome, int flag, double* value) {
    // Without a molecule the formula reads the job's global property list.
    return evalPropFormula(formula, outcome, flag, value, mol);
}

}  // extern "C"
