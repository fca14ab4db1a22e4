// The multi-start rigid alignment: canonical frames of point triples, one optimiser run per start, status
// patterns to prune the starts, and the composed transform of the best.
#include "mechanics/alignment/align_coords.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "mechanics/alignment/align_optimizer.h"
#include "mechanics/alignment/align_score.h"
#include "runtime/messages.h"
#include "runtime/timers.h"

namespace zq::alignment {

namespace {

// Lays the moving points onto the reference points by running an optimiser from canonical frames
// built on triples of points. alignCoords first saves the moving list; each start then restores
// the lists, frames them by three point roles, and leaves its fit in movingFit and its per-point
// codes in status. The next start overwrites these, so the best fit is copied aside. The
// multi-start methods keep the distinct status patterns and pass over triples that a stored
// pattern already shows in range together. The outputs are built from the best copy at the end.
std::atomic<int> callCounter{0};  // process-wide: only the summary line shows it

// out is written while v is still being read, so the two must not overlap.
void apply3(const double* m, const double* v, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

// Row-major product a·b; out must be a separate array, because a and b are read until the last
// element.
void mul3(const double* a, const double* b, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

// For a rotation matrix the transpose is also the inverse, which is how composeTransform undoes
// the reference frame.
void transpose3(const double* a, double* out) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out[3 * c + r] = a[3 * r + c];
}

// p -> c_ref + Qr^T (t + R Qm (p - c_mov)), written column after column with the translation at 12..14.
void composeTransform(const double* movingFit, const double* referenceFit, bool frameReference,
                      double* transform) {
    // movingFit holds the negated centre at 0..2, the framing angles at 3..5, the fitted angles at
    // 6..8, the fitted translation at 9..11 and the score at 12.
    double qm[9], r[9], rq[9], a[9];
    rotationXYZ(movingFit[3], movingFit[4], movingFit[5], qm);
    rotationXYZ(movingFit[6], movingFit[7], movingFit[8], r);
    mul3(r, qm, rq);
    double t[3] = {movingFit[9], movingFit[10], movingFit[11]};
    double cref[3] = {0, 0, 0};
    // Without a framed reference the fit is already in the caller's reference coordinates, so
    // there is no frame to undo and cref stays zero.
    if (frameReference) {
        double qr[9], qrT[9], tt[3];
        rotationXYZ(referenceFit[3], referenceFit[4], referenceFit[5], qr);
        transpose3(qr, qrT);
        mul3(qrT, rq, a);
        apply3(qrT, t, tt);
        for (int k = 0; k < 3; ++k) {
            t[k] = tt[k];
            cref[k] = -referenceFit[k];
        }
    } else {
        std::memcpy(a, rq, sizeof a);
    }
    // movingFit[0..2] = -c_mov, so A·(p - c_mov) = A·p + A·movingFit[0..2].
    double shift[3];
    apply3(a, movingFit, shift);
    // a is stored by rows and transform by columns, so a[1] (row 0, column 1) lands in
    // transform[4].
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) transform[4 * c + row] = a[3 * row + c];
    for (int row = 0; row < 3; ++row) transform[12 + row] = cref[row] + t[row] + shift[row];
    transform[3] = transform[7] = transform[11] = 0.0;
    transform[15] = 1.0;
}

// Copies n points; an empty list reads nothing (its arrays may be null).
void copyPoints(double* to, const double* from, int n) {
    if (n > 0) std::memcpy(to, from, sizeof(double) * 3 * static_cast<size_t>(n));
}

// Indices of the points a canonical frame is built on. Their order counts: the search tries
// swapped orders of one triple as separate starts.
struct Roles {
    int i = 0, j = 1, k = 2;
};

// The state of one alignCoords call.
struct Search {
    int n;
    int method;
    int nRequired;
    bool frameReference;
    const double* reference;
    double* moving;
    const double* radius;
    const double* weight;
    const int* required;
    // The moving list as passed in; frame begins from it each time, so no earlier start's motion
    // carries over.
    double* movingSave;
    double* referenceWork;
    // One code per point, shared by all starts, so after a start it describes that start and not
    // the best one.
    uint8_t* status;
    int printLevel;
    int optimizerPrint;
    AlignProblem problem;
    double movingFit[15];
    double referenceFit[15];

    // Restores both lists and brings them to the canonical frame of the roles.
    void frame(const Roles& roles) {
        copyPoints(moving, movingSave, n);
        for (double& v : movingFit) v = 0.0;
        toCanonicalFrame(moving, n, roles.i, roles.j, roles.k, movingFit);
        if (frameReference) {
            copyPoints(referenceWork, reference, n);
            for (double& v : referenceFit) v = 0.0;
            toCanonicalFrame(referenceWork, n, roles.i, roles.j, roles.k, referenceFit);
        }
    }

    // Leaves its result in movingFit, referenceFit and status, where the next start overwrites it;
    // the caller copies what it wants to keep.
    void start(const Roles& roles) {
        frame(roles);
        runAlignOptimizer(problem, movingFit, optimizerPrint);
        if (printLevel > 0) printStartLine(roles.i, roles.j, roles.k, n, status, movingFit);
    }

    int inRange() const {
        int count = 0;
        for (int p = 0; p < n; ++p) count += status[p] == 0;
        return count;
    }
    // Without a required list both this and requiredCount give 0, so a comparison of the two then
    // counts as nothing missed.
    int requiredInRange() const {
        int count = 0;
        if (required)
            for (int p = 0; p < n; ++p) count += required[p] == 1 && status[p] == 0;
        return count;
    }
    int requiredCount() const {
        int count = 0;
        if (required)
            for (int p = 0; p < n; ++p) count += required[p] == 1;
        return count;
    }
    bool isRequired(int p) const { return required && required[p] == 1; }
};

}  // namespace

int alignCoordsCalls() {
    return callCounter.load();
}

namespace testing {
namespace {
thread_local int failingAllocations = 0;  // per thread: tests of one thread never fail another's work
}  // namespace

// Replaces the pending count rather than adding to it, so 0 cancels failures not yet used.
void failNextAllocations(int count) {
    failingAllocations = count;
}

// Each throw uses up one pending failure: after failNextAllocations(2) two calls throw and the
// third passes.
void allocationCheckpoint() {
    if (failingAllocations > 0) {
        --failingAllocations;
        throw std::bad_alloc();
    }
}
}  // namespace testing

int alignCoords(int n, int method, int nRequired, int frameReference, const double* reference, double* moving,
                const double* radius, const double* weight, const int* required, double* movingSave,
                double* referenceWork, uint8_t* status, double* score, double* second, double* transform,
                int* inRange, int printLevel) {
    const int call = ++callCounter;
    const double startTime = getWallTime();
    if (n < 0) n = 0;
    Search s{n,
             method,
             nRequired,
             frameReference != 0 && method != 0,
             reference,
             moving,
             radius,
             weight,
             required,
             movingSave,
             referenceWork,
             status,
             printLevel,
             printLevel > 1 ? printLevel - 1 : 0,
             AlignProblem{},
             {},
             {}};
    s.problem.n = n;
    // frame refills referenceWork in place, so this pointer stays right for every start.
    s.problem.reference = s.frameReference ? referenceWork : reference;
    s.problem.moving = moving;
    s.problem.status = status;
    s.problem.radius = radius;
    s.problem.weight = weight;
    // Gives the counts below defined values even for method 0, which runs no optimiser.
    for (int p = 0; p < n; ++p) status[p] = 0;

    // Must come before the first frame call, which refills moving from this copy.
    copyPoints(movingSave, moving, n);
    if (s.frameReference) copyPoints(referenceWork, reference, n);
    Roles best;
    s.frame(best);
    double bestMoving[15], bestReference[15];
    std::memcpy(bestMoving, s.movingFit, sizeof bestMoving);
    std::memcpy(bestReference, s.referenceFit, sizeof bestReference);

    int result = kAlignDone, patternCount = 0, firstInRange = 0;
    bool allInRangeStop = false;
    if (method > 0) {
        s.problem.form = method == 1 ? 1 : 2;
        if (nRequired > 2 && required) s.problem.required = required;
        s.start(best);
        std::memcpy(bestMoving, s.movingFit, sizeof bestMoving);
        std::memcpy(bestReference, s.referenceFit, sizeof bestReference);
        firstInRange = s.inRange();
        const int requiredIn = s.requiredInRange();
        // A miss here is final for method 4: the nonzero result keeps the multi-start below from
        // running.
        if (method == 4)
            result = (nRequired > 0 && requiredIn < s.requiredCount()) ? kAlignRequiredMissed : 0;

        if (method >= 3 && n > 3 && firstInRange < n && result == 0) {
            // limit caps the distinct patterns, not the starts, since a repeated pattern takes no
            // new slot. c bounds i and j in the loops below.
            int limit = 2 * n + 2, c = n;
            bool leadingOnly = false;
            if (method == 5) {
                c = 0;
                while (c < n && s.isRequired(c)) ++c;
                if (c >= 3) {
                    leadingOnly = true;
                    // Gives room for 18, 72 and 180 patterns with 3, 4 and 5 leading required
                    // points, and 108 with 6.
                    limit = c >= 6 ? 18 * c : c * (3 * c - 3) * (c - 2);
                } else {
                    // With fewer than three leading required points, c = 3 pins i to 0 and j to 1
                    // while k runs over the rest of the list.
                    c = 3;
                    limit = 18;
                }
            }
            std::vector<uint8_t> patterns;
            try {
                testing::allocationCheckpoint();
                patterns.resize(static_cast<size_t>(limit) * static_cast<size_t>(n));
            } catch (const std::bad_alloc&) {
                // Leaves before score, second, transform and inRange are written.
                return kAlignOutOfMemory;
            }
            auto pattern = [&](int q) {
                return patterns.data() + static_cast<size_t>(q) * static_cast<size_t>(n);
            };
            std::memcpy(pattern(0), status, static_cast<size_t>(n));
            patternCount = 1;
            double bestScore = bestMoving[12];

            // Takes a start's result; false ends the search.
            auto consider = [&](const Roles& roles) {
                const bool requiredOk = nRequired <= 0 || s.requiredInRange() == s.requiredCount();
                // The comparison is strict, so on equal scores the earlier start stays the best. A
                // lower score is not enough when a required point is out of range.
                if (s.movingFit[12] < bestScore && requiredOk) {
                    bestScore = s.movingFit[12];
                    best = roles;
                    std::memcpy(bestMoving, s.movingFit, sizeof bestMoving);
                    std::memcpy(bestReference, s.referenceFit, sizeof bestReference);
                }
                // Ends the search even when this start did not become the best because its score
                // was no lower.
                if (s.inRange() == n) {
                    allInRangeStop = true;
                    return false;
                }
                if (method == 4 && nRequired > 0 && !requiredOk) return false;
                bool stored = false;
                for (int q = 0; q < patternCount && !stored; ++q)
                    stored = std::memcmp(pattern(q), status, static_cast<size_t>(n)) == 0;
                if (!stored && patternCount < limit)
                    std::memcpy(pattern(patternCount++), status, static_cast<size_t>(n));
                return true;
            };
            // One single pattern must have all the points in range; points in range in different
            // patterns do not count. A negative k asks about the pair i, j alone.
            auto covered = [&](int i, int j, int k) {
                for (int q = 0; q < patternCount; ++q) {
                    const uint8_t* pq = pattern(q);
                    if (pq[i] == 0 && pq[j] == 0 && (k < 0 || pq[k] == 0)) return true;
                }
                return false;
            };

            const int kEnd = leadingOnly ? c : n;
            bool running = true;
            for (int i = 0; running && i < c - 2; ++i) {
                for (int j = i + 1; running && j < c - 1; ++j) {
                    for (int k = j + 1; running && k < kEnd; ++k) {
                        // Leaves only the k loop, so the search goes on with the next j.
                        if (method == 4 && nRequired == 1 && j > 1 && patternCount > 0 && covered(i, j, -1))
                            break;
                        if (patternCount >= limit) {
                            running = false;
                            break;
                        }
                        if (method == 4 && nRequired > 0) {
                            const int have = s.isRequired(i) + s.isRequired(j) + s.isRequired(k);
                            // The first triple with too few required points ends the whole search,
                            // which relies on those points standing first in the list. With
                            // nRequired 2 and points 0 and 1 required, the triples 0, 1, k have
                            // two and may run, but 0, 2, 3 has one and stops everything.
                            if (have < (nRequired < 3 ? nRequired : 3)) {
                                running = false;
                                break;
                            }
                        }
                        if (covered(i, j, k)) continue;
                        // A swapped start runs only while patterns may still be stored.
                        const auto tryRoles = [&](const Roles& roles, bool swapped) {
                            if (swapped && patternCount >= limit) return false;
                            s.start(roles);
                            return consider(roles);
                        };
                        running = tryRoles(Roles{i, j, k}, false);
                        // Method 4 tries each triple in one order only.
                        if (!running || method == 4) continue;
                        // status is that of the start just made; the swap moves a second point it
                        // left out of range into the first role.
                        if (status[j] != 0) running = tryRoles(Roles{j, i, k}, true);
                        // If the swap above ran, status now belongs to that swapped start, and k
                        // is judged by it.
                        if (running && status[k] != 0) running = tryRoles(Roles{k, i, j}, true);
                    }
                }
            }
        }
    }

    // Uses the copies, because movingFit and referenceFit hold the last start's fit, which need
    // not be the best.
    if (transform) composeTransform(bestMoving, bestReference, s.frameReference, transform);
    if (score) *score = bestMoving[12];
    if (second) {
        // second is the other form's value at the best fit. Later starts have moved the lists, so
        // they are framed again by the best roles, and the six fitted values from index 6 on are
        // scored without a new optimisation.
        s.problem.form = method == 1 ? 2 : 1;
        s.frame(best);
        double value[2], g[6], h[36];
        alignScore(6, bestMoving + 6, value, g, h, 6, s.problem);
        *second = value[0];
    }
    const int nowInRange = s.inRange();
    if (inRange) *inRange = nowInRange;
    // Method 5 judges its required points only once the search is over, so a miss does not cut the
    // search short as it does for method 4.
    if (method == 5 && nRequired >= 1 && result == 0 && s.requiredInRange() < nRequired)
        result = kAlignRequiredMissed;

    // A negative printLevel gives this summary alone; the line per start needs a positive one.
    if (printLevel != 0) {
        double sumW = 0.0;
        for (int p = 0; p < n; ++p) sumW += weight ? weight[p] : 1.0;
        // Keeps the ratio in the summary from dividing by zero. Four points without weights and a
        // score of 0.5 show 1 - 0.5 / 4 = 0.875.
        if (sumW == 0.0 || n == 0) sumW = 1.0;
        printMsg("       *** %2d-%d : found %2d, best={%9.5f %2d %9.5f %9.5f} (%2d) time %8.3f  (%5d)\n", n,
                 method, patternCount, bestMoving[12], allInRangeStop ? n : firstInRange,
                 second ? *second : -1.0, 1.0 - bestMoving[12] / sumW, result, getWallTime() - startTime,
                 call);
    }
    return result;
}

}  // namespace zq::alignment
