// The Nose-Hoover chain integrator: four thermostats coupled to the particles, propagated with Suzuki-Yoshida
// weights, and the constrained velocity-Verlet step around them.
#pragma once

#include "mechanics/molecule/mm_molecule.h"

namespace zq::dynamics {

// Modes of the extended system: the keywords H_NVE to H_NPT give 0 to 3.
enum HooverMode : int {
    kHooverNone = 0,
    kHooverThermostat = 1,
    kHooverBarostat = 2,
    kHooverBoth = 3,
};

// A barostat step squeezed the periodic box below twice the cut-off (the message is printed).
constexpr int kBoxBelowCutoffCode = -90;

// Chain and barostat state, with masses in u·Å² (energies in 10 J/mol).
struct ChainState {
    double Q[4] = {};     // thermostat masses
    double xi[4] = {};    // chain positions
    double vxi[4] = {};   // chain velocities, 1/ps
    double G[4] = {};     // chain forces
    double W = 0.0;       // barostat mass
    double veps = 0.0;    // barostat velocity, 1/ps
    double eps = 0.0;     // ln(V)/3
};

// The record's chain state (kept in its dynamics reals between steps) and back.
ChainState loadChainState(const MmMolecule* mol);
void storeChainState(MmMolecule* mol, const ChainState& s);

// One half step of the chain (and barostat) on the velocities v (3n reals), scaling them in place. Pint (the
// pressure of the forces alone, without the kinetic part) and P0 in atm, V in Å³.
void propagateThermostatBarostat(int mode, const double* masses, double* v, int nf, int n3, ChainState* s,
                                 double Pint, double dt, double T0, double P0, double V);

// The extended-system terms of the conserved energy, 10 J/mol.
double chainEnergy(int mode, const ChainState& s, int nf, double T0, double P0, double V);

// One step of the extended system in modes 0 to 3: the atoms and the box (ln V / 3) move together under the
// atomic pressure of the constraint and box-scaling virials; 0, a status of the energy call, or a negative
// SHAKE code, or kBoxBelowCutoffCode. The barostat modes need a box (see barostatRefused).
int runNoseHooverStep(MmMolecule* mol, bool firstStep, int mode);

// The chain's half step by its other name; no caller.
void propagateChainHalfStep(int mode, const double* masses, double* v, int nf, int n3, ChainState* s, double Pint,
                            double dt, double T0, double P0, double V);

// Van der Waals volume (Å³) of one molecule (molecule 0 or more) or of all atoms (negative): element spheres
// less the caps that each bonded pair cuts off; *area (may be null) the surface left (Å²). 0 when an atom's
// element has no radius. No caller.
double estimateVdwVolumeArea(const MmMolecule* mol, const double* coords, int molecule, double* area);

}  // namespace zq::dynamics
