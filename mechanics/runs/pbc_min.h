// Periodic-box minimisation: the cubic box edge that minimises the relaxed molecule's energy.
#pragma once

#include <vector>

#include "mechanics/minimisers/small_min.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::runs {

// Context of the box objective: the molecule and the first failing status of its mechanics runs (0 none).
struct PbcBoxRun {
    MmMolecule* mol = nullptr;
    int status = 0;       // the failure that ends the search (not a relaxation that only ran out of cycles)
    int unconverged = 0;  // trial relaxations that ended out of cycles; their energies are still used
    // The lowest relaxed energy of any evaluation, its edge and relaxed geometry (empty before the first):
    // the box ends there, whatever point the minimiser returns.
    double bestEnergy = 0.0;
    double bestEdge = 0.0;
    bool bestUnfinished = false;  // the lowest energy's relaxation ran out of cycles
    std::vector<double> bestCoords;
};

// The box objective (n must be 1: the edge); context is a PbcBoxRun. Every evaluation relaxes the molecule
// in the box; base points are cached in the molecule (slots A and B).
void pbcBoxEnergy(int n, const double* x, double* s, double& E, int kind, void* context);

// The wrapper's self-test function of eight variables; 0 at its centre c = (-1, 2, 3, 4, 5, 0, 0, 0).
void pbcTestObjective(int n, const double* x, double* s, double& E, int kind, void* context);

// The self-test: minimises pbcTestObjective from x_i = 0.01 (i + 1) with the given minimiser mode; x gets the
// end point (8 reals). The minimiser's result.
int runPbcSelfTest(int mode, int printLevel, double* x);

// Periodic-box minimisation in the given mode (DYNCONMETHOD=PBC_CUBE or PBC_CUBEnn; the dispatcher's entry).
int pbcMinWrapper(MmMolecule* mol, int mode);

// The periodic-box minimisation a search request selects (selector 90 to 110, mode = selector - 90), run with
// the request cleared; its answer in *result (a failed minimisation is not reported as a success). False when
// the record selects none.
bool runSelectedPbcMin(MmMolecule* mol, int* result);
}  // namespace zq::runs
