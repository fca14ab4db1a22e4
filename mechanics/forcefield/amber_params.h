// AMBER parameter file: process-wide statics, the loader of its type sections and the term-line parser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/forcefield/rule_templates.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/forcefield/type_tables.h"

struct MmPropList;

namespace zq::forcefield {

enum AmberStatus : int {
    kAmberOk = 0,
    kAmberFailed = 6,
    kAmberNoMemory = 12,
};

// Section codes of the file (the number of a section's kind, not its order).
enum AmberSection : int {
    kAmberSecNone = 0,
    kAmberSecSymb = 1,
    kAmberSecHdef = 2,
    kAmberSecDef = 4,
    kAmberSecProp = 5,
    kAmberSecBond = 6,
    kAmberSecAngle = 8,
    kAmberSecOop = 11,
    kAmberSecTor = 12,
    kAmberSecVdw = 13,
    kAmberSecChg = 14,
    kAmberSecPbci = 15,
    kAmberSecVdwAlias = 17,
};

constexpr int kAmberSectionCodes = 20;
constexpr int kAmberSectionsPerCode = 4;
constexpr int kAmberFiles = 2;  // the AMBER file and the user's
constexpr int kAmberGeneralSlots = 600;
constexpr int kAmberHydrogenSlots = 50;
constexpr int kAmberTypeRecords = 301;             // types 0 .. 300
constexpr int kAmberLineMax = 130;                 // characters of a parameter-file line that are read
constexpr int kAmberPathMax = 1024;                // characters of a resolved parameter-file path
constexpr int kAmberLpType = 10;                   // the lone pair
constexpr int kAmberWildcard = kTypeDictNotFound;  // a name the dictionary lacks ("X") in a term rule

// Open files and where their sections lie. The files are read whole when opened, so a section position
// is a line index; "closing" drops the lines.
struct AmberFileState {
    bool open[kAmberFiles] = {};
    std::vector<std::string> lines[kAmberFiles];                      // each cut at kAmberLineMax characters
    int sectionLine[kAmberSectionCodes][kAmberSectionsPerCode] = {};  // line after "$BEGIN"
    int sectionFile[kAmberSectionCodes][kAmberSectionsPerCode] = {};
    int sectionCount[kAmberSectionCodes] = {};
    int lineCount[kAmberSectionCodes] = {};  // data lines; code 0 counts lines outside any section
    int loaded = 0;                          // 0 not loaded, 1 loading, 2 loaded
};

// One type's parameters: the layout of the MMFF94 per-type record plus the polarisability.
// formalCharge holds the CHARGE value, vdwA R* (Å) and vdwG epsilon (kcal/mol).
struct AmberTypeRecord {
    TypeProperty p{};
    double polarisability = 0.0;  // Å³
};

// Term rules read from the BOND, PBCI, ANGLE, OOP and TOR sections.
struct AmberBondRule {
    int a, b;  // a <= b
    double k;  // mdyn/Å, k / 71.96625 of the file's kcal/mol/Å²
    double r0;
};
struct AmberPbciRule {
    int kind, a, b;  // a <= b
    double increment;
};
struct AmberAngleRule {
    int outer1, centre, outer2;  // outer types ascending
    double k;                    // converted; negative: a 1-3 stretch
    double theta0;               // degrees (a length for a 1-3 stretch)
};
struct AmberOopRule {
    int outer1, outer2, centre, outer3;  // outer types ascending
    double v2;                           // 2V, kcal/mol
};
struct AmberTorsionRule {
    int t[4];        // t[1] <= t[2]
    double fold[5];  // by periodicity 0 .. 4, kcal/mol
};
// Rules of one ANGLE or OOP section with the first rule of each centre type (-1 none).
struct AmberAngleSection {
    std::vector<AmberAngleRule> rules;
    std::vector<int> firstOfCentre;
};
struct AmberOopSection {
    std::vector<AmberOopRule> rules;
    std::vector<int> firstOfCentre;
};
struct AmberRuleTables {
    bool bondsRead = false, anglesRead = false, torsionsRead = false;
    std::vector<AmberBondRule> bonds;
    std::vector<AmberPbciRule> pbci;
    std::vector<AmberAngleSection> angles;
    std::vector<AmberOopSection> oops;
    std::vector<AmberTorsionRule> torsions;
};

// A VDWALIAS line: VDW lines for the key after it copy the key's record to each alias.
struct AmberVdwAlias {
    std::string key;                   // at most 7 characters
    std::vector<std::string> aliases;  // at most 3 characters each
};

// Everything the AMBER force field keeps per process. The first set-up fills it under the load lock; later
// set-ups only read it.
struct AmberStatics {
    AmberFileState file;
    TypeRule general[kAmberGeneralSlots];
    TypeRule hydrogen[kAmberHydrogenSlots];
    int generalBuiltIn = -1, hydrogenBuiltIn = -1;  // compiled-in counts, -1 until the first load
    std::unique_ptr<TypeDictionary> dict;
    int maxType = 0;
    std::vector<AmberTypeRecord> types;  // kAmberTypeRecords
    std::vector<AmberVdwAlias> aliases;
    AmberRuleTables rules;
    AmberStatics();
};

AmberStatics& amberStatics();
bool amberStaticsBuilt();  // whether amberStatics() has been called in this process

// Reads the AMBER file (and the user's second file named by userWord) into the statics: 0, 12 (no
// dictionary) or 6 after its message. molFlags carry the print level and the fall-back bit; bit 0x4000 of
// flags2 chooses the AMBER99 file, clear AMBER98.
int loadAmberParams(AmberFileState& file, TypeRule* general, TypeRule* hydrogen, uint32_t molFlags,
                    uint32_t flags2, const MmPropList* props, const char* userWord);
int getMaxAmberType();

// Up to maxTypes type names of a term line (joined by blanks or "-"); each is looked up in the dictionary
// (kAmberWildcard when absent). Returns how many were read; *pos gets the offset after the last.
int parseAmberParamLine(const char* line, const TypeDictionary* dict, int* types, int maxTypes, int* pos);

// The per-type record of a type number, or a zero record outside the table.
const AmberTypeRecord& amberTypeRecord(int type);
// Text of a type number for messages ("CT", or the number).
std::string amberTypeName(int type);

// Drops the file lines (the set-up ends with them).
void closeAmberFiles(AmberFileState& file);

// Fills the template tables with the compiled-in templates and their end records.
void fillCompiledAmberTemplates(TypeRule* general, int* generalCount, TypeRule* hydrogen, int* hydrogenCount);

// A file line without its line end, for messages; whether text starts with prefix, ignoring case.
std::string amberLineText(const std::string& line);
bool amberStartsNoCase(const char* text, const char* prefix);

// Frees the AMBER parameter file's process-wide tables (the next set-up loads them again).
void freeAmberStatics();

}  // namespace zq::forcefield
