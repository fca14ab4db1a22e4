// Soft box walls (r^-12 repulsion from each nearer wall, optional floor and inner walls) and the external
// field.
#include "mechanics/energy/walls.h"

#include <cmath>

namespace zq::energy {

namespace {

// Closer than this (Å) to a wall the wall's direction is meaningless and its energy overflows.
constexpr double kWallContact = 1e-10;
constexpr double kGatedFloorScale = 0.1;              // the cylinder-gated floor is a tenth of a wall
constexpr double kCylinderBand = 1.4142135623730951;  // the gate fades in between v and sqrt(2) v

// B / w^12 and its derivative over w as -Q / w^13.
struct WallPush {
    double e = 0.0;
    double dEdw = 0.0;
};

WallPush push(double B, double w) {
    WallPush p;
    if (std::fabs(w) < kWallContact) return p;
    const double w2 = w * w;
    const double w4 = w2 * w2;
    const double w12 = w4 * w4 * w4;
    p.e = B / w12;
    p.dEdw = -12.0 * p.e / w;
    return p;
}

}  // namespace

double wallAtomTerm(const double* x, double B, const WallSettings& walls, double* grad, double* virial) {
    const double v = 0.95 * walls.cylinderRadius;
    const double u = kCylinderBand * v;
    double e = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double q = x[axis];
        const double len = walls.box[axis];
        const double half = 0.5 * len;
        // Only the nearer wall of each axis: the one at +L/2 unless the atom is on the negative side.
        double w = half - q;
        if (w > half) w -= len;
        const WallPush outer = push(B, w);
        e += outer.e;
        grad[axis] -= outer.dEdw;   // dw/dq = -1
        *virial -= outer.dEdw * w;  // Q / w^12
        if (walls.wallType == 2) {
            const WallPush inner = push(B, half - walls.innerOffset[axis] - q);
            e += inner.e;
            grad[axis] -= inner.dEdw;
            *virial -= inner.dEdw * (half - q);  // the offset keeps its length
        }
        if (axis != 1) continue;
        if (walls.wallType == 1) {
            const WallPush floor = push(B, q);
            e += floor.e;
            grad[1] += floor.dEdw;
            *virial -= floor.dEdw * q;
        } else if (walls.wallType >= 3 && u > 0.0) {
            const double r2 = x[0] * x[0] + x[2] * x[2];
            const double v2 = v * v;
            const double u2 = u * u;
            if (r2 > v2) {
                // The gate t fades the floor in outside the cylinder; energy and force both carry it.
                double t = 1.0;
                double dtdr2 = 0.0;
                if (r2 < u2) {
                    const double m = (r2 - v2) / (u2 - v2);
                    t = m * m * (3.0 - 2.0 * m);
                    dtdr2 = 6.0 * m * (1.0 - m) / (u2 - v2);
                }
                const WallPush floor = push(kGatedFloorScale * B, q);
                e += t * floor.e;
                grad[1] += t * floor.dEdw;
                grad[0] += floor.e * dtdr2 * 2.0 * x[0];
                grad[2] += floor.e * dtdr2 * 2.0 * x[2];
            }
        }
    }
    return e;
}

double calcBoxWalls(const double* coords, double* grad, int nCoords, const WallSettings& walls,
                    const int32_t* vdwClass, const double* vdwRTable, int nVdwClasses, double* wallVirial,
                    double* atomEnergy) {
    *wallVirial = 0.0;
    if (walls.periodic) return 0.0;
    double sum = 0.0;
    const int n = nCoords / 3;
    for (int i = 0; i < n; ++i) {
        const int c = vdwClass[i];
        const double half = (vdwRTable[c + nVdwClasses * c] + walls.offset) * 0.5;
        const double h2 = half * half;
        const double h4 = h2 * h2;
        const double B = walls.strength * h4 * h4 * h4;
        double g[3] = {};
        const double e = wallAtomTerm(coords + 3 * i, B, walls, g, wallVirial);
        if (grad) {
            for (int a = 0; a < 3; ++a) grad[3 * i + a] += g[a];
        }
        if (atomEnergy) atomEnergy[i] += e;
        sum += e;
    }
    return sum;
}

double calcExternalField(const double* coords, double* grad, int nCoords, double strength, int kind,
                         double lz, const double* masses, const double* charges, double* atomEnergy) {
    if (kind != 1 && kind != 2) return 0.0;
    if (strength == 0.0) return 0.0;
    double sum = 0.0;
    const int n = nCoords / 3;
    for (int i = 0; i < n; ++i) {
        const double z = coords[3 * i + 2];
        const double c = (kind == 1 ? masses[i] : charges[i]) * strength;
        const double e = kind == 1 ? (z + 0.5 * lz) * c : z * c;
        if (grad) grad[3 * i + 2] += c;
        if (atomEnergy) atomEnergy[i] += e;
        sum += e;
    }
    return sum;
}

}  // namespace zq::energy
