// STAND-IN until pharmacophore matching and the alignment search are built: a weighted least-squares
// superposition of given centre pairs, and a match of a candidate list laid out as the template list.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/pharmacophore/align_transforms.h"
#include "mechanics/pharmacophore/pharm_record.h"

// One centre pair of the alignment search; callers lay the records out with a stride of 80 bytes.
struct AlignCentre {
    int32_t type = 0;
    int32_t priority = 0;              // 1: must match
    double posA[3] = {0.0, 0.0, 0.0};  // Å, in the first structure
    double posB[3] = {0.0, 0.0, 0.0};  // Å, in the second structure
    double radius = 0.0;               // Å; 0 or less: the default of the type
    double weight = 0.0;               // 0 or less: the default
    double reserved = 0.0;
};
static_assert(sizeof(AlignCentre) == 80, "alignment records keep an 80-byte stride");

enum AlignStatus : int {
    kAlignOk = 0,
    kAlignNoMemory = 1,
    kAlignMustMatchMisfit = -1,
};

// Superposes the centres' posB onto their posA. score is the weighted fit deviation sqrt(Σ w·d²) (divided by
// Σ w for modes above 1), score2 the unweighted root-mean-square distance, matched the number of pairs
// within their radius after the fit. Modes 4 and 5 first check that every two must-match centres can fit by
// their distances.
int alignCentWithMode(int count, const void* centres, int elementSize, int mode, double* score,
                      double* score2, AlignTransform* transform, int* matched, int verbosity);
int alignCentDefault(int count, const void* centres, int elementSize, int mode, double* score, double* score2,
                     AlignTransform* transform, int* matched);

// Superposes the candidate list, entry for entry as the template list, onto the record's centres; a match
// when every centre lands within its radius, appended to the record's list of its matched count. 0 with
// *matchCount the number of matches (0 or 1), or 1 on bad arguments.
int getCfdMatches(PharmRecord* record, int count, const CfdCentre* centres, int* matchCount);
