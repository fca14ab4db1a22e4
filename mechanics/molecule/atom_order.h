// Atom groups and united-atom units, the atom re-sort, atom labels, type labels and atom hints.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"

// defaultAtomLabel and registerAtomHint are declared with the record (mm_molecule.h).

namespace zq::molecule {

constexpr int kLabelBuffer = 32;       // a default label or a type label fits in this many characters
constexpr int kTypeLabelSlot = 8;      // characters of a type-label slot (at most 7 written)
constexpr int kMaxHintEntries = 1000;  // entries beyond this many have no hint code of their own
constexpr int kMaxNumericHint = 999;   // larger numeric types would run into the hint-string codes

// Hint codes of atomHints.
constexpr int kHintNumericBase = -1000;   // -(1000 + n): numeric force-field type n (1 .. 999)
constexpr int kHintStringBase = -2000;    // -(2000 + i): hint string i (1 .. 999)
constexpr int kHintChargeCentre = -5000;  // -5000 - 360 q: user-set charge q, |360 q| < 2000
constexpr int kHintChargeLow = -6999, kHintChargeHigh = -3001;

// Neighbour lists of atoms 0 .. n-1 (0-based), in connection-table order: atoms[first[a] .. first[a+1]).
struct Adjacency {
    std::vector<int32_t> first;
    std::vector<int32_t> atoms;
};
// ringBondsOnly keeps the bonds the ring search follows (value > 0 or -100). Neighbours outside 1 .. n and
// those beyond the kIcMaxListed the table hands out are left out. A null table gives no bonds.
Adjacency buildAdjacency(int n, const BondConnectionTable* ic, bool ringBondsOnly);
// Component number (from 0, in the order of the lowest atom) of every atom.
std::vector<int> connectedComponents(const Adjacency& adj);

// Element symbol by atomic number: 0 "Du", 1 "H" ... 111 "Rg", 112 to 114 as numbers; "" beyond.
const char* elementSymbol(int atomicNumber);

void makeAtomLabels(char* labels, int slotWidth, int n, const int32_t* atomicNumbers);
// 0-based index of the first atom whose label equals text (its terminating zero within the slot), else -1.
int findAtomByLabel(const MmMolecule* mol, const char* text);
// size: characters of buffer (kLabelBuffer is always enough).
void formatTypeLabel(int type, int atomicNumber, char* buffer, int size);
void makeTypeLabels(int n, const int32_t* types, const int32_t* atomicNumbers, char* out);
void makeSybylTypeLabels(int n, const int32_t* types, const int32_t* atomicNumbers, char* out);
// buffer holds at least kLabelBuffer characters.
void getSybylTypeName(int code, int atomicNumber, char* buffer);

// The kMmHintWidth-character entry at a 0-based index; null for a negative index, no table or an index
// outside the table.
const char* getHintEntry(int index, const std::vector<char>* hintNames);
// The entry of a hint code -2001 .. -2999; null for any other code.
const char* getHintEntryByCode(int code, const std::vector<char>* hintNames);
// Hint entries "label~~value" name an atom by its label: the entry becomes the value and the atom its hint.
void applyLabelHints(int n, int32_t* atomHints, const char* labels, int labelWidth,
                     std::vector<char>* hintNames, int hintCount);

// Atom groups (connected pieces) and united-atom units in sorted order. Atoms and positions are 0-based.
struct AtomGrouping {
    std::vector<int32_t> sortedAtoms;     // atom at each sorted position
    std::vector<int32_t> sortedPosition;  // sorted position of each atom
    int nGroups = 0;
    std::vector<int32_t> groupFirst, groupLast;  // positions
    int nUnits = 0;
    std::vector<int32_t> unitFirst, unitLast;  // positions
    std::vector<int32_t> groupOfUnit;
    std::vector<int32_t> unitOfPosition;
};

// Connected pieces by a depth-first walk from the lowest unvisited atom: componentTable holds count + 1
// starts into atomList (walk order within a piece).
void findComponents(int n, const BondConnectionTable* ic, int* count, std::vector<int32_t>* componentTable,
                    std::vector<int32_t>* atomList);
// 0, or 12 after "Unable to allocate memory for reordering!".
int groupAtoms(const BondConnectionTable* ic, int n, const int32_t* atomicNumbers, AtomGrouping* out);
// Stores the grouping of the first n atoms in the record: 0 when the sorted order is the identity, -1 when
// it differs, 12 when memory ran out.
int reorderAtoms(MmMolecule* mol, int n);
// Moves every atom to newPosition[atom] (0-based) and enters the bonds again; 1 when a force-field record
// exists, else 0 (or the first failing setMmBond status).
int reorderFF(MmMolecule* mol, const int32_t* newPosition);

int otherBondAtom(const MmBond& bond, int atom);

}  // namespace zq::molecule
