// Fixed-layout reports of the mechanics engine: force-field label, formula, atom table, term counts, energy
// components, minimiser cycles, convergence tests and Hessian blocks; and the energy-unit conversion.
#pragma once

#include <cstdint>

struct MmMolecule;
struct MmForceField;

namespace zq::molecule {

constexpr int kEnergyUnitLabelSize = 16;  // room for any unit label
constexpr int kFfLabelSize = 64;          // room for any force-field label

// Factors by which a report multiplies energies, gradients and lengths for the unit in flags2 bits
// 0x30000000, and the unit's label (kEnergyUnitLabelSize characters). Any output may be null.
void getEnergyUnitLabel(uint32_t flags2, double* energyFactor, double* gradientFactor, double* lengthFactor,
                        char* label);

// Label of the molecule's force field into buffer (kFfLabelSize characters); its first word goes to ffName.
// 0, or 1 for a code without a label.
int getFFLabel(MmMolecule* mol, char* buffer);

// Molecular formula (carbon, hydrogen, then the other elements by symbol); *length gets the smaller of the
// full text's length and size - 1.
void makeFormulaText(int atomCount, const int32_t* elements, char* buffer, int size, int* length);

void printAtomTable(const MmForceField* ff, const double* coords);
// Any of formalCharges, charges, vectors, groups and numbering may be null (no column).
void printAtomLines(int atomCount, const char* labels, int labelWidth, const int32_t* types,
                    const int32_t* elements, const double* coords, uint32_t flags, const int32_t* mobility,
                    const char* typeNames, const double* formalCharges, const double* charges,
                    const double* vectors, const int32_t* groups, const int32_t* numbering);

void printTermCounts(const MmForceField* ff);
void printEnergyComponents(const MmForceField* ff);

// One line of the minimiser's cycle table; energies in kcal/mol, gradients in kcal/mol/Å, steps in Å,
// angle measures in degrees.
struct MinimizerCycleLine {
    int cycle = 0;
    double energy = 0.0;
    double maxGradient = 0.0, meanGradient = 0.0;
    double maxStep = 0.0, meanStep = 0.0;
    double maxTorsion = 0.0, maxAngle = 0.0, meanAngle = 0.0, angleExtra = 0.0;
    double maxAbsStep = 0.0;
    int cgRestarts = 0, cgSecond = 0, cgInner = 0;
    double residualNorm = 0.0;
    double lineFraction = 0.0;  // shown as a percentage
    int lineCount = 0, lineCount2 = 0;
    int stepKind = 0;
    int tests[6] = {};  // non-zero: passed
    int extraCount = 0;
};
enum MinimizerLineKind : int { kCycleLine = 0, kCycleHeader = 1, kCycleSeparator = 2, kCycleHeaderOnly = 3 };
void printMinimizerCycle(int kind, int printLevel, const MinimizerCycleLine& line, uint32_t flags2);

// A charge for printing with three decimals: rounded to them first, so that a neutral molecule's sum just
// below zero prints 0.000 rather than -0.000.
double printedCharge(double charge);

// The seven convergence tests: values and limits in kcal/mol, Å and kcal/mol/Å.
void printConvergenceTests(int printLevel, const double values[7], const double limits[7], uint32_t flags2);

// Blocks of the sparse Hessian: block b (from 1) holds the atoms atoms[blockStart[b - 1] .. blockStart[b] -
// 1] (0-based atom numbers, its own atom first), so blockStart has blocks + 1 entries; values are packed
// block after block, row by row (x: 3 own + 3 per further atom, y: 2 + 3 per atom, z: 1 + 3 per atom).
void printBlockTable(int blocks, const double* values, const int32_t* blockStart, const int32_t* atoms);

}  // namespace zq::molecule
