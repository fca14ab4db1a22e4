// Pair terms of the periodic fragment driver over a batch of atom pairs (structure of arrays).
#pragma once

#include <cstddef>

namespace zq::nonbonded {

// Buffered Coulomb qe / (0.05 + r) and buffered 14-7 van der Waals eps 1.07^7 (R* / (0.07 R* + r))^7
// (1.12 R*^7 / (0.12 R*^7 + r^7) - 2), r = sqrt(x2) + 1e-16, for count pairs: energies and dE/dr / r. A
// pair without van der Waals term has eps 0 (and any positive R*). One loop without branches, so that the
// compiler vectorises it.
void bufferedPairTerms(size_t count, const double* x2, const double* qe, const double* rStar,
                       const double* eps, double* elec, double* vdw, double* factor);

}  // namespace zq::nonbonded
