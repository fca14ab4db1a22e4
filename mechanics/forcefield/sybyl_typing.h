// SYBYL atom typing: the compiled rule table, the typing pass and the rule dump.
#pragma once

#include <cstdint>

#include "mechanics/forcefield/type_rules.h"
#include "mechanics/molecule/connection_table.h"

struct MmForceField;

namespace zq::forcefield {

constexpr int kSybylRuleSlots = 100;
constexpr int kSybylLigandType = -7;  // atoms without element that a rule fits
constexpr int kSybylMaxType = 32;
constexpr int kSybylGenericType = 32;

enum SybylType : int {
    kSybC3 = 1,
    kSybC2 = 2,
    kSybCar = 3,
    kSybC1 = 4,
    kSybN3 = 5,
    kSybN2 = 6,
    kSybN1 = 7,
    kSybO3 = 8,
    kSybO2 = 9,
    kSybS3 = 10,
    kSybNar = 11,
    kSybP3 = 12,
    kSybH = 13,
    kSybBr = 14,
    kSybCl = 15,
    kSybF = 16,
    kSybI = 17,
    kSybS2 = 18,
    kSybNpl3 = 19,
    kSybLP = 20,
    kSybNa = 21,
    kSybK = 22,
    kSybCa = 23,
    kSybLi = 24,
    kSybAl = 25,
    kSybDu = 26,
    kSybSi = 27,
    kSybNam = 28,
    kSybSO = 29,
    kSybSO2 = 30,
    kSybN4 = 31,
};

// The compiled table (kSybylRuleSlots records, ending in the table-end marker).
const TypeRule* sybylTypeRules();

// Types every atom: 0 when all got a rule, minus the number without one, 12 when memory runs out.
// atomType holds the input types on entry; typeLabel receives kFfTypeLabelWidth characters per atom.
int typeSybylAtoms(int n, const int32_t* element, const zq::molecule::BondConnectionTable* ic,
                   uint32_t molFlags, int32_t* atomType, char* typeLabel, MmForceField* ff,
                   const double* coords);

void dumpSybylRules();

}  // namespace zq::forcefield
