// Fuzz target: arbitrary bytes as a Protein Data Bank entry, read as its first and second model. Whatever
// the bytes, the reader ends with a bounded list of messages and a molecule whose bonds and open valences
// join its own atoms.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/molecule/molecule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (int which : {1, 2}) {
        std::istringstream in(bytes);
        CMolecule m;
        CMsgStack msgs;
        const int models = m.GetFromPDB(in, which, msgs);
        if (models < 0 || msgs.GetSize() > 26) std::abort();
        if (m.NumberOfAtoms() == 0 && msgs.GetSize() == 0) std::abort();  // no molecule needs a reason
        for (size_t i = 0; i < m.NumberOfBonds(); ++i) {
            const CLink* b = m.GetBond(i);
            if (m.IndexOf(b->GetCenterA()) < 0 || m.IndexOf(b->GetB()) < 0 || b->GetCenterA() == b->GetB()) std::abort();
        }
        for (size_t i = 0; i < m.NumberOfAtoms(); ++i)
            for (int k = 0; k < m.GetAtom(i)->GetOpenValence(); ++k)
                if (m.GetAtom(i)->GetOpenValenceLink(k)->GetCenterA() != m.GetAtom(i)) std::abort();
    }
    return 0;
}
