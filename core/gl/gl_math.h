// Vectors of three doubles and 4 x 4 matrices in OpenGL's column-major order (element = column * 4 + row).
#pragma once

double VectorLength(const double v[3]);
void VectorDifference(const double a[3], const double b[3], double out[3]);
double PointDistance(const double a[3], const double b[3]);
// Rotation by `angle` radians about the unit axis u (not normalised here). As a column-major matrix it turns
// the other way from glRotated(angle, u): it equals glRotated(-angle, u).
void RotationMatrix(double out[16], double angle, const double axis[3]);
void IdentityMatrix(double m[16]);
// m := m * translation, as glTranslated does to the current matrix.
void TranslateMatrix(double m[16], double x, double y, double z);
// m := m * b, as glMultMatrixd(b) does; b may be m.
void MultiplyMatrix(double m[16], const double b[16]);
