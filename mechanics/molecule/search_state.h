// The conformer-search run state a molecule record carries: the search's keyword settings, its ring list,
// rotatable bonds and flips, the held centres and dihedrals, the running lists and the duplicate test's maps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mechanics/molecule/mm_constraint.h"

namespace zq::conformers {
struct MmConfList;  // conformer list of a search (conformers), shared with the search driver
}

// An atom path or ring of the conformer analysis's ring list; a ring closes from its last atom to its first.
struct AtomPath {
    std::vector<int32_t> atoms;  // 0-based, in path order
    int32_t flipFold = 0;        // flip states when the ring is a selected ring flip
    int32_t partner = -1;        // index in confRings of the para ring that flips with this one, -1 none
    int32_t markAtom1 = 0, markAtom2 = 0;  // marked positions of the ring classification
    int32_t markSub1 = 0, markSub2 = 0;    // their substituents
    int32_t flags = 0;                     // ring classification bits
    int count() const { return static_cast<int>(atoms.size()); }
};

struct SearchState {
    int32_t searchType = 0;  // searchMethod: 0 none
    int32_t searchSign = 0, searchFlag = 0;
    // Set while one conformer's (or one profile point's) calculation runs on the record inside a search:
    // that calculation is a plain one, whatever search the job asked for (see activeSearchType).
    bool inConformerRun = false;
    int32_t maxConformers = 0, maxIterations = 0, maxMatches = 0;
    double energyWindow = 0.0, startTemperature = 0.0;  // kcal/mol, K
    int32_t dynconMethod = 0, saveInPropArc = 0;
    double sparseFraction = 0.0;  // sparseValue: SPARSE=
    double sampleFraction = 0.0;  // share of the systematic combinations a sparse search examines
    int32_t pruneMethod = 0;
    int32_t confSelectionRule = 0;  // flipRuleSet: CONF_SELECTION_RULE
    int32_t distanceMeasure = 0;
    double pruneTolerance = 0.0;
    // Conformer analysis (its own code fills these).
    int32_t nConfRings = 0;
    std::vector<AtomPath> confRings;  // every ring, listed from each of its atoms (confRingsBuilt: made)
    bool confRingsBuilt = false;
    int32_t nRotBonds = 0;
    std::vector<int32_t> rotBonds;  // bond indices
    // Ring flips: the atom each flip starts at; its ring is the first record of confRings starting there.
    int32_t nRingFlips = 0;
    std::vector<int32_t> flipAtoms;
    // Out-of-plane centres (kind 8 records, 1-based atoms): those a search inverts, with the atoms each
    // inversion moves, and those held at their current improper dihedral (target in radians).
    int32_t nPyramidFlips = 0;
    std::vector<MmConstraint> pyramidFlips;
    std::vector<std::vector<int32_t>> pyramidFlipAtoms;
    int32_t nPyramidBias = 0;
    std::vector<MmConstraint> pyramidBias;
    // Multiple and amide bonds a search holds cis or trans (kind 3 records, 1-based atoms, target in
    // degrees).
    int32_t nFixedDihedrals = 0;
    std::vector<MmConstraint> fixedDihedrals;
    std::vector<int32_t> chiralSigns;
    std::vector<double> confSearchData;
    std::shared_ptr<zq::conformers::MmConfList> confList, symConfList;  // the running search's lists
    // Atom mappings of the duplicate test: simMapCount rows of simMapWidth atoms (0 none searched yet, -1
    // none found); simMapSlots gives each atom's slot in a row, -1 for none.
    int32_t simMapWidth = 0, simMapCount = 0;
    std::vector<int32_t> simMaps, simMapSlots;
};
