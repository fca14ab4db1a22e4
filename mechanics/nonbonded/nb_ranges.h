// Non-bonded ranges and pair classes: the range table, the touching/near/mid/far sort and the grid set-up.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/atom_pair_set.h"

namespace zq::nonbonded {

// Entries of nbRanges (molecule and record).
enum NbRange : int {
    kTouchFactor = 0,  // touching below this multiple of R*ij
    kNearRange = 1,    // Å
    kFarRange = 2,     // Å
    kClassBuffer = 3,  // hysteresis fraction of the class bounds
    kVdwSwitchOn = 4,  // Å
    kVdwCutoff = 5,    // Å
    kElecCutoff = 6,   // Å, start of the electrostatic smoothing; below 2e16 a finite cut-off
    kElecCutoff2 = 7,  // Å
    kCellWidth = 8,    // Å
    kGridAlpha = 9,
};

// The ten defaults of the range keywords (BUFFER= as its fraction).
extern const double kDefaultNbRanges[kFfNbRanges];

// Class sets of pairSets and their moves in reclassedPairs.
enum NbClass : int { kClass14 = 0, kClassTouching = 1, kClassNear = 2, kClassMid = 3, kClassFar = 4 };
enum NbMove : int {
    kTouchToNear = 0,
    kNearToTouch = 1,
    kNearToMid = 2,
    kMidToNear = 3,
    kMidToFar = 4,
    kFarToMid = 5,
};

// Class of a pair at squared distance r2 whose van der Waals distance is rStar: touching (r < touch R*),
// near (r < near), mid (r < far) or far; strict comparisons of squares, so a pair on a bound lies above it.
// Ranges are taken from the record.
int classifyNbPair(double r2, double rStar, const MmForceField& ff);

// Sorts the non-bonded pairs into the class sets 1 to 3 (far pairs are those held by no set) unless
// pairsClassified is already set; pairs of shortRangePairs and of the 1-4 set are left out. With a
// solvation model, files the atoms into cellGrid over their bounding box. With a non-bonded method only the
// cell grid over the atom groups is built (periodic: made cubic, whole cells across the box) and
// nbPairTotal counted. 0, or 12 when a set or the grid cannot be had (a message is printed).
[[nodiscard]] int buildNbGrid(MmForceField* ff, const double* coords);

// Report of a pair set: " name: (count)" and the pairs, ten to a line (0-based, smaller atom first).
void printAtomPairSet(const char* name, const zq::molecule::AtomPairSet& set);

// Stores the evaluation counters (h Hessian, g gradient, f energy) and the debug selector; marks the
// Hessian size as 1. Returns 1.
int setEvalCounters(int h, int& g, int& debug, int& f, MmForceField* ff);

}  // namespace zq::nonbonded
