// Fixed-size vector and matrix operations on 3-vectors, 4-vectors, 3x3 and 4x4 matrices, in both precisions.
#pragma once

#include <cstdint>

namespace zq::geometry {

// Layouts: a Vec3 is x, y, z; a Vec4 adds w. Matrices are stored column after column: row r, column c sits
// at 3c + r (Mat3) or 4c + r (Mat4); a 4x4 transform keeps its translation at 12..14. Every operation takes
// the address of the first component, so it works inside a coordinate array (atom i at 3i..3i+2).
using Vec3 = double[3];
using Vec4 = double[4];
using Mat3 = double[9];
using Mat4 = double[16];
using Vec3F = float[3];
using Vec4F = float[4];
using Mat3F = float[9];
using Mat4F = float[16];

// Thresholds of the guarded normalisation, absolute.
constexpr double kNormRescaleAbove = 1000.0;  // largest component above this: scale it to 1 first
constexpr double kNormMinLength = 1e-12;      // shorter than this: the vector becomes zero

// --- Vectors -------------------------------------------------------------------------------------------

double lengthVec3(const double* v);
float lengthVec3F(const float* v);
double sqLengthVec3(const double* v);
double sqLengthVec3F(const float* v);  // summed in double

// Guarded normalisation in place; 1 when v is now a unit vector, 0 when it was (or became) zero.
int normalizeVec3(double* v);
int normalizeVec3F(float* v);
// The same over x, y, z, with w scaled and divided along (a plane's offset follows its normal).
int normalizeVec4(double* v);
int normalizeVec4F(float* v);
// No rescaling: divides by the length when minLength <= length, else zeroes v and returns 0.
int normalizeVec3Min(double* v, double minLength);
int normalizeVec3MinF(float* v, float minLength);

// out = a x b; out must not be a or b.
void crossVec3(const double* a, const double* b, double* out);
void crossVec3F(const float* a, const float* b, float* out);
// out = a x b normalised with the guard; returns the normalisation's result. out must not be a or b.
int unitCrossVec3(const double* a, const double* b, double* out);
int unitCrossVec3F(const float* a, const float* b, float* out);

double dotVec3(const double* a, const double* b);
double dotVec3F(const float* a, const float* b);  // accumulated in double

// out may be a or b (or v).
void addVec3(const double* a, const double* b, double* out);
void addVec3F(const float* a, const float* b, float* out);
void subVec3(const double* a, const double* b, double* out);  // out = a - b
void subVec3F(const float* a, const float* b, float* out);
void scaleVec3(double s, const double* v, double* out);
void scaleVec3F(float s, const float* v, float* out);
void negateVec3(double* v);
void negateVec3F(float* v);

double getDistance(const double* p, const double* q);
float getDistanceF(const float* p, const float* q);
double sqDistance(const double* p, const double* q);
float sqDistanceF(const float* p, const float* q);

// Signed distance of p from the plane through q with the given normal (not changed); zero normal gives 0.
double planeDistance(const double* p, const double* q, const double* normal);
float planeDistanceF(const float* p, const float* q, const float* normal);

// A unit vector perpendicular to v; returns 0 (out zero) when v is zero.
int perpVec3(const double* v, double* out);
int perpVec3F(const float* v, float* out);

// Segment p (t = 0) to q (t = 1) against the inclusive box: 1 when both ends are inside, -t when it enters
// through the first accepted face, +t when it leaves there, 0 when it meets no face.
double clipSegmentBox(const double* p, const double* q, double xmin, double xmax, double ymin, double ymax,
                      double zmin, double zmax);

// --- Matrices ------------------------------------------------------------------------------------------

void copyMat3(double* target, const double* source);
void copyMat3F(float* target, const float* source);
void copyMat4(double* target, const double* source);
void copyMat4F(float* target, const float* source);
void mat3ToFloat(const double* source, float* target);
void mat3ToDouble(const float* source, double* target);
void mat4ToFloat(const double* source, float* target);
void mat4ToDouble(const float* source, double* target);

// target = source transposed; source and target may be the same matrix.
void transposeMat3(const double* source, double* target);
void transposeMat3F(const float* source, float* target);
void transposeMat4(const double* source, double* target);
void transposeMat4F(const float* source, float* target);

void identityMat4(double* m);
void identityMat4F(float* m);

// out = B·A in column order (out[3i + j] = sum_k A[3i + k]·B[3k + j]); out distinct from A and B.
void productMat3(const double* a, const double* b, double* out);
void productMat3F(const float* a, const float* b, float* out);
void productMat4(const double* a, const double* b, double* out);
void productMat4F(const float* a, const float* b, float* out);
// As productMat4 with A narrowed to float and the sums kept in float.
void productMat4DF(const double* a, const float* b, float* out);

// P = P·Q in column order (Q acts first); Q may be P.
void mulMat4(double* p, const double* q);
void mulMat4F(float* p, const float* q);

// out = M·v; out may be v.
void mulMat3Vec3(const double* v, const double* m, double* out);
void mulMat3Vec3F(const float* v, const float* m, float* out);

// out = M·(p, 1) divided by its w; out may be p.
void transformPoint(const double* p, const double* m, double* out);
void transformPointF(const float* p, const float* m, float* out);
// The same with p's own w; out's w is set to 1. out may be p.
void transformVec4(const double* p, const double* m, double* out);
void transformVec4F(const float* p, const float* m, float* out);

// M = M·T(a, b, c) and M = M·S(a, b, c).
void translateMat4(double* m, double a, double b, double c);
void translateMat4F(float* m, float a, float b, float c);
void scaleMat4(double* m, double a, double b, double c);
void scaleMat4F(float* m, float a, float b, float c);

// Window transform with the fixed depth range +-16776192 (2^24 - 1024).
void viewportMat4(double* m, int x, int y, int width, int height);

// --- Byte order (no alignment needed) ------------------------------------------------------------------

void swapBytes16(void* bytes);
void swapBytes32(void* bytes);
void swapBytes64(void* bytes);
void copySwap32(const void* source, void* target);  // target[i] = source[3 - i]
void copySwap64(const void* source, void* target);  // target[i] = source[7 - i]
void writeBE32(uint32_t value, void* target);       // most significant byte first
void writeBE64(uint64_t value, void* target);

}  // namespace zq::geometry
