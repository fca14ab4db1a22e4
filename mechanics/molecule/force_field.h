// The per-molecule force-field record: term lists, pair sets, sparse Hessian store, energies and gradients.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"

constexpr int kFfEnergyTerms = 30;     // energy components of one evaluation
constexpr int kFfEnergyTaylorFirst = 20;  // five components: Taylor corrections of non-bonded classes 1..5

// Slots of MmForceField::energy: the total, then the components calcG writes (kcal/mol).
enum MmEnergySlot : int {
    kETotal = 0,
    kEStretch = 1,
    kEBend = 2,
    kEStretchBend = 3,
    kEOop = 4,
    kETorsion = 5,  // the last bonded component
    kENb1 = 6,      // non-bonded classes from here: electrostatic and van der Waals per class
    kENb2 = 7,
    kENbPolar = 16,  // induced polarisation, the last non-bonded slot
    kEConstraints = 17,
    kESolvation = 18,
    kEWalls = 19,  // box walls and pressure: the kinetic side of a dynamics breakdown
    kETaylorFirst = kFfEnergyTaylorFirst,
};
constexpr int kFfNbAccumulators = 64;  // non-bonded accumulators behind the energy components
constexpr int kFfGradientParts = 9;    // gradient buffers, 3 values per atom each
constexpr int kFfMultipoleSums = 36;   // accumulators of the cell-multipole method
constexpr int kFfPairSets = 8;         // 1-4, touching, near, mid, four further class sets
constexpr int kFfReclassSets = 6;      // touch->near, near->touch, near->mid, mid->near, mid->far, far->mid
constexpr int kFfNbRanges = 10;        // non-bonded ranges copied from the molecule
constexpr int kFfCentroidWidth = 32;   // ints per ligand point: own atom, member count, members
constexpr int kFfRingsPerAtom = 6;     // ring indices kept per atom
constexpr int kFfTypeLabelWidth = 8;   // characters of a type label; not always terminated
constexpr int kFfHessLevels = 5;       // far-diagonal and group-block levels with a non-bonded method
constexpr uint32_t kFfNbMethodMask = kMm2NonbondedMethodMask;  // molFlags2: a non-bonded method is selected
constexpr uint32_t kFfRigidGroups = 0x2000;  // ffFlags2: rigid groups present (rigidGroupOf)

namespace zq::minimisers {
struct PcgWorkCache;  // the PCG minimiser's buffers
}
namespace zq::nonbonded {
struct NbCellState;  // groups and lists of the cell method (nonbonded/nb_cells.h)
}

// One cell of an oct-tree level: reference point, far-field expansion (degree 7, 36 complex coefficients
// (l, m), m >= 0, at l(l+1)/2 + m) and links to the next finer and coarser levels (-1 none).
struct OctCell {
    double centre[3] = {};     // Å
    double expCentre[3] = {};  // Å, expansion centre
    double weight = 0.0;       // sum of q^2 + 2e-8 below the cell
    double charge = 0.0;       // e
    double multipole[72] = {};
    int32_t children[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t parent = -1;
};
struct OctLevel {
    int32_t nx = 0, ny = 0, nz = 0, nCells = 0;
    std::vector<OctCell> cells;
};

// Cell grid of the non-bonded code; the solvation kernels search the 27 cells around an atom.
struct MmCellGrid {
    int32_t nx = 0, ny = 0, nz = 0;
    int32_t cellsPerLayer = 0;
    double origin[3] = {};           // Å
    double invWidth[3] = {};         // 1/Å
    std::vector<int32_t> firstAtom;  // per cell, negative = empty
    std::vector<int32_t> nextAtom;   // per atom, negative = end
    int32_t nLevels = 0;             // oct-tree levels over the cells (multipole methods), 0 none
    std::vector<OctLevel> levels;    // [0] the root, [nLevels - 1] the cells themselves
    // Per item its cell and the previous item of the cell (-1 at the head); covered lengths (the shift of a
    // periodic wrap) and cell widths, Å.
    std::vector<int32_t> itemCell, itemPrev;
    double extent[3] = {}, width[3] = {};
};

// The far pass's marks of the pairs no set leaves out (nonbonded/nb_far.cpp), made from the pair sets and
// rigid groups below and kept while these stay as they were: they change with the topology, not the
// coordinates. Written and read by the far pass only.
struct FarPairMarks {
    enum State : int32_t { kNone = 0, kRowsKept, kNoneOpen, kRowsNotKept };
    int32_t state = kNone;  // kNone: nothing made yet
    // What they were made from: atoms, the stamps of the sets left out, the rigid groups when used.
    int32_t nAtoms = 0, nSets = 0;
    uint64_t setStamps[5] = {};
    bool rigid = false;
    std::vector<int32_t> rigidGroups;
    // kRowsKept: per row its words of marks, rows ascending; per block of rows whether any pair is open.
    std::vector<uint64_t> open;
    std::vector<uint8_t> blockOpen;
};

// A class set's pairs as the list kernels walk them (nonbonded/nb_pairs.cpp): each pair's atoms, van der Waals
// type pair and scaled charge product, made from the set, the atoms' types and charges and the charge scale,
// and kept while these stay as they were: they change with the topology and the charges, not the coordinates.
// Written by the pair driver only.
struct NbPairTable {
    uint64_t setStamp = 0;  // 0: nothing made
    int32_t nAtoms = 0, nTypes = 0, count = 0;
    double elecScale = 0.0;  // of chargeProduct
    std::vector<int32_t> types;  // what they were made from
    std::vector<double> charges;
    std::vector<int32_t> i, j, typePair;  // per pair: atoms, i < j, and the type pair max + nTypes min
    std::vector<double> chargeProduct;    // elecScale q_i q_j
};

// Built by the force-field set-up for one molecule; released by freeForceFieldRecord, then deleted.
// Atoms are 0-based everywhere; term families are parallel arrays whose ranges follow one another.
struct MmForceField {
    // Header and working copies.
    MmMolecule* molecule = nullptr;  // owner
    int32_t nAtoms = 0;
    int32_t nCoords = 0;  // 3n
    std::vector<int32_t> atomType;
    std::vector<double> solvAtomParams;  // 10 per atom
    int32_t termCapacity = 0;

    // Bond stretches: force-field form, harmonic form, then constraints.
    int32_t nBondTerms = 0, nHarmBondTerms = 0, nConsBondTerms = 0;
    std::vector<int32_t> bondAtoms;  // 2 per term, smaller first
    std::vector<double> bondK;       // mdyn/Å; <= 0 contributes nothing
    std::vector<double> bondR0;      // Å; negative acts only beyond |r0| (harmonic and constraint ranges)
    std::vector<int32_t> bondClass;
    std::vector<int32_t> atomFirstBond;  // per atom, -1 none

    // MMFF94 angles: ordinary bends at the front, linear bends ending at nAngleSlots - 1.
    int32_t nAngleSlots = 0, nAngleTerms = 0, nLinAngleTerms = 0;
    std::vector<int32_t> angleAtoms;  // 5 per record: bond i-j, bond k-j, i, j, k
    std::vector<double> angleParams;  // 4 per record: theta0 (rad), ka, kba(i-j), kba(k-j)
    std::vector<int32_t> angleClass;  // 2 per record: angle class, stretch-bend class (outer types ascending)

    // Out-of-plane terms.
    int32_t oopCapacity = 0, nOopTerms = 0;
    std::vector<int32_t> oopAtoms;         // 8 per term
    std::vector<double> oopParams;         // 1 per term
    std::vector<double> oopParamsFourier;  // 4 per term, AMBER only

    // Torsions.
    int32_t nTorsionTerms = 0;
    std::vector<int32_t> torsionAtoms;  // 8 per term: i, j, k, l, bond i-j, bond j-k, bond k-l
    std::vector<double> torsionV;       // 4 per term, kcal/mol
    std::vector<double> torsionAux;     // 1 per term, SYBYL only
    double torsionBase = 0.0;           // kcal/mol

    // Ligand points.
    int32_t nDummyAtoms = 0, nCentroidGroups = 0;
    std::vector<double> centroidK;
    std::vector<int32_t> centroidGroups;  // kFfCentroidWidth per point
    std::vector<int32_t> centroidFlags;

    // Van der Waals tables.
    int32_t nVdwClasses = 0;
    std::vector<int32_t> vdwClass;
    std::vector<double> vdwRTable, vdwEpsTable;
    std::vector<double> vdwPairTable;  // 3 per class pair
    int32_t nbPairTotal = 0;

    // Pair sets.
    zq::molecule::AtomPairSet pairSets[kFfPairSets];  // [0] 1-4, [1] touching, [2] near, [3] mid, ...
    int32_t nbCounts[4] = {};  // cell and oct-tree methods: pairs of the classes touching, near, mid, far
    int32_t pairsClassified = 0;
    zq::molecule::AtomPairSet pairs14Dropped, pairs15xDropped, pairs14Extra, pairsShortExtra;
    zq::molecule::AtomPairSet shortRangePairs, pairs15x, ignoredGroupPairs;
    FarPairMarks farMarks;
    NbPairTable nbPairTables[4];  // of the sets 1-4, touching, near and mid

    // Geometry bookkeeping and dropped counts.
    int32_t nRepTorsions = 0;
    std::vector<int32_t> repTorsions;  // 8 per entry
    int32_t geomCapacity = 0;
    int32_t geomStep = -1;  // -1: no geometry array written yet
    std::vector<double> geomValues[3];
    int32_t droppedCounts[6] = {};

    // Non-bonded ranges and smoothing.
    double nbRanges[kFfNbRanges] = {};  // >= 1e32 means none
    double chargeSmooth[3] = {};
    zq::molecule::AtomPairSet reclassedPairs[kFfReclassSets];

    // Charges, geometry cache, energies and gradients.
    std::vector<double> atomCharge;        // e
    std::vector<double> atomFormalCharge;  // e
    std::vector<double> termGeom;          // 2 per bond term: length (Å) and its inverse
    double energy[kFfEnergyTerms] = {};    // kcal/mol
    // Statistics of the cell driver's last Taylor extrapolation per store slot (1..4: classes touching to
    // far): largest and root-mean-square gradient change (kcal/mol/Å) and atom drift (Å).
    double classGradChangeMax[5] = {}, classGradChangeRms[5] = {};
    double classDriftMax[5] = {}, classDriftRms[5] = {};
    double solvEnergyKept = 0.0;           // kcal/mol, solvation energy split off by the final solvation
    bool solvEnergyKeptValid = false;      // the final solvation computed it since the record's last set-up
    bool solvationMissing = false;  // the last solvation asked of this record had no data (reported once)
    double nbAccumulators[kFfNbAccumulators] = {};
    std::vector<double> gradParts[kFfGradientParts];  // 3n each, kcal/mol/Å
    std::vector<double> gradSaved;                    // 2 × 3n
    double gradPartMax[kFfGradientParts] = {};
    double gradPartSum[kFfGradientParts] = {};
    double multipoleSums[kFfMultipoleSums] = {};
    std::vector<double> frozenNbA, frozenNbB;  // 3n × L each
    std::vector<double> frozenNbEnergy;        // 2n × L: per-atom energy shares of the store slots
    double farRefEnergy = 0.0;  // far-class reference of the pair driver (coordinates in frozenNbB,
    int32_t farRefStored = 0;   // gradient in frozenNbA, diagonal blocks in hessFarDiag, level 0)

    // Polarisation model (code 12 and AMBER codes from 51).
    std::vector<int32_t> polPartner;  // 4 per atom
    std::vector<double> polScale;     // 4 per atom
    std::vector<double> polDir;       // 15 per atom
    std::vector<double> polAlpha;
    std::vector<double> polWork1, polWork2, polWork3;  // 9, 6, 6 per atom
    std::vector<double> polHess;  // 18 per pattern pair + 12 per atom + 21, grown with the block store
    std::vector<double> permanentField, permanentFieldGrad;  // 2 x 3n (field, second run), 6n
    std::vector<double> polarPairBlocks;                     // 12 per pair of the class sets 0 to 3
    std::vector<double> inducedDipoles;                      // 4 x 3n: result, alpha E0, two iterates
    int32_t angleCapacity = 0;

    // Harmonic angles, cosine angles and dihedral constraints.
    int32_t nHarmAngleTerms = 0, nConsAngleTerms = 0;
    std::vector<int32_t> harmAngleAtoms;  // 5 per term
    std::vector<double> harmAngleParams;  // 2 per term: theta0 (rad), k
    int32_t angleBCapacity = 0, nAngleB = 0, angleBConsStart = 0;
    std::vector<int32_t> angleBAtoms;  // 5 per term; i and k may be ligand points (-g-1)
    std::vector<double> angleBParams;  // 5 per term: K, C0, C1, C2, C4
    int32_t nConsTorsionTerms = 0;
    std::vector<int32_t> consTorsionAtoms;  // 8 per term
    std::vector<double> consTorsionParams;  // 4 per term
    int32_t nConsByKind[4] = {};
    std::vector<int32_t> consTermIndex;  // per constraint slot, -1 removed
    std::vector<double> consSaved;       // 2 per constraint slot

    // Rings, reduced coordinates and symmetry.
    int32_t nRings = 0;
    std::vector<MmRing> rings;
    std::vector<int32_t> atomRings;  // kFfRingsPerAtom per atom, -1 free
    int32_t nReduced = 0;                        // 0: every atom moves, coordinates not reduced
    int32_t pcgPatternSize = 0;
    std::vector<int32_t> coordClass;      // 3 per entry: class, atom, aux
    std::vector<int32_t> atomCoordClass;  // 3 per atom: class, aux, reduced index
    std::vector<double> fullCoords;
    int32_t symWork = 0;
    int32_t nSymUnique = 0, nSymOps = 0;
    std::vector<double> symRotation;      // 9 per operation, row after row
    std::vector<int32_t> symImage;        // per entry and operation, -1 none
    std::vector<double> symMultiplicity;  // per entry
    std::vector<uint8_t> frozenAxes;      // per entry, bits 1, 2, 4 = x, y, z fixed
    std::vector<int32_t> symWorkMaps[3];

    // Atom groups of the grouped and cell non-bonded modes, copied from the molecule by the pattern build.
    int32_t nAtomGroups = 0;
    std::vector<int32_t> groupFirstAtom, groupLastAtom;  // per group, contiguous ranges
    std::vector<int32_t> atomGroup;                      // per atom

    // Sparse Hessian store: pattern, block rows, further diagonal and group blocks.
    int32_t pcgPatternLevel = 0;
    zq::molecule::AtomPairSet pcgPairs;
    int32_t pcgClassLimit = 0;
    int32_t pcgPairCount = -1;  // -1 until a pattern exists
    int32_t pcgPairCapacity = 0, pcgScalarNeed = 0;
    std::vector<int32_t> pcgRowCount, pcgRowStart, pcgColumn, pcgValueStart;
    std::vector<int8_t> pcgPairClass;  // a byte an entry: one of the few classes, written fresh at each pattern
    // Zeroed by the system as its pages are first used, so that a pattern built for a run that never forms
    // a Hessian costs no writes.
    std::vector<double, zq::molecule::ZeroedAllocator<double>> pcgValues;
    std::vector<double> hessMidDiag;       // 6 per atom: xx, xy, xz, yy, yz, zz
    std::vector<double> hessFarDiag;       // L levels of 6 per atom
    std::vector<double> hessGroupBlocks;   // L levels of hessGroupBlockCount blocks of 9
    std::vector<int32_t> hessGroupOffset;  // per group, -1 for one-atom groups
    int32_t hessGroupBlockCount = 0;
    // Near-group list of the cell non-bonded method.
    int32_t nearGroupCapacity = 0, nearGroupRows = 0;
    std::vector<double> nearGroupBlocks;  // 9 per atom pair, row-major
    std::vector<int32_t> nearGroupOwner, nearGroupPartner, nearGroupBlock, nearGroupRowStart;
    std::vector<uint8_t> nearGroupOff;  // non-zero = inactive pair
    double pcgMaxDiagonal = 0.0;
    int32_t pcgScalarCapacity = 0;
    // The minimiser's scalar matrix of the last expansion; borrowed, never freed here.
    const int32_t* pcgScalarRowStart = nullptr;
    const int32_t* pcgScalarColumn = nullptr;
    double* pcgScalarValues = nullptr;
    std::vector<double> hdWork;  // 3n

    MmCellGrid cellGrid;
    std::vector<double> multipoleWork;  // dropped by every set-up so that the method rebuilds it
    std::shared_ptr<zq::nonbonded::NbCellState> cellState;  // created by the cell method on first use

    // Minimiser work: the scalar matrix it factorised (1-based rows and columns).
    std::vector<int32_t> pcgLookupMark;  // first value -1 until the ordering is known
    std::vector<int32_t> pcgLookupRowStart, pcgLookupColumn;
    std::vector<double> pcgLookupValues;
    std::vector<int32_t> pcgBlockMap, pcgBlockMapColumns, pcgDiagMap;
    std::shared_ptr<zq::minimisers::PcgWorkCache> pcgWork;  // kept between minimiser calls, only grows

    std::vector<double> solvWork;

    // Borrowed from the molecule.
    const zq::molecule::BondConnectionTable* icTable = nullptr;
    int32_t* inputType = nullptr;  // hints; the MMFF94 typing encodes charge hints into it
    const int32_t* element = nullptr;
    std::vector<char> typeLabel;  // kFfTypeLabelWidth per atom, not always terminated
    const int32_t* atomFree = nullptr;
    const char* atomLabel = nullptr;
    int32_t labelStride = 0;

    uint32_t molFlags = 0, molFlags2 = 0;
    uint32_t ffFlags2 = 0;              // kFfRigidGroups
    std::vector<int32_t> rigidGroupOf;  // per atom, 0 none
    uint32_t debugLevels = 0;
    int32_t nEnergyCalls = 0, nGradCalls = 0, nHessCalls = 0;
    int32_t dhdSize = 0, pcgSize = 0;
    int32_t molAux = 0;
};

namespace zq::molecule {

// A zeroed record (no pattern yet, no geometry step) for the molecule, or null when memory runs out.
MmForceField* createForceFieldRecord(MmMolecule* mol);

// Frees the eleven arrays of the sparse Hessian store.
void freePcgHessian(MmForceField* ff);
void freePcgHessianWrap(MmForceField* ff);

// Type label of an atom, at most kFfTypeLabelWidth characters whether terminated or not; empty when the
// atom has none.
std::string typeLabelOf(const MmForceField& ff, int atom);
// Sets an atom's type label from text, cut at kFfTypeLabelWidth characters (no terminator when full).
void setTypeLabel(MmForceField& ff, int atom, const char* text);
// Atom label for reports, at most labelStride characters; empty without labels.
std::string atomLabelOf(const MmForceField& ff, int atom);

// 1 for a metal, 0 otherwise.
int isMetalElement(int32_t atomicNumber);

// freeForceFieldRecord releases everything the record holds and sets geomStep to -1;
// deleteForceFieldRecord then frees the record itself.
void freeForceFieldRecord(MmForceField* ff);
void deleteForceFieldRecord(MmForceField* ff);
// Replaces the partial charge of atom index i (0-based); 0, or 1 when the record holds no partial charges
// or i is outside it.
int setForceFieldPartialCharge(MmForceField* ff, int atomIndex, double charge);
// Releases the two per-constraint work arrays and allocates them again for count constraints; 0, or
// non-zero when they cannot be had.
int resizeForceFieldConsWork(MmForceField* ff, int count);

}  // namespace zq::molecule
