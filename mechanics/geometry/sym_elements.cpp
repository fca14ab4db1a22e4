// Symmetry element tests, principal moment axes and the small geometry kit of the point-group search.
#include "mechanics/geometry/sym_elements.h"

#include <cmath>
#include <utility>

#include "mechanics/geometry/rotations.h"
#include "mechanics/geometry/sym_eigen.h"
#include "mechanics/geometry/units.h"
#include "mechanics/geometry/vec_math.h"

namespace zq::geometry {

namespace {

// The working tolerance of the element tests: per thread, so concurrent searches never share it.
thread_local double tlSymTolerance = 1e-4;

// The element tests use these shortened constants (not kPi), so that the search decides as it always has.
using zq::units::kPi;
using zq::units::kPiShort;
using zq::units::kTwoPiShort;

// True when some atom of class cls lies at p within symTolerance, component by component.
bool hasPartner(const double* p, int cls, int nAtoms, const int* classes, const double* coords) {
    for (int j = 0; j < nAtoms; ++j) {
        const double* q = coords + 3 * j;
        if (classes[j] == cls && nearlyEqual(p[0], q[0]) && nearlyEqual(p[1], q[1]) &&
            nearlyEqual(p[2], q[2])) {
            return true;
        }
    }
    return false;
}

// Every atom's image (made by image(p, out)) must meet an atom of its class.
template <typename Image>
bool mapsOntoItself(Image image, int nAtoms, const int* classes, const double* coords) {
    for (int i = 0; i < nAtoms; ++i) {
        double p[3];
        image(coords + 3 * i, p);
        if (!hasPartner(p, classes[i], nAtoms, classes, coords)) return false;
    }
    return true;
}

// Element (row, column), both from 1, of a column-order 3x3 matrix.
double elem(const double* m, int row, int col) {
    return m[3 * (col - 1) + (row - 1)];
}

// One decomposition attempt; false when the axis is zero or not of unit length (an improper matrix).
bool decomposeRotation(const double* m, double* axis, double& angle) {
    const double s = std::sqrt(elem(m, 1, 1) * elem(m, 1, 1) + elem(m, 1, 2) * elem(m, 1, 2) +
                               elem(m, 1, 3) * elem(m, 1, 3));
    axis[0] = axis[1] = axis[2] = 0.0;
    angle = 0.0;
    if (s == 0.0) return false;
    const double cosT = ((elem(m, 1, 1) + elem(m, 2, 2) + elem(m, 3, 3)) / s - 1.0) / 2.0;
    double theta;
    if (cosT * cosT + 1e-10 > 1.0) {
        theta = cosT > 0.0 ? 0.0 : kPi;
    } else {
        theta = std::acos(cosT);
    }
    if (theta < 1e-4) {
        axis[2] = 1.0;
        return true;
    }
    angle = theta;
    if (theta > kPi - 0.1) {
        // Near a half turn the antisymmetric part vanishes: magnitudes from the diagonal, signs from the
        // pattern that rebuilds the off-diagonal elements best.
        double mag[3];
        for (int i = 0; i < 3; ++i)
            mag[i] = std::sqrt(std::fabs(elem(m, i + 1, i + 1) / s - cosT) / (1.0 - cosT));
        double bestMiss = HUGE_VAL;
        for (int pattern = 0; pattern < 8; ++pattern) {
            double trial[3];
            for (int i = 0; i < 3; ++i) trial[i] = (pattern >> i) & 1 ? -mag[i] : mag[i];
            double rebuilt[9];
            rotMatFromAxisAngle(rebuilt, theta, trial);
            double miss = 0.0;
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) {
                    if (r != c) miss += std::fabs(rebuilt[3 * c + r] * s - m[3 * c + r]);
                }
            }
            if (miss < bestMiss) {
                bestMiss = miss;
                for (int i = 0; i < 3; ++i) axis[i] = trial[i];
            }
        }
    } else {
        const double d = 2.0 * s * std::sin(theta);
        axis[0] = (elem(m, 2, 3) - elem(m, 3, 2)) / d;
        axis[1] = (elem(m, 3, 1) - elem(m, 1, 3)) / d;
        axis[2] = (elem(m, 1, 2) - elem(m, 2, 1)) / d;
    }
    double big = std::fmax(std::fabs(axis[0]), std::fmax(std::fabs(axis[1]), std::fabs(axis[2])));
    if (big > 1000.0) {
        for (int i = 0; i < 3; ++i) axis[i] /= big;
        big = 1.0;
    }
    if (big < 1e-12) {
        axis[0] = axis[1] = axis[2] = 0.0;
        return false;
    }
    return std::fabs(lengthVec3(axis) - 1.0) <= 1e-6;
}

}  // namespace

double symTolerance() {
    return tlSymTolerance;
}

void setSymTolerance(double tolerance) {
    tlSymTolerance = tolerance;
}

bool nearlyEqual(double a, double b) {
    return nearlyEqualTol(a, b, tlSymTolerance);
}

bool nearlyEqualTol(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * (1.0 + std::fabs(a) + std::fabs(b)) * 0.5;
}

int unitVector(double* v) {
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(len >= 1e-14)) return -1;
    for (int i = 0; i < 3; ++i) v[i] /= len;
    return 1;
}

void unitCross(double* out, const double* a, const double* b) {
    double c[3];
    crossVec3(a, b, c);
    const double len = lengthVec3(c);
    for (int i = 0; i < 3; ++i) out[i] = c[i] / len;
}

void axisAngleRotMat(double* r, double theta, const double* axis) {
    rotMatFromAxisAngle(r, -theta, axis);
}

void matMul3(const double* a, const double* b, double* x) {
    double out[9];
    productMat3(b, a, out);  // productMat3 forms its second argument times its first
    copyMat3(x, out);
}

void calcCentroid(int nAtoms, double* coords, double* centre) {
    centre[0] = centre[1] = centre[2] = 0.0;
    if (nAtoms <= 0) return;
    for (int i = 0; i < nAtoms; ++i) {
        for (int k = 0; k < 3; ++k) centre[k] += coords[3 * i + k];
    }
    for (int k = 0; k < 3; ++k) centre[k] /= nAtoms;
    for (int i = 0; i < nAtoms; ++i) {
        for (int k = 0; k < 3; ++k) coords[3 * i + k] -= centre[k];
    }
}

bool hasRotationAxis(int order, const double* axis, int nAtoms, const int* classes, const double* coords) {
    double r[9];
    axisAngleRotMat(r, kTwoPiShort / order, axis);
    return mapsOntoItself([&](const double* p, double* out) { mulMat3Vec3(p, r, out); }, nAtoms, classes,
                          coords);
}

bool hasMirrorPlane(const double* normal, int nAtoms, const int* classes, const double* coords) {
    return mapsOntoItself(
        [&](const double* p, double* out) {
            const double d = 2.0 * dotVec3(p, normal);
            for (int k = 0; k < 3; ++k) out[k] = p[k] - d * normal[k];
        },
        nAtoms, classes, coords);
}

bool hasInversionCentre(int nAtoms, const int* classes, const double* coords) {
    return mapsOntoItself(
        [](const double* p, double* out) {
            for (int k = 0; k < 3; ++k) out[k] = -p[k];
        },
        nAtoms, classes, coords);
}

bool hasImproperAxis(int order, const double* axis, int nAtoms, const int* classes, const double* coords) {
    double r[9];
    axisAngleRotMat(r, kPiShort / order, axis);
    return mapsOntoItself(
        [&](const double* p, double* out) {
            double q[3];
            mulMat3Vec3(p, r, q);
            const double d = 2.0 * dotVec3(q, axis);
            for (int k = 0; k < 3; ++k) out[k] = q[k] - d * axis[k];
        },
        nAtoms, classes, coords);
}

int principalMomentAxes(int nAtoms, const int* classes, const double* coords, double* axes) {
    double t[9] = {};
    for (int i = 0; i < nAtoms; ++i) {
        const double* p = coords + 3 * i;
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) t[3 * b + a] += classes[i] * p[a] * p[b];
        }
    }
    // A private workspace keeps the solve off any cache that other threads might use.
    const int three = 3;
    double lambda[3];
    double work[symEigenBlockSize(3)];
    symEigenBlock(&three, t, lambda, work);

    double vec[3][3];
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) vec[k][i] = t[3 * k + i];
    }
    auto exchange = [&](int i, int j) {
        std::swap(lambda[i], lambda[j]);
        for (int k = 0; k < 3; ++k) std::swap(vec[i][k], vec[j][k]);
    };
    // Largest first, by the three compare-exchanges of the original search.
    if (lambda[1] < lambda[2]) exchange(1, 2);
    if (lambda[0] < lambda[1]) exchange(0, 1);
    if (lambda[1] < lambda[2]) exchange(1, 2);

    const bool f23 = nearlyEqual(lambda[1], lambda[2]);
    const bool f13 = nearlyEqual(lambda[0], lambda[2]);
    const bool f12 = nearlyEqual(lambda[0], lambda[1]);
    int top = (f13 ? 1 : 0) + (f12 ? 1 : 0);
    if (top != kSphericalTop) {
        if (top == kSymmetricTop) {
            // The unique axis of a symmetric top goes first.
            if (f13) exchange(0, 1);
            if (f12) exchange(0, 2);
        }
        if (nearlyEqual(lambda[2], 0.0)) top = kPlanarTop;
        if (f23) {
            top = kSymmetricTop;
            if (nearlyEqual(lambda[1], 0.0)) top = kLinearTop;
        }
    }
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) axes[3 * k + i] = vec[k][i];
    }
    return top;
}

void rotationAxisAngle(const double* m, double* axis, double& angle, double& scale) {
    scale = std::sqrt(elem(m, 1, 1) * elem(m, 1, 1) + elem(m, 1, 2) * elem(m, 1, 2) +
                      elem(m, 1, 3) * elem(m, 1, 3));
    if (!decomposeRotation(m, axis, angle)) {
        // An improper matrix: decompose its negation, which is proper.
        double neg[9];
        for (int k = 0; k < 9; ++k) neg[k] = -m[k];
        decomposeRotation(neg, axis, angle);
        angle += kPi;
        if (std::fabs(angle - 2.0 * kPi) <= 1e-10) angle = 0.0;
        scale = -scale;
    }
    int big = 0;
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(axis[i]) > std::fabs(axis[big])) big = i;
    }
    if (axis[big] < 0.0) {
        for (int i = 0; i < 3; ++i) axis[i] = -axis[i];
        angle = -angle;
    }
    if (angle > kPi) angle -= 2.0 * kPi;
    if (angle > -kPi - 0.001 && angle < -kPi + 1e-6) angle = kPi;
}

}  // namespace zq::geometry
