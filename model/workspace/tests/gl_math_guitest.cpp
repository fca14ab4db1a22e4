// The views' matrix helpers against the matrices Mesa builds for glTranslated, glMultMatrixd and glRotated.
#include "core/gl/gl_math.h"
#include "model/workspace/tests/view_fixture.h"

namespace zq::guitest {
namespace {

// Mesa composes in float on some paths; the helpers in double.
constexpr double kMatrixTolGlMath = 1e-6;

class GlMath : public ViewFixture {
protected:
    void SetUp() override { show(64, 64); }
    // The model-view matrix after `apply` on a start matrix.
    static void mesa(const double start[16], void (*apply)(const void*), const void* arg, double out[16]) {
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadMatrixd(start);
        apply(arg);
        glGetDoublev(GL_MODELVIEW_MATRIX, out);
        glPopMatrix();
    }
};

void expectMatrixNear(const double a[16], const double b[16]) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a[i], b[i], kMatrixTolGlMath) << "element " << i;
}

struct AxisAngle {
    double angle;  // radians
    double axis[3];
};
const AxisAngle kRotations[] = {
    {1.0, {0, 1, 0}},   {-0.3, {1, 0, 0}}, {2.5, {0, 0, 1}}, {0.01, {0.6, -0.8, 0}},
    {M_PI, {0.48, 0.6, 0.64}}, {0.0, {0, 0, 1}}, {-2.0, {-0.267261, 0.534522, 0.801784}},
};

TEST_F(GlMath, RotationTranslationAndProductEqualMesas) {
    for (const AxisAngle& r : kRotations) {
        SCOPED_TRACE(r.angle);
        double ours[16], theirs[16], identity[16];
        IdentityMatrix(identity);
        // RotationMatrix(a, u) is the transpose of glRotated(a, u): glRotated(-a, u).
        RotationMatrix(ours, r.angle, r.axis);
        mesa(identity, [](const void* p) {
            const auto* q = static_cast<const AxisAngle*>(p);
            glRotated(-q->angle * 180 / M_PI, q->axis[0], q->axis[1], q->axis[2]);
        }, &r, theirs);
        expectMatrixNear(ours, theirs);

        // A general start matrix: the rotation with a translation.
        double start[16];
        std::copy(ours, ours + 16, start);
        start[12] = 1.5, start[13] = -2.0, start[14] = 0.25;
        const double shift[3] = {r.axis[2] - 3, 2 * r.angle, 0.7};
        double m[16];
        std::copy(start, start + 16, m);
        TranslateMatrix(m, shift[0], shift[1], shift[2]);
        mesa(start, [](const void* p) {
            const auto* d = static_cast<const double*>(p);
            glTranslated(d[0], d[1], d[2]);
        }, shift, theirs);
        expectMatrixNear(m, theirs);

        // Product with a non-orthogonal matrix, and with itself (b may be m).
        const double b[16] = {1, 2, 0, 0, -1, 0.5, 3, 0, 0.25, 0, 2, 0, 4, -1, 0.5, 1};
        std::copy(start, start + 16, m);
        MultiplyMatrix(m, b);
        mesa(start, [](const void* p) { glMultMatrixd(static_cast<const double*>(p)); }, b, theirs);
        expectMatrixNear(m, theirs);
        std::copy(start, start + 16, m);
        MultiplyMatrix(m, m);
        mesa(start, [](const void* p) { glMultMatrixd(static_cast<const double*>(p)); }, start, theirs);
        expectMatrixNear(m, theirs);
    }
}

TEST(GlVectors, LengthDifferenceAndDistance) {
    const double a[3] = {1, 2, 2}, b[3] = {4, 6, 2};
    double d[3];
    VectorDifference(b, a, d);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 4);
    EXPECT_EQ(d[2], 0);
    EXPECT_DOUBLE_EQ(VectorLength(a), 3.0);
    EXPECT_DOUBLE_EQ(PointDistance(a, b), 5.0);
}

}  // namespace
}  // namespace zq::guitest
