// Non-bonded methods as the energy dispatcher calls them (the re-classification of the cell method and the
// direct pair sum are declared in nb_cells.h and nb_pairs.h).
#pragma once

#include <cstdint>

#include "mechanics/molecule/atom_pair_set.h"

struct MmForceField;

namespace zq::nonbonded {

// The class-set methods: the cell-and-multipole method and the oct-tree method (the direct sum over the
// class pair lists is calcNbPairs, nb_pairs.h). Each writes its energies into the record's energy
// components 6 to 16 (and the accumulators behind them), its gradient into gradParts 3 to 5, its Hessian
// into the sparse store, and the pairs that changed class into reclassedPairs. flags is the dispatcher's
// whole flags word. The cell method returns the cell driver's status (kCellOk, kCellMultipoleRefused,
// kCellNoMemory: nb_cells.h); with a non-zero one the energies are incomplete and the run must end.
[[nodiscard]] int calcNbCellMultipole(int nAtoms, int reclassify, int gradFlag, int hessFlag,
                                      const double* coords, double* hessValues, int flags, int selector,
                                      MmForceField* ff);
// The oct-tree method returns its counts' status (0, or 12 when a store could not be had).
[[nodiscard]] int calcNbOctTree(int nAtoms, int reclassify, int gradFlag, int hessFlag, const double* coords,
                                double* hessValues, int flags, int selector, MmForceField* ff);

// Non-bonded sums over the class pair sets of the grouped mode (the dispatcher passes the factor 0.75);
// energies into *energy1 (electrostatic) and *energy2 (van der Waals), gradient added into grad.
void calcNbClassPairs(const zq::molecule::AtomPairSet* pairSets, const double* coords, double factor,
                      const double* charges, const int32_t* vdwClass, const double* rTable,
                      const double* epsTable, int gradFlag, int unused1, int unused2, double* energy1,
                      double* energy2, double* grad, double* hessValues, double* midDiag, double* virial,
                      MmForceField* ff);
// Periodic and grouped-mode sums over the neighbour list (listStart, list) for all force fields but SYBYL;
// 0, or the list's status when it could not be rebuilt (nothing summed).
[[nodiscard]] int calcNbPeriodic(const double* coords, const double* groupCoords, double factor,
                                 const double* charges, const int32_t* vdwClass, const double* rTable,
                                 const double* epsTable, int gradFlag, const int32_t* listStart,
                                 const int32_t* list, double* energy1, double* energy2, double* grad,
                                 double* atomEnergy, double* molField, double* virial, MmForceField* ff);
// The same sums for the SYBYL force field.
void calcNbPeriodicSybyl(const double* coords, const double* groupCoords, double factor,
                         const double* charges, const int32_t* vdwClass, const double* rTable,
                         const double* epsTable, int gradFlag, const int32_t* listStart, const int32_t* list,
                         double* energy1, double* energy2, double* grad, MmForceField* ff);

}  // namespace zq::nonbonded
