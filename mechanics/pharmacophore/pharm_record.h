// The pharmacophore record: a template centre list made ready for matching, and the matches kept.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/cfd_types.h"

namespace zq::pharmacophore {

constexpr int kPharmMaxParts = 8;       // second parts of one centre
constexpr int kPharmMaxCentres = 1000;  // fitted centres of one template
constexpr int kPharmMessageSize = 256;  // characters of a message buffer, terminator included
constexpr int kPharmKeepWindow = 2;

// 4 × 4 in rows of four; a candidate point (x, y, z) goes to x·row 0 + y·row 1 + z·row 2 + row 3.
using MatchTransform = std::array<double, 16>;

struct PharmCentre {
    int32_t type = 0;
    int32_t group = -1;  // -1: a free slot while the record is built
    int32_t entry = 0;
    double x = 0.0, y = 0.0, z = 0.0;
    int32_t nParts = 0;
    double partXyz[kPharmMaxParts][3] = {};
    int32_t partEntry[kPharmMaxParts] = {};
    double radius = 0.0;  // Å
    double weight = 0.0;
    int32_t priority = 0;
    double partRadius[kPharmMaxParts] = {};
    double partWeight[kPharmMaxParts] = {};
    int32_t partPriority = 0;
};

struct PharmCandidate {
    int32_t type = 0;  // 0: group not used; kCfdUnused: an empty candidate
    int32_t group = -1;
    int32_t entry = -1;
    double x = 0.0, y = 0.0, z = 0.0;
    int32_t nParts = 0;
    double partXyz[kPharmMaxParts][3] = {};
};

struct PharmMatch {
    double score = 0.0;
    double deviation = 0.0;
    int32_t matchedCount = 0;
    int32_t consistentCount = 0;
    MatchTransform transform{};
    std::vector<int32_t> map;  // nEntries: the group matched to each template centre, -1 left empty
    double excludedOverlap = 0.0;
    int32_t mirrored = 0;
};

}  // namespace zq::pharmacophore

// The record the exported C functions take and hand out; global, as the library's header names it for its
// callers.
struct PharmRecord {
    int32_t nEntries = 0;
    int32_t nCentres = 0;
    int32_t nSets = 0;
    int32_t nMustFit = 0;
    int32_t nMultiCentre = 0;
    int32_t nOkToMiss = 0;
    int32_t lastMode = -1;
    std::vector<zq::pharmacophore::PharmCentre> centres;
    std::vector<int32_t> setFirst, setLast;
    int32_t hydrophobeSet = -1;
    double hydrophobeGap2 = 0.0;  // Å²
    int32_t nExcluded = 0;
    std::vector<double> excludedXyz, excludedRadius;
    std::vector<double> distLow, distHigh;  // [p][q], p < q: Å; [q][p]: its square
    std::vector<uint8_t> mustFitPair;
    std::vector<uint8_t> changedFlags;
    std::vector<uint8_t> conflict, conflictWork;
    std::vector<int32_t> conflictCount;
    std::vector<int32_t> setDigits;  // index into digits of each set's first centre
    std::vector<int32_t> digits;
    std::vector<int32_t> assignment;
    int32_t nParts = 0;
    std::vector<int32_t> multiCentre, multiOffset, partDigits, multiPartCount, multiAvail;
    int32_t keepWindow = zq::pharmacophore::kPharmKeepWindow;
    int32_t collisionCheck = 0;
    int32_t mirror = 0;
    int32_t nCandEntries = 0;
    int32_t maxGroup = 0;
    std::vector<int32_t> setAvail;
    std::vector<zq::pharmacophore::PharmCandidate> candidates;
    std::vector<std::vector<zq::pharmacophore::PharmCandidate*>> setCandidates;
    std::vector<int32_t> candEntryInfo;  // per candidate entry: group, part (0 the centre), bulk index; -1 none
    std::vector<uint8_t> hydrophobeClash;
    int32_t nBulk = 0;
    std::vector<double> bulkXyz, bulkWork;
    int32_t bestCount = 0;
    // List k: the matches of matched count k, in order found.
    std::vector<std::vector<zq::pharmacophore::PharmMatch>> matches;
    int32_t verbose = 0;
};

namespace zq::pharmacophore {

enum PharmParseStatus : int {
    kPharmOk = 0,
    kPharmNoMemory = 1,
    kPharmNoCentres = 2,
    kPharmBadValue = 3,  // a position, radius or weight that no match can use
    kPharmConflict = 4,  // a centre without its set, or second parts of different priorities
    kPharmInconsistent = 5,
    kPharmTooManyParts = 6,
};

// Fills a new record from a template list; 0, or a status above with the message (256 characters) set.
int parsePharm(PharmRecord* record, int nEntries, const CfdCentre* entries, int verbose, char* message);
// getPharm that also gives the parser's status (kPharmNoMemory for an exception too).
PharmRecord* makePharm(int nEntries, const CfdCentre* entries, int verbose, char* message, int* status);
void freePharmRecord(PharmRecord* record, int alsoRecord);
// Writes the formatted reason into message (kPharmMessageSize characters) and returns code.
int pharmFailure(char* message, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace zq::pharmacophore

extern "C" {
// A record of the template list, or null with the reason in message (at least 256 characters).
PharmRecord* getPharm(int nEntries, const CfdCentre* entries, int verbose, char* message);
// Scales every centre and part radius; bounds, clearance and excluded volumes keep their first values.
int modPharmRads(PharmRecord* record, double factor);
// 0; 1 when releasing failed.
int releasePharm(PharmRecord* record);
// The k-th kept match, highest matched count first, each count in the order found: 0, or 1 without one.
// Any output may be null; map receives nEntries ints.
int getAlignRotx3(const PharmRecord* record, int k, double* score, double* deviation, int* matchedCount,
                  double* transform, int* map, double* excludedOverlap, int* mirrored);
int getAlignRotx(const PharmRecord* record, int k, double* score, double* deviation, int* matchedCount,
                 double* transform, int* map);
}
