// The one function that installs every call seam of call_seams.h.
#pragma once

#include "mechanics/molecule/call_seams.h"

namespace zq::driver {

// Installs all four call seams: the cLogP model runner of the keyword parser's requests, kind as the
// calculation kind of the driver's runs, the PCG minimiser's run services and the monitor spin's soft-stop
// setter. The engine calls it at start-up with its own kind (runChosenKind); test fixtures of the rooms below
// the engine call it with a kind of what they hold, so every process installs the same seams. Stores only:
// calling it again with the same kind changes nothing.
void installCallSeams(zq::molecule::CalculationKind kind);

}  // namespace zq::driver
