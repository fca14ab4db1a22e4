// The 0-based builder wrappers of the shared library (the BR_ family).
#pragma once

#include "mechanics/molecule/mm_molecule.h"
#include "minlib/export.h"

extern "C" {
ZQMIN_API MmMolecule* BR_createMolecule(int nAtoms, int nConstraints);
ZQMIN_API void BR_freeMolecule(MmMolecule* mol);
ZQMIN_API int BR_setAtom(MmMolecule* mol, int atom, int element, int flag, const char* label, double x, double y, double z);
ZQMIN_API int BR_setBond(MmMolecule* mol, int ignored, int a, int b, int kind);
ZQMIN_API int BR_setConstraint(MmMolecule* mol, int ignored, int a, int b, int c, int d, double value);
// bondFlags: one int per bond (out); atomFlags: one int per atom. 1 done, 0 failed.
ZQMIN_API int BR_selectBR(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method);
ZQMIN_API int BR_selectBR2(MmMolecule* mol, int* bondFlags, int* atomFlags, int* method, int rule);
}
