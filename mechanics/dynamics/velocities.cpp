// Starting velocities: given ones cleaned of the overall motion, or Maxwell-Boltzmann ones brought to the
// target temperature kind by kind; the first report lines and the energies per molecule.
#include <algorithm>
#include <cmath>

#include "mechanics/dynamics/dyn_random.h"
#include "mechanics/dynamics/dynamics.h"
#include "mechanics/dynamics/kinetic.h"
#include "mechanics/forcefield/force_field.h"
#include "runtime/messages.h"
#include "runtime/text_utils.h"

namespace zq::dynamics {

namespace {

constexpr double kKcalToKj = 4.184;

void storeEnergiesAndRow(MmMolecule* mol, double ke, double temperature, int printLevel) {
    const double u = mol->basePotentialEnergy;
    const int m = std::max(moleculeCount(mol), 1);
    mol->totalEnergyPerMolecule = kKcalToKj * (ke + u) / m;
    mol->kineticEnergyPerMolecule = kKcalToKj * ke / m;
    mol->potentialEnergyPerMolecule = kKcalToKj * u / m;
    if (printLevel > 0)
        printMsg(" Step: %4d %12.3f %13s %10s %10s %10s %10s %10s\n", 0, 0.0, fmtRealRing(4, ke + u),
                 fmtRealRing(3, ke), fmtRealRing(3, temperature), fmtRealRing(3, 0.0), fmtRealRing(3, 0.0),
                 fmtRealRing(4, u));
}

}  // namespace

int assignStartingVelocities(MmMolecule* mol, double* velocities, bool given) {
    const int n = mol->nAtoms;
    const MmForceField* ff = mol->forceField.get();
    const int ffPrint = ff ? ff->printLevel : 0;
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
        mol->currentTemperature = temps.t[kPartAll];
        mol->temperatureSum = temps.t[kPartAll];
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
    // SHAKE projection of the drawn velocities comes with the constraint code; runs with constraints are
    // refused before the set-up.
    decomposeKineticEnergy(mol, 0, coords, velocities, masses, &kin, &temps, nullptr, nullptr, nullptr, nullptr,
                           nullptr);
    mol->currentTemperature = temps.t[kPartAll];
    if (ffPrint > 0)
        printMsg("\n     : %4s %12s %7s %12s %10s %12s %11s %11s\n", "iter", "time", "E", "KE", "T", "T_t", "T_r",
                 "U");
    storeEnergiesAndRow(mol, kin.e[kPartAll], temps.t[kPartAll], ffPrint);
    return 0;
}

}  // namespace zq::dynamics
