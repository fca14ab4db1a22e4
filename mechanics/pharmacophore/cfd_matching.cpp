// Matching a candidate centre list against a pharmacophore record: the candidate set-up, the enumeration of
// assignments with its pruning, the fit of each assignment and the kept matches.
#include "mechanics/pharmacophore/cfd_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

#include "mechanics/alignment/align_coords.h"
#include "mechanics/alignment/align_score.h"
#include "mechanics/molecule/centre_tables.h"
#include "mechanics/pharmacophore/align_transforms.h"
#include "runtime/messages.h"

using zq::molecule::cfdTypeName;
using zq::molecule::isCfdSecondPart;
using zq::molecule::kCfdTypeNameSize;

namespace {

thread_local PharmFitObserver t_observer = nullptr;
thread_local void* t_observerContext = nullptr;

enum MatchStatus : int {
    kMatchNoCentres = 7,
    kMatchTooFew = 8,
    kMatchGroupTwice = 9,
    kMatchAlignFailed = 10,
    kMatchPartsFailed = 11,
    kMatchNotSetUp = 12,
    kMatchBadValue = 13,  // a candidate position, radius or weight no fit can use
};

bool isEmptyCandidate(const PharmCandidate* c) {
    return c->type == kCfdUnused;
}

// Candidate code m stands for a set of type t: flag codes share a flag, other codes are equal.
bool typeFits(int32_t m, int32_t t) {
    if (m < 0) return ((static_cast<uint32_t>(t) & 0x7FFFFFFFu) & static_cast<uint32_t>(m)) != 0;
    return m > 0 && t == m;
}

double squaredDistance(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

size_t at(int i) {
    return static_cast<size_t>(i);
}

void releaseCandidatePart(PharmRecord* r) {
    std::vector<int32_t>().swap(r->setAvail);
    std::vector<PharmCandidate>().swap(r->candidates);
    std::vector<std::vector<PharmCandidate*>>().swap(r->setCandidates);
    std::vector<uint8_t>().swap(r->hydrophobeClash);
    std::vector<double>().swap(r->bulkWork);
    std::vector<double>().swap(r->bulkXyz);
    std::vector<int32_t>().swap(r->candEntryInfo);
    r->nBulk = 0;
}

struct ModeSwitches {
    int keepWindow, preFit, hydrophobe, fitMode, distance;
};

ModeSwitches switchesOf(const PharmRecord& r, int mode) {
    switch (mode) {
        case 1:
            return {2, 1, 1, 3, 0};
        case 2:
            return {2, 0, 1, 1, 0};
        case 3:
            return {2, 0, 0, 3, 0};
        case 4:
            return {2, 1, 1, r.nMustFit == 0 ? 3 : (r.nMustFit <= 2 ? 5 : 4), std::min(r.nCentres, 5) - 1};
        default:
            return {99, 0, 0, 3, 0};
    }
}

// The structural set-up: candidate groups filed under the sets they fit, their second parts, bulk points and
// the empty candidates of the sets with centres that may stay unmatched.
int setUpCandidates(PharmRecord* r, int nEntries, const CfdCentre* entries, char* message) {
    releaseCandidatePart(r);
    r->nCandEntries = nEntries;
    if (r->nSets < 1) return pharmFailure(message, kMatchNoCentres, "No valid pharmacaphore centers\n");
    const int bound = maxCandidateGroup(nEntries);
    int maxGroup = nEntries;
    for (int c = 0; c < nEntries; ++c) {
        const CfdCentre& e = entries[c];
        if (e.type == 0 || e.type == kCfdUnused) continue;
        if (e.group > bound)
            return pharmFailure(message, kMatchTooFew, "Group number %d of center #%d is above the limit %d",
                                e.group, c, bound);
        maxGroup = std::max(maxGroup, e.group);
    }
    r->maxGroup = maxGroup;
    r->setAvail.assign(at(r->nSets), 0);
    r->setCandidates.assign(at(r->nSets), {});
    r->candEntryInfo.assign(3 * at(nEntries), -1);
    r->candidates.assign(at(maxGroup) + at(r->nOkToMiss) + 1, PharmCandidate{});
    const bool bulk = r->nExcluded > 0 || r->collisionCheck != 0;
    if (bulk) {
        r->bulkXyz.assign(3 * at(nEntries), 0.0);
        r->bulkWork.assign(3 * at(nEntries), 0.0);
    }
    for (auto& list : r->setCandidates) list.reserve(at(r->nOkToMiss) + at(nEntries) + 1);

    char name[kCfdTypeNameSize], setName[kCfdTypeNameSize];
    int seen = 0, used = 0;
    for (int c = 0; c < nEntries; ++c) {
        const CfdCentre& e = entries[c];
        if (e.type == 0 || e.type == kCfdUnused || isCfdSecondPart(e.type)) continue;
        ++seen;
        if (e.type == kCfdExcluded) continue;
        if (bulk) r->candEntryInfo[3 * at(c) + 2] = r->nBulk++;
        if (e.group < 0)
            return pharmFailure(message, kMatchTooFew, "Bad group number (%d) for center #%d", e.group, c);
        PharmCandidate& g = r->candidates[at(e.group)];
        bool fits = false;
        for (int s = 0; s < r->nSets; ++s) {
            const int32_t t = r->centres[at(r->setFirst[at(s)])].type;
            if (!typeFits(e.type, t)) continue;
            if (!fits && g.type != 0)
                return pharmFailure(message, kMatchGroupTwice,
                                    "Group number %d used multiple times in CFD. (center #%d)", e.group, c);
            fits = true;
            r->setCandidates[at(s)].push_back(&g);
            if (r->verbose >= 3)
                printMsg(" Center %2d (group %2d) %8s matches type %d (%s)\n", c, e.group,
                         cfdTypeName(e.type, name), s, cfdTypeName(t, setName));
        }
        if (fits) {
            ++used;
            g.type = e.type;
            g.group = e.group;
            g.entry = c;
            g.nParts = 0;
            r->candEntryInfo[3 * at(c)] = e.group;
            r->candEntryInfo[3 * at(c) + 1] = 0;
        } else if (r->verbose >= 3) {
            printMsg(" Center %2d (group %2d) %8s is not used\n", c, e.group, cfdTypeName(e.type, name));
        }
    }
    for (int j = 0; j < nEntries; ++j) {
        const CfdCentre& e = entries[j];
        if (!isCfdSecondPart(e.type) || e.group < 0 || e.group > maxGroup) continue;
        PharmCandidate& g = r->candidates[at(e.group)];
        if (g.type == 0) continue;
        if (g.nParts >= kPharmMaxParts)
            return pharmFailure(message, kMatchNoCentres, "Too many 2nd parts for group %d with center #%d",
                                e.group, j + 1);
        ++g.nParts;
        r->candEntryInfo[3 * at(j)] = e.group;
        r->candEntryInfo[3 * at(j) + 1] = g.nParts;
    }
    if (r->nOkToMiss > 0) {
        size_t next = at(maxGroup) + 1;
        for (int s = 0; s < r->nSets; ++s) {
            int entry = -1;
            for (int c = r->setFirst[at(s)]; c <= r->setLast[at(s)]; ++c) {
                if (r->centres[at(c)].priority != kOkToMiss) continue;
                PharmCandidate& empty = r->candidates[next++];
                empty.type = kCfdUnused;
                empty.group = -1;
                empty.nParts = 0;
                empty.entry = entry--;
                r->setCandidates[at(s)].push_back(&empty);
            }
        }
    }
    for (int s = 0; s < r->nSets; ++s)
        r->setAvail[at(s)] = static_cast<int32_t>(r->setCandidates[at(s)].size());

    if (r->verbose != 0) {
        printMsg("\n CFD parsed.  Used %d of %d groups (%d centers) : \n", used, seen, nEntries);
        for (int s = 0; s < r->nSets; ++s) {
            printMsg(" Set %2d %12s ", s + 1, cfdTypeName(r->centres[at(r->setFirst[at(s)])].type, name));
            printMsg(" %2d Groups:", r->setAvail[at(s)]);
            for (const PharmCandidate* g : r->setCandidates[at(s)]) {
                if (isEmptyCandidate(g)) {
                    printMsg(" %5s", " *** ");
                    continue;
                }
                printMsg(" %2d", g->group);
                if (g->nParts > 0)
                    printMsg("+%d", g->nParts);
                else
                    printMsg("  ");
            }
            printMsg("\n");
        }
        if (r->nBulk != 0 || r->nExcluded != 0)
            printMsg(" Using %d centers for bulk, %d excluded volumes\n", r->nBulk, r->nExcluded);
        printMsg("\n");
    }
    return 0;
}

int checkSetsFillable(const PharmRecord* r, char* message) {
    char name[kCfdTypeNameSize];
    for (int s = 0; s < r->nSets; ++s) {
        const int need = r->setLast[at(s)] - r->setFirst[at(s)] + 1;
        if (r->setAvail[at(s)] < need)
            return pharmFailure(
                message, kMatchTooFew, "Not enough centers for type %s. Template needs %d but only have %d!",
                cfdTypeName(r->centres[at(r->setFirst[at(s)])].type, name), need, r->setAvail[at(s)]);
    }
    return 0;
}

int refreshPositions(PharmRecord* r, int nEntries, const CfdCentre* entries, char* message) {
    if (r->candEntryInfo.empty() || nEntries != r->nCandEntries)
        return pharmFailure(message, kMatchNotSetUp, "Internal init error %d %d\n", nEntries,
                            r->nCandEntries);
    for (int c = 0; c < nEntries; ++c) {
        const CfdCentre& e = entries[c];
        const int group = r->candEntryInfo[3 * at(c)], part = r->candEntryInfo[3 * at(c) + 1];
        const int bulk = r->candEntryInfo[3 * at(c) + 2];
        if (bulk >= 0) {
            r->bulkXyz[3 * at(bulk)] = e.x;
            r->bulkXyz[3 * at(bulk) + 1] = e.y;
            r->bulkXyz[3 * at(bulk) + 2] = e.z;
        }
        if (group < 0) continue;
        PharmCandidate& g = r->candidates[at(group)];
        double* p = part == 0 ? &g.x : g.partXyz[part - 1];
        p[0] = e.x;
        p[1] = e.y;
        p[2] = e.z;
    }
    return 0;
}

// Marks the hydrophobe candidates closer than the template's clearance; empties mark nothing.
void buildHydrophobeClash(PharmRecord* r) {
    std::vector<uint8_t>().swap(r->hydrophobeClash);
    if (r->hydrophobeSet < 0) return;
    const int s = r->hydrophobeSet;
    const auto& list = r->setCandidates[at(s)];
    const int k = static_cast<int>(list.size());
    if (k <= r->setLast[at(s)] - r->setFirst[at(s)] + 1 || k < 2) return;
    r->hydrophobeClash.assign(at(k) * at(k), 0);
    bool marked = false;
    for (int i = 0; i < k; ++i)
        for (int j = i + 1; j < k; ++j) {
            if (isEmptyCandidate(list[at(i)]) || isEmptyCandidate(list[at(j)])) continue;
            if (squaredDistance(&list[at(i)]->x, &list[at(j)]->x) < r->hydrophobeGap2) {
                r->hydrophobeClash[at(i) * at(k) + at(j)] = r->hydrophobeClash[at(j) * at(k) + at(i)] = 'x';
                marked = true;
            }
        }
    if (!marked) std::vector<uint8_t>().swap(r->hydrophobeClash);
}

}  // namespace

int maxCandidateGroup(int nEntries) {
    return 10 * std::max(nEntries, 0) + 1000;
}

void setPharmFitObserver(PharmFitObserver observer, void* context) {
    t_observer = observer;
    t_observerContext = context;
}

extern "C" int getCfdMatches(PharmRecord* record, int nEntries, const CfdCentre* entries, int mode,
                             int collisionCheck, int mirror, int* matchCount, char* message) {
    char own[kPharmMessageSize];
    if (!message) message = own;
    message[0] = '\0';
    int localCount = 0;
    if (!matchCount) matchCount = &localCount;
    *matchCount = 0;
    if (!record) return pharmFailure(message, kMatchNotSetUp, "Internal init error %d %d\n", nEntries, 0);
    if (nEntries < 0 || (nEntries > 0 && !entries)) nEntries = 0;
    for (int c = 0; c < nEntries; ++c) {
        if (const char* fault = zq::molecule::cfdCentreFault(entries[c])) {
            char typeName[kCfdTypeNameSize];
            return pharmFailure(message, kMatchBadValue, "Bad candidate centre #%d (%s): %s", c,
                                cfdTypeName(entries[c].type, typeName), fault);
        }
    }
    try {
        record->collisionCheck = collisionCheck;
        const bool checkOnly = mode >= kPharmCheckOnly;
        if (checkOnly) mode -= kPharmCheckOnly;
        if (mode == 0) mode = 4;
        if (mode != record->lastMode) {
            // A failed set-up must never be reused as if it were valid.
            record->lastMode = -1;
            const int status = setUpCandidates(record, nEntries, entries, message);
            if (status != 0) {
                releaseCandidatePart(record);
                return status;
            }
            record->lastMode = mode;
        }
        if (checkOnly) {
            if (record->candEntryInfo.empty() || nEntries != record->nCandEntries)
                return pharmFailure(message, kMatchNotSetUp, "Internal init error %d %d\n", nEntries,
                                    record->nCandEntries);
            return checkSetsFillable(record, message);
        }
        int status = refreshPositions(record, nEntries, entries, message);
        if (status != 0) return status;
        buildHydrophobeClash(record);
        ModeSwitches sw = switchesOf(*record, mode);
        record->keepWindow = sw.keepWindow;
        if (record->hydrophobeClash.empty()) sw.hydrophobe = 0;
        record->mirror = mirror;
        status =
            matchPharmCenters(record, matchCount, sw.preFit, sw.hydrophobe, sw.fitMode, sw.distance, message);
        if (record->verbose != 0) printMsg("\n");
        return status;
    } catch (const std::exception&) {
        if (message[0] == '\0') std::snprintf(message, kPharmMessageSize, "Unexpected exception [A]");
        *matchCount = 0;
        return -1;
    }
}

namespace {

struct FitPoints {
    std::vector<double> reference, moving, radius, weight, movingWork, referenceWork;
    std::vector<int> required;
    std::vector<uint8_t> state;
    int n = 0, nRequired = 0;

    explicit FitPoints(size_t capacity)
        : reference(3 * capacity),
          moving(3 * capacity),
          radius(capacity),
          weight(capacity),
          movingWork(3 * capacity),
          referenceWork(3 * capacity),
          required(capacity),
          state(capacity) {}
    void add(const double* templatePoint, const double* candidate, bool mirrored, double r, double w,
             bool must) {
        if (at(n) >= radius.size()) grow();
        for (int k = 0; k < 3; ++k) {
            reference[3 * at(n) + at(k)] = templatePoint[k];
            moving[3 * at(n) + at(k)] = candidate[k];
        }
        if (mirrored) moving[3 * at(n)] = -moving[3 * at(n)];
        radius[at(n)] = r;
        weight[at(n)] = w;
        required[at(n)] = must ? 1 : 0;
        nRequired += must ? 1 : 0;
        ++n;
    }
    void grow() {
        const size_t m = 2 * radius.size() + 4;
        reference.resize(3 * m);
        moving.resize(3 * m);
        radius.resize(m);
        weight.resize(m);
        movingWork.resize(3 * m);
        referenceWork.resize(3 * m);
        required.resize(m);
        state.resize(m);
    }
};

struct FitResult {
    int status = 0;
    double score = 0.0, second = 0.0;
    double transform[16] = {};
    int passed = 0;
};

int adjustedFitMode(int c, int mustPoints) {
    if (c == 3 && mustPoints > 0) return 4;
    if (c == 5 && mustPoints == 0) return 3;
    return c;
}

FitResult runFit(FitPoints& p, int fitMode, int nRequired, int printLevel) {
    FitResult f;
    f.status = zq::alignment::alignCoords(p.n, fitMode, nRequired, 1, p.reference.data(), p.moving.data(),
                                          p.radius.data(), p.weight.data(), p.required.data(),
                                          p.movingWork.data(), p.referenceWork.data(), p.state.data(),
                                          &f.score, &f.second, f.transform, &f.passed, printLevel);
    return f;
}

// Ordered selections of distinct indices below avail: raise the last digit, carry leftwards, repeat until
// all differ. False when the first digit carries out.
bool advanceSelection(int32_t* d, int count, int avail) {
    for (;;) {
        int i = count - 1;
        ++d[i];
        while (d[i] >= avail) {
            d[i] = 0;
            if (i == 0) return false;
            --i;
            ++d[i];
        }
        bool distinct = true;
        for (int a = 0; a < count && distinct; ++a)
            for (int b = a + 1; b < count && distinct; ++b) distinct = d[a] != d[b];
        if (distinct) return true;
    }
}

void startSelection(int32_t* d, int count) {
    for (int i = 0; i < count; ++i) d[i] = i;
}

struct Enumeration {
    PharmRecord* r;
    int preFit, hydrophobe, fitMode, distance;
    char* message;
    int iterations = 0, possible = 0, attempted = 0, completed = 0;
    int bestConsistent = -1;
    int alignPrint = 0;
    bool headerPrinted = false, emptiesNoted = false;
    std::vector<int> groupUse;
    std::vector<int32_t> before;

    int setOf(int centre) const {
        for (int s = 0; s < r->nSets; ++s)
            if (centre <= r->setLast[at(s)]) return s;
        return r->nSets - 1;
    }
    int setSize(int s) const { return r->setLast[at(s)] - r->setFirst[at(s)] + 1; }
    PharmCandidate* candidateOf(int centre) const {
        return r->setCandidates[at(setOf(centre))][at(r->digits[at(centre)])];
    }

    // The next assignment from set b on; false when the last set carries out.
    bool advance(int b) {
        before.assign(r->digits.begin(), r->digits.begin() + r->nCentres);
        bool more = false;
        for (int s = b; s < r->nSets && !more; ++s) {
            int32_t* d = &r->digits[at(r->setFirst[at(s)])];
            more = advanceSelection(d, setSize(s), r->setAvail[at(s)]);
            if (!more) startSelection(d, setSize(s));
        }
        for (int c = 0; c < r->nCentres; ++c)
            if (before[at(c)] != r->digits[at(c)]) r->changedFlags[at(c)] = 1;
        return more;
    }
};

std::string dashes(const std::string& line) {
    std::string out = line;
    for (size_t i = 0; i < out.size() && i < 64; ++i)
        if (out[i] != ' ') out[i] = '-';
    return out;
}

}  // namespace

int countDistanceConflicts(PharmRecord* r, int* mustFitConflicts) {
    const int n = r->nCentres;
    auto candidate = [r](int c) -> const PharmCandidate* {
        int s = 0;
        while (s < r->nSets - 1 && c > r->setLast[at(s)]) ++s;
        return r->setCandidates[at(s)][at(r->digits[at(c)])];
    };
    for (int j = 0; j < n; ++j) {
        if (!r->changedFlags[at(j)]) continue;
        const PharmCandidate* gj = candidate(j);
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            const PharmCandidate* gl = candidate(l);
            bool conflict = false;
            // An empty candidate has no position: it conflicts with nothing.
            if (!isEmptyCandidate(gj) && !isEmptyCandidate(gl)) {
                const double s = squaredDistance(&gj->x, &gl->x);
                const size_t lower = at(std::max(j, l)) * at(n) + at(std::min(j, l));
                conflict = s < r->distLow[lower] || s > r->distHigh[lower];
            }
            r->conflict[at(j) * at(n) + at(l)] = r->conflict[at(l) * at(n) + at(j)] = conflict ? 1 : 0;
        }
    }
    std::fill(r->changedFlags.begin(), r->changedFlags.end(), 0);
    r->conflictWork = r->conflict;
    int must = 0;
    for (int j = 0; j < n; ++j)
        for (int l = j + 1; l < n; ++l)
            if (r->conflictWork[at(j) * at(n) + at(l)] && r->mustFitPair[at(j) * at(n) + at(l)]) ++must;
    if (mustFitConflicts) *mustFitConflicts = must;
    int dropped = 0;
    for (;;) {
        int worst = -1, most = 0;
        for (int j = 0; j < n; ++j) {
            int count = 0;
            for (int l = 0; l < n; ++l) count += r->conflictWork[at(j) * at(n) + at(l)];
            r->conflictCount[at(j)] = count;
            if (count > most) {
                most = count;
                worst = j;
            }
        }
        if (worst < 0) break;
        ++dropped;
        for (int l = 0; l < n; ++l)
            r->conflictWork[at(worst) * at(n) + at(l)] = r->conflictWork[at(l) * at(n) + at(worst)] = 0;
    }
    return dropped;
}

namespace {

// 3. The groups of the assignment, and its line of the table; redundant (true) when a set skips its first
// empty candidate.
bool assignGroups(PharmRecord* r, const Enumeration& e, std::string& line) {
    bool redundant = false;
    for (int s = 0; s < r->nSets; ++s) {
        int smallest = 0;
        for (int c = r->setFirst[at(s)]; c <= r->setLast[at(s)]; ++c) {
            const PharmCandidate* g = e.candidateOf(c);
            r->assignment[at(c)] = isEmptyCandidate(g) ? -1 : g->group;
            if (isEmptyCandidate(g) && (smallest == 0 || -g->entry < smallest)) smallest = -g->entry;
        }
        if (smallest > 1) redundant = true;
    }
    if (r->verbose != 0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%5d)", e.iterations + 1);
        line = buffer;
        for (int c = 0; c < r->nCentres; ++c) {
            const int g = r->assignment[at(c)];
            if (g >= 0)
                std::snprintf(buffer, sizeof buffer, " %2d", g);
            else
                std::snprintf(buffer, sizeof buffer, " %2s", "*");
            line += buffer;
        }
        line += " > ";
    }
    return redundant;
}

// 6. Reuse of a group, and empties at must-fit sites: true when the assignment is rejected, with *from the
// set the enumeration advances from.
bool reusesGroupOrMissesMustFit(PharmRecord* r, Enumeration& e, const std::string& line, int* from) {
    std::fill(e.groupUse.begin(), e.groupUse.end(), 0);
    bool rejected = false;
    for (int c = 0; c < r->nCentres && !rejected; ++c) {
        const int g = r->assignment[at(c)];
        if (g >= 0) {
            if (++e.groupUse[at(g)] > 1) {
                if (r->verbose >= 3) printMsg("%s skipped, group %d used multiple times\n", line.c_str(), g);
                int firstCentre = 0;
                while (r->assignment[at(firstCentre)] != g) ++firstCentre;
                *from = e.setOf(firstCentre);
                rejected = true;
            }
        } else if (r->centres[at(c)].priority == kMustFit) {
            if (r->verbose >= 3)
                printMsg("%s skipped, empty found at a 'must-fit' site %d\n", line.c_str(), c + 1);
            int firstEmpty = 0;
            while (r->assignment[at(firstEmpty)] >= 0) ++firstEmpty;
            *from = e.setOf(firstEmpty);
            rejected = true;
        }
    }
    return rejected;
}

// 7. Hydrophobes too close to stand for two template hydrophobes.
bool hydrophobesClash(const PharmRecord& r) {
    const int s = r.hydrophobeSet;
    const size_t k = r.setCandidates[at(s)].size();
    bool clash = false;
    for (int j = r.setFirst[at(s)]; j <= r.setLast[at(s)] && !clash; ++j)
        for (int l = j + 1; l <= r.setLast[at(s)] && !clash; ++l)
            clash = r.hydrophobeClash[at(r.digits[at(j)]) * k + at(r.digits[at(l)])] != 0;
    return clash;
}

// Second parts pointing into their neighbours' bulk.
int countPartCollisions(const PharmRecord& r, const Enumeration& e) {
    int collisions = 0;
    for (int c = 0; c < r.nCentres; ++c) {
        const PharmCandidate* g = e.candidateOf(c);
        if (isEmptyCandidate(g)) continue;
        for (int p = 0; p < g->nParts; ++p) {
            double u[3];
            for (int k = 0; k < 3; ++k) u[k] = g->partXyz[p][k] - (&g->x)[k];
            const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
            for (int b = 0; b < r.nBulk; ++b) {
                const double* q = &r.bulkXyz[3 * at(b)];
                if (squaredDistance(q, g->partXyz[p]) >= 9.0) continue;
                double v[3];
                for (int k = 0; k < 3; ++k) v[k] = q[k] - (&g->x)[k];
                const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
                const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                if (uv > 0.0 && uv / (nu * nv + 1e-16) > 0.5) ++collisions;
            }
        }
    }
    return collisions;
}

// The bulk moved by the fit's transform (mirrored first when the pass is) against the excluded volumes.
double excludedOverlap(PharmRecord* r, const double* transform, bool mirrored) {
    double overlap = 0.0;
    const AlignTransform move = pointTransformOf(transform);
    for (int b = 0; b < r->nBulk; ++b) {
        double q[3] = {r->bulkXyz[3 * at(b)], r->bulkXyz[3 * at(b) + 1], r->bulkXyz[3 * at(b) + 2]};
        if (mirrored) q[0] = -q[0];
        applyRotx(move.data(), q, &r->bulkWork[3 * at(b)]);
    }
    zq::alignment::countClashes(r->nBulk, r->bulkWork.data(), nullptr, r->nExcluded, r->excludedXyz.data(),
                                r->excludedRadius.data(), 0, &overlap);
    return overlap;
}

// One row of the fit table (the header before the first): misfit, S1, deviation, RMS and excluded overlap
// in row.
void printFitRow(const PharmRecord& r, Enumeration& e, const std::string& partLine, const double row[5],
                 int matched, int collisions, const FitPoints& main) {
    if (!e.headerPrinted) {
        printMsg("%s %6s %5s %10s %6s %3s", dashes(partLine).c_str(), "Score", "S1 ", "Dist^2", "RMS ", "M");
        if (r.nExcluded > 0) printMsg(" %12s", "Excl Vol.");
        printMsg("\n");
        e.headerPrinted = true;
    }
    printMsg("%s %6.2f %5.3f %10.1f %6.2f %3d", partLine.c_str(), row[0], row[1], row[2], row[3], matched);
    if (r.nExcluded > 0) printMsg(" %12.4f", row[4]);
    if (r.collisionCheck) printMsg(" <%d>", collisions);
    printMsg(" [");
    for (int p = 0; p < main.n; ++p)
        printMsg("%s", main.state[at(p)] == 0 ? "X" : main.state[at(p)] == 1 ? "x" : " ");
    printMsg("] \n");
}

// The choices of each used multi-part centre: avail, the candidate's parts (and empties where parts may be
// missed), offset, where its selection starts; *partMust counts the must-fit parts. *rejected when a centre
// cannot take its parts; a failure's status, else 0.
int partChoices(const PharmRecord& r, const Enumeration& e, const std::vector<int>& usedMulti,
                const std::string& line, std::vector<int>& avail, std::vector<int>& offset, int* partMust,
                bool* rejected, char* message) {
    const int nMulti = static_cast<int>(usedMulti.size());
    for (int m = 0; m < nMulti; ++m) {
        const PharmCentre& t = r.centres[at(usedMulti[at(m)])];
        const PharmCandidate* g = e.candidateOf(usedMulti[at(m)]);
        avail[at(m)] = g->nParts + (t.partPriority == kOkToMiss ? t.nParts : 0);
        offset[at(m) + 1] = offset[at(m)] + t.nParts;
        if (avail[at(m)] < t.nParts && t.partPriority != kOkToMiss) {
            if (r.verbose >= 3)
                printMsg("%s : not enough empties for %d template group\n", line.c_str(),
                         usedMulti[at(m)] + 1);
            *rejected = true;
            break;
        }
        if (avail[at(m)] < t.nParts)
            return pharmFailure(message, kMatchPartsFailed,
                                "Error initializing loop for empties.  digit %d, err=%d (%d,%d)", m, 1,
                                avail[at(m)], t.nParts);
        if (t.partPriority == kMustFit) *partMust += t.nParts;
    }
    return 0;
}

// The next selection of parts over the used multi-part centres, the first centre's turning fastest; false
// after the last.
bool advancePartSelection(std::vector<int32_t>& sel, const std::vector<int>& offset,
                          const std::vector<int>& avail) {
    const int nMulti = static_cast<int>(avail.size());
    for (int m = 0; m < nMulti; ++m) {
        int32_t* d = sel.data() + offset[at(m)];
        const int count = offset[at(m) + 1] - offset[at(m)];
        if (advanceSelection(d, count, avail[at(m)])) return true;
        startSelection(d, count);
    }
    return false;
}

// The selected parts of the used multi-part centres as fit points (a missed part adds its weight to
// *missedWeight), and their letters on the table's line.
void addSelectedParts(const PharmRecord& r, const Enumeration& e, const std::vector<int>& usedMulti,
                      const std::vector<int32_t>& sel, const std::vector<int>& offset, bool mirrored,
                      FitPoints& main, double* totalWeight, double* missedWeight, std::string& partLine) {
    const int nMulti = static_cast<int>(usedMulti.size());
    for (int m = 0; m < nMulti; ++m) {
        const PharmCentre& t = r.centres[at(usedMulti[at(m)])];
        const PharmCandidate* g = e.candidateOf(usedMulti[at(m)]);
        if (r.verbose != 0) partLine += " {";
        for (int p = 0; p < t.nParts; ++p) {
            const int idx = sel[at(offset[at(m)] + p)];
            *totalWeight += t.partWeight[p];
            if (idx < g->nParts) {
                main.add(t.partXyz[p], g->partXyz[idx], mirrored, t.partRadius[p], t.partWeight[p],
                         t.partPriority == kMustFit);
                if (r.verbose != 0) partLine += std::string(" ") + static_cast<char>('a' + idx);
            } else {
                *missedWeight += t.partWeight[p];
                if (r.verbose != 0) partLine += " *";
            }
        }
        if (r.verbose != 0) partLine += " }";
    }
}

// A fit kept among the matches of its matched count.
void keepMatch(PharmRecord* r, const double* transform, double s1, double deviation, int matched,
               int consistent, double overlap, int pass) {
    PharmMatch m;
    m.score = s1;
    m.deviation = deviation;
    m.matchedCount = matched;
    m.consistentCount = consistent;
    std::copy(transform, transform + 16, m.transform.begin());
    m.map.assign(r->assignment.begin(), r->assignment.end());
    m.excludedOverlap = overlap;
    m.mirrored = pass;
    r->matches[at(matched)].push_back(std::move(m));
}

// The assignment's centres as fit points (weighted in main, unweighted in base); an empty candidate adds its
// centre's weight to *missedWeight. usedMulti gets the centres with parts.
void addCentres(const PharmRecord& r, const Enumeration& e, bool mirrored, FitPoints& main, FitPoints& base,
                double* totalWeight, double* missedWeight, std::vector<int>& usedMulti) {
    for (int c = 0; c < r.nCentres; ++c) {
        const PharmCentre& t = r.centres[at(c)];
        const PharmCandidate* g = e.candidateOf(c);
        *totalWeight += t.weight;
        // An empty candidate has no position: the centre counts as missed.
        if (isEmptyCandidate(g)) {
            *missedWeight += t.weight;
            continue;
        }
        const bool must = t.priority == kMustFit;
        main.add(&t.x, &g->x, mirrored, t.radius, t.weight, must);
        base.add(&t.x, &g->x, mirrored, t.radius, 1.0, must);
        if (t.nParts > 0) usedMulti.push_back(c);
    }
}

// A fit's score: the misfit with the missed weight, S1 (lowered by collisions, which also count as overlap
// where no excluded volume was hit), the RMS deviation and the points matched.
struct FitScore {
    double misfit, deviation, s1, rms;
    int matched;
};

FitScore scoreFit(const FitResult& f, int fitMode, double totalWeight, double missedWeight, int collisions,
                  int nPoints, double* overlap) {
    double misfit = f.score, deviation = f.second;
    if (fitMode == 1) std::swap(misfit, deviation);
    misfit += missedWeight;
    if (misfit < 0.0 && f.passed >= nPoints) misfit = 0.0;
    double s1 = totalWeight > 0.0 ? 1.0 - misfit / totalWeight : 0.0;
    if (collisions > 0) {
        s1 -= 0.25;
        if (*overlap <= 0.0) *overlap += collisions;
    }
    s1 = std::min(std::max(s1, 0.0), 1.0);
    const double rms = totalWeight > 0.0 ? std::sqrt(std::max(deviation, 0.0) / totalWeight) : 0.0;
    const int matched = std::min(nPoints, f.passed);
    return {misfit, deviation, s1, rms, matched};
}

// 8. Distance rules: *consistent gets the centres without a conflict; true when the assignment is excluded
// (a must-fit conflict, or fewer consistent centres than the threshold and the best so far).
bool breaksDistanceRules(PharmRecord* r, Enumeration& e, const std::string& line, int distanceThreshold,
                         int* consistent) {
    int mustConflicts = 0;
    *consistent = r->nCentres - countDistanceConflicts(r, &mustConflicts);
    e.bestConsistent = std::max(e.bestConsistent, *consistent);
    if (r->nMustFit > 0 && mustConflicts > 0) {
        if (r->verbose >= 3) printMsg("%s Excluded because of must-fit distance rules\n", line.c_str());
        return true;
    }
    if (!(*consistent >= distanceThreshold || *consistent == e.bestConsistent)) {
        if (r->verbose >= 3) printMsg("%s Excluded because of distance rules\n", line.c_str());
        return true;
    }
    return false;
}

}  // namespace

int matchPharmCenters(PharmRecord* r, int* matchCount, int preFit, int hydrophobeTest, int fitMode,
                      int distanceThreshold, char* message) {
    *matchCount = 0;
    Enumeration e{
        r,  preFit, hydrophobeTest, fitMode, distanceThreshold, message, 0, 0, 0, 0, -1, 0, false, false,
        {}, {}};
    const int nc = r->nCentres;
    e.alignPrint = r->verbose > 3 ? r->verbose - 3 : 0;
    e.groupUse.assign(at(r->maxGroup) + 1, 0);
    for (auto& list : r->matches) list.clear();
    r->bestCount = 0;
    FitPoints main(at(r->nCandEntries) + at(nc) + at(r->nParts) + 1), base(at(nc) + 1);
    char name[kCfdTypeNameSize];

    // First assignment: every set takes its candidates 0, 1, 2, ...
    for (int s = 0; s < r->nSets; ++s) {
        if (r->setAvail[at(s)] < e.setSize(s))
            return pharmFailure(
                message, kMatchTooFew, "Not enough centers for type %s. Template needs %d but only have %d",
                cfdTypeName(r->centres[at(r->setFirst[at(s)])].type, name), e.setSize(s), r->setAvail[at(s)]);
        startSelection(&r->digits[at(r->setFirst[at(s)])], e.setSize(s));
    }
    if (distanceThreshold != 0) {
        std::fill(r->conflict.begin(), r->conflict.end(), 0);
        std::fill(r->changedFlags.begin(), r->changedFlags.end(), 1);
    }
    bool first = true;
    int from = 0;
    std::string line;
    for (;;) {
        // Centres stay marked changed until the distance rules have seen them: an assignment rejected before
        // them would otherwise leave stale rows in the conflict matrix.
        if (!first && !e.advance(from)) break;
        first = false;
        from = 0;

        const bool redundant = assignGroups(r, e, line);
        ++e.iterations;
        if (redundant) {
            if (r->verbose >= 3) printMsg("%s skipped, redudent skip pattern\n", line.c_str());
            continue;
        }

        if (reusesGroupOrMissesMustFit(r, e, line, &from)) continue;
        ++e.possible;

        if (hydrophobeTest && r->hydrophobeSet >= 0 && !r->hydrophobeClash.empty() && hydrophobesClash(*r)) {
            if (r->verbose >= 3) printMsg("%s Hydrophobe exclusion problem\n", line.c_str());
            continue;
        }

        int consistent = nc;
        if (distanceThreshold != 0 && breaksDistanceRules(r, e, line, distanceThreshold, &consistent))
            continue;
        if (t_observer && !t_observer(r->assignment.data(), nc, t_observerContext)) continue;

        // 9. The fit passes: the candidate, then its mirror image.
        const std::string baseLine = line;
        for (int pass = 0; pass < (r->mirror ? 2 : 1); ++pass) {
            const bool mirrored = pass == 1;
            if (r->verbose != 0 && mirrored) line = baseLine.substr(0, baseLine.size() - 3) + "r> ";
            main.n = main.nRequired = base.n = base.nRequired = 0;
            double totalWeight = 0.0, missedWeight = 0.0;
            std::vector<int> usedMulti;
            addCentres(*r, e, mirrored, main, base, &totalWeight, &missedWeight, usedMulti);
            if ((r->nEntries >= 3 && main.n < 3) || (r->nEntries == 2 && main.n < 2)) {
                if (r->verbose >= 3) printMsg("%s Not enough centers to try fit\n", line.c_str());
                break;
            }
            if (!usedMulti.empty() && r->collisionCheck && !e.emptiesNoted) {
                printMsg(
                    "DEBUG: Pharmacaphore cannot have empties while CFD is checking for internal "
                    "Collisions\n");
                e.emptiesNoted = true;
            }
            if (!usedMulti.empty() && preFit) {
                const FitResult f =
                    runFit(base, adjustedFitMode(fitMode, base.nRequired), base.nRequired, e.alignPrint);
                if (f.status != 0 || f.passed + r->nParts < r->bestCount - r->keepWindow) {
                    if (r->verbose >= 3)
                        printMsg("%s Base centers did not pass: %d of %d \n", line.c_str(), f.passed, base.n);
                    continue;
                }
            }

            // Part iterations: each used multi-part centre takes an ordered selection of its candidate's
            // parts.
            const int nMulti = static_cast<int>(usedMulti.size());
            std::vector<int> avail(at(nMulti)), offset(at(nMulti) + 1, 0);
            int partMust = 0;
            bool partsRejected = false;
            const int failed =
                partChoices(*r, e, usedMulti, line, avail, offset, &partMust, &partsRejected, message);
            if (failed != 0) return failed;
            if (partsRejected) continue;
            std::vector<int32_t> sel(at(offset[at(nMulti)]));
            for (int m = 0; m < nMulti; ++m)
                startSelection(sel.data() + offset[at(m)], offset[at(m) + 1] - offset[at(m)]);
            const int gatheredPoints = main.n, gatheredRequired = main.nRequired;
            const double gatheredTotal = totalWeight, gatheredMissed = missedWeight;
            bool firstPart = true;
            for (;;) {
                if (!firstPart) {
                    if (!advancePartSelection(sel, offset, avail)) break;
                    ++e.iterations;
                }
                firstPart = false;
                main.n = gatheredPoints;
                main.nRequired = gatheredRequired;
                totalWeight = gatheredTotal;
                missedWeight = gatheredMissed;
                std::string partLine = line;
                addSelectedParts(*r, e, usedMulti, sel, offset, mirrored, main, &totalWeight, &missedWeight,
                                 partLine);

                ++e.attempted;
                const int mode = adjustedFitMode(fitMode, main.nRequired + partMust);
                const FitResult f = runFit(main, mode, r->nMustFit, e.alignPrint);
                if (f.status != 0) {
                    if ((mode == 4 || mode == 5) && f.status == zq::alignment::kAlignRequiredMissed) {
                        if (r->verbose >= 3) printMsg("%s (no matches)\n", partLine.c_str());
                        if (nMulti == 0) break;
                        continue;
                    }
                    return pharmFailure(message, kMatchAlignFailed, "Internal error in alignCoords %d",
                                        f.status);
                }

                const int collisions = r->collisionCheck ? countPartCollisions(*r, e) : 0;
                double overlap =
                    r->nExcluded > 0 && r->nBulk > 0 ? excludedOverlap(r, f.transform, mirrored) : 0.0;

                const FitScore sc =
                    scoreFit(f, fitMode, totalWeight, missedWeight, collisions, main.n, &overlap);
                const double misfit = sc.misfit, deviation = sc.deviation, s1 = sc.s1, rms = sc.rms;
                const int matched = sc.matched;
                // A fit without a finite score (a degenerate point set) says nothing: it is never kept.
                const bool scored = std::isfinite(misfit) && std::isfinite(deviation);
                if (scored) r->bestCount = std::max(r->bestCount, matched);
                if (scored && matched > r->bestCount - r->keepWindow && at(matched) < r->matches.size())
                    keepMatch(r, f.transform, s1, deviation, matched, consistent, overlap, pass);
                ++e.completed;
                if (r->verbose >= 2) {
                    const double row[5] = {misfit, s1, deviation, rms, overlap};
                    printFitRow(*r, e, partLine, row, matched, collisions, main);
                }
                if (nMulti == 0) break;
            }
        }
    }

    int kept = 0;
    for (int k = std::max(2, r->bestCount - r->keepWindow + 1); k <= r->bestCount; ++k)
        if (at(k) < r->matches.size()) kept += static_cast<int>(r->matches[at(k)].size());
    if (r->nEntries == 1 && r->bestCount == 1 && kept == 0 && r->matches.size() > 1)
        kept = static_cast<int>(r->matches[1].size());
    if (r->verbose != 0) {
        printMsg("\n");
        printMsg("  Attempted %d of %d possible matches. (%d nonunique)\n", e.attempted, e.possible,
                 e.iterations);
        printMsg("  Kept %d of %d matches.\n", kept, e.completed);
    }
    *matchCount = kept;
    return 0;
}
