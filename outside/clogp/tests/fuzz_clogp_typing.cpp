// Fuzz target: arbitrary bytes as a molecule (atom count, elements, bonds with orders) through the typing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "outside/clogp/crippen_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int n = 1 + data[0] % 24;
    clogp::MolGraph mol;
    size_t at = 1;
    static const int kElements[] = {0, 1, 5, 6, 7, 8, 9, 11, 15, 16, 17, 26, 34, 35, 53};
    for (int i = 0; i < n; ++i)
        mol.element.push_back(at < size ? kElements[data[at++] % (sizeof kElements / sizeof kElements[0])]
                                        : 6);
    static const int kOrders[] = {1, 2, 3, clogp::kAromaticOrder};
    std::vector<std::vector<bool>> bonded(n, std::vector<bool>(n, false));
    // Molecules have about as many bonds as atoms; 40 leaves room for dense ring systems.
    for (; at + 2 < size && mol.bonds.size() < 40; at += 3) {
        const int a = data[at] % n, b = data[at + 1] % n;
        if (a == b || bonded[a][b]) continue;  // the library refuses these before typing
        bonded[a][b] = bonded[b][a] = true;
        mol.bonds.push_back({a, b, kOrders[data[at + 2] % 4]});
    }
    const std::vector<int> types = clogp::assignTypes(mol);
    if (types.size() != mol.element.size()) std::abort();
    for (int t : types)
        if (t < -1 || t >= clogp::kTypeCount) std::abort();
    return 0;
}
