// Fuzz target: arbitrary bytes as a name-database index (each line parsed) and as an entry file whose frames
// are read one after another. A parsed line names a plain file; a frame read either gives a molecule and moves
// on, or one message and a molecule as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/molecule/molecule.h"
#include "core/molecule/name_database.h"
#include "core/storage/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& line : Tokenize(text, "\n")) {
        std::string smiles;
        CNameEntry entry;
        if (ParseNameIndexLine(line, smiles, entry) && !entry.file.empty() && !IsEntryFileName(entry.file)) std::abort();
    }
    CStream stream;
    stream.fopen(data, "r", size);
    CMolecule m("", "");
    while (!stream.IsEof()) {
        const size_t at = stream.Tell();
        CMsgStack msgs;
        const size_t atoms = m.NumberOfAtoms();
        if (!m.GetFromFramed(stream, false, msgs)) {
            if (msgs.GetSize() != 1 || m.NumberOfAtoms() != atoms) std::abort();
            break;
        }
        if (stream.Tell() <= at || msgs.GetSize() != 0) std::abort();
    }
    return 0;
}
