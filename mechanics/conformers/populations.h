// Boltzmann populations of the kept conformers and the partition-function correction to the energy.
#pragma once

#include "mechanics/conformers/conf_list.h"
#include "mechanics/geometry/units.h"

namespace zq::conformers {

constexpr double kPopulationTemperature = 298.15;  // K
using zq::units::kInvRT;                           // at kPopulationTemperature

// Sets list->partitionEnergyIncrement (kcal/mol; 0 when negative or negligible), prints the population table
// at print level 2 and the correction when output is on; returns lowestEnergy minus the weighted mean.
double calcBoltzmannPopulation(MmMolecule* mol, MmConfList* list);

}  // namespace zq::conformers
