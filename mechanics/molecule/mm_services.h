// What the molecule record calls of the force-field, non-bonded, driver, conformer and property code.
#pragma once

#include <cstdint>

struct MmMolecule;
struct MmForceField;
struct PbcPairNode;

// Force field. freeForceFieldRecord releases everything the record holds and sets geomStep to -1;
// deleteForceFieldRecord then frees the record itself.
void freeForceFieldRecord(MmForceField* ff);
void deleteForceFieldRecord(MmForceField* ff);
// Replaces the partial charge of atom index i (0-based); 0, or 1 when the record holds no partial charges
// or i is outside it.
int setForceFieldPartialCharge(MmForceField* ff, int atomIndex, double charge);
// Releases the two per-constraint work arrays and allocates them again for count constraints; 0, or
// non-zero when they cannot be had.
int resizeForceFieldConsWork(MmForceField* ff, int count);
void freeMmffStatics();
void freeAmberStatics();

// Non-bonded: frees every node of the list and sets the head to null; an empty list is accepted.
void freePbcPairList(PbcPairNode** head);

// Driver: run modes, the set-up check and the calculation dispatcher.
int init_shared(int runMode, MmMolecule* mol);  // 0 accepted, else 16
int finished_shared(MmMolecule* mol);           // 0 or 16
void destroy_shared(MmMolecule* mol);
int checkMmSetup(MmMolecule* mol);     // 0 ready, 1 refused, 4 inconsistent non-bonded ranges
int doMmCalculation(MmMolecule* mol);  // 0, 2 cycle limit, 20 uncertain, other failures
// Asks the run mode 2 minimiser thread to stop; the cancel result (0 when asked).
int cancelMinimizerThread(MmMolecule* mol);

// Conformer analysis. Values: one per bond record and one per atom, each may be null; the atom values are
// rewritten (out-of-plane hundreds removed). 1 or -10.
int setupFlips(MmMolecule* mol, const int32_t* bondValues, int32_t* atomValues);
void freeMmRingList(MmMolecule* mol);

// Molecular properties: the formula evaluator (molecule and outcome may be null); it writes at most 16
// characters and a terminator into outcome.
int evalPropFormula(const char* formula, char* outcome, int flag, double* value, MmMolecule* mol);

// Run property records: the force-field record's results as named records of the molecule's property list.
// Coordinates 3 per atom (ångström); fingerprint one per atom or null; test name or null.
void writeMmProperties(MmForceField* ff, const double* coords, const int32_t* fingerprint, const char* testName);
