// Superposition of centre pairs whose correspondence is known: defaults, the must-fit pre-check and the
// alignment search.
#include "mechanics/alignment/align_centres.h"

#include <atomic>
#include <cmath>
#include <new>
#include <vector>

#include "mechanics/alignment/align_coords.h"
#include "runtime/messages.h"
#include "runtime/timers.h"
#include "runtime/vdw_radii.h"

namespace zq::alignment {

namespace {

constexpr double kOtherRadius = 1.6;       // Å, atomic numbers without a table radius
constexpr double kMustFitSlack = 1.01;     // times the sum of two radii
constexpr int kWeightlessMustMatch = 200;  // must-match types from here on weigh 0 in fit mode 4
constexpr int kLastElement = 118;

// Debug statistics, process-wide: counters always, times only at print level 5 and above.
std::atomic<int> skippedSearches{0};
std::atomic<int> searches{0};
std::atomic<double> timeInside{0.0};
std::atomic<double> timeBetween{0.0};
std::atomic<double> lastEnd{0.0};

// A failed exchange reloads old with the current total, so the retry adds to the fresh value and
// no amount from another thread is lost.
void addTo(std::atomic<double>& total, double amount) {
    double old = total.load();
    while (!total.compare_exchange_weak(old, old + amount)) {
    }
}

double distance(const double* a, const double* b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Indices 0, 5, 10 and 15 are the diagonal of the 4x4 matrix.
void identity(double* transform) {
    for (int k = 0; k < 16; ++k) transform[k] = k % 5 == 0 ? 1.0 : 0.0;
}

}  // namespace

// A number outside 1 to 118, or one whose table entry is not positive, gets the fallback, so the
// result is positive in every case.
double defaultCentreRadius(int atomicNumber) {
    const double table = builtInVdwRadius(atomicNumber);
    return atomicNumber >= 1 && atomicNumber <= kLastElement && table > 0.0 ? table : kOtherRadius;
}

// The order of the tests matters: hydrogen weighs 0.5 whatever its priority. Number 200 with
// priority 1 weighs 0 in fit mode 4 but 1 in mode 5.
double defaultCentreWeight(int atomicNumber, int priority, int fitMode) {
    if (atomicNumber == 1) return 0.5;
    if (fitMode == 4 && priority == 1 && atomicNumber >= kWeightlessMustMatch) return 0.0;
    return 1.0;
}

// The two counters are loaded one after the other, so a call running in another thread can change
// one between the loads.
AlignCentreStats alignCentreStats() {
    return {skippedSearches.load(), searches.load()};
}

}  // namespace zq::alignment

using zq::alignment::addTo;
using zq::alignment::defaultCentreRadius;
using zq::alignment::defaultCentreWeight;
using zq::alignment::distance;
using zq::alignment::identity;
using zq::alignment::kMustFitSlack;
using zq::alignment::lastEnd;
using zq::alignment::searches;
using zq::alignment::skippedSearches;
using zq::alignment::timeBetween;
using zq::alignment::timeInside;

extern "C" {

// A rigid superposition keeps distances, so two must-fit centres have to lie about equally far
// apart in both sets. One pair that breaks this ends the check, and the costly search is skipped
// with fixed results: score 0, second score -1, passed -1 and the identity transform, each written
// only where the caller gave a pointer.
int searchCenterMatch(int n, int fitMode, int flag, const double* first, double* second, const double* radii,
                      const int* priorities, int mustCount, int mustEnd, const double* weights, double scale,
                      double* work1, double* work2, uint8_t* work3, double* score, double* secondScore,
                      double* transform, int* passed, int printLevel) {
    // With fewer than two must-fit centres there is no distance to compare. mustEnd is one past
    // the last of them, so the loops can stop there; other centres in between are passed over by
    // their priority.
    if (mustCount > 1 && mustEnd > 1) {
        bool incompatible = false;
        for (int i = 0; i < mustEnd && !incompatible; ++i) {
            if (priorities[i] != 1) continue;
            for (int l = i + 1; l < mustEnd && !incompatible; ++l) {
                if (priorities[l] != 1) continue;
                const double dA = distance(first + 3 * i, first + 3 * l);
                const double dB = distance(second + 3 * i, second + 3 * l);
                // Each centre may be off by about its radius, so the distances may differ by the
                // slackened sum. Radii 1.7 and 1.5 give f = 3.232; with dA = 10, dB passes from
                // 6.768 to 13.232.
                const double f = kMustFitSlack * (radii[i] + radii[l]);
                incompatible = dB < dA - f || dB > dA + f;
            }
        }
        if (incompatible) {
            ++skippedSearches;
            if (printLevel >= 4) printMsg(" Skiping search do to incompatible must-fit distances\n");
            if (score) *score = 0.0;
            if (secondScore) *secondScore = -1.0;
            if (passed) *passed = -1;
            if (transform) identity(transform);
            return kAlignCentreSkipped;
        }
    }
    ++searches;
    if (printLevel >= 4) printMsg("\n Searching for match\n");
    // These locals stand in for outputs the caller left null, so alignCoords gets a valid place
    // for the score, transform and passed count. secondScore is handed on as it is, null included.
    double localTransform[16];
    double localScore = 0.0;
    int localPassed = 0;
    const int result = zq::alignment::alignCoords(n, fitMode, mustCount, flag, first, second, radii, weights,
                                                  priorities, work1, work2, work3, &localScore, secondScore,
                                                  transform ? transform : localTransform,
                                                  passed ? passed : &localPassed, printLevel);
    // Only fit modes from 2 up are scaled. With alignCent's scale for weights 1, 1 and 0.5, which
    // is 1/2.5 = 0.4, a raw score of 2.0 becomes 0.8.
    if (score) *score = fitMode >= 2 ? localScore * scale : localScore;
    return result;
}

// Unpacks the pairs into flat arrays, fills in defaults and hands everything to searchCenterMatch.
// The sign of mode is a separate switch: 4 and -4 both give fit mode 4, but only the positive one
// sets the flag to 1. The search works on copies, so the caller's coordinates stay unchanged.
int alignCent(int n, const AlignCentrePair* pairs, int mode, double* score, double* second, double* transform,
              int* passed, int printLevel) {
    const double t0 = printLevel >= 4 ? getWallTime() : 0.0;
    if (passed) *passed = 0;
    const int fitMode = mode < 0 ? -mode : mode;
    // A null array or a count of zero or less becomes an empty set, which still goes through the
    // search call.
    const int count = n > 0 && pairs ? n : 0;
    std::vector<double> first, moving, radii, weights, work1, work2;
    std::vector<int> priorities;
    std::vector<uint8_t> work3;
    // All buffers are allocated in one block so that running out of memory becomes a return code
    // instead of an exception leaving a C interface. On that path passed is 0 and the other
    // outputs are untouched.
    try {
        zq::alignment::testing::allocationCheckpoint();
        const size_t m = static_cast<size_t>(count);
        first.resize(3 * m);
        moving.resize(3 * m);
        radii.resize(m);
        weights.resize(m);
        work1.resize(3 * m);
        work2.resize(3 * m);
        priorities.resize(m);
        work3.resize(m);
    } catch (const std::bad_alloc&) {
        return kAlignCentreNoMemory;
    }
    int mustCount = 0, mustEnd = 0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const AlignCentrePair& p = pairs[i];
        for (int k = 0; k < 3; ++k) {
            first[static_cast<size_t>(3 * i + k)] = p.first[k];
            moving[static_cast<size_t>(3 * i + k)] = p.second[k];
        }
        // Zero or a negative value asks for the default, here and for the weight. A caller
        // therefore cannot ask for weight 0 directly; it arises only from the rule for must-match
        // types.
        const double radius = p.radius > 0.0 ? p.radius : defaultCentreRadius(p.atomicNumber);
        const double weight =
            p.weight > 0.0 ? p.weight : defaultCentreWeight(p.atomicNumber, p.priority, fitMode);
        radii[static_cast<size_t>(i)] = radius;
        weights[static_cast<size_t>(i)] = weight;
        priorities[static_cast<size_t>(i)] = p.priority;
        // In other fit modes mustCount stays 0, which turns the distance check off even if
        // priorities are 1. In mode 4, priorities 1, 0, 1, 0 give mustCount 2 and mustEnd 3.
        if ((fitMode == 4 || fitMode == 5) && p.priority == 1) {
            ++mustCount;
            mustEnd = i + 1;
        }
        sum += weight;
        if (printLevel >= 5)
            printMsg(" Center %2d) rad=%5f weight=%5f type=%3d ian=%4d\n", i + 1, radius, weight, p.priority,
                     p.atomicNumber);
    }
    // The fallback of 1 avoids a division by zero when there are no centres or all of them are
    // weightless.
    const double scale = sum > 0.0 && count > 0 ? 1.0 / sum : 1.0;
    if (printLevel >= 5)
        printMsg(" mxWeight = %f (1/%f) mode=%d mustMatch=%d (last=%d)\n\n", sum, scale, fitMode, mustCount,
                 mustEnd);

    int localPassed = 0;
    int* passedOut = passed ? passed : &localPassed;
    const int result =
        searchCenterMatch(count, fitMode, mode > 0 ? 1 : 0, first.data(), moving.data(), radii.data(),
                          priorities.data(), mustCount, mustEnd, weights.data(), scale, work1.data(),
                          work2.data(), work3.data(), score, second, transform, passedOut, printLevel);
    if (printLevel >= 5) {
        const double t1 = getWallTime(), tp = lastEnd.load();
        addTo(timeInside, t1 - t0);
        addTo(timeBetween, t0 - tp);
        printMsg("DEBUG: TIME: alignCent= %f %f <%f,%f> [%d skips %d searches] (%d/%d) ret=%d\n", t1 - t0,
                 t0 - tp, timeInside.load(), timeBetween.load(), skippedSearches.load(), searches.load(),
                 *passedOut, n, result);
        lastEnd.store(t1);
    }
    return result;
}

// The record size is ignored: pairs are stepped through as AlignCentrePair. Print level 1 lies
// below every message threshold in these functions, so they print nothing themselves.
int alignCentDefault(int n, const AlignCentrePair* pairs, int /*recordSize*/, int mode, double* score,
                     double* second, double* transform, int* passed) {
    return alignCent(n, pairs, mode, score, second, transform, passed, 1);
}

int alignCentWithMode(int n, const AlignCentrePair* pairs, int /*recordSize*/, int mode, double* score,
                      double* second, double* transform, int* passed, int printLevel) {
    return alignCent(n, pairs, mode, score, second, transform, passed, printLevel);
}

}  // extern "C"
