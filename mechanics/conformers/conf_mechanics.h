// The mechanics runs of a conformer search and the structure checks of their results.
#pragma once

#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/molecule/mm_molecule.h"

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

// One optimisation of mol with its current keywords in the caller's thread, printing at the molecule's print
// level minus 2 (restored afterwards). Mode 1 adds frequencies and the property records, 0 a search
// optimisation. The relaxed coordinates stay in mol; a vanishing energy is stored as 1e-24 (an exact 0 marks
// a deleted list entry). The record, when given, is cleared first.
int runConformerMechanics(MmMolecule* mol, int mode, ConfRecord* record);
// A run outside any search method followed by recording the reference bond lengths.
int runMechanicsChecked(MmMolecule* mol);
// True when the start run of a search ended in a way no conformer run can get past: the internal abort
// (111) or a force field that could not be set up (missing parameters, typing, generic parameters not
// permitted). The search then stops with that status instead of reporting an empty success.
bool searchStartFailed(int status);
// Optimises one conformer of a search with the varied torsions held (index: kHoldEverything, one item from
// 0 on: rotatable bonds, out-of-plane flips, ring flips; kHoldNothingFrozen), then checks the structure.
// Iteration 1 (or less) is the first conformer, whose failures are fatal (kConfKeywordFailure).
int optimizeConformer(MmMolecule* mol, int iteration, ConfRecord* record, int index);
// Mode 0 (or less) records the bond lengths as references; from 1 on the structure is checked against
// them: atoms closer than 0.1 Å, bonds stretched beyond 1.25 times, inverted tracked centres, changed
// stereocentres (mode 2 and above: energy 1e38) and flipped held bonds. 0 or the failure's status.
int checkConformerChange(MmMolecule* mol, int mode);
// Stores the conformation code in the record and admits the conformer unless skip: 1 recorded or skipped,
// else the negative answer of addConformer.
int recordConformer(MmMolecule* mol, ConfRecord* record, bool skip, MmConfList* list, int iteration,
                    const std::vector<FlipTorsion>& torsions);
// optimizeConformer (hold index as there) followed by recordConformer with the code of torsions (none when
// empty): the run's nonzero status, else the recording result.
int runAndRecordConformer(MmMolecule* mol, MmConfList* list, int iteration,
                          const std::vector<FlipTorsion>& torsions, int index);
// The keyword line of an outside-engine run of a conformer.
std::string makeConformerKeywords(const MmMolecule* mol);
// The scratch folder of an outside-engine run: BASE followed by "qv_conf_scratch" (".n" in slot n).
std::string conformerScratchFolder(const MmMolecule* mol);

// Holding routines: each appends dihedral constraints at the current geometry; setMmCons's result, -1 for
// a bond end without another neighbour.
int holdRotBondDihedral(MmMolecule* mol, int bond);
int holdRingFlipDihedrals(MmMolecule* mol, const AtomPath& path);
int holdPyramidFlipDihedral(MmMolecule* mol, const MmConstraint& record);
