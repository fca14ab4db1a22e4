// The CHARMM force field: its parameter file, process-wide tables, typing and bond/van der Waals set-up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_typing_state.h"
#include "mechanics/forcefield/rule_templates.h"
#include "mechanics/forcefield/type_rules.h"

namespace zq::forcefield {

constexpr int kCharmmSectionCodes = 14;
constexpr int kCharmmSectionSlots = 4;  // openings of one section that are remembered
constexpr int kCharmmGeneralRules = 600;
constexpr int kCharmmHydrogenRules = 50;
constexpr int kCharmmVdwTypes = 200;
constexpr int kCharmmVdwWidth = 10;           // doubles per type; the last four are read from NONBONDED
constexpr int kCharmmLineSize = 134;          // buffer for lines of at most 132 characters
constexpr double kCharmmBondUnit = 143.9325;  // kcal/mol per mdyn*Å

enum CharmmSection : int {
    kCharmmSymb = 1,
    kCharmmHdef = 2,
    kCharmmArom = 3,
    kCharmmBonds = 6,
    kCharmmAngles = 8,
    kCharmmImproper = 11,
    kCharmmDihedral = 12,
    kCharmmNonbonded = 13,
};

enum CharmmStatus : int {
    kCharmmOk = 0,
    kCharmmFailed = 6,
    kCharmmNoMemory = 12,
};

// Columns of a charmmVdwTable record.
enum CharmmVdwColumn : int {
    kCharmmEps = 6,       // kcal/mol, negative as the file gives it
    kCharmmRminHalf = 7,  // Å
    kCharmmEps14 = 8,
    kCharmmRminHalf14 = 9,
};

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// The parameter file and where its sections are.
struct CharmmParams {
    std::unique_ptr<FILE, FileCloser> file;
    long sectionStart[kCharmmSectionCodes][kCharmmSectionSlots] = {};
    int sectionCount[kCharmmSectionCodes] = {};
    int lineCount[kCharmmSectionCodes] = {};
    int loadedMark = 0;  // 0 not loaded, 1 loading, 2 loaded
};

// One BONDS row: type numbers ascending, k in mdyn/Å (the file's K / 143.9325) and r0 in Å.
struct CharmmBondRule {
    int32_t typeLow = 0, typeHigh = 0;
    double k = 0.0, r0 = 0.0;
};

// The process-wide CHARMM tables. Loaded by the first set-up and reused; every set-up holds charmmLock().
struct CharmmTables {
    CharmmParams params;
    TypeRule typeRules[kCharmmGeneralRules] = {};
    TypeRule hydrogenRules[kCharmmHydrogenRules] = {};
    int compiledGeneral = 0;                     // compiled general rules, the end record not counted
    int compiledHydrogen = 0;                    // compiled hydrogen rules, the end record not counted
    int extraStart = 0;                          // slot after the compiled element rules' END3
    std::unique_ptr<TypeDictionary> dictionary;  // null until the first read
    std::vector<double> vdwTable;                // kCharmmVdwTypes x kCharmmVdwWidth
    std::vector<CharmmBondRule> bondRules;
    std::vector<AromaticTypeDescriptor> aromatic;  // AROM rows; CHARMM's own, never the MMFF94 table
};

CharmmTables& charmmTables();
std::mutex& charmmLock();

// Puts the compiled rules into both tables, each followed by its end record.
void fillCompiledCharmmRules(CharmmTables& t);

// Reads the file of key "CHARMM" into the tables (rules appended, van der Waals rows, section positions).
int readCharmmParams(CharmmParams& params, TypeRule* generalRules, TypeRule* hydrogenRules,
                     uint32_t molFlags);
// Types every atom; 0, minus the atoms typed through x-type rules, 6 or 12, or a ring-search status.
int typeCharmmAtoms(CharmmParams& params, int n, const int32_t* element,
                    zq::molecule::BondConnectionTable* ic, uint32_t molFlags, const double* coords,
                    int32_t* atomType, char* typeLabel, double* atomFormalCharge, const char* hintTable,
                    int hintCount, MmForceField* ff);
// Bond stretches (harmonic, K dr^2 with CHARMM's K) and van der Waals classes and pair tables.
int setupCharmmBondsAndVdw(CharmmParams& params, uint32_t molFlags, MmForceField* ff);
// Forgets the loaded tables (tests; nothing in the engine calls it).
void freeCharmmParams();

}  // namespace zq::forcefield
