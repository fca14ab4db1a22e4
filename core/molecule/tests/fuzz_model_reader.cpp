// Fuzz target: arbitrary bytes as a molecule folder's "model". A refused text gives one message and leaves
// the molecule empty; an accepted one is written back and read again to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/molecule/molecule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CMsgStack msgs;
    CMolecule m;
    if (!m.GetFromModelText(text, msgs)) {
        if (msgs.GetSize() != 1 || m.NumberOfAtoms() != 0) std::abort();
        return 0;
    }
    if (msgs.GetSize() != 0) std::abort();
    const std::string again = m.PutToModelText();
    CMolecule back;
    if (!back.GetFromModelText(again, msgs) || back.PutToModelText() != again) std::abort();
    return 0;
}
