// STAND-IN until pharmacophore matching is built: a match of a candidate list laid out as the template list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/pharmacophore/align_transforms.h"
#include "mechanics/pharmacophore/pharm_record.h"

// Superposes the candidate list, entry for entry as the template list, onto the record's centres; a match
// when every centre lands within its radius, appended to the record's list of its matched count. 0 with
// *matchCount the number of matches (0 or 1), or 1 on bad arguments.
int getCfdMatches(PharmRecord* record, int count, const CfdCentre* centres, int* matchCount);
