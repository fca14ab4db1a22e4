// The bond connection table: list walks over rows and overflow blocks, every position checked in bounds.
#include "mechanics/molecule/connection_table.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "runtime/messages.h"

namespace zq::molecule {
namespace {

// The header as read from the words, in 64-bit so damaged values cannot overflow the arithmetic.
struct Layout {
    int64_t slots = 0;     // slots per row
    int64_t rowWidth = 0;  // words per row
    int64_t rows = 0;      // whole rows in the storage
    int64_t atomRows = 0;
    int64_t overflowTop = 0;
};

// False when the header cannot describe its storage: such a table is never walked.
bool readLayout(const BondConnectionTable* table, Layout& layout) {
    if (!table || table->words.size() < static_cast<size_t>(kIcHeaderWords)) return false;
    const std::vector<int32_t>& w = table->words;
    layout.slots = w[kIcSlotsPerRow];
    if (layout.slots < kIcMinSlotsPerRow) return false;
    layout.rowWidth = 2 * layout.slots;
    layout.rows = static_cast<int64_t>(w.size()) / layout.rowWidth;
    layout.atomRows = w[kIcAtomRows];
    layout.overflowTop = w[kIcOverflowTop];
    return layout.rows >= 2;
}

bool atomInTable(const Layout& layout, int64_t atom) {
    return atom >= 1 && atom < layout.atomRows && atom < layout.rows;
}

// Row of overflow block k, or -1 when it is not a row of the storage.
int64_t blockRow(const Layout& layout, int64_t k) {
    int64_t row = layout.overflowTop - k;
    return (k >= 1 && row >= 1 && row < layout.rows) ? row : -1;
}

enum class WalkEnd { kEmpty, kFullRow, kStopped, kDamaged };

struct WalkResult {
    WalkEnd end = WalkEnd::kDamaged;
    int64_t pos = -1;  // kEmpty: the empty slot; kFullRow: the last slot of the full row or block
};

// Walks the list of `atom`, calling visit(pos, slotIndex, linkPos) for every entry (pos is the word of its
// neighbour, slotIndex its slot in the row or block, linkPos the link slot that led into that block or -1 in
// the atom's own row). visit returns false to stop. A walk longer than the storage has slots is a loop.
template <typename Visit>
WalkResult walkList(const std::vector<int32_t>& w, const Layout& layout, int64_t atom, Visit visit) {
    WalkResult result;
    int64_t row = atom, slot = 0, linkPos = -1;
    const int64_t maxSteps = layout.rows * layout.slots;
    for (int64_t steps = 0; steps <= maxSteps; ++steps) {
        const int64_t pos = row * layout.rowWidth + 2 * slot;
        const int64_t neighbour = w[pos];
        if (neighbour == 0) {
            result.end = WalkEnd::kEmpty;
            result.pos = pos;
            return result;
        }
        if (neighbour < 0) {
            int64_t next = blockRow(layout, -neighbour);
            if (next < 0) return result;  // damaged link
            linkPos = pos;
            row = next;
            slot = 0;
            continue;
        }
        if (!visit(pos, slot, linkPos)) {
            result.end = WalkEnd::kStopped;
            result.pos = pos;
            return result;
        }
        if (++slot == layout.slots) {
            result.end = WalkEnd::kFullRow;
            result.pos = pos;
            return result;
        }
    }
    return result;  // a cycle of links
}

// Block number for a new overflow: an emptied block first, else the next fresh one; 0 when none is left.
// The block's row is zero-filled before it is handed out.
int64_t takeBlock(BondConnectionTable& table, const Layout& layout) {
    std::vector<int32_t>& w = table.words;
    const int64_t used = w[kIcOverflowUsed];
    while (!table.freeBlocks.empty()) {
        const int64_t k = table.freeBlocks.back();
        table.freeBlocks.pop_back();
        const int64_t row = blockRow(layout, k);
        if (k <= used && row >= layout.atomRows && w[row * layout.rowWidth] == 0) {
            std::fill_n(w.begin() + row * layout.rowWidth, layout.rowWidth, 0);
            return k;
        }
    }
    if (used < 0 || layout.overflowTop - layout.atomRows - 2 < used + 3) return 0;
    const int64_t row = blockRow(layout, used + 1);
    if (row < layout.atomRows) return 0;
    w[kIcOverflowUsed] = static_cast<int32_t>(used + 1);
    std::fill_n(w.begin() + row * layout.rowWidth, layout.rowWidth, 0);
    return used + 1;
}

enum class Entered { kAdded, kUpdated, kFailed };

// Enters {j, value} into the list of i. `first` and `second` are the numbers the messages name.
Entered enterNeighbour(BondConnectionTable* table, int i, int j, int value, int first, int second) {
    Layout layout;
    if (!readLayout(table, layout)) {
        printMsg("Didn't add bond %d %d %d (IC data overwritten?)\n", first, second, value);
        return Entered::kFailed;
    }
    if (!atomInTable(layout, i) || !atomInTable(layout, j)) {
        printMsg("Didn't add bond %d %d %d (atom number out of range)\n", first, second, value);
        return Entered::kFailed;
    }
    std::vector<int32_t>& w = table->words;
    WalkResult walk = walkList(w, layout, i, [&](int64_t pos, int64_t, int64_t) { return w[pos] != j; });
    switch (walk.end) {
        case WalkEnd::kStopped:
            w[walk.pos + 1] = value;
            return Entered::kUpdated;
        case WalkEnd::kEmpty:
            w[walk.pos] = j;
            w[walk.pos + 1] = value;
            return Entered::kAdded;
        case WalkEnd::kFullRow: {
            const int64_t k = takeBlock(*table, layout);
            if (k == 0) {
                printMsg("Too Many Bonds In Molecule\n");
                return Entered::kFailed;
            }
            // The last entry moves to the block's first slot, the new one follows it.
            const int64_t block = blockRow(layout, k) * layout.rowWidth;
            w[block] = w[walk.pos];
            w[block + 1] = w[walk.pos + 1];
            w[block + 2] = j;
            w[block + 3] = value;
            w[walk.pos] = static_cast<int32_t>(-k);
            w[walk.pos + 1] = 0;
            return Entered::kAdded;
        }
        case WalkEnd::kDamaged:
            break;
    }
    printMsg("Didn't add bond %d %d %d (IC data overwritten?)\n", first, second, value);
    return Entered::kFailed;
}

// Removes j from the list of i, keeping the list compact; true when it was there.
bool removeNeighbour(BondConnectionTable* table, const Layout& layout, int64_t i, int64_t j) {
    if (!atomInTable(layout, i)) return false;
    std::vector<int32_t>& w = table->words;
    int64_t found = -1, last = -1, lastSlot = 0, lastLink = -1;
    walkList(w, layout, i, [&](int64_t pos, int64_t slot, int64_t linkPos) {
        if (found < 0 && w[pos] == j) found = pos;
        last = pos;
        lastSlot = slot;
        lastLink = linkPos;
        return true;
    });
    if (found < 0) return false;
    if (found != last) {
        w[found] = w[last];
        w[found + 1] = w[last + 1];
    }
    w[last] = w[last + 1] = 0;
    if (lastSlot == 0 && lastLink >= 0) {
        // The block is empty now: unlink it and keep it for a later overflow.
        const int32_t k = -w[lastLink];
        w[lastLink] = w[lastLink + 1] = 0;
        try {
            table->freeBlocks.push_back(k);
        } catch (const std::bad_alloc&) {
            // The block is only lost to reuse.
        }
    }
    return true;
}

int findValue(const BondConnectionTable* table, int64_t a, int64_t b) {
    Layout layout;
    if (!readLayout(table, layout) || !atomInTable(layout, a)) return 0;
    const std::vector<int32_t>& w = table->words;
    WalkResult walk = walkList(w, layout, a, [&](int64_t pos, int64_t, int64_t) { return w[pos] != b; });
    return walk.end == WalkEnd::kStopped ? w[walk.pos + 1] : 0;
}

}  // namespace

std::unique_ptr<BondConnectionTable> allocIcTable(int maxAtoms, int slotsPerRow, float growth) {
    if (slotsPerRow < kIcMinSlotsPerRow) {
        printMsg("Bond Connection Table (ic) must have at least 4 bonds/atoms\n");
        return nullptr;
    }
    // Sizes are worked out in 64-bit; a table whose extent does not fit the 32-bit header word, or whose
    // atom rows would lie outside the extent, is refused as an allocation failure.
    const int64_t atomRows = static_cast<int64_t>(maxAtoms) + 4;
    const float scaled = static_cast<float>(atomRows) * growth;
    const bool sizeOk = maxAtoms >= 0 && std::isfinite(scaled) && scaled < static_cast<float>(INT32_MAX);
    const int64_t r = sizeOk ? static_cast<int64_t>(scaled) : 0;
    const int64_t extentBytes = (2 * r + 6) * slotsPerRow * 4;
    if (!sizeOk || r + 2 < atomRows - 1 || extentBytes > INT32_MAX) {
        printMsg("Unable to allocate memory for bond table\n");
        return nullptr;
    }
    try {
        auto table = std::make_unique<BondConnectionTable>();
        table->words.assign(static_cast<size_t>(extentBytes), 0);  // 4 × extent bytes, as words
        std::vector<int32_t>& w = table->words;
        w[kIcAtomRows] = static_cast<int32_t>(atomRows);
        w[kIcOverflowTop] = static_cast<int32_t>(r + 1);
        w[kIcSlotsPerRow] = slotsPerRow;
        w[kIcTableExtent] = static_cast<int32_t>(extentBytes);
        return table;
    } catch (const std::exception&) {
        printMsg("Unable to allocate memory for bond table\n");
        return nullptr;
    }
}

void clearIcTable(BondConnectionTable* table) {
    if (!table) return;
    std::vector<int32_t>& w = table->words;
    table->freeBlocks.clear();
    if (w.size() < static_cast<size_t>(kIcHeaderWords)) {
        std::fill(w.begin(), w.end(), 0);
        return;
    }
    const int32_t kept[] = {w[kIcAtomRows], w[kIcOverflowTop], w[kIcSlotsPerRow], w[kIcTableExtent]};
    std::fill(w.begin(), w.end(), 0);
    w[kIcAtomRows] = kept[0];
    w[kIcOverflowTop] = kept[1];
    w[kIcSlotsPerRow] = kept[2];
    w[kIcTableExtent] = kept[3];
}

std::unique_ptr<BondConnectionTable> copyIcTable(const BondConnectionTable* table) {
    if (!table) return nullptr;
    const std::vector<int32_t>& w = table->words;
    const size_t storageBytes = w.size() * sizeof(int32_t);
    size_t bytes = 0;
    if (w.size() > static_cast<size_t>(kIcTableExtent) && w[kIcTableExtent] > 0) {
        bytes = std::min(static_cast<size_t>(w[kIcTableExtent]), storageBytes);
    }
    try {
        auto copy = std::make_unique<BondConnectionTable>();
        copy->words.assign(w.size(), 0);
        if (bytes > 0) std::memcpy(copy->words.data(), w.data(), bytes);
        copy->freeBlocks = table->freeBlocks;
        return copy;
    } catch (const std::exception&) {
        printMsg("Unable to allocate memory for bond table\n");
        return nullptr;
    }
}

void freeIcTable(std::unique_ptr<BondConnectionTable>& table) {
    table.reset();
}

int icTableExtent(const BondConnectionTable* table) {
    return table && table->words.size() > static_cast<size_t>(kIcTableExtent) ? table->words[kIcTableExtent]
                                                                              : 0;
}

int icBondCount(const BondConnectionTable* table) {
    return table && table->words.size() > static_cast<size_t>(kIcBondCount) ? table->words[kIcBondCount] : 0;
}

int addIcBond(BondConnectionTable* table, const int* i, const int* j, const int* value) {
    if (!table || !i || !j || !value) return kIcFull;
    const Entered first = enterNeighbour(table, *i, *j, *value, *i, *j);
    if (first == Entered::kFailed) return kIcFull;
    const Entered second = enterNeighbour(table, *j, *i, *value, *j, *i);
    // A pair is new when neither list held it; a half entered before a failure still counts, so that the
    // removal that clears it brings the count back.
    const bool isNew = first == Entered::kAdded && (*i == *j || second != Entered::kUpdated);
    int32_t& bondCount = table->words[kIcBondCount];
    if (isNew && bondCount < INT32_MAX) ++bondCount;
    return second == Entered::kFailed ? kIcFull : kIcOk;
}

int addIcNeighbour(BondConnectionTable* table, const int* i, const int* j, const int* value) {
    if (!table || !i || !j || !value) return kIcFull;
    return enterNeighbour(table, *i, *j, *value, *i, *j) == Entered::kFailed ? kIcFull : kIcOk;
}

int deleteIcBond(BondConnectionTable* table, const int* i, const int* j) {
    Layout layout;
    if (!i || !j || !readLayout(table, layout)) return 0;
    bool removed = removeNeighbour(table, layout, *i, *j);
    if (removeNeighbour(table, layout, *j, *i)) removed = true;
    if (!removed) return 0;
    int32_t& bondCount = table->words[kIcBondCount];
    if (bondCount > 0) --bondCount;
    return 1;
}

int getIcBondValue(const BondConnectionTable* table, int a, int b) {
    return findValue(table, static_cast<int64_t>(a) + 1, static_cast<int64_t>(b) + 1);
}

int findIcBond(const BondConnectionTable* table, const int* a, const int* b) {
    return a && b ? findValue(table, *a, *b) : 0;
}

void listIcBonded(const BondConnectionTable* table, int a, int minValue, std::vector<int>& out) {
    out.clear();
    Layout layout;
    if (!readLayout(table, layout) || !atomInTable(layout, static_cast<int64_t>(a) + 1)) return;
    const std::vector<int32_t>& w = table->words;
    std::vector<int> seen;  // a neighbour listed twice takes its first value, as a lookup does
    walkList(w, layout, static_cast<int64_t>(a) + 1, [&](int64_t pos, int64_t, int64_t) {
        const int b = w[pos] - 1;
        if (std::find(seen.begin(), seen.end(), b) != seen.end()) return true;
        seen.push_back(b);
        if (w[pos + 1] >= minValue) out.push_back(b);
        return true;
    });
    std::sort(out.begin(), out.end());
}

int getIcNeighbours(const BondConnectionTable* table, const int* atom, int* count, int* list) {
    if (!count || !list) return kIcBadArgument;
    *count = 0;
    Layout layout;
    if (!atom || !readLayout(table, layout) || !atomInTable(layout, *atom)) {
        list[0] = 0;
        return kIcBadArgument;
    }
    const std::vector<int32_t>& w = table->words;
    int n = 0, status = kIcOk;
    walkList(w, layout, *atom, [&](int64_t pos, int64_t, int64_t) {
        if (n == kIcMaxListed) {
            printMsg("Atom number %d is connected by more than %d atoms\n", *atom, kIcMaxListed);
            printMsg("         Possibly too many ligand points.\n");
            printMsg("         Ignoring bond %d-%d (maybe others)\n", *atom, w[pos]);
            status = kIcFull;
            return false;
        }
        list[n++] = w[pos];
        return true;
    });
    *count = n;
    if (n < kIcMaxListed) list[n] = 0;
    return status;
}

}  // namespace zq::molecule
