// The choice of a molecule's force field with its fall-backs, and the statuses it shares with the set-up
// driver (mechanics/driver/ff_setup_driver.h).
#pragma once

#include <cstdint>

#include "mechanics/molecule/mm_molecule.h"

struct MmForceField;

namespace zq::forcefield {

// Statuses of the choice and the set-up driver; a set-up step's own status passes through with its number.
enum FfSetupStatus : int {
    kFfSetupOk = 0,
    kFfSetupMm4 = 1,  // the MM4 force field, and the set-ups this build does not have yet
    kFfSetupOutOfCycles = 2,
    kFfSetupNoLabel = 4,
    kFfSetupNotPermitted = 5,
    kFfSetupTypingFailed = 6,
    kFfSetupNoMemory = 12,
    kFfSetupUncertain = 20,
    // The sparse solver's internal error, or the MMFF94 typing's refusal of a molecule of several fragments.
    kFfSetupInternalError = 111,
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

}  // namespace zq::forcefield
