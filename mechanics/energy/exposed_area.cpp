// Exact exposed sphere area (circles of intersection on the unit sphere, Gauss-Bonnet sums) and Born radii.
#include "mechanics/energy/exposed_area.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/messages.h"

namespace zq::energy {

namespace {

using Real = long double;

constexpr Real kRelTol = 1e-9L;          // tolerances of the circle and vertex tests, relative
constexpr Real kRestartStep = 4e-9L;     // first relative enlargement of a degenerate radius
constexpr Real kSameAxisSine2 = 1e-16L;  // axes closer than 1e-8 rad: the two circles count as one

struct Circle {
    Real c = 0;  // cosine of the angular radius
    Real s = 0;  // its sine
    Real a[3] = {0, 0, 0};
    bool covered = false;
    bool active = false;
    Real phi = 0;  // exposed arc angle
};

struct Vertex {
    Real p[3];
    int start;  // circle whose exposed arc begins here (walking counter-clockwise about its axis)
    int end;    // circle whose exposed arc ends here
    Real omega;
    int next = -1;  // vertex that ends the arc begun here
};

struct OnCircle {
    int circle;
    Real angle;
    int vertex;
};

// Scratch tables of one thread, grown to the largest set seen and reused, so that the thousand area
// evaluations of a Born radius allocate nothing after the first.
struct Work {
    std::vector<Circle> circles;
    std::vector<unsigned char> meets;  // n x n: the two uncovered circles cross
    std::vector<Vertex> vertices;
    std::vector<OnCircle> onCircle;
    std::vector<unsigned char> seen;
};

Work& work() {
    thread_local Work w;
    return w;
}

Real dot(const Real* x, const Real* y) {
    return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
}

void cross(const Real* x, const Real* y, Real* out) {
    out[0] = x[1] * y[2] - x[2] * y[1];
    out[1] = x[2] * y[0] - x[0] * y[2];
    out[2] = x[0] * y[1] - x[1] * y[0];
}

enum class Outcome { kDone, kRestart };

// One evaluation at radius R; kRestart when a vertex lies in the tolerance band of a third circle.
Outcome evaluate(const double* centres, int count, int stride, const double* radii, Real R,
                 const double* centre, Work& w, Real* result) {
    const Real tol = kRelTol * R;
    std::vector<Circle>& circles = w.circles;
    circles.clear();
    for (int l = 0; l < count; ++l) {
        const Real t = radii[l];
        if (!(t > 0)) continue;
        const double* e = centres + static_cast<long>(l) * stride;
        Real rel[3];
        Real d;
        if (stride > 3) {
            rel[0] = e[0];
            rel[1] = e[1];
            rel[2] = e[2];
            d = e[3];
        } else {
            rel[0] = static_cast<Real>(e[0]) - centre[0];
            rel[1] = static_cast<Real>(e[1]) - centre[1];
            rel[2] = static_cast<Real>(e[2]) - centre[2];
            d = std::sqrt(dot(rel, rel));
        }
        if (!(R + t - d >= tol)) continue;  // apart (or not a number)
        if (d - std::fabs(R - t) >= tol) {
            Circle k;
            k.c = std::clamp((d + (R * R - t * t) / d) * (0.5L / R), Real(-1), Real(1));
            k.s = std::sqrt(1 - k.c * k.c);
            for (int q = 0; q < 3; ++q) k.a[q] = rel[q] / d;
            circles.push_back(k);
        } else if (t >= R) {
            *result = 0;  // the central sphere lies inside this one
            return Outcome::kDone;
        }
    }
    const int n = static_cast<int>(circles.size());
    if (n == 0) {
        *result = kStoredFourPi;
        return Outcome::kDone;
    }

    w.meets.assign(static_cast<size_t>(n) * n, 0);
    auto meets = [&](int j, int k) -> unsigned char& { return w.meets[static_cast<size_t>(j) * n + k]; };
    for (int j = 0; j < n; ++j) {
        Circle& cj = circles[j];
        for (int k = j + 1; k < n && !cj.covered; ++k) {
            Circle& ck = circles[k];
            if (ck.covered) continue;
            const Real cosJk = dot(cj.a, ck.a);
            const Real g = cosJk - cj.c * ck.c;
            const bool sameAxis = cosJk > 0 && 1 - cosJk * cosJk < kSameAxisSine2;
            if (sameAxis || g > cj.s * ck.s - std::fabs(ck.c * cj.s - cj.c * ck.s) * kRelTol) {
                (cj.c > ck.c ? cj : ck).covered = true;  // the smaller cap lies inside the other
                continue;
            }
            const Real sumSin = cj.c * ck.s + ck.c * cj.s;  // sine of the summed angular radii
            bool crossing;
            if (sumSin < 0) {
                if (g <= -cj.s * ck.s - sumSin * kRelTol) {
                    *result = 0;  // the two caps cover the whole sphere
                    return Outcome::kDone;
                }
                crossing = true;
            } else {
                crossing = g > sumSin * kRelTol - cj.s * ck.s;
            }
            if (crossing) meets(j, k) = meets(k, j) = 1;
        }
    }

    Real capSum = 0;  // B
    bool anyActive = false;
    for (int k = 0; k < n; ++k) {
        Circle& ck = circles[k];
        if (ck.covered) continue;
        for (int m = 0; m < n && !ck.active; ++m) ck.active = m != k && meets(k, m) && !circles[m].covered;
        if (ck.active)
            anyActive = true;
        else
            capSum += kStoredTwoPi * (1 - ck.c);
    }
    if (!anyActive) {
        *result = kStoredFourPi - capSum;
        return Outcome::kDone;
    }

    // Vertices: the crossing points of active circles that lie outside every other cap.
    std::vector<Vertex>& vertices = w.vertices;
    vertices.clear();
    for (int j = 0; j < n; ++j) {
        const Circle& cj = circles[j];
        if (!cj.active) continue;
        for (int k = j + 1; k < n; ++k) {
            const Circle& ck = circles[k];
            if (!ck.active || !meets(j, k)) continue;
            const Real cosJk = dot(cj.a, ck.a);
            const Real den = 1 - cosJk * cosJk;
            const Real u = (cj.c - ck.c * cosJk) / den;
            const Real v = (ck.c - cj.c * cosJk) / den;
            const Real h = std::sqrt(std::max(Real(0), (1 - cj.c * u - ck.c * v) / den));
            Real axb[3];
            cross(cj.a, ck.a, axb);
            const Real omega =
                std::acos(std::clamp((cosJk - cj.c * ck.c) / (cj.s * ck.s), Real(-1), Real(1)));
            for (int sign = 1; sign >= -1; sign -= 2) {
                Vertex vx;
                for (int q = 0; q < 3; ++q) vx.p[q] = u * cj.a[q] + v * ck.a[q] + sign * h * axb[q];
                bool buried = false;
                bool degenerate = false;
                for (int l = 0; l < n && !buried; ++l) {
                    const Circle& cl = circles[l];
                    if (l == j || l == k || !cl.active || !meets(j, l) || !meets(k, l)) continue;
                    const Real x = dot(cl.a, vx.p);
                    const Real band = cl.s * kRelTol;
                    if (x > cl.c + band)
                        buried = true;
                    else if (x >= cl.c - band)
                        degenerate = true;
                }
                if (buried) continue;
                if (degenerate) return Outcome::kRestart;
                // Walking counter-clockwise about a_j at the + point leaves cap k: j's exposed arc starts.
                vx.start = sign > 0 ? j : k;
                vx.end = sign > 0 ? k : j;
                vx.omega = omega;
                vertices.push_back(vx);
            }
        }
    }
    const int nv = static_cast<int>(vertices.size());
    if (nv == 0) {
        *result = 0;
        return Outcome::kDone;
    }

    // Order the vertices round each circle, from the first one found (angles in (0, 2 pi]).
    std::vector<OnCircle>& on = w.onCircle;
    on.clear();
    for (int k = 0; k < n; ++k) {
        const Circle& ck = circles[k];
        if (!ck.active) continue;
        const size_t first = on.size();
        Real e1[3] = {0, 0, 0};
        Real e2[3] = {0, 0, 0};
        for (int v = 0; v < nv; ++v) {
            const Vertex& vx = vertices[v];
            if (vx.start != k && vx.end != k) continue;
            if (on.size() == first) {
                for (int q = 0; q < 3; ++q) e1[q] = vx.p[q] - ck.c * ck.a[q];
                cross(ck.a, e1, e2);
            }
            Real angle = std::atan2(dot(vx.p, e2), dot(vx.p, e1));
            if (!(angle > 0)) angle += kStoredTwoPi;
            on.push_back({k, angle, v});
        }
        std::sort(on.begin() + first, on.end(),
                  [](const OnCircle& x, const OnCircle& y) { return x.angle < y.angle; });
        const size_t m = on.size() - first;
        for (size_t i = 0; i < m; ++i) {
            const OnCircle& here = on[first + i];
            if (vertices[here.vertex].start != k) continue;
            const OnCircle& next = on[first + (i + 1) % m];
            Real span = next.angle - here.angle;
            if (!(span > 0)) span += kStoredTwoPi;
            circles[k].phi += span;
            vertices[here.vertex].next = next.vertex;
        }
    }

    Real angleSum = 0;  // A
    int activeCount = 0;
    for (const Circle& ck : circles) {
        if (!ck.active) continue;
        ++activeCount;
        capSum += (1 - ck.c) * ck.phi;
        angleSum += kStoredTwoPi - ck.phi;
    }
    for (const Vertex& vx : vertices) angleSum += vx.omega;

    // Closed boundary loops: each arc leads from the vertex that begins it to the one that ends it.
    w.seen.assign(nv, 0);
    int loops = 0;
    for (int v = 0; v < nv; ++v) {
        if (w.seen[v]) continue;
        ++loops;
        for (int x = v; x >= 0 && !w.seen[x]; x = vertices[x].next) w.seen[x] = 1;
    }
    // Gauss-Bonnet over the exposed region: 2 pi per boundary loop against the arcs' turning and the
    // angles omega at the vertices. The count that goes with the 2 pi - phi terms is that of the active
    // circles, not of the vertices: the two differ in parity whenever a circle has no or several exposed
    // arcs, and the area would then be off by 2 pi. The residue modulo 4 pi absorbs the number of
    // separate exposed regions.
    const Real rest = std::fmod(angleSum + kStoredTwoPi * (loops - activeCount), kStoredFourPi);
    *result = kStoredFourPi - capSum - rest;
    return Outcome::kDone;
}

}  // namespace

long double sphereExposedAreaWork(const double* centres, int count, int stride, const double* radii,
                                  double& radius, const double* centre) {
    if (!(radius > 0)) return 0;
    if (count > 0 && stride < 3) {
        printMsg("sphereExposedArea: stride %d below 3\n", stride);
        return 0;
    }
    Work& w = work();
    Real factor = kRestartStep;
    for (;;) {
        Real result = 0;
        if (evaluate(centres, count, stride, radii, radius, centre, w, &result) == Outcome::kDone)
            return result;
        radius = static_cast<double>(radius * (1 + factor));
        factor *= 5;
    }
}

long double sphereExposedArea(const double* centres, int count, int stride, const double* radii,
                              double& radius, const double* centre) {
    return sphereExposedAreaWork(centres, count, stride, radii, radius, centre);
}

void sphereExposedAreaTo(const double* centres, int count, int stride, const double* radii, double& radius,
                         const double* centre, long double* area) {
    *area = sphereExposedAreaWork(centres, count, stride, radii, radius, centre);
}

double calcBornRadius(int atomCount, const double* coords, double* solvWork, int atom) {
    if (atom < 1 || atom > atomCount) {
        printMsg("calcBornRadius: atom %d outside 1..%d\n", atom, atomCount);
        return 0.0;
    }
    const int i = atom - 1;
    const double* xi = coords + 3 * i;
    double rho = solvWork[i];
    solvWork[i] = -rho;

    Real rMax = -rho;
    for (int k = 0; k < atomCount; ++k) {
        const double* xk = coords + 3 * k;
        const Real dx = static_cast<Real>(xk[0]) - xi[0];
        const Real dy = static_cast<Real>(xk[1]) - xi[1];
        const Real dz = static_cast<Real>(xk[2]) - xi[2];
        rMax = std::max(rMax, std::sqrt(dx * dx + dy * dy + dz * dz) + solvWork[k]);
    }
    const Real span = rMax - rho;
    long shells = 0;
    if (span > 0) shells = static_cast<long>(std::log(1000 * span) / std::log(1.01L) + 1);
    Real h = shells > 0 ? span / std::pow(1.01L, static_cast<int>(shells)) : 0;

    const Real f0 = sphereExposedArea(coords, atomCount, 3, solvWork, rho, xi) * kInvStoredFourPi;
    Real sum = f0 / rho;
    Real rPrev = rho;
    Real fPrev = f0;
    for (long m = 1; m <= shells; ++m) {
        double r = static_cast<double>(rho + h);
        h *= 1.01L;
        const Real f = sphereExposedArea(coords, atomCount, 3, solvWork, r, xi) * kInvStoredFourPi;
        sum += (std::log(static_cast<Real>(r)) - std::log(rPrev)) * (f - fPrev) / (r - rPrev);
        rPrev = r;
        fPrev = f;
    }
    solvWork[i] = rho;
    return static_cast<double>(1 / sum);
}

}  // namespace zq::energy
