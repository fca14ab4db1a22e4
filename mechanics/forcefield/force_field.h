// Force-field record and type tests: the least the molecule needs until the force-field code is built.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/molecule/atom_pair_set.h"
#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_services.h"

constexpr int kFfEnergyTerms = 20;       // energy components kept per evaluation
constexpr int kFfPostSolvTerms = 8;      // post-calculation solvation energies; element 6 is the model's own
constexpr int kFfPairSets = 8;           // 1-4, touching, near, mid, ignored 1-4 and 1-5, 1-5 pairs ...
constexpr int kFfGradientParts = 9;      // gradient component arrays, 3 reals per atom each
constexpr int kFfCentroidDefWidth = 32;  // integers per centroid definition: dummy atom, n, the n atoms
constexpr int kFfRingsPerAtom = 6;       // ring indices kept per atom
constexpr int kFfTypeDescWidth = 8;      // characters of an atom's type description
constexpr int kFfCellClasses = 4;        // class counts of the cell method

// Built by the force-field set-up for one molecule; released by freeForceFieldRecord, then deleted.
struct MmForceField {
    MmMolecule* molecule = nullptr;  // owner
    int32_t atomCount = 0;
    int32_t coordCount = 0;  // three per atom

    std::vector<int32_t> atomTypes;
    std::vector<int32_t> genericTypes;  // second type list of the generic force field
    std::vector<int32_t> atomicNumbers;
    std::vector<char> typeDescriptions;  // kFfTypeDescWidth per atom; may be empty
    const char* atomLabels = nullptr;    // borrowed from the molecule
    int32_t labelWidth = 0;
    std::vector<int32_t> mobility;
    std::vector<double> formalCharges;   // per atom; may be empty
    std::vector<double> partialCharges;  // per atom; may be empty
    std::vector<double> atomVectors;     // three per atom

    // Copies of the molecule's words.
    uint32_t flags = 0;   // frozen atoms 0x2000, print level bits 0-2
    uint32_t flags2 = 0;  // non-bonded method 0x700, EnergyUnit 0x30000000
    uint32_t runFlags = 0;
    int32_t printLevel = 0;
    uint32_t debugPrintFlags = 0;
    const zq::molecule::BondConnectionTable* bondTable = nullptr;  // borrowed from the molecule

    // Term lists. A stretch is two atoms, lower index first; the second kind follows the first.
    int32_t stretchCount = 0, stretchCount2 = 0;
    std::vector<int32_t> stretchAtoms;
    // Five integers per angle: stretch i-j or -1, stretch k-j or -1, atom i, vertex j, atom k.
    int32_t angleCount = 0, angleCount2 = 0, angleCount3 = 0;
    std::vector<int32_t> angleTerms, angleTerms2, angleTerms3;
    // Eight integers per torsion: i, j, k, l, a word, stretch j-k or -1, two words.
    int32_t torsionCount = 0;
    std::vector<int32_t> torsionTerms;
    int32_t bendStretchCount = 0, linearAngleCount = 0, outOfPlaneCount = 0;
    std::vector<double> stretchLengths;  // Å and 1/Å per stretch, left by each energy evaluation

    // Non-bonded pairs; the second set exists only with flags2 0x400000, for atomCount + 1 atoms.
    zq::molecule::AtomPairSet pairSets[kFfPairSets];
    int64_t nonbondedPairCount = 0;
    int32_t cellClassCounts[kFfCellClasses] = {};
    double farCutoff = 0.0;    // Å
    double nbRanges[10] = {};  // the molecule's ranges in effect
    std::vector<int32_t> cellGrid;
    std::vector<double> sparseHessian;

    int32_t centroidCount = 0;
    std::vector<double> centroidForce;  // one per definition
    std::vector<int32_t> centroidDefs;  // kFfCentroidDefWidth per definition

    int32_t icBufferCount = 0;
    int32_t icBufferIndex = -1;  // -1 while no start set exists
    std::vector<double> icBuffers[3];

    // Reduced (symmetry) coordinates.
    std::vector<int32_t> crdMap, reducedVars;  // three per atom each
    std::vector<double> coordsCopy;            // three per atom
    int32_t reducedVarLength = 0;
    int32_t symmetryUsed = 0, uniqueCount = 0, opCount = 0;
    std::vector<double> symOps;
    std::vector<int32_t> imageTable, siteMultiplicity, siteFlags;

    double energyTerms[kFfEnergyTerms] = {};  // kcal/mol
    double postSolvEnergies[kFfPostSolvTerms] = {};
    std::vector<double> gradient;  // kcal/mol/Å, three per atom
    std::vector<double> gradientParts[kFfGradientParts];
    int64_t evalCounts[3] = {};  // every evaluation, then the two further kinds

    double minUncertainty = 0.0;  // the minimiser's statistics
    int32_t minSteps = 0;
    double minStepLength = 0.0;

    int32_t ringCount = 0;
    std::vector<MmRing> rings;
    std::vector<int32_t> atomRings;  // kFfRingsPerAtom per atom

    // Per-constraint work, sized for the constraint capacity + 1.
    std::vector<int32_t> consWorkInts;
    std::vector<double> consWorkPairs;  // two per constraint
};

// 1 for a metal, 0 otherwise.
int isMetalElement(int32_t atomicNumber);
// Highest extended MMFF94 atom type; types above it are generic (X) types.
int getMaxExtendedType();
