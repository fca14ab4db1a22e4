/* The twelve entry points the cLogP bridge asks of the logP library it loads (outside/clogp builds one):
   Wildman-Crippen logP and a refitted logD over 32-bit handles.
   Handles count from 1 and are never reused; 0 means none. Errors queue per thread: after a call, take them
   with getNextError until it answers null. Every entry point may be called from any thread. */
#ifndef CLOGP_H
#define CLOGP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A model from a file path, or from LOGP0 text when the text starts with "LOGP0". */
int32_t initModel(const char* text);
/* The user database (a LOGP0 file); 0 without an error when the file does not exist. */
int32_t getCLogPModel(const char* path);
int32_t initMolecule(void);
/* Atoms are numbered from 1 in order. typeName and typeDescription (the force field's name of the atom's
   type and its own type label; either may be null) are taken and not used: atoms are typed from their
   elements and bonds. Returns null when accepted, else the reason (valid until the thread's next call). */
const char* addAtom(int32_t molecule, int32_t number, const char* element, const char* typeName,
                    const char* typeDescription);
/* Order 1, 2, 3, or 5 for an aromatic bond. Returns null when accepted, else the reason. */
const char* addBond(int32_t molecule, int32_t first, int32_t second, int32_t order);
/* answer: logP, logD, error of logP, error of logD. */
void calcLogP(int32_t model, int32_t molecule, float* answer);
void deleteMolecule(int32_t molecule);
void deleteModel(int32_t model);
/* Adds the molecule's atom-type counts with an experimental value to the model's training rows. */
void addMolecule(int32_t model, int32_t molecule, float value);
/* Refits the model's logD column from its training rows. */
void calculateModel(int32_t model);
/* Writes the model as LOGP0 text (through a temporary file and a rename). */
void saveCLogPModel(int32_t model, const char* path);
const char* getNextError(void);

#ifdef __cplusplus
}
#endif

#endif
