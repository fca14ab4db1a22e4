// The paired-centre search: defaults, the must-fit pre-check, the weight scale, and RDKit's superpositions
// of suite molecules (tools/make_alignment_reference.py).
#include "mechanics/alignment/align_centres.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "mechanics/alignment/align_coords.h"
#include "mechanics/alignment/tests/align_test_support.h"
#include "testsupport/test_support.h"

namespace {

using zq::alignment::AlignCentreStats;
using zq::alignment::alignCentreStats;
using zq::alignment::defaultCentreRadius;
using zq::alignment::defaultCentreWeight;
using zq::alignment::test::PeerCase;

// Coordinates arrive as flat x, y, z triples, so pair j takes elements 3j to 3j + 2 of both lists.
// Without radii each pair gets radius and weight 1.0, which turns the weighted fit into an
// ordinary least-squares one that can be compared by RMSD.
std::vector<AlignCentrePair> pairsOf(const PeerCase& c, bool withRadii) {
    std::vector<AlignCentrePair> pairs(c.radius.size());
    for (size_t j = 0; j < pairs.size(); ++j) {
        AlignCentrePair& p = pairs[j];
        p.atomicNumber = 6;
        std::copy(&c.first[3 * j], &c.first[3 * j + 3], p.first);
        std::copy(&c.second[3 * j], &c.second[3 * j + 3], p.second);
        p.radius = withRadii ? c.radius[j] : 1.0;
        p.weight = withRadii ? c.weight[j] : 1.0;
    }
    return pairs;
}

// RMSD and weighted sums of squares of the least-squares optimum, as RDKit finds it.
constexpr double kRmsdTol = 1e-6;    // Å
constexpr double kSumRelTol = 1e-6;  // relative

TEST(AlignCentres, FitModeOneIsRdkitsLeastSquaresOptimum) {
    const auto cases =
        zq::alignment::test::readPeerCases(std::string(ZQ_TEST_DATA) + "/rdkit_superpositions.txt");
    // The exact count guards the loop below: a shortened or misread reference file would otherwise
    // pass with fewer comparisons, or none.
    ASSERT_EQ(cases.size(), 140u);
    double largestTransformDiff = 0.0;
    std::string largestAt;
    for (const PeerCase& c : cases) {
        const bool unequal = c.kind == "unequal";
        const std::vector<AlignCentrePair> pairs = pairsOf(c, unequal);
        const int n = static_cast<int>(pairs.size());
        double score = -1, second = -1, transform[16];
        int passed = -1;
        ASSERT_EQ(alignCent(n, pairs.data(), 1, &score, &second, transform, &passed, 0), 0) << c.name;
        if (unequal) {
            // The plain objective is Σ w s / (0.6 r)²: RDKit's weighted sum with those weights.
            double sum = 0.0;
            // The sum is rebuilt from the returned transform, independently of the returned score,
            // so one number checks both. For example, w = 2, r = 1.5 and s = 0.81 give 2 · 0.81 /
            // (0.36 · 2.25) = 2.
            for (int j = 0; j < n; ++j) {
                double x[3];
                zq::alignment::test::applyMatch(transform, pairs[j].second, x);
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += (x[k] - pairs[j].first[k]) * (x[k] - pairs[j].first[k]);
                sum += pairs[j].weight * s / (0.36 * pairs[j].radius * pairs[j].radius);
            }
            // The tolerance is relative for sums above 1 and absolute below, so a near-perfect fit
            // with a sum close to 0 is not held to an impossibly small margin.
            EXPECT_NEAR(sum, c.value, kSumRelTol * std::max(1.0, c.value)) << c.name;
            EXPECT_NEAR(score, sum, 1e-9 * std::max(1.0, sum)) << c.name;
        } else {
            EXPECT_NEAR(zq::alignment::test::rmsdAfter(transform, c.second, c.first), c.value, kRmsdTol)
                << c.name;
        }
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) {
                // The two matrices are stored differently: ours by columns, the reference by rows.
                // Row r, column k is therefore 4k + r here and 4r + k there; the x shift is
                // element 12 against element 3.
                const double d = std::fabs(transform[4 * k + r] - c.transform[4 * r + k]);
                if (d > largestTransformDiff) {
                    largestTransformDiff = d;
                    largestAt = c.name + " " + c.kind;
                }
            }
    }
    // The transform difference is reported and not asserted; the test passes or fails on the sums,
    // the scores and the RMSD above.
    std::printf("largest transform difference from RDKit: %.3g (%s)\n", largestTransformDiff,
                largestAt.c_str());
}

// Sets just the x coordinates, so pairs built here lie on one line until a test moves them off it.
AlignCentrePair pairAt(double ax, double bx, int priority, double radius) {
    AlignCentrePair p;
    p.atomicNumber = 6;
    p.priority = priority;
    p.first[0] = ax;
    p.second[0] = bx;
    p.radius = radius;
    return p;
}

TEST(AlignCentres, MustFitPreCheck) {
    // Two must-match pairs 5 Å apart in the first structure and 7 Å in the second, then two free ones.
    struct Case {
        const char* what;
        int mode;
        double radius;
        int result;
    };
    // The two must-match distances, 5 and 7, differ by 2. That is more than f = 1.01 and less than
    // f = 4.04, so the first row is skipped and the second searched; f grows in proportion to the
    // radius (2.02 times it in both rows).
    const Case kCases[] = {
        {"radii 0.5 (f = 1.01): skipped", 4, 0.5, -1},
        {"radii 2.0 (f = 4.04): searched", 4, 2.0, 0},
        {"fit mode 3 counts no must-match pairs", 3, 0.5, 0},
        {"negative mode takes the same fit mode", -4, 0.5, -1},
    };
    for (const Case& c : kCases) {
        std::vector<AlignCentrePair> pairs = {pairAt(0, 0, 1, c.radius), pairAt(5, 7, 1, c.radius),
                                              pairAt(1, 1, 0, 1.0), pairAt(2, 2, 0, 1.0)};
        // The free pairs leave the x axis by the same amount in both structures, which makes the
        // four points non-collinear without adding any mismatch of their own.
        pairs[2].first[1] = pairs[2].second[1] = 1.5;
        pairs[3].first[2] = pairs[3].second[2] = 1.5;
        // The value 7 matches none of the results expected of a skipped call, so an output that
        // was left untouched shows up as a failure.
        double score = 7, second = 7, transform[16];
        int passed = 7;
        // The counters carry over between calls, so the test compares them before and after
        // instead of expecting absolute values.
        const AlignCentreStats before = alignCentreStats();
        EXPECT_EQ(alignCentWithMode(4, pairs.data(), 80, c.mode, &score, &second, transform, &passed, 0),
                  c.result)
            << c.what;
        const AlignCentreStats after = alignCentreStats();
        if (c.result == -1) {
            EXPECT_EQ(score, 0.0);
            EXPECT_EQ(second, -1.0);
            EXPECT_EQ(passed, -1);
            // Indices 0, 5, 10 and 15 are the diagonal, so a skipped call must hand back the
            // identity matrix.
            for (int k = 0; k < 16; ++k) EXPECT_EQ(transform[k], k % 5 == 0 ? 1.0 : 0.0);
            EXPECT_EQ(after.skipped, before.skipped + 1);
        } else {
            EXPECT_GE(passed, 0);
            EXPECT_EQ(after.searches, before.searches + 1);
        }
    }
    // A single must-match pair never triggers the check.
    std::vector<AlignCentrePair> one = {pairAt(0, 0, 1, 0.5), pairAt(5, 7, 0, 0.5), pairAt(1, 1, 0, 0.5)};
    // The 5 against 7 mismatch and the small radius would fail the check above, but with one
    // marked pair there is no must-match distance to compare, so the call returns 0.
    double score = 0;
    EXPECT_EQ(alignCent(3, one.data(), 4, &score, nullptr, nullptr, nullptr, 0), 0);
}

TEST(AlignCentres, DefaultRadiiAndWeights) {
    struct Radius {
        int z;
        double radius;
    };
    // Numbers without a radius of their own, including negative ones and ones past the end of the
    // elements, must fall back to 1.6.
    const Radius kRadii[] = {{0, 1.6},      {1, 1.2},   {5, 2.0},   {6, 1.92},  {7, 1.55}, {8, 1.52},
                             {103, 1.4562}, {104, 1.6}, {118, 1.6}, {119, 1.6}, {-3, 1.6}, {510, 1.6}};
    for (const Radius& r : kRadii) EXPECT_EQ(defaultCentreRadius(r.z), r.radius) << r.z;
    struct Weight {
        int z, priority, mode;
        double weight;
    };
    // The zero weight needs three things together: number 200, a nonzero priority and fit mode 4.
    // Rows that change one of them give 1.0. Hydrogen stays at 0.5 with or without priority.
    const Weight kWeights[] = {{1, 0, 1, 0.5},   {1, 1, 4, 0.5},   {200, 1, 4, 0.0}, {200, 1, 5, 1.0},
                               {200, 0, 4, 1.0}, {199, 1, 4, 1.0}, {8, 0, 2, 1.0}};
    for (const Weight& w : kWeights) EXPECT_EQ(defaultCentreWeight(w.z, w.priority, w.mode), w.weight) << w.z;

    // All weights 0 with atomic number 1: weights 0.5 and scale 1 / (0.5 n), printed at level 5.
    std::vector<AlignCentrePair> pairs(4);
    const double pts[4][3] = {{0, 0, 0}, {1.5, 0, 0}, {0, 1.5, 0}, {0, 0, 1.5}};
    for (int j = 0; j < 4; ++j) {
        pairs[j].atomicNumber = 1;
        std::copy(pts[j], pts[j] + 3, pairs[j].first);
        std::copy(pts[j], pts[j] + 3, pairs[j].second);
        // Shifting one partner by 0.3 changes the shape of the second list, so no rigid motion
        // fits it exactly and the score stays above zero.
        pairs[j].second[0] += j == 3 ? 0.3 : 0.0;
    }
    zq::test::MessageCapture capture;
    double score2 = 0, score1 = 0;
    alignCent(4, pairs.data(), 2, &score2, nullptr, nullptr, nullptr, 5);
    EXPECT_NE(capture.text().find(" Center  1) rad=1.200000 weight=0.500000 type=  0 ian=   1\n"),
              std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find(" mxWeight = 2.000000 (1/0.500000) mode=2 mustMatch=0 (last=0)\n"),
              std::string::npos);
    EXPECT_NE(capture.text().find("DEBUG: TIME: alignCent="), std::string::npos);
    // The scale divides by the weight sum for fit modes 2 and up only.
    alignCent(4, pairs.data(), 1, &score1, nullptr, nullptr, nullptr, 0);
    EXPECT_GT(score1, 0.0);
    int passed = -1;
    double score3 = 0, raw3 = 0;
    alignCent(4, pairs.data(), 3, &score3, nullptr, nullptr, &passed, 0);
    // An explicit 0.5 equals the default that the zero weights were replaced by, so this run must
    // repeat the previous score exactly, not just closely.
    for (auto& p : pairs) p.weight = 0.5;
    std::vector<AlignCentrePair> copy = pairs;
    alignCent(4, copy.data(), 3, &raw3, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(score3, raw3);
    EXPECT_EQ(passed, 4);
}

TEST(AlignCentres, EmptyListsNullOutputsAndNoMemory) {
    double score = 5, second = 5, transform[16];
    int passed = 5;
    // With a count of 0 the null pair list must not be read, yet the score and the passed count
    // are still written as 0.
    EXPECT_EQ(alignCent(0, nullptr, 2, &score, &second, transform, &passed, 0), 0);
    EXPECT_EQ(score, 0.0);
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(alignCentDefault(0, nullptr, 80, 1, nullptr, nullptr, nullptr, nullptr), 0);
    // No memory for the work lists: 1.
    std::vector<AlignCentrePair> pairs = {pairAt(0, 0, 0, 1.0), pairAt(1, 1, 0, 1.0), pairAt(2, 2, 0, 1.0)};
    // The failure is armed after the pair list is built, so that it falls on the search's own
    // request and not on the test's vector.
    zq::alignment::testing::failNextAllocations(1);
    EXPECT_EQ(alignCent(3, pairs.data(), 1, &score, nullptr, nullptr, nullptr, 0), 1);
}

}  // namespace
