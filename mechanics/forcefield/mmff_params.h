// MMFF94 parameter file: the per-type tables, the type-rule tables and the one-pass reader of the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mechanics/forcefield/type_rules.h"
#include "mechanics/forcefield/type_tables.h"

namespace zq::forcefield {

constexpr int kMmffTypeDimension = 200;     // enters the order keys and start indexes of the term sections
constexpr int kMmffSectionKinds = 20;       // index of sectionStart, sectionCount and lineCount
constexpr int kMmffSectionsPerKind = 4;     // sections of one kind whose offsets are kept
constexpr int kMmffGeneralRuleSlots = 600;  // generalTypeRules
constexpr int kMmffHydrogenRuleSlots = 50;  // hydrogenTypeRules
constexpr int kMmffWordLimit = 39;          // longest word kept from a PROP line or a section name
constexpr int kMmffRulePatternLimit = 17;   // pattern integers of a SYMB or HDEF line

// Section kinds of the file (index into the per-kind arrays); the term readers use them.
enum MmffSection : int {
    kMmffSecNone = 0,
    kMmffSecSymb = 1,
    kMmffSecHdef = 2,
    kMmffSecArom = 3,
    kMmffSecDef = 4,
    kMmffSecProp = 5,
    kMmffSecBond = 6,
    kMmffSecBndk = 7,
    kMmffSecAng = 8,
    kMmffSecStbn = 9,
    kMmffSecDfsb = 10,
    kMmffSecOop = 11,
    kMmffSecTor = 12,
    kMmffSecVdw = 13,
    kMmffSecChg = 14,
    kMmffSecPbci = 15,
    kMmffSecSolvent = 16,
    kMmffSecDipx = 18,
    kMmffSecPolx = 19,
};

// Where the sections of the file start and how many lines they hold, as one pass finds them.
struct MmffSectionIndex {
    int64_t sectionStart[kMmffSectionKinds][kMmffSectionsPerKind] = {};  // offsets behind "$BEGIN" lines
    int32_t sectionCount[kMmffSectionKinds] = {};
    int32_t lineCount[kMmffSectionKinds] = {};
    // Offsets behind the "$BEGIN SASA_FG" (index 1) and "$BEGIN SASA_CT" (index 2) lines, whatever the
    // method: the solvation tables of both models are loaded, so a later molecule's model finds its rows.
    int64_t solventStart[3][kMmffSectionsPerKind] = {};
    int32_t solventCount[3] = {};
};

// State of the one MMFF94 parameter file of the process.
struct MmffParamFile : MmffSectionIndex {
    FILE* file = nullptr;  // open from the pass until the set-up driver closes it
    // The file's contents when the stream reads them from memory: a copy read from the file, or the
    // program's own copy of the shipped file.
    std::shared_ptr<const std::string_view> text;
    int32_t loadedMark = 0;  // 0 not read, 1 being read (or failed), 2 complete
};

// Name of the solvation section of a solvent method: "SASA_XX" for none (a name no file uses), "SASA_FG"
// for 1, "SASA_CT" for 2 and 3; null for an unknown method.
const char* mmffSolventSectionName(int method);

// Frees the MMFF parameter file's process-wide tables (the next set-up loads them again).
void freeMmffStatics();

// Process-wide tables. Written only under the load lock (loadMmffParams, freeMmffStatics); read freely
// once loadMmffParams has returned 0. The per-type records are typePropertyTable() (type_tables.h).
MmffParamFile& mmffParamFile();
TypeRule* generalTypeRules();   // kMmffGeneralRuleSlots records
TypeRule* hydrogenTypeRules();  // kMmffHydrogenRuleSlots records
// Changes whenever a pass appends to the rule tables or a release drops the file's rules: what is derived
// from the tables is rebuilt when it differs.
int mmffRuleTablesGeneration();

// One pass over the file. 0 after a full or "$EXTEND"-ended pass (the file stays open in the record),
// 1 for an unknown solvent method, 6 for a missing file or a bad line. A failed pass leaves the record,
// the rule tables and the type table as they were. The rule tables must each hold their end record.
int readMmffParamFile(MmffParamFile& state, TypeRule* general, TypeRule* hydrogen, uint32_t molFlags,
                      uint32_t molFlags2, int solventMethod);

// Reads the file into the process-wide tables once (loadedMark 0 -> 1), then runs termSetups while still
// holding the lock; both succeeding mark the tables complete (2). A failed load is not retried: later calls
// return 6 until freeMmffStatics. Later calls after success return 0 at once.
int loadMmffParams(uint32_t molFlags, uint32_t molFlags2, int solventMethod,
                   const std::function<int()>& termSetups = {});

// Closes the file the pass left open (the set-up driver calls it when done with the file).
void closeMmffParamFile();

// freeMmffStatics clears the tables (resetTypeTables), the rules appended from the file and
// loadedMark.

}  // namespace zq::forcefield
