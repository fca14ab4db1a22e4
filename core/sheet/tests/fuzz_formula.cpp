// Fuzz target: arbitrary bytes as a formula, evaluated without a molecule and for a small protein-like
// molecule. Whatever the bytes, the parser answers one of its statuses, a reason for every failure and a
// value only on success.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/molecule/molecule.h"
#include "core/sheet/formula_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string formula(reinterpret_cast<const char*>(data), size);
    CMolecule m;
    m.AddAtom(8, {0, 0, 0}, "O1");
    m.GetProperties().emplace_back("ENERGY", -1, -76.0);
    CParser parser;
    for (const CMolecule* mol : {static_cast<const CMolecule*>(nullptr), static_cast<const CMolecule*>(&m)}) {
        CValue v;
        const int status = parser.Parse(mol, formula, v);
        if (status < kFormulaOk || status > kFormulaBadArgument) std::abort();
        if (status == kFormulaOk && !v.IsDouble() && !v.IsDoubleVector()) std::abort();
        if (status != kFormulaOk && (parser.GetError().empty() || v.IsDouble() || v.IsDoubleVector())) std::abort();
        parser.FormulaResult(v, status, "%.3f");
    }
    return 0;
}
