// Run property records: for now nothing to write, since no force field builds an energy record yet; the
// records themselves come with the run results.
#include "mechanics/molecule/mm_molecule.h"
#include "mechanics/molecule/mm_services.h"

void writeMmProperties(MmForceField*, const double*, const int32_t*, const char*) {}
