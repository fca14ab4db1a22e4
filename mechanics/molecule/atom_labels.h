// Atom labels, type labels and atom hints.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"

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

// "%s%d": the element symbol and the 1-based atom number; buffer holds at least kLabelBuffer characters.
void defaultAtomLabel(char* buffer, int atomicNumber, int atomNumber);
// Registers a hint text for the atom (index -1: none): a numeric type, a fraction charge or a table entry.
void registerAtomHint(int atomIndex, const char* text, std::vector<char>* hintNames, int32_t* hintCount,
                      int32_t* hintCapacity, int32_t* atomHints);

}  // namespace zq::molecule
