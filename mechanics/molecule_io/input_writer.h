// The molecule input writer: one molecule as molecule input text that the input reader takes back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct MmMolecule;
struct MmConstraint;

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

// The keyword that chooses the molecule's force field (and its MMFF94 variant) again in another mechanics run,
// without blanks: the display label is not always one ("MMFFUB+", "Amber", "X???"). A code no keyword gives
// answers the first word of ffName.
std::string forceFieldKeyword(const MmMolecule* mol);
// The target a run reading the constraint's line in a written input holds: the value to the written
// decimals, a dihedral folded as the reader folds it (-180 becomes 180).
double writtenConstraintTarget(const MmConstraint& c);
// The keywords that carry the molecule's external field into the input of another mechanics run (a profile
// point or a conformer run through the sibling engine), with a leading blank; "" without a field.
std::string externalFieldKeywords(const MmMolecule* mol);
// The keywords that carry the job's energy model into the input of another mechanics run (a profile point or
// a conformer run through the sibling engine), each with a leading blank: the unit, the box and its walls,
// the non-bonded ranges and method, the solvation models, the force field's fall-back options and the
// external field. Numbers are written so that they read back as the same values, and every setting is
// written, default or not, so that the other run's preferences cannot stand in for the job's keywords.
std::string energyModelKeywords(const MmMolecule* mol);
// The keywords that carry the job's constraint set-up and minimisation into the input of another mechanics
// run of the same molecule, each with a leading blank: whether NOE constraints are honoured, the
// optimisation procedure (THAW with its count of fixed constraints, THAW_NON_HS, TSOPT with its fraction,
// the stepped and simple minimisations), the convergence tolerances, the minimiser variant, the energy limit
// of a thawed run, the atom count above which a plain minimisation is stepped (MAXSYMATOMS=) and the
// frozen-atom energy tracking. The constraints themselves and the frozen atoms go in
// the input's own sections. Pins (PINHEAVY) are not carried: they hold atoms where the job started, which
// the other run's input does not know. SetupWords::kChanged leaves out each word whose setting is what a run
// of the same molecule takes without it (no HONOR_NOES, NO_OPT_MACRO, STEPPED_MIN above MAXSYMATOMS, the
// default tolerances and those derived from them, PCGMETHOD=0, MAXSYMATOMS=175), so that a line written for a
// job without such keywords stays as it was.
enum class SetupWords { kAll, kChanged };
std::string constraintSetupKeywords(const MmMolecule* mol, SetupWords which = SetupWords::kAll);

}  // namespace zq::molecule_io
