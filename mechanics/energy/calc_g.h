// Energy, gradient and sparse Hessian of one molecule over every term of its force-field record.
#pragma once

#include <cstdint>

struct MmForceField;

namespace zq::energy {

// Bits of the flags word of calcG.
enum : int {
    kCalcLevelMask = 0x000F,         // 0 energy, 1 + gradient, 2 + Hessian, 3 + scalar assembly
    kCalcReclassify = 0x0010,        // re-classify non-bonded pairs after the evaluation
    kCalcOwnStretchBuffer = 0x0100,  // bond stretching into gradient buffer 6
    kCalcSkipAngles = 0x0200,        // no angles, stretch-bends or out-of-plane terms
    kCalcNoSelectorMask = 0x0600,    // either bit without a selector makes the selector 0
    kCalcSelectorMask = 0xF000,      // non-bonded selector, (flags >> 12) & 15
    kCalcSkipTorsions = 0x10000,
    kCalcResortCells = 0x200000,  // cell-multipole method: re-sort the class lists without 0x0010
};

// calcG's answer when every term was evaluated.
constexpr int kCalcOk = 0;

// Status bits that calcG reports.
enum : int {
    kCalcPairsMoved = 1,     // atom pairs or groups changed class or cell
    kCalcClassesChanged = 2  // the class lists changed, or pairs moved between touching and near
};

// Evaluates the record's molecule at coords (nReduced reduced coordinates when the record has them, else
// 3n atom coordinates; count is nReduced). energy receives 30 components with the total in [0]; grad
// (may be null) one value per coordinate, kcal/mol/Å. The scalar Hessian arguments go to the block
// assembly only. status receives kCalcPairsMoved / kCalcClassesChanged. Ligand points that sit at their
// members' centroid are written back into coords. Returns kCalcOk, or the status of a non-bonded method that
// could not evaluate (the cell driver's 1 for a multipole method with a cut-off, 12 when memory ran out):
// the energy is then incomplete, and the caller ends its run with that status.
[[nodiscard]] int calcG(int count, double* coords, double* energy, double* grad, double* scalarValues,
                        const int32_t* scalarRowStart, const int32_t* scalarColumn, int* flags, int* status,
                        MmForceField* ff);

// dE/d ln s of the last evaluation at x (3n atom coordinates) under a uniform scaling s of the coordinates
// and the box, kcal/mol: Σ x·g over the terms that see the coordinates alone, and for those that also see
// the box (the periodic fragment pairs, the walls, the external field) the virial their routines accumulate.
// Its negative over 3V is the pressure of the potential.
double boxScalingVirial(const MmForceField& ff, const double* x);

// Expands r reduced coordinates into the first nAtoms atoms of full (symmetry images and ligand points
// included); ligand-point positions may be written back into reduced.
void copyReducedCoords(int r, double* reduced, int nAtoms, double* full, MmForceField* ff);
// Fills the reduced coordinates from the full ones.
void gatherClassCoords(const MmForceField* ff, const double* full, double* reduced);

}  // namespace zq::energy
