// Release of constraint terms, empty path only: no constraint is turned into terms yet, so it returns at
// once.
#include "mechanics/nonbonded/nb_constraints_release.h"

namespace zq::nonbonded {

int releaseConstraintTerms(MmForceField* /*ff*/, const int32_t* /*nConstraints*/,
                           const MmConstraint* /*constraints*/, int32_t* /*termIndex*/,
                           const double* /*savedValues*/, const double* /*coords*/, int /*lastCount*/) {
    // Nothing applies constraint terms to the record yet, so there is nothing to take back, whatever the
    // count: the record is already in its unconstrained state.
    return 0;
}

}  // namespace zq::nonbonded
