// Boltzmann populations of the kept conformers and the partition-function correction to the energy.
#pragma once

#include "mechanics/conformers/conf_list.h"

constexpr double kPopulationTemperature = 298.15;  // K
constexpr double kInvRT = 1.6878068052804496;      // (kcal/mol)^-1 at 298.15 K

// Sets list->partitionEnergyIncrement (kcal/mol; 0 when negative or negligible), prints the population table
// at print level 2 and the correction when output is on; returns lowestEnergy minus the weighted mean.
double calcBoltzmannPopulation(MmMolecule* mol, MmConfList* list);
