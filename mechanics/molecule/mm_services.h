// What the molecule record calls of the driver and conformer code.
#pragma once

#include <cstdint>

struct MmMolecule;
struct MmForceField;

// Driver: the set-up check.
int checkMmSetup(MmMolecule* mol);  // 0 ready, 1 refused, 4 inconsistent non-bonded ranges

// Conformer analysis. Values: one per bond record and one per atom, each may be null; the atom values are
// rewritten (out-of-plane hundreds removed). 1 or -10.
int setupFlips(MmMolecule* mol, const int32_t* bondValues, int32_t* atomValues);
void freeMmRingList(MmMolecule* mol);
