// Term storage shared by the generic X and SYBYL set-ups: neighbour lists, growing term arrays, bond and
// angle look-ups and the cleaning of the 1-4 pairs.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mechanics/molecule/force_field.h"

namespace zq::forcefield {

enum XffStatus : int { kXffOk = 0, kXffFailed = 6, kXffNoMemory = 12 };

// Neighbours (0-based, connection-table order) and connection values of every atom.
struct XffTopology {
    std::vector<std::vector<int>> neighbours;
    std::vector<std::vector<int>> values;
    int valueOf(int a, int b) const;
};
XffTopology buildXffTopology(const MmForceField& ff);

// Estimates made while walking the bonds, stored by the bond pass into the record's count fields.
struct XffEstimates {
    int angles = 0, oop = 0, torsions = 0;
};
// Angle and torsion estimates of the connection i-j (i < j), as the bond passes count them.
void addPairEstimates(const XffTopology& topo, int i, int j, XffEstimates& est);

// Bond terms: arrays sized for the record's termCapacity (1 when 0), growing past it when needed.
int beginBondTerms(MmForceField& ff);
void appendBondTerm(MmForceField& ff, int& count, int i, int j, double r0, double kStored);
// Angles: angleCapacity from the estimate plus the angle constraints; out-of-plane terms from oopCapacity.
int beginAngleTerms(MmForceField& ff);
void appendAngleTerm(MmForceField& ff, int& count, const int32_t record[5], double theta0Rad, double kStored);
void appendOopTerm(MmForceField& ff, int& count, const int32_t record[7], double kStored);
// Torsions: room for the estimate in nTorsionTerms plus one, and the 1-4 pair set.
int beginTorsionTerms(MmForceField& ff);
void appendTorsionTerm(MmForceField& ff, int& count, const int32_t record[7], const double v[4],
                       double offset);

// Bond term of the pair in either order over the harmonic bonds; -1 when there is none.
class BondTermIndex {
  public:
    explicit BondTermIndex(const MmForceField& ff);
    int find(int a, int b) const;

  private:
    std::unordered_map<int64_t, int> terms_;
    int64_t n_;
};

// theta0 (degrees) of the harmonic angle with this centre and these ends in either order; fallback when
// there is none.
class AngleIndex {
  public:
    explicit AngleIndex(const MmForceField& ff);
    double theta0Degrees(int centre, int a, int b, double fallback) const;

  private:
    std::unordered_map<int64_t, double> theta0_;
    int64_t n_;
};

// Drops self pairs, bonded pairs and angle ends from the 1-4 set.
void cleanPairs14(MmForceField& ff);

// True when the atom has an element (ligand points, lone pairs and dummies have none).
inline bool hasElement(const MmForceField& ff, int atom) {
    return ff.element && ff.element[atom] > 0;
}
// Current angle a-centre-b in degrees.
double currentAngleDegrees(const double* coords, int a, int centre, int b);
double currentDistance(const double* coords, int a, int b);

// The first of a torsion's four Fourier terms that is not zero, for the term listings: its fold (1 to 4,
// 0 when all are zero) and its barrier in shown (the first term's when all are zero).
inline int torsionFoldShown(const double* v, double& shown) {
    shown = v[0];
    for (int m = 0; m < 4; ++m)
        if (v[m] != 0.0) {
            shown = v[m];
            return m + 1;
        }
    return 0;
}

}  // namespace zq::forcefield
