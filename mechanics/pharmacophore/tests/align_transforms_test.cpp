// Tests of the alignment transforms and the output callback of the alignment interface.
#include "mechanics/pharmacophore/align_transforms.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/test_support.h"

using zq::pharmacophore::AlignTransform;
using zq::pharmacophore::matchTransformOf;
using zq::pharmacophore::pointTransformOf;

namespace {

// The match transform's point, by its definition: x·M0 + y·M4 + z·M8 + M12, ...
void moveByMatch(const double* m, const double* p, double* out) {
    for (int r = 0; r < 3; ++r) out[r] = p[0] * m[r] + p[1] * m[4 + r] + p[2] * m[8 + r] + m[12 + r];
}

TEST(AlignTransforms, MatchTransformAndItsPointTransform) {
    double shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    const double p[3] = {0.5, -4.0, 7.25};
    double moved[3], viaRotx[3];
    moveByMatch(shift, p, moved);
    EXPECT_EQ(moved[0], 1.5);
    EXPECT_EQ(moved[1], -2.0);
    EXPECT_EQ(moved[2], 10.25);
    applyRotx(pointTransformOf(shift).data(), p, viaRotx);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(viaRotx[k], moved[k]);

    // A rotation with a translation: rotTransMat4 gives rows (R row r, t r); its transpose as a match
    // transform moves points as applyRotx does, also in place.
    double rows[16], match[16];
    rotTransMat4(rows, 1.0, -2.0, 0.5, 0.3, -1.1, 2.0);
    EXPECT_EQ(rows[12], 0.0);
    EXPECT_EQ(rows[15], 1.0);
    AlignTransform t{};
    for (int i = 0; i < 12; ++i) t[static_cast<size_t>(i)] = rows[i];
    matchTransformOf(t, match);
    EXPECT_EQ(match[3], 0.0);
    EXPECT_EQ(match[7], 0.0);
    EXPECT_EQ(match[11], 0.0);
    EXPECT_EQ(match[15], 1.0);
    double q[3] = {p[0], p[1], p[2]};
    moveByMatch(match, p, moved);
    applyRotx(rows, q, q);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], moved[k], 1e-12);
}

TEST(AlignTransforms, RotationOrderAndProducts) {
    // Rx(a)·Ry(b)·Rz(g) applied to a point equals the three rotations applied in turn, z first.
    const double a = 0.4, b = -0.9, g = 1.3;
    double m[16];
    rotTransMat4(m, 0, 0, 0, a, b, g);
    const double p[3] = {1.0, 2.0, -0.5};
    double r[3] = {p[0] * std::cos(g) - p[1] * std::sin(g), p[0] * std::sin(g) + p[1] * std::cos(g), p[2]};
    double s[3] = {r[0] * std::cos(b) + r[2] * std::sin(b), r[1], -r[0] * std::sin(b) + r[2] * std::cos(b)};
    const double expected[3] = {s[0], s[1] * std::cos(a) - s[2] * std::sin(a),
                                s[1] * std::sin(a) + s[2] * std::cos(a)};
    double got[3];
    applyRotx(m, p, got);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], expected[k], 1e-12);

    const double left[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const double right[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};  // swaps columns 0/1 and 2/3
    double product[16];
    mulMat4Rows(left, right, product);
    const double kSwapped[16] = {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(product[i], kSwapped[i]);
}

TEST(AlignTransforms, OutputCallback) {
    EXPECT_EQ(SetAlignOutputCB(zq::test::captureOutput), 1);
    EXPECT_EQ(isSetAlignOutputSet(), 1);
    EXPECT_EQ(SetAlignOutputCB(nullptr), 0);
    EXPECT_EQ(isSetAlignOutputSet(), 0);
    setOutputCB(printToStdout);
}

}  // namespace
