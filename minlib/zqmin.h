/* ZQMin: the mechanics library for outside callers, loaded at run time (dlopen) from the build's bin/ folder.
 *
 * Atom and bond numbers count from 1 except in the BR_ family, which counts atoms from 0. Results are int
 * status codes (0 success) unless stated. Texts a function writes: names and messages 256 characters; a
 * match map nEntries ints (one per template entry). No function ends the calling process and no exception
 * leaves one; callbacks and the soft stop are process-wide: install them before any run starts.
 *
 * Threads and records. Several threads may use the library at once, each on records of its own. A record
 * serves one thread at a time, with these exceptions:
 * - a second startMmMinimize or startMmMinimize2 on a record while a run is inside one on it (from another
 *   thread, or from that run's progress callback) starts nothing and returns 16;
 * - while a run mode 2 run goes on in the background, grab_sm, release_sm, finishMmMinimize and
 *   interruptMmMinimizer may be called from any thread;
 * - freeMmMolecule (BR_freeMolecule) while another thread is inside a call on the record waits until that
 *   call returns; called from a run's own progress callback, the record goes when the run returns.
 * A pointer that is no live record (freed already, or never made by createMmMolecule, loadFFfromFile or
 * BR_createMolecule) is never used: freeMmMolecule does nothing with it, and every other entry answers as
 * for a null record (its refusal code; grab_sm 1). A later create may hand out the same pointer again for a
 * new record. generateMultiBonds and BR_selectBR take only live records. */
#ifndef ZQMIN_H
#define ZQMIN_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

typedef struct MmMolecule MmMolecule;   /* opaque molecule record */
typedef struct MmPropList MmPropList;   /* opaque property list */
typedef struct PharmRecord PharmRecord; /* opaque pharmacophore record */

/* One centre of a centre list (template or candidate); the layout of the library's own record. */
typedef struct ZqCfdCentre {
    int32_t type;
    int32_t group;
    double x, y, z;
    double radius;
    double weight;
    int32_t priority;
} ZqCfdCentre;

enum { ZQMIN_TEXT_SIZE = 256 }; /* names and messages the library writes */

typedef int (*ZqOutputCB)(const char* text);
typedef int (*ZqThrdOutputCloseCB)(int slot, int code);
/* Progress: the published coordinates (null when the run mode publishes none), energy, gradient value and
 * step. The answer is ignored. */
typedef int (*ZqMinimizeCB)(double* coords, const void* energy, const void* gradient, const void* step);

/* Molecule set-up.
 *
 * Cycle limit: the keywords given to createMmMolecule are applied before the record has room for atoms, so
 * they do not set the limit (OPTCYCLES= among them does): a run on such a record stops after 25 cycles, the
 * OPTCYCLES default. Any setMmKeys call on the record (an empty text does not count) sets it to
 * 12 n + n^2 for n = maxAtoms (three times that with BUILDER_PARENT), unless OPTCYCLES= gave one.
 *
 * Refusals: setMmAtom and setMmBond refuse what would leave a record other than the caller built, with the
 * code below and a message (printed at PRINTLEV 1 or more). The first refusal stays in the record:
 * checkMmSanity returns its code and prints its message on every call, and startMmMinimize and
 * startMmMinimize2 return that code without starting a run, until the record is freed or initialised again.
 *
 * Files: conformer searches write their molecule folders ("Conformer.1", ...) and every other job file
 * into the folder initZQMMglobals names (workDir); without that call, into the calling process's current
 * folder. */
MmMolecule* createMmMolecule(int maxAtoms, int constraintSlots, const char* keywords, int* error);
void initMmMolecule(MmMolecule* mol, int maxAtoms, int constraintSlots, const char* keywords, int* error);
void freeMmMolecule(MmMolecule* mol);
/* freezeFlag 1 freezes the atom. 0, or 1 (refused): an atom number outside 1 to maxAtoms, no coordinates,
 * a coordinate that is not finite or beyond 1e6 A, an element outside 0 to 118 (0 is a dummy atom). */
int setMmAtom(MmMolecule* mol, int atom, int element, const char* label, const char* typeName,
              const double* xyz, int freezeFlag);
int modMmAtom(MmMolecule* mol, int atom, int offset, const double* xyz, const double* value);
/* index from 0; the index, or -1 when out of range. */
int getMmAtom(MmMolecule* mol, int index, double* xyz);
/* kind: 1 to 4 single to quadruple, 5 aromatic, 6 transition-state, 0 and -1 links without order, -100 a
 * lone-pair link. 0; 11 bond array full (the bond still enters the connection table); 12 out of memory;
 * refused: 1 for a bond of an atom to itself or another kind, 999 for an atom outside 1 to maxAtoms or one
 * never set. */
int setMmBond(MmMolecule* mol, int a, int b, int kind);
int delMmBond(MmMolecule* mol, int a, int b);
int remapFrozenAts(MmMolecule* mol, int first, int ignored, double* xyz, int* perAtom);
int setMmKeys(MmMolecule* mol, const char* keywords);
/* The folder holding the parameter files (a "/" is appended); null or empty changes nothing. 0. Without
 * it the library takes the parent of its own folder (bin/..). */
int setMmBasePath(const char* folder);
int initZQMMglobals(const char* execName, const char* binDir, const char* exeRoot, const char* cpuSubdir,
                    const char* banner, const int* programId, const int* fileNameMode, const char* workDir,
                    const char* inputFile, const char* outputFile, const char* molName, const char* molPrefix,
                    const char* jobHeader, const char* threadCountText);
int checkMmSanity(MmMolecule* mol);
double getDefFormalCharge(int atomType, int n1, int n2, int n3, int n4, int n5, int n6, int n7, char* work);
/* out: 8 ints per atom. */
int getMmSmallRings(MmMolecule* mol, int* out);

/* Constraints (kind 1 distance, 2 angle, 3 dihedral). */
int setMmCons(MmMolecule* mol, int a, int b, int c, int d, double value, int kind);
int resetMmCons(MmMolecule* mol, int count);
int setMmDynCons(MmMolecule* mol, int a, int b, int c, int d, double value, int kind, double startValue,
                 double endValue, int steps);

/* Centres and templates (atom lists from 1). */
int setMmCfd(MmMolecule* mol, int which, int type, const double* xyz, double radius, double weight,
             int priority, int group, int mode, int atomCount, const int* atoms, double distance);
int setMMcfd2(MmMolecule* mol, int type, const double* xyz, double radius, double weight, int priority,
              int group, int type2, const double* xyz2, double radius2, double weight2, int priority2);
int setMmCfdT(MmMolecule* mol, int group, int type, int mode, int atomCount, const int* atoms, double distance);
int setMmPharm(MmMolecule* mol, int group, int type, const double* xyz, double radius, double weight,
               int priority);
int setMmStructureTemplateCenter(MmMolecule* mol, const double* xyz, double value1, double value2);
int setMmStructureTemplateSegment(MmMolecule* mol, int atomCount, const int* atoms);
int setMmStructureTemplateMap(MmMolecule* mol, int count, const int* atoms);

/* Conformer folds. */
int setMmBondFold(MmMolecule* mol, int bond, int value);
int setMmAtomFold(MmMolecule* mol, int atom, int value);
int convertMmFolds(MmMolecule* mol);

/* Input loading: title holds 81 characters or is null. */
MmMolecule* loadFFfromFile(FILE* file, const char* keywords, char* title, int mode, int32_t* error);

/* Minimisation control. Run modes: 0, 6, 8 in the caller's thread; 2 in a background thread; 7 set-up
 * only; 1 refused. After a dynamics run with checkpoints, checkpointData holds checkpointCount slots of one
 * frame per atom at the caller's atom index, 7 doubles each: x, y, z, the partial charge and the atom's
 * dipole (the induced dipole of a polarisation model such as MMFFUB=2, else 0). */
int startMmMinimize(MmMolecule* mol, int runMode, int** statusWord, int** threadStatus, double** energy,
                    double** gradient, double** coords, double** transform, double** hessian);
int startMmMinimize2(MmMolecule* mol, int runMode, int** statusWord, int** threadStatus, double** energy,
                     double** gradient, double** coords, double** transform, double** hessian,
                     double** buffer1, double** buffer2, void* ignored, double** result, int* checkpointCount,
                     double** checkpointData, double** checkpointExtra);
int finishMmMinimize(MmMolecule* mol);
int interruptMmMinimizer(MmMolecule* mol);
void freeFFstatics(void);

/* Locks, stop and callbacks. grab_sm gives the lock's result (0 taken); MM_set_soft_kill the number. */
int grab_sm(MmMolecule* mol);
void release_sm(MmMolecule* mol);
int MM_set_soft_kill(int signalNumber);
/* 1 when a callback is installed, 0 when removed. */
int MM_SetMinimizeCB(ZqMinimizeCB callback);

/* Output callbacks: MMSetOutputCB and SetAlignOutputCB are one function; 1 installed, 0 removed. */
int MMSetOutputCB(ZqOutputCB callback);
int SetAlignOutputCB(ZqOutputCB callback);
int isSetAlignOutputSet(void);
void MMSetThrdOutputCloseCB(ZqThrdOutputCloseCB callback);

/* Properties. */
int setMMpropDict(MmMolecule* mol, MmPropList* list);
int initMMpropArc(FILE* file, MmPropList** list, int* count, const char* name);
int doMMprops(MmMolecule* mol);
/* outcome: 256 characters. */
int getMmProp(MmMolecule* mol, const char* formula, char* outcome, int size, double* value);

/* Volumes and areas: radiiByZ[Z] for Z 0 to 103; 1 done, 0 failed. */
int GetCPKVolumeAreaExp(const int* count, const double* coords, const int* atomicNumbers,
                        const double* radiiByZ, double* volume, double* area, double* atomAreas);

/* Keyword tests; output texts 256 characters. */
int IsWordMethod(const char* word);
int IsMethod(const char* word, char* className);
int IsMethod3(const char* word, char* className, char* prefix, char* parenText);
int IsMethod4(const char* word, char* className, char* prefix, char* methodWord, char* parenText);
int IsMethodLocalizable(int flag, const char* word);
int IsDensityBad(int flag, const char* word);
int IsNMRAvailable(const char* method); /* IsUVAvailable is the same function */
int IsUVAvailable(const char* method);
int IsOpt(const char* task);
int IsWordTask(const char* task);
int IsTask(const char* task, char* displayName);
int IsWordPrestep(const char* text);
int IsPrestep(const char* text, char* canonical);
int IsBasis(const char* basis);
int IsPseudoAvailable(const char* basis);
int IsProp(const char* text);
const char* ListProp(int i);
int IsWordGraph(const char* text);

/* Pharmacophore: message 256 characters; one record serves one thread at a time. getCfdMatches: mode 1 to 4
 * (0 counts as 4), plus 100 to check only; 0 with *matchCount the matches kept, else the failure code.
 * Positions beyond 1e6 A or not finite, radii that are negative, not finite or beyond 1e6 A and weights
 * not finite or beyond 1e6 are refused: getPharm gives null with the reason, getCfdMatches 13 with the
 * reason and the record unchanged; centres of type 0 or UNUSED_CFD are never looked at. modPharmRads
 * gives 1 and changes nothing for a factor that would leave a radius negative or not finite. */
PharmRecord* getPharm(int nEntries, const ZqCfdCentre* entries, int verbose, char* message);
int modPharmRads(PharmRecord* record, double factor);
int releasePharm(PharmRecord* record);
int getCfdMatches(PharmRecord* record, int nEntries, const ZqCfdCentre* entries, int mode, int collisionCheck,
                  int mirror, int* matchCount, char* message);

/* Alignment results: transform 16 reals (rows of four), map nEntries ints. */
int getAlignRotx3(const PharmRecord* record, int k, double* score, double* deviation, int* matchedCount,
                  double* transform, int* map, double* excludedOverlap, int* mirrored);
int getAlignRotx(const PharmRecord* record, int k, double* score, double* deviation, int* matchedCount,
                 double* transform, int* map);
int getAlignRotxConf(MmMolecule* mol, int match, double* score, double* second, int* count, double* transform,
                     int* map, double* fourth, double* coords, int* fifth);

/* Multiple-bond assignment: kinds one int per bond or null. 0, 1 out of memory, 2 a bond not single. */
int generateMultiBonds(MmMolecule* mol, int* kinds);

/* 0-based wrappers. bondFlags: one int per bond; atomFlags: one int per atom. 1 done, 0 failed. */
MmMolecule* BR_createMolecule(int nAtoms, int nConstraints);
void BR_freeMolecule(MmMolecule* mol);
int BR_setAtom(MmMolecule* mol, int atom, int element, int flag, const char* label, double x, double y,
               double z);
int BR_setBond(MmMolecule* mol, int ignored, int a, int b, int kind);
int BR_setConstraint(MmMolecule* mol, int ignored, int a, int b, int c, int d, double value);
int BR_selectBR(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method);
int BR_selectBR2(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method, int rule);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
#ifdef __cplusplus
}
#endif

#endif
