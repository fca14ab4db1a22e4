// Small vector and matrix helpers of the views' mouse code.
#include "core/gl/gl_math.h"

#include <algorithm>
#include <cmath>

// Plain arithmetic on the caller's arrays: the distance is the length of a difference, and the
// matrix functions either fill an array or multiply onto the one given.
double VectorLength(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

void VectorDifference(const double a[3], const double b[3], double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}

double PointDistance(const double a[3], const double b[3]) {
    double d[3];
    VectorDifference(a, b, d);
    return VectorLength(d);
}

void RotationMatrix(double out[16], double angle, const double u[3]) {
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    out[0] = c + t * u[0] * u[0];
    // Index 1 is column 0, row 1: a quarter turn about z gives out[1] = -1 and out[4] = 1, sending
    // +x to -y.
    out[1] = t * u[0] * u[1] - s * u[2];
    out[2] = t * u[0] * u[2] + s * u[1];
    out[3] = 0;
    out[4] = t * u[0] * u[1] + s * u[2];
    out[5] = c + t * u[1] * u[1];
    out[6] = t * u[1] * u[2] - s * u[0];
    out[7] = 0;
    out[8] = t * u[0] * u[2] - s * u[1];
    out[9] = t * u[1] * u[2] + s * u[0];
    out[10] = c + t * u[2] * u[2];
    out[11] = out[12] = out[13] = out[14] = 0;
    out[15] = 1;
}

void IdentityMatrix(double m[16]) {
    std::fill(m, m + 16, 0.0);
    m[0] = m[5] = m[10] = m[15] = 1;
}

void TranslateMatrix(double m[16], double x, double y, double z) {
    // Writes the last column from the first three, so no copy is needed.
    for (int i = 0; i < 4; ++i) m[12 + i] += x * m[i] + y * m[4 + i] + z * m[8 + i];
}

void MultiplyMatrix(double m[16], const double b[16]) {
    // Each sum reads the old m, so the product is built aside; writing into m would spoil later
    // sums.
    double out[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double sum = 0;
            for (int k = 0; k < 4; ++k) sum += b[i * 4 + k] * m[k * 4 + j];
            out[i * 4 + j] = sum;
        }
    std::copy(out, out + 16, m);
}
