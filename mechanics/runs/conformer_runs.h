// One conformer's mechanics run, as the search loops optimise a conformer, and its run on the outside engine.
#pragma once

#include <string>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/conf_mechanics.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::runs {

using zq::conformers::ConfRecord;
using zq::conformers::FlipTorsion;
using zq::conformers::MmConfList;

// Marks mol as inside one conformer's run for the scope's life (the mark it found is put back): the
// calculation started in it is a plain one, whatever search the job asked for.
class ConformerRunScope {
public:
  explicit ConformerRunScope(MmMolecule* mol) : mol_(mol), was_(mol->search.inConformerRun) {
      mol->search.inConformerRun = true;
  }
  ~ConformerRunScope() { mol_->search.inConformerRun = was_; }
  ConformerRunScope(const ConformerRunScope&) = delete;
  ConformerRunScope& operator=(const ConformerRunScope&) = delete;

private:
    MmMolecule* mol_;
    bool was_;
};

// One optimisation of mol with its current keywords in the caller's thread, printing at the molecule's print
// level minus 2 (restored afterwards). Mode 1 adds frequencies and the property records, 0 a search
// optimisation. The relaxed coordinates stay in mol; a vanishing energy is stored as 1e-24 (an exact 0 marks
// a deleted list entry). The record, when given, is cleared first.
int runConformerMechanics(MmMolecule* mol, int mode, ConfRecord* record);
// A run outside any search method followed by recording the reference bond lengths.
int runMechanicsChecked(MmMolecule* mol);
// Optimises one conformer of a search with the varied torsions held (index: kHoldEverything, one item from
// 0 on: rotatable bonds, out-of-plane flips, ring flips; kHoldNothingFrozen), then checks the structure.
// Iteration 1 (or less) is the first conformer, whose failures are fatal (kConfKeywordFailure).
int optimizeConformer(MmMolecule* mol, int iteration, ConfRecord* record, int index);
// optimizeConformer (hold index as there) followed by recordConformer with the code of torsions (none when
// empty): the run's nonzero status, else the recording result.
int runAndRecordConformer(MmMolecule* mol, MmConfList* list, int iteration,
                          const std::vector<FlipTorsion>& torsions, int index);
// The scratch folder of an outside-engine run: BASE followed by "qv_conf_scratch" (".n" in slot n).
std::string conformerScratchFolder(const MmMolecule* mol);

}  // namespace zq::runs
