// The molecule input writer: one molecule as molecule input text that the input reader takes back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct MmMolecule;

namespace zq::molecule_io {

// Writes the keyword line, title, charge line, atoms (ångström), labels, HESSIAN codes and bonds,
// constraints, frozen atoms, CFD centres and the kept PROPIN and PREFERENCES texts; no "#ENDMOLE" mark.
// title null: a line holding one blank. keywordLine null: " SOPT <first word of ffName> \n" (MMFF when
// ffName is empty). coords null: the molecule's own. With mode 1 and a selection (one entry per atom) only
// the atoms whose entry is >= 0 are written, in molecule order, and atom numbers in bonds and the FROZEN
// section become entry + 1; constraint and centre atoms are written as stored. The file stays open.
// Always 0.
int writeMoleculeInput(FILE* file, const MmMolecule* mol, const char* title, const char* keywordLine,
                       const int32_t* selection, const double* coords, int mode);

// The keywords that carry the molecule's external field into the input of another mechanics run (a profile
// point or a conformer run through the sibling engine), with a leading blank; "" without a field.
std::string externalFieldKeywords(const MmMolecule* mol);

}  // namespace zq::molecule_io
