// The multi-start alignment: known superpositions, the smooth form's indifference to an outlier, the start
// and pattern limits, required points, printing, empty lists and two alignments at once.
#include "mechanics/alignment/align_coords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <thread>

#include "mechanics/alignment/align_optimizer.h"
#include "mechanics/alignment/tests/align_test_support.h"
#include "testsupport/test_support.h"

namespace zq::alignment {
namespace {

using test::Motion;

// Exact superpositions: what the acceptance asks of every method.
constexpr double kExactTol = 1e-6;  // Å and transform elements
// From the reference's own frame the fit really runs, and its stop tests (gradient and step below 5e-4,
// relative) end it with the parameters some 1e-5 off the exact motion.
constexpr double kStoppedTol = 1e-4;

// Holds what one alignCoords call returns. The fields start at zero, so this type cannot show
// whether an output was written; the out-of-memory test calls alignCoords directly for that
// reason.
struct AlignRun {
    int result = 0, inRange = 0;
    double score = 0.0, second = 0.0;
    double transform[16] = {};
    std::vector<uint8_t> status;
};

// Runs alignCoords on a private copy of the moving points, with save and work buffers of the same
// length, so callers can reuse their lists for several runs and threads can share none of this
// storage.
AlignRun align(const std::vector<double>& reference, const std::vector<double>& moving, int method,
               const std::vector<double>& radius, const std::vector<int>* required = nullptr,
               int nRequired = 0, int frameReference = 1, int printLevel = 0, bool wantSecond = true) {
    // The point count comes from the radius list, so both coordinate lists must hold three values
    // for each radius.
    const int n = static_cast<int>(radius.size());
    std::vector<double> mov = moving, save(moving.size()), work(moving.size());
    AlignRun run;
    // 9 is not one of the statuses the objective gives (0 to 2), so an entry that was never set
    // stays recognisable.
    run.status.assign(static_cast<size_t>(n), 9);
    run.result = alignCoords(n, method, nRequired, frameReference, reference.data(), mov.data(),
                             radius.data(), nullptr, required ? required->data() : nullptr, save.data(),
                             work.data(), run.status.data(), &run.score, wantSecond ? &run.second : nullptr,
                             run.transform, &run.inRange, printLevel);
    return run;
}

// The transform is stored by columns and m.r by rows, so reading m.r at 3c + r picks the
// transposed element. For r = 0, c = 1, transform[4] is compared with m.r[3], which is row 1,
// column 0 of R.
void expectInverseMotion(const double* transform, const Motion& m, const std::string& what, double tol) {
    // moving = R a + t, so the transform must be a = Rᵀ (moving - t).
    for (int r = 0; r < 3; ++r) {
        double shift = 0.0;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(transform[4 * c + r], m.r[3 * c + r], tol) << what;
            // Accumulates row r of -Rᵀt, the translation left over when Rᵀ(moving - t) is
            // multiplied out.
            shift -= m.r[3 * c + r] * m.t[c];
        }
        EXPECT_NEAR(transform[12 + r], shift, tol) << what;
    }
    EXPECT_EQ(transform[3], 0.0);
    EXPECT_EQ(transform[15], 1.0);
}

// Moves the points by a known random motion and expects each method to recover its inverse. The
// generator is passed by reference, so each method and frame gets a fresh motion while a fixed
// seed keeps the sequence repeatable.
void expectKnownSuperposition(const std::vector<double>& points, std::mt19937& rng, const std::string& what) {
    const int n = static_cast<int>(points.size() / 3);
    const std::vector<double> radius(static_cast<size_t>(n), 1.0);
    std::vector<int> required(static_cast<size_t>(n), 0);
    // Marks the leading points, at most four. A cloud of three marks three, and nRequired below
    // uses the same minimum so that count and marks agree.
    for (int j = 0; j < std::min(n, 4); ++j) required[static_cast<size_t>(j)] = 1;
    for (int method = 1; method <= 5; ++method) {
        // The smooth form (methods 2 to 5) needs both lists in the canonical frame; the plain one also
        // converges from the reference's own frame.
        for (int frameReference = method == 1 ? 0 : 1; frameReference <= 1; ++frameReference) {
            const Motion m = test::randomMotion(rng);
            const std::vector<double> moving = test::moved(m, points);
            const int nRequired = method >= 4 ? std::min(n, 4) : 0;
            const AlignRun run = align(points, moving, method, radius, method >= 4 ? &required : nullptr,
                                       nRequired, frameReference);
            const std::string tag =
                what + " method " + std::to_string(method) + " frame " + std::to_string(frameReference);
            EXPECT_EQ(run.result, 0) << tag;
            // The looser tolerance belongs to the run from the reference's own frame, where the
            // optimiser stops on its tests close to the answer instead of starting practically at
            // it.
            const double tol = frameReference ? kExactTol : kStoppedTol;
            EXPECT_LT(test::rmsdAfter(run.transform, moving, points), tol) << tag;
            expectInverseMotion(run.transform, m, tag, tol);
            EXPECT_EQ(run.inRange, n) << tag;
            EXPECT_LT(run.score, frameReference ? 1e-9 : 1e-6) << tag;
        }
    }
}

TEST(AlignCoords, KnownSuperpositionOfRandomClouds) {
    std::mt19937 rng(38);
    // Three points are the fewest that can fill the three roles of the canonical frame; shorter
    // lists are covered by the empty and tiny list test.
    for (int n : {3, 4, 5, 7, 12, 20, 40})
        expectKnownSuperposition(test::randomPoints(n, rng), rng, "cloud " + std::to_string(n));
}

TEST(AlignCoords, KnownSuperpositionOfSuiteMolecules) {
    const auto cases = test::readPeerCases(std::string(ZQ_TEST_DATA) + "/rdkit_superpositions.txt");
    ASSERT_GE(cases.size(), 100u);
    std::mt19937 rng(24);
    int molecules = 0;
    for (const auto& c : cases) {
        // Only cases of kind "equal" whose name has no '~' are used, and the loop stops after
        // twelve of them. The reference file's own superposition is not used here: the points are
        // moved by a fresh motion instead.
        if (c.kind != "equal" || c.name.find('~') != std::string::npos) continue;
        expectKnownSuperposition(c.first, rng, c.name);
        if (++molecules == 12) break;
    }
}

TEST(AlignCoords, SmoothFormIgnoresAnOutlier) {
    std::mt19937 rng(8);
    const std::vector<double> reference = test::randomPoints(8, rng);
    std::normal_distribution<double> noise(0.0, 0.15);
    std::vector<double> moving = reference;
    for (double& v : moving) v += noise(rng);
    // The offset (6, 8, 0) has length 10, far beyond the radius of 1. It is added before the
    // random motion, so the outlier is carried along rigidly with the others.
    moving[3 * 5 + 0] += 6.0;  // point 5 goes 10 Å away
    moving[3 * 5 + 1] += 8.0;
    const Motion m = test::randomMotion(rng);
    const std::vector<double> movedAll = test::moved(m, moving);
    const std::vector<double> radius(8, 1.0);

    AlignRun smooth = align(reference, movedAll, 3, radius);
    EXPECT_EQ(smooth.result, 0);
    EXPECT_NE(smooth.status[5], 0);
    EXPECT_EQ(smooth.inRange, 7);

    // The least-squares fit of the other seven alone.
    std::vector<double> ref7, mov7;
    // Point 5 is dropped from both lists at once, which keeps the remaining partners at matching
    // indices.
    for (int j = 0; j < 8; ++j)
        if (j != 5) {
            ref7.insert(ref7.end(), &reference[3 * j], &reference[3 * j + 3]);
            mov7.insert(mov7.end(), &movedAll[3 * j], &movedAll[3 * j + 3]);
        }
    const AlignRun plain7 = align(ref7, mov7, 1, std::vector<double>(7, 1.0));
    // The largest distance between the seven points as two transforms place them.
    const auto largestGap = [&](const double* t1, const double* t2) {
        // Comparing where the transforms put the points gives a distance in Å, which is easier to
        // bound than differences between matrix elements.
        double gap = 0.0;
        for (int j = 0; j < 7; ++j) {
            double a[3], b[3];
            test::applyMatch(t1, &mov7[3 * j], a);
            test::applyMatch(t2, &mov7[3 * j], b);
            gap = std::max(gap, std::hypot(a[0] - b[0], std::hypot(a[1] - b[1], a[2] - b[2])));
        }
        return gap;
    };
    const double worst = largestGap(smooth.transform, plain7.transform);
    EXPECT_LT(worst, 0.05);
    std::printf("smooth form vs the seven-point least-squares fit: %.4f Å at most\n", worst);

    // The plain form is pulled by it.
    const AlignRun plain = align(reference, movedAll, 1, radius);
    // This is the counterpart of the 0.05 bound above: it shows that the outlier really disturbs
    // an ordinary fit, so the smooth form's agreement is not trivial.
    EXPECT_GT(largestGap(plain.transform, plain7.transform), 0.3);
}

// The search resumes one character after each hit, so overlapping matches count separately: "aa"
// is found twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Reads the number from the first "found N," in the printed text and gives -1 when there is no
// such message.
int foundPatterns(const std::string& text) {
    std::smatch m;
    const std::regex found("found +([0-9]+),");
    return std::regex_search(text, m, found) ? std::stoi(m[1]) : -1;
}

// Unrelated point lists: no start brings every point in, so the search runs to its limits.
struct Scrambled {
    std::vector<double> reference, moving, radius;
};
Scrambled scrambled(int n, unsigned seed, double radius) {
    std::mt19937 rng(seed);
    // A braced list is evaluated from left to right, so the reference always takes the first draws
    // and the moving points the next ones. The same seed therefore gives the same two lists.
    return {test::randomPoints(n, rng), test::randomPoints(n, rng),
            std::vector<double>(static_cast<size_t>(n), radius)};
}

TEST(AlignCoords, StartsAndPatternLimits) {
    struct Case {
        const char* what;
        int n, method, nRequired;
        int starts;       // exact count of start lines, or -1
        int maxPatterns;  // the limit on stored patterns
        int indexBound;   // every role index below this
    };
    // For five points 2n + 2 is 12. In the last row the index bound is 4 although there are 7
    // points, because the starts must draw their roles from the four leading required ones.
    const Case kCases[] = {
        {"method 1 makes one start", 6, 1, 0, 1, -1, 6},
        {"method 2 makes one start", 6, 2, 0, 1, -1, 6},
        {"method 3 with three points makes one start", 3, 3, 0, 1, -1, 3},
        {"five points, method 3: 2n + 2 patterns", 5, 3, 0, -1, 12, 5},
        {"method 5, four leading required: 72 patterns", 7, 5, 4, -1, 72, 4},
    };
    for (const Case& c : kCases) {
        const Scrambled s = scrambled(c.n, 77, 0.4);
        std::vector<int> required(static_cast<size_t>(c.n), 0);
        for (int j = 0; j < c.nRequired; ++j) required[static_cast<size_t>(j)] = 1;
        zq::test::MessageCapture capture;
        // Print level 1 is needed here: the starts and the pattern count are read from the
        // messages, not from return values.
        const AlignRun run = align(s.reference, s.moving, c.method, s.radius, &required, c.nRequired, 1, 1);
        const std::string& text = capture.text();
        const int starts = count(text, "       ... ");
        if (c.starts >= 0) {
            EXPECT_EQ(starts, c.starts) << c.what;
        }
        // Requiring more than one start shows that the search went on to other patterns, so the
        // limit is tested on a real search.
        if (c.maxPatterns > 0) {
            EXPECT_LE(foundPatterns(text), c.maxPatterns) << c.what;
            EXPECT_GT(starts, 1) << c.what;
        }
        // Captures the three role indices printed on each start line; the loop below checks each
        // against the bound.
        const std::regex line("       \\.\\.\\. +([0-9]+) +([0-9]+) +([0-9]+) \\{");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
            for (int g = 1; g <= 3; ++g) EXPECT_LT(std::stoi((*it)[g]), c.indexBound) << c.what;
        // If a start had brought all points in, the search could have ended before reaching its
        // limits.
        EXPECT_LT(run.inRange, c.n) << c.what;
    }
}

TEST(AlignCoords, IdenticalListsStopAtTheFirstGradientTest) {
    std::mt19937 rng(3);
    const std::vector<double> p = test::randomPoints(6, rng);
    zq::test::MessageCapture capture;
    // Equal lists put into the same frame differ by exactly zero, so the gradient vanishes at the
    // first start. That is why the score can be compared with 0.0 without a tolerance.
    const AlignRun run = align(p, p, 3, std::vector<double>(6, 1.0), nullptr, 0, 1, 2);
    EXPECT_EQ(count(capture.text(), "exiting early"), 1);
    EXPECT_EQ(count(capture.text(), "       ... "), 1);
    EXPECT_EQ(run.score, 0.0);
    EXPECT_EQ(run.inRange, 6);
}

TEST(AlignCoords, RequiredPointsThatNoStartBringsIn) {
    // Method 4 with one required point 10 Å off an otherwise rigid copy: the first start fits the others
    // and leaves it out, so the search ends at once with -1.
    std::mt19937 rng(12);
    std::vector<double> reference = test::randomPoints(6, rng), moving = reference;
    moving[3 * 3] += 10.0;
    const std::vector<double> radius(6, 0.5);
    std::vector<int> required(6, 0);
    required[3] = 1;
    zq::test::MessageCapture capture;
    const AlignRun four = align(reference, moving, 4, radius, &required, 1, 1, 1);
    EXPECT_EQ(four.result, -1);
    EXPECT_NE(four.status[3], 0);
    EXPECT_EQ(count(capture.text(), "       ... "), 1);
    // Method 3 ignores the mark; a required point that fits gives 0.
    EXPECT_EQ(align(reference, moving, 3, radius, &required, 1).result, 0);
    // The mark moves from the displaced point 3 to point 1, which has an exact partner. Point 3 is
    // still 10 Å off, but as it is no longer required the result is 0.
    required[3] = 0;
    required[1] = 1;
    EXPECT_EQ(align(reference, moving, 4, radius, &required, 1).result, 0);
}

TEST(AlignCoords, OutOfMemoryForThePatternsLeavesTheOutputsUnwritten) {
    const Scrambled s = scrambled(6, 5, 0.4);
    std::vector<double> moving = s.moving, save(moving.size()), work(moving.size());
    std::vector<uint8_t> status(6, 9);
    // The -7 values are sentinels. The braces set just transform[0] and zero the rest, so element
    // 0 is the one checked afterwards.
    double score = -7.0, second = -7.0, transform[16] = {-7.0};
    int inRange = -7;
    // Armed after the test's own vectors exist. The first start runs before the patterns are
    // allocated, which is why the status array is already filled when the call returns 3.
    testing::failNextAllocations(1);
    EXPECT_EQ(alignCoords(6, 3, 0, 1, s.reference.data(), moving.data(), s.radius.data(), nullptr, nullptr,
                          save.data(), work.data(), status.data(), &score, &second, transform, &inRange, 0),
              3);
    EXPECT_EQ(score, -7.0);
    EXPECT_EQ(second, -7.0);
    EXPECT_EQ(transform[0], -7.0);
    EXPECT_EQ(inRange, -7);
    EXPECT_NE(status[0], 9);  // the first start's status stands
}

TEST(AlignCoords, AnglesArePrintedWithTheAlignmentsDegreeFactor) {
    std::mt19937 rng(21);
    const std::vector<double> reference = test::randomPoints(5, rng);
    const Motion m = test::randomMotion(rng);
    const std::vector<double> moving = test::moved(m, reference);
    zq::test::MessageCapture capture;
    align(reference, moving, 1, std::vector<double>(5, 1.0), nullptr, 0, 0, 2);
    std::vector<double> frame = moving;
    double fit[6];
    // Repeats the framing step with roles 0, 1, 2 to obtain the same angles; fit[0] to fit[2] hold
    // the shift and fit[3] to fit[5] the rotation.
    toCanonicalFrame(frame.data(), 5, 0, 1, 2, fit);
    char expected[160];
    // The factor differs from 180/π by about 8 parts in 10 million, which can change the last of
    // the seven printed digits. The text comparison therefore needs this exact constant and
    // format.
    std::snprintf(expected, sizeof expected, "Rot.  #1 : %11.7g %11.7g %11.7g\n", fit[3] * 57.29582790879778,
                  fit[4] * 57.29582790879778, fit[5] * 57.29582790879778);
    EXPECT_NE(capture.text().find(expected), std::string::npos) << capture.text();
    EXPECT_EQ(kAlignDegrees, 57.29582790879778);
}

TEST(AlignCoords, EmptyAndTinyLists) {
    // Lists of 0, 1 and 2 points cannot fill all three frame roles, so these runs check that
    // missing points are tolerated by each method.
    for (int n = 0; n <= 2; ++n) {
        std::mt19937 rng(n);
        const std::vector<double> p = test::randomPoints(n, rng);
        for (int method = 1; method <= 5; ++method) {
            const AlignRun run = align(p, p, method, std::vector<double>(static_cast<size_t>(n), 1.0));
            EXPECT_EQ(run.result, 0);
            EXPECT_EQ(run.inRange, n);
            EXPECT_EQ(run.score, 0.0);
            EXPECT_LT(test::rmsdAfter(run.transform, p, p), kExactTol);
        }
    }
    // Method 0 optimises nothing: the transform takes the moving points to their own canonical frame.
    std::mt19937 rng(4);
    const std::vector<double> p = test::randomPoints(5, rng);
    const AlignRun run = align(p, p, 0, std::vector<double>(5, 1.0));
    std::vector<double> frame = p;
    double fit[6];
    toCanonicalFrame(frame.data(), 5, 0, 1, 2, fit);
    // The reference equals the moving list, yet the expected target is the canonical frame and not
    // the reference, because method 0 does not lead back to it.
    EXPECT_LT(test::rmsdAfter(run.transform, p, frame), kExactTol);
}

TEST(AlignCoords, TwoThreadsGiveTheSerialResultsBitForBit) {
    std::mt19937 rng(99);
    struct Job {
        Scrambled s;
        int method;
        AlignRun serial, parallel;
    };
    std::vector<Job> jobs;
    // The two jobs differ in size and method: 9 points with method 3, and 12 points with method 5.
    // State shared between them would thus be likely to change a result.
    for (int k = 0; k < 2; ++k) {
        Scrambled s = scrambled(9 + 3 * k, 50 + k, 1.2);
        jobs.push_back({s, 3 + 2 * k, {}, {}});
    }
    // Repeating the alignment three times gives the threads more chance to overlap; the last run
    // is the one kept. Each job owns its inputs and results, so no lock is needed.
    const auto runAll = [](Job& job, bool parallel) {
        std::vector<int> required(job.s.radius.size(), 0);
        required[0] = required[1] = required[2] = 1;
        for (int repeat = 0; repeat < 3; ++repeat) {
            AlignRun r = align(job.s.reference, job.s.moving, job.method, job.s.radius, &required, 3);
            (parallel ? job.parallel : job.serial) = r;
        }
    };
    for (Job& job : jobs) runAll(job, false);
    // std::thread copies its arguments, so std::ref is needed for the results to land in the jobs
    // themselves. The serial runs have finished by now, and both joins come before any result is
    // read.
    std::thread a(runAll, std::ref(jobs[0]), true), b(runAll, std::ref(jobs[1]), true);
    a.join();
    b.join();
    for (const Job& job : jobs) {
        EXPECT_EQ(job.parallel.result, job.serial.result);
        EXPECT_EQ(job.parallel.inRange, job.serial.inRange);
        // Comparing bytes is stricter than ==: it would also tell 0.0 from -0.0.
        EXPECT_EQ(std::memcmp(&job.parallel.score, &job.serial.score, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&job.parallel.second, &job.serial.second, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(job.parallel.transform, job.serial.transform, sizeof job.serial.transform), 0);
        EXPECT_EQ(job.parallel.status, job.serial.status);
    }
}

}  // namespace
}  // namespace zq::alignment
