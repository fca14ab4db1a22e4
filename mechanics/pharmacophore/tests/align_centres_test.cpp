// Tests of the match stand-in: the three-centre match within its radius.
#include "mechanics/pharmacophore/align_centres.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const double kPoints[5][3] = {{0, 0, 0}, {1.5, 0, 0}, {2.0, 1.4, 0}, {3.4, 1.6, 0.9}, {3.9, 2.9, 1.8}};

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
