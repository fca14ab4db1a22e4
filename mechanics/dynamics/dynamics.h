// Molecular dynamics of one molecule record: set-up, starting velocities, velocity-Verlet steps with
// multi-step recipes, weak coupling and the run driver.
#pragma once

#include <cstdint>

#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

namespace zq::dynamics {

// Statuses of the run.
enum DynStatus : int {
    kDynOk = 0,
    kDynRefused = 1,
    kDynNoMemory = 12,
    kDynStopped = 14,
    kDynShakeFailed = 23,      // SHAKE did not converge
    kDynShakeDeviates = 24,    // a SHAKE constraint deviates too far
    kDynRattleFailed = 25,     // the velocity constraints did not converge
    kDynRunaway = 26,          // energy or temperature not finite or past kRunawayTemperature
};

// A run hotter than this has blown apart (the keywords allow starting temperatures up to 1e5 K): it stops
// and keeps its last sound geometry.
constexpr double kRunawayTemperature = 1e6;  // K
// A box edge past this (the largest the keywords take) has been blown up by its barostat.
constexpr double kLargestBoxEdge = 1e6;  // Å

// Ensemble codes of the plain integrators.
enum Ensemble : int {
    kNve = 0,
    kNvt = 1,
    kNph = 2,
    kNpt = 3,
    kPositionVerlet = 5,
    kNvt2 = 11,
    kNvtCollective = 12,
};

// Boundary bits of the flag word (flags2) and the force-field record.
constexpr uint32_t kBoundaryMask = kMm2BoxMask;
constexpr uint32_t kPeriodicBox = kMm2PeriodicBox;
constexpr uint32_t kSoftWall = kMm2SoftWall;
constexpr uint32_t kListMode = kMm2SecondPairSet;      // USE_MASA_NB
constexpr uint32_t kNewVelocities = kMmNewVelocities;  // flags: NEW_VEL*
constexpr uint32_t kTrackFrozenEnergy = kMmTrackNbFrozenE | kMmFrozenAtoms;
constexpr uint32_t kPrintCoordsAtEnd = kMmPrintCoords;

// Term words of calcG that the steps use.
constexpr int kWordGradient = 0x1;
constexpr int kWordAllTerms = 0x11;  // gradient and the re-sort of the pair classes

// Prepares a fresh run (masses, molecules, the starting evaluation, frozen atoms, SHAKE pairs, the starting
// gradient, velocities and report lines). velocities may hold given velocities; gradient is the array the
// driver keeps as accelerations; with a parameter source the record's term overrides are applied. 0 or a
// status.
int setupDynamics(MmMolecule* mol, double* velocities, double* gradient, double* scratchMasses,
                  double* inverseMasses, double temperature, double fieldStrength,
                  const MmForceField* parameterSource, const double box[3], bool givenVelocities, int cycleLimit,
                  const char* file, int line);
// Copies the record's overrides of one term kind ("BOND", "ANGLE" or "TORSION", compared on 4, 5 and 7
// characters) into the force field's terms whose atom types match (either direction); the last match wins.
void applyTermOverrides(const char* kind, MmMolecule* mol);
// Frozen atoms must form one run at the end (status 1 otherwise); none frozen clears the frozen bit. Sets
// movingAtomCount.
int checkFrozenAtoms(MmMolecule* mol);
// A periodic box in the neighbour-list mode whose van der Waals cut-off exceeds half its shortest edge: a
// message and kDynRefused.
int checkPeriodicCutoff(const MmMolecule* mol);
// The SHAKE distance constraints of the record's shake mode from the force field's bond and angle terms.
// 0 or 12.
int buildShakeList(MmMolecule* mol);
// Starting velocities: the given ones cleaned of overall motion, or Maxwell-Boltzmann ones brought to the
// target temperature kind by kind; then the first report lines and the energies per molecule.
int assignStartingVelocities(MmMolecule* mol, double* velocities, bool given);

// The recipe state and the step's term word and time-step fraction.
struct StepChoice {
    int word = 0;
    double fraction = 1.0;
    int level = 0;
};
// Sets the recipe up on the first step (multiStepLevels negative) and advances its counters.
StepChoice nextRecipeStep(MmMolecule* mol);

// One velocity-Verlet step with the record's recipe; 0, a status of the energy call, or a negative SHAKE
// code. generateInitialForces is its first-step part.
int runMultiStepRecipe(MmMolecule* mol, bool firstStep);
int runPositionVerletStep(MmMolecule* mol, bool firstStep);
int generateInitialForces(MmMolecule* mol);
// A fresh neighbour list at the next evaluation in the list mode, for the first step of every integrator: the
// list the set-up left may belong to another structure (a continued record, moved atoms).
void rebuildNeighbourList(MmMolecule* mol);
// Moves molecules whose centre lies beyond half a box length plus the margin by one box length; the
// number of molecules; *moved (may be null) the number moved.
int wrapMoleculesInBox(const MmMolecule* mol, double* coords, const double margins[3], int* moved);

// Weak coupling after a step of NVT, NPH or NPT. Always 0.
int coupleTemperaturePressure(MmMolecule* mol, int step, bool firstStep, bool runaway, int ensemble, double dt,
                              double T0, double P0, double* boxX, double* boxY, double* boxZ);
// Force on an atom from every gradient section but the soft wall's, amu·Å/ps².
void atomForce(const MmMolecule* mol, int atom, double f[3]);
struct PressureParts {
    double total = 0.0, virial = 0.0, atomicVirial = 0.0, wall = 0.0;  // atm
};
// Molecular pressure of the record's molecules with dof degrees of freedom in the box volume.
PressureParts calcMolecularPressure(MmMolecule* mol, const double* coords, const double* velocities, int dof,
                                    double volume);
// The molecular pressure of this step (no box: none) and its running averages, which restart when T0
// changes or the step had a runaway atom; sets the pressure-volume terms. The step's total and wall pressure.
PressureParts updatePressureAverages(MmMolecule* mol, const double* velocities, double volume, double T0,
                                     bool firstStep, bool runaway);
// The same with the step's total pressure given (the extended system's atomic pressure, atm).
PressureParts updatePressureAverages(MmMolecule* mol, const double* velocities, double volume, double T0,
                                     bool firstStep, bool runaway, double givenPressure);

// H_NPH and H_NPT need a soft-walled box, or a periodic one in the neighbour-list mode: a message and
// kDynRefused otherwise.
int barostatRefused(const MmMolecule* mol);
// One step of the run (the integrator chosen by the record); 0, 23, 24 or 25, or kDynRefused when a box
// scaled by a barostat falls below twice the cut-off.
int runDynamicsSteps(MmMolecule* mol, double temperature, double pressure, double fieldStrength, double* boxX,
                     double* boxY, double* boxZ, int hooverMode);
// One row of the step table (with the header when asked). lastTotal and lastCpu may be null.
void printDynamicsStep(MmMolecule* mol, bool header, int step, const double* coords, const double* velocities,
                       const double* masses, double baseEnergy, double* lastTotal, double* lastCpu);

// Hands the coordinates, energy, kinetic energy per molecule and step to the library caller.
void publishStepProgress(MmMolecule* mol);
// Corrects new positions against the previous ones under the SHAKE constraints with the record's masses, time
// step and tolerance: 0, or -97 (a bond turned too far) or -99 (not converged).
int shakeVerletPositions(MmMolecule* mol, double* positions, const double* previous);

// The step shown in a row and its mark ('+' above 999, '-' for set-up rows, else blank).
void stepLabel(int step, char* mark, int* shown);

// The dynamics run of the record's keywords (the engine's calculation kind): 0 or the failure.
int doDynamics(MmMolecule* mol);

}  // namespace zq::dynamics
