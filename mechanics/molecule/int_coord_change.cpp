// Internal-coordinate sets of the force field's term lists and their changes between steps of a run.
#include "mechanics/molecule/int_coord_change.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/units.h"

namespace zq::molecule {
namespace {

using zq::units::kDegPerRadShort;
using zq::units::kHalfPi;
constexpr int kAngleWidth = 5;
constexpr int kTorsionWidth = 8;

// Every angle entry in list order: the MMFF94 front and linear ranges, the harmonic angles, the cosine
// angles. The list is the thread's, refilled by every call, so that a minimiser's cycles allocate none.
const std::vector<const int32_t*>& angleEntries(const MmForceField& ff) {
    thread_local std::vector<const int32_t*> out;
    out.clear();
    auto take = [&](const std::vector<int32_t>& arr, int first, int count) {
        for (int r = first; r < first + count; ++r)
            if (r >= 0 && kAngleWidth * static_cast<size_t>(r + 1) <= arr.size())
                out.push_back(arr.data() + kAngleWidth * static_cast<size_t>(r));
    };
    take(ff.angleAtoms, 0, ff.nAngleTerms);
    take(ff.angleAtoms, ff.nAngleSlots - ff.nLinAngleTerms, ff.nLinAngleTerms);
    take(ff.harmAngleAtoms, 0, ff.nHarmAngleTerms);
    take(ff.angleBAtoms, 0, ff.nAngleB);
    return out;
}

int stretchCount(const MmForceField& ff) {
    return std::max(
        0, std::min<int>(ff.nBondTerms + ff.nHarmBondTerms, static_cast<int>(ff.bondAtoms.size() / 2)));
}

int torsionCount(const MmForceField& ff) {
    return std::max(
        0, std::min<int>(ff.nTorsionTerms, static_cast<int>(ff.torsionAtoms.size() / kTorsionWidth)));
}

double distance(const double* x, int a, int b) {
    const double dx = x[3 * a] - x[3 * b], dy = x[3 * a + 1] - x[3 * b + 1], dz = x[3 * a + 2] - x[3 * b + 2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Cached length (or its inverse) of stretch s, else computed from the atoms.
double cachedLength(const MmForceField& ff, int s, const double* x, int a, int b, bool inverse) {
    if (s >= 0 && 2 * static_cast<size_t>(s) + 1 < ff.termGeom.size())
        return ff.termGeom[2 * s + (inverse ? 1 : 0)];
    const double r = distance(x, a, b);
    return inverse ? (r > 0.0 ? 1.0 / r : 0.0) : r;
}

// Torsion coordinate: the cosine of the dihedral, folded onto -2 .. 2 by the sign of its sine.
double torsionCoordinate(const MmForceField& ff, const int32_t* t, const double* x) {
    const int i = t[0], j = t[1], k = t[2], l = t[3];
    double u[3], v[3], w[3];
    for (int c = 0; c < 3; ++c) {
        u[c] = x[3 * i + c] - x[3 * j + c];
        v[c] = x[3 * j + c] - x[3 * k + c];
        w[c] = x[3 * l + c] - x[3 * k + c];
    }
    const double n1[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double n2[3] = {w[1] * v[2] - w[2] * v[1], w[2] * v[0] - w[0] * v[2], w[0] * v[1] - w[1] * v[0]};
    const double len = std::sqrt(n1[0] * n1[0] + n1[1] * n1[1] + n1[2] * n1[2]) *
                       std::sqrt(n2[0] * n2[0] + n2[1] * n2[1] + n2[2] * n2[2]);
    if (len <= 0.0) return 1.0;
    const double c = (n1[0] * n2[0] + n1[1] * n2[1] + n1[2] * n2[2]) / len;
    const double vLen = cachedLength(ff, t[5], x, j, k, false);
    const double s = vLen * (n1[0] * w[0] + n1[1] * w[1] + n1[2] * w[2]) / len;
    if (s >= 0.0) return c;
    return c >= 0.0 ? 2.0 - c : -2.0 - c;
}

// Dihedral angle (degrees) of a torsion coordinate.
double dihedralOf(double tau) {
    double c = tau, sigma = 1.0;
    if (tau > 1.0) {
        c = 2.0 - tau;
        sigma = -1.0;
    } else if (tau < -1.0) {
        c = -2.0 - tau;
        sigma = -1.0;
    }
    const double sine = c * c >= 1.0 ? 0.0 : sigma * std::sqrt(1.0 - c * c);
    return std::atan2(sine, c) * kDegPerRadShort;
}

double circularDihedralChange(double a, double b) {
    double d = std::fabs(dihedralOf(a) - dihedralOf(b));
    return d > 180.0 ? 360.0 - d : d;
}

// Degrees of an angle change measured on the cosine (beyond 1 by the arc sine of the excess).
double angleDegrees(double x) {
    return x < 1.0 ? std::asin(x) * kDegPerRadShort : (std::asin(x - 1.0) + kHalfPi) * kDegPerRadShort;
}

// Grows the three value arrays to hold at least the stretch, angle and torsion values.
void ensureBuffers(MmForceField& ff) {
    ff.geomCapacity = std::max(ff.geomCapacity, icBaseValueCount(ff));
    for (auto& buffer : ff.geomValues)
        if (buffer.size() < static_cast<size_t>(ff.geomCapacity))
            buffer.resize(static_cast<size_t>(ff.geomCapacity), 0.0);
}

void setOutputs(double v, double* a, double* b, double* c, double* d, double* e, double* f) {
    for (double* p : {a, b, c, d, e, f})
        if (p) *p = v;
}

}  // namespace

int icBaseValueCount(const MmForceField& ff) {
    int count = stretchCount(ff) + torsionCount(ff);
    for (const int32_t* a : angleEntries(ff))
        if (a[2] >= 0 && a[4] >= 0) count += 2;
    return count;
}

void calcIntCoords(const double* x, double* maxDist, double* meanDist, double* maxAngle, double* meanAngle,
                   double* maxTorsion, double* meanTorsion, double* newSet, const double* previous,
                   MmForceField* ff) {
    if (!ff || !x || !newSet) return;
    const int capacity = ff->geomCapacity;
    int pos = 0;
    // Positions of each kind in the new set; kept between calls so that a minimiser's cycles allocate none.
    thread_local std::vector<int> distPos, anglePos, torsionPos;
    distPos.clear();
    anglePos.clear();
    torsionPos.clear();
    const int nStretch = stretchCount(*ff);
    for (int s = 0; s < nStretch && pos < capacity; ++s) {
        distPos.push_back(pos);
        newSet[pos++] = cachedLength(*ff, s, x, ff->bondAtoms[2 * s], ff->bondAtoms[2 * s + 1], false);
    }
    const auto& angles = angleEntries(*ff);
    for (const int32_t* a : angles) {
        const int i = a[2], j = a[3], k = a[4];
        if (i < 0 || k < 0 || pos + 2 > capacity) continue;
        double dot = 0.0;
        for (int c = 0; c < 3; ++c) dot += (x[3 * i + c] - x[3 * j + c]) * (x[3 * k + c] - x[3 * j + c]);
        anglePos.push_back(pos);
        newSet[pos++] = dot * cachedLength(*ff, a[0], x, i, j, true) * cachedLength(*ff, a[1], x, k, j, true);
        distPos.push_back(pos);
        newSet[pos++] = distance(x, i, k);
    }
    const int nTorsion = torsionCount(*ff);
    for (int t = 0; t < nTorsion && pos < capacity; ++t) {
        torsionPos.push_back(pos);
        newSet[pos++] =
            torsionCoordinate(*ff, ff->torsionAtoms.data() + kTorsionWidth * static_cast<size_t>(t), x);
    }
    int pairsWritten = 0;
    const zq::molecule::AtomPairSet& pairs = ff->pairSets[1];
    if ((ff->molFlags2 & kMm2SecondPairSet) && pairs.keyBase > 0) {
        for (int p = 0; p < pairs.count && pos < capacity; ++p) {
            const AtomPairKey key = pairs.keys[p];
            const int lo = static_cast<int>(key / pairs.keyBase), hi = static_cast<int>(key % pairs.keyBase);
            if (lo < 0 || hi >= ff->nAtoms) continue;
            distPos.push_back(pos);
            newSet[pos++] = distance(x, lo, hi);
            ++pairsWritten;
        }
    }
    if (!previous) return;

    // Distances: root-mean-square and largest change.
    const int distCount = nStretch + static_cast<int>(angles.size()) + pairsWritten;
    double sum = 0.0, worst = 0.0;
    for (int p : distPos) {
        const double d = (newSet[p] - previous[p]) * (newSet[p] - previous[p]);
        sum += d;
        worst = std::max(worst, d);
    }
    const double dMean = distCount > 0 ? std::sqrt(sum / distCount) : 0.0;
    const double dMax = distCount > 0 ? std::sqrt(worst) : 0.0;

    // Angles, on the cosines; a change of more than 1 counts as 0.99. Neither asked for: not formed.
    sum = worst = 0.0;
    if (!maxAngle && !meanAngle) anglePos.clear();
    for (int p : anglePos) {
        double d = (newSet[p] - previous[p]) * (newSet[p] - previous[p]);
        if (d > 1.0) d = 0.99;
        sum += d;
        worst = std::max(worst, d);
    }
    const int angleCount = static_cast<int>(angles.size());
    const double aMean = angleCount > 0 ? angleDegrees(std::sqrt(sum / angleCount)) : 0.0;
    const double aMax = angleCount > 0 ? angleDegrees(std::sqrt(worst)) : 0.0;

    // Torsions: the largest by the circular distance of the coordinate, measured as the dihedral change;
    // the mean is the mean absolute dihedral change. Neither asked for: not formed (two atan2 a torsion).
    double tWorst = 0.0, tSum = 0.0;
    int tAt = -1;
    if (!maxTorsion && !meanTorsion) torsionPos.clear();
    for (int p : torsionPos) {
        double d = std::fabs(newSet[p] - previous[p]);
        if (d >= 2.0) d = 4.0 - d;
        if (d > tWorst) {
            tWorst = d;
            tAt = p;
        }
        tSum += circularDihedralChange(newSet[p], previous[p]);
    }
    const double tMax = tAt >= 0 ? circularDihedralChange(newSet[tAt], previous[tAt]) : 0.0;
    const double tMean =
        nTorsion > 0 && !torsionPos.empty() ? tSum / static_cast<double>(torsionPos.size()) : 0.0;

    if (maxDist) *maxDist = dMax;
    if (meanDist) *meanDist = dMean;
    if (maxAngle) *maxAngle = aMax;
    if (meanAngle) *meanAngle = aMean;
    if (maxTorsion) *maxTorsion = tMax;
    if (meanTorsion) *meanTorsion = tMean;
}

void calcIntCoordChange(const double* x, double* maxDist, double* meanDist, double* maxAngle,
                        double* meanAngle, double* maxTorsion, double* meanTorsion, void*, MmForceField* ff) {
    if (!ff) return;
    ensureBuffers(*ff);
    const double* previous = ff->geomStep < 0 ? nullptr : ff->geomValues[ff->geomStep].data();
    ff->geomStep = ff->geomStep == 0 ? 1 : 0;
    double* current = ff->geomValues[ff->geomStep].data();
    calcIntCoords(x, maxDist, meanDist, maxAngle, meanAngle, maxTorsion, meanTorsion, current, previous, ff);
    if (!previous) std::copy(current, current + ff->geomCapacity, ff->geomValues[2].begin());
}

void calcIntCoordChangeFromStart(const double* x, double* maxDist, double* meanDist, double* maxAngle,
                                 double* meanAngle, double* maxTorsion, double* meanTorsion, void*,
                                 MmForceField* ff) {
    if (!ff || ff->geomStep < 0 || ff->geomValues[2].size() < static_cast<size_t>(ff->geomCapacity)) {
        setOutputs(0.0, maxDist, meanDist, maxAngle, meanAngle, maxTorsion, meanTorsion);
        return;
    }
    std::vector<double> scratch(static_cast<size_t>(ff->geomCapacity) + 1, 0.0);
    calcIntCoords(x, maxDist, meanDist, maxAngle, meanAngle, maxTorsion, meanTorsion, scratch.data(),
                  ff->geomValues[2].data(), ff);
}

}  // namespace zq::molecule
