// Non-bonded methods and implicit-solvent kernels as the energy dispatcher calls them.
#pragma once

#include <cstdint>

#include "mechanics/molecule/atom_pair_set.h"

struct MmForceField;

namespace zq::energy {

// The three class-set methods: the cell-and-multipole method, the oct-tree method and the direct sum over
// the class pair lists. Each writes its energies into the record's energy components 6 to 16 (and the
// accumulators behind them), its gradient into gradParts 3 to 5, its Hessian into the sparse store, and the
// pairs that changed class into reclassedPairs. flags is the dispatcher's whole flags word.
void calcNbCellMultipole(int nAtoms, int reclassify, int gradFlag, int hessFlag, const double* coords,
                         double* hessValues, int flags, int selector, MmForceField* ff);
void calcNbOctTree(int nAtoms, int reclassify, int gradFlag, int hessFlag, const double* coords,
                   double* hessValues, int flags, int selector, MmForceField* ff);
void calcNbPairs(int nAtoms, int reclassify, int gradFlag, int hessFlag, const double* coords,
                 double* hessValues, int flags, int selector, MmForceField* ff);

// Non-bonded sums over the class pair sets of the grouped mode (the dispatcher passes the factor 0.75);
// energies into *energy1 (electrostatic) and *energy2 (van der Waals), gradient added into grad.
void calcNbClassPairs(const zq::molecule::AtomPairSet* pairSets, const double* coords, double factor,
                      const double* charges, const int32_t* vdwClass, const double* rTable,
                      const double* epsTable, int gradFlag, int unused1, int unused2, double* energy1,
                      double* energy2, double* grad, double* hessValues, double* midDiag, double* virial,
                      MmForceField* ff);
// Periodic and grouped-mode sums over the neighbour list (listStart, list) for all force fields but SYBYL.
void calcNbPeriodic(const double* coords, const double* groupCoords, double factor, const double* charges,
                    const int32_t* vdwClass, const double* rTable, const double* epsTable, int gradFlag,
                    const int32_t* listStart, const int32_t* list, double* energy1, double* energy2,
                    double* grad, double* atomEnergy, double* molField, double* virial, MmForceField* ff);
// The same sums for the SYBYL force field.
void calcNbPeriodicSybyl(const double* coords, const double* groupCoords, double factor,
                         const double* charges, const int32_t* vdwClass, const double* rTable,
                         const double* epsTable, int gradFlag, const int32_t* listStart, const int32_t* list,
                         double* energy1, double* energy2, double* grad, MmForceField* ff);

// Re-classification of the cell-multipole method: the number of atom groups moved to another cell, and
// the re-sort of the class lists (*changed non-zero when the lists changed).
int moveGroupsAmongCells(MmForceField* ff, const double* coords);
void updateNbClassLists(MmForceField* ff, const double* coords, int hessFlag, int* changed);

// Implicit solvation: surface tension times the pairwise-approximated accessible area (SASA_FG), and the
// SM50R model (cheap 1: approximated areas, no polarisation term). Energy in kcal/mol into *energy.
void calcSolvationSasaFG(int nAtoms, const double* coords, const double* solvAtomParams, int gradFlag,
                         int hessFlag, double* energy, double* grad, double* hessValues, MmForceField* ff);
void calcSolvationSM50R(int nAtoms, const double* coords, double* solvAtomParams, int cheap, int gradFlag,
                        int hessFlag, double* energy, double* grad, double* hessValues, MmForceField* ff);

}  // namespace zq::energy
