// The document's show-bit changes: every molecule with global models, else the focus molecule.
#include "model/shell/quor_doc.h"

namespace {
template <typename F>
void forShown(CQuorDoc& doc, F f) {
    if (doc.GetGlobalModels()) {
        for (size_t i = 0; i < doc.NumberOfMolecules(); ++i) f(*doc.GetMolecule(i));
    } else if (CMolecule* m = doc.GetFocus()) {
        f(*m);
    }
}
}  // namespace

void CQuorDoc::ClearShow(uint64_t bits) {
    forShown(*this, [bits](CMolecule& m) { m.ClearShow(bits); });
}

void CQuorDoc::SetShow(uint64_t bits) {
    forShown(*this, [bits](CMolecule& m) { m.SetShow(bits); });
}
