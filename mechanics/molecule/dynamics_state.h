// The dynamics run state a molecule record carries: the dynamics keywords' settings, the integrators' state
// between steps and the run's averages. The dynamics module fills it; freeMmRunState empties its arrays.
#pragma once

#include <cstdint>
#include <vector>

struct DynamicsState {
    // Term-parameter overrides keyed by force-field atom types, for a dynamics set-up given a parameter
    // source: bonds (types a, b; force constant, length Å), angles (centre, end, end; angle in degrees, force
    // constant), torsions (four types; three coefficients).
    struct TermOverride {
        int32_t types[4] = {0, 0, 0, 0};
        double values[3] = {0.0, 0.0, 0.0};
    };

    double shakeTolerance = 0.0;  // SHAKE_TOL=
    // Multi-step recipe (MULTISTEP=r[,k]).
    int32_t multiStepLevels = 0;      // dynInts[21]: levels of the recipe in use; -1 until the first step
    int32_t multiStepRecipe = 0;      // dynInts[22]: r
    int32_t multiStepInnerCount = 0;  // dynInts[23]: k; above 0 it replaces the innermost level's step count
    int32_t multiStepCounter[7] = {}, multiStepLimit[7] = {}, multiStepWord[7] = {};  // by level 0..6
    // Nose-Hoover chain and barostat (Q1, the first chain mass, is dynMassScale).
    double nhcMasses[3] = {};       // dynReals[0..2]: Q2..Q4
    double nhcPositions[4] = {};    // dynReals[3..6]: ξ1..ξ4
    double nhcVelocities[4] = {};   // dynReals[7..10]: vξ1..vξ4
    double nhcTime = 0.0;           // dynReals[11]: ps, THERMOSTAT=, NH_Q=; not above 0: keep the masses
    double barostatVelocity = 0.0;  // dynReals[12]: vε
    double logVolume = 0.0;         // dynReals[13]: ε = ln(V)/3
    double barostatMass = 0.0;      // dynReals[14]: W
    double barostatTime = 0.0;      // dynReals[15]: ps, BAROSTAT=, NH_W=; not above 0: keep W
    double nhcForces[4] = {};       // dynReals[16..19]: G1..G4
    double shakeVirial = 0.0;       // dynReals[20]: the last step's constraint virial, u·Å²/ps²
    double nbVirial = 0.0;          // dynReals[21]: dE/d ln s of the last evaluation, kcal/mol
    // Further dynamics and periodic defaults (the coupling times are the options' tempCouplingTime and
    // pressureCouplingTime): dynTemperature the target the running averages belong to, dynCoupling the first
    // pressure sum, dynReportEvery the row interval of the position-Verlet step.
    double dynStepFactor = 0.0;
    double dynMassScale = 0.0;
    double dynTemperature = 0.0;  // K
    double dynCoupling = 0.0;
    double dynCutoff = 0.0;
    int32_t dynSeedWord = 0;
    int32_t dynReportEvery = 0;
    // Run arrays. Molecules are the record's groups.
    std::vector<double> dynArray;                   // gradient work array, 3 per atom
    std::vector<double> velocities, accelerations;  // Å/ps, Å/ps², 3 per atom
    std::vector<double> inverseMasses;              // 1/u per atom, 0 for a massless atom
    std::vector<double> shakeReference;             // Å, 3 per atom
    std::vector<double> moleculeCentres, moleculeVelocities, moleculeMasses;  // Å, Å/ps (3 each), u
    std::vector<int32_t> atomMolecule;
    std::vector<double> atomKinetic;                        // per atom m·v², u·Å²/ps²
    std::vector<double> atomCharges;                        // e, the force field's charges at the set-up
    double simTime = 0.0;                                   // ps; above 0 once a run has stepped
    double basePotentialEnergy = 0.0;                       // kcal/mol
    double totalMass = 0.0;                                 // u
    double currentTemperature = 0.0, temperatureSum = 0.0;  // K
    double totalEnergyPerMolecule = 0.0, kineticEnergyPerMolecule = 0.0,
           potentialEnergyPerMolecule = 0.0;                                                    // kJ/mol
    double pressureVolume = 0.0, wallPressureVolume = 0.0;                                      // J, 3PV
    double pressureSum = 0.0, wallPressureSum = 0.0, avgPressure = 0.0, avgWallPressure = 0.0;  // atm
    int32_t avgCount = 0, stepTally = 0, movingAtomCount = 0, lastCheckpointStep = 0;
    // SHAKE bond constraints.
    int32_t shakeCount = 0;
    std::vector<int32_t> shakePairs;   // 2 per constraint, 0-based
    std::vector<double> shakeLengths;  // Å
    std::vector<TermOverride> bondOverrides, angleOverrides, torsionOverrides;
};
