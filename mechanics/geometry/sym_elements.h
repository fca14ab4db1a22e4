// Symmetry element tests, principal moment axes and the small geometry kit of the point-group search.
#pragma once

namespace zq::geometry {

// Conventions of the point-group code: coordinates are N points of three reals, atom after atom; atom
// classes are N integers (atoms map onto each other only within a class, and the classes weight the second
// moments); matrices are Mat3 in column order (vec_math.h).

// The working tolerance of every element test. One value per thread (thread_local): a search sets it when it
// starts, may raise it while orienting, and never sees the value of a search running in another thread.
double symTolerance();
void setSymTolerance(double tolerance);

// |a - b| <= tolerance·(1 + |a| + |b|)/2, with the thread's symTolerance or an explicit one.
bool nearlyEqual(double a, double b);
bool nearlyEqualTol(double a, double b, double tolerance);

// v := v/|v| and 1 when |v| >= 1e-14; otherwise v is left as it is and the result is -1.
int unitVector(double* v);
// out = (a x b)/|a x b| without a guard: parallel a and b give a non-finite vector that unitVector rejects.
void unitCross(double* out, const double* a, const double* b);
// The right-handed rotation by theta about the unit axis: p' = R·p turns p counterclockwise seen from the
// axis tip. The transpose of rotMatFromAxisAngle's matrix (rotations.h).
void axisAngleRotMat(double* r, double theta, const double* axis);
// X = A·B for 3x3 matrices in column order; X may be A or B.
void matMul3(const double* a, const double* b, double* x);

// centre = plain mean of the positions (no weights); every position has the centre subtracted.
void calcCentroid(int nAtoms, double* coords, double* centre);

// True when the operation carries every atom onto an atom of the same class within symTolerance. The
// partners need not be distinct; a molecule without atoms passes.
bool hasRotationAxis(int order, const double* axis, int nAtoms, const int* classes, const double* coords);
bool hasMirrorPlane(const double* normal, int nAtoms, const int* classes, const double* coords);
bool hasInversionCentre(int nAtoms, const int* classes, const double* coords);
// Rotation by pi/order about the axis followed by the reflection through the plane normal to it: the
// improper axis of order 2·order.
bool hasImproperAxis(int order, const double* axis, int nAtoms, const int* classes, const double* coords);

// Shapes of the class-weighted second-moment tensor.
enum TopType : int {
    kPlanarTop = -2,     // smallest moment zero
    kLinearTop = -1,     // two moments zero
    kAsymmetricTop = 0,  // three different moments
    kSymmetricTop = 1,   // two equal moments; the unique axis comes first
    kSphericalTop = 2,   // three equal moments
};

// Principal axes of the class-weighted second moments of centred coordinates (axes: three unit vectors, nine
// reals, largest moment first) and the top type.
int principalMomentAxes(int nAtoms, const int* classes, const double* coords, double* axes);

// Axis and angle (radians) of a 3x3 matrix and its scale; an improper matrix is decomposed as the negated
// proper one with pi added and the scale negated. The axis's largest component comes out positive.
void rotationAxisAngle(const double* m, double* axis, double& angle, double& scale);

}  // namespace zq::geometry
