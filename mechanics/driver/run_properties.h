// Run property records: what a finished run leaves in the molecule's property list.
#pragma once

#include <cstdint>

struct MmForceField;

namespace zq::driver {

// The force-field record's results as named records of the molecule's property list. Coordinates 3 per atom
// (ångström); fingerprint one per atom or null; test name or null.
void writeMmProperties(MmForceField* ff, const double* coords, const int32_t* fingerprint, const char* testName);

}  // namespace zq::driver
