// Undoing the force-field terms that constraints were turned into.
#pragma once

#include <cstdint>

#include "mechanics/molecule/force_field.h"

namespace zq::nonbonded {

// Releases the terms of every constraint (lastCount <= 0) or of the last lastCount ones and leaves the
// non-bonded classes as they were; *nConstraints is read only. Returns 0, or the pair grid's status (12)
// when the released pairs could not be sorted into their classes again.
[[nodiscard]] int releaseConstraintTerms(MmForceField* ff, const int32_t* nConstraints, const MmConstraint* constraints,
                           int32_t* termIndex, const double* savedValues, const double* coords,
                           int lastCount);

}  // namespace zq::nonbonded
