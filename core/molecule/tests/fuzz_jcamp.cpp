// Fuzz target: arbitrary bytes as a JCAMP-DX attachment read into a molecule. Whatever the bytes, the read
// either gives a 2 x n "IR_EXPERIMENTAL" table of finite numbers or one message and no table.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/molecule/molecule.h"
#include "core/results/jcamp.h"
#include "core/storage/storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMolecule m("", "");
    CStream stream;
    stream.fopen(data, "r", size);
    CMsgStack msgs;
    const bool read = m.GetFromJCamp(stream, msgs);
    if (read != (msgs.GetSize() == 0)) std::abort();
    if (m.GetProperties().size() != (read ? 1u : 0u)) std::abort();
    if (read) {
        const CProperty& p = m.GetProperties()[0];
        if (p.GetRows() != 2 || p.GetCols() < 1 || !p.IsValid()) std::abort();
        for (double v : p.GetValues())
            if (!std::isfinite(v)) std::abort();
    }
    return 0;
}
