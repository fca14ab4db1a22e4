// The element table (data made by tools/make_core_elements.py).
#include "core/base/elements.h"

#include "core/base/base.h"

namespace {
// Keeps the elements in an array indexed by Z, so GetElement is a bounds check and a lookup, while
// ElementBySymbol scans from 0 and returns the first match.
const ElementInfo kElements[kMaxElement + 1] = {
#include "core/base/element_data.inc"
};
}  // namespace

const ElementInfo* GetElement(int z) { return z >= 0 && z <= kMaxElement ? &kElements[z] : nullptr; }

int ElementBySymbol(const std::string& symbol) {
    for (int z = 0; z <= kMaxElement; ++z)
        if (CompareNoCase(symbol, kElements[z].symbol) == 0) return z;
    return -1;
}
