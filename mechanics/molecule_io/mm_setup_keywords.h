/* A record's creation with its keywords, and keywords added to it later (the exported C interface). */
#ifndef ZQ_MECHANICS_MOLECULE_IO_MM_SETUP_KEYWORDS_H
#define ZQ_MECHANICS_MOLECULE_IO_MM_SETUP_KEYWORDS_H

#include "mechanics/molecule/mm_setup.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new record with the built-in keywords (DEFUNITS=KJ POSTSOLVENT=SM50R) and the caller's applied, room for
   capacity atoms and consCapacity constraints; null for a negative count (status 1) or no memory. */
struct MmMolecule* createMmMolecule(int capacity, int consCapacity, const char* keywords, int* status);
/* The same on an existing record: its defaults again, then the keywords and the arrays. */
void initMmMolecule(struct MmMolecule* mol, int capacity, int consCapacity, const char* keywords, int* status);
/* Applies a keyword string to the record: 0, or the keyword parser's status (4, or 1); 1 for a null record. */
int setMmKeys(struct MmMolecule* mol, const char* keywords);

#ifdef __cplusplus
}

namespace zq::molecule_io {
// Closes the PRIVATEIO debug stream and, when it had taken the messages, hands them to output (null: standard
// output). For programs that end their debug output, and tests.
void closeMmDebugStream(int (*output)(const char*));
}  // namespace zq::molecule_io
#endif

#endif
