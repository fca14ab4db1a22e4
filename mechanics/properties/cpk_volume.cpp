// CPK volume and area of the union of atom spheres. Each atom owns the part of its ball on its side of the
// radical planes it shares with the spheres it overlaps; these shares tile the union. The exposed area of
// a sphere comes from the exact arc-boundary routine of the solvation code, the volume of its share from the
// divergence theorem: one third of r times the exposed area plus, per plane, its signed distance times the
// area of the flat face (the plane's disk clipped by the atom's other planes).
#include "mechanics/properties/cpk_volume.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "mechanics/energy/exposed_area.h"
#include "mechanics/geometry/units.h"
#include "runtime/messages.h"
#include "runtime/vdw_radii.h"

namespace zq::properties {

namespace {

using zq::units::kPi;
constexpr double kEps = 1e-8;
constexpr double kRetryStep = 0.001;  // Å added to a degenerate atom's radius
constexpr int kMaxTries = 6;
// Candidates are found once; the margin covers the largest enlargement of both radii.
constexpr double kCandidateMargin = 2 * kMaxTries * kRetryStep + 0.01;

// Degenerate reports forced by the tests of the retry path, for this thread's computations.
thread_local int t_forcedAtom = -1;
thread_local int t_forcedReports = 0;

bool forcedDegenerate(int atom) {
    if (atom != t_forcedAtom || t_forcedReports <= 0) return false;
    --t_forcedReports;
    return true;
}

struct P2 {
    double a, b;
};

double cross2(const P2& p, const P2& q) { return p.a * q.b - p.b * q.a; }
double angle2(const P2& p, const P2& q) { return std::atan2(cross2(p, q), p.a * q.a + p.b * q.b); }

// Signed area of the disk of radius r about the origin within the triangle (origin, p, q).
double diskTriangleArea(const P2& p, const P2& q, double r) {
    const double r2 = r * r;
    const P2 d{q.a - p.a, q.b - p.b};
    const double A = d.a * d.a + d.b * d.b;
    if (A <= 0) return 0.0;
    const double pp = p.a * p.a + p.b * p.b, qq = q.a * q.a + q.b * q.b;
    if (pp <= r2 && qq <= r2) return cross2(p, q) / 2;
    const double B = p.a * d.a + p.b * d.b, C = pp - r2;
    const double disc = B * B - A * C;
    if (disc <= 0) return r2 * angle2(p, q) / 2;
    const double s = std::sqrt(disc);
    const double t1 = (-B - s) / A, t2 = (-B + s) / A;
    if (t2 <= 0 || t1 >= 1) return r2 * angle2(p, q) / 2;
    const double u1 = std::max(t1, 0.0), u2 = std::min(t2, 1.0);
    const P2 p1{p.a + d.a * u1, p.b + d.b * u1}, p2{p.a + d.a * u2, p.b + d.b * u2};
    return r2 * angle2(p, p1) / 2 + cross2(p1, p2) / 2 + r2 * angle2(p2, q) / 2;
}

// Keeps the part of the convex polygon where alpha * a + beta * b <= c.
void clipPolygon(std::vector<P2>& poly, std::vector<P2>& out, double a, double b, double c) {
    out.clear();
    const size_t n = poly.size();
    for (size_t k = 0; k < n; ++k) {
        const P2& p = poly[k];
        const P2& q = poly[(k + 1) % n];
        const double fp = a * p.a + b * p.b - c, fq = a * q.a + b * q.b - c;
        if (fp <= 0) out.push_back(p);
        if ((fp < 0 && fq > 0) || (fp > 0 && fq < 0)) {
            const double s = fp / (fp - fq);
            out.push_back({p.a + s * (q.a - p.a), p.b + s * (q.b - p.b)});
        }
    }
    poly.swap(out);
}

struct Plane {
    double ux, uy, uz;  // unit normal towards the partner
    double t;           // signed distance from the atom's centre
    double rho2;        // squared radius of the circle of intersection
};

double dist2(const CpkAtoms& s, int i, int k) {
    const double dx = s.x[k] - s.x[i], dy = s.y[k] - s.y[i], dz = s.z[k] - s.z[i];
    return dx * dx + dy * dy + dz * dz;
}

// True when atom i lies inside (or on) another sphere that keeps it: the larger one, or of equal spheres at
// one centre the earlier.
bool isBuried(const CpkAtoms& s, int i) {
    const double ri = s.r[i];
    for (int e = s.start[i]; e < s.start[i + 1]; ++e) {
        const int k = s.near[e];
        const double rk = s.r[k];
        if (rk <= 0) continue;
        const double d2 = dist2(s, i, k);
        if (d2 - (ri + rk) * (ri + rk) >= -kEps) continue;
        if (d2 - (rk - ri) * (rk - ri) >= kEps) continue;
        if (k > i ? rk > ri : rk >= ri) return true;
    }
    return false;
}

}  // namespace

void findCpkCandidates(CpkAtoms& s) {
    const int n = static_cast<int>(s.r.size());
    s.start.assign(static_cast<size_t>(n) + 1, 0);
    s.near.clear();
    // Sorting along x keeps the search near linear for molecules; pairs are checked exactly below.
    std::vector<int> order(static_cast<size_t>(n));
    for (int a = 0; a < n; ++a) order[a] = a;
    std::sort(order.begin(), order.end(), [&](int p, int q) { return s.x[p] < s.x[q]; });
    double rMax = 0;
    for (double r : s.r) rMax = std::max(rMax, r);
    std::vector<std::vector<int>> lists(static_cast<size_t>(n));
    for (int p = 0; p < n; ++p) {
        const int i = order[p];
        if (s.r[i] <= 0) continue;
        for (int q = p + 1; q < n; ++q) {
            const int k = order[q];
            if (s.x[k] - s.x[i] > s.r[i] + rMax + kCandidateMargin) break;
            if (s.r[k] <= 0) continue;
            const double reach = s.r[i] + s.r[k] + kCandidateMargin;
            if (dist2(s, i, k) < reach * reach) {
                lists[i].push_back(k);
                lists[k].push_back(i);
            }
        }
    }
    for (int a = 0; a < n; ++a) {
        std::sort(lists[a].begin(), lists[a].end());
        s.start[a + 1] = s.start[a] + static_cast<int>(lists[a].size());
        s.near.insert(s.near.end(), lists[a].begin(), lists[a].end());
    }
}

bool cpkAtomKernel(const CpkAtoms& s, int i, double& atomArea, double& atomVolume) {
    const double ri = s.r[i];
    if (ri <= 0 || isBuried(s, i)) {
        atomArea = atomVolume = 0.0;
        return true;
    }
    std::vector<Plane> planes;
    std::vector<double> centres, radii;
    for (int e = s.start[i]; e < s.start[i + 1]; ++e) {
        const int k = s.near[e];
        const double rk = s.r[k];
        const double d2 = dist2(s, i, k);
        if (d2 - (ri + rk) * (ri + rk) >= -kEps) continue;  // apart or touching
        if (isBuried(s, k)) continue;                        // takes no part in the union
        const double d = std::sqrt(d2);
        const double t = (d2 + ri * ri - rk * rk) / (2 * d);
        planes.push_back({(s.x[k] - s.x[i]) / d, (s.y[k] - s.y[i]) / d, (s.z[k] - s.z[i]) / d, t,
                          std::max(ri * ri - t * t, 0.0)});
        centres.insert(centres.end(), {s.x[k], s.y[k], s.z[k]});
        radii.push_back(rk);
    }
    const double sphereArea = 4 * kPi * ri * ri;
    if (planes.empty()) {
        atomArea = sphereArea;
        atomVolume = sphereArea * ri / 3;
        return true;
    }

    double radius = ri;
    const double centre[3] = {s.x[i], s.y[i], s.z[i]};
    const long double unitArea = zq::energy::sphereExposedArea(centres.data(), static_cast<int>(planes.size()), 3,
                                                               radii.data(), radius, centre);
    const double area = static_cast<double>(unitArea * zq::energy::kInvStoredFourPi) * sphereArea;

    // Flat faces: each plane's disk clipped by the other planes, in the plane's own coordinates.
    double faceTerm = 0.0;
    std::vector<P2> poly, scratch;
    for (size_t p = 0; p < planes.size(); ++p) {
        const Plane& P = planes[p];
        const double rho = std::sqrt(P.rho2);
        if (rho <= 0) continue;
        // e1, e2: an orthonormal pair across the normal.
        double ax = 1, ay = 0, az = 0;
        if (std::fabs(P.ux) > 0.6) ax = 0, ay = 1;
        double e1x = ay * P.uz - az * P.uy, e1y = az * P.ux - ax * P.uz, e1z = ax * P.uy - ay * P.ux;
        const double l1 = std::sqrt(e1x * e1x + e1y * e1y + e1z * e1z);
        e1x /= l1, e1y /= l1, e1z /= l1;
        const double e2x = P.uy * e1z - P.uz * e1y, e2y = P.uz * e1x - P.ux * e1z, e2z = P.ux * e1y - P.uy * e1x;
        const double h = 2 * rho;
        poly.assign({{-h, -h}, {h, -h}, {h, h}, {-h, h}});
        for (size_t q = 0; q < planes.size() && !poly.empty(); ++q) {
            if (q == p) continue;
            const Plane& Q = planes[q];
            const double a = e1x * Q.ux + e1y * Q.uy + e1z * Q.uz;
            const double b = e2x * Q.ux + e2y * Q.uy + e2z * Q.uz;
            const double c = Q.t - P.t * (P.ux * Q.ux + P.uy * Q.uy + P.uz * Q.uz);
            if (a * a + b * b < 1e-18) {
                if (c < 0) poly.clear();  // a parallel plane that cuts the whole face away
                continue;
            }
            clipPolygon(poly, scratch, a, b, c);
        }
        double face = 0.0;
        for (size_t k = 0; k < poly.size(); ++k) face += diskTriangleArea(poly[k], poly[(k + 1) % poly.size()], rho);
        faceTerm += P.t * std::fabs(face);
    }
    const double volume = (ri * area + faceTerm) / 3;
    const double ball = sphereArea * ri / 3;
    if (!std::isfinite(area) || !std::isfinite(volume) || area < -1e-9 * sphereArea || volume < -1e-9 * ball ||
        area > sphereArea * (1 + 1e-9) || volume > ball * (1 + 1e-9))
        return false;
    atomArea = std::clamp(area, 0.0, sphereArea);
    atomVolume = std::clamp(volume, 0.0, ball);
    return true;
}

int cpkVolumeWork(int count, const double* coords, const int* atomicNumbers, const double* radii, int radiusOffset,
                  double* volume, double* area, double* atomAreas, double* atomVolumes) {
    if (count < 0) {
        printMsg("CPK volume: negative atom count %d\n", count);
        return 1;
    }
    if (volume == nullptr || area == nullptr || (count > 0 && (coords == nullptr || atomicNumbers == nullptr ||
                                                               radii == nullptr || atomAreas == nullptr ||
                                                               atomVolumes == nullptr))) {
        callOutputCB("CPK volume: missing argument array\n");
        return 1;
    }
    const int firstZ = -radiusOffset;
    const int lastZ = kVdwRadiusCount - 1;
    for (int a = 0; a < count; ++a) {
        const int z = atomicNumbers[a];
        if (z < firstZ || z > lastZ) {
            printMsg("CPK volume: atom %d has atomic number %d, outside %d..%d\n", a + 1, z, firstZ, lastZ);
            return 1;
        }
        const double r = radii[z + radiusOffset];
        if (!std::isfinite(r) || r < 0) {
            printMsg("CPK volume: atom %d has radius %g\n", a + 1, r);
            return 1;
        }
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(coords[3 * a + c])) {
                printMsg("CPK volume: atom %d has a non-finite coordinate\n", a + 1);
                return 1;
            }
        }
    }
    try {
        CpkAtoms s;
        s.x.resize(static_cast<size_t>(count));
        s.y.resize(static_cast<size_t>(count));
        s.z.resize(static_cast<size_t>(count));
        s.r.resize(static_cast<size_t>(count));
        for (int a = 0; a < count; ++a) {
            atomAreas[a] = atomVolumes[a] = 0.0;
            s.x[a] = coords[3 * a];
            s.y[a] = coords[3 * a + 1];
            s.z[a] = coords[3 * a + 2];
            s.r[a] = radii[atomicNumbers[a] + radiusOffset];
        }
        findCpkCandidates(s);
        int givenUp = 0;
        for (int a = 0; a < count; ++a) {
            int tries = 0;
            while (forcedDegenerate(a) || !cpkAtomKernel(s, a, atomAreas[a], atomVolumes[a])) {
                s.r[a] += kRetryStep;  // stays for the later atoms
                if (++tries == kMaxTries) {
                    atomAreas[a] = atomVolumes[a] = 0.0;
                    ++givenUp;
                    break;
                }
            }
        }
        if (givenUp > 0) callOutputCB("\nWARNING: Possible inaccuracies in volume calculation\n\n");
        double v = 0, ar = 0;
        for (int a = 0; a < count; ++a) v += atomVolumes[a], ar += atomAreas[a];
        *volume = v;
        *area = ar;
    } catch (const std::bad_alloc&) {
        callOutputCB("Memory error: not enough memory to calculate volumes\n");
        *volume = *area = 0.0;
        return 1;
    }
    return 0;
}

}  // namespace zq::properties

extern "C" int GetCPKVolumeAreaExp(const int* count, const double* coords, const int* atomicNumbers,
                                   const double* radiiByZ, double* volume, double* area, double* atomAreas) {
    if (count == nullptr) {
        callOutputCB("CPK volume: missing atom count\n");
        return 0;
    }
    try {
        const size_t n = *count > 0 ? static_cast<size_t>(*count) : 0;
        std::vector<double> areas(n), volumes(n);
        if (zq::properties::cpkVolumeWork(*count, coords, atomicNumbers, radiiByZ, 0, volume, area, areas.data(),
                                          volumes.data()) != 0)
            return 0;
        if (atomAreas != nullptr) std::copy(areas.begin(), areas.end(), atomAreas);
    } catch (const std::bad_alloc&) {
        callOutputCB("Memory error: not enough memory to calculate volumes\n");
        return 0;
    }
    return 1;
}

namespace zq::properties {

int calcCpkVolumeArea(const int* count, const double* coords, const int* atomicNumbers, const double* radii,
                      double* volume, double* area, double* atomAreas, double* atomVolumes) {
    if (count == nullptr || (*count > 0 && atomAreas == nullptr)) {
        callOutputCB("CPK volume: missing argument array\n");
        return 1;
    }
    return cpkVolumeWork(*count, coords, atomicNumbers, radii, -1, volume, area, atomAreas, atomVolumes);
}

double cpkOvality(double volume, double area) {
    if (!(volume > 0) || !(area > 0)) return 0.0;
    return area / (4 * kPi * std::pow(3 * volume / (4 * kPi), 2.0 / 3.0));
}

}  // namespace zq::properties

namespace zq::properties::testing {
void forceDegenerateAtom(int atom, int reports) {
    t_forcedAtom = atom;
    t_forcedReports = reports;
}
}  // namespace zq::properties::testing
