// Force-field set-up of a mechanics molecule: the record's creation or refresh, the pair sets, the
// minimisation and the final energy (the choice of force field is mechanics/forcefield/ff_choice.h).
#pragma once

#include <cstdint>

#include "mechanics/forcefield/ff_choice.h"
#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

// Builds (or, when the molecule's rebuild mark is clear and a record exists, refreshes) the molecule's
// force-field record, minimises coords (3n, Å) with the cycle limit *iterationLimit and evaluates the final
// energy. Arguments 6, 7 and 9 are not read. gradient (may be null) gets the reduced gradient; *reportControl
// with low four bits 0 prints the term counts; *cycleCount advances; *energy the final total (kcal/mol);
// gradientNorm and totalCharge may be null; the status goes to *status and is returned; resultFlags gets bits
// ORed in. Statuses: 0, 1, 2, 4, 5, 6, 12, 20, 111 or a pattern, symmetry or constraint set-up's own.
int setupMmForceField(MmMolecule* mol, double* coords, double* gradient, int* nConstraints,
                      int* iterationLimit, void* unused6, void* unused7, int* reportControl, void* unused9,
                      int* extraCycles, int* cycleCount, double* energy, double* gradientNorm,
                      int* totalCharge, int* status, int* resultFlags);

// Renews the non-bonded part of an existing record (ranges, smoothing, cell grid, neighbour list) before a
// dynamics run.
void refreshNbSetup(double* coords, MmMolecule* mol, MmForceField* ff);

// Turns the molecule's constraints and pinned atoms into force-field terms (the optimisation driver's code,
// registered at start-up); without it a set-up with active constraints reports them as not built.
using MmConstraintApplyFn = int (*)(MmForceField* ff, const int32_t* nConstraints, MmConstraint* constraints,
                                    int32_t* termIndex, double* savedValues, const uint32_t* flags,
                                    const int32_t* atomFlags);
// Set once before set-ups run; returns the previous function.
MmConstraintApplyFn setMmConstraintApply(MmConstraintApplyFn fn);

// The ranges report of the non-bonded calculation (ten ranges, r[6] >= 1e32 without a charge cut-off).
void printNbRangesReport(const double* ranges);
