// The molecule input's atom block and sections, each read into the record by its own handler.
#pragma once

#include "mechanics/molecule/connection_table.h"
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/input_lines.h"

namespace zq::molecule_io {

// A point at the centroid of every multiply bonded ligand of a metal. 0, or 1 when capacity is reached.
int addImpliedLigandPoints(int capacity, int* nAtoms, int32_t* atomicNumber, int32_t* atomHints,
                           double* coords, char* atomLabels, int labelWidth, zq::molecule::BondConnectionTable* ic);
// Appends candidate and, recursively, its multiply bonded partners to list (at most kMaxLigandChain).
void collectAtomChain(int metal, int candidate, const int32_t* atomicNumber, int* list, int* count,
                      const zq::molecule::BondConnectionTable* ic);
void collectAtomChainPlain(int metal, int candidate, const int32_t* atomicNumber, int* list, int* count,
                           const zq::molecule::BondConnectionTable* ic);
constexpr int kMaxLigandChain = 30;

namespace input {

// Atom block: 0, 1 (too many atoms or lines), -1 (no END line), 12 (no room for frozen points) or a bond
// error of the frozen points.
int readAtomBlock(Cursor& cursor);

// Section handlers: header is the line that selected the section. 0 to go on, else the status ending the
// read.
int readHessian(Cursor& cursor, const char* header);
int readFfOverride(Cursor& cursor, const char* header);
int readBonds(Cursor& cursor, const char* header);
int readLigand(Cursor& cursor, const char* header);
int readAtomLabels(Cursor& cursor, const char* header);
int readConformer(Cursor& cursor, const char* header);
int readVelocities(Cursor& cursor, const char* header);
int readConstraints(Cursor& cursor, const char* header);
int readFrozen(Cursor& cursor, const char* header);
int readGroups(Cursor& cursor, const char* header);
int readRigidGroups(Cursor& cursor, const char* header);
int readUnitCell(Cursor& cursor, const char* header);
int readSysProp(Cursor& cursor, const char* header);
int readPropIn(Cursor& cursor, const char* header);
int readCentres(Cursor& cursor, const char* header);
int readPreferences(Cursor& cursor, const char* header);

}  // namespace input
}  // namespace zq::molecule_io
