// Tests of the superposition stand-in: rigid copies fit exactly, mirror images do not, the must-match
// pre-check, and the three-centre match within its radius.
#include "mechanics/pharmacophore/align_centres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPoints[5][3] = {{0, 0, 0}, {1.5, 0, 0}, {2.0, 1.4, 0}, {3.4, 1.6, 0.9}, {3.9, 2.9, 1.8}};

// Points turned by 40 degrees about z and moved by (1, -2, 3); x negated first when mirrored.
std::vector<AlignCentre> pairs(bool mirrored, double shiftLast = 0.0) {
    std::vector<AlignCentre> out(5);
    const double c = std::cos(0.7), s = std::sin(0.7);
    for (int i = 0; i < 5; ++i) {
        AlignCentre& r = out[static_cast<size_t>(i)];
        r.type = 6;
        const double x = mirrored ? -kPoints[i][0] : kPoints[i][0], y = kPoints[i][1], z = kPoints[i][2];
        for (int k = 0; k < 3; ++k) r.posA[k] = kPoints[i][k];
        r.posB[0] = c * x - s * y + 1.0;
        r.posB[1] = s * x + c * y - 2.0;
        r.posB[2] = z + 3.0 + (i == 4 ? shiftLast : 0.0);
    }
    return out;
}

TEST(AlignCentres, RigidCopiesFitAndMirrorsDoNot) {
    struct Case {
        bool mirrored;
        double shiftLast;
        int mode, matched;
        bool exact;
    };
    const Case kCases[] = {{false, 0.0, 1, 5, true},
                           {false, 0.0, 2, 5, true},
                           {true, 0.0, 1, -1, false},
                           {false, 4.0, 1, 4, false}};
    for (const Case& c : kCases) {
        std::vector<AlignCentre> r = pairs(c.mirrored, c.shiftLast);
        double score = 0, score2 = 0;
        int matched = 0;
        AlignTransform t{};
        ASSERT_EQ(
            alignCentWithMode(5, r.data(), sizeof(AlignCentre), c.mode, &score, &score2, &t, &matched, 0), 0);
        if (c.exact) {
            EXPECT_NEAR(score, 0.0, 1e-6);
            double moved[3];
            applyRotx(t.data(), r[3].posB, moved);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[k], r[3].posA[k], 1e-6);
        } else {
            EXPECT_GT(score, 0.1);
        }
        if (c.matched >= 0) EXPECT_EQ(matched, c.matched);
    }
    // Mode 2 divides the fit deviation by the sum of the weights (here 5 of weight 1).
    std::vector<AlignCentre> r = pairs(false, 1.0);
    double s1 = 0, s2 = 0, unused = 0;
    int matched = 0;
    alignCentWithMode(5, r.data(), sizeof(AlignCentre), 1, &s1, &unused, nullptr, &matched, 0);
    alignCentWithMode(5, r.data(), sizeof(AlignCentre), 2, &s2, &unused, nullptr, &matched, 0);
    EXPECT_NEAR(s2, s1 / 5.0, 1e-12);
}

TEST(AlignCentres, MustMatchCentresThatCannotFit) {
    std::vector<AlignCentre> r = pairs(false, 6.0);
    r[0].priority = r[4].priority = 1;
    r[0].radius = r[4].radius = 1.0;
    double score = 5, score2 = 5;
    int matched = 5;
    EXPECT_EQ(alignCentWithMode(5, r.data(), sizeof(AlignCentre), 4, &score, &score2, nullptr, &matched, 0),
              -1);
    EXPECT_EQ(score, 0.0);
    EXPECT_EQ(score2, -1.0);
    EXPECT_EQ(matched, -1);
    EXPECT_EQ(alignCentWithMode(5, r.data(), sizeof(AlignCentre), 3, &score, &score2, nullptr, &matched, 0),
              0);
}

TEST(ThreeCentreMatch, WithinTheRadius) {
    CfdCentre a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = CfdCentre{6, i, kPoints[i][0], kPoints[i][1], kPoints[i][2], 0.05, 1.0, 1};
        b[i] = a[i];
        b[i].x += 2.0;  // a translation matches
    }
    PharmRecord* record = getPharm(3, a, 0, nullptr);
    ASSERT_NE(record, nullptr);
    int matches = -1;
    double t[16];
    int matched = 0;
    EXPECT_EQ(getCfdMatches(record, 3, b, &matches), 0);
    EXPECT_EQ(matches, 1);
    EXPECT_EQ(getAlignRotx3(record, 0, nullptr, nullptr, &matched, t, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(matched, 3);
    EXPECT_NEAR(t[12], -2.0, 1e-9);  // the candidate's translation undone
    EXPECT_EQ(getAlignRotx3(record, 1, nullptr, nullptr, nullptr, t, nullptr, nullptr, nullptr), 1);
    b[2].y += 0.3;  // a different triangle does not
    EXPECT_EQ(getCfdMatches(record, 3, b, &matches), 0);
    EXPECT_EQ(matches, 0);
    releasePharm(record);
}

}  // namespace
