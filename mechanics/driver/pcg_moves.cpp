// The PCG minimiser's moves over the record's reduced coordinates: bound atoms, rigid groups and symmetry
// sites by their coordinate classes.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "mechanics/driver/pcg_record.h"
#include "mechanics/molecule/dev_flags.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/molecule/mm_molecule.h"
#include "runtime/messages.h"

using zq::molecule::testDebugFlag;

namespace zq::driver {

namespace {

constexpr uint32_t kNewZmat = 1;  // developer flag NEW_ZMAT

double dot(int n, const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

// Class of variable triple e: the record's table when the coordinates are reduced, else a free atom.
int classOf(const MmForceField* ff, int e, int* aux) {
    *aux = 0;
    // A null record, unreduced coordinates or a triple past the end of the table all give class 0,
    // so the callers treat the triple as a free atom and never index out of range.
    if (!ff || ff->nReduced <= 0 || 3 * static_cast<size_t>(e) + 2 >= ff->coordClass.size()) return 0;
    *aux = ff->coordClass[3 * e + 2];
    // The third integer's meaning depends on the class: for a negative class it is the parent's
    // entry, for class 5 an index into frozenAxes.
    return ff->coordClass[3 * e];
}

// Start position of the parent atom of a bound triple: the triple's link is the parent's own entry among
// the variables (not its atom number, which would name another atom).
const double* parentStart(int parentEntry, const double* x0, int n) {
    if (parentEntry < 0 || 3 * parentEntry + 2 >= n) return nullptr;
    return x0 + 3 * parentEntry;
}

// Turns a about q: s is split into m along the bond and ss across it, the atom goes along the
// tangent, and the result is scaled back to the wanted bond length. With q at the origin, a =
// (1,0,0), s = (0,1,0) and alpha 0.5, tau is tan(0.5) = 0.546 and out is (0.878, 0.479, 0), a turn
// of 0.5 radians at length 1.
void moveBound(const double* a, const double* q, const double* s, double alpha, double* out) {
    double u[3], ss[3];
    for (int k = 0; k < 3; ++k) u[k] = a[k] - q[k];
    const double h = std::sqrt(dot(3, u, u));
    // A bond of zero length has no direction to divide by, so the atom moves straight.
    if (h <= 0.0) {
        for (int k = 0; k < 3; ++k) out[k] = a[k] + alpha * s[k];
        return;
    }
    double uh[3];
    for (int k = 0; k < 3; ++k) uh[k] = u[k] / h;
    const double m = dot(3, s, uh);
    for (int k = 0; k < 3; ++k) ss[k] = s[k] - m * uh[k];
    const double o = std::sqrt(dot(3, ss, ss));
    // The cap of 1.4 radians keeps the tangent short of its pole at pi/2.
    const double theta = o > 0.0 ? std::min(alpha * o / h, 1.4) : 0.0;
    const double t2 = theta * theta;
    // Below 0.01 the series for tan(theta)/theta replaces the quotient. There theta * h / o is
    // just alpha, so nothing is divided by o, which may be zero.
    const double tau = theta > 0.01 ? std::tan(theta) * h / o
                                    : alpha * (1.0 + t2 / 3.0 * (1.0 + 0.2 * t2 * (2.0 + 0.8095238095 * t2)));
    double e[3];
    for (int k = 0; k < 3; ++k) e[k] = a[k] + tau * ss[k];
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = e[k] - q[k];
    const double len = std::sqrt(dot(3, v, v));
    // Only the part of the step along the bond changes its length: h = 1.5, m = 0.2 and alpha =
    // 0.5 give 1.6.
    const double want = h + alpha * m;
    for (int k = 0; k < 3; ++k) out[k] = len > 0.0 ? q[k] + v[k] * (want / len) : e[k];
}

// Parents are read from x0 and p, not from x, so the order of the triples does not matter. For the
// follow form x must not share storage with x0, or a bound atom could see a parent already moved.
void moveClasses(int n, double* x, const double* x0, double alpha, const double* p, const MmForceField* ff,
                 bool follow) {
    if (ff && ff->nReduced > 0 && n != ff->nReduced)
        printMsg("DEBUG: error # of degrees of freedom not consistent\n");
    for (int e = 0; 3 * e + 2 < n; ++e) {
        int aux = 0;
        const int cls = classOf(ff, e, &aux);
        const double* a = x0 + 3 * e;
        const double* s = p + 3 * e;
        double* out = x + 3 * e;
        // frozenAxes is not consulted here: a class-5 atom stays on its site only if p has already
        // lost the frozen components.
        if (cls == 0 || cls == 5) {
            for (int k = 0; k < 3; ++k) out[k] = a[k] + alpha * s[k];
        } else if (cls < 0) {
            const double* q = parentStart(aux, x0, n);
            if (!q) {
                for (int k = 0; k < 3; ++k) out[k] = a[k] + alpha * s[k];
                continue;
            }
            if (!follow) {
                // Straight, as a free atom: the arc about the parent's start point bent bonds whose parent
                // moved too, and its tangent slope (calgdp) is not the slope along the arc, so line searches
                // from rough starts failed and runs crept.
                for (int k = 0; k < 3; ++k) out[k] = a[k] + alpha * s[k];
                continue;
            }
            // The offset of q within x0 is also the offset of the parent's step within p.
            const double* pq = p + (q - x0);
            double sr[3];
            for (int k = 0; k < 3; ++k) sr[k] = s[k] - pq[k];
            const double srs = dot(3, sr, sr), ss = dot(3, s, s), pp = dot(3, pq, pq);
            // The arc is kept for a relative step shorter than both steps or at least as long as
            // the longer one. Steps of 1 and 0.9 along x give squares 0.01 against 1 and 0.81, so
            // the atom turns; 1 and 0.1 give 0.81, between 1 and 0.01, so it moves straight.
            if (srs > std::min(ss, pp) && srs < std::max(ss, pp)) {
                for (int k = 0; k < 3; ++k) out[k] = a[k] + alpha * s[k];
                continue;
            }
            moveBound(a, q, sr, alpha, out);
            // moveBound turned the atom about the parent's start, so the parent's own straight
            // displacement is added afterwards.
            for (int k = 0; k < 3; ++k) out[k] += alpha * pq[k];
        } else if (cls == 2) {
            // This branch and the two below write nothing to out, so x keeps whatever it held for
            // these triples.
            printMsg("DEBUG: Rigid Groups (trans) not yet implemented\n");
        } else if (cls == 3) {
            printMsg("DEBUG: Rigid Groups (rot) not yet implemented\n");
        } else {
            printMsg("DEBUG: Unknown atom type in move atoms. RIGID not done.\n");
        }
    }
}

void unit(double* v) {
    double l2 = dot(3, v, v);
    // A vector shorter than 1e-10 gets a small z component so that the division stays finite; a
    // zero vector becomes (0,0,1).
    if (l2 < 1e-20) {
        v[2] = 1e-10;
        l2 = dot(3, v, v);
    }
    const double l = std::sqrt(l2);
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

void cross(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

// Whether rigid-group coordinates are among the first n, which these moves cannot move.
bool hasRigidGroupCoords(const MmForceField* ffp, int n) {
    // The record must not be null here, unlike in classOf.
    const MmForceField& ff = *ffp;
    for (size_t e = 0; 3 * e + 2 < ff.coordClass.size() && ff.nReduced > 0 && 3 * e < static_cast<size_t>(n);
         ++e) {
        const int cls = ff.coordClass[3 * e];
        if (cls == 2 || cls == 3) return true;
    }
    return false;
}

// The step of unique atoms on symmetry sites loses its components off the site's axis or plane.
void keepStepOnSiteAxes(const MmForceField* ffp, int n, double* p) {
    const MmForceField& ff = *ffp;
    int bestAt = -1;
    double bestVal = 0.0, bestSq = 0.0;
    int bestBit = 0, bestTriple = -1;
    // Limited by both the step and the class table, so neither is overrun.
    const int entries = std::min(n / 3, static_cast<int>(ff.coordClass.size() / 3));
    for (int e = 0; e < entries; ++e) {
        if (ff.coordClass[3 * e] != 5) continue;
        // Finds the largest component over the class-5 triples before anything is zeroed. The
        // first of equal ones wins, and an all-zero step leaves bestAt at -1.
        for (int k = 0; k < 3; ++k)
            if (p[3 * e + k] * p[3 * e + k] > bestSq) {
                bestSq = p[3 * e + k] * p[3 * e + k];
                bestAt = 3 * e + k;
                bestVal = p[bestAt];
                bestBit = 1 << k;
                bestTriple = e;
            }
    }
    for (int e = 0; e < entries; ++e) {
        if (ff.coordClass[3 * e] != 5) continue;
        const int at = ff.coordClass[3 * e + 2];
        if (at < 0 || static_cast<size_t>(at) >= ff.frozenAxes.size()) continue;
        // Bit k freezes axis k: a mask of 5 clears x and z and leaves the atom free along y.
        for (int k = 0; k < 3; ++k)
            if (ff.frozenAxes[at] & (1 << k)) p[3 * e + k] = 0.0;
    }
    // The largest component is put back even when its axis is frozen, so a nonzero step on site
    // atoms does not vanish entirely.
    if (bestAt >= 0) {
        const int at = ff.coordClass[3 * bestTriple + 2];
        if (at >= 0 && static_cast<size_t>(at) < ff.frozenAxes.size() && (ff.frozenAxes[at] & bestBit))
            p[bestAt] = bestVal;
    }
}

// Zeroes the symmetry-fixed components of class-5 triples.
void maskSymmetryComponents(int n, double* p, const MmForceField* ff) {
    if (!ff || ff->frozenAxes.empty()) return;
    if (n != ff->nReduced) printMsg("ERROR: # of degrees of freedom not consistent\n");
    const int entries = std::min(n / 3, static_cast<int>(ff->coordClass.size() / 3));
    for (int e = 0; e < entries; ++e) {
        if (ff->coordClass[3 * e] != 5) continue;
        const int at = ff->coordClass[3 * e + 2];
        if (at < 0 || static_cast<size_t>(at) >= ff->frozenAxes.size()) continue;
        const int mask = ff->frozenAxes[at];
        for (int k = 0; k < 3; ++k)
            if (mask & (1 << k)) p[3 * e + k] = 0.0;
    }
}

}  // namespace

void moveAtomsAlongStep(int n, double* x, const double* x0, double alpha, const double* p,
                        const MmForceField* ff) {
    moveClasses(n, x, x0, alpha, p, ff, false);
}

// calgdp chooses its slope by the developer flag, not by which form was called, so a direct caller
// gets the slope for bound atoms that turn only with NEW_ZMAT on.
void moveAtomsAlongStepFollow(int n, double* x, const double* x0, double alpha, const double* p,
                              const MmForceField* ff) {
    moveClasses(n, x, x0, alpha, p, ff, true);
}

double calgdp(int n, const double* g, const double* p, const double* x0, const double* x,
              const MmForceField* ff) {
    // Same test as in moveAlongStep; the two must agree, or the slope belongs to another path than
    // the one moved along.
    const bool follow = testDebugFlag(kNewZmat) != 0;
    double sum = 0.0;
    for (int e = 0; 3 * e + 2 < n; ++e) {
        int aux = 0;
        const int cls = classOf(ff, e, &aux);
        const double* gi = g + 3 * e;
        const double* pi = p + 3 * e;
        if (cls == 0 || cls == 5 || (cls < 0 && !follow)) {
            sum += dot(3, gi, pi);  // bound atoms move straight unless they follow their parent
        } else if (cls < 0) {
            const double* q = parentStart(aux, x0, n);
            if (!q) {
                sum += dot(3, gi, pi);
                continue;
            }
            double uh[3], eh[3], st[3], nrm[3], th[3];
            for (int k = 0; k < 3; ++k) {
                uh[k] = x0[3 * e + k] - q[k];
                eh[k] = x[3 * e + k] - q[k];
            }
            unit(uh);
            unit(eh);
            // The step is split at the start point into m along the bond and so across it, then
            // each part is applied to the bond's present directions, eh and th. At x = x0 these
            // are the starting directions and the sum reduces to the plain product of g and p.
            const double m = dot(3, pi, uh);
            for (int k = 0; k < 3; ++k) st[k] = pi[k] - m * uh[k];
            const double so = std::sqrt(dot(3, st, st));
            cross(eh, st, nrm);
            unit(nrm);
            // Crossing the normal with eh gives the direction across the present bond, in the
            // plane of the turn and pointing the way the step goes. If the step lies wholly along
            // the bond, so is zero and this direction carries no weight.
            cross(nrm, eh, th);
            unit(th);
            sum += m * dot(3, gi, eh) + so * dot(3, gi, th);
        } else {
            printMsg("WARNING: warning, unknown atom type in calgdp\n");
        }
    }
    return sum;
}

bool RecordPcgContext::movable(int n) {
    // Only the first n variables count, and a record without reduced coordinates passes whatever
    // its table holds.
    if (!hasRigidGroupCoords(ff_, n)) return true;
    printMsg("ERROR: rigid-group coordinates cannot be moved by the PCG minimizer\n");
    return false;
}

void RecordPcgContext::moveAlongStep(int n, double* x, const double* x0, double alpha, const double* p) {
    if (testDebugFlag(kNewZmat) != 0)
        moveAtomsAlongStepFollow(n, x, x0, alpha, p, ff_);
    else
        moveAtomsAlongStep(n, x, x0, alpha, p, ff_);
}

double RecordPcgContext::slopeAlongStep(int n, const double* g, const double* p, const double* x0,
                                        const double* x) {
    return calgdp(n, g, p, x0, x, ff_);
}

void RecordPcgContext::keepSiteAxes(int n, double* p) {
    keepStepOnSiteAxes(ff_, n, p);
}

// Clears every frozen component of the site triples within range, including the largest one, which
// keepSiteAxes would put back.
void RecordPcgContext::maskSiteComponents(int n, double* p) {
    maskSymmetryComponents(n, p, ff_);
}

}  // namespace zq::driver
