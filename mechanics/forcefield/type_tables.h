// Process-wide per-type property table and the x-types made at run time for atoms no rule fits.
#pragma once

#include <cstdint>

#include "mechanics/forcefield/type_rules.h"

namespace zq::forcefield {

constexpr int kTypeTableSize = 301;  // records for types 0 .. 300
constexpr int kMaxTypeNumber = 300;
constexpr int kXTypeCapacity = 110;  // x-type rules every caller allows
constexpr int kFirstXTypeBase = 100;

enum XTypeStatus : int {
    kXTypeOk = 0,
    kXTypeRefused = 6,  // type numbers or x-type slots used up
};

// Properties of one numeric type (MMFF94 DEF, PROP, VDW and PBCI columns; x-types fill their own).
struct TypeProperty {
    int32_t defLevel2, defLevel3, defLevel4, defLevel5;  // step-down equivalents
    int32_t xSpare;                                      // 0; x-types only
    int32_t element, crd, val, pilp, mltb, arom, lin, sbmb;
    int32_t chargeMark;   // 1 "+", -1 "-", -33 "*"
    double formalCharge;  // e
    double vdwAlpha;      // Å³
    double vdwN, vdwA, vdwG;
    char vdwDA;  // 'D' donor, 'A' acceptor
    double pbci, fcadj;
    int32_t xClass;  // geometry class; 0 for an ordinary MMFF94 type
    double xSpareReal;
    bool pbciRow;  // pbci and fcadj come from a PBCI line (a pbci of 0 is then a value)
};

// The process-wide table of kTypeTableSize records. The first set-up of a force field fills it; later
// set-ups only read it; createXType writes under the x-type lock.
TypeProperty* typePropertyTable();
// Highest extended MMFF94 atom type; types above it are generic (X) types.
int getMaxExtendedType();

// Highest numeric type in use; never decreases.
int xTypeCounter();
// Raises the counter to highest when it is lower (the MMFF94 reader after a pass).
void raiseXTypeCounter(int highest);

// The process-wide x-type rules (kXTypeCapacity rules and the end record) and their count.
TypeRule* xTypeRules();
int* xTypeRuleCount();

// Makes a new type for records[atom]: 0 with the rule and number, or 6 after the warning (outRule null,
// outType the unchanged counter). table holds capacity + 1 records. Serialised by the x-type lock.
int createXType(AtomBonding* records, int nRecords, int atom, const double* coords, const TypeRule** outRule,
                int* outType, TypeRule* table, int* count, int capacity, int hint);

// Under the x-type lock: the best existing x-type rule for records[atom] (picked as findBestTypeRule does),
// else a new x-type. Status as createXType; typing from several job slots at once gets one type per
// environment.
int findOrCreateXType(AtomBonding* records, int nRecords, int atom, const double* coords,
                      const TypeRule** outRule, int* outType, int hint,
                      RulePick pick = RulePick::kLastAtPriority);

// Prints the x-types and their default parameters; nothing when count is 0.
void dumpXTypes(int count, const TypeProperty* table);

// Empties the x-type rules and zeroes the counter and the property table (static-table release, tests).
void resetTypeTables();

}  // namespace zq::forcefield
