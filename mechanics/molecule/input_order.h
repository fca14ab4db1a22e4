// The caller's atom order of a record whose atoms were moved (the frozen block, a re-sort, skipped lines):
// what goes out of the engine (archives, property records, the printed geometry) is put back in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct MmMolecule;

namespace zq::molecule {

// The record's first `count` atoms (0-based) in the caller's order: the atoms an input line or a caller's
// atom made, by that number, then the atoms none made (points) in the record's order. The identity when the
// record keeps no atom maps.
std::vector<int> atomsInInputOrder(const MmMolecule& mol, int count);
// The same order from a caller numbering of size entries (-1: none made the atom); null: the identity.
std::vector<int> orderByCallerNumber(const int32_t* numbering, size_t size, int count);

bool isIdentityOrder(const std::vector<int>& order);

// width values per atom: out[k] = in[order[k]] (gather) and out[order[k]] = in[k] (scatter).
template <typename T>
void gatherAtoms(const std::vector<int>& order, const T* in, T* out, size_t width) {
    for (size_t k = 0; k < order.size(); ++k)
        for (size_t c = 0; c < width; ++c) out[k * width + c] = in[static_cast<size_t>(order[k]) * width + c];
}

template <typename T>
void scatterAtoms(const std::vector<int>& order, const T* in, T* out, size_t width) {
    for (size_t k = 0; k < order.size(); ++k)
        for (size_t c = 0; c < width; ++c) out[static_cast<size_t>(order[k]) * width + c] = in[k * width + c];
}

}  // namespace zq::molecule
