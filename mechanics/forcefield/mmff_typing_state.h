// Working state of one MMFF94 typing call, shared by its stages (rule passes, rings, hints and charges).
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/forcefield/mmff_params.h"
#include "mechanics/forcefield/type_rules.h"
#include "mechanics/forcefield/type_tables.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::forcefield {

constexpr int kMmffHintTextMax = 15;       // characters of a hint text that are used
constexpr int kMmffDescriptorSlots = 100;  // aromatic type descriptors, built-in and from the file
constexpr int kMmffDescriptorNameWidth = 12;

// One aromatic type descriptor: which old type in which ring position becomes which aromatic type.
struct AromaticTypeDescriptor {
    char name[kMmffDescriptorNameWidth];  // old symbolic type; '*' matches any rest
    TypeRule rule;                        // the aromatic type (a copy of a general-table rule)
    int32_t element;
    int32_t ringSize;  // -1 ends the table
    int32_t l5;        // 0 any; 1 lone-pair atom; 2 next to it; 3 two bonds away; 4 no such atom
    int32_t imCat;     // imidazolium-cation flag
    int32_t n5Anion;   // five-ring anion flag
    int32_t extra;     // 0 none; 1 five carbons of crd 3; 2 every atom on one ligand point
};

// The process-wide descriptor table (kMmffDescriptorSlots records): the built-in rows, then the rows of
// the parameter file's AROM sections, then an end record when there is room.
AromaticTypeDescriptor* aromaticTypeDescriptors();
int builtInDescriptorCount();
// Drops the rows the parameter file appended (the parameter statics are being freed).
void resetAromaticDescriptors();
// The descriptors in use (up to the end record), copied under the table's lock.
std::vector<AromaticTypeDescriptor> aromaticDescriptorsInUse();

// The compiled-in rule tables besides the general and hydrogen tables (those live with the parameter file).
const TypeRule* hydroxylHydrogenRules();
const TypeRule* dummyTypeRules();
// Refinement tables matched against a neighbour (each: record 0 unused, scan from record 1, END@ closes).
enum MmffRefinementTable : int {
    kRefineOxygenOnN,
    kRefineOxygenOnS,
    kRefineOxygenOnP,
    kRefineOxygenOnCl,
    kRefineNitrogenOnCX,
    kRefineNitrogenOnCTriple,
    kRefineNitrogenOnP,
    kRefineNitrogenOnCation,
    kRefineTableCount,
};
const TypeRule* refinementRuleTable(MmffRefinementTable which);
int refinementRuleTableSize(MmffRefinementTable which);
// The types the procedure assigns directly, and among them those of small rings that are not aromatic
// (CR4R, CE4R, CR3R, C3c+, C3d+, H3r+), each in table order.
const TypeRule* namedTypeRules();
int namedTypeRuleCount();
const TypeRule* smallRingTypeRules();
int smallRingTypeRuleCount();
// A type the procedure assigns directly, by name ("O2CM", "NC=N", "CR4R", "C3c+", ...); null when unknown.
const TypeRule* mmffNamedType(const char* name);

// Everything one typing call works on. Atoms are 0-based in the arrays; the bonding records hold 1-based
// partner numbers (records[p - 1] is partner p).
struct MmffTyping {
    MmffParamFile* paramFile = nullptr;
    int n = 0;
    const int32_t* element = nullptr;
    zq::molecule::BondConnectionTable* ic = nullptr;
    const double* coords = nullptr;    // 3n, Å
    double planarTolerance = 0.0;      // degrees; 0 switches the planarity test off
    std::vector<AtomBonding> bonding;  // n + 2 records
    TypeProperty* props = nullptr;     // typePropertyTable()
    MmForceField* ff = nullptr;
    int32_t* inputType = nullptr;      // per-atom input codes (hints); the hint stage may rewrite them
    const char* labelTable = nullptr;  // kMmHintWidth characters per record
    int labelCount = 0;
    int totalCharge = 0;  // the molecule's charge
    uint32_t molFlags = 0;
    uint32_t molFlags2 = 0;
    bool verbose = false;              // print level 3 and up
    int ringDetail = 0;                // print level - 3 from level 4 on
    bool dumping = false;              // print level 6 and up
    std::vector<MmRing> rings;         // from the ring search, 0-based atoms
    std::vector<int32_t> atomRings;    // kFfRingsPerAtom per atom, -1 free
    int xTypeCount = 0;                // atoms given x-types
    std::vector<double> formalCharge;  // n, the output of the charge stage
};

// Small accessors used by every stage.
inline const TypeRule* ruleOf(const MmffTyping& t, int atom) {
    return t.bonding[static_cast<size_t>(atom)].rule;
}
inline int typeOf(const MmffTyping& t, int atom) {
    const TypeRule* r = ruleOf(t, atom);
    return r ? r->typeNumber : 0;
}
// True when the atom's rule name equals text over the first len characters (len 0: the whole name).
bool ruleNamed(const TypeRule* rule, const char* text, int len = 0);
// The properties of a type; a zero record for types outside the table.
const TypeProperty& typeProps(const MmffTyping& t, int type);
// Label of an atom for messages.
std::string typingAtomLabel(const MmffTyping& t, int atom);
// The hint text of an atom (its input code names a label record), or null.
const char* hintTextOf(const MmffTyping& t, int atom);

// Stages. Aromaticity: the AROM reader (0 or 6), the ring perception and the nitrogen clean-up.
int readAromSection(MmffParamFile& file);
void perceiveAromaticRings(MmffTyping& t);
void cleanUpNitrogens(MmffTyping& t);
// Hints (returns the number of atoms given x-types), bond adjustments and formal charges.
int applyTypeHints(MmffTyping& t);
void adjustHypervalentAndIonicBonds(MmffTyping& t);
void assignMmffFormalCharges(MmffTyping& t);

}  // namespace zq::forcefield
