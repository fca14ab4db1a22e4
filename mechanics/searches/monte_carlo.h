// The Monte-Carlo conformer search: an annealed Metropolis walk over the flips that restarts from kept
// conformers drawn by Boltzmann weight when it stalls.
#pragma once

#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::searches {

using zq::conformers::MmConfList;

// Runs the walk into list: 0, or -10 when a conformer run failed fatally (the list stays the caller's).
int doMonteCarloSearch(MmMolecule* mol, MmConfList* list);

// Sizes of a walk over nTotal flips of which ringFlips are ring flips.
struct McSizes {
    int window = 0;          // steps of the local acceptance and energy-change rings
    int maxRestarts = 0;     // fruitless restarts before the early exit
    int attempts = 0;        // move attempts per step
    int testedAttempts = 0;  // attempts below this move ring flips with the geometry test
};
McSizes monteCarloSizes(int nTotal, int ringFlips);

// Temperature (K) of step of steps: falls with the cube of the remaining fraction from start to floor.
double monteCarloTemperature(double start, double floor, int step, int steps);

// The process's floor temperature (K): 300 at start, lowered to the lowest start temperature of any walk,
// never raised; safe to call from two searching threads.
double lowerMcFloorTemperature(double start);
double mcFloorTemperature();

// The energy changes (kcal/mol) between consecutive steps over the last window steps, and the one-off raise
// of the start temperature when the ring first fills.
class McEnergyChanges {
  public:
    explicit McEnergyChanges(int window) : values_(static_cast<size_t>(window > 0 ? window : 1), 0.0) {}
    // Records |change| at temperature; returns the new start temperature when the walk should be hotter
    // (once per walk), else 0.
    double record(double change, double temperature, double start);

  private:
    std::vector<double> values_;
    int count_ = 0;
};

// Accepted steps among the last window steps.
class McAcceptance {
  public:
    explicit McAcceptance(int window) : flags_(static_cast<size_t>(window > 0 ? window : 1), 0) {}
    void record(int step, bool accepted);
    double percent(int step) const;  // local acceptance after step, 0 to 100

  private:
    std::vector<char> flags_;
    int accepted_ = 0;
};

}  // namespace zq::searches

namespace zq::searches::testing {
// Puts the floor temperature back to its start value (tests of a fresh process).
void resetMcFloorTemperature();
}  // namespace zq::searches::testing
