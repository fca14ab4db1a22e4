// The alignment objective over a rigid motion, the canonical frame of three points and the clash count.
#pragma once

#include <cstdint>

namespace zq::alignment {

// What the objective reads and writes: one per alignment.
struct AlignProblem {
    int n = 0;
    const double* reference = nullptr;  // a_j, Å, 3n
    const double* moving = nullptr;     // b_j in the current starting frame, Å, 3n
    uint8_t* status = nullptr;          // optional: 0 in range, 1 out of range, 2 far out
    const int* required = nullptr;      // optional: 1 marks a required point
    int form = 1;                       // 1 plain least squares, 2 smooth (bounded terms)
    const double* radius = nullptr;     // r_j, Å
    const double* weight = nullptr;     // optional, 1 when absent
};

// One start's record: 0-2 the translation that took the first frame point to the origin, 3-5 the frame
// angles, 6-8 the optimised angles, 9-11 the optimised translation, 12 the score, 13 the gradient norm,
// 14 the last step length.
using AlignFit = double[15];

enum AlignEvalMode : int { kEvalValue = 0, kEvalGradient = 1, kEvalHessian = 2 };

// The rotation Rx(t0)·Ry(t1)·Rz(t2), rows of three.
void rotationXYZ(double t0, double t1, double t2, double* r);

// value[0] the objective, value[1] the number of points out of range. Mode's low three bits: 0 value,
// 1 and gradient, 2 or more and Hessian (6 x 6, row-major). Null parameters: the moving points as they stand.
void alignScore(int n, const double* parameters, double* value, double* gradient, double* hessian, int mode,
                const AlignProblem& problem);

// Moves point i0 to the origin, i1 onto +x and i2 into the xy plane with y > 0; frame gets the translation
// and the three angles.
void toCanonicalFrame(double* points, int count, int i0, int i1, int i2, double* frame);

// Pairs (p of a, q of b) closer than radiusB_q + radiusA_p (radiusA 1.0 when null).
void countClashes(int nA, const double* a, const double* radiusA, int nB, const double* b,
                  const double* radiusB, int ignored, double* count);

}  // namespace zq::alignment
