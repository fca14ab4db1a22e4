// The second stage of a pharmacophore-mode systematic search: the ranked candidates minimised one by one
// until one fits the pharmacophore well enough.
#pragma once

#include <functional>
#include <vector>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/conformers/search_reports.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::searches {

using zq::conformers::FlipTorsion;
using zq::conformers::MmConfList;

// Scores the structure just minimised against the pharmacophore: sets pharmMatchScore and the PHARM_MATCH_COUNT
// and PHARM_MATCH_SCORES records, and answers the run's result (the matching's own step; tests give a
// stand-in).
using PharmScoringStep = std::function<int(MmMolecule* mol, int result)>;

// Minimises the candidates of list (best score first) into the emptied list, in process or in the slot
// pool (CPUCNT), and stops once maxMatches matches or one match above MINSCORE are found. 0.
int doPharmGuidedSearch(MmMolecule* mol, MmConfList* list, const std::vector<FlipTorsion>& torsions,
                        const PharmScoringStep& score = nullptr);

}  // namespace zq::searches
