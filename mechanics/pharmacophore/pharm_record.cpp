// Creating, rescaling, reading and releasing pharmacophore records.
#include "mechanics/pharmacophore/pharm_record.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "mechanics/molecule/centre_tables.h"

namespace zq::pharmacophore {

namespace {

// Swaps the vector with an empty temporary, which takes over the buffer and frees it at the end of
// the statement; clear() would leave the capacity allocated.
template <typename T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

// Walks the lists from the highest matched count down, taking each size off k until k falls inside
// one. With one match of count 5 and two of count 4, k = 2 passes the first list, becomes 1 and
// gives the second match of count 4. The pointer leads into the record's own storage, so it holds
// until the matches change.
const PharmMatch* kthMatch(const PharmRecord* r, int k) {
    if (!r || k < 0) return nullptr;
    for (auto list = r->matches.rbegin(); list != r->matches.rend(); ++list) {
        if (k < static_cast<int>(list->size())) return &(*list)[static_cast<size_t>(k)];
        k -= static_cast<int>(list->size());
    }
    return nullptr;
}

}  // namespace

// A text that is too long is cut to kPharmMessageSize - 1 characters and still terminated. Handing
// code back lets a caller set the reason and fail in one return statement.
int pharmFailure(char* message, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, kPharmMessageSize, format, args);
    va_end(args);
    return code;
}

// With alsoRecord 0 the record itself stays: its vectors are empty, but scalars such as nEntries
// and nCentres keep their values.
void freePharmRecord(PharmRecord* r, int alsoRecord) {
    if (!r) return;
    release(r->setAvail);
    release(r->candidates);
    release(r->setCandidates);
    release(r->hydrophobeClash);
    release(r->bulkWork);
    release(r->bulkXyz);
    release(r->candEntryInfo);
    release(r->centres);
    release(r->setFirst);
    release(r->setLast);
    release(r->excludedXyz);
    release(r->excludedRadius);
    release(r->distLow);
    release(r->distHigh);
    release(r->mustFitPair);
    release(r->changedFlags);
    release(r->conflict);
    release(r->conflictWork);
    release(r->conflictCount);
    release(r->setDigits);
    release(r->digits);
    release(r->assignment);
    release(r->multiCentre);
    release(r->multiOffset);
    release(r->partDigits);
    release(r->multiPartCount);
    release(r->multiAvail);
    release(r->matches);  // each match owns its map
    if (alsoRecord) delete r;
}

// On success the caller owns the record; on failure whatever was built is released here. status is
// written without a null test, so it must point to an int, while message may be null.
PharmRecord* makePharm(int nEntries, const CfdCentre* entries, int verbose, char* message, int* status) {
    char own[kPharmMessageSize];
    if (!message) message = own;
    message[0] = '\0';
    *status = kPharmNoMemory;
    // Declared before the try so that the release below can see it; it is still null if the
    // allocation itself threw.
    PharmRecord* record = nullptr;
    try {
        record = new PharmRecord();
        *status = parsePharm(record, nEntries, entries, verbose, message);
        if (*status == kPharmOk) return record;
    } catch (...) {
        *status = kPharmNoMemory;
        // A reason already written before the exception is kept.
        if (message[0] == '\0') std::snprintf(message, kPharmMessageSize, "Unexpected exception in init");
    }
    freePharmRecord(record, 1);
    return nullptr;
}

}  // namespace zq::pharmacophore

using zq::pharmacophore::freePharmRecord;
using zq::pharmacophore::kPharmMaxParts;
using zq::pharmacophore::kthMatch;
using zq::pharmacophore::makePharm;
using zq::pharmacophore::PharmCentre;
using zq::pharmacophore::PharmMatch;

extern "C" PharmRecord* getPharm(int nEntries, const CfdCentre* entries, int verbose, char* message) {
    int status = 0;
    return makePharm(nEntries, entries, verbose, message, &status);
}

// Two passes: each radius is checked before the first one changes, so a refusal cannot leave some
// centres scaled and others not.
extern "C" int modPharmRads(PharmRecord* record, double factor) {
    if (!record) return 0;
    // A factor that would make a radius negative or not finite is refused; the radii stay as they were.
    if (!(factor > 0.0) || !std::isfinite(factor)) return 1;
    // A valid factor can still overflow a large radius or push a small one below the least radius
    // a fit accepts.
    const auto scalable = [factor](double r) {
        return std::isfinite(r * factor) && r * factor >= zq::molecule::kCfdMinFitRadius;
    };
    for (const PharmCentre& c : record->centres)
        if (!scalable(c.radius) || !std::all_of(c.partRadius, c.partRadius + std::min(c.nParts, kPharmMaxParts), scalable)) return 1;
    for (PharmCentre& c : record->centres) {
        c.radius *= factor;
        for (int k = 0; k < c.nParts && k < kPharmMaxParts; ++k) c.partRadius[k] *= factor;
    }
    return 0;
}

// Keeps C++ exceptions from crossing the C interface. A null record is accepted and gives 0.
extern "C" int releasePharm(PharmRecord* record) {
    try {
        freePharmRecord(record, 1);
    } catch (...) {
        return 1;
    }
    return 0;
}

extern "C" int getAlignRotx3(const PharmRecord* record, int k, double* score, double* deviation,
                             int* matchedCount, double* transform, int* map, double* excludedOverlap,
                             int* mirrored) {
    const PharmMatch* m = kthMatch(record, k);
    if (!m) return 1;
    if (score) *score = m->score;
    if (deviation) *deviation = m->deviation;
    if (matchedCount) *matchedCount = m->matchedCount;
    if (transform) std::copy(m->transform.begin(), m->transform.end(), transform);
    if (map) {
        // Filling first leaves -1 in the places that a map shorter than nEntries does not reach.
        std::fill(map, map + record->nEntries, -1);
        std::copy_n(m->map.begin(), std::min<size_t>(m->map.size(), static_cast<size_t>(record->nEntries)),
                    map);
    }
    if (excludedOverlap) *excludedOverlap = m->excludedOverlap;
    if (mirrored) *mirrored = m->mirrored;
    return 0;
}

extern "C" int getAlignRotx(const PharmRecord* record, int k, double* score, double* deviation,
                            int* matchedCount, double* transform, int* map) {
    return getAlignRotx3(record, k, score, deviation, matchedCount, transform, map, nullptr, nullptr);
}
