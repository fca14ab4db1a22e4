// Multiple-bond assignment of the shared library (exported as generateMultiBonds).
#pragma once

#include "mechanics/molecule/mm_molecule.h"
#include "minlib/export.h"

enum MultiBondsStatus : int { kMultiBondsOk = 0, kMultiBondsNoMemory = 1, kMultiBondsNotSingle = 2 };

extern "C" {
// Raises the single bonds of a skeleton with its hydrogens to the orders that give each atom its usual
// valence. kinds (one int per bond, or null) receives every bond's kind. 0, or a status above with its
// message; the molecule is unchanged after a failure.
ZQMIN_API int generateMultiBonds(MmMolecule* mol, int* kinds);
}
