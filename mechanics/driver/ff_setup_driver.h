// Force-field set-up of a mechanics molecule: the choice of force field with its fall-backs, the record's
// creation or refresh, the pair sets, the minimisation and the final energy.
#pragma once

#include <cstdint>

#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

// Statuses of the choice and the set-up driver.
enum FfSetupStatus : int {
    kFfSetupOk = 0,
    kFfSetupMm4 = 1,  // the MM4 force field, and the set-ups this build does not have yet
    kFfSetupOutOfCycles = 2,
    kFfSetupNoLabel = 4,
    kFfSetupNotPermitted = 5,
    kFfSetupTypingFailed = 6,
    kFfSetupNoMemory = 12,
    kFfSetupUncertain = 20,
};

// Status of a force-field set-up that is not in this build yet.
constexpr int kFfSetupNotBuilt = kFfSetupMm4;

// Result flags of setupMmForceField (ORed into its last argument).
enum FfSetupResultBits : int {
    kFfResultSybylExtended = 0x20000000 | 0x40000000,
    kFfResultSymmetryBroken = 0x8000000,
};

// Reason line of an MMFF94 typing or parameter failure of a job that is not interactive; the job ends with
// status 6 and this reason (the program's job road ends it, a library caller only gets the 6).
constexpr const char* kMmffMissingReason = "Unable to find MMFF94 parameter file.";

// Runs the typing and parameter set-up of the molecule's force field, falling back (with the molecule's
// permission, first flag word 0x800000) AMBER -> MMFF94 -> SYBYL -> X and CHARMM -> SYBYL -> X; MMFF94 falls
// back only in an interactive job (0x4000). *extended (may be null) is set when generic parameters were
// needed. The molecule's force-field code afterwards is the one used. 0, 1 (MM4 or a set-up not built yet),
// 6, 12 or a set-up's own status; a failed non-interactive MMFF94 set-up also stores kMmffMissingReason in
// the molecule's exitReason.
int chooseForceField(MmMolecule* mol, MmForceField* ff, double* coords, int* extended);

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
