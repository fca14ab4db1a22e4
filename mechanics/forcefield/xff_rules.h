// Parameter rules of the generic X force field: bond lengths by period row, angles, out-of-plane terms and
// torsions by geometry class, van der Waals pairs by element radius.
#pragma once

#include <cstdint>

namespace zq::forcefield {

constexpr double kXBondKUnit = 143.9325;            // kcal/mol/Å² per stored mdyn/Å
constexpr double kXAngleKUnit = 22.80813794361828;  // stored angle constant per kcal/mol/deg²
constexpr double kXDegToRad = 0.01745329252;
constexpr double kXRadToDeg = 57.295779512896175;
constexpr int kXVdwDummyMark = 7;

// Period row (1 to 6) of an element; elements above 86 count as row 6, element 0 and below as row 1.
int xPeriodRow(int atomicNumber);

// Reference single-bond length of two elements from the filled table; elements outside 1 .. 86 are
// clamped into it.
double xBondTableEntry(const double* xBondTable, int elementA, int elementB);

// Bond r0 (Å) and k (kcal/mol/Å², unstored) for atoms i and j (1-based).
void getXBondParams(int atomI, int atomJ, const int32_t* element, int classI, int classJ, int bondValue,
                    const double* coords, const double* xBondTable, double& r0, double& k);
// Van der Waals R* (Å) and well depth (kcal/mol); a dummy mark of 7 on either side gives no attraction.
void getXVdwPair(int elementA, int elementB, int dummyA, int dummyB, double& rStar, double& eps);
// theta0 (degrees) and k (kcal/mol/deg²) of an angle with the current angle theta (degrees).
void getXAngleParams(int elementI, int elementJ, int elementK, int classI, int classJ, int classK,
                     double theta, double& theta0, double& k, uint32_t molFlags);
// Out-of-plane constant (kcal/mol/Å²) of a centre and its three partners.
double getXOopParam(int elementI, int elementCentre, int elementK, int elementL, int classCentre);
// Fold and barrier (kcal/mol) of a torsion from the classes and the reference angles at j and k (degrees).
void getXTorsionParams(int classA, int classB, int classC, int classD, double angleJ, double angleK,
                       int bondValue, int& fold, double& barrier);

// Van der Waals radius (Å) of an element in the generic field; beyond the table the heaviest listed.
double xElementRadius(int atomicNumber);
// SYBYL type an untyped atom of this element starts from (32 for elements without one).
int sybylDefaultType(int atomicNumber);

}  // namespace zq::forcefield
