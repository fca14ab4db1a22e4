// Starting velocities: given ones cleaned of the overall motion, or Maxwell-Boltzmann ones brought to the
// target temperature kind by kind; the first report lines and the energies per molecule.
#include <algorithm>
#include <cmath>
#include <vector>

#include "mechanics/dynamics/constraints.h"
#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/molecule/force_field.h"
#include "mechanics/geometry/units.h"
#include "mechanics/molecule/print_level.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

using zq::molecule::mmPrintLevel;

namespace zq::dynamics {

namespace {

using zq::units::kKjPerKcal;

void storeEnergiesAndRow(MmMolecule* mol, double ke, double temperature, int printLevel) {
    const double u = mol->dynamics.basePotentialEnergy;
    const int m = std::max(moleculeCount(mol), 1);
    mol->dynamics.totalEnergyPerMolecule = kKjPerKcal * (ke + u) / m;
    mol->dynamics.kineticEnergyPerMolecule = kKjPerKcal * ke / m;
    mol->dynamics.potentialEnergyPerMolecule = kKjPerKcal * u / m;
    if (printLevel > 0)
        printMsg(" Step: %4d %12.3f %13s %10s %10s %10s %10s %10s\n", 0, 0.0, fmtRealRing(4, ke + u),
                 fmtRealRing(3, ke), fmtRealRing(3, temperature), fmtRealRing(3, 0.0), fmtRealRing(3, 0.0),
                 fmtRealRing(4, u));
}

// Brings the coordinates onto the constraints, removes the velocity along them, and rescales the moving atoms
// to T over the degrees of freedom that are left.
void projectOntoConstraints(MmMolecule* mol, double* velocities, double T) {
    const int n = mol->nAtoms, moving = movingAtoms(mol);
    const size_t n3 = 3 * static_cast<size_t>(n);
    const double tau = shakeToleranceOf(mol);
    const double* inv = mol->dynamics.inverseMasses.data();
    const double* masses = mol->atomMasses.data();
    double* coords = mol->coords.data();
    const MmForceField* ff = mol->forceField.get();
    // Frozen atoms never move; a drawn velocity there would skew RATTLE on their pairs.
    std::fill(velocities + 3 * static_cast<size_t>(moving), velocities + n3, 0.0);
    std::vector<double> x(coords, coords + n3), v(velocities, velocities + n3);
    double virial = 0.0;
    if (shakePositions(mol, x.data(), v.data(), coords, inv, 0.001, tau, &virial) == 0)
        std::copy(x.begin(), x.end(), coords);
    const double probeStep = 1e-7;
    // Frozen atoms and the overall motion carry no energy and no degrees of freedom.
    const int dof = thermalDegreesOfFreedom(mol);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < n3; ++i) x[i] = coords[i] + probeStep * velocities[i];
        v.assign(velocities, velocities + n3);
        if (shakePositions(mol, x.data(), v.data(), coords, inv, probeStep, tau, &virial) == 0)
            for (size_t i = 0; i < n3; ++i) velocities[i] = (x[i] - coords[i]) / probeStep;
        // The probe meets the lengths to τ·d, which leaves velocities along the constraints of up to a tenth of
        // d per ps: RATTLE takes them out.
        rattleVelocities(mol, coords, velocities, inv, probeStep, tau, &virial);
        double mv2 = 0.0;
        for (int a = 0; a < moving; ++a)
            for (int c = 0; c < 3; ++c) mv2 += masses[a] * velocities[3 * a + c] * velocities[3 * a + c];
        const double now = 10.0 * mv2 / dof * kTempFromMv2;
        if (ff && mmPrintLevel(ff) >= 3) printMsg("Initial Target Temperature = %10.4f\n", now);
        if (now <= 0.0) {
            if (T > 0.0) printMsg("No kinetic energy is left along the constraints: the velocities are not rescaled\n");
            return;
        }
        const double scale = std::sqrt(T / now);
        for (int a = 0; a < moving; ++a)
            for (int c = 0; c < 3; ++c) velocities[3 * a + c] *= scale;
    }
}

}  // namespace

int assignStartingVelocities(MmMolecule* mol, double* velocities, bool given) {
    const int n = mol->nAtoms;
    const MmForceField* ff = mol->forceField.get();
    const int ffPrint = mmPrintLevel(ff);
    const double* coords = mol->coords.data();
    const double* masses = mol->atomMasses.data();
    const double T = mol->options.initialTemperature;
    KineticBreakdown kin;
    TemperatureBreakdown temps;

    if (given) {
        const bool free = !ff || (ff->molFlags2 & kBoundaryMask) == 0;
        if (free && moleculeCount(mol) < 3) scaleVelocities(coords, mol, 10, velocities, 0.0, T, true, false, nullptr);
        scaleVelocities(coords, mol, 10, velocities, 0.0, T, true, false, nullptr);
        decomposeKineticEnergy(mol, 0, coords, velocities, masses, &kin, &temps, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
        if (ffPrint >= 3) printMsg("Current Temperature = %10.4f\n", temps.t[kPartAll]);
        mol->dynamics.currentTemperature = temps.t[kPartAll];
        mol->dynamics.temperatureSum = temps.t[kPartAll];
        if (ffPrint > 0)
            printMsg("\n     : %4s %12s %7s %12s %10s %13s\n", "iter", "time", "E", "KE", "T", "U");
        storeEnergiesAndRow(mol, kin.e[kPartAll], temps.t[kPartAll], ffPrint);
        return 0;
    }

    for (int a = 0; a < n; ++a) {
        for (int d = 0; d < 3; ++d) {
            const double v = masses[a] > 0.0 ? maxwellVelocity(masses[a], T) : (maxwellVelocity(1.0, T), 0.0);
            velocities[3 * a + d] = v;
        }
    }
    const int ensemble = mol->options.ensembleKind;
    const int k = ensemble < 10 ? 100 : ensemble + 100;
    printDynamicsStep(mol, false, -11, coords, velocities, masses, 0.0, nullptr, nullptr);
    for (int row = -12; row >= -14; --row) {
        scaleVelocities(coords, mol, k, velocities, 0.0, T, true, true, nullptr);
        printDynamicsStep(mol, false, row, coords, velocities, masses, 0.0, nullptr, nullptr);
    }
    if (mol->dynamics.shakeCount > 0) projectOntoConstraints(mol, velocities, T);
    // The kinds were brought to T one by one, each molecule's rotation among them: in a free system that is
    // overall rotation, which no force changes and the coupling would only feed. It goes, and the rest is
    // brought to T over the degrees of freedom that carry energy (a rigid motion of all atoms keeps the
    // constraints; beside frozen atoms nothing is conserved and nothing is taken out).
    if (movingAtoms(mol) == n) removeOverallMotion(mol, coords, velocities, freeSystem(mol));
    scaleToTemperature(mol, velocities, T);
    decomposeKineticEnergy(mol, 0, coords, velocities, masses, &kin, &temps, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    mol->dynamics.currentTemperature = temps.t[kPartAll];
    if (ffPrint > 0)
        printMsg("\n     : %4s %12s %7s %12s %10s %12s %11s %11s\n", "iter", "time", "E", "KE", "T", "T_t", "T_r",
                 "U");
    storeEnergiesAndRow(mol, kin.e[kPartAll], temps.t[kPartAll], ffPrint);
    return 0;
}

}  // namespace zq::dynamics
