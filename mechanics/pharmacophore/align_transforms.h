// Alignment transforms: points moved by a 3 × 4 transform, match transforms, 4 × 4 products, and the
// message output callback of the alignment interface.
#pragma once

#include <array>

#include "runtime/messages.h"

namespace zq::pharmacophore {

// Rows of four: three rotation elements, then the translation component; (x, y, z) goes to row·(x, y, z, 1).
using AlignTransform = std::array<double, 12>;

// The 3 × 4 point transform of a match transform (its transpose).
AlignTransform pointTransformOf(const double* match);
// A match transform (16 reals, rows of four, translation in the fourth row) of a point transform.
void matchTransformOf(const AlignTransform& t, double* match);

}  // namespace zq::pharmacophore

extern "C" {
// out may be point itself.
void applyRotx(const double* transform, const double* point, double* out);
// Rows (R row r, t r) and (0, 0, 0, 1), R = Rx(alpha)·Ry(beta)·Rz(gamma).
void rotTransMat4(double* matrix, double tx, double ty, double tz, double alpha, double beta, double gamma);
void mulMat4Rows(const double* left, const double* right, double* product);
// Installs (or with null removes) the message output callback: 1 when one is installed, 0 when removed.
int SetAlignOutputCB(OutputCB callback);
int isSetAlignOutputSet(void);
}
