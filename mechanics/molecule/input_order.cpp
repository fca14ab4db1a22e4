// The caller's atom order through the record's atom maps.
#include "mechanics/molecule/input_order.h"

#include <algorithm>

#include "mechanics/molecule/mm_molecule.h"

namespace zq::molecule {

std::vector<int> atomsInInputOrder(const MmMolecule& mol, int count) {
    return orderByCallerNumber(mol.atomMapInverse.empty() ? nullptr : mol.atomMapInverse.data(),
                               mol.atomMapInverse.size(), count);
}

// With numbering {2, -1, 0} and count 4 the callers read 2, -1, 0, -1, so the result is {2, 0, 1,
// 3}.
std::vector<int> orderByCallerNumber(const int32_t* numbering, size_t size, int count) {
    // A negative count would become a huge size once cast to size_t.
    count = std::max(count, 0);
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = i;
    if (!numbering) return order;
    // Atoms past the end of the numbering read as -1, so count may exceed size.
    auto caller = [&](int i) { return static_cast<size_t>(i) < size ? numbering[static_cast<size_t>(i)] : -1; };
    // Atoms no caller number made keep their place behind the others.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int ca = caller(a), cb = caller(b);
        // Just one of the two has a number here, and that one goes first.
        if ((ca < 0) != (cb < 0)) return cb < 0;
        // Two unnumbered atoms compare equal both ways, which leaves their order to the stable
        // sort.
        return ca >= 0 && ca < cb;
    });
    return order;
}

// An empty order counts as the identity.
bool isIdentityOrder(const std::vector<int>& order) {
    for (size_t k = 0; k < order.size(); ++k)
        if (order[k] != static_cast<int>(k)) return false;
    return true;
}

}  // namespace zq::molecule
