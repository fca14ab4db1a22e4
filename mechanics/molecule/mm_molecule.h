// The mechanics molecule record: atoms, bonds, run options, flag words, constraints; run state in RunContext.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/box_min_cache.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/dynamics_state.h"
#include "mechanics/molecule/force_field_code.h"
#include "mechanics/molecule/logp_requests.h"
#include "mechanics/molecule/mm_constraint.h"
#include "mechanics/molecule/mm_flags.h"
#include "mechanics/molecule/periodic_state.h"
#include "mechanics/molecule/run_context.h"
#include "mechanics/molecule/search_state.h"
#include "runtime/prop_list.h"

// Records of the neighbouring subsystems; the molecule holds them and never looks inside.
struct MmForceField;  // force-field record (forcefield), owned
namespace zq::runs {
struct MmSlotPool;  // job-slot pool, borrowed
}

// Layout stamp of this record. The classic layout carries 4248; ours differs (std::vector and
// std::unique_ptr members), so it carries 4248 + 0x10000 × the layout revision: a caller built against the
// classic layout can never take it for its own.
constexpr int32_t kMmLayoutRevision = 3;
constexpr int32_t kMmLayoutStamp = 4248 + 0x10000 * kMmLayoutRevision;

// Kinds of the external field along z (EXTERNAL_FIELD=): on each atom's mass, or on its charge.
enum ExternalFieldKind : int32_t { kFieldGravity = 1, kFieldElectric = 2 };

constexpr int kMmLabelWidth = 32;  // characters of an atom label slot
constexpr int kMmHintWidth = 32;   // characters of a hint-table entry
constexpr int kMmFfNameSize = 32;  // ffName: at most 31 characters
constexpr int kMmSolventBoxSize = 1024;
constexpr int kMmMethodTextSize = 31;  // methodText: at most 30 characters
constexpr int kMmPointGroupSize = 8;
constexpr int kMmThreadTextSize = 8;
constexpr int kMmMaxCentreAtoms = 12;

namespace zq::molecule {
// Å; no model lies further out, and beyond it sums of coordinates lose the digits that bond geometry needs
// (1e300 and its neighbour collapse to one point when centred).
constexpr double kMaxCoordinate = 1.0e6;
// False for NaN, the infinities and magnitudes beyond kMaxCoordinate.
inline bool usableCoordinate(double v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; }
}  // namespace zq::molecule

// EnergyUnit (flags2 bits 0x30000000).
enum EnergyUnit : uint32_t {
    kUnitKcal = 0,
    kUnitKj = 0x10000000,
    kUnitAu = 0x20000000,
    kUnitMks = 0x30000000,
};

// Keyword-set options, embedded in the record; initMmOptions gives the defaults noted.
struct MmOptions {
    double baseTolerance;      // 0.0005
    double energyTolerance;    // TOLE=
    double gradientTolerance;  // GRADIENTTOL=, TOLG=
    double symmetryTolerance;  // 0.008
    int32_t optCycles;         // 25
    int32_t optWord;
    int32_t d0Mode;
    int32_t pcgPatternLevel, pcgClassLimit;  // 7, 6: the sparse Hessian's when PCGMETHOD= gives none
    int32_t maxSymAtoms;                     // 175
    double touchRange, nearRange, farRange;  // 1.2, 8.5, 12.0 (VdW units for touch, Å otherwise)
    double bufferPercent;                    // 0.1
    double vdwCutoff, vdwCutoff2;            // 7.0, 9.5
    double farElectRange, farElect2Range;    // 2e32, 4e32
    double scale14Elec, scale14Vdw;          // -1: the force field's own
    double gridStep, gridAlpha;              // 4.0, 0.5
    double aromOopSum;                       // 5.0
    int32_t printEvery;                      // 10
    double refreshTime;                      // s; 0.25
    double initialEnergy;
    double timeStep;            // ps; 0.001
    double initialTemperature;  // K; 300.0
    double pressure;
    int32_t hEnsemble, ensembleKind;  // -1, 0
    int32_t shakeMode;                // 1 in the options, 0 in a new record
    // Weak-coupling times of the thermostat (ps) and the barostat: 5.0, 5.0 in the options; 0.005, 100.0 in
    // a new record.
    double tempCouplingTime, pressureCouplingTime;
    double wallSigma, wallEpsilon;    // 0.1, 0.0001
    int32_t externalField;            // ExternalFieldKind while flags2 has kMm2ExternalField
    double fieldStrength;
    double tsOptFraction;  // 0.5
    int32_t consBase;
    int32_t forceFieldCode;  // ForceFieldCode
    char ffVariant[32];
    int32_t pcgMethod;
    int32_t useOnly[2];
    int32_t firstFrozenAtom, lastFrozenAtom;  // FREEZE=, 1-based, inclusive
    int32_t addFrozenLp;
    int32_t postSolventModel;
    int32_t checkHess;
    double numGradStep;
    int32_t alignSettings[3];
    double scaleSteps[6];
    double minScore;  // 0.7
    int32_t pinMode;
    double pinForce;
    int32_t saveFiles;
    char methodText[kMmMethodTextSize];
};

// One bond. Atoms are 0-based with atomA <= atomB.
struct MmBond {
    int32_t index = 0;
    int32_t atomA = 0, atomB = 0;
    int32_t order = 0;  // as given to setMmBond
    int32_t foldCount = 0;
    int32_t confWords[2] = {0, 0};
    std::vector<int32_t> movingSide;  // built on demand by the conformer analysis
    int32_t confMark = -1;
    int32_t confWord = 0;
    double confValue = -1.0;
    double referenceLength = 0.0;  // Å, recorded before a conformer search (0 none)
};

// The bond graph as it stood at one moment of a read: bond records, per-atom bond lists, connection table and
// counts, the atoms' positions, elements and mobility (a re-sort's second pass puts atoms elsewhere) and the
// print settings (a later section may set keywords).
struct MmBondGraph {
    std::vector<MmBond> bonds;
    std::vector<std::vector<int32_t>> atomBondLists;
    std::unique_ptr<zq::molecule::BondConnectionTable> ic;
    int32_t bondCount = 0, nBonds = 0, nAtoms = 0;
    std::vector<double> coords;
    std::vector<int32_t> atomicNumber, atomMobility;
    int32_t printLevel = 0;
    uint32_t debugPrintFlags = 0;
};

// One CONFORMER or NOCONFORMER section as the input reader read it: one value per bond record and per atom,
// and the bond graph they were read against (later sections and the ligand points add bonds and atoms).
struct MmReadFolds {
    std::vector<int32_t> bondValues, atomValues;
    MmBondGraph graph;
};

// One ring of at most 8 atoms, starting at its smallest atom.
struct MmRing {
    int32_t size = 0;
    std::vector<int32_t> ringAtoms;
};

struct CfdCentre {
    int32_t type = 0;
    int32_t group = 0;
    double x = 0.0, y = 0.0, z = 0.0;
    double radius = 0.0;
    double weight = 0.0;
    int32_t priority = 0;
};

struct CfdAtomList {
    int32_t listWord = 0;
    int32_t atomCount = 0;                    // at most kMmMaxCentreAtoms
    int32_t atoms[kMmMaxCentreAtoms] = {-1};  // 0-based; first -1 when there is no list
    double listValue = 0.0;  // Å, the distance of a direction point
};

struct CfdTemplatePoint {
    double x = 0.0, y = 0.0, z = 0.0, value1 = 0.0, value2 = 0.0;
};

// CFD (pharmacophore) centres and structure-template centres, points and maps.
struct CfdCentreTable {
    int32_t nCentres = 0;
    int32_t centreCapacity = 15;
    int32_t nextGroup = 0;
    std::vector<CfdCentre> centres;
    std::vector<CfdAtomList> centreAtoms;  // one per centre
    int32_t nTemplatePoints = 0;
    std::vector<CfdTemplatePoint> templatePoints;
    int32_t nTemplateMaps = 0;
    std::vector<int32_t> templateMaps;  // nTemplateMaps × nTemplatePoints 0-based atoms
};

// The pharmacophore match step's cache (its record of the template); the pharmacophore code derives from it,
// so the molecule frees it without knowing the record.
struct MmPharmState {
    virtual ~MmPharmState() = default;
};

// Releases the force-field record with the record operation that built it.
struct MmForceFieldDeleter {
    void operator()(MmForceField* ff) const;
};
using MmForceFieldPtr = std::unique_ptr<MmForceField, MmForceFieldDeleter>;

// The molecule record. Atoms are 1-based at the interface, 0-based in the per-atom arrays, which hold
// maxAtoms entries. Destruction releases everything the record owns.
struct MmMolecule {
    const char* jobName = nullptr;  // borrowed from the job road
    int32_t maxAtoms = 0;
    int32_t nAtoms = 0;
    int32_t nBonds = 0;  // always equal to bondCount
    int32_t totalFormalCharge = 0;
    uint32_t flags = 0;
    uint32_t flags2 = 0;
    uint32_t flags3 = 0;
    int32_t ffStale = 0;
    int32_t maxCycles = 0;
    MmOptions options{};
    double nbRanges[11] = {};
    std::vector<int32_t> atomicNumber;
    std::vector<int32_t> atomHints;
    std::vector<char> atomLabels;  // (maxAtoms + 1) × labelWidth characters
    int32_t labelWidth = 0;
    std::vector<double> coords;     // Å, x y z per atom
    std::vector<double> atomExtra;  // velocities, 3 per atom
    int32_t bondCount = 0;
    int32_t bondCapacity = 0;
    std::vector<MmBond> bonds;  // bondCapacity reserved; size() == bondCount
    // Per atom the indices of its bond records, oldest first (walk backward for newest first).
    std::vector<std::vector<int32_t>> atomBondLists;
    std::unique_ptr<zq::molecule::BondConnectionTable> ic;
    int32_t icExtent = 0;
    int32_t nConstraints = 0, constraintCapacity = 0;
    int32_t consFixedCount = 0;
    std::vector<MmConstraint> constraints;  // constraintCapacity records
    int32_t nMovedCons = 0;
    std::vector<MmConstraint> movedCons;
    std::vector<int32_t> atomMobility;  // 1 movable, 0 frozen
    int32_t nPinned = 0;
    std::vector<int32_t> pinnedAtoms;  // 0-based
    std::vector<double> pinnedData;    // 8 per pinned atom: position, force constant, zeros
    int32_t nDynCons = 0, dynConsCapacity = 0;
    std::vector<MmConstraint> dynConstraints;
    // A caller's further constraint list (0-based atoms); the optimisation driver fills its equivalents.
    int32_t nAltConstraints = 0;
    std::vector<MmConstraint> altConstraints;
    // Rotation carried by the point-group searches (standard = orientation · centred input), column after
    // column.
    double orientation[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    double centreOffset[3] = {0.0, 0.0, 0.0};  // Å, translations removed by the driver's centring
    double genSteps[3] = {};
    std::vector<double> symmetryWork;
    std::vector<double> symmetryOps;
    std::vector<int32_t> equivalenceMap;
    std::vector<int32_t> uniqueAtoms;
    char pointGroup[kMmPointGroupSize] = "C1 ";
    int32_t pointGroupOrder = 0, symmetryCount = 0;
    int32_t uniqueAtomCount = 0;
    uint32_t debugPrintFlags = 0;
    int32_t minStatus = 0;
    uint32_t runStatus = 0;  // result word of the last optimisation (soft stop, success, symmetry bits)
    // The last minimisation pass of the last optimisation stopped on its cycle limit (or within the energy's
    // resolution) and was passed over: a constrained run then ends 0 with its constraints met, unconverged.
    bool lastPassUnfinished = false;
    double energy = 0.0;
    double startCpuTime = 0.0;  // s
    int32_t layoutStamp = 0;
    std::vector<double> hessian;
    double boxX = 0.0, boxY = 0.0, boxZ = 0.0;  // Å
    int32_t periodicX = 1, periodicY = 1, periodicZ = 1;  // 1: the box is periodic along that axis
    int32_t wallType = 0;                   // 0 box, 1 floor at y = 0, 2 inner walls, 3+ cylinder-gated floor
    double wallCylinderRadius = 0.0;        // Å, wall type 3 and above
    double wallInnerOffset[3] = {};         // Å, wall type 2
    // dE/d ln s of the box-dependent terms (periodic fragment pairs, walls, field), and the walls' -dE/d ln s;
    // cleared by every energy evaluation.
    double virial = 0.0, wallVirial = 0.0;
    std::vector<double> atomEnergy;         // per-atom energy accumulator, kcal/mol
    std::vector<double> atomMasses;         // u, per atom; the gravity field reads them
    int32_t nbSwitchIn = 0;                 // 1 suppresses the periodic non-bonded sum of the grouped mode
    double elec14Scale = 0.0, vdw14Scale = 0.0;
    // kcal/mol: the solvation energy of the last result (or the score of a run that only scored the
    // structure); a result beside energy, which the searches carry from record to record.
    double extraResult = 0.0;
    double pharmMatchScore = 0.0;  // best score of the last pharmacophore match step
    double elapsedCpuTime = 0.0;  // s, CPU time of the last calculation
    int32_t pbcSelector = 0;      // 90 to 110: a search runs the periodic-box minimisation instead
    int32_t confEngineMode = 0;   // searches with a quantum method: 1, -1 without mechanics pre-optimisation
    int32_t nInputConstraints = 0;  // constraints given with the input
    std::vector<char> hintNames;    // hintCapacity × kMmHintWidth characters
    int32_t hintCount = 0, hintCapacity = 0;
    char ffName[kMmFfNameSize] = "";
    char solventBoxFile[kMmSolventBoxSize] = "";
    std::string acceptedKeywords;
    int32_t acceptedKeywordsCapacity = 0;
    std::string passOnKeywords;
    int32_t passOnKeywordsCapacity = 0;
    std::vector<zq::molecule::LogPRequest> logPRequests;  // recorded by the parser, carried out after its text
    std::string propInText, preferencesText;
    int32_t stepCounter = -1;  // current dynamics step, -1 before the first
    int32_t randomSeed = 0;
    // The state of a run (mode, published values, background thread, caller's buffers, checkpoints), apart
    // from the molecule's data; and the subsystems' run states.
    RunContext run;
    DynamicsState dynamics;  // dynInts, shakeTolerance, dynReals and the dynamics run
    PeriodicState periodic;
    SearchState search;
    BoxMinCache boxCache;  // periodic-box data
    std::vector<int32_t> bondFolds, atomFolds, foldScratch;
    // The input reader's sections in the order read (a re-sort's first pass included), until the read entry
    // sets the flips up from them.
    std::vector<MmReadFolds> readFolds;
    double alignTransform[12] = {};                // 3 × 3 rotation column after column, then translation
    std::vector<int32_t> atomMap, atomMapInverse;  // empty while the orders agree
    MmForceFieldPtr forceField;
    std::unique_ptr<MmPropList> propList;
    int32_t totalCharge = 0, multiplicity = 0;
    int32_t initStatus = 0;
    // The first refused atom or bond set-up (code and message): the record no longer holds what its caller
    // built, so checkMmSanity reports it and no run starts until the record is initialised again.
    int32_t setupRefusal = 0;
    std::string setupRefusalText;
    std::vector<int32_t> stereoFingerprint;
    std::vector<int32_t> dummyTypeBackup;
    std::unique_ptr<CfdCentreTable> cfdTable, templateTable;
    int32_t alignCentreVocabulary = 0;  // of makeAlignCenters; no keyword sets it
    std::unique_ptr<MmPharmState> pharmState;  // owned; never copied into another record
    int32_t sequence = 0;
    uint32_t keysApplied = 0;
    char threadText[kMmThreadTextSize] = "";
    int32_t slotIndex = 0;
    zq::runs::MmSlotPool* slotPool = nullptr;  // borrowed
    std::string title;
    std::string exitReason;  // reason line of a set-up failure that ends the program's job (empty none)
    int32_t pcgMtype = 0, pcgHessLevel = 0;  // sparse-Hessian pattern level and class limit; 0: the options

    MmMolecule() = default;
    MmMolecule(const MmMolecule&) = delete;
    MmMolecule& operator=(const MmMolecule&) = delete;
    ~MmMolecule();
};

namespace zq::molecule {

// The search method the running calculation follows: none inside one conformer's run.
inline int32_t activeSearchType(const MmMolecule* mol) {
    return mol->search.inConformerRun ? 0 : mol->search.searchType;
}

// A conformer search minimises its conformers however it was named: SEARCHMETHOD= alone sets no OPT, and the
// run's set-up must see the minimisation, or it drops the constraints a search without OPT cannot use. The
// energy profiles (4) and the force-field test (5) set OPT themselves; a dry run minimises nothing.
inline bool searchMinimises(const MmMolecule* mol) {
    const int32_t search = activeSearchType(mol);
    return search != 0 && search != 4 && search != 5 && !(mol->flags3 & kMm3DryRun);
}

// The record's own checks before a run (atom count, a failed initialisation, a refused atom or bond), with
// their messages: 0, or the status a run answers (a failed initialisation is answered once).
int checkMmRecord(MmMolecule* mol);

// The record's creation in two steps, with its keywords applied between them (createMmMolecule in
// molecule_io): a new record, then its arrays once the keywords have said how large they are.
// A new record with its creation number, start time and layout stamp, and the thread count the command line
// left for the first record created after it; null when memory is short.
MmMolecule* newMmRecord();
// Room for capacity atoms (enlarged when the keywords add hydrogens) and consCapacity constraints, and the
// refresh time the builder flag picks. keyStatus is the keywords' status: what *status and initStatus
// become when the arrays are made, else 12 (out of memory).
void sizeMmRecord(MmMolecule* mol, int capacity, int consCapacity, int keyStatus, int* status);

}  // namespace zq::molecule

// Release and the built-in defaults (C interface in mm_setup.h; creation in molecule_io/mm_setup_keywords.h).
extern "C" {
void freeMmMolecule(MmMolecule* mol);
// Owner of a record made by createMmMolecule.
struct MmMoleculeDeleter {
    void operator()(MmMolecule* mol) const { freeMmMolecule(mol); }
};
using MmMoleculePtr = std::unique_ptr<MmMolecule, MmMoleculeDeleter>;
void freeMmRunState(MmMolecule* mol);
void freeMmForceField(MmMolecule* mol);
void freeMmForceFieldOnly(MmMolecule* mol);  // the second entry point: same as freeMmForceField
void initMmDefaults(MmMolecule* mol);
void initMmOptions(MmOptions* options);
}

namespace zq::molecule {

// The first record initialised in the process (the periodic-box minimiser reads it); null before.
MmMolecule* firstMmMolecule();
// Resets the creation counter and the first-record pointer (tests).
void resetMmMoleculeCounters();
// Asks the record's background run to stop and waits for it; nothing when none is attached.
void stopMmBackgroundRun(MmMolecule* mol);
// Releases the run mode's shared memory when the record goes (nothing to do for the known modes; a warning
// for an unknown one).
void destroy_shared(MmMolecule* mol);

// Label slot of atom index i (0-based); the slot holds labelWidth characters.
inline char* mmAtomLabel(MmMolecule* mol, int i) {
    return mol->atomLabels.data() + static_cast<size_t>(i) * static_cast<size_t>(mol->labelWidth);
}

}  // namespace zq::molecule
