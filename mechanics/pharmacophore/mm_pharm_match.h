// The pharmacophore match step of a mechanics job: the molecule's centres against its template, the best
// match recorded as the PHARM_MATCH records of its property list.
#pragma once

#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/pharmacophore/pharm_record.h"

namespace zq::pharmacophore {

// The job's exit reason when a pharmacophore run ends with status 2 because nothing matched, so that it is
// not taken for a run out of optimisation cycles.
constexpr char kNoPharmMatchReason[] = "No pharmacophore match found";

// A match result: the template was refused as bad input (the parser's message is the molecule's exit
// reason); the run ends with the input-error status.
constexpr int kPharmTemplateRefused = -3;

// The number of matches (0 for a check that passed); -1 generation or matching failure, -2 no template,
// kPharmTemplateRefused, -8 a check that found too few centres, -code for the matcher's other failures (7 and
// above), -10 memory exhausted. scale
// scales the template radii unless it is 0, 1 or negative; bestScore (may be null) gets the best score.
int matchMmPharmacophore(MmMolecule* mol, double scale, double* bestScore, int checkOnly, int printLevel,
                         int record);

// The record the match step keeps in the molecule; null before the first match.
const PharmRecord* cachedPharmRecord(const MmMolecule* mol);

// One recorded match: scores row, transform and (CFD templates) the map as reals.
struct PharmMatchRow {
    double score = 0.0, deviation = 0.0;
    int matched = 0;
    double overlap = 0.0;
    int mirrored = 0;
    double transform[16] = {};
    std::vector<double> map;  // empty: no maps record
};
// One row per recorded match: the first always, a better one in place of a first below the threshold
// (options.minScore), further rows only at or above it.
void recordPharmMatch(MmMolecule* mol, const PharmMatchRow& row);
// Gives to the PHARM_MATCH records of from (copies; records from lacks are removed from to), so that a run
// in a slot molecule goes on from, and hands back, the matches the main molecule has recorded.
void copyPharmMatchRecords(const MmMolecule* from, MmMolecule* to);

}  // namespace zq::pharmacophore
