/* The engine's exported entries: runs in a run mode, property reads and the parameter tables' release. */
#ifndef ZQ_MECHANICS_ENGINE_MM_ENGINE_H
#define ZQ_MECHANICS_ENGINE_MM_ENGINE_H

#include "mechanics/molecule/mm_setup.h"
#include "mechanics/molecule_io/mm_setup_keywords.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs. */
int startMmMinimize(struct MmMolecule* mol, int runMode, int** statusWord, int** threadStatus,
                    double** energy, double** gradient, double** coords, double** transform,
                    double** hessian);
int startMmMinimize2(struct MmMolecule* mol, int runMode, int** statusWord, int** threadStatus,
                     double** energy, double** gradient, double** coords, double** transform,
                     double** hessian, double** buffer1, double** buffer2, void* ignored, double** result,
                     int* checkpointCount, double** checkpointData, double** checkpointExtra);
int finishMmMinimize(struct MmMolecule* mol);
int interruptMmMinimizer(struct MmMolecule* mol);
/* The record's own checks, then the set-up check of its keywords and atoms: 0, or the status a run answers. */
int checkMmSanity(struct MmMolecule* mol);

/* Properties and globals. */
int getMmProp(struct MmMolecule* mol, const char* formula, char* outcome, int flag, double* value);
/* Writes the run's property records from the current coordinates: 0, or 1 without a force-field record. */
int doMMprops(struct MmMolecule* mol);
void freeFFstatics(void);

#ifdef __cplusplus
}
#endif

/* Reading: the exported read entry (the reader's folds set up as the conformer search's flips once the read
   is over: loadFFfromFile's status 0, 1 nothing to read, else the reader's) and the conversion of the folds
   set with setMmBondFold and setMmAtomFold. */
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

struct MmMolecule* loadFFfromFile(FILE* file, const char* keywords, char* title, int mode, int32_t* status);
int convertMmFolds(struct MmMolecule* mol);

#ifdef __cplusplus
}
#endif

#endif
