// Alignment transforms: points moved by a 3 × 4 transform, match transforms, 4 × 4 products, and the
// message output callback of the alignment interface.
#include "mechanics/pharmacophore/align_transforms.h"

#include <cmath>

namespace zq::pharmacophore {

AlignTransform pointTransformOf(const double* m) {
    AlignTransform t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) t[static_cast<size_t>(4 * r + c)] = m[4 * c + r];
    return t;
}

void matchTransformOf(const AlignTransform& t, double* m) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) m[4 * c + r] = t[static_cast<size_t>(4 * r + c)];
        m[4 * c + 3] = c == 3 ? 1.0 : 0.0;
    }
}

}  // namespace zq::pharmacophore

extern "C" void applyRotx(const double* t, const double* p, double* out) {
    const double x = p[0], y = p[1], z = p[2];
    for (int r = 0; r < 3; ++r) out[r] = t[4 * r] * x + t[4 * r + 1] * y + t[4 * r + 2] * z + t[4 * r + 3];
}

extern "C" void rotTransMat4(double* m, double tx, double ty, double tz, double alpha, double beta,
                             double gamma) {
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    const double rx[16] = {1, 0, 0, 0, 0, ca, -sa, 0, 0, sa, ca, 0, 0, 0, 0, 1};
    const double ry[16] = {cb, 0, sb, 0, 0, 1, 0, 0, -sb, 0, cb, 0, 0, 0, 0, 1};
    const double rz[16] = {cg, -sg, 0, 0, sg, cg, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    double rxy[16];
    mulMat4Rows(rx, ry, rxy);
    mulMat4Rows(rxy, rz, m);
    m[3] = tx;
    m[7] = ty;
    m[11] = tz;
}

extern "C" void mulMat4Rows(const double* left, const double* right, double* product) {
    double p[16];
    for (int r = 0; r < 4; ++r)
        for (int s = 0; s < 4; ++s) {
            p[4 * r + s] = 0.0;
            for (int k = 0; k < 4; ++k) p[4 * r + s] += left[4 * r + k] * right[4 * k + s];
        }
    for (int i = 0; i < 16; ++i) product[i] = p[i];
}

extern "C" int SetAlignOutputCB(OutputCB callback) {
    setOutputCB(callback);
    return callback ? 1 : 0;
}

extern "C" int isSetAlignOutputSet(void) {
    return isOutputCBSet();
}
