// Weak-coupling thermostat and barostat after a velocity-Verlet step, and the molecular pressure.
#include <algorithm>
#include <cmath>

#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"

using zq::molecule::mmPrintLevel;

namespace zq::dynamics {

namespace {

using zq::units::kGasConstantBarostat;
// Index into gradParts. atomForce leaves this section out and calcMolecularPressure reads it on
// its own, so it must follow any reordering of the force field's sections.
constexpr int kWallGradient = 8;                 // gradient section of the soft wall
constexpr double kCompressibility = 4.5e-5;      // 1/atm, water near 300 K

// Twice the kinetic energy of atoms first to last, with last included; the factor of one half is
// left out here and in the sums built on it.
double sumMv2(const MmMolecule* mol, const double* v, int first, int last) {
    double s = 0.0;
    for (int a = first; a <= last; ++a)
        s += mol->atomMasses[a] * (v[3 * a] * v[3 * a] + v[3 * a + 1] * v[3 * a + 1] + v[3 * a + 2] * v[3 * a + 2]);
    return s;
}

// Σ m·v² over the atoms of all molecules.
double moleculesMv2(const MmMolecule* mol, const double* v) {
    double s = 0.0;
    for (int m = 0; m < moleculeCount(mol); ++m) s += sumMv2(mol, v, moleculeFirst(mol, m), moleculeLast(mol, m));
    return s;
}

}  // namespace

// Force on one atom, the negative gradient summed over the sections except the soft wall's, in
// amu·Å/ps² so that force times coordinate adds up with m·v². The result is zero without a force
// field.
void atomForce(const MmMolecule* mol, int atom, double f[3]) {
    f[0] = f[1] = f[2] = 0.0;
    const MmForceField* ff = mol->forceField.get();
    if (!ff) return;
    const size_t n3 = 3 * static_cast<size_t>(mol->nAtoms);
    for (int s = 0; s < kFfGradientParts; ++s) {
        // A section not filled for all atoms is passed over, since indexing it by atom would read
        // past its end.
        if (s == kWallGradient || ff->gradParts[s].size() < n3) continue;
        for (int d = 0; d < 3; ++d) f[d] -= kForceToAccel * ff->gradParts[s][3 * static_cast<size_t>(atom) + d];
    }
}

// Pressure from the molecular virial: the force on each whole molecule times its centre of mass,
// plus an ideal-gas term per molecule. As a side effect it refreshes totalMass, the molecules'
// velocities and, where the array is already sized, their centres. With no volume or no molecules
// it returns before touching any of these.
PressureParts calcMolecularPressure(MmMolecule* mol, const double* coords, const double* velocities, int dof,
                                    double volume) {
    PressureParts out;
    const MmForceField* ff = mol->forceField.get();
    const int n = mol->nAtoms;
    const int nMol = moleculeCount(mol);
    if (volume <= 0.0 || nMol <= 0) return out;
    const bool wall = (mol->flags2 & kBoundaryMask) == kSoftWall;
    double molVirial = 0.0, atomVirial = 0.0, wallTerm = 0.0, mv2 = 0.0;
    mol->dynamics.totalMass = 0.0;
    if (mol->dynamics.moleculeVelocities.size() < 3 * static_cast<size_t>(nMol))
        mol->dynamics.moleculeVelocities.assign(3 * static_cast<size_t>(nMol), 0.0);
    for (int m = 0; m < nMol; ++m) {
        const int first = moleculeFirst(mol, m), last = moleculeLast(mol, m);
        double M = 0.0, p[3] = {}, F[3] = {}, W[3] = {}, r[3] = {};
        for (int a = first; a <= last; ++a) {
            M += mol->atomMasses[a];
            for (int d = 0; d < 3; ++d) {
                p[d] += mol->atomMasses[a] * velocities[3 * a + d];
                r[d] += mol->atomMasses[a] * coords[3 * a + d];
            }
        }
        // Intramolecular forces cancel in the molecular force: every section but the wall's serves.
        const int na = last - first + 1;
        for (int a = first; a <= last; ++a) {
            double f[3];
            atomForce(mol, a, f);
            // The wall's gradient is taken with a plus sign, opposite to atomForce: it stands for
            // the push of the molecules on the wall, so a molecule pressed outward gives a
            // positive wall pressure.
            if (ff && wall && ff->gradParts[kWallGradient].size() >= 3 * static_cast<size_t>(n))
                for (int d = 0; d < 3; ++d) W[d] += kForceToAccel * ff->gradParts[kWallGradient][3 * a + d];
            for (int d = 0; d < 3; ++d) {
                F[d] += f[d];
                atomVirial += f[d] * coords[3 * a + d] / na;
            }
        }
        mol->dynamics.totalMass += M;
        for (int d = 0; d < 3; ++d) {
            // A molecule without mass gets centre and velocity zero instead of a division by zero,
            // and so adds nothing to the virial.
            const double R = M > 0.0 ? r[d] / M : 0.0;
            mol->dynamics.moleculeVelocities[3 * m + d] = M > 0.0 ? p[d] / M : 0.0;
            if (mol->dynamics.moleculeCentres.size() >= 3 * static_cast<size_t>(nMol))
                mol->dynamics.moleculeCentres[3 * m + d] = R;
            molVirial += F[d] * R;
            wallTerm += R * W[d];
        }
        mv2 += sumMv2(mol, velocities, first, last);
    }
    // Turns an energy in J into a pressure in atm, by P = E / (3V).
    const double c = 1.0 / (3.0 * volume * zq::units::kAtmA3ToJ);
    const double Tf = dof > 0 ? 10.0 * mv2 * kTempFromMv2 / dof : 0.0;
    // The kinetic part counts three translational degrees per molecule, at the temperature of all
    // atomic motion rather than that of the centres: 10 molecules give 30 times the gas constant
    // times T, however many atoms they have. The factors 10 and 0.1 cancel. With dof at zero or
    // below only the virial remains.
    out.total = (Tf * 0.1 * 3.0 * nMol * kGasConstantBarostat * kAmuA2Ps2ToJ + kAmuA2Ps2ToJ * molVirial) * c;
    out.virial = kAmuA2Ps2ToJ * molVirial * c;
    out.atomicVirial = kAmuA2Ps2ToJ * atomVirial * c;
    out.wall = kAmuA2Ps2ToJ * wallTerm * c;
    return out;
}

PressureParts updatePressureAverages(MmMolecule* mol, const double* v, double volume, double T0, bool firstStep,
                                     bool runaway) {
    // NaN marks that no pressure is given; zero could not, being a valid pressure.
    return updatePressureAverages(mol, v, volume, T0, firstStep, runaway, std::nan(""));
}

PressureParts updatePressureAverages(MmMolecule* mol, const double* v, double volume, double T0, bool firstStep,
                                     bool runaway, double givenPressure) {
    double P = 0.0, Pw = 0.0;
    if (volume > 0.0) {
        // Runs even when the caller gives the pressure, because the wall part and the per-molecule
        // fields still come from here.
        const PressureParts parts =
            calcMolecularPressure(mol, mol->coords.data(), v, thermalDegreesOfFreedom(mol), volume);
        P = std::isnan(givenPressure) ? parts.total : givenPressure;
        Pw = parts.wall;
        // Undoes the division by 3V, so what is stored is an energy in J that does not depend on
        // the volume's scale.
        mol->dynamics.pressureVolume = P * 3.0 * volume * zq::units::kAtmA3ToJ;
        mol->dynamics.wallPressureVolume = Pw * 3.0 * volume * zq::units::kAtmA3ToJ;
    } else {
        mol->dynamics.pressureVolume = mol->dynamics.wallPressureVolume = 0.0;
    }
    // A new target temperature or a runaway discards the running sums and starts again with this
    // step as the only sample, so averages never mix two target temperatures.
    if (T0 != mol->dynamics.dynTemperature || runaway) {
        mol->dynamics.dynTemperature = T0;
        mol->dynamics.pressureSum = P;
        mol->dynamics.wallPressureSum = Pw;
        mol->dynamics.avgCount = 1;
    } else {
        mol->dynamics.pressureSum += P;
        mol->dynamics.wallPressureSum += Pw;
    }
    // Must come after the sums are updated, as it copies the sum that already includes this step.
    if (firstStep) mol->dynamics.dynCoupling = mol->dynamics.pressureSum;
    const double count = std::max(mol->dynamics.avgCount, 1);
    mol->dynamics.avgPressure = mol->dynamics.pressureSum / count;
    mol->dynamics.avgWallPressure = mol->dynamics.wallPressureSum / count;
    PressureParts out;
    out.total = P;
    out.wall = Pw;
    return out;
}

// The order matters: overall motion is removed, the temperature measured, the velocities scaled,
// the pressure computed from the scaled velocities, and only then are box and molecules resized.
// The box edges are read and written through the pointers.
int coupleTemperaturePressure(MmMolecule* mol, int step, bool firstStep, bool runaway, int ensemble, double dt,
                              double T0, double P0, double* boxX, double* boxY, double* boxZ) {
    const int m = movingAtoms(mol);
    double* v = mol->dynamics.velocities.data();
    const double* mass = mol->atomMasses.data();
    const int m3 = 3 * m;

    // The drift, and in a free system the rigid rotation too: scaled with the rest they would take up the
    // energy of the internal motion (the flying ice cube).
    if (step % 10 == 0) {
        const double block = removeOverallMotion(mol, mol->coords.data(), v, freeSystem(mol));
        if (mmPrintLevel(mol) > 3) printMsg("Removing %12.5e balistic block energy\n", block);
    }
    const int f = thermalDegreesOfFreedom(mol);
    const double T = 10.0 * moleculesMv2(mol, v) * kTempFromMv2 / f;
    double Tafter = T;
    if (ensemble == kNvt || ensemble == kNpt) {
        const double tau = mol->options.tempCouplingTime;
        if (T > 0.0 && tau > 0.0) {
            // First-order form of the weak-coupling factor sqrt(1 + (T0/T - 1)·dt/tau). With T =
            // 250, T0 = 300 and dt/tau = 0.01 lambda is 1.001, which lifts T to about 250.5, one
            // hundredth of the gap.
            const double lambda = 1.0 + (T0 / T - 1.0) * dt / (2.0 * tau);
            for (int i = 0; i < m3; ++i) v[i] *= lambda;
        } else if (mmPrintLevel(mol) > 0) {
            // Nothing moves: no factor brings it to T0, and an unbounded one would end the run.
            printMsg(" Temperature is 0 K: velocities left unscaled\n");
        }
        double s = 0.0;
        // Summed afresh so that atomKinetic and the reported temperature describe the velocities
        // after scaling. The entries are m·v², without the half.
        for (int a = 0; a < m; ++a) {
            const double k = mass[a] * (v[3 * a] * v[3 * a] + v[3 * a + 1] * v[3 * a + 1] + v[3 * a + 2] * v[3 * a + 2]);
            if (static_cast<size_t>(a) < mol->dynamics.atomKinetic.size()) mol->dynamics.atomKinetic[a] = k;
            s += k;
        }
        Tafter = 10.0 * s * kTempFromMv2 / f;
    }

    // Volume before any rescaling; the pressure and its averages belong to this box. A zero edge
    // switches off both the pressure and the barostat.
    const double volume = *boxX * *boxY * *boxZ;
    const PressureParts now = updatePressureAverages(mol, v, volume, T0, firstStep, runaway);
    const double P = now.total;
    mol->dynamics.currentTemperature = Tafter;

    if ((ensemble == kNph || ensemble == kNpt) && volume > 0.0) {
        // The cube root spreads the volume change over three edges. With P - P0 = 1000 atm and
        // dt/tauP = 0.01 the volume grows by 0.00045 and each edge by about 0.00015, so 50 Å
        // becomes 50.0075 Å. A pressure below P0 shrinks the box.
        const double tauP = mol->options.pressureCouplingTime;
        // The box follows the pressure through water's isothermal compressibility: without it a pressure
        // swing of a few thousand atm, usual in a small box, changed the edge by per cents in one step.
        const double mu = std::cbrt(1.0 - kCompressibility * (P0 - P) * dt / tauP);
        *boxX *= mu;
        *boxY *= mu;
        *boxZ *= mu;
        // Each molecule is shifted as a rigid body by (mu - 1) times its centre, so distances
        // between molecules follow the box while bonds and angles stay as they are. Scaling single
        // atoms would strain the bonds.
        for (int mo = 0; mo < moleculeCount(mol); ++mo) {
            const int first = moleculeFirst(mol, mo), last = moleculeLast(mol, mo);
            double M = 0.0, r[3] = {};
            // The centre has to be complete before any atom moves, hence two passes over the
            // molecule.
            for (int a = first; a <= last; ++a) {
                M += mass[a];
                for (int d = 0; d < 3; ++d) r[d] += mass[a] * mol->coords[3 * a + d];
            }
            if (M <= 0.0) continue;
            for (int a = first; a <= last; ++a)
                for (int d = 0; d < 3; ++d) mol->coords[3 * a + d] += (mu - 1.0) * r[d] / M;
        }
    }
    if (volume > 0.0 && mmPrintLevel(mol) > 3) printMsg(" Pressure = %12.5f  %12.5f atm\n", P, now.wall);
    if ((ensemble == kNvt || ensemble == kNpt) && mmPrintLevel(mol) > 4)
        printMsg(" Box  %10.5f  %10.5f  %10.5f\n", *boxX, *boxY, *boxZ);
    return 0;
}

}  // namespace zq::dynamics
