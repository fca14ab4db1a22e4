// Force-field set-up of a mechanics molecule: the record's creation or refresh, the pair sets, the
// minimisation and the final energy (the choice of force field is mechanics/forcefield/ff_choice.h).
#pragma once

#include <cstdint>
#include <optional>

#include "mechanics/forcefield/ff_choice.h"
#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

namespace zq::driver {

// One force-field set-up: what it is asked to do.
struct FfSetupRequest {
    double* coords = nullptr;    // 3n, Å: the start, and the minimum on return
    double* gradient = nullptr;  // gets the reduced gradient; may be null
    int nConstraints = 0;        // the molecule's constraints in force
    int maxCycles = 0;           // the minimiser's cycle limit: 0 sets up and evaluates, negative 2n
    // Low four bits the plan step (0 prints the term counts), 0x10 the last pass; absent: no term counts.
    std::optional<int> reportControl;
    int extraCycles = 0;            // a counter already at maxCycles gets counter + extraCycles + 10
    int* cycleCount = nullptr;      // the run's counter, advanced in place as the minimiser goes; may be null
    bool wantGradientNorm = false;  // compute the weighted gradient norm (the symmetry check reads it)
};

// What a set-up answers; an output it did not reach stays empty.
struct [[nodiscard]] FfSetupResult {
    // By name, or a pattern, symmetry or constraint set-up's own number.
    forcefield::FfSetupStatus status = forcefield::kFfSetupOk;
    std::optional<double> energy;        // kcal/mol: the minimiser's, then the final evaluation's
    std::optional<double> gradientNorm;  // when asked for and the minimiser ran
    int cycleCount = 0;                  // the counter at the end
    std::optional<int> totalCharge;      // when a new record was built
    int resultFlags = 0;                 // FfSetupResultBits raised by this set-up
};

// Builds (or, when the molecule's rebuild mark is clear and a record exists, refreshes) the molecule's
// force-field record, minimises request.coords with request.maxCycles and evaluates the final energy.
FfSetupResult setUpForceField(MmMolecule& mol, const FfSetupRequest& request);

// The exported form of setUpForceField: arguments 6, 7 and 9 are not read; gradient, energy, gradientNorm and
// totalCharge may be null and are written when the set-up reaches them; *reportControl with low four bits 0
// prints the term counts; *cycleCount advances; the status goes to *status and is returned; resultFlags gets
// bits ORed in. Statuses: 0, 1, 2, 4, 5, 6, 12, 20, 111 or a pattern, symmetry or constraint set-up's own.
int setupMmForceField(MmMolecule* mol, double* coords, double* gradient, int* nConstraints, int* maxCycles,
                      void* unused6, void* unused7, int* reportControl, void* unused9, int* extraCycles,
                      int* cycleCount, double* energy, double* gradientNorm, int* totalCharge, int* status,
                      int* resultFlags);

// Renews the non-bonded part of an existing record (ranges, smoothing, cell grid, neighbour list) before a
// dynamics run: 0, or the set-up's status (12 when a set, the grid or the list cannot be had).
[[nodiscard]] int refreshNbSetup(double* coords, MmMolecule* mol, MmForceField* ff);

// The ranges report of the non-bonded calculation (ten ranges, r[6] >= 1e32 without a charge cut-off).
void printNbRangesReport(const double* ranges);

}  // namespace zq::driver
