// Kinetic-energy decomposition by kind of motion, and velocity scaling built on it.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::dynamics {

// Parts of the breakdown records, in order.
enum KineticPart : int {
    kPartAll = 0,
    kPartTrans = 1,
    kPartRot = 2,
    kPartInternal = 3,
    kPartSysTrans = 4,
    kPartSysRot = 5,
    kPartGroupTrans = 6,
    kPartGroupRot = 7,
    kKineticParts = 8,
};

// Raw kinetic sums are 5·Σ m·v² (J/mol with u and Å/ps).
constexpr double kRawToKcal = 0.0002390057361376673;
constexpr double kRawToKelvin = 0.24044926502474284;      // 2 / 8.317763, divided by the degrees of freedom
constexpr double kRawSquareToKelvin = 0.05781584905093902;  // its square, for the variances
constexpr double kCapPerDof = 4.1588815;                   // J/mol per K and degree of freedom
constexpr double kForceToAccel = 418.4;                    // kcal/mol/Å per u into Å/ps²
constexpr double kTempFromMv2 = 0.12022463251237142;       // K per 0.1 u·Å²/ps² and degree of freedom
constexpr double kAmuA2Ps2ToJ = 1.6605640535372847e-23;    // J per u·Å²/ps²

struct KineticBreakdown {
    double e[kKineticParts] = {};  // kcal/mol
};
struct TemperatureBreakdown {
    double t[kKineticParts] = {};  // K
};
struct EnergyBreakdown {
    double e[4] = {};  // kcal/mol: total, bonded, non-bonded and the rest, wall and field (with PV)
};
struct OverallMotion {
    double v[3] = {};  // Å/ps, the system's centre-of-mass velocity
    double w[3] = {};  // 1/ps, the angular velocity of the molecule centres about the system centre
};
struct ScaleFactors {
    double trans = 1.0, rot = 1.0, internal = 1.0, groupTrans = 1.0, groupRot = 1.0;
    double capTrans = 0.0, capRot = 0.0, capInternal = 0.0;  // K, 0 none
};

// Degrees of freedom behind the temperatures of one measurement.
struct DofCounts {
    int part[kKineticParts] = {};
};

// Measures (mode 0) or, in mode 1, removes the given overall motion about centre (the origin when null),
// measures and applies the factors. Per-molecule centres and velocities go to the record's moleculeCentres
// and moleculeVelocities. Molecules are the record's groups; each molecule is one group of its own.
void decomposeKineticEnergy(MmMolecule* mol, int mode, const double* coords, double* velocities,
                            const double* masses, KineticBreakdown* kinetic, TemperatureBreakdown* temps,
                            double* variance, EnergyBreakdown* energy, const ScaleFactors* factors,
                            OverallMotion* motion, double* centre, DofCounts* dof = nullptr);

// Measures, optionally removes the overall motion, and optionally brings each kind of motion toward T by
// weak coupling (dt, the record's coupling time) or, for k of 100 or more, directly. centreOut (may be
// null) receives the system's centre of mass.
void scaleVelocities(const double* coords, MmMolecule* mol, int k, double* velocities, double dt, double T,
                     bool removeOverall, bool rescale, double* centreOut);

// Atoms that move: the frozen ones come after them.
int movingAtoms(const MmMolecule* mol);
// No box, no wall and no frozen atom: the system's momentum and angular momentum are conserved.
bool freeSystem(const MmMolecule* mol);
// Degrees of freedom that carry kinetic energy, the one count of every temperature of the run: the moving
// atoms' 3m less the constraints, less the overall motion that is conserved and kept out (translation and
// rotation of a free system, 5 for two atoms; translation in a periodic box without frozen atoms). At least 1.
int thermalDegreesOfFreedom(const MmMolecule* mol);
// Takes the moving atoms' common centre-of-mass velocity out of the velocities and, with rotation, their
// rigid rotation about that centre. Returns the translational energy removed, J/mol (5·M·|V|²).
double removeOverallMotion(const MmMolecule* mol, const double* coords, double* velocities, bool rotation);
// Temperature of the moving atoms over the thermal degrees of freedom, K.
double kineticTemperature(const MmMolecule* mol, const double* velocities);
// Scales the moving atoms' velocities uniformly so that their temperature over the thermal degrees of freedom
// is T; nothing when they are at rest.
void scaleToTemperature(const MmMolecule* mol, double* velocities, double T);

// The record's molecules as first and last atoms (its groups; the whole molecule when it has none).
int moleculeCount(const MmMolecule* mol);
int moleculeFirst(const MmMolecule* mol, int m);
int moleculeLast(const MmMolecule* mol, int m);

}  // namespace zq::dynamics
