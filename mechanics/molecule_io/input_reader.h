// The molecule input reader: keyword block, title, charge line, atom block and sections into a molecule
// record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule_io/input_lines.h"

namespace zq::molecule_io {

// Reads one molecule from an open file (left positioned after it) into a new record; null on failure.
// keywords null or empty: " DO_PROPARC PRINTLEV=1 ". title (81 characters) may be null. mode 0 applies the
// keyword lines, 1 keeps them as text in acceptedKeywords. status: 0, 1 nothing to read, else the reader's.
// A CONFORMER section's folds are kept in readFolds, not set up: the engine's loadFFfromFile does that.
MmMolecule* readMmFile(FILE* file, const char* keywords, char* title, int mode, int32_t* status);

constexpr int kTitleBufferSize = 81;
constexpr char kDefaultReaderKeywords[] = " DO_PROPARC PRINTLEV=1 ";

// Reads keyword block to end mark into the record. capacity: atoms the read may make (clamped to the
// record's). consCount has no effect. 0 or a status.
int readMoleculeInput(FILE* file, MmMolecule* mol, char* title, int capacity, int consCount, int mode);
// The second entry: forwards unchanged.
int readMoleculeInputArgs(FILE* file, MmMolecule* mol, char* title, int capacity, int consCount, int mode);
// Atom block and sections up to the end mark. order: null, or the atom index of the k-th atom made for k
// below capacity. 0, a positive status, or -1 when the file ended in the atom block before any atom.
int load_atom_info(FILE* file, int capacity, const int32_t* order, MmMolecule* mol);

}  // namespace zq::molecule_io
