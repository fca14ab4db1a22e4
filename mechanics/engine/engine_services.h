// The services the engine lends the modules below it, installed before its entries run.
#pragma once

namespace zq::engine {

// Installs the call seams of call_seams.h through the driver's installCallSeams, with the engine's
// calculation kind (runChosenKind): the cLogP model runner the keyword parser hands its requests to, the
// calculation kind the driver's runs choose from, the PCG minimiser's run services and the monitor spin's
// soft-stop setter. Once per process,
// thread-safe; ZQMech's main, the shared library's load, the read entry and the run entries call it before
// any keywords are parsed or runs start.
void installEngineServices();

}  // namespace zq::engine
