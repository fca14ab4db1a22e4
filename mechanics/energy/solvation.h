// Implicit-solvent helpers: the per-atom table layout, the switching function and the pair overlap.
#pragma once

struct MmForceField;

namespace zq::energy {

// Slots of solvAtomParams, kSolvSlots doubles per atom.
enum : int {
    kSolvRadius = 0,          // Å; <= 0 takes no part
    kSolvAreaFactor = 1,      // atom-type factor p of the pairwise area
    kSolvSigma = 2,           // base surface tension, kcal/mol/Å²
    kSolvSigmaH = 3,          // hydrogen switching coefficient this atom exerts
    kSolvRbarH = 4,           // its switching distance, Å
    kSolvHalogenWeight = 5,   // divisor in the halogen neighbour sums, 0 = not counted
    kSolvCoulombRadius = 6,   // Born base radius override, Å (used when > 0)
    kSolvSameElementDiv = 7,  // divisor of the Born pair exponent for like elements (used when > 0)
    kSolvCharge = 8,          // e; 0 = no polarisation term
    kSolvBornRadius = 9,      // Å; written by calcSolvationSM50R
    kSolvSlots = 10,
};

// Switching value T(r) = exp(-dr / (rbar + dr - r)), 1/e at r = rbar and 0 from r = rbar + dr on, with
// dT/dr into *d1 and d2T/dr2 into *d2 when they are not null.
double solvSwitch(double r, double dr, double rbar, double* d1, double* d2);

// Overlap b of spheres ri and rj (probe rp added to both) at xi, xj, and db/dd, d2b/dd2 into b[1], b[2].
// pair receives x_i - x_j (3 values), d and 1/d. Returns false (b all 0) when the spheres are apart, or
// when the centres coincide (no direction to move them along).
bool sasaPairOverlap(double ri, double rj, double rp, const double* xi, const double* xj, double pair[5],
                     double b[3]);

// Implicit solvation: surface tension times the pairwise-approximated accessible area (SASA_FG), and the
// SM50R model (cheap 1: approximated areas, no polarisation term). Energy in kcal/mol into *energy.
void calcSolvationSasaFG(int nAtoms, const double* coords, const double* solvAtomParams, int gradFlag,
                         int hessFlag, double* energy, double* grad, double* hessValues, MmForceField* ff);
void calcSolvationSM50R(int nAtoms, const double* coords, double* solvAtomParams, int cheap, int gradFlag,
                        int hessFlag, double* energy, double* grad, double* hessValues, MmForceField* ff);

}  // namespace zq::energy
