// Bonded energy kernels: pure per-term functions and the walkers over the force-field term lists.
#pragma once

#include <cstdint>
#include "mechanics/geometry/units.h"

struct MmForceField;

namespace zq::energy {

// Unit factors of the force-field constants.
constexpr double kMdynToKcal = 143.9325;      // kcal/mol per mdyn*Å
constexpr double kHalfMdynToKcal = 71.96625;  // half of it, for E = k/2 x^2
using zq::units::kDegPerRadShort;
constexpr double kMmffBendFactor = 0.021922175;  // kcal/mol/deg² per mdyn*Å/rad², halved
constexpr double kHarmBendFactor = 0.021922;     // the harmonic bend's own (rounded) value
constexpr double kStretchBendFactor = 2.5121;    // kcal/mol/(Å deg) per mdyn/rad
// A bond or angle arm shorter than this (Å) has no direction: the term gives no force.
constexpr double kCoincidentLength = 1e-10;

// Adds a term's derivatives over its atoms: grad holds 3 per term atom, hess is dense row-major over the
// 3 * count coordinates and goes into the record's sparse block store (pairs outside the pattern are
// dropped there). An atom named twice has its cross blocks folded into its diagonal block. With storeReady
// the caller vouches that ff is null or came from readyHessianStore, and the store is not checked again.
void scatterTerm(int count, const int32_t* atoms, const double* grad, const double* hess, double* gradOut,
                 MmForceField* ff, bool storeReady = false);  // count <= 4
// scatterTerm without a Hessian, inline: each atom's gradient added in turn (an atom named twice gets both).
template <int Count>
inline void addTermGradient(const int32_t* atoms, const double* grad, double* gradOut) {
    for (int e = 0; e < Count; ++e)
        for (int c = 0; c < 3; ++c) gradOut[3 * atoms[e] + c] += grad[3 * e + c];
}
// ff when its Hessian block store can take blocks, else null: a walker checks once for its whole list.
MmForceField* readyHessianStore(MmForceField* ff);
// Walks a four-atom term list (8 integers per record, atoms first): adds each term's energy to sum, its
// derivatives through scatterTerm, and stores the total in *energy.
template <typename Term>
void walkFourAtom(int count, const double* coords, const int32_t* records, const double* params, int stride,
                  int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff, double sum,
                  Term term) {
    double g[12];
    double h[144];
    double* gp = gradFlag ? g : nullptr;
    double* hp = gradFlag && hessFlag ? h : nullptr;
    MmForceField* store = hp ? readyHessianStore(ff) : nullptr;
    for (int t = 0; t < count; ++t) {
        const int32_t* rec = records + 8 * t;
        sum += term(coords + 3 * rec[0], coords + 3 * rec[1], coords + 3 * rec[2], coords + 3 * rec[3],
                    params + stride * t, gp, hp);
        if (hp)
            scatterTerm(4, rec, gp, hp, grad, store, true);
        else if (gp)
            addTermGradient<4>(rec, gp, grad);
    }
    *energy = sum;
}
// The same where each entry e stands for weights[e] times the term's point points[e] (a ligand point's
// members share its derivatives); pointCount is the term's own point count.
void scatterExpanded(int count, const int32_t* atoms, const int* points, const double* weights,
                     int pointCount, const double* grad, const double* hess, double* gradOut,
                     MmForceField* ff);

// --- Pure term kernels --------------------------------------------------------------------------------
// Each returns the term's energy (kcal/mol) from the atom positions (3-vectors, Å) and its parameters, and
// writes (not adds) the gradient (3 per atom, in argument order) and the dense Hessian (row-major,
// 3N x 3N) when the pointers are not null. No allocation, no shared state.

// MMFF94 cubic-quartic stretch; k in mdyn/Å. Coincident atoms keep the energy but get no force.
double mmffStretchTerm(const double* xi, const double* xj, double r0, double k, double* grad, double* hess);
// Harmonic stretch; r0 < 0 acts only beyond |r0| (an upper bound).
double harmonicStretchTerm(const double* xi, const double* xj, double r0, double k, double* grad,
                           double* hess);
// Flat-bottomed pin: nothing inside 0.95 R, harmonic for 1 Å beyond, then linear.
double pinnedAtomTerm(const double* x, const double* pin, double radius, double k, double* grad,
                      double* hess);

// MMFF94 bend (returned) and stretch-bend (*stretchBend) of i-j-k; params {theta0, ka, kbaIJK, kbaKJI},
// r0ij and r0kj the reference lengths of the two bonds.
double mmffBendTerm(const double* xi, const double* xj, const double* xk, const double* params, double r0ij,
                    double r0kj, double* stretchBend, double* grad, double* hess);
// MMFF94 linear bend 143.9325 ka (1 + cos theta).
double mmffLinearBendTerm(const double* xi, const double* xj, const double* xk, double ka, double* grad,
                          double* hess);
// Harmonic bend in degrees; params {theta0, k}.
double harmonicBendTerm(const double* xi, const double* xj, const double* xk, const double* params,
                        double* grad, double* hess);
// Cosine-expansion bend; params {K, C0, C1, C2, C4}. The ends may be ligand-point centroids.
double cosineBendTerm(const double* xi, const double* xj, const double* xk, const double* params,
                      double* grad, double* hess);

// Factor that fades a torsion out as one of its bond angles goes linear, from the squared sine of the
// angle; dsdS receives its derivative.
double torsionAngleSwitch(double sinSq, double* dsdS);
// Fourier torsion V1..V4 of i-j-k-l with the near-linear switch. With switched false the bare Fourier
// series is returned (no switch, no linear guard) - the reference of the switch band.
double fourierTorsionTerm(const double* xi, const double* xj, const double* xk, const double* xl,
                          const double* v, double* grad, double* hess, bool switched = true);
// out = P(w) [x]x with P(w) = (I - 2 w w^T / |w|^2) / |w|^2 (the derivative of w / |w|^2 by w), times f: a
// block of the torsion's closed-form Hessian. With out2, the same times f2 as well, the matrix formed once.
void projectedCross(const double* w, double invSq, const double* x, double f, double out[9], double f2 = 0.0,
                    double* out2 = nullptr);
// MMFF94 Wilson out-of-plane of centre j with neighbours i, k, l, three passes.
double mmffOopTerm(const double* xi, const double* xj, const double* xk, const double* xl, double koop,
                   double* grad, double* hess);
// k times the squared distance of b from the plane through a, c, d.
double planeDistanceOopTerm(const double* xa, const double* xb, const double* xc, const double* xd, double k,
                            double* grad, double* hess);
// Dihedral or plane restraint; params {phi0, cos phi0 (+2 unsigned plane, +4 signed plane), sin phi0, k}.
double dihedralRestraintTerm(const double* xi, const double* xj, const double* xk, const double* xl,
                             const double* params, double* grad, double* hess);

// --- Term-list walkers --------------------------------------------------------------------------------
// Each overwrites its energy out-parameter with its sum, adds the gradient when gradFlag is set and the
// Hessian blocks into the record's store when both flags are set (ff may be null otherwise).

void calcMmffStretch(int count, const double* coords, const int32_t* bondAtoms, const double* bondR0,
                     const double* bondK, int gradFlag, int hessFlag, double* termGeom, double* energy,
                     double* grad, MmForceField* ff);
void calcHarmonicStretch(int count, const double* coords, const int32_t* bondAtoms, const double* bondR0,
                         const double* bondK, int gradFlag, int hessFlag, double* termGeom, double* energy,
                         double* grad, MmForceField* ff);
void calcLigandPointRestraint(int count, const double* coords, const double* centroidK,
                              const int32_t* centroidGroups, int gradFlag, int hessFlag, double* energy,
                              double* grad, MmForceField* ff);
// pinTable: 8 per entry {x0, y0, z0, R, k, user value, -, -}.
void calcPinnedAtomRestraint(int count, const int32_t* pinnedAtom, const double* pinTable,
                             const double* coords, int gradFlag, int hessFlag, double* energy, double* grad,
                             MmForceField* ff);

void calcMmffBend(int bendCount, int linearCount, int slotCount, const double* coords,
                  const int32_t* angleAtoms, const double* angleParams, const double* bondR0, int gradFlag,
                  int hessFlag, double* bendEnergy, double* stretchBendEnergy, double* grad,
                  MmForceField* ff);
void calcHarmonicBend(int count, const double* coords, const int32_t* records, const double* params,
                      int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff);
void calcCosineBend(int count, const double* coords, const int32_t* records, const double* params,
                    const int32_t* centroidGroups, int gradFlag, int hessFlag, double* energy, double* grad,
                    MmForceField* ff);

// The sum starts at half of torsionBase.
void calcFourierTorsion(int count, const double* coords, const int32_t* records, const double* params,
                        double torsionBase, int gradFlag, int hessFlag, double* energy, double* grad,
                        MmForceField* ff);
void calcMmffOop(int count, const double* coords, const int32_t* records, const double* params, int gradFlag,
                 int hessFlag, double* energy, double* grad, MmForceField* ff);
void calcPlaneDistanceOop(int count, const double* coords, const int32_t* records, const double* params,
                          int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff);
void calcDihedralRestraint(int count, const double* coords, const int32_t* records, const double* params,
                           int gradFlag, int hessFlag, double* energy, double* grad, MmForceField* ff);

}  // namespace zq::energy
