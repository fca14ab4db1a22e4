// Fuzz target: arbitrary bytes under the clipboard's molecule format, appended to a molecule. A refusal
// leaves exactly one message and the molecule as it was; an accepted list leaves no message.
#include <cstdint>
#include <cstdlib>

#include "core/molecule/molecule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMolecule m;
    CCenter* c = m.AddAtom(6, {0, 0, 0});
    m.AddOpenValence(c, {1, 0, 0});
    CMsgStack msgs;
    const bool ok = m.AppendFromStream(reinterpret_cast<const char*>(data), size, msgs);
    if (ok ? msgs.GetSize() != 0 : msgs.GetSize() != 1) std::abort();
    if (!ok && (m.NumberOfAtoms() != 1 || m.NumberOfOpenValences() != 1 || m.UndoAvailable())) std::abort();
    std::string again;
    m.PutToStream(again);  // whatever was accepted writes out and reads back
    CMolecule copy;
    if (!copy.AppendFromStream(again.data(), again.size(), msgs) || copy.NumberOfAtoms() != m.NumberOfAtoms()) std::abort();
    return 0;
}
