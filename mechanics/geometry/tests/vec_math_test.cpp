// Tests of the vector, matrix and byte-order helpers in both precisions.
#include "mechanics/geometry/vec_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zq::geometry {
namespace {

// The bound is about 45 times the double epsilon of 2.2e-16, enough for the rounding of a few
// operations but far too small to hide a wrong formula. It is absolute, so it suits results of
// order 1; checks on larger values need a wider or scaled bound.
constexpr double kTolVecMath = 1e-14;      // double results of a few flops on values of order 1
constexpr double kFloatTolVecMath = 2e-6;  // float twins against the double forms, values of order 1 (2^-19)
// The size of each nonzero component of (1, -1, 0) once it has unit length, which is what the
// 1e200 row must give.
const double kRootHalf = std::sqrt(0.5);

// --- Normalisation -------------------------------------------------------------------------------------

TEST(VecMath, GuardedNormalisation) {
    // Both tables below share this type. The three-component rows leave the fourth entry out, so
    // it is zero-initialised and is not read.
    struct Case {
        double in[4];
        int result;
        double out[4];
        const char* what;
    };
    const Case kVec3Cases[] = {
        {{0, 0, 0}, 0, {0, 0, 0}, "zero stays zero"},
        {{1e-13, 0, 0}, 0, {0, 0, 0}, "below 1e-12 is zeroed"},
        {{3000, 4000, 0}, 1, {0.6, 0.8, 0}, "rescaled first"},
        {{1000, 0, 0}, 1, {1, 0, 0}, "1000 is not above the threshold"},
        {{0, -2e-12, 0}, 1, {0, -1, 0}, "just above the floor"},
        {{1e200, -1e200, 0}, 1, {kRootHalf, -kRootHalf, 0}, "squares would overflow without the rescale"},
    };
    for (const auto& c : kVec3Cases) {
        // Normalisation works in place, so each case runs on a copy and the table keeps its input
        // for the float twin.
        double v[3] = {c.in[0], c.in[1], c.in[2]};
        EXPECT_EQ(normalizeVec3(v), c.result) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], c.out[i], kTolVecMath) << c.what;
        // Float twin: the same steps. 1e200 does not fit in a float; 1e30, whose square overflows a float
        // just as well, stands in for it.
        const double s = std::fabs(c.in[0]) > 1e100 ? 1e-170 : 1.0;
        // The product is formed in double before the cast, because converting 1e200 itself to
        // float would be out of range. One factor for all three components keeps the direction, so
        // the expected unit vector still holds: 1e200 * 1e-170 = 1e30, and its square 1e60 is far
        // above the float maximum of about 3.4e38.
        float f[3] = {static_cast<float>(c.in[0] * s), static_cast<float>(c.in[1] * s),
                      static_cast<float>(c.in[2] * s)};
        EXPECT_EQ(normalizeVec3F(f), c.result) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(f[i], c.out[i], kFloatTolVecMath) << c.what;
    }

    // The first three entries are a plane normal and the fourth its offset. A result of 0 has two
    // outcomes here: an exactly zero normal keeps its offset of 5, while a normal that is merely
    // too short is cleared together with its offset of 7. In the last row the normal has length
    // 5000, so the offset becomes 1000 / 5000 = 0.2.
    const Case kVec4Cases[] = {
        {{0, 0, 0, 5}, 0, {0, 0, 0, 5}, "zero normal leaves the offset"},
        {{3, 4, 0, 10}, 1, {0.6, 0.8, 0, 2}, "offset divided with the normal"},
        {{1e-13, 0, 0, 7}, 0, {0, 0, 0, 0}, "zeroing clears all four"},
        {{3000, 0, 4000, 1000}, 1, {0.6, 0, 0.8, 0.2}, "offset rescaled with the normal"},
    };
    for (const auto& c : kVec4Cases) {
        double v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        EXPECT_EQ(normalizeVec4(v), c.result) << c.what;
        float f[4] = {float(c.in[0]), float(c.in[1]), float(c.in[2]), float(c.in[3])};
        EXPECT_EQ(normalizeVec4F(f), c.result) << c.what;
        // The loop runs to 4 so that the offset is checked along with the normal, in both
        // precisions.
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(v[i], c.out[i], kTolVecMath) << c.what;
            EXPECT_NEAR(f[i], c.out[i], kFloatTolVecMath) << c.what;
        }
    }

    // Here the caller supplies the shortest acceptable length; a shorter vector gives 0 and is set
    // to zero.
    struct MinCase {
        double in[3], minimum;
        int result;
        double out[3];
    };
    // The boundary row uses 0.5 because 0.5, its square 0.25 and the root of that are exact in
    // float and double. The vector's length therefore equals the minimum without rounding, and the
    // row really tests that equality is accepted.
    const MinCase kMinCases[] = {
        {{0.3, 0, 0}, 0.5, 0, {0, 0, 0}},
        {{3, 4, 0}, 0.5, 1, {0.6, 0.8, 0}},
        {{0, 0.5, 0}, 0.5, 1, {0, 1, 0}},      // the minimum itself passes
        {{1e-13, 0, 0}, 1e-14, 1, {1, 0, 0}},  // no 1e-12 floor here
    };
    for (const auto& c : kMinCases) {
        double v[3] = {c.in[0], c.in[1], c.in[2]};
        float f[3] = {float(c.in[0]), float(c.in[1]), float(c.in[2])};
        EXPECT_EQ(normalizeVec3Min(v, c.minimum), c.result);
        // The smallest input also suits the float twin: 1e-13 squared is 1e-26, still well above
        // the smallest normal float of about 1.2e-38.
        EXPECT_EQ(normalizeVec3MinF(f, float(c.minimum)), c.result);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(v[i], c.out[i], kTolVecMath);
            EXPECT_NEAR(f[i], c.out[i], kFloatTolVecMath);
        }
    }
}

// --- Vectors -------------------------------------------------------------------------------------------

TEST(VecMath, VectorOperations) {
    // Small integers and halves keep the sums and products exact in binary, which is why these
    // results can be compared with EXPECT_EQ. For example, a - b is (5, 1.5, 1), so the squared
    // distance is 25 + 2.25 + 1 = 28.25. Results that go through a square root use the tolerance
    // instead.
    const double a[3] = {1, 2, 3}, b[3] = {-4, 0.5, 2};
    double out[3];
    crossVec3(a, b, out);
    EXPECT_EQ(out[0], 2 * 2 - 3 * 0.5);
    EXPECT_EQ(out[1], 3 * -4 - 1 * 2);
    EXPECT_EQ(out[2], 1 * 0.5 - 2 * -4);
    EXPECT_EQ(dotVec3(a, b), -4 + 1 + 6);
    EXPECT_EQ(sqLengthVec3(a), 14);
    EXPECT_NEAR(lengthVec3(a), std::sqrt(14.0), kTolVecMath);
    EXPECT_NEAR(getDistance(a, b), std::sqrt(25 + 2.25 + 1), kTolVecMath);
    EXPECT_EQ(sqDistance(a, b), 25 + 2.25 + 1);

    // The raw product is (2.5, -14, 8.5), already checked above, so the unit form is tested by its
    // properties: length 1 and a right angle to a.
    EXPECT_EQ(unitCrossVec3(a, b, out), 1);
    EXPECT_NEAR(lengthVec3(out), 1.0, kTolVecMath);
    EXPECT_NEAR(dotVec3(out, a), 0.0, kTolVecMath);
    // Doubling is exact in binary, so the terms of the cross product cancel to exactly zero, for
    // example 2 * 6 - 3 * 4, and no rounding residue can pass for a direction.
    const double twiceA[3] = {2, 4, 6};
    EXPECT_EQ(unitCrossVec3(a, twiceA, out), 0);  // parallel: zero, reported
    // A sum of squares is zero only when all three components are, so one check covers the whole
    // output.
    EXPECT_EQ(out[0] * out[0] + out[1] * out[1] + out[2] * out[2], 0.0);

    // Outputs may be inputs.
    double v[3] = {1, 2, 3};
    // Each step works on the result of the one before, so the order matters: v goes from (1, 2, 3)
    // to (-3, 2.5, 5), back to (1, 2, 3), then to (-2, -4, -6) and finally to (2, 4, 6). An
    // aliased call that overwrote a component before reading it would show up here.
    addVec3(v, b, v);
    EXPECT_EQ(v[0], -3);
    subVec3(v, b, v);
    EXPECT_EQ(v[2], 3);
    scaleVec3(-2, v, v);
    EXPECT_EQ(v[1], -4);
    negateVec3(v);
    EXPECT_EQ(v[0], 2);

    // The float forms that widen: squares and products beyond the float range still come back right.
    const float big[3] = {1e20f, 0, 0};
    // The square is 1e40, beyond the float maximum of about 3.4e38, so arithmetic kept in float
    // would give infinity. Dividing by 1e40 turns the check into a relative one, since 1e20f is
    // only the float nearest to 1e20.
    EXPECT_NEAR(sqLengthVec3F(big) / 1e40, 1.0, 1e-6);
    EXPECT_NEAR(dotVec3F(big, big) / 1e40, 1.0, 1e-6);
}

TEST(VecMath, PlaneDistanceAndPerpendicular) {
    struct PlaneCase {
        double p[3], q[3], normal[3];
        double expected;
    };
    // The distance is signed and measured from the plane through q along the normal, whose length
    // must divide out. In the first row p - q is (1, 2, 4), and its part along +z is 4; turning
    // the normal round makes it -4, even at length 3000.
    const PlaneCase kPlaneCases[] = {
        {{1, 2, 5}, {0, 0, 1}, {0, 0, 2}, 4},
        {{1, 2, 5}, {0, 0, 1}, {0, 0, -3000}, -4},
        {{1, 2, 5}, {7, 8, 9}, {0, 0, 0}, 0},      // zero normal
        {{1, 2, 5}, {7, 8, 9}, {1e-13, 0, 0}, 0},  // normal below the floor counts as zero
    };
    for (const auto& c : kPlaneCases) {
        double normal[3] = {c.normal[0], c.normal[1], c.normal[2]};
        EXPECT_NEAR(planeDistance(c.p, c.q, normal), c.expected, kTolVecMath);
        // An exact comparison shows that the normal was not normalised in place: the 2 of the
        // first row would have become 1.
        EXPECT_EQ(normal[2], c.normal[2]);  // not changed
        const float pf[3] = {float(c.p[0]), float(c.p[1]), float(c.p[2])};
        const float qf[3] = {float(c.q[0]), float(c.q[1]), float(c.q[2])};
        const float nf[3] = {float(c.normal[0]), float(c.normal[1]), float(c.normal[2])};
        // The expected values reach 4, so the float bound is widened from the one meant for values
        // of order 1.
        EXPECT_NEAR(planeDistanceF(pf, qf, nf), c.expected, 1e-5);
    }

    struct PerpCase {
        double v[3];
        int result;
        double out[3];
    };
    // The cross product with x is tried first: for v = (0, 0, 1) it gives (0, -1, 0). For v = (2,
    // 0, 0) it vanishes, and y × v = (0, 0, -2) is scaled to (0, 0, -1). The signs are part of the
    // expected result, so swapping the factors or the order of the two attempts would fail.
    const PerpCase kPerpCases[] = {
        {{2, 0, 0}, 1, {0, 0, -1}},  // x × v vanishes; y × v taken
        {{0, 0, 1}, 1, {0, -1, 0}},
        {{0, 0, 0}, 0, {0, 0, 0}},
    };
    for (const auto& c : kPerpCases) {
        // The outputs start at 9 so that the zero case passes only if the function really writes
        // zeros.
        double out[3] = {9, 9, 9};
        float outF[3] = {9, 9, 9};
        const float vf[3] = {float(c.v[0]), float(c.v[1]), float(c.v[2])};
        EXPECT_EQ(perpVec3(c.v, out), c.result);
        EXPECT_EQ(perpVec3F(vf, outF), c.result);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out[i], c.out[i], kTolVecMath);
            EXPECT_NEAR(outF[i], c.out[i], kFloatTolVecMath);
        }
    }
    const double slanted[3] = {0.3, -2, 5};
    double out[3];
    // ASSERT ends the test on failure, because the two checks after it mean nothing without a
    // valid perpendicular.
    ASSERT_EQ(perpVec3(slanted, out), 1);
    EXPECT_NEAR(dotVec3(out, slanted), 0.0, kTolVecMath);
    EXPECT_NEAR(lengthVec3(out), 1.0, kTolVecMath);
}

TEST(VecMath, ClipSegmentAgainstBox) {
    struct Case {
        double p[3], q[3];
        double expected;
        const char* what;
    };
    // The size of the result is the fraction of the way from p to q at which a face is crossed,
    // and its sign tells the direction: negative on entering, positive on leaving. Going from x =
    // 2 to x = 0.5 meets x = 1 after 1 / 1.5 of the way, hence -2/3; going from y = 0.5 to y = 3
    // meets y = 1 after 0.5 / 2.5 = 0.2. A result of 1 means the whole segment lies inside, and 0
    // means that it misses the box.
    const Case kCases[] = {
        {{0.2, 0.3, 0.4}, {1, 1, 1}, 1.0, "both ends inside (bounds inclusive)"},
        {{2, 0.5, 0.5}, {0.5, 0.5, 0.5}, -2.0 / 3.0, "enters through x = 1"},
        {{0.5, 0.5, 0.5}, {0.5, 3, 0.5}, 0.2, "leaves through y = 1"},
        {{-1, 0.5, 0.5}, {0.5, 0.5, 0.5}, -2.0 / 3.0, "enters through x = 0"},
        {{0.5, 0.5, 0.5}, {0.5, 0.5, -1}, 1.0 / 3.0, "leaves through z = 0"},
        {{2, 2, 0.5}, {3, 0.5, 0.5}, 0.0, "misses the box"},
        {{2, 0.5, 0.5}, {2, 0.7, 0.9}, 0.0, "outside and parallel to the x faces"},
        // Enters at x = 0 (t = 1/3) and leaves at x = 1 (t = 2/3); the x = 1 face is tried first and decides.
        {{-1, 0.5, 0.5}, {2, 0.5, 0.5}, 2.0 / 3.0, "passes through: the first face tried decides"},
    };
    for (const auto& c : kCases) {
        EXPECT_NEAR(clipSegmentBox(c.p, c.q, 0, 1, 0, 1, 0, 1), c.expected, kTolVecMath) << c.what;
    }
}

// --- Matrices ------------------------------------------------------------------------------------------

std::vector<double> randomValues(int count, unsigned seed) {
    // The seed is fixed, so a failure repeats on the next run. The range of -1 to 1 keeps the
    // inputs at the size the tolerances are meant for.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    std::vector<double> v(count);
    for (auto& x : v) x = uniform(rng);
    return v;
}

TEST(VecMath, MatrixProductsInColumnOrder) {
    // The 3x3 checks read only the first nine values of a and b, and the 4x4 checks use all
    // sixteen.
    const auto a = randomValues(16, 1), b = randomValues(16, 2), x = randomValues(4, 3);

    // productMat3(A, B) read in column order is B·A: (B·A)·x == B·(A·x).
    double ab3[9], ax[3], bax[3], direct[3];
    productMat3(a.data(), b.data(), ab3);
    // The vector comes before the matrix in the argument list, so this is A·x, and the next call
    // applies B to it.
    mulMat3Vec3(x.data(), a.data(), ax);
    mulMat3Vec3(ax, b.data(), bax);
    mulMat3Vec3(x.data(), ab3, direct);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(direct[r], bax[r], kTolVecMath);
    // This writes out one element by hand for i = 1, j = 2. It pins the storage order without
    // relying on mulMat3Vec3, which the comparison above depends on.
    EXPECT_NEAR(ab3[3 * 1 + 2], a[3] * b[2] + a[4] * b[5] + a[5] * b[8], kTolVecMath);  // out[3i + j] by its formula

    // mulMat4(P, Q): P·Q, Q acting first; productMat4(Q, P) is the same product.
    double p[16], pq[16], x4[4] = {x[0], x[1], x[2], 1.0};
    std::memcpy(p, a.data(), sizeof p);
    p[3] = p[7] = p[11] = 0.0;  // affine, so w stays 1 and transformPoint's division is by 1
    p[15] = 1.0;
    double q[16];
    std::memcpy(q, b.data(), sizeof q);
    q[3] = q[7] = q[11] = 0.0;
    q[15] = 1.0;
    // mulMat4 writes its result over its first argument, so P is copied to leave the original for
    // the comparisons.
    std::memcpy(pq, p, sizeof p);
    mulMat4(pq, q);
    double viaQ[3], thenP[3], once[3];
    // The point goes through Q and then P, and must land where the single matrix P·Q takes it. The
    // reverse order would in general give a different point.
    transformPoint(x4, q, viaQ);
    transformPoint(viaQ, p, thenP);
    transformPoint(x4, pq, once);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(once[r], thenP[r], kTolVecMath);
    double qp[16];
    // The argument order is opposite to that of mulMat4: the matrix passed first acts first, as
    // with productMat3.
    productMat4(q, p, qp);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(qp[i], pq[i], kTolVecMath);

    // Q may be P: P·P.
    double pp[16], expected[16];
    std::memcpy(pp, p, sizeof p);
    // Output and second factor are the same array here, so a version that stored elements of the
    // result while still reading Q would fail. The reference product below goes to a separate
    // array.
    mulMat4(pp, pp);
    productMat4(p, p, expected);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(pp[i], expected[i], kTolVecMath);

    // M·v in place.
    double v[3] = {x[0], x[1], x[2]};
    // The result overwrites the input vector; ax, computed above into its own array, is the
    // reference.
    mulMat3Vec3(v, a.data(), v);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(v[r], ax[r], kTolVecMath);
}

TEST(VecMath, TransformsAndTransposes) {
    // translateMat4 and scaleMat4 post-multiply: M·T(a, b, c) moves the point before M acts.
    const auto r = randomValues(16, 7);
    double m[16];
    // Starting from the identity sets the bottom row to (0, 0, 0, 1), so the random 3x3 block and
    // the translation added below leave m affine.
    identityMat4(m);
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 3; ++i) m[4 * c + i] = r[3 * c + i];
    }
    m[12] = 0.5, m[13] = -1.5, m[14] = 2.0;
    double moved[16];
    std::memcpy(moved, m, sizeof m);
    // The order of these two calls matters. Each multiplies on the right, so the matrix becomes
    // M·T·S and a point is scaled first, then translated, then transformed by M. Swapping the
    // calls would scale the translation as well.
    translateMat4(moved, 1, 2, 3);
    scaleMat4(moved, 2, -1, 0.5);
    const double p[3] = {0.25, -0.75, 1.25};
    // The same steps by hand: scale, then shift, which turns p into (1.5, 2.75, 3.625) before M is
    // applied.
    const double inner[3] = {p[0] * 2 + 1, p[1] * -1 + 2, p[2] * 0.5 + 3};
    double viaM[3], viaMoved[3];
    transformPoint(inner, m, viaM);
    transformPoint(p, moved, viaMoved);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(viaMoved[i], viaM[i], kTolVecMath);

    // Projective row: the result is divided by w.
    double proj[16];
    identityMat4(proj);
    proj[3] = 1.0;  // w = x + 1
    double point[3] = {1, 4, 6};
    // Here w = 1 + 1 = 2, so (1, 4, 6) becomes (0.5, 2, 3). The division must come after all the
    // sums, or writing into p would spoil the later components.
    transformPoint(point, proj, point);  // out may be p
    EXPECT_EQ(point[0], 0.5);
    EXPECT_EQ(point[2], 3.0);
    double hom[4] = {1, 4, 6, 3};  // w = x + 3 = 4; translation scaled by p's own w
    // The translation is set only now, because it would have changed the result of the
    // transformPoint check above. With the input w of 3 it adds 3 to x, giving 4, and the division
    // by the new w of 4 brings x to 1.
    proj[12] = 1.0;
    transformVec4(hom, proj, hom);
    EXPECT_EQ(hom[0], (1 + 3) / 4.0);
    EXPECT_EQ(hom[1], 1.0);
    EXPECT_EQ(hom[3], 1.0);

    // Transposes, out of place and in place, 3x3 and 4x4.
    double t3[9], t4[16], same3[9], same4[16];
    transposeMat3(r.data(), t3);
    transposeMat4(r.data(), t4);
    std::memcpy(same3, r.data(), sizeof same3);
    std::memcpy(same4, r.data(), sizeof same4);
    transposeMat3(same3, same3);
    transposeMat4(same4, same4);
    // Transposing only moves values, so the comparison is exact. The in-place copies are checked
    // against the same source, since an element overwritten before its partner was read would be
    // lost.
    for (int c = 0; c < 4; ++c) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(t4[4 * c + i], r[4 * i + c]);
            EXPECT_EQ(same4[4 * c + i], r[4 * i + c]);
            if (c < 3 && i < 3) {
                EXPECT_EQ(t3[3 * c + i], r[3 * i + c]);
                EXPECT_EQ(same3[3 * c + i], r[3 * i + c]);
            }
        }
    }

    double view[16];
    // The x scale is half the width, 101 / 2 = 50.5, and the x offset is 10 + (101 - 1) / 2 = 60.
    // Likewise y has scale 25 and offset 20 + (50 - 1) / 2 = 44.5. So x = -1 goes to 9.5 and x = 1
    // to 110.5, half a unit outside the first and last positions, 10 and 110. In depth, z = 1 goes
    // to 0.
    viewportMat4(view, 10, 20, 101, 50);
    const double kView[16] = {50.5, 0, 0, 0, 0, 25, 0, 0, 0, 0, 16776192.0, 0, 60, 44.5, -16776192.0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(view[i], kView[i]) << "index " << i;
}

// Every float twin against its double form on the same random inputs.
TEST(VecMath, FloatTwinsFollowTheDoubleForms) {
    auto d = randomValues(48, 11);
    d[16 + 3] = d[16 + 7] = d[16 + 11] = 0.0;  // b as a transform is affine: no division by a random w
    d[16 + 15] = 1.0;
    float f[48];
    // The floats are rounded from the doubles after b has been made affine, so both precisions
    // start from the same inputs up to rounding.
    for (int i = 0; i < 48; ++i) f[i] = static_cast<float>(d[i]);
    const double* a = d.data();  // a, b at 0 and 16; c at 32
    const double* b = d.data() + 16;
    const float* af = f;
    const float* bf = f + 16;

    // Each case pairs two calls that should give the same numbers. Both write through the pointer
    // into a buffer of 16 elements, and count says how many of them are compared; a scalar result
    // goes into element 0.
    struct Case {
        const char* what;
        int count;
        std::function<void(double*)> dbl;
        std::function<void(float*)> flt;
    };
    // The conversion functions have no twin, so a plain copy of the source matrix stands on the
    // other side. The lambdas capture the input pointers by reference, so they must run while
    // those locals exist, as they do in the loop below.
    const Case kCases[] = {
        {"lengthVec3", 1, [&](double* o) { o[0] = lengthVec3(a); },
         [&](float* o) { o[0] = lengthVec3F(af); }},
        {"sqLengthVec3", 1, [&](double* o) { o[0] = sqLengthVec3(a); },
         [&](float* o) { o[0] = float(sqLengthVec3F(af)); }},
        {"crossVec3", 3, [&](double* o) { crossVec3(a, b, o); }, [&](float* o) { crossVec3F(af, bf, o); }},
        {"unitCrossVec3", 3, [&](double* o) { unitCrossVec3(a, b, o); },
         [&](float* o) { unitCrossVec3F(af, bf, o); }},
        {"dotVec3", 1, [&](double* o) { o[0] = dotVec3(a, b); },
         [&](float* o) { o[0] = float(dotVec3F(af, bf)); }},
        {"addVec3", 3, [&](double* o) { addVec3(a, b, o); }, [&](float* o) { addVec3F(af, bf, o); }},
        {"subVec3", 3, [&](double* o) { subVec3(a, b, o); }, [&](float* o) { subVec3F(af, bf, o); }},
        {"scaleVec3", 3, [&](double* o) { scaleVec3(0.5, a, o); },
         [&](float* o) { scaleVec3F(0.5f, af, o); }},
        {"negateVec3", 3,
         [&](double* o) {
             // negateVec3 changes its argument in place, so the output is filled with the input
             // first. The cases for mulMat4, translateMat4 and scaleMat4 do the same.
             std::memcpy(o, a, 3 * sizeof(double));
             negateVec3(o);
         },
         [&](float* o) {
             std::memcpy(o, af, 3 * sizeof(float));
             negateVec3F(o);
         }},
        {"getDistance", 1, [&](double* o) { o[0] = getDistance(a, b); },
         [&](float* o) { o[0] = getDistanceF(af, bf); }},
        {"sqDistance", 1, [&](double* o) { o[0] = sqDistance(a, b); },
         [&](float* o) { o[0] = sqDistanceF(af, bf); }},
        {"copyMat3", 9, [&](double* o) { copyMat3(o, a); }, [&](float* o) { copyMat3F(o, af); }},
        {"copyMat4", 16, [&](double* o) { copyMat4(o, a); }, [&](float* o) { copyMat4F(o, af); }},
        {"mat3ToFloat", 9, [&](double* o) { std::memcpy(o, a, 9 * sizeof(double)); },
         [&](float* o) { mat3ToFloat(a, o); }},
        {"mat4ToFloat", 16, [&](double* o) { std::memcpy(o, a, 16 * sizeof(double)); },
         [&](float* o) { mat4ToFloat(a, o); }},
        {"mat3ToDouble", 9, [&](double* o) { mat3ToDouble(af, o); },
         [&](float* o) { std::memcpy(o, af, 9 * sizeof(float)); }},
        {"mat4ToDouble", 16, [&](double* o) { mat4ToDouble(af, o); },
         [&](float* o) { std::memcpy(o, af, 16 * sizeof(float)); }},
        {"transposeMat3", 9, [&](double* o) { transposeMat3(a, o); },
         [&](float* o) { transposeMat3F(af, o); }},
        {"transposeMat4", 16, [&](double* o) { transposeMat4(a, o); },
         [&](float* o) { transposeMat4F(af, o); }},
        {"identityMat4", 16, [&](double* o) { identityMat4(o); }, [&](float* o) { identityMat4F(o); }},
        {"productMat3", 9, [&](double* o) { productMat3(a, b, o); },
         [&](float* o) { productMat3F(af, bf, o); }},
        {"productMat4", 16, [&](double* o) { productMat4(a, b, o); },
         [&](float* o) { productMat4F(af, bf, o); }},
        {"productMat4DF", 16, [&](double* o) { productMat4(a, b, o); },
         [&](float* o) { productMat4DF(a, bf, o); }},
        {"mulMat4", 16,
         [&](double* o) {
             std::memcpy(o, a, 16 * sizeof(double));
             mulMat4(o, b);
         },
         [&](float* o) {
             std::memcpy(o, af, 16 * sizeof(float));
             mulMat4F(o, bf);
         }},
        {"mulMat3Vec3", 3, [&](double* o) { mulMat3Vec3(a, b, o); },
         [&](float* o) { mulMat3Vec3F(af, bf, o); }},
        {"transformPoint", 3, [&](double* o) { transformPoint(a, b, o); },
         [&](float* o) { transformPointF(af, bf, o); }},
        {"transformVec4", 4, [&](double* o) { transformVec4(a, b, o); },
         [&](float* o) { transformVec4F(af, bf, o); }},
        {"translateMat4", 16,
         [&](double* o) {
             std::memcpy(o, a, 16 * sizeof(double));
             // The factors 0.5, -1 and 2 are exact in both precisions, so they add no rounding
             // difference of their own.
             translateMat4(o, 0.5, -1, 2);
         },
         [&](float* o) {
             std::memcpy(o, af, 16 * sizeof(float));
             translateMat4F(o, 0.5f, -1, 2);
         }},
        {"scaleMat4", 16,
         [&](double* o) {
             std::memcpy(o, a, 16 * sizeof(double));
             scaleMat4(o, 0.5, -1, 2);
         },
         [&](float* o) {
             std::memcpy(o, af, 16 * sizeof(float));
             scaleMat4F(o, 0.5f, -1, 2);
         }},
    };
    for (const auto& c : kCases) {
        // Both buffers have room for a 4x4 matrix, the largest output in the table.
        double outD[16] = {};
        float outF[16] = {};
        c.dbl(outD);
        c.flt(outF);
        for (int i = 0; i < c.count; ++i) {
            // The bound grows with results above 1 and stays absolute below that. transformVec4
            // needs this: with b affine it divides by a[3], a random value below 1 in size, which
            // enlarges both the result and its rounding error.
            EXPECT_NEAR(outF[i], outD[i], kFloatTolVecMath * std::max(1.0, std::fabs(outD[i])))
                << c.what << " [" << i << "]";
        }
    }
}

// --- Byte order ----------------------------------------------------------------------------------------

TEST(VecMath, ByteOrder) {
    // The data are bytes rather than integers, so the swaps have the same expected result on any
    // machine. They work in place, and the copy tests below start from the reversed arrays.
    unsigned char b2[2] = {1, 2}, b4[4] = {1, 2, 3, 4}, b8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    swapBytes16(b2);
    swapBytes32(b4);
    swapBytes64(b8);
    EXPECT_EQ(std::memcmp(b2, "\x02\x01", 2), 0);
    EXPECT_EQ(std::memcmp(b4, "\x04\x03\x02\x01", 4), 0);
    EXPECT_EQ(std::memcmp(b8, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);

    // Eight bytes plus one in front, so that every write can start at target + 1 and the longest
    // ends exactly at the last element.
    unsigned char target[9] = {};
    copySwap32(b4, target + 1);  // no alignment needed
    EXPECT_EQ(std::memcmp(target + 1, "\x01\x02\x03\x04", 4), 0);
    // b8 is already reversed, so swapping while copying restores the order 1 to 8 and overwrites
    // the four bytes left by the previous copy.
    copySwap64(b8, target + 1);
    EXPECT_EQ(std::memcmp(target + 1, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);

    uint32_t v32;
    std::memcpy(&v32, "\x04\x03\x02\x01", 4);  // 0x01020304 on a little-endian machine
    writeBE32(v32, target + 1);
    EXPECT_EQ(std::memcmp(target + 1, "\x01\x02\x03\x04", 4), 0);
    // The value is a literal here, so its most significant byte, 0x01, must come out first.
    writeBE64(0x0102030405060708ull, target + 1);
    EXPECT_EQ(std::memcmp(target + 1, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
}

}  // namespace
}  // namespace zq::geometry
