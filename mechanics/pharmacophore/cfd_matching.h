// Matching a candidate centre list against a pharmacophore record: the candidate set-up, the enumeration of
// assignments with its pruning, the fit of each assignment and the kept matches.
#pragma once

#include "mechanics/pharmacophore/pharm_record.h"

namespace zq::pharmacophore {

constexpr int kPharmCheckOnly = 100;  // added to a mode: only check that every set can be filled

// Group numbers above this bound are refused: they size the candidate groups.
int maxCandidateGroup(int nEntries);

}  // namespace zq::pharmacophore

extern "C" {
// Matches the candidate list against the record (mode 1 to 4, 0 counts as 4, +100 check only) and keeps the
// best matches in it. 0 with *matchCount the matches kept; 7, 8, 9, 12 from the set-up; 13 for a candidate
// that cfdEntryFault faults (the record unchanged); 8, 10, 11 from the enumeration; -1 on an exception. message (256 characters) holds the reason.
int getCfdMatches(PharmRecord* record, int nEntries, const CfdCentre* entries, int mode, int collisionCheck,
                  int mirror, int* matchCount, char* message);
}

namespace zq::pharmacophore {

// One matching run of a record whose template and candidate parts are in place; A pre-fit, B hydrophobe
// test, C fit mode of alignCoords, D distance-rule threshold (0 off).
int matchPharmCenters(PharmRecord* record, int* matchCount, int preFit, int hydrophobeTest, int fitMode,
                      int distanceThreshold, char* message);
// Centres to drop to leave no distance-rule conflict in the current assignment; *mustFitConflicts gets the
// conflicting must-fit pairs. Only the rows of centres marked changed are recomputed; the marks are cleared.
int countDistanceConflicts(PharmRecord* record, int* mustFitConflicts);

// Hook of the tests (per thread): every assignment handed to the fit (group per centre, -1 empty) goes to it
// when set; the fit follows only when it returns true.
using PharmFitObserver = bool (*)(const int* assignment, int nCentres, void* context);
void setPharmFitObserver(PharmFitObserver observer, void* context);

}  // namespace zq::pharmacophore
