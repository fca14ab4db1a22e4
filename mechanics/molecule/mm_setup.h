/* The exported molecule set-up functions: build a mechanics molecule, add keywords, check it, read results. */
#ifndef ZQ_MECHANICS_MOLECULE_MM_SETUP_H
#define ZQ_MECHANICS_MOLECULE_MM_SETUP_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
/* Declares the C-callable entry points that fill a molecule record step by step and read results
   back from it, with both structures left opaque to the caller. Most setters answer with a code
   from MmStatus, while getMmAtom answers with an index. Order matters: a bond is refused until its
   atoms are set, and template segments and maps need the template table that an earlier
   setMmStructureTemplateCenter or setMmPharm call has made. */
struct MmMolecule;
struct MmPropList;
extern "C" {
#else
typedef struct MmMolecule MmMolecule;
typedef struct MmPropList MmPropList;
#endif

/* Status codes of this interface. */
enum MmStatus {
    kMmOk = 0,
    kMmBadArgument = 1,
    /* Besides a missing template table, setMmCons returns this when the force field's constraint
       work space cannot grow. */
    kMmNoSubTable = 2,
    kMmTemplateCount = 3,
    /* Also the answer to a template segment of 13 or more atoms, so it does not prove that an atom
       number was below 1. */
    kMmTemplateAtomLow = 4,
    kMmTemplateAtomHigh = 5,
    /* The bond has still been passed on to the later steps of setMmBond; what is missing is its
       bond record. */
    kMmBondArrayFull = 11,
    /* setMmBond also folds every non-zero status of the connection table into this code. */
    kMmOutOfMemory = 12,
    kMmRunCancelled = 14,
    kMmRunModeRefused = 16,
    kMmBondAtomsOutOfRange = 999,
    kMmRunModeUnsupported = -1
};

/* Elements a molecule may hold: 0 (a dummy atom) to kMmLastElement. */
enum { kMmLastElement = 118 };

/* Record (atoms 1-based unless noted; creation in molecule_io/mm_setup_keywords.h). */
void freeMmMolecule(struct MmMolecule* mol);
int getMmLayoutStamp(const struct MmMolecule* mol);

/* Atoms and bonds. */
int setMmAtom(struct MmMolecule* mol, int atom, int atomicNumber, const char* label, const char* hint,
              const double* xyz, int mobility);
int modMmAtom(struct MmMolecule* mol, int atom, int indexOffset, const double* xyz, const double* charge);
int getMmAtom(struct MmMolecule* mol, int index, double* xyz); /* 0-based index; -1 when out of range */
int setMmBond(struct MmMolecule* mol, int atomI, int atomJ, int value);
int delMmBond(struct MmMolecule* mol, int atomI, int atomJ);
int remapFrozenAts(struct MmMolecule* mol, int atomCount, int ignored, double* xyz, int* perAtom);

/* Constraints. */
int setMmCons(struct MmMolecule* mol, int a, int b, int c, int d, double target, int kind);
/* Sets the constraint count to the given value without erasing records, so 0 empties the list and
   keeps its capacity. */
int resetMmCons(struct MmMolecule* mol, int count);
/* A dihedral target as setMmCons keeps it: folded into (-180, 180], values next to 180 and 0 snapped. */
double foldMmDihedral(double value);
int setMmDynCons(struct MmMolecule* mol, int a, int b, int c, int d, double target, int kind,
                 double startValue, double endValue, int steps);

/* Centres. Atom lists are 1-based. */
int setMmCfd(struct MmMolecule* mol, int which, int type, const double* xyz, double radius, double weight,
             int priority, int group, int listWord, int listLength, const int* atomList, double listValue);
int setMMcfd2(struct MmMolecule* mol, int type, const double* xyz, double radius, double weight, int priority,
              int group, int type2, const double* xyz2, double radius2, double weight2, int priority2);
int setMmCfdT(struct MmMolecule* mol, int group, int type, int listWord, int listLength, const int* atomList,
              double listValue);
int setMmPharm(struct MmMolecule* mol, int group, int type, const double* xyz, double radius, double weight,
               int priority);
int setMmStructureTemplateCenter(struct MmMolecule* mol, const double* xyz, double value1, double value2);
int setMmStructureTemplateSegment(struct MmMolecule* mol, int count, const int* atomList);
int setMmStructureTemplateMap(struct MmMolecule* mol, int count, const int* atomList);

/* Folds. */
int setMmBondFold(struct MmMolecule* mol, int bond, int value);
int setMmAtomFold(struct MmMolecule* mol, int atom, int value);

/* Properties and globals. */
int setMMpropDict(struct MmMolecule* mol, struct MmPropList* list);
/* A null *list is replaced by a new list, which then belongs to the caller even when reading
   fails; count may be null. */
int initMMpropArc(FILE* file, struct MmPropList** list, int* count, const char* name);
/* Returns 0, or 1 to 5 for the first piece of data that was missing; outputs filled before that
   point keep their new values. */
int getAlignRotxConf(struct MmMolecule* mol, int match, double* score, double* second, int* count,
                     double* transform, int* atomMap, double* fourth, double* coords, int* fifth);
int getMmSmallRings(struct MmMolecule* mol, int* out); /* 8 integers per atom */
double getDefFormalCharge(int atomicNumber, int n1, int n2, int n3, int n4, int n5, int n6, int n7,
                          char* text);
void setMmBasePath(const char* path);
void initZQMMglobals(const char* execName, const char* binDir, const char* exeRoot, const char* cpuSubdir,
                     const char* banner, const int* programId, const int* fileNameMode, const char* workDir,
                     const char* inputFile, const char* outputFile, const char* molName,
                     const char* molPrefix, const char* jobHeader, const char* threadCountText);

#ifdef __cplusplus
}
#endif

#endif
