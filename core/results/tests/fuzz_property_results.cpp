// Fuzz target: arbitrary bytes as a property archive turned into molecule properties (first byte: the atom
// count the molecule has). Every property kept has as many cells as its shape.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/results/archive_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CMsgStack msgs;
    std::vector<CProperty> props;
    const bool read = ReadPropertyArchive(text, data[0] % 64, "fuzz", props, msgs);
    if (!read && (!props.empty() || msgs.GetSize() == 0)) std::abort();
    for (const auto& p : props)
        if (!p.IsValid()) std::abort();
    return 0;
}
