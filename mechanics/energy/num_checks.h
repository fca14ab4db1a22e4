// Numerical Hessian by central differences of the gradient, and checks of the analytic derivatives.
#pragma once

#include <cstddef>

struct MmMolecule;
struct MmForceField;

namespace zq::energy {

enum : int { kNumCheckOk = 0, kNumCheckNoMemory = 12, kNumCheckGradientWarning = 15 };

// Third derivatives keep two tensors of (3n)^3 doubles; above this size per tensor (2 GiB, about 215
// atoms) they are refused rather than allowed to exhaust the machine.
constexpr size_t kMaxThirdDerivTensorBytes = size_t{2} << 30;

// Step of the differences (Å): the user's step when not 0, else the automatic one from the sum of squares
// of the reduced coordinates and their count.
double numDerivativeStep(double sumSquares, int count, int ffCode, double userStep);

// Numerical Hessian of the molecule at its coordinates into hessianOut (3n x 3n, atom order), with the
// gradient (1), Hessian (1) and third-derivative (1) checks. analyticGrad: the gradient over the reduced
// coordinates at the same geometry, or null. 0; 15 after a gradient warning; 12 when memory ran out; calcG's
// status when an evaluation could not be completed.
[[nodiscard]] int calcNumHessian(MmMolecule* mol, MmForceField* ff, int gradCheck, int hessCheck, int thirdCheck,
                   const double* analyticGrad, double* hessianOut);
[[nodiscard]] int checkNumGradientWrap(MmMolecule* mol, MmForceField* ff, int gradCheck, int hessCheck, int thirdCheck,
                         const double* analyticGrad, double* hessianOut);
// Third and fourth derivative statistics from numerical Hessians at displaced geometries; hessian0 is the
// numerical Hessian at the molecule's coordinates, delta the step it used.
void calcNum3rdDerivs(MmMolecule* mol, MmForceField* ff, const double* hessian0, double delta);
// Compares a numerical and an analytic 3x3 block (row-major) of atoms i and j; *error = the largest
// absolute element difference. 1 when an element is off by more than 0.5 % (values of 1 and above) or
// 0.005 (smaller values), printed when print is set; else 0. coords (3 per atom) only for the distance.
int compareHessianBlock(const MmForceField* ff, const double* coords, int classCode, int i, int j,
                        const double* numBlock, const double* anaBlock, int print, double* error);

}  // namespace zq::energy
