// Angles, signed dihedrals and rotation matrices on the vector conventions of vec_math.h.
#pragma once

#include "mechanics/geometry/units.h"

namespace zq::geometry {

// Angles are radians throughout. Callers that print degrees use one of these factors.
using zq::units::kDegPerRad;
using zq::units::kDegPerRadShort;

// Principal-axis codes: the lower-case letters; any other code gives the identity.
enum : int { kAxisX = 120, kAxisY = 121, kAxisZ = 122 };

// atan2(|a x b|, a·b) in [0, pi]; the vectors are used as they are.
double vecAngle(const double* a, const double* b);
float vecAngleF(const float* a, const float* b);
// The same on copies normalised with the guard.
double unitVecAngle(const double* a, const double* b);
float unitVecAngleF(const float* a, const float* b);

// Angle at p2 between p2->p1 and p2->p3, in [0, pi].
double getAngle(const double* p1, const double* p2, const double* p3);
float getAngleF(const float* p1, const float* p2, const float* p3);
double* getAngleOut(const double* p1, const double* p2, const double* p3, double* out);

// Signed dihedral p1-p2-p3-p4 about p2-p3, in [-pi, pi]: positive when, looking from p2 to p3, p2-p1 turns
// clockwise to eclipse p3-p4. The float form returns the opposite sign (its callers expect that).
double getDihedral(const double* p1, const double* p2, const double* p3, const double* p4);
double* getDihedralOut(const double* p1, const double* p2, const double* p3, const double* p4, double* out);
float getDihedralF(const float* p1, const float* p2, const float* p3, const float* p4);

// Rotation by -theta about the unit axis (not normalised here): mulMat3Vec3 turns a vector clockwise by
// theta as seen from the axis tip. The conformer moves rely on this sense.
void rotMatFromAxisAngle(double* out, double theta, const double* axis);
void rotMatFromAxisAngleF(float* out, float theta, const float* axis);
// The same 3x3 in the upper-left block of a 4x4 without translation.
void rotMat4FromAxisAngle(double* out, double theta, const double* axis);
void rotMat4FromAxisAngleF(float* out, float theta, const float* axis);

// Right-handed rotation by +theta about x, y or z (kAxisX..kAxisZ); every element is written.
void rotMat3ByAxis(double* out, double theta, int axisCode);
void rotMat3ByAxisF(float* out, float theta, int axisCode);
void rotMat4Axis(double* out, double theta, int axisCode);
void rotMat4AxisF(float* out, float theta, int axisCode);

}  // namespace zq::geometry
