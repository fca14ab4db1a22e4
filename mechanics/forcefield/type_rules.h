// Atom-type rules and the per-atom bonding records matched against them, shared by every typing.
#pragma once

#include <cstdint>

#include "mechanics/molecule/connection_table.h"

struct MmForceField;

namespace zq::forcefield {

struct TypeRule;

constexpr int kRuleNameWidth = 8;  // characters of a rule name; not terminated when all are used
constexpr int kSigmaSlots = 13;
constexpr int kDoubleSlots = 4;
constexpr int kTripleSlots = 2;
constexpr int kQuadSlots = 13;  // quadruple bonds and ligand-point links share these
constexpr int kAromaticSlots = 4;
constexpr int kLonePairSlots = 14;
constexpr int kRuleScanLimit = 600;  // rules looked at per table and pass

// Element codes of a rule that are markers, not patterns.
enum RuleMarker : int32_t {
    kRuleTypeDefinition = -700,  // type definition without pattern; ends a scan
    kRuleSectionEnd = -32768,
    kRuleSectionEndAlt = -32769,
    kRuleBuiltInEnd = -32770,
    kRuleTableEnd = -40000,
};

// Neighbour class codes of a rule's element slots.
enum NeighbourCode : int32_t {
    kCodeNotHydrogen = -999,
    kCodeMetal = -1000,
    kCodeLigand = -1001,  // a neighbour of type 1001: matches nothing
    kCodeMmffElement = -1002,
    kCodeOFSClBrI = -1003,
    kCodeCarbonOrH = -1004,
    kCodeHalogenNotAt = -1005,
};

// Geometry classes of an atom.
enum GeometryClass : int32_t {
    kGeomNone = 0,
    kGeomTerminal = 1,
    kGeomLinear = 2,
    kGeomTrigonal = 3,
    kGeomTetrahedral = 4,
    kGeomHigh5 = 5,
    kGeomHigh6 = 6,
    kGeomLigandPoint = 7,
    kGeomUnclassified = 50,
};

// One atom's bonds by class; partners are 1-based atom numbers.
struct AtomBonding {
    int32_t element = 0;     // 0: ligand point, lone pair or dummy
    int32_t totalBonds = 0;  // sigma, double, triple, quadruple and aromatic bonds
    int32_t sigmaCount = 0, sigmaPartners[kSigmaSlots] = {};
    int32_t doubleCount = 0, doublePartners[kDoubleSlots] = {};
    int32_t tripleCount = 0, triplePartners[kTripleSlots] = {};
    // Quadruple bonds and ligand-point links, in connection order, at most kQuadSlots together.
    int32_t quadCount = 0, quadPartners[kQuadSlots] = {};
    int32_t aromaticCount = 0, aromaticPartners[kAromaticSlots] = {};
    int32_t ligandCount = 0;
    int32_t lonePairCount = 0, lonePairPartners[kLonePairSlots] = {};
    const TypeRule* rule = nullptr;  // assigned so far; borrowed from a rule table
    int32_t geometryClass = 0;
};

// One type rule: a pattern over an atom's bonding and the type it gives.
struct TypeRule {
    char name[kRuleNameWidth];
    int32_t typeNumber;  // > 0 a type; -1 atoms without element; 0 or other negatives cancel
    int32_t element;     // 0 any; > 0 atomic number; < 0 (to -599) atom already of type -element; markers
    int32_t totalBonds;  // exact; -m at least m, then class by class
    int32_t sigmaCount, sigmaElements[kSigmaSlots];
    int32_t doubleCount, doubleElements[kDoubleSlots];
    int32_t tripleCount, tripleElements[kTripleSlots];
    int32_t quadCount, quadElements[kQuadSlots];
    int32_t aromaticCount, aromaticElements[kAromaticSlots];
    int32_t ligandCount;
    int32_t lonePairCount, lonePairs[kLonePairSlots];
    int32_t reserved;
    int32_t geometryClass;
    int32_t priority;  // higher wins; equal lets the later rule win
};
static_assert(sizeof(TypeRule) == 65 * sizeof(int32_t), "a rule is 65 words");

int isNobleGas(int32_t atomicNumber);
int isHalogen(int32_t atomicNumber);
int isMetalOrBoron(int32_t atomicNumber);
// The element group a typing's rule passes go through: C 0, O 1, N 2, S 3, P 4, halogens 5, others -1.
int ruleElementClass(int32_t atomicNumber);

// The rule name as text, at most kRuleNameWidth characters whether terminated or not.
void ruleNameText(const TypeRule& rule, char out[kRuleNameWidth + 1]);
// Sets a rule name, cut at kRuleNameWidth characters (no terminator when full).
void setRuleName(TypeRule& rule, const char* text);

// Fills n records from the connection table (atoms 1 .. n); ff (may be null) gives the labels of the
// warnings and the dump.
void buildAtomBonding(int n, const int32_t* element, const zq::molecule::BondConnectionTable* ic,
                      AtomBonding* records, int dump, const MmForceField* ff);

// Sizes the record's ligand-point groups for its dummy atoms, zeroed and none filled yet: true, or false
// after the message when memory runs out.
bool allocateLigandGroups(MmForceField& ff);
// The typing step of the ligand points (element 0 with sigma partners), shared by every force field: a group
// per point of its members (its partners of connection value 0, at most 30, a further one warned about and
// left out), and a link of value -members from each sigma partner to each member. 0; kLigandNoMemory when
// the groups cannot be allocated; or the connection table's status when a link does not fit.
constexpr int kLigandNoMemory = 12;
int buildLigandGroups(int n, const int32_t* element, const AtomBonding* bonding,
                      zq::molecule::BondConnectionTable* ic, MmForceField* ff);

// Matching; nRecords bounds the partner numbers looked up in records.
int matchNeighbourSet(const AtomBonding* records, int nRecords, int count, const int32_t* partners,
                      int patternCount, const int32_t* codes);
int matchTypeRule(const AtomBonding* records, int nRecords, const AtomBonding& atom, const TypeRule& rule);
// Best rule of the table (at most tableSize records looked at) for records[atom], or null: the highest
// priority, and among rules of that priority the last match, or the first with kFirstAtPriority.
enum class RulePick { kLastAtPriority, kFirstAtPriority };
const TypeRule* findBestTypeRule(const AtomBonding* records, int nRecords, const TypeRule* table,
                                 int tableSize, int start, int atom,
                                 RulePick pick = RulePick::kLastAtPriority);

int chargesAgree(double a, double b);

// Geometry class of an atom from count bond vectors (3 doubles each); extra 4 favours high coordination.
int classifyGeometry(int count, const double* vectors, int extra);
// The geometry class of atom i (0-based) from the bond vectors to its partners with an element (at most ten,
// partners 1-based as the record holds them); coords 3 per atom.
int classifyBondGeometry(const AtomBonding& a, int i, int n, const int32_t* element, const double* coords);
int sybylGeometryClass(int index);
int sybylElement(int index);

}  // namespace zq::forcefield
