// The holds of a conformer's varied torsions, the structure checks of its run and its recording (the run
// itself is the driver's, conformer_runs.h).
#pragma once

#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::conformers {

// Run statuses beyond the optimisation's own.
enum ConfRunStatus : int {
    kConfInvertedCentre = -1,
    kConfChiralityChanged = -4,  // also a later run's status 21
    kConfBondStrain = -7,
    kConfAtomStrain = -9,
    kConfKeywordFailure = -10,  // also a failure of the first conformer
    kConfBrokeBond = -11,       // a held multiple or amide bond changed between cis and trans
    kConfNotConverged = -33,    // the optimisation ended with 2, 13 or 20
};

// Indexes of optimizeConformer that hold more than one item, or none.
enum ConfHoldIndex : int {
    kHoldEverything = -1,
    kHoldNothingFrozen = -2,  // USEFROZEN, nothing held
};

// True when the start run of a search ended in a way no conformer run can get past: the internal abort
// (111) or a force field that could not be set up (missing parameters, typing, generic parameters not
// permitted). The search then stops with that status instead of reporting an empty success.
bool searchStartFailed(int status);
// Mode 0 (or less) records the bond lengths as references; from 1 on the structure is checked against
// them: atoms closer than 0.1 Å, bonds stretched beyond 1.25 times, inverted tracked centres, changed
// stereocentres (mode 2 and above: energy 1e38) and flipped held bonds. 0 or the failure's status.
int checkConformerChange(MmMolecule* mol, int mode);
// Stores the conformation code in the record and admits the conformer unless skip: 1 recorded or skipped,
// else the negative answer of addConformer.
int recordConformer(MmMolecule* mol, ConfRecord* record, bool skip, MmConfList* list, int iteration,
                    const std::vector<FlipTorsion>& torsions);
// Holding routines: each appends dihedral constraints at the current geometry; setMmCons's result, -1 for
// a bond end without another neighbour.
int holdRotBondDihedral(MmMolecule* mol, int bond);
int holdRingFlipDihedrals(MmMolecule* mol, const AtomPath& path);
int holdPyramidFlipDihedral(MmMolecule* mol, const MmConstraint& record);

}  // namespace zq::conformers
