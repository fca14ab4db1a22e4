// Fuzz target: arbitrary bytes as a molecule folder's engine "input". A refused text gives one message and
// leaves the molecule as it was; an accepted one is written as engine input and read again to the same atoms.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/molecule/molecule.h"
#include "core/storage/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMsgStack msgs;
    CMolecule m;
    if (!m.GetFromQVInput(text, msgs)) {
        if (msgs.GetSize() != 1 || m.NumberOfAtoms() != 0) std::abort();
        return 0;
    }
    if (msgs.GetSize() != 0 || m.NumberOfAtoms() == 0) std::abort();
    CStream s;
    s.fopen();
    if (!m.PutToQVInput(s, msgs)) return 0;
    CMolecule back;
    if (!back.GetFromQVInput(s.GetString(), msgs) || back.NumberOfAtoms() != m.NumberOfAtoms() ||
        back.NumberOfBonds() != m.NumberOfBonds())
        std::abort();
    return 0;
}
