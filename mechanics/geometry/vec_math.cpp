// Fixed-size vector and matrix operations; the float twins share one template with the double forms.
#include "mechanics/geometry/vec_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zq::geometry {

namespace {

// Largest magnitude of the first three components; normalizeGuarded uses it to decide whether to
// rescale, so a fourth component never affects that choice.
template <typename T>
T absMax3(const T* v) {
    T m = std::fabs(v[0]);
    if (std::fabs(v[1]) > m) m = std::fabs(v[1]);
    if (std::fabs(v[2]) > m) m = std::fabs(v[2]);
    return m;
}

// Guarded normalisation of the first three components; `count` (3 or 4) components are scaled together.
template <typename T>
int normalizeGuarded(T* v, int count) {
    const T m = absMax3(v);
    if (m > T(kNormRescaleAbove)) {
        // Bring the largest component to 1 so the squares below cannot overflow.
        const T inv = T(1) / m;
        for (int i = 0; i < count; ++i) v[i] *= inv;
    } else if (m == T(0)) {
        // A zero vector returns before anything is written, so with count 4 the fourth component
        // keeps its value here, whereas the too-short case below clears it.
        return 0;
    }
    const T length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The comparison is made in double, so the float and double forms share one threshold. A NaN
    // length fails it as well and ends in the zeroing below.
    if (static_cast<double>(length) >= kNormMinLength) {
        const T inv = T(1) / length;
        for (int i = 0; i < count; ++i) v[i] *= inv;
        return 1;
    }
    for (int i = 0; i < count; ++i) v[i] = T(0);
    return 0;
}

template <typename T>
T length3(const T* v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Unlike normalizeGuarded, this has no rescaling step, so the squares must fit in T. A length
// equal to minLength is accepted. minLength must be positive: with 0, a zero vector would pass the
// test and divide 0 by 0. Dividing instead of multiplying by a reciprocal can also change the last
// bit of a result.
template <typename T>
int normalizeMin(T* v, T minLength) {
    const T length = length3(v);
    if (minLength <= length) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
        return 1;
    }
    v[0] = v[1] = v[2] = T(0);
    return 0;
}

// Right-handed product: x × y gives z. out must not overlap a or b, because out[0] is written
// before a[0] and b[0] are read for the other two components.
template <typename T>
void cross(const T* a, const T* b, T* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

template <typename T>
T sqDist(const T* p, const T* q) {
    const T dx = p[0] - q[0];
    const T dy = p[1] - q[1];
    const T dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

// Signed distance of p from the plane through q, positive on the side the normal points to. The
// normal need not have unit length: p = (0,0,5), q = (0,0,2) and normal (0,0,4) give 5 - 2 = 3.
// The normal is scaled in T, but both projections are summed in double.
template <typename T>
double planeDist(const T* p, const T* q, const T* normal) {
    T n[3] = {normal[0], normal[1], normal[2]};
    normalizeGuarded(n, 3);  // a zero normal stays zero and gives 0
    double pn = 0.0;
    double nq = 0.0;
    for (int i = 0; i < 3; ++i) {
        pn += static_cast<double>(p[i]) * n[i];
        nq += static_cast<double>(n[i]) * q[i];
    }
    return pn - nq;
}

// Gives a unit vector at right angles to v, or 0 and a zero vector when v has no usable direction.
// For v = (0,0,2) the first attempt gives (0,-1,0); for v = (3,0,0) it gives zero and the second
// gives (0,0,-1). v is copied first, so out may be v itself.
template <typename T>
int perp(const T* v, T* out) {
    T unit[3] = {v[0], v[1], v[2]};
    if (!normalizeGuarded(unit, 3)) {
        out[0] = out[1] = out[2] = T(0);
        return 0;
    }
    // x × v̂ first; when v is along x, y × v̂ instead.
    out[0] = T(0);
    out[1] = -unit[2];
    out[2] = unit[1];
    if (normalizeGuarded(out, 3)) return 1;
    out[0] = unit[2];
    out[1] = T(0);
    out[2] = -unit[0];
    // The result needs no check: this point is reached only when the y and z parts of the unit
    // vector are below the minimum length, so its x part is close to 1 or -1.
    normalizeGuarded(out, 3);
    return 1;
}

// Works in place when both pointers are equal; arrays that overlap only partly are not supported,
// since the copying loop would read elements it has already replaced.
template <typename T>
void transpose(const T* source, T* target, int dim) {
    if (source == target) {
        for (int c = 0; c < dim; ++c) {
            // Starting past the diagonal swaps each pair once; starting at 0 would swap every pair
            // back again.
            for (int r = c + 1; r < dim; ++r) {
                const T t = target[dim * c + r];
                target[dim * c + r] = target[dim * r + c];
                target[dim * r + c] = t;
            }
        }
        return;
    }
    for (int c = 0; c < dim; ++c) {
        for (int r = 0; r < dim; ++r) target[dim * c + r] = source[dim * r + c];
    }
}

template <typename T>
void identity4(T* m) {
    for (int i = 0; i < 16; ++i) m[i] = T(0);
    m[0] = m[5] = m[10] = m[15] = T(1);
}

// Row-major product a·b, which for column-major arrays reads as b·a. out must be separate from
// both inputs, as they are read until the last element. With mixed types each element of a is
// rounded to T before it is multiplied, so the sum runs wholly in T.
template <typename TA, typename T>
void product(const TA* a, const T* b, T* out, int dim) {
    for (int i = 0; i < dim; ++i) {
        for (int j = 0; j < dim; ++j) {
            T sum = T(0);
            for (int k = 0; k < dim; ++k) sum += static_cast<T>(a[dim * i + k]) * b[dim * k + j];
            out[dim * i + j] = sum;
        }
    }
}

// Column-major p = p·q, with row i of column j at 4 * j + i. The result is built in tmp because
// each element needs a whole row of the old p; this also lets q be p itself.
template <typename T>
void mul4(T* p, const T* q) {
    T tmp[16];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            T sum = T(0);
            for (int k = 0; k < 4; ++k) sum += p[4 * k + i] * q[4 * j + k];
            tmp[4 * j + i] = sum;
        }
    }
    std::memcpy(p, tmp, sizeof tmp);
}

// Column-major matrix times column vector: v = (0,1,0) returns m[3], m[4], m[5]. The components
// are read first, so out may be v, but it must not overlap m.
template <typename T>
void mul3Vec(const T* v, const T* m, T* out) {
    const T x = v[0], y = v[1], z = v[2];
    for (int r = 0; r < 3; ++r) out[r] = m[r] * x + m[3 + r] * y + m[6 + r] * z;
}

// Column-major 4×4 transform followed by division by the resulting w. With an identity matrix
// whose m[12] is 5, the point (1,2,3) goes to (6,2,3) for pw = 1, and its x becomes (1 + 10) / 2 =
// 5.5 for pw = 2. The caller must ensure that w is not zero, as it is not tested.
template <typename T>
void transform4(const T* p, const T* m, T* out, T pw, bool keepW) {
    const T x = p[0], y = p[1], z = p[2];
    const T w = m[3] * x + m[7] * y + m[11] * z + m[15] * pw;
    T res[3];
    for (int r = 0; r < 3; ++r) res[r] = (m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r] * pw) / w;
    // Nothing is written until all three results exist, so out may be the same array as p.
    out[0] = res[0];
    out[1] = res[1];
    out[2] = res[2];
    if (keepW) out[3] = T(1);
}

// Multiplies m on the right by a translation, so points are shifted before the existing transform
// acts: if m scales x by 2, a = 1 adds 2 to m[12]. The loop includes the bottom row, which keeps
// projective matrices correct.
template <typename T>
void translate4(T* m, T a, T b, T c) {
    for (int i = 0; i < 4; ++i) m[12 + i] += m[i] * a + m[4 + i] * b + m[8 + i] * c;
}

// Multiplies m on the right by a scaling. The translation column m[12] to m[15] stays as it is,
// because the scaling acts on points before m does.
template <typename T>
void scale4(T* m, T a, T b, T c) {
    for (int i = 0; i < 4; ++i) {
        m[i] *= a;
        m[4 + i] *= b;
        m[8 + i] *= c;
    }
}

template <int N>
void reverseBytes(void* bytes) {
    auto* b = static_cast<unsigned char*>(bytes);
    for (int i = 0; i < N / 2; ++i) {
        const unsigned char t = b[i];
        b[i] = b[N - 1 - i];
        b[N - 1 - i] = t;
    }
}

template <int N>
void copyReversed(const void* source, void* target) {
    unsigned char tmp[N];
    std::memcpy(tmp, source, N);  // source and target may overlap
    auto* t = static_cast<unsigned char*>(target);
    for (int i = 0; i < N; ++i) t[i] = tmp[N - 1 - i];
}

}  // namespace

// --- Vectors -------------------------------------------------------------------------------------------

double lengthVec3(const double* v) {
    return length3(v);
}
// The squares are formed in float, so a component above about 1.8e19 gives infinity; sqLengthVec3F
// widens first and has no such limit.
float lengthVec3F(const float* v) {
    return length3(v);
}

double sqLengthVec3(const double* v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}
double sqLengthVec3F(const float* v) {
    const double x = v[0], y = v[1], z = v[2];
    return x * x + y * y + z * z;
}

int normalizeVec3(double* v) {
    return normalizeGuarded(v, 3);
}
int normalizeVec3F(float* v) {
    return normalizeGuarded(v, 3);
}
// Only the first three components set the length, but all four are divided by it: (0,0,2,6)
// becomes (0,0,1,3).
int normalizeVec4(double* v) {
    return normalizeGuarded(v, 4);
}
int normalizeVec4F(float* v) {
    return normalizeGuarded(v, 4);
}
int normalizeVec3Min(double* v, double minLength) {
    return normalizeMin(v, minLength);
}
int normalizeVec3MinF(float* v, float minLength) {
    return normalizeMin(v, minLength);
}

void crossVec3(const double* a, const double* b, double* out) {
    cross(a, b, out);
}
void crossVec3F(const float* a, const float* b, float* out) {
    cross(a, b, out);
}

// Returns 0 and a zero vector for parallel inputs. The threshold applies to the product's length,
// which also shrinks with the inputs, so very short vectors can fail even at right angles. out
// must not overlap a or b.
int unitCrossVec3(const double* a, const double* b, double* out) {
    cross(a, b, out);
    return normalizeGuarded(out, 3);
}
int unitCrossVec3F(const float* a, const float* b, float* out) {
    cross(a, b, out);
    return normalizeGuarded(out, 3);
}

double dotVec3(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// Widening before multiplying makes each product exact, since two 24-bit significands fit in a
// double's 53 bits.
double dotVec3F(const float* a, const float* b) {
    return static_cast<double>(a[0]) * b[0] + static_cast<double>(a[1]) * b[1] +
           static_cast<double>(a[2]) * b[2];
}

void addVec3(const double* a, const double* b, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
}
void addVec3F(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] + b[i];
}
void subVec3(const double* a, const double* b, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
void subVec3F(const float* a, const float* b, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = a[i] - b[i];
}
void scaleVec3(double s, const double* v, double* out) {
    for (int i = 0; i < 3; ++i) out[i] = s * v[i];
}
void scaleVec3F(float s, const float* v, float* out) {
    for (int i = 0; i < 3; ++i) out[i] = s * v[i];
}
void negateVec3(double* v) {
    for (int i = 0; i < 3; ++i) v[i] = -v[i];
}
void negateVec3F(float* v) {
    for (int i = 0; i < 3; ++i) v[i] = -v[i];
}

double getDistance(const double* p, const double* q) {
    return std::sqrt(sqDist(p, q));
}
float getDistanceF(const float* p, const float* q) {
    return std::sqrt(sqDist(p, q));
}
double sqDistance(const double* p, const double* q) {
    return sqDist(p, q);
}
float sqDistanceF(const float* p, const float* q) {
    return sqDist(p, q);
}

double planeDistance(const double* p, const double* q, const double* normal) {
    return planeDist(p, q, normal);
}
float planeDistanceF(const float* p, const float* q, const float* normal) {
    return static_cast<float>(planeDist(p, q, normal));
}

int perpVec3(const double* v, double* out) {
    return perp(v, out);
}
int perpVec3F(const float* v, float* out) {
    return perp(v, out);
}

// Returns 1.0 when both ends are inside, 0.0 when no face is accepted, and otherwise the
// crossing's fraction of the way from p to q, negative when the segment enters there. In a box
// from 0 to 10, (5,5,5) to (15,5,5) gives 0.5 and the reverse gives -0.5. The first accepted face
// wins, not the nearest: (-5,5,5) to (15,5,5) gives 0.75, its exit through x max, so the order of
// the faces is part of the result.
double clipSegmentBox(const double* p, const double* q, double xmin, double xmax, double ymin, double ymax,
                      double zmin, double zmax) {
    const double lo[3] = {xmin, ymin, zmin};
    const double hi[3] = {xmax, ymax, zmax};
    auto inside = [&](const double* v) {
        // Bounds are inclusive, so a point on a face counts as inside.
        for (int a = 0; a < 3; ++a) {
            if (v[a] < lo[a] || v[a] > hi[a]) return false;
        }
        return true;
    };
    if (inside(p) && inside(q)) return 1.0;

    // Faces in the order x max, x min, y max, y min, z max, z min.
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const bool isMax = face % 2 == 0;
        const double bound = isMax ? hi[axis] : lo[axis];
        const double span = q[axis] - p[axis];
        if (span == 0.0) continue;  // parallel to the face: never accepted
        const double t = (bound - p[axis]) / span;
        // A crossing at p itself is excluded and one at q is included, so a segment that starts on
        // a face and leads straight outward gives 0.0. The negated form also rejects a NaN
        // fraction.
        if (!(t > 0.0 && t <= 1.0)) continue;
        bool within = true;
        for (int other = 0; other < 3 && within; ++other) {
            // The face's own axis is skipped because rounding could place the interpolated value
            // just outside the bound it was solved for.
            if (other == axis) continue;
            const double c = q[other] * t + p[other] * (1.0 - t);
            within = c >= lo[other] && c <= hi[other];
        }
        if (!within) continue;
        const bool entering = isMax ? p[axis] > hi[axis] : p[axis] < lo[axis];
        return entering ? -t : t;
    }
    return 0.0;
}

// --- Matrices ------------------------------------------------------------------------------------------

void copyMat3(double* target, const double* source) {
    // memmove allows the two matrices to overlap or be the same array.
    std::memmove(target, source, 9 * sizeof(double));
}
void copyMat3F(float* target, const float* source) {
    std::memmove(target, source, 9 * sizeof(float));
}
void copyMat4(double* target, const double* source) {
    std::memmove(target, source, 16 * sizeof(double));
}
void copyMat4F(float* target, const float* source) {
    std::memmove(target, source, 16 * sizeof(float));
}

// Values are rounded to float and must lie within its range; the conversion back in mat3ToDouble
// is exact.
void mat3ToFloat(const double* source, float* target) {
    for (int i = 0; i < 9; ++i) target[i] = static_cast<float>(source[i]);
}
void mat3ToDouble(const float* source, double* target) {
    for (int i = 0; i < 9; ++i) target[i] = source[i];
}
void mat4ToFloat(const double* source, float* target) {
    for (int i = 0; i < 16; ++i) target[i] = static_cast<float>(source[i]);
}
void mat4ToDouble(const float* source, double* target) {
    for (int i = 0; i < 16; ++i) target[i] = source[i];
}

void transposeMat3(const double* source, double* target) {
    transpose(source, target, 3);
}
void transposeMat3F(const float* source, float* target) {
    transpose(source, target, 3);
}
void transposeMat4(const double* source, double* target) {
    transpose(source, target, 4);
}
void transposeMat4F(const float* source, float* target) {
    transpose(source, target, 4);
}

void identityMat4(double* m) {
    identity4(m);
}
void identityMat4F(float* m) {
    identity4(m);
}

void productMat3(const double* a, const double* b, double* out) {
    product(a, b, out, 3);
}
void productMat3F(const float* a, const float* b, float* out) {
    product(a, b, out, 3);
}
void productMat4(const double* a, const double* b, double* out) {
    product(a, b, out, 4);
}
void productMat4F(const float* a, const float* b, float* out) {
    product(a, b, out, 4);
}
// a is rounded to float element by element, so its extra precision does not reach the result.
void productMat4DF(const double* a, const float* b, float* out) {
    product(a, b, out, 4);
}

// For points passed to transformPoint, the new p applies q first and the old p second.
void mulMat4(double* p, const double* q) {
    mul4(p, q);
}
void mulMat4F(float* p, const float* q) {
    mul4(p, q);
}

void mulMat3Vec3(const double* v, const double* m, double* out) {
    mul3Vec(v, m, out);
}
void mulMat3Vec3F(const float* v, const float* m, float* out) {
    mul3Vec(v, m, out);
}

void transformPoint(const double* p, const double* m, double* out) {
    transform4(p, m, out, 1.0, false);
}
void transformPointF(const float* p, const float* m, float* out) {
    transform4(p, m, out, 1.0f, false);
}
// The point's own fourth component is the weight, and out must hold four values, the last set to
// 1. A weight of 0 with a bottom row of 0,0,0,1 makes w zero, so directions cannot be passed this
// way.
void transformVec4(const double* p, const double* m, double* out) {
    transform4(p, m, out, p[3], true);
}
void transformVec4F(const float* p, const float* m, float* out) {
    transform4(p, m, out, p[3], true);
}

void translateMat4(double* m, double a, double b, double c) {
    translate4(m, a, b, c);
}
void translateMat4F(float* m, float a, float b, float c) {
    translate4(m, a, b, c);
}
void scaleMat4(double* m, double a, double b, double c) {
    scale4(m, a, b, c);
}
void scaleMat4F(float* m, float a, float b, float c) {
    scale4(m, a, b, c);
}

// Builds a column-major matrix for use with transformPoint that takes x and y from -1..1 to the
// window, with pixel centres on whole numbers. For x = 0 and width = 5, m[0] is 2.5 and m[12] is
// 2, so -1 maps to -0.5 and 1 to 4.5.
void viewportMat4(double* m, int x, int y, int width, int height) {
    constexpr double kDepth = 16776192.0;  // 2^24 - 1024
    for (int i = 0; i < 16; ++i) m[i] = 0.0;
    // Integer sums first (in 64 bits so no size overflows), then halved as reals: odd sizes keep their half.
    m[0] = static_cast<double>(width) / 2.0;
    m[5] = static_cast<double>(height) / 2.0;
    m[10] = kDepth;
    m[12] = static_cast<double>(int64_t{width} + 2 * int64_t{x} - 1) / 2.0;
    m[13] = static_cast<double>(int64_t{height} + 2 * int64_t{y} - 1) / 2.0;
    // Together with m[10] this sends depth 1 to 0 and depth -1 to -33552384, so results are never
    // positive within that range.
    m[14] = -kDepth;
    m[15] = 1.0;
}

// --- Byte order ----------------------------------------------------------------------------------------

void swapBytes16(void* bytes) {
    reverseBytes<2>(bytes);
}
void swapBytes32(void* bytes) {
    reverseBytes<4>(bytes);
}
void swapBytes64(void* bytes) {
    reverseBytes<8>(bytes);
}
// Reverses whatever order the source has, so the outcome depends on the host, unlike writeBE32.
// Bytes are copied singly or by memcpy, so neither address needs alignment.
void copySwap32(const void* source, void* target) {
    copyReversed<4>(source, target);
}
void copySwap64(const void* source, void* target) {
    copyReversed<8>(source, target);
}

// Shifting the value instead of reading its memory puts the high byte first on any host:
// 0x01020304 is written as 01 02 03 04, the first byte coming from a shift by 24.
void writeBE32(uint32_t value, void* target) {
    auto* t = static_cast<unsigned char*>(target);
    for (int i = 0; i < 4; ++i) t[i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}
void writeBE64(uint64_t value, void* target) {
    auto* t = static_cast<unsigned char*>(target);
    for (int i = 0; i < 8; ++i) t[i] = static_cast<unsigned char>(value >> (8 * (7 - i)));
}

}  // namespace zq::geometry
