// The rotational-invariance test: the molecule minimised in 31 orientations and mirror images must give one
// energy.
#pragma once

#include <functional>

#include "mechanics/conformers/conf_list.h"
#include "mechanics/molecule/mm_molecule.h"

namespace zq::searches {

using zq::conformers::MmConfList;

// One minimisation of orientation n (coordinates already set) that records it into the list.
using RotationRun = std::function<int(MmMolecule* mol, MmConfList* list, int n)>;

// 0 when every energy agreed with the input orientation's to a relative 0.001, else 1.
int testRotInvariance(MmMolecule* mol, MmConfList* list);
// The same with another run step (tests).
int testRotInvariance(MmMolecule* mol, MmConfList* list, const RotationRun& run);

}  // namespace zq::searches
