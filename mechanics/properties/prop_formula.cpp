// The property-formula evaluator: the least the molecule needs until the property code is built.
#include <cstring>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_services.h"

namespace {

constexpr int kNotInitialised = 1;

}  // namespace

int evalPropFormula(const char* /*formula*/, char* outcome, int /*flag*/, double* /*value*/,
                    MmMolecule* /*mol*/) {
    // No evaluator exists yet; the caller sees it as one that could not be initialised.
    if (outcome) std::strcpy(outcome, "Init Error");
    return kNotInitialised;
}
