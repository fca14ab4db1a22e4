// The bond connection table: every atom's bonded neighbours with one value per bond, in one flat word array.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zq::molecule {

// Layout of the words. Rows are 2 × slotsPerRow words; a slot is {neighbour, value}. Row 0 is the header
// below; row n holds atom n (1-based). In a slot the neighbour is the neighbour's atom number (1-based), 0
// ends the list and -k is a link: the list goes on in overflow block k, row overflowTop - k. Links sit in the
// last slot of a row or block. Overflow blocks are taken downward from row R = overflowTop - 1.
enum IcHeaderWord : int {
    kIcAtomRows = 0,      // maxAtoms + 4
    kIcOverflowTop = 1,   // R + 1, R = trunc((maxAtoms + 4) × growth)
    kIcSlotsPerRow = 2,   // slots in one row
    kIcOverflowUsed = 3,  // overflow blocks taken so far (the highest block number handed out)
    kIcTableExtent = 4,   // bytes of rows 0 to R + 2, what a copy carries
    kIcBondCount = 5,     // bonds in the table: pairs entered by addIcBond and not removed
    kIcHeaderWords = 6,
};

enum IcStatus : int {
    kIcOk = 0,
    kIcBadArgument = 1,  // getIcNeighbours: no table, no output, or an atom outside the table
    kIcFull = 12,        // no room for the entry, too many neighbours to list, or an unusable table
};

constexpr int kIcMinSlotsPerRow = 4;
constexpr int kIcMaxListed = 30;  // neighbours getIcNeighbours hands out
// A molecule's table: 4 slots per row, growth 2.0, so up to maxAtoms + 1 overflow blocks fit.
constexpr int kIcMoleculeSlots = 4;
constexpr float kIcMoleculeGrowth = 2.0f;

// The storage is 4 × tableExtent bytes (as the molecule reserves it), zero beyond the used rows. Every
// operation checks positions against `words`, so a damaged header or row never leads outside the storage.
struct BondConnectionTable {
    std::vector<int32_t> words;
    // Overflow blocks emptied by removals; a new overflow takes one of these before a fresh block, so long
    // add/remove sequences do not use the table up. Each entry is checked again before it is taken.
    std::vector<int32_t> freeBlocks;
};

// Zero-filled table with its header, or null ("Bond Connection Table (ic) must have at least 4 bonds/atoms"
// below 4 slots per row; "Unable to allocate memory for bond table" when the storage cannot be had, its size
// does not fit the 32-bit header, maxAtoms is negative, or growth leaves the atom rows outside the extent).
std::unique_ptr<BondConnectionTable> allocIcTable(int maxAtoms, int slotsPerRow, float growth);
// Zero-fills the storage and restores header words 0, 1, 2 and 4.
void clearIcTable(BondConnectionTable* table);
// New table of the same storage size holding the first tableExtent bytes (clamped to the storage), or null.
std::unique_ptr<BondConnectionTable> copyIcTable(const BondConnectionTable* table);
void freeIcTable(std::unique_ptr<BondConnectionTable>& table);

// Header words, 0 for a missing or short table (the molecule keeps icExtent and nBonds from these).
int icTableExtent(const BondConnectionTable* table);
int icBondCount(const BondConnectionTable* table);

// By-reference, 1-based forms. addIcBond enters j into the list of i and i into the list of j with the value
// (an existing entry only takes the new value); bondCount rises only for a new pair. Both atoms must be in
// 1 .. maxAtoms + 3. Result 0, or 12 ("Too Many Bonds In Molecule" when no overflow block is left; the first
// half stays entered and counts as the bond).
int addIcBond(BondConnectionTable* table, const int* i, const int* j, const int* value);
// Enters j into the list of i only; bondCount unchanged. 0 or 12.
int addIcNeighbour(BondConnectionTable* table, const int* i, const int* j, const int* value);
// Removes j from the list of i and i from the list of j; 1 when either was there (bondCount then falls by
// one, never below 0), else 0.
int deleteIcBond(BondConnectionTable* table, const int* i, const int* j);
// The value stored with neighbour b in the list of a, 0-based atoms; 0 when not bonded (or out of range).
int getIcBondValue(const BondConnectionTable* table, int a, int b);
// The same lookup, 1-based atoms by reference.
int findIcBond(const BondConnectionTable* table, const int* a, const int* b);
// The atoms b (0-based, ascending) for which getIcBondValue(table, a, b) >= minValue, in one walk of a's
// list instead of one lookup per b; empty when a is out of range. Quiet whatever the count.
void listIcBonded(const BondConnectionTable* table, int a, int minValue, std::vector<int>& out);
// Copies the neighbours (1-based, in list order) into list, which holds at least kIcMaxListed integers, and
// a 0 after the last when fewer than kIcMaxListed. 0; 12 with count kIcMaxListed when the atom has more
// (three message lines); 1 with count 0 for a missing table or output or an atom outside the table.
int getIcNeighbours(const BondConnectionTable* table, const int* atom, int* count, int* list);

}  // namespace zq::molecule
