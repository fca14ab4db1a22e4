// Angles, signed dihedrals and rotation matrices; float twins take sine, cosine and atan2 in double.
#include "mechanics/geometry/rotations.h"

#include <cmath>

#include "mechanics/geometry/vec_math.h"

namespace zq::geometry {

namespace {

// Unit arm from `from` to `to`; a zero arm stays zero.
void unitArm(const double* from, const double* to, double* out) {
    // The arm points away from `from`, so callers pass the shared atom first: a straight chain
    // p1-p2-p3 then gives opposite arms and an angle of pi, not 0.
    subVec3(to, from, out);
    normalizeVec3(out);
}
void unitArmF(const float* from, const float* to, float* out) {
    subVec3F(to, from, out);
    normalizeVec3F(out);
}

// Magnitude of the dihedral and the sign test shared by both precisions; `reversed` builds m = N2 × N1.
template <typename T, typename Arm, typename UnitCross, typename Cross, typename Len, typename Dot,
          typename Norm>
double dihedral(const T* p1, const T* p2, const T* p3, const T* p4, bool reversed, Arm arm,
                UnitCross unitCross, Cross crossOp, Len len, Dot dot, Norm norm) {
    T a[3], b[3], c[3], d[3], n1[3], n2[3], m[3];
    arm(p2, p1, a);
    arm(p2, p3, b);
    // Both normals take the outer atom's arm and the central bond, with the bond reversed for the
    // second one, so a cis arrangement gives parallel normals (0) and a trans one opposite normals
    // (pi).
    unitCross(a, b, n1);
    arm(p3, p2, c);
    arm(p3, p4, d);
    unitCross(c, d, n2);
    // Swapping the factors negates m but keeps its length, so only the sign of the result changes.
    // For p1 (1,0,0), p2 (0,0,0), p3 (0,0,1), p4 (0,1,1): n1 = (0,-1,0), n2 = (1,0,0), and n1 × n2
    // = (0,0,1) lies along b, giving +pi/2; reversed gives -pi/2.
    if (reversed) {
        crossOp(n2, n1, m);
    } else {
        crossOp(n1, n2, m);
    }
    // The length of m is the sine term, so it must be read before norm(m) rescales m. The
    // magnitude lies in [0, pi].
    const double phi = std::atan2(static_cast<double>(len(m)), static_cast<double>(dot(n1, n2)));
    norm(m);
    // When m is exactly zero (planar cis or trans) the dot product is not negative, so 0 or pi
    // comes back with a plus sign in both forms.
    return dot(b, m) < 0 ? -phi : phi;
}

// The nine values of the axis-angle table, index 3c + r.
template <typename T>
void axisAngle3(T* out, T c, T s, const T* axis) {
    const T x = axis[0], y = axis[1], z = axis[2];
    const T t = T(1) - c;
    // The axis must have unit length, otherwise the columns are not orthonormal. With the axis on
    // z and theta = pi/2, column 0 becomes (0,-1,0): x turns to -y, the opposite sense to
    // principalRotation.
    out[0] = c + x * x * t;
    out[1] = x * y * t - z * s;
    out[2] = x * z * t + y * s;
    out[3] = x * y * t + z * s;
    out[4] = c + y * y * t;
    out[5] = y * z * t - x * s;
    out[6] = x * z * t - y * s;
    out[7] = y * z * t + x * s;
    out[8] = c + z * z * t;
}

template <typename T>
void embed3In4(const T* m3, T* out) {
    // The column stride changes from 3 to 4, so the block is copied by column and the rest stays
    // zero but for the corner; m3 and out must not overlap.
    for (int i = 0; i < 16; ++i) out[i] = T(0);
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) out[4 * c + r] = m3[3 * c + r];
    }
    out[15] = T(1);
}

// Right-handed rotation by +theta about a principal axis into a dim x dim matrix (3 or 4).
template <typename T>
void principalRotation(T* out, T c, T s, int axisCode, int dim) {
    for (int i = 0; i < dim * dim; ++i) out[i] = T(0);
    // The identity is complete before the axis is chosen, so an unknown code can simply return,
    // and the fixed axis (with the fourth diagonal element when dim is 4) already holds its 1.
    for (int i = 0; i < dim; ++i) out[dim * i + i] = T(1);
    int i1, i2;  // the two coordinates that turn, i1 into i2
    switch (axisCode) {
        case kAxisX:
            i1 = 1, i2 = 2;
            break;
        case kAxisY:
            // The pairs follow the cyclic order x, y, z, so about y it is z that turns into x;
            // swapping the two would reverse the rotation.
            i1 = 2, i2 = 0;
            break;
        case kAxisZ:
            i1 = 0, i2 = 1;
            break;
        default:
            return;
    }
    out[dim * i1 + i1] = c;
    out[dim * i2 + i2] = c;
    // For z and theta = pi/2, column 0 becomes (0,1,0), so x turns to y.
    out[dim * i1 + i2] = s;   // row i2, column i1
    out[dim * i2 + i1] = -s;  // row i1, column i2
}

}  // namespace

double vecAngle(const double* a, const double* b) {
    double n[3];
    crossVec3(a, b, n);
    // Both arguments carry the factor |a||b|, which cancels: (2,0,0) and (0,3,0) give atan2(6, 0)
    // = pi/2. Unlike an arccosine, this stays accurate near 0 and pi.
    return std::atan2(lengthVec3(n), dotVec3(a, b));
}

float vecAngleF(const float* a, const float* b) {
    float n[3];
    crossVec3F(a, b, n);
    // The cast selects the double atan2, and only its result is rounded to float.
    return static_cast<float>(std::atan2(static_cast<double>(lengthVec3F(n)), dotVec3F(a, b)));
}

double unitVecAngle(const double* a, const double* b) {
    double ua[3] = {a[0], a[1], a[2]};
    double ub[3] = {b[0], b[1], b[2]};
    normalizeVec3(ua);
    normalizeVec3(ub);
    return vecAngle(ua, ub);
}

float unitVecAngleF(const float* a, const float* b) {
    float ua[3] = {a[0], a[1], a[2]};
    float ub[3] = {b[0], b[1], b[2]};
    normalizeVec3F(ua);
    normalizeVec3F(ub);
    return vecAngleF(ua, ub);
}

double getAngle(const double* p1, const double* p2, const double* p3) {
    double u[3], v[3];
    unitArm(p2, p1, u);
    unitArm(p2, p3, v);
    return unitVecAngle(u, v);
}

float getAngleF(const float* p1, const float* p2, const float* p3) {
    float u[3], v[3];
    unitArmF(p2, p1, u);
    unitArmF(p2, p3, v);
    return unitVecAngleF(u, v);
}

double* getAngleOut(const double* p1, const double* p2, const double* p3, double* out) {
    *out = getAngle(p1, p2, p3);
    return out;
}

double getDihedral(const double* p1, const double* p2, const double* p3, const double* p4) {
    return dihedral(p1, p2, p3, p4, false, unitArm, unitCrossVec3, crossVec3, lengthVec3, dotVec3,
                    normalizeVec3);
}

double* getDihedralOut(const double* p1, const double* p2, const double* p3, const double* p4, double* out) {
    *out = getDihedral(p1, p2, p3, p4);
    return out;
}

float getDihedralF(const float* p1, const float* p2, const float* p3, const float* p4) {
    // m = N2 × N1 here, so the sign is opposite to getDihedral; its callers are written for that.
    return static_cast<float>(dihedral(p1, p2, p3, p4, true, unitArmF, unitCrossVec3F, crossVec3F,
                                       lengthVec3F, dotVec3F, normalizeVec3F));
}

void rotMatFromAxisAngle(double* out, double theta, const double* axis) {
    axisAngle3(out, std::cos(theta), std::sin(theta), axis);
}

void rotMatFromAxisAngleF(float* out, float theta, const float* axis) {
    // Widening first selects the double cosine and sine, each rounded to float once.
    const double angle = theta;
    axisAngle3(out, static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), axis);
}

void rotMat4FromAxisAngle(double* out, double theta, const double* axis) {
    double m3[9];
    rotMatFromAxisAngle(m3, theta, axis);
    embed3In4(m3, out);
}

void rotMat4FromAxisAngleF(float* out, float theta, const float* axis) {
    float m3[9];
    rotMatFromAxisAngleF(m3, theta, axis);
    embed3In4(m3, out);
}

// For the same theta this turns the opposite way to rotMatFromAxisAngle about the same axis, so
// exchanging the two needs a change of sign.
void rotMat3ByAxis(double* out, double theta, int axisCode) {
    principalRotation(out, std::cos(theta), std::sin(theta), axisCode, 3);
}

void rotMat3ByAxisF(float* out, float theta, int axisCode) {
    const double angle = theta;
    principalRotation(out, static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), axisCode,
                      3);
}

void rotMat4Axis(double* out, double theta, int axisCode) {
    // With dim 4 all 16 elements of out are written.
    principalRotation(out, std::cos(theta), std::sin(theta), axisCode, 4);
}

void rotMat4AxisF(float* out, float theta, int axisCode) {
    const double angle = theta;
    principalRotation(out, static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), axisCode,
                      4);
}

}  // namespace zq::geometry
