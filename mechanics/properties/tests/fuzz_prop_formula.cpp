// Fuzz target: arbitrary text as a property formula, for a small labelled molecule with property records
// and without a molecule; every outcome must be a status of the set with a short text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"
#include "mechanics/properties/prop_formula.h"
#include "runtime/messages.h"
#include "runtime/prop_list.h"

namespace {

MmMolecule* fixtureMolecule() {
    int status = 0;
    MmMolecule* mol = createMmMolecule(4, 0, "", &status);
    const double xyz[4][3] = {{0.0, 0.0, 0.0}, {1.5, 0.0, 0.0}, {2.0, 1.4, 0.0}, {3.4, 1.5, 0.9}};
    const char* const labels[4] = {"C1", "C2", "O3", "LONGLABEL9"};
    const int z[4] = {6, 6, 8, 1};
    for (int i = 0; i < 4; ++i) setMmAtom(mol, i + 1, z[i], labels[i], nullptr, xyz[i], 0);
    auto* list = new MmPropList;
    const double mo[6] = {-1.0, -0.5, -0.3, 0.1, 0.2, 0.4};
    const double charges[4] = {0.1, -0.2, -0.3, 0.4};
    const double homoN = 3.0;
    addPropToList(list, "MO_ENERGY", 6, 1, PROP_REALS, mo, nullptr);
    addPropToList(list, "HOMO_N", 1, 1, PROP_REAL, &homoN, nullptr);
    addPropToList(list, "MULCHARGES", 4, 1, PROP_ATOM_REALS, charges, nullptr);
    addPropToList(list, "LOGP_V", 1, 1, PROP_TEXT, nullptr, "failed");
    setMMpropDict(mol, list);
    return mol;
}

void check(const std::string& formula, MmMolecule* mol) {
    char text[32];
    std::memset(text, 'x', sizeof text);
    double value = 0.0;
    const int status = evalPropFormula(formula.c_str(), text, 0, &value, mol);
    if (status < 0 || status > 13 || std::memchr(text, '\0', kFormulaTextMax + 1) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setOutputCB(nullptr), true);
    (void)quiet;
    static MmMolecule* const mol = fixtureMolecule();
    // The formula ends at the first zero byte, as a C caller's text would.
    const std::string formula(reinterpret_cast<const char*>(data),
                              strnlen(reinterpret_cast<const char*>(data), size));
    check(formula, mol);
    check(formula, nullptr);
    check("=" + formula, mol);
    return 0;
}
